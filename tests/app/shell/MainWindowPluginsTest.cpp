// The main window's plug-in check and update slots: when a check starts, what
// a check result asks and starts, the once-per-login installation-path prompt,
// and the update's notices. The questions are answered by a scoped answerer
// that records what it saw.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <archive.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "InstallRoots.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "../MainWindowFixture.h"
#include "FarmSessionScope.h"
#include "session/appSession.h"
#include "settings/appProfilesCheck.h"
#include "settings/manualPluginPath.h"
#include "settings/pluginUpdate.h"

namespace {

// Answers every modal dialog shown while in scope and records it: a question
// box by its text (answered Yes or No), the styled alert by its title, any
// other dialog by its object name and its text label (closed).
class ModalAnswers {
  public:
    // The callback holds this object's address, so the object must stay where it was built;
    // nothing here may copy or move it after that.
    explicit ModalAnswers(bool yes) : answerer_([this, yes](QWidget *dialog) { answer(dialog, yes); }) {}
    // One entry per answered dialog, in the order the answers ran. The tests check both its size
    // and its positions, so a dialog opened by an answer comes after its question.
    QStringList seen;
    // The most event loops an answer ran inside beyond the test's own: a
    // window opened from a box's answer runs no loop of its own, so 0.
    int extraLoops = 0;

  private:
    // Runs for each dialog the recorder reports. The message box test comes first because a
    // QMessageBox is a QDialog too; the last branch takes whatever the first two did not
    // recognise.
    void answer(QWidget *dialog, bool yes) {
        // Keeps the highest difference, not the latest. If the test built this object at loop
        // level 0 and an answer runs inside one exec(), the difference is 1 and stays 1 even if
        // later answers run at level 0.
        extraLoops = std::max(extraLoops, QThread::currentThread()->loopLevel() - testLoopLevel_);
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            seen << box->text();
            // button() gives null for a standard button the box does not have, so a box met here
            // must offer the one that is chosen.
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        } else if (dialog->objectName() == "DialogMessageBox" ||
                   dialog->findChild<QPushButton *>("pushButton2")) {
            seen << "alert: " + dialog->findChild<QLabel *>("labelTitle")->text() + " | " +
                        dialog->findChild<QLabel *>("labelMessage")->text();
            // An alert is closed by this button whether the answerer was built with Yes or No.
            dialog->findChild<QPushButton *>("pushButton2")->click();
        } else {
            // Two label names are tried in turn. A dialog with neither is still recorded, as its
            // object name followed by ": ", which is why some tests compare only the start of an
            // entry.
            auto *text = dialog->findChild<QLabel *>("labelText");
            if (!text) text = dialog->findChild<QLabel *>("label");
            seen << dialog->objectName() + ": " + (text ? text->text() : QString());
            static_cast<QDialog *>(dialog)->reject();
        }
    }

    // Read once at construction, as the level the test itself runs at. It stands before answerer_
    // because members are built in the order of their declaration.
    const int testLoopLevel_ = QThread::currentThread()->loopLevel();
    // Declared last, so it is built after the members its callback writes and destroyed before
    // them; no answer can reach a member that is already gone.
    kivtest::ModalDialogRecorder answerer_;
};

// Fixture for the plug-in slots. It reaches the two worker threads as children of the current
// window, so their pointers are looked up at each use and must not be kept across a
// window_.reset() or a new makeWindow().
class PluginUpdate : public kivtest::MainWindowTest {
  protected:
    void TearDown() override {
        // The mark is set by a free function and outlives the window; left on, it would change
        // which questions the next test sees.
        setManualPluginPathUsed(false);
        MainWindowTest::TearDown();
    }
    PluginCheckThread *checkThread() { return window_->findChild<PluginCheckThread *>(); }
    PluginUpdateThread *updateThread() { return window_->findChild<PluginUpdateThread *>(); }
    // Counts the runs of the check thread; the count is whole once the thread was waited for.
    void countCheckRuns() {
        // started is emitted in the new thread. The direct connection counts it there and then,
        // without a turn of the test's event loop. The connection ends with the thread object, so
        // each new window needs a new call, while checkRuns_ goes on from its old value.
        QObject::connect(
            checkThread(), &QThread::started, checkThread(), [this] { ++checkRuns_; }, Qt::DirectConnection);
    }
    int checkRunsSettled() {
        // wait() returns at once for a thread that was never started, so a count of 0 can be
        // checked as well. It runs no event loop: a test that needs the check's result handled
        // must wait for checkAllowed afterwards.
        checkThread()->wait();
        return checkRuns_;
    }
    // Changes three values on a copy and stores the whole copy back, so the other session values
    // stay as they were. The farm name set here is the one the expected question texts contain.
    static void setSession(bool autoUpdate) {
        SessionValues values = sessionCopy();
        values.pluginAutoUpdate = autoUpdate;
        values.renderFarmName = "North Star";
        values.installerUrl = "https://farm.example/vantorel-setup.exe";
        setSessionState(values);
    }
    // Builds a new list holding one package for each call. Callers hand it on at once, in a
    // ListHandle to the slot or directly to setWork().
    static KIV_LIST *onePackage() {
        KIV_LIST *packages = kivContainerListCreate(__FILE__, __LINE__);
        KIV_CONTAINER *package = kivContainerCreate(4, __FILE__, __LINE__);
        kivContainerSetString(package, 0x70000, "maya-plug-in");
        kivListAppend(packages, package);
        return packages;
    }

    // Atomic because the check thread adds to it while the test's thread reads it.
    std::atomic<int> checkRuns_{0};
};

} // namespace

// The expected columns follow two rules. A question comes when there are names and either
// automatic update is off or the change mark is on. The update starts when there are names and
// either automatic update is on or the answer is Yes; so with automatic update and the mark, No
// still starts it.
TEST_F(PluginUpdate, CheckResultAsksStartsAndRearmsAsTheSwitchesSay) {
    const struct {
        const char *name;
        bool autoUpdate;
        bool changeMark;
        QStringList names;
        bool yes;
        bool asked;
        bool started;
    } cases[] = {
        {"automatic, no change mark", true, false, {"Maya"}, false, false, true},
        {"automatic, change mark, answered No", true, true, {"Maya"}, false, true, true},
        {"asked, Yes", false, false, {"Maya", "Blender"}, true, true, true},
        {"asked, No", false, false, {"Maya"}, false, true, false},
        {"asked with change mark, Yes", false, true, {"Maya"}, true, true, true},
        {"no names", false, true, {}, true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window gives each case fresh threads. A reused update thread would still report
        // isFinished() and its names from the case before.
        makeWindow();
        setSession(c.autoUpdate);
        setManualPluginPathUsed(c.changeMark);
        // Lowered first, so that finding it raised at the end proves the slot did it.
        checkThread()->checkAllowed = false;
        {
            ModalAnswers answers(c.yes);
            window_->PluginCheckSlot(c.names, ListHandle(onePackage()));
            // Waited for inside the scope, while the answerer still exists to close what the slot
            // opened.
            ASSERT_TRUE(kivtest::modalDialogsClosed());
            EXPECT_EQ(!answers.seen.isEmpty(), c.asked) << answers.seen.join("|").toStdString();
            // Only the "asked, Yes" case has two names, so the full text is compared once, with
            // one name per line.
            if (c.asked && c.names.size() == 2) {
                EXPECT_EQ(
                    answers.seen.value(0),
                    "\nThe following North Star application plugins need to be installed or updated:\n\n"
                    "Maya\nBlender\n\nPlease close any related applications before proceeding.\n\n "
                    "Continue with the plugin update ? \n");
            }
        }
        updateThread()->wait();
        // A QThread that never ran is not finished, so after the wait isFinished() tells whether
        // the slot started the update.
        EXPECT_EQ(updateThread()->isFinished(), c.started);
        EXPECT_EQ(updateThread()->names(), c.started ? c.names : QStringList());
        // Asking uses the mark up. In the second case it goes from on to off; in the "no names"
        // case nothing was asked, so it stays on.
        EXPECT_EQ(manualPluginPathUsed(), c.changeMark && !c.asked);
        EXPECT_TRUE(checkThread()->checkAllowed); // re-armed in every case
    }
}

// The run count climbs through the test: 0 while logged out, 0 while a result is outstanding, then
// 1 by the timer, 2 by Retry and 3 by the menu.
TEST_F(PluginUpdate, ChecksStartOnlyLoggedInAndOneAfterAnother) {
    makeWindow();
    countCheckRuns();
    window_->PluginCheckTimerSlot();
    {
        ModalAnswers retry(true);
        window_->PluginActiveProcessSlot({"maya.exe", "blender"});
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        EXPECT_EQ(retry.seen,
                  QStringList({"\nOne or more application plugins are available for an update.\n\n "
                               "Please close the following application(s):\n\n   maya.exe\n   "
                               "blender\n\nRetry plugin update ? \n"}));
    }
    EXPECT_EQ(checkRunsSettled(), 0); // logged out: neither the timer nor Retry starts a check
    {
        ModalAnswers boxes(true);
        emit checkThread()->PluginCheckMessgeSignal(QStringLiteral("Sample Farm plugins not configured."));
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        EXPECT_TRUE(boxes.seen.isEmpty()); // a check's message after a logout shows nothing
    }

    window_.reset();
    ASSERT_TRUE(logInWithOneLease());
    // The login starts a check; its result re-arms the next one.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return checkThread()->isFinished() && checkThread()->checkAllowed; }, 5000));
    // Connected after the login's own check has finished, so that run is not counted and the total
    // is still 0.
    countCheckRuns();

    checkThread()->checkAllowed = false; // a result still outstanding
    window_->PluginCheckTimerSlot();
    EXPECT_EQ(checkRunsSettled(), 0);

    checkThread()->checkAllowed = true;
    window_->PluginCheckTimerSlot();
    // Read before the event loop turns again: the timer slot lowers the flag as it starts the
    // check, and the result raises it later.
    EXPECT_FALSE(checkThread()->checkAllowed);
    EXPECT_EQ(checkRunsSettled(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return checkThread()->checkAllowed.load(); }, 5000));

    {
        // Yes is the Retry answer. The same call gave no run while logged out.
        ModalAnswers retry(true);
        window_->PluginActiveProcessSlot({"maya.exe"});
        ASSERT_TRUE(kivtest::modalDialogsClosed());
    }
    EXPECT_EQ(checkRunsSettled(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return checkThread()->checkAllowed.load(); }, 5000));

    window_->menuAction("Check for updates")->trigger();
    EXPECT_EQ(checkRunsSettled(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return checkThread()->checkAllowed.load(); }, 5000));
    ModalAnswers boxes(true);
    // The same message as in the logged-out part; with a session it now shows as an alert.
    emit checkThread()->PluginCheckMessgeSignal(QStringLiteral("Sample Farm plugins not configured."));
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_EQ(boxes.seen, QStringList("alert: Plugin Manager | Sample Farm plugins not configured."));
}

TEST_F(PluginUpdate, InstallationPathPromptShowsOncePerLogin) {
    // One answerer serves the whole test, so seen adds up: 0 entries before the login, 2 after the
    // first prompt, still 2 after the repeat, and 4 after the second login.
    ModalAnswers answers(true);
    makeWindow();
    window_->UpdateAppProfilesSlot({"Maya 2024"});
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_TRUE(answers.seen.isEmpty()); // never logged in

    window_.reset();
    ASSERT_TRUE(logInWithOneLease());
    // An empty list must not use up the login's one prompt, or the next call would show nothing.
    window_->UpdateAppProfilesSlot({});
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_TRUE(answers.seen.isEmpty()); // nothing to ask: the question stays due
    window_->UpdateAppProfilesSlot({"Maya 2024", "Blender 4.1"});
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    // Two entries for one prompt: the question, then the plug-in manager that the Yes opened and
    // the answerer closed.
    ASSERT_EQ(answers.seen.size(), 2);
    EXPECT_EQ(answers.seen.value(0),
              "\nThe following " + sessionState()->renderFarmName +
                  " application installation paths need to be set or updated:  \n\n   "
                  "Maya 2024\n   Blender 4.1\n\nWould you like to open the plugin manager "
                  "now to update your settings?\n\n");
    EXPECT_TRUE(answers.seen.value(1).startsWith("DialogPluginManager: "));
    EXPECT_EQ(answers.extraLoops, 0);
    window_->UpdateAppProfilesSlot({"Maya 2024"});
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_EQ(answers.seen.size(), 2); // once per login

    // A new login asks again.
    window_->logoutSession();
    typeSampleLogin();
    ASSERT_TRUE(connectAndWait());
    // Makes sure the second login really holds a connection, since without a login the prompt
    // stays silent for another reason.
    ASSERT_NE(farmConnection, nullptr);
    window_->UpdateAppProfilesSlot({"Maya 2024"});
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_EQ(answers.seen.size(), 4);
}

TEST_F(PluginUpdate, UpdateNoticesAndClientUpdate) {
    makeWindow();
    setSession(true);
    {
        ModalAnswers none(false);
        window_->PluginStatuSlot({"Maya: --- SUCCESSFUL"});
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        EXPECT_TRUE(none.seen.isEmpty());
    }
    // With a system tray the notice does not have to appear in the status bar, so the text is
    // checked only where there is none.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_EQ(window_->statusBar()->currentMessage(),
                  "Automatic Plugin Installation: Applications plugins successfully updated.");
    }

    setSession(false);
    {
        ModalAnswers yes(true);
        window_->PluginStatuSlot({"Maya: --- SUCCESSFUL", "Blender: --- SUCCESSFUL"});
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        // The question about the updated plug-ins and the plug-in manager opened by Yes. With
        // automatic update on, the same slot asked nothing.
        EXPECT_EQ(yes.seen.size(), 2);
        EXPECT_EQ(
            yes.seen.value(0),
            "\nThe following North Star application plugins have been updated:\n\n   Maya: --- SUCCESSFUL\n  "
            " "
            "Blender: --- SUCCESSFUL\n\nIf there are any applications that are installed in non-standard "
            "installation paths use the Plugin Manager to manually add the paths (Settings->Plugin "
            "Manager).\n\nWould you like to open the plugin manager now ?\n\n");
        EXPECT_TRUE(yes.seen.value(1).startsWith("DialogPluginManager: "));
        EXPECT_EQ(yes.extraLoops, 0);
    }
    {
        ModalAnswers ok(true);
        window_->PluginMessageSlot("Not updated: Can't unzip plugin");
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        EXPECT_EQ(ok.seen, QStringList({"alert: Plugin Manager | Not updated: Can't unzip plugin"}));
    }
    {
        ModalAnswers no(false);
        window_->softInstallSlot();
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        // Exactly one entry: after No, no download dialog follows.
        EXPECT_EQ(no.seen, QStringList({"Proceed to update to a new version ?"}));
    }
    {
        // The installer's server holds its answer, so the download runs until the window is closed.
        kivtest::TlsServer installerServer(kivtest::testPki().server, kivtest::TlsServer::silent());
        SessionValues values = sessionCopy();
        // The local server's port is known only once it runs, so the address is put into the
        // session here, before the menu action reads it.
        values.installerUrl =
            QStringLiteral("https://127.0.0.1:%1/vantorel-setup.run").arg(installerServer.port());
        setSessionState(values);
        ModalAnswers yes(true);
        window_->menuAction("Update available")->trigger();
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        // The first entry is the question, the second the download dialog, which the answerer
        // rejects while the server is still holding its answer.
        ASSERT_EQ(yes.seen.size(), 2);
        EXPECT_EQ(yes.seen.value(1),
                  "DialogDownloadVantorel: Downloading update. Installer will auto-start when download has "
                  "completed...");
        EXPECT_EQ(yes.extraLoops, 0);
    }
}

// A farm that takes the requests and never answers holds neither the check
// nor the update past the main window's end: the quit does not hang.
TEST_F(PluginUpdate, ClosingTheWindowEndsTheRequestsOfASilentFarm) {
    server_.setMode(kivtest::FarmMode::Silent);
    makeWindow();
    // The farm's address, and connections that wait as the client library's do once it runs.
    kivtest::FarmSessionScope farm(server_.port(), sessionCopy());
    checkThread()->start();
    // The work is handed over before start(), so the run finds it in place.
    updateThread()->setWork({"Maya"}, onePackage());
    updateThread()->start();
    // One request from each thread. Closing the window earlier could end a thread that had not yet
    // asked the farm, and the test would prove nothing about a waiting request.
    ASSERT_TRUE(server_.waitForRequests(2, 10000)); // both wait for the farm's answer
    const auto started = std::chrono::steady_clock::now();
    // Destroys the window and with it both child threads, which have to end although their
    // requests got no answer. The steady clock keeps the measured time free of changes to the
    // system time.
    window_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Logged in with automatic installation on and Maya 2024 on the computer: the
// login's check offers Maya, the update installs it under the farm's brand
// without a question, writes the module file and tells the user; the next
// check offers nothing, so no second update starts.
TEST_F(PluginUpdate, LoginWithAutomaticInstallationInstallsMaya) {
    // The finders' state outlives a test, so it is cleared here and again at the end.
    krvAppFindersReset();
    // These types get no folders to search, so an application installed on the machine running the
    // test cannot add a name to the offer. Only type 1 is pointed at the test's own home folder.
    for (int type : {2, 3, 39})
        ASSERT_TRUE(kivtest::setInstallRoots(type, {}));
    std::filesystem::create_directories(home_.file("autodesk/maya2024"));
    ASSERT_TRUE(kivtest::setInstallRoots(1, {home_.file("autodesk")}));
    const std::string packagePath = home_.file("maya-package.tar.gz");
    kivtest::writeTarArchive(
        packagePath, ARCHIVE_FILTER_GZIP,
        {{kivtest::TarEntry::File, "plug-ins/korvalin-maya-plug-in.py", "import maya\n"},
         {kivtest::TarEntry::File, "sources/korvalin_maya_plug_in/properties.json", "{}"},
         {kivtest::TarEntry::File, "sources/korvalin_maya_plug_in/vantorel.py", "KEY = 1\n"}});
    std::ifstream in(packagePath, std::ios::binary);
    // The braces still pick the vector's range constructor, because stream iterators do not
    // convert to uint8_t. The whole archive is read, byte for byte.
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    farm_.setPluginPackages("North Star", {{1, "0.2.0", "PKG-MAYA", "kivtest-absent-maya.exe", "", bytes}});

    // In scope before the login, so a question at any point from the login to the end of the
    // update would be recorded and fail the check below.
    ModalAnswers none(false);
    ASSERT_TRUE(logInWithOneLease(0x1 | 0x200));
    const QString moduleFile =
        QString::fromStdString(home_.file("maya/2024/modules/north-star-maya-plug-in.mod"));
    // Both conditions are needed: the module file can exist while the update thread is still at
    // work.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(moduleFile) && updateThread()->isFinished(); },
                                20000));
    const QString installed = pluginsFolder + "/north-star-maya-plug-in-2024";
    QFile module(moduleFile);
    ASSERT_TRUE(module.open(QIODevice::ReadOnly));
    // The whole content is compared, so the file holds this one line without a newline after it.
    EXPECT_EQ(module.readAll(), ("+ Korvalin 0.1.0 " + installed).toUtf8());
    // The brand replaces the package's own prefix: korvalin-maya-plug-in.py becomes "north
    // star-maya-plug-in.py". The script's name keeps the space, while the folder and the module
    // file have "north-star".
    EXPECT_TRUE(QFileInfo::exists(installed + "/plug-ins/north star-maya-plug-in.py"));
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return window_->statusBar()->currentMessage() ==
                       QString("Automatic Plugin Installation: Applications plugins successfully updated.");
            },
            5000))
            << window_->statusBar()->currentMessage().toStdString();
    }
    EXPECT_TRUE(none.seen.isEmpty()) << none.seen.join("|").toStdString();

    // The timer slot starts nothing until the last result has re-armed the check, so going on too
    // early would leave the run count at 0.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return checkThread()->isFinished() && checkThread()->checkAllowed; }, 5000));
    int updates = 0;
    // Connected after the first update has finished, so only a second one would be counted.
    QObject::connect(
        updateThread(), &QThread::started, updateThread(), [&] { ++updates; }, Qt::DirectConnection);
    countCheckRuns();
    window_->PluginCheckTimerSlot();
    EXPECT_EQ(checkRunsSettled(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return checkThread()->checkAllowed.load(); }, 5000));
    // Checked after checkAllowed is raised again, when the result has been handled and an update
    // it called for would have been started.
    EXPECT_EQ(updates, 0);
    krvAppFindersReset();
}
