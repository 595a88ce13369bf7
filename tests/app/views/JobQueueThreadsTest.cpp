// The job request threads against the farm test server and its request log:
// the cancel's statistics requests and one cancel per batch, QIDs appended
// while a cancel drains, the state, priority and pool requests, no session,
// and the owner's destruction while a silent farm holds the requests.
#include "views/jobQueueThreads.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "FarmSessionScope.h"
#include "FarmTestServer.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "TestTls.h"
#include "session/appSessionState.h"
#include "uiMetaTypes.h"
#include "cloudApiNet.h"
#include "cloudApiTransfer.h"
#include "korvalin.h"

namespace {

using kivtest::FarmFrame;
using kivtest::Record;
using kivtest::textOf;

constexpr uint32_t kStatistics = KORVALIN_MSG_TYPE_CLOUD_GET_JOB_STATISTICS; // 261
constexpr uint32_t kCancel = KORVALIN_MSG_TYPE_CLOUD_CANCEL_JOBS;            // 257

// The members are built in the order they are declared, and session_ takes its port from server_,
// so server_ has to stay above it. Destruction runs the other way round, so the session scope ends
// while the farm server still exists.
class JobRequests : public ::testing::Test {
  protected:
    // Each value is distinct so that the log checks can tell which request field it ended up in:
    // CID7 is expected in 0x70001, ZRP9 in 0x70002 and LEASE3 in 0x70003.
    static SessionValues session() {
        SessionValues values;
        values.cid = QStringLiteral("CID7");
        values.lid = QStringLiteral("LEASE3");
        values.zrp = QStringLiteral("ZRP9");
        return values;
    }

    // The requests of the log that are not the connections' online checks.
    std::vector<FarmFrame> requests() const {
        // The result is a filtered copy, so its indexes differ from those of server_.requests().
        // Tests that count raw traffic through server_.requestCount() have to add the online
        // checks themselves.
        std::vector<FarmFrame> found;
        for (const FarmFrame &frame : server_.requests())
            if (frame.type != KORVALIN_MSG_TYPE_CLOUD_ONLINE_CHECK) found.push_back(frame);
        return found;
    }
    // "type:field text" of a request, for the log checks.
    static std::string text(const FarmFrame &frame, KIV_CONTAINER_OID field) {
        Record record(kivtest::farmRequestRecord(frame));
        return textOf(record.c, field);
    }
    static uint32_t number(const FarmFrame &frame, KIV_CONTAINER_OID field) {
        Record record(kivtest::farmRequestRecord(frame));
        return KIV_CONTAINER_GET_UINT(record.c, field);
    }
    // The QID texts of the cancel requests in the log, in order.
    std::vector<std::string> cancelLists() const {
        std::vector<std::string> lists;
        for (const FarmFrame &frame : requests())
            if (frame.type == kCancel) lists.push_back(text(frame, 0x70024));
        return lists;
    }

    kivtest::TrustTestCa trust_;
    kivtest::FarmTestServer server_;
    kivtest::FarmSessionScope session_{server_.port(), session()};
};

TEST_F(JobRequests, CancelAsksStatisticsPerJobThenSendsOneCancel) {
    CancelJobThread thread;
    // The counter is attached before cancel() starts the thread, so a signal from a very quick run
    // is not missed.
    kivtest::GuiThreadSignalCount done(&thread, &CancelJobThread::CancelJobThreadSignal);
    thread.cancel({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    ASSERT_TRUE(done.wait(10000));

    const std::vector<FarmFrame> log = requests();
    // An ASSERT rather than an EXPECT, because the lines below index log[0] to log[3]. The four
    // are one statistics request for each of the three QIDs and one cancel for them together.
    ASSERT_EQ(log.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].type, kStatistics);
        EXPECT_EQ(text(log[i], 0x70000), std::string(1, char('A' + i)));
        EXPECT_EQ(text(log[i], 0x70001), "CID7");
        EXPECT_EQ(text(log[i], 0x70002), "ZRP9");
        EXPECT_EQ(text(log[i], 0x70003), "LEASE3");
        // Only the bit 0x40 is compared, so other bits of this field may be set without failing
        // the test.
        EXPECT_EQ(number(log[i], 0x1000A) & 0x40, 0x40u);
    }
    EXPECT_EQ(log[3].type, kCancel);
    EXPECT_EQ(text(log[3], 0x70024), "A,B,C");
    EXPECT_EQ(text(log[3], 0x70027), "User cancel");
    // A further signal would have been posted before the run ended.
    ASSERT_TRUE(thread.wait(10000));
    // Once wait() has returned the run can post nothing more, so this delivers whatever is still
    // queued for this thread. The count of 1 below therefore rules out a late second signal.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(done.count(), 1);
    EXPECT_FALSE(thread.isRunning()); // nothing left to start it again
    EXPECT_TRUE(thread.pending().isEmpty());
}

TEST_F(JobRequests, QidsAppendedWhileACancelRunsGoAsAFurtherBatchWithOneSignal) {
    CancelJobThread thread;
    kivtest::GuiThreadSignalCount done(&thread, &CancelJobThread::CancelJobThreadSignal);
    {
        // The hold lasts for this block only. While it stands the first cancel cannot complete, so
        // the thread is certain to be busy when D is appended; leaving the block lets the run go
        // on to the second batch.
        kivtest::FarmHold hold(server_, kCancel);
        thread.cancel({QStringLiteral("A"), QStringLiteral("A")}); // a repeat stays a repeat
        ASSERT_TRUE(kivtest::eventually([&] { return server_.requestCount() >= 5; })); // 2 x (246, 261), 246
        // Waiting for the cancel itself fixes the contents of the first batch. If D were appended
        // earlier it could still join that batch, and the expected lists "A,A" and "D" would
        // depend on timing.
        ASSERT_TRUE(kivtest::eventually([&] {
            for (const FarmFrame &frame : server_.requests())
                if (frame.type == kCancel) return true;
            return false;
        }));
        thread.cancel({QStringLiteral("D")}); // the thread runs: no new start
        EXPECT_TRUE(thread.isRunning());
    }
    ASSERT_TRUE(done.wait(10000));
    EXPECT_EQ(cancelLists(), (std::vector<std::string>{"A,A", "D"}));
    size_t statistics = 0;
    for (const FarmFrame &frame : requests())
        statistics += frame.type == kStatistics;
    // Two come from the repeated A, which is asked about twice, and one from D.
    EXPECT_EQ(statistics, 3u);
    ASSERT_TRUE(thread.wait(10000));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(done.count(), 1);
    EXPECT_FALSE(thread.isRunning()); // nothing left to start it again
}

TEST_F(JobRequests, EveryQidAppendedDuringDrainsIsCancelledOnce) {
    CancelJobThread thread;
    std::vector<std::string> sent;
    QStringList all;
    for (int i = 0; i < 24; ++i) {
        const QString qid = QStringLiteral("Q%1").arg(i);
        all << qid;
        thread.cancel({qid});
        // The wait happens for i = 0, 3, 6 and so on up to 21. It processes events and gives the
        // thread time to drain, while the other appends follow each other without a pause.
        if (i % 3 == 0) QTest::qWait(1); // sometimes between runs, sometimes inside one
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QStringList cancelled;
            for (const std::string &list : cancelLists())
                cancelled += QString::fromStdString(list).split(QLatin1Char(','));
            // The log alone is not enough, since the last cancel is logged before its run has
            // ended. The size is compared with >= so that a QID sent twice also ends the wait and
            // then shows up in the comparison below, instead of as a timeout.
            return cancelled.size() >= all.size() && !thread.isRunning() && thread.pending().isEmpty();
        },
        20000));
    QStringList cancelled;
    for (const std::string &list : cancelLists())
        cancelled += QString::fromStdString(list).split(QLatin1Char(','));
    // Comparing whole lists checks three things at once: no QID is lost, none is sent twice, and
    // they go out in the order they were appended, however they were split into batches.
    EXPECT_EQ(cancelled, all);
}

TEST_F(JobRequests, StatePriorityAndPoolRequestsCarryTheirInputs) {
    JobStateThread state;
    state.qidList = QStringList{QStringLiteral("A")};
    state.state = 3;
    state.abortRendering = true;
    state.start();
    // The same thread object is used again with new inputs, so its first run must be over:
    // QThread::start() does nothing while the thread runs, and the fields must not change under a
    // run that reads them.
    ASSERT_TRUE(state.wait(10000));
    state.qidList = QStringList{QStringLiteral("B")};
    state.state = 5;
    state.abortRendering = false;
    state.start();
    ASSERT_TRUE(state.wait(10000));

    JobPriorityThread priority;
    kivtest::GuiThreadSignalCount priorityDone(&priority, &JobPriorityThread::JobPriorityThreadSignal);
    priority.qidList = QStringList{QStringLiteral("A")};
    priority.priority = 7;
    priority.start();
    ASSERT_TRUE(priorityDone.wait(10000));
    ASSERT_TRUE(priority.wait(10000));
    // The run uses up its QID list, so an owner has to fill it again before the next start. The
    // pool thread does the same with its list but keeps its pools text.
    EXPECT_TRUE(priority.qidList.isEmpty());

    JobPoolThread pool;
    kivtest::GuiThreadSignalCount poolDone(&pool, &JobPoolThread::JobPoolSignal);
    pool.qidList = QStringList{QStringLiteral("A"), QStringLiteral("C")};
    pool.pools = QStringLiteral("A,B");
    pool.start();
    ASSERT_TRUE(poolDone.wait(10000));
    ASSERT_TRUE(pool.wait(10000));
    EXPECT_TRUE(pool.qidList.isEmpty());
    EXPECT_EQ(pool.pools, QStringLiteral("A,B"));

    // Each thread was waited for before the next one started, so the log order is fixed: two state
    // changes, then the priority, then the pool.
    const std::vector<FarmFrame> log = requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].type, uint32_t(KORVALIN_MSG_TYPE_CLOUD_CHANGE_STATE));
    EXPECT_EQ(text(log[0], 0x70004), "A");
    EXPECT_EQ(number(log[0], 0x10003), 3u);
    EXPECT_EQ(number(log[0], 0x10025), 1u);
    EXPECT_EQ(text(log[1], 0x70004), "B");
    EXPECT_EQ(number(log[1], 0x10003), 5u);
    EXPECT_EQ(number(log[1], 0x10025), 0u);
    EXPECT_EQ(log[2].type, uint32_t(KORVALIN_MSG_TYPE_CLOUD_CHANGE_PRIORITY));
    EXPECT_EQ(text(log[2], 0x70004), "A");
    EXPECT_EQ(number(log[2], 0x10005), 7u);
    // Field numbers have a meaning only together with the message type: 0x70024 holds this fixed
    // text here but the joined QID list in a cancel request.
    EXPECT_EQ(text(log[2], 0x70024), "cloud-server");
    EXPECT_EQ(log[3].type, uint32_t(KORVALIN_MSG_TYPE_CLOUD_CHANGE_JOB_POOL));
    EXPECT_EQ(text(log[3], 0x70004), "A,C");
    EXPECT_EQ(text(log[3], 0x7000E), "A,B");
}

TEST_F(JobRequests, WithoutASessionNothingIsSentAndTheSignalsStillCome) {
    // Replaces the values the fixture's session scope was given with empty ones, before any of the
    // threads is started.
    setSessionState(SessionValues());
    CancelJobThread cancel;
    JobPriorityThread priority;
    JobPoolThread pool;
    JobQueueThread queue;
    kivtest::GuiThreadSignalCount cancelled(&cancel, &CancelJobThread::CancelJobThreadSignal);
    kivtest::GuiThreadSignalCount prioritised(&priority, &JobPriorityThread::JobPriorityThreadSignal);
    kivtest::GuiThreadSignalCount moved(&pool, &JobPoolThread::JobPoolSignal);
    // The pointer is null before the signal as well as after it, so a separate count is needed to
    // show that the signal really came.
    int listed = 0;
    KIV_LIST *listedList = nullptr;
    // As the context object, it makes the lambda run in the test's thread, where it lives, so the
    // plain variables need no lock. It is declared after them and is therefore destroyed, and the
    // connection with it, before they go.
    QObject here;
    QObject::connect(&queue, &JobQueueThread::JobQueueThreadSignal, &here, [&](ListHandle list) {
        ++listed;
        listedList = list.get();
    });
    cancel.cancel({QStringLiteral("A")});
    priority.qidList = QStringList{QStringLiteral("A")};
    priority.start();
    pool.qidList = QStringList{QStringLiteral("A")};
    pool.start();
    queue.start();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return cancelled.count() && prioritised.count() && moved.count() && listed; }, 10000));
    EXPECT_EQ(listedList, nullptr); // no poller for the CID
    // This is the unfiltered count, so it also shows that not even an online check reached the
    // farm.
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(JobRequests, DestroyingThreadsEndsTheirRequestsAtASilentFarm) {
    server_.setMode(kivtest::FarmMode::Silent);
    auto cancel = std::make_unique<CancelJobThread>();
    auto pool = std::make_unique<JobPoolThread>();
    cancel->cancel({QStringLiteral("A"), QStringLiteral("B")});
    pool->qidList = QStringList{QStringLiteral("A")};
    pool->start();
    // One request from each thread. Without this wait the threads could be destroyed before they
    // have sent anything, and the test would not cover a request in flight.
    ASSERT_TRUE(server_.waitForRequests(2, 10000)); // both wait for their online checks
    const auto started = std::chrono::steady_clock::now();
    cancel->stopRequests(); // an owner ends all of its threads first, then waits for each
    pool.reset();
    cancel.reset();
    // The bound is far below the 10 s the other waits here allow, so a destructor that sat out a
    // long reply timeout would fail it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

} // namespace
