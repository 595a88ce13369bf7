// The sync upload's entry for protocol 8 and its attempts driver: a pass
// makes a session, starts the scan, check and send stages and joins them; a
// pass whose counters do not add up is repeated, and an upload that used up
// its attempts tells the farm with a job event.
#include "transfer/cloudApiSyncUpload.h"

#include "cloudApiPorts.h"
#include "cloudApiRequests.h"
#include "transfer/cloudApiSyncHashCache.h"
#include "transfer/cloudApiSyncSession.h"
#include "transfer/cloudApiSyncUploadStages.h"
#include "transfer/cloudApiUdmClient.h"

#include <algorithm>
#include <string>
#include <vector>

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneLog.h"
#include "KivraneSemaphore.h"
#include "KivraneSqlite.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "korvalin.h"
#include "korvalinStatus.h"

// A macro and not a function, so that __FILE__ and __LINE__ name the place that frees the record.
#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

using namespace syncUpload;

namespace {

// Goes only into the report header of a pass; what the session supports comes from the farm's
// reply to INIT.
const char *const kProtocolVersion = "5.04";

// What the driver still needs once the session is gone. With `ran` false no session existed, and
// the driver leaves the pass loop without looking at the other two.
struct PassOutcome {
    bool ran;        // a session was made
    bool failed;     // the counters did not add up
    uint32_t errors; // the session's errors
};

// Runs one pass from session to COMPLETE. INIT must be answered with OK before the stages start;
// the verdict is then taken from the session's counters after all stages have joined. `errors` is
// only printed, and `queueId` is an output that keeps its earlier value when this session has
// none.
PassOutcome runPass(KIV_CONTAINER *transfer, KRV_SYNC_CARRY_OVER *carryOver, KIV_TEXT_LOG *log, uint32_t pass,
                    uint32_t errors, std::string &queueId) {
    UDM_SYNC_CLIENT *client = krvCloudSyncClientCreate(transfer, carryOver);
    if (!client) return {false, true, 0};
    // Copied, because the session frees its own text at the end of the pass while the driver may
    // need the id for the job event after the last one.
    if (client->queueId) queueId = client->queueId;
    // One log serves all passes of the upload; the driver creates and deletes it, the session only
    // borrows it.
    client->textLog = log;
    const uint32_t attempt = KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS);
    const bool syncList =
        (KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_CALLER_FLAGS) & KRV_UDM_CALL_SYNC) != 0;

    KIV_CONTAINER *init = krvCloudSyncClientRequest(client, UDM_SYNC_OP_INIT);
    krvCloudUdmNotify(transfer, UDM_OP_TOOL_START);
    if (syncList) kivContainerSet(init, KRV_UDM_SYNC_REQUEST_FLAGS, KRV_SYNC_REQUEST_SYNC_LIST);
    kivContainerSet(init, KRV_UDM_SYNC_REQUEST_PASS, pass + 3 * attempt);
    KIV_CONTAINER *reply = krvCloudSyncClientSend(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, init);
    // Sending leaves the request with the caller, so it is freed here whether or not a reply came.
    if (init) FREE_RECORD(init);
    // There is no reply after three failed tries. Without an OK no stage starts, but the session
    // is still completed and freed below.
    if (reply && KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_RESULT) == KRV_CLOUD_STATUS_OK) {
        const uint32_t flags = KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_FLAGS);
        // The farm's settings are stored before any stage thread exists, since the stages read
        // them from the shared session.
        client->packingSupported = (flags & KRV_SYNC_REQUEST_PACKING) != 0;
        client->packingCompression = (flags & KRV_SYNC_REQUEST_PACKING_COMPRESSION) != 0;
        client->packingSize = KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_PACKING_SIZE);
        client->threadPercentage = KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_THREAD_PERCENT);
        client->serverLevel = KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_SERVER_LEVEL);
        krvCloudSyncClientPrint(client, "%s\n", std::string(135, '-').c_str());
        krvCloudSyncClientPrint(client, "Sync Protocol Version    : %s\n", kProtocolVersion);
        // `attempt` counts attempts already used up and `pass` starts at zero, so a fresh upload
        // prints "0 of 10" here and "0 of 3" below.
        krvCloudSyncClientPrint(
            client, "UDM attempt              : %u of %u, Timeout: %s\n", attempt, KRV_SYNC_UPLOAD_ATTEMPTS,
            kivContainerIsFlagSet2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WATCHDOG) ? "Yes" : "No");
        krvCloudSyncClientPrint(client, "Upload attempt           : %u of %u\n", pass,
                                KRV_SYNC_UPLOAD_REPEATS);
        krvCloudSyncClientPrint(client, "Upload errors            : %u\n", errors);
        krvCloudSyncClientPrint(client, "Support file packing     : %s\n",
                                client->packingSupported ? "Yes" : "No");
        if (client->packingSupported) {
            krvCloudSyncClientPrint(client, "File packing size (mb)   : %u\n", client->packingSize);
            krvCloudSyncClientPrint(client, "File packing compression : %s\n",
                                    client->packingCompression ? "Yes" : "No");
            krvCloudSyncClientPrint(client, "File packing thread pct  : %u%%\n", client->threadPercentage);
        }
        krvCloudSyncClientPrint(client, "Uploading project        : Local path '%s' Server path: '%s'\n",
                                client->localRoot ? client->localRoot : "",
                                client->serverRoot ? client->serverRoot : "");
        const uint32_t cached = kivSqliteTableCount(krvCloudSyncClientTable());
        krvCloudSyncClientPrint(client, "Client database          : Size: %u  \n", cached);
        // The hash stage reads every row of the cache at its first check.
        krvCloudSyncHashSnapshotReserve(client, cached);
        krvCloudSyncClientPrint(client, "\n");
        // The three stages run at the same time on one session and feed each other through its
        // queues, so the session must outlive them all. The hash threads are not started here.
        std::vector<pthread_t> stages = {
            startJoinable("PTHREAD_CAPI_UDM_SYNC_CLIENT_UPLOAD_SCAN", krvCloudSyncScanThread, client),
            startJoinable("PTHREAD_CAPI_UDM_SYNC_CLIENT_UPLOAD_CHECK", krvCloudSyncCheckThread, client),
            startJoinable("PTHREAD_CAPI_UDM_SYNC_CLIENT_UPLOAD_SEND", krvCloudSyncSendThread, client)};
        if (std::any_of(stages.begin(), stages.end(), [](pthread_t t) { return t == 0; })) {
            // A stage that cannot run would leave the others waiting: end them.
            kivContainerFlagSet2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WATCHDOG);
            bump(client->errors);
        }
        // Everything below reads counters, empties a queue or frees memory that the stages use, so
        // it has to stay behind this join.
        joinAll(stages);
    }
    if (reply) FREE_RECORD(reply);
    // Every stage has ended: what the session read of the hash cache (about
    // 60 bytes a file) goes before the completion report is sent.
    krvCloudSyncHashSnapshotFree(client->hashSnapshot);
    client->hashSnapshot = nullptr;

    // The report's details block is written by the completion report; the
    // delta is computed the same way without writing it twice.
    const uint32_t delta = client->detected - client->uploadedFiles - client->duplicates - client->ignored -
                           client->statistics[KRV_SYNC_STAT_ZERO_BYTES] - client->packedFiles;
    const bool failed = delta != 0 || client->statistics[KRV_SYNC_STAT_CRC_ERRORS] != 0 ||
                        client->statistics[KRV_SYNC_STAT_RECEIVED] != client->statistics[KRV_SYNC_STAT_SENT];
    // Read out now because the session is freed before the return.
    const uint32_t sessionErrors = client->errors;
    krvCloudSyncClientComplete(client, failed ? 1 : 0);
    // Pack files that were never sent leave with the pass.
    while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(client->transferQueue))) {
        // Only pack files, which the pass made itself, are removed from disk; other entries name
        // the user's own files, and just their records are freed.
        if (flagsOf(entry) & KRV_SYNC_FILE_PACK_FILE) kivFileRemoveLater(fullPath(client, entry), 60);
        FREE_RECORD(entry);
    }
    krvCloudSyncClientFree(client);
    return {true, failed, sessionErrors};
}

} // namespace

// Two nested loops: passes within an attempt, attempts within the upload. The attempt counter
// lives in the transfer record, so a record arriving with 8 has at most two attempts left, and one
// arriving with 10 runs no pass.
bool krvCloudSyncUploadRun(KIV_CONTAINER *transfer, KRV_SYNC_CARRY_OVER *carryOver) {
    if (!transfer) return false;
    KIV_TEXT_LOG *log = kivTextLogCreate(krvCloudUdmWorkFolder());
    if (!log) return false;
    bool succeeded = false;
    std::string queueId;
    while (KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS) < KRV_SYNC_UPLOAD_ATTEMPTS) {
        uint32_t pass = 0, errors = 0;
        bool attemptEnded = false;
        while (!attemptEnded) {
            PassOutcome outcome = runPass(transfer, carryOver, log, pass, errors, queueId);
            carryOver = nullptr; // its lists moved into the first session
            // The counter is not raised here: creating the session has already done so when the
            // server could not be reached.
            if (!outcome.ran) break;
            if (!outcome.failed) {
                succeeded = true;
                break;
            }
            errors += outcome.errors;
            pass += 1;
            // Tested after the increment, so passes 0, 1, 2 and 3 run and the fourth failure,
            // making `pass` 4, uses up the attempt.
            if (pass > KRV_SYNC_UPLOAD_REPEATS) {
                kivContainerInc(transfer, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS, __FILE__, __LINE__);
                attemptEnded = true;
            }
        }
        if (succeeded) break;
        // A further attempt needs the watchdog flag on the transfer. Without it a fresh upload
        // stops after four failed passes with the counter at 1, and no job event is sent.
        if (!kivContainerIsFlagSet2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WATCHDOG)) break;
    }
    if (!succeeded &&
        KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS) >= KRV_SYNC_UPLOAD_ATTEMPTS) {
        KivraneCStore store;
        const char *text = store.format("SYNC protocal upload: Maximuim transfer attempts '%u' reached !!\n",
                                        KRV_SYNC_UPLOAD_ATTEMPTS);
        krvCloudJobEventMessageSend(KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_HOST),
                                    krvCloudPort(KRV_CLOUD_PORT_MANAGE), 3, 29, queueId.c_str(), text);
    }
    kivTextLogDelete(log);
    return succeeded;
}

// Opens the hash cache database before the driver runs, as a pass counts its rows, and closes the
// record with the driver's result.
void krvCloudUdmSyncUploadTransfer(KIV_CONTAINER *transfer) {
    if (!transfer) return;
    const int32_t started = kivTimeNowSecs();
    krvCloudSyncClientDbOpen(1);
    KRV_SYNC_CARRY_OVER *carryOver = nullptr;
    // The callback data is a pointer kept as a 64-bit integer. It is read as carry-over lists only
    // under this flag, the same one that makes INIT announce a sync list.
    if (KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_CALLER_FLAGS) & KRV_UDM_CALL_SYNC)
        carryOver = reinterpret_cast<KRV_SYNC_CARRY_OVER *>(
            uintptr_t(KIV_CONTAINER_GET_UINT64(transfer, KRV_UDM_TRANSFER_CALLBACK_DATA)));
    const bool succeeded = krvCloudSyncUploadRun(transfer, carryOver);
    KivraneCStore store;
    // Null means success to krvCloudSyncTransferEnd, and a text becomes the reason of the abort.
    // The number is the record's counter, so it can be below ten.
    const char *failure =
        succeeded ? nullptr
                  : store.format("Sync upload failed after %u attempts",
                                 KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS));
    krvCloudSyncTransferEnd(transfer, started, KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_TARGET),
                            failure);
}
