// The sync upload: a project upload of protocol 8 brings the farm's copy up to
// date file by file. One pass runs a pipeline of threads joined by the
// session's work lists: a scan stage (the folder walk or the sync list) feeds
// three hash threads through the hash cache, a check stage asks the farm in
// batches of at most 10,000 which files it lacks, and a send stage uploads
// them in 20 MiB chunks (small files of a sync list gathered into pack
// files). A driver repeats a pass whose counters do not add up (four passes
// per attempt, ten attempts), and ends the transfer as complete only when a
// pass succeeded.
//
// No stage ever sleeps while it has work: its pauses are upper bounds of waits
// on the session's wake count. Paths from the farm are never opened; only
// the local root, the sync list's paths and the pass's own pack files are.
#pragma once

#include <cstdint>

struct KIV_CONTAINER;
struct KIV_FILE_NODE;
struct UDM_SYNC_CLIENT;
struct KRV_SYNC_CARRY_OVER;

// Attempts and passes of one upload; chunk size of the send stage; the
// largest check batch; the walk's pause threshold.
constexpr uint32_t KRV_SYNC_UPLOAD_ATTEMPTS = 10;
constexpr uint32_t KRV_SYNC_UPLOAD_REPEATS = 3;
constexpr uint32_t KRV_SYNC_CHUNK_BYTES = 20971520;
constexpr uint32_t KRV_SYNC_CHECK_BATCH = 10000;
constexpr uint32_t KRV_SYNC_HASH_THREADS = 3;

// The transfer engine's upload body for protocol 8. Ends the record in state
// 20 (UDM_OP_TOOL_DONE) when a pass succeeded, otherwise in state 19 with a
// reason (UDM_OP_TOOL_ABORT), after the job event when all ten attempts failed.
void krvCloudUdmSyncUploadTransfer(KIV_CONTAINER *transfer);
// The attempts driver; true when a pass succeeded.
bool krvCloudSyncUploadRun(KIV_CONTAINER *transfer, KRV_SYNC_CARRY_OVER *carryOver);

// The stage threads; each takes the session.
void *krvCloudSyncScanThread(void *client);
void *krvCloudSyncHashThread(void *client);
void *krvCloudSyncCheckThread(void *client);
void *krvCloudSyncSendThread(void *client);

// Scans the session's sync list text into hashed entries (packed when the farm
// allows it) and returns the number of files found; 0 without a list.
uint32_t krvCloudSyncListScan(UDM_SYNC_CLIENT *client);
// The folder walk's callback; false ends the walk (cancelled session).
int krvCloudSyncFileDetected(KIV_FILE_NODE *node, void *client);
// Sends one checked entry (the entry is freed); `buffer` holds KRV_SYNC_CHUNK_BYTES.
void krvCloudSyncFileUpload(UDM_SYNC_CLIENT *client, KIV_CONTAINER *entry, uint8_t *buffer);

// For tests: called at the start of every check round with the session.
typedef void (*KRV_SYNC_CHECK_HOOK)(UDM_SYNC_CLIENT *client);
void krvCloudSyncCheckHookSet(KRV_SYNC_CHECK_HOOK hook);
