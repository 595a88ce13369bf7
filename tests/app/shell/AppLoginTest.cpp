#include "shell/appLogin.h"

#include <QDialog>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QThread>

#include <functional>

#include "KivraneCStore.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneMemory.h"
#include "KivraneSystem.h"
#include "FreedBytesWatch.h"
#include "KorvalinContainers.h"
#include "../MainWindowFixture.h"
#include "korvalin.h"
#include "korvalinStatus.h"
#include "uiTranslation.h"

using kivtest::SampleFarmData;
using kivtest::SampleLoginAnswer;

namespace {

class FarmLogin : public kivtest::MainWindowTest {
  protected:
    // Ends a table row's window and session, so that the next row starts logged out.
    void endRow() {
        window_.reset();
        if (farmConnection) krvCloudLoginConnectionClose(farmConnection);
        farmConnection = nullptr;
        setSessionState(SessionValues());
        QFile::remove(settingsFolder + "/login2.dat"); // no login by itself at the next row
    }
};

size_t countOf(const std::vector<kivtest::FarmFrame> &log, uint32_t type) {
    size_t count = 0;
    for (const auto &frame : log)
        count += frame.type == type;
    return count;
}

// The node-lock and logout requests from the `from`-th request on, in order
// (the client library's own checks may come in between).
std::vector<uint32_t> sessionEnd(const std::vector<kivtest::FarmFrame> &log, size_t from) {
    std::vector<uint32_t> types;
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].type == KORVALIN_MSG_TYPE_USER_NODE_LOCK ||
            log[i].type == KORVALIN_MSG_TYPE_CLOUD_DISCONNECT)
            types.push_back(log[i].type);
    return types;
}

} // namespace

TEST(FarmLoginDigest, FollowsTheFarmsRule) {
    // The farm keeps digests made by this rule: the golden values pin it.
    const struct {
        QString password;
        std::string digestOf; // the bytes digested
        const char *golden;
    } cases[] = {
        {"Render-2026", "Render-2026", "14DFB31B72A2C63B49ACE2498053B208"},
        {"  Render-2026 \t", "Render-2026", "14DFB31B72A2C63B49ACE2498053B208"},
        // Two UTF-16 units but four UTF-8 bytes: only the first two bytes count.
        {QString::fromUtf8("\xc3\xa9\xc3\xa9"), std::string("\xc3\xa9"), "66DDCD97CFDEABB2F6FB8A999B4BC76F"},
        {"", "", "D41D8CD98F00B204E9800998ECF8427E"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(passwordDigest(c.password).toStdString(), kivtest::md5Hex(c.digestOf))
            << c.password.toStdString();
        EXPECT_EQ(passwordDigest(c.password).toStdString(), c.golden) << c.password.toStdString();
    }
}

// The login and account records' password and digests are overwritten
// before their buffers are freed; a plain destroy, for contrast, frees them
// as they were (so the watch does see these blocks).
TEST(FarmLoginRecords, SecretsAreWipedBeforeTheRecordIsFreed) {
    if (!kivtest::freedBytesWatchAvailable()) GTEST_SKIP() << "no free hook in this build";
    const QString password = QStringLiteral("Typed-Login-Secret-77");
    const std::string typed = password.toStdString(), digest = passwordDigest(password).toStdString();
    const auto loginRecord = [&] {
        return makeLoginRequest("127.0.0.1", 1, "studio", "user", password, "en_US");
    };
    const auto accountRecord = [&] {
        KIV_CONTAINER *account = krvContainerRenderAccount();
        setSecretRecordText(account, KRV_RENDER_ACCOUNT_CURRENT_PWD_MD5, QString::fromStdString(digest));
        setSecretRecordText(account, KRV_RENDER_ACCOUNT_MD5_PASSWORD, QString::fromStdString(digest));
        return account;
    };
    const auto plainDestroy = [](KIV_CONTAINER *record) { kivContainerDestroy(record, __FILE__, __LINE__); };
    const struct {
        const char *name;
        std::function<KIV_CONTAINER *()> make;
        std::function<void(KIV_CONTAINER *)> destroy;
        bool foundFreed;
    } cases[] = {
        {"login record", loginRecord, destroyLoginRecord, false},
        {"account record", accountRecord, destroyAccountRecord, false},
        {"login record, plain destroy", loginRecord, plainDestroy, true},
        {"account record, plain destroy", accountRecord, plainDestroy, true},
    };
    for (const auto &c : cases) {
        KIV_CONTAINER *record = c.make();
        ASSERT_NE(record, nullptr) << c.name;
        EXPECT_EQ(kivtest::freedBlocksHolding({typed, digest}, [&] { c.destroy(record); }) > 0, c.foundFreed)
            << c.name;
    }
}

// Typed credentials with one lease log in; the saved login keeps neither the
// password nor its digest, and the next start logs in by itself through the
// secret store.
TEST_F(FarmLogin, TypedLoginThenRestartLogsInByItself) {
    ASSERT_TRUE(logInWithOneLease());
    EXPECT_EQ(window_->windowTitle(), "Sample Farm: 2.14.149");
    EXPECT_EQ(sessionState()->lid, SampleFarmData::lease);
    EXPECT_EQ(sessionState()->cid, SampleFarmData::cid);
    EXPECT_FALSE(menuShown("Login"));
    for (const char *shown : {"Logout", "Local Job Queue", "Server Job Queue", "Job Tray",
                              "Check for updates", "Settings", "Render Events", "Transfers", "Quit"})
        EXPECT_TRUE(menuShown(shown)) << shown;
    for (const char *hidden : {"Update available", "Render Ready", "Website ...", "Purchase Credits"})
        EXPECT_FALSE(menuShown(hidden)) << hidden;
    EXPECT_FALSE(connectButton()->isVisible());
    EXPECT_FALSE(field("lineEditUsername")->isEnabled());

    const std::string path = (settingsFolder + "/login2.dat").toStdString();
    QFile::Permissions permissions = QFile(QString::fromStdString(path)).permissions();
    EXPECT_EQ(permissions & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    char *content = kivFileReadAll(path.c_str());
    ASSERT_NE(content, nullptr);
    uint32_t length = 0;
    unsigned char *plain = kivEncryptDecryptBase64(kivComputerName(), content, &length);
    ASSERT_NE(plain, nullptr);
    const std::string bytes(reinterpret_cast<char *>(plain), length);
    KIV_FREE(plain);
    KIV_FREE(content);
    EXPECT_EQ(bytes.find(SampleFarmData::password), std::string::npos);
    EXPECT_EQ(bytes.find(kivtest::md5Hex(SampleFarmData::password)), std::string::npos);
    EXPECT_NE(bytes.find(SampleFarmData::studio), std::string::npos);
    EXPECT_EQ(
        secrets_.secrets.value(savedLoginKey("127.0.0.1", SampleFarmData::studio, SampleFarmData::user)),
        SampleFarmData::password);

    // The next start.
    window_.reset();
    krvCloudLoginConnectionClose(farmConnection);
    farmConnection = nullptr;
    setSessionState(SessionValues());
    const size_t logins = countOf(server_.requests(), KORVALIN_MSG_TYPE_CLOUD_CONNECT);
    makeWindow();
    ASSERT_TRUE(QTest::qWaitFor([] { return farmConnection != nullptr; }, 10000));
    EXPECT_EQ(countOf(server_.requests(), KORVALIN_MSG_TYPE_CLOUD_CONNECT), logins + 1);
    EXPECT_EQ(field("lineEditUsername")->text(), SampleFarmData::user);
}

// A second start while the first login's answer waits for the event loop (the
// saved login's password may come from the secret store just then) is
// refused: the answer reaches the window whole and the farm sees one login.
TEST_F(FarmLogin, AnswerWaitingForTheEventLoopIsKeptFromASecondStart) {
    kivtest::UnexpectedModalGuard unexpectedBoxes;
    SampleLoginAnswer answer;
    answer.leases = 1;
    farm_.setLoginAnswer(answer);
    makeWindow();
    typeSampleLogin();
    connectButton()->click();
    // The worker ends; its answer is queued for the event loop, not run yet.
    ASSERT_TRUE(kivtest::eventually([&] { return !window_->loginRunning(); }));
    window_->on_pushButtonConnect_clicked();
    ASSERT_TRUE(QTest::qWaitFor([] { return farmConnection != nullptr; }, 10000));
    EXPECT_EQ(unexpectedBoxes.closed(), 0);
    EXPECT_EQ(sessionState()->lid, SampleFarmData::lease);
    EXPECT_EQ(countOf(server_.requests(), KORVALIN_MSG_TYPE_CLOUD_CONNECT), 1u);
    EXPECT_TRUE(connectButton()->isEnabled());
}

TEST_F(FarmLogin, SeveralLeasesAndCancelStayLoggedOut) {
    makeWindow();
    typeSampleLogin();
    QStringList listed;
    kivtest::answerModalDialog([&](QWidget *dialog) {
        QAbstractItemModel *rows = dialog->findChild<QTableView *>("tableView")->model();
        for (int row = 0; row < rows->rowCount(); ++row)
            listed << rows->index(row, 0).data().toString();
        static_cast<QDialog *>(dialog)->reject();
    });
    ASSERT_TRUE(connectAndWait());
    EXPECT_EQ(listed, (QStringList{"Reserved nodes", "On demand"}));
    EXPECT_EQ(farmConnection, nullptr);
    EXPECT_TRUE(sessionState()->lid.isEmpty());
    EXPECT_TRUE(menuShown("Login"));
    EXPECT_FALSE(QFile::exists(settingsFolder + "/login2.dat"));
}

TEST_F(FarmLogin, ChosenLeaseBecomesTheSession) {
    makeWindow();
    typeSampleLogin();
    kivtest::answerModalDialog([](QWidget *dialog) {
        auto *view = dialog->findChild<QTableView *>("tableView");
        const QModelIndexList found =
            view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, "Reserved nodes");
        ASSERT_EQ(found.size(), 1);
        view->selectRow(found.first().row());
        dialog->findChild<QPushButton *>("pushButtonSelect")->click();
    });
    ASSERT_TRUE(connectAndWait());
    ASSERT_NE(farmConnection, nullptr);
    EXPECT_EQ(sessionState()->lid, SampleFarmData::secondLease);
    EXPECT_EQ(sessionState()->leaseType, 1u);
    EXPECT_TRUE(sessionState()->demoMode);
}

// A login answer with the fields the table below sets; the rest keep their start.
static SampleLoginAnswer loginAnswer(int32_t status, uint32_t farmState, const std::string &adminMessage,
                                     const std::string &clientVersion, const std::string &installerSource,
                                     int leases) {
    SampleLoginAnswer answer;
    answer.status = status;
    answer.farmState = farmState;
    answer.adminMessage = adminMessage;
    answer.clientVersion = clientVersion;
    answer.installerSource = installerSource;
    answer.leases = leases;
    return answer;
}

// What each failed or conditional answer of the farm shows, and whether the
// client ends up logged in.
TEST_F(FarmLogin, LoginResults) {
    const struct {
        const char *name;
        SampleLoginAnswer answer;
        const char *boxText; // part of the box's text; null: no box
        bool loggedIn;
    } cases[] = {
        {"farm busy", loginAnswer(9, 2, "", "", "", 1), nullptr, false},
        {"upgrade", loginAnswer(9, 4, "", "", "", 1), "Render farm service is currently offline", false},
        {"offline other", loginAnswer(9, 6, "Back at noon", "", "", 1), "Admin Message: Back at noon", false},
        {"mismatch offered", loginAnswer(10, 0, "", "2.15", "https://dl.example/vantorel-2.15.run", 1),
         "A new version", false},
        {"update offered", loginAnswer(141, 0, "", "2.15", "https://dl.example/vantorel-2.15.run", 1),
         "A new version", true},
        {"mismatch", loginAnswer(10, 0, "", "2.15", "", 1), "2.15", false},
        {"update not offered", loginAnswer(141, 0, "", "2.15", "https://dl.example/other.run", 1), "2.15",
         false},
        {"directory credentials", loginAnswer(139, 0, "", "", "", 1), "", false},
        {"no lease list", loginAnswer(1, 0, "", "", "", 0), "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        farm_.setLoginAnswer(c.answer);
        makeWindow();
        typeSampleLogin();
        QString shown;
        // Every box is answered however late the farm's answer comes (a box
        // left open would hold the test for ever); a row expects one or none.
        kivtest::ModalDialogRecorder boxes([&](QWidget *dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(dialog)) shown = box->text();
            if (auto *title = dialog->findChild<QLabel *>("labelTitle")) shown = title->text();
            static_cast<QDialog *>(dialog)->done(0); // OK, or No to the download
        });
        ASSERT_TRUE(connectAndWait());
        EXPECT_EQ(boxes.count(), c.boxText ? 1 : 0);
        if (c.boxText) {
            EXPECT_TRUE(shown.contains(QString::fromLatin1(c.boxText))) << shown.toStdString();
        }
        EXPECT_EQ(farmConnection != nullptr, c.loggedIn);
        endRow();
    }
}

// A login answer without leases is told from the login's slot without a
// loop of the box's own: the box is answered by the test's event loop, the
// slot long over, and once it is the client is logged out and logs in at
// the next try.
TEST_F(FarmLogin, AnswerWithoutLeasesIsToldAfterTheSlotReturns) {
    farm_.setLoginAnswer(loginAnswer(1, 0, "", "", "", 0));
    makeWindow();
    typeSampleLogin();
    const int testLoopLevel = QThread::currentThread()->loopLevel();
    int answeredAtLevel = -1;
    QString shown;
    kivtest::answerModalDialog(
        [&](QWidget *dialog) {
            answeredAtLevel = QThread::currentThread()->loopLevel();
            if (auto *box = qobject_cast<QMessageBox *>(dialog)) shown = box->text();
            static_cast<QMessageBox *>(dialog)->button(QMessageBox::Ok)->click();
        },
        30000);
    ASSERT_TRUE(connectAndWait());
    EXPECT_EQ(answeredAtLevel, testLoopLevel) << "the box ran a loop inside the login's slot";
    KivraneCStore store;
    EXPECT_EQ(shown, QString::fromUtf8(krvCloudStatusText(KRV_CLOUD_STATUS_LEASE_ID_NOT_FOUND, &store)));
    EXPECT_EQ(farmConnection, nullptr);
    EXPECT_TRUE(menuShown("Login"));
    EXPECT_FALSE(QFile::exists(settingsFolder + "/login2.dat"));

    SampleLoginAnswer withLease;
    withLease.leases = 1;
    farm_.setLoginAnswer(withLease);
    ASSERT_TRUE(connectAndWait());
    EXPECT_NE(farmConnection, nullptr);
}

// The windows a login answer opens (the lease chooser, the first bandwidth
// test) open from the login's slot without a loop of their own: each is
// answered by the test's event loop, the slot long over, and the login ends
// as the answer says.
TEST_F(FarmLogin, LoginWindowsOpenAfterTheSlotReturns) {
    const auto chooseFirst = [](QWidget *dialog) {
        dialog->findChild<QTableView *>("tableView")->selectRow(0);
        dialog->findChild<QPushButton *>("pushButtonSelect")->click();
    };
    const auto reject = [](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); };
    const struct {
        const char *name;
        int leases;
        bool rated; // bandwidth rates stored before the login
        const char *window;
        std::function<void(QWidget *)> answer;
        bool loggedIn;
    } cases[] = {
        {"lease chosen", 2, true, "DialogLeaseSelect", chooseFirst, true},
        {"lease chooser cancelled", 2, true, "DialogLeaseSelect", reject, false},
        {"first bandwidth test cancelled", 1, false, "DialogBandWidthTest", reject, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SampleLoginAnswer answer;
        answer.leases = c.leases;
        farm_.setLoginAnswer(answer);
        const char *rate = c.rated ? "1" : "";
        kivRegistrySetString(programRegistryKey(), "bandwidthUpload", rate);
        kivRegistrySetString(programRegistryKey(), "bandwidthDownload", rate);
        makeWindow();
        typeSampleLogin();
        const int testLoopLevel = QThread::currentThread()->loopLevel();
        int answeredAtLevel = -1;
        QString shown;
        kivtest::answerModalDialog(
            [&](QWidget *dialog) {
                answeredAtLevel = QThread::currentThread()->loopLevel();
                shown = QString::fromLatin1(dialog->metaObject()->className());
                c.answer(dialog);
            },
            30000);
        ASSERT_TRUE(connectAndWait());
        EXPECT_EQ(shown, c.window);
        EXPECT_EQ(answeredAtLevel, testLoopLevel) << "the window ran a loop inside the login's slot";
        EXPECT_EQ(farmConnection != nullptr, c.loggedIn);
        EXPECT_EQ(menuShown("Login"), !c.loggedIn);
        // A stopped test keeps no rate.
        EXPECT_EQ(registryText("bandwidthUpload"), rate);
        endRow();
    }
}

// A window closed while the login's answer is on its way frees it (the
// leak check of the test run sees what is left).
TEST_F(FarmLogin, WindowClosedBeforeTheAnswerArrives) {
    makeWindow();
    typeSampleLogin();
    connectButton()->click();
    ASSERT_TRUE(server_.waitForRequests(1, 10000));
    window_.reset();
    EXPECT_EQ(farmConnection, nullptr);
}

TEST_F(FarmLogin, EmptyPasswordSendsNothing) {
    makeWindow();
    typeSampleLogin();
    field("lineEditPassword")->setText("   ");
    // A login would start its worker in the click and, with the farm silent,
    // stay in it: the refusal shows at once.
    server_.setMode(kivtest::FarmMode::Silent);
    connectButton()->click();
    EXPECT_TRUE(connectButton()->isEnabled());
    EXPECT_FALSE(window_->loginRunning());
    EXPECT_EQ(kivtest::liveThreadsNamed("ConnectionThread"), 0);
    EXPECT_EQ(server_.requestCount(), 0u);
}

// A farm that never answers leaves the window answering; its end is reported.
TEST_F(FarmLogin, SilentFarmKeepsTheEventLoopAnswering) {
    server_.setMode(kivtest::FarmMode::Silent);
    makeWindow();
    typeSampleLogin();
    connectButton()->click();
    ASSERT_TRUE(server_.waitForRequests(1, 10000));
    bool ticked = false;
    QTimer::singleShot(10, [&] { ticked = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticked; }, 2000));
    EXPECT_FALSE(connectButton()->isEnabled());
    connectButton()->click(); // ignored while the login runs

    QString shown;
    kivtest::answerModalDialog(
        [&](QWidget *dialog) {
            shown = qobject_cast<QMessageBox *>(dialog)->text();
            static_cast<QDialog *>(dialog)->done(0);
        },
        20000);
    server_.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return connectButton()->isEnabled() && !shown.isEmpty(); }, 20000));
    EXPECT_EQ(shown, "Server connection error (no container). Contact Render Farm Administrator");
    EXPECT_EQ(farmConnection, nullptr);
}

// Logout with local rendering switched off tells the farm that this computer
// renders again (550) before the logout (353); the way back in is offered.
TEST_F(FarmLogin, LogoutWithRenderingOffSendsRenderReadyFirst) {
    ASSERT_TRUE(logInWithOneLease(0x1 | 0x20000)); // with the render switch
    ASSERT_TRUE(menuShown("Render Ready"));
    window_->menuAction("Render Ready")->trigger();
    EXPECT_EQ(window_->menuAction("Render Ready")->text(), "Render Disabled");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !farm_.nodeLockText().empty(); }, 10000));
    EXPECT_NE(farm_.nodeLockText().find("false"), std::string::npos);
    const size_t before = server_.requestCount();

    kivtest::answerModalDialog([](QWidget *dialog) {
        dialog->findChild<QPushButton *>("pushButton")->click(); // Yes
    });
    window_->menuAction("Logout")->trigger();
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    EXPECT_EQ(farmConnection, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sessionEnd(server_.requests(), before).size() >= 2; }, 10000));
    const std::vector<uint32_t> expected = {KORVALIN_MSG_TYPE_USER_NODE_LOCK,
                                            KORVALIN_MSG_TYPE_CLOUD_DISCONNECT};
    EXPECT_EQ(sessionEnd(server_.requests(), before), expected);
    EXPECT_NE(farm_.nodeLockText().find("true"), std::string::npos);
    EXPECT_TRUE(sessionState()->localRender);
    EXPECT_TRUE(menuShown("Login"));
    EXPECT_FALSE(menuShown("Logout"));
    EXPECT_TRUE(connectButton()->isVisible());
}

TEST_F(FarmLogin, LogoutWithRenderingOnSendsOnlyTheLogout) {
    ASSERT_TRUE(logInWithOneLease());
    const size_t before = server_.requestCount();
    window_->logoutSession();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sessionEnd(server_.requests(), before).empty(); }, 10000));
    // Whatever else the logout sends, the farm has answered it before the logout's thread ends.
    ASSERT_TRUE(kivtest::eventually([] { return kivtest::liveThreadsNamed("LogoutThread") == 0; }));
    const std::vector<uint32_t> expected = {KORVALIN_MSG_TYPE_CLOUD_DISCONNECT};
    EXPECT_EQ(sessionEnd(server_.requests(), before), expected);
}

// A logout takes the session's job tray and GPU window off the screen: they
// show the old session's data.
TEST_F(FarmLogin, LogoutHidesTheJobTrayAndTheGpuWindow) {
    ASSERT_TRUE(logInWithOneLease());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->jobTrayWindow() != nullptr; }, 10000));
    window_->showJobTray();
    window_->showGpuResources();
    ASSERT_TRUE(window_->jobTrayWindow()->isVisible());
    ASSERT_TRUE(window_->gpuResourcesWindow()->isVisible());

    window_->logoutSession();
    EXPECT_FALSE(window_->jobTrayWindow()->isVisible());
    EXPECT_FALSE(window_->gpuResourcesWindow()->isVisible());
    EXPECT_FALSE(menuShown("Job Tray"));
}

// The farm's translation for another locale is loaded once per text: the
// same text at the next login asks nothing; en_US never loads one.
TEST_F(FarmLogin, TranslationLoadsOncePerText) {
    const std::string json = R"({"locale": "de_DE", "utf8": [{"string": "Logout", "i18n": "Abmelden"}]})";
    const struct {
        const char *locale;
        bool boxShown;
    } logins[] = {{"en_US", false}, {"de_DE", true}, {"de_DE", false}};
    for (const auto &login : logins) {
        SCOPED_TRACE(login.locale);
        SampleLoginAnswer answer;
        answer.leases = 1;
        answer.locale = login.locale;
        answer.translation = json;
        farm_.setLoginAnswer(answer);
        makeWindow();
        typeSampleLogin();
        QString shown;
        if (login.boxShown)
            kivtest::answerModalDialog([&](QWidget *dialog) {
                shown = qobject_cast<QMessageBox *>(dialog)->text();
                static_cast<QDialog *>(dialog)->done(0);
            });
        ASSERT_TRUE(connectAndWait());
        ASSERT_NE(farmConnection, nullptr);
        EXPECT_EQ(shown.contains("Locale has changed"), login.boxShown) << shown.toStdString();
        window_->logoutSession();
        QFile::remove(settingsFolder + "/login2.dat"); // the next window logs in as typed
    }
    EXPECT_EQ(kivtest::readFile((settingsFolder + "/locale.dat").toStdString()), json);
    EXPECT_EQ(translateText("Logout"), "Abmelden");
    loadTranslationTable("");
}
