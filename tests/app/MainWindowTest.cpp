/*
 * Drives the main window offscreen, with a sample farm on loopback where a login is needed,
 * through its menu bar, closing and quitting, address field, web links and transfer window. Tests
 * on the fixture make the window first, with makeWindow or logInWithOneLease, because field and
 * the other helpers look widgets up in it. The answer to a modal box is registered before the step
 * that opens the box, since that step is blocked until the box closes.
 */
#include "mainWindow.h"

#include <QAction>
#include <QMessageBox>
#include <QTimer>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QUrl>

#include "MainWindowFixture.h"
#include "appTransfer.h"

using MainWindowTest = kivtest::MainWindowTest;

// Offscreen there is no tray: the window stays, the 17 actions sit in its
// menu bar in menu order, and only "Login" and "Quit" show before a login.
TEST_F(MainWindowTest, WithoutTrayTheMenuBarHoldsTheActions) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    MainWindow &window = makeWindow();
    const QList<QAction *> actions = window.menuBar()->actions();
    const QStringList expected = {"Update available",
                                  "Website ...",
                                  "Support ...",
                                  "Purchase Credits",
                                  "Forum ...",
                                  "Calculator ...",
                                  "Local Job Queue",
                                  "Server Job Queue",
                                  "Job Tray",
                                  "Render Events",
                                  "Transfers",
                                  "Check for updates",
                                  "Settings",
                                  "Render Ready",
                                  "Login",
                                  "Logout",
                                  "Quit"};
    ASSERT_EQ(actions.size(), expected.size());
    for (int i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(actions[i]->text(), expected[i]);
        EXPECT_EQ(actions[i]->isVisible(), expected[i] == "Login" || expected[i] == "Quit")
            << expected[i].toStdString();
    }
    // Each shown action reads by its whole text, not by a clipped icon box.
    const QFontMetrics metrics = window.menuBar()->fontMetrics();
    for (QAction *action : actions) {
        if (action->isVisible()) {
            EXPECT_GE(window.menuBar()->actionGeometry(action).width(),
                      metrics.horizontalAdvance(action->text()))
                << action->text().toStdString();
        }
    }
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.windowTitle().startsWith("Tessmark : 2.14.149   Build: "));
    EXPECT_EQ(window.width(), 600);
    // The menu bar adds its own height to the fixed 250, so a size hint of 22 would make the
    // window 272 high.
    EXPECT_EQ(window.height(), 250 + window.menuBar()->sizeHint().height());

    // With no tray to show a balloon, the message goes to the status bar, title and text joined by
    // a colon.
    window.showBalloon("Login", "Connected to 'North'");
    EXPECT_EQ(window.statusBar()->currentMessage(), "Login: Connected to 'North'");
}

// Closing the window asks as Quit does; No keeps it.
TEST_F(MainWindowTest, ClosingAsksFirst) {
    MainWindow &window = makeWindow();
    bool asked = false;
    // The flag stays false both when no dialog comes and when one comes with another question, so
    // the check after close() covers the two cases.
    kivtest::answerModalDialog([&](QWidget *dialog) {
        asked = dialog->findChild<QLabel *>("labelTitle")->text() == "Close current connection and exit ?";
        dialog->findChild<QPushButton *>("pushButton3")->click(); // No
    });
    window.close();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(window.isVisible());
}

// The fixture sets the variable, so the first window shows an editable address; a window made once
// it is removed gets the fixed host in a hidden, disabled field.
TEST_F(MainWindowTest, ServerFieldOnlyWithTheVariable) {
    {
        // The block ends the reference's life before the next makeWindow destroys this window.
        MainWindow &window = makeWindow();
        EXPECT_TRUE(field("lineEditUrl")->isVisible());
        EXPECT_FALSE(farmServerFixed);
        (void)window;
    }
    kivtest::ScopedEnv fixed("KORVALIN_BRAND_URL_DISABLE", nullptr);
    makeWindow();
    EXPECT_TRUE(farmServerFixed);
    EXPECT_FALSE(field("lineEditUrl")->isVisible());
    EXPECT_FALSE(field("lineEditUrl")->isEnabled());
    EXPECT_EQ(field("lineEditUrl")->text(), VANTOREL_FARM_HOST_FOR_TESTS);
}

// Only web addresses leave the program, whatever the farm sends.
TEST(MainWindowPages, OnlyHttpAndHttpsAreOpened) {
    // The opener records addresses in this local list instead of starting a browser, so it has to
    // be removed before the list goes out of scope.
    QList<QUrl> opened;
    setAddressOpener([&](const QUrl &url) { opened << url; });
    // Case and surrounding spaces do not matter, as the HTTPS entry shows, but an address without
    // a scheme is refused like one with a foreign scheme.
    const struct {
        const char *address;
        bool opens;
    } cases[] = {
        {"https://farm.example/buy", true}, {"http://farm.example/forum", true},
        {"  HTTPS://farm.example/ ", true}, {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},     {"smb://share/x", false},
        {"farm.example/buy", false},        {"", false},
    };
    for (const auto &c : cases) {
        opened.clear();
        EXPECT_EQ(openFarmAddress(QString::fromLatin1(c.address)), c.opens) << c.address;
        // The return value alone is not enough: a refused address must not have reached the opener
        // either.
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << c.address;
    }
    setAddressOpener(nullptr);
}

TEST_F(MainWindowTest, QuitLoggedOutAsksAndQuitsWithoutTheFarm) {
    MainWindow &window = makeWindow();
    // After No nothing quits the loop, so quitsAfter ends it with code 1 on the second 300 ms tick
    // after the answer and returns false. The same window is then asked again.
    EXPECT_FALSE(quitsAfter(window, "pushButton3", 300)); // No
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(quitsAfter(window, "pushButton", 1000)); // Yes
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(MainWindowTest, QuitLoggedInWaitsForTheLogoutAtMostFiveSeconds) {
    ASSERT_TRUE(logInWithOneLease());
    MainWindow &window = *window_;
    // The farm falls silent only after the login, which needs its answer; from here the logout
    // request gets no reply and Quit has to give up waiting by itself.
    server_.setMode(kivtest::FarmMode::Silent);
    {
        kivtest::FastClock fast(50); // the 5 s wait takes 100 ms
        // The ticks of quitsAfter run in real time and end the loop on the second one after the
        // answer. The shortened wait of 100 ms fits well within that, while a full 5 s would not
        // and the call would return false.
        EXPECT_TRUE(quitsAfter(window, "pushButton", 1000));
    }
    EXPECT_EQ(farmConnection, nullptr);
    server_.stop(); // ends the logout that waits on the silent farm
}

// With the address empty, the button must answer with a message box; the text is read before the
// box is closed and stays empty if none appears.
TEST_F(MainWindowTest, PasswordResetNeedsTheServer) {
    makeWindow();
    field("lineEditUrl")->clear();
    QString shown;
    kivtest::answerModalDialog([&](QWidget *dialog) {
        shown = qobject_cast<QMessageBox *>(dialog)->text();
        static_cast<QDialog *>(dialog)->done(0);
    });
    window_->findChild<QPushButton *>("pushButtonPasswordreset")->click();
    EXPECT_EQ(shown, "Render Farm URL address is required!!.");
}

// "Transfers" makes the transfer window once and keeps it; the settings
// dialog's close applies its stay-on-top choice; the main window's end takes
// the transfer window with it.
TEST_F(MainWindowTest, TransfersMakeOneWindowThatFollowsTheSettings) {
    // Hidden top-level widgets are counted too, so a count of 0 means the window was destroyed and
    // not just hidden.
    const auto transferWindows = [] {
        int count = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (qobject_cast<DialogTransfer *>(widget)) ++count;
        return count;
    };
    makeWindow();
    window_->menuAction("Transfers")->trigger();
    window_->menuAction("Transfers")->trigger();
    ASSERT_EQ(transferWindows(), 1);
    DialogTransfer *transfers = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<DialogTransfer *>(widget)) transfers = found;
    EXPECT_TRUE(transfers->isVisible());
    EXPECT_FALSE(transfers->windowFlags() & Qt::WindowStaysOnTopHint);

    ASSERT_NE(settingsContainer, nullptr);
    // The flag is written straight into the settings, so the dialog only has to close, and even a
    // reject applies it.
    kivContainerSet(settingsContainer, kSettingsFlags, 0x2);
    kivtest::answerModalDialog([](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    window_->showSettings();
    // The settings container is shared by the whole process, so the flag is cleared before the
    // checks, where a failure could not leave it set for later tests.
    kivContainerSet(settingsContainer, kSettingsFlags, 0);
    EXPECT_TRUE(transfers->windowFlags() & Qt::WindowStaysOnTopHint);
    // Qt hides a window when its flags change, so this fails if the window is not shown again
    // afterwards.
    EXPECT_TRUE(transfers->isVisible());

    window_.reset();
    EXPECT_EQ(transferWindows(), 0);
}
