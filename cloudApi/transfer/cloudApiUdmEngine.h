// The transfer engine's threads: staging registers new transfers with their
// file server, the queue pass hands uploads to compression and finishes
// completed records, the main round asks each file server for slots and starts
// the transfer threads, the manage check notices transfers a server has lost,
// and the delay-free thread frees finished records. Every round, pause,
// back-off and time-out runs on the process clock.
//
// The finishing step of the queue pass is the only place where a record leaves
// its queue, and it never takes a record that a compression, decompression or
// transfer thread still owns (flags 0x80, 0x2, 0x4) or whose stream threads
// still run. No list lock is held while a request goes to a server.
#pragma once

#include <cstdint>

#include "korvalinStatus.h"

struct KIV_CONTAINER;
struct KIV_LIST;

// ---- The long-lived threads ---------------------------------------------------

// Starts the five engine threads unless they run (krvCloudUdmInit does it once).
void krvCloudUdmEngineStart(void);
// Stops the five threads and waits until they and every staging, transfer,
// compression and decompression thread they started have ended. The lists
// and their records stay. For shutdown and for tests that drive the steps by hand.
void krvCloudUdmEngineStop(void);
// The same, waiting at most `boundMs` of the clock for all of them to end: 1
// when they did (all joined), 0 when some still run (left to end alone; the
// engine stays asked to stop). For the program's end.
int krvCloudUdmEngineStopWithin(uint64_t boundMs);
int krvCloudUdmEngineRunning(void);

// Threads now running: staging workers (the staging gate's count), transfer
// threads, and compression and decompression threads.
struct KRV_UDM_THREAD_COUNTS {
    uint32_t staging;
    uint32_t transfers;
    uint32_t packing;
};
KRV_UDM_THREAD_COUNTS krvCloudUdmThreadCounts(void);
// Called by a staging, transfer, compression or decompression thread once it
// is counted off as it ends (or was never started): wakes a stop waiting for them.
void krvCloudUdmThreadEnded(void);

// ---- The steps the threads run (each also callable on its own) ---------------------

// Starts one staging worker per staged record not yet being registered, while
// the staging gate (100 workers) has room.
void krvCloudUdmStagingStart(KIV_LIST *staging, KIV_LIST *queue);
// One pass over the queue: cancelled records to state 20, new uploads to the
// compress list, archive sizes, and the finishing of completed records
// (callback, then 120 s in the delay-free list).
void krvCloudUdmQueuePass(KIV_LIST *queue);
// Asks every known file server for an upload and a download slot.
void krvCloudUdmMainRound(void);
// One slot request to the entry's server for the first ready record of the
// queue (upload != 0: the upload queue), under the process-wide slot lock.
void krvCloudUdmAskServer(int upload, KIV_LIST *queue, KIV_CONTAINER *entry);
// A copy (the caller's) of the first ready, not yet granted record of the
// queue on the entry's server; null when none.
KIV_CONTAINER *krvCloudUdmNextReady(KIV_LIST *queue, KIV_CONTAINER *entry);
// Asks each server which of its quiet transfers it no longer knows.
void krvCloudUdmManageCheck(void);
// Sends the request (host, port and comma-separated UDM ids set) as
// UDM_OP_CHECK_LIST on a new connection; 1 when an answer came, with the ids
// the server does not know in *unknown (a new list of texts: kivListFree).
int krvCloudUdmCheckList(KIV_CONTAINER *request, KIV_LIST **unknown);
// Frees every record of the delay-free list whose free time has passed.
void krvCloudUdmDelayFreePass(void);
// Asks at once for the next upload / download slot on that server.
void krvCloudUdmNextUpload(const char *host);
void krvCloudUdmNextDownload(const char *host);
// Counts the server's running uploads / downloads one up (up != 0) or down
// (never below 0) and clears its back-off of that direction.
void krvCloudUdmServerUploadActive(int up, const char *host);
void krvCloudUdmServerDownloadActive(int up, const char *host);

// Reports the record's state to its server (UDM_OP_STATE on a new connection)
// with 0xA000C = bytes and, with mark, flag 0x8 in the copy sent. The request
// status; 1 when no connection could be opened.
KRV_CLOUD_STATUS krvCloudUdmStateReport(KIV_CONTAINER *record, uint32_t state, int mark, uint64_t bytes);

// Runs the body of the protocol for the record on the caller's thread (0 and
// 1 packet streams, 2 FileCatalyst, 3 Aspera, 5 curl, 8 the sync client, or
// the test body set for it); 0 when the protocol has none and nothing ran.
int krvCloudUdmRunProtocol(KIV_CONTAINER *record, int download, uint32_t protocol);

// ---- Test seam ------------------------------------------------------------------------

// The body a transfer thread runs for a granted transfer of that direction and
// protocol (0..9) in place of the engine's own; null puts the engine's back.
// For tests only: it lets a test body stand in for a protocol.
typedef void (*KRV_UDM_BODY_FN)(KIV_CONTAINER *record);
void krvCloudUdmSetBody(int download, uint32_t protocol, KRV_UDM_BODY_FN body);
