// Transfer connections, the keep-alive and the download watchdog. Every wait
// is a clock wait. The watchdog must never close a socket that a stream thread
// may be reading (the descriptor could be reused under it): it shuts the
// socket down, which wakes a blocked reader, and marks the connection aborted.
#include "cloudApiTransfer.h"

#include "cloudApiNet.h"
#include "cloudApiUtil.h"
#include "korvalin.h"

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KivraneUtils.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <strings.h>
#include <sys/socket.h>
#include <vector>

namespace {

const uint32_t kOnlineReplyMs = 60000; // a server that takes longer to answer 246 counts as down
const uint32_t kTickleIntervalMs = 15000;
// The watchdog looks every 30 seconds and a transfer counts as stalled from 181 seconds without
// progress, so a stall is normally acted on between 181 and about 211 seconds after the last
// progress.
const uint32_t kWatchdogIntervalMs = 30000;
const int32_t kStallSecs = 181;

// A macro and not a function, so that __FILE__ and __LINE__ name the place that frees the record.
#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

// Both counters may be null, which counts as an empty queue. They are atomic because the
// keep-alive thread reads them while another thread may be setting them.
std::atomic<KRV_UDM_COUNT_FN> downloadCounter{nullptr};
std::atomic<KRV_UDM_COUNT_FN> uploadCounter{nullptr};

std::mutex udmRequestMutex;   // serialises every message-308 exchange of the process
std::mutex ticklePassMutex;   // serialises keep-alive passes
std::mutex watchdogPassMutex; // held by every watchdog pass and by krvCloudWatchdogDone

// Made once by krvCloudTransferInit and kept for the life of the process.
std::atomic<KIV_LIST *> tickleList{nullptr};   // KRV_TICKLE_ENTRY, never removed
std::atomic<KIV_LIST *> watchdogList{nullptr}; // UDM_WATCHDOG_ENTRY records, owned
std::once_flag initOnce;

// ---- Reply guard ---------------------------------------------------------------
// Connection reads have no overall limit, so a server that accepts the
// connection and never answers would hold an open for ever. A guard aborts a
// connection whose reply has not come by its deadline.

struct GuardState {
    std::mutex lock; // guards deadlines, nextId and started
    std::condition_variable changed;
    std::map<uint64_t, std::pair<KIV_SSL *, uint64_t>> deadlines; // id -> connection, clock ms
    uint64_t nextId = 0;
    bool started = false;
};

// The state is made on first use and never deleted, so the guard thread never wakes on a destroyed
// mutex or map while the process exits.
GuardState &guardState() {
    static GuardState *state = new GuardState; // lives as long as its thread
    return *state;
}

// Each round aborts the connections whose deadline has passed, then sleeps until the nearest
// remaining one or for at most 60 seconds. With deadlines 5 and 20 seconds away it waits 5
// seconds, aborts the first and then waits the other 15.
void *guardThread(void *) {
    GuardState &g = guardState();
    std::unique_lock<std::mutex> hold(g.lock);
    for (;;) {
        uint64_t now = kivClockMonoMs();
        uint64_t wait = 60000;
        uint64_t earliest = UINT64_MAX;
        for (auto it = g.deadlines.begin(); it != g.deadlines.end();) {
            if (it->second.second <= now) {
                // The abort runs with the guard's lock held. A disarm therefore either removes the
                // deadline first or waits until this call is over. Erasing the deadline afterwards
                // makes it fire once.
                kivSslAbort(it->second.first);
                it = g.deadlines.erase(it);
            } else {
                wait = std::min(wait, it->second.second - now);
                earliest = std::min(earliest, it->second.second);
                ++it;
            }
        }
        size_t before = g.deadlines.size();
        uint64_t firstId = g.nextId;
        // The earliest deadline ends the wait as it stands: a clock moved since
        // `now` was read does not push it back.
        kivClockWaitFor(g.changed, hold, wait, [&] {
            // A new id means that a guard was armed, perhaps with a nearer deadline than the one
            // being waited for, so the wait has to be worked out again. Without these tests a
            // wake-up would just go back to the old wait.
            return g.nextId != firstId || g.deadlines.size() != before || kivClockMonoMs() >= earliest;
        });
    }
    return nullptr;
}

} // namespace

// Gives the connection `ms` milliseconds from now: armed at clock 1000 with 60000, it is aborted
// at 61000 unless disarmed before. The id must go back to krvCloudReplyGuardDisarm before the
// connection is freed, because the map keeps only the bare pointer.
uint64_t krvCloudReplyGuardArm(KIV_SSL *ssl, uint64_t ms) {
    GuardState &g = guardState();
    std::lock_guard<std::mutex> hold(g.lock);
    // The thread starts with the first guard. It needs the lock held here, so its first round
    // already sees the deadline added below.
    if (!g.started) {
        g.started = true;
        kivThreadStart("UDM_REPLY_GUARD", guardThread, nullptr);
    }
    uint64_t id = ++g.nextId;
    g.deadlines[id] = {ssl, kivClockMonoMs() + ms};
    g.changed.notify_all();
    return id;
}

// Once this returns, the guard thread no longer touches the connection for this id. An id whose
// deadline has already fired is gone from the map, and erasing it again does nothing; the caller
// learns of the abort from the connection itself.
void krvCloudReplyGuardDisarm(uint64_t id) {
    GuardState &g = guardState();
    std::lock_guard<std::mutex> hold(g.lock);
    g.deadlines.erase(id);
}

namespace {

// ---- Helpers ---------------------------------------------------------------------

char *heapCopy(const char *text) {
    return text ? KIV_STRDUP(text) : nullptr;
}

uint32_t getUint(KIV_CONTAINER *c, uint32_t oid) {
    return KIV_CONTAINER_GET_UINT(c, oid);
}

// Sends operation `operation` of the transfer on a connection whose lock the caller holds.
KIV_CONTAINER *udmExchange(KIV_SSL *ssl, KIV_CONTAINER *transfer, uint32_t operation,
                           KRV_CLOUD_STATUS *status) {
    // Taken after the connection's lock, never before it; a caller that took them the other way
    // round could deadlock with this one. It is held until the reply is in, so a slow server
    // delays the exchanges on other connections too.
    std::lock_guard<std::mutex> hold(udmRequestMutex);
    kivContainerSet(transfer, KRV_UDM_TRANSFER_OPERATION, operation);
    int32_t arg1 = 0;
    KIV_CONTAINER *reply =
        krvCloudSendMsgReply(ssl, KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST, &arg1, nullptr, transfer);
    // The status is written even when no reply record came back; it is then whatever the call left
    // in arg1, which starts at 0.
    if (status) *status = KRV_CLOUD_STATUS(arg1);
    return reply;
}

// The first pass runs at once and the pause follows it, so the interval is counted from the end of
// one pass to the start of the next.
void *tickleThread(void *) {
    for (;;) {
        krvCloudTicklePass();
        kivSleepMs(kTickleIntervalMs);
    }
    return nullptr;
}

void *watchdogThread(void *) {
    for (;;) {
        kivSleepMs(kWatchdogIntervalMs);
        krvCloudWatchdogPass(nullptr);
    }
    return nullptr;
}

} // namespace

// ---- Queue counts ------------------------------------------------------------------

void krvCloudUdmSetQueueCounters(KRV_UDM_COUNT_FN download, KRV_UDM_COUNT_FN upload) {
    downloadCounter = download;
    uploadCounter = upload;
}

// The pointer is loaded once, so the test and the call see the same function even if the counters
// are replaced in between.
uint32_t krvCloudUdmDownloadCount(void) {
    KRV_UDM_COUNT_FN count = downloadCounter.load();
    return count ? count() : 0;
}

uint32_t krvCloudUdmUploadCount(void) {
    KRV_UDM_COUNT_FN count = uploadCounter.load();
    return count ? count() : 0;
}

// ---- Start-up, session id ------------------------------------------------------------

void krvCloudTransferInit(void) {
    std::call_once(initOnce, [] {
        // Both lists are stored before the threads start, since a pass that finds its list null
        // returns without doing anything.
        tickleList = kivListCreate(nullptr);
        watchdogList = kivContainerListCreate(__FILE__, __LINE__);
        kivThreadStart("UDM_TICKLE_THREAD", tickleThread, nullptr);
        kivThreadStart("UDM_DOWNLOAD_WATCHDOG_THREAD", watchdogThread, nullptr);
    });
}

// The id is made on the first call and stays the same for the life of the process. The returned
// text belongs to this function; callers that keep it in a record they free take their own copy.
const char *krvCloudUdmSessionIdGet(void) {
    static std::once_flag once;
    static char *sessionId = nullptr;
    std::call_once(once, [] {
        KivraneCStore store;
        // Copied to the heap because `store` ends with this lambda while the id has to outlive it.
        sessionId = heapCopy(krvCloudUniqueIdCreate("UDM_SESS_ID", &store, 0));
    });
    return sessionId;
}

// ---- Request scopes -------------------------------------------------------------------

struct KRV_REQUEST_SCOPE {
    std::mutex lock;             // guards open and aborted
    std::vector<KIV_SSL *> open; // connections of the scope, from their connect to their close
    bool aborted = false;
};

namespace {

// The scope is bound per thread, so connections opened deep inside a request join it without the
// scope being passed down, and requests on other threads keep their own. Null means that the
// thread's connections belong to no scope.
thread_local KRV_REQUEST_SCOPE *boundScope = nullptr;

// Lists a new connection in the scope; false (the connection stays unlisted)
// once the scope was aborted.
bool scopeEnter(KRV_REQUEST_SCOPE *scope, KIV_SSL *ssl) {
    if (!scope) return true;
    std::lock_guard<std::mutex> hold(scope->lock);
    // Tested under the same lock that the abort holds. A connection is therefore either listed in
    // time to be aborted or refused here; none can slip in between.
    if (scope->aborted) return false;
    scope->open.push_back(ssl);
    return true;
}

// Takes the connection off the list before it is closed, so that an abort
// never touches a freed connection.
void scopeLeave(KRV_REQUEST_SCOPE *scope, KIV_SSL *ssl) {
    if (!scope) return;
    std::lock_guard<std::mutex> hold(scope->lock);
    for (auto at = scope->open.begin(); at != scope->open.end(); ++at)
        if (*at == ssl) {
            scope->open.erase(at);
            return;
        }
}

bool scopeAborted(KRV_REQUEST_SCOPE *scope) {
    if (!scope) return false;
    std::lock_guard<std::mutex> hold(scope->lock);
    return scope->aborted;
}

} // namespace

KRV_REQUEST_SCOPE *krvCloudRequestScopeCreate(void) {
    return new (std::nothrow) KRV_REQUEST_SCOPE;
}

// Every connection opened under the scope must be closed first, because krvCloudTransferClose
// still takes the lock of the scope it remembers. No thread may keep the scope bound either.
void krvCloudRequestScopeFree(KRV_REQUEST_SCOPE *scope) {
    delete scope;
}

void krvCloudRequestScopeBind(KRV_REQUEST_SCOPE *scope) {
    boundScope = scope;
}

// Aborts the listed connections and leaves the scope aborted for good, so that later opens under
// it fail. The connections stay listed and still have to be closed by their owners. Gives 0 only
// for a null scope.
int krvCloudRequestScopeAbort(KRV_REQUEST_SCOPE *scope) {
    if (!scope) return 0;
    std::lock_guard<std::mutex> hold(scope->lock);
    scope->aborted = true;
    for (KIV_SSL *ssl : scope->open)
        kivSslAbort(ssl);
    return 1;
}

// For connections made outside krvCloudTransferOpen. On 0 the scope was already aborted and the
// connection is not listed. A thread without a scope gets 1.
int krvCloudRequestScopeAdd(KIV_SSL *ssl) {
    return scopeEnter(boundScope, ssl) ? 1 : 0;
}

// Looks in the scope bound to the calling thread, so it must run with the same scope bound as the
// matching add, and before the connection is closed.
void krvCloudRequestScopeRemove(KIV_SSL *ssl) {
    scopeLeave(boundScope, ssl);
}

// ---- Connections -----------------------------------------------------------------------

KRV_TRANSFER_CONN *krvCloudTransferOpen(const char *host, uint16_t port) {
    if (!host || !*host || port == 0) return nullptr;
    auto *conn = static_cast<KRV_TRANSFER_CONN *>(KIV_MALLOC(sizeof(KRV_TRANSFER_CONN)));
    if (!conn) return nullptr;
    // The zeroed ssl field is what keeps the attempt loop going and, after it, tells failure from
    // success.
    memset(conn, 0, sizeof *conn);
    KRV_REQUEST_SCOPE *scope = boundScope;
    // Up to three attempts, each a connect followed by an online check that the server must answer
    // with OK within kOnlineReplyMs. A failed attempt is followed by a one-second pause, but an
    // aborted scope ends the loop without it.
    for (int attempt = 0; attempt < 3 && !conn->ssl && !scopeAborted(scope); ++attempt) {
        KIV_SSL *ssl = krvCloudConnect(host, port, 0);
        // The abort came while the connect was under way. The connection was never listed, so it
        // is closed here without leaving the scope.
        if (ssl && !scopeEnter(scope, ssl)) {
            krvCloudDisconnect(ssl);
            break;
        }
        if (ssl) {
            uint64_t guard = krvCloudReplyGuardArm(ssl, kOnlineReplyMs);
            KRV_CLOUD_STATUS status =
                krvCloudSendMsg(ssl, KORVALIN_MSG_TYPE_CLOUD_ONLINE_CHECK, nullptr, nullptr, nullptr, 0);
            krvCloudReplyGuardDisarm(guard);
            // An OK status alone is not enough: the guard or a scope abort may have struck just
            // after the reply, and the connection would be handed out already dead.
            if (status == KRV_CLOUD_STATUS_OK && !kivSslIsAborted(ssl)) {
                conn->ssl = ssl;
                // The scope is remembered in the connection, so it can be closed later on a thread
                // that has another scope bound, or none. Until then it stays listed and an abort
                // still reaches it.
                conn->scope = scope;
                break;
            }
            scopeLeave(scope, ssl);
            krvCloudDisconnect(ssl);
        }
        if (scopeAborted(scope)) break;
        kivSleepMs(1000);
    }
    if (!conn->ssl) {
        KIV_FREE(conn);
        return nullptr;
    }
    conn->sessionId = heapCopy(krvCloudUdmSessionIdGet());
    conn->host = heapCopy(host);
    conn->port = port;
    conn->openTime = kivTimeNowSecs();
    conn->inUse = 1;
    return conn;
}

// Takes the connection off its scope before freeing it. A connection registered with the watchdog
// must be reported with krvCloudWatchdogDone first, since the watchdog entry holds only its
// address.
void krvCloudTransferClose(KRV_TRANSFER_CONN *conn) {
    if (!conn) return;
    scopeLeave(conn->scope, conn->ssl);
    krvCloudDisconnect(conn->ssl);
    if (conn->sessionId) KIV_FREE(conn->sessionId);
    if (conn->host) KIV_FREE(conn->host);
    KIV_FREE(conn);
}

// ---- Keep-alive ------------------------------------------------------------------------

KRV_TICKLE_ENTRY *krvCloudTickleFind(const char *host) {
    // Hosts are compared without regard to case and the port plays no part. The entry may be used
    // after the list is unlocked because entries are never removed.
    if (!host || !tickleList) return nullptr;
    KRV_TICKLE_ENTRY *found = nullptr;
    if (kivListLock(tickleList)) {
        KIV_NODE *cursor = nullptr;
        while (void *item = kivListNext(tickleList, &cursor)) {
            auto *entry = static_cast<KRV_TICKLE_ENTRY *>(item);
            if (strcasecmp(entry->host, host) == 0) {
                found = entry;
                break;
            }
        }
        kivListUnlock(tickleList);
    }
    return found;
}

// Adds a host only after a trial connection succeeds, which is closed again at once. Gives 1 only
// for a new entry; a host already listed gives 0 even with a different port, so the first port
// stays in use.
int krvCloudTickleAdd(const char *host, uint16_t port) {
    // A known host is turned away before the trial connection, which spares the network round
    // trip. The second look under addLock is the one that decides.
    if (!host || !tickleList || krvCloudTickleFind(host)) return 0;
    KIV_SSL *ssl = krvCloudConnect(host, port, 0);
    if (!ssl) return 0;
    krvCloudDisconnect(ssl);
    auto *entry = static_cast<KRV_TICKLE_ENTRY *>(KIV_MALLOC(sizeof(KRV_TICKLE_ENTRY)));
    if (!entry) return 0;
    entry->sessionId = heapCopy(krvCloudUdmSessionIdGet());
    entry->host = heapCopy(host);
    entry->port = port;
    // Two callers may have connected at once: only the first one's entry stays.
    static std::mutex addLock;
    std::lock_guard<std::mutex> hold(addLock);
    if (krvCloudTickleFind(host)) {
        KIV_FREE(entry->sessionId);
        KIV_FREE(entry->host);
        KIV_FREE(entry);
        return 0;
    }
    kivListAppend(tickleList, entry);
    return 1;
}

// Sends the tickle operation to each listed host over a connection of its own and gives the number
// of hosts that sent a reply, whatever its status. A host that cannot be opened is passed over.
uint32_t krvCloudTicklePass(void) {
    if (!tickleList) return 0;
    std::lock_guard<std::mutex> pass(ticklePassMutex);
    // Entries are never removed, so the snapshot's pointers stay good without the list's lock.
    std::vector<KRV_TICKLE_ENTRY *> snapshot;
    if (kivListLock(tickleList)) {
        KIV_NODE *cursor = nullptr;
        while (void *item = kivListNext(tickleList, &cursor))
            snapshot.push_back(static_cast<KRV_TICKLE_ENTRY *>(item));
        kivListUnlock(tickleList);
    }
    KIV_CONTAINER *transfer = krvContainerUdmTransfer();
    uint32_t reached = 0;
    for (KRV_TICKLE_ENTRY *entry : snapshot) {
        // Asked again before every host, so a pass stops midway once both queues are empty.
        // Without counters both counts are 0 and nothing is sent.
        if (krvCloudUdmDownloadCount() == 0 && krvCloudUdmUploadCount() == 0) break;
        kivContainerSetString(transfer, KRV_UDM_TRANSFER_SESSION_ID, entry->sessionId);
        KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(entry->host, uint16_t(entry->port));
        if (!conn) continue;
        kivSslLock(conn->ssl);
        KIV_CONTAINER *reply = udmExchange(conn->ssl, transfer, UDM_OP_TICKLE, nullptr);
        kivSslUnlock(conn->ssl);
        if (reply) ++reached;
        FREE_RECORD(reply);
        krvCloudTransferClose(conn);
    }
    FREE_RECORD(transfer);
    return reached;
}

// ---- UDM requests -------------------------------------------------------------------------

KIV_CONTAINER *krvCloudUdmRequest(KIV_SSL *ssl, KIV_CONTAINER *transfer, uint32_t operation,
                                  KRV_CLOUD_STATUS *status) {
    if (!ssl || !transfer) return nullptr;
    KIV_CONTAINER *reply = nullptr;
    // The lock covers the request and its reply, so that two threads sharing the connection cannot
    // take each other's answers. A transfer with KRV_UDM_FLAG_TOOL sends nothing: the result is
    // null and `status` keeps the caller's value.
    kivSslLock(ssl);
    if (!kivContainerIsFlagSet2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_TOOL))
        reply = udmExchange(ssl, transfer, operation, status);
    kivSslUnlock(ssl);
    return reply;
}

KIV_CONTAINER *krvCloudUdmRequestWithin(KIV_SSL *ssl, KIV_CONTAINER *transfer, uint32_t operation,
                                        KRV_CLOUD_STATUS *status, uint64_t ms) {
    // The time runs from here, so waiting for the connection's lock and for the process-wide
    // request mutex counts towards `ms`. When it runs out the connection is aborted and is of no
    // use for further requests.
    uint64_t guard = krvCloudReplyGuardArm(ssl, ms);
    KIV_CONTAINER *reply = krvCloudUdmRequest(ssl, transfer, operation, status);
    krvCloudReplyGuardDisarm(guard);
    return reply;
}

// ---- Watchdog -------------------------------------------------------------------------------

KIV_CONTAINER *krvCloudWatchdogAddTo(KIV_LIST *list, KRV_TRANSFER_CONN *conn, KIV_CONTAINER *transfer) {
    // A null connection is accepted: the entry is then followed like the others but never shut
    // down.
    if (!list || !transfer) return nullptr;
    KIV_CONTAINER *entry = krvContainerUdmWatchdogEntry();
    if (!entry) return nullptr;
    // Only the addresses are stored, as numbers. The entry does not own the connection or the
    // transfer, and both must stay alive until krvCloudWatchdogDone has returned.
    kivContainerSet(entry, KRV_UDM_WATCHDOG_ENTRY_CONN, uint64_t(uintptr_t(conn)));
    kivContainerSet(entry, KRV_UDM_WATCHDOG_ENTRY_TRANSFER, uint64_t(uintptr_t(transfer)));
    // Set before the entry is listed. A pass that met a transfer with 0 here would reckon its idle
    // time from the epoch and shut it down at once.
    kivContainerSet(transfer, KRV_UDM_TRANSFER_LAST_PROGRESS, uint32_t(kivTimeNowSecs()));
    kivListAppend(list, entry);
    return entry;
}

KIV_CONTAINER *krvCloudWatchdogAdd(KRV_TRANSFER_CONN *conn, KIV_CONTAINER *transfer) {
    return krvCloudWatchdogAddTo(watchdogList, conn, transfer);
}

// Waits for a running pass to end and marks the entry. After that no pass follows the entry's
// addresses, so the caller may free the connection and the transfer. The entry itself belongs to
// the list and is freed by a later pass, so it must not be used again.
void krvCloudWatchdogDone(KIV_CONTAINER *entry) {
    if (!entry) return;
    std::lock_guard<std::mutex> pass(watchdogPassMutex);
    kivContainerFlagSet2(entry, KRV_UDM_WATCHDOG_ENTRY_FLAGS, KRV_WATCHDOG_FINISHED);
}

// Goes once through the given list, or through the process's own list for null. Finished entries
// are freed, and a transfer idle for kStallSecs or more has its socket shut down.
void krvCloudWatchdogPass(KIV_LIST *list) {
    if (!list) list = watchdogList;
    if (!list) return;
    std::lock_guard<std::mutex> pass(watchdogPassMutex);
    if (!kivListLock(list)) return;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(list, &cursor)) {
        auto *entry = static_cast<KIV_CONTAINER *>(item);
        // Must come before anything is read through the entry's addresses: the transfer and the
        // connection of a finished entry may already be freed.
        if (kivContainerIsFlagSet2(entry, KRV_UDM_WATCHDOG_ENTRY_FLAGS, KRV_WATCHDOG_FINISHED)) {
            FREE_RECORD(static_cast<KIV_CONTAINER *>(kivListRemoveAtCursor(list, &cursor)));
            continue;
        }
        auto *transfer = reinterpret_cast<KIV_CONTAINER *>(
            uintptr_t(KIV_CONTAINER_GET(entry, KRV_UDM_WATCHDOG_ENTRY_TRANSFER)));
        if (!transfer) continue;
        if (kivContainerIsFlagSet2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED)) {
            kivContainerFlagSet2(entry, KRV_UDM_WATCHDOG_ENTRY_FLAGS, KRV_WATCHDOG_FINISHED);
            continue;
        }
        uint64_t done = KIV_CONTAINER_GET_UINT64(transfer, KRV_UDM_TRANSFER_DONE_BYTES);
        // The byte count is only noted in the entry; whether the transfer has stalled is judged by
        // the time of its last progress.
        kivContainerSetUint64(entry, KRV_UDM_WATCHDOG_ENTRY_BYTES, done);
        // Signed, so that a last progress slightly ahead of the clock gives a negative idle time
        // and not a huge one. With the clock at 1000, a last progress at 800 gives 200 and counts
        // as stalled, while one at 850 gives 150 and does not.
        int64_t idle =
            int64_t(kivTimeNowSecs()) - int64_t(int32_t(getUint(transfer, KRV_UDM_TRANSFER_LAST_PROGRESS)));
        // An entry is shut down once. Later passes leave it alone until its owner reports it done,
        // so one stall does not add several attempts.
        if (idle < kStallSecs ||
            kivContainerIsFlagSet2(entry, KRV_UDM_WATCHDOG_ENTRY_FLAGS, KRV_WATCHDOG_SHUT_DOWN))
            continue;
        auto *conn = reinterpret_cast<KRV_TRANSFER_CONN *>(
            uintptr_t(KIV_CONTAINER_GET(entry, KRV_UDM_WATCHDOG_ENTRY_CONN)));
        if (!conn) continue;
        // Set before the socket goes down, so that the reader it wakes can already find in the
        // transfer that the watchdog ended the connection.
        kivContainerFlagSet2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WATCHDOG);
        // The count is kept in the transfer and not in the entry, so it carries on when the same
        // transfer is registered again with a new connection.
        uint32_t attempts = getUint(transfer, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS) + 1;
        kivContainerSet(transfer, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS, attempts);
        // Shut down, not closed: the stream thread may be reading the socket right now.
        int sock = kivSslGetSocket(conn->ssl);
        // Without a socket there is no reader to wake, but the connection is still marked aborted
        // below.
        if (sock >= 0) shutdown(sock, SHUT_RDWR);
        kivSslAbort(conn->ssl);
        printf("Shutting down '%s' : Transferred: %llu : Attempt: %u  LastUpdate: %u secs ago  SSL Abort: "
               "%s...\n",
               KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_ID)
                   ? KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_ID)
                   : "",
               static_cast<unsigned long long>(done), attempts, unsigned(idle),
               kivSslIsAborted(conn->ssl) ? "Yes" : "No");
        fflush(stdout);
        kivContainerFlagSet2(entry, KRV_UDM_WATCHDOG_ENTRY_FLAGS, KRV_WATCHDOG_SHUT_DOWN);
    }
    kivListUnlock(list);
}

// ---- Progress -----------------------------------------------------------------------------------

void krvCloudTransferProgressUpdate(KIV_CONTAINER *transfer) {
    if (!transfer) return;
    int64_t elapsed =
        int64_t(kivTimeNowSecs()) - int64_t(int32_t(getUint(transfer, KRV_UDM_TRANSFER_START_TIME)));
    uint64_t done = KIV_CONTAINER_GET_UINT64(transfer, KRV_UDM_TRANSFER_DONE_BYTES);
    // No rate can be worked out yet, so the fields and the text of the last update stay as they
    // are. This also keeps the divisions below from dividing by zero.
    if (done == 0 || elapsed <= 0) return;
    uint64_t total = KIV_CONTAINER_GET_UINT64(transfer, KRV_UDM_TRANSFER_TOTAL_BYTES);

    // Bits per second, averaged over the whole transfer. 10,000,000 bytes in 8 seconds give
    // 10,000,000 bits per second; with a total of 30,000,000 bytes, 16 seconds are left and the
    // share is 33 percent.
    double rate = double(done) * 8.0 / double(elapsed);
    KivraneCStore store;
    const char *rateText = kivBitRateText(rate, &store);

    // A total that is unknown (0) or already passed leaves nothing to wait for
    // and no share to show, rather than a wrapped count or a division by zero.
    uint32_t secondsLeft = 0;
    if (total > done) {
        double left = double(total - done) / (double(done) / double(elapsed));
        // Converting a double that does not fit into uint32_t is undefined, so a very slow start
        // on a huge file is capped at the largest value.
        secondsLeft = left >= double(UINT32_MAX) ? UINT32_MAX : uint32_t(left);
    }
    kivContainerSet(transfer, KRV_UDM_TRANSFER_SECONDS_LEFT, secondsLeft);
    double share = total > 0 ? double(done) / double(total) * 100.0 : 0.0;
    // The fraction is cut off, not rounded. More bytes than the total give more than 100: 15 of 10
    // bytes show as 150.
    uint32_t percent = share >= double(UINT32_MAX) ? UINT32_MAX : uint32_t(share);

    // The average swings widely while little time has passed, so the first five seconds never set
    // the peak; at 6 seconds it starts to count.
    if (elapsed > 5 && rate > kivContainerGetDouble(transfer, KRV_UDM_TRANSFER_PEAK_RATE))
        kivContainerSetDouble(transfer, KRV_UDM_TRANSFER_PEAK_RATE, rate);

    char duration[128];
    kivDurationTextSecs(secondsLeft, duration, sizeof duration);
    // The two layouts differ only in spacing: protocol 0 puts two spaces before the rate and
    // before the remaining time, the others one.
    const char *layout =
        getUint(transfer, KRV_UDM_TRANSFER_PROTOCOL) == 0 ? "%lluMB %u%%  %s  %s" : "%lluMB %u%% %s %s";
    char text[512];
    // The size is the total in units of 1,048,576 bytes, cut down: 30,000,000 bytes show as 28MB,
    // and anything smaller than one unit as 0MB.
    snprintf(text, sizeof text, layout, static_cast<unsigned long long>(total >> 20),
             getUint(transfer, KRV_UDM_TRANSFER_PERCENT), rateText ? rateText : "", duration);
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_PROGRESS_TEXT, text);

    kivContainerSet(transfer, KRV_UDM_TRANSFER_PERCENT, percent);
    kivContainerSetDouble(transfer, KRV_UDM_TRANSFER_RATE, rate);
}
