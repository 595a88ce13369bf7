// The client's update download against an HTTPS server of the test CA and the
// sample farm (580), serving a stub installer: a small shell script that
// writes a marker. A good download runs the stub, stores the installer
// timestamp and ends the client once through the exit hook; plain http, a
// local file, a cut body (also one whose length was never announced), an
// empty body, a size the farm did not announce and a file that cannot start each show the error box and leave
// no file, no timestamp and a client that runs on. Closing the window while the server is silent returns at
// once and leaves nothing behind.
#include "settings/clientUpdate.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "AccountWindowFixture.h"
#include "QtTestSupport.h"
#include "uiClock.h"
#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "session/appRegistry.h"
#include "session/appSession.h"

namespace {

const char kError[] = "Error updating to latest installer. Please contact Render Farm Administrator";
const char kStamp[] = "INSTALLER-STAMP-2";

// Serves the installer over https: "/stub" whole, "/cut" half of what it
// announces, "/held" half, then the rest once released, "/silent" nothing at
// all, "/notexec" a file that is no program, "/redirect" a redirect,
// "/unannounced" 10 bytes with no length, ended by the close, "/empty" no
// bytes (length 0). HEAD gets the announced length.
class InstallerServer {
  public:
    explicit InstallerServer(std::string installer)
        : installer_(std::move(installer)),
          server_(kivtest::testPki().server, [this](kivtest::TlsPeer &peer) { serve(peer); }) {}
    ~InstallerServer() {
        release();
        server_.stop();
    }
    std::string url(const std::string &path) const {
        return "https://127.0.0.1:" + std::to_string(server_.port()) + path;
    }
    int requests() const { return requests_; }
    // Where "/redirect" sends the client; set before use.
    void setRedirect(const std::string &location) { redirect_ = location; }
    void release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        wake_.notify_all();
    }

  private:
    void serve(kivtest::TlsPeer &peer) {
        std::string request;
        char buffer[2048];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int got = peer.read(buffer, sizeof buffer);
            if (got <= 0) return;
            request.append(buffer, size_t(got));
        }
        ++requests_;
        const bool head = request.rfind("HEAD ", 0) == 0;
        std::string path = request.substr(request.find(' ') + 1);
        path = path.substr(0, path.find(' '));
        if (path == "/redirect") {
            peer.write("HTTP/1.1 302 Found\r\nLocation: " + redirect_ +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        if (path == "/silent") {
            peer.waitClientGone(10000);
            return;
        }
        if (path == "/unannounced" && !head) { // ended by the connection's close, after 10 bytes
            peer.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + installer_.substr(0, 10));
            return;
        }
        const std::string body = path == "/notexec" ? std::string("this is no program\n")
                                 : path == "/empty" ? std::string()
                                                    : installer_;
        peer.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n");
        if (head) return;
        if (path == "/cut" || path == "/held") peer.write(body.substr(0, body.size() / 2));
        if (path == "/cut") return;
        if (path == "/held") {
            std::unique_lock<std::mutex> guard(lock_);
            // Released by the test (or at the server's end); the limit only keeps a
            // broken test from hanging, and must outlast a slow client on a busy machine.
            wake_.wait_for(guard, std::chrono::seconds(60), [this] { return released_; });
            peer.write(body.substr(body.size() / 2));
            return;
        }
        peer.write(body);
    }

    std::string installer_, redirect_;
    std::atomic<int> requests_{0};
    std::mutex lock_; // guards released_
    std::condition_variable wake_;
    bool released_ = false;
    kivtest::TlsServer server_; // last: stopped before the rest goes
};

class ClientUpdate : public kivtest::AccountWindowTest {
  protected:
    void SetUp() override {
        AccountWindowTest::SetUp();
        SessionValues values = sessionCopy();
        values.installerTimestamp = kStamp;
        setSessionState(values);
        setRegistryText("vantorelDownloadTimestampe", QString());
        savedTemp_ = defaultTempFolder;
        defaultTempFolder = QString::fromStdString(tmp_.path());
        setClientExitHook([this](int code) {
            ++exits_;
            exitCode_ = code;
        });
    }
    void TearDown() override {
        setClientExitHook(nullptr);
        defaultTempFolder = savedTemp_;
        setRegistryText("vantorelDownloadTimestampe", QString());
        AccountWindowTest::TearDown();
    }
    // The 580 answer: the installer's bytes and the size the farm names (0: none).
    void serveFarmFile(uint64_t named) {
        server_.on(KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_FILE, [this, named](const kivtest::FarmFrame &request) {
            kivtest::Record sent(kivtest::farmRequestRecord(request));
            kivtest::Record reply(krvContainerUdmTransfer());
            if (kivtest::textOf(sent.c, KRV_UDM_TRANSFER_SOURCE) == "installers/vantorel-2.15.run") {
                kivContainerBinarySet(reply.c, KRV_UDM_TRANSFER_FILE_DATA, stub_.data(),
                                      uint32_t(stub_.size()));
                kivContainerSetUint64(reply.c, KRV_UDM_TRANSFER_SOURCE_SIZE, named);
            }
            return kivtest::farmRecordReply(reply.c);
        });
    }
    // Nothing left in the per-user tmp: no installer, no folder.
    bool tmpEmpty() const { return kivtest::folderNames(tmp_.path()).empty(); }
    std::string storedStamp() const { return registryText("vantorelDownloadTimestampe").toStdString(); }

    kivtest::TempDir tmp_, files_;
    const std::string marker_ = files_.file("installer-ran");
    const std::string stub_ = "#!/bin/sh\necho ran > '" + marker_ + "'\n";
    QString savedTemp_;
    int exits_ = 0;
    int exitCode_ = -1;
};

} // namespace

TEST(ClientUpdateSource, OnlyHttpsOrTheFarmsFile) {
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("setup.run"), "#!/bin/sh\n");
    const struct {
        std::string source;
        UpdateSourceKind kind;
    } cases[] = {{"https://dl.example/vantorel-2.15.run", UpdateSourceKind::Https},
                 {"HTTPS://dl.example/vantorel-2.15.run", UpdateSourceKind::Https},
                 {"http://dl.example/vantorel-2.15.run", UpdateSourceKind::Refused},
                 {"ftp://dl.example/vantorel-2.15.run", UpdateSourceKind::Refused},
                 {"file:///usr/bin/true", UpdateSourceKind::Refused},
                 {"https:///no-host", UpdateSourceKind::Refused},
                 {dir.file("setup.run"), UpdateSourceKind::Refused},
                 {"", UpdateSourceKind::Refused},
                 {"installers/vantorel-2.15.run", UpdateSourceKind::FarmFile},
                 {"/farm/installers/vantorel-2.15.run", UpdateSourceKind::FarmFile}};
    for (const auto &c : cases)
        EXPECT_EQ(updateSourceKind(QString::fromStdString(c.source)), c.kind) << c.source;
}

// Over https with the bar following the download once a second of clock time:
// the stub runs from a private folder, the timestamp is stored, the client ends once.
TEST_F(ClientUpdate, HttpsInstallerRunsAndTheClientEnds) {
    InstallerServer server(stub_);
    kivtest::ManualClock clock;
    DialogDownloadVantorel window(QStringLiteral("Updating vantorel to version 2.15"),
                                  QString::fromStdString(server.url("/held")));
    window.show();
    EXPECT_EQ(window.findChild<QLabel *>("label")->text(), "Updating vantorel to version 2.15");
    auto *bar = window.findChild<QProgressBar *>("progressBar");
    kivtest::GuiThreadSignalCount follows(window.findChild<ClockTimer *>(), &ClockTimer::timeout);
    // Two TLS requests (the size, then the body) on a machine that may be busy: a generous wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.worker()->percent() == 50; }, 30000));
    // Every clock timer has looked at the clock since: not before a second has passed.
    ASSERT_TRUE(kivtest::timersCaughtUp());
    EXPECT_EQ(follows.count(), 0);
    EXPECT_EQ(bar->value(), 0);
    clock.advance(1000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == 50; }, 5000));

    struct stat folder {};
    ASSERT_EQ(stat(QFileInfo(window.targetPath()).absolutePath().toUtf8().constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    server.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exits_ > 0; }, 30000));
    // The installer runs on its own: a shell start on a busy machine may take seconds.
    EXPECT_TRUE(kivtest::eventually([&] { return kivtest::readFile(marker_) == "ran\n"; }, 30000));
    EXPECT_EQ(exits_, 1);
    EXPECT_EQ(exitCode_, 0);
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_EQ(bar->value(), 100);
    EXPECT_EQ(storedStamp(), kStamp);
    struct stat installer {};
    ASSERT_EQ(stat(window.targetPath().toUtf8().constData(), &installer), 0);
    EXPECT_EQ(installer.st_mode & 0777, 0700u); // executable for the user alone
}

TEST_F(ClientUpdate, TheFarmsFileRunsWhenWholeAndShowsTheErrorOtherwise) {
    enum Named { None, Exact, Wrong };
    const struct {
        const char *name;
        Named named;
        const char *source;
        bool runs;
    } cases[] = {{"no size named", None, "installers/vantorel-2.15.run", true},
                 {"its size named", Exact, "installers/vantorel-2.15.run", true},
                 {"another size named", Wrong, "installers/vantorel-2.15.run", false},
                 {"unknown file", None, "installers/none.run", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        serveFarmFile(c.named == None ? 0 : stub_.size() + (c.named == Wrong ? 7 : 0));
        kivtest::ModalDialogRecorder boxes;
        DialogDownloadVantorel window(QStringLiteral("update"), QString::fromLatin1(c.source));
        window.show();
        EXPECT_TRUE(window.findChild<QProgressBar *>("progressBar")->isHidden());
        ASSERT_TRUE(QTest::qWaitFor([&] { return exits_ > 0 || boxes.count() > 0; }, 60000));
        if (c.runs) {
            EXPECT_TRUE(kivtest::eventually([&] { return kivtest::exists(marker_); }, 30000));
            EXPECT_EQ(storedStamp(), kStamp);
            EXPECT_TRUE(boxes.texts().isEmpty());
        } else {
            EXPECT_EQ(boxes.texts(), QStringList({kError}));
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(window.targetPath()).absolutePath())); // nor its folder
            EXPECT_EQ(storedStamp(), "");
            EXPECT_TRUE(window.isVisible());
        }
        EXPECT_EQ(exits_, c.runs ? 1 : 0);
        exits_ = 0;
        remove(marker_.c_str());
        setRegistryText("vantorelDownloadTimestampe", QString());
    }
}

// Each refusal or failure: the error box, no file, no timestamp, no exit, no installer run.
TEST_F(ClientUpdate, FailuresShowTheErrorAndKeepTheClientRunning) {
    InstallerServer server(stub_);
    const std::string local = files_.file("setup.run");
    kivtest::writeFile(local, stub_);
    chmod(local.c_str(), 0700);
    std::string plain = server.url("/stub");
    plain.replace(0, 5, "http");
    // The same installer over plain http, where a redirect may point.
    std::atomic<int> plainRequests{0};
    kivtest::LoopbackServer plainServer;
    plainServer.start([&](int client) {
        ++plainRequests;
        char buffer[2048];
        read(client, buffer, sizeof buffer);
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(stub_.size()) +
                                   "\r\nConnection: close\r\n\r\n" + stub_;
        send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    });
    server.setRedirect("http://127.0.0.1:" + std::to_string(plainServer.port()) + "/stub");
    const struct {
        const char *name;
        std::string source;
        bool reachesServer;
    } cases[] = {{"plain http", plain, false},
                 {"a local file", local, false},
                 {"body cut short", server.url("/cut"), true},
                 {"no length, cut by the close", server.url("/unannounced"), true},
                 {"empty body", server.url("/empty"), true},
                 {"redirected to plain http", server.url("/redirect"), true},
                 {"no program", server.url("/notexec"), true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = server.requests();
        kivtest::ModalDialogRecorder boxes;
        DialogDownloadVantorel window(QStringLiteral("update"), QString::fromStdString(c.source));
        window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.count() > 0; }, 60000)); // a loaded machine is slow
        EXPECT_EQ(boxes.texts(), QStringList({kError}));
        EXPECT_EQ(server.requests() > before, c.reachesServer);
        EXPECT_TRUE(tmpEmpty());
        EXPECT_FALSE(kivtest::exists(marker_));
        EXPECT_EQ(storedStamp(), "");
        EXPECT_EQ(exits_, 0);
        EXPECT_TRUE(window.isVisible());
    }
    EXPECT_EQ(plainRequests.load(), 0);
}

// Closed while the server or the farm says nothing: back at once, the
// download aborted, no box, and nothing left in the per-user tmp.
TEST_F(ClientUpdate, ClosingWithASilentServerLeavesNothing) {
    InstallerServer server(stub_);
    for (const bool farm : {false, true}) {
        SCOPED_TRACE(farm ? "farm file" : "https");
        kivtest::FarmHold hold(server_, KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_FILE);
        const size_t farmBefore = requestsOf(KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_FILE).size();
        const int before = server.requests();
        kivtest::ModalDialogRecorder boxes;
        auto window = std::make_unique<DialogDownloadVantorel>(
            QStringLiteral("update"),
            QString::fromStdString(farm ? "installers/vantorel-2.15.run" : server.url("/silent")));
        window->show();
        QPointer<InstallerDownloadThread> worker = window->worker();
        // A first TLS request on a busy machine may take a while: a generous wait.
        ASSERT_TRUE(kivtest::eventually(
            [&] {
                return farm ? requestsOf(KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_FILE).size() > farmBefore
                            : server.requests() > before;
            },
            30000));
        QElapsedTimer closing;
        closing.start();
        window->close();
        window.reset();
        EXPECT_LT(closing.elapsed(), 1000);
        // The worker notices the stop at its transfer's next progress call, then ends
        // and goes; on a busy machine that may take seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return worker.isNull(); }, 30000));
        EXPECT_EQ(boxes.count(), 0);
        EXPECT_TRUE(tmpEmpty());
        EXPECT_EQ(exits_, 0);
        EXPECT_EQ(storedStamp(), "");
    }
}
