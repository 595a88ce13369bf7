/*
 * Keeps a table of the farm's jobs current and turns menu picks and cell edits into requests on
 * worker threads. The timer and finished requests call UpdateView, which starts queueThread_; its
 * list arrives in JobQueueThreadSlot, which sums the totals, applies the two filters and hands the
 * remaining records to the model. Menu entries are enabled or hidden by jobMenuRule and carried
 * out by MenuEventQueue. Rows can vanish with a refresh, so code that asks the user first takes
 * QIDs or copies beforehand. The state, pool and priority workers get their fields only while they
 * are idle.
 */
#include "views/DialogJobQueue.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "CTableViewModel.h"
#include "KivraneList.h"
#include "KivraneText.h"
#include "uiClock.h"
#include "common/appMessageBox.h"
#include "session/appSession.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"
#include "korvalin.h"
#include "session/settingsRecord.h"
#include "uiRecordText.h"
#include "uiTranslatePass.h"
#include "uiTranslation.h"
#include "common/appWindowParts.h"
#include "common/appWindowGeometry.h"
#include "common/appTexts.h"
#include "common/appDesktop.h"
#include "views/DialogJobResubmit.h"
#include "views/DialogPoolSelect.h"
#include "views/DialogSuspend.h"
#include "views/DialogImageProgressive.h"
#include "views/DialogJobSliceQueue.h"
#include "views/jobQueueCells.h"

// Slice totals of the last list that came, counting jobs the filters hide as well.
// JobQueueThreadSlot writes both; when no list came they keep their values, although the labels
// then show zeros.
uint32_t jobQueueSlicesTotal = 0;
uint32_t jobQueueSlicesDone = 0;

namespace {

constexpr uint32_t kRefreshMs = 5000;
constexpr uint32_t kStayOnTopJobQueue = 0x1;
const char kTotalsStyle[] = "QLabel {border: 1px solid rgb(120,120,120); border-radius: "
                            "4px;font-family:Arial;font-weight:bold;font-size:12px;background-color:#303030;"
                            "color:white}";

uint32_t number(KIV_CONTAINER *job, KIV_CONTAINER_OID field) {
    return KIV_CONTAINER_GET_UINT(job, field);
}

// The result can be empty, and callers that need a visible value test for that and put "0" in its
// place.
QString sizeText(uint64_t bytes) {
    return QString::fromStdString(kivSizeText(bytes));
}

// Caption above value, as every totals label shows them.
QString totalText(const char *caption, const QString &value) {
    return styledSpan(QStringLiteral("color:#AAAAAA;"),
                      QStringLiteral("<h6>  %1  </h6>").arg(QString::fromStdString(translateText(caption)))) +
           styledSpan(QStringLiteral("color:#ffffff;font-size:25px;"), value);
}

QString centred(const QString &value) {
    return QStringLiteral("<center>%1</center>").arg(value);
}

// Cut to a whole percent, so 199 of 200 is 99.5 and shows 99; 100 appears only once the part has
// reached the whole. An empty queue has a whole of 0 and gives 0 instead of a division by zero.
uint32_t percentOf(uint32_t part, uint32_t whole) {
    return whole ? uint32_t(double(part) / double(whole) * 100.0) : 0;
}

// A byte of 0x80 or above belongs to a multi-byte UTF-8 character. The cast is needed because char
// may be signed, and such bytes would then compare as negative. An empty text counts as ASCII.
bool isAscii(const char *text) {
    for (; *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80) return false;
    return true;
}

// The id filter: a job passes when its id contains the text, letter case
// counting. Plain ASCII ids and texts are compared as they are stored; any
// other id goes through QString, as the user typed it.
class JobIdFilter {
  public:
    // The UTF-8 form and its ASCII test are made once here, not for each of the jobs the filter is
    // applied to.
    explicit JobIdFilter(const QString &text)
        : text_(text), bytes_(text.toUtf8()), ascii_(isAscii(bytes_.constData())) {}
    bool passes(KIV_CONTAINER *job) const {
        // An empty filter passes everything, including a job without an id, which the next test
        // would refuse.
        if (text_.isEmpty()) return true;
        const char *id = KIV_CONTAINER_GET_STR(job, KRV_CLOUD_JOB_JOB_ID);
        if (!id) return false;
        // Both sides have to be ASCII for the byte search; one accented letter in either sends the
        // pair to the QString comparison. The filter "Shot" finds "myShot_01" but not "myshot_01".
        if (ascii_ && isAscii(id)) return strstr(id, bytes_.constData()) != nullptr;
        return QString::fromUtf8(id).contains(text_);
    }

  private:
    // Members are initialised in the order declared here: bytes_ is made from text_ and ascii_
    // reads bytes_, so this order must stay.
    QString text_;
    QByteArray bytes_;
    bool ascii_;
};

} // namespace

// ---- Menu rules -------------------------------------------------------------------

void jobMenuRule(int eventId, const std::vector<KIV_CONTAINER *> &selected, const JobMenuContext &context,
                 bool *isEnabled, bool *isDisplayed) {
    *isEnabled = false;
    // These two entries concern the whole table, so they work without a selection and return
    // before the lock test at the end.
    if (eventId == kMenuRefresh || eventId == kMenuSelectColumns) {
        *isEnabled = *isDisplayed = true;
        return;
    }
    // With nothing selected the entry stays disabled; *isDisplayed keeps the value the caller gave
    // it.
    if (selected.empty()) return;
    *isEnabled = true;
    // The counters below are compared with this number: equal to rows means the property holds for
    // the whole selection, 0 means it holds for none of it.
    const size_t rows = selected.size();
    size_t otherUsers = 0, queued = 0, suspended = 0, lowCredit = 0, locked = 0, previewable = 0,
           preflightDone = 0, finalizable = 0;
    const QString firstUser = recordText(selected.front(), KRV_CLOUD_JOB_USER_NAME);
    for (KIV_CONTAINER *job : selected) {
        const uint32_t flags = number(job, KRV_CLOUD_JOB_FLAGS);
        const bool inRenderQueue = number(job, KRV_CLOUD_JOB_STATE) == 9;
        // Compared with the first row only: owners A, A, B give 1 and so a mixed selection. The
        // first row counts as 0 against itself.
        otherUsers += recordText(job, KRV_CLOUD_JOB_USER_NAME) != firstUser;
        if (inRenderQueue && (flags & kJobQueuedForRender)) {
            ++queued;
            // Counted only inside the queued test, so suspended == rows also implies that the
            // whole selection is queued.
            suspended += number(job, KRV_CLOUD_JOB_RENDER_STATE) == 3;
        }
        lowCredit += inRenderQueue && (flags & kJobLowCredit);
        locked += (flags & kJobLocked) != 0;
        previewable += (flags & kJobTilePreview) != 0;
        preflightDone += (flags & kJobPreflightDone) != 0;
        finalizable += (number(job, KRV_CLOUD_JOB_FLAGS4) & kJobFinalizable) != 0;
    }
    // Changing jobs takes either a selection of one user name whose first job carries the
    // session's own id, or one of the two session rights. Checking the id on the first row is
    // enough because otherUsers == 0 has tied the other rows to the same name.
    const bool mayChange =
        (otherUsers == 0 && recordText(selected.front(), KRV_CLOUD_JOB_UID) == context.zrp) ||
        context.isAdminUser || context.modifyOtherJobs;
    // For entries that disappear when they do not apply. The cases that set only *isEnabled leave
    // the entry visible and greyed.
    auto show = [&](bool shown) { *isEnabled = *isDisplayed = shown; };
    switch (eventId) {
    case kMenuJobSlices:
        *isEnabled = queued == rows;
        break;
    case kMenuSuspend:
        // Suspend wants no suspended job and Resume wants nothing else, so a mixed selection gets
        // neither: of three queued jobs with one suspended, the count 1 is neither 0 nor 3. Both
        // also wait for a running state request, since there is one worker for the two.
        show(queued == rows && mayChange && !context.stateThreadRunning && suspended == 0);
        break;
    case kMenuResume:
        // A single job short of credit in the selection is enough to withhold Resume.
        show(suspended == rows && mayChange && !context.stateThreadRunning && lowCredit == 0);
        break;
    case kMenuPools:
        *isEnabled = rows == 1 && context.renderPoolCount > 1;
        break;
    case kMenuFinalize:
        show(rows == 1 && finalizable == 1);
        break;
    case kMenuReset:
        // Offered until the preflight is done, and for one job at a time, since the form opened
        // for it is modal.
        show(rows == 1 && preflightDone == 0);
        break;
    case kMenuTilePreview:
        show(previewable == rows);
        break;
    case kMenuCancel:
        *isEnabled = mayChange && !context.cancelThreadRunning;
        break;
    default: // the two folders
        break;
    }
    // Comes last so that it overrides whatever the switch decided: one locked job disables the
    // entry for the whole selection. *isDisplayed is left alone, so the entry is greyed and not
    // hidden.
    if (locked) *isEnabled = false;
}

// ---- Construction -----------------------------------------------------------------

DialogJobQueue::DialogJobQueue(QWidget *parent)
    : FramelessWindow<QDialog>(parent), timer_(new ClockTimer(this)), model_(new CTableViewModel(this)) {
    // First, because the calls that follow use the widgets it creates.
    buildLayout();
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    applyStayOnTop();
    setStyleSheet(loadStyleSheet());
    labelTemplateLogo_->hide();
    labelCredits_->hide();

    // Found by object name, so the spelling has to match the one in buildLayout exactly; the
    // result is used without a null test.
    auto *farmLogo = findChild<QLabel *>(QStringLiteral("labelFarrmLogo"));
    farmLogo->setStyleSheet(QStringLiteral("QLabel {background-color: rgb(47,47,47);}"));
    // A logo placed in the settings folder replaces the built-in one. QPixmap is null when the
    // file is absent or does not load, and that selects the fallback.
    QPixmap logo(settingsFolder + QStringLiteral("/user_logo.png"));
    if (logo.isNull()) logo = QPixmap(QStringLiteral(":/icons/resources/vantorel_logo_183x102.png"));
    farmLogo->setPixmap(logo.scaledToWidth(128, Qt::SmoothTransformation));
    stateFilter_->installEventFilter(this);

    // Added without item data, which is why JobQueueThreadSlot recognises this entry by its text.
    stateFilter_->addItem(QStringLiteral("all"));
    // The state number is stored as the item's data and later compared with the job's render
    // state, not with its queue state.
    for (uint32_t state : {0u, 1u, 2u, 3u, 7u, 11u})
        stateFilter_->addItem(QString::fromLatin1(krvJobStateText(int(state))), state);
    stateFilter_->setCurrentIndex(0);

    hide();
    buildTitleBar(1, 0, labelLogo_, QStringLiteral("Render Farm: Job Queue - %1").arg(versionText()),
                  labelTitle_, minimize_, this);
    buildModel();
    table_->installEventFilter(this);
    for (QLabel *label : totals_)
        label->setStyleSheet(QString::fromLatin1(kTotalsStyle));
    labelCredits_->setStyleSheet(QString::fromLatin1(kTotalsStyle));

    // The connections are made before the first UpdateView below. A finished cancel, priority or
    // pool request asks for the list again, so the table shows the farm's answer without waiting
    // for the timer.
    connect(timer_, &ClockTimer::timeout, this, &DialogJobQueue::UpdateView);
    connect(&queueThread_, &JobQueueThread::JobQueueThreadSignal, this, &DialogJobQueue::JobQueueThreadSlot);
    connect(&cancelThread_, &CancelJobThread::CancelJobThreadSignal, this, &DialogJobQueue::UpdateView);
    connect(&priorityThread_, &JobPriorityThread::JobPriorityThreadSignal, this, &DialogJobQueue::UpdateView);
    connect(&poolThread_, &JobPoolThread::JobPoolSignal, this, &DialogJobQueue::UpdateView);
    // Connects the on_pushButton... slots by the object names that buildLayout gave the buttons; a
    // renamed button would silently lose its slot.
    QMetaObject::connectSlotsByName(this);
    timer_->start(kRefreshMs);
    UpdateView();
    translateDialog(this);
    restoreWindowGeometry(objectName(), this);
}

DialogJobQueue::~DialogJobQueue() {
    // Stopped first, so that no tick starts queueThread_ again after its requests were ended.
    timer_->stop();
    // End every request in flight at once, so that the waits below are short
    // even with a silent farm.
    for (JobRequestThread *thread : std::initializer_list<JobRequestThread *>{
             &queueThread_, &cancelThread_, &stateThread_, &priorityThread_, &poolThread_})
        thread->stopRequests();
    // The threads are members of this dialog, so they must have finished before the members are
    // destroyed.
    for (JobRequestThread *thread : std::initializer_list<JobRequestThread *>{
             &queueThread_, &cancelThread_, &stateThread_, &priorityThread_, &poolThread_})
        thread->wait();
}

// Creates the widgets and their names. The names are more than labels: connectSlotsByName, the
// findChild call in the constructor and the totals_ map depend on them.
void DialogJobQueue::buildLayout() {
    setObjectName(QStringLiteral("DialogJobQueue"));
    setWindowTitle(QStringLiteral("Job Queue"));
    resize(970, 409);
    setSizeGripEnabled(true);
    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    auto named = [](QLabel *label, const char *name) {
        label->setObjectName(QString::fromLatin1(name));
        return label;
    };

    auto *titleRow = new QHBoxLayout;
    titleRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    outer->addLayout(titleRow);
    labelLogo_ = named(new QLabel(this), "labelLogo");
    labelLogo_->setFixedSize(24, 24);
    labelLogo_->setPixmap(QPixmap(QStringLiteral(":/icons/resources/vantorel_logo_03_64x64.png")));
    labelLogo_->setScaledContents(true);
    titleRow->addWidget(labelLogo_);
    labelTitle_ = named(new QLabel(QStringLiteral("My Jobs Render Queue"), this), "labelTitle");
    labelTitle_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    titleRow->addWidget(labelTitle_);
    minimize_ = new QPushButton(this);
    minimize_->setObjectName(QStringLiteral("pushButtonMinimize"));
    minimize_->setFixedSize(24, 24);
    minimize_->setIcon(QIcon(QStringLiteral(":/icons/resources/minimize_icon.png")));
    minimize_->setIconSize(QSize(24, 24));
    titleRow->addWidget(minimize_);

    auto *strip = new QHBoxLayout;
    strip->setObjectName(QStringLiteral("horizontalLayout"));
    outer->addLayout(strip);
    QLabel *farmLogo = named(new QLabel(QStringLiteral("TextLabel"), this), "labelFarrmLogo");
    farmLogo->setFixedSize(128, 72);
    farmLogo->setScaledContents(true);
    strip->addWidget(farmLogo);
    labelTemplateLogo_ = named(new QLabel(this), "labelTemplateLogo");
    labelTemplateLogo_->setFixedSize(72, 72);
    labelTemplateLogo_->setPixmap(QPixmap(QStringLiteral(":/icons/resources/unreal.png")));
    labelTemplateLogo_->setScaledContents(true);
    strip->addWidget(labelTemplateLogo_);
    // These names are the keys of totals_. showTotals looks the labels up by the same names and
    // uses the result without a null test, so a change here needs the same change there.
    for (const char *name :
         {"labelJobCounter", "labelFrames", "labelRenderingFrames", "labelSlices", "labelRenderingNodes",
          "labelJobCompletion", "labelDownloads", "labelRenderStorage", "labelAssetStorage"}) {
        QLabel *label = named(new QLabel(QStringLiteral("0"), this), name);
        label->setMinimumWidth(50);
        label->setAlignment(Qt::AlignCenter);
        strip->addWidget(label);
        totals_.insert(QString::fromLatin1(name), label);
    }
    strip->addStretch();
    auto *credits = new QVBoxLayout;
    credits->setObjectName(QStringLiteral("verticalLayout_2"));
    strip->addLayout(credits);
    labelCredits_ = named(new QLabel(QStringLiteral("0"), this), "labelCredits");
    labelCredits_->setMinimumSize(50, 70);
    labelCredits_->setAlignment(Qt::AlignCenter);
    credits->addWidget(labelCredits_);

    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("tableView"));
    outer->addWidget(table_);

    auto *filters = new QHBoxLayout;
    filters->setObjectName(QStringLiteral("horizontalLayout_3"));
    outer->addLayout(filters);
    filters->addWidget(named(new QLabel(QStringLiteral("Job Id: "), this), "label"));
    idFilter_ = new QLineEdit(this);
    idFilter_->setObjectName(QStringLiteral("lineEditJobIdFilter"));
    idFilter_->setMaximumWidth(250);
    filters->addWidget(idFilter_);
    auto *clear = new QPushButton(QStringLiteral("Clear"), this);
    clear->setObjectName(QStringLiteral("pushButtonClearJobFilter"));
    filters->addWidget(clear);
    filters->addWidget(named(new QLabel(QStringLiteral("Job State:"), this), "label_2"));
    stateFilter_ = new QComboBox(this);
    stateFilter_->setObjectName(QStringLiteral("comboBoxState"));
    stateFilter_->setMinimumWidth(150);
    filters->addWidget(stateFilter_);
    filters->addStretch();
    labelUserStatus_ = named(new QLabel(QStringLiteral("User: "), this), "labelUserStatus");
    filters->addWidget(labelUserStatus_);
}

void DialogJobQueue::buildModel() {
    model_->setLayoutFile(settingsFolder + QStringLiteral("/cui_jobs.dat"));
    // The order of this table is the order in which the columns are added. The field, not the
    // position, identifies a column in the later calls and in the cell callback.
    const struct {
        const char *header;
        KIV_CONTAINER_OID field;
        uint32_t flags;
    } columns[] = {
        {"Job Identifier", KRV_CLOUD_JOB_JOB_ID, 0x31},
        {"Submit Time", KRV_CLOUD_JOB_SUBMIT_TIME, 0x50},
        {"App Profile", KRV_CLOUD_JOB_APPLICATION_PROFILE, 0x20},
        {"Scene File", KRV_CLOUD_JOB_SCENE_FILE, 0x10},
        {"Description", KRV_CLOUD_JOB_JOB_DESCRIPTION, 0x0},
        {"Frames", KRV_CLOUD_JOB_FRAMES, 0x32},
        {"Render Output", KRV_CLOUD_JOB_RENDER_OUTPUT, 0x10},
        {"Queue State", KRV_CLOUD_JOB_STATE, 0x30},
        {"Render State", KRV_CLOUD_JOB_RENDER_STATE, 0x30},
        {"Queue Position", KRV_CLOUD_JOB_QUEUE_POSITION, 0x150},
        {"Progress", KRV_CLOUD_JOB_PCT_COMPLETE, 0xD0},
        {"Remaining Time", KRV_CLOUD_JOB_REMAINING_TIME, 0x50},
        {"Download", KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED, 0xD0},
        {"Render Queue", KRV_CLOUD_JOB_PRIORITY, 0x950},
        {"Render Pools", KRV_CLOUD_JOB_POOL, 0x950},
        {"Queue Time", KRV_CLOUD_JOB_ENQUEUE_TIME, 0x150},
        {"Render Credits", KRV_CLOUD_JOB_RENDER_CREDITS, 0x50},
        {"Render Hrs", KRV_CLOUD_JOB_PROCESSING_TIME, 0x50},
        {"Requeue Credits", KRV_CLOUD_JOB_REQUEUE_SLICE_CREDITS, 0x0},
        {"Average Render Times", KRV_CLOUD_JOB_AVG_PROCESSING_TIME, 0x150},
        {"Resource Credits", KRV_CLOUD_JOB_RESOURCE_CREDITS, 0x10},
        {"Delivery Method", KRV_CLOUD_JOB_DELIVERY_METHOD, 0x50},
        {"Submitted by", KRV_CLOUD_JOB_USER_NAME, 0x40},
    };
    for (const auto &column : columns)
        model_->addColumn(column.field, QString::fromLatin1(column.header), QString(), column.flags);
    // Thousands of rows: the queue and pool cells are painted, and a box is
    // made only for the cell the user clicks or moves to.
    model_->setComboBoxEditorsOnDemand(true);
    // The cells' texts read only the job and the session's values (each read
    // whole under its lock): the merge thread makes the sort column's texts.
    model_->setDisplayTextsOnMergeThread(true);
    // jobQueueDisplayCallback needs nothing from the window, so no user pointer is passed.
    model_->setupView(KRV_CLOUD_JOB_JOB_ID, table_, jobQueueDisplayCallback, nullptr);
    model_->setColumnGradient(KRV_CLOUD_JOB_PCT_COMPLETE, QColor(45, 140, 235, 200),
                              QColor(45, 140, 235, 170));
    model_->setColumnGradient(KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED, QColor(45, 140, 235, 200),
                              QColor(45, 140, 235, 200));
    model_->setColumnResizeMode(KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED, QHeaderView::Interactive);

    // The ids come back in MenuEnableQueue and MenuEventQueue, so a new entry needs a case in both
    // switches. An entry with a null text becomes a separator, and its id of -1 is not used.
    const struct {
        int id;
        const char *text;
    } entries[] = {{kMenuJobSlices, "Job slices..."},
                   {-1, nullptr},
                   {kMenuSuspend, "Suspend ..."},
                   {kMenuResume, "Resume ..."},
                   {-1, nullptr},
                   {kMenuPools, "Change pools ..."},
                   {-1, nullptr},
                   {kMenuFinalize, "Preflight finalize..."},
                   {-1, nullptr},
                   {kMenuReset, "Reset render settings ..."},
                   {-1, nullptr},
                   {kMenuTilePreview, "Tile render preview ..."},
                   {-1, nullptr},
                   {kMenuCancel, "Cancel ..."},
                   {-1, nullptr},
                   {kMenuProjectFolder, "Open Project folder ..."},
                   {kMenuOutputFolder, "Open Output folder ..."},
                   {-1, nullptr},
                   {kMenuRefresh, "Refresh ..."},
                   {-1, nullptr},
                   {kMenuSelectColumns, "Select Columns..."}};
    for (const auto &entry : entries) {
        if (entry.text)
            model_->addMenuItem(entry.id, QString::fromLatin1(entry.text), TABLE_MENU_ACTION);
        else
            model_->addMenuSeparator();
    }
    // MenuEnableQueue answers through two bool pointers, so it has to run before the signal
    // returns. It does, as the model is a child of this dialog and lives in the same thread, where
    // Qt calls the slot directly. A queued connection would break this.
    connect(model_, &CTableViewModel::MenuEnable, this, &DialogJobQueue::MenuEnableQueue);
    connect(model_, &CTableViewModel::MenuEvent, this, &DialogJobQueue::MenuEventQueue);
    connect(model_, &CTableViewModel::CreateSignal, this, &DialogJobQueue::CreateSlot);
    connect(model_, &CTableViewModel::CurrentIndexChangedSignal, this,
            &DialogJobQueue::CurrentIndexChangedSlot);
    connect(table_, &QTableView::doubleClicked, this, &DialogJobQueue::doubleClicked);
}

// ---- Refresh ----------------------------------------------------------------------

void DialogJobQueue::UpdateView() {
    if (!queueThread_.isRunning()) queueThread_.start(QThread::InheritPriority);
}

void DialogJobQueue::JobQueueThreadSlot(ListHandle jobListHandle) {
    queueThread_.takeOver();
    // From here the raw list is owned by this slot, and each path below either hands it to the
    // model or destroys it.
    KIV_LIST *jobList = jobListHandle.release();
    // Filled from the hidden jobs too, so a filter does not make a job count as gone for its slice
    // window.
    QStringList listed;
    Totals totals;
    if (jobList) {
        // The filter widgets are read once, before the pass, so one list is judged by one set of
        // filter values.
        const QString stateText = stateFilter_->currentText();
        const uint32_t stateValue = stateFilter_->currentData().toUInt();
        const QString idFilter = idFilter_->text().trimmed();
        // Tested by text because "all" has no data: toUInt() then gives 0, which is also the
        // number of a real state in the box.
        const bool allStates = stateText == QStringLiteral("all");
        const JobIdFilter byId(idFilter);
        // Only open slice windows need the QIDs listed.
        const bool listQids = !sliceQueueRegistry.isEmpty();
        // One pass under the list's lock; the hidden records are taken out
        // afterwards in list order, since a removal at the cursor of this
        // singly linked list walks it from the start.
        std::vector<bool> hidden;
        // One flag per record in list order. The pops further down rely on this order, and the
        // list is not changed in between.
        hidden.reserve(kivListCount(jobList));
        if (kivListLock(jobList)) {
            KIV_NODE *cursor = nullptr;
            const KIV_CONTAINER_OID fields[] = {
                KRV_CLOUD_JOB_NUM_FRAMES,        KRV_CLOUD_JOB_NUM_SLICES,
                KRV_CLOUD_JOB_NUM_SLICES_DONE,   KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED,
                KRV_CLOUD_JOB_NUM_ACTIVE_FRAMES, KRV_CLOUD_JOB_NUM_RENDER_NODES,
                KRV_CLOUD_JOB_RENDER_STATE};
            // Filled in the order of fields, so values[0] is the frame count and values[6] the
            // render state. Adding a field in the middle shifts the indexes used below.
            uint32_t values[std::size(fields)];
            while (auto *job = static_cast<KIV_CONTAINER *>(kivListNext(jobList, &cursor))) {
                kivContainerGetUints(job, fields, values, std::size(fields));
                // The sums are taken before the filters are looked at, so the labels describe the
                // whole queue and not just the rows shown.
                ++totals.jobs;
                totals.frames += values[0];
                totals.slices += values[1];
                totals.slicesDone += values[2];
                totals.downloaded += values[3];
                totals.activeFrames += values[4];
                totals.nodes += values[5];
                if (listQids) listed << recordText(job, KRV_CLOUD_JOB_QID);
                const bool hiddenById = !byId.passes(job);
                // A job is hidden when either filter refuses it, so the filters narrow each other.
                const bool hiddenByState = !allStates && values[6] != stateValue;
                hidden.push_back(hiddenById || hiddenByState);
            }
            kivListUnlock(jobList);
        }
        // When nothing is hidden the list goes on as it came and no second list is made.
        if (std::find(hidden.begin(), hidden.end(), true) != hidden.end()) {
            // The hidden records are freed on the model's freeing thread.
            KIV_LIST *shown = kivContainerListCreate(__FILE__, __LINE__);
            KIV_LIST *dropped = kivContainerListCreate(__FILE__, __LINE__);
            // Pops from the head in step with the flags: {false, true, false} sends the first and
            // third job to shown and the second to dropped. A hidden job that cannot be put on
            // dropped is freed at once.
            for (bool hide : hidden) {
                auto *job = static_cast<KIV_CONTAINER *>(kivListPop(jobList));
                if (!hide)
                    kivListAppend(shown, job);
                else if (!dropped || !kivListAppend(dropped, job))
                    kivContainerFree(job, __FILE__, __LINE__);
            }
            // Its records have been popped one by one, so just the empty list is left to destroy.
            kivContainerListDestroy(jobList, __FILE__, __LINE__);
            model_->dropList(dropped);
            jobList = shown;
        }
        jobQueueSlicesTotal = totals.slices;
        jobQueueSlicesDone = totals.slicesDone;
        // Tested after the filtering, since the filters may have hidden the last job. A filled
        // list is handed over and must not be touched again; an empty one clears the table and is
        // destroyed here.
        if (kivListCount(jobList)) {
            model_->syncContainerListAsync(jobList);
        } else {
            model_->removeAll();
            kivContainerListDestroy(jobList, __FILE__, __LINE__);
        }
    } else {
        model_->removeAll();
    }
    // Reached without a list as well; then listed is empty and the totals are zero.
    closeSliceQueueWindowsExcept(listed);
    showTotals(totals);
}

void DialogJobQueue::showTotals(const Totals &t) {
    // The shared pointer keeps this set of session values alive for the whole function; traffic
    // points into it and must not outlive it.
    const std::shared_ptr<const SessionValues> state = sessionState();
    const uint64_t *traffic = state->trafficCounters;
    // Name, caption and value in one step. The caption is translated at each call by totalText, so
    // the label's whole text is rebuilt each time.
    auto set = [this](const char *name, const char *caption, const QString &value) {
        QLabel *label = totals_.value(QString::fromLatin1(name));
        label->setText(totalText(caption, value));
        // At least 50 wide, and as wide as its caption and value need.
        label->setMinimumWidth(std::max(50, label->sizeHint().width()));
    };
    set("labelJobCounter", "Jobs Queued", centred(formatThousands64(t.jobs)));
    set("labelFrames", "Queued Frames", centred(formatThousands64(t.frames)));
    set("labelSlices", "Queued Slices", centred(formatThousands64(t.slices)));
    set("labelJobCompletion", "Completion Status",
        QStringLiteral("<center>%1%</center>").arg(percentOf(t.slicesDone, t.slices)));
    set("labelDownloads", "Download Status",
        QStringLiteral("<center>%1%</center>").arg(percentOf(t.downloaded, t.slices)));
    labelCredits_->setText(
        totalText("Render Credits Available",
                  QString::asprintf("<center>%.2f</center>", state->availableRenderCredits)));
    // Both conditions are needed: a commercial farm that does not show its credits keeps the label
    // hidden. This is checked at each refresh, so the label can come and go while the window is
    // open.
    labelCredits_->setVisible(state->isCommercialRenderFarm && state->showCreditsAvailable);
    set("labelRenderingFrames", "Rendering\nFrames", centred(formatThousands64(t.activeFrames)));
    set("labelRenderingNodes", "Rendering\nNodes", centred(formatThousands64(t.nodes)));
    const QString asset = sizeText(traffic[2]);
    set("labelAssetStorage", "Asset Storage", centred(asset.isEmpty() ? QStringLiteral("0") : asset));
    set("labelRenderStorage", "Job Storage", centred(sizeText(traffic[0] + traffic[1] + traffic[3])));
}

// ---- Operations for the main window -------------------------------------------------

std::vector<KIV_CONTAINER *> DialogJobQueue::jobList() const {
    // The records in the vector are duplicates, not the model's rows, so a later refresh does not
    // invalidate them. They pass to the caller; when the model gives no list the vector is empty.
    std::vector<KIV_CONTAINER *> jobs;
    KIV_LIST *copies = model_->duplicateAll();
    if (!copies) return jobs;
    kivContainerListToVector(jobs, copies, 1); // moved: the list goes
    return jobs;
}

void DialogJobQueue::updateUserTraffic() {
    const std::shared_ptr<const SessionValues> state = sessionState();
    const uint64_t *c = state->trafficCounters;
    // sizeText can give an empty text, which would leave a gap in the sentence.
    auto used = [](uint64_t bytes) {
        const QString text = sizeText(bytes);
        return text.isEmpty() ? QStringLiteral("0") : text;
    };
    // A limit of 0 stands for no limit, so it must not be printed as a size.
    auto limit = [](uint64_t bytes) { return bytes ? sizeText(bytes) : QStringLiteral("Unlimited"); };
    // The five values go into one arg() call, which replaces the markers in a single pass. With
    // chained calls, a user name containing "%2" would have the next value put inside it.
    labelUserStatus_->setText(
        QStringLiteral(" User '%1'    Ingress: %2 of %3   Egress: %4 of %5")
            .arg(state->username, used(c[2] + c[0]), limit(c[4]), used(c[3] + c[1]), limit(c[5])));
}

// The argument is ignored; the session test alone decides. When it fails, the look stays as it is.
void DialogJobQueue::applyHostStyle(int) {
    if (!onlyUnrealEngineSessions()) return;
    setStyleSheet(QStringLiteral("background-color:rgb(36,36,36);"));
    labelLogo_->setStyleSheet(QStringLiteral("QLabel {background-color: rgb(15,15,15);}"));
    labelTitle_->setStyleSheet(QStringLiteral("background-color: rgb(47,47,47);color:rgb(174,174,174);"));
    applyHostTableStyle(table_);
    labelTemplateLogo_->show();
}

void DialogJobQueue::applyStayOnTop() {
    applyStayOnTopSetting(this, kStayOnTopJobQueue);
}

void DialogJobQueue::on_pushButtonMinimize_clicked() {
    // The dialog is hidden, not closed, so the timer goes on and the table is current when it is
    // shown again.
    hide();
    saveWindowGeometry(objectName(), this);
}

void DialogJobQueue::on_pushButtonClearJobFilter_clicked() {
    // Only the text is cleared here. The rows come back with the next list, when
    // JobQueueThreadSlot reads the filter again.
    idFilter_->clear();
}

// ---- Menu -----------------------------------------------------------------------------

std::vector<KIV_CONTAINER *> DialogJobQueue::selectedJobs() {
    std::vector<KIV_CONTAINER *> jobs;
    // The pointers belong to the model's live rows and hold only until a refresh drops them. A
    // caller that opens a dialog must take what it needs from them first. Rows without a container
    // are skipped.
    for (const QModelIndex &index : model_->selectedRows())
        if (KIV_CONTAINER *job = model_->containerAt(index)) jobs.push_back(job);
    return jobs;
}

// Gathers the session's rights and the state of the two workers, so that jobMenuRule can decide
// from its arguments alone.
void DialogJobQueue::MenuEnableQueue(int eventId, bool *isEnabled, bool *isDisplayed) {
    const std::shared_ptr<const SessionValues> state = sessionState();
    JobMenuContext context;
    context.zrp = state->zrp;
    context.isAdminUser = state->isAdminUser;
    context.modifyOtherJobs = state->modifyOtherJobs;
    context.renderPoolCount = splitString(state->renderPoolNames, QStringLiteral(",")).size();
    context.stateThreadRunning = stateThread_.isRunning();
    context.cancelThreadRunning = cancelThread_.isRunning();
    jobMenuRule(eventId, selectedJobs(), context, isEnabled, isDisplayed);
}

void DialogJobQueue::MenuEventQueue(int eventId) {
    switch (eventId) {
    case kMenuJobSlices:
        openSliceWindows();
        break;
    case kMenuSuspend:
        // The number goes to both the question dialog and the state worker: 3 here is also the
        // render state jobMenuRule counts as suspended, and Resume sends 5.
        changeState(QStringLiteral("  Suspend selected job(s) ?   "), 3);
        break;
    case kMenuResume:
        changeState(QStringLiteral("  Resume selected job(s) ?   "), 5);
        break;
    case kMenuPools:
        changePools();
        break;
    case kMenuFinalize:
        // Finalize and Reset open the same form and differ only in the title; Reset passes an
        // empty one.
        resetJobs(QStringLiteral("Preflight Completion"));
        break;
    case kMenuReset:
        resetJobs(QString());
        break;
    case kMenuTilePreview:
        // One window per selected job. They are not modal, so the loop does not wait, and the
        // record is read only by the constructor. WA_DeleteOnClose is needed because no pointer to
        // the window is kept.
        for (KIV_CONTAINER *job : selectedJobs()) {
            auto *preview = new DialogImageProgressive(number(job, KRV_CLOUD_JOB_TEMPLATE_ID), 1, job, this);
            preview->setAttribute(Qt::WA_DeleteOnClose);
            preview->setAttribute(Qt::WA_MacAlwaysShowToolWindow);
            preview->show();
        }
        break;
    case kMenuCancel:
        cancelJobs();
        break;
    case kMenuProjectFolder:
    case kMenuOutputFolder:
        // Opens a folder per selected job, so two jobs that share a folder open it twice.
        for (KIV_CONTAINER *job : selectedJobs())
            openInFileBrowser(recordText(job, eventId == kMenuProjectFolder
                                                  ? KRV_CLOUD_JOB_USER_PROJECT_FOLDER
                                                  : KRV_CLOUD_JOB_USER_OUTPUT_DIR));
        break;
    case kMenuRefresh:
        UpdateView();
        break;
    case kMenuSelectColumns:
        model_->selectColumns();
        break;
    default:
        break;
    }
}

void DialogJobQueue::changeState(const QString &question, int kind) {
    if (stateThread_.isRunning()) return;
    // Collected before the question, because exec() runs an event loop in which a refresh can drop
    // the selected rows.
    QStringList qids;
    for (KIV_CONTAINER *job : selectedJobs())
        qids << recordText(job, KRV_CLOUD_JOB_QID);
    DialogSuspend dialog(question, kind, this);
    // The worker is tested again, since it may have been started while the question was open, and
    // its fields must not be written while it runs.
    if (dialog.exec() != 1 || stateThread_.isRunning()) return;
    stateThread_.qidList = qids;
    stateThread_.state = kind;
    stateThread_.abortRendering = dialog.abortRendering();
    stateThread_.start(QThread::InheritPriority);
}

void DialogJobQueue::cancelJobs() {
    // The QIDs are taken before the question: a refresh may drop rows meanwhile.
    QStringList qids;
    for (KIV_CONTAINER *job : selectedJobs())
        qids << recordText(job, KRV_CLOUD_JOB_QID);
    // qids is captured by value because the answer may come after this function has returned.
    DialogMessageBox::openQuestion(QStringLiteral("Cancel selected jobs ?"), QString(), this,
                                   [this, qids](bool yes) {
                                       if (!yes) return;
                                       cancelThread_.cancel(qids);
                                       UpdateView();
                                   });
}

void DialogJobQueue::changePools() {
    for (KIV_CONTAINER *job : selectedJobs()) {
        // There is one pool worker, so a job whose turn comes while it is busy is passed over and
        // not queued.
        if (poolThread_.isRunning()) continue;
        // Both ids are copied before the chooser opens, since the job pointer may be stale once it
        // closes.
        const QString qid = recordText(job, KRV_CLOUD_JOB_QID);
        const QString jobId = recordText(job, KRV_CLOUD_JOB_JOB_ID);
        DialogPoolSelect chooser(splitString(recordText(job, KRV_CLOUD_JOB_POOL), QStringLiteral(",")), this);
        if (chooser.exec() != 1 || poolThread_.isRunning()) continue;
        poolThread_.qidList << qid;
        poolThread_.pools = joinStringList(chooser.selectedPools, QStringLiteral(","));
        poolThread_.start(QThread::InheritPriority);
        // The row may have gone during the chooser: look it up again by its job id.
        if (KIV_CONTAINER *row = model_->findByString(KRV_CLOUD_JOB_JOB_ID, jobId))
            if (QComboBox *cell = model_->openCellComboBox(row, KRV_CLOUD_JOB_POOL)) {
                // Shows the chosen pools at once instead of leaving the old ones until the next
                // list arrives.
                cell->clear();
                cell->addItems(chooser.selectedPools);
            }
    }
}

void DialogJobQueue::resetJobs(const QString &title) {
    // Copies: a refresh can drop the rows while a form is open.
    std::vector<KIV_CONTAINER *> jobs;
    for (KIV_CONTAINER *job : selectedJobs())
        jobs.push_back(kivContainerDup(job));
    for (KIV_CONTAINER *job : jobs) {
        {
            // The inner block destroys the form before the copy it was given is freed; without it
            // the form would still hold a freed record.
            DialogJobResubmit form(title, KORVALIN_MSG_TYPE_CLOUD_JOB_RESET, job, this);
            form.exec();
        }
        kivContainerFree(job, __FILE__, __LINE__);
        // Asked for after each form, whatever its outcome, since the result of exec() is not
        // looked at.
        UpdateView();
    }
}

void DialogJobQueue::openSliceWindows() {
    for (KIV_CONTAINER *job : selectedJobs())
        openSliceQueueWindow(job, this);
}

void DialogJobQueue::doubleClicked(const QModelIndex &) {
    // Acts on the selection and not on the clicked index, so a double click opens the windows of
    // the selected rows.
    openSliceWindows();
}

// ---- Combo-box cells -------------------------------------------------------------------

void DialogJobQueue::CreateSlot(QWidget *widget, KIV_CONTAINER *con, KIV_CONTAINER_OID oid) {
    auto *combo = qobject_cast<QComboBox *>(widget);
    // The signal carries a plain QWidget, so anything that is not a combo box ends here as null.
    if (!combo || !con) return;
    if (oid == KRV_CLOUD_JOB_POOL) {
        // Lists the pools the job has, in their stored order; changing them is left to the menu's
        // chooser.
        combo->addItems(splitString(recordText(con, KRV_CLOUD_JOB_POOL), QStringLiteral(",")));
    } else if (oid == KRV_CLOUD_JOB_PRIORITY) {
        // Bit i of the mask offers priority i: a mask of 5 has bits 0 and 2 set and lists those
        // two. The priority is stored as item data because the position in the box differs from it
        // when bits are missing: here priority 2 is at index 1.
        const uint32_t mask = sessionState()->renderQueuePriorityMask;
        for (uint32_t i = 0; i < 25; ++i)
            if (mask & (1u << i)) combo->addItem(priorityName(i), i);
    }
}

void DialogJobQueue::CurrentIndexChangedSlot(QWidget *widget, KIV_CONTAINER *con, KIV_CONTAINER_OID oid) {
    auto *combo = qobject_cast<QComboBox *>(widget);
    // Only the priority cell leads to a request. A change made while an earlier one is still being
    // sent is dropped, because the worker's fields must not be written while it runs.
    if (oid != KRV_CLOUD_JOB_PRIORITY || !combo || !con || priorityThread_.isRunning()) return;
    priorityThread_.priority = int(combo->currentData().toUInt());
    // Choosing the priority the job already has sends nothing.
    if (uint32_t(priorityThread_.priority) == number(con, KRV_CLOUD_JOB_PRIORITY)) return;
    priorityThread_.qidList << recordText(con, KRV_CLOUD_JOB_QID);
    priorityThread_.start(QThread::InheritPriority);
}
