// The project upload task against the sample farm on loopback TLS, one
// attempt per case of a table: the states it sends (message 255), the
// smart-sync exchanges (459) as the farm scripts them (no reply, 59, 150,
// a folder outside the project), the notices it posts, a failed attempt
// queued again with its count and its folder and operation kept, the folder
// deleted only after success, and the manager holding the queue at 50 tasks.
// The library's state lives for the process, so these run in child processes.
#include "api/cloudApiUploadManager.h"

#include "cloudApi.h"
#include "cloudApiOpClient.h"
#include "transfer/cloudApiSync.h"

#include "FarmProjectStore.h"
#include "ProjectFarm.h"
#include "FarmTestServer.h"
#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "SampleFarm.h"
#include "TestSupport.h"
#include "TestTls.h"
#include "korvalin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

using kivtest::drainNotices;
using kivtest::FarmFrame;
using kivtest::FarmReply;
using kivtest::FarmTestServer;
using kivtest::Record;
using kivtest::SampleFarm;
using kivtest::textOf;
using D = kivtest::SampleFarmData;

namespace {

const char kHost[] = "127.0.0.1";

std::vector<uint32_t> statesSince(const FarmTestServer &server, size_t from, const std::string &qid) {
    std::vector<uint32_t> states;
    std::vector<FarmFrame> log = server.requests();
    for (size_t i = from; i < log.size(); ++i) {
        if (log[i].type != KORVALIN_MSG_TYPE_CLOUD_CHANGE_JOB_STATE) continue;
        Record sent(kivtest::farmRequestRecord(log[i]));
        EXPECT_EQ(textOf(sent.c, KRV_CLOUD_REQUEST_TEXT), qid);
        states.push_back(KIV_CONTAINER_GET_UINT(sent.c, KRV_CLOUD_REQUEST_OPTION));
    }
    return states;
}

size_t requestsOf(const FarmTestServer &server, size_t from, uint32_t type, uint32_t operationKind = 0) {
    size_t count = 0;
    std::vector<FarmFrame> log = server.requests();
    for (size_t i = from; i < log.size(); ++i) {
        if (log[i].type != type) continue;
        Record sent(kivtest::farmRequestRecord(log[i]));
        count +=
            operationKind == 0 || KIV_CONTAINER_GET_UINT(sent.c, KRV_CLOUD_OPERATION_KIND) == operationKind;
    }
    return count;
}

// The sample account's upload entry, as the shared project farm makes it.
KIV_CONTAINER *uploadEntry(uint16_t port, const std::string &qid, const std::string &folder,
                           const std::string &operationId, uint32_t flags3, uint32_t uploadFlags,
                           uint32_t jobFlags = 0) {
    return kivtest::projectUploadEntry(port, qid, folder, operationId, flags3, uploadFlags, jobFlags);
}

} // namespace

TEST(UploadManagerChild, Attempts) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::TrustTestCa trust;
    FarmTestServer server;
    SampleFarm farm(server);
    kivtest::FarmProjectStore store(server); // smart sync (459) and the farm's copy status (215)
    krvCloudUploadManagerHold(1);            // the test runs the tasks and reads the queue itself
    krvCloudInit(3, "ignored");
    const uint16_t port = server.port();
    const std::string sent = "Upload completed successfully. Adding to render queue";
    const std::string failure = "Sync Failure ";

    struct Case {
        const char *what;
        uint32_t uploadFlags, flags3, attempts;
        bool knownOperation;
        std::vector<kivtest::SmartSyncAnswer> replies; // "" names the project folder, "/" outside it
        std::vector<uint32_t> states;
        std::vector<std::string> notices;
        bool requeued, folderKept;
        size_t cancels;
    } cases[] = {
        {"third attempt done: dropped unsent", 0x100, 0x10, 3, true, {}, {}, {}, false, true, 0},
        {"no upload: straight to the render queue", 0, 0x210, 0, false, {}, {9}, {sent}, false, true, 0},
        {"no operation: nothing uploaded", 0x100, 0x10, 0, false, {}, {}, {}, false, true, 0},
        {"nothing to upload, folder deleted after", 0x100, 0x10, 0, true, {}, {9}, {sent}, false, false, 1},
        {"farm copy waits for 100 and the folder's size",
         0x8000,
         0x10,
         0,
         true,
         {},
         {9},
         {sent},
         false,
         false,
         1},
        {"smart sync disabled counts as success",
         0x2080,
         0x10,
         0,
         true,
         {{150, ""}},
         {1, 9},
         {sent},
         false,
         false,
         1},
        {"smart sync waits out 59 and 83",
         0x2004,
         0x10,
         0,
         true,
         {{59, ""}, {83, ""}, {150, ""}},
         {1, 9},
         {sent},
         false,
         false,
         1},
        {"five smart syncs unanswered: requeued",
         0x2080,
         0x10,
         0,
         true,
         {},
         {1},
         {failure, failure, failure, failure},
         true,
         true,
         0},
        {"a folder outside the project is refused",
         0x2080,
         0x10,
         1,
         true,
         {{1, "/"}},
         {1},
         {failure},
         true,
         true,
         0},
        {"the last attempt fails for good",
         0x2080,
         0x10,
         2,
         true,
         {{2, ""}},
         {1, 10},
         {failure},
         false,
         true,
         1},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kivtest::TempDir project;
        kivtest::writeFile(project.file("scene.bin"), "scene");
        const std::string qid = "QID-" + std::to_string(++n);
        KIV_CONTAINER *operation = krvCloudOpCreate(kHost, port);
        ASSERT_NE(operation, nullptr);
        const std::string operationId =
            c.knownOperation ? textOf(operation, KRV_CLOUD_OPERATION_ID) : "OP-NONE";
        store.queueSmartSync(c.replies);
        if (c.uploadFlags & KRV_UPLOAD_FLAG_FARM_COPY) // half done first, then done with the folder's 5 bytes
            store.queueCopyStatus({{50, 2}, {100, 5}});
        KIV_CONTAINER *entry = uploadEntry(port, qid, project.path(), operationId, c.flags3, c.uploadFlags);
        kivContainerSet(entry, KRV_UPLOAD_ENTRY_ATTEMPTS, c.attempts);
        drainNotices();
        const size_t from = server.requestCount();
        {
            kivtest::FastClock fast(20); // the 1 s and 10 s waits between smart-sync exchanges
            krvCloudUploadTask(entry);
        }
        EXPECT_EQ(statesSince(server, from, qid), c.states);
        if (c.uploadFlags & KRV_UPLOAD_FLAG_FARM_COPY) {
            EXPECT_EQ(requestsOf(server, from, KORVALIN_MSG_TYPE_SYNCTHING_PROJECT_STATUS), 2u);
        }
        EXPECT_EQ(drainNotices(), c.notices);
        EXPECT_EQ(kivtest::exists(project.file("scene.bin")), c.folderKept);
        EXPECT_EQ(requestsOf(server, from, KORVALIN_MSG_TYPE_CLOUD_OPERATION_REQUEST, 3), c.cancels);
        Record requeued(static_cast<KIV_CONTAINER *>(kivListPop(krvCloudUploadQueue())));
        ASSERT_EQ(requeued.c != nullptr, c.requeued);
        if (requeued.c) {
            EXPECT_EQ(KIV_CONTAINER_GET_UINT(requeued.c, KRV_UPLOAD_ENTRY_ATTEMPTS), c.attempts + 1);
        }
        if (!c.knownOperation || !c.cancels) krvCloudOpCancel(operation);
        EXPECT_EQ(krvCloudUploadActiveCount(), 0u);
    }
}

// Sync profile methods: creation (0x80) and update (0x4) of the farm's
// synced copy, with the states and notices each outcome gives. The farm's
// project store answers; nothing here needs bytes to travel (the profile is
// current, or the farm refuses), the whole path is in SignatureSync.
TEST(UploadManagerChild, SyncProfiles) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::TrustTestCa trust;
    FarmTestServer server;
    SampleFarm farm(server);
    kivtest::FarmProjectStore store(server);
    krvCloudUploadManagerHold(1); // the test runs the tasks and reads the queue itself
    krvCloudInit(3, "ignored");
    const uint16_t port = server.port();
    const std::string sent = "Upload completed successfully. Adding to render queue";
    struct Case {
        const char *what;
        uint32_t uploadFlags, jobFlags;
        int32_t createStatus;
        bool profileCurrent; // the farm holds the folder's key; else it knows no profile
        std::vector<uint32_t> states;
        std::vector<std::string> notices;
        bool folderKept;
    } cases[] = {
        {"create finds the profile, update finds it current", 0x84, 0, 60, true, {1, 2, 9}, {sent}, false},
        {"create refused", 0x80, 0, 72, false, {1}, {"Sync Creation Failure"}, true},
        {"update without a profile", 0x4, 0, 1, false, {2, 2, 10}, {"Sync Update Failure"}, true},
        {"synced copy needs no update", 0x4, 0x1000000, 1, false, {9}, {sent}, false},
        {"nothing to upload", 0x100, 0, 1, false, {9}, {sent}, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kivtest::TempDir project;
        kivtest::writeFile(project.file("scene.bin"), "scene");
        const std::string qid = "QID-SP-" + std::to_string(++n), syncName = "SYNC-" + qid;
        store.setStatus(KORVALIN_MSG_TYPE_CLOUD_SYNC_CREATE, c.createStatus);
        if (c.profileCurrent) {
            Record signature(krvCloudSyncSignature(project.path().c_str(), nullptr));
            kivtest::FarmProfile profile;
            profile.name = syncName;
            profile.cid = D::cid;
            profile.userShaq = textOf(signature.c, 0x70000);
            store.put(profile);
        }
        KIV_CONTAINER *operation = krvCloudOpCreate(kHost, port);
        ASSERT_NE(operation, nullptr);
        KIV_CONTAINER *entry =
            uploadEntry(port, qid, project.path(), textOf(operation, KRV_CLOUD_OPERATION_ID), 0x10,
                        c.uploadFlags, c.jobFlags);
        kivContainerSetString(entry, KRV_UPLOAD_ENTRY_SYNC_SOURCE, syncName.c_str());
        kivContainerSetString(entry, KRV_UPLOAD_ENTRY_SYNC_NAME, project.path().c_str());
        drainNotices();
        const size_t from = server.requestCount();
        {
            kivtest::FastClock fast(20); // the 5 s wait between updates
            krvCloudUploadTask(entry);
        }
        EXPECT_EQ(statesSince(server, from, qid), c.states);
        EXPECT_EQ(drainNotices(), c.notices);
        EXPECT_EQ(kivtest::exists(project.file("scene.bin")), c.folderKept);
        EXPECT_EQ(kivListCount(krvCloudUploadQueue()), 0u);
    }
}

TEST(UploadManager, SyncProfiles) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("UploadManagerChild.SyncProfiles", {}, &out)) << out;
}

// The manager's pass: one entry leaves the queue per pass, run by its own task thread.
TEST(UploadManagerChild, Pass) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    krvCloudUploadManagerHold(1); // the test runs the tasks and reads the queue itself
    krvCloudInit(3, "ignored");
    EXPECT_EQ(krvCloudUploadManagerPass(), 0); // nothing queued
    for (int i = 0; i < 2; ++i) {
        KIV_CONTAINER *entry = krvContainerCloudJobRequest();
        kivContainerSet(entry, KRV_UPLOAD_ENTRY_ATTEMPTS, KRV_UPLOAD_ATTEMPTS_MAX); // dropped unsent
        kivListAppend(krvCloudUploadQueue(), entry);
    }
    EXPECT_EQ(krvCloudUploadManagerPass(), 1);
    EXPECT_EQ(kivListCount(krvCloudUploadQueue()), 1u);
    EXPECT_EQ(krvCloudUploadManagerPass(), 1);
    EXPECT_EQ(kivListCount(krvCloudUploadQueue()), 0u);
    EXPECT_TRUE(kivtest::eventually([] { return krvCloudUploadActiveCount() == 0; }));
}

// The manager thread that krvCloudInit starts takes one entry a second of clock.
TEST(UploadManagerChild, ManagerThreadStartsOneTaskASecond) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    const char *manager = "CLOUD_UPLOAD_MA"; // the thread's name as the system keeps it
    kivtest::ManualClock clock;
    krvCloudInit(3, "ignored");
    ASSERT_TRUE(kivtest::eventually([&] { return kivClockWaitOfNamed(manager) != 0; }));
    for (int i = 0; i < 3; ++i) {
        KIV_CONTAINER *entry = krvContainerCloudJobRequest();
        kivContainerSet(entry, KRV_UPLOAD_ENTRY_ATTEMPTS, KRV_UPLOAD_ATTEMPTS_MAX); // dropped unsent
        kivListAppend(krvCloudUploadQueue(), entry);
    }
    for (uint32_t left : {2u, 1u, 0u}) {
        uint64_t wait = kivClockWaitOfNamed(manager);
        clock.advance(999);
        EXPECT_EQ(kivListCount(krvCloudUploadQueue()), left + 1); // not yet a second
        clock.advance(1);
        ASSERT_TRUE(kivtest::eventually([&] {
            uint64_t now = kivClockWaitOfNamed(manager);
            return now != 0 && now != wait;
        }));
        EXPECT_EQ(kivListCount(krvCloudUploadQueue()), left);
    }
}

// With 50 tasks running no entry leaves the queue; once one ends the next goes.
TEST(UploadManagerChild, FiftyTasksHoldTheQueue) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::TrustTestCa trust;
    FarmTestServer server;
    SampleFarm farm(server);
    // Every job state (255) waits until the test lets the tasks go.
    std::mutex lock;
    std::condition_variable released;
    bool go = false;
    server.on(KORVALIN_MSG_TYPE_CLOUD_CHANGE_JOB_STATE, [&](const FarmFrame &) {
        std::unique_lock<std::mutex> guard(lock);
        released.wait(guard, [&] { return go; });
        return FarmReply();
    });
    krvCloudUploadManagerHold(1);
    krvCloudInit(3, "ignored");
    for (int i = 0; i < 51; ++i) // straight to the render queue (0x200)
        kivListAppend(krvCloudUploadQueue(),
                      uploadEntry(server.port(), "QID-50-" + std::to_string(i), "", "", 0x200, 0));
    for (uint32_t i = 0; i < KRV_UPLOAD_TASKS_MAX; ++i) {
        ASSERT_EQ(krvCloudUploadManagerPass(), 1);
        // The task counts itself at its start.
        ASSERT_TRUE(kivtest::eventually([&] { return krvCloudUploadActiveCount() == i + 1; }));
    }
    EXPECT_EQ(krvCloudUploadManagerPass(), 0);
    EXPECT_EQ(kivListCount(krvCloudUploadQueue()), 1u);
    {
        std::lock_guard<std::mutex> guard(lock);
        go = true;
    }
    released.notify_all();
    ASSERT_TRUE(kivtest::eventually([] { return krvCloudUploadActiveCount() < KRV_UPLOAD_TASKS_MAX; }));
    EXPECT_EQ(krvCloudUploadManagerPass(), 1);
    EXPECT_EQ(kivListCount(krvCloudUploadQueue()), 0u);
    EXPECT_TRUE(kivtest::eventually([] { return krvCloudUploadActiveCount() == 0; }, 20000));
}

TEST(UploadManager, ManagerThreadStartsOneTaskASecond) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("UploadManagerChild.ManagerThreadStartsOneTaskASecond", {}, &out))
        << out;
}

TEST(UploadManager, FiftyTasksHoldTheQueue) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("UploadManagerChild.FiftyTasksHoldTheQueue", {}, &out)) << out;
}

// The farm never answers the copy status (215): twelve asks 15 s of clock
// apart, then the job's state is 10 and its folder stays.
TEST(UploadManagerChild, FarmCopyWithoutStatus) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::TrustTestCa trust;
    FarmTestServer server;
    SampleFarm farm(server);
    kivtest::FarmProjectStore store(server); // no copy status queued: it hangs up
    krvCloudUploadManagerHold(1);
    krvCloudInit(3, "ignored");
    kivtest::TempDir project;
    kivtest::writeFile(project.file("scene.bin"), "scene");
    KIV_CONTAINER *operation = krvCloudOpCreate(kHost, server.port());
    ASSERT_NE(operation, nullptr);
    KIV_CONTAINER *entry =
        uploadEntry(server.port(), "QID-COPY", project.path(), textOf(operation, KRV_CLOUD_OPERATION_ID),
                    0x10, KRV_UPLOAD_FLAG_FARM_COPY);
    const size_t from = server.requestCount();
    {
        kivtest::FastClock fast(100); // 165 s of asking
        krvCloudUploadTask(entry);
    }
    EXPECT_EQ(requestsOf(server, from, KORVALIN_MSG_TYPE_SYNCTHING_PROJECT_STATUS), 12u);
    EXPECT_EQ(statesSince(server, from, "QID-COPY"), std::vector<uint32_t>{10});
    EXPECT_TRUE(kivtest::exists(project.file("scene.bin")));
}

TEST(UploadManager, FarmCopyWithoutStatus) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("UploadManagerChild.FarmCopyWithoutStatus", {}, &out)) << out;
}

// End to end: a job approved for a plain transfer sends its project folder
// through the transfer engine over packet streams and waits for the outcome;
// the file server holds every byte, the task sets no state, and the folder
// goes afterwards.
TEST(UploadManagerChild, PlainTransferMovesTheProject) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::ProjectFarm f;
    const uint16_t port = f.server.port();
    kivtest::TempDir project;
    kivtest::writeFile(project.file("scene.ma"), std::string(300000, 's'));
    kivtest::writeFile(project.file("tex/wood.png"), "wood");
    KIV_CONTAINER *operation = krvCloudOpCreate(kHost, port);
    ASSERT_NE(operation, nullptr);
    KIV_CONTAINER *entry =
        uploadEntry(port, "QID-PLAIN", project.path(), textOf(operation, KRV_CLOUD_OPERATION_ID), 0x10, 0);
    kivContainerSetString(entry, KRV_UPLOAD_ENTRY_TARGET, "/farm/projects/QID-PLAIN");
    const size_t from = f.server.farm().requestCount();
    {
        kivtest::FastClock fast(10); // the engine's rounds and the direct wait's steps
        krvCloudUploadTask(entry);
    }
    std::vector<kivtest::UdmRegistered> registered = f.server.registered();
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].source, project.path());
    EXPECT_EQ(registered[0].target, "/farm/projects/QID-PLAIN");
    uint64_t announced = f.announced(registered[0].udmId);
    std::string held = f.files.uploaded(registered[0].udmId);
    EXPECT_GT(announced, 0u);
    EXPECT_EQ(held.size(), announced); // every byte of the packed project arrived
    EXPECT_EQ(f.count(from, KORVALIN_MSG_TYPE_CLOUD_CHANGE_JOB_STATE), 0u);
    EXPECT_FALSE(kivtest::exists(project.file("scene.ma"))); // the transfer returned 1
}

TEST(UploadManager, PlainTransferMovesTheProject) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("UploadManagerChild.PlainTransferMovesTheProject", {}, &out)) << out;
}

// A project folder named with an apostrophe: the job carries the farm's
// cleaned text (U+2019, no such folder here); the upload reads the folder the
// submission kept under the user's name.
TEST(UploadManagerChild, TheUploadReadsTheFolderAsTheUserNamedIt) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::ProjectFarm f;
    const uint16_t port = f.server.port();
    kivtest::TempDir dir;
    const std::string project = dir.file("Bob's shots");
    kivtest::writeFile(project + "/scene.ma", std::string(300000, 's'));
    KIV_CONTAINER *operation = krvCloudOpCreate(kHost, port);
    ASSERT_NE(operation, nullptr);
    KIV_CONTAINER *entry = uploadEntry(port, "QID-APOS", dir.file("Bob\xE2\x80\x99s shots"),
                                       textOf(operation, KRV_CLOUD_OPERATION_ID), 0x10, 0);
    kivContainerSetString(entry, KRV_UPLOAD_ENTRY_TARGET, "/farm/projects/QID-APOS");
    krvCloudUploadLocalFolderSet("QID-APOS", project.c_str());
    {
        kivtest::FastClock fast(10); // the engine's rounds and the direct wait's steps
        krvCloudUploadTask(entry);
    }
    std::vector<kivtest::UdmRegistered> registered = f.server.registered();
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].source, project);
    const uint64_t announced = f.announced(registered[0].udmId);
    EXPECT_GT(announced, 0u);
    EXPECT_EQ(f.files.uploaded(registered[0].udmId).size(), announced);
    EXPECT_EQ(krvCloudUploadLocalFolder("QID-APOS"), "") << "forgotten after the job's last attempt";
}

TEST(UploadManager, TheUploadReadsTheFolderAsTheUserNamedIt) {
    std::string out;
    EXPECT_TRUE(
        kivtest::runTestInChild("UploadManagerChild.TheUploadReadsTheFolderAsTheUserNamedIt", {}, &out))
        << out;
}

// End to end: a job approved for smart sync asks the farm (459), which names
// a folder inside the project; the project's bytes go to the file server by
// the transfer on the same connection, waiting for the outcome, and only then
// is the job in the render queue (state 9, its notification queued).
TEST(UploadManagerChild, SmartSyncMovesTheProject) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::ProjectFarm f;
    const uint16_t port = f.server.port();
    kivtest::TempDir project;
    kivtest::writeFile(project.file("shots/scene.ma"), std::string(300000, 's'));
    kivtest::writeFile(project.file("shots/tex/wood.png"), "wood");
    kivtest::writeFile(project.file("notes.txt"), "not in the shots folder");
    f.store.queueSmartSync({{KRV_CLOUD_STATUS_OK, project.file("shots")}});
    KIV_CONTAINER *operation = krvCloudOpCreate(kHost, port);
    ASSERT_NE(operation, nullptr);
    KIV_CONTAINER *entry =
        uploadEntry(port, "QID-SMART", project.path(), textOf(operation, KRV_CLOUD_OPERATION_ID), 0x10,
                    KRV_UPLOAD_FLAG_SMART_SYNC | KRV_UPLOAD_FLAG_SYNC_CREATE);
    kivContainerSetString(entry, KRV_UPLOAD_ENTRY_SYNC_SOURCE, "SMART-QID");
    drainNotices();
    const size_t from = f.server.farm().requestCount();
    {
        kivtest::FastClock fast(10); // the engine's rounds and the direct wait's steps
        krvCloudUploadTask(entry);
    }
    EXPECT_EQ(f.count(from, KORVALIN_MSG_TYPE_CLOUD_SMART_SYNC), 1u);
    EXPECT_EQ(statesSince(f.server.farm(), from, "QID-SMART"), (std::vector<uint32_t>{1, 9}));
    EXPECT_EQ(drainNotices(),
              std::vector<std::string>{"Upload completed successfully. Adding to render queue"});
    std::vector<kivtest::UdmRegistered> registered = f.server.registered();
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].source, project.file("shots")); // the folder the farm named
    EXPECT_EQ(registered[0].target, "/farm/projects/QID-SMART");
    uint64_t announced = f.announced(registered[0].udmId);
    EXPECT_GT(announced, 0u);
    EXPECT_EQ(f.files.uploaded(registered[0].udmId).size(), announced); // every byte arrived
    EXPECT_FALSE(kivtest::exists(project.file("notes.txt")));           // deleted after the upload
    EXPECT_EQ(kivListCount(krvCloudUploadQueue()), 0u);
}

TEST(UploadManager, SmartSyncMovesTheProject) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("UploadManagerChild.SmartSyncMovesTheProject", {}, &out)) << out;
}

// End to end: a job approved for a sync profile (0x80, with 0x4 the update
// that follows) makes the profile from the whole folder; a later job's update
// (0x4) sends only the new and modified files, byte for byte, and the farm
// then holds the folder's signature.
TEST(UploadManagerChild, SyncProfileCreateThenUpdateMovesTheBytes) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivtest::ProjectFarm f;
    const uint16_t port = f.server.port();
    kivtest::TempDir project;
    kivtest::writeFile(project.file("a.txt"), "alpha");
    kivtest::writeFile(project.file("sub/b.txt"), "bravo");
    kivtest::writeFile(project.file("keep.txt"), "keep");
    const std::string sent = "Upload completed successfully. Adding to render queue";
    // One task of a job: its upload flags, what it sent, the states it set.
    auto run = [&](const std::string &qid, uint32_t uploadFlags) {
        KIV_CONTAINER *operation = krvCloudOpCreate(kHost, port);
        EXPECT_NE(operation, nullptr);
        KIV_CONTAINER *entry =
            uploadEntry(port, qid, project.path(), operation ? textOf(operation, KRV_CLOUD_OPERATION_ID) : "",
                        0, uploadFlags);
        kivContainerSetString(entry, KRV_UPLOAD_ENTRY_SYNC_SOURCE, "SYNC-1"); // the store's first profile
        kivContainerSetString(entry, KRV_UPLOAD_ENTRY_SYNC_NAME, project.path().c_str());
        drainNotices();
        const size_t from = f.server.farm().requestCount();
        kivtest::FastClock fast(10); // the engine's rounds and the waits for the uploads
        krvCloudUploadTask(entry);
        return statesSince(f.server.farm(), from, qid);
    };

    size_t registered = f.server.registered().size();
    EXPECT_EQ(run("QID-CREATE", KRV_UPLOAD_FLAG_SYNC_CREATE | KRV_UPLOAD_FLAG_SYNC_UPDATE),
              (std::vector<uint32_t>{1, 2, 9}));
    ASSERT_EQ(f.store.created(), std::vector<std::string>{"SYNC-1"});
    std::map<std::string, std::string> packs = f.uploads(registered);
    ASSERT_EQ(packs.size(), 1u); // the whole folder as one pack
    EXPECT_EQ(packs.begin()->first, project.path());
    EXPECT_FALSE(packs.begin()->second.empty());
    std::vector<std::string> notices = drainNotices();
    EXPECT_EQ(notices.back(), sent);

    // Modified, new and removed files: only the first two travel.
    kivtest::writeFile(project.file("sub/b.txt"), "bravo-2");
    kivtest::writeFile(project.file("c.txt"), "charlie");
    ASSERT_TRUE(kivFileDelete(project.file("keep.txt").c_str()));
    registered = f.server.registered().size();
    EXPECT_EQ(run("QID-UPDATE", KRV_UPLOAD_FLAG_SYNC_UPDATE), (std::vector<uint32_t>{2, 9}));
    EXPECT_EQ(f.uploads(registered),
              (std::map<std::string, std::string>{{project.file("c.txt"), "charlie"},
                                                  {project.file("sub/b.txt"), "bravo-2"}}));
    Record signature(krvCloudSyncSignature(project.path().c_str(), nullptr));
    kivtest::FarmProfile held = f.store.profile("SYNC-1");
    EXPECT_EQ(held.userShaq, textOf(signature.c, 0x70000));
    EXPECT_EQ(held.files, kivtest::signatureKeys(signature.c));
    EXPECT_EQ(held.files.count("keep.txt"), 0u);
    notices = drainNotices();
    EXPECT_EQ(notices.back(), sent);
    EXPECT_EQ(kivListCount(krvCloudUploadQueue()), 0u);
}

TEST(UploadManager, SyncProfileCreateThenUpdateMovesTheBytes) {
    std::string out;
    EXPECT_TRUE(
        kivtest::runTestInChild("UploadManagerChild.SyncProfileCreateThenUpdateMovesTheBytes", {}, &out))
        << out;
}

TEST(UploadManager, Pass) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("UploadManagerChild.Pass", {}, &out)) << out;
}

TEST(UploadManager, Attempts) {
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("UploadManagerChild.Attempts", {}, &out)) << out;
}

TEST(UploadManager, StateSetWithoutFarmIsNoConnection) {
    int port = kivtest::closedLoopbackPort();
    kivtest::FastClock fast(50); // the connection's retries, a second apart
    EXPECT_EQ(krvCloudJobProgressStateSet(kHost, uint16_t(port), "Q", "J", 9),
              KRV_CLOUD_STATUS_NO_CONNECTION);
    EXPECT_EQ(krvCloudJobProgressStateSet(nullptr, uint16_t(port), "Q", "J", 9),
              KRV_CLOUD_STATUS_NO_CONNECTION);
}
