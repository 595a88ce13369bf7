/*
 * Shows the slices of one farm job in a window with a table, render-time statistics, a strip of
 * preview tiles and a larger preview that follows a slider. A timer starts the list worker; its
 * reply lands in SliceListSlot, which feeds the table model, adds tiles to the strip and queues
 * pictures for the preview worker, whose images come back through SlicePreviewImageSlot. Menu
 * choices start separate workers for requeueing, holding or releasing, and fetching a log. A
 * registry keyed by job qid finds an open window again and holds its preview pictures; it is
 * shared by all these windows and used on the GUI thread. A worker's fields are filled before it
 * starts, and the destructor waits for the workers because they are members of the window.
 */
#include "views/DialogJobSliceQueue.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "common/appMessageBox.h"
#include "CTableViewModel.h"
#include "KivraneList.h"
#include "KivraneTime.h"
#include "KivraneUtils.h"
#include "WaitingSpinnerWidget.h"
#include "uiClock.h"
#include "session/appSession.h"
#include "session/appSessionState.h"
#include "korvalin.h"
#include "session/settingsRecord.h"
#include "uiFormat.h"
#include "uiRecordText.h"
#include "uiTranslatePass.h"
#include "common/appWindowParts.h"
#include "common/appWindowGeometry.h"
#include "views/DialogImageProgressive.h"
#include "views/jobQueueCells.h"

// One entry for each job qid, with the window and the preview pictures received for it. The window
// pointer can be empty while the entry is still there, so it is tested before use.
QMap<QString, SliceQueueEntry> sliceQueueRegistry;

namespace {

// Five seconds between list requests. A slower reply does not pile up requests, because UpdateView
// skips a tick while the list worker is running.
constexpr uint32_t kRefreshMs = 5000;
// Bit of KRV_SETTINGS_FLAGS that the constructor turns into the stay-on-top window hint.
constexpr uint32_t kStayOnTop = 0x1;
const char kNotAvailable[] = ":/icons/resources/image_not_available.png";

uint32_t number(KIV_CONTAINER *slice, KIV_CONTAINER_OID field) {
    return KIV_CONTAINER_GET_UINT(slice, field);
}

// Loaded and scaled once per width: a window of thousands of slices shows it in most tiles.
QPixmap notAvailable(int width) {
    // Keyed by width because the tiles ask for 160 pixels and the large preview for 177; each size
    // is scaled from the resource on first use and then kept.
    static QMap<int, QPixmap> scaled; // GUI thread only
    auto found = scaled.find(width);
    if (found == scaled.end())
        found = scaled.insert(
            width,
            QPixmap(QString::fromLatin1(kNotAvailable)).scaledToWidth(width, Qt::SmoothTransformation));
    // A QPixmap shares its pixels between copies, so returning it by value makes no second image.
    return *found;
}

// Made once: an icon reads its file to learn the format, and every downloaded slice's cell shows it.
const QIcon &downloadedIcon() {
    static const QIcon icon(QStringLiteral(":/cui/Images/CUI_ICON_DOWN_ARROW.png")); // GUI thread only
    return icon;
}

// The hold flag wins over every state, so a held slice reads "On Hold" even in state 2. Only state
// 2 is refined further: with kSliceShownReady it borrows the text of state 5, otherwise the share
// done is appended when it can be worked out.
QString statusText(KIV_CONTAINER *slice) {
    const uint32_t state = number(slice, KRV_SLICE_DOWNLOAD_STATE), flags = number(slice, KRV_SLICE_FLAGS);
    if (flags & kSliceOnHold) return QStringLiteral("On Hold");
    QString text = QString::fromLatin1(krvSliceDownloadStateText(int(state)));
    if (state != 2) return text;
    if (flags & kSliceShownReady) return QString::fromLatin1(krvSliceDownloadStateText(5));
    const uint32_t current = number(slice, KRV_SLICE_CURRENT_FRAME),
                   first = number(slice, KRV_SLICE_FIRST_FRAME), last = number(slice, KRV_SLICE_LAST_FRAME);
    // For frames 10 to 19 with a frame count of 10, a current frame of 14 gives (14 - 10 + 1) /
    // 10, shown as "50% complete". A slice of one frame gets no share, because last must be
    // greater than first, and a count of 0 is excluded before the division.
    const uint32_t frames = kivFrameCount(int32_t(first), int32_t(last), number(slice, KRV_SLICE_FRAME_STEP));
    // Only a current frame within the slice has a share done; one outside
    // would give a wrapped-around difference.
    if (current && last > first && frames && current >= first && current <= last)
        text += QString::asprintf("  %u%% complete",
                                  uint32_t(double(current - first + 1) / double(frames) * 100.0));
    return text;
}

// Formats the fields that need more than their raw number. A case that breaks out of the switch
// has a zero or unset value and ends at the "-" below; a field without a case returns an invalid
// QVariant, which is different from the dash.
QVariant cellText(KIV_CONTAINER *slice, KIV_CONTAINER_OID field) {
    const uint32_t value = number(slice, field);
    switch (field) {
    case KRV_SLICE_DOWNLOAD_STATE:
        return statusText(slice);
    case KRV_SLICE_RENDER_TIME: {
        if (!value) break;
        // The local buffer has to live until fromLatin1 has copied the text into the QString.
        char buffer[100];
        return QString::fromLatin1(kivDurationText(0, value, buffer, sizeof buffer));
    }
    case KRV_SLICE_MEMORY_USED:
    case KRV_SLICE_MIN_RAM:
        if (value) return QStringLiteral("%1 KB").arg(formatThousands(value));
        break;
    case KRV_SLICE_PPI:
        // The record holds this value multiplied by 10000: 12345 becomes 1.2345 and is shown as
        // "1.23".
        if (value) return QString::asprintf("%.2f", double(value) / 10000.0);
        break;
    case KRV_SLICE_CORES_USED:
        if (value) return QString::number(value);
        break;
    case KRV_SLICE_CPU_USAGE:
        // A value above 100 is written as "0%", the same cut-off the TABLE_ROLE_PROGRESS branch of
        // sliceCellData applies to the bar.
        if (value) return QStringLiteral("%1%").arg(value > 100 ? 0 : value);
        break;
    case KRV_SLICE_PROCESSOR_USAGE:
        if (value) return QStringLiteral("%1%").arg(value);
        break;
    case KRV_SLICE_NODE:
        if (kivContainerIsSet(slice, KRV_SLICE_NODE)) return recordText(slice, KRV_SLICE_NODE);
        break;
    case KRV_SLICE_CREDITS: {
        // Credits are stored as a double, so they are read again here instead of using the integer
        // above. The test is on the unrounded number: 0.0004 is not zero and prints as "0.000",
        // not as a dash.
        const double credits = kivContainerGetDouble(slice, KRV_SLICE_CREDITS);
        if (credits != 0.0) return QString::asprintf("%.3f", credits);
        break;
    }
    default:
        return QVariant();
    }
    return QStringLiteral("-");
}

} // namespace

// ---- Cells, statistics, menu rules ---------------------------------------------------

QVariant sliceCellData(KIV_CONTAINER *slice, KIV_CONTAINER_OID field, int role) {
    // A row without a record gives empty cells for each role, which lets the display callback pass
    // its row on untested.
    if (!slice) return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return cellText(slice, field);
    case Qt::DecorationRole:
        if (field == KRV_SLICE_DOWNLOAD_STATE && number(slice, KRV_SLICE_DOWNLOAD_STATE) == 9)
            return downloadedIcon();
        return QVariant();
    case Qt::BackgroundRole: {
        // Only the status cell is coloured, with a pair of colours in a list. A slice in state 2
        // that is shown as ready gets no colour, in step with statusText, which gives it the text
        // of state 5; states 3 and 4 share the red pair.
        if (field != KRV_SLICE_DOWNLOAD_STATE) return QVariant();
        const uint32_t state = number(slice, KRV_SLICE_DOWNLOAD_STATE);
        if (state == 2 && !(number(slice, KRV_SLICE_FLAGS) & kSliceShownReady))
            return QVariantList{QColor(76, 197, 226), QColor(40, 40, 40)};
        if (state == 3 || state == 4) return QVariantList{QColor(255, 0, 0), QColor(0, 0, 0)};
        return QVariant();
    }
    case TABLE_ROLE_PROGRESS: {
        // Only the two usage columns have a bar, and buildModel sets a gradient for the same two.
        // A usage of 0 returns no value at all, so it differs from one above 100, which returns
        // 0.0.
        if (field != KRV_SLICE_CPU_USAGE && field != KRV_SLICE_PROCESSOR_USAGE) return QVariant();
        const uint32_t value = number(slice, field);
        if (!value) return QVariant();
        return double(value > 100 ? 0 : value);
    }
    default:
        return QVariant();
    }
}

// Called by the table model for each cell and role. The value comes from sliceCellData and then
// passes through cellWithRowGradient, which also gets the view and index. The last argument, the
// window given to setupView, is not used.
QVariant sliceQueueDisplayCallback(QTableView *view, KIV_CONTAINER *row, TableViewColumn *column,
                                   const QModelIndex &index, int role, void *) {
    if (!column) return QVariant();
    const QVariant value = sliceCellData(row, column->fieldId, role);
    return cellWithRowGradient(view, index, role, value);
}

// Splits seconds into years of 365 days, weeks, days, hours, minutes and seconds and writes only
// the units that are not zero. 90061 gives "1d 1h 1m 1s", 3605 gives "1h 5s" and 0 gives "0s".
QString compactDurationText(uint64_t t) {
    // `rest` is what remains after whole years, and `days` holds the seconds left within the last
    // day, not a number of days. For 90061 it is 3661, from which the hours, minutes and seconds
    // are taken.
    const uint64_t rest = t % 31536000, days = rest % 604800 % 86400;
    const uint64_t parts[] = {t / 31536000, rest / 604800,    rest % 604800 / 86400,
                              days / 3600,  days % 3600 / 60, days % 60};
    // One letter for each element of `parts`, in the same order; the loop pairs them by position.
    const char letters[] = "ywdhms";
    QStringList written;
    for (int i = 0; i < 6; ++i)
        if (parts[i]) written << QStringLiteral("%1%2").arg(parts[i]).arg(QLatin1Char(letters[i]));
    return written.isEmpty() ? QStringLiteral("0s") : written.join(QLatin1Char(' '));
}

// Decides one menu entry from the selection. It counts how many slices have each property and
// compares the count with the size of the selection, so most entries need the whole selection to
// agree: two ready slices and one rendering one cannot be requeued. isEnabled is written on each
// call, isDisplayed only to hide an entry, so the caller must set it to true first.
void sliceMenuRule(int eventId, const std::vector<KIV_CONTAINER *> &selected, const SliceMenuContext &context,
                   bool *isEnabled, bool *isDisplayed) {
    size_t queued = 0, rendering = 0, error = 0, ready = 0, downloaded = 0, held = 0, progressive = 0;
    for (KIV_CONTAINER *slice : selected) {
        const uint32_t state = number(slice, KRV_SLICE_DOWNLOAD_STATE);
        queued += state == 1;
        rendering += state == 2;
        error += state == 3;
        ready += state == 5;
        downloaded += state == 9;
        // Holding is a flag beside the state, so a slice can count both as held and as queued.
        held += (number(slice, KRV_SLICE_FLAGS) & kSliceOnHold) != 0;
        progressive += !recordText(slice, KRV_SLICE_PROGRESSIVE_REF).isEmpty();
    }
    const size_t n = selected.size();
    bool enabled = false;
    switch (eventId) {
    case kSliceMenuRequeue:
        // The test for n > 0 matters here and below: with nothing selected each count is 0 and
        // would equal n.
        enabled = n > 0 && (n == ready || n == rendering || n == downloaded);
        break;
    case kSliceMenuRequeueErrors:
        enabled = n > 0 && n == error && !context.restartRunning;
        break;
    case kSliceMenuHold:
        // A selection with even one held slice cannot be held again; releasing, below, asks for
        // the opposite, that each slice is held.
        enabled = n > 0 && n == queued && held == 0 && !context.restartRunning;
        break;
    case kSliceMenuRelease:
        enabled = n > 0 && n == held && !context.restartRunning;
        break;
    case kSliceMenuLog:
        // The log entry takes exactly one slice that is past state 1. A session without render
        // logs hides the entry, while the other conditions only grey it out.
        enabled = n == 1 && !context.logRunning && queued == 0 && context.showRenderLogs;
        if (!context.showRenderLogs) *isDisplayed = false;
        break;
    case kSliceMenuProgressive:
        enabled = n == 1 && progressive == 1;
        if (!enabled) *isDisplayed = false;
        break;
    case kSliceMenuColumns:
        enabled = true;
        break;
    default:
        break;
    }
    *isEnabled = enabled;
}

// ---- The registry ------------------------------------------------------------------------

DialogJobSliceQueue *openSliceQueueWindow(KIV_CONTAINER *job, QWidget *parent) {
    // The fields are read out of the record here, so the window keeps its own texts and numbers
    // and does not depend on how long `job` lives.
    return openSliceQueueWindow(recordText(job, KRV_CLOUD_JOB_QID), recordText(job, KRV_CLOUD_JOB_JOB_ID),
                                number(job, KRV_CLOUD_JOB_TEMPLATE_ID), number(job, KRV_CLOUD_JOB_NUM_SLICES),
                                (number(job, KRV_CLOUD_JOB_FLAGS) & kJobTilePreview) != 0, parent);
}

// Keeps to one window for each qid. When one exists it is shown again as it is, and the remaining
// arguments have no effect on it.
DialogJobSliceQueue *openSliceQueueWindow(const QString &qid, const QString &jobId, uint32_t templateId,
                                          uint32_t numSlices, bool hidePreview, QWidget *parent) {
    auto found = sliceQueueRegistry.find(qid);
    if (found != sliceQueueRegistry.end()) {
        if (found->window) {
            // Also brings back a window hidden by its minimize button, since that button hides it
            // and leaves the entry in place.
            found->window->show();
            return found->window;
        }
        // The entry has outlived its window. Erasing it drops the old preview pictures too, so the
        // new window starts with an empty cache.
        sliceQueueRegistry.erase(found);
    }
    SliceQueueEntry &entry = sliceQueueRegistry[qid];
    entry.qid = qid;
    auto *window = new DialogJobSliceQueue(qid, jobId, templateId, numSlices, hidePreview, parent);
    // Closing therefore deletes the window, and its destructor stops the workers and clears the
    // registry entry.
    window->setAttribute(Qt::WA_DeleteOnClose);
    entry.window = window;
    window->show();
    return window;
}

// True while a menu or a modal box of the window is open: its loop runs on the
// window's members and on stack objects the window's deletion would free.
static bool holdsOpenMenuOrBox(QWidget *window) {
    // Menus and message boxes are top-level widgets themselves, so they are looked up in the
    // application and traced back to the window through their parents.
    for (QWidget *shown : QApplication::topLevelWidgets()) {
        if (!shown->isVisible() || (!shown->isModal() && shown->windowType() != Qt::Popup)) continue;
        for (QObject *up = shown; up; up = up->parent())
            if (up == window) return true;
    }
    return false;
}

// Closes the windows of jobs that are no longer in the given list. keys() returns a list of its
// own, so entries can be removed from the registry while the loop runs.
void closeSliceQueueWindowsExcept(const QStringList &keptQids) {
    for (const QString &qid : sliceQueueRegistry.keys()) {
        if (keptQids.contains(qid)) continue;
        // Copied out of the entry, because the entry is removed before the window is closed.
        QPointer<DialogJobSliceQueue> window = sliceQueueRegistry.value(qid).window;
        if (window && holdsOpenMenuOrBox(window)) continue; // a later refresh closes it
        // Removed before close(), so that a new request for this qid makes a fresh entry instead
        // of finding the closing window. The destructor accepts that its entry is gone.
        sliceQueueRegistry.remove(qid);
        if (window) window->close();
    }
}

// ---- Construction --------------------------------------------------------------------------

DialogJobSliceQueue::DialogJobSliceQueue(const QString &qid, const QString &jobId, uint32_t templateId,
                                         uint32_t, bool hidePreview, QWidget *parent)
    : FramelessWindow<QDialog>(parent), qid_(qid), jobId_(jobId), templateId_(templateId),
      timer_(new ClockTimer(this)), model_(new CTableViewModel(this)) {
    // Must come first: the title bar, the slider setup, the model and the connections below all
    // use widgets created here.
    buildLayout();
    // setWindowFlags replaces the whole set of flags, so the stay-on-top hint can only be added
    // after it.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    if (settingsContainer && (KIV_CONTAINER_GET_UINT(settingsContainer, KRV_SETTINGS_FLAGS) & kStayOnTop))
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    buildTitleBar(1, TEMPLATE_ID(templateId), labelLogo_, jobId, labelTitle_, minimize_, this);

    // A range of one slice until the first list arrives; SliceListSlot then raises the maximum to
    // the highest slice index.
    slider_->setRange(1, 1);
    slider_->setValue(1);
    labelPlayback_->setPixmap(notAvailable(177));
    labelSlice_->setText(QStringLiteral("-"));
    slider_->installEventFilter(this);
    // hidePreview changes visibility and nothing else: the strip still gets its tiles and the
    // preview worker still runs.
    for (QWidget *widget : {static_cast<QWidget *>(scrollArea_), static_cast<QWidget *>(labelPlayback_),
                            static_cast<QWidget *>(slider_), static_cast<QWidget *>(labelSlice_)})
        widget->setVisible(!hidePreview);

    spinner_ = new WaitingSpinnerWidget(this, true, true);
    spinner_->setTextColors(Qt::white, QColor(60, 60, 60));

    buildModel();
    connect(timer_, &ClockTimer::timeout, this, &DialogJobSliceQueue::UpdateView);
    // Qt's automatic connections deliver a signal emitted on a worker's thread to the thread of
    // the receiver, here the GUI thread, so the slots may touch widgets and the registry.
    connect(&listThread_, &JobQueueThread::JobQueueThreadSignal, this, &DialogJobSliceQueue::SliceListSlot);
    connect(&previewThread_, &SlicePreviewImageThread::SlicePreviewImageSignal, this,
            &DialogJobSliceQueue::SlicePreviewImageSlot);
    connect(&logThread_, &SliceLogThread::SliceLogSignal, this, &DialogJobSliceQueue::SliceLogSlot);
    connect(slider_, &QSlider::sliderMoved, this, &DialogJobSliceQueue::sliderMoved);
    connect(slider_, &QSlider::sliderReleased, this, &DialogJobSliceQueue::sliderReleased);
    // Connects slots named on_<object name>_<signal>, such as on_pushButtonMinimize_clicked, and
    // finds only children that already exist.
    QMetaObject::connectSlotsByName(this);
    timer_->start(kRefreshMs);
    UpdateView(); // not visible yet: the first list comes with the first tick

    // Set before start(), since the worker may read it as soon as it runs.
    previewThread_.jobId = jobId;
    previewThread_.start(QThread::InheritPriority);

    // After buildLayout, whose resize would otherwise undo the restored size.
    restoreWindowGeometry(objectName(), this);
    // Spins until the first reply; SliceListSlot stops it even when the reply holds no list.
    spinner_->setText(QStringLiteral("Getting slices ..."));
    spinner_->start();
    translateDialog(this);
}

// The timer stops first so that no tick starts another list request. The worker objects are
// members, and destroying a QThread that is still running aborts the program, so each one is
// waited for before the body ends.
DialogJobSliceQueue::~DialogJobSliceQueue() {
    timer_->stop();
    // End every request in flight at once, so that the waits are short even
    // with a silent farm; the preview records go only after their worker.
    previewThread_.stop();
    for (JobRequestThread *thread : std::initializer_list<JobRequestThread *>{
             &listThread_, &logThread_, &restartThread_, &holdReleaseThread_})
        thread->stopRequests();
    for (JobRequestThread *thread : std::initializer_list<JobRequestThread *>{
             &listThread_, &logThread_, &previewThread_, &restartThread_, &holdReleaseThread_})
        thread->wait();
    // A window closed and opened again for the same job may have its
    // successor in the entry already: only this window's own entry goes.
    auto found = sliceQueueRegistry.find(qid_);
    // An entry with an empty window pointer belongs to no living window and goes as well. There
    // may be no entry at all when closeSliceQueueWindowsExcept has removed it already.
    if (found != sliceQueueRegistry.end() && (found->window == this || !found->window))
        sliceQueueRegistry.erase(found);
    // Saved under the object name the constructor restores from, so the two calls must keep using
    // the same name.
    saveWindowGeometry(objectName(), this);
}

// Creates the widgets and stores the ones used later in members; Qt's parent and child links own
// them. The object names are more than labels, since slot lookup, style rules and the saved
// geometry go by name.
void DialogJobSliceQueue::buildLayout() {
    setObjectName(QStringLiteral("DialogJobSliceQueue"));
    setWindowTitle(QStringLiteral("Job Slice Queue"));
    resize(623, 337);
    setSizeGripEnabled(true);
    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    const TitleRow title = addTitleRow(this, outer);
    title.layout->setObjectName(QStringLiteral("horizontalLayout"));
    labelLogo_ = title.logo;
    labelLogo_->setPixmap(QPixmap(QStringLiteral(":/icons/resources/vantorel_logo_03_64x64.png")));
    labelTitle_ = title.title;
    labelTitle_->setText(QStringLiteral("Job Slices"));
    labelTitle_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    minimize_ = title.button;
    minimize_->setIcon(QIcon(QStringLiteral(":/icons/resources/minimize_icon.png")));

    auto *stats = new QHBoxLayout;
    stats->setObjectName(QStringLiteral("horizontalLayout_2"));
    outer->addLayout(stats);
    labelStats_ = new QLabel(this);
    labelStats_->setObjectName(QStringLiteral("labelStats"));
    stats->addWidget(labelStats_);
    stats->addStretch();

    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("tableView"));
    outer->addWidget(table_);

    auto *previewRow = new QHBoxLayout;
    previewRow->setObjectName(QStringLiteral("horizontalLayout_9"));
    outer->addLayout(previewRow);
    auto *large = new QVBoxLayout;
    large->setObjectName(QStringLiteral("verticalLayout"));
    previewRow->addLayout(large);
    labelPlayback_ = new QLabel(this);
    labelPlayback_->setObjectName(QStringLiteral("labelPlayback"));
    // As wide as the placeholder from notAvailable(177), so that picture fits the label without
    // being cut.
    labelPlayback_->setFixedSize(177, 100);
    labelPlayback_->setAlignment(Qt::AlignCenter);
    large->addWidget(labelPlayback_);
    auto *sliderRow = new QHBoxLayout;
    sliderRow->setObjectName(QStringLiteral("horizontalLayout_3"));
    large->addLayout(sliderRow);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("horizontalSliderPlayback"));
    slider_->setFixedSize(125, 20);
    sliderRow->addWidget(slider_);
    labelSlice_ = new QLabel(QStringLiteral("Slice"), this);
    labelSlice_->setObjectName(QStringLiteral("labelPaybackSlice"));
    labelSlice_->setFixedSize(50, 20);
    labelSlice_->setAlignment(Qt::AlignCenter);
    sliderRow->addWidget(labelSlice_);

    scrollArea_ = new QScrollArea(this);
    scrollArea_->setObjectName(QStringLiteral("scrollAreaPreview"));
    // The strip paints down to y = 112 (a caption 20 high starting at 92), which leaves room below
    // for a horizontal scroll bar.
    scrollArea_->setFixedHeight(140);
    scrollArea_->setStyleSheet(QStringLiteral("background-color:rgb(56,56,56);"));
    // Created without a parent because setWidget hands it to the scroll area, which then owns it.
    // The area does not resize its widget by default, so the width set by placeTiles decides how
    // far it scrolls.
    strip_ = new SlicePreviewStrip;
    scrollArea_->setWidget(strip_);
    previewRow->addWidget(scrollArea_);
}

// Sets up the table in one go: columns, view, then context menu. The model asks MenuEnable about
// the entries and reports a choice through MenuEvent.
void DialogJobSliceQueue::buildModel() {
    model_->setLayoutFile(settingsFolder + QStringLiteral("/cui_slices.dat"));
    struct Column {
        KIV_CONTAINER_OID field;
        const char *header;
        uint32_t flags;
    };
    const std::vector<Column> always{{KRV_SLICE_INDEX, "Slice", 0x160},
                                     {KRV_SLICE_FRAMES_TEXT, "Frame(s)", 0x60},
                                     {KRV_SLICE_DOWNLOAD_STATE, "Status", 0x72},
                                     {KRV_SLICE_NUM_FRAMES, "Num Frames", 0x62},
                                     {KRV_SLICE_RENDER_TIME, "Render Time", 0x72},
                                     {KRV_SLICE_CREDITS, "Render Credits", 0x72}};
    // Added only when the session shows render statistics. That setting is read once, while the
    // window is built, so a later change appears in windows opened after it.
    const std::vector<Column> statistics{{KRV_SLICE_RENDER_COUNT, "Render Count", 0x02},
                                         {KRV_SLICE_GPU_CARDS, "GPU Cards", 0x02},
                                         {KRV_SLICE_GPU_COUNT, "GPU Count", 0x02},
                                         {KRV_SLICE_GPU_SCORE, "GPU OB Score", 0x02},
                                         {KRV_SLICE_PPI, "PPI", 0x112},
                                         {KRV_SLICE_NODE, "Rendering Node", 0x12},
                                         {KRV_SLICE_CORES_USED, "Cores Used", 0x12},
                                         {KRV_SLICE_CPU_USAGE, "Cpu Usage", 0x92},
                                         {KRV_SLICE_PROCESSOR_USAGE, "Processor Usage", 0x90},
                                         {KRV_SLICE_MIN_RAM, "Min RAM (KBS)", 0x12},
                                         {KRV_SLICE_MEMORY_USED, "Memory Used", 0x12}};
    for (const Column &column : always)
        model_->addColumn(column.field, QString::fromLatin1(column.header), QString(), column.flags);
    if (sessionState()->showRenderStats) {
        for (const Column &column : statistics)
            model_->addColumn(column.field, QString::fromLatin1(column.header), QString(), column.flags);
        // Both ends of the gradient have the same colour, which gives an even bar. These columns
        // exist only inside this branch.
        for (KIV_CONTAINER_OID usage : {KRV_SLICE_CPU_USAGE, KRV_SLICE_PROCESSOR_USAGE})
            model_->setColumnGradient(usage, QColor(45, 140, 235, 200), QColor(45, 140, 235, 200));
    }
    model_->setupView(KRV_SLICE_INDEX, table_, sliceQueueDisplayCallback, this);
    model_->setVersionOid(KRV_SLICE_CHANGE_TIME);
    // The menu in the order it is shown. An entry without text becomes a separator, and its id of
    // -1 is never used.
    const struct {
        int id;
        const char *text;
    } entries[] = {{kSliceMenuProgressive, "Open progressive image..."},
                   {kSliceMenuRequeue, "Requeue frames ..."},
                   {-1, nullptr},
                   {kSliceMenuRequeueErrors, "Requeue frames in error state ..."},
                   {-1, nullptr},
                   {kSliceMenuHold, "Hold ..."},
                   {kSliceMenuRelease, "Release ..."},
                   {-1, nullptr},
                   {kSliceMenuLog, "View application render log ..."},
                   {-1, nullptr},
                   {kSliceMenuColumns, "Select Columns..."}};
    for (const auto &entry : entries) {
        if (entry.text)
            model_->addMenuItem(entry.id, QString::fromLatin1(entry.text), TABLE_MENU_ACTION);
        else
            model_->addMenuSeparator();
    }
    connect(model_, &CTableViewModel::MenuEnable, this, &DialogJobSliceQueue::MenuEnable);
    connect(model_, &CTableViewModel::MenuEvent, this, &DialogJobSliceQueue::MenuEvent);
}

// ---- Refresh -------------------------------------------------------------------------------

void DialogJobSliceQueue::UpdateView() {
    // Skips the request while the window is hidden, while the previous one is still running, or
    // without a qid. The running check also keeps the next line from changing `qid` under a
    // working thread.
    if (!isVisible() || listThread_.isRunning() || qid_.isEmpty()) return;
    listThread_.qid = qid_;
    listThread_.start(QThread::InheritPriority);
}

// Handles one reply of the list worker. While the list is locked it collects render times, new
// tiles and pictures to fetch, and only afterwards passes the list to the model. A missing list
// empties the table, but the tiles stay.
void DialogJobSliceQueue::SliceListSlot(ListHandle sliceListHandle) {
    listThread_.takeOver();
    // From here the raw list belongs to this slot: it must be given to the model or destroyed on
    // each path below.
    KIV_LIST *sliceList = sliceListHandle.release();
    spinner_->stop();
    std::vector<uint32_t> times;
    bool tilesAdded = false;
    if (sliceList) {
        // Becomes the slider's maximum, which only grows: after slices up to 40, a shorter list
        // leaves it at 40. The comparison is made in 64 bits and the value capped at INT32_MAX,
        // because the slider takes an int.
        uint32_t highest = 0;
        std::vector<std::pair<uint32_t, bool>> toFetch;
        KIV_NODE *cursor = nullptr;
        const bool locked = kivListLock(sliceList); // an empty list is not locked
        while (auto *slice =
                   locked ? static_cast<KIV_CONTAINER *>(kivListNext(sliceList, &cursor)) : nullptr) {
            const uint32_t index = number(slice, KRV_SLICE_INDEX);
            highest = std::max(highest, index);
            // States from 5 upwards count as finished for the statistics, so ready and downloaded
            // slices are both included.
            if (number(slice, KRV_SLICE_DOWNLOAD_STATE) >= 5)
                times.push_back(number(slice, KRV_SLICE_RENDER_TIME));
            const bool available = number(slice, KRV_SLICE_FLAGS) & kSlicePreviewReady;
            // The frames text is read only for a slice new to the strip.
            if (!strip_->hasTile(index) && strip_->addTile(index, recordText(slice, KRV_SLICE_FRAMES_TEXT))) {
                tilesAdded = true;
                // A new slice is passed on even when its preview is not ready yet, with the flag
                // saying which case it is. A slice that already has a tile is passed on only once
                // its preview is ready.
                toFetch.emplace_back(index, available);
            } else if (available) {
                toFetch.emplace_back(index, true); // the worker skips it when it is loaded or queued
            }
        }
        if (locked) kivListUnlock(sliceList);
        previewThread_.enqueue(toFetch); // one wake-up for the list
        // Once for the list: each change of the range repaints the slider.
        if (int64_t(highest) > slider_->maximum())
            slider_->setMaximum(int(std::min<uint32_t>(highest, INT32_MAX)));
        if (tilesAdded) strip_->placeTiles();
        if (kivListCount(sliceList)) {
            // Comes after all reading of the list: the model works on it asynchronously, and this
            // slot neither touches nor destroys it after the call.
            model_->syncContainerListAsync(sliceList);
        } else {
            model_->removeAll();
            kivContainerListDestroy(sliceList, __FILE__, __LINE__);
        }
    } else {
        model_->removeAll();
    }
    // Nothing finished, or no list at all. Returning here also protects front() and the division
    // below, which need at least one time.
    if (times.empty()) {
        labelStats_->clear();
        return;
    }
    // Render times of 10 and 15 give a minimum of 10s, a maximum of 15s and an average of 12s, as
    // the fraction of 12.5 is dropped. The sum is a double, so many large times cannot overflow 32
    // bits.
    uint32_t least = times.front(), most = times.front();
    double sum = 0;
    for (uint32_t time : times) {
        least = std::min(least, time);
        most = std::max(most, time);
        sum += time;
    }
    labelStats_->setText(QStringLiteral("Statistics: Min: %1 Avg: %2 Max: %3 ")
                             .arg(compactDurationText(least),
                                  compactDurationText(uint64_t(sum / double(times.size()))),
                                  compactDurationText(most)));
}

// ---- Previews -------------------------------------------------------------------------------

SlicePreviewStrip::SlicePreviewStrip(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("scrollAreaWidgetContents_2"));
    setStyleSheet(
        QStringLiteral("QLabel#slicePreviewCaption {font-family:Arial;font-weight:bold;font-size:12px;"
                       "background-color:rgb(60,60,60);border: 1px solid rgb(60,60,60);}"));
    // Never shown. It lends its font, palette and style to paintEvent, so the style sheet above
    // also governs the painted captions without a label for each tile.
    caption_ = new QLabel(this);
    caption_->setObjectName(QStringLiteral("slicePreviewCaption"));
    caption_->setAlignment(Qt::AlignCenter);
    caption_->resize(kTileWidth, 20);
    caption_->hide();
    resize(0, kTileHeight);
}

// Returns false for an index that already has a tile and leaves that tile as it is. The strip is
// not widened here: call placeTiles once after a batch.
bool SlicePreviewStrip::addTile(uint32_t index, const QString &framesText) {
    const auto added = tiles_.try_emplace(index);
    if (!added.second) return false;
    added.first->second.framesText = framesText;
    orderStale_ = true;
    return true;
}

// Rebuilds the list of indexes only after tiles were added. Nothing is sorted here: positionOf
// searches by halves and relies on tiles_ being walked in ascending index.
void SlicePreviewStrip::sortOrder() const {
    if (!orderStale_) return;
    order_.clear();
    order_.reserve(tiles_.size());
    for (const auto &tile : tiles_)
        order_.push_back(tile.first);
    orderStale_ = false;
}

// Gives the tile's place in the row, or -1 for an unknown index. With tiles 3, 5 and 9, index 5 is
// at place 1, while 6 stops the search at 9, which does not match, and gives -1.
int SlicePreviewStrip::positionOf(uint32_t index) const {
    sortOrder();
    const auto found = std::lower_bound(order_.begin(), order_.end(), index);
    return found != order_.end() && *found == index ? int(found - order_.begin()) : -1;
}

// Places are computed when needed and not stored in the tiles, so a slice inserted in the middle
// needs only a new width and a repaint.
void SlicePreviewStrip::placeTiles() {
    resize(int(tiles_.size()) * kTileStep, kTileHeight);
    update(); // the tiles in view may have moved along
}

bool SlicePreviewStrip::setPicture(uint32_t index, const QPixmap &picture) {
    auto tile = tiles_.find(index);
    if (tile == tiles_.end()) return false;
    // Counted the first time a tile gets a picture; replacing the picture later does not count
    // again.
    if (!tile->second.filled) ++filled_;
    tile->second.filled = true;
    tile->second.picture = picture;
    // paintEvent compares only the size of the scaled copy, so without this reset it would go on
    // drawing the old picture.
    tile->second.scaled = QPixmap();
    update(QRect(positionOf(index) * kTileStep, 0, kTileWidth, kTileHeight));
    return true;
}

// A null pixmap stands both for an unknown index and for a tile whose picture has not arrived.
QPixmap SlicePreviewStrip::picture(uint32_t index) const {
    const auto tile = tiles_.find(index);
    return tile != tiles_.end() ? tile->second.picture : QPixmap();
}

QString SlicePreviewStrip::caption(uint32_t index) const {
    const auto tile = tiles_.find(index);
    return tile != tiles_.end() ? captionText(index, tile->second) : QString();
}

QString SlicePreviewStrip::captionText(uint32_t index, const Tile &tile) {
    return QString::number(index) + QLatin1String(" : ") + tile.framesText;
}

// The picture part of the tile without its caption, matching the frame drawn in paintEvent; a null
// rectangle when there is no such tile.
QRect SlicePreviewStrip::pictureRect(uint32_t index) const {
    const int position = positionOf(index);
    return position < 0 ? QRect() : QRect(position * kTileStep, 0, kTileWidth, 90);
}

// Draws only the tiles that touch the area to repaint, so the cost depends on what is in view and
// not on the number of slices.
void SlicePreviewStrip::paintEvent(QPaintEvent *event) {
    sortOrder();
    const QRect area = event->rect();
    // Dividing by the step gives the place in the row: a left edge at 3 * kTileStep + 5 starts
    // with tile 3. For an empty strip `last` is -1, and the check below ends the paint.
    const int first = std::max(0, area.left() / kTileStep);
    const int last = std::min(int(order_.size()) - 1, area.right() / kTileStep);
    if (first > last) return;
    // A label that was never shown may not have its style sheet applied yet; this applies it
    // before the font and palette are read.
    caption_->ensurePolished();
    const QColor edge(60, 60, 60), inside(56, 56, 56);
    QPainter painter(this);
    painter.setFont(caption_->font());
    for (int position = first; position <= last; ++position) {
        Tile &tile = tiles_.at(order_[size_t(position)]);
        // A tile without a picture stays blank, caption included, until setPicture fills it.
        if (!tile.filled) continue;
        const int x = position * kTileStep;
        // The picture label: a 2-pixel border, the picture scaled into the rest as a label scales its
        // contents.
        const QRect frame(x, 0, kTileWidth, 90), content = frame.adjusted(2, 2, -2, -2);
        painter.fillRect(frame, edge);
        painter.fillRect(content, inside);
        // In device pixels: the content is 86 high (90 less two borders of 2), which is 172 at a
        // pixel ratio of 2. The scaled copy is kept in the tile and rebuilt when this size
        // changes, as on a screen with another ratio.
        const QSize scaledSize = content.size() * devicePixelRatioF();
        if (tile.scaled.size() != scaledSize && !tile.picture.isNull()) {
            tile.scaled = QPixmap::fromImage(
                tile.picture.toImage().scaled(scaledSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            // Tells the painter that the copy is already in device pixels; otherwise it would be
            // drawn twice as large at a ratio of 2.
            tile.scaled.setDevicePixelRatio(devicePixelRatioF());
        }
        painter.drawPixmap(content.topLeft(), tile.scaled);
        // The caption label: its background and 1-pixel border of one colour, the text centred inside.
        const QRect caption(x, 92, kTileWidth, 20);
        painter.fillRect(caption, edge);
        caption_->style()->drawItemText(
            &painter, caption.adjusted(1, 1, -1, -1), Qt::AlignCenter, caption_->palette(), true,
            captionText(order_[size_t(position)], tile), caption_->foregroundRole());
    }
}

void DialogJobSliceQueue::SlicePreviewImageSlot(uint index, const QImage &image) {
    // A picture for a slice without a tile is dropped before it reaches the cache.
    if (!strip_->hasTile(index)) return;
    // A null image puts the placeholder in the tile. It is not cached and leaves the large preview
    // as it was.
    if (image.isNull()) {
        strip_->setPicture(index, notAvailable(160));
        return;
    }
    const QPixmap preview = QPixmap::fromImage(image);
    // Cached before the large preview switches, on this thread alone.
    auto entry = sliceQueueRegistry.find(qid_);
    if (entry != sliceQueueRegistry.end()) entry->previews.insert(index, preview);
    strip_->setPicture(index, preview);
    // The large preview follows the latest picture to arrive, while the slider keeps its position.
    showLargePreview(index);
}

// Takes the picture from the registry entry, not from the strip. A slice without a cached picture
// shows the placeholder with its number; without an entry the number is left unchanged.
void DialogJobSliceQueue::showLargePreview(uint32_t index) {
    auto entry = sliceQueueRegistry.find(qid_);
    if (entry == sliceQueueRegistry.end()) {
        labelPlayback_->setPixmap(notAvailable(177));
        return;
    }
    const auto cached = entry->previews.find(index);
    labelPlayback_->setPixmap(cached != entry->previews.end() ? *cached : notAvailable(177));
    labelSlice_->setText(QString::number(index));
}

void DialogJobSliceQueue::sliderMoved(int pos) {
    // Cut off at 0, as a negative position would turn into a huge index in the unsigned
    // conversion.
    showLargePreview(uint32_t(std::max(pos, 0)));
}

void DialogJobSliceQueue::sliderReleased() {
    // Applies the final position again, which also brings back the chosen slice if an arriving
    // picture replaced it during the drag.
    sliderMoved(slider_->value());
}

// ---- Menu --------------------------------------------------------------------------------------

std::vector<KIV_CONTAINER *> DialogJobSliceQueue::selectedSlices() {
    // The records stay with the model, and callers must not free them. The confirmation handlers
    // below call this again after the answer instead of keeping pointers while the box is open,
    // when a refresh may run.
    std::vector<KIV_CONTAINER *> slices;
    for (const QModelIndex &index : model_->selectedRows())
        if (KIV_CONTAINER *slice = model_->containerAt(index)) slices.push_back(slice);
    return slices;
}

// Gathers what the rule cannot see in the records, the running workers and the session's log
// setting, and leaves the decision to sliceMenuRule.
void DialogJobSliceQueue::MenuEnable(int eventId, bool *isEnabled, bool *isDisplayed) {
    SliceMenuContext context;
    context.restartRunning = restartThread_.isRunning();
    context.logRunning = logThread_.isRunning();
    context.showRenderLogs = sessionState()->showRenderLogs;
    sliceMenuRule(eventId, selectedSlices(), context, isEnabled, isDisplayed);
}

void DialogJobSliceQueue::MenuEvent(int eventId) {
    switch (eventId) {
    case kSliceMenuRequeue:
        // The argument is the slice state to accept: 5 for the normal requeue, 3 for slices in
        // error. For holding, the mode is 7, and 0 releases.
        requeueSelectedSlices(5);
        break;
    case kSliceMenuRequeueErrors:
        requeueSelectedSlices(3);
        break;
    case kSliceMenuHold:
        holdReleaseSelectedSlices(7);
        break;
    case kSliceMenuRelease:
        holdReleaseSelectedSlices(0);
        break;
    case kSliceMenuLog:
        viewSliceLog();
        break;
    case kSliceMenuProgressive:
        for (KIV_CONTAINER *slice : selectedSlices()) {
            auto *preview = new DialogImageProgressive(templateId_, 0, slice, this);
            preview->setAttribute(Qt::WA_DeleteOnClose);
            preview->setAttribute(Qt::WA_MacAlwaysShowToolWindow);
            preview->show();
        }
        break;
    case kSliceMenuColumns:
        model_->selectColumns();
        break;
    default:
        break;
    }
}

// Asks first and sends the request from the answer handler. The running check is made twice
// because the handler is called after the box was opened, and the selection is read only then.
void DialogJobSliceQueue::requeueSelectedSlices(uint32_t state) {
    if (restartThread_.isRunning()) return;
    openInformationBox(this, QStringLiteral("Requeue frames"), QStringLiteral("Requeue selected frames?"),
                       QMessageBox::Ok | QMessageBox::Cancel,
                       [this, state](QMessageBox::StandardButton answer) {
                           if (answer != QMessageBox::Ok || restartThread_.isRunning()) return;
                           for (KIV_CONTAINER *slice : selectedSlices()) {
                               const uint32_t sliceState = number(slice, KRV_SLICE_DOWNLOAD_STATE);
                               // States can change while the box is open, so each slice is tested
                               // again. For `state` 3, slices in states 3, 2 and 9 are sent, while
                               // one that has gone back to state 1 is left out.
                               if (sliceState == state || sliceState == 2 || sliceState == 9)
                                   restartThread_.indexes << number(slice, KRV_SLICE_INDEX);
                           }
                           restartThread_.qid = qid_;
                           if (!restartThread_.indexes.isEmpty())
                               restartThread_.start(QThread::InheritPriority);
                           UpdateView(); // at once, to show what the farm did
                       });
}

// Works like requeueSelectedSlices but sends each slice selected at the time of the answer,
// whatever its state. Mode 7 words the question as "Hold", any other mode as "Release".
void DialogJobSliceQueue::holdReleaseSelectedSlices(int mode) {
    if (holdReleaseThread_.isRunning()) return;
    const QString question = QStringLiteral("%1 selected frames?")
                                 .arg(mode == 7 ? QStringLiteral("Hold") : QStringLiteral("Release"));
    openInformationBox(this, QStringLiteral("Hold/release frames"), question,
                       QMessageBox::Ok | QMessageBox::Cancel,
                       [this, mode](QMessageBox::StandardButton answer) {
                           if (answer != QMessageBox::Ok || holdReleaseThread_.isRunning()) return;
                           for (KIV_CONTAINER *slice : selectedSlices())
                               holdReleaseThread_.indexes << number(slice, KRV_SLICE_INDEX);
                           holdReleaseThread_.qid = qid_;
                           holdReleaseThread_.mode = mode;
                           if (!holdReleaseThread_.indexes.isEmpty())
                               holdReleaseThread_.start(QThread::InheritPriority);
                           UpdateView(); // at once, to show what the farm did
                       });
}

void DialogJobSliceQueue::viewSliceLog() {
    if (!sessionState()->showRenderLogs) return;
    for (KIV_CONTAINER *slice : selectedSlices()) {
        // There is one log worker, so the first slice starts it and the others are passed over.
        // isRunning() is already true once start() has returned.
        if (logThread_.isRunning()) continue;
        logThread_.qid = qid_;
        logThread_.index = number(slice, KRV_SLICE_INDEX);
        logThread_.startFrame = number(slice, KRV_SLICE_FIRST_FRAME);
        logThread_.endFrame = number(slice, KRV_SLICE_LAST_FRAME);
        logThread_.start(QThread::InheritPriority);
    }
}

// Slice index and frames come with the signal, so the title fits this reply whatever the worker's
// fields hold by now. An empty reply opens no window.
void DialogJobSliceQueue::SliceLogSlot(uint index, uint startFrame, uint endFrame, RecordHandle reply) {
    logThread_.takeOver();
    if (!reply) return;
    auto *log = new DialogLog(recordText(reply.get(), KRV_CLOUD_REQUEST_TEXT), jobId_, index, startFrame,
                              endFrame, this);
    log->setAttribute(Qt::WA_DeleteOnClose);
    // On macOS tool windows disappear while the application is inactive; DialogLog is one, and
    // this attribute keeps it visible.
    log->setAttribute(Qt::WA_MacAlwaysShowToolWindow);
    log->show();
}

bool DialogJobSliceQueue::eventFilter(QObject *watched, QEvent *event) {
    // Returning false lets the slider handle its own events as usual and keeps them away from the
    // frameless window's filter.
    if (watched == slider_) return false;
    return FramelessWindow<QDialog>::eventFilter(watched, event);
}

void DialogJobSliceQueue::on_pushButtonMinimize_clicked() {
    // Hides the window instead of minimizing it. The timer goes on, but UpdateView sends nothing
    // while hidden, and openSliceQueueWindow shows the window again.
    hide();
}

// ---- DialogLog ------------------------------------------------------------------------------------

DialogLog::DialogLog(const QString &logText, const QString &jobId, uint32_t index, uint32_t startFrame,
                     uint32_t endFrame, QWidget *parent)
    : QDialog(parent) {
    // Also the key of the saved geometry, so all log windows share one size and position, and the
    // last one destroyed decides it.
    setObjectName(QStringLiteral("DialogLog"));
    resize(816, 534);
    setWindowFlags(Qt::Tool);
    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    auto *text = new QPlainTextEdit(this);
    text->setObjectName(QStringLiteral("plainTextEdit"));
    text->setStyleSheet(QStringLiteral("font-weight:normal;font-family:\"courier new\";font-size:11px;"));
    // Set as plain text, so anything in the log that looks like HTML appears as written.
    text->setPlainText(logText);
    outer->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("pushButton"));
    buttons->addWidget(cancel);
    outer->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    setWindowTitle(jobId.isEmpty()
                       ? QStringLiteral("Render Log")
                       : QStringLiteral("Job id: \"%1\" Index: %2, Start Frame: %3, End Frame: %4")
                             .arg(jobId)
                             .arg(index)
                             .arg(startFrame)
                             .arg(endFrame));
    // Follows the default resize above, which would otherwise replace the restored size.
    restoreWindowGeometry(objectName(), this);
}

DialogLog::~DialogLog() {
    saveWindowGeometry(objectName(), this);
}
