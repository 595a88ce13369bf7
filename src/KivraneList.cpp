// Lists and work queues on POSIX mutexes and semaphores, and the node chain
// they share with the hash table. A free callback never runs while the list
// is being changed by someone else; in clear and free it runs under the
// list's own (non-recursive) lock, so a callback must not touch the same list.
#include "KivraneList.h"

#include "KivraneChain.h"
#include "KivraneMemory.h"
#include "KivraneTime.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <utility>
#include <semaphore.h>

// ---- Node chain ------------------------------------------------------------

KIV_CHAIN *kivChainCreate() {
    return static_cast<KIV_CHAIN *>(calloc(1, sizeof(KIV_CHAIN)));
}

void kivChainFree(KIV_CHAIN *chain) {
    free(chain);
}

void kivChainMakeEmpty(KIV_CHAIN *chain) {
    if (!chain) return;
    chain->first = nullptr;
    chain->last = nullptr;
}

KIV_NODE *kivChainPredecessor(const KIV_CHAIN *chain, const KIV_NODE *node) {
    // The first node has none: found without walking the whole chain.
    if (!chain || !node || chain->first == node) return nullptr;
    for (KIV_NODE *at = chain->first; at && at->next; at = at->next)
        if (at->next == node) return at;
    return nullptr;
}

void kivChainPushFront(KIV_CHAIN *chain, KIV_NODE *node) {
    node->next = chain->first;
    chain->first = node;
    if (!chain->last) chain->last = node;
}

void kivChainPushBack(KIV_CHAIN *chain, KIV_NODE *node) {
    node->next = nullptr;
    if (chain->last)
        chain->last->next = node;
    else
        chain->first = node;
    chain->last = node;
}

void kivChainUnlink(KIV_CHAIN *chain, KIV_NODE *predecessor, KIV_NODE *node) {
    if (predecessor)
        predecessor->next = node->next;
    else
        chain->first = node->next;
    if (chain->last == node) chain->last = predecessor;
    node->next = nullptr;
}

void kivChainSplice(KIV_CHAIN *to, KIV_CHAIN *from) {
    if (!from->first) return;
    if (to->last)
        to->last->next = from->first;
    else
        to->first = from->first;
    to->last = from->last;
    kivChainMakeEmpty(from);
}

KIV_NODE *kivNodeCreate(void *item) {
    auto *node = static_cast<KIV_NODE *>(calloc(1, sizeof(KIV_NODE)));
    if (node) node->item = item;
    return node;
}

void kivNodeFree(KIV_NODE *node) {
    free(node);
}

// ---- Lists -------------------------------------------------------------------

struct KIV_LIST {
    pthread_mutex_t mutex; // guards count, chain and the holder fields
    sem_t *semaphore;      // null for an ordinary list
    uint32_t count;        // always the number of nodes in `chain`
    KIV_CHAIN *chain;
    KIV_LIST_FREE_FN freeItem;
    KIV_LIST_LINK_FN linkOf; // null: links are made and freed here; else each item carries its own
    const char *holderFile;  // set by kivListLockAt until the unlock
    uint64_t holderLine;
};

namespace {

KIV_LIST *createAttempt(KIV_LIST_FREE_FN freeItem) {
    auto *list = static_cast<KIV_LIST *>(KIV_MALLOC(sizeof(KIV_LIST)));
    if (!list) return nullptr;
    if (pthread_mutex_init(&list->mutex, nullptr) != 0) {
        KIV_FREE(list);
        return nullptr;
    }
    list->chain = kivChainCreate();
    if (!list->chain) {
        pthread_mutex_destroy(&list->mutex);
        KIV_FREE(list);
        return nullptr;
    }
    list->freeItem = freeItem;
    list->linkOf = nullptr;
    return list;
}

// The link that holds `item` in `list`: the item's own, or a new one; null
// when no memory, or when the item's own link already holds it in a list
// (linking it again would join the two chains).
KIV_NODE *linkFor(KIV_LIST *list, void *item) {
    if (!list->linkOf) return kivNodeCreate(item);
    KIV_NODE *node = list->linkOf(item);
    if (!node || node->item) return nullptr;
    node->item = item;
    return node;
}

// A link taken out of `list` is freed unless it belongs to its item, which
// is then free to go into a list again.
void dropLink(KIV_LIST *list, KIV_NODE *node) {
    if (!list->linkOf)
        kivNodeFree(node);
    else
        node->item = nullptr;
}

// Caller holds the lock. Finds the first node holding exactly `item`.
KIV_NODE *findLocked(KIV_LIST *list, void *item, KIV_NODE **predecessor) {
    KIV_NODE *before = nullptr;
    for (KIV_NODE *at = list->chain->first; at; before = at, at = at->next) {
        if (at->item == item) {
            if (predecessor) *predecessor = before;
            return at;
        }
    }
    return nullptr;
}

// Caller holds the lock.
void *unlinkLocked(KIV_LIST *list, void *item, bool *found) {
    KIV_NODE *predecessor = nullptr;
    KIV_NODE *node = findLocked(list, item, &predecessor);
    *found = node != nullptr;
    if (!node) return nullptr;
    kivChainUnlink(list->chain, predecessor, node);
    dropLink(list, node);
    list->count--;
    return item;
}

// Two lists' locks, always taken in the order of their addresses, so that two
// moves in opposite directions cannot each hold one and wait for the other.
void lockPair(KIV_LIST *one, KIV_LIST *other) {
    if (std::less<KIV_LIST *>()(other, one)) std::swap(one, other);
    pthread_mutex_lock(&one->mutex);
    pthread_mutex_lock(&other->mutex);
}

// Caller holds both locks. Moves the items one by one, each into a link of
// `to`'s kind; stops where no link can be made, leaving the rest in `from`.
uint32_t relinkAllLocked(KIV_LIST *to, KIV_LIST *from) {
    uint32_t moved = 0;
    while (KIV_NODE *node = from->chain->first) {
        kivChainUnlink(from->chain, nullptr, node);
        KIV_NODE *link = linkFor(to, node->item);
        if (!link) {
            kivChainPushFront(from->chain, node);
            break;
        }
        dropLink(from, node);
        kivChainPushBack(to->chain, link);
        ++moved;
    }
    return moved;
}

// Caller holds the lock. Returns the number of items discarded.
uint32_t discardAllLocked(KIV_LIST *list) {
    uint32_t removed = 0;
    KIV_NODE *node = list->chain->first;
    while (node) {
        KIV_NODE *next = node->next;
        void *item = node->item;
        dropLink(list, node); // before the item goes: the link may be part of it
        if (list->freeItem) list->freeItem(item);
        node = next;
        ++removed;
    }
    kivChainMakeEmpty(list->chain);
    list->count = 0;
    return removed;
}

} // namespace

KIV_LIST *kivListCreate(KIV_LIST_FREE_FN freeItem) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        KIV_LIST *list = createAttempt(freeItem);
        if (list) return list;
    }
    return nullptr;
}

KIV_LIST *kivListCreateLinked(KIV_LIST_FREE_FN freeItem, KIV_LIST_LINK_FN linkOf) {
    KIV_LIST *list = kivListCreate(freeItem);
    if (list) list->linkOf = linkOf;
    return list;
}

KIV_LIST *kivListCreateSem(KIV_LIST_FREE_FN freeItem) {
    KIV_LIST *list = kivListCreate(freeItem);
    if (!list) return nullptr;
    auto *semaphore = static_cast<sem_t *>(KIV_MALLOC(sizeof(sem_t)));
    if (semaphore && sem_init(semaphore, 0, 0) == 0) {
        list->semaphore = semaphore;
    } else if (semaphore) {
        KIV_FREE(semaphore);
    }
    return list;
}

KIV_LIST_FREE_FN kivListItemFree(KIV_LIST *list) {
    return list ? list->freeItem : nullptr;
}

int kivListFree(KIV_LIST *list) {
    if (!list) return 0;
    pthread_mutex_lock(&list->mutex);
    discardAllLocked(list);
    pthread_mutex_unlock(&list->mutex);
    pthread_mutex_destroy(&list->mutex);
    if (list->semaphore) {
        sem_destroy(list->semaphore);
        KIV_FREE(list->semaphore);
    }
    kivChainFree(list->chain);
    KIV_FREE(list);
    return 1;
}

uint32_t kivListClear(KIV_LIST *list) {
    if (!list) return 0;
    pthread_mutex_lock(&list->mutex);
    uint32_t removed = discardAllLocked(list);
    pthread_mutex_unlock(&list->mutex);
    return removed;
}

int kivListAppend(KIV_LIST *list, void *item) {
    if (!list || !item) return 1;
    KIV_NODE *node = linkFor(list, item);
    if (!node) return 1;
    pthread_mutex_lock(&list->mutex);
    kivChainPushBack(list->chain, node);
    list->count++;
    pthread_mutex_unlock(&list->mutex);
    if (list->semaphore) sem_post(list->semaphore);
    return 1;
}

int kivListAppendNoLock(KIV_LIST *list, void *item) {
    if (!list || !item) return 1;
    KIV_NODE *node = linkFor(list, item);
    if (!node) return 1;
    kivChainPushBack(list->chain, node);
    list->count++;
    if (list->semaphore) sem_post(list->semaphore);
    return 1;
}

int kivListPrepend(KIV_LIST *list, void *item) {
    if (!list || !item) return 1;
    KIV_NODE *node = linkFor(list, item);
    if (!node) return 1;
    pthread_mutex_lock(&list->mutex);
    kivChainPushFront(list->chain, node);
    list->count++;
    pthread_mutex_unlock(&list->mutex);
    if (list->semaphore) sem_post(list->semaphore);
    return 1;
}

uint32_t kivListMoveAll(KIV_LIST *to, KIV_LIST *from) {
    if (!to || !from || to == from) return 0;
    lockPair(to, from);
    uint32_t moved = from->count;
    if (to->linkOf == from->linkOf)
        kivChainSplice(to->chain, from->chain); // the links are of one kind: they go along
    else
        moved = relinkAllLocked(to, from);
    from->count -= moved;
    to->count += moved;
    pthread_mutex_unlock(&from->mutex);
    pthread_mutex_unlock(&to->mutex);
    if (to->semaphore)
        for (uint32_t i = 0; i < moved; ++i)
            sem_post(to->semaphore);
    return moved;
}

int kivListRemove(KIV_LIST *list, void *item) {
    if (!list) return 0;
    bool found = false;
    pthread_mutex_lock(&list->mutex);
    unlinkLocked(list, item, &found);
    pthread_mutex_unlock(&list->mutex);
    if (!found) return 0;
    if (list->freeItem) list->freeItem(item);
    return 1;
}

void *kivListDetach(KIV_LIST *list, void *item) {
    if (!list) return nullptr;
    bool found = false;
    pthread_mutex_lock(&list->mutex);
    void *detached = unlinkLocked(list, item, &found);
    pthread_mutex_unlock(&list->mutex);
    return detached;
}

void *kivListPop(KIV_LIST *list) {
    if (!list) return nullptr;
    pthread_mutex_lock(&list->mutex);
    KIV_NODE *node = list->chain->first;
    if (node) {
        kivChainUnlink(list->chain, nullptr, node);
        list->count--;
    }
    pthread_mutex_unlock(&list->mutex);
    if (!node) return nullptr;
    // The link is freed after the lock: a work queue's consumers pop item
    // after item, and each waits for the lock no longer than the unlinking.
    void *item = node->item;
    dropLink(list, node);
    return item;
}

void *kivListFind(KIV_LIST *list, void *item) {
    if (!list) return nullptr;
    pthread_mutex_lock(&list->mutex);
    KIV_NODE *node = findLocked(list, item, nullptr);
    pthread_mutex_unlock(&list->mutex);
    return node ? item : nullptr;
}

void *kivListFirst(KIV_LIST *list) {
    if (!list) return nullptr;
    pthread_mutex_lock(&list->mutex);
    void *item = list->chain->first ? list->chain->first->item : nullptr;
    pthread_mutex_unlock(&list->mutex);
    return item;
}

uint32_t kivListCount(KIV_LIST *list) {
    if (!list) return 0;
    pthread_mutex_lock(&list->mutex);
    uint32_t count = list->count;
    pthread_mutex_unlock(&list->mutex);
    return count;
}

uint32_t kivListCountNoLock(KIV_LIST *list) {
    return list ? list->count : 0;
}

int kivListLock(KIV_LIST *list) {
    if (!list) return 0;
    pthread_mutex_lock(&list->mutex);
    if (list->count == 0) {
        // Nothing to visit: the caller will not unlock, so the mutex must not stay held.
        pthread_mutex_unlock(&list->mutex);
        return 0;
    }
    return 1;
}

int kivListLockAt(KIV_LIST *list, const char *file, uint64_t line) {
    if (!kivListLock(list)) return 0;
    list->holderFile = file;
    list->holderLine = line;
    return 1;
}

const char *kivListLockHolder(KIV_LIST *list, uint64_t *line) {
    if (!list) return nullptr;
    if (line) *line = list->holderLine;
    return list->holderFile;
}

void *kivListNext(KIV_LIST *list, KIV_NODE **cursor) {
    if (!list || !cursor) return nullptr;
    KIV_NODE *next = *cursor ? (*cursor)->next : list->chain->first;
    *cursor = next;
    return next ? next->item : nullptr;
}

void *kivListRemoveAtCursor(KIV_LIST *list, KIV_NODE **cursor) {
    if (!list || !cursor || !*cursor) return nullptr;
    KIV_NODE *node = *cursor;
    KIV_NODE *predecessor = kivChainPredecessor(list->chain, node);
    if (!predecessor && list->chain->first != node) return nullptr; // not a node of this list
    kivChainUnlink(list->chain, predecessor, node);
    void *item = node->item;
    dropLink(list, node);
    list->count--;
    *cursor = predecessor;
    return item;
}

void kivListUnlock(KIV_LIST *list) {
    if (!list) return;
    list->holderFile = nullptr;
    list->holderLine = 0;
    pthread_mutex_unlock(&list->mutex);
}

int kivListWait(KIV_LIST *list) {
    if (!list || !list->semaphore) return 0;
    int rc;
    while ((rc = sem_wait(list->semaphore)) != 0 && errno == EINTR) {
    }
    return rc == 0 ? 1 : 0;
}

int kivListWaitMs(KIV_LIST *list, uint64_t ms) {
    if (!list || !list->semaphore) return 0;
    // Waits in real slices so that a faster or manual process clock is honoured.
    uint64_t deadline = kivClockMonoMs() + ms;
    for (;;) {
        if (sem_trywait(list->semaphore) == 0) return 1;
        uint64_t now = kivClockMonoMs();
        if (now >= deadline) return 0;
        int64_t sliceNs = kivClockRealSlice(deadline - now).count();
        timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += sliceNs / 1000000000;
        until.tv_nsec += sliceNs % 1000000000;
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000;
        }
        if (sem_clockwait(list->semaphore, CLOCK_MONOTONIC, &until) == 0) return 1;
        if (errno != ETIMEDOUT && errno != EINTR) return 0;
    }
}

int kivListSignal(KIV_LIST *list) {
    if (!list || !list->semaphore) return 0;
    return sem_post(list->semaphore) == 0 ? 1 : 0;
}
