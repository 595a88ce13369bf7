// Transfer connections against the farm test server: open and close with
// message 246, the keep-alive only while transfers run, the watchdog's cut-off
// of a stalled download, and the progress text with its guarded arithmetic.
#include "cloudApiTransfer.h"

#include "cloudApiNet.h"

#include "FarmTestServer.h"
#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneTlsPolicy.h"
#include "KivraneUtils.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

using kivtest::FarmFrame;
using kivtest::FarmMode;
using kivtest::FarmTestServer;
using kivtest::ManualClock;

using kivtest::eventually;

using kivtest::Record;

namespace {

// Closes the connection on every way out of a test, including the early return of a failed ASSERT.
// Holding null is fine, since close accepts it.
struct Conn {
    explicit Conn(KRV_TRANSFER_CONN *c) : c(c) {}
    ~Conn() { krvCloudTransferClose(c); }
    KRV_TRANSFER_CONN *c;
};

// Sleeps in real time whatever the hand-driven clock shows, to give other threads a chance to run.
void realSleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Moves a hand-driven clock `stepMs` at a time, a real millisecond apart, until
// `done` holds; the clock time moved, or 0 when `done` never held.
uint64_t driveUntil(ManualClock &clock, uint64_t stepMs, const std::function<bool()> &done,
                    int maxSteps = 2000) {
    // A condition that holds before the first step gives 1, so that 0 can mean failure alone. With
    // 5000 ms steps and a condition first seen on the fourth check, the result is 15000. The check
    // after the loop catches a condition met by the last step.
    uint64_t moved = 0;
    for (int i = 0; i < maxSteps; ++i) {
        if (done()) return moved == 0 ? 1 : moved;
        clock.advance(stepMs);
        moved += stepMs;
        realSleepMs(1);
    }
    return done() ? moved : 0;
}

// Counts by message type, because opening a connection already leaves an online check among the
// server's requests.
size_t countOf(const FarmTestServer &server, uint32_t type) {
    size_t n = 0;
    for (const FarmFrame &frame : server.requests())
        n += frame.type == type;
    return n;
}

// Atomic because the keep-alive thread may read it through the counter while a test changes it. It
// sits at namespace scope because the counter is a plain function that can't capture a test's
// local.
std::atomic<uint32_t> downloads{0};
uint32_t downloadCount() {
    return downloads.load();
}

// Gives each test its own server, while the TLS settings, connect timeout and queue counters it
// changes belong to the process and have to be put back afterwards.
class CloudTransfer : public ::testing::Test {
  protected:
    // The test CA has to be in place before a test opens its first connection, because the
    // handshake with the test server relies on it.
    void SetUp() override {
        kivTlsSetCaFile(kivtest::testPki().ca.caFile().c_str());
        krvCloudSetConnectTimeout(1); // non-blocking, as the client library runs
        krvCloudTransferInit();
    }
    // Removing the counters first means that a keep-alive pass after this test reads zero
    // transfers. Keep-alive entries are not undone here and stay listed for later tests.
    void TearDown() override {
        krvCloudUdmSetQueueCounters(nullptr, nullptr);
        downloads = 0;
        krvCloudSetConnectTimeout(0);
        kivTlsSetCaFile("");
    }
    FarmTestServer server_;
};

} // namespace

// A connection is handed out only after one online check with an empty payload has been answered.
// The exact request count also shows that an answering server is asked once, with no repeat.
TEST_F(CloudTransfer, OpenProvesTheServerAnswersAndCloseEndsTheConnection) {
    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen("127.0.0.1", server_.port());
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(server_.requestCount(), 1u);
    FarmFrame check = server_.requests()[0];
    EXPECT_EQ(check.type, uint32_t(KORVALIN_MSG_TYPE_CLOUD_ONLINE_CHECK));
    EXPECT_TRUE(check.payload.empty());
    EXPECT_STREQ(conn->sessionId, krvCloudUdmSessionIdGet());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(conn->sessionId).rfind("UDM_SESS_ID:", 0), 0u);
    EXPECT_STREQ(conn->host, "127.0.0.1");
    EXPECT_EQ(conn->port, server_.port());
    EXPECT_EQ(conn->inUse, 1);
    EXPECT_NE(conn->ssl, nullptr);
    krvCloudTransferClose(conn);
    krvCloudTransferClose(nullptr);
    EXPECT_EQ(server_.connections(), 1);

    // A null host or port 0 is refused before any connecting: the server's connection count stays
    // at 1.
    EXPECT_EQ(krvCloudTransferOpen(nullptr, server_.port()), nullptr);
    EXPECT_EQ(krvCloudTransferOpen("127.0.0.1", 0), nullptr);
    EXPECT_EQ(server_.connections(), 1);
}

TEST_F(CloudTransfer, SessionIdIsOnePerProcess) {
    // Eight threads and the test thread ask at about the same time. Comparing pointers, not text,
    // proves they all get one shared string even if the first calls overlap.
    std::vector<std::future<const char *>> asked;
    for (int i = 0; i < 8; ++i)
        asked.push_back(std::async(std::launch::async, krvCloudUdmSessionIdGet));
    const char *first = krvCloudUdmSessionIdGet();
    for (auto &f : asked)
        EXPECT_EQ(f.get(), first);
}

// Each try costs 60 s of waiting for an answer and 1 s of pause, and the pause also follows the
// last try: 3 x 61 s = 183 s, the 183000 ms expected at the end.
TEST_F(CloudTransfer, SilentServerFailsAfterThreeTriesAndThreePauses) {
    server_.setMode(FarmMode::Silent);
    ManualClock clock;
    uint64_t started = kivClockMonoMs();
    const char *kOpener = "TEST_OPENER";
    auto opened = std::async(std::launch::async, [&] {
        // The name is how the test finds this thread's sleep on the clock, so it is set before the
        // open begins.
        pthread_setname_np(pthread_self(), kOpener);
        return krvCloudTransferOpen("127.0.0.1", server_.port());
    });
    auto finished = [&] { return opened.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    for (size_t tries = 1; tries <= 3; ++tries) {
        SCOPED_TRACE(tries);
        ASSERT_TRUE(server_.waitForRequests(tries, 10000));
        // Every check waits a minute for its answer, then pauses a second: the clock
        // moves a second at a time until the pause begins, then only while the
        // opener sleeps in it, so the next try's handshake gets real time.
        uint64_t pause = 0;
        // A round ends when the next try connects. After the third try no further connection
        // comes, so that round ends when the open returns.
        EXPECT_TRUE(kivtest::eventually([&] {
            if (server_.connections() > int(tries) || finished()) return true;
            uint64_t asleep = kivClockWaitOfNamed(kOpener);
            // While the opener waits for its answer, both values are 0 and the clock moves. A
            // sleep not seen before gets one more second, enough for the pause, and is then
            // remembered. After that the same sleep, or none, moves nothing, so the next handshake
            // can't time out on clock time.
            if ((pause == 0 && asleep == 0) || (asleep != 0 && asleep != pause)) clock.advance(1000);
            if (asleep != 0) pause = asleep;
            return false;
        }));
    }
    EXPECT_EQ(opened.get(), nullptr);
    EXPECT_EQ(server_.connections(), 3);
    EXPECT_EQ(countOf(server_, KORVALIN_MSG_TYPE_CLOUD_ONLINE_CHECK), 3u);
    // A lower bound, because the clock moves in whole seconds and may overshoot a wait.
    EXPECT_GE(kivClockMonoMs() - started, 183000u);
}

// An abort has to work in two ways: it wakes a request already waiting for its reply, and it stays
// in force so that further tries and opens on the same scope fail at once.
TEST_F(CloudTransfer, AnAbortedScopeEndsTheRequestInFlightAndEveryLaterOpen) {
    server_.setMode(FarmMode::Silent);
    KRV_REQUEST_SCOPE *scope = krvCloudRequestScopeCreate();
    // The silent server holds the opener in its reply wait (a minute of clock each try).
    auto opened = std::async(std::launch::async, [&] {
        // The binding belongs to the calling thread, so it is made inside the opener and taken off
        // again before that thread ends.
        krvCloudRequestScopeBind(scope);
        KRV_TRANSFER_CONN *conn = krvCloudTransferOpen("127.0.0.1", server_.port());
        krvCloudRequestScopeBind(nullptr);
        return conn;
    });
    ASSERT_TRUE(server_.waitForRequests(1, 10000));
    // Still waiting after 50 ms of real time, so the abort below meets a request in flight and not
    // one that has already failed.
    EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(krvCloudRequestScopeAbort(scope), 1);
    // No hand-driven clock is used here. Five seconds is far less than the minute a reply wait
    // lasts, so a finish within it comes from the abort.
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(opened.get(), nullptr);
    EXPECT_EQ(server_.connections(), 1); // no second try

    // Later opens on the scope connect nowhere; other threads are not bound to it.
    server_.setMode(FarmMode::Normal);
    krvCloudRequestScopeBind(scope);
    EXPECT_EQ(krvCloudTransferOpen("127.0.0.1", server_.port()), nullptr);
    krvCloudRequestScopeBind(nullptr);
    EXPECT_EQ(server_.connections(), 1);
    // The same thread connects normally once its binding is cleared, even though the aborted scope
    // still exists.
    Conn unbound(krvCloudTransferOpen("127.0.0.1", server_.port()));
    EXPECT_NE(unbound.c, nullptr);
    EXPECT_EQ(krvCloudRequestScopeAbort(nullptr), 0);
    krvCloudRequestScopeFree(scope);
}

// The operation number is an argument of the request and travels in the record that is sent. A
// transfer flagged as moved by a tool sends nothing and gives null.
TEST_F(CloudTransfer, UdmRequestSendsTheOperationUnlessAToolMovesTheData) {
    // Echoes the record back, so the reply shows exactly what the client sent. Status 7 is just a
    // value the test can recognise when it comes through the status argument.
    server_.on(KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST, [](const FarmFrame &frame) {
        kivtest::FarmReply reply;
        reply.status = 7;
        reply.payload = frame.payload;
        return reply;
    });
    Conn conn(krvCloudTransferOpen("127.0.0.1", server_.port()));
    ASSERT_NE(conn.c, nullptr);
    Record transfer(krvContainerUdmTransfer());
    kivContainerSetString(transfer.c, KRV_UDM_TRANSFER_ID, "UDM-1");
    KRV_CLOUD_STATUS status = KRV_CLOUD_STATUS_OK;
    Record reply(krvCloudUdmRequest(conn.c->ssl, transfer.c, 9, &status));
    ASSERT_NE(reply.c, nullptr);
    EXPECT_EQ(int(status), 7);
    // The test never put 9 into the record itself, so finding it in the echo shows that the
    // request added it.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(reply.c, KRV_UDM_TRANSFER_OPERATION), 9u);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(reply.c, KRV_UDM_TRANSFER_ID), "UDM-1");

    // With the flag set, the server's count stays at 1: the null result means nothing was sent,
    // not that a reply was lost. A null status pointer is accepted here.
    kivContainerFlagSet2(transfer.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_TOOL);
    EXPECT_EQ(krvCloudUdmRequest(conn.c->ssl, transfer.c, 9, nullptr), nullptr);
    EXPECT_EQ(countOf(server_, KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST), 1u);
}

// First checks the server list, then single passes called by hand, then the thread that makes the
// passes on its own.
TEST_F(CloudTransfer, KeepAliveOnlyWhileTransfersRun) {
    // Keep-alive entries live as long as the process, so a second run of this
    // test in one process finds the first run's server listed.
    if (krvCloudTickleFind("localhost"))
        GTEST_SKIP() << "localhost was listed by an earlier run in this process";
    EXPECT_EQ(krvCloudTickleAdd("localhost", server_.port()), 1);
    // Read after the first add, which may connect, so that any connection made by the second add
    // shows up.
    int connections = server_.connections();
    // Host names are compared without regard to case, both here and in the lookup below.
    EXPECT_EQ(krvCloudTickleAdd("LOCALHOST", server_.port()), 0); // listed already: no connection
    EXPECT_EQ(server_.connections(), connections);
    KRV_TICKLE_ENTRY *entry = krvCloudTickleFind("LocalHost");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->port, server_.port());
    EXPECT_STREQ(entry->sessionId, krvCloudUdmSessionIdGet());
    EXPECT_EQ(krvCloudTickleFind("elsewhere.invalid"), nullptr);
    {
        FarmTestServer gone;
        uint16_t port = gone.port();
        // The port is read while the server runs and used after it has stopped, which gives an
        // address where nothing listens.
        gone.stop();
        EXPECT_EQ(krvCloudTickleAdd("127.0.0.1", port), 0); // cannot be reached: not listed
        EXPECT_EQ(krvCloudTickleFind("127.0.0.1"), nullptr);
    }

    // Both queues empty: nothing is sent.
    EXPECT_EQ(krvCloudTicklePass(), 0u);
    // Zero requests of any type also shows that adding the server sent no online check, unlike
    // opening a transfer connection.
    EXPECT_EQ(server_.requestCount(), 0u);

    krvCloudUdmSetQueueCounters(downloadCount, nullptr);
    downloads = 2;
    // The list belongs to the process, so the pass's own count is only a lower bound; the requests
    // seen by this server are checked exactly.
    EXPECT_GE(krvCloudTicklePass(), 1u);
    ASSERT_EQ(countOf(server_, KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST), 1u);
    for (const FarmFrame &frame : server_.requests()) {
        if (frame.type != KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST) continue;
        Record sent(kivtest::farmRequestRecord(frame));
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(sent.c, KRV_UDM_TRANSFER_OPERATION), 5u);
        EXPECT_STREQ(KIV_CONTAINER_GET_STR(sent.c, KRV_UDM_TRANSFER_SESSION_ID), krvCloudUdmSessionIdGet());
    }

    // The thread itself: a keep-alive every 15 s of clock time while a transfer runs, none once it ended.
    // The clock moves only while the thread sleeps: each pass's handshake gets real time.
    ManualClock clock;
    const char *thread = "UDM_TICKLE_THREAD";
    // One request came from the pass made by hand, so reaching three takes at least two more from
    // the thread.
    EXPECT_TRUE(clock.driveWhileWaiting(
        thread, 15000, [&] { return countOf(server_, KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST) >= 3; }));
    // The order matters: the count drops to zero, one full wait lets a pass already under way
    // finish, and only then is the total read. Four more waits, 60 s of clock time, must leave it
    // unchanged.
    downloads = 0;
    EXPECT_TRUE(clock.passWaits(thread, 1, 15000)); // a pass under way when the count fell may still finish
    size_t settled = countOf(server_, KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST);
    EXPECT_TRUE(clock.passWaits(thread, 4, 15000));
    EXPECT_EQ(countOf(server_, KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST), settled);
}

// Calls the passes by hand on a list of its own, so that each clock step meets exactly one pass
// and the limit can be checked to the second.
TEST_F(CloudTransfer, WatchdogPassesCutOffAStallOnceAndDropFinishedEntries) {
    ManualClock clock;
    Conn conn(krvCloudTransferOpen("127.0.0.1", server_.port()));
    ASSERT_NE(conn.c, nullptr);
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    Record stalled(krvContainerUdmTransfer());
    kivContainerSetString(stalled.c, KRV_UDM_TRANSFER_ID, "UDM-STALL");
    kivContainerSetUint64(stalled.c, KRV_UDM_TRANSFER_DONE_BYTES, 4096);
    KIV_CONTAINER *entry = krvCloudWatchdogAddTo(list, conn.c, stalled.c);
    ASSERT_NE(entry, nullptr);
    // Adding an entry stamps the transfer with the current time, so a stall is measured from here
    // and not from an empty field.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(stalled.c, KRV_UDM_TRANSFER_LAST_PROGRESS), uint32_t(kivTimeNowSecs()));

    // Exactly 180 s without progress is still allowed; 181 s is not. This pass notes the 4096
    // bytes in the entry, but that doesn't restart the stall time, as the 181 seconds printed
    // below show.
    clock.advance(180000);
    krvCloudWatchdogPass(list);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(entry, KRV_UDM_WATCHDOG_ENTRY_BYTES), 4096u);
    EXPECT_FALSE(kivContainerIsFlagSet2(stalled.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WATCHDOG));
    EXPECT_FALSE(kivSslIsAborted(conn.c->ssl));

    clock.advance(1000);
    testing::internal::CaptureStdout();
    krvCloudWatchdogPass(list);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        printed.find("Shutting down 'UDM-STALL' : Transferred: 4096 : Attempt: 1  LastUpdate: 181 secs ago  "
                     "SSL Abort: Yes...\n"),
        std::string::npos)
        << printed;
    EXPECT_TRUE(kivContainerIsFlagSet2(stalled.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WATCHDOG));
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(stalled.c, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS), 1u);
    EXPECT_TRUE(kivContainerIsFlagSet2(entry, KRV_UDM_WATCHDOG_ENTRY_FLAGS, KRV_WATCHDOG_SHUT_DOWN));
    EXPECT_TRUE(kivSslIsAborted(conn.c->ssl));

    // Two more minutes of stall change nothing, since the entry is already marked as shut down.
    // Without that rule each later pass would count another attempt.
    clock.advance(120000);
    krvCloudWatchdogPass(list);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(stalled.c, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS), 1u);

    // A cancelled transfer is marked finished in one pass and removed in the next.
    Record cancelled(krvContainerUdmTransfer());
    kivContainerFlagSet2(cancelled.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED);
    // An entry may have no connection; there is then nothing to abort, but the finished and
    // removal steps still apply.
    KIV_CONTAINER *second = krvCloudWatchdogAddTo(list, nullptr, cancelled.c);
    // The first entry is already done when the pass starts, so that pass removes it, while the
    // cancelled one is only marked and goes a pass later. After its removal the entry pointer must
    // not be used.
    krvCloudWatchdogDone(entry);
    krvCloudWatchdogPass(list);
    EXPECT_EQ(kivListCount(list), 1u); // the finished one is gone
    EXPECT_TRUE(kivContainerIsFlagSet2(second, KRV_UDM_WATCHDOG_ENTRY_FLAGS, KRV_WATCHDOG_FINISHED));
    krvCloudWatchdogPass(list);
    EXPECT_EQ(kivListCount(list), 0u);

    // A connection without a transfer record is refused, and nothing is added.
    EXPECT_EQ(krvCloudWatchdogAddTo(list, conn.c, nullptr), nullptr);
    kivContainerListDestroy(list, __FILE__, __LINE__);
}

// The whole path with real threads: a download blocks in its request, the watchdog thread notices
// the stall and aborts the connection, and the blocked request returns null.
TEST_F(CloudTransfer, StalledDownloadIsCutOffByTheWatchdogThread) {
    ManualClock clock;
    Conn conn(krvCloudTransferOpen("127.0.0.1", server_.port()));
    ASSERT_NE(conn.c, nullptr);
    // Set only after the open, which needs an answer to its online check to succeed.
    server_.setMode(FarmMode::Silent); // the file server stops answering mid-transfer
    Record transfer(krvContainerUdmTransfer());
    kivContainerSetString(transfer.c, KRV_UDM_TRANSFER_ID, "UDM-DOWN");
    // Goes into the list that the watchdog thread itself walks, so from here that thread may touch
    // both the connection and the record.
    KIV_CONTAINER *entry = krvCloudWatchdogAdd(conn.c, transfer.c);
    ASSERT_NE(entry, nullptr);
    uint64_t started = kivClockMonoMs();

    auto download = std::async(std::launch::async, [&] {
        KRV_CLOUD_STATUS status = KRV_CLOUD_STATUS_OK;
        return krvCloudUdmRequest(conn.c->ssl, transfer.c, 2, &status);
    });
    // The first request was the open's online check; the second is the download, so the clock
    // starts moving only once it is on the wire.
    ASSERT_TRUE(server_.waitForRequests(2, 10000));
    // Small steps with real time in between let the watchdog thread make its passes as the clock
    // moves, rather than meet one large jump.
    uint64_t moved = driveUntil(
        clock, 5000, [&] { return download.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    ASSERT_NE(moved, 0u) << "the stalled download was never cut off";
    EXPECT_EQ(download.get(), nullptr);
    // The same limit as in the passes made by hand: a cut-off before 181 s would be too early.
    EXPECT_GE(kivClockMonoMs() - started, 181000u);
    EXPECT_TRUE(kivContainerIsFlagSet2(transfer.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WATCHDOG));
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(transfer.c, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS), 1u);
    krvCloudWatchdogDone(entry); // from here on the watchdog leaves connection and record alone
}

// The clock stands still here, so the elapsed time is exactly the one in each case and the rates
// can be compared without rounding for delay.
TEST_F(CloudTransfer, ProgressGuardsAnUnknownOrPassedTotal) {
    ManualClock clock;
    const uint64_t mb = 1 << 20;
    struct Case {
        const char *name;
        uint64_t total, done;
        int32_t elapsed;
        uint32_t layout;
        bool changed;
        uint32_t percent, secondsLeft;
        const char *duration;
        bool peak;
    };
    // Time left is the remaining bytes at the average rate so far. Compact layout: 25 MB in 100 s
    // leaves 75 MB, so 300 s, shown as 05m 00s. When the total is passed, 5 of 4 MB gives 125
    // percent, and the time left is 0 instead of a negative number wrapped round. An unknown total
    // gives 0 percent, with no division by it.
    const Case cases[] = {
        {"half way", 100 * mb, 50 * mb, 10, 0, true, 50, 10, "10s", true},
        {"compact layout", 100 * mb, 25 * mb, 100, 1, true, 25, 300, "05m 00s", true},
        {"early: peak untouched", 100 * mb, 10 * mb, 3, 0, true, 10, 27, "27s", false},
        {"total unknown", 0, 5 * mb, 10, 0, true, 0, 0, "-", true},
        {"total passed", 4 * mb, 5 * mb, 10, 0, true, 125, 0, "-", true},
        {"nothing done", 100 * mb, 0, 10, 0, false, 0, 0, "", false},
        {"no time passed", 100 * mb, 5 * mb, 0, 0, false, 0, 0, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Record t(krvContainerUdmTransfer());
        kivContainerSetUint64(t.c, KRV_UDM_TRANSFER_TOTAL_BYTES, c.total);
        kivContainerSetUint64(t.c, KRV_UDM_TRANSFER_DONE_BYTES, c.done);
        // Elapsed time is not stored but derived from the start time, so the start is dated back
        // by the wanted number of seconds.
        kivContainerSet(t.c, KRV_UDM_TRANSFER_START_TIME, uint32_t(kivTimeNowSecs() - c.elapsed));
        kivContainerSet(t.c, KRV_UDM_TRANSFER_PROTOCOL, c.layout);
        kivContainerSet(t.c, KRV_UDM_TRANSFER_PERCENT, 7); // the share shown before this update
        krvCloudTransferProgressUpdate(t.c);
        if (!c.changed) {
            // The text may be unset or set to empty; either counts as untouched. The share of 7
            // has to survive as well.
            EXPECT_FALSE(kivContainerIsSet(t.c, KRV_UDM_TRANSFER_PROGRESS_TEXT) &&
                         *KIV_CONTAINER_GET_STR(t.c, KRV_UDM_TRANSFER_PROGRESS_TEXT));
            EXPECT_EQ(KIV_CONTAINER_GET_UINT(t.c, KRV_UDM_TRANSFER_PERCENT), 7u);
            continue;
        }
        // Bits per second over the whole run. Half way: 50 MB is 52428800 bytes, times 8, over 10
        // s gives 41943040. Cases with no elapsed time have left the loop body already, so this
        // never divides by zero.
        double rate = double(c.done) * 8 / c.elapsed;
        KivraneCStore store;
        std::string gap = c.layout ? " " : "  ";
        // The text still carries the old share of 7 percent, while the percent field checked below
        // already holds the new one. Half way, it reads 100MB 7%, then the rate, then 10s.
        std::string expected =
            std::to_string(c.total >> 20) + "MB 7%" + gap + kivBitRateText(rate, &store) + gap + c.duration;
        EXPECT_EQ(std::string(KIV_CONTAINER_GET_STR(t.c, KRV_UDM_TRANSFER_PROGRESS_TEXT)), expected);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(t.c, KRV_UDM_TRANSFER_PERCENT), c.percent);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(t.c, KRV_UDM_TRANSFER_SECONDS_LEFT), c.secondsLeft);
        EXPECT_DOUBLE_EQ(kivContainerGetDouble(t.c, KRV_UDM_TRANSFER_RATE), rate);
        // A fresh record has a peak of 0. The case 3 s after the start leaves it so, while those
        // at 10 s and later take the current rate as the peak.
        EXPECT_DOUBLE_EQ(kivContainerGetDouble(t.c, KRV_UDM_TRANSFER_PEAK_RATE), c.peak ? rate : 0.0);
    }
}

// Uses no fixture and no server. The counters are process-wide, so they are cleared at the start,
// whatever ran before, and again at the end.
TEST(CloudTransferCounts, ReadZeroUntilTheEngineInstallsItsCounters) {
    krvCloudUdmSetQueueCounters(nullptr, nullptr);
    EXPECT_EQ(krvCloudUdmDownloadCount(), 0u);
    EXPECT_EQ(krvCloudUdmUploadCount(), 0u);
    // The two counters are independent: installing one for uploads leaves downloads at zero.
    krvCloudUdmSetQueueCounters(nullptr, [] { return 3u; });
    EXPECT_EQ(krvCloudUdmUploadCount(), 3u);
    EXPECT_EQ(krvCloudUdmDownloadCount(), 0u);
    krvCloudUdmSetQueueCounters(nullptr, nullptr);
}
