// The KeyShot job form's window, rows, initial values and referenced-file
// scan; the submission is in keyShotSubmit.cpp. The scan runs on
// keyShotContentThread over its own copies of the scene folder and the file
// list; nothing here waits on disk on the GUI thread but the scene file's parse.
#include "forms/jobFormKeyShot.h"

#include <QCoreApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QCheckBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QHeaderView>
#include <QTableView>
#include <QTimer>

#include "CTableViewModel.h"
#include "KivraneContainer.h"
#include "KivraneCStore.h"
#include "KivraneEncrypt.h"
#include "KivraneFileList.h"
#include "KorvalinContainers.h"
#include "api/cloudApiAppTypes.h"
#include "common/appMessageBox.h"
#include "forms/appSchemaRows.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"
#include "plugins/appTemplateSchema.h"
#include "cloudApiTransfer.h"
#include "submit/appJobRecord.h"
#include "submit/appJobValidation.h"
#include "uiFormat.h"
#include "uiTranslatePass.h"
#include "common/appWindowParts.h"
#include "common/appWindowGeometry.h"
#include "common/appTexts.h"
#include "xPanelsWidget.h"
#include "submit/appJobSubmit.h"

namespace {

// Builds the KeyShot submission window, fills it from the plug-in's request and lists the scene's
// referenced files while a worker measures them. The constructor makes the rows, connects
// contentThread_ and then loads the request, which starts the scan. Its records reach the table
// through keyShotContentSlot, and the done slot enables Submit and Cancel, after a question if the
// scene is unsaved. submitThread_ takes one job record at a time and hands it back with a status.
// Methods find each other's rows by name, and the destructor ends both threads before the form
// goes.
constexpr int kFractionDenominator = 1000;

const char kGeometryName[] = "DialogJobFormKeyShot";

// The texts of a parsed path; "" for a part not set.
QString pathText(const char *text) {
    return QString::fromUtf8(text ? text : "");
}

// One slider row of a render mode: its value comes from "renderOptions".
struct RenderSlider {
    // The render mode the row belongs to, an index into kRenderModeNames: 0 Custom, 1 Maximum
    // Time, 2 Maximum Samples.
    uint32_t mode;
    // The name the widget is kept under. It may recur between modes, since only the rows of one
    // mode are built, but not within a mode.
    const char *name;
    // Chooses a slider for fractions; otherwise the limits and the value are cut to whole numbers.
    bool fractional;
    const char *label;
    double minimum;
    double maximum;
    // The key read from "renderOptions". One name can read different keys: KS_MAX_SAMPLES takes
    // "advanced_samples" in mode 0 and "progressive_max_samples" in mode 2.
    const char *optionKey;
};

// clang-format off
const RenderSlider kRenderSliders[] = {
    {0, "KS_MAX_SAMPLES",        false, "Samples:",             1, 256,  "advanced_samples"},
    {0, "KS_PIXEL_BLUR",         true,  "Pixel Filter Size:",   1, 3,    "engine_pixel_blur"},
    {0, "KS_GLOBAL_ILLUM",       true,  "Global Illumination:", 0, 5,    "engine_global_illumination"},
    {0, "KS_RAY_BOUNCES",        false, "Ray Bounces:",         0, 64,   "engine_ray_bounces"},
    {0, "KS_ANTI_ALIAS",         true,  "Anti-alias:",          1, 8,    "engine_anti_aliasing"},
    {0, "KS_DOF_QUALITY",        true,  "DOF QUality:",         1, 10,   "engine_dof_quality"},
    {0, "KS_SHADHOW_QUALITY",    true,  "Shadow Quality:",      1, 10,   "engine_shadow_quality"},
    {0, "KS_CAUSTIC_QUALITY",    true,  "Caustics Quality:",    0, 10,   "engine_caustics_quality"},
    {1, "KS_MAX_RENDERING_TIME", false, "Maximum Time (secs):", 10, 3600, "progressive_max_time"},
    {1, "KS_PIXEL_BLUR",         true,  "Pixel Filter Size:",   1, 3,    "engine_pixel_blur"},
    {2, "KS_MAX_SAMPLES",        false, "Samples:",             1, 256,  "progressive_max_samples"},
    {2, "KS_PIXEL_BLUR",         true,  "Pixel Filter Size:",   1, 3,    "engine_pixel_blur"},
};

// The check boxes of mode 0; the other two modes have none. The names serve as keys for the kept
// widgets, so their spelling matters.
const struct {
    const char *name;
    const char *label;
    const char *optionKey;
} kRenderChecks[] = {
    {"KS_SHARP_SHADOWS",      "Sharp Shadows",             "engine_sharp_shadows"},
    {"KS_SHARP_TEXT_FILTER",  "Sharpen Texture Filtering", "engine_sharper_texture_filtering"},
    {"KS_CLOBAL_ILLUM_CACHE", "Global Illumination Cache", "engine_global_illumination_cache"},
};
// clang-format on

const char *const kRenderModeNames[] = {"Custom", "Maximum Time", "Maximum Samples"};

} // namespace

// ---- The referenced-file scan ---------------------------------------------------

keyShotContentThread::keyShotContentThread(QObject *parent) : WorkerThread(parent) {
    setObjectName(QStringLiteral("keyShotContentThread"));
}

// Qt does not allow a running QThread to be destroyed, so this waits. It does not ask the scan to
// stop; the form's destructor does that first to keep the wait short.
keyShotContentThread::~keyShotContentThread() {
    wait();
}

// The inputs are stored before start(), and a call during a scan is ignored, so run() can read
// both members without a lock.
void keyShotContentThread::begin(const QString &sceneFolder, const QJsonArray &referenceFiles) {
    if (isRunning()) return;
    sceneFolder_ = sceneFolder;
    referenceFiles_ = referenceFiles;
    start();
}

// Makes one record per path, in list order, and counts as it goes. With a 100-byte file in the
// scene folder, a 50-byte file outside it and one that is not there, the result is total 3,
// external 1, missing 1 and 150 bytes. The interruption flag is looked at between files, so a file
// already begun is finished first.
void keyShotContentThread::run() {
    const KivThreadRunEnd runEnd(this);
    const uint total = uint(referenceFiles_.size());
    uint external = 0, missing = 0;
    quint64 totalBytes = 0;
    for (uint i = 0; i < total && !isInterruptionRequested(); ++i) {
        const QString path = referenceFiles_.at(int(i)).toString();
        KIV_CONTAINER *file = krvContainerSceneAssetFile();
        // A file without a record is skipped uncounted, so the table can hold fewer rows than
        // total.
        if (!file) continue;
        const QByteArray pathBytes = path.toUtf8();
        // Name and folder from the text, so a missing file still shows them.
        KIV_PATH parts = {};
        kivPathParseAs(&parts, pathBytes.constData(), 0);
        // A negative size means the file could not be found or measured and marks it missing. An
        // empty file has size 0 and counts as present.
        const int64_t size = kivFileGetSize(pathBytes.constData());
        kivContainerSet(file, KRV_SCENE_ASSET_FILE_INDEX, i + 1);
        kivContainerSetString(file, KRV_SCENE_ASSET_FILE_NAME, parts.fileName ? parts.fileName : "");
        kivContainerSetString(file, KRV_SCENE_ASSET_FILE_FOLDER, parts.folder ? parts.folder : "");
        kivContainerSetString(file, KRV_SCENE_ASSET_FILE_PATH, pathBytes.constData());
        kivContainerSetUint64(file, KRV_SCENE_ASSET_FILE_SIZE, uint64_t(size));
        kivPathReleaseAs(&parts);
        if (size >= 0) {
            // Files outside the scene folder count towards the bytes as well. External is only
            // tested for files that exist, so a record carries one of the two states at most.
            totalBytes += quint64(size);
            // Whole path elements: a file of /scenes2 is not inside /scenes.
            if (!pathBelowFolder(sceneFolder_, path)) {
                kivContainerFlagSet2(file, KRV_SCENE_ASSET_FILE_STATE, kAssetExternal);
                ++external;
            }
        } else {
            kivContainerFlagSet2(file, KRV_SCENE_ASSET_FILE_STATE, kAssetMissing);
            ++missing;
        }
        // The record travels inside a handle with its own way of being freed, so it has an owner
        // until the slot releases it to the table model.
        const RecordHandle handle(file, RecordHandle::freeLater);
        // Paired with takeOver() in keyShotContentSlot: one call before each emitted record, one
        // for each record received. An emit added without it would upset the balance.
        handOver();
        emit keyShotContentSignal(handle, i, total);
    }
    // Sent after an interruption too, with the counts reached so far but the full total. It is
    // queued behind the records to the same receiver, so the totals arrive after the last row.
    emit keyShotContentDoneSignal(total, external, missing, totalBytes);
}

// ---- The submit thread ------------------------------------------------------------

keyShotSubmitThread::keyShotSubmitThread(QObject *parent)
    : WorkerThread(parent), scope_(krvCloudRequestScopeCreate()) {
    setObjectName(QStringLiteral("keyShotSubmitThread"));
}

// The order matters: the abort ends a request under way, the wait lets run() return, and only then
// may the scope be freed, since run() binds it.
keyShotSubmitThread::~keyShotSubmitThread() {
    stop();
    wait();
    krvCloudRequestScopeFree(scope_);
}

// Only aborts the scope's requests and returns at once. A caller that needs the thread ended must
// also call wait().
void keyShotSubmitThread::stop() {
    krvCloudRequestScopeAbort(scope_);
}

// False means a submission is still running and the job was not taken, so it stays with the
// caller. After true the record belongs to the thread, whose run() puts it in a handle.
bool keyShotSubmitThread::submit(KIV_CONTAINER *job) {
    if (isRunning()) return false;
    job_ = job;
    start();
    return true;
}

void keyShotSubmitThread::run() {
    const KivThreadRunEnd runEnd(this);
    // The member is cleared as soon as the record is taken over, so no pointer is left behind to a
    // record that goes out with the signal.
    KIV_CONTAINER *job = job_;
    job_ = nullptr;
    const RecordHandle handle(job, RecordHandle::freeLater);
    // Not logged in (no farm server in the session): KRV_CLOUD_STATUS_ERROR.
    krvCloudRequestScopeBind(scope_);
    const KRV_CLOUD_STATUS status = submitJobContainer(job);
    // Unbinds the scope once the request is over, so that the thread does not end with it still
    // bound.
    krvCloudRequestScopeBind(nullptr);
    // The record and status go first, the plain done signal second; the form connects them in
    // different ways, so the first slot has finished before the second signal is sent.
    emit keyShotSubmitSignal(handle, int(status));
    emit keyShotSubmitDoneSignal();
}

// ---- The form ---------------------------------------------------------------------

QVariant assetCellColour(QTableView *, KIV_CONTAINER *row, TableViewColumn *column, const QModelIndex &,
                         int role, void *) {
    // Colours the text of the file name column only. An invalid QVariant leaves the view's own
    // colour, which is also what a file present inside the scene folder gets.
    if (role != Qt::ForegroundRole || !row || !column || column->fieldId != KRV_SCENE_ASSET_FILE_NAME)
        return QVariant();
    // Yellow for external files, red for missing ones; the scan sets at most one of these flags on
    // a record.
    if (kivContainerIsFlagSet2(row, KRV_SCENE_ASSET_FILE_STATE, kAssetExternal))
        return QBrush(QColor(255, 255, 0));
    if (kivContainerIsFlagSet2(row, KRV_SCENE_ASSET_FILE_STATE, kAssetMissing))
        return QBrush(QColor(255, 0, 0));
    return QVariant();
}

// The order of steps carries the form: contentThread_ is connected before loadRequestValues()
// starts it, and buildPanels() runs before loadRequestValues(), which both fills the rows and
// changes the request the rows were chosen by.
DialogJobFormKeyShot::DialogJobFormKeyShot(const PluginSession &session, const QJsonObject &request,
                                           QWidget *parent)
    : QDialog(parent), JobFormOptionRows(nullptr, true) {
    buildLayout();
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

    request_ = request;
    // Kept as the plug-in sent it. The destructor removes this same text from
    // openAeProjectFolders, so it must not be replaced by sceneFolder_, which comes from parsing
    // the scene path.
    projectFolder_ = jsonObjectString(request_, QStringLiteral("projectFolder"));
    show();

    setStyleSheet(QStringLiteral(
        "QToolTip { color: black; background-color: #fdfd96;border:  1px solid rgb(72,72,72);}"));
    pushButtonSubmit_->setStyleSheet(QStringLiteral("QPushButton {background-color: rgb(45,140,235);}"));
    // Both buttons stay off until keyShotContentDoneSlot has the scan's result.
    pushButtonSubmit_->setEnabled(false);
    pushButtonCancel_->setEnabled(false);

    const QString title =
        QStringLiteral("%1: %2 Job Submission - %3:%4")
            .arg(loginTitleText(),
                 QString::fromUtf8(krvCloudTemplateShortName(int32_t(KRV_TEMPLATE_KEYSHOT))), versionText(),
                 session.pluginVersion);
    buildTitleBar(3, KRV_TEMPLATE_KEYSHOT, labelLogo_, title, labelTitle_, pushButtonMinimize_, this);

    panel_ = addJobFormPanel(scrollArea_, this);

    contentThread_ = new keyShotContentThread(this);
    // Queued, so the slots run on the GUI thread, where the table and the progress bar may be
    // touched, and in the order of the signals.
    connect(contentThread_, &keyShotContentThread::keyShotContentSignal, this,
            &DialogJobFormKeyShot::keyShotContentSlot, Qt::QueuedConnection);
    connect(contentThread_, &keyShotContentThread::keyShotContentDoneSignal, this,
            &DialogJobFormKeyShot::keyShotContentDoneSlot, Qt::QueuedConnection);

    applicationTemplateJson(template_, KRV_TEMPLATE_KEYSHOT, 1);
    const QJsonObject schema = template_.value(QStringLiteral("schema")).toObject();
    if (!schema.isEmpty())
        buildPanels(schema.value(QStringLiteral("generalOptions")).toObject(),
                    schema.value(QStringLiteral("specificOptions")).toObject());
    loadRequestValues();

    submitThread_ = new keyShotSubmitThread(this);
    // A direct connection runs keyShotSubmitSlot on the submit thread, inside the emit, so that
    // slot must not touch widgets. Work on the window belongs in keyShotSubmitDoneSlot, which is
    // queued to the GUI thread.
    connect(submitThread_, &keyShotSubmitThread::keyShotSubmitSignal, this,
            &DialogJobFormKeyShot::keyShotSubmitSlot, Qt::DirectConnection);
    connect(submitThread_, &keyShotSubmitThread::keyShotSubmitDoneSignal, this,
            &DialogJobFormKeyShot::keyShotSubmitDoneSlot, Qt::QueuedConnection);

    // No After Effects form opens for this folder while the form is open.
    openAeProjectFolders.append(projectFolder_);
    translateDialog(this);
    // Last, so that a stored geometry wins over the 692 by 566 set in buildLayout().
    restoreWindowGeometry(QLatin1String(kGeometryName), this);
}

DialogJobFormKeyShot::~DialogJobFormKeyShot() {
    // A submission under way is ended first: a silent farm must not hold the close.
    submitThread_->stop();
    submitThread_->wait();
    // The scan tests this flag between files; without it the wait below would last for the rest of
    // the list.
    contentThread_->requestInterruption();
    contentThread_->wait();
    openAeProjectFolders.removeAll(projectFolder_);
    saveWindowGeometry(QLatin1String(kGeometryName), this);
}

// Makes only the fixed frame: title row, scroll area and buttons. The constructor puts the panel
// into scrollArea_ afterwards, so this has to run first.
void DialogJobFormKeyShot::buildLayout() {
    setObjectName(QStringLiteral("DialogJobFormKeyShot"));
    resize(692, 566);
    setSizeGripEnabled(true);
    setWindowTitle(QStringLiteral("KeyShot Job Submit"));
    auto *layout = new QVBoxLayout(this);

    const TitleRow titleRow = addJobFormTitleRow(this, layout);
    labelLogo_ = titleRow.logo;
    labelTitle_ = titleRow.title;
    pushButtonMinimize_ = titleRow.button;
    pushButtonMinimize_->setIcon(QIcon(QStringLiteral(":/icons/resources/minimize_icon.png")));

    scrollArea_ = addWindowScrollArea(this, layout);

    const ButtonRow buttons =
        addButtonRow(this, layout, QStringLiteral("Submit"), QStringLiteral("pushButtonSubmit"),
                     QStringLiteral("pushButtonCancel"));
    pushButtonSubmit_ = buttons.accept;
    pushButtonCancel_ = buttons.cancel;
    layout->addWidget(sunkenLine(this));

    connect(pushButtonSubmit_, &QPushButton::clicked, this,
            &DialogJobFormKeyShot::on_pushButtonSubmit_clicked);
    connect(pushButtonMinimize_, &QPushButton::clicked, this,
            &DialogJobFormKeyShot::on_pushButtonMinimize_clicked);
}

// Adds the sections from top to bottom in the order of the calls. Which rows appear depends on the
// template's options, the session and the request as it was sent.
void DialogJobFormKeyShot::buildPanels(const QJsonObject &general, const QJsonObject &specific) {
    // One snapshot is held for the whole method, so the values stay alive and agree with each
    // other even if the session changes meanwhile.
    const std::shared_ptr<const SessionValues> session = sessionState();

    xPanelSection *project = panel_->addSection(QStringLiteral("      Project settings"), 0);
    addOptionCombo(project, general, QStringLiteral("appProfile"), QStringLiteral("KeyShot version:"));
    // qobject_cast gives null for a missing row as well as for another kind of widget, so the row
    // is locked only when it is there.
    if (auto *edit = qobject_cast<QLineEdit *>(
            addOptionLineEdit(project, general, QStringLiteral("projectFolder"),
                              QStringLiteral("Project Folder:"), QStringLiteral("< project folder path >"))))
        edit->setReadOnly(true);
    if (auto *edit = qobject_cast<QLineEdit *>(
            addOptionLineEdit(project, general, QStringLiteral("sceneFile"), QStringLiteral("Scene File:"),
                              QStringLiteral("< scene file >"))))
        edit->setReadOnly(true);
    addOptionFolderEdit(project, general, QStringLiteral("outputFolder"), QStringLiteral("Output Folder:"),
                        QStringLiteral("< output folder path >"));

    xPanelSection *job = panel_->addSection(QStringLiteral("       Job submission settings"), 0);
    addOptionLineEdit(job, general, QStringLiteral("jobId"), QStringLiteral("Job ID:"),
                      QStringLiteral("< job identifier >"));
    addOptionLineEdit(job, general, QStringLiteral("jobDescription"), QStringLiteral("Job description:"),
                      QStringLiteral("< brief job description >"));
    addOptionCombo(job, general, QStringLiteral("deliveryMethod"), QStringLiteral("Delivery Method:"));
    addOptionCombo(job, general, QStringLiteral("renderQueue"), QStringLiteral("Render Queue:"));
    addOptionCombo(job, general, QStringLiteral("pool"), QStringLiteral("Render Pool:"));
    // Shown only: GPU use follows the render engine.
    addOptionCheckLine(job, specific, QStringLiteral("useGpu"), QStringLiteral("Enable GPU Rendering"));
    // The row is left out only when the session hides it and does not override that: hide true
    // with override true still shows it.
    if (!session->hideFramesPerSlice || session->overrideFramesPerSlice)
        addOptionSpinBox(job, general, QStringLiteral("framePerSlice"),
                         QStringLiteral("Frames Per Slice (chunk):"), 0, 1000, 1, 100);

    // An end frame of 0 means a still image, which gets no frame rows. This relies on running
    // before loadRequestValues(), which changes that 0 to 1 in request_.
    if (jsonObjectInt(request_, QStringLiteral("endFrame")) != 0) {
        xPanelSection *frames = panel_->addSection(QStringLiteral("       Render Frame Settings"), 0);
        addOptionLineEdit(frames, general, QStringLiteral("frameList"), QStringLiteral("Frame List:"),
                          QStringLiteral("< frame list: ex: 2:5,7:10,11,14-17 >"));
        addOptionSpinBox(frames, general, QStringLiteral("startFrame"), QStringLiteral("Starting Frame:"), 0,
                         1000000000, 1, 100);
        addOptionSpinBox(frames, general, QStringLiteral("endFrame"), QStringLiteral("Ending Frame:"), 0,
                         1000000000, 1, 100);
        // The minimum is 1, as a step of 0 would never move on from the starting frame.
        addOptionSpinBox(frames, general, QStringLiteral("stepFrame"), QStringLiteral("Step Frame:"), 1,
                         1000000000, 1, 100);
    }

    buildRenderRows(panel_->addSection(QStringLiteral("       Render Options"), 0));

    xPanelSection *image = panel_->addSection(QStringLiteral("      Image Output Settings"), 0);
    addOptionLineEdit(image, specific, QStringLiteral("imagePrefix"), QStringLiteral("Image Prefix:"),
                      QStringLiteral("< image prefix >"));
    addOptionCombo(image, specific, QStringLiteral("imageFormat"), QStringLiteral("Image Format:"));
    addOptionSpinBox(image, specific, QStringLiteral("imageWidth"), QStringLiteral("Image Width:"), 0, 320000,
                     0, 100);
    addOptionSpinBox(image, specific, QStringLiteral("imageHeight"), QStringLiteral("Image Height:"), 0,
                     200000, 0, 100);

    if (session->jobEmailReportEnabled) {
        xPanelSection *extra =
            panel_->addSection(QStringLiteral("      Extra Options"), xPanelTitle::kCollapsed);
        addOptionCheckLine(extra, general, QStringLiteral("jobEmailReport"),
                           QStringLiteral("Email Job Completion Report"));
    }

    xPanelSection *content = panel_->addSection(QStringLiteral("      External Content"), 0);
    // The file table and its progress bar are entered in widgets_, through which
    // loadRequestValues() and the scan's slots reach them by name.
    addFootageRows(panel_, content, &widgets_);
}

// Shows the engine and mode as read-only text, then adds only the sliders and check boxes that the
// scene's mode uses, with their values from "renderOptions".
void DialogJobFormKeyShot::buildRenderRows(xPanelSection *section) {
    QLineEdit *engine = panel_->addLineEdit(section, QStringLiteral("renderEngine"),
                                            QStringLiteral("Render engine"), QString(), QString());
    engine->setReadOnly(true);
    QLineEdit *mode = panel_->addLineEdit(section, QStringLiteral("render_mode"),
                                          QStringLiteral("Render mode:"), QString(), QString());
    mode->setReadOnly(true);

    const QJsonValue engineValue = request_.value(QStringLiteral("renderEngine"));
    // A missing or non-numeric engine becomes -1 and, unsigned, 4294967295. That matches neither
    // pair below, so the text stays empty and gpuRender_ is left alone.
    const uint32_t engineNumber = uint32_t(engineValue.toInt(-1));
    if (engineNumber == 0 || engineNumber == 1) {
        engine->setText(QStringLiteral("CPU"));
    } else if (engineNumber == 3 || engineNumber == 4) {
        engine->setText(QStringLiteral("GPU"));
        gpuRender_ = true;
    }

    const QJsonObject options = request_.value(QStringLiteral("renderOptions")).toObject();
    const QJsonValue modeValue = options.value(QStringLiteral("render_mode"));
    // Only a JSON number counts: the text "1" gives -1, and so does 1.5, because toInt() falls
    // back to its default for a number that is not whole.
    const int modeNumber = modeValue.isDouble() ? modeValue.toInt(-1) : -1;
    // An unknown mode ends the section here with an empty mode text, no sliders and no check
    // boxes. Past this test the number is a valid index into kRenderModeNames.
    if (modeNumber < 0 || modeNumber > 2) return;
    renderMode_ = uint32_t(modeNumber);
    mode->setText(QLatin1String(kRenderModeNames[modeNumber]));

    for (const RenderSlider &row : kRenderSliders) {
        // Mode 2, for example, passes two rows of the table: Samples and Pixel Filter Size.
        if (row.mode != renderMode_) continue;
        const QString name = QLatin1String(row.name);
        // An option that is not in the request reads as 0, which can lie below the row's minimum.
        const double value = options.value(QLatin1String(row.optionKey)).toDouble();
        // Only the Maximum Time row gets a unit: it is the one whole-number row of mode 1, while
        // the pixel filter row there is fractional.
        const QString unit = row.mode == 1 && !row.fractional ? QStringLiteral("secs") : QString();
        QSlider *slider =
            row.fractional
                ? panel_->addDoubleSlider(section, name, QLatin1String(row.label), QString(), row.minimum,
                                          row.maximum, value, kFractionDenominator, unit)
                : panel_->addIntSlider(section, name, QLatin1String(row.label), QString(), int(row.minimum),
                                       int(row.maximum), int(value), unit);
        keep(name, slider);
    }
    if (renderMode_ != 0) return;
    for (const auto &check : kRenderChecks) {
        QCheckBox *box = panel_->addCheckBoxLine(section, QLatin1String(check.name),
                                                 QLatin1String(check.label), QString());
        box->setChecked(options.value(QLatin1String(check.optionKey)).toBool());
        keep(QLatin1String(check.name), box);
    }
}

// Puts the request's values and the defaults derived from them into the rows, then sets up the
// file table and starts the scan. Lookups by rowWidget() are tested for null, since a row may not
// have been built.
void DialogJobFormKeyShot::loadRequestValues() {
    const QString scenePath = jsonObjectString(request_, QStringLiteral("sceneFile"));
    // Read before request_ is changed below. The folder and frame choices further down use this
    // copy, in which 0 still means a still image.
    const int32_t endFrame = jsonObjectInt(request_, QStringLiteral("endFrame"));
    const int32_t version = jsonObjectInt(request_, QStringLiteral("keyShotVersion"));

    if (endFrame == 0) {
        // A still image.
        request_.insert(QStringLiteral("frameList"), QString());
        // A still image is described as frames 1 to 1 with step 1, one frame in all.
        for (const char *key : {"startFrame", "endFrame", "stepFrame"})
            request_.insert(QLatin1String(key), 1);
    }

    if (auto *profiles = qobject_cast<QComboBox *>(rowWidget(QStringLiteral("appProfile")))) {
        // The first profile naming the version as a whole number ("KeyShot 19"
        // is not version 9), else the first holding its digits at all.
        const QRegularExpression whole(QStringLiteral("(^|\\D)%1(\\D|$)").arg(version));
        // With version 9 and the entries "KeyShot 19" and "KeyShot 9", the first fails because a
        // digit stands before the 9, the second matches, and found becomes 1. The loop ends at the
        // first match.
        int found = -1;
        for (int i = 0; i < profiles->count() && found < 0; ++i)
            if (whole.match(profiles->itemText(i)).hasMatch()) found = i;
        if (found < 0)
            found = profiles->findText(QString::number(version), Qt::MatchContains | Qt::MatchCaseSensitive);
        if (found >= 0) {
            profiles->setCurrentIndex(found);
        } else {
            // Shown once the form is up: request 22 is answered first.
            QTimer::singleShot(0, this, [this] {
                // The timer is bound to this form, so the alert is dropped if the form is
                // destroyed before the event loop gets to it.
                DialogMessageBox::openAlert(
                    QStringLiteral("Unable to detect version of KeyShot being used. Set 'KeyShot version' "
                                   "profile manually."),
                    QString(), this);
            });
        }
    }

    // The scene's parts are known only when the file exists.
    KIV_PATH scene = {};
    kivPathParse(&scene, scenePath.toUtf8().constData());
    sceneFolder_ = pathText(scene.fileName ? scene.folder : nullptr);
    const QString sceneName = pathText(scene.fileName);
    // A path without a separate base name falls back to the whole file name, so the job id and
    // description still name the scene.
    const QString baseName = pathText(scene.baseName ? scene.baseName : scene.fileName);
    // The parts point into the parsed path; pathText() has copied them into QStrings by now, so
    // the release must stay below those lines.
    kivPathRelease(&scene);

    panel_->setLineEditText(QStringLiteral("projectFolder"), sceneFolder_);
    // A scene in /work/car gets /work/car/Animations with an end frame of 120 and
    // /work/car/Renderings with 0.
    panel_->setLineEditText(
        QStringLiteral("outputFolder"),
        sceneFolder_ + (endFrame != 0 ? QStringLiteral("/Animations") : QStringLiteral("/Renderings")));
    panel_->setLineEditText(QStringLiteral("sceneFile"), sceneName);

    KivraneCStore store;
    // Farm id, random part and scene name, all in lower case: farm "F1" and scene "Car" give
    // "f1_", the random hex, then "_car". The random part keeps two submissions of one scene
    // apart.
    panel_->setLineEditText(
        QStringLiteral("jobId"),
        QStringLiteral("%1_%2_%3")
            .arg(sessionState()->renderFarmId, QString::fromLatin1(kivEncryptRandomHex(5, &store)), baseName)
            .toLower());
    panel_->setLineEditText(QStringLiteral("jobDescription"),
                            QStringLiteral("Render submission for scene '%1'").arg(baseName));

    const QStringList frameRows = {QStringLiteral("startFrame"), QStringLiteral("endFrame"),
                                   QStringLiteral("stepFrame"), QStringLiteral("frameList")};
    // The four rows are filled together or not at all. For a still image buildPanels() made none
    // of them, so the block is skipped.
    bool allFrameRows = true;
    for (const QString &name : frameRows)
        allFrameRows = allFrameRows && widgets_.contains(name);
    if (allFrameRows) {
        // An animation starts with its whole range: an end frame of 120 gives 1 to 120 with step
        // 1. A start or step frame in the request is not used here.
        panel_->setIntValue(QStringLiteral("startFrame"), 1);
        panel_->setIntValue(QStringLiteral("endFrame"), endFrame != 0 ? endFrame : 1);
        panel_->setIntValue(QStringLiteral("stepFrame"), 1);
        if (endFrame == 0)
            for (const QString &name : frameRows)
                panel_->setWidgetEnabled(name, false);
    }

    panel_->setLineEditText(QStringLiteral("imagePrefix"),
                            jsonObjectString(request_, QStringLiteral("imagePrefix")));
    // The size rows are written only if they were built.
    if (widgets_.contains(QStringLiteral("imageWidth")))
        panel_->setIntValue(QStringLiteral("imageWidth"),
                            jsonObjectInt(request_, QStringLiteral("imageWidth")));
    if (widgets_.contains(QStringLiteral("imageHeight")))
        panel_->setIntValue(QStringLiteral("imageHeight"),
                            jsonObjectInt(request_, QStringLiteral("imageHeight")));

    auto *table = qobject_cast<QTableView *>(rowWidget(QStringLiteral("assetList")));
    if (!table) return;
    // The form is the model's parent and so frees it, after the destructor has ended the scan that
    // feeds it.
    assetModel_ = new CTableViewModel(this);
    assetModel_->addColumn(KRV_SCENE_ASSET_FILE_INDEX, QString(), QString(), 0);
    assetModel_->addColumn(KRV_SCENE_ASSET_FILE_NAME, QStringLiteral("File"), QString(),
                           TABLE_COLUMN_ALIGN_LEFT);
    assetModel_->addColumn(KRV_SCENE_ASSET_FILE_FOLDER, QStringLiteral("Path"), QString(),
                           TABLE_COLUMN_ALIGN_LEFT);
    assetModel_->addColumn(KRV_SCENE_ASSET_FILE_SIZE, QStringLiteral("Size"), QString(), 0);
    assetModel_->setupView(KRV_SCENE_ASSET_FILE_INDEX, table, assetCellColour, nullptr);
    // The names and sizes keep what they need as the rows come; the folders take the rest of the width.
    table->horizontalHeader()->setStretchLastSection(false);
    for (uint32_t field : {KRV_SCENE_ASSET_FILE_INDEX, KRV_SCENE_ASSET_FILE_NAME, KRV_SCENE_ASSET_FILE_SIZE})
        assetModel_->setColumnResizeMode(field, QHeaderView::ResizeToContents);
    assetModel_->setColumnResizeMode(KRV_SCENE_ASSET_FILE_FOLDER, QHeaderView::Stretch);
    // Started last, when the model and its columns are ready for the first record. An empty file
    // list still goes through the thread, whose done signal then enables the buttons.
    contentThread_->begin(sceneFolder_, request_.value(QStringLiteral("referenceFiles")).toArray());
}

// Adds one scanned file to the table and moves the bar. takeOver() comes before the early return,
// so it answers the worker's handOver() even when the record is not used.
void DialogJobFormKeyShot::keyShotContentSlot(RecordHandle fileCon, uint cur, uint total) {
    contentThread_->takeOver();
    if (!assetModel_) return;
    if (auto *bar = qobject_cast<QProgressBar *>(rowWidget(QStringLiteral("FootageProgressBar")))) {
        bar->setMinimum(0);
        bar->setMaximum(int(total));
        // cur counts from 0, so with 4 files the bar shows 0 to 3 and is filled by the done slot.
        bar->setValue(int(cur));
    }
    // release() passes the record from the handle to the model; without it both would count as its
    // owner.
    if (fileCon) assetModel_->AddContainer(fileCon.release());
}

// Shows the totals, then opens the form for submission. The file count is taken from the table and
// not from the signal's total, so it agrees with the rows shown.
void DialogJobFormKeyShot::keyShotContentDoneSlot(uint, uint external, uint missing, quint64 totalBytes) {
    panel_->labelView(QStringLiteral("FootageData"))
        ->setText(QString::asprintf("Details: Files: %u   External: %u    Missing: %u    Bytes: %s",
                                    uint(assetModel_ ? assetModel_->rowCount() : 0), external, missing,
                                    formatThousands(totalBytes).toUtf8().constData()));
    if (auto *bar = qobject_cast<QProgressBar *>(rowWidget(QStringLiteral("FootageProgressBar"))))
        bar->setValue(bar->maximum());
    externalCount_ = external;
    missingCount_ = missing;
    // The callback below keeps its own copy of this lambda, because the answer may come after this
    // slot has returned.
    const auto ready = [this] {
        pushButtonSubmit_->setEnabled(true);
        pushButtonCancel_->setEnabled(true);
    };
    // A scene with unsaved changes keeps both buttons off until the question is answered: yes
    // enables them, no closes the form.
    if (!jsonObjectBool(request_, QStringLiteral("isSceneChanged"))) {
        ready();
        return;
    }
    DialogMessageBox::openQuestion(
        QStringLiteral(" Scene should be saved before render submission.\n\n Continue without saving?\n\n"),
        QString(), this, [this, ready](bool yes) {
            if (yes)
                ready();
            else
                close();
        });
}

void DialogJobFormKeyShot::on_pushButtonMinimize_clicked() {
    // Closes the form and does not minimize it.
    close();
}

// Without a system title bar the window is moved through drag_: the press first, then each move.
void DialogJobFormKeyShot::mousePressEvent(QMouseEvent *event) {
    drag_.press(event);
}

void DialogJobFormKeyShot::mouseMoveEvent(QMouseEvent *event) {
    drag_.move(this, event);
}
