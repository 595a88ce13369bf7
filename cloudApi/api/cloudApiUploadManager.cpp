// The upload manager and the project upload task. Every wait runs on the
// process clock; a task never deletes a project folder unless its upload
// succeeded, and never sends a folder the farm named outside the project.
#include "api/cloudApiUploadManager.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "KivraneBase64.h"
#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneList.h"
#include "KivraneSystem.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "cloudApi.h"
#include "cloudApiNet.h"
#include "transfer/cloudApiSync.h"
#include "cloudApiOpClient.h"
#include "cloudApiTransfer.h"
#include "korvalin.h"
#include "transfer/cloudApiUdmClient.h"

namespace {

// Takes approved project uploads off a shared queue and carries each one out on its own detached
// thread. The manager loop calls a pass that pops one entry, and the task turns that entry into an
// Attempt, which runAttempt hands to one transfer method according to the farm's flags. The
// helpers report through the same Attempt: whether the upload succeeded and whether a copy of the
// entry went back on the queue. The cleanup at the end depends on those two marks. Shared between
// threads are the running count, the hold switch and the map of local folders by queue id.
constexpr KIV_CONTAINER_OID JOB_PRIORITY = 0x10008;
constexpr KIV_CONTAINER_OID JOB_FLAGS4 = 0x100D5;
constexpr KIV_CONTAINER_OID JOB_SYNC_UPLOAD_LIST = 0x600B1;
constexpr uint32_t JOB_FLAG3_TRANSFER_0X4000 = 0x2;
constexpr uint32_t JOB_FLAG3_DELETE_PROJECT = 0x10;
constexpr uint32_t JOB_FLAG3_NO_UPLOAD = 0x200;
constexpr uint32_t JOB_FLAG4_SYNC_HEAD_0X8 = 0x20;
constexpr uint32_t JOB_FLAG_SYNC_CURRENT = 0x1000000; // the synced copy needs no update

constexpr KIV_CONTAINER_OID STATUS_PERCENT = 0x1000D;
constexpr KIV_CONTAINER_OID STATUS_BYTES = 0xA0006;
constexpr KIV_CONTAINER_OID STATUS_BYTES2 = 0xA0013;

// Counts exchanges without a reply over a whole smartSync call. A busy reply in between does not
// reset the count.
constexpr uint32_t SMART_SYNC_MISSES = 5;

std::atomic<uint32_t> gActive{0}; // running tasks; the manager reads it before each start
std::atomic<bool> gHeld{false};   // the manager thread starts no task while set

// Turns an absent field into an empty string, because callers build std::string from the result
// and pass it to "%s", and neither may be given null.
const char *text(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    const char *value = KIV_CONTAINER_GET_STR(record, oid);
    return value ? value : "";
}

// One attempt: the entry, its job and what the attempt came to.
struct Attempt {
    // Both records are borrowed: krvCloudUploadTask frees them after runAttempt returns, so no
    // helper may free them or keep them longer.
    KIV_CONTAINER *entry;
    KIV_CONTAINER *job;
    std::string host;
    uint16_t port;
    std::string folder;
    bool uploaded = false; // state 9 set or a plain transfer returned 1
    // Set only once a copy of the entry is in the queue. From then on the next attempt needs the
    // farm operation, the project folder and the recorded local path, so this attempt must leave
    // all three alone.
    bool requeued = false;

    // Sends a progress state for this job. The returned status tells only whether the message
    // could be sent, so state 9 marks the attempt as uploaded without waiting for the farm's
    // agreement.
    KRV_CLOUD_STATUS state(uint32_t value) {
        KRV_CLOUD_STATUS status = krvCloudJobProgressStateSet(
            host.c_str(), port, text(job, KRV_CLOUD_JOB_QID), text(job, KRV_CLOUD_JOB_JOB_ID), value);
        if (value == KRV_JOB_STATE_RENDER_QUEUE && status == KRV_CLOUD_STATUS_OK) uploaded = true;
        return status;
    }
};

// Sends the whole folder to the given target and notes success in the attempt. It sends no
// progress state itself; the differences branch of syncProfile does that from the returned status.
KRV_CLOUD_STATUS plainTransfer(Attempt &a, const char *target) {
    uint32_t flags3 = KIV_CONTAINER_GET_UINT(a.job, KRV_CLOUD_JOB_FLAGS3);
    // The two values differ only in bit 0x4000, which the job's own flag switches on.
    uint32_t flags = (flags3 & JOB_FLAG3_TRANSFER_0X4000) ? 0x4016 : 0x16;
    KRV_CLOUD_STATUS status = krvCloudUdmClientTransfer(
        a.host.c_str(), a.port, 0, 1, KIV_CONTAINER_GET_UINT(a.job, JOB_PRIORITY),
        text(a.job, KRV_CLOUD_JOB_QID), text(a.job, KRV_CLOUD_JOB_JOB_ID), a.entry,
        text(a.job, KRV_CLOUD_JOB_CID), text(a.job, KRV_CLOUD_JOB_UID), text(a.job, KRV_CLOUD_JOB_LID),
        a.folder.c_str(), target, nullptr, nullptr, 0, nullptr, flags);
    if (status == KRV_CLOUD_STATUS_OK) a.uploaded = true;
    return status;
}

// Sends no files: it polls the farm's copy status every 10 seconds until the copy matches the
// local folder. There is no overall time limit; the loop ends on a match or when no status can be
// had.
void farmCopy(Attempt &a) {
    // Measured once before the wait, so files added or removed while the farm copies do not change
    // the size that is compared.
    uint64_t size = kivFolderSize(a.folder.c_str(), nullptr, nullptr);
    for (;;) {
        // Null comes only after this call has used up its own retries, so a single lost connection
        // does not fail the job.
        KIV_CONTAINER *status = krvCloudSyncthingProjectStatusGet(a.host.c_str(), a.port, a.job);
        if (!status) {
            a.state(KRV_JOB_STATE_RENDER_QUEUE_ERROR);
            return;
        }
        // The percentage alone is not enough: with a local folder of 8000 bytes, a status of 100
        // percent and 5000 bytes in both counters keeps the loop going. Either counter may supply
        // the match.
        bool done = KIV_CONTAINER_GET_UINT(status, STATUS_PERCENT) == 100 &&
                    (KIV_CONTAINER_GET_UINT64(status, STATUS_BYTES) == size ||
                     KIV_CONTAINER_GET_UINT64(status, STATUS_BYTES2) == size);
        kivContainerDestroy(status, __FILE__, __LINE__);
        if (done) {
            a.state(KRV_JOB_STATE_RENDER_QUEUE);
            return;
        }
        kivSleepMs(10000);
    }
}

// Builds the request that smartSync sends again on each try; the caller frees it. The flag bits
// add up: an update of a folder for which a UNC path is found gives 0x4 | 0x2 = 0x6. Null when the
// record cannot be created.
KIV_CONTAINER *smartSyncHead(Attempt &a, uint32_t uploadFlags) {
    KIV_CONTAINER *head = krvContainerUdmSyncHead();
    if (!head) return nullptr;
    uint32_t flags = 0;
    if (uploadFlags & KRV_UPLOAD_FLAG_SYNC_UPDATE) flags |= 0x4;
    if (KIV_CONTAINER_GET_UINT(a.job, JOB_FLAGS4) & JOB_FLAG4_SYNC_HEAD_0X8) flags |= 0x8;
    KivraneCStore store;
    if (kivDriveUncPath(a.folder.c_str(), &store)) flags |= 0x2;
    kivContainerSet(head, KRV_UDM_SYNC_HEAD_FLAGS, flags);
    kivContainerSetString(head, KRV_UDM_SYNC_HEAD_CID, text(a.job, KRV_CLOUD_JOB_CID));
    kivContainerSetString(head, KRV_UDM_SYNC_HEAD_LID, text(a.job, KRV_CLOUD_JOB_LID));
    kivContainerSetString(head, KRV_UDM_SYNC_HEAD_ZRP, text(a.job, KRV_CLOUD_JOB_UID));
    kivContainerSetString(head, KRV_UDM_SYNC_HEAD_QID, text(a.job, KRV_CLOUD_JOB_QID));
    kivContainerSetString(head, KRV_UDM_SYNC_HEAD_JOB_ID, text(a.job, KRV_CLOUD_JOB_JOB_ID));
    kivContainerSetString(head, KRV_UDM_SYNC_HEAD_USER_PATH, a.folder.c_str());
    return head;
}

// One 459 exchange and what follows it; 0 when no reply came.
KRV_CLOUD_STATUS smartSyncOnce(Attempt &a, KRV_TRANSFER_CONN *conn, KIV_CONTAINER *head) {
    KIV_CONTAINER *reply =
        krvCloudSendMsgReply(conn->ssl, KORVALIN_MSG_TYPE_CLOUD_SMART_SYNC, nullptr, nullptr, head);
    if (!reply) return KRV_CLOUD_STATUS_NONE;
    KRV_CLOUD_STATUS status = KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_HEAD_STATUS);
    // A farm that has project upload switched off for this job counts as success, so nothing is
    // transferred and smartSync still moves the job to the render queue.
    if (status == KRV_CLOUD_STATUS_PROJECT_UPLOAD_DISABLED) {
        status = KRV_CLOUD_STATUS_OK;
    } else if (status == KRV_CLOUD_STATUS_OK) {
        const char *source = KIV_CONTAINER_GET_STR(reply, KRV_UDM_SYNC_HEAD_USER_PATH);
        // The folder to send is named by the reply, not by this client. It must be the project
        // folder or lie inside it; otherwise the farm could make the client send any other folder
        // of the disk.
        if (!krvCloudSyncFolderInside(a.folder.c_str(), source)) {
            status = KRV_CLOUD_STATUS_SYNC_PARENT_FOLDER_ERROR;
        } else {
            KivraneCStore store;
            const char16_t *list = kivContainerBinaryGetW(a.job, JOB_SYNC_UPLOAD_LIST, &store);
            const char *encoded = list ? kivBase64EncodeWideStore(list, &store) : nullptr;
            // Runs on the connection that carried the exchange, so smartSync must keep it open
            // until this returns. The result replaces the reply's status and decides whether the
            // job is queued to render or tried again.
            status = krvCloudUdmClientTransferConn(
                conn->ssl, 0, 0, KIV_CONTAINER_GET_UINT(a.job, JOB_PRIORITY),
                text(a.entry, KRV_UPLOAD_ENTRY_SYNC_SOURCE), a.folder.c_str(), a.job,
                text(a.job, KRV_CLOUD_JOB_CID), text(a.job, KRV_CLOUD_JOB_UID),
                text(a.job, KRV_CLOUD_JOB_LID), source, text(reply, KRV_UDM_SYNC_HEAD_SERVER_PATH), nullptr,
                nullptr, 0, encoded, 0x2016);
        }
    }
    kivContainerDestroy(reply, __FILE__, __LINE__);
    return status;
}

void syncFailureNotice(const std::string &folder, KRV_CLOUD_STATUS status) {
    krvCloudNotifyPost(6, "Sync Failure ", 0, "Project '%s' Error: %s", folder.c_str(),
                       krvCloudStatusName(status));
}

// The count already includes the running attempt. With a limit of 3, the first and second failures
// find 1 and 2 and queue a copy, while the third finds 3 and reports the error state.
void requeueOrFail(Attempt &a) {
    if (KIV_CONTAINER_GET_UINT(a.entry, KRV_UPLOAD_ENTRY_ATTEMPTS) >= KRV_UPLOAD_ATTEMPTS_MAX) {
        a.state(KRV_JOB_STATE_RENDER_QUEUE_ERROR);
        return;
    }
    // A duplicate is queued because the task frees its own entry when it ends. The copy carries
    // the raised attempt count, which is what bounds the number of retries.
    KIV_CONTAINER *copy = kivContainerDup(a.entry);
    KIV_LIST *queue = krvCloudUploadQueue();
    if (copy && queue) {
        kivListAppend(queue, copy);
        a.requeued = true;
    } else {
        // Without a queue the copy has no owner and is released here; requeued stays false, so the
        // task does its normal final cleanup.
        kivContainerDestroy(copy, __FILE__, __LINE__);
    }
}

// Repeats the exchange over one connection until it gets a final answer, then either moves the job
// to the render queue or hands over to requeueOrFail.
void smartSync(Attempt &a, uint32_t uploadFlags) {
    a.state(KRV_JOB_STATE_UPLOADING);
    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(a.host.c_str(), a.port);
    if (!conn) return; // nothing more to do in this attempt
    KIV_CONTAINER *head = smartSyncHead(a, uploadFlags);
    // Stays in force when no request could be built: the loop is then skipped and the attempt is
    // treated as failed.
    KRV_CLOUD_STATUS result = KRV_CLOUD_STATUS_ERROR;
    uint32_t misses = 0;
    while (head) {
        result = smartSyncOnce(a, conn, head);
        if (result == KRV_CLOUD_STATUS_NONE) {
            result = KRV_CLOUD_STATUS_CONNECTION_RETRY;
            // The fifth miss leaves at once, without a pause or a notice, so at most four notices
            // and four one-second pauses come from missing replies.
            if (++misses >= SMART_SYNC_MISSES) break;
            kivSleepMs(1000);
            syncFailureNotice(a.folder, result);
            continue;
        }
        // Another sync holds the folder, so this is a wait and not a failure: it uses up no miss,
        // posts no notice and may repeat without limit.
        if (result == KRV_CLOUD_STATUS_FOLDER_ALREADY_SYNCING ||
            result == KRV_CLOUD_STATUS_SYNC_ACCESS_DENIED) {
            kivSleepMs(10000);
            continue;
        }
        if (result != KRV_CLOUD_STATUS_OK) syncFailureNotice(a.folder, result);
        break;
    }
    kivContainerDestroy(head, __FILE__, __LINE__);
    krvCloudTransferClose(conn);
    if (result == KRV_CLOUD_STATUS_OK)
        a.state(KRV_JOB_STATE_RENDER_QUEUE);
    else
        requeueOrFail(a);
}

// Repeats the profile update while the farm is busy with it: 1 or the status that ended it.
KRV_CLOUD_STATUS syncUpdate(Attempt &a) {
    for (;;) {
        KRV_CLOUD_STATUS status = krvCloudSyncUpdateByHost(
            a.host.c_str(), a.port, text(a.job, KRV_CLOUD_JOB_CID), text(a.job, KRV_CLOUD_JOB_UID),
            text(a.job, KRV_CLOUD_JOB_LID), text(a.job, KRV_CLOUD_JOB_QID),
            text(a.entry, KRV_UPLOAD_ENTRY_SYNC_SOURCE), text(a.entry, KRV_UPLOAD_ENTRY_SYNC_NAME), 0,
            nullptr);
        if (status == KRV_CLOUD_STATUS_OK) return status;
        // Tells the farm that the job is still syncing before each pause. If even that message
        // cannot be sent, the loop gives up with the status of the update.
        if (a.state(KRV_JOB_STATE_SYNCING) != KRV_CLOUD_STATUS_OK) return status;
        kivSleepMs(5000);
        // Only the two busy answers are worth repeating; any other failure is returned, after the
        // same five-second pause.
        if (status != KRV_CLOUD_STATUS_FOLDER_ALREADY_SYNCING &&
            status != KRV_CLOUD_STATUS_SYNC_ACCESS_DENIED)
            return status;
    }
}

// Handles entries without the smart-sync flag. The steps build on each other: a create that went
// through falls on to the update, nothing-to-upload or plain-transfer branch, so flags 0x84 first
// create the profile and then update it.
void syncProfile(Attempt &a, uint32_t uploadFlags) {
    KivraneCStore store;
    if (uploadFlags & KRV_UPLOAD_FLAG_SYNC_CREATE) {
        a.state(KRV_JOB_STATE_UPLOADING);
        KRV_CLOUD_STATUS status = krvCloudSyncCreate(
            a.host.c_str(), a.port, text(a.job, KRV_CLOUD_JOB_CID), text(a.job, KRV_CLOUD_JOB_UID),
            text(a.job, KRV_CLOUD_JOB_LID), text(a.job, KRV_CLOUD_JOB_QID), a.folder.c_str(), 0, nullptr, 1);
        // A folder already synced or a profile that already exists is as good as a new one, so a
        // repeated submission goes on instead of stopping here.
        if (status != KRV_CLOUD_STATUS_OK && status != KRV_CLOUD_STATUS_FOLDER_ALREADY_SYNCED &&
            status != KRV_CLOUD_STATUS_SYNC_PROFILE_EXISTS) {
            krvCloudNotifyPost(6, "Sync Creation Failure", 0, "SyncCreate:: %s : %s\n",
                               krvCloudStatusName(status), krvCloudStatusText(status, &store));
            return;
        }
    }
    if (uploadFlags & KRV_UPLOAD_FLAG_SYNC_UPDATE) {
        KRV_CLOUD_STATUS result = KRV_CLOUD_STATUS_OK;
        // When the synced copy is already current, result keeps its initial OK and the job goes
        // straight to the render queue.
        if (!(KIV_CONTAINER_GET_UINT(a.job, KRV_CLOUD_JOB_FLAGS) & JOB_FLAG_SYNC_CURRENT)) {
            a.state(KRV_JOB_STATE_SYNCING);
            if (uploadFlags & KRV_UPLOAD_FLAG_DIFFERENCES) {
                result = plainTransfer(a, text(a.entry, KRV_UPLOAD_ENTRY_DIFFERENCES_TARGET));
            } else {
                result = syncUpdate(a);
                if (result != KRV_CLOUD_STATUS_OK)
                    krvCloudNotifyPost(6, "Sync Update Failure", 0, "SyncProfile:: %s : %s. Job Id: %s\n",
                                       krvCloudStatusName(result), krvCloudStatusText(result, &store),
                                       text(a.job, KRV_CLOUD_JOB_JOB_ID));
            }
        }
        a.state(result == KRV_CLOUD_STATUS_OK ? KRV_JOB_STATE_RENDER_QUEUE
                                              : KRV_JOB_STATE_RENDER_QUEUE_ERROR);
        return;
    }
    if (uploadFlags & (KRV_UPLOAD_FLAG_NOTHING | KRV_UPLOAD_FLAG_NOTHING_MORE)) {
        a.state(KRV_JOB_STATE_RENDER_QUEUE);
        return;
    }
    plainTransfer(a, text(a.entry, KRV_UPLOAD_ENTRY_TARGET));
}

// Picks the method by flags, and the order of the tests matters. For example 0x8004 is a farm
// copy, 0x2004 a smart sync, 0x4 a profile update, and 0x2000 alone a plain transfer.
void runAttempt(Attempt &a) {
    uint32_t flags3 = KIV_CONTAINER_GET_UINT(a.job, KRV_CLOUD_JOB_FLAGS3);
    // Tested before the operation is looked up, so such a job needs no operation. It also returns
    // ahead of the cleanup below, so its project folder is never deleted here.
    if (flags3 & JOB_FLAG3_NO_UPLOAD) {
        a.state(KRV_JOB_STATE_RENDER_QUEUE);
        return;
    }
    KIV_CONTAINER *operation = krvCloudOpFind(text(a.job, KRV_CLOUD_JOB_OPERATIONS_ID));
    if (!operation) return;
    krvCloudOpSetName(operation, text(a.job, KRV_CLOUD_JOB_QID));
    uint32_t uploadFlags = KIV_CONTAINER_GET_UINT(a.entry, KRV_UPLOAD_ENTRY_FLAGS);
    if (uploadFlags & KRV_UPLOAD_FLAG_FARM_COPY)
        farmCopy(a);
    else if (!(uploadFlags & KRV_UPLOAD_FLAG_SMART_SYNC))
        syncProfile(a, uploadFlags);
    else if (uploadFlags & (KRV_UPLOAD_FLAG_SYNC_CREATE | KRV_UPLOAD_FLAG_SYNC_UPDATE))
        smartSync(a, uploadFlags);
    else
        plainTransfer(a, text(a.entry, KRV_UPLOAD_ENTRY_TARGET));
    // A requeued attempt keeps the operation its next attempt needs, and the folder.
    if (a.requeued) return;
    // Needs both the recorded success and the job's own request to delete. This must stay behind
    // the requeue test, or the next attempt would find no files.
    if (a.uploaded && (flags3 & JOB_FLAG3_DELETE_PROJECT)) kivFileTreeDelete(a.folder.c_str(), 1, 1, 0);
    // The operation is looked up again by its id instead of using the pointer from before the
    // upload, which may have taken a long time.
    krvCloudOpCancel(krvCloudOpFind(text(a.job, KRV_CLOUD_JOB_OPERATIONS_ID)));
}

} // namespace

void *krvCloudUploadManagerThread(void *) {
    for (;;) {
        // The hold is checked once a round: setting it stops new starts from this thread, but
        // tasks already running go on to their end.
        if (!gHeld.load()) krvCloudUploadManagerPass();
        kivSleepMs(1000);
    }
    return nullptr;
}

namespace {

std::mutex gLocalFoldersLock; // guards gLocalFolders
// Upload tasks are detached and may still read it while the process ends:
// it is never destroyed, so no exit frees it under them.
std::map<std::string, std::string> &gLocalFolders = *new std::map<std::string, std::string>;

} // namespace

void krvCloudUploadLocalFolderSet(const char *qid, const char *folder) {
    if (!qid) return;
    std::lock_guard<std::mutex> hold(gLocalFoldersLock);
    if (folder && *folder)
        gLocalFolders[qid] = folder;
    else
        gLocalFolders.erase(qid);
}

// Returns a copy made under the lock, so the caller can use it while other threads change or erase
// the entry.
std::string krvCloudUploadLocalFolder(const char *qid) {
    if (!qid) return std::string();
    std::lock_guard<std::mutex> hold(gLocalFoldersLock);
    const auto found = gLocalFolders.find(qid);
    return found == gLocalFolders.end() ? std::string() : found->second;
}

void krvCloudUploadManagerHold(int held) {
    gHeld = held != 0;
}

int krvCloudUploadManagerPass(void) {
    // Tested before the pop, so that at the limit the entry keeps its place in the queue instead
    // of being taken out with no task to own it.
    if (gActive >= KRV_UPLOAD_TASKS_MAX) return 0;
    void *entry = kivListPop(krvCloudUploadQueue());
    if (!entry) return 0;
    kivThreadStart("CLOUD_UPLOAD_TASK", krvCloudUploadTask, entry);
    return 1;
}

uint32_t krvCloudUploadActiveCount(void) {
    return gActive;
}

// Owns the entry and frees it on every path, including one whose attempts are used up, which is
// dropped without a try. The running count is raised first and lowered last, so it covers the
// cleanup too.
void *krvCloudUploadTask(void *argument) {
    auto *entry = static_cast<KIV_CONTAINER *>(argument);
    ++gActive;
    uint32_t attempts = KIV_CONTAINER_GET_UINT(entry, KRV_UPLOAD_ENTRY_ATTEMPTS);
    if (entry && attempts < KRV_UPLOAD_ATTEMPTS_MAX) {
        // Stored before the attempt runs, so that a copy made by requeueOrFail already counts this
        // try.
        kivContainerSet(entry, KRV_UPLOAD_ENTRY_ATTEMPTS, attempts + 1);
        if (KIV_CONTAINER *job = kivContainerBinaryGetCon(entry, KRV_CLOUD_JOB_REQUEST_JOB)) {
            KivraneCStore store;
            // The folder on the disk; the job's text is the farm's cleaned one.
            const std::string local = krvCloudUploadLocalFolder(text(job, KRV_CLOUD_JOB_QID));
            const char *folder = kivPathNormalize(
                !local.empty() ? local.c_str() : text(job, KRV_CLOUD_JOB_USER_PROJECT_FOLDER), &store);
            Attempt attempt{entry, job, text(entry, KRV_CLOUD_JOB_REQUEST_HOST),
                            uint16_t(KIV_CONTAINER_GET_UINT(entry, KRV_CLOUD_JOB_REQUEST_PORT)),
                            folder ? folder : ""};
            // Drops trailing slashes so that "/work/scene/" and "/work/scene" give the same
            // folder, but keeps a lone "/" from becoming empty.
            while (attempt.folder.size() > 1 && attempt.folder.back() == '/')
                attempt.folder.pop_back();
            runAttempt(attempt);
            // A requeued attempt will look the folder up again by the same queue id, so the record
            // is erased only when no further attempt follows.
            if (!attempt.requeued) krvCloudUploadLocalFolderSet(text(job, KRV_CLOUD_JOB_QID), nullptr);
            kivContainerDestroy(job, __FILE__, __LINE__);
        }
    }
    kivContainerDestroy(entry, __FILE__, __LINE__);
    --gActive;
    return nullptr;
}

KRV_CLOUD_STATUS krvCloudJobProgressStateSet(const char *host, uint16_t port, const char *qid,
                                             const char *jobId, uint32_t state) {
    KIV_CONTAINER *request = krvContainerCloudRequest();
    if (!request) return KRV_CLOUD_STATUS_NO_CONNECTION;
    // An empty host counts as no connection, and the request already built is freed before
    // leaving.
    KRV_TRANSFER_CONN *conn = host && *host ? krvCloudTransferOpen(host, port) : nullptr;
    if (!conn) {
        kivContainerDestroy(request, __FILE__, __LINE__);
        return KRV_CLOUD_STATUS_NO_CONNECTION;
    }
    kivContainerSetString(request, KRV_CLOUD_REQUEST_TEXT, qid ? qid : "");
    kivContainerSet(request, KRV_CLOUD_REQUEST_OPTION, state);
    // The farm's answer is dropped on purpose of the contract: the result means sent, not
    // accepted. The message carries the queue id and the state; jobId serves only the notification
    // below.
    krvCloudSendMsgStatus(conn->ssl, KORVALIN_MSG_TYPE_CLOUD_CHANGE_JOB_STATE, nullptr, nullptr, request);
    krvCloudTransferClose(conn);
    kivContainerDestroy(request, __FILE__, __LINE__);
    if (state == KRV_JOB_STATE_RENDER_QUEUE) krvCloudNotifyRenderQueue(qid, jobId);
    return KRV_CLOUD_STATUS_OK;
}

KIV_CONTAINER *krvCloudSyncthingProjectStatusGet(const char *host, uint16_t port, KIV_CONTAINER *job) {
    if (!host || !*host || !job) return nullptr;
    // A connection that fails to open uses up a try just like a missing reply. The pause comes
    // before each try but the first, so a call that fails throughout sleeps 11 x 15 = 165 seconds
    // in addition to the network time.
    for (int tries = 0; tries < 12; ++tries) {
        if (tries > 0) kivSleepMs(15000);
        KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(host, port);
        if (!conn) continue;
        KIV_CONTAINER *request = krvContainerCloudRequest();
        kivContainerSetString(request, KRV_CLOUD_REQUEST_TEXT, text(job, KRV_CLOUD_JOB_JOB_ID));
        KIV_CONTAINER *reply = krvCloudSendMsgReply(conn->ssl, KORVALIN_MSG_TYPE_SYNCTHING_PROJECT_STATUS,
                                                    nullptr, nullptr, request);
        krvCloudTransferClose(conn);
        kivContainerDestroy(request, __FILE__, __LINE__);
        // The status is taken out of the reply as a record of its own, so the reply can be freed
        // at once while the status passes to the caller.
        KIV_CONTAINER *status = reply ? kivContainerBinaryGetCon(reply, KRV_CLOUD_REQUEST_DATA) : nullptr;
        kivContainerDestroy(reply, __FILE__, __LINE__);
        if (status) return status;
    }
    return nullptr;
}
