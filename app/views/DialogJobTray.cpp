/*
 * Fills and runs the job tray, a narrow always-on-top window with one block of widgets per job.
 * updateJobs takes the full job list, adds, refreshes or removes items to match it, and frees the
 * containers. addPreviewImage stores a job's frames and asks ImageAutoPlayThread for a sweep; the
 * thread sends back frame numbers, ImageAutoPlaySlot moves the slider, and sliderMoved shows the
 * stored picture. Clicks find their item through one map per button kind, and suspend and resume
 * requests pass through pendingStates_ to stateThread_ one at a time. The button and slider maps
 * point at the items in items_, so an item must leave all of them together.
 */
#include "views/DialogJobTray.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QMutexLocker>

#include <mutex>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include "KivraneContainer.h"
#include "KivraneTime.h"
#include "common/appMessageBox.h"
#include "session/appSession.h"
#include "korvalin.h"
#include "uiRecordText.h"
#include "uiTranslation.h"
#include "common/appWindowParts.h"
#include "common/appWindowGeometry.h"
#include "common/appIcons.h"
#include "common/appDesktop.h"
#include "views/DialogJobQueue.h"
#include "views/DialogSuspend.h"
#include "views/DialogJobSliceQueue.h"
#include "views/jobQueueCells.h"

namespace {

// Both the width pictures are scaled to and the fixed width of the preview label, so the two must
// stay equal.
constexpr int kPreviewWidth = 330;
// 40 ms a step sweeps about 25 frames a second.
constexpr uint32_t kAutoPlayStepMs = 40;
// Compared with an item's renderState, not with its state.
constexpr uint32_t kRenderSuspended = 3;
const char kButtonStyle[] =
    "QToolTip { color: black; background-color: white;border:  1px solid rgb(72,72,72);}";
const char kResumeIcon[] = ":/icons/resources/resume.png";
const char kSuspendIcon[] = ":/icons/resources/suspend.png";

uint32_t number(KIV_CONTAINER *job, KIV_CONTAINER_OID field) {
    return KIV_CONTAINER_GET_UINT(job, field);
}

// Icons read once: every item has the same buttons, and reading a file's icon
// probes its image format. GUI thread only.
QIcon fileIcon(const char *path) {
    // Keyed by the pointer, not by the text: the paths must be literals or constants that outlive
    // the cache. Equal text at another address only costs a second read.
    static QHash<const char *, QIcon> icons;
    auto found = icons.find(path);
    if (found == icons.end()) found = icons.insert(path, QIcon(QString::fromLatin1(path)));
    return *found;
}

QPixmap applicationIcon(uint32_t templateId) {
    static QHash<uint32_t, QPixmap> icons;
    auto found = icons.find(templateId);
    if (found == icons.end())
        found = icons.insert(templateId, templateIcon(TEMPLATE_ID(templateId)).pixmap(15, 15));
    return *found;
}

} // namespace

// ---- ImageAutoPlayThread ---------------------------------------------------------

ImageAutoPlayThread::~ImageAutoPlayThread() {
    // A QThread must not be destroyed while it runs, so the destructor ends the run and waits for
    // it.
    stop();
}

// Queues a sweep over first to last, both included, and starts a run if none is active. A job
// waits at most once; a range already being swept has left the queue, so its job can be queued
// again behind it.
void ImageAutoPlayThread::play(const QString &jobId, int first, int last) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        bool queued = false;
        for (const AutoPlayRange &range : queue_)
            queued = queued || range.jobId == jobId;
        if (!queued) queue_.append(AutoPlayRange{jobId, first, last});
        // A run that took its last look no longer sees the queue, even while
        // isRunning() still says true: only running_ tells.
        if (running_ || queue_.isEmpty()) return;
        running_ = true;
        stopping_ = false;
    }
    // start() does nothing on a thread that is still running, so the old run must be fully over.
    // The lock is released by now, and the old run never waits for the GUI thread because its
    // signal is queued.
    wait(); // a run past its last look ends at once
    start(QThread::InheritPriority);
}

// Drops the waiting ranges and cuts the current one short. stopping_ is set under the lock so that
// the sweep cannot miss it between its check and its wait, and the lock is released before wait()
// because the sweep needs it to return.
void ImageAutoPlayThread::stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        queue_.clear();
    }
    stopped_.notify_all();
    wait();
}

// Counts the queued ranges; the one being swept was already taken off.
int ImageAutoPlayThread::waiting() const {
    std::lock_guard<std::mutex> hold(lock_);
    return queue_.size();
}

void ImageAutoPlayThread::run() {
    const KivThreadRunEnd runEnd(this);
    {
        // One lock spans the sweep's last look at the queue and the clearing of running_. A play()
        // therefore either adds its range in time to be swept or finds running_ false and starts a
        // new run.
        std::unique_lock<std::mutex> hold(lock_);
        sweep(hold);
        running_ = false; // the last look: a later play() starts a new run
    }
    runEnded();
}

// Expects the lock held and returns with it held, in every path. Ranges are swept in the order
// they were queued, and a range whose first is above its last emits nothing.
void ImageAutoPlayThread::sweep(std::unique_lock<std::mutex> &hold) {
    while (!queue_.isEmpty() && !stopping_) {
        const AutoPlayRange range = queue_.takeFirst();
        for (int frame = range.first; frame <= range.last; ++frame) {
            // Released around the signal so that play(), stop() and waiting() are not held up by
            // whatever is connected to it.
            hold.unlock();
            emit ImageAutoPlaySignal(range.jobId, frame);
            hold.lock();
            // A stop ends the step's wait at once, whatever the clock does.
            if (kivClockWaitFor(stopped_, hold, kAutoPlayStepMs, [this] { return stopping_; })) return;
        }
    }
}

// ---- Construction ------------------------------------------------------------------

DialogJobTray::DialogJobTray(QWidget *parent) : QDialog(parent) {
    // The object name is also the key under which the geometry is saved and restored, so it must
    // be set before restoreWindowGeometry.
    setObjectName(QStringLiteral("DialogJobTray"));
    setWindowTitle(QStringLiteral("Job Tray"));
    resize(355, 1117);
    // Minimum and maximum width are both 355, so only the height can be changed.
    setMinimumSize(355, 0);
    setMaximumSize(355, QWIDGETSIZE_MAX);
    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("scrollArea"));
    scroll_->setWidgetResizable(true);
    outer->addWidget(scroll_);

    setWindowFlags(Qt::Tool);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    auto *content = new QWidget;
    grid_ = new QGridLayout(content);
    grid_->setAlignment(Qt::AlignTop);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(1);
    scroll_->setWidget(content);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("background-color:rgb(56,56,56);"));
    // Queued: the thread only names frames; the slider is touched here alone.
    connect(&autoPlay_, &ImageAutoPlayThread::ImageAutoPlaySignal, this, &DialogJobTray::ImageAutoPlaySlot,
            Qt::QueuedConnection);
    // Each finished run starts the next waiting suspend or resume. Queued, so that pendingStates_
    // is touched on the GUI thread.
    connect(&stateThread_, &QThread::finished, this, &DialogJobTray::stateThreadEnded, Qt::QueuedConnection);
    restoreWindowGeometry(objectName(), this);
}

DialogJobTray::~DialogJobTray() {
    // End the requests in flight first, so that the waits are short even
    // with a silent farm; a suspend or resume still waiting goes with the tray.
    pendingStates_.clear();
    cancelThread_.stopRequests();
    stateThread_.stopRequests();
    autoPlay_.stop();
    cancelThread_.wait();
    stateThread_.wait();
    saveWindowGeometry(objectName(), this);
    // Frees the records only; their widgets are children of the scroll area's content and go with
    // the dialog.
    qDeleteAll(items_);
}

// ---- Items -------------------------------------------------------------------------

void DialogJobTray::updateJobs(std::vector<KIV_CONTAINER *> jobs) {
    QMutexLocker hold(&lock_);
    QStringList gone = items_.keys();
    // New items go in while their container is hidden: each widget shown in a
    // visible container lays the whole grid out again, which made a first
    // update of many jobs take minutes. The container shows them all at once.
    QWidget *content = grid_->parentWidget();
    bool adding = false;
    for (KIV_CONTAINER *job : jobs) {
        if (!job) continue;
        const QString key = recordText(job, KRV_CLOUD_JOB_JOB_ID);
        gone.removeOne(key);
        // A known job refreshes just its states and percents; QID, template, output folder, slice
        // count and flag keep the values read when the item was made. A job listed twice takes
        // this branch the second time.
        if (JobTrayItem *item = items_.value(key)) {
            item->state = number(job, KRV_CLOUD_JOB_STATE);
            item->renderState = number(job, KRV_CLOUD_JOB_RENDER_STATE);
            item->renderPercent = number(job, KRV_CLOUD_JOB_PCT_COMPLETE);
            item->transferPercent = number(job, KRV_CLOUD_JOB_TRANSFER_PCT_COMPLETE);
        } else {
            auto *fresh = new JobTrayItem;
            fresh->templateId = number(job, KRV_CLOUD_JOB_TEMPLATE_ID);
            fresh->qid = recordText(job, KRV_CLOUD_JOB_QID);
            fresh->jobId = key;
            fresh->outputFolder = recordText(job, KRV_CLOUD_JOB_USER_OUTPUT_DIR);
            fresh->state = number(job, KRV_CLOUD_JOB_STATE);
            fresh->renderState = number(job, KRV_CLOUD_JOB_RENDER_STATE);
            fresh->renderPercent = number(job, KRV_CLOUD_JOB_PCT_COMPLETE);
            fresh->transferPercent = number(job, KRV_CLOUD_JOB_TRANSFER_PCT_COMPLETE);
            fresh->numSlices = number(job, KRV_CLOUD_JOB_NUM_SLICES);
            fresh->hidePreview = (number(job, KRV_CLOUD_JOB_FLAGS) & kJobTilePreview) != 0;
            // Inserted before addJobItem, which looks the item up by its key and uses it
            // unchecked.
            items_.insert(key, fresh);
            // isVisible() is also false while the tray itself is hidden. The container is then
            // left alone, and the show() below is skipped too.
            if (!adding && content->isVisible()) {
                adding = true;
                content->hide();
            }
            addJobItem(key);
        }
        refreshJobItem(key);
    }
    for (const QString &key : gone)
        removeJobItem(key);
    if (adding) content->show();
    // Freed last, since the items copy what they need out of the containers above.
    for (KIV_CONTAINER *job : jobs)
        kivContainerFree(job, __FILE__, __LINE__);
}

// Builds the item's block of four rows in a grid of 28 columns: icon, name and cancel; preview;
// slider; then state, progress and three buttons. The widgets are made without a parent, and the
// grid hands them to its container.
void DialogJobTray::addJobItem(const QString &jobId) {
    JobTrayItem *item = items_.value(jobId);
    const int r = row_;
    auto button = [this](const char *icon, const char *tooltip) {
        auto *b = new QPushButton;
        b->setFixedSize(15, 15);
        b->setIcon(fileIcon(icon));
        b->setToolTip(QString::fromStdString(translateText(tooltip)));
        b->setStyleSheet(QString::fromLatin1(kButtonStyle));
        connect(b, &QPushButton::clicked, this, &DialogJobTray::buttonClicked);
        return b;
    };
    item->icon = new QLabel;
    item->icon->setFixedSize(15, 15);
    item->icon->setPixmap(applicationIcon(item->templateId));
    grid_->addWidget(item->icon, r, 0, 1, 1);
    item->label = new QLabel(jobId);
    item->label->setToolTip(jobId);
    grid_->addWidget(item->label, r, 1, 1, 24);
    item->cancel = button(":/icons/resources/close_icon_alpha.png", "Cancel Job");
    grid_->addWidget(item->cancel, r, 26, 1, 2);
    item->preview = new QLabel;
    item->preview->setFixedSize(kPreviewWidth, 186);
    item->preview->hide();
    grid_->addWidget(item->preview, r + 1, 0, 1, 28);
    item->slider = new QSlider(Qt::Horizontal);
    item->slider->setRange(1, 1);
    item->slider->setValue(1);
    item->slider->hide();
    // valueChanged covers the moves made by auto play, sliderMoved the user's drag. Connected
    // after the range and value are set, so that the setup shows no frame.
    connect(item->slider, &QSlider::valueChanged, this, &DialogJobTray::sliderMoved);
    connect(item->slider, &QSlider::sliderMoved, this, &DialogJobTray::sliderMoved);
    grid_->addWidget(item->slider, r + 2, 0, 1, 28);
    item->stateLabel = new QLabel(QString::fromLatin1(krvJobStateText(int(item->renderState))));
    item->stateLabel->setAlignment(Qt::AlignCenter);
    grid_->addWidget(item->stateLabel, r + 3, 0, 1, 6);
    item->progress = new QProgressBar;
    item->progress->setRange(0, 100);
    item->progress->setValue(0);
    // The sheet starts with bare declarations and lacks its last brace. Qt, unable to parse it as
    // it stands, parses it again between "* {" and "}", which completes both blocks; adding a
    // brace at one end alone breaks that.
    item->progress->setStyleSheet(QStringLiteral(
        "font-weight: bold; color: white; font-size:8pt; border: 1px solid rgb(60,60,60); "
        "border-radius: 3px;background-color: #303030; text-align: center;}QProgressBar::chunk "
        "{background-color: rgb(120,120,120);;margin: 0.9px; border-radius: 4px;"));
    grid_->addWidget(item->progress, r + 3, 6, 1, 16);
    item->slices = button(":/icons/resources/hamburger_icon_white.png", "Slices");
    grid_->addWidget(item->slices, r + 3, 22, 1, 2);
    item->suspend = button(kSuspendIcon, "Suspend and resume");
    grid_->addWidget(item->suspend, r + 3, 24, 1, 2);
    item->folder = button(":/icons/resources/studio_logo.png", "Ouput folder");
    grid_->addWidget(item->folder, r + 3, 26, 1, 2);
    // Lets a slot get from its sender to the item. removeJobItem must undo every one of these
    // inserts, or a map would keep pointers to deleted widgets and a deleted item.
    cancelButtons_.insert(item->cancel, item);
    slicesButtons_.insert(item->slices, item);
    suspendButtons_.insert(item->suspend, item);
    folderButtons_.insert(item->folder, item);
    sliders_.insert(item->slider, item);
    // Rows are not reused after a removal. With row_ at 8 the item takes rows 8 to 11 and the next
    // one starts at 12.
    row_ += 4;
}

void DialogJobTray::refreshJobItem(const QString &jobId) {
    JobTrayItem *item = items_.value(jobId);
    if (!item) return;
    // From state 9 on, the label and bar follow the render; below it they follow the transfer.
    // State 4 with 60 percent transferred shows 60, state 9 with 25 percent rendered shows 25.
    // QProgressBar ignores a value above 100 and keeps its last one.
    if (item->state >= 9) {
        item->stateLabel->setText(QString::fromLatin1(krvJobStateText(int(item->renderState))));
        item->progress->setValue(int(item->renderPercent));
    } else {
        item->stateLabel->setText(QString::fromLatin1(krvJobProgressText(int(item->state))));
        item->progress->setValue(int(item->transferPercent));
    }
    // A style sheet is costly to apply, so colours and the suspend icon are redone only when the
    // render state changes. An icon switched by askSuspend therefore stays until then.
    if (item->renderState == item->coloredRenderState) return;
    // A state without a colour of its own gives an invalid QColor, which is replaced by black.
    const QColor background = stateColorDark(int(item->renderState)).isValid()
                                  ? stateColorDark(int(item->renderState))
                                  : QColor(0, 0, 0);
    const QColor text = stateTextColor(int(item->renderState)).isValid()
                            ? stateTextColor(int(item->renderState))
                            : QColor(0, 0, 0);
    item->stateLabel->setStyleSheet(
        QStringLiteral("QLabel {background-color: rgb(%1,%2,%3);color: rgb(%4,%5,%6);}")
            .arg(background.red())
            .arg(background.green())
            .arg(background.blue())
            .arg(text.red())
            .arg(text.green())
            .arg(text.blue()));
    item->coloredRenderState = item->renderState;
    item->suspend->setIcon(fileIcon(item->renderState == kRenderSuspended ? kResumeIcon : kSuspendIcon));
}

// Taken out of items_ first: a frame signal still queued for this job then finds no item in
// ImageAutoPlaySlot and is dropped.
void DialogJobTray::removeJobItem(const QString &jobId) {
    JobTrayItem *item = items_.take(jobId);
    if (!item) return;
    cancelButtons_.remove(item->cancel);
    slicesButtons_.remove(item->slices);
    suspendButtons_.remove(item->suspend);
    folderButtons_.remove(item->folder);
    sliders_.remove(item->slider);
    for (QWidget *widget : std::initializer_list<QWidget *>{
             item->icon, item->label, item->cancel, item->preview, item->slider, item->stateLabel,
             item->progress, item->slices, item->suspend, item->folder}) {
        grid_->removeWidget(widget);
        delete widget;
    }
    previews_.remove(jobId);
    delete item;
}

// ---- Buttons -------------------------------------------------------------------------

void DialogJobTray::buttonClicked(bool) {
    // A button is in one map at most, so the first hit decides. A sender found in none of them
    // does nothing.
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button) return;
    if (JobTrayItem *item = cancelButtons_.value(button))
        askCancel(item);
    else if (JobTrayItem *item = slicesButtons_.value(button))
        openSlices(item);
    else if (JobTrayItem *item = suspendButtons_.value(button))
        askSuspend(item);
    else if (JobTrayItem *item = folderButtons_.value(button))
        openInFileBrowser(item->outputFolder);
}

void DialogJobTray::askCancel(JobTrayItem *item) {
    // The QID is taken before the question: an update may remove the item meanwhile.
    const QString qid = item->qid;
    // The item itself stays in the tray until an updateJobs list no longer names the job.
    DialogMessageBox::openQuestion(QStringLiteral("Delete Jobs:"), QString(), this, [this, qid](bool yes) {
        if (yes) cancelThread_.cancel({qid});
    });
}

void DialogJobTray::openSlices(JobTrayItem *item) {
    openSliceQueueWindow(item->qid, item->jobId, item->templateId, item->numSlices, item->hidePreview, this);
}

void DialogJobTray::askSuspend(JobTrayItem *item) {
    // Copied because exec() below runs an event loop, in which an update may delete the item; it
    // must not be used after that.
    const QString qid = item->qid, jobId = item->jobId;
    const bool resume = item->renderState == kRenderSuspended;
    // Handed to the worker as its state, and to the dialog as the kind of question: 5 resumes, 3
    // suspends.
    const int kind = resume ? 5 : 3;
    DialogSuspend dialog(
        (resume ? QStringLiteral("Resume job '%1' ??") : QStringLiteral("Suspend job '%1' ??")).arg(jobId),
        kind, this);
    if (dialog.exec() != 1) return;
    // The item may have gone while the question was open.
    if (JobTrayItem *still = items_.value(jobId))
        still->suspend->setIcon(fileIcon(resume ? kSuspendIcon : kResumeIcon));
    pendingStates_.append(StateRequest{qid, kind, dialog.abortRendering()});
    startNextState();
}

// Called after a request is queued and again when a run ends. While the worker is busy the request
// simply waits, so a suspend followed by a resume goes out in that order.
void DialogJobTray::startNextState() {
    if (stateThread_.isRunning() || pendingStates_.isEmpty()) return;
    stateThread_.wait(); // a run past its end returns at once
    const StateRequest next = pendingStates_.takeFirst();
    // The worker's fields are written only between runs, never while its thread may be reading
    // them.
    stateThread_.qidList = QStringList{next.qid};
    stateThread_.state = next.state;
    stateThread_.abortRendering = next.abortRendering;
    stateThread_.start(QThread::InheritPriority);
}

void DialogJobTray::stateThreadEnded() {
    stateThread_.wait(); // finished comes just before the run is over
    startNextState();
}

// ---- Previews --------------------------------------------------------------------------

void DialogJobTray::addPreviewImage(const QString &jobId, int frame, const unsigned char *bytes, int count) {
    QMutexLocker hold(&lock_);
    JobTrayItem *item = items_.value(jobId);
    if (!item || !bytes || count <= 0) return;
    QImage image;
    if (!image.loadFromData(bytes, count)) return;
    // The height follows the picture's ratio: 660 by 372 becomes 330 by 186, which fills the label
    // exactly.
    const QPixmap picture = QPixmap::fromImage(image.scaledToWidth(kPreviewWidth, Qt::SmoothTransformation));
    item->preview->setPixmap(picture);
    item->preview->show();
    QMap<int, QPixmap> &frames = previews_[jobId];
    frames.insert(frame, picture);
    {
        // The slider's own signals would show frames while its range is set.
        const QSignalBlocker quiet(item->slider);
        // Compared with lowestFrame, not with the slider's minimum, which starts at 1 and would
        // never rise. If frame 10 is the first to lower it, the range goes from 1-1 to 10-10;
        // frame 12 makes it 10-12 and frame 8 then 8-12.
        if (uint32_t(frame) < item->lowestFrame) {
            item->lowestFrame = uint32_t(frame);
            item->slider->setMinimum(frame);
        }
        if (frame > item->slider->maximum()) item->slider->setMaximum(frame);
    }
    // Counts distinct frames, so one picture sent twice does not bring up the slider.
    if (frames.size() > 1) item->slider->show();
    // The sweep names every number in the range, with or without a picture: frames 10 and 12 give
    // 10, 11 and 12, and ImageAutoPlaySlot skips 11.
    autoPlay_.play(jobId, item->slider->minimum(), item->slider->maximum());
}

void DialogJobTray::ImageAutoPlaySlot(QString jobId, int frame) {
    JobTrayItem *item = items_.value(jobId);
    if (!item || !previews_.value(jobId).contains(frame)) return;
    // The picture changes through valueChanged and sliderMoved. A slider already at this frame
    // emits nothing.
    item->slider->setValue(frame);
}

void DialogJobTray::sliderMoved(int pos) {
    JobTrayItem *item = sliders_.value(sender());
    if (!item) return;
    // A position without a picture yields a null pixmap, which blanks the preview. value() is used
    // so that the lookup adds no empty entries.
    item->preview->setPixmap(previews_.value(item->jobId).value(pos));
}

// Replaces the constructor's grey with a darker one; nothing here turns it back when the condition
// no longer holds.
void DialogJobTray::applyHostStyle() {
    if (!onlyUnrealEngineSessions()) return;
    scroll_->setStyleSheet(QStringLiteral("background-color:rgb(36,36,36);"));
    setStyleSheet(QStringLiteral("background-color:rgb(36,36,36);"));
}

// Closing only hides the tray: the event is ignored, so items, previews and workers carry on and
// the window can be shown again as it was. The geometry is saved here as well as in the
// destructor.
void DialogJobTray::closeEvent(QCloseEvent *event) {
    if (!event) return;
    hide();
    event->ignore();
    saveWindowGeometry(objectName(), this);
}
