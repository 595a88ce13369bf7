// The tray servers with real TCP clients on loopback: every request kind the
// servers answer without a farm, the refusals (no session, unknown kind, a
// record that does not decode), the first-request hold (in a child process:
// it is set once per process), idle and JSON-port closing, and the two safety
// walls: nothing answers on a non-loopback address, and a peer of another
// user is closed unanswered. The servers live for the process, so every test
// shares one start.
#include "cloudApiSysTrayServer.h"

#include "cloudApiPorts.h"
#include "cloudApiUtil.h"

#include "cloudApi.h"

#include "FarmClientScope.h"
#include "FarmSyncStore.h"
#include "FarmTestServer.h"
#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneNet.h"
#include "KorvalinContainers.h"
#include "KorvalinFrame.h"
#include "SampleFarm.h"
#include "TestSupport.h"
#include "TestTls.h"
#include "korvalin.h"
#include "korvalinStatus.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using kivtest::FarmFrame;
using kivtest::FarmTestServer;
using kivtest::Record;
using D = kivtest::SampleFarmData;
using kivtest::textOf;

namespace {

// What fillSession returns: 1 while there is a session, 0 to play a tray without one. It is atomic
// because the server calls fillSession from a thread of its own while a test thread changes the
// value.
std::atomic<int> online{1};

// Request callback for the tests that need no farm: it writes the session's values into the
// request record, and its return value tells the server whether there is a session. Tests find the
// host again in the reply.
int fillSession(KIV_CONTAINER *request, void *) {
    kivContainerSetString(request, KRV_TRAY_REQUEST_HOST, "127.0.0.1");
    kivContainerSet(request, KRV_TRAY_REQUEST_PORT, 1);
    return online.load();
}

// List provider for kind 8. The numbers 5, 0 and 7 cover the three outcomes of a filter of 5: an
// equal number, the zero that is kept as well, and one that must be dropped.
KIV_LIST *threeRecords(void *) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (uint32_t number : {5u, 0u, 7u}) {
        KIV_CONTAINER *record = kivContainerCreate(3, __FILE__, __LINE__);
        kivContainerDeclare(record, 0x70000);
        kivContainerDeclare(record, 0x10001);
        kivContainerDeclare(record, 0x10002);
        // The text carries the number too, so a test can tell from the names alone which records
        // came through.
        kivContainerSetString(record, 0x70000, ("record " + std::to_string(number)).c_str());
        kivContainerSet(record, 0x10002, number);
        kivListAppend(list, record);
    }
    return list;
}

// A provider that is installed but has nothing to give. The server treats this differently from
// having no provider at all.
KIV_LIST *noList(void *) {
    return nullptr;
}

// Both stay 0 until startServers has picked the ports, so a test must call it, or
// startServersPastHold, before it connects.
uint16_t binaryPort = 0, jsonPort = 0;

// Gives a connected socket, or -1 when the plain connect below fails; callers take only values
// above 0 as open. The address must be a dotted IPv4 literal, as inet_pton looks up no names.
int connectTo(const char *address, uint16_t port) {
    if (strcmp(address, "127.0.0.1") == 0) return kivtest::connectLoopback(port);
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    inet_pton(AF_INET, address, &where.sin_addr);
    if (connect(sock, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

// The encoded record is copied into a vector so that the library's buffer can be freed here and
// callers own nothing but the vector.
std::vector<uint8_t> requestStream(KIV_CONTAINER *request) {
    uint32_t length = 0;
    uint8_t *stream = kivContainerStreamCreateV5(request, &length, __FILE__, __LINE__);
    std::vector<uint8_t> bytes(stream, stream + length);
    kivContainerStreamFree(stream);
    return bytes;
}

// The reply record to one request on the connection; null when none came.
KIV_CONTAINER *ask(int sock, KIV_CONTAINER *request, uint32_t *payloadLength = nullptr) {
    // The request is only encoded, not consumed, so the caller still owns it and can send it
    // again, as several tests do. The reply belongs to the caller too.
    std::vector<uint8_t> bytes = requestStream(request);
    if (!krvMsgSend(sock, KORVALIN_MSG_TYPE_CLOUD_MESSAGE, 0, 0, bytes.data(), uint32_t(bytes.size())))
        return nullptr;
    uint32_t type = 0, total = 0;
    uint8_t *block = krvMsgRecv(sock, &type, &total, nullptr, nullptr, 30);
    if (!block) return nullptr;
    uint32_t length = 0;
    const uint8_t *payload = krvMsgBlockPayload(block, &length);
    // Written only when a block came back; without a reply the caller's variable keeps its old
    // value.
    if (payloadLength) *payloadLength = length;
    EXPECT_EQ(type, uint32_t(KORVALIN_MSG_TYPE_CLOUD_MESSAGE));
    // The payload is decoded before the block it was taken from is freed; the reply must outlive
    // that block.
    KIV_CONTAINER *reply = kivContainerFromStream(payload, length, "test", __FILE__, __LINE__);
    KIV_FREE(block);
    return reply;
}

// A new request with nothing but its kind set; each test adds the fields that kind needs. The
// caller owns it, usually through a Record.
KIV_CONTAINER *requestOf(uint32_t kind) {
    KIV_CONTAINER *request = krvCloudTrayRequestCreate();
    kivContainerSet(request, KRV_TRAY_REQUEST_KIND, kind);
    return request;
}

// One request on a connection of its own; its reply (null when none).
KIV_CONTAINER *askOnce(KIV_CONTAINER *request) {
    int sock = connectTo("127.0.0.1", binaryPort);
    // A failed connection and a missing answer both end as null, which statusOf turns into 0. The
    // OK status is 1, so a lost reply cannot pass for a served one.
    KIV_CONTAINER *reply = sock > 0 ? ask(sock, request) : nullptr;
    if (sock > 0) close(sock);
    return reply;
}

uint32_t statusOf(KIV_CONTAINER *reply) {
    return reply ? KIV_CONTAINER_GET_UINT(reply, KRV_TRAY_REQUEST_STATUS) : 0;
}

// Starts both servers on free loopback ports, once per process.
void startServers() {
    // The initialiser of a static local runs once, so the ports are picked and the servers started
    // by whichever test comes first. The result is remembered, and a failed start fails this check
    // again in every later call.
    static bool done = [] {
        binaryPort = uint16_t(kivtest::closedLoopbackPort());
        jsonPort = uint16_t(kivtest::closedLoopbackPort());
        // The JSON port has to be in place before the start, because the start call is given only
        // the binary port.
        krvCloudPortSet(KRV_CLOUD_PORT_TRAY_JSON, jsonPort);
        krvCloudTraySetRequestCallback(fillSession, nullptr);
        krvCloudTrayServerStart(3, binaryPort);
        krvCloudTrayServerStart(3, binaryPort); // later calls start nothing
        // Tries until both ports accept a connection. These probes send no request, and the hold
        // test depends on that: the hold must begin with its own first message, not here.
        return kivtest::eventually([] {
            int sock = connectTo("127.0.0.1", binaryPort), json = connectTo("127.0.0.1", jsonPort);
            if (sock > 0) close(sock);
            if (json > 0) close(json);
            return sock > 0 && json > 0;
        });
    }();
    ASSERT_TRUE(done);
}

// Servers past the hold that follows the process's first request.
void startServersPastHold() {
    startServers();
    // Uses up the hold with one throwaway request, so that later tests are not slowed by it. With
    // the clock running 20 times faster, five seconds take about a quarter of a second.
    static bool past = [] {
        kivtest::FastClock fast(20);
        Record request(requestOf(1)), reply(askOnce(request.c));
        return statusOf(reply.c) == KRV_CLOUD_STATUS_OK;
    }();
    ASSERT_TRUE(past);
}

// True when the peer closed the connection without sending anything.
bool closedUnanswered(int sock, int realMs = 10000) {
    // poll also reports a closed connection as readable, so the recv decides: 0 is an orderly
    // close, -1 a reset, and 1 means that the server did send a byte. Running out of time counts
    // as false, since the connection is then still open.
    pollfd ready{sock, POLLIN, 0};
    if (poll(&ready, 1, realMs) != 1) return false;
    char byte;
    return recv(sock, &byte, 1, 0) <= 0;
}

// True only if nothing at all happened. A close by the server would wake the poll as well, so this
// shows that the connection stayed open, not just that no bytes came.
bool silentFor(int sock, int realMs) {
    pollfd ready{sock, POLLIN, 0};
    return poll(&ready, 1, realMs) == 0;
}

TEST(TrayServer, KindsWithoutAFarmAnswerAsTabled) {
    startServersPastHold();
    kivtest::TempDir dir;
    struct Case {
        uint32_t kind;
        std::string path; // for kind 5
        // When false, the folder field is left unset, which is a different request from one naming
        // a missing folder; for kind 5 both must give the same status.
        bool givePath;
        uint32_t status;
    } const cases[] = {
        {1, "", false, KRV_CLOUD_STATUS_OK},
        {3, "", false, KRV_CLOUD_STATUS_OK},
        {4, "", false, KRV_CLOUD_STATUS_OK},
        {5, dir.path(), true, KRV_CLOUD_STATUS_OK},
        {5, dir.file("missing"), true, KRV_CLOUD_STATUS_USER_PROJECT_NOT_FOUND},
        {5, "", false, KRV_CLOUD_STATUS_USER_PROJECT_NOT_FOUND},
        {6, dir.path(), true, KRV_CLOUD_STATUS_OK}, // the sync runs on its own thread
        {7, "", false, KRV_CLOUD_STATUS_UNKNOWN_OPENSSL_MESSAGE},
        {23, "", false, KRV_CLOUD_STATUS_UNKNOWN_OPENSSL_MESSAGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        Record request(requestOf(c.kind));
        if (c.givePath) kivContainerSetString(request.c, KRV_TRAY_REQUEST_FOLDER, c.path.c_str());
        Record reply(askOnce(request.c));
        ASSERT_NE(reply.c, nullptr);
        EXPECT_EQ(statusOf(reply.c), c.status);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(reply.c, KRV_TRAY_REQUEST_KIND), c.kind);
        EXPECT_EQ(textOf(reply.c, KRV_TRAY_REQUEST_HOST), "127.0.0.1"); // the session's values came in
    }
}

TEST(TrayServer, WithoutASessionEveryKindAnswersNoConnection) {
    startServersPastHold();
    // There are two ways to have no session: a callback that returns 0, and no callback at all.
    // The server must answer both alike.
    for (int withCallback : {1, 0}) {
        SCOPED_TRACE(withCallback);
        if (withCallback)
            online = 0;
        else
            krvCloudTraySetRequestCallback(nullptr, nullptr);
        Record request(requestOf(1)), reply(askOnce(request.c));
        // Both settings are put back whichever was changed, because the servers are shared with
        // the tests that follow. The reply has already arrived by now, so the request under test
        // is not affected.
        online = 1;
        krvCloudTraySetRequestCallback(fillSession, nullptr);
        EXPECT_EQ(statusOf(reply.c), KRV_CLOUD_STATUS_NO_CONNECTION);
    }
}

TEST(TrayServer, KindEightGivesTheProvidersRecordsOfTheNumberAndOfZero) {
    startServersPastHold();
    // A provider that returns null still gives OK with no names; only a missing provider is an
    // error.
    struct Case {
        KRV_CLOUD_TRAY_LIST_PROVIDER provider;
        uint32_t status;
        std::vector<std::string> names;
    } const cases[] = {
        {threeRecords, KRV_CLOUD_STATUS_OK, {"record 5", "record 0"}},
        {noList, KRV_CLOUD_STATUS_OK, {}},
        {nullptr, KRV_CLOUD_STATUS_ERROR, {}},
    };
    for (const Case &c : cases) {
        krvCloudTraySetListProvider(c.provider, nullptr);
        Record request(requestOf(8));
        // Of the records 5, 0 and 7 this keeps 5 because it is equal and 0 because zero goes with
        // any filter; 7 is left out.
        kivContainerSet(request.c, KRV_TRAY_REQUEST_FILTER, 5);
        Record reply(askOnce(request.c));
        EXPECT_EQ(statusOf(reply.c), c.status);
        KIV_LIST *list = kivContainerBinaryTableGet(reply.c, KRV_TRAY_REQUEST_LIST);
        std::vector<std::string> names;
        // The list stays locked for the whole walk, and the null cursor starts it at the first
        // item. Without a list the loop is skipped and names stays empty, which is what the last
        // two cases expect.
        if (list && kivListLock(list)) {
            KIV_NODE *cursor = nullptr;
            while (void *item = kivListNext(list, &cursor))
                names.push_back(textOf(static_cast<KIV_CONTAINER *>(item), 0x70000));
            kivListUnlock(list);
        }
        kivContainerListDestroy(list, __FILE__, __LINE__);
        EXPECT_EQ(names, c.names);
    }
    // Leaves the shared servers without a provider again, so no later test depends on this one.
    krvCloudTraySetListProvider(nullptr, nullptr);
}

TEST(TrayServer, KindNineJoinsTheCheckLinesWithOneCommaAndGivesTheTotal) {
    startServersPastHold();
    kivtest::TempDir dir;
    // The only file of the list that exists. Its 100 bytes must be the whole total, as the two
    // missing files add nothing.
    kivtest::writeFile(dir.file("a.exr"), std::string(100, 'a'));
    kivtest::writeFile(dir.file("list.txt"), dir.file("a.exr") + "\n" + dir.file("gone1.exr") + "\n" +
                                                 dir.file("gone2.exr") + "\n");
    Record request(requestOf(9));
    kivContainerSetString(request.c, KRV_TRAY_REQUEST_SYNC_LIST, dir.file("list.txt").c_str());
    Record reply(askOnce(request.c));
    EXPECT_EQ(statusOf(reply.c), 134u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(reply.c, KRV_TRAY_REQUEST_TOTAL), 100u);
    std::string lines = textOf(reply.c, KRV_TRAY_REQUEST_SYNC_LIST);
    std::string first = "NOT_FOUND: " + dir.file("gone1.exr"), second = "NOT_FOUND: " + dir.file("gone2.exr");
    // The missing files may be reported in either order, but the text must be exactly two lines
    // with one comma between them and none at the end.
    EXPECT_TRUE(lines == first + "," + second || lines == second + "," + first) << lines;

    // A clean list leaves no lines.
    kivtest::writeFile(dir.file("list.txt"), dir.file("a.exr") + "\n");
    // The same request is sent again with the same path, so this passes only if the server reads
    // the list file anew for each request.
    Record clean(askOnce(request.c));
    EXPECT_EQ(statusOf(clean.c), KRV_CLOUD_STATUS_OK);
    EXPECT_EQ(textOf(clean.c, KRV_TRAY_REQUEST_SYNC_LIST), "");
}

TEST(TrayServer, AnUndecodableRequestGetsAnEmptyAnswer) {
    startServersPastHold();
    int sock = connectTo("127.0.0.1", binaryPort);
    ASSERT_GT(sock, 0);
    // The message around these bytes is well formed, so it is the decoding of the record that
    // fails and not the reading of the message.
    const uint8_t garbage[] = {5, 0, 0, 0, 0xFF, 0xFF};
    ASSERT_TRUE(krvMsgSend(sock, KORVALIN_MSG_TYPE_CLOUD_MESSAGE, 0, 0, garbage, sizeof garbage));
    uint32_t type = 0, total = 0;
    int32_t arg1 = 0;
    // Received by hand rather than through ask, which would try to decode the empty payload as a
    // record and would not show the first argument.
    uint8_t *block = krvMsgRecv(sock, &type, &total, &arg1, nullptr, 30);
    ASSERT_NE(block, nullptr);
    // Starts at a value other than 0, so the check below passes only if the call really stored a
    // length of 0.
    uint32_t length = 99;
    krvMsgBlockPayload(block, &length);
    EXPECT_EQ(type, uint32_t(KORVALIN_MSG_TYPE_CLOUD_MESSAGE));
    EXPECT_EQ(arg1, 1);
    EXPECT_EQ(length, 0u);
    KIV_FREE(block);
    close(sock);
}

TEST(TrayServer, OtherMessageTypesGetNoAnswerAndTheConnectionStaysOpen) {
    startServersPastHold();
    int sock = connectTo("127.0.0.1", binaryPort);
    ASSERT_GT(sock, 0);
    Record request(requestOf(1));
    std::vector<uint8_t> bytes = requestStream(request.c);
    // The payload is a valid kind 1 request, which leaves the message type as the only reason for
    // the server to stay silent.
    ASSERT_TRUE(
        krvMsgSend(sock, KORVALIN_MSG_TYPE_CLOUD_FTP_USER_LIST, 0, 0, bytes.data(), uint32_t(bytes.size())));
    EXPECT_TRUE(silentFor(sock, 300));
    Record reply(ask(sock, request.c)); // the same connection still serves
    EXPECT_EQ(statusOf(reply.c), KRV_CLOUD_STATUS_OK);
    close(sock);
}

TEST(TrayServer, ASilentClientIsDisconnectedAfterSixtySeconds) {
    startServersPastHold();
    int sock = connectTo("127.0.0.1", binaryPort);
    ASSERT_GT(sock, 0);
    {
        // At 200 times the normal speed the sixty seconds pass in about 0.3 real seconds, far
        // inside the 5000 real milliseconds allowed below.
        kivtest::FastClock fast(200);
        EXPECT_TRUE(closedUnanswered(sock, 5000));
    }
    close(sock);
}

TEST(TrayServer, TheJsonPortReadsOneRequestAndCloses) {
    startServers();
    struct Case {
        const char *name;
        std::string sent;
    } const cases[] = {
        {"request", "{\"kind\": 1}"},
        {"silent", ""},                           // closed once the wait is over
        {"oversized", std::string(1 << 20, '{')}, // closed at the cap, not read to the end
    };
    // Shortens the server's wait for the silent client, which would otherwise outlast the limit
    // below or slow the run.
    kivtest::FastClock fast(20);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int sock = connectTo("127.0.0.1", jsonPort);
        ASSERT_GT(sock, 0);
        // The result of the send is ignored on purpose: the server may close at its cap while part
        // of the 1048576 bytes is still on its way, and the send then fails.
        if (!c.sent.empty()) kivNetSendAll(sock, c.sent.data(), c.sent.size());
        // No case expects an answer, not even the well-formed request. A reset counts as closed
        // too, which matters for the oversized case, where TCP may reset a connection closed with
        // unread data.
        EXPECT_TRUE(closedUnanswered(sock, 5000));
        close(sock);
    }
}

TEST(TrayServer, NeitherPortAnswersOnANonLoopbackAddress) {
    startServers();
    std::string address;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        // Stops at the first IPv4 address outside loopback; one is enough for the check.
        for (ifaddrs *entry = list; entry && address.empty(); entry = entry->ifa_next) {
            // ifa_addr is null for an interface without an address, so it is tested before its
            // family is read.
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
            auto *in = reinterpret_cast<sockaddr_in *>(entry->ifa_addr);
            if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
            char text[INET_ADDRSTRLEN];
            address = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        }
        freeifaddrs(list);
    }
    if (address.empty()) GTEST_SKIP() << "this machine has no non-loopback address";
    for (uint16_t port : {binaryPort, jsonPort}) {
        int sock = connectTo(address.c_str(), port);
        // The connection itself must fail. One that is accepted and then closed would not do, as
        // the ports should not be reachable there at all.
        EXPECT_LT(sock, 0) << address << ":" << port;
        if (sock > 0) close(sock);
    }
}

TEST(TrayServer, APeerOfAnotherUserIsClosedUnanswered) {
    // Only root can switch the child to another user ID.
    if (geteuid() != 0) GTEST_SKIP() << "needs to run a client as another user";
    startServersPastHold();
    Record request(requestOf(1));
    // The whole message is prepared before the fork. The server's threads do not exist in the
    // child, and a lock one of them held at that moment, such as the allocator's, would never be
    // released there.
    std::vector<uint8_t> frame;
    {
        uint32_t length = 0;
        std::vector<uint8_t> bytes = requestStream(request.c);
        uint8_t *block =
            krvMsgCreate(KORVALIN_MSG_TYPE_CLOUD_MESSAGE, 0, 0, bytes.data(), uint32_t(bytes.size()));
        KRV_MSG_HEADER header;
        // The length is read from the header before krvMsgBlockToWire changes the block to its
        // wire form; the bytes are copied after that change.
        krvMsgBlockHeader(block, &header);
        length = header.totalLength;
        krvMsgBlockToWire(block);
        frame.assign(block, block + length);
        KIV_FREE(block);
    }
    // The child uses system calls only: 0 when the server closed without a byte, 1 otherwise.
    pid_t child = fork();
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Exit codes 2, 3 and 4 mark a child that could not change user, could not connect, or
        // saw neither data nor a close within ten seconds.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        int sock = connectTo("127.0.0.1", binaryPort);
        if (sock < 0) _exit(3);
        // A failed or short send means that the server had already closed the connection, which is
        // the wanted result. MSG_NOSIGNAL turns the SIGPIPE that would kill the child into an
        // error return.
        if (send(sock, frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size())) _exit(0);
        pollfd ready{sock, POLLIN, 0};
        if (poll(&ready, 1, 10000) != 1) _exit(4);
        char byte;
        // _exit rather than exit, so the child does not run the exit handlers and stream flushes
        // it inherited from the test program.
        _exit(recv(sock, &byte, 1, 0) <= 0 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this must hold before the code below means
    // anything.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The same request from this user is served.
    Record reply(askOnce(request.c));
    EXPECT_EQ(statusOf(reply.c), KRV_CLOUD_STATUS_OK);
}

TEST(TrayServer, TwoRequestsAtStartWaitUntilFiveSecondsAfterTheFirst) {
    std::string out;
    // The checks themselves are in the named test, which skips itself in an ordinary run. The
    // child's output becomes the failure message here.
    EXPECT_TRUE(kivtest::runTestInChild("TrayServerChild.FirstRequestHold", {}, &out)) << out;
}

TEST(TrayServerChild, FirstRequestHold) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    // Not startServersPastHold, which would use up the very hold that is measured here.
    startServers();
    int first = connectTo("127.0.0.1", binaryPort), second = connectTo("127.0.0.1", binaryPort);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    Record request(requestOf(1));
    std::vector<uint8_t> bytes = requestStream(request.c);
    {
        kivtest::FastClock fast(10);
        // Taken before the first send. The server can start its hold only later than this, so a
        // correct hold never measures as less than 5000.
        uint64_t sent = kivClockMonoMs();
        ASSERT_TRUE(
            krvMsgSend(first, KORVALIN_MSG_TYPE_CLOUD_MESSAGE, 0, 0, bytes.data(), uint32_t(bytes.size())));
        ASSERT_TRUE(
            krvMsgSend(second, KORVALIN_MSG_TYPE_CLOUD_MESSAGE, 0, 0, bytes.data(), uint32_t(bytes.size())));
        // Both replies are measured from the same moment, so the second request must wait out the
        // hold of the first as well. Ten times the speed makes that about half a real second.
        for (int sock : {first, second}) {
            uint8_t *block = krvMsgRecv(sock, nullptr, nullptr, nullptr, nullptr, 30);
            EXPECT_NE(block, nullptr);
            KIV_FREE(block);
            EXPECT_GE(kivClockMonoMs() - sent, 5000u);
        }
    }
    // Past the hold, a request is served at once.
    uint64_t asked = kivClockMonoMs();
    Record reply(ask(first, request.c));
    EXPECT_EQ(statusOf(reply.c), KRV_CLOUD_STATUS_OK);
    EXPECT_LT(kivClockMonoMs() - asked, 1000u);
    close(first);
    close(second);
}

TEST(TrayServer, JobAndTestJobKindsSubmitAtTheSampleFarm) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("TrayServerChild.FarmKinds", {}, &out)) << out;
}

// Port of the farm server of the running child test. It is set before fillFarmSession is installed
// and read from the server's thread, hence atomic.
std::atomic<int> farmPort{0};

// Like fillSession, but with the studio, account, lease and user values the sample farm knows, and
// always with a session.
int fillFarmSession(KIV_CONTAINER *request, void *) {
    kivContainerSetString(request, KRV_TRAY_REQUEST_HOST, "127.0.0.1");
    kivContainerSet(request, KRV_TRAY_REQUEST_PORT, uint32_t(farmPort.load()));
    kivContainerSetString(request, KRV_TRAY_REQUEST_STUDIO, D::studio);
    kivContainerSetString(request, KRV_TRAY_REQUEST_ACCOUNT, D::cid);
    kivContainerSetString(request, KRV_TRAY_REQUEST_LEASE, D::lease);
    kivContainerSetString(request, KRV_TRAY_REQUEST_ZRP, D::zrp);
    kivContainerSetString(request, KRV_TRAY_REQUEST_USER, D::user);
    return 1;
}

// Decodes the job of every add-job request the farm has received so far, so a later call returns
// the earlier jobs again. The containers are new on each call, outlive the request records they
// came from, and must be destroyed by the caller.
std::vector<KIV_CONTAINER *> submittedJobs(const FarmTestServer &server) {
    std::vector<KIV_CONTAINER *> jobs;
    for (const FarmFrame &frame : server.requests()) {
        if (frame.type != KORVALIN_MSG_TYPE_CLOUD_ADD_JOB) continue;
        Record request(kivtest::farmRequestRecord(frame));
        jobs.push_back(kivContainerBinaryGetCon(request.c, KRV_CLOUD_JOB_REQUEST_JOB));
    }
    return jobs;
}

TEST(TrayServerChild, FarmKinds) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::TrustTestCa trust;
    kivtest::TempDir dir;
    FarmTestServer server;
    kivtest::SampleFarm farm(server);
    krvCloudInit(3, "ignored");
    krvCloudTempPathSet(dir.path().c_str());
    farmPort = server.port();
    startServersPastHold();
    // Must come after the servers are started, since startServers installs fillSession and would
    // replace this callback. The request that uses up the hold still runs with fillSession.
    krvCloudTraySetRequestCallback(fillFarmSession, nullptr);

    // Kind 2: the job in the request, submitted as it is.
    Record job(krvContainerCloudJob());
    kivContainerSetString(job.c, KRV_CLOUD_JOB_QID, "QID-TRAY-1");
    kivContainerSetString(job.c, KRV_CLOUD_JOB_CID, D::cid);
    kivContainerSetString(job.c, KRV_CLOUD_JOB_UID, D::zrp);
    kivContainerSetString(job.c, KRV_CLOUD_JOB_LID, D::lease);
    kivContainerSetString(job.c, KRV_CLOUD_JOB_JOB_ID, "tray-job");
    kivContainerSetString(job.c, KRV_CLOUD_JOB_USER_NAME, D::user);
    kivContainerSet(job.c, KRV_CLOUD_JOB_TEMPLATE_ID, 1);
    kivContainerSetString(job.c, KRV_CLOUD_JOB_USER_OUTPUT_DIR, dir.file("out").c_str());
    ASSERT_TRUE(kivFolderCreate(dir.file("out").c_str()));
    Record submit(requestOf(2));
    kivContainerBinarySetCon(submit.c, KRV_TRAY_REQUEST_JOB, job.c);
    Record submitted(askOnce(submit.c));
    EXPECT_EQ(statusOf(submitted.c), KRV_CLOUD_STATUS_OK);
    // Read straight after the reply, so the test also relies on the server answering only once the
    // job has reached the farm.
    std::vector<KIV_CONTAINER *> jobs = submittedJobs(server);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(textOf(jobs[0], KRV_CLOUD_JOB_QID), "QID-TRAY-1");

    // Kind 2 without a job does nothing and answers 1.
    Record empty(requestOf(2)), emptyReply(askOnce(empty.c));
    EXPECT_EQ(statusOf(emptyReply.c), KRV_CLOUD_STATUS_OK);

    // Kind 11: mask 0 submits nothing; mask 0x10 always case 4, with the overrides sent.
    Record none(requestOf(11)), noneReply(askOnce(none.c));
    EXPECT_EQ(statusOf(noneReply.c), KRV_CLOUD_STATUS_OK);
    Record test(requestOf(11));
    // Each bit of the mask picks the case of its position: 0x10 is 1 shifted left by 4, so case 4
    // alone.
    kivContainerSet(test.c, KRV_TRAY_REQUEST_TEST_CASES, 0x10);
    kivContainerSetString(test.c, KRV_TRAY_REQUEST_REPORT,
                          "{\"startFrame\": 3, \"endFrame\": 5, \"numFiles\": 1}");
    Record testReply(askOnce(test.c));
    EXPECT_EQ(statusOf(testReply.c), KRV_CLOUD_STATUS_OK);
    // The first batch is destroyed before the vector is overwritten, because the next call returns
    // that job again in a new container.
    for (KIV_CONTAINER *c : jobs)
        kivContainerDestroy(c, __FILE__, __LINE__);
    jobs = submittedJobs(server);
    // One job from the first kind 2 request and one from mask 0x10. The count also proves that
    // kind 2 without a job and kind 11 with mask 0 sent nothing.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(jobs[1], KRV_CLOUD_JOB_TEMPLATE_ID), 9u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(jobs[1], KRV_CLOUD_JOB_PRIORITY), 4u);
    // Built from the overrides in the request: startFrame 3 and endFrame 5 give the range 3-5.
    EXPECT_EQ(textOf(jobs[1], KRV_CLOUD_JOB_FRAMES), "3-5 (step=1)");
    // The test request names no studio, so this value can only come from the session that the
    // callback filled in.
    EXPECT_EQ(textOf(jobs[1], KRV_CLOUD_JOB_STUDIO_NAME), D::studio);
    for (KIV_CONTAINER *c : jobs)
        kivContainerDestroy(c, __FILE__, __LINE__);
}

TEST(TrayServer, KindTenAnswersTheSyncCheckReport) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("TrayServerChild.SyncCheckKind", {}, &out)) << out;
}

TEST(TrayServerChild, SyncCheckKind) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    FarmTestServer server;
    kivtest::FarmSyncStore store(server);
    kivtest::FarmClientScope client(server.port());
    kivtest::TempDir dir, temp;
    krvCloudInstallPathSet(kivtest::programFolder().c_str());
    krvCloudTempPathSet(temp.path().c_str());
    // Both files exist locally, but only a.txt is put into the farm's store, with the same
    // content. So a.txt must be reported as synced, while b.txt has no counterpart there.
    kivtest::writeFile(dir.file("a.txt"), "alpha");
    kivtest::writeFile(dir.file("b.txt"), "bravo");
    store.putFile(D::cid, "a.txt", "alpha"); // the session's CID names the project (the callback sets it)
    farmPort = server.port();
    startServersPastHold();
    krvCloudTraySetRequestCallback(fillFarmSession, nullptr);

    Record request(requestOf(10));
    kivContainerSetString(request.c, KRV_TRAY_REQUEST_FOLDER, dir.path().c_str());
    kivContainerSet(request.c, KRV_TRAY_REQUEST_OPTIONS, KRV_TRAY_OPTION_CHECK_FORM);
    Record reply(askOnce(request.c));
    EXPECT_EQ(statusOf(reply.c), KRV_CLOUD_STATUS_OK);
    const std::string report = textOf(reply.c, KRV_TRAY_REQUEST_REPORT);
    EXPECT_NE(report.find(dir.file("a.txt") + ",synced\n"), std::string::npos) << report;
    // Only the presence of a line for b.txt is checked, not the state it reports.
    EXPECT_NE(report.find(dir.file("b.txt") + ","), std::string::npos) << report;

    // Without the option bit the report comes in its aligned form.
    kivContainerSet(request.c, KRV_TRAY_REQUEST_OPTIONS, 0);
    Record aligned(askOnce(request.c));
    EXPECT_EQ(statusOf(aligned.c), KRV_CLOUD_STATUS_OK);
    EXPECT_NE(textOf(aligned.c, KRV_TRAY_REQUEST_REPORT).find("Number of files"), std::string::npos);
    // A path followed directly by a comma is the mark of the other form, so its absence shows that
    // the option bit really switched the layout.
    EXPECT_EQ(textOf(aligned.c, KRV_TRAY_REQUEST_REPORT).find(dir.file("a.txt") + ","), std::string::npos);
}

} // namespace
