/*
 * Shows and stores the client's settings and opens its tool windows. The constructor builds the
 * widgets, fills them from the session snapshot, the settings record and the registry, and
 * remembers the opening locale and e-mail choice. Apply checks the folders, writes the registry,
 * then either finishes at once or hands a copied request to a worker thread, whose queued answer
 * leads back to the same finishing step. The busy flag covers both farm jobs, Apply and the test
 * job: while it is set the controls are disabled, neither job can be started and the window
 * refuses to close.
 */
#include "settings/DialogSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneRegistry.h"
#include "KorvalinContainers.h"
#include "cloudApi.h"
#include "cloudApiRequests.h"
#include "common/appMessageBox.h"
#include "session/appSession.h"
#include "session/appSessionState.h"
#include "settings/DialogRenderAccountManager.h"
#include "uiRequestThread.h"
#include "session/settingsRecord.h"
#include "settings/DialogPasswordChange.h"
#include "settings/DialogPluginManager.h"
#include "settings/bandwidthTest.h"
#include "uiTranslatePass.h"
#include "uiTranslation.h"
#include "common/appWindowParts.h"
#include "common/appWindowGeometry.h"
#include "common/appTexts.h"
#include "session/appRegistry.h"
#include "submit/appTestJob.h"

namespace {

// Debian's alternative for the desktop's terminal; found through PATH.
const QString kTerminalProgram = QStringLiteral("x-terminal-emulator");

const char kButtonStyle[] =
    "QPushButton {background: rgb(88,88,88);background-color: rgb(88,88,88);border-radius: 3px;}"
    "QPushButton:hover {background-color: rgb(114,152,221);}"
    "QPushButton:focus {background-color: rgb(84,122,191);}";

QString translated(const char *text) {
    return QString::fromStdString(translateText(text));
}

// The object name does real work: connectSlotsByName pairs a child named "pushButtonLocale" with
// the slot on_pushButtonLocale_clicked. Renaming one side alone still compiles but leaves the
// button without an action. The parent owns the button.
QPushButton *namedButton(QWidget *parent, const char *name, const char *text) {
    auto *button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setStyleSheet(QString::fromLatin1(kButtonStyle));
    return button;
}

QLineEdit *namedField(QWidget *parent, const char *name, bool readOnly) {
    auto *field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setReadOnly(readOnly);
    if (readOnly) field->setMaximumWidth(200);
    return field;
}

// An empty default output folder names the current folder, as it always did.
bool isFolder(const QString &path) {
    return path.isEmpty() || QFileInfo(path).isDir();
}

} // namespace

// For example, "English||en; German | de;English|en;|fr" gives two items, "English ( en )" and
// "German ( de )": the third entry repeats the first, and the last has an empty name.
QList<SettingsLocaleItem> settingsLocaleItems(const QString &offer) {
    QList<SettingsLocaleItem> items;
    QSet<QString> seen;
    static const QRegularExpression bars(QStringLiteral("\\|+"));
    for (const QString &entry : offer.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(bars);
        // value() gives an empty string for an index past the end, so an entry without a bar is
        // dropped by the check below instead of being read out of range. Parts after the second
        // are ignored.
        const QString name = parts.value(0).trimmed();
        const QString code = parts.value(1).trimmed();
        if (name.isEmpty() || code.isEmpty()) continue;
        // The two-argument arg() fills both places in one pass, so a "%2" inside a name from the
        // farm stays plain text.
        const QString text = QStringLiteral("%1 ( %2 )").arg(name, code);
        // Names and codes are compared after trimming, so "German|de" and "German | de" count as
        // one entry.
        if (seen.contains(text + QLatin1Char('\n') + code)) continue;
        seen.insert(text + QLatin1Char('\n') + code);
        items.append({text, code});
    }
    return items;
}

// ---- SettingsApplyThread ---------------------------------------------------------

SettingsApplyThread::~SettingsApplyThread() {
    // A QThread must not be destroyed while it runs, and run() reads request_, which goes away
    // right after this body. The wait therefore has to stand here and not in a base class
    // destructor.
    wait();
}

// Works from request_ alone and touches no widget. The signal at the end is sent whether the
// requests succeed, fail or are skipped, because its arrival is what ends the window's busy state;
// an early return added here would leave the window locked.
void SettingsApplyThread::run() {
    const KivThreadRunEnd runEnd(this);
    const Request &r = request_;
    const char *host = r.host.isEmpty() ? nullptr : r.host.constData();
    // The farm's answer to the e-mail choice is not shown: a failure leaves
    // the farm's choice as it was.
    if (r.sendEmailChoice) krvCloudEmailNotifyUpdate(host, r.port, r.zrp.constData(), r.emailChoice);
    QString sha1;
    if (r.fetchLocale) {
        if (KIV_CONTAINER *reply = krvCloudLocaleGet(host, r.port, r.locale.constData(), 0)) {
            const char *text = KIV_CONTAINER_GET_STR(reply, KRV_CLOUD_REQUEST_TEXT2);
            // A missing or empty text leaves sha1 empty and the present locale file untouched.
            if (text && *text) {
                KivraneCStore store;
                // Digest and file are both taken from the same strlen(text) bytes, so the digest
                // describes exactly what is written. Mode 0600 lets just the file's owner read and
                // write it.
                const char *digest = kivEncryptSha1HexStore(text, strlen(text), &store);
                // The digest is handed on only once the file holds the texts,
                // so the registry never names texts that are not on disk.
                if (digest && kivFileReplace(QFile::encodeName(r.localeFile).constData(), text, strlen(text),
                                             0600) == 1)
                    sha1 = QString::fromLatin1(digest).toUpper();
            }
            // The text comes from the reply, so the reply is released after the digest and the
            // file are done with it.
            kivContainerDestroy(reply, __FILE__, __LINE__);
        }
    }
    emit SettingsApplySignal(sha1);
}

// ---- DialogSettings --------------------------------------------------------------

DialogSettings::DialogSettings(QWidget *parent) : QDialog(parent) {
    // Has to come first: the widget pointers have no initial values in the class, and the lines
    // below use them.
    buildWidgets();
    setWindowFlags(Qt::Tool);
    // Apply overwrites the shared localeName, so the value at opening is kept here to tell later
    // whether the locale changed.
    openingLocale_ = localeName;
    // One snapshot serves the whole constructor, so the names, the rights and the locale offer
    // shown belong to the same session state.
    const std::shared_ptr<const SessionValues> session = sessionState();

    renderAccounts_->setEnabled(session->isAdminUser);
    farmUrl_->setText(session->renderFarmUrl);
    studioName_->setText(session->studioName);
    userName_->setText(session->username);

    const char *output =
        settingsContainer ? KIV_CONTAINER_GET_STR(settingsContainer, KRV_SETTINGS_OUTPUT_FOLDER) : nullptr;
    outputPath_->setText(QString::fromUtf8(output ? output : ""));
    KivraneCStore store;
    // The library's temp path is the fallback. A value in the settings record replaces it whenever
    // the pointer is not null, even if the text is empty.
    const char *libraryTemp = krvCloudTempPathGet(&store);
    QString temp = QString::fromUtf8(libraryTemp ? libraryTemp : "");
    if (const char *chosen =
            settingsContainer ? KIV_CONTAINER_GET_STR(settingsContainer, KRV_SETTINGS_TEMP_FOLDER) : nullptr)
        temp = QString::fromUtf8(chosen);
    tempPath_->setText(temp);
    submitTestJob_->setVisible(session->isAdminUser);

    // The bit for each window must match the table in finishApply, which writes them back. For
    // example, 0x9 ticks the local job queue (0x1) and the server job queue (0x8). Without a
    // settings record all four boxes start clear.
    const uint32_t flags =
        settingsContainer ? KIV_CONTAINER_GET_UINT(settingsContainer, KRV_SETTINGS_FLAGS) : 0;
    onTopJobQueue_->setChecked(flags & 0x1);
    onTopFarmJobQueue_->setChecked(flags & 0x8);
    onTopTransferQueue_->setChecked(flags & 0x2);
    onTopEvents_->setChecked(flags & 0x4);

    const struct {
        int data;
        const char *text;
    } choices[] = {{1, "On Job Completion"}, {2, "On Download Completion"}, {3, "On Job Dequeue"}};
    for (const auto &choice : choices)
        emailNotify_->addItem(QString::fromLatin1(choice.text), choice.data);
    emailNotify_->setCurrentIndex(0);
    // A stored number that is none of 1, 2 or 3 is not found in the box, so the first entry, "On
    // Job Completion", stays selected.
    if (kivRegistryIsPresent(programRegistryKey(), "EmailNotify")) {
        const int stored = emailNotify_->findData(kivRegistryGetValue(programRegistryKey(), "EmailNotify"));
        if (stored >= 0) emailNotify_->setCurrentIndex(stored);
    }
    // Read back from the box and not from the registry, so Apply compares with what the window
    // really showed. With 7 stored, the box shows 1 and 1 is remembered; an untouched choice then
    // sends nothing to the farm.
    openingEmailChoice_ = emailNotify_->currentData().toInt();
    emailLabel_->setEnabled(session->settingsControlsEnabled);
    emailNotify_->setEnabled(session->settingsControlsEnabled);

    for (const SettingsLocaleItem &item : settingsLocaleItems(session->settingsChoiceList))
        locale_->addItem(item.text, item.code);
    // Sorting moves the rows, so the current locale is looked up afterwards. A locale the farm
    // does not offer gives index -1, which shows no selection; Apply then keeps localeName as it
    // is.
    sortComboBoxItems(locale_);
    locale_->setCurrentIndex(
        locale_->findData(openingLocale_, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));

    setWindowTitle(QStringLiteral("%1 - Vantorel - v%2   Build: %3")
                       .arg(session->renderFarmName, versionText(), buildFingerprint()));

    applyWorker_ = new SettingsApplyThread(this);
    // The signal is emitted on the worker thread. The queued connection makes applyAnswered run in
    // the GUI thread's event loop, where widgets may be touched.
    connect(applyWorker_, &SettingsApplyThread::SettingsApplySignal, this, &DialogSettings::applyAnswered,
            Qt::QueuedConnection);
    // Finds the children that exist at this moment by object name, so it must follow buildWidgets.
    // Calling it twice would connect the slots twice, and each click would act twice.
    QMetaObject::connectSlotsByName(this);
    translateDialog(this);
}

// Both workers are children of this window, so without these calls QObject would delete them with
// it. The settings worker's destructor waits for its thread, and that would hold the GUI thread
// until the farm answered. testJob_ is null unless a test job is on its way.
DialogSettings::~DialogSettings() {
    // A worker still on its way finishes alone; its answer goes nowhere.
    letWorkerFinishAlone(applyWorker_);
    letWorkerFinishAlone(testJob_);
}

void DialogSettings::buildWidgets() {
    setObjectName(QStringLiteral("DialogSettings"));
    setWindowTitle(QStringLiteral("Vantorel Settings"));
    resize(700, 500);
    // Minimum and maximum height are both 500, so only the width can change, from 530 to 700.
    setMinimumSize(530, 500);
    setMaximumSize(700, 500);
    setSizeGripEnabled(true);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));

    auto *grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    farmUrl_ = namedField(this, "lineEditFarmUrl", true);
    studioName_ = namedField(this, "lineEditStudioName", true);
    userName_ = namedField(this, "lineEditUsername", true);
    outputPath_ = namedField(this, "lineEditDefOutputPath", false);
    tempPath_ = namedField(this, "lineEditTempFolder", false);
    locale_ = new QComboBox(this);
    locale_->setObjectName(QStringLiteral("comboBoxLocale"));
    emailNotify_ = new QComboBox(this);
    emailNotify_->setObjectName(QStringLiteral("comboBoxEmailNotify"));
    emailLabel_ = namedLabel(this, "labelEmailNotify", "Email Notification:");
    QPushButton *browse = namedButton(this, "pushButtonBrowseDefOutputDir", "Browse");
    browse->setMinimumWidth(120);
    // The position in this table is the grid row, so moving a line moves the row in the window. A
    // null button leaves the third column empty.
    const struct {
        QLabel *label;
        QWidget *field;
        QPushButton *button;
    } rows[] = {
        {namedLabel(this, "label_4", "Farm URL:"), farmUrl_, nullptr},
        {namedLabel(this, "label_3", "Studio Name:"), studioName_, nullptr},
        {namedLabel(this, "label_2", "User name:"), userName_, nullptr},
        {namedLabel(this, "label", "Default output folder:   "), outputPath_, browse},
        {namedLabel(this, "label_5", "Locale:"), locale_, namedButton(this, "pushButtonLocale", "Default")},
        {namedLabel(this, "label_6", "Temp folder:"), tempPath_,
         namedButton(this, "pushButtonTempFolderDefault", "Default")},
        {emailLabel_, emailNotify_, nullptr},
    };
    int row = 0;
    for (const auto &entry : rows) {
        grid->addWidget(entry.label, row, 0);
        grid->addWidget(entry.field, row, 1);
        if (entry.button) grid->addWidget(entry.button, row, 2);
        ++row;
    }
    layout->addLayout(grid);

    auto *group = new QGroupBox(QStringLiteral("Windows On Top:"), this);
    group->setObjectName(QStringLiteral("groupBox"));
    // The boxes below are placed by setGeometry and not by a layout, so the group cannot work out
    // the height it needs and gets a fixed one.
    group->setFixedHeight(75);
    const struct {
        QCheckBox **box;
        const char *name, *text;
        int x, width;
    } boxes[] = {{&onTopJobQueue_, "checkBoxOnTopJobQueue", "Local job queue", 10, 171},
                 {&onTopFarmJobQueue_, "checkBoxOnTopFarmJobQueue", "Server job queue", 190, 161},
                 {&onTopTransferQueue_, "checkBoxOnTopTransferQueue", "   Transfer Queue", 350, 151},
                 {&onTopEvents_, "checkBoxOnTopEvents", "   Events", 510, 151}};
    // Each entry holds the address of a member pointer, so creating the box here also sets the
    // member that the constructor and finishApply use.
    for (const auto &entry : boxes) {
        *entry.box = new QCheckBox(QString::fromLatin1(entry.text), group);
        (*entry.box)->setObjectName(QString::fromLatin1(entry.name));
        (*entry.box)->setGeometry(entry.x, 30, entry.width, 20);
    }
    layout->addWidget(group);

    auto *toolGrid = new QGridLayout;
    toolGrid->setObjectName(QStringLiteral("gridLayout"));
    const struct {
        const char *name, *text;
        int row, column;
    } tools[] = {{"pushButtonPlujginManager", "   Plugin Manager   ", 0, 0},
                 {"pushButtonChangePassword", "Change Password", 0, 1},
                 {"pushButtonBandwidthTest", "Bandwidth Test", 0, 2},
                 {"pushButtonRenderAccounts", "Render Accounts", 0, 3},
                 {"pushButtonResetCoords", "Reset Coordinates", 1, 0},
                 {"pushButtonYohTerminal", "YOH Terminal", 1, 1},
                 {"pushButtonSubmitTestJob", "Submit Test Job", 1, 2}};
    for (const auto &entry : tools) {
        QPushButton *button = namedButton(this, entry.name, entry.text);
        toolGrid->addWidget(button, entry.row, entry.column);
        tools_ << button;
    }
    // These indexes count lines of the table above: 3 is Render Accounts and 6 is Submit Test Job.
    // Inserting or moving a tool before them means changing the numbers, or the administrator's
    // rules would apply to the wrong buttons.
    renderAccounts_ = tools_.at(3);
    submitTestJob_ = tools_.at(6);
    layout->addLayout(toolGrid);

    layout->addWidget(sunkenLine(this));
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    apply_ = namedButton(this, "pushButton", "Apply");
    cancel_ = namedButton(this, "pushButton_2", "Cancel");
    buttons->addWidget(apply_);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    // Cancel is named "pushButton_2", for which there is no slot to pair by name, so it is
    // connected by hand. The call is virtual and reaches the override below with its busy check.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// Cancel, the Escape key and the window's close button all come through here, so this one check
// covers them. finishApply closes with done(), which does not pass through it.
void DialogSettings::reject() {
    if (busy_) return;
    QDialog::reject();
}

// Only direct children are switched; the on-top boxes follow their group box, as Qt disables
// children with their parent. Releasing enables every direct child except the render account
// button, so a control that must stay disabled has to be set again after the loop, as the e-mail
// pair is.
void DialogSettings::setBusy(bool busy) {
    busy_ = busy;
    // Every control waits with the window; the administrator's rights still
    // decide the render account door once it is over.
    for (QWidget *widget : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (widget != renderAccounts_) widget->setEnabled(!busy);
    renderAccounts_->setEnabled(!busy && sessionState()->isAdminUser);
    emailLabel_->setEnabled(!busy && sessionState()->settingsControlsEnabled);
    emailNotify_->setEnabled(!busy && sessionState()->settingsControlsEnabled);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

// All checks come before the first write, so a wrong folder or a failed space check leaves
// registry, record and farm as they were. From there the registry is written at once, while the
// settings record waits for finishApply, after any farm requests.
void DialogSettings::on_pushButton_clicked() {
    if (busy_) return;
    const QString temp = tempPath_->text().trimmed();
    const QString output = outputPath_->text().trimmed();
    if (!isFolder(output)) {
        openInformationBox(this, windowTitle(),
                           QStringLiteral("Default output folder '%1' does not exist !!").arg(output));
        return;
    }
    // An empty temp folder is no folder: the client library needs one to work in.
    if (temp.isEmpty() || !QFileInfo(temp).isDir()) {
        openInformationBox(this, windowTitle(),
                           QStringLiteral("Temp folder '%1' does not exist !!").arg(temp));
        return;
    }
    if (!checkScratchFreeSpace(temp, this)) return;
    outputFolder_ = output;
    tempFolder_ = temp;

    // With no locale chosen (the farm offers none) the locale stays as it is.
    if (locale_->currentIndex() >= 0) localeName = locale_->currentData().toString();
    setRegistryText("LocaleDef", localeName);
    const int emailChoice = emailNotify_->currentData().toInt();
    kivRegistrySetValue(programRegistryKey(), "EmailNotify", uint32_t(emailChoice));

    const std::shared_ptr<const SessionValues> session = sessionState();
    SettingsApplyThread::Request request;
    // The request holds its own byte arrays, so the worker needs neither the session nor the
    // widgets while it runs.
    request.host = session->farmHost.toUtf8();
    request.port = session->farmPort;
    request.zrp = session->zrp.toUtf8();
    request.emailChoice = emailChoice;
    request.sendEmailChoice = emailChoice != openingEmailChoice_;
    request.locale = localeName.toUtf8();
    request.fetchLocale = localeName != openingLocale_;
    request.localeFile = settingsFolder + QStringLiteral("/locale.dat");
    // With neither the e-mail choice nor the locale changed there is nothing to ask the farm, and
    // the window closes without starting the worker.
    if (!request.sendEmailChoice && !request.fetchLocale) {
        finishApply();
        return;
    }
    applyWorker_->setRequest(request);
    setBusy(true);
    applyWorker_->start();
}

// An empty digest means that no new locale texts were stored: none were asked for, none came, or
// the file could not be written. The settings are then finished without a notice and LocaleSha1
// keeps its old value.
void DialogSettings::applyAnswered(const QString &localeSha1) {
    setBusy(false);
    if (localeSha1.isEmpty()) {
        finishApply();
        return;
    }
    setRegistryText("LocaleSha1", localeSha1);
    // The window closes once the notice is read.
    openInformationBox(
        this, translated("Settings"),
        QStringLiteral("\n%1.\n\n%2.\n")
            .arg(translated("Locale has changed"), translated("Settings will take effect on next restart")),
        QMessageBox::Ok, [this](QMessageBox::StandardButton) { finishApply(); });
}

// The last step of Apply, reached directly or after the worker's answer. It uses the folders that
// were checked and not the fields' present text, because the fields can be edited again once the
// busy state is over.
void DialogSettings::finishApply() {
    if (settingsContainer) {
        // The flags start from 0 so that an unticked box leaves its bit clear. With the local job
        // queue and Events ticked, the loop below sets 0x1 and 0x4, which makes 0x5.
        kivContainerSet(settingsContainer, KRV_SETTINGS_FLAGS, 0);
        kivContainerSetString(settingsContainer, KRV_SETTINGS_OUTPUT_FOLDER,
                              outputFolder_.toUtf8().constData());
        kivContainerSetString(settingsContainer, KRV_SETTINGS_TEMP_FOLDER, tempFolder_.toUtf8().constData());
    }
    // Stands outside the record checks, so the client library gets the new temp folder even when
    // there is no settings record.
    krvCloudTempPathSet(tempFolder_.toUtf8().constData());
    if (settingsContainer) {
        const struct {
            QCheckBox *box;
            uint32_t bit;
        } bits[] = {{onTopJobQueue_, 0x1},
                    {onTopFarmJobQueue_, 0x8},
                    {onTopTransferQueue_, 0x2},
                    {onTopEvents_, 0x4}};
        for (const auto &entry : bits)
            if (entry.box->isChecked())
                kivContainerFlagSet2(settingsContainer, KRV_SETTINGS_FLAGS, entry.bit);
    }
    saveSettingsFile();
    // The value 1 is QDialog::Accepted, which tells a caller of exec() that the settings were
    // applied.
    done(1);
}

void DialogSettings::on_pushButtonBrowseDefOutputDir_clicked() {
    const QString folder = QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Select folder"),
                                                             outputPath_->text(), QFileDialog::ShowDirsOnly);
    // A cancelled selection returns an empty string, and the field then keeps its text. The choice
    // is checked and stored by Apply.
    if (!folder.isEmpty()) outputPath_->setText(QDir::toNativeSeparators(folder));
}

void DialogSettings::on_pushButtonPlujginManager_clicked() {
    DialogPluginManager manager(this);
    // Passes the manager's signal on as this window's own, so a listener needs to know only the
    // settings window. The connection ends with the manager, which lives on the stack for the
    // length of exec().
    connect(&manager, &DialogPluginManager::PluginCheckRequested, this,
            &DialogSettings::PluginCheckRequested);
    manager.exec();
}

void DialogSettings::on_pushButtonChangePassword_clicked() {
    DialogPasswordChange change(this);
    change.exec();
}

void DialogSettings::on_pushButtonBandwidthTest_clicked() {
    DialogBandWidthTest test(0, this);
    test.exec();
}

void DialogSettings::on_pushButtonRenderAccounts_clicked() {
    DialogRenderAccountManager accounts(this);
    accounts.exec();
}

void DialogSettings::on_pushButtonResetCoords_clicked() {
    // The answer comes through the callback, which captures nothing and so does not depend on this
    // window still being there.
    DialogMessageBox::openQuestion(
        QStringLiteral("\n %1 ?\n").arg(translated("Reset Vantorel window coordinates")), QString(), this,
        [](bool yes) {
            if (yes) resetWindowGeometry();
        });
}

void DialogSettings::on_pushButtonSubmitTestJob_clicked() {
    if (busy_) return;
    const std::shared_ptr<const SessionValues> session = sessionState();
    // A mask without any of the priorities 0 to 24 leaves none to use: as a
    // mask of 0, nothing is sent.
    const int priority = testJobPriority(session->renderQueuePriorityMask, kivEncryptRandomUint());
    if (priority < 0) return;
    // A new worker is made for each test job, and testJobAnswered deletes it. The busy check above
    // keeps a second click from overwriting the pointer while a job runs.
    testJob_ = new TestJobThread(session->farmHost, session->farmPort, session->studioName, session->cid,
                                 session->lid, session->zrp, session->username, uint32_t(priority), this);
    connect(testJob_, &TestJobThread::TestJobThreadSignal, this, &DialogSettings::testJobAnswered,
            Qt::QueuedConnection);
    setBusy(true);
    testJob_->start();
}

void DialogSettings::testJobAnswered(unsigned status) {
    // The signal is sent from inside the thread's work, so the thread may still be ending when
    // this slot runs. It must be waited for before it is deleted, and the pointer is cleared so
    // that the destructor does not meet a deleted worker.
    testJob_->wait();
    delete testJob_;
    testJob_ = nullptr;
    setBusy(false);
    if (status == KRV_CLOUD_STATUS_OK) {
        emit TestJobSubmittedSignal();
        return;
    }
    openInformationBox(
        this, windowTitle(),
        QString::asprintf("%s (code:%u).\n\n", krvCloudStatusName(KRV_CLOUD_STATUS(status)), status));
}

void DialogSettings::on_pushButtonLocale_clicked() {
    // The match is exact and case-sensitive against the codes in the list. If the farm does not
    // offer that locale, the selection stays; nothing is stored before Apply.
    const int index =
        locale_->findData(currentLocaleName(), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) locale_->setCurrentIndex(index);
}

void DialogSettings::on_pushButtonYohTerminal_clicked() {
    // Started by argument vector, detached, in the folder of the farm's
    // command-line tools; no shell reads the folder's name.
    if (QProcess::startDetached(kTerminalProgram, QStringList(), installFolder)) return;
    openInformationBox(this, windowTitle(),
                       QStringLiteral("The terminal '%1' could not be started in '%2'.")
                           .arg(kTerminalProgram, installFolder));
}

void DialogSettings::on_pushButtonTempFolderDefault_clicked() {
    // Fills in the field only; Apply still checks that the folder exists and has enough free
    // space.
    tempPath_->setText(defaultTempFolder);
}
