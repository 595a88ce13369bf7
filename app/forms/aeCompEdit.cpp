// The After Effects composition editor, its two stored defaults and the
// worker that fetches the farm's template names once per run (see
// aeCompEdit.h). The editor's Apply checks the frames before anything is
// stored, so a refused edit leaves the composition as it was.
#include "forms/aeCompEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QMutexLocker>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <atomic>

#include "common/appMessageBox.h"
#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneRegistry.h"
#include "KivraneUtils.h"
#include "KorvalinFields.h"
#include "cloudApiRequests.h"
#include "session/appSession.h"
#include "session/appSessionState.h"
#include "plugins/appTemplateSchema.h"
#include "KorvalinContainers.h"
#include "forms/jobFormAe.h"
#include "korvalin.h"
#include "uiRecordText.h"
#include "uiTranslatePass.h"
#include "common/appWindowParts.h"
#include "session/appRegistry.h"

using namespace AeComp;

namespace {

// The fetch thread is never waited for: at exit it may still sit in its
// request after static destructors ran. The names live in a heap object that
// is never freed, so that its late write finds them alive.
struct FarmNames {
    QMutex lock; // guards names
    AeFarmTemplateNames names;
};

// The local static is initialised once, even when the GUI thread and the worker come here
// together. The reference stays valid for the whole run, but the names behind it are only to be
// touched with the lock held.
FarmNames &farmNames() {
    static FarmNames *const store = new FarmNames;
    return *store;
}
// The fetch now under way, or null. Atomic because the handler that clears it is called straight
// from the signal, without a receiver object that would move it to the GUI thread.
std::atomic<AeTemplateListThread *> runningFetch{nullptr};

// The distinct, non-empty names of a ","-separated list, in order.
QStringList nameList(const QString &text) {
    // Names are compared with case and kept untrimmed: "a,,b,a,B" gives a, b and B.
    QStringList names;
    for (const QString &name : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!names.contains(name)) names << name;
    return names;
}

// The decimal number in the field. Empty, negative, too large or otherwise unreadable text gives
// 0, so a caller cannot tell it from a typed 0.
uint32_t readUnsigned(const QLineEdit *edit) {
    bool read = false;
    const uint32_t value = edit->text().trimmed().toUInt(&read, 10);
    return read ? value : 0;
}

// Selects the item whose text is the same, case included. When there is none, the present choice
// stays, so a default has to be set before this is called.
void selectText(QComboBox *combo, const QString &text) {
    const int found = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0) combo->setCurrentIndex(found);
}

} // namespace

QString aeVideoDefaultsPath() {
    return QStringLiteral("%1/%2").arg(settingsFolder, QStringLiteral("ae_video_sequence_settings.dat"));
}

// A missing or unreadable defaults file leaves the composition as it is. The file is a composition
// record like the one the editor works on, written by the editor's "Set as default" button for
// video, so the same field numbers serve both.
void aeApplyVideoDefaults(KIV_CONTAINER *comp) {
    KIV_CONTAINER *stored = kivContainerFileLoad(aeVideoDefaultsPath().toUtf8().constData());
    if (!stored) return;
    const uint64_t flags = KIV_CONTAINER_GET(stored, KRV_AE_COMP_VIDEO_FLAGS);
    if (flags & kMakeVideo) kivContainerFlagSet2(comp, KRV_AE_COMP_VIDEO_FLAGS, kMakeVideo);
    // The texts are copied whether or not the make-video bit was stored. The editor reads them
    // back only when the composition has that bit.
    for (uint32_t field : {KRV_AE_COMP_VIDEO_ENCODER, KRV_AE_COMP_VIDEO_QUALITY, KRV_AE_COMP_VIDEO_FRAME_RATE,
                           KRV_AE_COMP_VIDEO_FORMAT})
        setRecordText(comp, field, recordText(stored, field));
    if (flags & kVideoOnly) kivContainerFlagSet2(comp, KRV_AE_COMP_VIDEO_FLAGS, kVideoOnly);
    kivContainerFree(stored, __FILE__, __LINE__);
}

// Returns a copy made while the lock is still held, so the caller can use the lists without it
// while the worker stores new ones.
AeFarmTemplateNames aeFarmTemplateNames() {
    QMutexLocker locker(&farmNames().lock);
    return farmNames().names;
}

// With `fetched` false again, the next editor starts a new fetch. A fetch still running is not
// stopped, and stores its names after this reset when it succeeds.
void aeResetFarmTemplateNames() {
    QMutexLocker locker(&farmNames().lock);
    farmNames().names = AeFarmTemplateNames();
}

// ---- The farm's names -------------------------------------------------------------

AeTemplateListThread::AeTemplateListThread() {
    setObjectName(QStringLiteral("AeTemplateListThread"));
    // The thread object belongs to the thread that created it, so its deletion waits for that
    // thread's event loop. A pointer from fetch() is good for connecting at once, not for keeping.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

AeTemplateListThread *AeTemplateListThread::fetch() {
    if (aeFarmTemplateNames().fetched) return nullptr;
    // Started and ended on the GUI thread only.
    if (AeTemplateListThread *running = runningFetch.load()) return running;
    auto *thread = new AeTemplateListThread();
    // Published before start(): a run that ends at once, for instance with no farm host, would
    // otherwise clear the pointer first and leave a deleted thread stored here.
    runningFetch = thread;
    // Clears the pointer only if it still names this thread. The exchange overwrites its expected
    // value when it fails, hence the local copy.
    connect(thread, &QThread::finished, [thread] {
        AeTemplateListThread *expected = thread;
        runningFetch.compare_exchange_strong(expected, nullptr);
    });
    thread->start();
    return thread;
}

// Asks the farm for both lists, stores them for the rest of the run, then signals them. Each early
// return leaves `fetched` false and sends no signal. Once the thread has finished, fetch() can
// start another, so a farm that was out of reach is asked again later.
void AeTemplateListThread::run() {
    const KivThreadRunEnd runEnd(this);
    // The snapshot, not the connection: this runs on a worker thread.
    const std::shared_ptr<const SessionValues> session = sessionState();
    if (session->farmHost.isEmpty()) return;
    KIV_CONTAINER *request = krvContainerCloudVantorelPlugin();
    if (!request) return;
    kivContainerSet(request, KRV_CLOUD_VANTOREL_PLUGIN_TEMPLATE, KRV_TEMPLATE_AFTER_EFFECTS);
    KIV_CONTAINER *reply = krvCloudRequestReply(session->farmHost.toUtf8().constData(), session->farmPort,
                                                KORVALIN_MSG_TYPE_CLOUD_VANTOREL_PLUGIN_GET, request);
    kivContainerFree(request, __FILE__, __LINE__);
    KIV_CONTAINER *lists = reply ? kivContainerBinaryGetCon(reply, KRV_CLOUD_VANTOREL_PLUGIN_LISTS) : nullptr;
    // The reply goes first; `lists` is still read below and has its own release.
    kivContainerFree(reply, __FILE__, __LINE__);
    if (!lists) return; // tried again at the next opening
    AeFarmTemplateNames names;
    // Set once the farm has answered with a lists record, even when both lists in it are empty: an
    // empty answer counts as known and is not asked for again.
    names.fetched = true;
    names.renderSettings = nameList(recordText(lists, KRV_AE_TEMPLATE_LISTS_RENDER_SETTINGS));
    names.outputModules = nameList(recordText(lists, KRV_AE_TEMPLATE_LISTS_OUTPUT_MODULES));
    kivContainerFree(lists, __FILE__, __LINE__);
    {
        // The lock ends with this block, before the signal. The mutex is not recursive, so a
        // directly connected receiver that called aeFarmTemplateNames() under it would block
        // forever.
        QMutexLocker locker(&farmNames().lock);
        farmNames().names = names;
    }
    // Sent after the names are stored, so editors already open get them from the signal and later
    // ones from the store.
    emit AeTemplateListSignal(names.renderSettings, names.outputModules);
}

// ---- The editor -------------------------------------------------------------------

DialogJobFormAfterEffectsEditComp::DialogJobFormAfterEffectsEditComp(
    KIV_CONTAINER *comp, const QStringList &renderQueues, const QStringList &pools,
    const QStringList &renderSettings, const QStringList &outputModules, QWidget *parent)
    : QDialog(parent), comp_(comp) {
    // Has to come first: it creates the widgets and gives them the object names that the slot
    // connection below looks for.
    buildWidgets();
    setWindowFlags(Qt::Tool);
    // Binds each slot named on_<object name>_<signal> to the child of that name, so a slot and the
    // name given in buildWidgets() must change together. The slots are live from here on: adding
    // the first encoder or output type below already runs its slot.
    QMetaObject::connectSlotsByName(this);

    comboBoxQuality_->clear();
    // Filled before the encoders, whose slot picks a quality. The list starts at 0 without gaps,
    // so an index equals its quality: index 28 is "28". The encoder slot relies on this.
    for (int quality = 0; quality <= 51; ++quality)
        comboBoxQuality_->addItem(QString::number(quality));
    // The second text is the item's data. It is what gets stored in the composition and searched
    // for on loading; the first is only shown.
    comboBoxEncoder_->addItem(QStringLiteral("H.265/HEVC"), QStringLiteral("h.265"));
    comboBoxEncoder_->addItem(QStringLiteral("H.264/AVC"), QStringLiteral("h.264"));
    comboBoxEncoder_->addItem(QStringLiteral("VPX-VP9"), QStringLiteral("vpx-vp9"));
    comboBoxFramerate_->addItems(frameRateList().split(QLatin1Char(','), Qt::SkipEmptyParts));
    comboBoxVideoFormat_->addItems(videoContainerList().split(QLatin1Char(','), Qt::SkipEmptyParts));
    comboBoxOutputType_->addItem(QString::fromUtf8(krvMediaTypeName(int(kVideo))), kVideo);
    comboBoxOutputType_->addItem(QString::fromUtf8(krvMediaTypeName(int(kImageSequence))), kImageSequence);
    // Defaults for what the composition does not set or names unknown values for. The frame rate
    // is the third entry of its list, so this choice depends on the order of frameRateList().
    comboBoxEncoder_->setCurrentIndex(0);
    comboBoxFramerate_->setCurrentIndex(2);
    comboBoxVideoFormat_->setCurrentIndex(0);
    comboBoxQuality_->setCurrentIndex(28);
    comboBoxOutputType_->setCurrentIndex(0);

    lineEditFrameList_->setText(recordText(comp_, KRV_AE_COMP_FRAME_LIST));
    lineEditStartFrame_->setText(
        QString::number(uint32_t(KIV_CONTAINER_GET(comp_, KRV_AE_COMP_START_FRAME))));
    lineEditEndFrame_->setText(QString::number(uint32_t(KIV_CONTAINER_GET(comp_, KRV_AE_COMP_END_FRAME))));
    lineEditFramesPerSlice_->setText(
        QString::number(uint32_t(KIV_CONTAINER_GET(comp_, KRV_AE_COMP_FRAMES_PER_SLICE))));
    // The end frame found on opening is the highest that Apply accepts: with 100 here, 100 passes
    // and 101 is refused.
    maxEndFrame_ = uint32_t(KIV_CONTAINER_GET(comp_, KRV_AE_COMP_END_FRAME));

    // One table for two passes: the combos are filled here, and the composition's choices are
    // selected further down. The items are references to the constructor's arguments, so the table
    // must not outlive it.
    const struct {
        QComboBox *combo;
        const QStringList &items;
        uint32_t field;
    } lists[] = {{comboBoxRenderQueue_, renderQueues, KRV_AE_COMP_RENDER_QUEUE},
                 {comboBoxRenderPool_, pools, KRV_AE_COMP_RENDER_POOL},
                 {comboBoxRenderSettings_, renderSettings, KRV_AE_COMP_RENDER_SETTINGS},
                 {comboBoxOutpuModules_, outputModules, KRV_AE_COMP_OUTPUT_MODULE}};
    for (const auto &list : lists) {
        list.combo->clear();
        list.combo->addItems(list.items);
    }

    checkBoxStatus_->setChecked(KIV_CONTAINER_GET(comp_, KRV_AE_COMP_COMP_STATE) == kEnabled);
    lineEditCompName_->setText(recordText(comp_, KRV_AE_COMP_COMP_NAME));
    // An unknown media type is not found and leaves the first entry, video, selected.
    const int type =
        comboBoxOutputType_->findData(uint32_t(KIV_CONTAINER_GET(comp_, KRV_AE_COMP_MEDIA_TYPE)));
    if (type >= 0) comboBoxOutputType_->setCurrentIndex(type);
    for (const auto &list : lists)
        selectText(list.combo, recordText(comp_, list.field));
    lineEditOutputPath_->setText(recordText(comp_, KRV_AE_COMP_OUTPUT_FOLDER));
    lineEditOutputFormat_->setText(recordText(comp_, KRV_AE_COMP_OUTPUT_FILE_NAME));

    const uint64_t flags = KIV_CONTAINER_GET(comp_, KRV_AE_COMP_VIDEO_FLAGS);
    // Without the make-video bit the stored video texts are ignored and the defaults set above
    // stay.
    if (flags & kMakeVideo) {
        checkBoxVideoEnabled_->setChecked(true);
        // The encoder goes before the quality, because changing it resets the quality. A stored
        // h.264 with quality 18 first moves the combo to 23, then the next step sets 18; in the
        // other order 18 would be lost.
        const int encoder = comboBoxEncoder_->findData(recordText(comp_, KRV_AE_COMP_VIDEO_ENCODER));
        if (encoder >= 0) comboBoxEncoder_->setCurrentIndex(encoder);
        selectText(comboBoxQuality_, recordText(comp_, KRV_AE_COMP_VIDEO_QUALITY));
        selectText(comboBoxFramerate_, recordText(comp_, KRV_AE_COMP_VIDEO_FRAME_RATE));
        selectText(comboBoxVideoFormat_, recordText(comp_, KRV_AE_COMP_VIDEO_FORMAT));
        checkBoxStatusVideoOnly_->setChecked(flags & kVideoOnly);
    }
    // Called by hand, since selecting the type that is already current sends no signal, and the
    // frame list and file name were filled in after the slot last ran. This fits both, and the
    // enabled fields, to the type.
    on_comboBoxOutputType_currentIndexChanged(comboBoxOutputType_->currentIndex());

    // The farm's names: known ones at once, else when the worker brings them.
    const AeFarmTemplateNames known = aeFarmTemplateNames();
    if (known.fetched)
        addFarmNames(known.renderSettings, known.outputModules);
    else if (AeTemplateListThread *fetch = AeTemplateListThread::fetch())
        connect(fetch, &AeTemplateListThread::AeTemplateListSignal, this,
                &DialogJobFormAfterEffectsEditComp::addFarmNames, Qt::QueuedConnection);
    translateDialog(this);
}

DialogJobFormAfterEffectsEditComp::~DialogJobFormAfterEffectsEditComp() = default;

// Only creates, names and places the widgets; the constructor fills in the choices and values.
void DialogJobFormAfterEffectsEditComp::buildWidgets() {
    setObjectName(QStringLiteral("DialogJobFormAfterEffectsEditComp"));
    resize(450, 629);
    setMinimumSize(450, 450);
    // The width is fixed at 450, while the height may move between 450 and 629. That leaves
    // adjustSize() room to shrink the window when the video group is hidden.
    setMaximumSize(450, 629);
    setWindowTitle(QStringLiteral("After Effects Edit Composition"));
    auto *layout = new QVBoxLayout(this);
    auto *grid = new QGridLayout();
    layout->addLayout(grid);
    // Returns the widget with its own type, so that creating, naming and assigning fit in one
    // expression.
    auto named = [](auto *widget, const char *name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };
    auto row = [&](int at, const char *label, QWidget *widget, QWidget *third = nullptr) {
        grid->addWidget(new QLabel(QLatin1String(label), this), at, 0);
        grid->addWidget(widget, at, 1);
        if (third) grid->addWidget(third, at, 2);
    };
    checkBoxStatus_ = named(new QCheckBox(QStringLiteral("Enabled"), this), "checkBoxStatus");
    row(0, "Status: ", checkBoxStatus_);
    lineEditCompName_ = named(new QLineEdit(this), "lineEditCompName");
    lineEditCompName_->setReadOnly(true);
    row(1, "Composition:", lineEditCompName_);
    comboBoxOutputType_ = named(new QComboBox(this), "comboBoxOutputType");
    row(2, "Output Type:", comboBoxOutputType_);
    labelFrameList_ = named(new QLabel(QStringLiteral("Frame list:"), this), "labelFrameList");
    lineEditFrameList_ = named(new QLineEdit(this), "lineEditFrameList");
    lineEditFrameList_->setFixedWidth(200);
    lineEditFrameList_->setAlignment(Qt::AlignLeft);
    // Limits which characters can be typed, not their order. Apply stores the trimmed text without
    // parsing it.
    lineEditFrameList_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9,:-]+")), this));
    lineEditFrameList_->setPlaceholderText(QStringLiteral(" < ex: 1,5,12-40,50:70 > "));
    grid->addWidget(labelFrameList_, 3, 0);
    grid->addWidget(lineEditFrameList_, 3, 1);
    // Goes over the addresses of the members, so the loop itself creates the three fields. The
    // naming and validators below need them to exist.
    for (auto *edit : {&lineEditStartFrame_, &lineEditEndFrame_, &lineEditFramesPerSlice_}) {
        *edit = new QLineEdit(this);
        (*edit)->setFixedWidth(75);
        (*edit)->setAlignment(Qt::AlignCenter);
    }
    named(lineEditStartFrame_, "lineEditStartFrame")->setValidator(new QIntValidator(this));
    named(lineEditEndFrame_, "lineEditEndFrame")->setValidator(new QIntValidator(this));
    named(lineEditFramesPerSlice_, "lineEditFramesPerSlice");
    row(4, "Start Frame:", lineEditStartFrame_);
    row(5, "End  Frame:", lineEditEndFrame_);
    row(6, "Frames per slice:  ", lineEditFramesPerSlice_,
        named(new QPushButton(QStringLiteral("Set as default"), this), "pushButtonDefaultFramesPerSlice"));
    comboBoxRenderQueue_ = named(new QComboBox(this), "comboBoxRenderQueue");
    comboBoxRenderPool_ = named(new QComboBox(this), "comboBoxRenderPool");
    comboBoxRenderSettings_ = named(new QComboBox(this), "comboBoxRenderSettings");
    comboBoxOutpuModules_ = named(new QComboBox(this), "comboBoxOutpuModules");
    for (QComboBox *combo :
         {comboBoxRenderQueue_, comboBoxRenderPool_, comboBoxRenderSettings_, comboBoxOutpuModules_})
        combo->setMaximumWidth(250);
    row(7, "Render Queue:", comboBoxRenderQueue_);
    grid->addWidget(named(new QLabel(QStringLiteral("Render Pool:"), this), "labelRenderPool"), 8, 0);
    grid->addWidget(comboBoxRenderPool_, 8, 1);
    row(9, "Render Settings:", comboBoxRenderSettings_);
    row(10, "Output Module:", comboBoxOutpuModules_);
    lineEditOutputPath_ = named(new QLineEdit(this), "lineEditOutputPath");
    row(11, "Output Path:", lineEditOutputPath_,
        named(new QPushButton(QStringLiteral("Select"), this), "pushButtonSelect"));
    lineEditOutputFormat_ = named(new QLineEdit(this), "lineEditOutputFormat");
    row(12, "File Name:", lineEditOutputFormat_);

    groupBoxVideoGen_ =
        named(new QGroupBox(QStringLiteral("Video from image sequence:"), this), "groupBoxVideoGen");
    // The group has no layout of its own; its children are placed by coordinates and do not
    // contribute to its size, so the height is given here.
    groupBoxVideoGen_->setFixedHeight(210);
    auto *defaults = named(new QPushButton(QStringLiteral("Set as default"), groupBoxVideoGen_),
                           "pushButtonDefaultVideSettings");
    // 91 wide, or as wide as its text needs.
    defaults->setGeometry(329, 30, std::max(91, defaults->sizeHint().width()), 21);
    auto *inner = new QWidget(groupBoxVideoGen_);
    // Ends at 12 + 301 = 313, which leaves 16 pixels before the default button at 329. The two do
    // not share a layout, so widening one means moving the other.
    inner->setGeometry(12, 29, 301, 158);
    auto *video = new QGridLayout(inner);
    video->setContentsMargins(0, 0, 0, 0);
    checkBoxVideoEnabled_ = named(new QCheckBox(QStringLiteral("Enabled"), inner), "checkBoxVideoEnabled");
    comboBoxEncoder_ = named(new QComboBox(inner), "comboBoxEncoder");
    comboBoxFramerate_ = named(new QComboBox(inner), "comboBoxFramerate");
    comboBoxQuality_ = named(new QComboBox(inner), "comboBoxQuality");
    comboBoxVideoFormat_ = named(new QComboBox(inner), "comboBoxVideoFormat");
    checkBoxStatusVideoOnly_ =
        named(new QCheckBox(QStringLiteral("Discard image sequence"), inner), "checkBoxStatusVideoOnly");
    const struct {
        const char *label;
        QWidget *widget;
    } videoRows[] = {{"Generate video file:", checkBoxVideoEnabled_},
                     {"Encoder:", comboBoxEncoder_},
                     {"Frame rate:", comboBoxFramerate_},
                     {"Quality (0 = lossless): ", comboBoxQuality_},
                     {"Format:", comboBoxVideoFormat_},
                     {"Download video only:", checkBoxStatusVideoOnly_}};
    for (int i = 0; i < int(std::size(videoRows)); ++i) {
        video->addWidget(new QLabel(QLatin1String(videoRows[i].label), inner), i, 0);
        video->addWidget(videoRows[i].widget, i, 1);
    }
    layout->addWidget(groupBoxVideoGen_);
    layout->addWidget(sunkenLine(this));
    auto *buttons = new QHBoxLayout();
    auto *apply = named(new QPushButton(QStringLiteral("Apply"), this), "pushButtonApply");
    auto *cancel = named(new QPushButton(QStringLiteral("Cancel"), this), "pushButton_2");
    buttons->addWidget(apply);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Connected by hand because no slot carries this button's name; Apply is bound by name.
    // Rejecting leaves the composition untouched.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Runs in the constructor when the names are known, otherwise later from the queued signal, when
// the user may already have chosen something. The choice therefore has to survive: with "B"
// offered and selected, the farm's "A" and "B" add only "A", and "B" is selected again.
void DialogJobFormAfterEffectsEditComp::addFarmNames(const QStringList &renderSettings,
                                                     const QStringList &outputModules) {
    for (const auto &list : {std::make_pair(comboBoxRenderSettings_, &renderSettings),
                             std::make_pair(comboBoxOutpuModules_, &outputModules)}) {
        QComboBox *combo = list.first;
        const QString current = combo->currentText();
        for (const QString &name : *list.second) {
            if (combo->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0) continue;
            combo->addItem(name);
            // Reached only for a name that was really added, so a combo that gains nothing keeps
            // the form's order.
            sortComboBoxItems(combo);
        }
        selectText(combo, current);
    }
}

// Each encoder has its own starting quality, and changing the encoder replaces the quality chosen
// before. The numbers are used as indexes, which works because the list runs from 0 in steps of
// one.
void DialogJobFormAfterEffectsEditComp::on_comboBoxEncoder_currentIndexChanged(int) {
    const QString encoder = comboBoxEncoder_->currentData().toString();
    if (encoder == QLatin1String("h.265"))
        comboBoxQuality_->setCurrentIndex(28);
    else if (encoder == QLatin1String("h.264"))
        comboBoxQuality_->setCurrentIndex(23);
    else if (encoder == QLatin1String("vpx-vp9"))
        comboBoxQuality_->setCurrentIndex(31);
}

// Keeps the file name and the usable fields in step with the type: an image sequence carries the
// frame placeholder in its name, a video does not. It may run again for the same type, so it looks
// for the placeholder before changing the name.
void DialogJobFormAfterEffectsEditComp::on_comboBoxOutputType_currentIndexChanged(int) {
    QString name = lineEditOutputFormat_->text().trimmed();
    const uint32_t type = comboBoxOutputType_->currentData().toUInt();
    if (type == kImageSequence) {
        if (!name.contains(kAeFramePlaceholder)) {
            name.replace(QLatin1Char('.'), kAeFramePlaceholder + QLatin1Char('.'));
            lineEditOutputFormat_->setText(name);
        }
        lineEditFramesPerSlice_->setEnabled(true);
        labelFrameList_->setEnabled(true);
        lineEditFrameList_->setEnabled(true);
        groupBoxVideoGen_->show();
    } else if (type == kVideo) {
        if (name.contains(kAeFramePlaceholder)) {
            name.remove(kAeFramePlaceholder);
            lineEditOutputFormat_->setText(name);
        }
        // Only disabled: Apply still reads, checks and stores the number in it.
        lineEditFramesPerSlice_->setEnabled(false);
        // The text is dropped, not just disabled, so Apply stores an empty frame list for a video.
        // Switching back to an image sequence does not bring it back.
        lineEditFrameList_->clear();
        lineEditFrameList_->setEnabled(false);
        labelFrameList_->setEnabled(false);
        groupBoxVideoGen_->hide();
        // The hidden group must not leave a video request behind: with the box unchecked,
        // storeVideoSettings() sets neither video bit.
        checkBoxVideoEnabled_->setChecked(false);
    }
    // The video group was shown or hidden, so the window takes a new height within its limits.
    adjustSize();
}

void DialogJobFormAfterEffectsEditComp::on_lineEditFrameList_textChanged(QString) {}

void DialogJobFormAfterEffectsEditComp::storeVideoSettings(KIV_CONTAINER *record) const {
    // Both bits are cleared first, so a box unchecked since the last time takes effect; the other
    // flags stay. The cast makes the inverted mask 64 bits wide, which keeps the upper flags too.
    kivContainerSet(record, KRV_AE_COMP_VIDEO_FLAGS,
                    KIV_CONTAINER_GET(record, KRV_AE_COMP_VIDEO_FLAGS) & ~uint64_t(kMakeVideo | kVideoOnly));
    // The four texts stay as they were in the record, and video-only is never set without
    // make-video.
    if (!checkBoxVideoEnabled_->isChecked()) return;
    kivContainerFlagSet2(record, KRV_AE_COMP_VIDEO_FLAGS, kMakeVideo);
    setRecordText(record, KRV_AE_COMP_VIDEO_ENCODER, comboBoxEncoder_->currentData().toString());
    setRecordText(record, KRV_AE_COMP_VIDEO_QUALITY, comboBoxQuality_->currentText());
    setRecordText(record, KRV_AE_COMP_VIDEO_FRAME_RATE, comboBoxFramerate_->currentText());
    setRecordText(record, KRV_AE_COMP_VIDEO_FORMAT, comboBoxVideoFormat_->currentText());
    if (checkBoxStatusVideoOnly_->isChecked())
        kivContainerFlagSet2(record, KRV_AE_COMP_VIDEO_FLAGS, kVideoOnly);
}

void DialogJobFormAfterEffectsEditComp::on_pushButtonApply_clicked() {
    const uint32_t start = readUnsigned(lineEditStartFrame_), end = readUnsigned(lineEditEndFrame_),
                   perSlice = readUnsigned(lineEditFramesPerSlice_);
    // Worked out before the order of the frames is checked, but looked at only in the last test,
    // which is reached when the end is not before the start.
    const uint32_t count = kivFrameCount(int32_t(start), int32_t(end), 1);
    QString refusal;
    if (end > maxEndFrame_)
        refusal = QStringLiteral("endframe exceeds maximum frame in composition");
    else if (end < start)
        refusal = QStringLiteral("endframe is greater than startframe");
    else if (count < std::max<uint32_t>(perSlice, 1))
        refusal = QStringLiteral("Frames per slice exceeds total number of frames");
    // The editor stays open with what was typed, and nothing has been written to the composition
    // yet.
    if (!refusal.isEmpty()) {
        openInformationBox(this, windowTitle(), refusal);
        return;
    }
    const uint32_t type = comboBoxOutputType_->currentData().toUInt();
    // From here on nothing can refuse the edit, so the fields are written together. A new check
    // belongs above this line.
    kivContainerSet(comp_, KRV_AE_COMP_COMP_STATE, checkBoxStatus_->isChecked() ? kEnabled : kDisabled);
    kivContainerSet(comp_, KRV_AE_COMP_MEDIA_TYPE, type);
    setRecordText(comp_, KRV_AE_COMP_FRAME_LIST, lineEditFrameList_->text().trimmed());
    kivContainerSet(comp_, KRV_AE_COMP_START_FRAME, start);
    kivContainerSet(comp_, KRV_AE_COMP_END_FRAME, end);
    // An empty or unreadable field counts as one frame per slice, as it did in the check above.
    kivContainerSet(comp_, KRV_AE_COMP_FRAMES_PER_SLICE, perSlice ? perSlice : 1);
    // The choices are stored as text, not as indexes, because the lists can differ at the next
    // opening and grow when the farm's names arrive.
    setRecordText(comp_, KRV_AE_COMP_RENDER_QUEUE, comboBoxRenderQueue_->currentText());
    setRecordText(comp_, KRV_AE_COMP_RENDER_POOL, comboBoxRenderPool_->currentText());
    setRecordText(comp_, KRV_AE_COMP_RENDER_SETTINGS, comboBoxRenderSettings_->currentText());
    setRecordText(comp_, KRV_AE_COMP_OUTPUT_MODULE, comboBoxOutpuModules_->currentText());
    setRecordText(comp_, KRV_AE_COMP_OUTPUT_FOLDER, lineEditOutputPath_->text().trimmed());
    QString name = lineEditOutputFormat_->text().trimmed();
    // The type slot adds the placeholder only when it runs, and the name can be edited afterwards,
    // so it is checked again before storing. A name without a dot stays as typed.
    if (type == kImageSequence && !name.contains(kAeFramePlaceholder))
        name.replace(QLatin1Char('.'), QLatin1Char('_') + kAeFramePlaceholder + QLatin1Char('.'));
    setRecordText(comp_, KRV_AE_COMP_OUTPUT_FILE_NAME, name);
    storeVideoSettings(comp_);
    done(QDialog::Accepted);
}

// Written at once and apart from the composition: Cancel does not take it back, and Apply does not
// set it.
void DialogJobFormAfterEffectsEditComp::on_pushButtonDefaultFramesPerSlice_clicked() {
    kivRegistrySetValue(programRegistryKey(), "aeDefaultFramesPerSlice",
                        readUnsigned(lineEditFramesPerSlice_));
}

void DialogJobFormAfterEffectsEditComp::on_pushButtonDefaultVideSettings_clicked() {
    // A separate record, so saving the defaults does not touch the composition being edited. It is
    // filled by the same method as Apply uses, which keeps the file readable for
    // aeApplyVideoDefaults(). With the video box unchecked, neither video bit is saved.
    KIV_CONTAINER *record = krvContainerAeComp();
    if (!record) return;
    storeVideoSettings(record);
    kivContainerFileSave(record, aeVideoDefaultsPath().toUtf8().constData());
    kivContainerFree(record, __FILE__, __LINE__);
}

void DialogJobFormAfterEffectsEditComp::on_pushButtonSelect_clicked() {
    const QString folder = QFileDialog::getExistingDirectory(
        nullptr, tr("Select folder"), lineEditOutputPath_->text(), QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty path, and the field keeps its text. Qt returns paths
    // with forward slashes, which are turned into the platform's own separators.
    if (!folder.isEmpty()) lineEditOutputPath_->setText(QDir::toNativeSeparators(folder));
}
