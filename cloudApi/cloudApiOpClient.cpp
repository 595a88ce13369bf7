// The operation client and its poll thread. No network exchange runs under the
// list's lock; only the poll pass frees records, and passes never overlap, so
// the pass's snapshot stays valid while it talks to the servers.
#include "cloudApiOpClient.h"

#include "cloudApiNet.h"
#include "cloudApiTransfer.h"

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <atomic>
#include <strings.h>
#include <mutex>
#include <vector>

namespace {

// The pause follows each pass, so a round takes 10 s plus the time its exchanges need.
const uint32_t kPollIntervalMs = 10000;

#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

std::atomic<KIV_LIST *> opList{nullptr}; // CLOUD_OPERATION records, owned; made once, kept for good
std::once_flag initOnce;
std::mutex passMutex; // one poll pass at a time
// Taken when a pass starts, before marked records are removed.
std::atomic<uint32_t> opCount{0};

// Sends a copy of the operation with the request kind; the reply belongs to the caller.
KIV_CONTAINER *exchange(KIV_CONTAINER *copy, uint32_t kind) {
    const char *host = KIV_CONTAINER_GET_STR(copy, KRV_CLOUD_OPERATION_HOST);
    uint32_t port = KIV_CONTAINER_GET_UINT(copy, KRV_CLOUD_OPERATION_PORT);
    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(host, uint16_t(port));
    if (!conn) return nullptr;
    // The callers here pass 2 to poll and 3 to cancel; krvCloudOpCreate sends 1 itself. Setting it
    // on the copy leaves the listed record's kind alone.
    kivContainerSet(copy, KRV_CLOUD_OPERATION_KIND, kind);
    KIV_CONTAINER *reply =
        krvCloudSendMsgReply(conn->ssl, KORVALIN_MSG_TYPE_CLOUD_OPERATION_REQUEST, nullptr, nullptr, copy);
    krvCloudTransferClose(conn);
    return reply;
}

void *opClientThread(void *) {
    for (;;) {
        krvCloudOpClientPass();
        kivSleepMs(kPollIntervalMs);
    }
    return nullptr;
}

// Marks done and copies a listed operation under the list's lock; null when it is not listed.
KIV_CONTAINER *takeForCancel(KIV_CONTAINER *operation) {
    KIV_CONTAINER *copy = nullptr;
    if (!operation || !kivListLock(opList)) return nullptr;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(opList, &cursor)) {
        // Compared by address alone, so the caller's pointer is not read until it is known to be
        // in the list.
        if (item != operation) continue;
        // Copied before the mark is set, so a first cancel sends the flags as they stood.
        copy = kivContainerDup(operation);
        kivContainerFlagSet2(operation, KRV_CLOUD_OPERATION_FLAGS, KRV_OP_DONE_CLIENT);
        break;
    }
    kivListUnlock(opList);
    return copy;
}

} // namespace

void krvCloudOpClientInit(void) {
    // Later calls do nothing. The list is stored before the thread starts, because a pass returns
    // at once while it is null.
    std::call_once(initOnce, [] {
        opList = kivContainerListCreate(__FILE__, __LINE__);
        kivThreadStart("OP_CLIENT_THREAD", opClientThread, nullptr);
    });
}

KIV_CONTAINER *krvCloudOpCreate(const char *host, uint16_t port) {
    if (!opList) return nullptr;
    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(host, port);
    if (!conn) return nullptr;
    KIV_CONTAINER *request = krvContainerCloudOperation();
    kivContainerSetString(request, KRV_CLOUD_OPERATION_HOST, host);
    kivContainerSet(request, KRV_CLOUD_OPERATION_PORT, port);
    kivContainerSetString(request, KRV_CLOUD_OPERATION_ID, "");
    kivContainerSet(request, KRV_CLOUD_OPERATION_KIND, 1);
    KIV_CONTAINER *reply =
        krvCloudSendMsgReply(conn->ssl, KORVALIN_MSG_TYPE_CLOUD_OPERATION_REQUEST, nullptr, nullptr, request);
    // The server's reply, not the request, becomes the listed record. The list owns it: the caller
    // must not free the returned pointer, which a pass frees once the operation is marked done.
    if (reply) kivListAppend(opList, reply);
    FREE_RECORD(request);
    krvCloudTransferClose(conn);
    return reply;
}

// Changes the local record only and sends nothing; krvCloudOpCancelByName looks for this name.
void krvCloudOpSetName(KIV_CONTAINER *operation, const char *name) {
    if (!operation || !name) return;
    kivContainerSetString(operation, KRV_CLOUD_OPERATION_NAME, name);
}

// The record found stays owned by the list and lasts only until a pass frees it.
KIV_CONTAINER *krvCloudOpFind(const char *operationId) {
    if (!operationId || !opList) return nullptr;
    return kivContainerListFindStr(opList, KRV_CLOUD_OPERATION_ID, operationId, 0);
}

// Not a live count: with three records listed and one marked, the next pass stores 3 and removes
// one, and the pass after it stores 2, if none are added.
uint32_t krvCloudOpCount(void) {
    return opCount.load();
}

// The record is only marked here and a later pass frees it, whether or not the server answered the
// cancel.
void krvCloudOpCancel(KIV_CONTAINER *operation) {
    if (!opList) return;
    KIV_CONTAINER *copy = takeForCancel(operation);
    if (!copy) return;
    FREE_RECORD(exchange(copy, 3));
    FREE_RECORD(copy);
}

// Case is ignored, and only the first match in list order is cancelled when several share a name.
void krvCloudOpCancelByName(const char *name) {
    if (!name || !opList) return;
    KIV_CONTAINER *copy = nullptr;
    // Found and marked in one hold of the lock, so the pass cannot free it in between.
    if (kivListLock(opList)) {
        KIV_NODE *cursor = nullptr;
        while (void *item = kivListNext(opList, &cursor)) {
            auto *operation = static_cast<KIV_CONTAINER *>(item);
            const char *listed = KIV_CONTAINER_GET_STR(operation, KRV_CLOUD_OPERATION_NAME);
            if (!listed || strcasecmp(listed, name) != 0) continue;
            copy = kivContainerDup(operation);
            kivContainerFlagSet2(operation, KRV_CLOUD_OPERATION_FLAGS, KRV_OP_DONE_CLIENT);
            break;
        }
        kivListUnlock(opList);
    }
    if (!copy) return;
    FREE_RECORD(exchange(copy, 3));
    FREE_RECORD(copy);
}

// Marked records are freed and the others polled in turn, each with its own exchange. An operation
// the server reports done is marked in this pass and freed in the next.
void krvCloudOpClientPass(void) {
    if (!opList) return;
    std::lock_guard<std::mutex> pass(passMutex);
    opCount = kivListCount(opList);
    std::vector<KIV_CONTAINER *> polled;
    if (kivListLock(opList)) {
        KIV_NODE *cursor = nullptr;
        while (void *item = kivListNext(opList, &cursor)) {
            auto *operation = static_cast<KIV_CONTAINER *>(item);
            if (kivContainerIsFlagSet2(operation, KRV_CLOUD_OPERATION_FLAGS, KRV_OP_DONE_CLIENT))
                FREE_RECORD(static_cast<KIV_CONTAINER *>(kivListRemoveAtCursor(opList, &cursor)));
            else
                polled.push_back(operation);
        }
        kivListUnlock(opList);
    }
    // An operation cancelled after the snapshot may still be polled once here.
    for (KIV_CONTAINER *operation : polled) {
        KIV_CONTAINER *copy = kivContainerDup(operation);
        KIV_CONTAINER *reply = exchange(copy, 2);
        // Without a reply the operation stays unmarked and is polled again next pass. Only the
        // done flag is taken over from the reply.
        if (reply && kivContainerIsFlagSet2(reply, KRV_CLOUD_OPERATION_FLAGS, KRV_OP_DONE_SERVER))
            kivContainerFlagSet2(operation, KRV_CLOUD_OPERATION_FLAGS, KRV_OP_DONE_CLIENT);
        FREE_RECORD(reply);
        FREE_RECORD(copy);
    }
}
