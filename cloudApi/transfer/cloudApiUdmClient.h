// The transfer engine's records and queues: a UDM_TRANSFER record per upload
// or download, the process-wide staging lists and queues that hold them, the
// per-server entries, the UDM requests the engine sends to a file server, and
// the public calls (queue, find, count, copy, cancel). The engine's threads
// take records from the staging lists and drive them through the queues.
//
// Records are shared between threads without a lock of their own: ownership
// moves by the bits of the flag word 0x1000E, and every hand-over that tests
// bits and changes them does both in one step under the record's lock
// (kivContainerFlagChange2). No list lock is held while a request goes to a
// server: snapshots and cancel work on copies. A record found in a queue is
// only changed while that queue's lock is held, so it cannot be freed under
// the change.
#pragma once

#include <cstdint>

#include "KivraneOpenSSL.h"
#include "korvalinStatus.h"

struct KIV_CONTAINER;
struct KIV_LIST;

// Called once, by the thread that completes the transfer, before the record
// leaves its queue; the record stays valid for at least 120 s after the call.
typedef void (*KRV_UDM_DONE_FN)(KIV_CONTAINER *record, void *userData, uint32_t sliceIndex,
                                const char *listFile);

// The engine's lists, made by krvCloudUdmInit and kept for the life of the process.
enum KRV_UDM_LIST {
    KRV_UDM_UPLOAD_QUEUE = 0,      // registered uploads until completion (owns them)
    KRV_UDM_DOWNLOAD_QUEUE = 1,    // registered downloads until completion (owns them)
    KRV_UDM_COMPRESS_LIST = 2,     // uploads waiting for compression (owned by the upload queue)
    KRV_UDM_DECOMPRESS_LIST = 3,   // downloads waiting for unpacking (owned by the download queue)
    KRV_UDM_STAGING_UPLOADS = 4,   // new uploads not yet registered (owns them)
    KRV_UDM_STAGING_DOWNLOADS = 5, // new downloads not yet registered (owns them)
    KRV_UDM_SERVER_LIST = 6,       // UDM_SERVER_ENTRY records (owns them)
    KRV_UDM_DELAY_FREE_LIST = 7,   // completed records waiting to be freed (no release callback)
    KRV_UDM_LIST_COUNT = 8,
};

// ---- Start-up and settings ---------------------------------------------------

// Once per process (later calls return at once): keeps the client type, makes
// the lists and installs the queue counts that the keep-alive reads.
void krvCloudUdmInit(int32_t clientType);
// The list; null before krvCloudUdmInit or for an unknown list.
KIV_LIST *krvCloudUdmList(KRV_UDM_LIST which);
// The client type given to krvCloudUdmInit (0 before).
int32_t krvCloudUdmClientType(void);
// Replaces the work folder with a copy of the path and returns the copy (null
// path: nothing changes, the current folder comes back). A folder handed out
// stays valid for the life of the process.
const char *krvCloudUdmSetWorkFolder(const char *path);
// The work folder, or null while none is set.
const char *krvCloudUdmWorkFolder(void);

// ---- Queueing ------------------------------------------------------------------

// Queues a transfer to the file server host:port. 3: host, CID, UID, LID,
// source or target missing, or no connection; 114: a transfer of the same
// direction with the same queue id (any letter case), source and target (exact)
// is staged or queued; 106: flag 0x400, both paths exist and the folder copy
// from source to target copied something (nothing is queued); otherwise the
// result of krvCloudUdmTransferCreate, tried up to 3 times while it gives 86.
// The connection is closed before the call returns.
KRV_CLOUD_STATUS krvCloudUdmClientTransfer(const char *host, uint16_t port, int download, uint32_t kind,
                                           uint32_t priority, const char *queueId, const char *secondKey,
                                           KIV_CONTAINER *record, const char *cid, const char *uid,
                                           const char *lid, const char *source, const char *target,
                                           KRV_UDM_DONE_FN callback, void *userData, uint32_t sliceIndex,
                                           const char *listFile, uint32_t flags);
// The same on an open connection (its host and port go into the record),
// without the argument and duplicate checks; the local copy and the 3 tries as above.
KRV_CLOUD_STATUS krvCloudUdmClientTransferConn(KIV_SSL *ssl, int download, uint32_t kind, uint32_t priority,
                                               const char *queueId, const char *secondKey,
                                               KIV_CONTAINER *record, const char *cid, const char *uid,
                                               const char *lid, const char *source, const char *target,
                                               KRV_UDM_DONE_FN callback, void *userData, uint32_t sliceIndex,
                                               const char *listFile, uint32_t flags);
// Builds the record and stages it. 3 for no source, 53 for an upload whose
// source does not exist, 1 when staged. A direct transfer (flag 0x4) is
// registered at once on the connection: the failed registration's status, or
// the result of krvCloudUdmDirectWait. The caller's record is copied, not taken.
KRV_CLOUD_STATUS krvCloudUdmTransferCreate(KIV_SSL *ssl, int download, uint32_t kind, uint32_t priority,
                                           const char *queueId, const char *secondKey, KIV_CONTAINER *record,
                                           const char *cid, const char *uid, const char *lid,
                                           const char *source, const char *target, KRV_UDM_DONE_FN callback,
                                           void *userData, uint32_t sliceIndex, const char *listFile,
                                           uint32_t flags);
// Waits in the caller's thread until the queued record is done (a download in
// state 20, an upload the server has forgotten), then for its callback; an
// upload other than a sync transfer then asks for the project status. 3 when
// the record left its queue unseen.
KRV_CLOUD_STATUS krvCloudUdmDirectWait(KIV_CONTAINER *record);

// ---- Finding, counting, copying, cancelling --------------------------------------

// Every queued transfer whose queue id, second key or UDM id is the key (any
// letter case) and whose state is not 20 is failed with "User request cancel"
// (its outside tool ended) and an UDM_OP_CANCEL request for it goes out on the
// connection (reply dropped). The number of transfers cancelled.
uint32_t krvCloudUdmCancel(KIV_SSL *ssl, const char *key);
// The first live record of the download queue (download != 0) or the upload
// queue whose queue id / second key is the text (any letter case); null when none.
KIV_CONTAINER *krvCloudUdmFindByJob(int download, const char *queueId);
KIV_CONTAINER *krvCloudUdmFindBySource(int download, const char *secondKey);
// Copies of every record of the queue, as a new container list the caller
// destroys (kivContainerListDestroy); an empty list before krvCloudUdmInit.
KIV_LIST *krvCloudUdmUploadQueueCopy(void);
KIV_LIST *krvCloudUdmDownloadQueueCopy(void);
// The sums of running uploads and downloads over all servers at the engine's last count.
uint32_t krvCloudUdmServerUploads(void);
uint32_t krvCloudUdmServerDownloads(void);
void krvCloudUdmServerSumsSet(uint32_t uploads, uint32_t downloads);

// ---- Engine steps -------------------------------------------------------------------

// Sends the record as operation 1 (no lock but the request's). On status 1 the
// answer gets flag 0x200, a sync transfer's record in 0x60007 hands its queue id
// and the UDM id to the sync client, and the answer's server gets its entry;
// the answer (the caller's) comes back. Null otherwise; *status gets the
// status (3 when nothing came back).
KIV_CONTAINER *krvCloudUdmServerRegister(KIV_SSL *ssl, KIV_CONTAINER *record, KRV_CLOUD_STATUS *status);
// The server entry of the host (any letter case), made with all counters 0
// when there is none; owned by the server list. Null before krvCloudUdmInit.
KIV_CONTAINER *krvCloudUdmServerEntry(const char *host);
// Unless the state is 20 (in one step with the test): the reason in 0x70035,
// flag 0x100, and the outside tool's process tree ended. 1 when failed now.
int krvCloudUdmFail(KIV_CONTAINER *record, const char *reason);
// Remembers the outside tool that now moves the record's data: its process id
// in 0x10042 and, beside it in the engine, its start time.
void krvCloudUdmToolStarted(KIV_CONTAINER *record, uint32_t processId);
// The tool ended: 0x10042 cleared and its start time forgotten.
void krvCloudUdmToolEnded(KIV_CONTAINER *record);
// Ends the tool's process tree, but only when the process with its id is the
// one that started then (an id reused by another process is left alone). 1 when ended.
int krvCloudUdmToolKill(KIV_CONTAINER *record);
// One UDM_OP_CHECK_LIST for the record's UDM id on the record's server at the
// manage port: 69 when the server lists the id as unknown, else 1.
KRV_CLOUD_STATUS krvCloudUdmServerForgotten(KIV_CONTAINER *record);
// Sends a copy of the record with the operation (message 308) to the record's
// server on a connection of its own, under that connection's lock: the reply's
// status, 3 when no reply came, 1 when no connection could be opened.
KRV_CLOUD_STATUS krvCloudUdmNotify(KIV_CONTAINER *record, uint32_t operation);
