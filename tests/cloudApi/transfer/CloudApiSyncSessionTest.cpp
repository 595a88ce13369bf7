// Sync client sessions against the farm test server and its sync store: a
// session made and freed with everything it held given back, INIT and COMPLETE
// exchanged, the completion report's blocks and lines, job statistics only
// with a queue id, the exchange's three tries, the session gate, progress at
// most every 15 s, the busy map with its keep-alive, and the early returns of
// session creation that leave nothing open or held.
#include "transfer/cloudApiSyncSession.h"

#include "cloudApiNet.h"
#include "cloudApiPorts.h"
#include "cloudApiTransfer.h"
#include "transfer/cloudApiUdmSyncClient.h"

#include "FarmSyncStore.h"
#include "FarmClientScope.h"
#include "FarmTestServer.h"
#include "KivraneBase64.h"
#include "KivraneCStore.h"
#include "KivraneEncrypt.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneLog.h"
#include "KivraneMemory.h"
#include "KivraneSemaphore.h"
#include "KivraneTlsPolicy.h"
#include "KorvalinContainers.h"
#include "TestSupport.h"
#include "korvalin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using kivtest::FarmFrame;
using kivtest::FarmMode;
using kivtest::FarmSyncStore;
using kivtest::FarmTestServer;
using kivtest::Record;
using kivtest::TempDir;

namespace {

// Frees the session at the end of the scope.
struct Session {
    explicit Session(UDM_SYNC_CLIENT *c = nullptr) : c(c) {}
    ~Session() { krvCloudSyncClientFree(c); }
    // A copy would free the same client a second time.
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    // A test that frees the client itself must set this to null afterwards, or the destructor
    // frees it again.
    UDM_SYNC_CLIENT *c;
};

struct TextLog {
    explicit TextLog(const std::string &folder) : log(kivTextLogCreate(folder.c_str())) {}
    ~TextLog() { kivTextLogDelete(log); }
    std::vector<std::string> lines() const { return kivtest::textLogLines(log); }
    KIV_TEXT_LOG *log;
};

// The number of places taken at a gate: 1 while one session is open and 0 when it has been freed.
int64_t gateCount(KRV_SYNC_GATE which) {
    return krvCloudSyncGate(which).count();
}

// An entry with just a relative path, stored with its NUL, and a size. That is enough for queues
// and lists, since no file is opened for it.
KIV_CONTAINER *syncFile(const char *relative, uint64_t size) {
    KIV_CONTAINER *entry = krvContainerUdmSyncFile();
    kivContainerBinarySet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, relative, uint32_t(strlen(relative) + 1));
    kivContainerSetUint64(entry, KRV_UDM_SYNC_FILE_SIZE, size);
    return entry;
}

// Counts through /proc, so it works on Linux only. Reading the folder may need a descriptor of its
// own, so a count means something only when compared with another taken the same way.
size_t openDescriptors() {
    return kivtest::folderNames("/proc/self/fd").size();
}

// Goes through everything the server has received so far, so the count grows over a test: two
// calls with no request between them give the same number.
size_t udmRequests(const FarmTestServer &server, uint32_t operation) {
    size_t n = 0;
    for (const FarmFrame &frame : server.requests()) {
        if (frame.type != KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST) continue;
        Record sent(kivtest::farmRequestRecord(frame));
        n += KIV_CONTAINER_GET_UINT(sent.c, KRV_UDM_TRANSFER_OPERATION) == operation;
    }
    return n;
}

// A sync transfer to the farm test server: an upload of `source` carrying a
// job, a sync list and the given flags.
KIV_CONTAINER *syncTransfer(uint16_t port, const std::string &source, uint32_t flags = 0) {
    // The queue id and label stand here as Q-RECORD and JOB-RECORD and in the job below as Q-1 and
    // JOB-1. The different values show which of the two a session took.
    KIV_CONTAINER *transfer = krvContainerUdmTransfer();
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_HOST, "127.0.0.1");
    kivContainerSet(transfer, KRV_UDM_TRANSFER_PORT, port);
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_ID, "UDMID:SYNC-1");
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_CID, "CID-7");
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_SOURCE, source.c_str());
    // The doubled slash shows where a path is normalised: as the local root of a download it
    // becomes /farm/projects/p1, as the server root of an upload it stays as given.
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_TARGET, "/farm//projects/p1");
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_QUEUE_ID, "Q-RECORD");
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_SECOND_KEY, "JOB-RECORD");
    kivContainerSet(transfer, KRV_UDM_TRANSFER_SLICE_INDEX, 4);
    kivContainerSet(transfer, KRV_UDM_TRANSFER_FLAGS, flags);
    Record job(krvContainerCloudJob());
    kivContainerSetString(job.c, KRV_CLOUD_JOB_QID, "Q-1");
    kivContainerSetString(job.c, KRV_CLOUD_JOB_JOB_ID, "JOB-1");
    kivContainerSetString(job.c, KRV_CLOUD_JOB_SYNC_IGNORE_DIR_LIST, "cache//tmp/");
    kivContainerBinarySetCon(transfer, KRV_UDM_TRANSFER_CALLER_RECORD, job.c);
    // The store holds the encoded text while it is put into the transfer. The text is the Base64
    // form of the UTF-16 list, which the session shows decoded in syncListText.
    KivraneCStore store;
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_LIST_FILE,
                          kivBase64EncodeWideStore(u"a.exr\nb.exr", &store));
    return transfer;
}

class SyncSession : public ::testing::Test {
  protected:
    // The transfer needs the port of the running server, so it is made here and not with the
    // members.
    void SetUp() override { transfer_.c = syncTransfer(server_.port(), dir_.path() + "//project/"); }
    // Each session of a test is made from the same transfer. Flags and attempts that one session
    // leaves there are still there for the next.
    UDM_SYNC_CLIENT *create(KRV_SYNC_CARRY_OVER *carryOver = nullptr) {
        return krvCloudSyncClientCreate(transfer_.c, carryOver);
    }
    uint32_t flags() { return KIV_CONTAINER_GET_UINT(transfer_.c, KRV_UDM_TRANSFER_FLAGS); }

    // The server comes first because the store and the client scope are built from it. Members are
    // destroyed in reverse order, so it also outlives them.
    FarmTestServer server_;
    FarmSyncStore store_{server_};
    kivtest::FarmClientScope client_{server_.port()};
    TempDir dir_;
    Record transfer_;
};

} // namespace

TEST_F(SyncSession, MadeFromTheTransferAndFreedWithEverythingGivenBack) {
    struct Case {
        const char *name;
        uint32_t flags;
        const char *localRoot, *serverRoot, *queueId, *label, *exclusions;
    };
    const std::string normalised = dir_.path() + "/project", given = dir_.path() + "//project/";
    // An upload takes the source as its local root, normalised, and its queue id, label and
    // exclusions from the job. A download takes the target as its local root and the ids from the
    // transfer itself, and has no exclusion list. The server root keeps its double slashes in
    // both.
    const Case cases[] = {
        {"upload", 0, normalised.c_str(), "/farm//projects/p1", "Q-1", "JOB-1", "cache/tmp"},
        {"download", KRV_UDM_FLAG_DOWNLOAD, "/farm/projects/p1", given.c_str(), "Q-RECORD", "JOB-RECORD",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The flag is set beforehand so that the check below proves that creation clears it.
        kivContainerSet(transfer_.c, KRV_UDM_TRANSFER_FLAGS, c.flags | KRV_UDM_FLAG_WATCHDOG);
        // Registered before the session exists, so that the lookup after the free can show that
        // freeing the session removes the queue id.
        ASSERT_EQ(krvCloudSyncQidRegister(c.queueId, "UDMID:SYNC-1"), 1);
        KRV_SYNC_CARRY_OVER carry{kivContainerListCreate(__FILE__, __LINE__),
                                  kivContainerListCreate(__FILE__, __LINE__),
                                  kivContainerListCreate(__FILE__, __LINE__)};
        kivListAppend(carry.uploads, syncFile("a.exr", 10));
        kivListAppend(carry.uploads, syncFile("b.exr", 20));
        kivListAppend(carry.removals, syncFile("old.exr", 1));
        kivListAppend(carry.renames, syncFile("moved.exr", 2));

        UDM_SYNC_CLIENT *client = create(&carry);
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(gateCount(KRV_SYNC_GATE_SESSIONS), 1);
        EXPECT_STREQ(client->localRoot, c.localRoot);
        EXPECT_STREQ(client->serverRoot, c.serverRoot);
        EXPECT_STREQ(client->id, "CID-7");
        EXPECT_STREQ(client->name, "UDMID:SYNC-1");
        EXPECT_STREQ(client->queueId, c.queueId);
        EXPECT_STREQ(client->label, c.label);
        EXPECT_STREQ(client->exclusionList, c.exclusions);
        EXPECT_EQ(std::u16string(client->syncListText), u"a.exr\nb.exr");
        EXPECT_EQ(client->sliceIndex, 4u);
        // The session points to the caller's transfer and makes no copy, so the transfer has to
        // live longer than the session.
        EXPECT_EQ(client->transfer, transfer_.c);
        EXPECT_NE(client->watchdogEntry, nullptr);
        EXPECT_EQ(flags() & KRV_UDM_FLAG_WATCHDOG, 0u);
        EXPECT_EQ(kivListCount(client->transferQueue), 2u);
        EXPECT_EQ(kivListCount(client->removalQueue), 1u);
        EXPECT_EQ(kivListCount(client->renameQueue), 1u);
        EXPECT_EQ(kivListCount(client->hashQueue) + kivListCount(client->checkQueue), 0u);
        // The entries are moved and not copied. The emptied lists remain the caller's, who
        // destroys them at the end of the case.
        EXPECT_EQ(kivListCount(carry.uploads) + kivListCount(carry.removals) + kivListCount(carry.renames),
                  0u);
        // Carried uploads count as if this session had found them: two files with 10 + 20 = 30
        // bytes. The removal and the rename add nothing to these totals.
        EXPECT_EQ(client->filesToUpload, 2u);
        EXPECT_EQ(client->transferredFiles, 2u);
        EXPECT_EQ(client->totalTransferBytes, 30u);

        krvCloudSyncClientFree(client);
        EXPECT_EQ(gateCount(KRV_SYNC_GATE_SESSIONS), 0);
        KivraneCStore store;
        EXPECT_EQ(krvCloudSyncQidUdmId(c.queueId, &store), nullptr);
        for (KIV_LIST *list : {carry.uploads, carry.removals, carry.renames})
            kivContainerListDestroy(list, __FILE__, __LINE__);
    }
}

TEST_F(SyncSession, InitAndCompleteAreExchangedWithTheFarm) {
    kivtest::FarmSyncSettings settings;
    settings.packing = true;
    settings.packingCompression = false;
    settings.packingSizeMiB = 16;
    settings.threadPercentage = 75;
    settings.serverLevel = 300;
    // The farm answers INIT from these settings, so they have to be in place before the request is
    // sent.
    store_.setSettings(settings);
    Session session(create());
    ASSERT_NE(session.c, nullptr);
    TextLog log(dir_.path());
    session.c->textLog = log.log;

    Record init(krvCloudSyncClientRequest(session.c, UDM_SYNC_OP_INIT));
    Record reply(krvCloudSyncClientSend(session.c, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, init.c));
    ASSERT_NE(reply.c, nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(reply.c, KRV_UDM_SYNC_REQUEST_RESULT), 1u);
    // Compared as a whole and not bit by bit: with compression switched off, packing must be the
    // only flag set.
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(reply.c, KRV_UDM_SYNC_REQUEST_FLAGS), KRV_SYNC_REQUEST_PACKING);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(reply.c, KRV_UDM_SYNC_REQUEST_PACKING_SIZE), 16u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(reply.c, KRV_UDM_SYNC_REQUEST_THREAD_PERCENT), 75u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(reply.c, KRV_UDM_SYNC_REQUEST_SERVER_LEVEL), 300u);

    // The second argument is the outcome: 0 sends the passed flag, 1 sends none. Both calls write
    // to the same log, so the second report contains the first.
    krvCloudSyncClientComplete(session.c, 0);
    krvCloudSyncClientComplete(session.c, 1);
    std::vector<kivtest::FarmSyncRequest> seen = store_.requests();
    ASSERT_EQ(seen.size(), 3u);
    for (const kivtest::FarmSyncRequest &request : seen) {
        EXPECT_EQ(request.clientBuild, 149u);
        EXPECT_EQ(request.sessionId, "CID-7");
        EXPECT_EQ(request.sessionName, "UDMID:SYNC-1");
        EXPECT_EQ(request.localRoot, dir_.path() + "/project");
        EXPECT_EQ(request.serverRoot, "/farm//projects/p1");
        EXPECT_EQ(request.queueId, "Q-1");
        EXPECT_EQ(request.label, "JOB-1");
    }
    EXPECT_EQ(seen[0].operation, uint32_t(UDM_SYNC_OP_INIT));
    EXPECT_EQ(seen[1].operation, uint32_t(UDM_SYNC_OP_COMPLETE));
    EXPECT_EQ(seen[1].flags, KRV_SYNC_REQUEST_PASSED);
    EXPECT_EQ(seen[2].flags, 0u);
    // The report travels whole with its NUL: the second carries the first.
    EXPECT_TRUE(seen[1].reportTerminated);
    EXPECT_NE(seen[1].report.find("Upload Sync Complete:"), std::string::npos);
    // rfind with position 0 matches only at the start, so this asks whether the second report
    // begins with the first.
    EXPECT_EQ(seen[2].report.rfind(seen[1].report, 0), 0u);
    // Read after the second exchange. That it equals the report sent shows that nothing is added
    // to the log once the report has been taken.
    char *now = kivTextLogRead(log.log);
    EXPECT_EQ(seen[2].report, now);
    KIV_FREE(now);

    EXPECT_EQ(session.c->statistics[KRV_SYNC_STAT_SENT], 3u);
    EXPECT_EQ(session.c->statistics[KRV_SYNC_STAT_RECEIVED], 3u);
    // Each exchange takes a place at this gate and marks the session busy. Both have to be undone
    // when it ends, or later exchanges would run out of places.
    EXPECT_EQ(gateCount(KRV_SYNC_GATE_EXCHANGES), 0);
    EXPECT_FALSE(krvCloudSyncClientIsBusy("UDMID:SYNC-1"));
}

// A report of many pieces goes out from its file as it streams: the farm gets
// the bytes of the request holding the whole report and its NUL.
TEST_F(SyncSession, CompletionReportTravelsAsTheRequestHoldingItWhole) {
    Session session(create());
    ASSERT_NE(session.c, nullptr);
    TextLog log(dir_.path());
    session.c->textLog = log.log;
    // The numbers make each line different, so a piece sent twice, left out or put in the wrong
    // place changes the compared bytes.
    for (int i = 0; i < 3000; ++i)
        krvCloudSyncClientPrint(session.c, "Upload check: 'shot_%03d/frame.%05d.exr'\n", i % 97, i);

    krvCloudSyncClientComplete(session.c, 0);
    const std::vector<FarmFrame> frames = server_.requests();
    ASSERT_FALSE(frames.empty());
    const FarmFrame &sent = frames.back();
    EXPECT_EQ(sent.type, uint32_t(KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC));

    uint64_t length = 0;
    char *text = kivTextLogReadSized(log.log, &length);
    ASSERT_NE(text, nullptr);
    ASSERT_GT(length, 200000u) << "more than one piece of the report";
    // Built after the exchange from the log as it then stands. The length + 1 takes in the NUL,
    // and the passed flag matches the 0 given to the completion.
    Record whole(krvCloudSyncClientRequest(session.c, UDM_SYNC_OP_COMPLETE));
    kivContainerBinarySet(whole.c, KRV_UDM_SYNC_REQUEST_DATA, text, uint32_t(length + 1));
    KIV_FREE(text);
    kivContainerSet(whole.c, KRV_UDM_SYNC_REQUEST_FLAGS, KRV_SYNC_REQUEST_PASSED);
    uint32_t streamLength = 0;
    uint8_t *stream = kivContainerStreamCreate(whole.c, &streamLength, __FILE__, __LINE__);
    ASSERT_NE(stream, nullptr);
    const std::vector<uint8_t> expected(stream, stream + streamLength);
    kivContainerStreamFree(stream);
    EXPECT_EQ(sent.payload.size(), expected.size());
    EXPECT_TRUE(sent.payload == expected) << "the request's bytes differ";
    EXPECT_EQ(sent.totalLength, expected.size() + 48u);
}

// A check batch streamed from its records is the request holding the batch
// encoded as its table, byte for byte; the batch stays the caller's.
TEST_F(SyncSession, AListedRequestTravelsAsTheRequestHoldingItsTable) {
    Session session(create());
    ASSERT_NE(session.c, nullptr);
    KIV_LIST *batch = kivContainerListCreate(__FILE__, __LINE__);
    char relative[64];
    for (int i = 0; i < 2000; ++i) {
        snprintf(relative, sizeof relative, "shot_%03d/frame.%05d.exr", i % 97, i);
        kivListAppend(batch, syncFile(relative, 100 + i));
    }
    Record whole(krvCloudSyncClientRequest(session.c, UDM_SYNC_OP_UPLOAD_LIST));
    kivContainerBinaryTableSet(whole.c, KRV_UDM_SYNC_REQUEST_DATA, batch);
    uint32_t streamLength = 0;
    uint8_t *stream = kivContainerStreamCreate(whole.c, &streamLength, __FILE__, __LINE__);
    // If no stream could be made the vector stays empty, and the size check below fails instead of
    // a null pointer being read.
    const std::vector<uint8_t> expected(stream, stream + (stream ? streamLength : 0));
    kivContainerStreamFree(stream);
    EXPECT_GT(expected.size(), 150000u) << "more than two pieces of the stream";

    Record request(krvCloudSyncClientRequest(session.c, UDM_SYNC_OP_UPLOAD_LIST));
    // The request goes in without its data field. The records of the batch are given separately,
    // and the bytes on the wire must still be those of the request that holds them as a table.
    Record reply(krvCloudSyncClientSendList(session.c, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, request.c, batch));
    EXPECT_NE(reply.c, nullptr);
    const std::vector<FarmFrame> frames = server_.requests();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().type, uint32_t(KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC));
    EXPECT_EQ(frames.back().payload.size(), expected.size());
    EXPECT_TRUE(frames.back().payload == expected) << "the request's bytes differ";
    EXPECT_EQ(kivListCount(batch), 2000u);
    kivContainerListDestroy(batch, __FILE__, __LINE__);
}

TEST_F(SyncSession, CompletionReportHasItsBlocksAndLinesExactly) {
    Session session(create());
    ASSERT_NE(session.c, nullptr);
    TextLog log(dir_.path());
    UDM_SYNC_CLIENT *c = session.c;
    c->textLog = log.log;
    // These five counts all differ, so a line that prints the wrong one of them is noticed.
    c->detected = 20, c->packedFiles = 3, c->uploadedFiles = 5, c->duplicates = 4, c->ignored = 2;
    c->statistics[KRV_SYNC_STAT_ZERO_BYTES] = 1;
    c->unaccessible = 6, c->noSha1 = 7;
    c->hashChecked = 12, c->hashNew = 2, c->hashUpdated = 1, c->hashMatched = 9;
    c->statistics[KRV_SYNC_STAT_CHECKED] = 13;
    // The byte total is past 2^32, so a 32-bit value or format would print another number.
    c->filesToUpload = 11, c->filesDequeued = 10, c->transferredFiles = 8,
    c->totalTransferBytes = 123456789012ull;
    c->listDuplicates = 1;
    // The same array holds the general counters and, indexed by operation, the errors of each
    // operation. This entry makes the line "UPLOAD : 2" at the end of the report. The total in
    // errors is a field of its own and is set separately.
    c->statistics[UDM_SYNC_OP_UPLOAD] = 2;
    c->errors = 2;
    // One entry in each of two queues, so that their size lines show 1 while those of the other
    // queues show 0.
    kivListAppend(c->hashQueue, syncFile("h", 1));
    kivListAppend(c->renameQueue, syncFile("r", 1));
    // The retry count of the report comes from the transfer and not from the session.
    kivContainerSet(transfer_.c, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS, 2);

    krvCloudSyncClientComplete(c, 0);
    // A title runs to 60 characters with its leading line end.
    auto title = [](const std::string &text) { return text + std::string(59 - text.size(), '-'); };
    // The comparison covers order, tabs and trailing spaces, so a change of one column width fails
    // here. The sent and received counts are 0 because the report is written before its own
    // request goes out.
    const std::vector<std::string> expected = {
        title("Transfer Details:"),
        "numFilesDetected      : 20",
        "numFilesPacked        : 3",
        "numFilesUploaded      : 5",
        "numFilesUploaded      : 4",
        "numFilesUploadIgnored : 2",
        "numFilesZeroBytes     : 1",
        "Upload Sync Complete:",
        title("Project Info:"),
        "\tLocal path              : " + dir_.path() + "/project",
        "\tDetected files          : 20          ",
        "\tUnaccessible files      : 6           ",
        "\tNo SHA1 files           : 7           ",
        "\tServer path             : /farm//projects/p1",
        title("SHA1 Hash:"),
        "\tHash checked            : 12          ",
        "\tHash new                : 2           ",
        "\tHash updated            : 1           ",
        "\tHash matched            : 9           ",
        "\tHash queue size         : 1           ",
        title("File Transfer check:"),
        "\tFiles checked           : 13          ",
        "\tFiles empty             : 1           ",
        title("File Transfer Actual:"),
        "\tFiles to upload         : 11          ",
        "\tFiles dequeued          : 10          ",
        title("Transfer Results:"),
        "\tTransferred files       : 8  Size: 123456789012",
        "\tSync list duplicates    : 1           ",
        "\tUploaded files          : 5           ",
        "\tIgnored files           : 2           ",
        "\tDuplicate files         : 4           ",
        "\tUpload delta            : 5           ",
        "\tFie queue size          : 0           ",
        "\tTransfer queue size     : 0           ",
        "\tRemoval queue size      : 0           ",
        "\tRename queue size       : 1           ",
        title("Network Comms:"),
        "\tTransfer retry count    : 2",
        "\tNetwork errors          : 2           ",
        "\tNetwork msg sent        : 0           ",
        "\tNetwork msg recieved    : 0           ",
        "\tNetwork msg retries     : 0           ",
        "\tCRC Errors              : 0           ",
        title("Error List:"),
        "\t\tUPLOAD : 2",
    };
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(SyncSession, NoUploadsWarnsCountsAndListsTheMissingFiles) {
    Session session(create());
    ASSERT_NE(session.c, nullptr);
    TextLog log(dir_.path());
    session.c->textLog = log.log;
    session.c->detected = 2;
    session.c->missing = 1;
    // The missing file is not subtracted: two files were detected, none was dealt with, and the
    // difference stays 2.
    EXPECT_EQ(krvCloudSyncClientDetails(session.c), 2u);
    session.c->detected = 0;
    session.c->packedFiles = 1;
    // With nothing detected and one file packed the difference is 0 - 1, which wraps to
    // 4294967295. Callers have to treat the value as unsigned.
    EXPECT_EQ(krvCloudSyncClientDetails(session.c), 0xFFFFFFFFu); // 32-bit arithmetic
    krvCloudSyncClientComplete(session.c, 1);
    std::vector<std::string> lines = log.lines();
    // Compares whole lines, so the padding after a number has to match as well.
    auto has = [&](const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("\tSync list files missing : 1           "));
    EXPECT_TRUE(has("\tWarning: no uploads, ignored or duplicate files !!!"));
    // The missing uploads are counted as an error before this line is written, so the report
    // already includes the error it caused itself.
    EXPECT_TRUE(has("\tNetwork errors          : 1           "));
    EXPECT_TRUE(has("\t\tUPLOAD_NONE : 1"));
    EXPECT_EQ(session.c->statistics[UDM_SYNC_OP_UPLOAD_NONE], 1u);
    EXPECT_EQ(session.c->errors, 1u);
}

TEST_F(SyncSession, JobStatisticsTravelOnlyWithAQueueId) {
    Session session(create());
    ASSERT_NE(session.c, nullptr);
    nlohmann::json object = {{"projectFileSize", 4096}, {"totalFiles", 3}, {"uploadStarted", true}};
    krvCloudSyncClientJobStats(session.c, 2, object);
    // The session owns this string. It is set to null right after the free, so that freeing the
    // session does not touch it again.
    KIV_FREE(session.c->queueId);
    session.c->queueId = nullptr;
    nlohmann::json other = nlohmann::json::object();
    krvCloudSyncClientJobStats(session.c, 1, other);

    std::vector<nlohmann::json> stats = store_.jobStats();
    ASSERT_EQ(stats.size(), 1u);
    // Only the first call arrives. The queue id and the state have been added to the caller's
    // three fields, which are otherwise unchanged.
    EXPECT_EQ(stats[0], (nlohmann::json{{"qid", "Q-1"},
                                        {"state", 2},
                                        {"projectFileSize", 4096},
                                        {"totalFiles", 3},
                                        {"uploadStarted", true}}));
    // Without a queue id the call returns before adding anything to the caller's object.
    EXPECT_FALSE(other.contains("qid"));
}

// An entry of an upload list: a held path with its SHA-1 in lower case is
// not asked for; another path, other bytes, a longer text or no SHA-1 are. A list one
// of whose entries carries a field of a kind the client never lists (a double)
// is answered the same.
TEST_F(SyncSession, TheFarmAsksForTheListedFilesItLacks) {
    Session session(create());
    ASSERT_NE(session.c, nullptr);
    Record request(krvCloudSyncClientRequest(session.c, UDM_SYNC_OP_UPLOAD_LIST));
    kivContainerSetString(request.c, KRV_UDM_SYNC_REQUEST_LABEL, "after the list");
    const std::string root = kivtest::textOf(request.c, KRV_UDM_SYNC_REQUEST_SERVER_ROOT);
    // The store looks files up under the server root, so they are put under the root that the
    // request itself names.
    store_.putFile(root, "a.exr", "alpha");
    store_.putFile(root, "b/c.exr", "gamma");
    // The digest takes 40 hex digits and a NUL, hence 41 chars. It is turned to lower case because
    // that is the form the farm compares with.
    auto sha1 = [](const std::string &bytes) {
        char hex[41];
        std::string text = kivEncryptSha1Hex(bytes.data(), bytes.size(), hex, sizeof hex);
        std::transform(text.begin(), text.end(), text.begin(), [](char c) { return char(tolower(c)); });
        return text;
    };
    // The first entry alone matches in both path and digest. In the last one the right digest has
    // a 41st digit, so a comparison of only the first 40 would wrongly take the file as held.
    const struct {
        const char *path;
        std::string sha1;
        bool asked;
    } kEntries[] = {
        {"a.exr", sha1("alpha"), false},        {"b/c.exr", sha1("other"), true},
        {"new.exr", sha1("alpha"), true},       {"a.exr", "", true},
        {"b/c.exr", sha1("gamma") + "0", true},
    };
    for (bool odd : {false, true}) {
        SCOPED_TRACE(odd ? "an entry with a double" : "plain entries");
        KIV_LIST *entries = kivContainerListCreate(__FILE__, __LINE__);
        std::vector<std::string> asked;
        for (const auto &entry : kEntries) {
            KIV_CONTAINER *file = syncFile(entry.path, 5);
            if (!entry.sha1.empty()) kivContainerSetString(file, KRV_UDM_SYNC_FILE_SHA1, entry.sha1.c_str());
            // The loop variable is a reference into the array, so comparing addresses picks out
            // exactly the second entry.
            if (odd && &entry == &kEntries[1]) {
                // The same fields in a growing record, and a double after them.
                KIV_CONTAINER *wider = kivContainerCreate(0, __FILE__, __LINE__);
                const uint32_t count = kivContainerNumObjects(file);
                // Each field is declared with its own id and in the same order before the values
                // are copied, so the wider record differs from the plain one only in what is added
                // after it.
                for (uint32_t i = 0; i < count; ++i)
                    ASSERT_EQ(kivContainerDeclare(wider, kivContainerOid(file, i)), 1);
                kivContainerCopy(wider, file);
                kivContainerFree(file, __FILE__, __LINE__);
                file = wider;
                // An id has the type in its upper 16 bits and the index below. The existing fields
                // use the indexes 0 to count - 1, so count is the next free one.
                const KIV_CONTAINER_OID extra = (KIV_CONTAINER_TYPE_DOUBLE << 16) | count;
                ASSERT_EQ(kivContainerDeclare(file, extra), 1);
                kivContainerSetDouble(file, extra, 1.5);
            }
            // Taken once the entry is complete, with the double if it has one: the farm has to
            // send back the record just as it was listed.
            if (entry.asked) asked.push_back(kivtest::hexOf(kivtest::farmRecordPayload(file)));
            kivListAppend(entries, file);
        }
        // Replaces the list of the round before, as the request is used for both rounds. The table
        // is encoded here, so the entries can be destroyed at once.
        kivContainerBinaryTableSet(request.c, KRV_UDM_SYNC_REQUEST_DATA, entries);
        kivContainerListDestroy(entries, __FILE__, __LINE__);

        Record reply(krvCloudSyncClientSend(session.c, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, request.c));
        ASSERT_NE(reply.c, nullptr);
        KIV_LIST *answered = kivContainerBinaryTableGet(reply.c, KRV_UDM_SYNC_REQUEST_DATA);
        std::vector<std::string> got;
        while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(answered))) {
            got.push_back(kivtest::hexOf(kivtest::farmRecordPayload(entry)));
            kivContainerFree(entry, __FILE__, __LINE__);
        }
        if (answered) kivContainerListDestroy(answered, __FILE__, __LINE__);
        // Compares the entries in order, so the farm must also keep the order of the list.
        EXPECT_EQ(got, asked);
        EXPECT_EQ(store_.requests().back().entries, 5u);
        // Around the list, the answer is the request's record with the result in it.
        Record echoed(kivContainerDup(request.c));
        kivContainerSet(echoed.c, KRV_UDM_SYNC_REQUEST_RESULT, 1);
        // The two lists differ by design and were compared above. With the data emptied in both
        // records, all the other fields must agree.
        for (KIV_CONTAINER *record : {echoed.c, reply.c})
            kivContainerBinarySet(record, KRV_UDM_SYNC_REQUEST_DATA, nullptr, 0);
        EXPECT_EQ(kivtest::hexOf(kivtest::farmRecordPayload(reply.c)),
                  kivtest::hexOf(kivtest::farmRecordPayload(echoed.c)));
    }
}

TEST_F(SyncSession, AnExchangeWithoutAnswerCostsThreeTriesASecondApart) {
    Session session(create());
    ASSERT_NE(session.c, nullptr);
    Record request(krvCloudSyncClientRequest(session.c, UDM_SYNC_OP_UPLOAD_LIST));
    // Set only after the session has been made, since its creation needs a server that answers.
    server_.setMode(FarmMode::Truncated);
    kivtest::ManualClock clock;
    const uint64_t started = kivClockMonoMs();
    // The clock finds the waiting thread by this name. Linux allows 15 characters for a thread
    // name, and this one has 14.
    const char *kName = "SYNC_TEST_EXCH";
    auto exchanged = std::async(std::launch::async, [&] {
        pthread_setname_np(pthread_self(), kName);
        return krvCloudSyncClientSend(session.c, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, request.c);
    });
    // Each time the named thread waits, the clock moves on by 1000 ms, so the pauses between the
    // tries take hardly any real time.
    EXPECT_TRUE(clock.driveWhileWaiting(kName, 1000, [&] {
        return exchanged.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(exchanged.get(), nullptr);
    const uint64_t moved = kivClockMonoMs() - started;
    // Three pauses of a second make 3000 ms, so there is one after the last try as well. The upper
    // bound leaves room for extra steps of the clock.
    EXPECT_GE(moved, 3000u);
    EXPECT_LT(moved, 6000u);
    const uint32_t *stats = session.c->statistics;
    // An exchange counts as sent once, however many tries it takes. The tries show in the retries,
    // in the errors of the operation and in the total, each 3.
    EXPECT_EQ(stats[KRV_SYNC_STAT_SENT], 1u);
    EXPECT_EQ(stats[KRV_SYNC_STAT_RECEIVED], 0u);
    EXPECT_EQ(stats[KRV_SYNC_STAT_RETRIES], 3u);
    EXPECT_EQ(stats[UDM_SYNC_OP_UPLOAD_LIST], 3u);
    EXPECT_EQ(session.c->errors, 3u);
    // After the last try the transfer is marked for the watchdog and the session counts as
    // cancelled, so its other work can stop too.
    EXPECT_NE(flags() & KRV_UDM_FLAG_WATCHDOG, 0u);
    EXPECT_TRUE(krvCloudSyncClientCancelled(session.c));
    EXPECT_EQ(gateCount(KRV_SYNC_GATE_EXCHANGES), 0);
}

TEST_F(SyncSession, TheEleventhSessionWaitsAtTheGateUntilOneEnds) {
    std::vector<std::unique_ptr<Session>> sessions;
    // The gate has ten places, and these sessions take them all.
    for (int i = 0; i < 10; ++i) {
        sessions.push_back(std::make_unique<Session>(create()));
        ASSERT_NE(sessions.back()->c, nullptr);
    }
    EXPECT_EQ(gateCount(KRV_SYNC_GATE_SESSIONS), 10);
    auto eleventh = std::async(std::launch::async, [&] { return create(); });
    // Its connection is made before the gate.
    ASSERT_TRUE(kivtest::eventually([&] { return server_.connections() == 11; }));
    // The connection is already open, so a call that is still running after 100 ms is waiting at
    // the gate.
    EXPECT_EQ(eleventh.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Frees the first session, and its place goes to the waiting one. The count is then 10 again:
    // nine old sessions and the new one.
    sessions.erase(sessions.begin());
    Session last(eleventh.get());
    EXPECT_NE(last.c, nullptr);
    EXPECT_EQ(gateCount(KRV_SYNC_GATE_SESSIONS), 10);
    sessions.clear();
    // Freed by hand so that the gate can be checked before the scope ends.
    krvCloudSyncClientFree(last.c);
    last.c = nullptr;
    EXPECT_EQ(gateCount(KRV_SYNC_GATE_SESSIONS), 0);
}

TEST_F(SyncSession, NoConnectionCountsAnAttemptAndMarksTheTransfer) {
    int closedPort = 0;
    // Listening and closing again gives a port number where nothing answers, so connects are
    // refused at once instead of timing out.
    int fd = kivtest::listenLoopback(1, &closedPort);
    ASSERT_GE(fd, 0);
    close(fd);
    krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, uint16_t(closedPort));
    // Starts at 4 so that the 5 below proves the count is increased and not simply set.
    kivContainerSet(transfer_.c, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS, 4);
    UDM_SYNC_CLIENT *client = nullptr;
    {
        kivtest::FastClock fast(100); // three refused connects a second apart
        client = create();
    }
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(transfer_.c, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS), 5u);
    EXPECT_NE(flags() & KRV_UDM_FLAG_WATCHDOG, 0u);
    EXPECT_EQ(gateCount(KRV_SYNC_GATE_SESSIONS), 0);
    // The creation mutex is free again.
    krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, server_.port());
    Session session(create());
    EXPECT_NE(session.c, nullptr);
}

// Runs alone in a child process, where the watchdog was never started and so
// refuses every pair.
TEST(SyncSessionChild, RefusedWatchdogEntry) {
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    // The fixture is not used in this process, so the certificate file, the timeout and the port
    // have to be set here.
    kivTlsSetCaFile(kivtest::testPki().ca.caFile().c_str());
    krvCloudSetConnectTimeout(1);
    FarmTestServer server;
    krvCloudPortSet(KRV_CLOUD_PORT_MANAGE, server.port());
    Record transfer(syncTransfer(server.port(), "/tmp"));
    // Counted when the server is already listening, so that only what the refused creation opened
    // can make a difference.
    const size_t before = openDescriptors();
    EXPECT_EQ(krvCloudSyncClientCreate(transfer.c, nullptr), nullptr);
    // The refusal comes after the connection was made, so there is something to close on the way
    // out.
    EXPECT_EQ(server.connections(), 1);
    // The connection was closed (the server's end of it closes on its own thread).
    EXPECT_TRUE(kivtest::eventually([&] { return openDescriptors() == before; })) << openDescriptors();
    EXPECT_EQ(gateCount(KRV_SYNC_GATE_SESSIONS), 0);

    // From here on the watchdog accepts entries, so the same transfer can get a session.
    krvCloudTransferInit();
    auto next = std::async(std::launch::async, [&] { return krvCloudSyncClientCreate(transfer.c, nullptr); });
    ASSERT_EQ(next.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "creation mutex still held";
    Session session(next.get());
    EXPECT_NE(session.c, nullptr);
}

TEST_F(SyncSession, ARefusedWatchdogEntryLeavesNothingHeldAndTheNextSessionStarts) {
    // Collects what the child prints, so that a failure inside it can be read in this test's
    // result.
    std::string out;
    EXPECT_TRUE(kivtest::runTestInChild("SyncSessionChild.RefusedWatchdogEntry", {}, &out)) << out;
}

TEST_F(SyncSession, ProgressReachesTheFarmAtMostEvery15Seconds) {
    Session session(create());
    ASSERT_NE(session.c, nullptr);
    // 300 of 1200 bytes gives the 25 percent expected below.
    session.c->bytesTransferred = 300;
    session.c->totalTransferBytes = 1200;
    // With the clock standing still, the time stamps can be compared for equality.
    kivtest::ManualClock clock;
    const uint32_t now = uint32_t(kivTimeNowSecs());
    krvCloudSyncClientProgress(session.c);
    EXPECT_EQ(udmRequests(server_, UDM_OP_PROGRESS), 1u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(transfer_.c, KRV_UDM_TRANSFER_DONE_BYTES), 300u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(transfer_.c, KRV_UDM_TRANSFER_TOTAL_BYTES), 1200u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT64(transfer_.c, KRV_UDM_TRANSFER_SOURCE_SIZE), 1200u);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(transfer_.c, KRV_UDM_TRANSFER_LAST_PROGRESS), now);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(transfer_.c, KRV_UDM_TRANSFER_PERCENT), 25u);
    EXPECT_EQ(session.c->statistics[KRV_SYNC_STAT_LAST_PROGRESS], now);

    // The first of these calls comes at the same moment and the second exactly 15 s later, and
    // neither sends anything. Only at 16 s does the next request go out, so more than 15 s must
    // have passed.
    krvCloudSyncClientProgress(session.c);
    clock.advance(15000);
    krvCloudSyncClientProgress(session.c);
    EXPECT_EQ(udmRequests(server_, UDM_OP_PROGRESS), 1u);
    clock.advance(1000);
    krvCloudSyncClientProgress(session.c);
    EXPECT_EQ(udmRequests(server_, UDM_OP_PROGRESS), 2u);
}

// A stage's pause ends at the deadline it fixed, one the clock has already
// reached included, whatever the clock did since.
TEST_F(SyncSession, AWaitForWorkEndsAtTheDeadlineFixedBeforeIt) {
    Session session(create());
    ASSERT_NE(session.c, nullptr);
    kivtest::ManualClock clock;
    // Read before the wait starts and given to it. Since no work arrives meanwhile, only the
    // deadline can end the wait.
    const uint64_t seen = krvCloudSyncClientWakeCount(session.c);
    const uint64_t deadline = kivClockMonoMs() + 500;
    // Brings the clock exactly to the deadline, which must count as reached.
    clock.advance(500);
    auto waited =
        std::async(std::launch::async, [&] { krvCloudSyncClientWaitWorkUntil(session.c, seen, deadline); });
    const bool atOnce = waited.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!atOnce) clock.advance(1000); // frees a wrongly waiting stage
    EXPECT_TRUE(atOnce);
}

TEST_F(SyncSession, BusySessionsAreStampedByTheKeepAlive) {
    Session session(create());
    ASSERT_NE(session.c, nullptr);
    auto lastActivity = [&] { return KIV_CONTAINER_GET_UINT(transfer_.c, KRV_UDM_TRANSFER_LAST_PROGRESS); };
    kivContainerSet(transfer_.c, KRV_UDM_TRANSFER_LAST_PROGRESS, 0);
    // The pass returns how many transfers it stamped. An open session that is not in an exchange
    // is left alone.
    EXPECT_EQ(krvCloudSyncClientKeepAlivePass(), 0u);
    EXPECT_EQ(lastActivity(), 0u);

    // Inside an exchange the session is busy, and each keep-alive pass stamps its transfer.
    std::promise<void> release;
    // The handler stays installed after this exchange, so it keeps a copy of the shared future,
    // which can be waited on more than once.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> arrived{false};
    server_.on(KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, [&, released](const FarmFrame &frame) {
        arrived = true;
        released.wait();
        kivtest::FarmReply reply;
        // The request's own payload goes back as the answer, which is enough for the client to
        // read it as a reply record.
        reply.payload = frame.payload;
        return reply;
    });
    Record request(krvCloudSyncClientRequest(session.c, UDM_SYNC_OP_REMOVE_LIST));
    auto exchanged = std::async(std::launch::async, [&] {
        return krvCloudSyncClientSend(session.c, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, request.c);
    });
    // Once the handler has been entered the client is surely inside its exchange, and it stays
    // there until release is set.
    ASSERT_TRUE(kivtest::eventually([&] { return arrived.load(); }));
    EXPECT_TRUE(krvCloudSyncClientIsBusy("UDMID:SYNC-1"));
    // Set back to 0 so that the stamp read below can only come from the pass.
    kivContainerSet(transfer_.c, KRV_UDM_TRANSFER_LAST_PROGRESS, 0);
    EXPECT_EQ(krvCloudSyncClientKeepAlivePass(), 1u);
    EXPECT_EQ(lastActivity(), uint32_t(kivTimeNowSecs()));
    release.set_value();
    Record reply(exchanged.get());
    EXPECT_NE(reply.c, nullptr);
    EXPECT_FALSE(krvCloudSyncClientIsBusy("UDMID:SYNC-1"));

    // A scan enters the session as well; it is busy until every entry has left.
    krvCloudSyncClientBusyEnter(session.c);
    krvCloudSyncClientBusyEnter(session.c);
    // Entries are counted: two enters and one leave keep the session busy, and the second leave
    // ends it.
    krvCloudSyncClientBusyLeave(session.c);
    EXPECT_TRUE(krvCloudSyncClientIsBusy("UDMID:SYNC-1"));
    krvCloudSyncClientBusyLeave(session.c);
    EXPECT_FALSE(krvCloudSyncClientIsBusy("UDMID:SYNC-1"));
}

TEST_F(SyncSession, ACheckSessionExchangesUnstampedAndUncounted) {
    // The sync check makes its session itself: no transfer, no name, its own connection.
    auto *check = static_cast<UDM_SYNC_CLIENT *>(KIV_MALLOC(sizeof(UDM_SYNC_CLIENT)));
    // The zeroing leaves the transfer and the name null, which is what sets this kind of session
    // apart.
    memset(check, 0, sizeof *check);
    check->id = KIV_STRDUP("CHECK-1");
    check->connection = krvCloudTransferOpen("127.0.0.1", server_.port());
    pthread_mutex_init(&check->clientMutex, nullptr);
    // From here the client is freed even if the next check ends the test.
    Session session(check);
    ASSERT_NE(check->connection, nullptr);
    EXPECT_EQ(gateCount(KRV_SYNC_GATE_SESSIONS), 0);
    Record request(krvCloudSyncClientRequest(check, UDM_SYNC_OP_CHECK_LIST));
    Record reply(krvCloudSyncClientSend(check, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, request.c));
    EXPECT_NE(reply.c, nullptr);
    EXPECT_EQ(krvCloudSyncClientKeepAlivePass(), 0u);
    EXPECT_FALSE(krvCloudSyncClientCancelled(check));
    ASSERT_EQ(store_.requests().size(), 1u);
    EXPECT_EQ(store_.requests()[0].sessionId, "CHECK-1");
    EXPECT_EQ(store_.requests()[0].sessionName, "");
    // This session never took a place at the gate. Freeing it must not give one back, or the count
    // below would be -1.
    krvCloudSyncClientFree(check);
    session.c = nullptr;
    EXPECT_EQ(gateCount(KRV_SYNC_GATE_SESSIONS), 0);
}

TEST_F(SyncSession, CancelledByAbortOrTransferFlags) {
    Session session(create());
    ASSERT_NE(session.c, nullptr);
    EXPECT_FALSE(krvCloudSyncClientCancelled(session.c));
    kivContainerFlagSet2(transfer_.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED);
    EXPECT_TRUE(krvCloudSyncClientCancelled(session.c));
    // Cleared again so that the second cause, the aborted connection, is tested alone.
    kivContainerFlagClear2(transfer_.c, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED);
    kivSslAbort(session.c->connection->ssl);
    EXPECT_TRUE(krvCloudSyncClientCancelled(session.c));
}

TEST_F(SyncSession, ListMoveKeepsTheOrderAndEmptiesTheSource) {
    KIV_LIST *to = kivContainerListCreate(__FILE__, __LINE__);
    KIV_LIST *from = kivContainerListCreate(__FILE__, __LINE__);
    kivListAppend(to, syncFile("a", 1));
    kivListAppend(from, syncFile("b", 2));
    kivListAppend(from, syncFile("c", 3));
    krvCloudSyncClientListMove(to, from);
    EXPECT_EQ(kivListCount(from), 0u);
    // The sizes 1, 2 and 3 serve as marks for the entries: what was already in the list comes
    // first, then the moved ones in their old order.
    std::vector<uint64_t> sizes;
    while (void *item = kivListPop(to)) {
        sizes.push_back(KIV_CONTAINER_GET_UINT64(static_cast<KIV_CONTAINER *>(item), KRV_UDM_SYNC_FILE_SIZE));
        kivContainerFree(static_cast<KIV_CONTAINER *>(item), __FILE__, __LINE__);
    }
    EXPECT_EQ(sizes, (std::vector<uint64_t>{1, 2, 3}));
    kivContainerListDestroy(to, __FILE__, __LINE__);
    kivContainerListDestroy(from, __FILE__, __LINE__);
}
