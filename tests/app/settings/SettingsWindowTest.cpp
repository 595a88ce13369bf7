// The settings window end to end against the sample farm on loopback TLS:
// what it shows of the session, Apply's refusals and what a good Apply stores
// (registry, locale.dat, settings.dat, the farm's 555 and 547 only for
// changes, on a worker while the window is busy), the stay-on-top bits the
// main window applies afterwards, the tool doors, the window reset, the
// terminal stand-in and the test job with its refusal.
#include "settings/DialogSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KorvalinContainers.h"
#include "../MainWindowFixture.h"
#include "shell/appEvents.h"
#include "cloudApi.h"
#include "session/appSession.h"
#include "korvalin.h"
#include "views/DialogEvents.h"
#include "views/DialogFarmJobQueue.h"
#include "views/DialogJobQueue.h"
#include "common/appTexts.h"
#include "session/appRegistry.h"
#include "common/appMessageBox.h"
#include "submit/appTestJob.h"

namespace {

using kivtest::FarmFrame;
using kivtest::ModalDialogRecorder;
using kivtest::SampleFarmData;
using kivtest::SampleLoginAnswer;

// Bits of the login answer's flags. 0x1 opens the render accounts and the test job, 0x40000 the
// choice of e-mail notification. They are independent: an administrator without 0x40000 finds the
// e-mail choice disabled.
constexpr uint32_t kAdmin = 0x1;
constexpr uint32_t kEmailPermission = 0x40000;
// Entries are parted by ';', name and code by '|'. A doubled bar still gives a usable entry, while
// empty entries, those without a name or a code and the second Deutsch drop out, which leaves
// three. The literal is split because the hex escape would otherwise take in the "a" that follows
// it.
const char kLocales[] = "Deutsch|de_DE;English||en_US;;|xx_XX;Nameless|;Deutsch|de_DE;Fran\xC3\xA7"
                        "ais|fr_FR";

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// for a missing file just as for a wrong one.
std::string readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Adds the settings window to the main window fixture. A test usually logs in through
// logInAndOpen, fills widgets found by object name, clicks them and then looks at what the farm
// received, the registry and the files in settingsFolder. Apply also changes process-wide values,
// such as the library's temp path and the locale name, and TearDown puts these back.
class SettingsWindow : public kivtest::MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        KivraneCStore store;
        // Copied into a string so that it does not depend on the local store, which ends with
        // SetUp. A null path is kept as an empty text.
        const char *temp = krvCloudTempPathGet(&store);
        libraryTemp_ = temp ? temp : "";
    }
    void TearDown() override {
        // The settings window is a Qt child of window_ but owned by dialog_. It has to go first: a
        // main window destroyed earlier would delete its child, and dialog_ would delete it again.
        dialog_.reset();
        krvCloudTempPathSet(libraryTemp_.c_str());
        localeName = QStringLiteral("en_US");
        // Clears the stay-on-top bits in the shared record, so that windows of later tests do not
        // start with them.
        if (settingsContainer) kivContainerSet(settingsContainer, KRV_SETTINGS_FLAGS, 0);
        MainWindowTest::TearDown();
    }

    // Logs in with the farm offering kLocales, then opens the settings window.
    bool logInAndOpen(uint32_t flags, const std::string &locales = kLocales) {
        // The farm gets its answer before the login that fetches it. On a failed login the
        // function returns false with no settings window open, so callers must assert on the
        // result before they touch a widget.
        SampleLoginAnswer answer;
        answer.leases = 1;
        answer.flags = flags;
        answer.localeList = locales;
        farm_.setLoginAnswer(answer);
        makeWindow();
        typeSampleLogin();
        if (!connectAndWait() || !farmConnection) return false;
        open();
        return true;
    }
    // May be called again within a test: the new window takes the place of the old one in dialog_
    // and is filled from what has been stored by then. The main window is wired to it before it is
    // shown.
    void open() {
        dialog_ = std::make_unique<DialogSettings>(window_.get());
        window_->wireSettingsWindow(dialog_.get());
        dialog_->show();
    }
    // A name or type without a match gives null, and the helpers below use the pointer as it is.
    // The names must therefore equal the form's object names to the letter.
    template <class T> T *child(const char *name) {
        return dialog_->findChild<T *>(QString::fromLatin1(name));
    }
    QPushButton *button(const char *name) { return child<QPushButton>(name); }
    QComboBox *combo(const char *name) { return child<QComboBox>(name); }
    QLineEdit *line(const char *name) { return child<QLineEdit>(name); }
    QStringList items(const char *name) {
        QStringList texts;
        for (int i = 0; i < combo(name)->count(); ++i)
            texts << combo(name)->itemText(i);
        return texts;
    }
    // Copies the matching frames out of the server's list, which also holds those from the login
    // and earlier steps. A test that looks for new requests therefore compares with a count taken
    // before.
    std::vector<FarmFrame> requestsOf(uint32_t type) const {
        std::vector<FarmFrame> found;
        for (const FarmFrame &frame : server_.requests())
            if (frame.type == type) found.push_back(frame);
        return found;
    }
    QString settingsFile() const { return settingsFolder + QStringLiteral("/settings.dat"); }
    // Good folders for Apply.
    void typeFolders() {
        // The spaces around the output path are deliberate: the stored value is later compared
        // with the bare path, which shows that Apply trims it.
        line("lineEditDefOutputPath")->setText(QString::fromStdString(" " + output_.path() + " "));
        line("lineEditTempFolder")->setText(QString::fromStdString(scratch_.path()));
    }
    bool waitClosed() {
        // Runs the event loop for up to 10 seconds, which lets the worker's results reach the
        // window. Both conditions count: hidden alone would not show that the worker has finished.
        return QTest::qWaitFor([&] { return !dialog_->isVisible() && !dialog_->busy(); }, 10000);
    }

    std::string libraryTemp_;
    // Two separate folders, so that an output path stored as the temp folder, or the reverse,
    // would show up.
    kivtest::TempDir output_, scratch_;
    std::unique_ptr<DialogSettings> dialog_;
    kivtest::UnexpectedModalGuard unexpectedBoxes_;
};

TEST_F(SettingsWindow, ShowsTheSessionAndTheChoicesOfAnAdministratorOrAUser) {
    const struct {
        uint32_t flags;
        int storedEmail; // -1: an empty text stored
        const char *email;
        bool admin, emailEnabled;
    } cases[] = {
        {kAdmin | kEmailPermission, 3, "On Job Dequeue", true, true},
        {0, 7, "On Job Completion", false, false}, // no such choice: the first
        {kAdmin, -1, "On Job Completion", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        // Stored before the login, because the window reads the value when it is built. The
        // choices count from 1, so 3 selects the third entry, "On Job Dequeue".
        if (c.storedEmail >= 0)
            kivRegistrySetValue(programRegistryKey(), "EmailNotify", uint32_t(c.storedEmail));
        else // a text where a number belongs matches no choice
            kivRegistrySetString(programRegistryKey(), "EmailNotify", "");
        ASSERT_TRUE(logInAndOpen(c.flags));
        for (const char *name : {"lineEditFarmUrl", "lineEditStudioName", "lineEditUsername"})
            EXPECT_TRUE(line(name)->isReadOnly()) << name;
        EXPECT_EQ(line("lineEditFarmUrl")->text(), sessionState()->renderFarmUrl);
        EXPECT_EQ(line("lineEditStudioName")->text(), SampleFarmData::studio);
        EXPECT_EQ(line("lineEditUsername")->text(), SampleFarmData::user);
        EXPECT_EQ(items("comboBoxLocale"), (QStringList{"Deutsch ( de_DE )", "English ( en_US )",
                                                        QString::fromUtf8("Fran\xC3\xA7"
                                                                          "ais ( fr_FR )")}));
        EXPECT_EQ(combo("comboBoxLocale")->currentData().toString(), "en_US");
        EXPECT_EQ(combo("comboBoxEmailNotify")->currentText(), c.email);
        EXPECT_EQ(combo("comboBoxEmailNotify")->isEnabled(), c.emailEnabled);
        EXPECT_EQ(child<QLabel>("labelEmailNotify")->isEnabled(), c.emailEnabled);
        EXPECT_EQ(button("pushButtonRenderAccounts")->isEnabled(), c.admin);
        // An account without the administrator bit does not see this button at all, whereas the
        // render accounts button stays visible and is merely disabled.
        EXPECT_EQ(button("pushButtonSubmitTestJob")->isVisible(), c.admin);
        EXPECT_EQ(dialog_->windowTitle(), QStringLiteral("Sample Farm - Vantorel - v%1   Build: %2")
                                              .arg(versionText(), buildFingerprint()));
        EXPECT_FALSE(buildFingerprint().isEmpty());
        // Each round needs a login of its own. The settings window goes before its parent, the
        // main window before the connection is closed, and the pointer is cleared so that the next
        // round does not start with a closed connection.
        dialog_.reset();
        window_.reset();
        if (farmConnection) krvCloudLoginConnectionClose(farmConnection);
        farmConnection = nullptr;
    }
}

// Each refusal shows its message, keeps the window open and stores nothing.
TEST_F(SettingsWindow, ApplyRefusesMissingFoldersAndShortScratchSpace) {
    ASSERT_TRUE(logInAndOpen(kAdmin | kEmailPermission));
    const std::string missing = output_.file("missing");
    // The cast comes before the shift because 50 x 2^30 = 53687091200 does not fit in 32 bits.
    const uint64_t limit = uint64_t(50) << 30;
    const struct {
        std::string output, temp;
        uint64_t freeBytes;
        QString message;
    } cases[] = {
        {missing, scratch_.path(), limit,
         QStringLiteral("Default output folder '%1' does not exist !!").arg(QString::fromStdString(missing))},
        {output_.path(), missing, limit,
         QStringLiteral("Temp folder '%1' does not exist !!").arg(QString::fromStdString(missing))},
        {output_.path(), "", limit, QStringLiteral("Temp folder '' does not exist !!")},
        {output_.path(), scratch_.path(), limit - 1,
         QStringLiteral(
             "Scratch folder:\n\n '%1'\n\n has less free diskspace than the required minimum size of "
             "50 GBs !!\n\nPlease change scratch path in settings\n")
             .arg(QString::fromStdString(scratch_.path()))},
    };
    // The count so far is the baseline. Neither the refusals nor the accepted Apply at the end may
    // add to it.
    const size_t requests = requestsOf(KORVALIN_MSG_TYPE_CLOUD_USER_EMAIL_NOTIFY_UPDATE).size() +
                            requestsOf(KORVALIN_MSG_TYPE_CLOUD_LOCALE_CODEPAGE_GET).size();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        setScratchFreeBytesReader([&c](const QString &) { return c.freeBytes; });
        line("lineEditDefOutputPath")->setText(QString::fromStdString(c.output));
        line("lineEditTempFolder")->setText(QString::fromStdString(c.temp));
        // Index 2 and locale 0 both differ from what the window opened with. A refusal that came
        // after the sending or storing of choices would thus leave a trace in the registry or in
        // localeName.
        combo("comboBoxEmailNotify")->setCurrentIndex(2);
        combo("comboBoxLocale")->setCurrentIndex(0);
        ModalDialogRecorder boxes;
        button("pushButton")->click();
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        // Exactly one message per refusal. The row with the empty temp folder shows that an empty
        // text is refused like a missing folder and not replaced by the default.
        EXPECT_EQ(boxes.texts(), QStringList{c.message});
        EXPECT_TRUE(dialog_->isVisible());
        EXPECT_EQ(dialog_->result(), 0);
        EXPECT_FALSE(QFile::exists(settingsFile()));
        EXPECT_FALSE(kivRegistryIsPresent(programRegistryKey(), "LocaleDef"));
        EXPECT_FALSE(kivRegistryIsPresent(programRegistryKey(), "EmailNotify"));
        EXPECT_EQ(localeName, "en_US");
    }
    // A volume with exactly 50 GiB free passes.
    setScratchFreeBytesReader([&](const QString &) { return limit; });
    // Back to the choices the window opened with, while both folders keep the valid paths of the
    // last row. With nothing to send, Apply finishes inside the click, so the result is checked
    // without a wait.
    combo("comboBoxEmailNotify")->setCurrentIndex(0);
    combo("comboBoxLocale")->setCurrentIndex(1);
    ModalDialogRecorder boxes;
    button("pushButton")->click();
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(dialog_->result(), 1);
    EXPECT_EQ(requestsOf(KORVALIN_MSG_TYPE_CLOUD_USER_EMAIL_NOTIFY_UPDATE).size() +
                  requestsOf(KORVALIN_MSG_TYPE_CLOUD_LOCALE_CODEPAGE_GET).size(),
              requests);
}

// Unchanged choices send nothing; the folders, the bits and the registry
// values are stored all the same.
TEST_F(SettingsWindow, ApplyWithUnchangedChoicesStoresWithoutAskingTheFarm) {
    ASSERT_TRUE(logInAndOpen(kAdmin | kEmailPermission));
    typeFolders();
    child<QCheckBox>("checkBoxOnTopTransferQueue")->setChecked(true);
    child<QCheckBox>("checkBoxOnTopEvents")->setChecked(true);
    ModalDialogRecorder boxes;
    button("pushButton")->click();
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(dialog_->result(), 1);
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_TRUE(requestsOf(KORVALIN_MSG_TYPE_CLOUD_USER_EMAIL_NOTIFY_UPDATE).empty());
    EXPECT_TRUE(requestsOf(KORVALIN_MSG_TYPE_CLOUD_LOCALE_CODEPAGE_GET).empty());
    EXPECT_EQ(registryText("LocaleDef"), "en_US");
    EXPECT_EQ(kivRegistryGetValue(programRegistryKey(), "EmailNotify"), 1);

    // Loaded from disk and not taken from settingsContainer, so these checks prove that the file
    // itself was written.
    kivtest::Record saved(kivContainerFileLoad(settingsFile().toUtf8().constData()));
    ASSERT_NE(saved.c, nullptr);
    EXPECT_EQ(kivtest::textOf(saved.c, KRV_SETTINGS_OUTPUT_FOLDER), output_.path()); // trimmed
    EXPECT_EQ(kivtest::textOf(saved.c, KRV_SETTINGS_TEMP_FOLDER), scratch_.path());
    // 0x2 for the transfer queue plus 0x4 for the events window.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(saved.c, KRV_SETTINGS_FLAGS), 0x6u);
    KivraneCStore store;
    // A good Apply hands the temp folder to the cloud library too, not just to settings.dat.
    EXPECT_STREQ(krvCloudTempPathGet(&store), scratch_.path().c_str());

    // The next window shows what was stored.
    open();
    EXPECT_EQ(line("lineEditDefOutputPath")->text().toStdString(), output_.path());
    EXPECT_EQ(line("lineEditTempFolder")->text().toStdString(), scratch_.path());
    EXPECT_FALSE(child<QCheckBox>("checkBoxOnTopJobQueue")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("checkBoxOnTopTransferQueue")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("checkBoxOnTopEvents")->isChecked());
    button("pushButtonTempFolderDefault")->click();
    EXPECT_EQ(line("lineEditTempFolder")->text(), defaultTempFolder);
}

// A changed e-mail choice and locale go to the farm on a worker; the window
// is busy until both answered, keeps the locale's texts and closes.
TEST_F(SettingsWindow, ApplySendsChangesOnAWorkerAndKeepsTheLocaleTexts) {
    ASSERT_TRUE(logInAndOpen(kAdmin | kEmailPermission));
    typeFolders();
    // Index 1 stands for the value 2, which is what the request and the registry must hold further
    // down.
    combo("comboBoxEmailNotify")->setCurrentIndex(1);
    // Looked up by its code, since the position in the list depends on the window's sorting.
    combo("comboBoxLocale")->setCurrentIndex(combo("comboBoxLocale")->findData("de_DE"));
    ModalDialogRecorder boxes;
    {
        // The farm holds back its answer to the e-mail request, which keeps the worker waiting.
        // Without this the busy state could be over before the checks below reach it.
        kivtest::FarmHold hold(server_, KORVALIN_MSG_TYPE_CLOUD_USER_EMAIL_NOTIFY_UPDATE);
        button("pushButton")->click();
        // Back on the GUI thread while the farm holds its answer.
        ASSERT_TRUE(kivtest::eventually(
            [&] { return requestsOf(KORVALIN_MSG_TYPE_CLOUD_USER_EMAIL_NOTIFY_UPDATE).size() == 1; }));
        EXPECT_TRUE(dialog_->busy());
        EXPECT_FALSE(button("pushButton")->isEnabled());
        EXPECT_FALSE(button("pushButton_2")->isEnabled());
        EXPECT_EQ(dialog_->cursor().shape(), Qt::BusyCursor);
        // The route that Escape takes. While the worker runs the window has to ignore it and stay
        // open.
        dialog_->reject();
        EXPECT_TRUE(dialog_->isVisible());
        // Must come before the wait: as long as the answer is held the window stays busy, and
        // waitClosed would run out of time.
        hold.release();
        ASSERT_TRUE(waitClosed());
    }
    EXPECT_EQ(dialog_->result(), 1);
    kivtest::Record email(
        kivtest::farmRequestRecord(requestsOf(KORVALIN_MSG_TYPE_CLOUD_USER_EMAIL_NOTIFY_UPDATE).at(0)));
    EXPECT_EQ(kivtest::textOf(email.c, KRV_RENDER_ACCOUNT_ZRP), SampleFarmData::zrp);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(email.c, 0x10002), 2u);
    ASSERT_EQ(requestsOf(KORVALIN_MSG_TYPE_CLOUD_LOCALE_CODEPAGE_GET).size(), 1u);
    kivtest::Record locale(
        kivtest::farmRequestRecord(requestsOf(KORVALIN_MSG_TYPE_CLOUD_LOCALE_CODEPAGE_GET).at(0)));
    EXPECT_EQ(kivtest::textOf(locale.c, KRV_CLOUD_REQUEST_TEXT), "de_DE");

    const std::string texts = "Login=Anmelden\nLogout=Abmelden\n";
    EXPECT_EQ(readAll(settingsFolder + QStringLiteral("/locale.dat")), texts);
    KivraneCStore store;
    // The registry holds the SHA-1 of the very bytes in locale.dat, as upper-case hex. Changing
    // the file's line ends or the letter case of the digest would break the match.
    EXPECT_EQ(registryText("LocaleSha1"),
              QString::fromLatin1(kivEncryptSha1HexStore(texts.data(), texts.size(), &store)).toUpper());
    EXPECT_EQ(registryText("LocaleDef"), "de_DE");
    EXPECT_EQ(localeName, "de_DE");
    EXPECT_EQ(kivRegistryGetValue(programRegistryKey(), "EmailNotify"), 2);
    EXPECT_EQ(boxes.texts(),
              QStringList{"\nLocale has changed.\n\nSettings will take effect on next restart.\n"});
    EXPECT_TRUE(QFile::exists(settingsFile()));

    // A locale whose texts the farm does not have: asked, nothing kept, no box.
    const QString sha1 = registryText("LocaleSha1");
    // The second window opens with the value 2 stored by the first Apply. The e-mail choice is
    // then unchanged, so the total of e-mail requests stays at 1 while that of locale requests
    // rises to 2.
    open();
    typeFolders();
    EXPECT_EQ(combo("comboBoxEmailNotify")->currentData().toInt(), 2);
    combo("comboBoxLocale")->setCurrentIndex(combo("comboBoxLocale")->findData("fr_FR"));
    ModalDialogRecorder none;
    button("pushButton")->click();
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(dialog_->result(), 1);
    EXPECT_TRUE(none.texts().isEmpty());
    EXPECT_EQ(requestsOf(KORVALIN_MSG_TYPE_CLOUD_LOCALE_CODEPAGE_GET).size(), 2u);
    EXPECT_EQ(requestsOf(KORVALIN_MSG_TYPE_CLOUD_USER_EMAIL_NOTIFY_UPDATE).size(), 1u);
    // The digest and locale.dat still belong together, both from de_DE, although the chosen locale
    // below is already fr_FR.
    EXPECT_EQ(registryText("LocaleSha1"), sha1);
    EXPECT_EQ(readAll(settingsFolder + QStringLiteral("/locale.dat")), texts);
    EXPECT_EQ(registryText("LocaleDef"), "fr_FR");
}

// Through the main window's Settings entry: bits 0x1 and 0x8 put the job
// queue and server job queue windows on top, and take the events window down.
TEST_F(SettingsWindow, StayOnTopBitsApplyWhenTheWindowCloses) {
    ASSERT_TRUE(logInWithOneLease(kAdmin));
    ASSERT_TRUE(stopClockAfterFirstStatusReply());
    // Set before the windows are opened, so that the events window starts on top and the Apply has
    // something to take away.
    kivContainerSet(settingsContainer, KRV_SETTINGS_FLAGS, 0x4);
    window_->showFarmJobQueue();
    window_->showEventList();
    ASSERT_NE(window_->farmJobQueueWindow(), nullptr);
    ASSERT_NE(window_->eventsWindow(), nullptr);
    EXPECT_TRUE(window_->eventsWindow()->windowFlags() & Qt::WindowStaysOnTopHint);
    bool shown = false;
    // Installed before the menu entry is triggered: the entry runs the window modally and returns
    // once it is closed. The flag "shown" proves that the handler met the settings window, since
    // it leaves other dialogs alone.
    kivtest::answerModalDialog([&](QWidget *widget) {
        auto *settings = qobject_cast<DialogSettings *>(widget);
        if (!settings) return;
        shown = true;
        settings->findChild<QLineEdit *>("lineEditTempFolder")
            ->setText(QString::fromStdString(scratch_.path()));
        settings->findChild<QCheckBox *>("checkBoxOnTopJobQueue")->setChecked(true);
        settings->findChild<QCheckBox *>("checkBoxOnTopFarmJobQueue")->setChecked(true);
        settings->findChild<QCheckBox *>("checkBoxOnTopEvents")->setChecked(false);
        settings->findChild<QPushButton *>("pushButton")->click();
    });
    window_->menuAction("Settings")->trigger();
    EXPECT_TRUE(shown);
    // 0x1 for the job queue plus 0x8 for the server job queue. The 0x4 from the start is gone
    // because its box was unchecked.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(settingsContainer, KRV_SETTINGS_FLAGS), 0x9u);
    EXPECT_TRUE(window_->jobQueueWindow()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window_->farmJobQueueWindow()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(window_->eventsWindow()->windowFlags() & Qt::WindowStaysOnTopHint);
}

// "Default" picks the operating system's locale when the farm offers it.
TEST_F(SettingsWindow, LocaleDefaultSelectsTheSystemLocale) {
    const QString system = currentLocaleName();
    // The offer is built around the locale of the machine the test runs on, so the result does not
    // depend on it. Selecting zz_ZZ first makes sure that the button has to change the selection.
    ASSERT_TRUE(logInAndOpen(kAdmin, "Other|zz_ZZ;System|" + system.toStdString()));
    QComboBox *locales = combo("comboBoxLocale");
    locales->setCurrentIndex(locales->findData("zz_ZZ"));
    button("pushButtonLocale")->click();
    EXPECT_EQ(locales->currentData().toString(), system);
}

// Browse takes a chosen folder; a cancelled choice keeps the field.
TEST_F(SettingsWindow, BrowseTakesTheChosenFolder) {
    ASSERT_TRUE(logInAndOpen(kAdmin));
    // The order matters: the first round puts the chosen folder into the field, and the cancelled
    // second round must leave that same path there. Both rounds can therefore expect the same
    // text.
    for (bool choose : {true, false}) {
        bool asked = false;
        kivtest::answerModalDialog([&](QWidget *widget) {
            auto *chooser = qobject_cast<QFileDialog *>(widget);
            if (!chooser) return;
            asked = true;
            if (!choose) {
                chooser->reject();
                return;
            }
            chooser->setDirectory(QString::fromStdString(output_.path()));
            // QFileDialog makes accept protected while QDialog has it public, hence the cast. The
            // call is virtual, so the file dialog's own version still runs.
            static_cast<QDialog *>(chooser)->accept(); // QFileDialog checks the choice
        });
        button("pushButtonBrowseDefOutputDir")->click();
        EXPECT_TRUE(asked);
        EXPECT_EQ(line("lineEditDefOutputPath")->text().toStdString(), output_.path()) << choose;
    }
}

TEST_F(SettingsWindow, ToolButtonsOpenTheirWindows) {
    ASSERT_TRUE(logInAndOpen(kAdmin));
    // The left column has to follow the form's object names, odd spelling included, and the right
    // one the class names that the meta-object reports.
    const struct {
        const char *button, *window;
    } cases[] = {{"pushButtonPlujginManager", "DialogPluginManager"},
                 {"pushButtonChangePassword", "DialogPasswordChange"},
                 {"pushButtonBandwidthTest", "DialogBandWidthTest"},
                 {"pushButtonRenderAccounts", "DialogRenderAccountManager"}};
    for (const auto &c : cases) {
        QString opened;
        QWidget *parent = nullptr;
        // The click returns only after the opened window is closed, so the handler notes class and
        // parent first and then rejects it. The parent must be the settings window, not the main
        // window.
        kivtest::answerModalDialog([&](QWidget *widget) {
            opened = QString::fromLatin1(widget->metaObject()->className());
            parent = widget->parentWidget();
            static_cast<QDialog *>(widget)->reject();
        });
        button(c.button)->click();
        EXPECT_EQ(opened, c.window) << c.button;
        EXPECT_EQ(parent, dialog_.get()) << c.button;
        EXPECT_TRUE(dialog_->isVisible());
    }
}

TEST_F(SettingsWindow, ResetCoordinatesRemovesSavedGeometryOnYes) {
    ASSERT_TRUE(logInAndOpen(kAdmin));
    QSettings &store = programSettings();
    for (const char *key :
         {"DialogJobQueue.x", "DialogJobQueue.y", "DialogJobQueue.width", "DialogJobQueue.height"})
        store.setValue(QString::fromLatin1(key), 40);
    // A key that is not a window coordinate. It has to survive both answers, so a reset that
    // cleared the whole store would fail here.
    store.setValue(QStringLiteral("keptValue"), 1);
    // "No" comes first because it must leave the keys in place for the "Yes" round, which then
    // removes them. The four keys are written once, before the loop.
    for (bool yes : {false, true}) {
        QString heading;
        kivtest::answerModalDialog([&](QWidget *widget) {
            heading = widget->findChild<QLabel *>("labelTitle")->text();
            // In this box pushButton is the Yes and pushButton3 the No.
            widget->findChild<QPushButton *>(yes ? "pushButton" : "pushButton3")->click();
        });
        button("pushButtonResetCoords")->click();
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        EXPECT_EQ(heading, "\n Reset Vantorel window coordinates ?\n");
        EXPECT_EQ(store.contains(QStringLiteral("DialogJobQueue.x")), !yes);
        EXPECT_EQ(store.contains(QStringLiteral("DialogJobQueue.height")), !yes);
        EXPECT_TRUE(store.contains(QStringLiteral("keptValue")));
    }
}

// The terminal is found through PATH and started in the installation folder,
// whose name no shell reads; without one the user is told.
TEST_F(SettingsWindow, TerminalStartsInTheInstallationFolder) {
    ASSERT_TRUE(logInAndOpen(kAdmin));
    kivtest::TempDir bin, install;
    // The apostrophe, the spaces and $(x) would each be changed or split if the path went through
    // a shell command line unquoted. The folder reported by the script has to match to the letter.
    const std::string folder = install.file("Vantorel's tools $(x)");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    installFolder = QString::fromStdString(folder);
    const std::string record = bin.file("ran-in");
    {
        QFile script(QString::fromStdString(bin.file("x-terminal-emulator")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(
            ("#!/bin/sh\npwd > '" + record + ".tmp' && mv '" + record + ".tmp' '" + record + "'\n").c_str());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const std::string path = bin.path() + ":" + (getenv("PATH") ? getenv("PATH") : "");
    {
        kivtest::ScopedEnv env("PATH", path.c_str());
        ModalDialogRecorder boxes;
        button("pushButtonYohTerminal")->click();
        ASSERT_TRUE(kivtest::eventually([&] { return QFile::exists(QString::fromStdString(record)); }));
        EXPECT_EQ(readAll(QString::fromStdString(record)), folder + "\n");
        EXPECT_TRUE(boxes.texts().isEmpty());
    }
    // This folder holds nothing but the installation folder, so the search for a terminal finds
    // none. The earlier PATH override has ended with its block.
    kivtest::ScopedEnv env("PATH", install.path().c_str());
    ModalDialogRecorder boxes;
    button("pushButtonYohTerminal")->click();
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(boxes.texts().at(0).contains("x-terminal-emulator")) << boxes.texts().at(0).toStdString();
}

// The test job goes out on a worker at a priority the account may use; the
// farm's acceptance shows the notice, a refusal its status name, never success.
TEST_F(SettingsWindow, SubmitTestJobReachesTheFarmAndShowsARefusal) {
    ASSERT_TRUE(logInAndOpen(kAdmin));
    {
        ModalDialogRecorder boxes;
        button("pushButtonSubmitTestJob")->click();
        // Back on the GUI thread at once; the answer comes by the event loop.
        EXPECT_TRUE(dialog_->busy());
        EXPECT_FALSE(button("pushButtonSubmitTestJob")->isEnabled());
        EXPECT_FALSE(button("pushButton")->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog_->busy(); }, 20000));
        EXPECT_EQ(requestsOf(KORVALIN_MSG_TYPE_CLOUD_ADD_JOB).size(), 1u);
        // Acceptance is reported in the status bar alone, so any box here would be a failure. Its
        // texts are printed to show what went wrong.
        EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join("|").toStdString();
    }
    kivtest::Record request(kivtest::farmRequestRecord(requestsOf(KORVALIN_MSG_TYPE_CLOUD_ADD_JOB).at(0)));
    kivtest::Record job(kivContainerBinaryGetCon(request.c, KRV_CLOUD_JOB_REQUEST_JOB));
    ASSERT_NE(job.c, nullptr);
    const uint32_t priority = KIV_CONTAINER_GET_UINT(job.c, KRV_CLOUD_JOB_PRIORITY);
    // 0xD has bits 0, 2 and 3 set. Priority 2 gives 4 & 0xD = 4 and passes, priority 1 gives 2 &
    // 0xD = 0 and fails.
    EXPECT_TRUE((1u << priority) & 0xD) << priority; // the sample account's queues
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(job.c, KRV_CLOUD_JOB_TEMPLATE_ID), 9u);
    EXPECT_EQ(window_->statusBar()->currentMessage(),
              QStringLiteral("Sample Job: Test job successfully submitted"));
    EXPECT_TRUE(button("pushButtonSubmitTestJob")->isEnabled());

    // Removes the success message of the accepted job. Otherwise the check for an empty status bar
    // after the refusal would find the old text.
    window_->statusBar()->clearMessage();
    farm_.setJobVerdict(KRV_CLOUD_STATUS_INVALID_CID);
    {
        ModalDialogRecorder boxes;
        button("pushButtonSubmitTestJob")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.texts().size() == 1; }, 10000));
        EXPECT_EQ(boxes.texts().at(0),
                  QString::asprintf("%s (code:%u).\n\n", krvCloudStatusName(KRV_CLOUD_STATUS_INVALID_CID),
                                    unsigned(KRV_CLOUD_STATUS_INVALID_CID)));
        // The comparison above would also hold if the name lookup gave some general text on both
        // sides. The prefix shows that a real status name reached the user.
        EXPECT_TRUE(boxes.texts().at(0).startsWith("KRV_CLOUD_STATUS_")) << boxes.texts().at(0).toStdString();
    }
    EXPECT_TRUE(window_->statusBar()->currentMessage().isEmpty());

    // No priority among bits 0 to 24 (or none at all): nothing is sent.
    for (uint32_t mask : {0u, 0xFE000000u}) {
        // The mask is replaced in the live session while the settings window stays open, so the
        // click has to go by the present value and not by one read when the window was built.
        SessionValues values = sessionCopy();
        values.renderQueuePriorityMask = mask;
        setSessionState(values);
        const size_t before = requestsOf(KORVALIN_MSG_TYPE_CLOUD_ADD_JOB).size();
        ModalDialogRecorder boxes;
        button("pushButtonSubmitTestJob")->click();
        // A submission starts its worker in the click: there is none.
        EXPECT_FALSE(dialog_->busy());
        EXPECT_EQ(dialog_->findChild<TestJobThread *>(), nullptr);
        EXPECT_EQ(requestsOf(KORVALIN_MSG_TYPE_CLOUD_ADD_JOB).size(), before);
        EXPECT_TRUE(boxes.texts().isEmpty());
    }
}

// The parser by itself, without window or farm. In "English|||en_US" the empty parts between the
// bars are passed over, so it equals "English|en_US" and the second one counts as a repeat.
// Entries with a name or a code alone yield nothing, which leaves just Deutsch in the fifth row.
TEST(SettingsLocaleList, EntriesAreTrimmedAndEmptyOrRepeatedOnesSkipped) {
    const struct {
        const char *offer;
        QStringList texts, codes;
    } cases[] = {
        {"", {}, {}},
        {";;", {}, {}},
        {" English | en_US ", {"English ( en_US )"}, {"en_US"}},
        {"English|||en_US;English|en_US", {"English ( en_US )"}, {"en_US"}},
        {"|en_US;English|;English;Deutsch|de_DE", {"Deutsch ( de_DE )"}, {"de_DE"}},
        {"B|b_B;A|a_A", {"B ( b_B )", "A ( a_A )"}, {"b_B", "a_A"}}, // sorted by the window, not here
    };
    for (const auto &c : cases) {
        // Filled side by side from the same item, so equal positions in the two lists belong to
        // one entry and a swapped pair would fail.
        QStringList texts, codes;
        for (const SettingsLocaleItem &item : settingsLocaleItems(QString::fromLatin1(c.offer))) {
            texts << item.text;
            codes << item.code;
        }
        EXPECT_EQ(texts, c.texts) << c.offer;
        EXPECT_EQ(codes, c.codes) << c.offer;
    }
}

} // namespace
