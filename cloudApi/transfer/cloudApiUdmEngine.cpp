// The transfer engine's threads. A record moves between them by its flag bits;
// a record found in a queue is changed under that queue's lock, and only the
// queue pass (on UDM_CLIENT_STAGING_THREAD) takes records out of a queue, so
// the pointers of its own membership copy stay valid for the whole pass.
// Nothing here waits on the wall clock or holds a list lock across a request.
#include "transfer/cloudApiUdmEngine.h"

#include "cloudApiPorts.h"
#include "cloudApiTransfer.h"
#include "transfer/cloudApiSyncDownload.h"
#include "transfer/cloudApiSyncUpload.h"
#include "transfer/cloudApiUdmClient.h"
#include "transfer/cloudApiUdmCompress.h"
#include "transfer/cloudApiUdmPacketStream.h"
#include "transfer/cloudApiUdmTools.h"

#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

namespace {

// A macro rather than a function, so that __FILE__ and __LINE__ name the place that frees the
// record.
#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

// Counts the workers of both staging lists together, since uploads and downloads share one gate.
constexpr uint32_t kStagingLimit = 100;
// Counted from zero, failures 1 to 10 each postpone the record by kStagingRetrySecs; the eleventh
// finds the count at 10 and drops it.
constexpr uint32_t kStagingRetries = 10;
constexpr uint32_t kStagingRetrySecs = 60;
// How long a finished record stays readable in the delay-free list before krvCloudUdmDelayFreePass
// may free it.
constexpr uint32_t kFreeDelaySecs = 120;
constexpr uint32_t kQuietSecs = 30;
// The count must exceed this, so with 2 it is the third unknown answer in a row that fails a
// transfer.
constexpr uint32_t kUnknownLimit = 2;
// Size of the body table: protocol numbers 0 to 9 have a slot, and larger ones are turned away
// before they are used as an index.
constexpr uint32_t kProtocols = 10;
// The longest wait for a file server's answer: a server that takes a request
// and never answers must not hold a thread of the engine for ever.
constexpr uint64_t kReplyMs = 60000;
// An unbounded stop waits for the short-lived threads in steps of this much clock time.
constexpr uint64_t kStopLookMs = 60000;
const char *const kNotFoundReason = "Transfer Id Not Found";
const char *const kRefusedReason = "Transfer refused by the server";

// The engine's shared state. Made once and never destroyed: threads may still
// wait on it while the process exits.
struct EngineState {
    std::mutex lock; // guards stopping, running and threads
    // Signalled under `lock` when the engine is asked to stop and when any of
    // its threads ends, long-lived or short-lived.
    std::condition_variable wake;
    // The condition pauseMs waits on, which makes it the way out of each long-lived loop.
    bool stopping = false;
    // Keeps a second start from making a second set of threads. The unbounded stop leaves it true
    // until the last thread has ended.
    bool running = false;
    // Holds the threads that really started. The bounded stop compares `ended` with its size, so a
    // thread that could not be made is not waited for.
    std::vector<pthread_t> threads;
    uint32_t ended = 0; // long-lived threads of this start that have ended

    // The staging gate: workers running now, at most kStagingLimit.
    std::mutex gateLock; // guards gateCount and stagingIds
    uint32_t gateCount = 0;
    std::set<std::string> stagingIds; // UDM ids (upper case) whose staging worker runs

    // Held for the whole of each slot request: one under way in the process.
    std::mutex slotLock;
    // Guards the counters and back-offs of every server entry and the free times.
    std::mutex entryLock;
};

EngineState &engine() {
    // Initialisation of a function's static is thread-safe in C++, so the first caller on
    // whichever thread makes the state. It is reached through a pointer so that no destructor runs
    // at exit.
    static EngineState *state = new EngineState;
    return *state;
}

// Transfer threads started and not yet ended. startCounted raises it before the thread exists and
// transferThread lowers it near its end; a stop waits for zero.
std::atomic<uint32_t> transferThreads{0};

// Replacement bodies, indexed by direction (0 upload, 1 download) and then by protocol. A null
// slot means that krvCloudUdmRunProtocol uses its built-in body.
std::atomic<KRV_UDM_BODY_FN> bodies[2][kProtocols] = {};

// ---- Small helpers ----------------------------------------------------------------

uint32_t nowSecs() {
    return uint32_t(kivTimeNowSecs());
}

KIV_LIST *listOf(KRV_UDM_LIST which) {
    return krvCloudUdmList(which);
}

KIV_LIST *queueOf(bool download) {
    return listOf(download ? KRV_UDM_DOWNLOAD_QUEUE : KRV_UDM_UPLOAD_QUEUE);
}

const char *textOf(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    // Callers hand the result straight to strcasecmp and std::string, neither of which takes a
    // null pointer, so a missing string reads as empty.
    const char *text = KIV_CONTAINER_GET_STR(record, oid);
    return text ? text : "";
}

uint32_t uintOf(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    return KIV_CONTAINER_GET_UINT(record, oid);
}

bool flagged(KIV_CONTAINER *record, uint32_t bits) {
    return kivContainerIsFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, bits) != 0;
}

bool isDownload(KIV_CONTAINER *record) {
    return flagged(record, KRV_UDM_FLAG_DOWNLOAD);
}

// The gate's std::set compares bytes, while findById ignores letter case. Folding the id first
// gives "ab-1" and "AB-1" one key, so one transfer cannot get two staging workers.
std::string upper(const char *text) {
    std::string key = text ? text : "";
    for (char &c : key)
        c = char(toupper(static_cast<unsigned char>(c)));
    // The cast above matters for bytes over 127: toupper on a negative char is undefined.
    return key;
}

// Waits `ms` of clock time; false when the engine is asked to stop.
bool pauseMs(uint64_t ms) {
    EngineState &e = engine();
    std::unique_lock<std::mutex> lock(e.lock);
    // Threads that end signal the same condition variable. The predicate looks at `stopping`
    // alone, so those wakes do not count as a stop request.
    return !kivClockWaitFor(e.wake, lock, ms, [&e] { return e.stopping; });
}

// The members of the list, in order, read under its lock.
std::vector<KIV_CONTAINER *> members(KIV_LIST *list) {
    // A copy of the pointers lets the caller make server requests, or lock and change the list,
    // while it goes over the records. A list that cannot be locked reads as empty.
    std::vector<KIV_CONTAINER *> records;
    if (!kivListLock(list)) return records;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(list, &cursor))
        records.push_back(static_cast<KIV_CONTAINER *>(item));
    kivListUnlock(list);
    return records;
}

// The record of that UDM id (any letter case) in the list; the caller holds its lock.
KIV_CONTAINER *findById(KIV_LIST *list, const char *udmId) {
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(list, &cursor)) {
        auto *record = static_cast<KIV_CONTAINER *>(item);
        if (strcasecmp(textOf(record, KRV_UDM_TRANSFER_ID), udmId) == 0) return record;
    }
    return nullptr;
}

// Destructor for lists whose items are KIV_STRDUP strings, such as the one krvCloudUdmCheckList
// builds.
void freeText(void *text) {
    KIV_FREE(text);
}

bool holds(KIV_LIST *list, KIV_CONTAINER *record) {
    return kivListFind(list, record) != nullptr;
}

// Starts a detached named thread counted in `counter`; counted off at once
// when it cannot be made, so that nobody waits for it.
bool startCounted(const char *label, std::atomic<uint32_t> &counter, void *(*entry)(void *), void *argument) {
    // Raised before the thread exists. Otherwise a stop could read zero while the thread is
    // starting, and a thread that ends quickly could take the unsigned count below zero.
    counter.fetch_add(1);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Nobody joins these threads; a stop waits for the counter to reach zero instead.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    bool started = kivThreadStartJoinable(label, &thread, &attributes, entry, argument) != 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        counter.fetch_sub(1);
        // A stop may already have seen the raised count and gone to sleep, so the drop has to be
        // signalled. The argument stays with the caller when false is returned.
        krvCloudUdmThreadEnded();
    }
    return started;
}

// ---- Staging -------------------------------------------------------------------------

void gateRelease(const std::string &udmId) {
    {
        std::lock_guard<std::mutex> guard(engine().gateLock);
        // With the id gone from the set, the next staging start may launch a worker for the same
        // record again, which is how a postponed attempt gets its turn.
        engine().stagingIds.erase(udmId);
        if (engine().gateCount > 0) --engine().gateCount;
    }
    krvCloudUdmThreadEnded(); // with the gate's lock let go: a stop reads the count under the engine's lock
}

// Registers one staged record with its server and puts the server's answer into the queue in its
// place. The work item carries the staging list in `source`, the target queue in `owner` and the
// upper-case id in texts[0].
void *stagingWorker(void *argument) {
    auto *work = static_cast<KIV_THREAD_WORK *>(argument);
    auto *staging = static_cast<KIV_LIST *>(work->source);
    auto *queue = static_cast<KIV_LIST *>(work->owner);
    std::string udmId = work->texts[0] ? work->texts[0] : "";

    // Only this worker takes its record off the staging list, so the pointer
    // stays valid after the lock is let go.
    KIV_CONTAINER *staged = nullptr;
    if (kivListLock(staging)) {
        staged = findById(staging, udmId.c_str());
        kivListUnlock(staging);
    }
    // Zero means no wait is set. A record that has left the list also gives zero here, so `staged`
    // is tested again below.
    uint32_t nextAttempt = staged ? uintOf(staged, KRV_UDM_TRANSFER_NEXT_ATTEMPT) : 0;
    if (staged && (nextAttempt == 0 || nextAttempt <= nowSecs())) {
        KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(textOf(staged, KRV_UDM_TRANSFER_HOST),
                                                       uint16_t(uintOf(staged, KRV_UDM_TRANSFER_PORT)));
        if (conn) { // no connection: the next staging start tries again, nothing counted
            // Copied before the registration, so the record handed to krvCloudUdmServerRegister
            // already carries the bit.
            if (uintOf(staged, KRV_UDM_TRANSFER_CALLER_FLAGS) & KRV_UDM_CALL_0X10000)
                kivContainerFlagSet2(staged, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CALLER_0X10000);
            KRV_CLOUD_STATUS status = KRV_CLOUD_STATUS_NO_CONNECTION;
            KIV_CONTAINER *answer = krvCloudUdmServerRegister(conn->ssl, staged, &status);
            if (answer) {
                kivContainerClear(staged, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS);
                kivContainerClear(staged, KRV_UDM_TRANSFER_NEXT_ATTEMPT);
                // The answer is a container of its own that takes the staged record's place, so
                // the caller's callback and its data are carried over for finish to call.
                kivContainerSet(answer, KRV_UDM_TRANSFER_CALLBACK,
                                KIV_CONTAINER_GET(staged, KRV_UDM_TRANSFER_CALLBACK));
                kivContainerSet(answer, KRV_UDM_TRANSFER_CALLBACK_DATA,
                                KIV_CONTAINER_GET(staged, KRV_UDM_TRANSFER_CALLBACK_DATA));
                // Queued before it leaves the staging list, so the duplicate check always sees it.
                kivListAppend(queue, answer);
                kivListRemove(staging, staged);
            } else if (status == KRV_CLOUD_STATUS_NO_CONNECTION &&
                       uintOf(staged, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS) < kStagingRetries) {
                // A failure at second 1000 sets 1060; until then krvCloudUdmStagingStart passes
                // the record over. Only a lost connection is retried: another status falls through
                // to the removal.
                kivContainerSet(staged, KRV_UDM_TRANSFER_NEXT_ATTEMPT, nowSecs() + kStagingRetrySecs);
                kivContainerInc(staged, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS, __FILE__, __LINE__);
            } else {
                kivListRemove(staging, staged); // dropped without its callback
            }
            krvCloudTransferClose(conn);
        }
    }
    kivThreadWorkFree(work);
    // Comes last, when the record has been queued, postponed or dropped, so no second worker can
    // take the same id in between. udmId is a local copy and outlives the work item freed above.
    gateRelease(udmId);
    return nullptr;
}

// ---- Transfer threads -------------------------------------------------------------------

struct TransferStart {
    // Borrowed from the queue, not owned. It stays null until grant has claimed a live record, and
    // grant reads that null as "nothing granted".
    KIV_CONTAINER *record;
    bool download;
    // A copy, because transferThread needs the host after the body has returned, when the queue
    // pass may already have finished the record.
    std::string host;
};

void runBody(KIV_CONTAINER *record, bool download) {
    krvCloudUdmRunProtocol(record, download, uintOf(record, KRV_UDM_TRANSFER_PROTOCOL));
}

// Runs one granted transfer and then asks the same server for the next one, so a freed slot is
// refilled without waiting for the main round. It owns the TransferStart and deletes it.
void *transferThread(void *argument) {
    auto *start = static_cast<TransferStart *>(argument);
    runBody(start->record, start->download);
    if (start->download) {
        // The count must fall before the next request: with a server limit of 1,
        // krvCloudUdmAskServer would still see 1 running and return without asking. The call also
        // clears the back-off, so the question goes out at once.
        krvCloudUdmServerDownloadActive(0, start->host.c_str());
        krvCloudUdmNextDownload(start->host.c_str());
    } else {
        krvCloudUdmServerUploadActive(0, start->host.c_str());
        krvCloudUdmNextUpload(start->host.c_str());
    }
    delete start;
    // Lowered only after the request for the next transfer. A thread started by that request is
    // already counted, so a stop does not read a false zero between the two.
    transferThreads.fetch_sub(1);
    // Signalled after the count has fallen, so that a woken stop reads the new value.
    krvCloudUdmThreadEnded();
    return nullptr;
}

// ---- Server entries ------------------------------------------------------------------------

KIV_CONTAINER_OID countOid(bool upload) {
    return upload ? KRV_UDM_SERVER_UPLOADS : KRV_UDM_SERVER_DOWNLOADS;
}

KIV_CONTAINER_OID backoffOid(bool upload) {
    return upload ? KRV_UDM_SERVER_UPLOAD_BACKOFF : KRV_UDM_SERVER_DOWNLOAD_BACKOFF;
}

// Adds a running transfer to the server's count when `up` is set and takes one off otherwise,
// stopping at zero. Both directions clear the back-off, since a changed count is a reason to ask
// the server again.
void serverActive(bool upload, int up, const char *host) {
    KIV_CONTAINER *entry = krvCloudUdmServerEntry(host);
    if (!entry) return;
    std::lock_guard<std::mutex> guard(engine().entryLock);
    uint32_t count = uintOf(entry, countOid(upload));
    if (up)
        ++count;
    else if (count > 0)
        --count;
    kivContainerSet(entry, countOid(upload), count);
    kivContainerSet(entry, backoffOid(upload), 0);
}

// Takes entryLock, as entrySet and serverActive do. std::mutex is not recursive, so none of them
// may be called with that lock held.
uint32_t entryValue(KIV_CONTAINER *entry, KIV_CONTAINER_OID oid) {
    std::lock_guard<std::mutex> guard(engine().entryLock);
    return uintOf(entry, oid);
}

void entrySet(KIV_CONTAINER *entry, KIV_CONTAINER_OID oid, uint32_t value) {
    std::lock_guard<std::mutex> guard(engine().entryLock);
    kivContainerSet(entry, oid, value);
}

// Tells whether a record may ask for a slot. An upload must have reached UPLOAD_READY; a download
// may ask while QUEUED, and with protocol 3 or 8 also in DOWNLOAD_READY. The GRANTED bit is not
// looked at, so callers test it themselves.
bool isReady(KIV_CONTAINER *record) {
    if (flagged(record, KRV_UDM_FLAG_CANCELLED)) return false;
    uint32_t state = uintOf(record, KRV_UDM_TRANSFER_STATE);
    if (!isDownload(record)) return state == KRV_UDM_STATE_UPLOAD_READY;
    uint32_t protocol = uintOf(record, KRV_UDM_TRANSFER_PROTOCOL);
    return state == KRV_UDM_STATE_QUEUED ||
           (state == KRV_UDM_STATE_DOWNLOAD_READY && (protocol == 3 || protocol == 8));
}

// Grants the live ready record named in the answer and starts its thread; false when it is not there.
bool grant(KIV_LIST *queue, KIV_CONTAINER *entry, KIV_CONTAINER *answer) {
    const char *udmId = textOf(answer, KRV_UDM_TRANSFER_GRANT_ID);
    // The direction follows from which queue was passed, so `queue` must be one of the two engine
    // queues.
    bool download = queue == queueOf(true);
    auto *start = new TransferStart{nullptr, download, textOf(entry, KRV_UDM_SERVER_HOST)};
    if (kivListLock(queue)) {
        // Looked up again by id because the request ran on a copy without the list lock: the live
        // record may have been cancelled or have left the queue in the meantime.
        KIV_CONTAINER *live = findById(queue, udmId);
        // Claiming the GRANTED bit is part of the condition, so a record that is already granted
        // or cancelled does not get a second thread.
        if (live && isReady(live) &&
            kivContainerFlagChange2(live, KRV_UDM_TRANSFER_FLAGS, 0,
                                    KRV_UDM_FLAG_GRANTED | KRV_UDM_FLAG_CANCELLED, KRV_UDM_FLAG_GRANTED, 0)) {
            start->record = live;
            kivContainerSet(live, KRV_UDM_TRANSFER_GRANTED_TIME, nowSecs());
            if (download) {
                kivContainerSet(live, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_DOWNLOADING);
                // For a download, the size and the work file come from the server's answer; an
                // upload keeps the values it already has.
                kivContainerSetUint64(live, KRV_UDM_TRANSFER_TOTAL_BYTES,
                                      KIV_CONTAINER_GET_UINT64(answer, KRV_UDM_TRANSFER_TOTAL_BYTES));
                kivContainerSetString(live, KRV_UDM_TRANSFER_WORK_FILE,
                                      textOf(answer, KRV_UDM_TRANSFER_WORK_FILE));
            } else {
                kivContainerSet(live, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_UPLOADING);
            }
            // With a source of 200 bytes and 50 to transfer, 100 - 50 / 200 * 100 gives 75 percent
            // saved; 250 to transfer gives -25. A source size of zero is skipped, as it would be
            // the divisor.
            uint64_t sourceSize = KIV_CONTAINER_GET_UINT64(live, KRV_UDM_TRANSFER_SOURCE_SIZE);
            if (sourceSize != 0)
                kivContainerSetDouble(
                    live, KRV_UDM_TRANSFER_SAVED_PERCENT,
                    100.0 - double(KIV_CONTAINER_GET_UINT64(live, KRV_UDM_TRANSFER_TOTAL_BYTES)) /
                                double(sourceSize) * 100.0);
        }
        kivListUnlock(queue);
    }
    if (!start->record) {
        delete start;
        return false;
    }
    // Raised before the thread starts, so that the thread's own count down cannot come first;
    // undone below if the thread cannot be made.
    serverActive(!download, 1, start->host.c_str());
    // Once the start succeeds the thread owns `start` and may already have deleted it, so it is
    // not touched after that. On failure it is still ours to delete.
    if (!startCounted(download ? "CLOUD_CLIENT_DOWNLOAD_THREAD" : "CLOUD_CLIENT_UPLOAD_THREAD",
                      transferThreads, transferThread, start)) {
        serverActive(!download, 0, start->host.c_str());
        delete start;
    }
    return true;
}

// Refused for good: the live record is failed and later finished with its callback.
void refuse(KIV_LIST *queue, const char *udmId) {
    if (!kivListLock(queue)) return;
    if (KIV_CONTAINER *live = findById(queue, udmId)) krvCloudUdmFail(live, kRefusedReason);
    kivListUnlock(queue);
}

// ---- Queue pass --------------------------------------------------------------------------

bool inAnyPackList(KIV_CONTAINER *record) {
    // Looks at the decompress list alone: finish takes the record off the compress list itself, so
    // waiting there is no reason to hold it back.
    return holds(listOf(KRV_UDM_DECOMPRESS_LIST), record);
}

// Decides whether a COMPLETE record can be let go. False only puts it off, because the queue pass
// asks again in its next round. krvCloudUdmServerForgotten stands last, so it is called only for a
// record that has passed all the other checks.
bool mayFinish(KIV_CONTAINER *record) {
    if (uintOf(record, KRV_UDM_TRANSFER_STREAMS_RUNNING) || uintOf(record, KRV_UDM_TRANSFER_STREAMS_COUNTED))
        return false;
    uint32_t callerFlags = uintOf(record, KRV_UDM_TRANSFER_CALLER_FLAGS);
    // The caller of a direct transfer is waiting for this record, so it stays queued until that
    // waiter has marked it as seen.
    if ((callerFlags & KRV_UDM_CALL_DIRECT) && !flagged(record, KRV_UDM_FLAG_WAITER_SAW)) return false;
    // A compression or decompression thread that still owns the record keeps it.
    if (flagged(record, KRV_UDM_FLAG_PACKING)) return false;
    // PACK_WAIT alone does not hold the record: a cancelled upload can still carry the bit while
    // it merely waits for compression.
    if (flagged(record, KRV_UDM_FLAG_PACK_WAIT) && inAnyPackList(record)) return false;
    if (flagged(record, KRV_UDM_FLAG_GRANTED) || flagged(record, KRV_UDM_FLAG_TOOL)) return false;
    // Any status other than "id not found", a lost connection included, keeps the record for
    // another round.
    if ((callerFlags & KRV_UDM_CALL_WAIT_FORGOTTEN) &&
        krvCloudUdmServerForgotten(record) != KRV_CLOUD_STATUS_TRANSFER_ID_NOT_FOUND)
        return false;
    return true;
}

void finish(KIV_LIST *queue, KIV_CONTAINER *record) {
    // Off the compress list first: once off it, no compression thread can take the record.
    kivListDetach(listOf(KRV_UDM_COMPRESS_LIST), record);
    // Returning here leaves the record in the queue, still COMPLETE, so a later pass comes back to
    // it. Nothing but the compress list entry has been undone yet.
    if (flagged(record, KRV_UDM_FLAG_PACKING)) return; // taken just now: finished once it lets go
    if (flagged(record, KRV_UDM_FLAG_TEMP_FILE)) {
        const char *workFile = textOf(record, KRV_UDM_TRANSFER_WORK_FILE);
        if (*workFile) kivFileRemove(workFile);
    }
    // The container keeps the callback and its data as plain numbers, hence the casts. The record
    // is still in its queue and whole while the callback runs; a temporary work file is already
    // gone.
    if (auto callback =
            reinterpret_cast<KRV_UDM_DONE_FN>(KIV_CONTAINER_GET(record, KRV_UDM_TRANSFER_CALLBACK))) {
        callback(record, reinterpret_cast<void *>(KIV_CONTAINER_GET(record, KRV_UDM_TRANSFER_CALLBACK_DATA)),
                 uintOf(record, KRV_UDM_TRANSFER_SLICE_INDEX),
                 KIV_CONTAINER_GET_STR(record, KRV_UDM_TRANSFER_LIST_FILE));
    }
    // Set after the callback has returned, so whoever sees the bit knows that the callback is
    // over.
    kivContainerFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CALLBACK_CALLED);
    // The record will be freed from the delay-free list, so no other list may keep a pointer to
    // it.
    kivListDetach(listOf(KRV_UDM_DECOMPRESS_LIST), record);
    kivListDetach(listOf(KRV_UDM_STAGING_UPLOADS), record);
    kivListDetach(listOf(KRV_UDM_STAGING_DOWNLOADS), record);
    {
        std::lock_guard<std::mutex> guard(engine().entryLock);
        // Here the field holds the clock time at which to free, not a number of seconds left. It
        // must be set before the record enters the delay-free list: an old or missing value would
        // read as due and free the record in the next pass.
        kivContainerSet(record, KRV_UDM_TRANSFER_SECONDS_LEFT, nowSecs() + kFreeDelaySecs);
    }
    // Into the delay-free list before it leaves the queue, so a waiter always finds it in one of them.
    kivListAppend(listOf(KRV_UDM_DELAY_FREE_LIST), record);
    kivListDetach(queue, record);
}

// The reason of a record that ended in state 19 without one.
const char *errorReason(KIV_CONTAINER *record) {
    const char *reason = textOf(record, KRV_UDM_TRANSFER_REASON);
    return *reason ? reason : "Transfer error";
}

// ---- Manage check ----------------------------------------------------------------------------

bool quiet(KIV_CONTAINER *record, const std::string &host, uint32_t now) {
    // Picks transfers that are registered and unfinished, have moved no bytes and have not been
    // heard of for over kQuietSecs. One last seen at second 1000 is first asked about at 1031, as
    // 1000 + 30 < 1030 does not hold.
    uint32_t state = uintOf(record, KRV_UDM_TRANSFER_STATE);
    return strcasecmp(textOf(record, KRV_UDM_TRANSFER_HOST), host.c_str()) == 0 &&
           flagged(record, KRV_UDM_FLAG_REGISTERED) && !flagged(record, KRV_UDM_FLAG_CANCELLED) &&
           state != KRV_UDM_STATE_COMPLETE && state != KRV_UDM_STATE_DECOMPRESSING &&
           !flagged(record, KRV_UDM_FLAG_PACK_WAIT) &&
           KIV_CONTAINER_GET_UINT64(record, KRV_UDM_TRANSFER_DONE_BYTES) == 0 &&
           uintOf(record, KRV_UDM_TRANSFER_LAST_SEEN) + kQuietSecs < now;
}

// Applies the server's answer for one asked id: unknown counts up (failing
// the transfer past the limit), known resets the count.
void checked(const std::string &udmId, bool unknown) {
    for (int download = 0; download < 2; ++download) {
        // Only ids are kept across the request, so the record is found again under the queue's
        // lock. An id that is in neither queue any more is ignored.
        KIV_LIST *queue = queueOf(download);
        if (!kivListLock(queue)) continue;
        KIV_CONTAINER *live = findById(queue, udmId.c_str());
        if (live) {
            if (unknown) {
                kivContainerInc(live, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS, __FILE__, __LINE__);
                // The count goes 1, 2, 3 over successive unknown answers, and the third one fails
                // the transfer. A single known answer in between starts it again from zero.
                if (uintOf(live, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS) > kUnknownLimit)
                    krvCloudUdmFail(live, kNotFoundReason);
            } else {
                kivContainerSet(live, KRV_UDM_TRANSFER_LAST_SEEN, nowSecs());
                kivContainerClear(live, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS);
            }
        }
        kivListUnlock(queue);
        // After the unlock the pointer serves only as a sign that the id was found, so the second
        // queue need not be searched.
        if (live) return;
    }
}

// ---- The long-lived threads ------------------------------------------------------------------

bool stagingEmpty() {
    return kivListCount(listOf(KRV_UDM_STAGING_UPLOADS)) == 0 &&
           kivListCount(listOf(KRV_UDM_STAGING_DOWNLOADS)) == 0;
}

void *stagingThread(void *) {
    do {
        krvCloudUdmStagingStart(listOf(KRV_UDM_STAGING_UPLOADS), queueOf(false));
        krvCloudUdmStagingStart(listOf(KRV_UDM_STAGING_DOWNLOADS), queueOf(true));
        krvCloudUdmQueuePass(queueOf(false));
        krvCloudUdmQueuePass(queueOf(true));
        // While records are staged the rounds follow each other closely; the
        // 10 ms keep a record that waits for its next attempt from spinning.
    } while (pauseMs(stagingEmpty() ? 1000 : 10));
    return nullptr;
}

void *mainThread(void *) {
    // The round comes before the pause, so servers are asked as soon as the engine starts.
    do
        krvCloudUdmMainRound();
    while (pauseMs(1000));
    return nullptr;
}

void *packThread(void *) {
    // The round is the pause's argument and so runs first: at once after the start, then 10 ms
    // after a round that returned non-zero and a second after one that returned zero.
    while (pauseMs(krvCloudUdmCompDecompRound() ? 10 : 1000)) {
    }
    return nullptr;
}

void *manageThread(void *) {
    // The pause comes first, so the first check happens ten seconds after the start, and a stop in
    // that time ends the thread without any request.
    while (pauseMs(10000))
        krvCloudUdmManageCheck();
    return nullptr;
}

void *delayFreeThread(void *) {
    while (pauseMs(1000))
        krvCloudUdmDelayFreePass();
    return nullptr;
}

// No staging, transfer, compression or decompression thread runs.
bool shortLivedEnded() {
    // Used as a wait predicate with the engine's lock held, and it takes the gate's lock inside.
    // The order is therefore engine lock, then gate lock; taking them the other way round could
    // deadlock.
    KRV_UDM_THREAD_COUNTS counts = krvCloudUdmThreadCounts();
    return counts.staging == 0 && counts.transfers == 0 && counts.packing == 0;
}

// Waits, under the engine's lock, until the short-lived threads have ended
// (they end on their own; none is started once the long-lived threads are
// gone), at most until the clock reads `deadline`; false when some still run.
bool waitShortLivedUntil(std::unique_lock<std::mutex> &lock, uint64_t deadline) {
    const uint64_t now = kivClockMonoMs();
    // A deadline that has passed gives a wait of 0 instead of a huge unsigned difference.
    return kivClockWaitFor(engine().wake, lock, deadline > now ? deadline - now : 0, shortLivedEnded);
}

// Runs a long-lived thread's body, then counts its end for a bounded stop.
template <void *(*Body)(void *)> void *endCounted(void *argument) {
    // The body is a template argument because a pthread entry point takes a single pointer, which
    // is passed through to the body untouched.
    Body(argument);
    EngineState &e = engine();
    std::lock_guard<std::mutex> guard(e.lock);
    // Changed under the engine's lock, which the bounded stop holds when it compares the count
    // with the number of threads.
    ++e.ended;
    e.wake.notify_all();
    return nullptr;
}

} // namespace

// ---- The long-lived threads ------------------------------------------------------------------

void krvCloudUdmEngineStart(void) {
    // Without the upload queue the engine has no lists to work on, so the call does nothing.
    if (!listOf(KRV_UDM_UPLOAD_QUEUE)) return;
    EngineState &e = engine();
    std::lock_guard<std::mutex> guard(e.lock);
    if (e.running) return;
    e.running = true;
    e.stopping = false;
    e.ended = 0;
    struct Body {
        const char *label;
        void *(*entry)(void *);
    };
    const Body bodiesInOrder[] = {
        {"UDM_CLIENT_MANAGE_CHECK_THREAD", endCounted<manageThread>},
        {"UDM_CLIENT_COMP_DECOMP_THREAD", endCounted<packThread>},
        {"UDM_CLIENT_DELAY_FREE_THREAD", endCounted<delayFreeThread>},
        {"UDM_CLIENT_MAIN_THREAD", endCounted<mainThread>},
        {"UDM_CLIENT_STAGING_THREAD", endCounted<stagingThread>},
    };
    for (const Body &body : bodiesInOrder) {
        pthread_t thread{};
        // A thread that cannot be made is left out and the others still run; both stops then deal
        // only with the handles kept here.
        if (kivThreadStartJoinable(body.label, &thread, nullptr, body.entry, nullptr))
            e.threads.push_back(thread);
    }
}

void krvCloudUdmEngineStop(void) {
    EngineState &e = engine();
    std::vector<pthread_t> joining;
    {
        std::lock_guard<std::mutex> guard(e.lock);
        if (!e.running) return;
        e.stopping = true;
        // The handles are taken out so that the join runs without the lock. Each long-lived thread
        // needs that lock to leave pauseMs and to count its end, so joining with it held would
        // deadlock.
        joining.swap(e.threads);
    }
    e.wake.notify_all();
    for (pthread_t thread : joining)
        pthread_join(thread, nullptr);
    std::unique_lock<std::mutex> lock(e.lock);
    // Each turn waits up to kStopLookMs and gives the lock up while it sleeps, so ending threads
    // can report. The loop has no limit of its own: it ends when the counts are zero.
    while (!waitShortLivedUntil(lock, kivClockMonoMs() + kStopLookMs)) {
    }
    // Cleared only now, so a start that arrives while the stop is waiting finds the engine running
    // and does nothing.
    e.running = false;
    e.stopping = false;
}

int krvCloudUdmEngineStopWithin(uint64_t boundMs) {
    EngineState &e = engine();
    // One deadline covers both waits: with a bound of 5000 ms, if the long-lived threads take
    // 3000, the short-lived ones get the remaining 2000.
    const uint64_t deadline = kivClockMonoMs() + boundMs;
    std::vector<pthread_t> threads;
    bool ended;
    {
        std::unique_lock<std::mutex> lock(e.lock);
        if (!e.running) return 1;
        e.stopping = true;
        e.wake.notify_all();
        ended = kivClockWaitFor(e.wake, lock, boundMs, [&e] { return e.ended == e.threads.size(); });
        // Must follow the wait, whose predicate compares `ended` with the size of this vector.
        threads.swap(e.threads);
        e.running = false;
        // If the first wait ran out, the second is skipped and the result stays false.
        ended = ended && waitShortLivedUntil(lock, deadline);
    }
    // Done after the lock is released, because a thread that has just counted its end may still be
    // letting go of it.
    for (pthread_t thread : threads)
        if (ended)
            pthread_join(thread, nullptr);
        else
            pthread_detach(thread); // left to end alone; the engine's state is never destroyed
    // After a timeout `stopping` stays true, so the threads left behind still see it at their next
    // pause and end.
    if (ended) {
        std::lock_guard<std::mutex> guard(e.lock);
        e.stopping = false;
    }
    return ended ? 1 : 0;
}

int krvCloudUdmEngineRunning(void) {
    EngineState &e = engine();
    std::lock_guard<std::mutex> guard(e.lock);
    return e.running ? 1 : 0;
}

KRV_UDM_THREAD_COUNTS krvCloudUdmThreadCounts(void) {
    // The three counts are read one after the other, not as one snapshot. The stops read them
    // again each time a thread signals its end.
    KRV_UDM_THREAD_COUNTS counts{};
    {
        std::lock_guard<std::mutex> guard(engine().gateLock);
        counts.staging = engine().gateCount;
    }
    counts.transfers = transferThreads.load();
    counts.packing = krvCloudUdmPackThreads();
    return counts;
}

// ---- Steps ------------------------------------------------------------------------------------

void krvCloudUdmStagingStart(KIV_LIST *staging, KIV_LIST *queue) {
    if (!staging || !queue) return;
    {
        // An early look that saves locking the list when the gate is full. It promises nothing, so
        // the limit is tested again for each record below.
        std::lock_guard<std::mutex> guard(engine().gateLock);
        if (engine().gateCount >= kStagingLimit) return;
    }
    uint32_t now = nowSecs();
    if (!kivListLock(staging)) return;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(staging, &cursor)) {
        auto *record = static_cast<KIV_CONTAINER *>(item);
        // A record waiting for its next attempt would only end its worker at once.
        uint32_t nextAttempt = uintOf(record, KRV_UDM_TRANSFER_NEXT_ATTEMPT);
        if (nextAttempt != 0 && nextAttempt > now) continue;
        std::string udmId = upper(textOf(record, KRV_UDM_TRANSFER_ID));
        {
            std::lock_guard<std::mutex> guard(engine().gateLock);
            if (engine().gateCount >= kStagingLimit) break;
            // A failed insert means that a worker for this id is still running; the record is left
            // for a later round.
            if (!engine().stagingIds.insert(udmId).second) continue;
            // The place is taken before the worker exists, so the worker cannot give it back
            // first.
            ++engine().gateCount;
        }
        KIV_THREAD_WORK *work = kivThreadWorkCreate(nullptr, queue);
        if (work) {
            work->source = staging;
            // The worker gets the id and not the record pointer, and finds the record itself under
            // the staging list's lock. A copy that could not be made stops the start below.
            work->texts[0] = KIV_STRDUP(udmId.c_str());
        }
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread{};
        bool started =
            work && work->texts[0] &&
            kivThreadStartJoinable("UDM_STAGING_THREAD", &thread, &attributes, stagingWorker, work);
        pthread_attr_destroy(&attributes);
        // No worker will run to clean up, so the work item and the place in the gate are given
        // back here. The record stays staged for the next round.
        if (!started) {
            kivThreadWorkFree(work);
            gateRelease(udmId);
        }
    }
    kivListUnlock(staging);
}

void krvCloudUdmQueuePass(KIV_LIST *queue) {
    if (!queue) return;
    // Goes over a copy of the membership, because finish takes records out of the queue during the
    // loop and requests are made along the way.
    for (KIV_CONTAINER *record : members(queue)) {
        uint32_t state = uintOf(record, KRV_UDM_TRANSFER_STATE);
        // A transfer that ended in error is failed, so that it is finished with its callback.
        if (state == KRV_UDM_STATE_ERROR && !flagged(record, KRV_UDM_FLAG_CANCELLED))
            krvCloudUdmFail(record, errorReason(record));
        // A cancelled record becomes COMPLETE only when no stream uses it any more. GRANTED is
        // cleared with it, since mayFinish refuses a granted record and would keep it queued for
        // ever.
        if (flagged(record, KRV_UDM_FLAG_CANCELLED) &&
            uintOf(record, KRV_UDM_TRANSFER_STREAMS_RUNNING) == 0 &&
            uintOf(record, KRV_UDM_TRANSFER_STREAMS_COUNTED) == 0) {
            kivContainerSet(record, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_COMPLETE);
            kivContainerFlagClear2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_GRANTED);
        }
        // Read again because the block above may have made the record COMPLETE; it can then be
        // finished in this same pass.
        state = uintOf(record, KRV_UDM_TRANSFER_STATE);
        if (state == KRV_UDM_STATE_QUEUED && !isDownload(record)) {
            krvCloudUdmStateReport(record, KRV_UDM_STATE_COMPRESS_WAIT, 0, 0);
            kivContainerSet(record, KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_COMPRESS_WAIT);
            // State and flag are set before the append: a compression thread may take the record
            // as soon as it is in the compress list.
            kivContainerFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_PACK_WAIT);
            kivListAppend(listOf(KRV_UDM_COMPRESS_LIST), record);
        } else if (state == KRV_UDM_STATE_COMPRESSING) {
            const char *archive = textOf(record, KRV_UDM_TRANSFER_ARCHIVE_PATH);
            // The archive is measured while it is being written, which gives a running size. A
            // missing path or a failed size query yields a negative number and leaves the last
            // value in place.
            int64_t size = *archive ? kivFileGetSize(archive) : -1;
            if (size >= 0) kivContainerSetUint64(record, KRV_UDM_TRANSFER_ARCHIVE_SIZE, uint64_t(size));
        } else if (state == KRV_UDM_STATE_COMPLETE && mayFinish(record)) {
            finish(queue, record);
        }
    }
}

void krvCloudUdmMainRound(void) {
    // The hosts are copied first, so the server list is not locked during the requests below, each
    // of which may last as long as the reply limit.
    std::vector<std::string> hosts;
    for (KIV_CONTAINER *entry : members(listOf(KRV_UDM_SERVER_LIST)))
        hosts.push_back(textOf(entry, KRV_UDM_SERVER_HOST)); // entries are never removed
    uint32_t uploads = 0, downloads = 0;
    for (const std::string &host : hosts) {
        KIV_CONTAINER *entry = krvCloudUdmServerEntry(host.c_str());
        if (!entry) continue;
        // Read before the server is asked, so an upload granted in this round shows up in the sums
        // of the next one.
        uint32_t up = entryValue(entry, KRV_UDM_SERVER_UPLOADS);
        krvCloudUdmAskServer(1, queueOf(false), entry);
        uint32_t down = entryValue(entry, KRV_UDM_SERVER_DOWNLOADS);
        krvCloudUdmAskServer(0, queueOf(true), entry);
        uploads += up;
        downloads += down;
    }
    krvCloudUdmServerSumsSet(uploads, downloads);
}

// Returns a copy of the first ready, ungranted record for this server in queue order, or null. The
// caller frees it. Working on a copy is what allows the slot request to run without the queue's
// lock.
KIV_CONTAINER *krvCloudUdmNextReady(KIV_LIST *queue, KIV_CONTAINER *entry) {
    const char *host = textOf(entry, KRV_UDM_SERVER_HOST);
    KIV_CONTAINER *copy = nullptr;
    if (!kivListLock(queue)) return nullptr;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(queue, &cursor)) {
        auto *record = static_cast<KIV_CONTAINER *>(item);
        if (isReady(record) && !flagged(record, KRV_UDM_FLAG_GRANTED) &&
            strcasecmp(textOf(record, KRV_UDM_TRANSFER_HOST), host) == 0) {
            copy = kivContainerDup(record);
            break;
        }
    }
    kivListUnlock(queue);
    return copy;
}

void krvCloudUdmAskServer(int upload, KIV_LIST *queue, KIV_CONTAINER *entry) {
    if (!queue || !entry) return;
    // Held from the limit check to the end of grant, which raises the count. The main thread and
    // ending transfer threads both come here; with a limit of 2 and one running, two of them could
    // otherwise both see 1 and start one too many.
    std::lock_guard<std::mutex> slot(engine().slotLock);
    // A clock time, not a duration; zero means none is set. It is dropped once it has passed and a
    // ready record exists.
    uint32_t backoff = entryValue(entry, backoffOid(upload));
    if (backoff != 0 && nowSecs() < backoff) return;
    KIV_CONTAINER *copy = krvCloudUdmNextReady(queue, entry);
    if (!copy) return;
    entrySet(entry, backoffOid(upload), 0);
    // The limit travels in the record. At a limit of 3 the request is skipped while 3 are running;
    // a limit of 0 lets nothing through.
    if (entryValue(entry, countOid(upload)) >= uintOf(copy, KRV_UDM_TRANSFER_SERVER_LIMIT)) {
        FREE_RECORD(copy);
        return;
    }
    uint64_t before = kivClockMonoMs();
    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(textOf(copy, KRV_UDM_TRANSFER_HOST),
                                                   uint16_t(uintOf(copy, KRV_UDM_TRANSFER_PORT)));
    if (!conn) { // the round moves on; the transfer stays ready
        FREE_RECORD(copy);
        return;
    }
    // Set on the copy, so the time the connection took goes out with the request and the live
    // record is left alone.
    kivContainerSet(copy, KRV_UDM_TRANSFER_CONNECT_MS, uint32_t(kivClockMonoMs() - before));
    kivContainerClear(copy, KRV_UDM_TRANSFER_QUEUE_ID);
    kivContainerClear(copy, KRV_UDM_TRANSFER_SECOND_KEY);
    KRV_CLOUD_STATUS status = KRV_CLOUD_STATUS_NO_CONNECTION;
    KIV_CONTAINER *answer = krvCloudUdmRequestWithin(conn->ssl, copy, UDM_OP_SLOT, &status, kReplyMs);
    krvCloudTransferClose(conn);
    if (answer && status == KRV_CLOUD_STATUS_OK) {
        const char *udmId = textOf(answer, KRV_UDM_TRANSFER_GRANT_ID);
        uint32_t flags = uintOf(answer, KRV_UDM_TRANSFER_FLAGS);
        // The flags give three outcomes: granted starts a thread, refused fails the live record,
        // and neither of them means "later". No answer, or a status other than OK, changes
        // nothing, and the record is asked for again in a later round.
        if (flags & KRV_UDM_FLAG_GRANTED) {
            if (!grant(queue, entry, answer)) {
                printf("Error looking up transfer con '%s'\n", udmId);
                fflush(stdout);
            }
        } else if (flags & KRV_UDM_FLAG_REFUSED) {
            refuse(queue, udmId);
        } else {
            // In the answer this field is a number of seconds: 15 received at second 1000 silences
            // this direction until 1015.
            entrySet(entry, backoffOid(upload), nowSecs() + uintOf(answer, KRV_UDM_TRANSFER_SECONDS_LEFT));
        }
    }
    FREE_RECORD(answer);
    FREE_RECORD(copy);
}

void krvCloudUdmNextUpload(const char *host) {
    // A host without an entry gives null, which krvCloudUdmAskServer turns into no request.
    krvCloudUdmAskServer(1, queueOf(false), krvCloudUdmServerEntry(host));
}

void krvCloudUdmNextDownload(const char *host) {
    krvCloudUdmAskServer(0, queueOf(true), krvCloudUdmServerEntry(host));
}

void krvCloudUdmThreadEnded(void) {
    EngineState &e = engine();
    // The lock is needed although no field is changed here: without it the signal could fall
    // between a waiter's look at the counts and its going to sleep, and be missed.
    std::lock_guard<std::mutex> guard(e.lock);
    e.wake.notify_all();
}

void krvCloudUdmServerUploadActive(int up, const char *host) {
    serverActive(true, up, host);
}

void krvCloudUdmServerDownloadActive(int up, const char *host) {
    serverActive(false, up, host);
}

int krvCloudUdmCheckList(KIV_CONTAINER *request, KIV_LIST **unknown) {
    // Cleared first, so that each return of 0 leaves the caller with null. On a return of 1 the
    // caller owns the list and frees it.
    if (unknown) *unknown = nullptr;
    if (!request) return 0;
    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(textOf(request, KRV_UDM_TRANSFER_HOST),
                                                   uint16_t(uintOf(request, KRV_UDM_TRANSFER_PORT)));
    if (!conn) return 0;
    KIV_CONTAINER *answer =
        krvCloudUdmRequestWithin(conn->ssl, request, UDM_OP_CHECK_LIST, nullptr, kReplyMs);
    krvCloudTransferClose(conn);
    if (!answer) return 0;
    if (unknown) {
        *unknown = kivListCreate(freeText);
        std::string ids = textOf(answer, KRV_UDM_TRANSFER_ID);
        size_t start = 0;
        // Splits at commas and drops empty pieces: "A,,B" gives A and B. For "A," the last start
        // equals the size, which substr accepts, and the empty rest ends the loop.
        while (*unknown && start <= ids.size()) {
            size_t comma = ids.find(',', start);
            std::string id =
                ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!id.empty()) kivListAppend(*unknown, KIV_STRDUP(id.c_str()));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    FREE_RECORD(answer);
    return 1;
}

void krvCloudUdmManageCheck(void) {
    std::vector<KIV_CONTAINER *> uploads = members(queueOf(false)), downloads = members(queueOf(true));
    // One entry per server, compared without regard to letter case, so that each server gets a
    // single request for all its quiet transfers.
    std::vector<std::string> hosts;
    for (const auto *list : {&uploads, &downloads})
        for (KIV_CONTAINER *record : *list) {
            std::string host = textOf(record, KRV_UDM_TRANSFER_HOST);
            bool known = false;
            for (const std::string &seen : hosts)
                known = known || strcasecmp(seen.c_str(), host.c_str()) == 0;
            if (!known && !host.empty()) hosts.push_back(host);
        }
    uint32_t now = nowSecs();
    for (const std::string &host : hosts) {
        std::vector<std::string> asked;
        for (const auto *list : {&uploads, &downloads})
            for (KIV_CONTAINER *record : *list)
                if (quiet(record, host, now)) asked.push_back(textOf(record, KRV_UDM_TRANSFER_ID));
        if (asked.empty()) continue;
        std::string joined;
        // The ids go out as one comma-separated text, the same form in which the unknown ones come
        // back.
        for (const std::string &id : asked)
            joined += (joined.empty() ? "" : ",") + id;
        KIV_CONTAINER *request = krvContainerUdmTransfer();
        if (!request) continue;
        kivContainerSetString(request, KRV_UDM_TRANSFER_HOST, host.c_str());
        // The question goes to the manage port, not to the port stored in the transfers.
        kivContainerSet(request, KRV_UDM_TRANSFER_PORT, krvCloudPort(KRV_CLOUD_PORT_MANAGE));
        kivContainerSetString(request, KRV_UDM_TRANSFER_ID, joined.c_str());
        KIV_LIST *unknown = nullptr;
        // When the server gives no answer nothing is counted, so an unreachable server does not
        // push transfers towards the unknown limit.
        if (krvCloudUdmCheckList(request, &unknown)) {
            std::vector<std::string> lost;
            if (kivListLock(unknown)) {
                KIV_NODE *cursor = nullptr;
                while (void *id = kivListNext(unknown, &cursor))
                    lost.emplace_back(static_cast<const char *>(id));
                kivListUnlock(unknown);
            }
            // Goes over the ids that were asked, not those returned: an id missing from the answer
            // counts as known and has its last-seen time renewed.
            for (const std::string &id : asked) {
                bool isLost = false;
                for (const std::string &gone : lost)
                    isLost = isLost || strcasecmp(gone.c_str(), id.c_str()) == 0;
                checked(id, isLost);
            }
        }
        kivListFree(unknown);
        FREE_RECORD(request);
    }
}

void krvCloudUdmDelayFreePass(void) {
    KIV_LIST *delayed = listOf(KRV_UDM_DELAY_FREE_LIST);
    uint32_t now = nowSecs();
    std::vector<KIV_CONTAINER *> due;
    if (!kivListLock(delayed)) return;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(delayed, &cursor)) {
        auto *record = static_cast<KIV_CONTAINER *>(item);
        uint32_t freeAt;
        {
            // The free time is written under this lock in finish, so it is read under it too.
            std::lock_guard<std::mutex> guard(engine().entryLock);
            freeAt = uintOf(record, KRV_UDM_TRANSFER_SECONDS_LEFT);
        }
        // Strictly less: a record finished at second 1000 has 1120 stored and goes at 1121 at the
        // earliest.
        if (freeAt < now) {
            // Removal through the cursor keeps the walk valid. The record itself lives on in `due`
            // and is freed after the list lock has been released.
            kivListRemoveAtCursor(delayed, &cursor);
            due.push_back(record);
        }
    }
    kivListUnlock(delayed);
    for (KIV_CONTAINER *record : due) {
        // The packet lists and the open file are kept in the record as plain numbers, so they are
        // released by hand before the record that holds the only pointers used here.
        kivListFree(reinterpret_cast<KIV_LIST *>(KIV_CONTAINER_GET(record, KRV_UDM_TRANSFER_PACKETS)));
        kivListFree(reinterpret_cast<KIV_LIST *>(KIV_CONTAINER_GET(record, KRV_UDM_TRANSFER_PACKET_QUEUE)));
        if (auto *file = reinterpret_cast<FILE *>(KIV_CONTAINER_GET(record, KRV_UDM_TRANSFER_OPEN_FILE)))
            kivFileClose(file);
        FREE_RECORD(record);
    }
}

KRV_CLOUD_STATUS krvCloudUdmStateReport(KIV_CONTAINER *record, uint32_t state, int mark, uint64_t bytes) {
    if (!record) return KRV_CLOUD_STATUS_OK;
    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(textOf(record, KRV_UDM_TRANSFER_HOST),
                                                   uint16_t(uintOf(record, KRV_UDM_TRANSFER_PORT)));
    // Without a connection the report is dropped and OK returned, so OK does not prove that the
    // server heard it. If the connection stands but no copy can be made, the result is
    // NO_CONNECTION.
    if (!conn) return KRV_CLOUD_STATUS_OK;
    KRV_CLOUD_STATUS status = KRV_CLOUD_STATUS_NO_CONNECTION;
    // State, byte count and mark are set on a copy: the live record keeps its own values, and the
    // caller changes its state itself if it wants to.
    KIV_CONTAINER *copy = kivContainerDup(record);
    if (copy) {
        kivContainerSet(copy, KRV_UDM_TRANSFER_STATE, state);
        kivContainerSetUint64(copy, KRV_UDM_TRANSFER_TOTAL_BYTES, bytes);
        if (mark) kivContainerFlagSet2(copy, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCEL_REPORT);
        FREE_RECORD(krvCloudUdmRequestWithin(conn->ssl, copy, UDM_OP_STATE, &status, kReplyMs));
        FREE_RECORD(copy);
    }
    krvCloudTransferClose(conn);
    return status;
}

int krvCloudUdmRunProtocol(KIV_CONTAINER *record, int download, uint32_t protocol) {
    if (!record) return 0;
    // Reduced to 0 or 1 because it serves as an array index below.
    download = download ? 1 : 0;
    if (protocol < kProtocols) {
        // A body set through krvCloudUdmSetBody goes before the built-in one. The slot is read
        // once, so a change between the test and the call has no effect. The body runs on the
        // calling thread, and 1 means that one ran, not that the transfer succeeded.
        if (KRV_UDM_BODY_FN body = bodies[download][protocol].load()) {
            body(record);
            return 1;
        }
    }
    switch (protocol) {
    case 0:
    case 1:
        download ? krvCloudUdmPacketDownload(record) : krvCloudUdmPacketUpload(record);
        return 1;
    case 2:
        download ? krvCloudUdmFileCatalystDownload(record) : krvCloudUdmFileCatalystUpload(record);
        return 1;
    case 3:
        download ? krvCloudUdmAsperaDownload(record) : krvCloudUdmAsperaUpload(record);
        return 1;
    case 5:
        download ? krvCloudUdmCurlDownload(record) : krvCloudUdmCurlUpload(record);
        return 1;
    case 8:
        download ? krvCloudUdmSyncDownload(record) : krvCloudUdmSyncUploadTransfer(record);
        return 1;
    default:
        return 0; // moves nothing
    }
}

void krvCloudUdmSetBody(int download, uint32_t protocol, KRV_UDM_BODY_FN body) {
    // Storing null brings the built-in body back. A number outside the table is ignored, and a
    // transfer whose body is already running keeps it.
    if (protocol < kProtocols) bodies[download ? 1 : 0][protocol].store(body);
}
