#include "KivraneOpenSSL.h"
#include "KivraneTlsPolicy.h"
#include "TestSupport.h"
#include "TestTls.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using kivtest::testPki;
using kivtest::TlsPeer;
using kivtest::TlsServer;

namespace {

// Every test trusts the test CA through the policy's extra CA file, and leaves
// the process-wide settings as it found them.
class Tls : public ::testing::Test {
  protected:
    void SetUp() override { kivTlsSetCaFile(testPki().ca.caFile().c_str()); }
    void TearDown() override {
        kivTlsSetCaFile("");
        kivSslSetConnectTimeout(15);
        kivSslSetResolver(nullptr);
    }
};

// Closes the connection at the end of a scope.
struct Connection {
    KIV_SSL *ssl;
    explicit Connection(KIV_SSL *made) : ssl(made) {}
    ~Connection() { kivSslClose(ssl); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
};

std::string readExactly(KIV_SSL *ssl, size_t size) {
    std::string got(size, '\0');
    size_t have = 0;
    while (have < size) {
        int n = kivSslRead(ssl, &got[have], int(size - have));
        if (n <= 0) break;
        have += size_t(n);
    }
    got.resize(have);
    return got;
}

// A port on 127.0.0.1 that refuses connections for as long as the object lives.
struct RefusingPort {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    uint16_t port = 0;
    RefusingPort() {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(sock, reinterpret_cast<sockaddr *>(&where), sizeof where);
        socklen_t size = sizeof where;
        getsockname(sock, reinterpret_cast<sockaddr *>(&where), &size);
        port = ntohs(where.sin_port);
    }
    ~RefusingPort() { close(sock); }
};

} // namespace

TEST_F(Tls, ConnectsVerifiesAndEchoesByNameAndByAddress) {
    std::mutex namesLock;
    std::vector<std::string> names; // the server names the server was sent
    TlsServer server(testPki().server, [&](TlsPeer &peer) {
        {
            std::lock_guard<std::mutex> guard(namesLock);
            names.push_back(peer.serverName());
        }
        TlsServer::echo()(peer);
    });
    struct Case {
        const char *host;
        int nonBlocking;
        const char *sni;
    };
    const Case cases[] = {{"localhost", 1, "localhost"},
                          {"localhost", 0, "localhost"},
                          {"127.0.0.1", 1, ""},
                          {"127.0.0.1", 0, ""}};
    std::string block(65536, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char(i * 31 + 7);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.nonBlocking ? " non-blocking" : " blocking"));
        uint32_t status = 99;
        Connection conn(kivSslConnect(c.host, server.port(), c.nonBlocking, &status));
        ASSERT_NE(conn.ssl, nullptr);
        EXPECT_EQ(status, 1u);
        EXPECT_STREQ(kivSslGetHost(conn.ssl), c.host);
        EXPECT_EQ(kivSslGetPort(conn.ssl), server.port());
        EXPECT_GT(kivSslGetSocket(conn.ssl), 0);
        EXPECT_EQ(kivSslIsAborted(conn.ssl), 0);
        // Several round trips of a block larger than one TLS record.
        for (int round = 0; round < 4; ++round) {
            ASSERT_EQ(kivSslWrite(conn.ssl, block.data(), int(block.size())), int(block.size()));
            ASSERT_EQ(readExactly(conn.ssl, block.size()), block);
        }
        EXPECT_EQ(kivSslBytesWritten(conn.ssl), 4 * block.size());
        EXPECT_EQ(kivSslBytesRead(conn.ssl), 4 * block.size());
        kivSslLock(conn.ssl);
        kivSslUnlock(conn.ssl);
    }
    server.stop();
    ASSERT_EQ(names.size(), 4u);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], cases[i].sni);
}

// A write of several records sends all but its last as followed by more, and
// a write held for more goes out with the next: sizes on each side of a
// record's, every byte arrives once and in order and is counted once.
TEST_F(Tls, WritesOfSeveralRecordsAndWritesHeldForMoreArriveWholeAndInOrder) {
    TlsServer server(testPki().server, TlsServer::echo());
    const int sizes[] = {1, 16384, 16385, 32769, 100000};
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 29 + 3);
    for (int nonBlocking : {1, 0}) {
        Connection conn(kivSslConnect("127.0.0.1", server.port(), nonBlocking, nullptr));
        ASSERT_NE(conn.ssl, nullptr);
        uint64_t sent = 0;
        for (int size : sizes) {
            SCOPED_TRACE(std::to_string(size) + (nonBlocking ? " non-blocking" : " blocking"));
            ASSERT_EQ(kivSslWrite(conn.ssl, bytes.data(), size), size);
            ASSERT_EQ(readExactly(conn.ssl, size_t(size)), bytes.substr(0, size_t(size)));
            ASSERT_EQ(kivSslWriteMore(conn.ssl, bytes.data(), size), size);
            ASSERT_EQ(kivSslWrite(conn.ssl, "end", 3), 3);
            ASSERT_EQ(readExactly(conn.ssl, size_t(size) + 3), bytes.substr(0, size_t(size)) + "end");
            sent += 2 * uint64_t(size) + 3;
            EXPECT_EQ(kivSslBytesWritten(conn.ssl), sent);
        }
    }
    server.stop();
}

TEST_F(Tls, PeekLeavesTheBytesForTheRead) {
    TlsServer server(testPki().server, TlsServer::send("peeked"));
    for (int nonBlocking : {1, 0}) {
        Connection conn(kivSslConnect("127.0.0.1", server.port(), nonBlocking, nullptr));
        ASSERT_NE(conn.ssl, nullptr);
        char buffer[64] = {};
        ASSERT_EQ(kivSslPeek(conn.ssl, buffer, sizeof buffer), 6);
        EXPECT_STREQ(buffer, "peeked");
        EXPECT_EQ(readExactly(conn.ssl, 6), "peeked");
    }
}

TEST_F(Tls, PeersThatFailVerificationAreRefusedWithAReport) {
    kivtest::TempDir dir;
    const std::string missingCaFile = dir.file("missing-ca.pem");
    struct Case {
        const char *what;
        kivtest::TlsCert cert;
        const char *host;
        std::string caFile;   // the policy's extra CA file
        const char *alsoSaid; // a further line of the report
    };
    const Case cases[] = {
        {"unknown CA", testPki().unknownCa, "localhost", testPki().ca.caFile(), ""},
        {"wrong name", testPki().wrongName, "localhost", testPki().ca.caFile(), ""},
        {"wrong name by address", testPki().wrongName, "127.0.0.1", testPki().ca.caFile(), ""},
        {"test CA not trusted", testPki().server, "localhost", "", ""},
        {"extra CA file missing", testPki().server, "localhost", missingCaFile, "cannot be read"},
    };
    for (const Case &c : cases) {
        for (int nonBlocking : {1, 0}) {
            SCOPED_TRACE(std::string(c.what) + (nonBlocking ? " non-blocking" : " blocking"));
            kivTlsSetCaFile(c.caFile.c_str());
            TlsServer server(c.cert, TlsServer::echo());
            testing::internal::CaptureStdout();
            KIV_SSL *conn = kivSslConnect(c.host, server.port(), nonBlocking, nullptr);
            fflush(stdout);
            std::string report = testing::internal::GetCapturedStdout();
            EXPECT_EQ(conn, nullptr);
            kivSslClose(conn);
            EXPECT_NE(report.find("was refused"), std::string::npos) << report;
            if (nonBlocking) { // said once, when the store is built for the file
                EXPECT_NE(report.find(c.alsoSaid), std::string::npos) << report;
            }
            server.stop();
            EXPECT_EQ(server.accepted(), 1);
            EXPECT_EQ(server.handshakes(), 0);
        }
    }
}

// The system's CAs come from OpenSSL's default CA file and hashed CA folder
// (here named by the environment): a CA in either one is trusted, and one in
// neither is not.
TEST_F(Tls, TheSystemCaFileAndHashedFolderAreEachTrusted) {
    kivtest::TempDir dir;
    const std::string hashed = dir.file("hashed"), empty = dir.file("empty");
    ASSERT_EQ(mkdir(hashed.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    {
        FILE *in = fopen(testPki().ca.caFile().c_str(), "r");
        ASSERT_NE(in, nullptr);
        X509 *ca = PEM_read_X509(in, nullptr, nullptr, nullptr);
        fclose(in);
        ASSERT_NE(ca, nullptr);
        char name[32];
        snprintf(name, sizeof name, "/%08lx.0", X509_subject_name_hash(ca));
        X509_free(ca);
        ASSERT_EQ(symlink(testPki().ca.caFile().c_str(), (hashed + name).c_str()), 0);
    }
    struct Case {
        const char *what;
        std::string caFile, caFolder;
        bool trusted;
    };
    const Case cases[] = {
        {"in the CA file", testPki().ca.caFile(), empty, true},
        {"in the hashed folder", dir.file("no-such.pem"), hashed, true},
        {"in neither", dir.file("no-such.pem"), empty, false},
        {"in both", testPki().ca.caFile(), hashed, true},
    };
    int built = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kivtest::ScopedEnv file("SSL_CERT_FILE", c.caFile.c_str());
        kivtest::ScopedEnv folder("SSL_CERT_DIR", c.caFolder.c_str());
        // A new extra CA file (one that does not exist) makes the store again under this environment.
        kivTlsSetCaFile(dir.file("extra-" + std::to_string(++built) + ".pem").c_str());
        TlsServer server(testPki().server, TlsServer::echo());
        testing::internal::CaptureStdout();
        Connection conn(kivSslConnect("localhost", server.port(), 1, nullptr));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(conn.ssl != nullptr, c.trusted);
        if (conn.ssl) {
            EXPECT_EQ(kivSslWrite(conn.ssl, "ping", 4), 4);
            EXPECT_EQ(readExactly(conn.ssl, 4), "ping");
        }
    }
}

TEST_F(Tls, ASilentPeerTimesTheReadWaitOutOnTheClockAndTheReadWaitsOn) {
    std::atomic<bool> release{false};
    TlsServer server(testPki().server, [&](TlsPeer &peer) {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        peer.write("late");
        peer.waitClientGone(10000);
    });
    Connection conn(kivSslConnect("localhost", server.port(), 1, nullptr));
    ASSERT_NE(conn.ssl, nullptr);

    kivtest::FastClock clock(10000);
    uint64_t start = kivClockMonoMs();
    auto realStart = std::chrono::steady_clock::now();
    EXPECT_EQ(kivSslWait(conn.ssl, 4), 7);
    EXPECT_GE(kivClockMonoMs() - start, 60000u);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2));

    // A read outlives any number of wait time-outs and ends when data moves.
    testing::internal::CaptureStdout();
    std::atomic<int> result{0};
    std::atomic<bool> started{false};
    std::thread reader([&] {
        char buffer[16] = {};
        started = true;
        result = kivSslRead(conn.ssl, buffer, sizeof buffer);
    });
    while (!started.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Ten read waits' worth of clock time, and long enough in real time for a busy machine.
    uint64_t readStart = kivClockMonoMs();
    auto realReadStart = std::chrono::steady_clock::now();
    while (kivClockMonoMs() - readStart < 600000 ||
           std::chrono::steady_clock::now() - realReadStart < std::chrono::milliseconds(150))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(result.load(), 0);
    release = true;
    reader.join();
    fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.load(), 4);
    EXPECT_NE(printed.find("Socket Status: 1 : 7"), std::string::npos);
}

TEST_F(Tls, AnAbortFromAnotherThreadEndsAWaitingReadAndEveryLaterCall) {
    TlsServer server(testPki().server, TlsServer::silent());
    Connection conn(kivSslConnect("127.0.0.1", server.port(), 1, nullptr));
    ASSERT_NE(conn.ssl, nullptr);
    std::atomic<int> result{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char buffer[16];
        result = kivSslRead(conn.ssl, buffer, sizeof buffer);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());
    auto abortedAt = std::chrono::steady_clock::now();
    EXPECT_EQ(kivSslAbort(conn.ssl), 1);
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - abortedAt, std::chrono::seconds(1));
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(kivSslIsAborted(conn.ssl), 1);
    char buffer[4];
    EXPECT_EQ(kivSslWrite(conn.ssl, "x", 1), -1);
    EXPECT_EQ(kivSslPeek(conn.ssl, buffer, sizeof buffer), -1);
    EXPECT_EQ(kivSslRead(conn.ssl, buffer, sizeof buffer), -1);
}

TEST_F(Tls, AnAbortedConnectionReadsNothingEvenWithDataWaiting) {
    TlsServer server(testPki().server, TlsServer::send("waiting"));
    Connection conn(kivSslConnect("127.0.0.1", server.port(), 0, nullptr));
    ASSERT_NE(conn.ssl, nullptr);
    ASSERT_EQ(kivSocketWait(kivSslGetSocket(conn.ssl), 4), 1);
    kivSslAbort(conn.ssl);
    char buffer[16];
    EXPECT_EQ(kivSslRead(conn.ssl, buffer, sizeof buffer), -1);
    EXPECT_EQ(kivSslBytesRead(conn.ssl), 0u);
}

TEST_F(Tls, APeerThatGoesAwayMidReadFailsTheRead) {
    struct Case {
        const char *what;
        kivtest::TlsHandler handler;
        int nonBlocking;
        int waitAfter; // the socket wait once the read has failed
    };
    const Case cases[] = {
        {"reset, non-blocking", TlsServer::resetAfter(4), 1, 9},
        {"reset, blocking", TlsServer::resetAfter(4), 0, 9},
        {"clean close, non-blocking", TlsServer::closeAfter(4), 1, 1},
        {"clean close, blocking", TlsServer::closeAfter(4), 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TlsServer server(testPki().server, c.handler);
        Connection conn(kivSslConnect("127.0.0.1", server.port(), c.nonBlocking, nullptr));
        ASSERT_NE(conn.ssl, nullptr);
        ASSERT_EQ(kivSslWrite(conn.ssl, "next", 4), 4);
        char buffer[16];
        int result = kivSslRead(conn.ssl, buffer, sizeof buffer);
        EXPECT_LE(result, 0);
        EXPECT_EQ(kivSocketWait(kivSslGetSocket(conn.ssl), 4), c.waitAfter);
        if (c.nonBlocking) {
            EXPECT_EQ(kivSslWait(conn.ssl, 4), c.waitAfter);
        }
        EXPECT_EQ(kivSslRead(conn.ssl, buffer, sizeof buffer), -1);
    }
}

// The peer has sent data the client never read (the session tickets of a TLS
// 1.3 server). A close right after a large write still delivers every byte and
// ends the session with close_notify; an aborted connection sends none.
TEST_F(Tls, ACloseRightAfterAWriteDeliversEveryByteToAPeerWithUnreadTickets) {
    kivtest::CountingPeer peer;
    std::string message(360048, '\0');
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = char(i * 13 + 5);
    struct Case {
        const char *what;
        int nonBlocking;
        bool abort;
    };
    const Case cases[] = {{"non-blocking", 1, false}, {"blocking", 0, false}, {"aborted", 1, true}};
    for (const Case &c : cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(c.what) + " round " + std::to_string(round));
            KIV_SSL *conn = kivSslConnect("127.0.0.1", peer.port(), c.nonBlocking, nullptr);
            ASSERT_NE(conn, nullptr);
            ASSERT_EQ(kivSslWrite(conn, message.data(), int(message.size())), int(message.size()));
            if (c.abort) kivSslAbort(conn);
            kivSslClose(conn);
            kivtest::CountingPeer::Received got = peer.next();
            ASSERT_GE(got.bytes, 0) << "the peer saw no end";
            EXPECT_EQ(got.closeNotify, !c.abort);
            if (!c.abort) {
                EXPECT_EQ(got.bytes, int64_t(message.size()));
            }
        }
    }
}

// A peer that takes our close_notify and never closes: the close waits for it
// a bounded time on the process clock, whatever the connection's mode.
TEST_F(Tls, ACloseWaitsABoundedClockTimeForAPeerThatNeverCloses) {
    std::atomic<bool> release{false};
    TlsServer server(
        testPki().server,
        [&release](TlsPeer &peer) {
            char buffer[64];
            while (peer.read(buffer, sizeof buffer) > 0) {
            }
            for (int waited = 0; waited < 10000 && !release.load(); waited += 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        },
        true, 2);
    struct Release {
        std::atomic<bool> &flag;
        ~Release() { flag = true; }
    } releaseAtEnd{release};
    for (int nonBlocking : {1, 0}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
        KIV_SSL *conn = kivSslConnect("127.0.0.1", server.port(), nonBlocking, nullptr);
        ASSERT_NE(conn, nullptr);
        kivtest::FastClock fast(100);
        uint64_t start = kivClockMonoMs();
        auto realStart = std::chrono::steady_clock::now();
        kivSslClose(conn);
        EXPECT_GE(kivClockMonoMs() - start, 1000u);
        EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2));
    }
}

TEST_F(Tls, WritesToAPeerThatIsGoneFailWithoutSigpipe) {
    for (int nonBlocking : {1, 0}) {
        TlsServer server(testPki().server, TlsServer::resetAfter(1));
        Connection conn(kivSslConnect("127.0.0.1", server.port(), nonBlocking, nullptr));
        ASSERT_NE(conn.ssl, nullptr);
        ASSERT_EQ(kivSslWrite(conn.ssl, "x", 1), 1);
        ASSERT_EQ(kivSocketWait(kivSslGetSocket(conn.ssl), 4), 9); // the reset has arrived
        // The first send reports the reset; the later ones meet a closed pipe.
        std::string block(16384, 'y');
        for (int i = 0; i < 3; ++i)
            EXPECT_LE(kivSslWrite(conn.ssl, block.data(), int(block.size())), 0);
        // and the process is still here
    }
}

TEST_F(Tls, ConnectFailuresSayWhereTheyStopped) {
    RefusingPort refusing;
    kivSslSetResolver([](const char *, char *, size_t) { return 0; });
    struct Case {
        const char *host;
        uint16_t port;
        int nonBlocking;
        uint32_t status;
    };
    const Case cases[] = {
        {nullptr, refusing.port, 1, 0},      {"unknown.test.invalid", refusing.port, 1, 0},
        {"1.2.3.4.5", refusing.port, 0, 0},  {"127.0.0.1", refusing.port, 1, 0},
        {"127.0.0.1", refusing.port, 0, 10},
    };
    testing::internal::CaptureStdout();
    for (const Case &c : cases) {
        uint32_t status = 99;
        EXPECT_EQ(kivSslConnect(c.host, c.port, c.nonBlocking, &status), nullptr);
        EXPECT_EQ(status, c.status) << (c.host ? c.host : "(null)") << " " << c.nonBlocking;
    }
    fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Got WSAECONNREFUSED !!"), std::string::npos);
    EXPECT_NE(printed.find("WIN32-Blocking: WSAGetLastError: 111 (6F)"), std::string::npos);
    // A refusal is final: the retry loop tries once.
    EXPECT_EQ(kivSslConnectRetry("127.0.0.1", refusing.port, 1), nullptr);
}

// Runs `connect` on a thread of its own while the clock stands still, and
// moves it one handshake wait (60 s) each time the first handshake bytes of a
// further connection of it (counted by `hellos`) have reached the peer: the
// client is then in its wait, and the real time each attempt spent connecting
// counts as no clock time however busy the machine is. A wait whose deadline
// was fixed only after such a move is ended by steps of a second every few
// milliseconds once nothing new came for a tenth of a second. True when
// `connect` returned.
bool connectWithHandshakeWaitsPassed(kivtest::ManualClock &clock, const std::atomic<int> &hellos,
                                     const std::function<void()> &connect) {
    std::atomic<bool> done{false};
    std::thread client([&] {
        connect();
        done = true;
    });
    int seen = hellos.load();
    auto moved = std::chrono::steady_clock::now();
    const bool returned = kivtest::eventually(
        [&] {
            if (done) return true;
            const int now = hellos.load();
            if (now > seen) {
                seen = now;
                clock.advance(60000);
                moved = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - moved > std::chrono::milliseconds(100)) {
                clock.advance(1000);
            }
            return false;
        },
        60000);
    if (!returned) clock.advance(3600000); // lets the client end before the join
    client.join();
    return returned;
}

TEST_F(Tls, ConnectRetriesTimeOutsWithinTheTimeLimit) {
    std::atomic<int> hellos{0};
    TlsServer silent(
        testPki().server,
        [&hellos](TlsPeer &peer) {
            pollfd hello{peer.fd(), POLLIN, 0};
            if (poll(&hello, 1, 20000) == 1) ++hellos;
            peer.waitClientGone(20000);
        },
        false);
    kivtest::ManualClock clock;
    uint32_t status = 99;
    KIV_SSL *first = nullptr;
    ASSERT_TRUE(connectWithHandshakeWaitsPassed(
        clock, hellos, [&] { first = kivSslConnect("127.0.0.1", silent.port(), 1, &status); }));
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(status, 7u);
    ASSERT_TRUE(kivtest::eventually([&] { return silent.accepted() == 1; }));

    // A retry run: its attempts as it printed them, each seen by the server too.
    const std::string timeout = "OPENSSL TIMEOUT: 127.0.0.1:" + std::to_string(silent.port()) + "\n";
    auto retried = [&](KIV_SSL **made, std::string *printed) {
        const int before = silent.accepted();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(connectWithHandshakeWaitsPassed(
            clock, hellos, [&] { *made = kivSslConnectRetry("127.0.0.1", silent.port(), 1); }));
        fflush(stdout);
        *printed = testing::internal::GetCapturedStdout();
        int attempts = 0;
        for (size_t at = printed->find(timeout); at != std::string::npos; at = printed->find(timeout, at + 1))
            ++attempts;
        EXPECT_TRUE(kivtest::eventually([&] { return silent.accepted() - before >= attempts; }));
        EXPECT_EQ(silent.accepted() - before, attempts) << *printed;
        return attempts;
    };

    EXPECT_EQ(kivSslSetConnectTimeout(0), 0); // keeps 15 s: one 60-s handshake wait is past it
    KIV_SSL *second = nullptr;
    std::string printed;
    EXPECT_EQ(retried(&second, &printed), 1) << printed;
    EXPECT_EQ(second, nullptr);

    EXPECT_EQ(kivSslSetConnectTimeout(300), 1);
    const uint64_t start = kivClockMonoMs();
    KIV_SSL *third = nullptr;
    const int attempts = retried(&third, &printed);
    const uint64_t took = kivClockMonoMs() - start;
    EXPECT_EQ(third, nullptr);
    EXPECT_GE(took, 300000u);
    EXPECT_GE(attempts, 3) << printed;
    EXPECT_LE(attempts, 6) << printed;
}

namespace {
std::mutex answerLock;
std::map<std::string, std::string> answers; // name to address; a missing name is not found

int fakeResolver(const char *name, char *address, size_t size) {
    std::lock_guard<std::mutex> guard(answerLock);
    auto found = answers.find(name);
    if (found == answers.end()) return 0;
    snprintf(address, size, "%s", found->second.c_str());
    return 1;
}

void answer(const std::string &name, const char *address) {
    std::lock_guard<std::mutex> guard(answerLock);
    if (address)
        answers[name] = address;
    else
        answers.erase(name);
}
} // namespace

TEST_F(Tls, TheResolverCacheKeepsTheFirstAnswerForNamesThatStopResolving) {
    const std::string name = "farm.test.invalid";
    TlsServer server(testPki().ca.issue("farm", {name}, {}), TlsServer::echo());
    kivSslSetResolver(fakeResolver);
    testing::internal::CaptureStdout();
    answer(name, "127.0.0.1");
    KIV_SSL *conn = kivSslConnect(name.c_str(), server.port(), 1, nullptr);
    EXPECT_NE(conn, nullptr);
    kivSslClose(conn);

    answer(name, nullptr);
    conn = kivSslConnect(name.c_str(), server.port(), 1, nullptr);
    EXPECT_NE(conn, nullptr) << "the cached address is used";
    kivSslClose(conn);

    answer(name, "127.0.0.2"); // a fresh answer is used, nothing listens there
    uint32_t status = 99;
    EXPECT_EQ(kivSslConnect(name.c_str(), server.port(), 1, &status), nullptr);
    EXPECT_EQ(status, 0u);

    answer(name, nullptr); // the cache still holds the first answer
    conn = kivSslConnect(name.c_str(), server.port(), 1, nullptr);
    EXPECT_NE(conn, nullptr);
    kivSslClose(conn);
    testing::internal::GetCapturedStdout();
}

TEST_F(Tls, WaitsAnswerAtOnceWhereThereIsNothingToWaitFor) {
    kivtest::ManualClock clock; // a wait that did wait would never end
    TlsServer server(testPki().server, TlsServer::silent());
    EXPECT_EQ(kivSocketWait(-1, 4), 9);
    EXPECT_EQ(kivSslWait(nullptr, 4), 9);
    Connection blocking(kivSslConnect("127.0.0.1", server.port(), 0, nullptr)); // takes no clock time
    ASSERT_NE(blocking.ssl, nullptr);
    int sock = kivSslGetSocket(blocking.ssl);
    for (int mode : {0, 1, 5, -3})
        EXPECT_EQ(kivSocketWait(sock, mode), 7) << mode;
    EXPECT_EQ(kivSslWait(blocking.ssl, 4), 1);
    EXPECT_EQ(kivSocketWait(sock, 3), 1);
}

TEST_F(Tls, NullHandlesAndTheIdleCounter) {
    char buffer[4];
    EXPECT_EQ(kivSslRead(nullptr, buffer, 4), -1);
    EXPECT_EQ(kivSslPeek(nullptr, buffer, 4), -1);
    EXPECT_EQ(kivSslWrite(nullptr, buffer, 4), -1);
    EXPECT_EQ(kivSslWriteMore(nullptr, buffer, 4), -1);
    EXPECT_EQ(kivSslAbort(nullptr), 0);
    EXPECT_EQ(kivSslIsAborted(nullptr), 0);
    EXPECT_EQ(kivSslGetHost(nullptr), nullptr);
    EXPECT_EQ(kivSslGetPort(nullptr), 0);
    EXPECT_EQ(kivSslGetSocket(nullptr), 0);
    EXPECT_EQ(kivSslConnectTime(nullptr), 0u);
    kivSslLock(nullptr);
    kivSslUnlock(nullptr);
    kivSslClose(nullptr);
    EXPECT_EQ(kivSslGetCounter(), 0u);
}

TEST_F(Tls, TheLockHoldsOffOtherCallersAndCloseMayRunUnderItOnce) {
    TlsServer server(testPki().server, TlsServer::echo());
    KIV_SSL *conn = kivSslConnect("localhost", server.port(), 1, nullptr);
    ASSERT_NE(conn, nullptr);
    kivSslLock(conn);
    std::atomic<bool> got{false};
    std::thread other([&] {
        kivSslLock(conn);
        got = true;
        kivSslUnlock(conn);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got.load());
    std::thread([conn] { kivSslUnlock(conn); }).join(); // not the holder: changes nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got.load());
    kivSslUnlock(conn);
    other.join();
    EXPECT_TRUE(got.load());

    kivSslLock(conn);
    kivSslClose(conn); // releases the lock it holds
    kivSslClose(conn); // no longer live: nothing happens
}
