#include "plugins/pluginRequestServer.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include "PluginTestClient.h"
#include "TestSupport.h"
#include "KivraneTime.h"
#include "uiClock.h"
#include "plugins/appPluginSettings.h"

namespace {

class PluginServer : public testing::Test {
  protected:
    void SetUp() override {
        PluginServerSettings settings;
        settings.port = 0;
        settings.maxRequestBytes = 1000;
        settings.halfSentLimitMs = 5000;
        setPluginServerSettings(settings);
        ASSERT_TRUE(server_.listen());
    }
    void TearDown() override { setPluginServerSettings(PluginServerSettings()); }

    // A client of this user on 127.0.0.1.
    std::unique_ptr<kivtest::PluginTestClient> connectClient() {
        auto client = std::make_unique<kivtest::PluginTestClient>(server_.port());
        EXPECT_TRUE(client->connected());
        return client;
    }
    // The handler: every parsed request is kept and echoed with "status" 1;
    // bytes that were no request get "status" 0.
    QList<QJsonObject> handled_;
    PluginRequestServer server_{[this](const QJsonObject *request) {
        QJsonObject reply = request ? *request : QJsonObject();
        if (request) handled_ << *request;
        statusJson(reply, request ? 1 : 0);
        return reply;
    }};
};

TEST_F(PluginServer, ARequestInTwoWritesIsAnsweredOnce) {
    auto client = connectClient();
    client->send("{\"request\": 4, \"text\": \"a } in {");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.bytesHeld() > 0; }, 5000));
    EXPECT_EQ(client->socket().bytesAvailable(), 0);
    client->send(" a text\"}");
    const QList<QJsonObject> answers = client->replies(1);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].value("text").toString(), "a } in { a text");
    EXPECT_EQ(answers[0].value("statusId").toInt(), 1);
    EXPECT_EQ(handled_.size(), 1);
    EXPECT_EQ(server_.bytesHeld(), 0);
}

// Requests that arrive together are answered one by one, in order, on the same socket.
TEST_F(PluginServer, RequestsBackToBackAreAnsweredInOrder) {
    auto client = connectClient();
    client->send("{\"n\":1}\n{\"n\":2}  {\"n\":3}");
    const QList<QJsonObject> answers = client->replies(3);
    ASSERT_EQ(answers.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(answers[i].value("n").toInt(), i + 1);
    EXPECT_TRUE(client->connected());
}

// Bytes that start no object, a request over the size limit: the unparsable
// reply, then the connection closes; the handler never sees them.
TEST_F(PluginServer, WhatIsNoRequestGetsTheUnparsableReplyAndTheConnectionCloses) {
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"a browser's POST carrying a request", "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                                "text/plain\r\nContent-Length: 13\r\n\r\n{\"request\":7}"},
        {"a WebSocket handshake", "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"},
        {"a request growing past the limit", "{\"text\":\"" + QByteArray(2000, 'x')},
        {"a whole request past the limit", "{\"text\":\"" + QByteArray(2000, 'x') + "\"}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connectClient();
        client->send(c.bytes);
        const QList<QJsonObject> answers = client->replies(2);
        EXPECT_TRUE(client->waitClosed());
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(answers[0].value("statusId").toInt(), 0);
        EXPECT_TRUE(handled_.isEmpty());
    }
}

// A complete object the parser refuses is answered as unparsable; the connection stays.
TEST_F(PluginServer, ABrokenObjectIsAnsweredAndTheConnectionStays) {
    auto client = connectClient();
    client->send("{\"request\": } {\"n\": 2}");
    const QList<QJsonObject> answers = client->replies(2);
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers[0].value("statusId").toInt(), 0);
    EXPECT_EQ(answers[1].value("n").toInt(), 2);
    EXPECT_TRUE(client->connected());
}

TEST_F(PluginServer, ARequestLeftHalfSentPastTheLimitIsRefused) {
    auto client = connectClient();
    kivtest::ManualClock clock;
    client->send("{\"request\": 4");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.bytesHeld() > 0; }, 5000));
    EXPECT_TRUE(client->connected());
    clock.advance(5100);
    const QList<QJsonObject> answers = client->replies(1);
    EXPECT_TRUE(client->waitClosed());
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].value("statusId").toInt(), 0);
    EXPECT_TRUE(handled_.isEmpty());
}

// The client's resident memory, in KiB (VmRSS).
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// How long the calling thread has waited, ready to run, for a processor, in
// microseconds: on a machine busy with other programs a thread's gap between
// two ticks holds this too, which is no work or wait of its own.
uint64_t waitedForAProcessorUs(uint64_t *ranUs = nullptr) {
    std::ifstream stat("/proc/thread-self/schedstat");
    uint64_t runningNs = 0, waitingNs = 0;
    stat >> runningNs >> waitingNs;
    if (ranUs) *ranUs = runningNs / 1000;
    return waitingNs / 1000;
}

// The calling thread's time in the kernel, in milliseconds (10 ms steps):
// page faults, the allocator's unmapping, system calls.
uint64_t kernelTimeMs() {
    std::ifstream stat("/proc/thread-self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 15 && fields >> field; ++i) {
    }
    uint64_t ticks = 0;
    fields >> ticks; // field 15, stime
    return ticks * 1000 / uint64_t(sysconf(_SC_CLK_TCK));
}

// A plain loopback client socket; -1 when it cannot connect.
int floodConnect(uint16_t port, int receiveBuffer = 0) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    if (receiveBuffer) setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(sock, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

// What the socket got first, waiting at most `ms` real milliseconds: 1 a
// reply byte, 0 the end or a reset, -1 nothing.
int firstAnswer(int sock, int ms) {
    pollfd wait{sock, POLLIN, 0};
    if (poll(&wait, 1, ms) != 1) return -1;
    char byte;
    return recv(sock, &byte, 1, MSG_DONTWAIT) > 0 ? 1 : 0;
}

// A local program floods the port while a probe timer runs on the GUI
// thread: a peer that sends thousands of requests and never reads its
// replies is closed past the reply backlog; of thousands of connections
// that each send a small request and stay, only the bound is kept and the
// rest are closed unanswered; the bytes held stay under their bound and
// the probe's gaps stay short.
TEST_F(PluginServer, AFloodIsBoundedAndTheWindowStaysResponsive) {
    PluginServerSettings settings = pluginServerSettings();
    settings.maxConnections = 200;
    settings.maxHeldBytes = 1 << 20;
    settings.maxReplyBacklog = 256 * 1024;
    setPluginServerSettings(settings);
    const uint16_t port = server_.port();
    const int kConnections = 3000, kBatch = 40, kRequests = 20000;

    // The probe's gaps: as the clock saw them, and less the time the GUI
    // thread only waited for a processor (the window's own stalls).
    uint64_t lastTick = kivClockMonoUs(), longestGapUs = 0;
    uint64_t lastRan = 0, lastWaited = waitedForAProcessorUs(&lastRan), longestOwnGapUs = 0, longestRanUs = 0;
    uint64_t lastKernelMs = kernelTimeMs(), longestKernelMs = 0;
    int mostConnections = 0, mostHeld = 0;
    ClockTimer probe;
    QObject::connect(&probe, &ClockTimer::timeout, [&] {
        uint64_t ran = 0;
        const uint64_t now = kivClockMonoUs(), waited = waitedForAProcessorUs(&ran),
                       kernelMs = kernelTimeMs();
        longestGapUs = std::max(longestGapUs, now - lastTick);
        const uint64_t waitedSince = waited - lastWaited;
        const uint64_t ownGap = now - lastTick - std::min(now - lastTick, waitedSince);
        if (ownGap > longestOwnGapUs) {
            longestOwnGapUs = ownGap;
            longestRanUs = ran - lastRan;
            longestKernelMs = kernelMs - lastKernelMs;
        }
        lastKernelMs = kernelMs;
        lastTick = now;
        lastWaited = waited;
        lastRan = ran;
        mostConnections = std::max(mostConnections, server_.connectionCount());
        mostHeld = std::max(mostHeld, server_.bytesHeld());
        handled_.clear(); // the test handler's own record of requests is not the server's memory
    });
    probe.start(10);
    const long before = residentKiB();

    std::atomic<bool> done{false};
    bool neverReaderClosed = false;
    int sentBeforeClose = 0, answered = 0, closedUnanswered = 0, silent = 0;
    std::vector<int> held;
    std::thread flood([&] {
        // The peer that never reads: small receive window, requests of 910 bytes.
        const int reader = floodConnect(port, 4096);
        const std::string request = "{\"pad\":\"" + std::string(900, 'x') + "\"}";
        for (; reader >= 0 && sentBeforeClose < kRequests; ++sentBeforeClose) {
            pollfd wait{reader, POLLOUT, 0};
            if (poll(&wait, 1, 10000) != 1) break; // neither room nor a close
            if (send(reader, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                neverReaderClosed = errno == EPIPE || errno == ECONNRESET;
                break;
            }
        }
        if (reader >= 0) close(reader);
        // Thousands of connections, a batch at a time within the listen queue.
        for (int start = 0; start < kConnections; start += kBatch) {
            std::vector<int> batch;
            for (int i = start; i < std::min(start + kBatch, kConnections); ++i) {
                const int sock = floodConnect(port);
                if (sock < 0) continue;
                send(sock, "{\"n\":1}", 7, MSG_NOSIGNAL);
                batch.push_back(sock);
            }
            for (int sock : batch) {
                const int answer = firstAnswer(sock, 10000);
                if (answer == 1) {
                    ++answered;
                    held.push_back(sock);
                    continue;
                }
                answer == 0 ? ++closedUnanswered : ++silent;
                close(sock);
            }
        }
        done = true;
    });
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 300000);
    flood.join();
    const long during = residentKiB();
    const int keptAtEnd = server_.connectionCount();
    for (int sock : held)
        close(sock);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server_.connectionCount() == 0; }, 30000));
    probe.stop();
    const long after = residentKiB();
    std::cout << "[ flood    ] never-reader closed after " << sentBeforeClose << " requests; " << kConnections
              << " connections: " << answered << " answered, " << closedUnanswered << " closed unanswered, "
              << silent << " silent; most connections held " << mostConnections << ", most bytes held "
              << mostHeld << "; longest probe gap " << longestGapUs / 1000.0 << " ms, "
              << longestOwnGapUs / 1000.0 << " ms less waiting for a processor (" << longestRanUs / 1000.0
              << " ms of it running, about " << longestKernelMs
              << " ms of that in the kernel); resident memory " << before << " KiB before, " << during
              << " KiB after the flood, " << after << " KiB once its connections closed" << std::endl;

    ASSERT_TRUE(finished);
    EXPECT_TRUE(neverReaderClosed);
    EXPECT_LT(sentBeforeClose, kRequests);
    EXPECT_EQ(answered, settings.maxConnections);
    EXPECT_EQ(keptAtEnd, settings.maxConnections);
    EXPECT_EQ(closedUnanswered, kConnections - settings.maxConnections);
    EXPECT_LE(mostConnections, settings.maxConnections);
    EXPECT_LE(mostHeld, settings.maxHeldBytes);
    // Generous for the sanitizers; the figures above are the measure.
    EXPECT_LT(longestOwnGapUs, 3000u * 1000u);
}

// Requests of several connections that together pass the bound of bytes
// held: the connection whose bytes passed it is closed at once, unanswered;
// the others are served.
TEST_F(PluginServer, TheConnectionPassingTheHeldBytesIsClosed) {
    PluginServerSettings settings = pluginServerSettings();
    settings.maxHeldBytes = 1500;
    setPluginServerSettings(settings);
    auto first = connectClient();
    first->send("{\"text\":\"" + QByteArray(900, 'a'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.bytesHeld() > 900; }, 5000));
    auto second = connectClient();
    second->send("{\"text\":\"" + QByteArray(900, 'b'));
    EXPECT_TRUE(second->waitClosed());
    EXPECT_TRUE(second->replies(1).isEmpty());
    first->send("\"}");
    const QList<QJsonObject> answers = first->replies(1);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].value("text").toString().size(), 900);
}

TEST_F(PluginServer, ListensOnLoopbackOnly) {
    QHostAddress outside;
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol) outside = address;
    if (outside.isNull()) GTEST_SKIP() << "the machine has no address but loopback";
    QTcpSocket client;
    client.connectToHost(outside, server_.port());
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(client.error(), QAbstractSocket::ConnectionRefusedError);
}

TEST_F(PluginServer, IPv6LoopbackIsServedWhereThereIsOne) {
    kivtest::PluginTestClient client(server_.port(), QHostAddress(QHostAddress::LocalHostIPv6));
    if (!client.connected()) GTEST_SKIP() << "no ::1 here";
    client.send("{\"n\":6}");
    const QList<QJsonObject> answers = client.replies(1);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0].value("n").toInt(), 6);
}

// A child that became "nobody" connects and sends a request: it is closed
// without a byte of reply.
TEST_F(PluginServer, AnotherUsersConnectionIsClosedUnanswered) {
    const passwd *nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root to act as another user";
    const uint16_t port = server_.port();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
        int sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(sock, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) _exit(11);
        const char request[] = "{\"request\":4}";
        if (send(sock, request, sizeof request - 1, MSG_NOSIGNAL) < 0) _exit(0); // refused at once
        pollfd wait{sock, POLLIN, 0};
        if (poll(&wait, 1, 5000) != 1) _exit(12);
        char byte;
        _exit(recv(sock, &byte, 1, 0) > 0 ? 13 : 0);
    }
    int status = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 10000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(handled_.isEmpty());
}

} // namespace
