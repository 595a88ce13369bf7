// Sync client sessions: creation and release, the request records and their
// exchange in message 198, the gates, the busy map and its keep-alive thread,
// the progress and job-statistics reports and the completion report.
//
// A session never keeps the creation mutex or a half-made connection on an
// early return, and never holds its connection's lock across a pause.
#include "transfer/cloudApiSyncSession.h"

#include "cloudApiNet.h"
#include "cloudApiPorts.h"
#include "cloudApiTransfer.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiSyncHashCache.h"
#include "transfer/cloudApiUdmClient.h"
#include "transfer/cloudApiUdmSyncClient.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "KivraneBase64.h"
#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneContainerJson.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneLog.h"
#include "KivraneMemory.h"
#include "KivraneSemaphore.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

// Runs the client side of a sync session from connection to final report. A session owns its
// connection, five lists and texts, while the transfer record it works for is only borrowed and
// carries flags, progress stamps and the result out. Pipeline threads build a request, pass it
// through one common exchange that allows one request at a time on the connection, and sleep on a
// wake counter when they have no work. The statistics array is shared by all of them and feeds the
// text report that goes out with the completion request. Creation must come first, and freeing
// last, once no thread uses the session.
#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

namespace {

const uint32_t kClientBuild = 149;
const uint32_t kExchangeTries = 3;
// Seconds that must pass between two progress notifications of one session; the transfer record
// itself is updated at each call.
const uint32_t kProgressEverySecs = 15;
const uint32_t kKeepAliveMs = 5000;
const size_t kTitleWidth = 60;

// Made on first use and never destroyed: sessions may end while the process exits.
kivCountingGate *gates[KRV_SYNC_GATE_COUNT] = {new kivCountingGate(10), new kivCountingGate(3),
                                               new kivCountingGate(50), new kivCountingGate(50)};

std::mutex creationMutex; // one session made at a time (connection, watchdog entry)

// The session pointer is borrowed. It may be followed only under busyMutex, while the entry is in
// the map.
struct BusyEntry {
    UDM_SYNC_CLIENT *client;
    uint32_t depth; // entries not yet left
};
std::mutex busyMutex;                             // guards busy; innermost lock of the sessions
std::map<std::string, BusyEntry> *busy = nullptr; // session name -> session inside an exchange or scan

std::once_flag keepAliveOnce;

// Shared counters are raised by several pipeline threads of one session at once.
inline void bump(uint32_t &counter, uint32_t by = 1) {
    // Relaxed order is enough because the number stands alone: no thread reads other data on the
    // strength of a new count.
    __atomic_add_fetch(&counter, by, __ATOMIC_RELAXED);
}

// Null and empty text both become null, so the rest of the code tests one condition for "not
// given". The caller owns the copy.
char *heapCopy(const char *text) {
    return text && *text ? KIV_STRDUP(text) : nullptr;
}

// The copy is taken while the local store is still alive, and it belongs to the caller.
char *normalisedCopy(const char *path) {
    KivraneCStore store;
    return heapCopy(kivPathNormalize(path, &store));
}

// Takes the pointer by reference and leaves it null, so a second call on the same field does
// nothing.
void freeText(char *&text) {
    if (text) KIV_FREE(text);
    text = nullptr;
}

// The UTF-16 text a Base64 text carries, cut at its first zero unit; none when
// it does not decode. The copy ends with a zero unit whatever the decoded length.
char16_t *wideFromBase64(const char *text) {
    if (!text || !*text) return nullptr;
    uint64_t length = 0;
    unsigned char *bytes = kivBase64DecodeStr(text, &length);
    if (!bytes) return nullptr;
    // An odd last byte is dropped. With 7 decoded bytes there are 3 units: 8 bytes are allocated,
    // 6 are copied and wide[3] gets the zero.
    const uint64_t units = length / 2;
    auto *wide = static_cast<char16_t *>(KIV_MALLOC((units + 1) * sizeof(char16_t)));
    if (wide) {
        // A list of tens of thousands of files is megabytes: large pages before the copy touches them.
        kivMemoryLargePages(wide, (units + 1) * sizeof(char16_t));
        memcpy(wide, bytes, units * sizeof(char16_t));
        wide[units] = 0;
    }
    // The decoded bytes go in both cases; when the wide allocation failed the caller simply gets
    // null.
    KIV_FREE(bytes);
    return wide;
}

// A session without a transfer record reads as having no flags set, so callers need no test of
// their own.
uint32_t transferFlags(UDM_SYNC_CLIENT *client) {
    return client->transfer ? KIV_CONTAINER_GET_UINT(client->transfer, KRV_UDM_TRANSFER_FLAGS) : 0;
}

void *keepAliveThread(void *) {
    for (;;) {
        // Sleeps before the first pass, so a session that becomes busy is stamped within about
        // five seconds, not at once.
        kivSleepMs(kKeepAliveMs);
        krvCloudSyncClientKeepAlivePass();
    }
    return nullptr;
}

uint32_t listCount(KIV_LIST *list) {
    return kivListCount(list);
}

// A zeroed session with its five lists and its locks.
UDM_SYNC_CLIENT *newSession() {
    auto *client = static_cast<UDM_SYNC_CLIENT *>(KIV_MALLOC(sizeof(UDM_SYNC_CLIENT)));
    if (!client) return nullptr;
    // Zeroing makes every pointer null and every counter zero. Creation and release rely on it:
    // fields not filled in yet are recognised by being null, and `counted` stays 0 until a gate
    // slot is really held.
    memset(client, 0, sizeof *client);
    // An entry goes from the walk through these two and the check's rounds
    // on its own link: no list step allocates.
    client->hashQueue = kivContainerListCreateLinked(__FILE__, __LINE__);
    client->checkQueue = kivContainerListCreateLinked(__FILE__, __LINE__);
    client->transferQueue = kivContainerListCreate(__FILE__, __LINE__);
    client->removalQueue = kivContainerListCreate(__FILE__, __LINE__);
    client->renameQueue = kivContainerListCreate(__FILE__, __LINE__);
    pthread_mutex_init(&client->clientMutex, nullptr);
    pthread_mutex_init(&client->wakeMutex, nullptr);
    pthread_cond_init(&client->wakeCond, nullptr);
    return client;
}

} // namespace

kivCountingGate &krvCloudSyncGate(KRV_SYNC_GATE which) {
    // An index outside the table falls back to the sessions gate instead of reading past the
    // array.
    return *gates[which < KRV_SYNC_GATE_COUNT ? which : KRV_SYNC_GATE_SESSIONS];
}

// ---- Sessions -----------------------------------------------------------------------

UDM_SYNC_CLIENT *krvCloudSyncClientCreate(KIV_CONTAINER *transfer, KRV_SYNC_CARRY_OVER *carryOver) {
    // On success the session borrows `transfer` and owns the new connection and watchdog entry. On
    // failure it returns null with both given back. Without a usable connection the transfer also
    // gets one more watchdog attempt and the watchdog flag.
    if (!transfer) return nullptr;
    // The thread is started once for the whole process, by whichever session is created first, and
    // serves all later ones.
    std::call_once(keepAliveOnce, [] { kivThreadStart("SYNC_KEEPALIVE", keepAliveThread, nullptr); });

    UDM_SYNC_CLIENT *client = nullptr;
    {
        std::lock_guard<std::mutex> creation(creationMutex);
        KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_HOST),
                                                       krvCloudPort(KRV_CLOUD_PORT_MANAGE));
        // A connection record without its SSL side is as useless as none, so both cases take the
        // same way out.
        if (!conn || !conn->ssl) {
            krvCloudTransferClose(conn);
            kivContainerInc(transfer, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS, __FILE__, __LINE__);
            kivContainerFlagSet2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WATCHDOG);
            return nullptr;
        }
        KIV_CONTAINER *entry = krvCloudWatchdogAdd(conn, transfer);
        client = entry ? newSession() : nullptr;
        // Either the watchdog entry or the session itself could not be made. Nothing owns the
        // connection yet, so it is closed here and not through krvCloudSyncClientFree.
        if (!client) {
            krvCloudWatchdogDone(entry);
            krvCloudTransferClose(conn);
            return nullptr;
        }
        const bool download = kivContainerIsFlagSet2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_DOWNLOAD);
        const char *source = KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_SOURCE);
        const char *target = KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_TARGET);
        // Source and target swap meaning with the direction: a download writes to its local
        // target, an upload reads from its local source. Only the local side is normalised; the
        // server path is kept as given.
        client->localRoot = normalisedCopy(download ? target : source);
        client->serverRoot = heapCopy(download ? source : target);
        client->id = heapCopy(KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_CID));
        client->name = heapCopy(KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_ID));
        if (!download) {
            // Only uploads look into the caller's job record. Whatever it does not supply is
            // filled in from the transfer record further down.
            if (KIV_CONTAINER *job = kivContainerBinaryGetCon(transfer, KRV_UDM_TRANSFER_CALLER_RECORD)) {
                client->queueId = heapCopy(KIV_CONTAINER_GET_STR(job, KRV_CLOUD_JOB_QID));
                client->label = heapCopy(KIV_CONTAINER_GET_STR(job, KRV_CLOUD_JOB_JOB_ID));
                client->exclusionList =
                    normalisedCopy(KIV_CONTAINER_GET_STR(job, KRV_CLOUD_JOB_SYNC_IGNORE_DIR_LIST));
                // The session holds its own copies of the texts by now, so the record can be
                // released.
                FREE_RECORD(job);
            }
        }
        client->syncListText = wideFromBase64(KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_LIST_FILE));
        // From here on the session owns the connection and the watchdog entry, and
        // krvCloudSyncClientFree gives them back.
        client->connection = conn;
        client->transfer = transfer;
        client->watchdogEntry = entry;
        client->connectTime = kivSslConnectTime(conn->ssl);
        // A failed earlier attempt may have left this flag on the transfer. It is taken off now
        // that a connection exists, because krvCloudSyncClientCancelled looks at it.
        kivContainerFlagClear2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WATCHDOG);
        // Fallback for downloads and for job records without these values. The job's own values
        // win when both are there.
        if (!client->queueId)
            client->queueId = heapCopy(KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_QUEUE_ID));
        if (!client->label)
            client->label = heapCopy(KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_SECOND_KEY));
        client->sliceIndex = KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_SLICE_INDEX);
        if (carryOver) {
            // The lists change owner: what an earlier session left undone is now queued here, and
            // will be destroyed with this session if it is not processed.
            krvCloudSyncClientListMove(client->transferQueue, carryOver->uploads);
            krvCloudSyncClientListMove(client->removalQueue, carryOver->removals);
            krvCloudSyncClientListMove(client->renameQueue, carryOver->renames);
            if (kivListLock(client->transferQueue)) {
                KIV_NODE *cursor = nullptr;
                while (void *item = kivListNext(client->transferQueue, &cursor)) {
                    // The new session starts from zeroed counters, so the carried uploads are
                    // counted again. Three entries of 100, 200 and 300 bytes give 3 files to
                    // upload, 3 transferred files and 600 total bytes.
                    client->filesToUpload += 1;
                    client->transferredFiles += 1;
                    client->totalTransferBytes +=
                        KIV_CONTAINER_GET_UINT64(static_cast<KIV_CONTAINER *>(item), KRV_UDM_SYNC_FILE_SIZE);
                }
                kivListUnlock(client->transferQueue);
            }
        }
    }
    // Waits for a session slot only after the creation mutex has been released. Waiting inside the
    // block would stop every other creation until some session ended.
    krvCloudSyncGate(KRV_SYNC_GATE_SESSIONS).acquire();
    // Records that the slot is held, so that release gives back exactly what was taken.
    client->counted = 1;
    return client;
}

UDM_SYNC_CLIENT *krvCloudSyncClientCreateDetached(const char *id, const char *localRoot,
                                                  KRV_TRANSFER_CONN *connection) {
    // Takes over the connection in every case, and closes it when no session can be made. The
    // session has no transfer record and no name, so it is not entered in the busy map, never
    // reports itself cancelled and takes no slot of the sessions gate.
    UDM_SYNC_CLIENT *client = connection ? newSession() : nullptr;
    if (!client) {
        krvCloudTransferClose(connection);
        return nullptr;
    }
    client->id = heapCopy(id);
    client->localRoot = normalisedCopy(localRoot);
    client->connection = connection;
    client->connectTime = kivSslConnectTime(connection->ssl);
    return client;
}

// Ends the session and everything it owns; the transfer record is left alone. No other thread may
// still use the session, since its mutexes and condition variable are destroyed here.
void krvCloudSyncClientFree(UDM_SYNC_CLIENT *client) {
    if (!client) return;
    freeText(client->id);
    freeText(client->name);
    freeText(client->localRoot);
    freeText(client->serverRoot);
    freeText(client->exclusionList);
    freeText(client->label);
    if (client->syncListText) KIV_FREE(client->syncListText);
    if (client->listText) KIV_FREE(client->listText);
    // Entries still waiting on any of the five lists are given up together with the list.
    for (KIV_LIST *list : {client->hashQueue, client->checkQueue, client->transferQueue, client->removalQueue,
                           client->renameQueue})
        if (list) kivContainerListDestroy(list, __FILE__, __LINE__);
    // The queue id is needed for the removal, so its text is freed only afterwards.
    if (client->queueId) krvCloudSyncQidRemove(client->queueId);
    freeText(client->queueId);
    krvCloudWatchdogDone(client->watchdogEntry);
    krvCloudTransferClose(client->connection);
    pthread_mutex_destroy(&client->clientMutex);
    pthread_mutex_destroy(&client->wakeMutex);
    pthread_cond_destroy(&client->wakeCond);
    // The new cache rows the session handed over are in the table before it ends.
    krvCloudSyncClientDbFlush();
    krvCloudSyncHashSnapshotFree(client->hashSnapshot);
    // Kept in a local because the session's memory is gone when the gate is released. The slot
    // comes back last, after the connection is closed, so a waiting session starts only when this
    // one is really over.
    const int counted = client->counted;
    KIV_FREE(client);
    if (counted) krvCloudSyncGate(KRV_SYNC_GATE_SESSIONS).release();
}

void krvCloudSyncClientPrint(UDM_SYNC_CLIENT *client, const char *format, ...) {
    // Without an open text log printing does nothing, so callers need not test for one.
    if (!client || !client->textLog || !format) return;
    va_list args;
    va_start(args, format);
    kivTextLogPrintV(client->textLog, format, args);
    va_end(args);
}

void krvCloudSyncClientPrintText(UDM_SYNC_CLIENT *client, const std::string &text) {
    if (!client || !client->textLog || text.empty()) return;
    // The text is written as it is and not used as a format, so a percent sign in a file name does
    // no harm.
    kivTextLogWrite(client->textLog, text.c_str());
}

// Builds the path from the stored bytes up to the first NUL or the stored length, whichever comes
// first, so a value without a terminator is not read past its end. Four bytes holding "a/b" and a
// NUL give three characters. An entry without the field gives an empty path.
std::string krvCloudSyncFileRelativePath(KIV_CONTAINER *entry) {
    uint32_t length = 0;
    const uint8_t *bytes = kivContainerBinaryGet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, &length);
    if (!bytes) return "";
    return std::string(reinterpret_cast<const char *>(bytes),
                       strnlen(reinterpret_cast<const char *>(bytes), length));
}

namespace {
// Makes the key by which an answer finds the entry that was asked about. The leading letter keeps
// the two kinds apart: parent key "x" of an absolute entry gives "Ax", relative path "x" gives
// "Rx".
std::string entryKey(KIV_CONTAINER *entry) {
    if (KIV_CONTAINER_GET_UINT(entry, KRV_UDM_SYNC_FILE_FLAGS) & KRV_SYNC_FILE_ABSOLUTE) {
        const char *parent = KIV_CONTAINER_GET_STR(entry, KRV_UDM_SYNC_FILE_PARENT_KEY);
        return std::string("A") + (parent ? parent : "");
    }
    return "R" + krvCloudSyncFileRelativePath(entry);
}
} // namespace

KIV_LIST *krvCloudSyncClientOwnEntries(KIV_LIST *asked, KIV_LIST *wanted, uint32_t keptFlags) {
    // Swaps the farm's answers for the session's own entries. `wanted` is emptied and its records
    // freed; the returned list, which the caller owns, holds the matching entries in the order of
    // the answers. `asked` keeps the ones nobody wanted, now in key order. With either list null
    // nothing is touched and null is returned.
    if (!asked || !wanted) return nullptr;
    // A multimap, because two entries may share a key. With two such entries and one answer, one
    // entry is returned and the other goes back to `asked`; a second answer would take that one
    // too.
    std::multimap<std::string, KIV_CONTAINER *> byKey;
    while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(asked)))
        byKey.emplace(entryKey(entry), entry);
    KIV_LIST *own = kivContainerListCreate(__FILE__, __LINE__);
    while (auto *answer = static_cast<KIV_CONTAINER *>(kivListPop(wanted))) {
        // An answer whose key was not asked for, or has been used up, finds nothing and is only
        // freed.
        auto found = byKey.find(entryKey(answer));
        if (found != byKey.end()) {
            // Of the answer's flags only those in `keptFlags` are carried over, and they are added
            // to the entry's own flags without clearing any.
            if (const uint32_t kept = KIV_CONTAINER_GET_UINT(answer, KRV_UDM_SYNC_FILE_FLAGS) & keptFlags)
                kivContainerFlagSet2(found->second, KRV_UDM_SYNC_FILE_FLAGS, kept);
            kivListAppend(own, found->second);
            // Each entry is given out once. Left in the map, it would also be appended to `asked`
            // below and sit on two lists.
            byKey.erase(found);
        }
        FREE_RECORD(answer);
    }
    for (auto &left : byKey)
        kivListAppend(asked, left.second);
    return own;
}

// Raises the count under the mutex, so the change cannot fall between a waiter's test and its
// sleep. All waiters are woken because threads with different work share the one condition
// variable.
void krvCloudSyncClientWake(UDM_SYNC_CLIENT *client) {
    if (!client) return;
    pthread_mutex_lock(&client->wakeMutex);
    __atomic_add_fetch(&client->wakeCount, 1, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&client->wakeCond);
    pthread_mutex_unlock(&client->wakeMutex);
}

// Read the count before looking for work and pass it to the wait. If it was 7 and work arrives
// after the look, it is 8 by the time of the wait, which then returns without sleeping.
uint64_t krvCloudSyncClientWakeCount(UDM_SYNC_CLIENT *client) {
    // Read without the mutex: the waits test the count again under it.
    return client ? __atomic_load_n(&client->wakeCount, __ATOMIC_ACQUIRE) : 0;
}

void krvCloudSyncClientWaitWork(UDM_SYNC_CLIENT *client, uint64_t seen, uint32_t ms) {
    // The duration becomes a fixed point on the monotonic clock, so waking early and waiting again
    // does not lengthen the total time.
    krvCloudSyncClientWaitWorkUntil(client, seen, kivClockMonoMs() + ms);
}

// Returns when the count differs from `seen` or the deadline has passed, without saying which.
// Callers must look at their queues again either way.
void krvCloudSyncClientWaitWorkUntil(UDM_SYNC_CLIENT *client, uint64_t seen, uint64_t deadline) {
    if (!client) return;
    pthread_mutex_lock(&client->wakeMutex);
    // The count, not the signal, decides, and it is tested again after every
    // real slice: a wake-up the condition variable loses costs one slice.
    while (__atomic_load_n(&client->wakeCount, __ATOMIC_RELAXED) == seen) {
        const uint64_t now = kivClockMonoMs();
        if (now >= deadline) break;
        // Waits for no longer than what is left until the deadline; the mutex is given up while
        // sleeping, so krvCloudSyncClientWake can get in.
        kivClockCondWaitSliceMs(&client->wakeCond, &client->wakeMutex, deadline - now);
    }
    pthread_mutex_unlock(&client->wakeMutex);
}

void krvCloudSyncClientListMove(KIV_LIST *to, KIV_LIST *from) {
    kivListMoveAll(to, from);
}

// ---- Requests and their exchange -------------------------------------------------------

KIV_CONTAINER *krvCloudSyncClientRequest(UDM_SYNC_CLIENT *client, uint32_t operation) {
    // Returns a new record that the caller must free, or null when there is no session or no
    // record could be made. Every request carries the same identity fields, whatever its
    // operation.
    if (!client) return nullptr;
    KIV_CONTAINER *request = krvContainerUdmSyncRequest();
    if (!request) return nullptr;
    kivContainerSet(request, KRV_UDM_SYNC_REQUEST_CLIENT_BUILD, kClientBuild);
    kivContainerSet(request, KRV_UDM_SYNC_REQUEST_OPERATION, operation);
    kivContainerSet(request, KRV_UDM_SYNC_REQUEST_RESULT, 1);
    kivContainerSetString(request, KRV_UDM_SYNC_REQUEST_SESSION_ID, client->id);
    kivContainerSetString(request, KRV_UDM_SYNC_REQUEST_SESSION_NAME, client->name);
    kivContainerSetString(request, KRV_UDM_SYNC_REQUEST_LOCAL_ROOT, client->localRoot);
    kivContainerSetString(request, KRV_UDM_SYNC_REQUEST_SERVER_ROOT, client->serverRoot);
    kivContainerSetString(request, KRV_UDM_SYNC_REQUEST_QUEUE_ID, client->queueId);
    kivContainerSetString(request, KRV_UDM_SYNC_REQUEST_LABEL, client->label);
    return request;
}

namespace {

// The completion report as the request's DATA: the report's bytes read from
// its file piece by piece while the request streams, then its NUL.
struct ReportSource {
    KIV_TEXT_LOG *log;
    uint64_t length; // the report's, its NUL left out
    uint64_t at;     // the next byte to give; the NUL's turn at `length`

    // Gives the report's bytes, then one zero byte, then 0 for the end; `at` alone tells which of
    // the three is due. A 10-byte report read with room for 4 comes out as 4, 4, 2, 1 and 0 bytes.
    static uint32_t give(void *context, uint8_t *buffer, uint32_t capacity) {
        auto *report = static_cast<ReportSource *>(context);
        if (report->at < report->length) {
            const uint64_t left = report->length - report->at;
            const uint32_t got = kivTextLogReadAt(report->log, report->at, buffer,
                                                  uint32_t(std::min<uint64_t>(capacity, left)));
            report->at += got;
            return got;
        }
        // One past the length means the NUL has been given already.
        if (report->at > report->length) return 0;
        buffer[0] = 0;
        report->at += 1;
        return 1;
    }
};

// The request's DATA given by a source while the request streams, from its
// start again for each try.
struct DataSource {
    // The size announced for the DATA field; the source has to give exactly this many bytes in
    // each try.
    uint32_t length;
    KIV_STREAM_SOURCE give;
    void *context;
    void (*rewind)(void *context);
};

// One exchange of the request with its three tries; with a data source, the
// request's DATA is what the source gives.
KIV_CONTAINER *exchange(UDM_SYNC_CLIENT *client, uint32_t type, KIV_CONTAINER *request,
                        const DataSource *data) {
    // Returns the reply, which the caller must free, or null when all three tries failed. The
    // request stays with the caller in both cases.
    if (!client) return nullptr;
    kivCountingGate &gate = krvCloudSyncGate(KRV_SYNC_GATE_EXCHANGES);
    // Limits how many exchanges run at once over all sessions. The slot is held through the pauses
    // between tries as well.
    gate.acquire();
    // Counted once per exchange, not per try; the retries have a counter of their own.
    bump(client->statistics[KRV_SYNC_STAT_SENT]);
    // Marks the session busy for the whole exchange, so the keep-alive thread goes on stamping its
    // transfer while a slow reply is awaited.
    krvCloudSyncClientBusyEnter(client);
    KIV_SSL *ssl = client->connection ? client->connection->ssl : nullptr;
    const uint32_t operation = KIV_CONTAINER_GET_UINT(request, KRV_UDM_SYNC_REQUEST_OPERATION);
    KIV_CONTAINER *reply = nullptr;
    for (uint32_t attempt = 1; attempt <= kExchangeTries; ++attempt) {
        if (client->transfer)
            kivContainerSet(client->transfer, KRV_UDM_TRANSFER_LAST_PROGRESS, uint32_t(kivTimeNowSecs()));
        // Pipeline threads share the connection: one request and its reply at a time.
        kivSslLock(ssl);
        if (data) {
            // A failed try may have used up part of the source, so each one starts again from the
            // first byte.
            data->rewind(data->context);
            reply = krvCloudSendMsgReplySourced(ssl, type, request, KRV_UDM_SYNC_REQUEST_DATA, data->length,
                                                data->give, data->context);
        } else {
            reply = krvCloudSendMsgReply(ssl, type, nullptr, nullptr, request);
        }
        // Released before the pause, so other pipeline threads can use the connection during that
        // second.
        kivSslUnlock(ssl);
        if (reply) break;
        kivSleepMs(1000);
        bump(client->statistics[KRV_SYNC_STAT_RETRIES]);
        // The lower part of the statistics array is indexed by operation number and counts failed
        // tries, which the completion report prints as its error list. Larger numbers are left out
        // because the slots from there on hold other statistics.
        if (operation < KRV_SYNC_STAT_CRC_ERRORS) bump(client->statistics[operation]);
        bump(client->errors);
        // Giving up hands the transfer to the watchdog. An exchange that fails three times leaves
        // 1 sent, 0 received, 3 retries and 3 errors.
        if (attempt == kExchangeTries && client->transfer)
            kivContainerFlagSet2(client->transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WATCHDOG);
    }
    krvCloudSyncClientBusyLeave(client);
    if (reply) bump(client->statistics[KRV_SYNC_STAT_RECEIVED]);
    gate.release();
    return reply;
}

} // namespace

KIV_CONTAINER *krvCloudSyncClientSend(UDM_SYNC_CLIENT *client, uint32_t type, KIV_CONTAINER *request) {
    return exchange(client, type, request, nullptr);
}

// Sends the list as the request's DATA while it is being read, so it need not be built in memory
// first. The list must stay unchanged until the call returns, because a retry reads it again.
KIV_CONTAINER *krvCloudSyncClientSendList(UDM_SYNC_CLIENT *client, uint32_t type, KIV_CONTAINER *request,
                                          KIV_LIST *list) {
    uint32_t length = 0;
    KIV_LIST_SOURCE *source = kivContainerListSourceCreate(list, &length);
    // With no source the request goes out just as it stands.
    if (!source) return exchange(client, type, request, nullptr);
    const DataSource data{length, kivContainerListSourceGive, source, [](void *context) {
                              kivContainerListSourceRewind(static_cast<KIV_LIST_SOURCE *>(context));
                          }};
    KIV_CONTAINER *reply = exchange(client, type, request, &data);
    // Only now, since each try of the exchange rewinds and reads the source.
    kivContainerListSourceFree(source);
    return reply;
}

// Tells pipeline threads to stop: either the connection was aborted or the transfer's flags say
// so. A session without a transfer record or connection always answers false.
bool krvCloudSyncClientCancelled(UDM_SYNC_CLIENT *client) {
    if (!client || !client->transfer || !client->connection) return false;
    if (kivSslIsAborted(client->connection->ssl)) return true;
    return kivContainerIsFlagSet2(client->transfer, KRV_UDM_TRANSFER_FLAGS,
                                  KRV_UDM_FLAG_WATCHDOG | KRV_UDM_FLAG_CANCELLED) != 0;
}

// ---- Busy map and keep-alive -------------------------------------------------------------

void krvCloudSyncClientBusyEnter(UDM_SYNC_CLIENT *client) {
    // Each call needs a matching krvCloudSyncClientBusyLeave. Unnamed sessions are skipped by the
    // same test in both, so the pairs stay balanced.
    if (!client || !client->name) return;
    std::lock_guard<std::mutex> guard(busyMutex);
    if (!busy) busy = new std::map<std::string, BusyEntry>;
    // A missing entry is created zeroed, so the first enter brings the depth to 1.
    BusyEntry &entry = (*busy)[client->name];
    entry.client = client;
    entry.depth += 1;
}

void krvCloudSyncClientBusyLeave(UDM_SYNC_CLIENT *client) {
    if (!client || !client->name) return;
    std::lock_guard<std::mutex> guard(busyMutex);
    if (!busy) return;
    auto found = busy->find(client->name);
    // An entry that now belongs to another session of the same name is left as it is.
    if (found == busy->end() || found->second.client != client) return;
    // Several threads of a session can be inside at once. With two entered the depth is 2, the
    // first leave makes it 1, and only the second removes the entry.
    if (--found->second.depth == 0) busy->erase(found);
}

bool krvCloudSyncClientIsBusy(const char *name) {
    // Tested before the lookup because the map's key is a std::string, which must not be made from
    // a null pointer.
    if (!name) return false;
    std::lock_guard<std::mutex> guard(busyMutex);
    return busy && busy->count(name) != 0;
}

// Stamps the current time as last progress on the transfer of every busy session and returns how
// many were stamped. Busy sessions without a transfer record are passed over and not counted.
uint32_t krvCloudSyncClientKeepAlivePass(void) {
    uint32_t stamped = 0;
    const uint32_t now = uint32_t(kivTimeNowSecs());
    std::lock_guard<std::mutex> guard(busyMutex);
    if (!busy) return 0;
    for (auto &named : *busy) {
        // The pointer stays good here because leaving needs the same mutex: a session cannot
        // leave, and then go on to be freed, while the pass is using it.
        KIV_CONTAINER *transfer = named.second.client->transfer;
        if (!transfer) continue;
        kivContainerSet(transfer, KRV_UDM_TRANSFER_LAST_PROGRESS, now);
        stamped += 1;
    }
    return stamped;
}

// ---- Reports ---------------------------------------------------------------------------

void krvCloudSyncClientProgress(UDM_SYNC_CLIENT *client) {
    // The transfer record is brought up to date at every call; only the notification at the end is
    // held back.
    if (!client || !client->transfer) return;
    KIV_CONTAINER *transfer = client->transfer;
    KIV_SSL *ssl = client->connection ? client->connection->ssl : nullptr;
    const uint32_t now = uint32_t(kivTimeNowSecs());
    kivContainerSet(transfer, KRV_UDM_TRANSFER_LAST_PROGRESS, now);
    // Stream threads add to it as they write, outside any lock.
    kivContainerSetUint64(transfer, KRV_UDM_TRANSFER_DONE_BYTES,
                          __atomic_load_n(&client->bytesTransferred, __ATOMIC_RELAXED));
    kivContainerSetUint64(transfer, KRV_UDM_TRANSFER_TOTAL_BYTES, client->totalTransferBytes);
    kivContainerSetUint64(transfer, KRV_UDM_TRANSFER_SOURCE_SIZE, client->totalTransferBytes);
    kivContainerSet(transfer, KRV_UDM_TRANSFER_CONNECT_MS, client->connectTime);
    kivContainerSet(transfer, KRV_UDM_TRANSFER_WRITE_FAILURES, kivSslFailCount(ssl, KIV_SSL_FAIL_WRITE));
    kivContainerSet(transfer, KRV_UDM_TRANSFER_READ_FAILURES, kivSslFailCount(ssl, KIV_SSL_FAIL_READ));
    krvCloudTransferProgressUpdate(transfer);
    // This slot of the statistics array holds a time in seconds and not a count; 0 means nothing
    // has been sent yet.
    uint32_t &last = client->statistics[KRV_SYNC_STAT_LAST_PROGRESS];
    // The first call always notifies. After a notification at second 1000, calls up to and
    // including 1015 stop here and the one at 1016 goes out.
    if (last != 0 && now <= last + kProgressEverySecs) return;
    krvCloudUdmNotify(transfer, UDM_OP_PROGRESS);
    last = now;
}

void krvCloudSyncClientJobStats(UDM_SYNC_CLIENT *client, int32_t state, nlohmann::json &object) {
    // Sends over a connection of its own, opened and closed here, so the session's connection is
    // not locked by it. Nothing is sent without a queue id, a transfer record or a host, and the
    // caller is not told about a failure.
    if (!client || !client->queueId) return;
    // The caller's object is changed: anything that is not a JSON object is replaced by an empty
    // one, then the queue id and state are written into it.
    if (!object.is_object()) object = nlohmann::json::object();
    krvCloudJsonSetString(object, "qid", client->queueId);
    object["state"] = state;
    // Texts of the farm's that are not UTF-8 travel with U+FFFD in place of the bad bytes.
    const std::string text = object.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
    KIV_CONTAINER *record = kivContainerJsonCreate(text.c_str());
    const char *host =
        client->transfer ? KIV_CONTAINER_GET_STR(client->transfer, KRV_UDM_TRANSFER_HOST) : nullptr;
    KRV_TRANSFER_CONN *conn =
        record && host ? krvCloudTransferOpen(host, krvCloudPort(KRV_CLOUD_PORT_MANAGE)) : nullptr;
    if (conn) {
        KIV_CONTAINER *reply = krvCloudSendMsgReply(
            conn->ssl, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC_SERVER_JOB_STATS, nullptr, nullptr, record);
        // The reply's content is not looked at; it only has to be freed.
        if (reply) FREE_RECORD(reply);
        krvCloudTransferClose(conn);
    }
    if (record) FREE_RECORD(record);
}

void krvCloudSyncClientTitle(UDM_SYNC_CLIENT *client, const char *title) {
    if (!client || !title) return;
    std::string line = std::string("\n") + title;
    // Fills the line with dashes up to the width, the leading newline included. "SHA1 Hash:" makes
    // 11 characters with its newline and gets 49 dashes; a title that is already wide enough gets
    // none.
    if (line.size() < kTitleWidth) line.append(kTitleWidth - line.size(), '-');
    line += "\n";
    kivTextLogPrint(client->textLog, "%s", line.c_str());
}

// Prints the counters and returns the files not accounted for by any of them. With 100 detected,
// 60 uploaded, 20 duplicates, 5 ignored, 3 empty and 10 packed, the result is 2.
uint32_t krvCloudSyncClientDetails(UDM_SYNC_CLIENT *client) {
    if (!client) return 0;
    krvCloudSyncClientPrint(client, "\n");
    krvCloudSyncClientTitle(client, "Transfer Details:");
    krvCloudSyncClientPrint(client, "numFilesDetected      : %u\n", client->detected);
    krvCloudSyncClientPrint(client, "numFilesPacked        : %u\n", client->packedFiles);
    krvCloudSyncClientPrint(client, "numFilesUploaded      : %u\n", client->uploadedFiles);
    krvCloudSyncClientPrint(client, "numFilesUploaded      : %u\n", client->duplicates);
    krvCloudSyncClientPrint(client, "numFilesUploadIgnored : %u\n", client->ignored);
    krvCloudSyncClientPrint(client, "numFilesZeroBytes     : %u\n",
                            client->statistics[KRV_SYNC_STAT_ZERO_BYTES]);
    return client->detected - client->uploadedFiles - client->duplicates - client->ignored -
           client->statistics[KRV_SYNC_STAT_ZERO_BYTES] - client->packedFiles;
}

void krvCloudSyncClientComplete(UDM_SYNC_CLIENT *client, int failed) {
    // Writes the closing report into the text log, then sends the completion request with that log
    // as its DATA. `failed` decides only whether the request is marked as passed.
    if (!client) return;
    KIV_CONTAINER *request = krvCloudSyncClientRequest(client, UDM_SYNC_OP_COMPLETE);
    if (client->textLog) {
        // Prints its own block first, at the head of the report; the number it returns is used
        // further down as the upload delta.
        const uint32_t delta = krvCloudSyncClientDetails(client);
        // Points into the live array, so counts raised while the report is being written show up
        // in the lines that follow.
        const uint32_t *stats = client->statistics;
        krvCloudSyncClientPrint(client, "\n");
        krvCloudSyncClientPrint(client, "%s Sync Complete:\n",
                                (transferFlags(client) & KRV_UDM_FLAG_DOWNLOAD) ? "Download" : "Upload");
        krvCloudSyncClientTitle(client, "Project Info:");
        krvCloudSyncClientPrint(client, "\tLocal path              : %s\n",
                                client->localRoot ? client->localRoot : "");
        krvCloudSyncClientPrint(client, "\tDetected files          : %-12u\n", client->detected);
        krvCloudSyncClientPrint(client, "\tUnaccessible files      : %-12u\n", client->unaccessible);
        krvCloudSyncClientPrint(client, "\tNo SHA1 files           : %-12u\n", client->noSha1);
        krvCloudSyncClientPrint(client, "\tServer path             : %s\n",
                                client->serverRoot ? client->serverRoot : "");
        krvCloudSyncClientTitle(client, "SHA1 Hash:");
        krvCloudSyncClientPrint(client, "\tHash checked            : %-12u\n", client->hashChecked);
        krvCloudSyncClientPrint(client, "\tHash new                : %-12u\n", client->hashNew);
        krvCloudSyncClientPrint(client, "\tHash updated            : %-12u\n", client->hashUpdated);
        krvCloudSyncClientPrint(client, "\tHash matched            : %-12u\n", client->hashMatched);
        // The queue sizes show what is on the lists at this moment; anything above zero was still
        // waiting when the report was written.
        krvCloudSyncClientPrint(client, "\tHash queue size         : %-12u\n", listCount(client->hashQueue));
        krvCloudSyncClientTitle(client, "File Transfer check:");
        krvCloudSyncClientPrint(client, "\tFiles checked           : %-12u\n", stats[KRV_SYNC_STAT_CHECKED]);
        krvCloudSyncClientPrint(client, "\tFiles empty             : %-12u\n",
                                stats[KRV_SYNC_STAT_ZERO_BYTES]);
        krvCloudSyncClientTitle(client, "File Transfer Actual:");
        krvCloudSyncClientPrint(client, "\tFiles to upload         : %-12u\n", client->filesToUpload);
        krvCloudSyncClientPrint(client, "\tFiles dequeued          : %-12u\n", client->filesDequeued);
        krvCloudSyncClientPrint(client, "\n");
        krvCloudSyncClientTitle(client, "Transfer Results:");
        krvCloudSyncClientPrint(client, "\tTransferred files       : %u  Size: %llu\n",
                                client->transferredFiles,
                                static_cast<unsigned long long>(client->totalTransferBytes));
        if (client->missing)
            krvCloudSyncClientPrint(client, "\tSync list files missing : %-12u\n", client->missing);
        krvCloudSyncClientPrint(client, "\tSync list duplicates    : %-12u\n", client->listDuplicates);
        krvCloudSyncClientPrint(client, "\tUploaded files          : %-12u\n", client->uploadedFiles);
        krvCloudSyncClientPrint(client, "\tIgnored files           : %-12u\n", client->ignored);
        krvCloudSyncClientPrint(client, "\tDuplicate files         : %-12u\n", client->duplicates);
        krvCloudSyncClientPrint(client, "\tUpload delta            : %-12u\n", delta);
        krvCloudSyncClientPrint(client, "\tFie queue size          : %-12u\n", listCount(client->checkQueue));
        krvCloudSyncClientPrint(client, "\tTransfer queue size     : %-12u\n",
                                listCount(client->transferQueue));
        krvCloudSyncClientPrint(client, "\tRemoval queue size      : %-12u\n",
                                listCount(client->removalQueue));
        krvCloudSyncClientPrint(client, "\tRename queue size       : %-12u\n",
                                listCount(client->renameQueue));
        // A session that handled no file at all counts as an error. This has to come before the
        // network section, so that the error total printed there includes it.
        if (client->uploadedFiles == 0 && client->ignored == 0 && client->duplicates == 0) {
            krvCloudSyncClientPrint(client, "\tWarning: no uploads, ignored or duplicate files !!!\n");
            krvCloudSyncClientPrint(client, "\n");
            bump(client->statistics[UDM_SYNC_OP_UPLOAD_NONE]);
            bump(client->errors);
        }
        krvCloudSyncClientTitle(client, "Network Comms:");
        krvCloudSyncClientPrint(
            client, "\tTransfer retry count    : %u\n",
            client->transfer ? KIV_CONTAINER_GET_UINT(client->transfer, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS)
                             : 0u);
        krvCloudSyncClientPrint(client, "\tNetwork errors          : %-12u\n", client->errors);
        krvCloudSyncClientPrint(client, "\tNetwork msg sent        : %-12u\n", stats[KRV_SYNC_STAT_SENT]);
        krvCloudSyncClientPrint(client, "\tNetwork msg recieved    : %-12u\n", stats[KRV_SYNC_STAT_RECEIVED]);
        krvCloudSyncClientPrint(client, "\tNetwork msg retries     : %-12u\n", stats[KRV_SYNC_STAT_RETRIES]);
        krvCloudSyncClientPrint(client, "\tCRC Errors              : %-12u\n",
                                stats[KRV_SYNC_STAT_CRC_ERRORS]);
        if (client->errors) {
            krvCloudSyncClientTitle(client, "Error List:");
            // Goes through the slots that are indexed by operation and prints only the operations
            // that have a count.
            for (uint32_t op = 0; op < KRV_SYNC_STAT_CRC_ERRORS; ++op)
                if (stats[op])
                    krvCloudSyncClientPrint(client, "\t\t%s : %u\n", krvUdmOperationName(int(op)), stats[op]);
        }
        krvCloudSyncClientPrint(client, "\n");
    }
    if (!failed) {
        // The passed bit is added to the flags the request already carries.
        const uint32_t flags = KIV_CONTAINER_GET_UINT(request, KRV_UDM_SYNC_REQUEST_FLAGS);
        kivContainerSet(request, KRV_UDM_SYNC_REQUEST_FLAGS, flags | KRV_SYNC_REQUEST_PASSED);
    }
    // The report (many megabytes on a large project) goes out from its file
    // in pieces as the request streams, never held whole; the bytes are those
    // of the request carrying it with its NUL.
    ReportSource report{client->textLog, kivTextLogSize(client->textLog), 0};
    // The length plus its NUL must fit in 32 bits. A report of 4294967294 bytes still does; one
    // byte more would turn the sum into 0. An empty or too large report is left out, and the
    // completion request goes without it.
    const bool withReport = report.length != 0 && report.length < UINT32_MAX;
    const DataSource data{uint32_t(report.length + 1), ReportSource::give, &report,
                          [](void *context) { static_cast<ReportSource *>(context)->at = 0; }};
    // The report and its source live on this function's stack, which is enough because the
    // exchange has ended, retries included, when it returns.
    if (KIV_CONTAINER *reply =
            exchange(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, request, withReport ? &data : nullptr))
        FREE_RECORD(reply);
    if (request) FREE_RECORD(request);
}

void krvCloudSyncTransferEnd(KIV_CONTAINER *transfer, int32_t started, const char *workFile,
                             const char *failure) {
    // Brings a transfer to its end state; a null `failure` means success. Flags, duration, result
    // and state are all set before the notification, so whoever receives it finds the final
    // values.
    if (!transfer) return;
    kivContainerFlagClear2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_TOOL | KRV_UDM_FLAG_GRANTED);
    kivContainerFlagSet2(transfer, KRV_UDM_TRANSFER_FLAGS,
                         KRV_UDM_FLAG_DATA_OVER | KRV_UDM_FLAG_STREAMS_STOP);
    // `started` is in seconds on the same clock as kivTimeNowSecs.
    kivContainerSet(transfer, KRV_UDM_TRANSFER_DURATION, uint32_t(kivTimeNowSecs() - started));
    // With no work file the field is set to empty text, so a name from earlier does not stay
    // behind.
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_WORK_FILE, workFile ? workFile : "");
    if (!failure) {
        kivContainerSet(transfer, KRV_UDM_TRANSFER_RESULT, uint32_t(KRV_CLOUD_STATUS_OK));
        kivContainerSet(transfer, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_COMPLETE);
        krvCloudUdmNotify(transfer, UDM_OP_TOOL_DONE);
        return;
    }
    kivContainerSet(transfer, KRV_UDM_TRANSFER_RESULT, uint32_t(KRV_CLOUD_STATUS_ERROR));
    kivContainerSet(transfer, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_ERROR);
    // The failure text is recorded before the abort notification goes out.
    krvCloudUdmFail(transfer, failure);
    krvCloudUdmNotify(transfer, UDM_OP_TOOL_ABORT);
}
