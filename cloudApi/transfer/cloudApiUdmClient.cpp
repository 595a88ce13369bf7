// The transfer engine's records and queues. Nothing here holds a list lock
// while a request goes to a server, and nothing changes a record it found in a
// queue after letting go of that queue's lock.
#include "transfer/cloudApiUdmClient.h"

#include "cloudApiNet.h"
#include "cloudApiPorts.h"
#include "cloudApiTransfer.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiUdmEngine.h"
#include "transfer/cloudApiUdmSyncClient.h"

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneSystem.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

namespace {

#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

const char *const kCancelReason = "User request cancel";
// How long a direct waiter waits for the callback of a done transfer (clock seconds).
constexpr uint32_t kCallbackWaitSecs = 120;
// The longest wait for a file server's answer to a registration or a
// project-status request (clock milliseconds).
constexpr uint64_t kRegisterReplyMs = 60000;

std::once_flag initOnce;
std::atomic<KIV_LIST *> lists[KRV_UDM_LIST_COUNT] = {};
std::atomic<int32_t> clientType{0};
std::atomic<uint32_t> serverUploads{0};
std::atomic<uint32_t> serverDownloads{0};

std::mutex workFolderLock; // guards workFolders
// Every folder handed out, kept (never destroyed) so that none is freed under a reader.
std::vector<char *> *workFolders = new std::vector<char *>;
std::atomic<const char *> workFolder{nullptr};

std::mutex serverMutex;   // serialises the making of server entries (one per host)
std::mutex queueingMutex; // the duplicate check and the staging of the transfer it passed, as one step

// The start time of each running outside tool, beside its process id; kept
// here only, never in the record that travels.
struct ToolStart {
    uint32_t processId;
    uint64_t startMs;
};
std::mutex toolLock;                         // guards toolStarts
std::map<std::string, ToolStart> toolStarts; // by UDM id

KIV_LIST *listOf(KRV_UDM_LIST which) {
    return which >= 0 && which < KRV_UDM_LIST_COUNT ? lists[which].load() : nullptr;
}

KIV_LIST *queueOf(int download) {
    return listOf(download ? KRV_UDM_DOWNLOAD_QUEUE : KRV_UDM_UPLOAD_QUEUE);
}

uint32_t downloadCount(void) {
    return kivListCount(listOf(KRV_UDM_DOWNLOAD_QUEUE));
}

uint32_t uploadCount(void) {
    return kivListCount(listOf(KRV_UDM_UPLOAD_QUEUE));
}

bool exists(const char *path) {
    return path && *path && kivFileExists(path, 0) == 0;
}

const char *textOf(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    const char *text = KIV_CONTAINER_GET_STR(record, oid);
    return text ? text : "";
}

bool isDownload(KIV_CONTAINER *record) {
    return kivContainerIsFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_DOWNLOAD) != 0;
}

// A same-direction transfer with this queue id (any case), source and target (exact) in the list.
bool listHolds(KIV_LIST *list, const char *queueId, const char *source, const char *target) {
    bool found = false;
    if (!kivListLock(list)) return false;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(list, &cursor)) {
        auto *record = static_cast<KIV_CONTAINER *>(item);
        if (strcasecmp(textOf(record, KRV_UDM_TRANSFER_QUEUE_ID), queueId) == 0 &&
            strcmp(textOf(record, KRV_UDM_TRANSFER_SOURCE), source) == 0 &&
            strcmp(textOf(record, KRV_UDM_TRANSFER_TARGET), target) == 0) {
            found = true;
            break;
        }
    }
    kivListUnlock(list);
    return found;
}

bool isDuplicate(int download, const char *queueId, const char *source, const char *target) {
    const char *key = queueId ? queueId : "NONE";
    KIV_LIST *staging = listOf(download ? KRV_UDM_STAGING_DOWNLOADS : KRV_UDM_STAGING_UPLOADS);
    return listHolds(staging, key, source, target) || listHolds(queueOf(download), key, source, target);
}

// Flag 0x400: both paths exist and the folder copy moved something.
bool copiedLocally(uint32_t flags, const char *source, const char *target) {
    return (flags & KRV_UDM_CALL_LOCAL_COPY) && exists(source) && exists(target) &&
           kivFileTreeCopy(source, nullptr, target, 1) > 0;
}

// The live record of that UDM id in the list; the caller holds the list's lock.
KIV_CONTAINER *liveById(KIV_LIST *list, const std::string &udmId) {
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(list, &cursor)) {
        auto *record = static_cast<KIV_CONTAINER *>(item);
        if (udmId == textOf(record, KRV_UDM_TRANSFER_ID)) return record;
    }
    return nullptr;
}

// Marks the record failed unless it is complete, the test and the mark in one
// step; its outside tool is the caller's to end, outside any list lock.
bool failMark(KIV_CONTAINER *record, const char *reason) {
    if (!kivContainerFlagChange2(record, KRV_UDM_TRANSFER_FLAGS, 0, 0, KRV_UDM_FLAG_CANCELLED, 0,
                                 KRV_UDM_TRANSFER_STATE, KRV_UDM_STATE_COMPLETE))
        return false;
    kivContainerSetString(record, KRV_UDM_TRANSFER_REASON, reason);
    return true;
}

// The record is in the list; the caller holds the list's lock.
bool heldIn(KIV_LIST *list, KIV_CONTAINER *record) {
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(list, &cursor))
        if (item == record) return true;
    return false;
}

// A copy of the record when it is still in its queue (null when it left).
KIV_CONTAINER *copyIfQueued(KIV_LIST *queue, KIV_CONTAINER *record) {
    KIV_CONTAINER *copy = nullptr;
    if (!kivListLock(queue)) return nullptr;
    if (heldIn(queue, record)) copy = kivContainerDup(record);
    kivListUnlock(queue);
    return copy;
}

// Sets the bits when the record is in the queue, under the queue's lock; 1 when set.
bool markIfQueued(KIV_LIST *queue, KIV_CONTAINER *record, uint32_t bits) {
    bool marked = false;
    if (!kivListLock(queue)) return false;
    if (heldIn(queue, record)) marked = kivContainerFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, bits) != 0;
    kivListUnlock(queue);
    return marked;
}

// 1 when the record's callback has run, -1 when the record is in neither its
// queue nor the delay-free list (it may be freed), 0 while it waits.
int calledIfKept(KIV_LIST *queue, KIV_CONTAINER *record) {
    for (KIV_LIST *list : {queue, listOf(KRV_UDM_DELAY_FREE_LIST)}) {
        int called = -1;
        if (!kivListLock(list)) continue;
        if (heldIn(list, record))
            called =
                kivContainerIsFlagSet2(record, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CALLBACK_CALLED) ? 1 : 0;
        kivListUnlock(list);
        if (called >= 0) return called;
    }
    return -1;
}

KIV_LIST *queueCopy(KIV_LIST *queue) {
    KIV_LIST *copy = kivContainerListCreate(__FILE__, __LINE__);
    if (!copy) return nullptr;
    kivContainerListCopy(copy, queue, 0); // deep copies, made under the queue's lock
    // The server's secrets for the outside tools stay in the engine's own records.
    if (kivListLock(copy)) {
        KIV_NODE *cursor = nullptr;
        while (auto *record = static_cast<KIV_CONTAINER *>(kivListNext(copy, &cursor))) {
            kivContainerClear(record, KRV_UDM_TRANSFER_FTP_PASSWORD);
            kivContainerClear(record, KRV_UDM_TRANSFER_ASPERA);
        }
        kivListUnlock(copy);
    }
    return copy;
}

std::string toolKey(KIV_CONTAINER *record) {
    return textOf(record, KRV_UDM_TRANSFER_ID);
}

} // namespace

// ---- Start-up and settings -------------------------------------------------------

void krvCloudUdmInit(int32_t type) {
    std::call_once(initOnce, [type] {
        clientType = type;
        for (int which = 0; which < KRV_UDM_LIST_COUNT; ++which) {
            // The compress lists and the delay-free list only borrow records.
            bool borrows = which == KRV_UDM_COMPRESS_LIST || which == KRV_UDM_DECOMPRESS_LIST ||
                           which == KRV_UDM_DELAY_FREE_LIST;
            lists[which] = borrows ? kivListCreate(nullptr) : kivContainerListCreate(__FILE__, __LINE__);
        }
        krvCloudUdmSetQueueCounters(downloadCount, uploadCount);
        krvCloudUdmEngineStart();
    });
}

KIV_LIST *krvCloudUdmList(KRV_UDM_LIST which) {
    return listOf(which);
}

int32_t krvCloudUdmClientType(void) {
    return clientType;
}

const char *krvCloudUdmSetWorkFolder(const char *path) {
    if (!path) return workFolder;
    char *copy = KIV_STRDUP(path);
    if (!copy) return workFolder;
    std::lock_guard<std::mutex> guard(workFolderLock);
    workFolders->push_back(copy);
    workFolder = copy;
    return copy;
}

const char *krvCloudUdmWorkFolder(void) {
    return workFolder;
}

// ---- Queueing ----------------------------------------------------------------------

KRV_CLOUD_STATUS krvCloudUdmTransferCreate(KIV_SSL *ssl, int download, uint32_t kind, uint32_t priority,
                                           const char *queueId, const char *secondKey, KIV_CONTAINER *record,
                                           const char *cid, const char *uid, const char *lid,
                                           const char *source, const char *target, KRV_UDM_DONE_FN callback,
                                           void *userData, uint32_t sliceIndex, const char *listFile,
                                           uint32_t flags) {
    if (!source) return KRV_CLOUD_STATUS_NO_CONNECTION;
    if (!download && !exists(source)) return KRV_CLOUD_STATUS_PATH_NOT_FOUND;
    KIV_LIST *staging = listOf(download ? KRV_UDM_STAGING_DOWNLOADS : KRV_UDM_STAGING_UPLOADS);
    if (!staging) return KRV_CLOUD_STATUS_ERROR;
    KIV_CONTAINER *transfer = krvContainerUdmTransfer();
    if (!transfer) return KRV_CLOUD_STATUS_MEMORY_ALLOCATION_ERROR;

    KivraneCStore store;
    uint32_t now = uint32_t(kivTimeNowSecs());
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_ID, krvCloudUniqueIdCreate("UDMID", &store, 0));
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_SESSION_ID, krvCloudUdmSessionIdGet());
    kivContainerSet(transfer, KRV_UDM_TRANSFER_OPERATION, UDM_OP_REGISTER);
    kivContainerSet(transfer, KRV_UDM_TRANSFER_STATE, 0);
    kivContainerSet(transfer, KRV_UDM_TRANSFER_CLIENT_TYPE, uint32_t(clientType.load()));
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_HOST, kivSslGetHost(ssl));
    kivContainerSet(transfer, KRV_UDM_TRANSFER_PORT, kivSslGetPort(ssl));
    kivContainerSet(transfer, KRV_UDM_TRANSFER_PRIORITY, priority < 26 ? priority : 24);
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_CID, cid);
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_UID, uid);
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_LID, lid);
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_SOURCE, source);
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_TARGET, target);
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_COMPUTER, kivComputerName());
    kivContainerSet(transfer, KRV_UDM_TRANSFER_KIND, kind);
    kivContainerSet(transfer, KRV_UDM_TRANSFER_CALLER_FLAGS, flags);
    kivContainerSet(transfer, KRV_UDM_TRANSFER_CREATED, now);
    kivContainerSet(transfer, KRV_UDM_TRANSFER_LAST_SEEN, now);
    kivContainerSet(transfer, KRV_UDM_TRANSFER_CALLBACK, uint64_t(reinterpret_cast<uintptr_t>(callback)));
    kivContainerSet(transfer, KRV_UDM_TRANSFER_CALLBACK_DATA,
                    uint64_t(reinterpret_cast<uintptr_t>(userData)));
    kivContainerSet(transfer, KRV_UDM_TRANSFER_SLICE_INDEX, sliceIndex);
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_LIST_FILE, listFile);
    kivContainerSet(transfer, KRV_UDM_TRANSFER_CPU_COUNT, kivCpuCount());
    kivContainerSet(transfer, KRV_UDM_TRANSFER_ONE, 1);
    kivContainerFlagSet2(transfer, KRV_UDM_TRANSFER_FLAGS2, 0x1 | 0x4);
    uint32_t transferFlags = KRV_UDM_FLAG_CREATED_MARK;
    if (flags & KRV_UDM_CALL_0X10000) transferFlags |= KRV_UDM_FLAG_CALLER_0X10000;

    if (!download) {
        if (!(flags & KRV_UDM_CALL_SYNC)) {
            int64_t size = kivPathSize(source);
            kivContainerSetUint64(transfer, KRV_UDM_TRANSFER_SOURCE_SIZE, uint64_t(size < 0 ? 0 : size));
            kivContainerSetUint64(transfer, KRV_UDM_TRANSFER_TOTAL_BYTES, uint64_t(size < 0 ? 0 : size));
        }
        if (kivIsDirectory(source)) transferFlags |= KRV_UDM_FLAG_SOURCE_FOLDER;
    } else if ((flags & KRV_UDM_CALL_LIST_FILE) && listFile) {
        if (KIV_LIST *listed = kivContainerListFileLoad(listFile)) {
            kivContainerBinaryTableSet(transfer, KRV_UDM_TRANSFER_LIST_RECORDS, listed);
            kivContainerListDestroy(listed, __FILE__, __LINE__);
        }
    }
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_QUEUE_ID, queueId ? queueId : "NONE");
    kivContainerSetString(transfer, KRV_UDM_TRANSFER_SECOND_KEY, secondKey ? secondKey : "NONE");
    if (record) kivContainerBinarySetCon(transfer, KRV_UDM_TRANSFER_CALLER_RECORD, record);
    if (download) transferFlags |= KRV_UDM_FLAG_DOWNLOAD;
    kivContainerFlagSet2(transfer, KRV_UDM_TRANSFER_FLAGS, transferFlags);

    if (!(flags & KRV_UDM_CALL_DIRECT)) {
        kivListAppend(staging, transfer);
        return KRV_CLOUD_STATUS_OK;
    }
    KRV_CLOUD_STATUS status = KRV_CLOUD_STATUS_NO_CONNECTION;
    KIV_CONTAINER *answer = krvCloudUdmServerRegister(ssl, transfer, &status);
    FREE_RECORD(transfer);
    if (!answer) return status;
    kivContainerSet(answer, KRV_UDM_TRANSFER_CALLBACK, uint64_t(reinterpret_cast<uintptr_t>(callback)));
    kivContainerSet(answer, KRV_UDM_TRANSFER_CALLBACK_DATA, uint64_t(reinterpret_cast<uintptr_t>(userData)));
    kivListAppend(queueOf(download), answer);
    return krvCloudUdmDirectWait(answer);
}

KRV_CLOUD_STATUS krvCloudUdmClientTransferConn(KIV_SSL *ssl, int download, uint32_t kind, uint32_t priority,
                                               const char *queueId, const char *secondKey,
                                               KIV_CONTAINER *record, const char *cid, const char *uid,
                                               const char *lid, const char *source, const char *target,
                                               KRV_UDM_DONE_FN callback, void *userData, uint32_t sliceIndex,
                                               const char *listFile, uint32_t flags) {
    if (!ssl) return KRV_CLOUD_STATUS_NO_CONNECTION;
    if (copiedLocally(flags, source, target)) return KRV_CLOUD_STATUS_LOCAL_COPY_SUCCESS;
    KRV_CLOUD_STATUS status = KRV_CLOUD_STATUS_REQUEUE_TRANSFER;
    for (int attempt = 0; attempt < 3 && status == KRV_CLOUD_STATUS_REQUEUE_TRANSFER; ++attempt)
        status =
            krvCloudUdmTransferCreate(ssl, download, kind, priority, queueId, secondKey, record, cid, uid,
                                      lid, source, target, callback, userData, sliceIndex, listFile, flags);
    return status;
}

KRV_CLOUD_STATUS krvCloudUdmClientTransfer(const char *host, uint16_t port, int download, uint32_t kind,
                                           uint32_t priority, const char *queueId, const char *secondKey,
                                           KIV_CONTAINER *record, const char *cid, const char *uid,
                                           const char *lid, const char *source, const char *target,
                                           KRV_UDM_DONE_FN callback, void *userData, uint32_t sliceIndex,
                                           const char *listFile, uint32_t flags) {
    if (!host || !*host || !cid || !uid || !lid || !source || !*source || !target || !*target)
        return KRV_CLOUD_STATUS_NO_CONNECTION;
    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(host, port);
    if (!conn) return KRV_CLOUD_STATUS_NO_CONNECTION;
    KRV_CLOUD_STATUS status;
    {
        // A direct transfer registers over the network: it is checked, but not held to the check.
        std::unique_lock<std::mutex> queueing(queueingMutex);
        if (flags & KRV_UDM_CALL_DIRECT) queueing.unlock();
        if (isDuplicate(download, queueId, source, target))
            status = KRV_CLOUD_STATUS_DUPLICATE_ENTRY;
        else
            status = krvCloudUdmClientTransferConn(conn->ssl, download, kind, priority, queueId, secondKey,
                                                   record, cid, uid, lid, source, target, callback, userData,
                                                   sliceIndex, listFile, flags);
    }
    krvCloudTransferClose(conn);
    return status;
}

KRV_CLOUD_STATUS krvCloudUdmDirectWait(KIV_CONTAINER *record) {
    if (!record) return KRV_CLOUD_STATUS_NO_CONNECTION;
    bool download = isDownload(record);
    KIV_LIST *queue = queueOf(download);
    KRV_CLOUD_STATUS result = KRV_CLOUD_STATUS_NO_CONNECTION;
    KIV_CONTAINER *seen = nullptr; // a copy of the record as it was when found done
    for (;;) {
        KIV_CONTAINER *copy = copyIfQueued(queue, record);
        if (!copy) break;
        // A failed or cancelled transfer is done too: it reaches state 20 and waits for this caller.
        bool ended = KIV_CONTAINER_GET_UINT(copy, KRV_UDM_TRANSFER_STATE) == KRV_UDM_STATE_COMPLETE;
        bool failed = ended && kivContainerIsFlagSet2(copy, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED);
        bool done = download || failed
                        ? ended
                        : krvCloudUdmServerForgotten(copy) == KRV_CLOUD_STATUS_TRANSFER_ID_NOT_FOUND;
        // The mark is set only while the record is certainly in its queue.
        if (done && markIfQueued(queue, record, KRV_UDM_FLAG_WAITER_SAW)) {
            seen = copy;
            break;
        }
        FREE_RECORD(copy);
        kivSleepMs(download ? 1000 : 10000);
    }
    if (!seen) return result;
    bool failed = kivContainerIsFlagSet2(seen, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_CANCELLED) != 0;
    result = failed ? KRV_CLOUD_STATUS_TRANSFER_ABORT : KRV_CLOUD_STATUS_OK;
    // The callback runs at the next queue pass; the record is looked at only
    // while it is in its queue or the delay-free list, and never longer than
    // the time it is kept there.
    if (KIV_CONTAINER_GET(seen, KRV_UDM_TRANSFER_CALLBACK)) {
        for (uint32_t waited = 0; waited < kCallbackWaitSecs; ++waited) {
            int called = calledIfKept(queue, record);
            if (called != 0) break; // called, or already gone (freed after its callback)
            kivSleepMs(1000);
        }
    }
    if (!failed && !download && KIV_CONTAINER_GET_UINT(seen, KRV_UDM_TRANSFER_PROTOCOL) != 8) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt) kivSleepMs(10000);
            KRV_TRANSFER_CONN *conn =
                krvCloudTransferOpen(textOf(seen, KRV_UDM_TRANSFER_HOST),
                                     uint16_t(KIV_CONTAINER_GET_UINT(seen, KRV_UDM_TRANSFER_PORT)));
            if (!conn) continue;
            KRV_CLOUD_STATUS status = KRV_CLOUD_STATUS_NO_CONNECTION;
            KIV_CONTAINER *answer =
                krvCloudUdmRequestWithin(conn->ssl, seen, UDM_OP_PROJECT_STATUS, &status, kRegisterReplyMs);
            krvCloudTransferClose(conn);
            if (answer) {
                FREE_RECORD(answer);
                result = status;
                break;
            }
        }
    }
    FREE_RECORD(seen);
    return result;
}

// ---- Finding, counting, copying, cancelling ---------------------------------------------

uint32_t krvCloudUdmCancel(KIV_SSL *ssl, const char *key) {
    if (!key) return 0;
    uint32_t cancelled = 0;
    for (int download = 0; download < 2; ++download) {
        KIV_LIST *queue = queueOf(download);
        if (!queue) continue;
        std::vector<std::string> matches;
        KIV_LIST *snapshot = queueCopy(queue);
        if (kivListLock(snapshot)) {
            KIV_NODE *cursor = nullptr;
            while (void *item = kivListNext(snapshot, &cursor)) {
                auto *copy = static_cast<KIV_CONTAINER *>(item);
                if (KIV_CONTAINER_GET_UINT(copy, KRV_UDM_TRANSFER_STATE) == KRV_UDM_STATE_COMPLETE) continue;
                if (strcasecmp(textOf(copy, KRV_UDM_TRANSFER_QUEUE_ID), key) == 0 ||
                    strcasecmp(textOf(copy, KRV_UDM_TRANSFER_SECOND_KEY), key) == 0 ||
                    strcasecmp(textOf(copy, KRV_UDM_TRANSFER_ID), key) == 0)
                    matches.push_back(textOf(copy, KRV_UDM_TRANSFER_ID));
            }
            kivListUnlock(snapshot);
        }
        kivContainerListDestroy(snapshot, __FILE__, __LINE__);

        for (const std::string &udmId : matches) {
            KIV_CONTAINER *request = nullptr;
            if (kivListLock(queue)) {
                KIV_CONTAINER *live = liveById(queue, udmId);
                if (live && failMark(live, kCancelReason)) request = kivContainerDup(live);
                kivListUnlock(queue);
            }
            if (!request) continue;
            ++cancelled;
            krvCloudUdmToolKill(request);
            FREE_RECORD(krvCloudUdmRequest(ssl, request, UDM_OP_CANCEL, nullptr));
            FREE_RECORD(request);
        }
    }
    return cancelled;
}

KIV_CONTAINER *krvCloudUdmFindByJob(int download, const char *queueId) {
    if (!queueId) return nullptr;
    return kivContainerListFindStr(queueOf(download), KRV_UDM_TRANSFER_QUEUE_ID, queueId, 0);
}

KIV_CONTAINER *krvCloudUdmFindBySource(int download, const char *secondKey) {
    if (!secondKey) return nullptr;
    return kivContainerListFindStr(queueOf(download), KRV_UDM_TRANSFER_SECOND_KEY, secondKey, 0);
}

KIV_LIST *krvCloudUdmUploadQueueCopy(void) {
    return queueCopy(queueOf(0));
}

KIV_LIST *krvCloudUdmDownloadQueueCopy(void) {
    return queueCopy(queueOf(1));
}

uint32_t krvCloudUdmServerUploads(void) {
    return serverUploads;
}

uint32_t krvCloudUdmServerDownloads(void) {
    return serverDownloads;
}

void krvCloudUdmServerSumsSet(uint32_t uploads, uint32_t downloads) {
    serverUploads = uploads;
    serverDownloads = downloads;
}

// ---- Engine steps ------------------------------------------------------------------------

KIV_CONTAINER *krvCloudUdmServerRegister(KIV_SSL *ssl, KIV_CONTAINER *record, KRV_CLOUD_STATUS *status) {
    int32_t replyStatus = KRV_CLOUD_STATUS_NO_CONNECTION;
    KIV_CONTAINER *answer = nullptr;
    if (ssl && record) {
        kivContainerSet(record, KRV_UDM_TRANSFER_OPERATION, UDM_OP_REGISTER);
        uint64_t guard = krvCloudReplyGuardArm(ssl, kRegisterReplyMs); // a silent server counts as no answer
        answer =
            krvCloudSendMsgReply(ssl, KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST, &replyStatus, nullptr, record);
        krvCloudReplyGuardDisarm(guard);
    }
    if (!answer) replyStatus = KRV_CLOUD_STATUS_NO_CONNECTION;
    if (status) *status = KRV_CLOUD_STATUS(replyStatus);
    if (!answer || replyStatus != KRV_CLOUD_STATUS_OK) {
        FREE_RECORD(answer);
        return nullptr;
    }
    kivContainerFlagSet2(answer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_REGISTERED);
    if (KIV_CONTAINER_GET_UINT(answer, KRV_UDM_TRANSFER_CALLER_FLAGS) & KRV_UDM_CALL_SYNC) {
        if (KIV_CONTAINER *synced = kivContainerBinaryGetCon(answer, KRV_UDM_TRANSFER_CALLER_RECORD)) {
            krvCloudSyncQidRegister(KIV_CONTAINER_GET_STR(synced, 0x70000),
                                    KIV_CONTAINER_GET_STR(answer, KRV_UDM_TRANSFER_ID));
            FREE_RECORD(synced);
        }
    }
    const char *host = KIV_CONTAINER_GET_STR(answer, KRV_UDM_TRANSFER_HOST);
    if (host && *host) krvCloudUdmServerEntry(host);
    return answer;
}

KIV_CONTAINER *krvCloudUdmServerEntry(const char *host) {
    KIV_LIST *servers = listOf(KRV_UDM_SERVER_LIST);
    if (!host || !servers) return nullptr;
    std::lock_guard<std::mutex> guard(serverMutex);
    KIV_CONTAINER *entry = kivContainerListFindStr(servers, KRV_UDM_SERVER_HOST, host, 0);
    if (entry) return entry;
    entry = krvContainerUdmServerEntry();
    if (!entry) return nullptr;
    kivContainerSetString(entry, KRV_UDM_SERVER_HOST, host);
    kivListAppend(servers, entry);
    return entry;
}

int krvCloudUdmFail(KIV_CONTAINER *record, const char *reason) {
    if (!failMark(record, reason)) return 0;
    krvCloudUdmToolKill(record);
    return 1;
}

void krvCloudUdmToolStarted(KIV_CONTAINER *record, uint32_t processId) {
    if (!record || processId == 0) return;
    uint64_t startMs = kivProcessStartTime(processId);
    {
        std::lock_guard<std::mutex> guard(toolLock);
        toolStarts[toolKey(record)] = ToolStart{processId, startMs};
    }
    kivContainerSet(record, KRV_UDM_TRANSFER_TOOL_PID, processId);
}

void krvCloudUdmToolEnded(KIV_CONTAINER *record) {
    if (!record) return;
    kivContainerSet(record, KRV_UDM_TRANSFER_TOOL_PID, 0);
    std::lock_guard<std::mutex> guard(toolLock);
    toolStarts.erase(toolKey(record));
}

int krvCloudUdmToolKill(KIV_CONTAINER *record) {
    uint32_t processId = KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_TOOL_PID);
    if (processId == 0) return 0;
    uint64_t startMs = 0;
    {
        std::lock_guard<std::mutex> guard(toolLock);
        auto found = toolStarts.find(toolKey(record));
        if (found == toolStarts.end() || found->second.processId != processId) return 0;
        startMs = found->second.startMs;
    }
    return kivProcessKillStarted(processId, startMs);
}

KRV_CLOUD_STATUS krvCloudUdmServerForgotten(KIV_CONTAINER *record) {
    const char *host = KIV_CONTAINER_GET_STR(record, KRV_UDM_TRANSFER_HOST);
    const char *udmId = KIV_CONTAINER_GET_STR(record, KRV_UDM_TRANSFER_ID);
    if (!host || !udmId) return KRV_CLOUD_STATUS_OK;
    KIV_CONTAINER *request = krvContainerUdmTransfer();
    if (!request) return KRV_CLOUD_STATUS_OK;
    kivContainerSetString(request, KRV_UDM_TRANSFER_HOST, host);
    kivContainerSet(request, KRV_UDM_TRANSFER_PORT, krvCloudPort(KRV_CLOUD_PORT_MANAGE));
    kivContainerSetString(request, KRV_UDM_TRANSFER_ID, udmId);
    KIV_LIST *unknown = nullptr;
    KRV_CLOUD_STATUS result = KRV_CLOUD_STATUS_OK;
    if (krvCloudUdmCheckList(request, &unknown)) {
        const char *first = static_cast<const char *>(kivListFirst(unknown));
        if (first && strcmp(first, udmId) == 0) result = KRV_CLOUD_STATUS_TRANSFER_ID_NOT_FOUND;
    }
    kivListFree(unknown);
    FREE_RECORD(request);
    return result;
}

KRV_CLOUD_STATUS krvCloudUdmNotify(KIV_CONTAINER *record, uint32_t operation) {
    const char *host = KIV_CONTAINER_GET_STR(record, KRV_UDM_TRANSFER_HOST);
    if (!host) return KRV_CLOUD_STATUS_OK;
    KRV_TRANSFER_CONN *conn =
        krvCloudTransferOpen(host, uint16_t(KIV_CONTAINER_GET_UINT(record, KRV_UDM_TRANSFER_PORT)));
    if (!conn) return KRV_CLOUD_STATUS_OK;
    KRV_CLOUD_STATUS result = KRV_CLOUD_STATUS_NO_CONNECTION;
    if (KIV_CONTAINER *copy = kivContainerDup(record)) {
        kivContainerSet(copy, KRV_UDM_TRANSFER_OPERATION, operation);
        int32_t status = 0;
        kivSslLock(conn->ssl);
        KIV_CONTAINER *answer =
            krvCloudSendMsgReply(conn->ssl, KORVALIN_MSG_TYPE_CLOUD_UDM_REQUEST, &status, nullptr, copy);
        kivSslUnlock(conn->ssl);
        if (answer) {
            result = KRV_CLOUD_STATUS(status);
            FREE_RECORD(answer);
        }
        FREE_RECORD(copy);
    }
    krvCloudTransferClose(conn);
    return result;
}
