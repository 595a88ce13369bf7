// What every test that builds the main window needs: its own HOME (so its
// own data folders), configuration folder and installation path, the farm server field open, the sample
// farm on loopback TLS at the farm port, a secret store in memory, and the
// session state and connection left clean afterwards, and a modal box that
// shows with no answerer waiting fails the test. One window at a time.
#pragma once

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "FarmTestServer.h"
#include "KivraneRegistry.h"
#include "MemorySecretStore.h"
#include "QtTestSupport.h"
#include "SampleFarm.h"
#include "TestSupport.h"
#include "TestTls.h"
#include "api/cloudApiSession.h"
#include "session/appSessionState.h"
#include "cloudApiNet.h"
#include "cloudApiPorts.h"
#include "shell/mainWindow.h"
#include "session/settingsRecord.h"
#include "plugins/pluginRequestServer.h"
#include "common/appWindowParts.h"
#include "session/appRegistry.h"
#include "common/appMessageBox.h"

namespace kivtest {

class MainWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        initVantorelResources();
        // Connections that a request scope can abort, as the client's start sets
        // them once per process: a test that pointed the session at a farm of its
        // own sets the library's default back at its end.
        krvCloudSetConnectTimeout(1);
        kivRegistrySetString(programRegistryKey(), "InstallPath", home_.file("install").c_str());
        setScratchFreeBytesReader([](const QString &) { return uint64_t(1) << 40; });
        krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, server_.port());
        // The bandwidth test after a login is not what these tests look at.
        kivRegistrySetString(programRegistryKey(), "bandwidthUpload", "1");
        kivRegistrySetString(programRegistryKey(), "bandwidthDownload", "1");
        // The plug-ins' server on a free port, never the machine's own.
        PluginServerSettings plugins;
        plugins.port = 0;
        setPluginServerSettings(plugins);
        // Each test starts a run of its own: no farm's user prefix is known yet.
        statusSyncListReset();
    }
    void TearDown() override {
        window_.reset();
        stoppedClock_.reset();
        if (farmConnection) krvCloudLoginConnectionClose(farmConnection);
        farmConnection = nullptr;
        setSessionState(SessionValues());
        krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, 0);
        setScratchFreeBytesReader(nullptr);
        setPluginServerSettings(PluginServerSettings());
        // The process's pollers may still be asking: the server ends here,
        // while the sample farm its handlers use is alive.
        server_.stop();
    }

    MainWindow &makeWindow() {
        window_.reset();
        window_ = std::make_unique<MainWindow>();
        return *window_;
    }
    QLineEdit *field(const char *name) { return window_->findChild<QLineEdit *>(QString::fromLatin1(name)); }
    QPushButton *connectButton() { return window_->findChild<QPushButton *>("pushButtonConnect"); }
    void typeSampleLogin() {
        field("lineEditUrl")->setText("127.0.0.1");
        field("lineEditStudio")->setText(SampleFarmData::studio);
        field("lineEditUsername")->setText(SampleFarmData::user);
        field("lineEditPassword")->setText(QStringLiteral("  %1 ").arg(SampleFarmData::password));
    }
    // Clicks Connect and runs the event loop until the login's answer was handled.
    bool connectAndWait(int ms = 30000) {
        const size_t before = server_.requestCount();
        connectButton()->click();
        return QTest::qWaitFor(
            [&] {
                return server_.requestCount() > before && connectButton()->isEnabled() &&
                       !QApplication::activeModalWidget();
            },
            ms);
    }
    // Logs in with the typed sample account, the farm answering with one lease
    // and the given flags; true when logged in.
    bool logInWithOneLease(uint32_t flags = 0x1) {
        SampleLoginAnswer answer;
        answer.leases = 1;
        answer.flags = flags;
        farm_.setLoginAnswer(answer);
        makeWindow();
        typeSampleLogin();
        return connectAndWait() && farmConnection != nullptr;
    }
    bool menuShown(const char *text) { return window_->menuAction(QString::fromLatin1(text))->isVisible(); }
    // Runs Quit in the application's own event loop and answers its question;
    // true when Quit ended the loop. Otherwise the loop is ended once the
    // question was answered (or could no longer be) and `settleMs` passed, or
    // after `limitMs` of real time in all.
    static bool quitsAfter(MainWindow &window, const char *answerButton, int settleMs, int limitMs = 6000) {
        bool answered = false;
        answerModalDialog([&answered, answerButton](QWidget *dialog) {
            answered = true;
            dialog->findChild<QPushButton *>(QString::fromLatin1(answerButton))->click();
        });
        QTimer::singleShot(0, &window, &MainWindow::Quit);
        int ticks = 0;
        int ticksAnswered = 0;
        QTimer limit; // gone with this call, so it never ends a later test's loop
        QObject::connect(&limit, &QTimer::timeout, [&] {
            // A full settleMs after the answer, or when the question never came.
            if ((answered && ++ticksAnswered >= 2) || ++ticks * settleMs > limitMs) QCoreApplication::exit(1);
        });
        limit.start(settleMs);
        const bool quit = QCoreApplication::exec() == 0;
        EXPECT_TRUE(answered);
        return quit;
    }
    // Waits for the first status reply, then stops the process clock, so that
    // no later poll replaces the session values the test sets after it; false
    // when no reply came. A poll begun before the clock stood still (on a
    // loaded machine the next one may be due by then) is waited out too, its
    // reply would undo what the test sets: the poll timer looks at the clock
    // every 50 ms at most, so an event pass begun later than that has let it
    // start the poll it was due, or it never will. The test may move the
    // clock on (stoppedClock_); it runs again at the test's end.
    bool stopClockAfterFirstStatusReply() {
        if (!QTest::qWaitFor([&] { return window_->jobQueueWindow() != nullptr; }, 30000)) return false;
        stoppedClock_ = std::make_unique<ManualClock>();
        const auto stopped = std::chrono::steady_clock::now();
        auto passBegun = stopped; // when the event pass just run began
        bool timerLooked = false;
        return QTest::qWaitFor(
            [&] {
                timerLooked = timerLooked || passBegun - stopped > std::chrono::milliseconds(100);
                passBegun = std::chrono::steady_clock::now();
                return timerLooked && !window_->statusPollBusy();
            },
            30000);
    }

    // A box or dialog that shows with no answerer waiting fails the test at once.
    UnexpectedModalGuard unexpectedBoxes_;
    TempConfigHome config_;
    TempDir home_;
    ScopedEnv homeEnv_{"HOME", home_.path().c_str()};
    ScopedEnv profileEnv_{"USERPROFILE", nullptr};
    ScopedEnv serverField_{"KORVALIN_BRAND_URL_DISABLE", "1"};
    TrustTestCa trust_;
    FarmTestServer server_;
    SampleFarm farm_{server_};
    MemorySecretStore secrets_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<ManualClock> stoppedClock_;
};

} // namespace kivtest
