// The Unreal Engine job form's window, its two tables, the rows' combo cells
// and menus, and the recent-job files; the submission is in unrealSubmit.cpp.
// Everything here runs on the GUI thread; the table models fill their rows
// on their own threads. Recent-job files are replaced whole (temporary file
// and rename) and only the 100 newest are kept.
#include "forms/jobFormUnreal.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <cmath>

#include "CTableViewModel.h"
#include "forms/DialogOpenMedia.h"
#include "KivraneContainerMap.h"
#include "KivraneCStore.h"
#include "KivraneEncrypt.h"
#include "KivraneFileList.h"
#include "KivraneFolders.h"
#include "KivranePaths.h"
#include "KivraneSystem.h"
#include "KivraneTime.h"
#include "WaitingSpinnerWidget.h"
#include "api/cloudApiAppTypes.h"
#include "common/appMessageBox.h"
#include "forms/appSchemaRows.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"
#include "plugins/appTemplateSchema.h"
#include "cloudApiTransfer.h"
#include "forms/unrealJobEdit.h"
#include "korvalin.h"
#include "submit/appJobRecord.h"
#include "uiTranslatePass.h"
#include "common/appWindowParts.h"
#include "common/appWindowGeometry.h"
#include "common/appTexts.h"
#include "common/appDesktop.h"
#include "xPanelsWidget.h"
#include "submit/appJobSubmit.h"

namespace {

constexpr int kRecentJobsKept = 100;
// The constructor restores the window geometry under this name and the destructor saves it under
// the same one, so a changed text loses the stored position.
const char kGeometryName[] = "DialogJobFormUnrealEngine";
// This text and the next are each a tab title and also the object name of that table's view and
// model. currentTable() compares the tab title, senderTable() the object name, so both lookups
// depend on these exact strings.
const char kActiveQueue[] = "Active Queue";
const char kRecentlySubmitted[] = "Recently Submitted";

// The members the form adds to each row the plug-in sends, with their start values.
QJsonObject startingMembers() {
    // activeQueueRow() inserts these over the plug-in's row, and a member of the same name that
    // the plug-in sent is replaced. renderOutput and renderOutputType must agree: both are set
    // from output 1 here, which MenuEnableQueue() counts as frames without a movie.
    return QJsonObject{
        {"jobSubmitDate", kivTimeNowSecs()},
        {"renderQueue", int(highestPriorityIndex())},
        {"pool", QString()},
        {"renderOutput", 1},
        {"renderOutputType", QString::fromLatin1(krvRenderOutputName(1))},
        {"videoEnable", false},
        {"videoOnly", false},
        {"videoFrameRate", QString()},
        {"videoFormat", QString()},
        {"videoResolution", QString()},
        {"videoEncoder", QString()},
        {"videoOutputDir", QString()},
        {"videoPreset", QString()},
        {"videoFilter", QString()},
        {"videoTimestamp", QString()},
        {"videoQuality", 23},
        {"videoUseSequenceResolution", false},
        {"videoUseCustomResolution", false},
        {"videoUseCustomWidth", 0},
        {"videoUseCustomHeight", 0},
        {"videoUseSequenceOutput", true},
        {"videoSkipBrame", false},
        {"videoUseGpu", false},
        {"videoSetDetails", false},
        {"videoSpeed", QStringLiteral("0.0")},
    };
}

// The last path element without its last extension.
QString baseNameOf(const QString &path) {
    // An object path such as "/Game/Maps/Arena.Arena" gives "Arena". An empty path, or one for
    // which no base name comes back, gives an empty string.
    KIV_PATH parts = {};
    kivPathParseAs(&parts, path.toUtf8().constData(), 0);
    const char *base = kivPathGetBaseName(&parts);
    // The text is copied into a QString before the parsed path is released, so the result does not
    // depend on memory that parts may own.
    const QString name = QString::fromUtf8(base ? base : "");
    kivPathReleaseAs(&parts);
    return name;
}

// One entry serves both tables. The order of kColumns is the order in which buildPanels() adds the
// columns, and the two flag sets let a field look different, or be left out of the Active Queue,
// without a second list.
struct Column {
    const char *field;
    uint32_t activeFlags; // 0: no column in the Active Queue
    uint32_t recentFlags;
};

// kDate asks for the display callback, so a column with this flag needs a table whose setupView()
// call was given one. Only the Recently Submitted table passes submitDateText.
constexpr uint32_t kLeft = TABLE_COLUMN_ALIGN_LEFT, kCentre = TABLE_COLUMN_ALIGN_CENTRE,
                   kCombo = TABLE_COLUMN_ALIGN_CENTRE | TABLE_COLUMN_COMBO_BOX,
                   kDate = TABLE_COLUMN_ALIGN_CENTRE | TABLE_COLUMN_DISPLAY_CALLBACK;

// clang-format off
const Column kColumns[] = {
    {"jobSubmitDate", 0, kDate},
    {"jobId", kLeft, kLeft},
    {"unrealJobId", kCentre, kCentre},
    {"sequenceName", kCentre, kCentre},
    {"mapName", kCentre, kCentre},
    {"renderOutputType", kCentre, kCentre},
    {"renderQueue", kCombo, kCombo},
    {"pool", kCombo, kCombo},
    {"startFrame", kCentre, kCentre},
    {"endFrame", kCentre, kCentre},
    {"stepFrame", kCentre, kCentre},
    {"imageWidth", kCentre, kCentre},
    {"imageHeight", kCentre, kCentre},
    {"frameRate", kCentre, kCentre},
    {"imageFormat", kCentre, kCentre},
    {"zeroPadFrameNumbers", kCentre, kCentre},
    {"imagePrefix", kLeft, kLeft},
    {"outputFolder", kLeft, kLeft},
};
// clang-format on

// The Recently Submitted table's date column: the stored seconds as a date.
QVariant submitDateText(QTableView *, KIV_CONTAINER *row, TableViewColumn *column, const QModelIndex &,
                        int role, void *userData) {
    // userData must be the container map itself, as passed to setupView() for this table; any
    // other pointer would be miscast here. An invalid QVariant is the answer for other roles,
    // other columns and missing arguments.
    auto *map = static_cast<KivraneContainerMap *>(userData);
    if (role != Qt::DisplayRole || !row || !column || !map ||
        column->fieldId != map->fieldId("jobSubmitDate"))
        return QVariant();
    // A row without a submit time holds 0 seconds, which would otherwise be shown as a date in
    // 1970.
    const int64_t secs = int64_t(KIV_CONTAINER_GET_UINT(row, column->fieldId));
    if (secs == 0) return QStringLiteral("-");
    char text[128] = {}; // the date text needs a buffer of at least 100 bytes
    kivTimeText(secs, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

// The same id gives the same path each time, so writing a job again replaces its file and removing
// a job can find it. The id is hashed as it stands: a change of letter case gives another file.
QString unrealRecentJobPath(const QString &recentJobsFolder, const QString &jobId) {
    // Stored files are named by this digest: the UTF-8 bytes, cut to as many
    // bytes as the id has UTF-16 units.
    const QByteArray bytes = jobId.toUtf8();
    // For plain ASCII ids both sizes are equal and the whole id is hashed. An id "é1" has 3 UTF-8
    // bytes but 2 UTF-16 units, so just the 2 bytes of "é" are hashed. Changing the cut would give
    // such ids a new file name, and files already stored would no longer be found.
    const int length = std::min(bytes.size(), jobId.size());
    KivraneCStore store;
    // The store is handed over for the digest's text, so it has to stay in scope until the path
    // has been put together from hex.
    const char *hex = kivEncryptSha1HexStore(bytes.constData(), uint64_t(length), &store);
    return QDir::toNativeSeparators(recentJobsFolder + QLatin1Char('/') +
                                    QString::fromLatin1(hex ? hex : "") + QStringLiteral(".json"));
}

// The styles are set on the empty panel, before a caller adds sections to it. The owner becomes
// the panel's parent, while the scroll area shows it.
xPanelsWidget *unrealPanel(QWidget *owner, QScrollArea *area) {
    area->setStyleSheet(QStringLiteral("background-color:rgb(36,36,36);"));
    auto *panel = new xPanelsWidget(owner);
    panel->attachToScrollArea(area);
    panel->setLabelWidth(215);
    panel->setSectionStyle(QStringLiteral("QGroupBox {border: 1px solid rgb(36,36,36);}"));
    panel->setLineEditStyle(QStringLiteral("background-color: rgb(15,15,15);"));
    panel->setLabelStyle(QStringLiteral("background-color: rgb(36,36,36);color:rgb(174,174,174);"));
    panel->setComboBoxStyle(QStringLiteral("background-color: rgb(15,15,15);color:rgb(174,174,174);"));
    panel->setSpinBoxStyle(QStringLiteral("background-color: rgb(15,15,15);"));
    panel->setCheckBoxStyle(QStringLiteral("background-color: rgb(90,90,90);"));
    panel->setFolderIconPath(QStringLiteral(":/icons/resources/folder.png"));
    panel->setSecondIconPath(QStringLiteral(":/icons/resources/folder.png"));
    return panel;
}

// The result is a detached copy made by way of JSON text: changing it does not change the row,
// which takes unrealRowUpdate(). Text that does not parse to an object gives an empty object, and
// callers then read empty strings and zeros.
QJsonObject unrealRowJson(const KivraneContainerMap &map, KIV_CONTAINER *row) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(map.toJson(row, false))).object();
}

// Members named in changes replace those of the row and all others keep their value: a row with
// pool "a" and renderQueue 2, given {"pool": "b"}, ends with pool "b" and renderQueue 2. When
// false is returned the row has not been touched.
bool unrealRowUpdate(KivraneContainerMap &map, KIV_CONTAINER *row, const QJsonObject &changes) {
    QJsonObject merged = unrealRowJson(map, row);
    // An empty object means the row could not be read. Going on would build a container from the
    // changes alone and wipe the other members.
    if (merged.isEmpty()) return false;
    for (auto it = changes.begin(); it != changes.end(); ++it)
        merged.insert(it.key(), it.value());
    KIV_CONTAINER *fresh = map.fromJson(QJsonDocument(merged).toJson(QJsonDocument::Compact).toStdString());
    if (!fresh) return false;
    // The new content is copied into the existing container instead of swapping the pointer,
    // because the table model and the callers go on using row. The temporary container is then
    // freed here.
    kivContainerCopy(row, fresh);
    kivContainerFree(fresh, __FILE__, __LINE__);
    return true;
}

// ---- The submit thread ------------------------------------------------------------

UnrealJobSubmitThread::UnrealJobSubmitThread(QObject *parent)
    : WorkerThread(parent), scope_(krvCloudRequestScopeCreate()) {
    setObjectName(QStringLiteral("UnrealJobSubmitThread"));
}

// The thread must have ended before anything is freed, since run() walks jobs_ and has scope_
// bound. After a finished run jobs_ is empty, so the loop frees jobs that were appended but never
// started.
UnrealJobSubmitThread::~UnrealJobSubmitThread() {
    stop();
    wait();
    for (KIV_CONTAINER *job : jobs_)
        kivContainerFree(job, __FILE__, __LINE__);
    krvCloudRequestScopeFree(scope_);
}

// The flag is set before the abort. The abort is for the request in flight, and the flag keeps
// run() from going on to the next job; the other way round, run() could start a new request
// between the two steps.
void UnrealJobSubmitThread::stop() {
    stop_ = true;
    krvCloudRequestScopeAbort(scope_);
}

// A true result passes ownership of job to the thread, while on false the caller still owns it.
// Appending during a run is refused because run() iterates over jobs_ without a lock.
bool UnrealJobSubmitThread::append(KIV_CONTAINER *job) {
    if (isRunning() || !job) return false;
    jobs_.append(job);
    return true;
}

// Submits the jobs one after another in the order they were appended. Each job gives a submitting
// signal before its request and a result signal after it; one done signal closes the run, also
// after a stop.
void UnrealJobSubmitThread::run() {
    const KivThreadRunEnd runEnd(this);
    krvCloudRequestScopeBind(scope_);
    for (KIV_CONTAINER *job : jobs_) {
        // The loop goes on after a stop instead of breaking off, because every job left still has
        // to be freed: jobs_.clear() below drops just the pointers. Jobs skipped this way send no
        // signals of their own.
        if (stop_) {
            kivContainerFree(job, __FILE__, __LINE__);
            continue;
        }
        // From here the handle owns the job. The queued signals carry copies of it, and their
        // slots can run after this loop has moved on, so the job must not be freed directly as in
        // the branch above.
        const RecordHandle handle(job, RecordHandle::freeLater);
        handOver();
        emit UnrealJobSubmittingSignal(handle);
        // Not logged in: KRV_CLOUD_STATUS_ERROR.
        const KRV_CLOUD_STATUS status = submitJobContainer(job);
        handOver();
        emit UnrealJobSubmitSignal(handle, int(status));
    }
    // By now each pointer in the list has been freed or passed to a handle. Leaving them in place
    // would make the destructor free them a second time.
    jobs_.clear();
    krvCloudRequestScopeBind(nullptr);
    emit UnrealJobSubmitDoneSignal();
}

// ---- The form ---------------------------------------------------------------------

DialogJobFormUnrealEngine::DialogJobFormUnrealEngine(const PluginSession &session, const QJsonObject &request,
                                                     QWidget *parent)
    : QDialog(parent), map_(std::make_unique<KivraneContainerMap>()) {
    // The order matters: buildLayout() makes the widgets that the title bar and the panel are
    // attached to, and request_ and the schema options must be set before buildPanels() reads
    // them.
    pluginVersion_ = session.pluginVersion;
    buildLayout();
    // Changing the window flags hides a widget in Qt, so show() has to come after this call.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    show();

    const QString title =
        QStringLiteral("%1: %2 Job Submission - %3:%4")
            .arg(loginTitleText(), QString::fromUtf8(krvCloudTemplateShortName(int32_t(KRV_TEMPLATE_UNREAL))),
                 versionText(), pluginVersion_);
    buildTitleBar(3, KRV_TEMPLATE_UNREAL, labelLogo_, title, labelTitle_, pushButtonMinimize_, this);

    panel_ = unrealPanel(this, scrollArea_);
    setStyleSheet(QStringLiteral("QDialog {background-color: rgb(21,21,21);} QMenu::item:selected "
                                 "{background-color: rgb(45,140,235);color:white;}"));
    pushButtonMinimize_->setStyleSheet(QStringLiteral("QPushButton {background-color:rgb(26,26,26);}"));

    request_ = request;
    applicationTemplateJson(template_, KRV_TEMPLATE_UNREAL, 1);
    const QJsonObject schema = template_.value(QStringLiteral("schema")).toObject();
    // Without a schema no sections or tables are built. The slots therefore have to cope with a
    // table that is null.
    if (!schema.isEmpty()) {
        generalOptions_ = schema.value(QStringLiteral("generalOptions")).toObject();
        specificOptions_ = schema.value(QStringLiteral("specificOptions")).toObject();
        buildPanels();
    }

    // The signals are sent from the submit thread. The queued connections bring these slots to the
    // GUI thread, where they may touch widgets.
    connect(&submitThread_, &UnrealJobSubmitThread::UnrealJobSubmittingSignal, this,
            &DialogJobFormUnrealEngine::UnrealJobSubmittingSlot, Qt::QueuedConnection);
    connect(&submitThread_, &UnrealJobSubmitThread::UnrealJobSubmitSignal, this,
            &DialogJobFormUnrealEngine::UnrealJobSubmitSlot, Qt::QueuedConnection);
    // This one is direct, so reportSubmission runs on the submit thread and run() does not reach
    // the next job until it returns. It must not touch widgets. The queued slot for the same
    // signal is only posted, and runs later on the GUI thread.
    connect(&submitThread_, &UnrealJobSubmitThread::UnrealJobSubmitSignal, this,
            &DialogJobFormUnrealEngine::reportSubmission, Qt::DirectConnection);
    connect(&submitThread_, &UnrealJobSubmitThread::UnrealJobSubmitDoneSignal, this,
            &DialogJobFormUnrealEngine::UnrealJobSubmitDoneSlot, Qt::QueuedConnection);
    // The panel's signals are connected after buildPanels(), so filling the fields and adding the
    // tabs does not reach these slots.
    connect(panel_, &xPanelsWidget::lineEditChangeSignal, this,
            &DialogJobFormUnrealEngine::lineEditChangeSlot);
    connect(panel_, &xPanelsWidget::tabWidgetChangeSignal, this,
            &DialogJobFormUnrealEngine::tabWidgetChangeSlot);

    translateDialog(this);
    restoreWindowGeometry(QLatin1String(kGeometryName), this);
}

DialogJobFormUnrealEngine::~DialogJobFormUnrealEngine() {
    // The thread has to end while the form is still whole, because the direct connection calls
    // into the form from the submit thread. Left to the member's own destructor, that call could
    // arrive when the form is partly gone.
    submitThread_.stop();
    submitThread_.wait();
    saveWindowGeometry(QLatin1String(kGeometryName), this);
    // The models go before the map whose schema their rows use.
    delete activeModel_;
    delete recentModel_;
}

// Builds the fixed frame: title row, logo row, an empty scroll area, the local-render box and the
// buttons. The sections and tables come later from buildPanels(), because they depend on the
// request and the schema.
void DialogJobFormUnrealEngine::buildLayout() {
    setObjectName(QStringLiteral("DialogJobFormUnrealEngine"));
    // This is the starting size; the constructor restores the saved geometry as its last step.
    resize(691, 542);
    setSizeGripEnabled(true);
    setWindowTitle(QStringLiteral("Korvalin For Unreal"));
    auto *layout = new QVBoxLayout(this);

    const TitleRow titleRow = addTitleRow(this, layout, QStringLiteral("_3"));
    labelLogo_ = titleRow.logo;
    labelLogo_->setPixmap(QPixmap(QStringLiteral(":/icons/resources/vantorel_logo_03_64x64.png")));
    labelLogo_->setStyleSheet(QStringLiteral("QLabel {background-color: rgb(15,15,15);}"));
    labelTitle_ = titleRow.title;
    labelTitle_->setText(QStringLiteral("Job Submission Form"));
    labelTitle_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    labelTitle_->setStyleSheet(QStringLiteral("background-color: rgb(47,47,47);color:rgb(174,174,174);"));
    pushButtonMinimize_ = titleRow.button;
    pushButtonMinimize_->setIcon(QIcon(QStringLiteral(":/icons/resources/minimize_icon.png")));

    auto *logoRow = new QHBoxLayout();
    labelLogo4_ = new QLabel(this);
    labelLogo4_->setObjectName(QStringLiteral("labelLogo_4"));
    labelLogo4_->setFixedSize(75, 75);
    labelLogo4_->setScaledContents(true);
    labelLogo4_->setPixmap(QPixmap(QStringLiteral(":/icons/resources/unreal.png")));
    labelLogo4_->setStyleSheet(QStringLiteral("QLabel {background-color: rgb(15,15,15);}"));
    labelTitle4_ = new QLabel(QStringLiteral("   Korvalin Render Farm Submit"), this);
    labelTitle4_->setObjectName(QStringLiteral("labelTitle_4"));
    labelTitle4_->setStyleSheet(QStringLiteral("QLabel {font-family:Arial;font-weight:bold;font-size:20px;"
                                               "background-color: rgb(47,47,47);}"));
    logoRow->addWidget(labelLogo4_);
    logoRow->addWidget(labelTitle4_, 1);
    layout->addLayout(logoRow);

    scrollArea_ = new QScrollArea(this);
    scrollArea_->setObjectName(QStringLiteral("scrollArea"));
    scrollArea_->setWidgetResizable(true);
    layout->addWidget(scrollArea_, 1);

    checkBoxLocalRender_ = new QCheckBox(
        QStringLiteral("Enable LOCAL rendering only. Job only renders on the Master Controller.  ( "
                       "Distributed rendering is disabled )"),
        this);
    checkBoxLocalRender_->setObjectName(QStringLiteral("checkBoxLocalRender"));
    checkBoxLocalRender_->setStyleSheet(
        QStringLiteral("QCheckBox {background-color: rgb(15,15,15);color:white;}"));
    // Only the master controller's own computer may keep a job to itself.
    checkBoxLocalRender_->setVisible(QString::fromUtf8(kivComputerName()) == sessionState()->nodeHostName);
    layout->addWidget(checkBoxLocalRender_);

    auto *buttons = new QHBoxLayout();
    pushButtonSubmit_ = new QPushButton(QStringLiteral("Submit Selected Jobs"), this);
    pushButtonSubmit_->setObjectName(QStringLiteral("pushButtonSubmit_3"));
    pushButtonSubmit_->setStyleSheet(QStringLiteral("QPushButton {background-color: rgb(45,140,235);}"));
    labelStatus_ = new QLabel(this);
    labelStatus_->setObjectName(QStringLiteral("labelStatus"));
    labelStatus_->setStyleSheet(QStringLiteral("background-color: rgb(15,15,15);"));
    pushButtonCancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    pushButtonCancel_->setObjectName(QStringLiteral("pushButtonCancel_3"));
    buttons->addWidget(pushButtonSubmit_);
    buttons->addWidget(labelStatus_);
    buttons->addStretch(1);
    buttons->addWidget(pushButtonCancel_);
    layout->addLayout(buttons);
    layout->addWidget(sunkenLine(this));

    spinner_ = new WaitingSpinnerWidget(this, true, true);
    spinner_->setTextColors(Qt::white, QColor(60, 60, 60));

    connect(pushButtonCancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(pushButtonSubmit_, &QPushButton::clicked, this,
            &DialogJobFormUnrealEngine::on_pushButtonSubmit_3_clicked);
    connect(pushButtonMinimize_, &QPushButton::clicked, this,
            &DialogJobFormUnrealEngine::on_pushButtonMinimize_3_clicked);
}

// The row comes in by value, so the caller's array entry stays as it was until the result is put
// back in its place.
QJsonObject DialogJobFormUnrealEngine::activeQueueRow(QJsonObject row) const {
    const QJsonObject start = startingMembers();
    for (auto it = start.begin(); it != start.end(); ++it)
        row.insert(it.key(), it.value());
    const QString sequence = row.value(QStringLiteral("sequence")).toString();
    const QString map = row.value(QStringLiteral("map")).toString();
    const QString sequenceName = baseNameOf(sequence);
    const QString mapName = baseNameOf(map);
    // The plug-in's own id is read before "jobId" is overwritten below, and it lives on as
    // "unrealJobId".
    const QString pluginJobId = row.value(QStringLiteral("jobId")).toString();
    row.insert(QStringLiteral("unrealJobId"), pluginJobId);
    // Farm id "Farm1", map "/Game/Maps/Arena.Arena" and plug-in id "7" give "farm1_arena_7". The
    // lower case matters, as the filter box lowers the typed text before it is compared with this
    // field.
    row.insert(QStringLiteral("jobId"),
               QStringLiteral("%1_%2_%3").arg(sessionState()->renderFarmId, mapName, pluginJobId).toLower());
    row.insert(QStringLiteral("jobDescription"), QStringLiteral("Sequence render for '%1'").arg(sequence));
    row.insert(QStringLiteral("sceneName"), sequenceName);
    row.insert(QStringLiteral("sequenceName"), sequenceName);
    row.insert(QStringLiteral("mapName"), mapName);
    return row;
}

// The view is a child of the form and goes with it. The model has no parent, so the form's
// destructor deletes it. Both get the same object name, which lets senderTable() find the table
// whether the view or the model sent the signal.
CTableViewModel *DialogJobFormUnrealEngine::makeTable(const QString &name, QTableView **viewOut) {
    auto *view = new QTableView(this);
    view->setObjectName(name);
    auto *model = new CTableViewModel(nullptr);
    model->setObjectName(name);
    *viewOut = view;
    return model;
}

// The labels belong to the shared map and are read when a column is added, so this must run before
// the addColumn() loops. Each table's branch calls it because either table can be absent.
void DialogJobFormUnrealEngine::setColumnLabels() {
    map_->setFieldLabel("jobId", "Render Job Id");
    map_->setFieldLabel("zeroPadFrameNumbers", "Zero Pad");
    map_->setFieldLabel("sequenceName", "Sequence");
    map_->setFieldLabel("mapName", "Map");
    map_->setFieldLabel("jobSubmitDate", "Submit Date");
}

// Up to 9 rows keep the default height. 10 rows give 275 pixels and 14 give 385; 15 would give 412
// and are held at 400, beyond which the table scrolls.
void DialogJobFormUnrealEngine::fitTableHeight(QTableView *view, int rowCount) {
    if (!view || rowCount <= 9) return;
    view->setMinimumHeight(std::min(int(double(rowCount) * 27.5), 400));
}

void DialogJobFormUnrealEngine::buildPanels() {
    xPanelSection *project = panel_->addSection(QStringLiteral("      Project settings"), 0);
    // The engine version, project folder and scene file come from the plug-in's request. They are
    // shown for information, so their fields are disabled or read-only.
    if (QComboBox *profile =
            addSchemaComboBox(project, request_, generalOptions_, QStringLiteral("appProfile"),
                              QStringLiteral("Unreal Engine Version"),
                              jsonObjectString(request_, QStringLiteral("appProfile")), nullptr))
        profile->setEnabled(false);
    if (QLineEdit *edit = addSchemaLineEdit(
            project, request_, generalOptions_, QStringLiteral("projectFolder"),
            QStringLiteral("Project Folder:"), QStringLiteral("< project folder path >"), nullptr))
        edit->setReadOnly(true);
    // With a project folder "/work/demo/" the folders become "/work/demo/RenderAssets" and, inside
    // it, "RecentJobs" and "Previews". The first join adds no separator of its own, so a folder
    // without the closing one would give "/work/demoRenderAssets".
    projectFolder_ = request_.value(QStringLiteral("projectFolder")).toString();
    // The plug-in's project folder ends with its separator.
    renderAssetsFolder_ = QDir::toNativeSeparators(projectFolder_ + QStringLiteral("RenderAssets"));
    recentJobsFolder_ = QDir::toNativeSeparators(renderAssetsFolder_ + QStringLiteral("/RecentJobs"));
    previewsFolder_ = QDir::toNativeSeparators(renderAssetsFolder_ + QStringLiteral("/Previews"));
    // mkpath() makes missing parents too and succeeds for a folder that is already there, so
    // opening the form again for the same project changes nothing.
    if (!projectFolder_.isEmpty())
        for (const QString &folder : {renderAssetsFolder_, recentJobsFolder_, previewsFolder_})
            QDir().mkpath(folder);
    if (QLineEdit *edit =
            addSchemaLineEdit(project, request_, generalOptions_, QStringLiteral("sceneFile"),
                              QStringLiteral("Scene File:"), QStringLiteral("< scene file >"), nullptr))
        edit->setReadOnly(true);

    xPanelSection *sequences = panel_->addSection(QStringLiteral("       Map/level Sequences"), 0);
    if (panel_->addTabWidget(sequences, QStringLiteral("jobInfo"))) {
        QJsonArray list = request_.value(QStringLiteral("sequenceList")).toArray();
        if (!list.isEmpty()) {
            // Entries that are empty or not objects stay in the list as they came; the others get
            // their start values, names and farm-wide job id before the containers are made.
            for (int i = 0; i < list.size(); ++i)
                if (list.at(i).isObject() && !list.at(i).toObject().isEmpty())
                    list.replace(i, activeQueueRow(list.at(i).toObject()));
            KIV_LIST *rows =
                map_->listFromJsonArray(QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString());
            // With no list from the map there is no Active Queue tab and activeModel_ is not set
            // here.
            if (rows) {
                QTableView *view = nullptr;
                activeModel_ = makeTable(QLatin1String(kActiveQueue), &view);
                panel_->addTabPage(QStringLiteral("jobInfo"), QLatin1String(kActiveQueue), view);
                fitTableHeight(view, int(kivListCount(rows)));
                setColumnLabels();
                for (const Column &column : kColumns)
                    if (column.activeFlags)
                        activeModel_->addColumn(map_->fieldId(column.field),
                                                QString::fromStdString(map_->fieldLabel(column.field)),
                                                QString(), column.activeFlags);
                // No callback is given, since none of this table's column flags ask for one.
                activeModel_->setupView(map_->fieldId("jobId"), view, nullptr, this);
                // This comes last: the model works through the list on its own thread, so the row
                // count is taken and the columns are added beforehand.
                activeModel_->syncContainerListAsync(rows);
            }
        }

        // The stored files are read as one JSON array, so they pass through the same
        // listFromJsonArray() call as the plug-in's rows. Empty text means there is nothing to
        // show.
        const std::string recent = kivJsonFolderToArray(recentJobsFolder_.toStdString());
        KIV_LIST *recentRows = recent.empty() ? nullptr : map_->listFromJsonArray(recent);
        if (recentRows) {
            QTableView *view = nullptr;
            recentModel_ = makeTable(QLatin1String(kRecentlySubmitted), &view);
            fitTableHeight(view, int(kivListCount(recentRows)));
            setColumnLabels();
            panel_->addTabPage(QStringLiteral("jobInfo"), QLatin1String(kRecentlySubmitted), view);
            for (const Column &column : kColumns)
                recentModel_->addColumn(map_->fieldId(column.field),
                                        QString::fromStdString(map_->fieldLabel(column.field)), QString(),
                                        column.recentFlags);
            // submitDateText casts its user data to the container map, so the map must be passed
            // here and not the form, as it is for the other table.
            recentModel_->setupView(map_->fieldId("jobId"), view, submitDateText, map_.get());
            // The newest jobs come first; the sort column is chosen before the rows are handed
            // over.
            recentModel_->sortByColumnOid(map_->fieldId("jobSubmitDate"), Qt::DescendingOrder);
            recentModel_->syncContainerListAsync(recentRows);
        } else {
            // No rows can mean an empty folder or files that cannot be read. Counting the names
            // tells them apart: a count above 0 with no rows leads to the message, while an empty
            // folder, or one that cannot be listed, stays silent.
            uint64_t stored = 0;
            try {
                stored = kivFolderCountExt(recentJobsFolder_.toStdString(), ".json");
            } catch (...) {
                stored = 0;
            }
            if (stored > 0) {
                // Shown once the form is up: request 22 is answered first.
                const QString text =
                    QStringLiteral("Unable to access:\n\n '%1'\n\n Please checck your Operating "
                                   "System's security settings.\n")
                        .arg(recentJobsFolder_);
                // The form is the timer's context object, so the call is dropped if the form is
                // destroyed before the event loop gets to it. The text is captured by value
                // because the local string is gone by then.
                QTimer::singleShot(0, this, [this, text] { openInformationBox(this, windowTitle(), text); });
            }
        }

        // The item ids are what MenuEnableQueue() and MenuEventQueue() switch on, so a new item
        // needs a case in both. Ids do not follow the display order, and 5, 6 and 7 exist only in
        // the Recently Submitted table.
        for (CTableViewModel *model : {activeModel_, recentModel_}) {
            if (!model) continue;
            const bool recentTable = model == recentModel_;
            model->addMenuItem(0, QStringLiteral("Submit selected ..."), TABLE_MENU_ACTION);
            model->addMenuSeparator();
            model->addMenuItem(1, QStringLiteral("Edit ..."), TABLE_MENU_ACTION);
            model->addMenuSeparator();
            if (recentTable) {
                model->addMenuItem(7, QStringLiteral("Open media ..."), TABLE_MENU_ACTION);
                model->addMenuSeparator();
            }
            model->addMenuItem(2, QStringLiteral("Duplicate ..."), TABLE_MENU_ACTION);
            model->addMenuSeparator();
            model->addMenuItem(4, QStringLiteral("Open project folder ..."), TABLE_MENU_ACTION);
            if (recentTable) {
                model->addMenuItem(5, QStringLiteral("Open sequence folder  ..."), TABLE_MENU_ACTION);
                model->addMenuItem(6, QStringLiteral("Open movie folder  ..."), TABLE_MENU_ACTION);
            }
            model->addMenuSeparator();
            model->addMenuItem(3, QStringLiteral("Remove ..."), TABLE_MENU_ACTION);
            // The slot answers through a bool pointer, so this connection has to run directly. A
            // queued call would write the answer too late.
            connect(model, &CTableViewModel::MenuEnable, this, &DialogJobFormUnrealEngine::MenuEnableQueue);
            connect(model, &CTableViewModel::MenuEvent, this, &DialogJobFormUnrealEngine::MenuEventQueue);
            connect(model, &CTableViewModel::CreateSignal, this, &DialogJobFormUnrealEngine::CreateSlot);
            connect(model, &CTableViewModel::CurrentIndexChangedSignal, this,
                    &DialogJobFormUnrealEngine::CurrentIndexChangedSlot);
            // makeTable() does not tell the model about its view; setupView() does. That is why
            // view() is used only now, after both tables have been set up.
            connect(model->view(), &QTableView::doubleClicked, this,
                    &DialogJobFormUnrealEngine::doubleClicked);
        }
    }

    // The box sits in the section beside the tabs, not on one of them, so it serves whichever
    // table is shown. Its name "ModelFilter" is what the two panel slots look for.
    QLineEdit *filter = panel_->addFilterEdit(
        sequences, QStringLiteral("ModelFilter"), QStringLiteral("Filter displayed jobs"),
        QStringLiteral("< filter displayed jobs >"),
        QIcon(QStringLiteral(":/icons/resources/close_icon_alpha.png")));
    if (filter) filter->setMaximumWidth(400);
}

// The row may come from either table: a combo choice or an accepted edit in the Active Queue also
// leaves a recent-job file. A row without a job id cannot be stored, because the file name is made
// from the id.
bool DialogJobFormUnrealEngine::writeRecentJob(KIV_CONTAINER *row) {
    const QString jobId = unrealRowJson(*map_, row).value(QStringLiteral("jobId")).toString();
    if (jobId.isEmpty() || recentJobsFolder_.isEmpty()) return false;
    // Replaced whole: a reader never sees half a row.
    return kivFileWriteText(recentJobPath(jobId).toStdString(), map_->toJson(row, false));
}

void DialogJobFormUnrealEngine::pruneRecentJobs() {
    try {
        kivFolderPruneOldest(recentJobsFolder_.toStdString(), kRecentJobsKept);
    } catch (...) {
        // A folder that cannot be read keeps its files.
    }
}

// Valid only inside a slot called directly by a signal, since it relies on sender(). No sender, or
// one with another name, means the Active Queue; the result is null if that table was not built.
CTableViewModel *DialogJobFormUnrealEngine::senderTable() const {
    const QObject *from = sender();
    return from && from->objectName() == QLatin1String(kRecentlySubmitted) ? recentModel_ : activeModel_;
}

// Goes by the visible tab, not by who sent a signal, so it suits slots triggered by the filter
// box. Any title other than the Active Queue's means the recent table, and the result can be null.
CTableViewModel *DialogJobFormUnrealEngine::currentTable() const {
    return panel_->currentTabText(QStringLiteral("jobInfo")) == QLatin1String(kActiveQueue) ? activeModel_
                                                                                            : recentModel_;
}

void DialogJobFormUnrealEngine::CreateSlot(QWidget *widget, KIV_CONTAINER *con, KIV_CONTAINER_OID oid) {
    auto *combo = qobject_cast<QComboBox *>(widget);
    if (combo && con && oid != 0) {
        // Filling the cell is no choice of the user's: nothing is written.
        const QSignalBlocker blocker(combo);
        const QJsonObject row = unrealRowJson(*map_, con);
        if (oid == map_->fieldId("renderQueue")) {
            combo->clear();
            // Each set bit allows one priority. A mask of 5 (binary 101) lists priorities 0 and 2,
            // so priority 2 sits at position 1. The priority is kept as item data for that reason,
            // and position and priority must not be mixed up.
            const uint32_t mask = sessionState()->renderQueuePriorityMask;
            for (uint32_t i = 0; i < kPriorityCount; ++i)
                if (mask & (1u << i)) combo->addItem(priorityName(i), i);
            // The row's priority is looked up by item data. If the mask no longer allows it,
            // findData() gives -1 and the cell shows no choice; the row keeps its value.
            combo->setCurrentIndex(
                combo->findData(uint32_t(row.value(QStringLiteral("renderQueue")).toInt())));
        } else if (oid == map_->fieldId("pool")) {
            // A pool name that is not in the current list gives -1 and leaves the cell without a
            // choice, without changing the row.
            combo->clear();
            combo->addItems(splitString(renderPoolNames(), QStringLiteral(",")));
            combo->setCurrentIndex(combo->findText(row.value(QStringLiteral("pool")).toString()));
        }
    }
    if (activeModel_ && activeModel_->view()) {
        activeModel_->view()->resizeRowsToContents();
        activeModel_->view()->resizeColumnsToContents();
    }
}

// Runs when a combo cell changes. The choice goes into the row first and the row is then written
// to its file, so the file holds the new value.
void DialogJobFormUnrealEngine::CurrentIndexChangedSlot(QWidget *widget, KIV_CONTAINER *con,
                                                        KIV_CONTAINER_OID oid) {
    auto *combo = qobject_cast<QComboBox *>(widget);
    if (!combo || !con) return;
    // The stored number is the item's data, not its position in the combo, because CreateSlot()
    // leaves out priorities that the mask does not allow.
    if (oid == map_->fieldId("renderQueue"))
        unrealRowUpdate(*map_, con, {{"renderQueue", int(combo->currentData().toUInt())}});
    else if (oid == map_->fieldId("pool"))
        unrealRowUpdate(*map_, con, {{"pool", combo->currentText()}});
    writeRecentJob(con);
}

void DialogJobFormUnrealEngine::lineEditChangeSlot(QString objectName, QString text) {
    // The panel sends this signal for its other line edits as well; only the filter box concerns
    // the tables. The filter applies to the visible table alone.
    if (objectName != QLatin1String("ModelFilter")) return;
    // Job ids are lower case.
    if (CTableViewModel *table = currentTable())
        table->SetDisplayFilter(map_->fieldId("jobId"), text.toLower());
}

// A tab change starts both tables unfiltered, so the empty filter box matches what is shown.
void DialogJobFormUnrealEngine::tabWidgetChangeSlot(QString objectName, QString) {
    if (objectName != QLatin1String("jobInfo")) return;
    if (QLineEdit *filter = panel_->lineEditWidget(QStringLiteral("ModelFilter"))) {
        // Clearing the box would otherwise call lineEditChangeSlot(), which filters one table
        // only. With its signal blocked, both filters are cleared explicitly below.
        const QSignalBlocker blocker(filter);
        filter->clear();
    }
    for (CTableViewModel *model : {activeModel_, recentModel_})
        if (model) model->SetDisplayFilterClear();
}

// Decides whether one menu item can be used with the current selection. The answer is false from
// the start, so each early return leaves the item disabled.
void DialogJobFormUnrealEngine::MenuEnableQueue(int eventId, bool *isEnabled, bool *) {
    if (!isEnabled) return;
    *isEnabled = false;
    CTableViewModel *table = senderTable();
    if (!table || table->selectedRows().isEmpty()) return;
    // Output 1 counts as a sequence, 2 as a movie and 3 as both. Three rows with outputs 1, 3 and
    // 2 give selected 3, sequences 2 and movies 2, so neither item 5 nor item 6 is enabled; rows
    // with 1 and 3 enable item 5.
    int selected = 0, sequences = 0, movies = 0, movieFolders = 0;
    for (KIV_CONTAINER *con : table->selectedContainers()) {
        if (!con) continue;
        const QJsonObject row = unrealRowJson(*map_, con);
        const int output = row.value(QStringLiteral("renderOutput")).toInt();
        ++selected;
        if (output == 1 || output == 3) ++sequences;
        if (output == 2 || output == 3) ++movies;
        if (!row.value(QStringLiteral("videoOutputDir")).toString().isEmpty()) ++movieFolders;
    }
    switch (eventId) {
    case 0:
    case 3:
        *isEnabled = selected > 0;
        break;
    case 1:
    case 2:
    case 4:
    case 7:
        *isEnabled = selected == 1;
        break;
    case 5:
        *isEnabled = selected > 0 && selected == sequences;
        break;
    // All selected rows must make a movie, but one row with a movie folder is enough.
    case 6:
        *isEnabled = movieFolders > 0 && selected > 0 && selected == movies;
        break;
    default:
        *isEnabled = true;
        break;
    }
}

void DialogJobFormUnrealEngine::MenuEventQueue(int eventId) {
    CTableViewModel *table = senderTable();
    if (!table) return;
    const QList<KIV_CONTAINER *> selected = table->selectedContainers();
    // Set only when exactly one row is selected, so the cases that use it do nothing for an empty
    // or multiple selection.
    KIV_CONTAINER *one = selected.size() == 1 ? selected.first() : nullptr;
    switch (eventId) {
    case 0:
        on_pushButtonSubmit_3_clicked();
        break;
    case 1:
        editRow(table);
        break;
    case 2:
        // The copy keeps every member but the id: "farm1_arena_7" becomes
        // "farm1_arena_7_duplicate". Only a copy whose id was changed goes to the model; otherwise
        // it is freed here. No recent-job file is written at this point.
        if (one) {
            KIV_CONTAINER *copy = kivContainerDup(one);
            const QString jobId = unrealRowJson(*map_, one).value(QStringLiteral("jobId")).toString();
            if (copy && unrealRowUpdate(*map_, copy,
                                        {{"jobId", QStringLiteral("%1_duplicate").arg(jobId).toLower()}}))
                table->AddContainer(copy); // the model drops a job id it holds
            else if (copy)
                kivContainerFree(copy, __FILE__, __LINE__);
        }
        break;
    case 3:
        removeSelectedJobs(table);
        break;
    case 4:
        openInFileBrowser(projectFolder_);
        break;
    case 5:
    case 6:
        // The stored folder may contain the "{project_dir}" placeholder, so it is expanded with
        // this form's project folder before it is opened.
        if (one) {
            const QJsonObject row = unrealRowJson(*map_, one);
            const QString key =
                eventId == 5 ? QStringLiteral("outputFolder") : QStringLiteral("videoOutputDir");
            openInFileBrowser(expandProjectDirPath(row.value(key).toString(), QStringLiteral("{project_dir}"),
                                                   projectFolder_));
        }
        break;
    case 7:
        openMedia(table);
        break;
    default:
        break;
    }
}

// Needs exactly one selected row. Both output folders are expanded first, so the dialog gets them
// without the project placeholder, and exec() keeps this call waiting until the dialog is closed.
void DialogJobFormUnrealEngine::openMedia(CTableViewModel *table) {
    const QList<KIV_CONTAINER *> selected = table ? table->selectedContainers() : QList<KIV_CONTAINER *>();
    if (selected.size() != 1 || !selected.first()) return;
    const QJsonObject row = unrealRowJson(*map_, selected.first());
    const QString placeholder = QStringLiteral("{project_dir}");
    const QString outputFolder = expandProjectDirPath(row.value(QStringLiteral("outputFolder")).toString(),
                                                      placeholder, projectFolder_);
    const QString videoFolder = expandProjectDirPath(row.value(QStringLiteral("videoOutputDir")).toString(),
                                                     placeholder, projectFolder_);
    DialogOpenMedia media(outputFolder, videoFolder, previewsFolder_, this,
                          row.value(QStringLiteral("jobId")).toString());
    media.exec();
}

// The clicked index is not used; editRow() takes the selection of the table whose view sent the
// signal. The sender is the view here, which works because it shares its model's object name.
void DialogJobFormUnrealEngine::doubleClicked(const QModelIndex &) {
    editRow(senderTable());
}

// The editor is given the row itself, not a copy, and the same pointer is written to the
// recent-job file afterwards. The file is written only when the dialog is accepted. A null table,
// or a selection other than one row, does nothing.
void DialogJobFormUnrealEngine::editRow(CTableViewModel *table) {
    const QList<KIV_CONTAINER *> selected = table ? table->selectedContainers() : QList<KIV_CONTAINER *>();
    if (selected.size() != 1 || !selected.first()) return;
    KIV_CONTAINER *row = selected.first();
    DialogUnrealEngineEdit editor(row, map_.get(), generalOptions_, specificOptions_, this);
    if (editor.exec() == QDialog::Accepted) writeRecentJob(row);
}

// The work is done in the callback and only after a yes, so the selection is read at that moment
// and not when the question is asked.
void DialogJobFormUnrealEngine::removeSelectedJobs(CTableViewModel *table) {
    if (!table) return;
    DialogMessageBox::openQuestion(QStringLiteral("Delete Jobs:"), QString(), this, [this, table](bool yes) {
        if (!yes) return;
        // The ids are collected before RemoveSelection(), because the containers must not be read
        // once the model has removed them.
        QStringList jobIds;
        for (KIV_CONTAINER *con : table->selectedContainers())
            if (con) jobIds << unrealRowJson(*map_, con).value(QStringLiteral("jobId")).toString();
        table->RemoveSelection();
        // A job that was never stored has no file, and QFile::remove() then just returns false.
        // The path depends on the id alone, so removing a row from either table deletes the file
        // stored for that id.
        for (const QString &jobId : jobIds)
            if (!jobId.isEmpty()) QFile::remove(recentJobPath(jobId));
    });
}

void DialogJobFormUnrealEngine::on_pushButtonMinimize_3_clicked() {
    // On a visible QDialog, close() leads to reject(), so this button ends the form in the same
    // way as Cancel.
    close();
}

// The window is frameless and has no system title bar to drag, so the form passes its own mouse
// events on to move itself. The press comes first and mouseMoveEvent() continues from it.
void DialogJobFormUnrealEngine::mousePressEvent(QMouseEvent *event) {
    drag_.press(event);
}

void DialogJobFormUnrealEngine::mouseMoveEvent(QMouseEvent *event) {
    drag_.move(this, event);
}
