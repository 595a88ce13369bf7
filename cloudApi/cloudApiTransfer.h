// Transfer connections: the short-lived connections through which every
// request of the client library reaches a farm server or file server (open,
// prove the server answers with message 246, send, close), the process's
// transfer session id, the UDM request call (message 308), the keep-alive
// thread UDM_TICKLE_THREAD (every 15 s, only while transfers run), the
// download watchdog UDM_DOWNLOAD_WATCHDOG_THREAD (a pass every 30 s; a
// transfer without progress for 181 s is cut off) and the progress text of a
// transfer. All waits run on the process clock.
//
// Lock order: a connection's own lock (kivSslLock) before the process-wide
// UDM request mutex. The watchdog never closes a socket under a reader: it
// shuts the socket down and marks the connection aborted, and the stream
// thread that owns the connection closes it.
#pragma once

#include <cstdint>

#include "KivraneOpenSSL.h"
#include "KorvalinContainers.h"
#include "korvalinStatus.h"

struct KIV_CONTAINER;
struct KIV_LIST;

struct KRV_REQUEST_SCOPE;

// One open transfer connection; owned by whoever opened it and released by
// krvCloudTransferClose.
struct KRV_TRANSFER_CONN {
    char *sessionId; // copy of the process's transfer session id
    char *host;
    int32_t port;
    int32_t openTime; // seconds of the process clock
    KIV_SSL *ssl;
    int32_t inUse;            // 1 once open
    KRV_REQUEST_SCOPE *scope; // the scope it was opened in, or null
};

// One file server the keep-alive informs; entries live as long as the process.
struct KRV_TICKLE_ENTRY {
    char *sessionId;
    char *host;
    int32_t port;
};

// Bits of a watchdog entry's flag word (KRV_UDM_WATCHDOG_ENTRY_FLAGS); the
// transfer's own flag bits (KRV_UDM_FLAG_*) are with its fields in the record layer.
enum : uint32_t {
    KRV_WATCHDOG_FINISHED = 0x1,
    KRV_WATCHDOG_SHUT_DOWN = 0x2,
};

// Creates the keep-alive and watchdog lists and starts both threads; later calls do nothing.
void krvCloudTransferInit(void);

// A new connection that answered message 246 (up to 3 tries, 1 s apart), or
// null for a missing host, port 0 or a server that cannot be reached or does
// not answer within 60 s.
KRV_TRANSFER_CONN *krvCloudTransferOpen(const char *host, uint16_t port);
// Closes the connection and frees the record; null does nothing.
void krvCloudTransferClose(KRV_TRANSFER_CONN *conn);

// ---- Request scopes --------------------------------------------------------
// Lets the owner of a worker end the worker's farm request in flight. While a
// thread is bound to a scope, every transfer connection it opens is listed in
// the scope until closed; krvCloudRequestScopeAbort, from any thread, aborts
// those connections (their waiting reads and writes fail at once) and makes
// every later open on the scope fail without connecting. An aborted scope
// stays aborted.
KRV_REQUEST_SCOPE *krvCloudRequestScopeCreate(void);
// No thread may be bound to the scope any more, and none of its connections open.
void krvCloudRequestScopeFree(KRV_REQUEST_SCOPE *scope);
// Binds the calling thread (null unbinds it).
void krvCloudRequestScopeBind(KRV_REQUEST_SCOPE *scope);
// 1, or 0 for null.
int krvCloudRequestScopeAbort(KRV_REQUEST_SCOPE *scope);
// Lists a connection the calling thread opened itself (a login's) in the
// scope the thread is bound to, as krvCloudTransferOpen lists its own: 0,
// the connection left unlisted, once that scope was aborted; else 1 (also
// for a thread bound to none).
int krvCloudRequestScopeAdd(KIV_SSL *ssl);
// Takes it off that list again, before it is closed or kept beyond the request.
void krvCloudRequestScopeRemove(KIV_SSL *ssl);

// The process's transfer session id ("UDM_SESS_ID:..."), made on the first call.
const char *krvCloudUdmSessionIdGet(void);

// Adds a file server to the keep-alive: 1 when added, 0 when the host is
// already listed (any letter case) or cannot be reached, and before
// krvCloudTransferInit.
int krvCloudTickleAdd(const char *host, uint16_t port);
// The entry of that host (any letter case), or null.
KRV_TICKLE_ENTRY *krvCloudTickleFind(const char *host);
// One pass of UDM_TICKLE_THREAD: message 308 (operation 5) to every listed
// server while a transfer queue holds anything. The number of servers reached.
uint32_t krvCloudTicklePass(void);

// Connection reads have no overall limit: a guard aborts the connection when
// its reply has not come within `ms` of clock time, unless disarmed first.
// Once disarmed the guard never touches the connection again.
uint64_t krvCloudReplyGuardArm(KIV_SSL *ssl, uint64_t ms);
void krvCloudReplyGuardDisarm(uint64_t id);

// Sends message 308 with the transfer record and the operation under the
// connection's lock and the UDM request mutex; `status` (optional) gets the
// reply's first argument. Null (nothing sent) when the transfer is moved by an
// outside tool; the reply record, owned by the caller, otherwise.
KIV_CONTAINER *krvCloudUdmRequest(KIV_SSL *ssl, KIV_CONTAINER *transfer, uint32_t operation,
                                  KRV_CLOUD_STATUS *status);
// The same on a connection no watchdog looks after: when the answer has not
// come within `ms` of clock time the connection is aborted and null comes back.
KIV_CONTAINER *krvCloudUdmRequestWithin(KIV_SSL *ssl, KIV_CONTAINER *transfer, uint32_t operation,
                                        KRV_CLOUD_STATUS *status, uint64_t ms);

// Registers a transfer's stream with the process's watchdog: a new entry (owned
// by the list), its last progress set to now; null before krvCloudTransferInit
// or without a transfer.
KIV_CONTAINER *krvCloudWatchdogAdd(KRV_TRANSFER_CONN *conn, KIV_CONTAINER *transfer);
// The same on a list of the caller's (a container list).
KIV_CONTAINER *krvCloudWatchdogAddTo(KIV_LIST *list, KRV_TRANSFER_CONN *conn, KIV_CONTAINER *transfer);
// Marks the entry finished. Once it returns, no watchdog pass looks at the
// entry's connection or transfer again, so the caller may release them.
void krvCloudWatchdogDone(KIV_CONTAINER *entry);
// One pass of UDM_DOWNLOAD_WATCHDOG_THREAD over a watchdog list (the process's when null).
void krvCloudWatchdogPass(KIV_LIST *list);

// Refreshes rate, time left, percent and progress text of a UDM_TRANSFER.
void krvCloudTransferProgressUpdate(KIV_CONTAINER *transfer);

// ---- Transfer queue counts -------------------------------------------------
// The transfer engine's queue sizes, read without its locks. Until the engine
// installs its counters both read 0.
typedef uint32_t (*KRV_UDM_COUNT_FN)(void);
void krvCloudUdmSetQueueCounters(KRV_UDM_COUNT_FN download, KRV_UDM_COUNT_FN upload);
uint32_t krvCloudUdmDownloadCount(void);
uint32_t krvCloudUdmUploadCount(void);
