// Sync client sessions: one UDM_SYNC_CLIENT per pass of a sync upload, per
// sync download attempt or per sync check. A session owns its connection to
// the farm server (message 198 carries every request), its work lists, its
// counters and statistics and the report that travels to the farm with
// COMPLETE. Process-wide gates bound the sessions (10), file uploads (3),
// chunked downloads (50) and exchanges (50) running at once; sessions inside an
// exchange or a sync-list scan sit in the busy map, whose transfer records the
// keep-alive thread stamps every 5 s so that the engine's watchdog does not
// take a long exchange for a dead transfer.
//
// Lock order: the client-creation mutex is never held while a gate is waited
// for; the busy map's mutex is innermost (only records are stamped under it).
// An exchange holds the connection's own lock only while its request and reply
// travel, never across its pauses. Every wait runs on the process clock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <pthread.h>
#include <string>

#include <nlohmann/json.hpp>

class kivCountingGate;
struct KIV_CONTAINER;
struct KIV_LIST;
struct KIV_TEXT_LOG;
struct KRV_TRANSFER_CONN;
struct KRV_SYNC_HASH_SNAPSHOT;

// Indexes of UDM_SYNC_CLIENT::statistics besides the failures per operation (0 to 14).
enum : uint32_t {
    KRV_SYNC_STAT_CRC_ERRORS = 15,
    KRV_SYNC_STAT_SENT = 16,
    KRV_SYNC_STAT_RECEIVED = 17,
    KRV_SYNC_STAT_RETRIES = 18,
    KRV_SYNC_STAT_LAST_PROGRESS = 19, // Unix seconds of the last progress report to the farm
    KRV_SYNC_STAT_ZERO_BYTES = 20,
    KRV_SYNC_STAT_CHECKED = 21,
    KRV_SYNC_STAT_REQUEUED = 22,
    KRV_SYNC_STAT_COUNT = 23,
};

// One sync session. Made by krvCloudSyncClientCreate (or by the sync check,
// zeroed, with its own connection) and freed by krvCloudSyncClientFree, which
// frees its texts (KIV_MALLOC copies), lists, connection and watchdog entry; the
// transfer and the text log stay their owners'. The
// pipeline threads of a session share it: a counter that several threads
// raise is raised by atomic increments.
struct UDM_SYNC_CLIENT {
    char *id;   // the transfer's CID; sent as request field 0x70000
    char *name; // the transfer's UDM id (none in the check); 0x70006, and the key in the busy map
    KRV_TRANSFER_CONN *connection;
    char *localRoot;  // folder on this computer, "/" separated
    char *serverRoot; // folder on the farm's storage
    KIV_LIST *hashQueue, *checkQueue, *transferQueue, *removalQueue, *renameQueue; // UDM_SYNC_FILE records
    uint32_t hashChecked, hashNew, hashUpdated, hashMatched;
    uint32_t filesToUpload, filesDequeued, transferredFiles, uploadedFiles, packedFiles, packFiles;
    uint64_t packBytes, nonPackBytes;
    uint32_t ignored, duplicates, detected, unaccessible, noSha1, missing, listDuplicates;
    uint64_t totalTransferBytes;
    uint32_t filesOpened;
    uint64_t bytesTransferred;
    uint32_t scanDone, hashDone, checkDone;
    KIV_CONTAINER *transfer; // the UDM_TRANSFER served (none in the check); not owned
    KIV_CONTAINER *watchdogEntry;
    char16_t *syncListText; // the transfer's sync list, when it carries one
    char16_t *listText;     // the check's list file contents
    char *queueId;
    char *exclusionList;   // comma-separated texts; a relative path holding one is skipped
    char *label;           // the job's JobId; request field 0x70009
    uint32_t connectTime;  // milliseconds the TLS connect took
    KIV_TEXT_LOG *textLog; // the session's report (none in download and check); not owned
    uint32_t errors;
    uint32_t statistics[KRV_SYNC_STAT_COUNT];
    uint64_t reportBytes;
    uint32_t synced, notSynced, sizeMismatch, modTimeMismatch, hashMismatch;
    pthread_mutex_t clientMutex; // held around the multi-message conversations of the session
    FILE *reportFile;
    uint32_t reportForm; // 1 comma-separated lines, 0 aligned columns
    uint32_t packingSupported, packingCompression, threadPercentage, packingSize, serverLevel;
    uint32_t sliceIndex;
    // What the hash cache read in bulk for this session (made on its first hash check).
    KRV_SYNC_HASH_SNAPSHOT *hashSnapshot;
    int counted; // 1 when the session holds a place in the session gate
    // Raised (under wakeMutex) whenever a stage hands work on or ends, so
    // that a waiting stage wakes at once instead of at the end of its pause.
    pthread_mutex_t wakeMutex;
    pthread_cond_t wakeCond;
    uint64_t wakeCount;
};

// The lists a sync transfer carries over from an earlier attempt (its callback
// data when the caller flags hold 0x2000): UDM_SYNC_FILE records to upload, to
// remove and to rename on the farm.
struct KRV_SYNC_CARRY_OVER {
    KIV_LIST *uploads;
    KIV_LIST *removals;
    KIV_LIST *renames;
};

// The process-wide gates.
enum KRV_SYNC_GATE {
    KRV_SYNC_GATE_SESSIONS = 0,  // 10, from create to free
    KRV_SYNC_GATE_UPLOADS = 1,   // 3, around the chunk loop of one file upload
    KRV_SYNC_GATE_DOWNLOADS = 2, // 50, around the chunk loop of one chunked file download
    KRV_SYNC_GATE_EXCHANGES = 3, // 50, around each exchange
    KRV_SYNC_GATE_COUNT = 4,
};
kivCountingGate &krvCloudSyncGate(KRV_SYNC_GATE which);

// A session for the transfer (its server host 0x70015, on the manage port):
// the connection made, the pair registered with the watchdog, the roots,
// queue id, label and exclusions taken from the record and its job, the
// carry-over's lists moved into the session's queues. Waits at the session
// gate. None when the server cannot be reached (the record's attempt counter
// 0x10049 goes up by one and its flags get 0x200000) or the watchdog refuses
// the pair; nothing is left open or held then.
UDM_SYNC_CLIENT *krvCloudSyncClientCreate(KIV_CONTAINER *transfer, KRV_SYNC_CARRY_OVER *carryOver);
// A session without a transfer record (the sync check): the id, the local
// root (normalised), the five lists and the connection, which the session owns
// from now on (closed here when no session can be made). No name, watchdog
// entry or place in the session gate.
UDM_SYNC_CLIENT *krvCloudSyncClientCreateDetached(const char *id, const char *localRoot,
                                                  KRV_TRANSFER_CONN *connection);
// Frees the session with its lists and texts, removes its queue id from the
// running-sync-transfer map, ends its watchdog entry, closes its connection and
// gives its place in the session gate back. Null does nothing.
void krvCloudSyncClientFree(UDM_SYNC_CLIENT *client);

// A new UDM_SYNC_REQUEST for the operation (UDM_SYNC_OP_*) with the session's
// texts and the client build 149; the caller adds the rest and frees it.
KIV_CONTAINER *krvCloudSyncClientRequest(UDM_SYNC_CLIENT *client, uint32_t operation);
// Sends the request in a message of the type (198) and returns the reply, or
// none after three tries a second apart (the transfer then carries 0x200000).
// Holds a place in the exchange gate and the session in the busy map
// throughout. The request stays the caller's; the reply is the caller's.
KIV_CONTAINER *krvCloudSyncClientSend(UDM_SYNC_CLIENT *client, uint32_t type, KIV_CONTAINER *request);
// krvCloudSyncClientSend of the request with the list's records as its DATA,
// the bytes of kivContainerBinaryTableSet's value: each record is streamed
// as the message goes out, so a batch of many thousand records is never held
// encoded. The list must not change until the reply; it stays the caller's.
// An empty list leaves the request's DATA as it is.
KIV_CONTAINER *krvCloudSyncClientSendList(UDM_SYNC_CLIENT *client, uint32_t type, KIV_CONTAINER *request,
                                          KIV_LIST *list);
// True when the session serves a transfer over a connection and the
// connection is aborted or the transfer carries 0x200000 or 0x100.
bool krvCloudSyncClientCancelled(UDM_SYNC_CLIENT *client);

// The busy map: a session (by name) counts as busy from enter to leave;
// nested or parallel entries of one session need as many leaves. A session
// without a name is never entered.
void krvCloudSyncClientBusyEnter(UDM_SYNC_CLIENT *client);
void krvCloudSyncClientBusyLeave(UDM_SYNC_CLIENT *client);
bool krvCloudSyncClientIsBusy(const char *name);
// One pass of the keep-alive thread: the transfer of every busy session gets
// its last-activity field 0x1004A set to now. The number of records stamped.
uint32_t krvCloudSyncClientKeepAlivePass(void);

// The progress into the transfer record, and to the farm (UDM_OP_PROGRESS) at
// most once every 15 seconds.
void krvCloudSyncClientProgress(UDM_SYNC_CLIENT *client);
// Message 573 with the object plus "qid" and "state" on a connection of its
// own; nothing for a session without queue id. The object keeps the two members.
void krvCloudSyncClientJobStats(UDM_SYNC_CLIENT *client, int32_t state, nlohmann::json &object);
// Writes the "Transfer Details:" block to the report and returns detected
// files minus uploaded, duplicate, ignored, zero-byte and packed files.
uint32_t krvCloudSyncClientDetails(UDM_SYNC_CLIENT *client);
// The completion report (when the session has a report) and COMPLETE, with
// flag 0x8 unless the pass failed; the reply is dropped.
void krvCloudSyncClientComplete(UDM_SYNC_CLIENT *client, int failed);
// Tells the session's waiting stages that work was handed on or a stage ended.
void krvCloudSyncClientWake(UDM_SYNC_CLIENT *client);
// The wake count now; a stage reads it before it tests its work.
uint64_t krvCloudSyncClientWakeCount(UDM_SYNC_CLIENT *client);
// Waits on the process clock, at most `ms`, until the wake count differs from `seen`.
void krvCloudSyncClientWaitWork(UDM_SYNC_CLIENT *client, uint64_t seen, uint32_t ms);
// The same until the clock reads `deadlineMs` (a kivClockMonoMs reading fixed earlier).
void krvCloudSyncClientWaitWorkUntil(UDM_SYNC_CLIENT *client, uint64_t seen, uint64_t deadlineMs);
// Writes the formatted text to the session's report (nothing without one).
void krvCloudSyncClientPrint(UDM_SYNC_CLIENT *client, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Lines made already, printed as the "%s" form of the above prints them.
void krvCloudSyncClientPrintText(UDM_SYNC_CLIENT *client, const std::string &text);
// The relative path of a UDM_SYNC_FILE (its RefPathUtf8 up to the first NUL); empty when none.
std::string krvCloudSyncFileRelativePath(KIV_CONTAINER *entry);
// The entries of `asked` that the farm's reply list `wanted` names (by parent
// key for an absolute entry, else by relative path), moved out of `asked` into
// a new list, in the reply's order; the farm's own records are freed. A reply
// entry that names nothing asked is dropped, so no path the farm makes up is
// ever opened. The flags of `keptFlags` that the farm's entry carries are
// added to the own entry (the "nothing to do" mark 0x1 by default; the check's
// verdicts too). Null lists give null.
KIV_LIST *krvCloudSyncClientOwnEntries(KIV_LIST *asked, KIV_LIST *wanted, uint32_t keptFlags = 0x1);
// Moves every entry of `from` to the tail of `to`, in order, at once.
void krvCloudSyncClientListMove(KIV_LIST *to, KIV_LIST *from);
// Ends a sync transfer: its tool and granted flags cleared, data-over and
// streams-stop set, the seconds since `started`, the work file; then state 20
// with result 1 (UDM_OP_TOOL_DONE) without a failure, else state 19 with the
// failure as its reason (UDM_OP_TOOL_ABORT).
void krvCloudSyncTransferEnd(KIV_CONTAINER *transfer, int32_t started, const char *workFile,
                             const char *failure);
// Writes "\n<title>" filled with "-" to 60 characters, and a line end, to the report.
void krvCloudSyncClientTitle(UDM_SYNC_CLIENT *client, const char *title);
