// The Houdini job form; see jobFormHoudini.h. Apply has no action: the rows
// only show what the plug-in sent.
#include "forms/jobFormHoudini.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>

#include "api/cloudApiAppTypes.h"
#include "forms/appSchemaRows.h"
#include "session/appSessionLists.h"
#include "plugins/appTemplateSchema.h"
#include "submit/appJobRecord.h"
#include "common/appWindowParts.h"
#include "common/appWindowGeometry.h"
#include "common/appTexts.h"
#include "xPanelTitle.h"
#include "xPanelsWidget.h"

namespace {

// Shows the settings of one Houdini request in a frameless window, with a combo box that switches
// the lower rows between the scene's output nodes. The constructor lays out the window, then loads
// the application template; only with a schema in it does it keep the request and build the rows.
// From then on request_ is the source renderNodeIndexChanged reads again at each choice, finding
// nodes by name and writing their values into rows addressed by the same keys. Nothing is written
// back to request_, so edits in the node rows last until the next choice.
const char kGeometryName[] = "DialogJobFormHoudini";

// The output nodes the request describes: its non-empty object elements.
QList<QJsonObject> outputNodesOf(const QJsonObject &request) {
    // Keeps the request's order. An element that is no object, or an empty one, is left out, so
    // [{}, 5, {"name": "a"}] gives one node. A missing key or a value that is no array reads as an
    // empty array and gives an empty list.
    QList<QJsonObject> nodes;
    for (const QJsonValue &element : request.value(QStringLiteral("outputNodes")).toArray())
        if (element.isObject() && !element.toObject().isEmpty()) nodes << element.toObject();
    return nodes;
}

} // namespace

DialogJobFormHoudini::DialogJobFormHoudini(const PluginSession &session, const QJsonObject &request,
                                           QWidget *parent)
    : QDialog(parent) {
    buildLayout();
    // The flags are set before show() because Qt hides a widget whose window flags change.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    show();
    setStyleSheet(QStringLiteral(
        "QToolTip { color: black; background-color: #fdfd96;border:  1px solid rgb(72,72,72);}"));
    // All four values go into one arg() call, which replaces the places in a single pass, so a
    // "%2" inside a version text would stay as it is.
    const QString title =
        QStringLiteral("%1: %2 Job Submission - %3:%4")
            .arg(loginTitleText(),
                 QString::fromUtf8(krvCloudTemplateShortName(int32_t(KRV_TEMPLATE_HOUDINI))), versionText(),
                 session.pluginVersion);
    buildTitleBar(3, KRV_TEMPLATE_HOUDINI, labelLogo3_, title, labelTitle3_, pushButtonMinimize3_, this);

    scrollArea_->setStyleSheet(QStringLiteral("background-color:rgb(48,48,48);"));
    labelTitleJobId_->setStyleSheet(QStringLiteral(
        "QLabel {font-family:Arial;font-weight:bold;font-size:20px;background-color: rgb(54,54,54);}"));
    labelTitle3_->setStyleSheet(QStringLiteral("background-color: rgb(47,47,47);color:rgb(174,174,174);"));
    setPanelTitleStyle(QStringLiteral("background-color: rgb(79,79,79);color:rgb(174,174,174);"));
    // setStyleSheet() replaces the whole sheet, so the current one is put in front; without it the
    // tooltip rule set above would be lost.
    setStyleSheet(styleSheet() +
                  QStringLiteral("QDialog {background-color: rgb(48,48,48);} QMenu::item:selected "
                                 "{background-color: rgb(45,140,235);color:white;}"));

    panel_ = new xPanelsWidget(this);
    panel_->attachToScrollArea(scrollArea_);
    panel_->setLabelWidth(215);
    panel_->setSectionStyle(QStringLiteral("QGroupBox {border: 1px solid rgb(36,36,36);}"));
    panel_->setFolderIconPath(QStringLiteral(":/icons/resources/folder.png"));
    panel_->setSecondIconPath(QStringLiteral(":/icons/resources/folder.png"));
    panel_->setLineEditStyle(QStringLiteral("background-color: rgb(15,15,15);"));
    panel_->setLabelStyle(QStringLiteral("background-color: rgb(48,48,48);color:rgb(174,174,174);"));
    panel_->setComboBoxStyle(QStringLiteral("background-color: rgb(15,15,15);color:rgb(174,174,174);"));
    panel_->setSpinBoxStyle(QStringLiteral("background-color: rgb(15,15,15);"));
    panel_->setCheckBoxStyle(QStringLiteral("background-color: rgb(90,90,90);"));

    applicationTemplateJson(template_, KRV_TEMPLATE_HOUDINI, 1);
    const QJsonObject schema = template_.value(QStringLiteral("schema")).toObject();
    // Without a schema the panel stays empty, request_ is not filled and outputNodes_ stays null,
    // which is why renderNodeIndexChanged checks for null.
    if (!schema.isEmpty()) {
        request_ = request;
        generalOptions_ = schema.value(QStringLiteral("generalOptions")).toObject();
        specificOptions_ = schema.value(QStringLiteral("specificOptions")).toObject();
        logJsonObject(request_);
        logJsonObject(generalOptions_);
        logJsonObject(specificOptions_);
        buildPanels();
    }
    // Comes after buildLayout() has set the default 985 by 395, so a stored geometry wins over it.
    // The destructor saves under the same key; changing the key on one side would part the two.
    restoreWindowGeometry(QLatin1String(kGeometryName), this);
}

DialogJobFormHoudini::~DialogJobFormHoudini() {
    saveWindowGeometry(QLatin1String(kGeometryName), this);
}

void DialogJobFormHoudini::buildLayout() {
    setObjectName(QStringLiteral("DialogJobFormHoudini"));
    resize(985, 395);
    setSizeGripEnabled(true);
    setWindowTitle(QStringLiteral("Houdini Render Farm Submission"));
    auto *layout = new QVBoxLayout(this);

    const TitleRow titleRow = addJobFormTitleRow(this, layout, QStringLiteral("_3"));
    labelLogo3_ = titleRow.logo;
    labelTitle3_ = titleRow.title;
    pushButtonMinimize3_ = titleRow.button;
    pushButtonMinimize3_->setIcon(QIcon(QStringLiteral(":/icons/resources/minimize_icon.png")));

    labelTitleJobId_ =
        addJobIdRow(this, layout, QStringLiteral(":/icons/resources/template_icon_houdini.png"),
                    QStringLiteral("  Render Farm Submission"))
            .title;
    scrollArea_ = addWindowScrollArea(this, layout);

    const ButtonRow buttons = addButtonRow(this, layout, QStringLiteral("Apply"),
                                           QStringLiteral("pushButtonApply"), QStringLiteral("pushButton_2"));
    pushButtonApply_ = buttons.accept;
    pushButton2_ = buttons.cancel;

    connect(pushButtonMinimize3_, &QPushButton::clicked, this,
            &DialogJobFormHoudini::on_pushButtonMinimize_3_clicked);
}

// Adds the project and render rows first and the node rows only when the request has output nodes.
// The scene's facts (version, folder, scene file) are locked here; the job id, queue and pool stay
// editable.
void DialogJobFormHoudini::buildPanels() {
    xPanelSection *project = panel_->addSection(QStringLiteral("      Project settings"), 0);
    // The helper's result is tested before use, here and for the two line edits below, so a row
    // that was not made is passed over.
    if (QComboBox *profile =
            addSchemaComboBox(project, request_, generalOptions_, QStringLiteral("appProfile"),
                              QStringLiteral("Houdini Version"),
                              jsonObjectString(request_, QStringLiteral("appProfile")), this))
        profile->setEnabled(false);
    if (QLineEdit *edit = addSchemaLineEdit(
            project, request_, generalOptions_, QStringLiteral("projectFolder"),
            QStringLiteral("Project Folder:"), QStringLiteral("< project folder path >"), this))
        edit->setReadOnly(true);
    if (QLineEdit *edit = addSchemaLineEdit(project, request_, generalOptions_, QStringLiteral("sceneFile"),
                                            QStringLiteral("Scene File:"),
                                            QStringLiteral("< project scene path path >"), this))
        edit->setReadOnly(true);

    xPanelSection *render = panel_->addSection(QStringLiteral("       Render Settings"), 0);
    addSchemaLineEdit(render, request_, generalOptions_, QStringLiteral("jobId"), QStringLiteral("Job Id:"),
                      QStringLiteral("< Job identifier >"), this);
    addSchemaComboBox(render, QJsonObject(), generalOptions_, QStringLiteral("renderQueue"),
                      QStringLiteral("Render Queue:"), priorityName(highestPriorityIndex()), this);
    addSchemaComboBox(render, QJsonObject(), generalOptions_, QStringLiteral("pool"),
                      QStringLiteral("Render Pool:"), QString(), this);

    // Leaves outputNodes_ null, which outputNodeCombo() promises for a request without output
    // nodes.
    if (request_.value(QStringLiteral("outputNodes")).toArray().isEmpty()) return;
    // The names follow the filtered node list, so skipped elements leave no blank entry. Equal
    // names are not merged: nodes "a", "b", "a" give three entries.
    QJsonArray names;
    for (const QJsonObject &node : outputNodesOf(request_))
        names.append(node.value(QStringLiteral("name")));
    xPanelSection *nodes = panel_->addSection(QStringLiteral("       Render Output Node Settings"), 0);
    // The schema row helper takes its choices from an option object, so the scene's node names are
    // put into generalOptions_ in that form, replacing an entry of that name. An empty object
    // stands in for the request, whose own "outputNodes" is an array of objects and not a current
    // value.
    generalOptions_.insert(QStringLiteral("outputNodes"), QJsonObject{{QStringLiteral("options"), names}});
    outputNodes_ = addSchemaComboBox(nodes, QJsonObject(), generalOptions_, QStringLiteral("outputNodes"),
                                     QStringLiteral("Output Node(s):"), QString(), this);
    // Connected after the combo box is filled, so filling it cannot call the slot while the rows
    // it writes to are still to be added.
    connect(outputNodes_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DialogJobFormHoudini::renderNodeIndexChanged);

    // The names are both row names and the keys renderNodeIndexChanged reads from a node, so a
    // name changed here must change there too.
    const struct {
        const char *name;
        const char *label;
        int width;
        bool readOnly;
    } edits[] = {
        {"outputNodeType", "Output Node type:", 200, true},
        {"startFrame", "Start frame:", 100, false},
        {"endFrame", "End frame:", 100, false},
        {"stepFrame", "Step frame:", 100, false},
        {"imagePrefix", "Image Prefix:", 200, false},
        {"imageFormat", "Image Format:", 200, true},
    };
    for (const auto &row : edits) {
        QLineEdit *edit = panel_->addLineEdit(nodes, QLatin1String(row.name), QLatin1String(row.label),
                                              QString(), QString());
        edit->setPlaceholderText(QString());
        edit->setToolTip(QString());
        edit->setMaximumWidth(row.width);
        edit->setReadOnly(row.readOnly);
    }
    panel_->addFolderEdit(nodes, QStringLiteral("outputFolder"), QStringLiteral("Output Folder:"), QString(),
                          QString());
    panel_->addCheckBox(nodes, QStringLiteral("useGpu"), QStringLiteral("Use GPU:"), QString());
    // The first fill is asked for by hand, as the selection made while the combo box was filled
    // came before the connection. The 0 is only a placeholder; the slot goes by the current text.
    renderNodeIndexChanged(0);
}

// Looks the node up by the combo box's text instead of its index and copies its values into the
// rows. Keys the node lacks go through the same JSON helpers, so their rows are written too.
void DialogJobFormHoudini::renderNodeIndexChanged(int) {
    if (!outputNodes_) return;
    const QString current = outputNodes_->currentText();
    qDebug().noquote() << "Output node:" << current;
    if (request_.value(QStringLiteral("outputNodes")).toArray().isEmpty()) return;
    // Cleared before the search, so a tick from the node shown before does not stay on one without
    // GPU use. The box is for display only and stays disabled.
    panel_->setWidgetEnabled(QStringLiteral("useGpu"), false);
    panel_->setChecked(QStringLiteral("useGpu"), false);
    // A name given twice shows the last node of that name.
    for (const QJsonObject &node : outputNodesOf(request_)) {
        // There is no break after a match: the loop runs to the end, and a later node of the same
        // name overwrites the text rows.
        if (node.value(QStringLiteral("name")).toString() != current) continue;
        const QString type = jsonObjectString(node, QStringLiteral("type"));
        panel_->setLineEditText(QStringLiteral("outputNodeType"), type.toUpper());
        for (const char *key : {"startFrame", "endFrame", "stepFrame"})
            panel_->setLineEditNumber(QLatin1String(key), quint32(jsonObjectInt(node, QLatin1String(key))));
        for (const char *key : {"imageFormat", "imagePrefix", "outputFolder"})
            panel_->setLineEditText(QLatin1String(key), jsonObjectString(node, QLatin1String(key)));
        // Compared with the type as sent, in lower case; only the text shown in the row is upper
        // case. A node of another type leaves the box unticked even when its "useGpu" is true.
        if (type == QLatin1String("karma") && jsonObjectBool(node, QStringLiteral("useGpu")))
            panel_->setChecked(QStringLiteral("useGpu"), true);
    }
}

void DialogJobFormHoudini::on_pushButtonMinimize_3_clicked() {
    // Closes the form; it does not go to the task bar.
    close();
}

// A frameless window has no system title bar to drag, so the press and the moves that follow both
// go to drag_, which needs the press first.
void DialogJobFormHoudini::mousePressEvent(QMouseEvent *event) {
    drag_.press(event);
}

void DialogJobFormHoudini::mouseMoveEvent(QMouseEvent *event) {
    drag_.move(this, event);
}
