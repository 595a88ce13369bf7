/*
 * Exercises the socket helpers on real kernel sockets, nearly all on loopback. The stream tests
 * build a TcpPair, whose listener comes from the code under test, then send at one end and look at
 * the other. Time-outs run on the clock behind kivClockMonoMs, which two tests replace with a fast
 * or a hand-moved one so that long waits pass quickly. The wait calls answer 1 for ready, 7 for a
 * time-out or an abort and 9 for a bad or reset socket. The closing tests ask which user owns the
 * far end of a connection, the last of them with a forked child under another user id.
 */
#include "KivraneMemory.h"
#include "KivraneNet.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>

namespace {

// Sockets here are bound to port 0, which lets the kernel pick a free port; getsockname reads the
// choice back, and ntohs puts it in host order for callers.
uint16_t localPort(int sock) {
    sockaddr_in where{};
    socklen_t size = sizeof where;
    getsockname(sock, reinterpret_cast<sockaddr *>(&where), &size);
    return ntohs(where.sin_port);
}

std::string localAddress(int sock) {
    sockaddr_in where{};
    socklen_t size = sizeof where;
    getsockname(sock, reinterpret_cast<sockaddr *>(&where), &size);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &where.sin_addr, text, sizeof text);
    return text;
}

// A connected pair over loopback through the listener under test: client and server ends.
struct TcpPair {
    // -1 marks an end that was never made or is already closed, and the destructor skips it.
    int listener = -1, client = -1, server = -1;
    TcpPair() {
        listener = kivNetTcpListen("127.0.0.1", 0);
        // A constructor cannot use ASSERT macros, so a failed step just returns and leaves server
        // at -1; tests therefore check pair.server before using the pair.
        if (listener < 0) return;
        client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(localPort(listener));
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the handshake from the listen backlog, so connect returns before
        // accept is called and one thread can make both ends.
        if (connect(client, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) return;
        server = accept(listener, nullptr, nullptr);
    }
    ~TcpPair() {
        for (int sock : {listener, client, server})
            if (sock > 0) close(sock);
    }
    void closeClient() {
        close(client);
        // Without the reset the destructor would close the same number again, which by then may
        // belong to another descriptor.
        client = -1;
    }
};

// Owns the buffer kivNetRecvAll returns and gives it back with KIV_FREE. Do not copy one: both
// copies would free the same block.
struct Received {
    char *data = nullptr;
    uint32_t length = 0;
    ~Received() {
        if (data) KIV_FREE(data);
    }
    // Built from the length, not from a terminator, so zero bytes in the data are compared too.
    std::string text() const { return data ? std::string(data, length) : std::string(); }
};

} // namespace

TEST(Net, AddressTest) {
    struct Case {
        const char *text;
        int expected;
    };
    // The check is looser than a real address parser: five parts or an empty part pass, while too
    // few dots, a letter, dots alone, an empty text and null do not.
    const Case cases[] = {
        {"10.0.0.1", 1}, {"1.2.3.4.5", 1},        {"127.0.0.1", 1}, {"1..2.3.4", 1}, {"1.2.3", 0},
        {"10.a.0.1", 0}, {"host.example.1.2", 0}, {"", 0},          {"....", 0},     {nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kivNetIsIpAddress(c.text), c.expected) << (c.text ? c.text : "(null)");
}

TEST(Net, BlockingSwitches) {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GT(sock, 0);
    EXPECT_EQ(kivNetSetNonBlocking(sock), 0);
    EXPECT_TRUE(fcntl(sock, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(kivNetSetBlocking(sock), 0);
    EXPECT_FALSE(fcntl(sock, F_GETFL) & O_NONBLOCK);
    // Success is 1 here but 0 for the two switches above.
    EXPECT_EQ(kivNetClose(sock), 1);
    // The number is no longer an open descriptor, so the switch has to report failure.
    EXPECT_NE(kivNetSetBlocking(sock), 0);
}

TEST(Net, CloseAndSendAllRefuseSocketsThatAreNotThere) {
    EXPECT_EQ(kivNetClose(0), 0);
    EXPECT_EQ(kivNetClose(-1), 0);
    // Sending nothing counts as success whatever the socket, here 0 and below even -1 with null
    // data; three bytes to socket 0 fail.
    EXPECT_EQ(kivNetSendAll(0, "x", 0), 1);
    EXPECT_EQ(kivNetSendAll(0, "abc", 3), 0);
    EXPECT_EQ(kivNetSendAll(-1, nullptr, 0), 1);
}

TEST(Net, RecvAllGetsEverythingSentAtOnce) {
    TcpPair pair;
    ASSERT_GT(pair.server, 0);
    std::string sent(3000, '\0');
    // As 7 is odd, i * 7 runs through all 256 byte values before repeating, zero included, so a
    // lost or shifted piece shows up in the comparison.
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = char(i * 7);
    ASSERT_EQ(kivNetSendAll(pair.client, sent.data(), sent.size()), 1);
    Received got;
    // The client end stays open, so without a callback the receive has to finish on its own and
    // not by end of stream.
    got.data = kivNetRecvAll(pair.server, &got.length, nullptr, nullptr);
    EXPECT_EQ(got.length, 3000u);
    EXPECT_EQ(got.text(), sent);
}

TEST(Net, RecvAllOnASilentPeerGivesNothingAfterFiveSecondsOfClockTime) {
    kivtest::FastClock clock(1000);
    TcpPair pair;
    ASSERT_GT(pair.server, 0);
    Received got;
    // Preset to a wrong value, so the 0 expected below must have been written by the call.
    got.length = 99;
    auto start = std::chrono::steady_clock::now();
    uint64_t clockStart = kivClockMonoMs();
    got.data = kivNetRecvAll(pair.server, &got.length, nullptr, nullptr);
    EXPECT_EQ(got.data, nullptr);
    EXPECT_EQ(got.length, 0u);
    // Two clocks are compared: at least 5000 ms must pass on the process clock, yet under 2 s of
    // real time, which shows that the time-out follows the replaceable clock.
    EXPECT_GE(kivClockMonoMs() - clockStart, 5000u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // A refused socket leaves the length alone, unlike the time-out above, which sets it to 0.
    uint32_t untouched = 7;
    EXPECT_EQ(kivNetRecvAll(0, &untouched, nullptr, nullptr), nullptr);
    EXPECT_EQ(untouched, 7u);
    EXPECT_EQ(kivNetRecvAll(pair.server, nullptr, nullptr, nullptr), nullptr);
}

TEST(Net, RecvAllAsksTheCallbackForMoreUntilItIsSatisfied) {
    TcpPair pair;
    ASSERT_GT(pair.server, 0);
    ASSERT_EQ(kivNetSendAll(pair.client, "{\"a\":", 5), 1);
    // The pause lets the first five bytes arrive alone. The callback then sees a text ending in
    // ':' and asks for more, and on the second call sees '}' and stops, hence two calls.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        kivNetSendAll(pair.client, "1}", 2);
    });
    int calls = 0;
    // A non-zero answer asks for more data. Reading data[length - 1] relies on the callback being
    // called with at least one byte.
    auto wantsBrace = [](const char *data, uint64_t length, void *user) -> int {
        ++*static_cast<int *>(user);
        return data[length - 1] != '}';
    };
    Received got;
    got.data = kivNetRecvAll(pair.server, &got.length, wantsBrace, &calls);
    late.join();
    EXPECT_EQ(got.text(), "{\"a\":1}");
    EXPECT_EQ(calls, 2);
}

TEST(Net, RecvAllEndsWhenThePeerClosesEvenIfTheCallbackWantsMore) {
    TcpPair pair;
    ASSERT_GT(pair.server, 0);
    ASSERT_EQ(kivNetSendAll(pair.client, "partial", 7), 1);
    pair.closeClient();
    // Never satisfied, so only the end of the stream can finish this receive, and what had arrived
    // must still be handed over.
    auto always = [](const char *, uint64_t, void *) -> int { return 1; };
    Received got;
    got.data = kivNetRecvAll(pair.server, &got.length, always, nullptr);
    EXPECT_EQ(got.text(), "partial");
}

TEST(Net, SendAllToAGonePeerFailsWithoutSigpipe) {
    TcpPair pair;
    ASSERT_GT(pair.server, 0);
    // Lingering for zero seconds makes close send a reset instead of an orderly end.
    linger hard{1, 0};
    setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    pair.closeClient();
    // Without this wait the first send could still succeed into the socket buffer before the reset
    // came in.
    ASSERT_EQ(kivNetWaitMs(pair.server, POLLIN, 60000, nullptr), 9); // the reset has arrived
    // The first send reports the reset; the later ones meet a closed pipe.
    std::string block(65536, 'x');
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(kivNetSendAll(pair.server, block.data(), block.size()), 0);
    // and the process is still here
}

TEST(Net, ListenerBindsWhereItIsTold) {
    int loopback = kivNetTcpListen("127.0.0.1", 0);
    ASSERT_GT(loopback, 0);
    EXPECT_EQ(localAddress(loopback), "127.0.0.1");
    int reuse = 0;
    socklen_t size = sizeof reuse;
    getsockopt(loopback, SOL_SOCKET, SO_REUSEADDR, &reuse, &size);
    EXPECT_NE(reuse, 0);
    // The port is taken: a second listener on it fails and says so.
    testing::internal::CaptureStderr();
    // On Linux SO_REUSEADDR does not let two sockets listen on one address and port, so the option
    // checked above does not spoil this case.
    EXPECT_EQ(kivNetTcpListen("127.0.0.1", localPort(loopback)), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("bind"), std::string::npos);
    EXPECT_EQ(kivNetClose(loopback), 1);

    // Null means all local addresses, which getsockname shows as 0.0.0.0.
    int every = kivNetTcpListen(nullptr, 0);
    ASSERT_GT(every, 0);
    EXPECT_EQ(localAddress(every), "0.0.0.0");
    kivNetClose(every);

    testing::internal::CaptureStderr();
    EXPECT_EQ(kivNetTcpListen("", 0), -1); // an empty text is not "every address"
    EXPECT_EQ(kivNetTcpListen("not-an-address", 0), -1);
    testing::internal::GetCapturedStderr();
}

TEST(Net, UdpSocketBindsAndCarriesADatagram) {
    // Here an empty text does bind to all addresses, whereas kivNetTcpListen refuses it.
    int every = kivNetUdpOpen("", 0);
    ASSERT_GT(every, 0);
    EXPECT_EQ(localAddress(every), "0.0.0.0");
    kivNetClose(every);

    int receiver = kivNetUdpOpen("127.0.0.1", 0);
    ASSERT_GT(receiver, 0);
    EXPECT_EQ(localAddress(receiver), "127.0.0.1");
    int sender = kivNetUdpOpen("127.0.0.1", 0);
    ASSERT_GT(sender, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(localPort(receiver));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(sender, "node?", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 5);
    char buffer[16] = {};
    // Waiting first keeps a lost datagram from blocking recv for good.
    ASSERT_EQ(kivNetWaitMs(receiver, POLLIN, 5000, nullptr), 1);
    EXPECT_EQ(recv(receiver, buffer, sizeof buffer, 0), 5);
    EXPECT_STREQ(buffer, "node?");
    kivNetClose(sender);
    kivNetClose(receiver);
}

TEST(Net, WaitReportsReadyTimeOutAndBadSockets) {
    kivtest::ManualClock clock;
    TcpPair pair;
    ASSERT_GT(pair.server, 0);
    EXPECT_EQ(kivNetWaitMs(-1, POLLIN, 1000, nullptr), 9);
    EXPECT_EQ(kivNetWaitMs(pair.server, POLLOUT, 1000, nullptr), 1);
    // Nothing was sent to the server end, so a zero-length wait times out at once.
    EXPECT_EQ(kivNetWaitMs(pair.server, POLLIN, 0, nullptr), 7);
    std::atomic<uint32_t> abortFlag{1};
    EXPECT_EQ(kivNetWaitMs(pair.server, POLLIN, 60000, &abortFlag), 7); // an abort ends the wait at once
    // A deadline fixed before the clock moved: the wait ends at it, not a length after the move.
    const uint64_t deadline = kivClockMonoMs() + 1000;
    clock.advance(1000);
    // Runs on another thread because the clock now stands exactly at the deadline and will not
    // move by itself: a wait counting 1000 ms from its own start would hang, and the ten real
    // seconds below expose that.
    auto untilDeadline = std::async(
        std::launch::async, [&] { return kivNetWaitUntilMs(pair.server, POLLIN, deadline, nullptr); });
    const bool atOnce = untilDeadline.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!atOnce) clock.advance(60000); // frees a wrongly waiting call
    EXPECT_TRUE(atOnce);
    EXPECT_EQ(untilDeadline.get(), 7);
    // The clock moves until the wait has ended: a move made before the wait
    // fixed its deadline (a busy machine) must not leave it waiting for good.
    std::atomic<bool> waited{false};
    std::thread advance([&] {
        while (!waited.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            clock.advance(60000);
        }
    });
    EXPECT_EQ(kivNetWaitMs(pair.server, POLLIN, 60000, nullptr), 7);
    waited = true;
    advance.join();
    // Gives a number that was valid a moment ago and is now closed, while pair.server itself stays
    // open.
    int closed = dup(pair.server);
    close(closed);
    EXPECT_EQ(kivNetWaitMs(closed, POLLIN, 1000, nullptr), 9);
}

namespace {

// A connected TCP pair on loopback, server end first; the client end as an
// IPv4 or an IPv6 socket (which reaches IPv4 as a mapped address).
std::pair<int, int> loopbackPair(bool clientV6) {
    int port = 0;
    int listener = kivtest::listenLoopback(1, &port);
    int client = -1;
    if (clientV6) {
        client = socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 where{};
        where.sin6_family = AF_INET6;
        where.sin6_port = htons(uint16_t(port));
        // The listener is IPv4, so the accepted end is an IPv4 socket while the client end is an
        // IPv6 one; the owner lookup has to cope with both kinds.
        inet_pton(AF_INET6, "::ffff:127.0.0.1", &where.sin6_addr);
        connect(client, reinterpret_cast<sockaddr *>(&where), sizeof where);
    } else {
        client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(uint16_t(port));
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(client, reinterpret_cast<sockaddr *>(&where), sizeof where);
    }
    int server = accept(listener, nullptr, nullptr);
    // Closing the listener does not touch the connection already accepted.
    close(listener);
    return {server, client};
}

} // namespace

TEST(Net, PeerUidNamesTheUserOwningTheOtherEnd) {
    for (bool v6 : {false, true}) {
        SCOPED_TRACE(v6);
        auto [server, client] = loopbackPair(v6);
        ASSERT_GT(server, 0);
        // A preset that the call must overwrite with the real owner.
        uint32_t uid = 12345;
        EXPECT_EQ(kivNetPeerUid(server, &uid), 1);
        EXPECT_EQ(uid, uint32_t(geteuid()));
        EXPECT_EQ(kivNetPeerIsSameUser(server), 1);
        EXPECT_EQ(kivNetPeerIsSameUser(client), 1); // either end
        close(server);
        close(client);
    }
    // Unix-domain sockets have no ports or addresses to match, yet must give the same answer.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(kivNetPeerIsSameUser(pair[0]), 1);
    close(pair[0]);
    close(pair[1]);
    // Not connected, not a socket, nothing.
    int lone = socket(AF_INET, SOCK_STREAM, 0);
    uint32_t uid = 0;
    EXPECT_EQ(kivNetPeerUid(lone, &uid), 0);
    EXPECT_EQ(kivNetPeerIsSameUser(lone), 0);
    EXPECT_EQ(kivNetPeerIsSameUser(-1), 0);
    EXPECT_EQ(kivNetPeerUid(lone, nullptr), 0);
    close(lone);
}

TEST(Net, PeerOfAnotherUserIsNotTheSameUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to connect as another user";
    int port = 0;
    int listener = kivtest::listenLoopback(1, &port);
    ASSERT_GT(listener, 0);
    pid_t child = fork();
    if (child == 0) { // system calls only
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group. The exit codes 2, 3 and 4 tell which step failed.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        int sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(uint16_t(port));
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(sock, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) _exit(3);
        char byte;
        // Blocking here keeps the child's socket open while the parent looks up its owner. The
        // parent's close makes recv return 0, and the child exits with 0.
        _exit(recv(sock, &byte, 1, 0) < 0 ? 4 : 0); // until the test closes its end
    }
    ASSERT_GT(child, 0);
    int server = accept(listener, nullptr, nullptr);
    uint32_t uid = 0;
    EXPECT_EQ(kivNetPeerUid(server, &uid), 1);
    EXPECT_EQ(uid, 65534u);
    EXPECT_EQ(kivNetPeerIsSameUser(server), 0);
    // Must come before waitpid: the child leaves only when this end closes, so the other order
    // would leave both processes waiting on each other.
    close(server);
    close(listener);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
