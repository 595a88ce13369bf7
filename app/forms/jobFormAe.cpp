// The After Effects job form's window, rows, compositions and footage table;
// the submission is in aeSubmit.cpp, the composition editor in aeCompEdit.cpp.
// The project scan runs on AssetParseThread over copies of its three inputs,
// so Submit may write the request while the scan still runs.
#include "forms/jobFormAe.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QHeaderView>
#include <QTableView>
#include <QTimer>

#include "CTableViewModel.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneRegistry.h"
#include "KivraneUtils.h"
#include "KorvalinContainers.h"
#include "common/appMessageBox.h"
#include "forms/appSchemaRows.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"
#include "plugins/appTemplateSchema.h"
#include "cloudApiTransfer.h"
#include "forms/aeCompEdit.h"
#include "korvalin.h"
#include "submit/appJobRecord.h"
#include "uiFormat.h"
#include "uiRecordText.h"
#include "uiTranslatePass.h"
#include "common/appWindowParts.h"
#include "common/appWindowGeometry.h"
#include "common/appTexts.h"
#include "session/appRegistry.h"
#include "xPanelsWidget.h"
#include "submit/appJobSubmit.h"

using namespace AeComp;

// Turns a plug-in's request into a window of job options, compositions and footage, and lets a
// worker thread send the finished job records. The constructor shows the bare window, builds the
// rows from the template's schema and then fills them, so each filling step finds its widgets by
// the names given before. Composition records are parsed from JSON into a table model, where the
// menu toggles them in place or hands one to the editor. Scan results arrive as queued signals,
// and the last of them decides whether Submit is enabled. On destruction both workers are told to
// end, then waited for, and only then is the scan's output file removed.
const QString kAeFramePlaceholder = QStringLiteral("[#####]");

namespace {

// Restoring in the constructor and saving in the destructor must use this same name, or the window
// would forget its place.
const char kGeometryName[] = "DialogJobFormAfterEffects";

QStringList extensionList(const char *text) {
    // Lower case, because the callers compare against a lowered file name. Empty parts are dropped
    // since every string contains the empty string: a stray comma in the list would otherwise
    // match any name.
    return QString::fromLatin1(text).toLower().split(QLatin1Char(','), Qt::SkipEmptyParts);
}

bool containsAny(const QString &text, const QStringList &parts) {
    for (const QString &part : parts)
        if (text.contains(part)) return true;
    return false;
}

void offerName(QStringList *list, const QString &name) {
    // The check for duplicates is case-sensitive. Names holding "_HIDDEN" are only kept out of the
    // offered list; a composition whose first template has such a name still stores it.
    if (!list->contains(name) && !name.contains(QLatin1String("_HIDDEN"))) list->append(name);
}

uint32_t jsonUint(const QJsonObject &object, const char *key) {
    return uint32_t(jsonNumberTruncated(object.value(QLatin1String(key))));
}

QString withoutTrailingSeparators(QString path) {
    // Trims first, so that a separator followed by blanks is found too: "/proj/shots/ " becomes
    // "/proj/shots". Both separators are handled whatever the platform, and the size test leaves a
    // lone "/" standing.
    path = path.trimmed();
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
        path.chop(1);
    return path;
}

// The first choice of a general option, every choice offered to the list.
QString firstChoice(const QJsonObject &general, const char *option, QStringList *list) {
    // A missing option or one of another type falls through as an empty object and then an empty
    // array, so the list stays as it is and the result is an empty string.
    const QJsonArray choices =
        general.value(QLatin1String(option)).toObject().value(QStringLiteral("options")).toArray();
    for (const QJsonValue &choice : choices)
        if (!list->contains(choice.toString())) list->append(choice.toString());
    return choices.isEmpty() ? QString() : choices.first().toString();
}

} // namespace

void aeSetOutputType(KIV_CONTAINER *comp) {
    QString name = recordText(comp, KRV_AE_COMP_OUTPUT_FILE_NAME);
    // Only the copy is lowered for matching; the name written back keeps its own case.
    const QString lower = name.toLower();
    uint32_t type = kNone;
    // Video is tested first, so a name that matches both extension lists counts as video. A name
    // matching neither keeps kNone.
    if (containsAny(lower, extensionList(kivVideoExtensions()))) {
        type = kVideo;
    } else if (containsAny(lower, extensionList(kivImageExtensions()))) {
        type = kImageSequence;
        // This test makes the call repeatable: with png among the image extensions, "shot.png"
        // becomes "shot_[#####].png" the first time and is left alone the next.
        if (!name.contains(kAeFramePlaceholder)) {
            name.replace(QLatin1Char('.'), QLatin1Char('_') + kAeFramePlaceholder + QLatin1Char('.'));
            setRecordText(comp, KRV_AE_COMP_OUTPUT_FILE_NAME, name);
        }
    }
    kivContainerSet(comp, KRV_AE_COMP_MEDIA_TYPE, type);
}

QList<KIV_CONTAINER *> aeCompositionsFromJson(const QByteArray &json, const QJsonObject &general,
                                              AeCompLists *lists) {
    QList<KIV_CONTAINER *> comps;
    // Read once for the whole list. The value -1 counts as not set and gives one frame per slice;
    // any other value is stored as it is.
    const int32_t defaultSlice = kivRegistryGetValue(programRegistryKey(), "aeDefaultFramesPerSlice");
    // Text that does not parse gives a null document, whose array is empty, so the loop does not
    // run and the caller gets an empty list.
    for (const QJsonValue &value : QJsonDocument::fromJson(json).array()) {
        const QJsonObject item = value.toObject();
        // Entries that are not objects turn into empty ones here and are passed over, so the
        // result can be shorter than the array.
        if (item.isEmpty()) continue;
        KIV_CONTAINER *comp = krvContainerAeComp();
        if (!comp) continue;
        // The compositions table is keyed on this index, which is why it is taken from the list
        // and not counted here.
        kivContainerSet(comp, KRV_AE_COMP_RENDER_QUEUE_INDEX, jsonUint(item, "renderQueueIndex"));
        setRecordText(comp, KRV_AE_COMP_COMP_NAME, jsonObjectString(item, QStringLiteral("compName")));
        // Cleared first, so that the field stays without a value when the entry brings no render
        // settings template.
        kivContainerClear(comp, KRV_AE_COMP_RENDER_SETTINGS);
        kivContainerSet(comp, KRV_AE_COMP_START_FRAME, jsonUint(item, "startFrame"));
        kivContainerSet(comp, KRV_AE_COMP_END_FRAME, jsonUint(item, "endFrame"));
        kivContainerSet(comp, KRV_AE_COMP_SKIP_FRAMES, jsonUint(item, "skipFrames"));
        kivContainerSet(comp, KRV_AE_COMP_FRAMES_PER_SLICE, defaultSlice != -1 ? uint32_t(defaultSlice) : 1u);
        // The flags start at zero for every type; further down only image sequences get the stored
        // video defaults on top.
        kivContainerSet(comp, KRV_AE_COMP_VIDEO_FLAGS, 0);
        // Status 3015 starts the composition enabled; every other value starts it disabled, and
        // the user can toggle it in the table.
        kivContainerSet(comp, KRV_AE_COMP_COMP_STATE,
                        jsonUint(item, "status") == 3015 ? kEnabled : kDisabled);

        // The first template becomes the composition's own setting, while all of them are offered
        // to the editor. The shared list grows over all compositions, so the editor can offer a
        // name that came with another one.
        const QJsonArray renderSettings = item.value(QStringLiteral("rsTemplates")).toArray();
        if (!renderSettings.first().toObject().isEmpty())
            setRecordText(comp, KRV_AE_COMP_RENDER_SETTINGS,
                          jsonObjectString(renderSettings.first().toObject(), "name"));
        for (const QJsonValue &entry : renderSettings)
            if (!entry.toObject().isEmpty())
                offerName(&lists->renderSettings, jsonObjectString(entry.toObject(), QStringLiteral("name")));

        const QJsonArray outputModules = item.value(QStringLiteral("omTemplates")).toArray();
        // Taking the first element of an empty array is allowed in Qt: it gives an undefined
        // value, which becomes an empty object. Folder, module and file name are then left unset.
        const QJsonObject firstModule = outputModules.first().toObject();
        if (!firstModule.isEmpty()) {
            setRecordText(comp, KRV_AE_COMP_OUTPUT_FOLDER,
                          withoutTrailingSeparators(jsonObjectString(firstModule, QStringLiteral("path"))));
            setRecordText(comp, KRV_AE_COMP_OUTPUT_MODULE,
                          jsonObjectString(firstModule, QStringLiteral("name")));
            setRecordText(comp, KRV_AE_COMP_OUTPUT_FILE_NAME,
                          jsonObjectString(firstModule, QStringLiteral("fileName")));
        }
        // The module names to offer lie one level deeper than the render settings names: each
        // output module carries its own omTemplateNames array.
        for (const QJsonValue &entry : outputModules)
            for (const QJsonValue &name : entry.toObject().value(QStringLiteral("omTemplateNames")).toArray())
                if (!name.toObject().isEmpty())
                    offerName(&lists->outputModules,
                              jsonObjectString(name.toObject(), QStringLiteral("name")));

        // Must follow the file name set above, since the type is derived from it, and must precede
        // the test on the next line, which reads that type.
        aeSetOutputType(comp);
        if (KIV_CONTAINER_GET(comp, KRV_AE_COMP_MEDIA_TYPE) == kImageSequence) aeApplyVideoDefaults(comp);
        // Runs for each composition with the same options. The lists skip what they hold, so only
        // the first composition adds choices, and with no compositions the lists stay empty.
        setRecordText(comp, KRV_AE_COMP_RENDER_QUEUE,
                      firstChoice(general, "renderQueue", &lists->renderQueues));
        setRecordText(comp, KRV_AE_COMP_RENDER_POOL, firstChoice(general, "pool", &lists->pools));
        comps.append(comp);
    }
    return comps;
}

QList<int> aeVersionProfiles(const QStringList &profiles, const QString &curWorkDir, int year) {
    QList<int> found;
    // Thirty years are tried: for 2025 that is 2015 to 2044. Years are walked in rising order, so
    // the last index found belongs to the latest year that the folder and a profile share.
    for (int y = year - 10; y <= year + 19; ++y) {
        const QString text = QString::number(y);
        if (!curWorkDir.contains(text)) continue;
        // One year can match several profiles, and each is added. The caller therefore sees more
        // than one entry when the year alone does not settle the choice.
        for (int i = 0; i < profiles.size(); ++i)
            if (profiles.at(i).contains(text)) found.append(i);
    }
    return found;
}

QStringList aeJobIds(const QString &typedId, const QStringList &compNames, const QList<bool> &enabled) {
    const QString placeholder = QStringLiteral("[compName]");
    QMap<QString, uint32_t> used;
    QStringList ids;
    for (int i = 0; i < compNames.size(); ++i) {
        // Disabled rows give no id, so the result lines up with the enabled compositions and not
        // with the table's rows. An enabled list that is too short reads as false.
        if (!enabled.value(i)) continue;
        QString id = typedId;
        // The count covers all rows, disabled ones included. With a single row
        // "12_promo_[compName]" becomes "12_promo"; the form with the underscore is removed first,
        // or a trailing "_" would be left behind.
        if (compNames.size() < 2) {
            id.remove(QLatin1Char('_') + placeholder);
            id.remove(placeholder);
        } else if (id.contains(placeholder)) {
            id.replace(placeholder, compNames.at(i).trimmed());
        } else {
            id += QLatin1Char('_') + compNames.at(i).trimmed();
        }
        // The counter is kept under the id before its suffix and starts at 0. Three rows that all
        // come to "12_promo_Main" give "12_promo_Main", "12_promo_Main_1" and "12_promo_Main_2".
        auto counter = used.find(id);
        if (counter != used.end()) {
            ++*counter;
            id += QStringLiteral("_%1").arg(*counter);
        } else {
            used.insert(id, 0);
        }
        ids << id;
    }
    return ids;
}

QVariant aeCompositionCell(QTableView *view, KIV_CONTAINER *row, TableViewColumn *column,
                           const QModelIndex &index, int role, void *) {
    if (!row || !column) return QVariant();
    const uint32_t field = column->fieldId;
    // Sorting uses the same texts as the display. The fields answered here are the four that
    // loadCompositions marks with TABLE_COLUMN_DISPLAY_CALLBACK.
    if (role == Qt::DisplayRole || role == TABLE_ROLE_SORT) {
        const uint32_t type = uint32_t(KIV_CONTAINER_GET(row, KRV_AE_COMP_MEDIA_TYPE));
        switch (field) {
        case KRV_AE_COMP_COMP_STATE:
            return QString::fromUtf8(krvEnableStateName(int(KIV_CONTAINER_GET(row, KRV_AE_COMP_COMP_STATE))));
        case KRV_AE_COMP_MEDIA_TYPE: {
            QString text = QString::fromUtf8(krvMediaTypeName(int(type)));
            // The encoder is shown only for an image sequence with kMakeVideo set; kVideoOnly
            // without it changes nothing. With both flags and an encoder named "h264" the text
            // ends in " (h264 video only)".
            const uint64_t flags = KIV_CONTAINER_GET(row, KRV_AE_COMP_VIDEO_FLAGS);
            if (type == kImageSequence && (flags & kMakeVideo))
                text += QString((flags & kVideoOnly) ? QStringLiteral(" (%1 video only)")
                                                     : QStringLiteral(" (%1)"))
                            .arg(recordText(row, KRV_AE_COMP_VIDEO_ENCODER));
            return text;
        }
        case KRV_AE_COMP_START_FRAME:
            // One column stands for two fields: it is registered under the start frame, and the
            // end frame is read from the same record, as in "0 - 249".
            return QStringLiteral("%1 - %2")
                .arg(uint32_t(KIV_CONTAINER_GET(row, KRV_AE_COMP_START_FRAME)))
                .arg(uint32_t(KIV_CONTAINER_GET(row, KRV_AE_COMP_END_FRAME)));
        case KRV_AE_COMP_FRAMES_PER_SLICE:
            // Slices are shown only where the output is not a single video; the stored number
            // stays in the record and appears again if the type changes.
            return type == kVideo
                       ? QStringLiteral("n/a")
                       : QString::number(uint32_t(KIV_CONTAINER_GET(row, KRV_AE_COMP_FRAMES_PER_SLICE)));
        default:
            return QVariant();
        }
    }
    if (field == KRV_AE_COMP_COMP_STATE && KIV_CONTAINER_GET(row, KRV_AE_COMP_COMP_STATE) == kEnabled) {
        if (role == Qt::BackgroundRole)
            return rowGradientBrush(view, index.row(), QColor(45, 140, 235), QColor(45, 140, 235));
        if (role == Qt::ForegroundRole) return QBrush(Qt::white);
    }
    return QVariant();
}

// ---- The submit thread ------------------------------------------------------------

AeSubmitThread::AeSubmitThread(QObject *parent) : WorkerThread(parent), scope_(krvCloudRequestScopeCreate()) {
    setObjectName(QStringLiteral("AeSubmitThread"));
}

AeSubmitThread::~AeSubmitThread() {
    // The order matters: stop() ends the request in flight so that the wait is short, and the
    // scope may be freed only after the wait, because run() has it bound until its end. Waiting
    // here also keeps the members alive while the thread still uses them.
    stop();
    wait();
    krvCloudRequestScopeFree(scope_);
}

void AeSubmitThread::stop() {
    // Set before the abort. In the other order the loop could come out of the aborted request,
    // still read false and go on to the next job.
    stop_ = true;
    krvCloudRequestScopeAbort(scope_);
}

bool AeSubmitThread::submit(const QList<KIV_CONTAINER *> &jobs) {
    // jobs_ is written only while the thread is not running, which is why it needs no lock. On
    // false the records still belong to the caller.
    if (isRunning()) return false;
    jobs_ = jobs;
    start();
    return true;
}

void AeSubmitThread::run() {
    const KivThreadRunEnd runEnd(this);
    // Takes the list over into a local copy and empties the member, so the records have one owner
    // for the rest of the run.
    const QList<KIV_CONTAINER *> jobs = jobs_;
    jobs_.clear();
    // Bound on the worker itself, so that the requests made in the loop belong to the scope that
    // stop() aborts from another thread. It is unbound again before the end is announced.
    krvCloudRequestScopeBind(scope_);
    for (KIV_CONTAINER *job : jobs) {
        if (!job) continue;
        // Stopped: the jobs not yet sent are not sent.
        if (stop_) {
            kivContainerFree(job, __FILE__, __LINE__);
            continue;
        }
        const RecordHandle handle(job, RecordHandle::freeLater);
        // Not logged in (no farm connection): KRV_CLOUD_STATUS_ERROR.
        const int status = int(submitJobContainer(job));
        emit AeSubmitThreadSignal(handle, status);
    }
    krvCloudRequestScopeBind(nullptr);
    emit AeSubmitThreadDoneSignal();
}

// ---- The form ---------------------------------------------------------------------

DialogJobFormAfterEffects::DialogJobFormAfterEffects(const PluginSession &session, const QJsonObject &request,
                                                     QWidget *parent)
    : QDialog(parent), JobFormOptionRows(this, false) {
    // Without a frame the system offers no title bar to drag, hence the mouse handlers at the end
    // and the title row built by hand.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    request_ = request;
    projectFolder_ = jsonObjectString(request_, QStringLiteral("projectFolder"));
    buildLayout(session);
    // Shown before the template is read and the rows are built, so the window exists from the
    // start and the later steps add to it.
    show();

    scanThread_ = new AssetParseThread(this);
    // Queued, because the scan emits from its own thread and the slots touch widgets, which only
    // the GUI thread may do.
    connect(scanThread_, &AssetParseThread::AssetParseSignal, this,
            &DialogJobFormAfterEffects::AssetParseSlot, Qt::QueuedConnection);
    connect(scanThread_, &AssetParseThread::AssetParseDoneSignal, this,
            &DialogJobFormAfterEffects::AssetParseDoneSlot, Qt::QueuedConnection);
    submitThread_ = new AeSubmitThread(this);
    // Direct, so the slot runs on the submit thread and must not touch widgets. A queued call
    // would be dropped with a form being destroyed; this one still arrives, since the destructor
    // waits for the thread while the form's members exist.
    connect(submitThread_, &AeSubmitThread::AeSubmitThreadSignal, this,
            &DialogJobFormAfterEffects::AeSubmitThreadSlot, Qt::DirectConnection);
    connect(submitThread_, &AeSubmitThread::AeSubmitThreadDoneSignal, this,
            &DialogJobFormAfterEffects::AeSubmitThreadDoneSlot, Qt::QueuedConnection);

    applicationTemplateJson(template_, KRV_TEMPLATE_AFTER_EFFECTS, 1);
    // Without a schema no rows are built and no scan starts, so Submit keeps the disabled state
    // given in buildLayout.
    const QJsonObject schema = template_.value(QStringLiteral("schema")).toObject();
    if (!schema.isEmpty()) {
        const QJsonObject general = schema.value(QStringLiteral("generalOptions")).toObject();
        // Must come first: the four steps after it look up the widgets made here by name. The scan
        // is started before the compositions are loaded, so it already works while the list is
        // read.
        buildPanels(general);
        detectVersion();
        setFixedFields();
        startScan();
        loadCompositions(general);
    }

    openAeProjectFolders.append(projectFolder_);
    // Comes after the panels, so that the rows built from the template are part of the dialog when
    // its texts are translated.
    translateDialog(this);
    restoreWindowGeometry(QLatin1String(kGeometryName), this);
}

DialogJobFormAfterEffects::~DialogJobFormAfterEffects() {
    // Both threads are told to end before either is waited for, so they wind down side by side and
    // the close takes about as long as the slower one.
    scanThread_->requestInterruption();
    submitThread_->stop();
    scanThread_->wait();
    submitThread_->wait();
    // Only after the wait: a scan still running could write the file again once it was removed.
    if (!syncListPath_.isEmpty()) QFile::remove(syncListPath_);
    openAeProjectFolders.removeAll(projectFolder_);
    saveWindowGeometry(QLatin1String(kGeometryName), this);
}

void DialogJobFormAfterEffects::buildLayout(const PluginSession &session) {
    setObjectName(QStringLiteral("DialogJobFormAfterEffects"));
    resize(650, 840);
    setMinimumWidth(650);
    setSizeGripEnabled(true);
    setWindowTitle(QStringLiteral("After Effects Job Submit"));
    setStyleSheet(QStringLiteral(
        "QToolTip { color: black; background-color: #fdfd96;border:  1px solid rgb(72,72,72);}"));
    auto *layout = new QVBoxLayout(this);

    const TitleRow titleRow = addJobFormTitleRow(this, layout);
    labelLogo_ = titleRow.logo;
    labelTitle_ = titleRow.title;
    pushButtonMinimize_ = titleRow.button;

    scrollArea_ = addWindowScrollArea(this, layout);
    layout->addWidget(sunkenLine(this));

    const ButtonRow buttons =
        addButtonRow(this, layout, QStringLiteral("Submit"), QStringLiteral("pushButtonSubmit"),
                     QStringLiteral("pushButtonCancel"));
    pushButtonSubmit_ = buttons.accept;
    pushButtonCancel_ = buttons.cancel;
    pushButtonSubmit_->setStyleSheet(QStringLiteral("QPushButton {background-color: rgb(45,140,235);}"));
    // Both buttons wait for the scan: AssetParseDoneSlot turns Cancel on in any case and Submit
    // only when the footage list is usable.
    pushButtonSubmit_->setEnabled(false);
    pushButtonCancel_->setEnabled(false);

    // All four texts go into one arg call, which fills the places in a single pass; a "%2" inside
    // the login text is therefore not taken for a placeholder.
    const QString title =
        QStringLiteral("%1: %2 Job Submission - %3:%4")
            .arg(loginTitleText(),
                 QString::fromUtf8(krvCloudTemplateShortName(int32_t(KRV_TEMPLATE_AFTER_EFFECTS))),
                 versionText(), session.pluginVersion);
    buildTitleBar(3, KRV_TEMPLATE_AFTER_EFFECTS, labelLogo_, title, labelTitle_, pushButtonMinimize_, this);

    panel_ = addJobFormPanel(scrollArea_, this);

    connect(pushButtonSubmit_, &QPushButton::clicked, this,
            &DialogJobFormAfterEffects::on_pushButtonSubmit_clicked);
    connect(pushButtonMinimize_, &QPushButton::clicked, this,
            &DialogJobFormAfterEffects::on_pushButtonMinimize_clicked);
}

void DialogJobFormAfterEffects::buildPanels(const QJsonObject &general) {
    xPanelSection *render = panel_->addSection(QStringLiteral("      General Render Options"), 0);
    addOptionCombo(render, general, QStringLiteral("appProfile"), QStringLiteral("After Effects version:"));
    // Read-only, since folder and file are given by the request and filled in by setFixedFields.
    // The cast gives null for anything but a line edit, and the row is then left as it is.
    if (auto *edit = qobject_cast<QLineEdit *>(
            addOptionLineEdit(render, general, QStringLiteral("projectFolder"),
                              QStringLiteral("Project Folder:"), QStringLiteral("< project folder path >"))))
        edit->setReadOnly(true);
    if (auto *edit = qobject_cast<QLineEdit *>(addOptionLineEdit(render, general, QStringLiteral("sceneFile"),
                                                                 QStringLiteral("Project File:"),
                                                                 QStringLiteral("< project file >"))))
        edit->setReadOnly(true);
    addOptionLineEdit(render, general, QStringLiteral("jobId"), QStringLiteral("Job ID:"),
                      QStringLiteral("< job identifier >"));
    addOptionLineEdit(render, general, QStringLiteral("jobDescription"), QStringLiteral("Job description:"),
                      QStringLiteral("< brief job description >"));
    addOptionCombo(render, general, QStringLiteral("deliveryMethod"), QStringLiteral("Delivery Method:"));

    // The row needs both the session's setting and the option in the template; if either is
    // missing, the whole section is left out.
    if (sessionState()->jobEmailReportEnabled &&
        !general.value(QStringLiteral("jobEmailReport")).toObject().isEmpty()) {
        xPanelSection *extra =
            panel_->addSection(QStringLiteral("      Extra Options"), xPanelTitle::kCollapsed);
        keep(QStringLiteral("jobEmailReport"),
             panel_->addCheckBoxLine(extra, QStringLiteral("jobEmailReport"),
                                     QStringLiteral("Email Job Completion Report"), QString()));
    }

    // The names given here are the keys used later: loadCompositions finds the table as
    // "Compositions" and writes the count into "CompositionData".
    xPanelSection *comps = panel_->addSection(QStringLiteral("      Compositions"), 0);
    keep(QStringLiteral("Compositions"), panel_->addTableView(comps, QStringLiteral("Compositions")));
    keep(QStringLiteral("CompositionData"), panel_->addLabel(comps, QStringLiteral("CompositionData"),
                                                             QStringLiteral("Composition details"), 2));

    xPanelSection *footage = panel_->addSection(QStringLiteral("      Footage"), 0);
    addFootageRows(panel_, footage, &widgets_);
}

void DialogJobFormAfterEffects::detectVersion() {
    auto *profiles = qobject_cast<QComboBox *>(rowWidget(QStringLiteral("appProfile")));
    // With fewer than two profiles there is nothing to choose, so the form neither searches nor
    // shows the message.
    if (!profiles || profiles->count() < 2) return;
    // Collected in the combo box's order, so an index found in this list is also the index to
    // select.
    QStringList texts;
    for (int i = 0; i < profiles->count(); ++i)
        texts << profiles->itemText(i);
    const QList<int> found = aeVersionProfiles(
        texts, jsonObjectString(request_, QStringLiteral("curWorkDir")), QDate::currentDate().year());
    // With several matches the latest year is preselected and the user is still asked to check.
    // With none the current choice stays.
    if (!found.isEmpty()) profiles->setCurrentIndex(found.last());
    if (found.size() == 1) return;
    // Shown once the form is up: request 22 is answered first.
    QTimer::singleShot(0, this, [this] {
        DialogMessageBox::openAlert(
            QStringLiteral("Unable to detect version of After Effects being used.\n\n Please "
                           "select 'After Effects version' profile manually."),
            QString(), this);
    });
}

void DialogJobFormAfterEffects::setFixedFields() {
    const QString folder = withoutTrailingSeparators(projectFolder_);
    // A folder that is not on this machine leaves the field empty instead of showing a path that
    // cannot be used.
    panel_->setLineEditText(QStringLiteral("projectFolder"), QFileInfo(folder).isDir() ? folder : QString());
    const QFileInfo scene(jsonObjectString(request_, QStringLiteral("sceneFile")));
    panel_->setLineEditText(QStringLiteral("sceneFile"), scene.fileName());
    // Cuts only the last extension: "promo.v2.aep" gives "promo.v2".
    const QString baseName = scene.completeBaseName();
    // The number runs from 0 to 999999 without leading zeros, which tells apart repeated
    // submissions of one project, as in "48213_promo_[compName]". The placeholder stays in the
    // field for the user to see and move; aeJobIds resolves it.
    panel_->setLineEditText(
        QStringLiteral("jobId"),
        QStringLiteral("%1_%2_[compName]").arg(kivEncryptRandomUint() % 1000000u).arg(baseName));
    panel_->setLineEditText(QStringLiteral("jobDescription"),
                            QStringLiteral("Composition render for '%1'").arg(baseName));
}

void DialogJobFormAfterEffects::startScan() {
    auto *table = qobject_cast<QTableView *>(rowWidget(QStringLiteral("assetList")));
    // Without the table the scan is not started, so its done signal does not come and Submit stays
    // off.
    if (!table) return;
    footageModel_ = new CTableViewModel(this);
    footageModel_->addColumn(KRV_FOOTAGE_ROW_NUMBER, QString(), QString(), 0);
    footageModel_->addColumn(KRV_FOOTAGE_ROW_PATH, QStringLiteral("Asset (local)"), QString(),
                             TABLE_COLUMN_ALIGN_LEFT);
    footageModel_->addColumn(KRV_FOOTAGE_ROW_SIZE, QStringLiteral("Size"), QString(), 0);
    footageModel_->setupView(
        KRV_FOOTAGE_ROW_PATH, table,
        [](QTableView *, KIV_CONTAINER *row, TableViewColumn *column, const QModelIndex &, int role,
           void *) -> QVariant {
            if (role != Qt::DecorationRole || !row || !column || column->fieldId != KRV_FOOTAGE_ROW_PATH)
                return QVariant();
            // The plain file icon: a paint never asks the disk.
            static const QIcon fileIcon = QFileIconProvider().icon(QFileIconProvider::File);
            return fileIcon;
        },
        nullptr);
    // The file names take the table's width; the size keeps what its numbers need.
    table->horizontalHeader()->setStretchLastSection(false);
    footageModel_->setColumnResizeMode(KRV_FOOTAGE_ROW_PATH, QHeaderView::Stretch);
    AeScanInputs inputs;
    inputs.aepxPath = jsonObjectString(request_, QStringLiteral("aepxPath"));
    inputs.assetFilePath = jsonObjectString(request_, QStringLiteral("assetFilePath"));
    inputs.projectFolder = projectFolder_;
    // The random part, 0 to 1048575, keeps forms open at the same time from writing to one file in
    // the shared temporary folder.
    inputs.syncListPath =
        QStringLiteral("%1/footage_sync_%2.txt").arg(tempFolder).arg(kivEncryptRandomUint() & 0xFFFFF);
    // Known from the start, so that the form removes it whatever the scan reached.
    syncListPath_ = inputs.syncListPath;
    // Read here on the GUI thread and passed along by value with the paths, so the scan needs
    // nothing from the form while it runs.
    inputs.maxSequenceFrames = aeMaxSequenceFrames();
    scanThread_->begin(inputs);
}

void DialogJobFormAfterEffects::loadCompositions(const QJsonObject &general) {
    auto *table = qobject_cast<QTableView *>(rowWidget(QStringLiteral("Compositions")));
    if (!table) return;
    compModel_ = new CTableViewModel(this);
    // Keyed on the render-queue item: compositions sharing an output module
    // stay rows of their own.
    compModel_->setupView(
        KRV_AE_COMP_RENDER_QUEUE_INDEX, table,
        {
            {KRV_AE_COMP_RENDER_QUEUE_INDEX, "Index", 0},
            {KRV_AE_COMP_COMP_STATE, "status", TABLE_COLUMN_DISPLAY_CALLBACK},
            {KRV_AE_COMP_COMP_NAME, "Comp", 0},
            {KRV_AE_COMP_MEDIA_TYPE, "Output Type", TABLE_COLUMN_DISPLAY_CALLBACK},
            {KRV_AE_COMP_START_FRAME, "Frames", TABLE_COLUMN_DISPLAY_CALLBACK},
            {KRV_AE_COMP_FRAMES_PER_SLICE, "Frame psr slice", TABLE_COLUMN_DISPLAY_CALLBACK},
            {KRV_AE_COMP_RENDER_QUEUE, "Render Queue", 0},
            {KRV_AE_COMP_RENDER_POOL, "Render Pool", 0},
            {KRV_AE_COMP_RENDER_SETTINGS, "Render Settings", 0},
            {KRV_AE_COMP_OUTPUT_MODULE, "Output Module", 0},
            {KRV_AE_COMP_OUTPUT_FOLDER, "Output Folder", TABLE_COLUMN_ALIGN_LEFT},
            {KRV_AE_COMP_OUTPUT_FILE_NAME, "Output Format", TABLE_COLUMN_ALIGN_LEFT},
        },
        aeCompositionCell, this);
    compModel_->addMenuItem(0, QStringLiteral("Edit ..."), TABLE_MENU_ACTION);
    compModel_->addMenuItem(1, QStringLiteral("Toggle state ..."), TABLE_MENU_ACTION);
    connect(compModel_, &CTableViewModel::MenuEnable, this, &DialogJobFormAfterEffects::compMenuEnable);
    connect(compModel_, &CTableViewModel::MenuEvent, this, &DialogJobFormAfterEffects::compMenuEvent);
    connect(table, &QTableView::doubleClicked, this, &DialogJobFormAfterEffects::compDoubleClicked);

    const QString listPath = jsonObjectString(request_, QStringLiteral("compFilePath"));
    QByteArray json;
    // If the list cannot be read the table stays empty, the label keeps its first text and the
    // file is not removed.
    if (!readSideFile(listPath, &json)) return;
    for (KIV_CONTAINER *comp : aeCompositionsFromJson(json, general, &lists_))
        compModel_->AddContainer(comp);
    // Every cell reads whole, also once an edit or a toggle lengthens its text.
    compModel_->keepColumnsFitted();
    // Uses the model's row count and not the length of the JSON array, since entries may have been
    // skipped on the way.
    panel_->labelView(QStringLiteral("CompositionData"))
        ->setText(QStringLiteral("Details: %1 compositions").arg(compModel_->rowCount()));
    removeSideFile(listPath);
}

void DialogJobFormAfterEffects::compMenuEnable(int eventId, bool *isEnabled, bool *) {
    // Null entries in the selection are not counted. Editing needs exactly one row and toggling at
    // least one; any other event id is switched off.
    int rows = 0;
    for (KIV_CONTAINER *comp : compModel_->selectedContainers())
        if (comp) ++rows;
    *isEnabled = eventId == 0 ? rows == 1 : eventId == 1 && rows >= 1;
}

void DialogJobFormAfterEffects::compMenuEvent(int eventId) {
    if (eventId == 0) {
        // An empty index will do, because the slot ignores its argument and works from the
        // selection. The menu and the double click thus share one path.
        compDoubleClicked(QModelIndex());
        return;
    }
    if (eventId != 1) return;
    for (KIV_CONTAINER *comp : compModel_->selectedContainers()) {
        if (!comp) continue;
        // Tests for enabled only, so a record with any other state becomes enabled. Each row flips
        // on its own, and a mixed selection stays mixed.
        kivContainerSet(comp, KRV_AE_COMP_COMP_STATE,
                        KIV_CONTAINER_GET(comp, KRV_AE_COMP_COMP_STATE) == kEnabled ? kDisabled : kEnabled);
        compModel_->UpdateContainer(comp);
    }
}

void DialogJobFormAfterEffects::compDoubleClicked(QModelIndex) {
    const QList<KIV_CONTAINER *> selected = compModel_->selectedContainers();
    if (selected.size() == 1 && selected.first()) editComposition(selected.first());
}

bool DialogJobFormAfterEffects::editComposition(KIV_CONTAINER *comp) {
    DialogJobFormAfterEffectsEditComp editor(comp, lists_.renderQueues, lists_.pools, lists_.renderSettings,
                                             lists_.outputModules, this);
    // exec() runs its own event loop, so scan signals keep filling the footage table while the
    // editor is open. A cancelled edit returns without refreshing the row.
    if (editor.exec() != QDialog::Accepted) return false;
    compModel_->UpdateContainer(comp);
    return true;
}

void DialogJobFormAfterEffects::AssetParseSlot(RecordHandle row, uint cur, uint total) {
    scanThread_->takeOver();
    if (!footageModel_) return;
    // The bar shows while the count runs and hides once cur reaches total: visible at 3 of 40,
    // gone at 40 of 40, and also when there is nothing to scan and both are 0.
    if (auto *bar = qobject_cast<QProgressBar *>(rowWidget(QStringLiteral("FootageProgressBar")))) {
        bar->setMinimum(0);
        bar->setMaximum(int(total));
        bar->setValue(int(cur));
        bar->setVisible(cur != total);
    }
    // The scan sends each path once.
    if (row) footageModel_->AddContainer(row.release());
}

void DialogJobFormAfterEffects::AssetParseDoneSlot(QString syncFilePath, uint missing, quint64 totalBytes,
                                                   QString failure) {
    syncListPath_ = syncFilePath;
    // Missing files are kept as a count and shown in the label; they do not by themselves hold
    // back Submit.
    missingAssets_ = missing;
    if (QLabel *label = panel_->labelView(QStringLiteral("FootageData")))
        label->setText(failure.isEmpty()
                           ? QString::asprintf("Details: Files: %u   Missing: %u    Bytes: %s",
                                               uint(footageModel_ ? footageModel_->rowCount() : 0), missing,
                                               formatThousands(totalBytes).toUtf8().constData())
                           : QStringLiteral("Details: ") + failure);
    // All rows are in: the row numbers and sizes take what their longest text needs, once.
    if (footageModel_ && footageModel_->view())
        for (int column : {0, 2})
            footageModel_->view()->resizeColumnToContents(column);
    // Unknown footage is no footage list: Submit stays off.
    pushButtonSubmit_->setEnabled(!submitting_ && failure.isEmpty() && QFileInfo(syncFilePath).isFile());
    // Enabled after a failed scan as well, so that the user is not left with both buttons off.
    pushButtonCancel_->setEnabled(true);
}

void DialogJobFormAfterEffects::on_pushButtonMinimize_clicked() {
    // Closes the window rather than minimising it.
    close();
}

void DialogJobFormAfterEffects::mousePressEvent(QMouseEvent *event) {
    // Notes where the drag begins; the move handler below then shifts the window from there.
    drag_.press(event);
}

void DialogJobFormAfterEffects::mouseMoveEvent(QMouseEvent *event) {
    drag_.move(this, event);
}
