// The transfer engine's threads against the file-server fixture under a hand-
// driven clock: an upload and a download through every state to their
// callback, the staging, slot and manage-check edge cases as one table, a
// direct transfer, refusing and stalled servers, and the finishing rules that
// keep a record while another thread owns it.
#include "transfer/cloudApiUdmEngine.h"

#include "cloudApiNet.h"
#include "cloudApiPorts.h"
#include "cloudApiTransfer.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiUdmClient.h"
#include "transfer/cloudApiUdmCompress.h"

#include "FileServerFixture.h"
#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivranePackedFile.h"
#include "KivraneTlsPolicy.h"
#include "KorvalinContainers.h"
#include "TestSupport.h"
#include "korvalin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using kivtest::FileServer;
using kivtest::ManualClock;
using kivtest::TempDir;

namespace {

using Done = kivtest::UdmCompletion;
const auto onDone = kivtest::udmCompletion;

// The test bodies standing in for protocol 0: they note the state they were
// started in and end the data phase as a packet stream would.
std::atomic<uint32_t> bodyState{0};
std::atomic<int> bodyRuns{0};
std::string downloadPayload; // copied to the target as the received file

void uploadBody(KIV_CONTAINER *record) {
    bodyState = KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_STATE);
    ++bodyRuns;
    kivContainerSetUint64(record, KRV_UDM_TRANSFER_DONE_BYTES,
                          KIV_CONTAINER_GET_UINT64(record, KRV_UDM_TRANSFER_TOTAL_BYTES));
    kivContainerSet(record, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_COMPLETE);
    kivContainerFlagClear2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_GRANTED); // the data phase is over
}

void downloadBody(KIV_CONTAINER *record) {
    bodyState = KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_STATE);
    ++bodyRuns;
    std::string serverFile = KIV_CONTAINER_GET_STR(record, KRV_UDM_TRANSFER_WORK_FILE);
    std::string local = std::string(KIV_CONTAINER_GET_STR(record, KRV_UDM_TRANSFER_TARGET)) + "/" +
                        serverFile.substr(serverFile.rfind('/') + 1);
    kivtest::writeFile(local, kivtest::readFile(downloadPayload));
    kivContainerSetString(record, KRV_UDM_TRANSFER_WORK_FILE, local.c_str());
    kivContainerSet(record, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_DECOMPRESS_WAIT);
    kivContainerFlagClear2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_GRANTED);
    krvCloudUdmDecompressQueue(record);
}

// The engine's five long-lived threads.
const char *const kEngineThreads[] = {"UDM_CLIENT_MANAGE_CHECK_THREAD", "UDM_CLIENT_COMP_DECOMP_THREAD",
                                      "UDM_CLIENT_DELAY_FREE_THREAD", "UDM_CLIENT_MAIN_THREAD",
                                      "UDM_CLIENT_STAGING_THREAD"};

// An upload body that holds its transfer thread until the test lets it go.
std::atomic<bool> heldBodyIn{false};
std::atomic<bool> heldBodyGo{false};

void heldUploadBody(KIV_CONTAINER *record) {
    heldBodyIn = true;
    EXPECT_TRUE(kivtest::eventually([] { return heldBodyGo.load(); }));
    uploadBody(record);
}

KIV_LIST *listOf(KRV_UDM_LIST which) {
    return krvCloudUdmList(which);
}

uint32_t countOf(KRV_UDM_LIST which) {
    return kivListCount(listOf(which));
}

// Empties every list of the engine; the records no list owns are freed here.
void clearLists() {
    kivListClear(listOf(KRV_UDM_COMPRESS_LIST));
    kivListClear(listOf(KRV_UDM_DECOMPRESS_LIST));
    for (KRV_UDM_LIST owning :
         {KRV_UDM_STAGING_UPLOADS, KRV_UDM_STAGING_DOWNLOADS, KRV_UDM_UPLOAD_QUEUE, KRV_UDM_DOWNLOAD_QUEUE})
        kivListClear(listOf(owning));
    while (void *record = kivListPop(listOf(KRV_UDM_DELAY_FREE_LIST)))
        kivContainerFree(static_cast<KIV_CONTAINER *>(record), __FILE__, __LINE__);
}

KIV_CONTAINER *entry() {
    return krvCloudUdmServerEntry("127.0.0.1");
}

void resetEntry() {
    for (KIV_CONTAINER_OID oid : {KRV_UDM_SERVER_UPLOADS, KRV_UDM_SERVER_DOWNLOADS,
                                  KRV_UDM_SERVER_UPLOAD_BACKOFF, KRV_UDM_SERVER_DOWNLOAD_BACKOFF})
        kivContainerSet(entry(), oid, 0);
}

uint32_t field(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    return KIV_CONTAINER_GET_UINT(record, oid);
}

// The live record of that queue id, or null.
KIV_CONTAINER *live(bool download, const char *queueId) {
    return krvCloudUdmFindByJob(download, queueId);
}

uint32_t stateOf(bool download, const char *queueId) {
    KIV_CONTAINER *record = live(download, queueId);
    return record ? field(record, KRV_UDM_TRANSFER_STATE) : 99;
}

// Everything the engine started has ended and nothing is counted on the server.
void expectAllBackAtZero() {
    ASSERT_TRUE(kivtest::eventually([] {
        KRV_UDM_THREAD_COUNTS counts = krvCloudUdmThreadCounts();
        return counts.staging == 0 && counts.transfers == 0 && counts.packing == 0;
    }));
    EXPECT_EQ(field(entry(), KRV_UDM_SERVER_UPLOADS), 0u);
    EXPECT_EQ(field(entry(), KRV_UDM_SERVER_DOWNLOADS), 0u);
}

class UdmEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        kivTlsSetCaFile(kivtest::testPki().ca.caFile().c_str());
        krvCloudSetConnectTimeout(1);
        krvCloudUdmInit(3);
        krvCloudUdmEngineStop();
        clearLists();
        resetEntry();
        krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, server_.port());
        krvCloudUdmSetWorkFolder(work_.path().c_str());
        krvCloudInstallPathSet(kivtest::programFolder().c_str());
        krvCloudUdmSetBody(0, 0, uploadBody);
        krvCloudUdmSetBody(1, 0, downloadBody);
        bodyState = 0;
        bodyRuns = 0;
    }
    void TearDown() override {
        krvCloudUdmEngineStop();
        krvCloudUdmSetBody(0, 0, nullptr);
        krvCloudUdmSetBody(1, 0, nullptr);
        clearLists();
        resetEntry();
        krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, 0);
        krvCloudSetConnectTimeout(0);
        kivTlsSetCaFile("");
    }

    KRV_CLOUD_STATUS queue(int download, const char *queueId, const std::string &source,
                           const std::string &target, uint32_t flags = 0) {
        return krvCloudUdmClientTransfer("127.0.0.1", server_.port(), download, 1, 10, queueId, nullptr,
                                         nullptr, "CID", "UID", "LID", source.c_str(), target.c_str(), onDone,
                                         &done_, 7, nullptr, flags);
    }
    // A hand-made registered record in its queue, with the callback.
    KIV_CONTAINER *put(const std::string &udmId, bool download, uint32_t state) {
        KIV_CONTAINER *record = kivtest::udmRecord(udmId, server_.port(), download, state);
        kivContainerSet(record, KRV_UDM_TRANSFER_CALLBACK, uint64_t(reinterpret_cast<uintptr_t>(onDone)));
        kivContainerSet(record, KRV_UDM_TRANSFER_CALLBACK_DATA,
                        uint64_t(reinterpret_cast<uintptr_t>(&done_)));
        krvCloudUdmServerEntry("127.0.0.1");
        kivListAppend(listOf(download ? KRV_UDM_DOWNLOAD_QUEUE : KRV_UDM_UPLOAD_QUEUE), record);
        return record;
    }
    // Moves the clock `stepMs` at a time while the staging thread sleeps and no
    // registration is on the wire, until `done` holds. When `roundThread` is
    // named, that thread must sleep on the clock too, with time left: the clock
    // then stands still while its round is on the wire, however long a loaded
    // machine takes over it. False once the clock could not be moved for 30 s
    // of real time (the engine is stuck), or after fifteen minutes of clock
    // time: many steps may take long on a loaded machine, so the whole drive
    // has no real-time bound of its own.
    bool drive(ManualClock &clock, const std::function<bool()> &done, uint64_t stepMs = 100,
               const char *roundThread = nullptr) {
        const uint64_t clockLimit = kivClockMonoMs() + 15 * 60000;
        auto moved = std::chrono::steady_clock::now();
        while (!done()) {
            if (kivClockMonoMs() > clockLimit ||
                std::chrono::steady_clock::now() - moved > std::chrono::seconds(30))
                return done();
            // A registration under way gets real time, unless it waits on the clock itself.
            bool registering =
                krvCloudUdmThreadCounts().staging != 0 && kivClockWaitOfNamed("UDM_STAGING_THR") == 0;
            // Moved only while the queue pass's wait has time left: a pass
            // that is due but not yet running on a busy machine would
            // otherwise see clock time it never waited for.
            const uint64_t due = kivClockWaitDeadlineOfNamed("UDM_CLIENT_STAG");
            const bool roundAsleep =
                !roundThread || kivClockWaitDeadlineOfNamed(roundThread) > kivClockMonoMs();
            if (due > kivClockMonoMs() && !registering && roundAsleep) {
                clock.advance(stepMs);
                moved = std::chrono::steady_clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Lets `ms` of clock time pass the same way.
    void pass(ManualClock &clock, uint64_t ms, uint64_t stepMs = 100) {
        uint64_t until = kivClockMonoMs() + ms;
        ASSERT_TRUE(drive(
            clock, [&] { return kivClockMonoMs() >= until; }, stepMs));
    }

    FileServer server_;
    TempDir work_;
    TempDir files_;
    Done done_;
};

} // namespace

// The program's end stops the engine within a bound: its five threads end
// and are joined, and none of its threads is left running.
TEST_F(UdmEngine, StopWithinEndsAndJoinsEveryThread) {
    krvCloudUdmEngineStart();
    ASSERT_TRUE(kivtest::eventually([] { return kivtest::liveThreadsNamed("UDM_CLIENT_MAIN_THREAD") == 1; }));
    EXPECT_EQ(krvCloudUdmEngineStopWithin(30000), 1);
    EXPECT_EQ(krvCloudUdmEngineRunning(), 0);
    for (const char *name : kEngineThreads)
        EXPECT_EQ(kivtest::liveThreadsNamed(name), 0) << name;
    // A stopped engine starts again.
    krvCloudUdmEngineStart();
    EXPECT_EQ(krvCloudUdmEngineRunning(), 1);
}

// Either stop waits on the clock for a transfer thread that still runs, and
// returns once it ends: the thread's end wakes it, the clock standing still.
TEST_F(UdmEngine, AStopWaitsOnTheClockForARunningTransferAndReturnsWhenItEnds) {
    struct Case {
        const char *name;
        int (*stop)();
    };
    const Case cases[] = {
        {"UDM-STOP",
         [] {
             krvCloudUdmEngineStop();
             return 1;
         }},
        {"UDM-STOPWITHIN", [] { return krvCloudUdmEngineStopWithin(30000); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        heldBodyIn = false;
        heldBodyGo = false;
        krvCloudUdmSetBody(0, 0, heldUploadBody);
        ManualClock clock;
        put(c.name, false, KRV_UDM_STATE_UPLOAD_READY);
        krvCloudUdmEngineStart();
        ASSERT_TRUE(drive(clock, [] { return heldBodyIn.load(); }));

        std::atomic<int> stopped{-1};
        std::thread stopper([&] { stopped = c.stop(); });
        // The five long-lived threads are gone: the stop waits for the transfer alone.
        EXPECT_TRUE(kivtest::eventually([] {
            int live = 0;
            for (const char *name : kEngineThreads)
                live += kivtest::liveThreadsNamed(name);
            return live == 0;
        }));
        EXPECT_TRUE(clock.waitForWaiters({stopper}));
        EXPECT_EQ(stopped.load(), -1);
        const uint64_t before = kivClockMonoMs();
        heldBodyGo = true;
        const bool returned = kivtest::eventually([&] { return stopped.load() != -1; });
        EXPECT_TRUE(returned);
        if (!returned) kivClockReset(); // let a stop waiting on the stopped clock end
        stopper.join();
        EXPECT_EQ(stopped.load(), 1);
        EXPECT_EQ(kivClockMonoMs(), before);
        EXPECT_EQ(krvCloudUdmEngineRunning(), 0);
        EXPECT_EQ(krvCloudUdmThreadCounts().transfers, 0u);
        clearLists();
        resetEntry();
    }
}

TEST_F(UdmEngine, UploadGoesFromQueuedToCompleteWithOneCallbackAndIsFreed120sLater) {
    std::string source = files_.file("scene.ma");
    kivtest::writeFile(source, std::string(200000, 's') + "scene");
    ManualClock clock;
    krvCloudUdmEngineStart();
    ASSERT_EQ(queue(0, "JOB-UP", source, "/farm/up"), KRV_CLOUD_STATUS_OK);
    ASSERT_TRUE(drive(clock, [&] { return done_.count() == 1; }));

    ASSERT_EQ(server_.registered().size(), 1u);
    std::string udmId = server_.registered()[0].udmId;
    EXPECT_EQ(server_.requests()[0].operation, uint32_t(UDM_OP_REGISTER));
    EXPECT_EQ(server_.requests()[0].state, KRV_UDM_STATE_QUEUED);
    // Compress wait, compressing, encrypting (reported only), ready; then the body
    // ran in state 5 and the callback saw 20.
    EXPECT_EQ(server_.reportedStates(udmId), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(bodyState.load(), KRV_UDM_STATE_UPLOADING);
    EXPECT_EQ(done_.state, KRV_UDM_STATE_COMPLETE);
    EXPECT_EQ(done_.flags & KRV_UDM_FLAG_CANCELLED, 0u);
    EXPECT_TRUE(kivtest::folderNames(work_.path()).empty()); // the working file went with the record
    EXPECT_TRUE(kivtest::exists(source));
    EXPECT_EQ(countOf(KRV_UDM_UPLOAD_QUEUE), 0u);
    ASSERT_EQ(countOf(KRV_UDM_DELAY_FREE_LIST), 1u);

    // The release thread's passes a second apart: the clock stands still while
    // a pass is due, so a loaded machine does not count against the record.
    ASSERT_TRUE(drive(
        clock, [&] { return countOf(KRV_UDM_DELAY_FREE_LIST) == 0; }, 1000, "UDM_CLIENT_DELAY_FREE_THREAD"));
    uint64_t keptMs = kivClockMonoMs() - done_.atMs;
    EXPECT_GE(keptMs, 120000u);
    EXPECT_LE(keptMs, 123000u);
    EXPECT_EQ(done_.count(), 1);
    expectAllBackAtZero();
}

TEST_F(UdmEngine, DownloadIsReceivedUnpackedAndCompleted) {
    // The server's file: a folder archived by zrp and encrypted with its passphrase.
    std::string frames = files_.file("frames");
    ASSERT_EQ(mkdir(frames.c_str(), 0755), 0);
    kivtest::writeFile(frames + "/f0001.exr", std::string(5000, 'x'));
    std::string archive = files_.file("frames.tar.gz");
    ASSERT_EQ(
        kivtest::runProgram({kivtest::programFolder() + "/zrp", "--zip", frames, "--outputFile", archive}),
        0);
    downloadPayload = files_.file("frames.tar.gz.enc");
    ASSERT_EQ(kivEncryptFile(archive.c_str(), downloadPayload.c_str(), "file-server-pass"), 1);
    server_.setDownloadFile("/farm/jobs/J1/frames.tar.gz.enc", 1234);
    TempDir target;

    ManualClock clock;
    krvCloudUdmEngineStart();
    ASSERT_EQ(queue(1, "JOB-DOWN", "/farm/jobs/J1/frames", target.path()), KRV_CLOUD_STATUS_OK);
    std::vector<uint32_t> seen;
    auto note = [&] {
        uint32_t state = stateOf(true, "JOB-DOWN");
        if (state != 99 && (seen.empty() || seen.back() != state)) seen.push_back(state);
        return done_.count() == 1;
    };
    ASSERT_TRUE(drive(clock, note, 10));
    EXPECT_EQ(server_.requests()[0].state, KRV_UDM_STATE_QUEUED);
    EXPECT_EQ(bodyState.load(), KRV_UDM_STATE_DOWNLOADING);
    std::vector<uint32_t> unpacking(seen.end() - std::min<size_t>(seen.size(), 3), seen.end());
    EXPECT_EQ(unpacking, (std::vector<uint32_t>{17, 18, 20}));
    EXPECT_EQ(done_.state, KRV_UDM_STATE_COMPLETE);
    EXPECT_EQ(done_.flags & KRV_UDM_FLAG_CANCELLED, 0u);
    // Decrypted, extracted into target/<source name>, both working files gone.
    EXPECT_EQ(kivtest::readFile(target.file("frames/frames/f0001.exr")), std::string(5000, 'x'));
    EXPECT_EQ(kivtest::folderNames(target.path()), (std::vector<std::string>{"frames"}));
    expectAllBackAtZero();
}

// ---- Edge cases, one row each ------------------------------------------------------

class UdmEngineEdge;
struct EdgeCase {
    const char *name;
    std::function<void(UdmEngineEdge &, ManualClock &)> run;
};

class UdmEngineEdge : public UdmEngine, public ::testing::WithParamInterface<EdgeCase> {
  public:
    using UdmEngine::drive;
    using UdmEngine::pass;
    using UdmEngine::put;
    using UdmEngine::queue;
    FileServer &server() { return server_; }
    Done &done() { return done_; }
    const TempDir &work() { return work_; }
    std::string file(const std::string &name) {
        std::string path = files_.file(name);
        kivtest::writeFile(path, "data of " + name);
        return path;
    }
    // The clock times of that operation's requests for the id.
    std::vector<uint64_t> times(uint32_t operation, const std::string &udmId = "") {
        std::vector<uint64_t> at;
        for (const kivtest::UdmRequest &request : server_.requests())
            if (request.operation == operation && (udmId.empty() || request.udmId == udmId))
                at.push_back(request.atMs);
        return at;
    }
};

const EdgeCase kEdgeCases[] = {
    {"UnreachableServerStaysStagedAndNothingIsCounted",
     [](UdmEngineEdge &t, ManualClock &clock) {
         ASSERT_EQ(t.queue(0, "Q-UNREACHABLE", t.file("a.bin"), "/farm/a"), KRV_CLOUD_STATUS_OK);
         t.server().setReachable(false);
         size_t before = t.server().farm().requestCount();
         krvCloudUdmEngineStart();
         // Two staging workers tried three connections each.
         ASSERT_TRUE(t.drive(clock, [&] { return t.server().farm().requestCount() >= before + 6; }));
         auto *staged = static_cast<KIV_CONTAINER *>(kivListFirst(listOf(KRV_UDM_STAGING_UPLOADS)));
         ASSERT_NE(staged, nullptr);
         EXPECT_EQ(field(staged, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS), 0u);
         EXPECT_EQ(field(staged, KRV_UDM_TRANSFER_NEXT_ATTEMPT), 0u);
         EXPECT_EQ(t.server().count(UDM_OP_REGISTER), 0u);
         t.server().setReachable(true);
         ASSERT_TRUE(t.drive(clock, [&] { return t.done().count() == 1; }));
         EXPECT_EQ(t.server().count(UDM_OP_REGISTER), 1u);
     }},
    {"ElevenUnansweredRegistrationsSixtySecondsApartThenDroppedWithoutCallback",
     [](UdmEngineEdge &t, ManualClock &clock) {
         t.server().setRegister(FileServer::Register::NoAnswer);
         ASSERT_EQ(t.queue(1, "Q-NOANSWER", "/farm/x", t.work().path()), KRV_CLOUD_STATUS_OK);
         krvCloudUdmEngineStart();
         ASSERT_TRUE(t.drive(
             clock, [] { return countOf(KRV_UDM_STAGING_DOWNLOADS) == 0; }, 1000));
         std::vector<uint64_t> at = t.times(UDM_OP_REGISTER);
         ASSERT_EQ(at.size(), 11u);
         for (size_t i = 1; i < at.size(); ++i)
             EXPECT_GE(at[i] - at[i - 1], 60000u) << "attempt " << i;
         EXPECT_EQ(countOf(KRV_UDM_DOWNLOAD_QUEUE), 0u);
         t.pass(clock, 5000);
         EXPECT_EQ(t.done().count(), 0);
     }},
    {"BackOffOfThirtySecondsHoldsUploadSlotsOnlyAndThenEnds",
     [](UdmEngineEdge &t, ManualClock &clock) {
         t.server().setSlotFor(false, FileServer::Slot::Refuse, 30);
         t.server().setSlotFor(true, FileServer::Slot::Refuse, 0);
         t.put("UDM-UP30", false, KRV_UDM_STATE_UPLOAD_READY);
         t.put("UDM-DOWN30", true, KRV_UDM_STATE_QUEUED);
         krvCloudUdmEngineStart();
         // The slot requests are the main thread's rounds: the clock waits for each.
         ASSERT_TRUE(t.drive(
             clock, [&] { return t.times(UDM_OP_SLOT, "UDM-UP30").size() == 2; }, 100, "UDM_CLIENT_MAIN"));
         std::vector<uint64_t> uploads = t.times(UDM_OP_SLOT, "UDM-UP30");
         // The back-off ends at a whole second: 30 s after the second the refusal came in.
         EXPECT_GE(uploads[1] - uploads[0], 29000u);
         EXPECT_LE(uploads[1] - uploads[0], 40000u);
         // Downloads were asked for meanwhile, round after round.
         size_t downloads = 0;
         for (uint64_t at : t.times(UDM_OP_SLOT, "UDM-DOWN30"))
             downloads += at > uploads[0] && at < uploads[1];
         EXPECT_GE(downloads, 5u);
     }},
    {"ServerLimitZeroNeverStarts",
     [](UdmEngineEdge &t, ManualClock &clock) {
         kivContainerSet(t.put("UDM-L0UP", false, KRV_UDM_STATE_UPLOAD_READY), KRV_UDM_TRANSFER_SERVER_LIMIT,
                         0);
         kivContainerSet(t.put("UDM-L0DOWN", true, KRV_UDM_STATE_QUEUED), KRV_UDM_TRANSFER_SERVER_LIMIT, 0);
         krvCloudUdmEngineStart();
         t.pass(clock, 5000);
         EXPECT_EQ(t.server().count(UDM_OP_SLOT), 0u);
         EXPECT_EQ(stateOf(false, "UDM-L0UP"), KRV_UDM_STATE_UPLOAD_READY);
         EXPECT_EQ(stateOf(true, "UDM-L0DOWN"), KRV_UDM_STATE_QUEUED);
         EXPECT_EQ(bodyRuns.load(), 0);
     }},
    {"CancelledUploadInCompressWaitIsFinishedUncompressed",
     [](UdmEngineEdge &t, ManualClock &clock) {
         t.server().setPackLimit(0); // it waits in the compress list
         ASSERT_EQ(t.queue(0, "Q-CANCEL1", t.file("c.bin"), "/farm/c"), KRV_CLOUD_STATUS_OK);
         krvCloudUdmEngineStart();
         ASSERT_TRUE(t.drive(clock, [] { return countOf(KRV_UDM_COMPRESS_LIST) == 1; }));
         EXPECT_EQ(stateOf(false, "Q-CANCEL1"), KRV_UDM_STATE_COMPRESS_WAIT);
         EXPECT_EQ(krvCloudUdmCancel(nullptr, "Q-CANCEL1"), 1u);
         ASSERT_TRUE(t.drive(clock, [&] { return t.done().count() == 1; }));
         EXPECT_EQ(t.done().state, KRV_UDM_STATE_COMPLETE);
         EXPECT_NE(t.done().flags & KRV_UDM_FLAG_CANCELLED, 0u);
         EXPECT_EQ(t.done().reason, "User request cancel");
         EXPECT_EQ(countOf(KRV_UDM_COMPRESS_LIST), 0u);
         EXPECT_EQ(t.server().reportedStates(t.server().registered()[0].udmId), std::vector<uint32_t>{1});
         EXPECT_TRUE(kivtest::folderNames(t.work().path()).empty());
     }},
    {"UnconfirmedDirectRecordStaysInStateTwenty",
     [](UdmEngineEdge &t, ManualClock &clock) {
         KIV_CONTAINER *record = t.put("UDM-DIRECT", true, KRV_UDM_STATE_COMPLETE);
         kivContainerSet(record, KRV_UDM_TRANSFER_CALLER_FLAGS, KRV_UDM_CALL_DIRECT);
         krvCloudUdmEngineStart();
         t.pass(clock, 5000);
         EXPECT_EQ(stateOf(true, "UDM-DIRECT"), KRV_UDM_STATE_COMPLETE);
         EXPECT_EQ(t.done().count(), 0);
         kivContainerFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WAITER_SAW);
         ASSERT_TRUE(t.drive(clock, [&] { return t.done().count() == 1; }));
     }},
    {"UnknownTwiceThenConfirmedResetsTheCounter",
     [](UdmEngineEdge &t, ManualClock &clock) {
         KIV_CONTAINER *record = t.put("UDM-LOST2", false, KRV_UDM_STATE_UPLOAD_READY);
         kivContainerSet(record, KRV_UDM_TRANSFER_SERVER_LIMIT, 0); // never granted
         kivContainerSet(record, KRV_UDM_TRANSFER_LAST_SEEN, uint32_t(kivTimeNowSecs() - 100));
         t.server().forget("UDM-LOST2");
         krvCloudUdmEngineStart();
         ASSERT_TRUE(t.drive(clock, [&] { return field(record, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS) == 2; }));
         std::vector<uint64_t> checks = t.times(UDM_OP_CHECK_LIST);
         ASSERT_EQ(checks.size(), 2u);
         EXPECT_GE(checks[1] - checks[0], 10000u);
         EXPECT_EQ(field(record, KRV_UDM_TRANSFER_FLAGS) & KRV_UDM_FLAG_CANCELLED, 0u);
         t.server().remember("UDM-LOST2");
         ASSERT_TRUE(t.drive(clock, [&] { return t.times(UDM_OP_CHECK_LIST).size() == 3; }));
         ASSERT_TRUE(t.drive(clock, [&] { return field(record, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS) == 0; }));
         EXPECT_GE(field(record, KRV_UDM_TRANSFER_LAST_SEEN) + 1, uint32_t(kivTimeNowSecs()));
         EXPECT_EQ(t.done().count(), 0);
     }},
    {"UnknownThreeTimesFailsTheTransfer",
     [](UdmEngineEdge &t, ManualClock &clock) {
         KIV_CONTAINER *record =
             t.put("UDM-LOST3", true, KRV_UDM_STATE_DOWNLOAD_READY); // not ready: protocol 0
         kivContainerSet(record, KRV_UDM_TRANSFER_LAST_SEEN, uint32_t(kivTimeNowSecs() - 100));
         t.server().forget("UDM-LOST3");
         krvCloudUdmEngineStart();
         ASSERT_TRUE(t.drive(clock, [&] { return t.done().count() == 1; }));
         EXPECT_EQ(t.times(UDM_OP_CHECK_LIST).size(), 3u);
         EXPECT_EQ(t.done().reason, "Transfer Id Not Found");
         EXPECT_NE(t.done().flags & KRV_UDM_FLAG_CANCELLED, 0u);
     }},
    {"GrantedProtocolsWithoutABodyEndTheirThreadAtOnce",
     [](UdmEngineEdge &t, ManualClock &clock) {
         kivContainerSet(t.put("UDM-P9", false, KRV_UDM_STATE_UPLOAD_READY), KRV_UDM_TRANSFER_PROTOCOL, 9);
         kivContainerSet(t.put("UDM-P4", true, KRV_UDM_STATE_QUEUED), KRV_UDM_TRANSFER_PROTOCOL, 4);
         krvCloudUdmEngineStart();
         ASSERT_TRUE(t.drive(clock, [&] {
             return stateOf(false, "UDM-P9") == KRV_UDM_STATE_UPLOADING &&
                    stateOf(true, "UDM-P4") == KRV_UDM_STATE_DOWNLOADING;
         }));
         t.pass(clock, 3000);
         expectAllBackAtZero();
         EXPECT_EQ(stateOf(false, "UDM-P9"), KRV_UDM_STATE_UPLOADING);
         EXPECT_EQ(stateOf(true, "UDM-P4"), KRV_UDM_STATE_DOWNLOADING);
         EXPECT_EQ(t.server().count(UDM_OP_SLOT), 2u); // granted once each, never asked again
         EXPECT_EQ(bodyRuns.load(), 0);
         EXPECT_EQ(krvCloudUdmCancel(nullptr, "UDM-P9") + krvCloudUdmCancel(nullptr, "UDM-P4"), 2u);
         ASSERT_TRUE(t.drive(clock, [&] { return t.done().count() == 2; }));
     }},
};

TEST_P(UdmEngineEdge, Holds) {
    ManualClock clock;
    GetParam().run(*this, clock);
    expectAllBackAtZero();
}

INSTANTIATE_TEST_SUITE_P(Rows, UdmEngineEdge, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase> &info) { return info.param.name; });

// ---- Direct transfers, refusing and stalled servers ------------------------------------------

TEST_F(UdmEngine, DirectTransferReturnsToItsCallerWhenDone) {
    struct Case {
        const char *name;
        int download;
        const char *passphrase; // the server's; none makes the encryption fail
        KRV_CLOUD_STATUS result;
        bool failed;
    };
    const Case cases[] = {
        {"download", 1, "file-server-pass", KRV_CLOUD_STATUS_OK, false},
        {"upload whose encryption fails", 0, "", KRV_CLOUD_STATUS_TRANSFER_ABORT, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        done_.calls = 0;
        server_.setPassphrase(c.passphrase);
        downloadPayload = files_.file("image.png");
        kivtest::writeFile(downloadPayload, "png bytes");
        server_.setDownloadFile("/farm/jobs/J2/image.png", 9);
        TempDir target;
        std::string source = c.download ? "/farm/jobs/J2/image.png" : files_.file("image.png");
        std::string dest = c.download ? target.path() : "/farm/up";
        ManualClock clock;
        krvCloudUdmEngineStart();
        std::atomic<int> result{-1};
        std::thread caller([&] { result = queue(c.download, c.name, source, dest, KRV_UDM_CALL_DIRECT); });
        bool returned = drive(clock, [&] { return result.load() != -1; });
        EXPECT_TRUE(returned);
        if (!returned) kivClockReset(); // let the caller's waits end
        caller.join();
        EXPECT_EQ(result.load(), c.result);
        EXPECT_EQ(done_.count(), 1);
        EXPECT_EQ((done_.flags & KRV_UDM_FLAG_CANCELLED) != 0, c.failed);
        if (c.download) {
            EXPECT_EQ(kivtest::readFile(target.file("image.png")), "png bytes");
        }
        if (c.failed) {
            EXPECT_EQ(done_.reason, "Encrypting the file failed");
        }
        krvCloudUdmEngineStop();
        expectAllBackAtZero();
    }
}

TEST_F(UdmEngine, RefusingAndStalledServersEndInARetryOrAFailureWithAReason) {
    struct Case {
        const char *name;
        std::function<void(FileServer &)> setUp;
        int callbacks;           // 0: dropped without callback
        const char *reason;      // of the failure
        bool retriedThenGranted; // stalled slot: the transfer stays ready and is granted later
    };
    const Case cases[] = {
        {"registration refused", [](FileServer &s) { s.setRegister(FileServer::Register::Refuse); }, 0, "",
         false},
        {"slot refused for good", [](FileServer &s) { s.setSlot(FileServer::Slot::RefuseForGood); }, 1,
         "Transfer refused by the server", false},
        {"no answer to the slot request", [](FileServer &s) { s.setSlot(FileServer::Slot::Silent); }, 1, "",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileServer server;
        krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, server.port());
        c.setUp(server);
        done_.calls = 0;
        std::string source = files_.file("r.bin");
        kivtest::writeFile(source, c.name);
        ManualClock clock;
        ASSERT_EQ(krvCloudUdmClientTransfer("127.0.0.1", server.port(), 0, 1, 10, c.name, nullptr, nullptr,
                                            "C", "U", "L", source.c_str(), "/farm/r", onDone, &done_, 0,
                                            nullptr, 0),
                  KRV_CLOUD_STATUS_OK);
        krvCloudUdmEngineStart();
        if (c.callbacks == 0) {
            ASSERT_TRUE(drive(clock, [] { return countOf(KRV_UDM_STAGING_UPLOADS) == 0; }));
            pass(clock, 3000);
            EXPECT_EQ(countOf(KRV_UDM_UPLOAD_QUEUE), 0u);
        } else if (c.retriedThenGranted) {
            ASSERT_TRUE(drive(clock, [&] { return server.count(UDM_OP_SLOT) == 1; }));
            pass(clock, 65000); // the slot request times out; the transfer stays ready
            EXPECT_EQ(stateOf(false, c.name), KRV_UDM_STATE_UPLOAD_READY);
            server.setSlot(FileServer::Slot::Grant);
            ASSERT_TRUE(drive(clock, [&] { return done_.count() == 1; }));
            EXPECT_GE(server.count(UDM_OP_SLOT), 2u);
        } else {
            ASSERT_TRUE(drive(clock, [&] { return done_.count() == 1; }));
            EXPECT_EQ(done_.reason, c.reason);
            EXPECT_NE(done_.flags & KRV_UDM_FLAG_CANCELLED, 0u);
        }
        EXPECT_EQ(done_.count(), c.callbacks);
        krvCloudUdmEngineStop();
        expectAllBackAtZero();
        EXPECT_EQ(field(entry(), KRV_UDM_SERVER_UPLOAD_BACKOFF), 0u);
        clearLists();
        resetEntry();
    }
}

// ---- Finishing rules, one queue pass at a time ----------------------------------------------

TEST_F(UdmEngine, ARecordEndingInErrorIsFailedAndFinishedWithItsCallback) {
    put("UDM-ERR", true, KRV_UDM_STATE_ERROR);
    krvCloudUdmQueuePass(listOf(KRV_UDM_DOWNLOAD_QUEUE));
    ASSERT_EQ(done_.count(), 1);
    EXPECT_EQ(done_.state, KRV_UDM_STATE_COMPLETE);
    EXPECT_NE(done_.flags & KRV_UDM_FLAG_CANCELLED, 0u);
    EXPECT_EQ(done_.reason, "Transfer error");
    EXPECT_EQ(countOf(KRV_UDM_DOWNLOAD_QUEUE), 0u);
}

TEST_F(UdmEngine, ACancelledRecordIsKeptWhileAPackingThreadOwnsIt) {
    KIV_CONTAINER *record = put("UDM-OWNED", false, KRV_UDM_STATE_COMPRESSING);
    kivContainerFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED | KRV_UDM_FLAG_PACKING);
    for (int pass = 0; pass < 3; ++pass)
        krvCloudUdmQueuePass(listOf(KRV_UDM_UPLOAD_QUEUE));
    EXPECT_EQ(stateOf(false, "UDM-OWNED"), KRV_UDM_STATE_COMPLETE);
    EXPECT_EQ(done_.count(), 0);
    kivContainerFlagClear2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_PACKING); // the thread let go
    krvCloudUdmQueuePass(listOf(KRV_UDM_UPLOAD_QUEUE));
    EXPECT_EQ(done_.count(), 1);
    EXPECT_EQ(countOf(KRV_UDM_DELAY_FREE_LIST), 1u);
}
