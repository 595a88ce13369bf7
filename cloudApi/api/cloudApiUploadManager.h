// The upload manager and the project upload task. After the farm approved a
// job's project upload the entry waits in the upload queue; the manager starts
// one task per entry (at most 50 running, at most one started a second) and
// each task makes one attempt to bring the job's project folder to the farm
// by the method the farm chose, reports the job's progress state and, on
// success, moves the job to the render queue. A failed attempt is queued again
// with its count, three attempts at most. The project folder is deleted only
// after an upload that succeeded, and a requeued attempt keeps the job's farm
// operation. A folder the farm names for a smart-sync upload is accepted only
// when it is the requested project folder or lies inside it.
#pragma once

#include <cstdint>
#include <string>

#include "korvalin.h" // the job progress states this facility sends
#include "korvalinStatus.h"

struct KIV_CONTAINER;

constexpr uint32_t KRV_UPLOAD_TASKS_MAX = 50;
constexpr uint32_t KRV_UPLOAD_ATTEMPTS_MAX = 3;

// Upload flags the farm sets in the entry (KRV_UPLOAD_ENTRY_FLAGS).
enum : uint32_t {
    KRV_UPLOAD_FLAG_SYNC_UPDATE = 0x4,    // update the synced copy
    KRV_UPLOAD_FLAG_SYNC_CREATE = 0x80,   // create a sync profile first
    KRV_UPLOAD_FLAG_NOTHING = 0x100,      // nothing to upload
    KRV_UPLOAD_FLAG_NOTHING_MORE = 0x400, // nothing more to upload
    KRV_UPLOAD_FLAG_SMART_SYNC = 0x2000,  // smart sync
    KRV_UPLOAD_FLAG_DIFFERENCES = 0x4000, // with an update: send the differences as a plain transfer
    KRV_UPLOAD_FLAG_FARM_COPY = 0x8000,   // the farm copies the project itself
};

// Upload-queue entry fields beyond those job submission sets.
constexpr uint32_t KRV_UPLOAD_ENTRY_FLAGS = 0x1000A;
constexpr uint32_t KRV_UPLOAD_ENTRY_ATTEMPTS = 0x1001B;
constexpr uint32_t KRV_UPLOAD_ENTRY_TARGET = 0x70008;
constexpr uint32_t KRV_UPLOAD_ENTRY_SYNC_NAME = 0x70009;
constexpr uint32_t KRV_UPLOAD_ENTRY_SYNC_SOURCE = 0x70011;
constexpr uint32_t KRV_UPLOAD_ENTRY_DIFFERENCES_TARGET = 0x70015;

// The project folder of an approved job (by its queue id) on this disk, as
// the user named it: job submission records it, since the job's own text is
// the one cleaned for the farm; the upload task reads it and forgets it when
// the job's last attempt is over. Never sent. Empty when none was recorded.
void krvCloudUploadLocalFolderSet(const char *qid, const char *folder);
std::string krvCloudUploadLocalFolder(const char *qid);

// Body of CLOUD_UPLOAD_MANAGER_THREAD (started by krvCloudInit); never returns.
void *krvCloudUploadManagerThread(void *unused);
// While held (non-zero) the manager thread starts no task and the queue keeps
// its entries; for callers that look at the queue themselves (tests of job
// submission and of the task). krvCloudUploadManagerPass is not held.
void krvCloudUploadManagerHold(int held);
// One pass of the manager: starts a task for the queue's first entry when
// fewer than 50 run. 1 when a task was started.
int krvCloudUploadManagerPass(void);
// Body of one CLOUD_UPLOAD_TASK thread; takes the entry (a CLOUD_JOB_REQUEST)
// and frees it. Callable directly: it returns when the attempt is over.
void *krvCloudUploadTask(void *entry);
// Running upload tasks.
uint32_t krvCloudUploadActiveCount(void);

// Sends message 255 with the job's state on a new transfer connection: 1 once
// sent, whatever the farm answered; 3 without a connection or request. State
// 9 sent queues the "Render Queue" notification for the job.
KRV_CLOUD_STATUS krvCloudJobProgressStateSet(const char *host, uint16_t port, const char *qid,
                                             const char *jobId, uint32_t state);
// The farm's copy status of the job's project (message 215): up to 12 tries,
// 15 s of clock apart; the caller frees the record. Null when none came.
KIV_CONTAINER *krvCloudSyncthingProjectStatusGet(const char *host, uint16_t port, KIV_CONTAINER *job);
