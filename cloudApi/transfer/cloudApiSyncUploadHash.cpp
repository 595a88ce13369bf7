// The hash stage of the sync upload: hash threads take the scan's entries,
// hash them through the hash cache and hand those with a hash to the check
// stage, their report lines printed first.
#include "transfer/cloudApiSyncUpload.h"

#include "transfer/cloudApiSyncHashCache.h"
#include "transfer/cloudApiSyncSession.h"
#include "transfer/cloudApiSyncUploadStages.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KorvalinContainers.h"

#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

using namespace syncUpload;

namespace {

// Entries a hash thread hashes before it prints their report lines and hands
// them on together: one turn at the report's lock for many lines, and an
// entry's lines still come before anything the check stage prints of it.
const size_t kHashHandOn = 64;

// Takes entries from the hash queue, in order, under one turn at its lock
// (the walk appends to it all the while): up to kHashHandOn, and no more than
// a hash thread's share of what waits, so that a few large files still to
// hash are spread over the threads, not read one after the other by one.
void takeEntries(KIV_LIST *queue, std::vector<KIV_CONTAINER *> &taken) {
    taken.clear();
    if (!kivListLock(queue)) return;
    const size_t share = (kivListCountNoLock(queue) + KRV_SYNC_HASH_THREADS - 1) / KRV_SYNC_HASH_THREADS;
    const size_t most = std::min(kHashHandOn, share);
    KIV_NODE *cursor = nullptr;
    while (taken.size() < most && kivListNext(queue, &cursor))
        taken.push_back(static_cast<KIV_CONTAINER *>(kivListRemoveAtCursor(queue, &cursor)));
    kivListUnlock(queue);
}

// Prints the hashed entries' lines, then hands the entries to the check
// stage, in their order and at once: one turn at the check queue's lock,
// which the check stage takes too, for all of them. True when the check stage
// is to be woken: a full batch waits. Short of one, a round goes out on the
// check stage's own clock or once everything is hashed (which wakes it), so
// waking it, and every other waiting thread, for each hand-on is for nothing.
bool handToCheck(UDM_SYNC_CLIENT *client, std::string &lines, KIV_LIST *hashed) {
    krvCloudSyncClientPrintText(client, lines);
    lines.clear();
    return kivListMoveAll(client->checkQueue, hashed) != 0 &&
           kivListCount(client->checkQueue) >= KRV_SYNC_CHECK_BATCH;
}

// The entry's "From HashQueue" line, none for a folder: its relative path
// read from its key's path where that holds it, else from the entry.
void appendFromLine(UDM_SYNC_CLIENT *client, KIV_CONTAINER *entry, const KRV_SYNC_HASH_KEY &key,
                    std::string &lines) {
    const size_t root = strlen(client->localRoot ? client->localRoot : "") + 1;
    if (!key.key.empty() && !(key.flags & KRV_SYNC_FILE_ABSOLUTE) && key.path.size() >= root) {
        lines.append("From HashQueue: '").append(key.path, root, std::string::npos).append("'\n");
        return;
    }
    if (!(flagsOf(entry) & KRV_SYNC_FILE_NOTHING_TO_DO))
        lines.append("From HashQueue: '").append(krvCloudSyncFileRelativePath(entry)).append("'\n");
}

} // namespace

void *krvCloudSyncHashThread(void *argument) {
    kivMemoryHeapRoom(kHashHeapRoom);
    auto *client = static_cast<UDM_SYNC_CLIENT *>(argument);
    std::string lines;
    KIV_LIST *hashed = kivContainerListCreateLinked(__FILE__, __LINE__); // this thread's own until handed on
    std::vector<KIV_CONTAINER *> taken;
    std::vector<KRV_SYNC_HASH_KEY> keys;
    for (;;) {
        const uint64_t seen = krvCloudSyncClientWakeCount(client);
        const bool scanned = load(client->scanDone) != 0;
        if ((krvCloudSyncClientCancelled(client) || scanned) && kivListCount(client->hashQueue) == 0) break;
        // A full batch handed on, or entries dropped: the walk may be holding back for room.
        bool moved = false;
        while (!krvCloudSyncClientCancelled(client)) {
            takeEntries(client->hashQueue, taken);
            if (taken.empty()) break;
            // The keys first, each one's cache slot fetched while the next are
            // made; then each one's row, its slot fetched by now.
            keys.resize(taken.size());
            for (size_t i = 0; i < taken.size(); ++i)
                krvCloudSyncClientHashKeyAhead(client, taken[i], keys[i]);
            for (const KRV_SYNC_HASH_KEY &key : keys)
                krvCloudSyncClientHashRowAhead(client, key);
            for (size_t i = 0; i < taken.size(); ++i) {
                KIV_CONTAINER *entry = taken[i];
                // A take may hold files still to read, and reading one does
                // not look at the pass: a cancel stops the take here.
                if (krvCloudSyncClientCancelled(client)) {
                    // A cancelled pass drops what is left, as the queue's own.
                    FREE_RECORD(entry);
                    continue;
                }
                if (client->textLog) appendFromLine(client, entry, keys[i], lines);
                krvCloudSyncClientHashCheck(client, entry, nullptr, &lines, -1, &keys[i]);
                const char *sha1 = KIV_CONTAINER_GET_STR(entry, KRV_UDM_SYNC_FILE_SHA1);
                if (sha1 && *sha1) {
                    kivListAppendNoLock(hashed, entry);
                } else {
                    bump(client->noSha1);
                    FREE_RECORD(entry);
                    moved = true;
                }
                if (kivListCountNoLock(hashed) >= kHashHandOn) moved |= handToCheck(client, lines, hashed);
            }
        }
        moved |= handToCheck(client, lines, hashed);
        if (moved) krvCloudSyncClientWake(client);
        if (krvCloudSyncClientCancelled(client)) {
            // A cancelled pass drops what is left, so the stages can end.
            kivListClear(client->hashQueue);
            break;
        }
        if (kivListCount(client->hashQueue) == 0) krvCloudSyncClientWaitWork(client, seen, kStagePauseMs);
    }
    kivContainerListDestroy(hashed, __FILE__, __LINE__); // empty: every entry was handed on
    return nullptr;
}
