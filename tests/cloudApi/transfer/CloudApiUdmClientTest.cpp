// The transfer engine's records and queues against the farm test server:
// queueing with its refusals (3, 53, 114, 106), the record as built, direct
// registration, cancel with its requests and the outside tool it ends, the
// finds, the deep queue copies, the keep-alive while a transfer is queued and
// the counts of a process where the engine never started.
#include "transfer/cloudApiUdmClient.h"

#include "cloudApiNet.h"
#include "cloudApiTransfer.h"
#include "transfer/cloudApiUdmEngine.h"
#include "transfer/cloudApiUdmSyncClient.h"

#include "FarmTestServer.h"
#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneTlsPolicy.h"
#include "KorvalinContainers.h"
#include "TestSupport.h"
#include "korvalin.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kivtest::FarmFrame;
using kivtest::FarmReply;
using kivtest::FarmTestServer;
using kivtest::TempDir;

namespace {

using kivtest::Record;

// The operations of the 308 requests the server saw, in order.
std::vector<uint32_t> udmOperations(const FarmTestServer &server) {
    // Requests of other types are left out, so a test can compare the whole vector with the
    // operations it expects, and an empty vector means that no transfer request reached this
    // server. The operation is read from the record rebuilt out of the request, so the tests judge
    // what was really sent and not what the client meant to send.
    std::vector<uint32_t> operations;
    for (const FarmFrame &frame : server.requests()) {
        if (frame.type != KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST) continue;
        Record sent(kivtest::farmRequestRecord(frame));
        operations.push_back(KIV_CONTAINER_GET_UINT(sent.c, KRV_UDM_TRANSFER_OPERATION));
    }
    return operations;
}

uint32_t countOf(KRV_UDM_LIST which) {
    return kivListCount(krvCloudUdmList(which));
}

// What the staging thread does once the server accepted: the staged records move to their queue.
void registerStaged(int download) {
    // Stands in for the stopped engine and talks to no server, so udmOperations stays empty after
    // it. Records come off the front and go to the back, which keeps the order of queueing; the
    // cancel test counts on that when it takes the last download as the one queued last.
    KIV_LIST *staging = krvCloudUdmList(download ? KRV_UDM_STAGING_DOWNLOADS : KRV_UDM_STAGING_UPLOADS);
    KIV_LIST *queue = krvCloudUdmList(download ? KRV_UDM_DOWNLOAD_QUEUE : KRV_UDM_UPLOAD_QUEUE);
    // The loop runs until the staging list gives null. The same pointer is moved and not a copy,
    // so a staged record and the queued one found later are one object.
    while (void *record = kivListPop(staging)) {
        kivContainerFlagSet2(static_cast<KIV_CONTAINER *>(record), KRV_UDM_TRANSFER_FLAGS,
                             KRV_UDM_FLAG_REGISTERED);
        kivListAppend(queue, record);
    }
}

// A child that runs until it is ended; its start time is the one the engine records.
pid_t startSleeper() {
    // posix_spawnp takes an array of non-const char pointers, so the arguments are local arrays
    // and not string literals. It returns 0 on success and an error number otherwise, which
    // becomes -1 here so that callers can test for a pid above 0. The 60 seconds bound how long a
    // child can linger if a test stops before ending it.
    pid_t pid = 0;
    char program[] = "sleep", seconds[] = "60";
    char *argv[] = {program, seconds, nullptr};
    return posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

// The child's end within `ms` of real time: the signal that ended it, 0 while it still runs.
int endedBySignal(pid_t pid, int ms) {
    // waitpid with WNOHANG gives 0 while the child runs and its pid once it has ended, which also
    // reaps it, so an ended child must not be passed in a second time. A child that exits by
    // itself gives -1. With ms = 200 the loop looks 21 times, at 0, 10 and so on up to 200,
    // sleeping 10 ms after each look.
    for (int waited = 0; waited <= ms; waited += 10) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// Each test gets a new fixture object and with it a new server and folder, but the engine's lists
// belong to the process. TearDown therefore empties them, or the exact counts in the next test
// would include leftovers. Record pointers taken from a queue must not be used after that.
class UdmQueue : public ::testing::Test {
  protected:
    // Trust, timeout, init and stop run before each test, so krvCloudUdmInit is called many times
    // in one process and must bear it. It has to come before any use of the lists, because
    // krvCloudUdmList gives null until then. With the engine stopped, a staged record stays where
    // it is until registerStaged moves it, which is what makes the staging counts exact.
    void SetUp() override {
        kivTlsSetCaFile(kivtest::testPki().ca.caFile().c_str());
        krvCloudSetConnectTimeout(1);
        krvCloudUdmInit(3);
        krvCloudUdmEngineStop(); // these tests move the records by hand
    }
    void TearDown() override {
        // The server entries stay, and so do finished records of earlier
        // tests waiting to be freed: that list does not own them, so
        // clearing it would lose them.
        for (int which = 0; which < KRV_UDM_LIST_COUNT; ++which)
            if (which != KRV_UDM_SERVER_LIST && which != KRV_UDM_DELAY_FREE_LIST)
                kivListClear(krvCloudUdmList(KRV_UDM_LIST(which)));
        // The timeout and the CA file are settings of the process and not of the fixture, so they
        // are put back for whatever runs next.
        krvCloudSetConnectTimeout(0);
        kivTlsSetCaFile("");
    }

    // Queues with the usual account texts; the rest as given.
    KRV_CLOUD_STATUS queue(int download, const char *queueId, const char *source, const char *target,
                           uint32_t flags = 0, uint32_t priority = 10, KIV_CONTAINER *record = nullptr,
                           const char *secondKey = nullptr) {
        // The helper takes flags before priority, while the client call takes priority early and
        // flags last. A call ending in 0x10000, 30 therefore means flags 0x10000 and priority 30.
        // Null may be passed for queueId and secondKey, and the record test shows what is stored
        // for them.
        return krvCloudUdmClientTransfer("127.0.0.1", server_.port(), download, 1, priority, queueId,
                                         secondKey, record, "CID", "UID", "LID", source, target, nullptr,
                                         nullptr, 0, nullptr, flags);
    }

    // A server per test means that its connections and requests come from that test alone, so they
    // can be compared without a baseline.
    FarmTestServer server_;
    TempDir dir_;
};

} // namespace

// Two groups share status 3: arguments that are missing, refused before a connection is tried, and
// a server that cannot be reached.
TEST_F(UdmQueue, MissingArgumentOrNoConnectionGives3) {
    std::string source = dir_.path();
    const char *s = source.c_str();
    struct Case {
        const char *name, *host, *cid, *uid, *lid, *source, *target;
    };
    // Each row spoils a single argument and keeps the others usable, so the refusal can be put
    // down to that one. The source is a folder that exists, which keeps the missing path check
    // with its status 53 out of the way.
    const Case cases[] = {
        {"no host", nullptr, "C", "U", "L", s, "/t"},
        {"empty host", "", "C", "U", "L", s, "/t"},
        {"no CID", "127.0.0.1", nullptr, "U", "L", s, "/t"},
        {"no UID", "127.0.0.1", "C", nullptr, "L", s, "/t"},
        {"no LID", "127.0.0.1", "C", "U", nullptr, s, "/t"},
        {"no source", "127.0.0.1", "C", "U", "L", nullptr, "/t"},
        {"no target", "127.0.0.1", "C", "U", "L", s, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(krvCloudUdmClientTransfer(c.host, server_.port(), 0, 1, 10, "Q", nullptr, nullptr, c.cid,
                                            c.uid, c.lid, c.source, c.target, nullptr, nullptr, 0, nullptr,
                                            0),
                  KRV_CLOUD_STATUS_NO_CONNECTION);
    }
    // Status 3 alone would also fit a failed connection. The zero shows that the arguments were
    // refused before the server was contacted.
    EXPECT_EQ(server_.connections(), 0);

    // Starting a server, noting its port and stopping it again yields a port that was just in use
    // and now has nobody listening, so the connection attempt fails without a guessed port number.
    FarmTestServer gone;
    uint16_t port = gone.port();
    gone.stop();
    kivtest::FastClock fast(50); // three tries, a second apart
    EXPECT_EQ(krvCloudUdmClientTransfer("127.0.0.1", port, 0, 1, 10, "Q", nullptr, nullptr, "C", "U", "L", s,
                                        "/t", nullptr, nullptr, 0, nullptr, 0),
              KRV_CLOUD_STATUS_NO_CONNECTION);
    // This form is handed an open connection in place of host and port. A null connection gives
    // the same status as a failed connect, so callers can pass on the result of a failed open.
    EXPECT_EQ(krvCloudUdmClientTransferConn(nullptr, 0, 1, 10, "Q", nullptr, nullptr, "C", "U", "L", s, "/t",
                                            nullptr, nullptr, 0, nullptr, 0),
              KRV_CLOUD_STATUS_NO_CONNECTION);
    EXPECT_EQ(countOf(KRV_UDM_STAGING_UPLOADS), 0u);
}

TEST_F(UdmQueue, UploadOfAMissingPathGives53ButADownloadIsStaged) {
    std::string missing = dir_.file("missing");
    // The source of an upload is a local path and is checked before anything is staged.
    EXPECT_EQ(queue(0, "Q53", missing.c_str(), "/farm/target"), KRV_CLOUD_STATUS_PATH_NOT_FOUND);
    EXPECT_EQ(countOf(KRV_UDM_STAGING_UPLOADS), 0u);
    // For a download the source is a path on the farm, which cannot be checked here, and the local
    // target may still be absent. The same missing path that stopped the upload is accepted as a
    // target.
    EXPECT_EQ(queue(1, "Q53", "/farm/missing", missing.c_str()), KRV_CLOUD_STATUS_OK);
    EXPECT_EQ(countOf(KRV_UDM_STAGING_DOWNLOADS), 1u);
    EXPECT_TRUE(udmOperations(server_).empty()); // staged, not registered
}

// A duplicate is the same direction, queue id, source and target together. The calls change one
// part at a time to show which differences count, first against staged records and then against
// queued ones.
TEST_F(UdmQueue, SameQueueIdSourceAndTargetTwiceGives114StagedOrQueued) {
    std::string source = dir_.path();
    const char *s = source.c_str();
    EXPECT_EQ(queue(0, "JOB-114", s, "/farm/a"), KRV_CLOUD_STATUS_OK);
    EXPECT_EQ(queue(0, "job-114", s, "/farm/a"), KRV_CLOUD_STATUS_DUPLICATE_ENTRY); // queue id: any case
    EXPECT_EQ(queue(0, "JOB-114", s, "/farm/A"), KRV_CLOUD_STATUS_OK);              // paths: exact
    EXPECT_EQ(queue(1, "JOB-114", s, "/farm/a"), KRV_CLOUD_STATUS_OK);              // the other direction
    EXPECT_EQ(queue(0, nullptr, s, "/farm/b"), KRV_CLOUD_STATUS_OK);
    EXPECT_EQ(queue(0, nullptr, s, "/farm/b"), KRV_CLOUD_STATUS_DUPLICATE_ENTRY); // both "NONE"
    // Three of the five accepted or refused uploads stay: JOB-114 to /farm/a, JOB-114 to /farm/A
    // and the one without an id to /farm/b. The accepted download sits in its own staging list and
    // is not counted.
    EXPECT_EQ(countOf(KRV_UDM_STAGING_UPLOADS), 3u);

    // Once the records have moved, staging is empty, so the refusal that follows can only come
    // from comparing with the upload queue. The zero count after it shows that the refused call
    // staged nothing.
    registerStaged(0);
    EXPECT_EQ(countOf(KRV_UDM_UPLOAD_QUEUE), 3u);
    EXPECT_EQ(queue(0, "Job-114", s, "/farm/a"), KRV_CLOUD_STATUS_DUPLICATE_ENTRY);
    EXPECT_EQ(countOf(KRV_UDM_STAGING_UPLOADS), 0u);
}

TEST_F(UdmQueue, LocalCopyGives106AndQueuesNothing) {
    TempDir target;
    kivtest::writeFile(dir_.file("scene.txt"), "scene");
    // The flag asks for a plain copy, which works here because the target is an existing folder on
    // this machine. Status 106 reports success, so a caller that takes anything but OK as a
    // failure would misread it.
    EXPECT_EQ(queue(0, "Q106", dir_.path().c_str(), target.path().c_str(), KRV_UDM_CALL_LOCAL_COPY),
              KRV_CLOUD_STATUS_LOCAL_COPY_SUCCESS);
    // The file lies directly in the target, so the contents of the source folder are copied and
    // not the folder itself.
    EXPECT_EQ(kivtest::readFile(target.file("scene.txt")), "scene");
    EXPECT_EQ(countOf(KRV_UDM_STAGING_UPLOADS), 0u);
    // A target that is not there: no local copy, the transfer is staged.
    EXPECT_EQ(queue(0, "Q106", dir_.path().c_str(), target.file("absent").c_str(), KRV_UDM_CALL_LOCAL_COPY),
              KRV_CLOUD_STATUS_OK);
    EXPECT_EQ(countOf(KRV_UDM_STAGING_UPLOADS), 1u);
}

TEST_F(UdmQueue, StagedRecordCarriesTheCallersValues) {
    // The sizes are chosen to add up to a round sum: 1000 + 24 = 1024 bytes. The size checks on
    // the folder record below expect exactly that.
    kivtest::writeFile(dir_.file("a.bin"), std::string(1000, 'a'));
    kivtest::writeFile(dir_.file("b.bin"), std::string(24, 'b'));
    // The caller's own record carries a marker text under 0x70005, which is looked for again
    // inside the staged record.
    Record mine(krvContainerCloudJob());
    kivContainerSetString(mine.c, 0x70005, "JOB-7");
    ASSERT_EQ(queue(0, "QREC", dir_.path().c_str(), "/farm/t", 0x10000, 30, mine.c, "SLICE-1"),
              KRV_CLOUD_STATUS_OK);
    ASSERT_EQ(queue(0, nullptr, dir_.file("a.bin").c_str(), "/farm/t", 0, 25), KRV_CLOUD_STATUS_OK);
    // Popping takes the records out of the list, so from here the test holds them through Record
    // and TearDown will not meet them. They come out in the order queued, the folder first and the
    // single file second.
    KIV_LIST *staging = krvCloudUdmList(KRV_UDM_STAGING_UPLOADS);
    auto *folder = static_cast<KIV_CONTAINER *>(kivListPop(staging));
    Record first(folder), second(static_cast<KIV_CONTAINER *>(kivListPop(staging)));
    ASSERT_NE(second.c, nullptr);

    // A priority above 25 does not become 25 but 24, one below the highest value a caller can get
    // by asking for it: 30 gives 24, while 25 stays 25.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(folder, KRV_UDM_TRANSFER_PRIORITY), 24u); // 30 is above 25
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(second.c, KRV_UDM_TRANSFER_PRIORITY), 25u);
    // rfind with start position 0 can match nowhere but at the front, so a result of 0 means that
    // the id begins with the prefix. Any other text gives npos.
    EXPECT_EQ(std::string(KIV_CONTAINER_GET_STR(folder, KRV_UDM_TRANSFER_ID)).rfind("UDMID:", 0), 0u);
    EXPECT_STRNE(KIV_CONTAINER_GET_STR(folder, KRV_UDM_TRANSFER_ID),
                 KIV_CONTAINER_GET_STR(second.c, KRV_UDM_TRANSFER_ID));
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(folder, KRV_UDM_TRANSFER_SESSION_ID), krvCloudUdmSessionIdGet());
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(folder, KRV_UDM_TRANSFER_HOST), "127.0.0.1");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(folder, KRV_UDM_TRANSFER_PORT), server_.port());
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(folder, KRV_UDM_TRANSFER_QUEUE_ID), "QREC");
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(folder, KRV_UDM_TRANSFER_SECOND_KEY), "SLICE-1");
    // A null queue id and a null second key are stored as the text NONE. That is why two uploads
    // without an id, with equal paths, count as duplicates of each other.
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(second.c, KRV_UDM_TRANSFER_QUEUE_ID), "NONE");
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(second.c, KRV_UDM_TRANSFER_SECOND_KEY), "NONE");
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(folder, KRV_UDM_TRANSFER_CID), "CID");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(folder, KRV_UDM_TRANSFER_OPERATION), uint32_t(UDM_OP_REGISTER));
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(folder, KRV_UDM_TRANSFER_CLIENT_TYPE), 3u);
    // The source size of a folder is the sum of its files, and total bytes starts out equal to it.
    // The compression step later replaces the total with the size of the working file.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(folder, KRV_UDM_TRANSFER_SOURCE_SIZE), 1024u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(folder, KRV_UDM_TRANSFER_TOTAL_BYTES), 1024u);
    // Equality is used and not a bit test, so an additional flag would fail too. The folder record
    // has the mark for a folder source and the one taken over from the caller's 0x10000; the
    // single file, queued with flags 0, has just the creation mark.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(folder, KRV_UDM_TRANSFER_FLAGS),
              KRV_UDM_FLAG_CREATED_MARK | KRV_UDM_FLAG_SOURCE_FOLDER | KRV_UDM_FLAG_CALLER_0X10000);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(second.c, KRV_UDM_TRANSFER_FLAGS), KRV_UDM_FLAG_CREATED_MARK);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(folder, KRV_UDM_TRANSFER_FLAGS2), 0x5u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(folder, KRV_UDM_TRANSFER_ONE), 1u);
    // The caller's record travels as a binary field inside the transfer record and is rebuilt from
    // there, so the text must survive packing into the field and unpacking.
    Record nested(kivContainerBinaryGetCon(folder, KRV_UDM_TRANSFER_CALLER_RECORD));
    ASSERT_NE(nested.c, nullptr);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(nested.c, 0x70005), "JOB-7");
}

TEST_F(UdmQueue, DirectTransferRegistersAtOnceAndHandsASyncTransferToTheSyncClient) {
    // The server accepts and reports the download complete.
    server_.on(KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST, [](const FarmFrame &frame) {
        // The answer is the request's own record with just the state changed, so the id and all
        // other fields match what the client sent.
        Record answer(kivtest::farmRequestRecord(frame));
        kivContainerSet(answer.c, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_COMPLETE);
        return kivtest::farmRecordReply(answer.c);
    });
    // The counter makes the id new for each run of this test within one process, for example
    // SYNC-Q-1 and then SYNC-Q-2 when the tests are repeated. A fixed id would meet the entry of
    // the run before.
    static int run = 0; // the sync client keeps a queue id for the life of the process
    std::string queueId = "SYNC-Q-" + std::to_string(++run);
    Record synced(krvContainerUdmSyncRequest());
    kivContainerSetString(synced.c, 0x70000, queueId.c_str());
    EXPECT_EQ(queue(1, "QDIRECT", "/farm/images", dir_.path().c_str(),
                    KRV_UDM_CALL_DIRECT | KRV_UDM_CALL_SYNC, 10, synced.c),
              KRV_CLOUD_STATUS_OK);
    // The engine is stopped, so this one register request was sent by the queueing call itself.
    // The list must hold nothing else, which also rules out a second registration.
    EXPECT_EQ(udmOperations(server_), std::vector<uint32_t>{UDM_OP_REGISTER});
    EXPECT_EQ(countOf(KRV_UDM_STAGING_DOWNLOADS), 0u);
    // A direct transfer skips staging and is found in the download queue without registerStaged
    // having been called.
    KIV_CONTAINER *live = krvCloudUdmFindByJob(1, "QDIRECT");
    ASSERT_NE(live, nullptr);
    EXPECT_TRUE(kivContainerIsFlagSet2(live, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_REGISTERED));
    EXPECT_TRUE(kivContainerIsFlagSet2(live, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WAITER_SAW));
    KivraneCStore store;
    // The sync client can translate its own queue id into the transfer's id, which shows that the
    // caller's record was handed to it together with the id made for this transfer.
    const char *udmId = krvCloudSyncQidUdmId(queueId.c_str(), &store);
    ASSERT_NE(udmId, nullptr);
    EXPECT_STREQ(udmId, KIV_CONTAINER_GET_STR(live, KRV_UDM_TRANSFER_ID));
    EXPECT_NE(krvCloudUdmServerEntry("127.0.0.1"), nullptr);

    // Refused: the server's status comes back and nothing is queued.
    server_.on(KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST, [](const FarmFrame &frame) {
        FarmReply reply;
        reply.status = KRV_CLOUD_STATUS_SYNC_ACCESS_DENIED;
        reply.payload = frame.payload;
        return reply;
    });
    EXPECT_EQ(queue(1, "QREFUSED", "/farm/images", dir_.path().c_str(), KRV_UDM_CALL_DIRECT),
              KRV_CLOUD_STATUS_SYNC_ACCESS_DENIED);
    EXPECT_EQ(krvCloudUdmFindByJob(1, "QREFUSED"), nullptr);
}

// Five records cover the cases: an upload matching by queue id, one by its second key, one not
// matching, a running download and a finished download. A cancel looks in both directions.
TEST_F(UdmQueue, CancelSendsOperation6PerMatchAndNothingForNoMatch) {
    std::string source = dir_.path();
    const char *s = source.c_str();
    ASSERT_EQ(queue(0, "JOB-A", s, "/farm/1"), KRV_CLOUD_STATUS_OK);
    ASSERT_EQ(queue(0, "JOB-B", s, "/farm/2", 0, 10, nullptr, "job-a"),
              KRV_CLOUD_STATUS_OK); // second key matches
    ASSERT_EQ(queue(0, "JOB-C", s, "/farm/3"), KRV_CLOUD_STATUS_OK);
    ASSERT_EQ(queue(1, "JOB-A", "/farm/x", s), KRV_CLOUD_STATUS_OK);
    ASSERT_EQ(queue(1, "JOB-A", "/farm/done", s), KRV_CLOUD_STATUS_OK);
    registerStaged(0);
    registerStaged(1);
    // Two downloads carry JOB-A, so a find by job could not tell them apart. The walk ends with
    // the pointer to the one queued last, the transfer from /farm/done. The list is locked for the
    // walk, and the pointer stays good afterwards because no engine thread runs that could remove
    // the record.
    KIV_LIST *downloads = krvCloudUdmList(KRV_UDM_DOWNLOAD_QUEUE);
    KIV_CONTAINER *last = nullptr;
    if (kivListLock(downloads)) {
        KIV_NODE *cursor = nullptr;
        while (void *item = kivListNext(downloads, &cursor))
            last = static_cast<KIV_CONTAINER *>(item);
        kivListUnlock(downloads);
    }
    ASSERT_NE(last, nullptr);
    // The state must be set before the cancel, since it is what keeps this record from being
    // cancelled.
    kivContainerSet(last, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_COMPLETE);

    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen("127.0.0.1", server_.port());
    ASSERT_NE(conn, nullptr);
    // A cancel without a match reports 0 and sends nothing, even with an open connection at hand.
    EXPECT_EQ(krvCloudUdmCancel(conn->ssl, "nothing-matches"), 0u);
    EXPECT_TRUE(udmOperations(server_).empty());

    // Three records match job-a in any case: the upload JOB-A, the upload JOB-B through its second
    // key and the running download JOB-A. Each leads to one request on the given connection.
    EXPECT_EQ(krvCloudUdmCancel(conn->ssl, "job-a"), 3u);
    EXPECT_EQ(udmOperations(server_), (std::vector<uint32_t>{UDM_OP_CANCEL, UDM_OP_CANCEL, UDM_OP_CANCEL}));
    krvCloudTransferClose(conn);

    // Cancelling marks the record and leaves it in its queue, so it can still be found and its
    // reason read.
    KIV_CONTAINER *cancelled = krvCloudUdmFindByJob(0, "JOB-A");
    ASSERT_NE(cancelled, nullptr);
    EXPECT_TRUE(kivContainerIsFlagSet2(cancelled, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED));
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(cancelled, KRV_UDM_TRANSFER_REASON), "User request cancel");
    EXPECT_TRUE(kivContainerIsFlagSet2(krvCloudUdmFindByJob(0, "JOB-B"), KRV_UDM_TRANSFER_FLAGS,
                                       KRV_UDM_FLAG_CANCELLED));
    EXPECT_FALSE(kivContainerIsFlagSet2(krvCloudUdmFindByJob(0, "JOB-C"), KRV_UDM_TRANSFER_FLAGS,
                                        KRV_UDM_FLAG_CANCELLED));
    EXPECT_FALSE(
        kivContainerIsFlagSet2(last, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED)); // complete: left alone
    // The return value 0 means that the failure was not taken: a transfer that is complete keeps
    // its result.
    EXPECT_EQ(krvCloudUdmFail(last, "late"), 0);
}

// The system may give the id of an ended process to a new one, so a stored pid alone does not
// prove that it is still the tool. The two children are alike and differ just in how their pid
// reaches the record.
TEST_F(UdmQueue, CancelEndsTheToolOnlyWhenItIsStillTheSameProcess) {
    ASSERT_EQ(queue(1, "JOB-TOOL", "/farm/a", dir_.path().c_str()), KRV_CLOUD_STATUS_OK);
    ASSERT_EQ(queue(1, "JOB-STRANGER", "/farm/b", dir_.path().c_str()), KRV_CLOUD_STATUS_OK);
    registerStaged(1);
    pid_t tool = startSleeper(), stranger = startSleeper();
    ASSERT_GT(tool, 0);
    ASSERT_GT(stranger, 0);
    // This call notes the pid together with the start time. The other record gets its pid by a
    // plain field write, which leaves the start time out.
    krvCloudUdmToolStarted(krvCloudUdmFindByJob(1, "JOB-TOOL"), uint32_t(tool));
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(krvCloudUdmFindByJob(1, "JOB-TOOL"), KRV_UDM_TRANSFER_TOOL_PID),
              uint32_t(tool));
    // A process id the engine did not start with this record: its start time is unknown.
    kivContainerSet(krvCloudUdmFindByJob(1, "JOB-STRANGER"), KRV_UDM_TRANSFER_TOOL_PID, uint32_t(stranger));

    // With a null connection no request can be sent, yet the record is still cancelled, counted
    // and its tool ended.
    EXPECT_EQ(krvCloudUdmCancel(nullptr, "JOB-TOOL"), 1u);
    // The wait returns as soon as the tool is gone, so the 5 seconds are an upper bound. The
    // stranger's wait of 200 ms runs to its end, because it has to show that nothing happens.
    EXPECT_EQ(endedBySignal(tool, 5000), SIGKILL);
    EXPECT_EQ(krvCloudUdmCancel(nullptr, "JOB-STRANGER"), 1u);
    EXPECT_EQ(endedBySignal(stranger, 200), 0);
    // The cancel left this child alone, so the test has to end it and reap it.
    kill(stranger, SIGKILL);
    waitpid(stranger, nullptr, 0);
}

TEST_F(UdmQueue, FindByJobLooksOnlyAtItsDirection) {
    ASSERT_EQ(queue(0, "JOB-FIND", dir_.path().c_str(), "/farm/t", 0, 10, nullptr, "SLICE-F"),
              KRV_CLOUD_STATUS_OK);
    EXPECT_EQ(krvCloudUdmFindByJob(0, "JOB-FIND"), nullptr); // staged, not queued
    registerStaged(0);
    EXPECT_EQ(krvCloudUdmFindByJob(1, "job-find"), nullptr); // only an upload carries it
    EXPECT_EQ(krvCloudUdmFindBySource(1, "slice-f"), nullptr);
    KIV_CONTAINER *upload = krvCloudUdmFindByJob(0, "job-find");
    ASSERT_NE(upload, nullptr);
    // The find by source is given the second key, SLICE-F, and not the source path. It returns the
    // very record that the find by job gave.
    EXPECT_EQ(krvCloudUdmFindBySource(0, "SLICE-F"), upload);

    // The same job id now exists in both directions, so the direction argument alone decides which
    // record comes back.
    ASSERT_EQ(queue(1, "JOB-FIND", "/farm/t", dir_.path().c_str()), KRV_CLOUD_STATUS_OK);
    registerStaged(1);
    KIV_CONTAINER *download = krvCloudUdmFindByJob(1, "JOB-FIND");
    ASSERT_NE(download, nullptr);
    EXPECT_NE(download, upload);
    EXPECT_TRUE(kivContainerIsFlagSet2(download, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_DOWNLOAD));
    EXPECT_EQ(krvCloudUdmFindByJob(1, nullptr), nullptr);
}

// A reader can work on a copy without holding the queue's lock, provided that the copy shares no
// record with the live queue. The test changes a field on each side and looks for it on the other.
TEST_F(UdmQueue, QueueCopiesAreDeep) {
    ASSERT_EQ(queue(0, "JOB-COPY", dir_.path().c_str(), "/farm/t"), KRV_CLOUD_STATUS_OK);
    registerStaged(0);
    KIV_CONTAINER *live = krvCloudUdmFindByJob(0, "JOB-COPY");
    KIV_LIST *copy = krvCloudUdmUploadQueueCopy();
    ASSERT_EQ(kivListCount(copy), 1u);
    // kivListFirst looks at the record without taking it out, so the copied list still owns it and
    // frees it when it is destroyed.
    auto *copied = static_cast<KIV_CONTAINER *>(kivListFirst(copy));
    EXPECT_NE(copied, live);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(copied, KRV_UDM_TRANSFER_ID),
                 KIV_CONTAINER_GET_STR(live, KRV_UDM_TRANSFER_ID));
    kivContainerSetString(copied, KRV_UDM_TRANSFER_QUEUE_ID, "CHANGED");
    // The state of the live record was 0 when the copy was made. Setting it to 5 afterwards must
    // not show in the copy.
    kivContainerSet(live, KRV_UDM_TRANSFER_STATE, 5);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(live, KRV_UDM_TRANSFER_QUEUE_ID), "JOB-COPY");
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(copied, KRV_UDM_TRANSFER_STATE), 0u);
    // Destroying the copy frees its containers as well. Reading the live text afterwards shows
    // that none of them belonged to the queue.
    kivContainerListDestroy(copy, __FILE__, __LINE__);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(live, KRV_UDM_TRANSFER_QUEUE_ID), "JOB-COPY");

    // An empty queue gives an empty list and not null, and the caller has to destroy that list
    // too.
    KIV_LIST *downloads = krvCloudUdmDownloadQueueCopy();
    EXPECT_EQ(kivListCount(downloads), 0u);
    kivContainerListDestroy(downloads, __FILE__, __LINE__);
}

// In a process of its own: keep-alive entries stay listed for the life of a process.
TEST(UdmQueueChild, KeepAlive) {
    // In a normal run this test skips itself. KeepAliveSendsOperation5WhileATransferIsQueued
    // starts it by name in a child process, where the check lets it pass.
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    kivTlsSetCaFile(kivtest::testPki().ca.caFile().c_str());
    krvCloudSetConnectTimeout(1);
    krvCloudUdmInit(3);
    krvCloudUdmEngineStop(); // the test moves the record by hand, as the staging thread would
    krvCloudTransferInit();
    FarmTestServer server;
    TempDir dir;
    ASSERT_EQ(krvCloudTickleAdd("127.0.0.1", server.port()), 1);

    // A baseline is taken because requests may already have arrived since the server was added.
    // The pass must then add nothing while both queues are empty.
    size_t before = udmOperations(server).size();
    EXPECT_EQ(krvCloudTicklePass(), 0u);
    EXPECT_EQ(udmOperations(server).size(), before);

    ASSERT_EQ(krvCloudUdmClientTransfer("127.0.0.1", server.port(), 0, 1, 10, "JOB-TICKLE", nullptr, nullptr,
                                        "C", "U", "L", dir.path().c_str(), "/farm/t", nullptr, nullptr, 0,
                                        nullptr, 0),
              KRV_CLOUD_STATUS_OK);
    EXPECT_EQ(krvCloudTicklePass(), 0u); // staged only: the queues are still empty
    registerStaged(0);
    EXPECT_EQ(krvCloudUdmUploadCount(), 1u);
    // The pass returns the number of servers it sent a keep-alive to. One transfer in the upload
    // queue is enough to make the listed server count.
    EXPECT_EQ(krvCloudTicklePass(), 1u);
    std::vector<uint32_t> operations = udmOperations(server);
    ASSERT_GT(operations.size(), before);
    EXPECT_EQ(operations.back(), uint32_t(UDM_OP_TICKLE));

    kivListClear(krvCloudUdmList(KRV_UDM_UPLOAD_QUEUE));
    // This pass is made for its wait and its result is not looked at. Taking the settled count
    // before it could miss a request still under way from the thread, and the last comparison
    // would then fail now and then.
    krvCloudTicklePass(); // waits for a pass of the keep-alive thread that began before
    size_t settled = udmOperations(server).size();
    EXPECT_EQ(krvCloudTicklePass(), 0u);
    EXPECT_EQ(udmOperations(server).size(), settled);
}

TEST_F(UdmQueue, KeepAliveSendsOperation5WhileATransferIsQueued) {
    std::string out;
    // The child's output is collected so that a failure inside it can be read in the message of
    // this test.
    EXPECT_TRUE(kivtest::runTestInChild("UdmQueueChild.KeepAlive", {}, &out)) << out;
}

// Before krvCloudUdmInit, in a process of its own.
TEST(UdmQueueChild, CountsAndListsBeforeInit) {
    // Without krvCloudUdmInit the lists do not exist, yet the calls must still answer: counts and
    // cancels give 0, finds give null, and a queue copy is an empty list that has to be destroyed
    // as usual.
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    EXPECT_EQ(krvCloudUdmUploadCount(), 0u);
    EXPECT_EQ(krvCloudUdmDownloadCount(), 0u);
    EXPECT_EQ(krvCloudUdmList(KRV_UDM_UPLOAD_QUEUE), nullptr);
    EXPECT_EQ(krvCloudUdmFindByJob(0, "X"), nullptr);
    EXPECT_EQ(krvCloudUdmCancel(nullptr, "X"), 0u);
    KIV_LIST *copy = krvCloudUdmUploadQueueCopy();
    EXPECT_EQ(kivListCount(copy), 0u);
    kivContainerListDestroy(copy, __FILE__, __LINE__);
    // The lists exist from this call on, and the upload count stays 0 although it is now read from
    // a real list.
    krvCloudUdmInit(0);
    EXPECT_NE(krvCloudUdmList(KRV_UDM_UPLOAD_QUEUE), nullptr);
    EXPECT_EQ(krvCloudUdmUploadCount(), 0u);
}

TEST_F(UdmQueue, CountsReadZeroBeforeInit) {
    std::string out;
    // The fixture's SetUp has already initialised the engine in this process, so the state before
    // init can be seen only in a fresh one.
    EXPECT_TRUE(kivtest::runTestInChild("UdmQueueChild.CountsAndListsBeforeInit", {}, &out)) << out;
}
