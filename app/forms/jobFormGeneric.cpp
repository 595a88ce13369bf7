// The generic job form's construction: the window, the rows the template's
// option schema gives (general sections here, the application and scene-scan
// sections in jobFormSections.cpp), the fill from the plug-in's job
// description and the defaults after it.
#include "forms/jobFormGeneric.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "CTableViewModel.h"
#include "KivraneCStore.h"
#include "KivraneEncrypt.h"
#include "KivraneRegistry.h"
#include "KivraneSystem.h"
#include "KivraneText.h"
#include "api/cloudApiAppTypes.h"
#include "uiClock.h"
#include "forms/appSchemaRows.h"
#include "session/appSessionLists.h"
#include "session/appSessionState.h"
#include "plugins/appTemplateSchema.h"
#include "forms/serverPathCheck.h"
#include "submit/appJobRecord.h"
#include "session/settingsRecord.h"
#include "uiRecordText.h"
#include "uiTranslatePass.h"
#include "common/appWindowParts.h"
#include "common/appWindowGeometry.h"
#include "common/appTexts.h"
#include "session/appRegistry.h"
#include "xPanelTitle.h"
#include "xPanelsWidget.h"

namespace {

const char *const kInputStyle = "background-color: rgb(40,40,40);";
// The background is repeated from kInputStyle because setStyleSheet replaces a widget's whole
// style sheet: with the red border alone, a required field would lose its dark background.
const char *const kMandatoryStyle = "border: 1px groove red;background-color: rgb(40,40,40);";
const char *const kButtonStyle = "QPushButton {background: rgb(88,88,88);background-color: rgb(88,88,88);"
                                 "border-radius: 3px;}QPushButton:hover {background-color: rgb(114,152,221);}"
                                 "QPushButton:focus {background-color: rgb(84,122,191);}";
// State for the sections that start open; the video and extra sections pass
// xPanelTitle::kCollapsed instead.
constexpr int kSectionOpen = 2;

// A text without its quote characters; no drive is mapped to a share here,
// so the share form never applies.
QString withoutQuotes(const QString &path) {
    const std::string bare = kivStripQuoteChars(path.toStdString());
    KivraneCStore store;
    const char *share = kivPathUncForm(bare.c_str(), &store);
    return QString::fromStdString(share ? std::string(share) : bare);
}

} // namespace

// Looks up the option template by the session's template id, then builds exactly as the other
// constructor does with a template handed in. In both, job_ must be set before build, which reads
// it from its first steps on.
DialogJobForm::DialogJobForm(const PluginSession &session, const QJsonObject &request, QWidget *parent)
    : QDialog(parent) {
    job_ = request;
    QJsonObject templateObject;
    applicationTemplateJson(templateObject, session.templateId, 1);
    build(session, templateObject);
}

DialogJobForm::DialogJobForm(const PluginSession &session, const QJsonObject &request,
                             const QJsonObject &templateObject, QWidget *parent)
    : QDialog(parent) {
    job_ = request;
    build(session, templateObject);
}

DialogJobForm::~DialogJobForm() {
    // The storage check holds only copies: a check still running ends alone
    // and its answer, which nobody takes any more, goes with it.
    if (pathThread_) disconnect(pathThread_, nullptr, this, nullptr);
    // The name given here must match the one restoreWindowGeometry gets at the end of build, or
    // the saved position is not found again.
    saveWindowGeometry(QStringLiteral("DialogJobForm"), this);
}

// Makes only the fixed frame: title bar, scroll area and button row. The option rows come later in
// build, once the panel is attached to the scroll area.
void DialogJobForm::buildWindow() {
    setObjectName(QStringLiteral("DialogJobForm"));
    resize(650, 469);
    // Equal minimum and maximum widths pin the form at 650 pixels, while the height stays free:
    // 16777215 is Qt's largest widget size, so it means no limit.
    setMinimumSize(650, 0);
    setMaximumSize(650, 16777215);
    setSizeGripEnabled(true);
    auto *vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    auto *titleBar = new QHBoxLayout;
    titleBar->setObjectName(QStringLiteral("horizontalLayout_2"));
    logo_ = new QLabel(this);
    logo_->setObjectName(QStringLiteral("labelLogo"));
    logo_->setFixedSize(24, 24);
    logo_->setPixmap(QPixmap(QStringLiteral(":/icons/resources/vantorel_logo_03_64x64.png")));
    logo_->setScaledContents(true);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("labelTitle"));
    title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    minimize_ = new QPushButton(this);
    minimize_->setObjectName(QStringLiteral("pushButtonMinimize"));
    minimize_->setFixedSize(24, 24);
    minimize_->setIcon(QIcon(QStringLiteral(":/icons/resources/minimize_icon.png")));
    minimize_->setIconSize(QSize(24, 24));
    titleBar->addWidget(logo_);
    titleBar->addWidget(title_, 1);
    titleBar->addWidget(minimize_);
    vertical->addLayout(titleBar);

    scrollArea_ = new QScrollArea(this);
    scrollArea_->setObjectName(QStringLiteral("scrollArea"));
    scrollArea_->setWidgetResizable(true);
    // Created without a parent because setWidget hands it to the scroll area, which then owns and
    // deletes it.
    auto *contents = new QWidget;
    contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    contents->resize(630, 379);
    scrollArea_->setWidget(contents);
    vertical->addWidget(scrollArea_);

    vertical->addWidget(sunkenLine(this));

    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    submit_ = new QPushButton(tr("Submit"), this);
    submit_->setObjectName(QStringLiteral("pushButtonSubmit"));
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("pushButtonCancel"));
    buttons->addWidget(submit_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    vertical->addLayout(buttons);
    setWindowTitle(tr("Job Submittion "));
    title_->setText(tr("Job Submission Form"));
    // Matches slots called on_<objectName>_<signal> to child widgets by object name, so it has to
    // run after the children exist and have their names. Renaming an object name above silently
    // breaks such a link.
    QMetaObject::connectSlotsByName(this);
}

void DialogJobForm::cleanPaths() {
    for (const char *key : {"projectFolder", "outputFolder", "videoOutputDir"}) {
        const QString name = QLatin1String(key);
        // Absent keys are left absent. Inserting an empty text for them would matter later:
        // buildGeneralSections tells a missing outputFolder, which gets the previous folder from
        // the registry, from one that is present but empty.
        if (job_.contains(name)) job_.insert(name, withoutQuotes(job_.value(name).toString()));
    }
}

// Runs the whole construction in a fixed order: window, cleaned paths, storage check, title bar,
// rows, signals, then fill and defaults. The fill finds its widgets through named_, so every row
// must exist before it, and the defaults come after it because most of them only complete fields
// that are still empty.
void DialogJobForm::build(const PluginSession &session, const QJsonObject &templateObject) {
    buildWindow();
    templateId_ = session.templateId;
    // Done before the storage check is set up and before any row reads job_, so both work with
    // paths free of quote characters.
    cleanPaths();

    const std::shared_ptr<const SessionValues> values = sessionState();
    // A missing or non-boolean value counts as false: no thread is started and Submit stays
    // enabled.
    if (job_.value(QStringLiteral("checkServerPath")).toBool(false)) {
        // Parentless: it deletes itself when its run ends, also after the form.
        pathThread_ = new ServerPathCheckThread(nullptr);
        connect(pathThread_, &QThread::finished, pathThread_, &QObject::deleteLater);
        // The queued connection makes the slot run in the form's own thread, where widgets may be
        // touched, whichever thread emits the answer.
        connect(pathThread_, &ServerPathCheckThread::ServerPathCheckSignal, this,
                &DialogJobForm::ServerPathCheckSlot, Qt::QueuedConnection);
        // The request is complete before start(), so the running thread needs nothing from the
        // form or from the session values.
        pathThread_->setRequest(templateId_, values->farmHost, values->farmPort,
                                job_.value(QStringLiteral("projectFolder")).toString(),
                                job_.value(QStringLiteral("outputFolder")).toString());
        pathThread_->start();
        submit_->setEnabled(false);
    }

    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // setWindowFlags hides a widget when it changes the flags, so the form has to be shown after
    // it.
    show();
    submit_->installEventFilter(this);
    cancel_->installEventFilter(this);
    const QString shortName = QString::fromUtf8(krvCloudTemplateShortName(int32_t(templateId_)));
    // The four-argument arg() replaces all markers in one pass, so a percent sign with a digit
    // inside one of the texts is not taken for another marker.
    buildTitleBar(3, templateId_, logo_,
                  QStringLiteral("%1: %2 Job Submission - %3:%4")
                      .arg(loginTitleText(), shortName, versionText(), session.pluginVersion),
                  title_, minimize_, this);
    raise();

    scrollArea_->setStyleSheet(QStringLiteral("background-color:rgb(56,56,56);"));
    panel_ = new xPanelsWidget(this);
    panel_->attachToScrollArea(scrollArea_);
    panel_->setLabelWidth(215);
    panel_->setLineEditStyle(QLatin1String(kInputStyle));
    panel_->setComboBoxStyle(QLatin1String(kInputStyle));
    panel_->setSpinBoxStyle(QLatin1String(kInputStyle));
    panel_->setLabelStyle(QStringLiteral("background-color: rgb(90,90,90);"));
    panel_->setCheckBoxStyle(QStringLiteral("background-color: rgb(90,90,90);"));
    panel_->setFolderIconPath(QStringLiteral(":/icons/resources/folder.png"));

    template_ = templateObject;
    const QJsonObject schema = template_.value(QStringLiteral("schema")).toObject();
    // With no schema no row is built at all, and named_ gets no entries from the row builders.
    if (!schema.isEmpty()) {
        // general_ is set before the sections that read it: buildGeneralSections here and
        // buildVideoAndExtraSections at the end of this block. In the same way plugins_ and
        // specific_ are filled before buildApplicationSections is called.
        general_ = schema.value(QStringLiteral("generalOptions")).toObject();
        buildGeneralSections();
        const QJsonObject scan = job_.value(QStringLiteral("scannerJson")).toObject();
        if (!scan.isEmpty()) buildSceneScanSections(scan);
        const QJsonArray used = job_.value(QStringLiteral("pluginsUsed")).toArray();
        if (!used.isEmpty())
            plugins_ =
                jobFormPluginList(QString::fromUtf8(QJsonDocument(used).toJson(QJsonDocument::Compact)));
        specific_ = schema.value(QStringLiteral("specificOptions")).toObject();
        buildApplicationSections();
        buildVideoAndExtraSections();
    }

    mandatoryTimer_ = new ClockTimer(this);
    connect(mandatoryTimer_, &ClockTimer::timeout, this, &DialogJobForm::CheckMandatoryFields);
    // The panel's signals are connected before the fill, so setting a combo box from the job
    // description runs the same rules as a choice made by hand. Connecting them later would leave
    // those rules unapplied to the filled values.
    connect(panel_, qOverload<QString>(&xPanelsWidget::onClicked), this, &DialogJobForm::onClicked);
    connect(panel_, qOverload<QString, int>(&xPanelsWidget::currentIndexChanged), this,
            &DialogJobForm::currentIndexChanged);
    connect(panel_, &xPanelsWidget::pushButtonSignal, this, &DialogJobForm::pushButtonPressed);
    mandatoryTimer_->start(500);

    fillFromJobDescription();
    applyDefaults();
    // One direct call, so the state of the mandatory fields is already right when the form opens
    // and does not wait for the timer's first tick.
    CheckMandatoryFields();

    submit_->setStyleSheet(QLatin1String(kButtonStyle));
    cancel_->setStyleSheet(QLatin1String(kButtonStyle));
    onClicked(QString());
    // Comes after the rows and the title bar are made, so that their texts are there to be
    // translated.
    translateDialog(this);
    restoreWindowGeometry(QStringLiteral("DialogJobForm"), this);
}

// ---- Row builders -------------------------------------------------------------

void DialogJobForm::enterNamed(const QString &name, QWidget *widget, bool filtered) {
    named_.insert(name, widget);
    if (filtered) widget->installEventFilter(this);
}

QWidget *DialogJobForm::optionComboBox(xPanelSection *section, const QJsonObject &options,
                                       const QString &name, const QString &label, const QString &current) {
    // The fill comes later in its own order, so no values are given here.
    QComboBox *combo = addSchemaComboBox(section, QJsonObject(), options, name, label, current, this);
    if (combo) named_.insert(name, combo);
    return combo;
}

QWidget *DialogJobForm::optionLineEdit(xPanelSection *section, const QJsonObject &options,
                                       const QString &name, const QString &label, const QString &placeholder,
                                       bool folder) {
    const QJsonObject option = options.value(name).toObject();
    // An option that the template's schema lacks, or gives as an empty object, has no row. Callers
    // must therefore expect null; those that set the field read-only go through qobject_cast,
    // which passes null on, and test the result.
    if (option.isEmpty() || !section) return nullptr;
    const QString description = option.value(QStringLiteral("description")).toString();
    QLineEdit *edit = folder ? panel_->addFolderEdit(section, name, label, description, placeholder)
                             : panel_->addLineEdit(section, name, label, QString(), placeholder);
    edit->setToolTip(description);
    edit->setPlaceholderText(placeholder);
    // Required fields get the red border and are collected in mandatory_ in the order in which
    // their rows are made.
    if (option.value(QStringLiteral("required")).toBool()) {
        edit->setStyleSheet(QLatin1String(kMandatoryStyle));
        mandatory_.append(edit);
    }
    enterNamed(name, edit, true);
    return edit;
}

QWidget *DialogJobForm::optionCheckBox(xPanelSection *section, const QJsonObject &options,
                                       const QString &name, const QString &label) {
    const QJsonObject option = options.value(name).toObject();
    if (option.isEmpty() || !section) return nullptr;
    QCheckBox *box =
        panel_->addCheckBoxLine(section, name, label, option.value(QStringLiteral("description")).toString());
    enterNamed(name, box, true);
    return box;
}

// Follows the same rule as the other row builders: no schema entry, no row. The limits come from
// the caller and not from the schema, and they also bound what the fill can set later.
QWidget *DialogJobForm::optionSpinBox(xPanelSection *section, const QJsonObject &options, const QString &name,
                                      const QString &label, int minimum, int maximum, int value) {
    const QJsonObject option = options.value(name).toObject();
    if (option.isEmpty() || !section) return nullptr;
    QSpinBox *spin =
        panel_->addSpinBox(section, name, label, option.value(QStringLiteral("description")).toString(),
                           minimum, maximum, value, 100);
    enterNamed(name, spin, true);
    return spin;
}

// ---- General sections ------------------------------------------------------------

void DialogJobForm::buildGeneralSections() {
    const std::shared_ptr<const SessionValues> session = sessionState();
    const QJsonObject &g = general_;
    xPanelSection *render = panel_->addSection(QStringLiteral("      General Render Options"), kSectionOpen);
    optionComboBox(render, g, QStringLiteral("appProfile"), QStringLiteral("Rendering Application:"));
    optionComboBox(render, g, QStringLiteral("renderPluginsUsed"), QStringLiteral("Rendering Plugins:"));
    optionLineEdit(render, g, QStringLiteral("jobId"), QStringLiteral("Job ID:"),
                   QStringLiteral("< job identifier >"));
    optionLineEdit(render, g, QStringLiteral("jobDescription"), QStringLiteral("Job description:"),
                   QStringLiteral("< brief job description >"));
    optionComboBox(render, g, QStringLiteral("deliveryMethod"), QStringLiteral("Delivery Method:"));
    optionComboBox(render, g, QStringLiteral("renderQueue"), QStringLiteral("Render Queue:"));
    optionComboBox(render, g, QStringLiteral("pool"), QStringLiteral("Render Pool:"));
    // The row is left out only when the session hides it and does not override that: hide true
    // with override false gives no row, hide true with override true gives one. Without the row, a
    // framePerSlice in the job description finds no widget and is skipped by the fill.
    if (!session->hideFramesPerSlice || session->overrideFramesPerSlice)
        optionSpinBox(render, g, QStringLiteral("framePerSlice"), QStringLiteral("Frames Per Slice (chunk):"),
                      0, 1000, 1);
    QLineEdit *slicing = panel_->addLineEdit(render, QStringLiteral("dynamicSliceTime"),
                                             QStringLiteral("Dynamic Slicing Minutes (0=disabled):"),
                                             QString(), QStringLiteral("< minutes >"));
    slicing->setToolTip(QString());
    slicing->setMaximumWidth(100);
    slicing->setAlignment(Qt::AlignCenter);
    // The edit is the validator's parent, so both are deleted together.
    slicing->setValidator(new QIntValidator(slicing));
    enterNamed(QStringLiteral("dynamicSliceTime"), slicing, false);
    renderPluginList();

    xPanelSection *project = panel_->addSection(QStringLiteral("      Local Project Options"), kSectionOpen);
    // Read-only stops typing but not setText, so the fill can still put the project folder and the
    // scene file in.
    if (auto *edit = qobject_cast<QLineEdit *>(optionLineEdit(project, g, QStringLiteral("projectFolder"),
                                                              QStringLiteral("Project Folder:"),
                                                              QStringLiteral("< project folder path >"))))
        edit->setReadOnly(true);
    if (auto *edit = qobject_cast<QLineEdit *>(
            optionLineEdit(project, g, QStringLiteral("sceneFile"), QStringLiteral("Scene File:"),
                           QStringLiteral("< relative path to scene file >"))))
        edit->setReadOnly(true);
    optionLineEdit(project, g, QStringLiteral("outputFolder"), QStringLiteral("Output Folder:"),
                   QStringLiteral("< output folder path >"), true);
    QCheckBox *append = panel_->addCheckBox(project, QStringLiteral("appendSceneNameToOutput"),
                                            QStringLiteral("Append scene name to output folder:"),
                                            QStringLiteral("Always append scene name to output folder."));
    // Only a positive result ticks the box; zero or a negative one leaves it clear. The box is not
    // entered in named_, so the job description cannot change it.
    append->setChecked(kivRegistryGetBool(programRegistryKey(), "appendSceneNameToOutput") > 0);
    QLineEdit *output = panel_->lineEditWidget(QStringLiteral("outputFolder"));
    // The field is set here already, ahead of the general fill. A key that is present wins even
    // with an empty text; the field then stays empty and applyDefaults picks a folder. Only a
    // missing key takes the previous folder from the registry.
    if (output->text().isEmpty()) {
        if (job_.contains(QStringLiteral("outputFolder"))) {
            output->setText(job_.value(QStringLiteral("outputFolder")).toString());
        } else {
            const QString previous = registryText("FormPreviousOutputDir");
            output->setText(previous);
            // Written back to job_ as well, so the description and the field agree.
            job_.insert(QStringLiteral("outputFolder"), previous);
        }
    }

    xPanelSection *frames = panel_->addSection(QStringLiteral("       Render Frame Settings"), kSectionOpen);
    optionLineEdit(frames, g, QStringLiteral("frameList"), QStringLiteral("Frame List:"),
                   QStringLiteral("< frame list: ex: 2:5,7:10,11,14-17 >"));
    optionSpinBox(frames, g, QStringLiteral("startFrame"), QStringLiteral("Starting Frame:"), 0, 1000000000,
                  1);
    optionSpinBox(frames, g, QStringLiteral("endFrame"), QStringLiteral("Ending Frame:"), 0, 1000000000, 1);
    // The minimum of 1 keeps the step from becoming zero: QSpinBox limits setValue to its range,
    // so a stepFrame of 0 in the job description shows as 1.
    optionSpinBox(frames, g, QStringLiteral("stepFrame"), QStringLiteral("Step Frame:"), 1, 1000000000, 1);
    QLineEdit *preflight = panel_->addLineEdit(frames, QStringLiteral("preflightFrames"),
                                               QStringLiteral("Preflight Frames (comma separated):"),
                                               QString(), QStringLiteral("< render frame list >"));
    preflight->setToolTip(QString());
    preflight->setMaximumWidth(200);
    preflight->setAlignment(Qt::AlignCenter);
    // Typing is limited to digits and commas: "1,50,100" is accepted and so is an empty field, but
    // a range such as "1-5" is not, unlike in the frame list.
    preflight->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[0-9,]*$")), preflight));
    enterNamed(QStringLiteral("preflightFrames"), preflight, false);
}

// Adds the two sections that start collapsed. The enable box, the videoOnly box, the save button
// and the note need no schema entry; the combo boxes, the quality slider and the output folder do.
void DialogJobForm::buildVideoAndExtraSections() {
    const QJsonObject &g = general_;
    xPanelSection *video =
        panel_->addSection(QStringLiteral("       Video From Image Sequence"), xPanelTitle::kCollapsed);
    enterNamed(QStringLiteral("videoEnable"),
               panel_->addCheckBoxLine(video, QStringLiteral("videoEnable"),
                                       QStringLiteral("Create video from image sequence"), QString()),
               false);
    optionComboBox(video, g, QStringLiteral("videoResolution"), QStringLiteral("Resolution:"));
    optionComboBox(video, g, QStringLiteral("videoFrameRate"), QStringLiteral("Frame Rate:"));
    optionComboBox(video, g, QStringLiteral("videoFormat"), QStringLiteral("Format:"));
    if (!g.value(QStringLiteral("videoQuality")).toObject().isEmpty())
        enterNamed(QStringLiteral("videoQuality"),
                   panel_->addIntSlider(video, QStringLiteral("videoQuality"),
                                        QStringLiteral("Quality ( 0:lossless, 51:worse ):"), QString(), 0, 51,
                                        23, QString()),
                   false);
    optionLineEdit(video, g, QStringLiteral("videoOutputDir"), QStringLiteral("Video Output Folder:"),
                   QStringLiteral("< output folder path >"), true);
    enterNamed(QStringLiteral("videoOnly"),
               panel_->addCheckBoxLine(video, QStringLiteral("videoOnly"),
                                       QStringLiteral("Do not download sequence images"), QString()),
               false);
    // The button and the note below it are in named_ too, but the fill has no branch for their
    // types, so a job description key of the same name does nothing to them.
    enterNamed(QStringLiteral("videoSave"),
               panel_->addPushButton(video, QStringLiteral("videoSave"),
                                     QStringLiteral("Set settins as default"), QString(), QString(), 300),
               false);
    enterNamed(QStringLiteral("videoNote1"),
               panel_->addLabel(video, QStringLiteral("videoNote1"),
                                QStringLiteral("* Supported image sequence: EXR, JPG, PNG, TIF and TGA"), 2),
               false);
    // Needs the rows above, which it looks up by name, and runs before the fill, so that values in
    // the job description win over the stored ones.
    applyVideoDefaults();

    xPanelSection *extra = panel_->addSection(QStringLiteral("      Extra Options"), xPanelTitle::kCollapsed);
    // The row depends on two things: the session must have the report enabled and the schema must
    // have the option.
    if (sessionState()->jobEmailReportEnabled)
        optionCheckBox(extra, g, QStringLiteral("jobEmailReport"),
                       QStringLiteral("Email Job Completion Report"));
    optionLineEdit(extra, g, QStringLiteral("extraAppOptions"), QStringLiteral("Extra command line options:"),
                   QStringLiteral("< extra options passed to comnand line renderer >"));
}

void DialogJobForm::applyVideoDefaults() {
    panel_->lineEditWidget(QStringLiteral("videoOutputDir"))->setText(registryText("videoOutputDir"));
    for (const char *name : {"videoResolution", "videoFrameRate", "videoFormat"}) {
        QComboBox *combo = panel_->comboBoxWidget(QLatin1String(name));
        // The stored text must match an entry exactly, including case. One that this template does
        // not offer gives -1, and the combo box keeps its selection.
        const int index = combo->findText(registryText(name), Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0) combo->setCurrentIndex(index);
    }
    // Presence is tested first so that an absent value leaves the slider at its starting 23
    // instead of moving it to whatever a failed read returns.
    if (kivRegistryIsPresent(programRegistryKey(), "videoQuality"))
        panel_->sliderWidget(QStringLiteral("videoQuality"))
            ->setValue(kivRegistryGetValue(programRegistryKey(), "videoQuality"));
    panel_->checkBoxWidget(QStringLiteral("videoOnly"))
        ->setChecked(kivRegistryGetBool(programRegistryKey(), "videoOnly") > 0);
}

// ---- Fill and defaults -------------------------------------------------------------

void DialogJobForm::fillFromJobDescription() {
    if (templateId_ == TEMPLATE_ID(KRV_TEMPLATE_MAYA)) {
        // Written into job_ before the copy below is taken, so the loop treats the default like a
        // value that came with the job.
        if (job_.value(QStringLiteral("filenameFormat")).toString().isEmpty())
            job_.insert(QStringLiteral("filenameFormat"), QStringLiteral("name_#.ext"));
        QComboBox *camera = panel_->comboBoxWidget(QStringLiteral("cameraName"));
        // For this template cameraName can be a list: its texts become the choices, and ones
        // already there are not added twice. A plain string gives an empty array here, and the
        // loop below then selects it if it is among the entries.
        for (const QJsonValue &name : job_.value(QStringLiteral("cameraName")).toArray()) {
            const QString text = name.toString();
            if (name.isString() && camera->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
                camera->addItem(text);
        }
    }
    // Set in both directions, unlike the loop's check box branch, which only ticks: a false or
    // missing multipass clears the box here.
    if (templateId_ == TEMPLATE_ID(KRV_TEMPLATE_CINEMA4D))
        panel_->checkBoxWidget(QStringLiteral("multipass"))
            ->setChecked(job_.value(QStringLiteral("multipass")).toBool(false));
    // A copy: combo changes run rules that may write into the description.
    const QJsonObject job = job_;
    // QJsonObject keeps its keys sorted, so widgets are filled in key order and not in the order
    // of the rows. A rule run by one combo box can thus see fields whose keys come later still
    // unfilled.
    for (auto it = job.begin(); it != job.end(); ++it) {
        QWidget *widget = named_.value(it.key());
        if (!widget) continue;
        const QJsonValue value = it.value();
        if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
            // An empty text is skipped, so a value set while the rows were built survives.
            if (value.isString() && !value.toString().isEmpty()) edit->setText(value.toString());
        } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            if (!value.isString()) continue;
            const int index = combo->findText(value.toString(), Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (index >= 0) combo->setCurrentIndex(index);
        } else if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
            // There is no type test here as in the other branches; the converted number goes to
            // setValue, which limits it to the box's range.
            spin->setValue(jsonNumberTruncated(value));
        } else if (auto *slider = qobject_cast<QSlider *>(widget)) {
            slider->setValue(jsonNumberTruncated(value));
        } else if (auto *box = qobject_cast<QCheckBox *>(widget)) {
            // False never clears a box: if the registry has ticked videoOnly, a false in the job
            // description leaves it ticked.
            if (value.isBool() && value.toBool()) box->setChecked(true);
        }
    }
}

// Cuts at the last slash, then at the last backslash, so paths in either style or a mix work on
// every platform. The name then ends at its first dot, not its last: "/shots/day\hero.v2.mb" gives
// "hero.v2.mb" and then "hero". Without separators or a dot the text is returned whole, and an
// empty text stays empty.
QString jobFormSceneName(const QString &sceneFile) {
    QString name = sceneFile.mid(sceneFile.lastIndexOf(QLatin1Char('/')) + 1);
    name = name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1);
    const int dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

// Completes what the job description left open, so it must run after the fill: the scene name
// comes from the filled sceneFile field. The pool list and the job id are exceptions, as they can
// replace what is already there.
void DialogJobForm::applyDefaults() {
    const QString sceneName = jobFormSceneName(panel_->lineEditWidget(QStringLiteral("sceneFile"))->text());
    QLineEdit *prefix = panel_->lineEditWidget(QStringLiteral("imagePrefix"));
    if (prefix->text().isEmpty()) prefix->setText(sceneName);

    QLineEdit *output = panel_->lineEditWidget(QStringLiteral("outputFolder"));
    if (output->text().isEmpty()) {
        const QString folder = recordText(settingsContainer, KRV_SETTINGS_OUTPUT_FOLDER);
        if (!folder.isEmpty()) {
            // With the folder "/renders" and the scene "hero" this gives "/renders/hero", and on
            // Windows the separators become backslashes.
            const QString target = QDir::toNativeSeparators(folder + QLatin1Char('/') + sceneName);
            output->setText(target);
            // mkdir creates only the last level and its result is not used: if the folder exists
            // already or cannot be made, the field keeps the path all the same.
            QDir().mkdir(target);
        }
        // Reached with an empty field only when the settings hold no output folder.
        if (output->text().isEmpty()) output->setText(registryText("FormPreviousOutputDir"));
    } else if (output->text() == QLatin1String("/tmp\\")) {
        output->setText(registryText("FormPreviousOutputDir"));
    }

    const std::shared_ptr<const SessionValues> session = sessionState();
    if (!session->cpuSpecificPools.isEmpty() || !session->gpuSpecificPools.isEmpty()) {
        QComboBox *pool = panel_->comboBoxWidget(QStringLiteral("pool"));
        // The full list is saved before the combo box is narrowed, since clear() below would lose
        // it. It is saved as well when only GPU pools are given, although the combo box then keeps
        // all its entries.
        allPools_.clear();
        for (int i = 0; i < pool->count(); ++i)
            allPools_ << pool->itemText(i);
        if (!session->cpuSpecificPools.isEmpty()) {
            pool->clear();
            pool->addItems(splitString(session->cpuSpecificPools, QStringLiteral(",")));
        }
    }

    QLineEdit *jobId = panel_->lineEditWidget(QStringLiteral("jobId"));
    if (templateId_ == TEMPLATE_ID(KRV_TEMPLATE_VERIFICATION)) {
        // Each '#' gets its own random digit, so "check_###" may become "check_407". The remainder
        // of the division by 10 is 0 to 9, which keeps the character within '0' to '9'.
        QString text = jobId->text();
        for (QChar &c : text)
            if (c == QLatin1Char('#')) c = QLatin1Char(char('0' + kivEncryptRandomUint() % 10));
        jobId->setText(text);
    }
    KivraneCStore store;
    // A default id for the template comes last and so wins over both the job description and the
    // digits filled in above; null leaves the field alone.
    if (const char *id = defaultJobIdText(templateId_, &store)) jobId->setText(QString::fromUtf8(id));

    // Once at the start the rule only appends: removing the scene name from an
    // unchecked box would undo the default folder made just above.
    if (panel_->checkBoxWidget(QStringLiteral("appendSceneNameToOutput"))->isChecked()) appendSceneNameRule();
}

// ---- Window behaviour -----------------------------------------------------------

bool DialogJobForm::eventFilter(QObject *watched, QEvent *event) {
    // Scrolling the form must never change a value under the pointer.
    if (watched != this && (event->type() == QEvent::Wheel || event->type() == QEvent::MouseMove))
        return true;
    // Other events of the filtered widgets, such as clicks, keys and focus changes, take their
    // normal way, so values can still be edited on purpose.
    return QDialog::eventFilter(watched, event);
}

// The window is frameless, so the system offers no title bar to drag it by. The press gives drag_
// its starting point, and mouseMoveEvent then passes the form along to be moved.
void DialogJobForm::mousePressEvent(QMouseEvent *event) {
    drag_.press(event);
}

void DialogJobForm::mouseMoveEvent(QMouseEvent *event) {
    drag_.move(this, event);
}
