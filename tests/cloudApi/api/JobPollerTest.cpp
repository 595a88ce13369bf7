// The job-queue poller against the farm test server's sample job queue. Parts
// that depend on the process-wide client type and recent-jobs database run in
// a child process each (krvCloudInit runs once per process); the parent then
// looks at the database file with the sqlite3 command.
#include "api/cloudApiJobPoller.h"

#include "cloudApi.h"
#include "api/cloudApiOutputFolders.h"
#include "api/cloudApiSession.h"
#include "cloudApiUtil.h"

#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneTime.h"
#include "KivraneUtils.h"
#include "KorvalinContainers.h"
#include "korvalin.h"
#include "FarmTestServer.h"
#include "SampleFarm.h"
#include "TestSqlite.h"
#include "TestSupport.h"
#include "TestTls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using kivtest::FarmFrame;
using kivtest::FarmTestServer;
using kivtest::Record;
using kivtest::SampleFarm;
using kivtest::SampleJobQueue;
using kivtest::TempDir;

namespace {

const char *const kZrp = "ZRP-POLL";
const char *const kDbFolder = "/appdata/Roaming/Tessmark/Vantorel/settings/sqldb";

char *copyOf(const char *text) {
    char *made = static_cast<char *>(KIV_MALLOC(strlen(text) + 1));
    strcpy(made, text);
    return made;
}

// A poller as a registration makes it, owned by the test and run by it (no thread of its own).
struct TestPoller {
    explicit TestPoller(uint16_t port, const char *cid = "CID-POLL") {
        memset(&p, 0, sizeof p);
        p.host = copyOf("127.0.0.1");
        p.port = port;
        p.cid = copyOf(cid);
        p.zrp = copyOf(kZrp);
        p.lease = copyOf("LID-POLL");
        p.jobs = kivContainerListCreate(__FILE__, __LINE__);
        p.slices = kivContainerListCreate(__FILE__, __LINE__);
        p.displayJobs = kivListCreate(nullptr);
    }
    ~TestPoller() {
        kivListFree(p.displayJobs);
        kivContainerListDestroy(p.jobs, __FILE__, __LINE__);
        kivContainerListDestroy(p.slices, __FILE__, __LINE__);
        for (char *text : {p.host, p.cid, p.zrp, p.lease})
            KIV_FREE(text);
    }
    // The queue ids of the job list, sorted and joined with ",".
    std::string jobs() const { return ids(p.jobs, KRV_CLOUD_JOB_QID); }
    std::string displayed() const { return ids(p.displayJobs, KRV_CLOUD_JOB_QID); }
    std::string slices() const { return ids(p.slices, KRV_SLICE_KEY); }
    KIV_CONTAINER *job(const char *qid) { return kivContainerListFindStr(p.jobs, KRV_CLOUD_JOB_QID, qid, 0); }
    static std::string ids(KIV_LIST *list, KIV_CONTAINER_OID oid) {
        std::vector<std::string> found;
        kivListLock(list);
        KIV_NODE *cursor = nullptr;
        while (auto *c = static_cast<KIV_CONTAINER *>(kivListNext(list, &cursor)))
            found.push_back(kivtest::textOf(c, oid));
        kivListUnlock(list);
        std::sort(found.begin(), found.end());
        std::string joined;
        for (const std::string &id : found)
            joined += (joined.empty() ? "" : ",") + id;
        return joined;
    }
    CLOUD_JOB_QUEUE_POLLER p;
};

// The job-list requests (247) the farm read since `from`, decoded.
std::vector<FarmFrame> jobListRequests(const FarmTestServer &server, size_t from = 0) {
    std::vector<FarmFrame> found;
    std::vector<FarmFrame> all = server.requests();
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].type == KORVALIN_MSG_TYPE_CLOUD_QUEUE_LIST_FOR_USER) found.push_back(all[i]);
    return found;
}

uint64_t lastChangeOf(const FarmFrame &frame) {
    Record sent(kivtest::farmRequestRecord(frame));
    return KIV_CONTAINER_GET_UINT64(sent.c, KRV_CLOUD_QUEUE_QUERY_LAST_CHANGE);
}

std::string knownIdsOf(const FarmFrame &frame) {
    Record sent(kivtest::farmRequestRecord(frame));
    std::string text = kivtest::textOf(sent.c, KRV_CLOUD_QUEUE_QUERY_QIDS);
    std::vector<std::string> ids;
    for (size_t start = 0, end; start <= text.size(); start = end + 1) {
        end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) ids.push_back(text.substr(start, end - start));
    }
    std::sort(ids.begin(), ids.end());
    std::string joined;
    for (const std::string &id : ids)
        joined += (joined.empty() ? "" : ",") + id;
    return joined;
}

std::string envOr(const char *name, const char *otherwise) {
    const char *value = getenv(name);
    return value ? value : otherwise;
}

// The library started as client type `type` with its recent-jobs database under `home`.
void startLibrary(int32_t type, const std::string &home) {
    setenv("HOME", home.c_str(), 1);
    setenv("USERPROFILE", home.c_str(), 1);
    krvCloudInstallPathSet((home + "/program").c_str());
    krvCloudInit(type, nullptr);
}

// Client types and what the first pass cancels on the farm.
struct StartupCase {
    int32_t type;
    const char *cancelled; // the ids 257 carries; "" for no 257
};
const StartupCase kStartups[] = {{0, "QID-S1,QID-S2"}, {1, ""}, {3, ""}};

} // namespace

// ---- Child halves ----------------------------------------------------------------

TEST(JobQueuePollerChild, Converge) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    startLibrary(3, envOr("KIV_TEST_HOME", ""));
    ASSERT_NE(krvCloudRecentJobsTable(), nullptr);
    kivtest::TrustTestCa trust;
    FarmTestServer server;
    SampleFarm farm(server);
    SampleJobQueue queue(server);
    queue.putJob("QID-A", kZrp, 10, 2);
    queue.putJob("QID-B", kZrp, 5);
    queue.putJob("QID-HIDDEN", kZrp, 12, 1, KRV_JOB_FLAG_NO_DOWNLOAD);
    TestPoller poller(server.port());

    // The first pass asks for everything; the hidden job stays out, with its slices.
    ASSERT_EQ(krvCloudJobQueueCheck(&poller.p, 1), 1);
    std::vector<FarmFrame> asked = jobListRequests(server);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(lastChangeOf(asked[0]), 0u);
    EXPECT_EQ(knownIdsOf(asked[0]), "");
    EXPECT_EQ(poller.jobs(), "QID-A,QID-B");
    EXPECT_EQ(poller.displayed(), "QID-A,QID-B");
    EXPECT_EQ(poller.slices(), "QID-A/1,QID-A/2");

    // Later passes carry the greatest change time and the known ids; the farm
    // answers with what changed and the ids it no longer lists.
    const uint64_t newest = std::max(queue.changeTime("QID-A"), queue.changeTime("QID-B"));
    queue.removeJob("QID-A");
    queue.putJob("QID-B", kZrp, 9, 2, 0, 9);
    queue.putJob("QID-C", kZrp, 7);
    size_t seen = server.requestCount();
    ASSERT_EQ(krvCloudJobQueueCheck(&poller.p, 0), 1);
    asked = jobListRequests(server, seen);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(lastChangeOf(asked[0]), newest);
    EXPECT_EQ(knownIdsOf(asked[0]), "QID-A,QID-B");
    EXPECT_EQ(poller.jobs(), "QID-B,QID-C");
    EXPECT_EQ(poller.displayed(), "QID-B,QID-C");
    EXPECT_EQ(poller.slices(), "QID-B/1,QID-B/2"); // the removed job's slices went with it
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(poller.job("QID-B"), KRV_CLOUD_JOB_STATE), 9u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(poller.job("QID-B"), KRV_CLOUD_JOB_FLAGS) &
                  KRV_JOB_FLAG_SLICES_DOWNLOADED,
              0u);

    // Nothing changed on the farm: the lists stay.
    ASSERT_EQ(krvCloudJobQueueCheck(&poller.p, 0), 1);
    EXPECT_EQ(poller.jobs(), "QID-B,QID-C");
    // Every slice downloaded: the job's next merge marks it.
    queue.putJob("QID-B", kZrp, 10);
    ASSERT_EQ(krvCloudJobQueueCheck(&poller.p, 0), 1);
    EXPECT_NE(KIV_CONTAINER_GET_UINT(poller.job("QID-B"), KRV_CLOUD_JOB_FLAGS) &
                  KRV_JOB_FLAG_SLICES_DOWNLOADED,
              0u);

    // A job cancelled here leaves at the next refresh, before the farm is asked.
    pthread_mutex_lock(krvCloudApiMutex());
    krvCloudCancelList()->add("qid-c");
    pthread_mutex_unlock(krvCloudApiMutex());
    queue.removeJob("QID-C"); // as the farm does with the cancellation
    queue.putJob("QID-D", kZrp, 3);
    ASSERT_EQ(krvCloudJobQueueCheck(&poller.p, 0), 1);
    EXPECT_EQ(poller.jobs(), "QID-B,QID-D");
    EXPECT_EQ(krvCloudCancelList()->count(), 0u);

    // 1 to 9 jobs and no list for more than a minute: the whole list is asked for.
    poller.p.lastListTime = uint32_t(kivTimeNowSecs() - 61);
    seen = server.requestCount();
    ASSERT_EQ(krvCloudJobQueueCheck(&poller.p, 0), 1);
    asked = jobListRequests(server, seen);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(lastChangeOf(asked[0]), 0u);
    EXPECT_EQ(knownIdsOf(asked[0]), "QID-B,QID-D");
    EXPECT_EQ(poller.jobs(), "QID-B,QID-D");

    // Without jobs, on a later pass with both status markers 0, the farm is not asked.
    TestPoller empty(server.port(), "CID-EMPTY");
    krvCloudStatusMarkersSet(0, 0);
    seen = server.requestCount();
    ASSERT_EQ(krvCloudJobQueueCheck(&empty.p, 0), 1);
    EXPECT_TRUE(jobListRequests(server, seen).empty());
    // A marker set: it is.
    krvCloudStatusMarkersSet(0, 1);
    ASSERT_EQ(krvCloudJobQueueCheck(&empty.p, 0), 1);
    EXPECT_EQ(jobListRequests(server, seen).size(), 1u);
    EXPECT_EQ(empty.jobs(), "QID-B,QID-D");
    krvCloudRecentJobsClose();
}

TEST(JobQueuePollerChild, StartupCancel) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    const StartupCase &c = kStartups[std::stoi(envOr("KIV_TEST_CASE", "0"))];
    TempDir home;
    startLibrary(c.type, home.path());
    kivtest::TrustTestCa trust;
    FarmTestServer server;
    SampleFarm farm(server);
    SampleJobQueue queue(server);
    queue.putJob("QID-S1", kZrp, 0);
    queue.putJob("QID-S2", "zrp-poll", 8); // the account id in other letter case
    queue.putJob("QID-QUEUED", kZrp, 9);
    queue.putJob("QID-OTHER", "ZRP-SOMEONE", 2);
    TestPoller poller(server.port());
    ASSERT_EQ(krvCloudJobQueueCheck(&poller.p, 1), 1);
    ASSERT_EQ(krvCloudJobQueueCheck(&poller.p, 1), 1); // once per poller
    std::vector<std::string> cancels;
    for (const FarmFrame &frame : server.requests()) {
        if (frame.type != KORVALIN_MSG_TYPE_CLOUD_CANCEL_JOBS) continue;
        Record sent(kivtest::farmRequestRecord(frame));
        std::string ids = kivtest::textOf(sent.c, KRV_CLOUD_REQUEST_TEXT);
        std::sort(ids.begin(), ids.end()); // order-free comparison of the same characters
        cancels.push_back(ids);
        EXPECT_EQ(kivtest::textOf(sent.c, KRV_CLOUD_REQUEST_TEXT2), KRV_STARTUP_CANCEL_REASON);
    }
    std::string expected = c.cancelled;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cancels.size(), expected.empty() ? 0u : 1u);
    if (!cancels.empty()) {
        EXPECT_EQ(cancels[0], expected);
    }
    EXPECT_EQ(poller.p.startupChecked, 1);
}

// ---- Parent halves ----------------------------------------------------------------

// Passes against the farm: the first asks for everything, later ones carry the
// change time and the known ids, the lists converge with the farm's, and jobs
// that leave are in the recent-jobs table on disk.
TEST(JobQueuePoller, ListsConvergeAndJobsThatLeaveAreRecorded) {
    TempDir home;
    std::string out;
    ASSERT_TRUE(
        kivtest::runTestInChild("JobQueuePollerChild.Converge", {"KIV_TEST_HOME=" + home.path()}, &out))
        << out;
    std::string db = home.path() + kDbFolder + "/client_api.db";
    EXPECT_EQ(kivtest::sqlite3Run(db, "SELECT QID FROM CLOUD_API_RECENT_JOBS_TABLE ORDER BY QID;"),
              "QID-A\nQID-C");
    EXPECT_EQ(kivtest::sqlite3Run(db,
                                  "SELECT count(*) FROM CLOUD_API_RECENT_JOBS_TABLE WHERE DeletionTime > 0 "
                                  "AND Flags3 & 2048;"),
              "2");
}

// Client type 0 cancels its own account's staged jobs (states 0 to 8) on the
// first pass with the startup reason; other types cancel nothing.
TEST(JobQueuePoller, StartupCancelByClientType) {
    for (size_t i = 0; i < sizeof kStartups / sizeof kStartups[0]; ++i) {
        SCOPED_TRACE(kStartups[i].type);
        std::string out;
        EXPECT_TRUE(kivtest::runTestInChild("JobQueuePollerChild.StartupCancel",
                                            {"KIV_TEST_CASE=" + std::to_string(i)}, &out))
            << out;
    }
}

// A second check of the same host skips its pass while one runs; the host's lock is free again afterwards.
TEST(JobQueuePoller, SecondCheckOfTheSameHostSkips) {
    kivtest::TrustTestCa trust;
    FarmTestServer server;
    SampleFarm farm(server);
    SampleJobQueue queue(server);
    queue.putJob("QID-ONE", kZrp, 3);
    TestPoller first(server.port()), second(server.port(), "CID-SECOND");
    // Hold the host's lock from another thread, as a running check does.
    std::atomic<int> phase{0};
    std::thread holder([&] {
        KIV_NAMED_LOCK *lock = kivNamedLockTry("127.0.0.1", "test");
        phase = lock ? 1 : -1;
        while (phase == 1)
            kivSleepMs(1);
        kivNamedLockRelease(lock);
    });
    ASSERT_TRUE(kivtest::eventually([&] { return phase != 0; }));
    ASSERT_EQ(phase, 1);
    EXPECT_EQ(krvCloudJobQueueCheck(&second.p, 1), 0);
    EXPECT_EQ(server.requestCount(), 0u);
    phase = 2;
    holder.join();
    EXPECT_EQ(krvCloudJobQueueCheck(&first.p, 1), 1);
    EXPECT_EQ(first.jobs(), "QID-ONE");
}

// The program's end stops the poller threads: one in its first pass ends
// after the pass and is joined, leaving no thread behind; one held in a request
// of a farm that never answers is left to end alone once the bound is spent,
// and the stop returns then, not when the farm's answer would time out.
TEST(JobQueuePoller, StopAllEndsItsThreadsWithinTheBound) {
    kivtest::TrustTestCa trust;
    const char *const name = "CLOUD_JOB_QUEUE_THREAD";
    const int before = kivtest::liveThreadsNamed(name);
    {
        FarmTestServer server;
        SampleFarm farm(server);
        SampleJobQueue queue(server);
        queue.putJob("QID-ONE", kZrp, 3);
        TestPoller poller(server.port());
        krvCloudJobQueueThreadStart(&poller.p);
        ASSERT_TRUE(server.waitForRequests(1, 10000)) << "the poller asked nothing";
        EXPECT_EQ(krvCloudJobQueueStopAll(30000), 0u);
        EXPECT_EQ(kivtest::liveThreadsNamed(name), before);
        // The pass under way was finished, and the join orders its lists for the reader.
        EXPECT_EQ(poller.jobs(), "QID-ONE");
    }
    auto server = std::make_unique<FarmTestServer>();
    server->setMode(kivtest::FarmMode::Silent);
    TestPoller poller(server->port());
    krvCloudJobQueueThreadStart(&poller.p);
    ASSERT_TRUE(server->waitForRequests(1, 10000)) << "the poller asked nothing";
    const uint64_t started = kivClockMonoMs();
    EXPECT_EQ(krvCloudJobQueueStopAll(300), 1u);
    EXPECT_LT(kivClockMonoMs() - started, 10000u);
    // The farm goes: the request fails, and the thread left alone ends of itself.
    server.reset();
    EXPECT_TRUE(kivtest::eventually([&] { return kivtest::liveThreadsNamed(name) == before; }, 30000));
    EXPECT_EQ(krvCloudJobQueueStopAll(0), 0u);
}

// A hostile farm's job list names the user's home and its autostart folder as
// the output folders of every job. A job submitted here keeps the folders
// chosen on this computer, both when first listed (as after a restart) and
// when merged again; a job submitted elsewhere shows the farm's text, which
// the result download refuses.
TEST(JobQueuePoller, MergeKeepsTheOutputFoldersChosenHere) {
    kivtest::TrustTestCa trust;
    FarmTestServer server;
    SampleFarm farm(server);
    TempDir local;
    const std::string output = local.file("out"), video = local.file("video");
    ASSERT_TRUE(krvCloudOutputFoldersAdd("QID-MINE", output.c_str(), video.c_str()));
    const std::string home = local.file("home"), autostart = home + "/.config/autostart";
    server.on(KORVALIN_MSG_TYPE_CLOUD_QUEUE_LIST_FOR_USER, [&](const FarmFrame &) {
        KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
        for (const char *qid : {"QID-MINE", "QID-ELSEWHERE"}) {
            KIV_CONTAINER *job = krvContainerCloudJob();
            kivContainerSetString(job, KRV_CLOUD_JOB_QID, qid);
            kivContainerSetString(job, KRV_CLOUD_JOB_UID, "ZRP-FARM"); // no startup cancelling
            kivContainerSet(job, KRV_CLOUD_JOB_STATE, 5u);
            kivContainerSetString(job, KRV_CLOUD_JOB_USER_OUTPUT_DIR, home.c_str());
            kivContainerSetString(job, KRV_CLOUD_JOB_VIDEO_OUTPUT_DIR, autostart.c_str());
            kivListAppend(list, job);
        }
        Record reply(krvContainerCloudQueueQuery());
        const std::vector<uint8_t> jobs = kivtest::farmListPayload(list);
        kivContainerListDestroy(list, __FILE__, __LINE__);
        kivContainerBinarySet(reply.c, KRV_CLOUD_QUEUE_QUERY_JOBS, jobs.data(), uint32_t(jobs.size()));
        return kivtest::farmRecordReply(reply.c);
    });
    TestPoller poller(server.port());
    for (const int firstPass : {1, 0}) {
        SCOPED_TRACE(firstPass ? "first listed" : "merged again");
        ASSERT_EQ(krvCloudJobQueueCheck(&poller.p, firstPass), 1);
        ASSERT_EQ(poller.jobs(), "QID-ELSEWHERE,QID-MINE");
        EXPECT_EQ(kivtest::textOf(poller.job("QID-MINE"), KRV_CLOUD_JOB_USER_OUTPUT_DIR), output);
        EXPECT_EQ(kivtest::textOf(poller.job("QID-MINE"), KRV_CLOUD_JOB_VIDEO_OUTPUT_DIR), video);
        EXPECT_EQ(kivtest::textOf(poller.job("QID-ELSEWHERE"), KRV_CLOUD_JOB_USER_OUTPUT_DIR), home);
    }
    EXPECT_FALSE(kivtest::exists(home));
}
