#include "shell/appStatusPoll.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <mutex>

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KorvalinContainers.h"
#include "../MainWindowFixture.h"
#include "cloudApi.h"
#include "korvalin.h"

using kivtest::FarmFrame;
using kivtest::FarmReply;
using kivtest::SampleFarmData;

namespace {

const char kNoCredits[] =
    "\nYou currently do not have any render credits left in your account.\n\nPlease add "
    "more credits to continue rendering.\n";
const char kLowCredits[] = "This is a friendly warning: You are currently low on credits. To make sure your "
                           "render(s) continue, please add more credits.";
const char kOutOfSync[] =
    "The Vantorel Interface and Render Farm Server are out of sync.\n\n Please relogin.\n";

// What the farm answers to the next status polls.
struct StatusAnswer {
    int32_t status = 1;
    uint32_t total = 1000;
    double used = 0;
    uint32_t serverTime = 0;
    uint32_t serial = 0; // travels as the frame limit, so a test sees which answer was applied
    std::string cid = SampleFarmData::cid;
    std::string prefix = "PREFIX-1";
    std::string downloadNode = SampleFarmData::downloadNode;
    std::string downloadFolder = SampleFarmData::downloadFolder;
};

KIV_CONTAINER *statusReply(const StatusAnswer &answer) {
    KIV_CONTAINER *reply = krvContainerCloudQueueQuery();
    kivContainerSetString(reply, KRV_CLOUD_QUEUE_QUERY_CID, answer.cid.c_str());
    kivContainerSetString(reply, KRV_CLOUD_QUEUE_QUERY_SESSION_STAMP, answer.prefix.c_str());
    kivContainerSet(reply, 0x10015, answer.total);
    kivContainerSetDouble(reply, 0x8001E, answer.used);
    kivContainerSet(reply, 0x10003, answer.serverTime);
    kivContainerSet(reply, 0x10022, answer.serial);
    kivContainerSetString(reply, KRV_CLOUD_QUEUE_QUERY_DOWNLOAD_NODE, answer.downloadNode.c_str());
    kivContainerSetString(reply, KRV_CLOUD_QUEUE_QUERY_DOWNLOAD_FOLDER, answer.downloadFolder.c_str());
    // The farm's queue status, its scale telling the answer too.
    KIV_CONTAINER *queue = kivtest::SampleFarm::sampleQueueStatus();
    kivContainerSet(queue, 0x10002, answer.serial);
    kivContainerBinarySetCon(reply, 0x6001D, queue);
    kivContainerFree(queue, __FILE__, __LINE__);
    return reply;
}

// The farm's side of the status poll: answers every status request (the
// status flags set) as the test says and keeps the requests; the job-queue
// poller's requests of the same message get an empty list.
class StatusFarm {
  public:
    explicit StatusFarm(kivtest::FarmTestServer &server) {
        server.on(KORVALIN_MSG_TYPE_CLOUD_QUEUE_LIST_FOR_USER, [this](const FarmFrame &frame) {
            KIV_CONTAINER *sent = kivtest::farmRequestRecord(frame);
            const bool status = sent && KIV_CONTAINER_GET_UINT(sent, KRV_CLOUD_QUEUE_QUERY_FLAGS) & 0x800000;
            std::lock_guard<std::mutex> guard(lock_);
            KIV_CONTAINER *reply = krvContainerCloudQueueQuery();
            int32_t replyStatus = 1;
            if (status) {
                requests_.push_back(sent);
                sent = nullptr;
                kivContainerDestroy(reply, __FILE__, __LINE__);
                reply = statusReply(answer_);
                replyStatus = answer_.status;
            }
            kivContainerDestroy(sent, __FILE__, __LINE__);
            FarmReply answer = kivtest::farmRecordReply(reply, replyStatus);
            kivContainerDestroy(reply, __FILE__, __LINE__);
            return answer;
        });
    }
    ~StatusFarm() {
        for (KIV_CONTAINER *request : requests_)
            kivContainerDestroy(request, __FILE__, __LINE__);
    }
    void answer(const StatusAnswer &answer) {
        std::lock_guard<std::mutex> guard(lock_);
        answer_ = answer;
    }
    size_t count() const {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_.size();
    }
    // The n-th status request's text field or flags.
    std::string text(size_t n, KIV_CONTAINER_OID oid) const {
        std::lock_guard<std::mutex> guard(lock_);
        return kivContainerText(requests_.at(n), oid);
    }
    uint32_t flags(size_t n) const {
        std::lock_guard<std::mutex> guard(lock_);
        return KIV_CONTAINER_GET_UINT(requests_.at(n), KRV_CLOUD_QUEUE_QUERY_FLAGS);
    }

  private:
    mutable std::mutex lock_; // guards the members below
    StatusAnswer answer_;
    std::vector<KIV_CONTAINER *> requests_;
};

class StatusPoll : public kivtest::MainWindowTest {
  protected:
    // Moves the stopped clock by one poll period and waits until the farm
    // saw the next status request and, for an answer of status 1, the
    // window applied it.
    bool nextPoll(uint32_t serial) {
        const size_t before = status_.count();
        // A tick while the last reply still waits for the window starts
        // nothing, so the clock moves on until a request comes.
        for (int tick = 0; tick < 20 && status_.count() == before; ++tick) {
            clock_->advance(5000);
            if (QTest::qWaitFor([&] { return status_.count() > before; }, 500)) break;
        }
        return QTest::qWaitFor(
            [&] {
                return status_.count() > before &&
                       (serial == 0 || sessionState()->maxFramesPerJob == serial) &&
                       !QApplication::activeModalWidget();
            },
            10000);
    }
    // Logs in (real clock), waits for the first poll's answer, then stops the
    // clock and waits for the poll's thread to end: it may still run after its
    // answer was applied, and a tick while it runs polls nothing.
    bool logInAndStopTheClock() {
        if (!logInWithOneLease()) return false;
        if (!QTest::qWaitFor([&] { return sessionState()->maxFramesPerJob == 1; }, 10000)) return false;
        clock_ = std::make_unique<kivtest::ManualClock>();
        return QTest::qWaitFor([&] { return !window_->statusPollBusy(); }, 10000);
    }
    StatusAnswer answer(uint32_t serial) {
        StatusAnswer a;
        a.serial = serial;
        return a;
    }

    StatusFarm status_{server_};
    std::unique_ptr<kivtest::ManualClock> clock_;

    void SetUp() override {
        kivtest::MainWindowTest::SetUp();
        status_.answer(answer(1));
    }
    void TearDown() override {
        window_.reset();
        clock_.reset();
        kivtest::MainWindowTest::TearDown();
    }
};

} // namespace

TEST(StatusPollValues, RequestCarriesTheSessionIdsAndFlags) {
    KIV_CONTAINER *query = makeStatusQuery("CID-1", "ZRP-2", "LID-3");
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(kivContainerText(query, KRV_CLOUD_QUEUE_QUERY_CID), "CID-1");
    EXPECT_EQ(kivContainerText(query, KRV_CLOUD_QUEUE_QUERY_ZRP), "ZRP-2");
    EXPECT_EQ(kivContainerText(query, KRV_CLOUD_QUEUE_QUERY_LID), "LID-3");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(query, KRV_CLOUD_QUEUE_QUERY_FLAGS), 0x800000u | 0x400u | 0x80u);
    kivContainerDestroy(query, __FILE__, __LINE__);
}

// The lease is valid unless the farm says otherwise, or no credits are left
// while the farm's time is set.
TEST(StatusPollValues, LeaseAndCredits) {
    const struct {
        uint32_t total;
        double used;
        uint32_t serverTime;
        uint32_t flags;
        bool valid;
        double available;
    } cases[] = {
        {100, 100, 1700000000, 0, false, 0},   {100, 100, 0, 0, true, 0},    {100, 101, 0, 0, true, -1},
        {100, 99.5, 1700000000, 0, true, 0.5}, {100, 0, 0, 0x2, false, 100}, {0, 0, 0, 0, true, 0},
    };
    for (const auto &c : cases) {
        KIV_CONTAINER *reply = krvContainerCloudQueueQuery();
        kivContainerSet(reply, 0x10015, c.total);
        kivContainerSetDouble(reply, 0x8001E, c.used);
        kivContainerSet(reply, 0x10003, c.serverTime);
        kivContainerSet(reply, 0x10002, c.flags | 0x10 | 0x1000000);
        const SessionValues v = sessionFromStatusReply(SessionValues(), reply);
        EXPECT_EQ(v.isLeaseValid, c.valid) << c.total << " " << c.used << " " << c.serverTime;
        EXPECT_DOUBLE_EQ(v.availableRenderCredits, c.available);
        EXPECT_TRUE(v.showRenderStats);
        EXPECT_TRUE(v.showRenderLogs);
        EXPECT_FALSE(v.allowJobRetention);
        kivContainerDestroy(reply, __FILE__, __LINE__);
    }
}

TEST(StatusPollValues, OutOfSyncOnlyForTheSameFarmAndCid) {
    statusSyncListReset();
    auto reply = [](const char *cid, const char *prefix) {
        StatusAnswer a;
        a.cid = cid;
        a.prefix = prefix;
        return statusReply(a);
    };
    const struct {
        const char *farm, *cid, *replyCid, *prefix;
        bool shown;
        bool outOfSync;
    } steps[] = {
        {"North", "CID-A", "CID-A", "P1", false, false}, // first: kept
        {"North", "CID-A", "CID-A", "P1", false, false}, // the same prefix
        {"South", "CID-A", "CID-A", "P2", false, false}, // another farm: kept apart
        {"North", "CID-A", "CID-B", "P2", false, false}, // the reply names another CID
        {"North", "CID-A", "CID-A", "P2", true, false},  // told already in this session
        {"North", "CID-A", "CID-A", "P3", false, true},  // out of sync: P3 is kept
        {"North", "CID-A", "CID-A", "P3", false, false}, // the next login passes
        {"North", "CID-A", "CID-A", "", false, false},   // no prefix: no check
    };
    for (const auto &s : steps) {
        KIV_CONTAINER *record = reply(s.replyCid, s.prefix);
        EXPECT_EQ(statusOutOfSync(s.farm, s.cid, record, s.shown), s.outOfSync) << s.farm << " " << s.prefix;
        kivContainerDestroy(record, __FILE__, __LINE__);
    }
    statusSyncListReset();
}

// The real window polls the farm every five clock seconds with the session's
// ids and the status flags, and keeps polling while nothing changes.
TEST_F(StatusPoll, PollsEveryFiveClockSecondsWithTheSessionIds) {
    ASSERT_TRUE(logInAndStopTheClock());
    for (uint32_t serial = 2; serial <= 4; ++serial) {
        status_.answer(answer(serial));
        ASSERT_TRUE(nextPoll(serial)) << serial;
    }
    const size_t polls = status_.count();
    ASSERT_GE(polls, 4u);
    for (size_t n = 0; n < polls; ++n) {
        EXPECT_EQ(status_.text(n, KRV_CLOUD_QUEUE_QUERY_CID), SampleFarmData::cid);
        EXPECT_EQ(status_.text(n, KRV_CLOUD_QUEUE_QUERY_ZRP), SampleFarmData::zrp);
        EXPECT_EQ(status_.text(n, KRV_CLOUD_QUEUE_QUERY_LID), SampleFarmData::lease);
        EXPECT_EQ(status_.flags(n), 0x800000u | 0x400u | 0x80u);
    }
    // The client library has the farm's download node from the replies.
    KivraneCStore store;
    char *node = nullptr;
    char *folder = nullptr;
    ASSERT_EQ(krvCloudDownloadClientGet(&store, &node, &folder), 1);
    EXPECT_STREQ(node, SampleFarmData::downloadNode);
    EXPECT_STREQ(folder, SampleFarmData::downloadFolder);
    // The first applied reply made the job windows; the tray stays hidden.
    ASSERT_NE(window_->jobQueueWindow(), nullptr);
    ASSERT_NE(window_->farmJobQueueWindow(), nullptr);
    ASSERT_NE(window_->jobTrayWindow(), nullptr);
    EXPECT_FALSE(window_->jobTrayWindow()->isVisible());
    // ... and the queue picture holds the last queue status.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(window_->farmJobQueueWindow()->status(), 0x10002), 4u);
}

// Credits through the real farm: each notice once per period of its condition,
// and a failed poll changes nothing at all.
TEST_F(StatusPoll, CreditNoticesOnceAndAFailedPollChangesNothing) {
    ASSERT_TRUE(logInAndStopTheClock());
    kivtest::ModalDialogRecorder boxes;
    uint32_t serial = 1;
    auto poll = [&](uint32_t total, double used, uint32_t serverTime) {
        StatusAnswer a = answer(++serial);
        a.total = total;
        a.used = used;
        a.serverTime = serverTime;
        status_.answer(a);
        return nextPoll(serial);
    };
    ASSERT_TRUE(poll(100, 100, 1700000000));
    ASSERT_TRUE(poll(100, 100, 1700000000));
    EXPECT_EQ(boxes.texts(), QStringList{kNoCredits});
    EXPECT_FALSE(sessionState()->isLeaseValid);

    ASSERT_TRUE(poll(100, 100, 0)); // no farm time: the lease stays valid, nothing said
    EXPECT_TRUE(sessionState()->isLeaseValid);
    ASSERT_TRUE(poll(100, 101, 0));
    ASSERT_TRUE(poll(100, 101, 0));
    EXPECT_EQ(boxes.texts(), (QStringList{kNoCredits, kLowCredits}));

    // Failed polls whose record would say "no credits": the values stay, no box.
    StatusAnswer failed = answer(999);
    failed.status = KRV_CLOUD_STATUS_ERROR;
    failed.used = 100;
    failed.total = 100;
    failed.serverTime = 1700000000;
    status_.answer(failed);
    ASSERT_TRUE(nextPoll(0));
    // The next poll starts only once the last reply was handled.
    ASSERT_TRUE(nextPoll(0));
    EXPECT_EQ(sessionState()->maxFramesPerJob, serial);
    EXPECT_DOUBLE_EQ(sessionState()->availableRenderCredits, -1);
    EXPECT_TRUE(sessionState()->isLeaseValid);
    EXPECT_EQ(boxes.count(), 2);

    // Back to some credits and out again: the low-credits warning comes again.
    ASSERT_TRUE(poll(100, 50, 0));
    ASSERT_TRUE(poll(100, 101, 0));
    EXPECT_EQ(boxes.texts(), (QStringList{kNoCredits, kLowCredits, kLowCredits}));
}

// A changed user prefix for the same studio: the out-of-sync box, the
// session ends at the farm (353) and the login window comes back; nothing
// more in that session, and the next session with the new prefix passes.
TEST_F(StatusPoll, ChangedUserPrefixEndsTheSessionOnce) {
    ASSERT_TRUE(logInAndStopTheClock());
    kivtest::ModalDialogRecorder boxes;
    StatusAnswer changed = answer(2);
    changed.prefix = "PREFIX-2";
    status_.answer(changed);
    const size_t before = server_.requestCount();
    clock_->advance(5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return farmConnection == nullptr && boxes.count() == 1; }, 10000));
    EXPECT_EQ(boxes.texts(), QStringList{kOutOfSync});
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(menuShown("Login"));
    EXPECT_FALSE(menuShown("Logout"));
    ASSERT_TRUE(server_.waitForRequests(before + 2, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const FarmFrame &frame : server_.requests())
                if (frame.type == KORVALIN_MSG_TYPE_CLOUD_DISCONNECT) return true;
            return false;
        },
        10000));

    // Another changed reply of that session (one still on its way): nothing more.
    StatusAnswer again = answer(3);
    again.prefix = "PREFIX-3";
    window_->ConnectStatusSlot(RecordHandle(statusReply(again)), KRV_CLOUD_STATUS_OK, 0);
    EXPECT_EQ(boxes.count(), 1);
    EXPECT_EQ(sessionState()->maxFramesPerJob, 3u); // a late reply is still applied

    // Logged out, the clock's ticks poll nothing: every clock timer has looked
    // at the clock since it moved, and a poll would have started its worker
    // in the tick and, with the farm silent, kept it busy.
    const size_t polls = status_.count();
    server_.setMode(kivtest::FarmMode::Silent);
    clock_->advance(10000);
    ASSERT_TRUE(kivtest::timersCaughtUp());
    EXPECT_FALSE(window_->statusPollBusy());
    EXPECT_EQ(status_.count(), polls);
}

TEST_F(StatusPoll, AReplyForAnotherCidNeverRaisesTheSyncNotice) {
    makeWindow();
    SessionValues values = sessionCopy();
    values.cid = SampleFarmData::cid;
    values.renderFarmName = kivtest::sampleFarmName;
    setSessionState(values);
    kivtest::ModalDialogRecorder boxes;
    StatusAnswer first = answer(1);
    window_->ConnectStatusSlot(RecordHandle(statusReply(first)), KRV_CLOUD_STATUS_OK, 0);
    StatusAnswer other = answer(2);
    other.cid = "CID-OTHER";
    other.prefix = "PREFIX-OTHER";
    window_->ConnectStatusSlot(RecordHandle(statusReply(other)), KRV_CLOUD_STATUS_OK, 0);
    // Whatever the replies posted has been delivered: no box, open or answered.
    ASSERT_TRUE(kivtest::timersCaughtUp());
    EXPECT_EQ(boxes.count(), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(sessionState()->maxFramesPerJob, 2u);
    // Logged out, the window still made its job windows.
    EXPECT_NE(window_->jobQueueWindow(), nullptr);
}
