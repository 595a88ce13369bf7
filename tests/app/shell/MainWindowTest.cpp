#include "shell/mainWindow.h"

#include <algorithm>

#include <QAction>
#include <QMessageBox>
#include <QTimer>
#include <QLabel>
#include <QLayout>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QUrl>

#include "../MainWindowFixture.h"
#include "common/appDesktop.h"
#include "shell/appTransfer.h"

using MainWindowTest = kivtest::MainWindowTest;

namespace {

// Without a tray: every shown action of the window's bar reads whole, on a
// button of its own inside the bar (none behind an overflow button), and the
// window is the login panel's 600 x 250 and the bar's rows.
void expectEveryShownActionWhole(MainWindow &window) {
    QWidget *bar = window.menuWidget();
    ASSERT_NE(bar, nullptr);
    window.layout()->activate(); // as the next turn of the event loop would
    const QList<QToolButton *> buttons = bar->findChildren<QToolButton *>();
    for (QAction *action : bar->actions()) {
        if (!action->isVisible()) continue;
        const auto shown = std::find_if(buttons.begin(), buttons.end(), [action](QToolButton *button) {
            return button->defaultAction() == action;
        });
        ASSERT_TRUE(shown != buttons.end()) << action->text().toStdString();
        EXPECT_TRUE((*shown)->isVisible()) << action->text().toStdString();
        EXPECT_TRUE(bar->rect().contains((*shown)->geometry())) << action->text().toStdString();
    }
    EXPECT_EQ(kivtest::cutTexts(&window), QStringList());
    EXPECT_EQ(window.width(), 600);
    EXPECT_EQ(window.height(), 250 + bar->heightForWidth(600));
    EXPECT_EQ(bar->height(), bar->heightForWidth(600));
}

} // namespace

// Offscreen there is no tray: the window stays, the 17 actions sit in its
// menu bar in menu order, and only "Login" and "Quit" show before a login.
TEST_F(MainWindowTest, WithoutTrayTheMenuBarHoldsTheActions) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    MainWindow &window = makeWindow();
    const QList<QAction *> actions = window.menuWidget()->actions();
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
    EXPECT_TRUE(window.isVisible());
    expectEveryShownActionWhole(window);
    EXPECT_TRUE(window.windowTitle().startsWith("Tessmark : 2.14.149   Build: "));

    window.showBalloon("Login", "Connected to 'North'");
    EXPECT_EQ(window.statusBar()->currentMessage(), "Login: Connected to 'North'");
}

// Logged in, the many actions of a session wrap into rows of the bar at the
// window's default width, and the window grows by them; after the logout it
// shrinks back to the one row.
TEST_F(MainWindowTest, WithoutTrayASessionsActionsAllReadWhole) {
    ASSERT_TRUE(logInWithOneLease());
    MainWindow &window = *window_;
    // More than one row's worth of texts.
    const QFontMetrics metrics = window.menuWidget()->fontMetrics();
    int textWidth = 0;
    for (QAction *action : window.menuWidget()->actions())
        textWidth += action->isVisible() ? metrics.horizontalAdvance(action->text()) : 0;
    EXPECT_GT(textWidth, 600);
    expectEveryShownActionWhole(window);
    const int loggedInHeight = window.height();

    window.logoutSession();
    ASSERT_TRUE(menuShown("Login"));
    expectEveryShownActionWhole(window);
    EXPECT_LT(window.height(), loggedInHeight);
}

// Closing the window asks as Quit does; No keeps it.
TEST_F(MainWindowTest, ClosingAsksFirst) {
    MainWindow &window = makeWindow();
    bool asked = false;
    kivtest::answerModalDialog([&](QWidget *dialog) {
        asked = dialog->findChild<QLabel *>("labelTitle")->text() == "Close current connection and exit ?";
        dialog->findChild<QPushButton *>("pushButton3")->click(); // No
    });
    window.close();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, ServerFieldOnlyWithTheVariable) {
    {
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
    QList<QUrl> opened;
    setAddressOpener([&](const QUrl &url) { opened << url; });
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
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << c.address;
    }
    setAddressOpener(nullptr);
}

TEST_F(MainWindowTest, QuitLoggedOutAsksAndQuitsWithoutTheFarm) {
    MainWindow &window = makeWindow();
    EXPECT_FALSE(quitsAfter(window, "pushButton3", 300)); // No
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(quitsAfter(window, "pushButton", 1000)); // Yes
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(MainWindowTest, QuitLoggedInWaitsForTheLogoutAtMostFiveSeconds) {
    ASSERT_TRUE(logInWithOneLease());
    MainWindow &window = *window_;
    server_.setMode(kivtest::FarmMode::Silent);
    {
        kivtest::FastClock fast(50); // the 5 s wait takes 100 ms
        EXPECT_TRUE(quitsAfter(window, "pushButton", 1000));
    }
    EXPECT_EQ(farmConnection, nullptr);
    server_.stop(); // ends the logout that waits on the silent farm
}

TEST_F(MainWindowTest, PasswordResetNeedsTheServer) {
    makeWindow();
    field("lineEditUrl")->clear();
    QString shown;
    kivtest::answerModalDialog([&](QWidget *dialog) {
        shown = qobject_cast<QMessageBox *>(dialog)->text();
        static_cast<QDialog *>(dialog)->done(0);
    });
    window_->findChild<QPushButton *>("pushButtonPasswordreset")->click();
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_EQ(shown, "Render Farm URL address is required!!.");
}

// "Transfers" makes the transfer window once and keeps it; the settings
// dialog's close applies its stay-on-top choice; the main window's end takes
// the transfer window with it.
TEST_F(MainWindowTest, TransfersMakeOneWindowThatFollowsTheSettings) {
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
    kivContainerSet(settingsContainer, KRV_SETTINGS_FLAGS, 0x2);
    kivtest::answerModalDialog([](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    window_->showSettings();
    kivContainerSet(settingsContainer, KRV_SETTINGS_FLAGS, 0);
    EXPECT_TRUE(transfers->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(transfers->isVisible());

    window_.reset();
    EXPECT_EQ(transferWindows(), 0);
}
