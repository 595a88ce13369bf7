// The manual plug-in folder table, its rules and its dialog; see
// manualPluginPath.h. A typed folder is the user's own input: it is only
// checked and handed on, and the one folder made here lies below the user's
// Blender settings, named by a version of digits.
#include "settings/manualPluginPath.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <mutex>

#include "KivraneCStore.h"
#include "KivraneFile.h"
#include "KivraneUtils.h"
#include "common/appMessageBox.h"
#include "settings/appProfilesCheck.h"
#include "uiFolderChooser.h"
#include "uiTranslatePass.h"
#include "uiTranslation.h"
#include "common/appWindowParts.h"
#include "common/appWindowGeometry.h"
#include "common/appIcons.h"

namespace {

// Guards manualPaths and manualUsed together.
std::mutex manualLock;
// Holds at most one pending folder per application type, and an entry lives only until
// takeManualPluginPath removes it.
QMap<TEMPLATE_ID, QString> manualPaths;
// Set when an entry is taken, not when one is stored, and it stays set until
// setManualPluginPathUsed clears it.
bool manualUsed = false;

const QString kInvalidFolder = QStringLiteral(" Invalid or empty folder selection !!");
const QString kInvalidKeyShot =
    QStringLiteral(" This does not appear to be a valid KeyShot scripts folder !!");
const QString kInvalidBlender = QStringLiteral(" This does not appear to be a valid Blender folder !!");

// Leaves accepted false and folder empty, so a refusal carries nothing but its alert.
ManualPluginFolder refused(const QString &alert) {
    ManualPluginFolder result;
    result.alert = alert;
    return result;
}

ManualPluginFolder accepted(const QString &folder) {
    ManualPluginFolder result;
    result.accepted = true;
    result.folder = folder;
    return result;
}

// The folder a typed Blender folder stands for; empty when it stands for none.
QString blenderAddonFolder(const QString &typed) {
    // Name order makes the choice repeatable: with the subfolders "3.6", "4.1" and "lib", the loop
    // settles on "3.6" and never looks at "4.1".
    const QStringList names = QDir(typed).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Nothing to search for a version, so the typed folder itself is the answer and nothing is
    // created.
    if (names.isEmpty()) return typed;
    for (const QString &name : names) {
        KivraneCStore store;
        const char *version = kivRegexFirstMatch(name.toUtf8().constData(), "([0-9]+.[0-9]+)", &store);
        if (!version) continue;
        // Checked only once a version has been found. The empty result fails the "blender" test in
        // resolveManualPluginFolder, which turns it into a refusal.
        if (qEnvironmentVariableIsEmpty("HOME")) return QString();
        const QString folder = blenderSettingsFolder() + QLatin1Char('/') + QString::fromUtf8(version) +
                               pluginSubfolder(KRV_TEMPLATE_BLENDER);
        // A folder that cannot be made is still handed on: discovery passes over it.
        kivFolderCreate(QFile::encodeName(folder).constData());
        return folder;
    }
    // There were subfolders but none held a version, so the caller refuses the folder.
    return QString();
}

} // namespace

void setManualPluginPath(TEMPLATE_ID templateId, const QString &folder) {
    std::lock_guard<std::mutex> hold(manualLock);
    // A second folder for the same type replaces the one still waiting.
    manualPaths.insert(templateId, folder);
}

bool takeManualPluginPath(TEMPLATE_ID templateId, QString *folder) {
    std::lock_guard<std::mutex> hold(manualLock);
    // Asks for the key and not for a non-empty value, so an absent entry is told apart from an
    // entry with an empty folder.
    if (!manualPaths.contains(templateId)) return false;
    // Removing the entry and setting the mark happen under one lock, so no other thread can see
    // the entry gone while the mark is still unset.
    const QString taken = manualPaths.take(templateId);
    // A null pointer is allowed; the entry is used up and the mark set all the same.
    if (folder) *folder = taken;
    manualUsed = true;
    return true;
}

bool manualPluginPathUsed() {
    std::lock_guard<std::mutex> hold(manualLock);
    return manualUsed;
}

void setManualPluginPathUsed(bool used) {
    std::lock_guard<std::mutex> hold(manualLock);
    // Changes the mark alone; folders still waiting in the table stay there.
    manualUsed = used;
}

ManualPluginFolder resolveManualPluginFolder(TEMPLATE_ID templateId, const QString &typed) {
    const QString folder = typed.trimmed();
    // Tested on the trimmed text, so a path of blanks counts as empty. The folder must exist
    // already, whichever type was chosen.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return refused(kInvalidFolder);
    if (templateId == KRV_TEMPLATE_KEYSHOT) {
        // Both tests respect case: "/opt/KeyShot/Scripts" passes, "/opt/keyshot/scripts" is
        // refused.
        if (folder.contains(QLatin1String("KeyShot")) && folder.endsWith(QLatin1String("Scripts")))
            return accepted(folder);
        return refused(kInvalidKeyShot);
    }
    if (templateId == KRV_TEMPLATE_BLENDER) {
        // Case is ignored here, unlike the KeyShot test, so "/opt/Blender" passes. It runs before
        // blenderAddonFolder so that a folder refused here never causes one to be created.
        if (!folder.toLower().contains(QLatin1String("blender"))) return refused(kInvalidBlender);
        const QString chosen = blenderAddonFolder(folder);
        // Repeated on the result because blenderAddonFolder answers with an empty string when it
        // finds no usable folder.
        if (chosen.toLower().contains(QLatin1String("blender"))) return accepted(chosen);
        return refused(kInvalidBlender);
    }
    // Any other type gets neither acceptance nor alert, and Apply then does nothing visible.
    return ManualPluginFolder();
}

DialogPluginManagerManual::DialogPluginManagerManual(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogPluginManagerManual"));
    setWindowTitle(QStringLiteral("Plugin Manager Manual Installation Paths"));
    setWindowFlags(Qt::Tool);
    // Minimum and maximum are equal, which fixes the size.
    setMinimumSize(600, 200);
    setMaximumSize(600, 200);

    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto *grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("gridLayout"));
    const struct {
        const char *name;
        const char *text;
    } captions[] = {{"label", "Template: "}, {"label_2", "How to:"}, {"label_4", "Path: "}};
    // The row numbers pair each caption with the field placed in column 1 of the same row below.
    for (int row = 0; row < 3; ++row) {
        QLabel *caption = namedLabel(this, captions[row].name, captions[row].text);
        caption->setFixedWidth(100);
        grid->addWidget(caption, row, 0);
    }
    comboBoxTemplate_ = new QComboBox(this);
    // connectSlotsByName finds the on_<name>_<signal> slots through the object names, so renaming
    // this widget, the Browse button or the Apply button without its slot silently cuts the
    // connection.
    comboBoxTemplate_->setObjectName(QStringLiteral("comboBoxTemplate"));
    comboBoxTemplate_->setMinimumWidth(200);
    grid->addWidget(comboBoxTemplate_, 0, 1);
    labelHowto_ = namedLabel(this, "labelHowto", "TextLabel");
    grid->addWidget(labelHowto_, 1, 1);
    lineEditPath_ = new QLineEdit(this);
    lineEditPath_->setObjectName(QStringLiteral("lineEditPath"));
    grid->addWidget(lineEditPath_, 2, 1);
    auto *browse = new QPushButton(QStringLiteral("Browse"), this);
    browse->setObjectName(QStringLiteral("pushButtonBrowse"));
    grid->addWidget(browse, 2, 2);
    layout->addLayout(grid);
    layout->addWidget(sunkenLine(this));
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    auto *apply = new QPushButton(QStringLiteral("Apply"), this);
    apply->setObjectName(QStringLiteral("pushButtonApply"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("pushButton_2"));
    buttons->addWidget(apply);
    buttons->addStretch();
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Connected by hand, since no slot is named after this button.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    howTo_.insert(KRV_TEMPLATE_KEYSHOT, QStringLiteral("Select KeyShot resource \"Scripts\" folder."));
    howTo_.insert(KRV_TEMPLATE_BLENDER, QStringLiteral("Select parent folder of \"blender\" renderer."));
    // The type travels as item data and the slots read it back from there, so they don't depend on
    // the order of the items.
    for (const TEMPLATE_ID type : {KRV_TEMPLATE_BLENDER, KRV_TEMPLATE_KEYSHOT})
        comboBoxTemplate_->addItem(templateIcon(type), QString::fromUtf8(krvCloudTemplateName(int32_t(type))),
                                   QVariant(uint(type)));
    comboBoxTemplate_->setCurrentIndex(0);
    // The index slot isn't connected yet, so the first hint is set here; it must match the type
    // listed first above.
    labelHowto_->setText(howTo_.value(KRV_TEMPLATE_BLENDER));
    // Connected after the items went in: filling the combo reports no choice.
    QMetaObject::connectSlotsByName(this);
    translateDialog(this);
    // The object name is the key for the geometry, and the destructor saves under the same one.
    restoreWindowGeometry(objectName(), this);
}

DialogPluginManagerManual::~DialogPluginManagerManual() {
    // Runs in the destructor body, while the widget is still a whole QDialog whose geometry can be
    // read.
    saveWindowGeometry(objectName(), this);
}

void DialogPluginManagerManual::on_comboBoxTemplate_currentIndexChanged(int index) {
    // With no selection (index -1) the data reads as 0, which has no entry in howTo_, so the hint
    // becomes empty.
    labelHowto_->setText(howTo_.value(TEMPLATE_ID(comboBoxTemplate_->itemData(index).toUInt())));
}

void DialogPluginManagerManual::on_pushButtonBrowse_clicked() {
    const QString folder = uiChooseFolder(
        nullptr, QString::fromStdString(translateText("Select plugin path")), lineEditPath_->text());
    // An empty answer keeps the path already in the field.
    if (!folder.isEmpty()) lineEditPath_->setText(QDir::toNativeSeparators(folder));
}

void DialogPluginManagerManual::on_pushButtonApply_clicked() {
    // Written before the check, so it changes even when the folder is refused; chosenFolder_
    // changes only on acceptance.
    chosenTemplate_ = TEMPLATE_ID(comboBoxTemplate_->currentData().toUInt());
    const ManualPluginFolder result = resolveManualPluginFolder(chosenTemplate_, lineEditPath_->text());
    if (result.accepted) {
        chosenFolder_ = result.folder;
        accept();
    } else if (!result.alert.isEmpty()) {
        DialogMessageBox::openAlert(result.alert, QString(), this);
    }
}
