// The string-keyed hash table: a power-of-two array of node chains under one
// mutex. The iteration state lives in the table, so one iteration at a time.
#include "KivraneHash.h"

#include "KivraneChain.h"
#include "KivraneMemory.h"

#include <pthread.h>

struct KIV_HASH {
    char *name;
    pthread_mutex_t mutex; // guards everything below
    uint64_t bucketCount;  // a power of two, at least 2
    uint64_t count;
    uint64_t iterBucket; // one past the bucket of the node last returned by next or pop
    // After a bucket's first node was removed at the cursor, the cursor is null
    // but the iteration goes on in that bucket, not at bucket 0.
    bool resumeInBucket;
    KIV_CHAIN *buckets;
    KIV_HASH_FN hash;
    KIV_HASH_COMPARE_FN compare;
    KIV_HASH_FREE_FN freeItem;
};

namespace {

const uint64_t kMaxBuckets = uint64_t(1) << 32; // a 32-bit hash cannot use more

uint64_t bucketOf(KIV_HASH *table, const char *key) {
    return table->hash(key) & (table->bucketCount - 1);
}

// Caller holds the mutex. The first node of the bucket whose item has the key.
KIV_NODE *findLocked(KIV_HASH *table, uint64_t bucket, const char *key, KIV_NODE **predecessor) {
    KIV_NODE *before = nullptr;
    for (KIV_NODE *at = table->buckets[bucket].first; at; before = at, at = at->next) {
        if (table->compare(key, at->item)) {
            if (predecessor) *predecessor = before;
            return at;
        }
    }
    return nullptr;
}

// Caller holds the mutex. Scans from `bucket` for the first node of a non-empty bucket.
KIV_NODE *firstFrom(KIV_HASH *table, uint64_t bucket) {
    for (uint64_t b = bucket; b < table->bucketCount; ++b) {
        if (table->buckets[b].first) {
            table->iterBucket = b + 1;
            return table->buckets[b].first;
        }
    }
    table->iterBucket = table->bucketCount;
    return nullptr;
}

void *takeLocked(KIV_HASH *table, uint64_t bucket, KIV_NODE *predecessor, KIV_NODE *node) {
    kivChainUnlink(&table->buckets[bucket], predecessor, node);
    void *item = node->item;
    kivNodeFree(node);
    table->count--;
    return item;
}

} // namespace

uint32_t kivHashDjb2(const char *text) {
    uint32_t h = 5381;
    if (!text) return h;
    for (const unsigned char *at = reinterpret_cast<const unsigned char *>(text); *at; ++at)
        h = h * 33 + *at;
    return h;
}

KIV_HASH *kivHashCreate(const char *name, uint64_t size, KIV_HASH_FN hash, KIV_HASH_COMPARE_FN compare,
                        KIV_HASH_FREE_FN freeItem) {
    if (!compare) return nullptr;
    auto *table = static_cast<KIV_HASH *>(KIV_MALLOC(sizeof(KIV_HASH)));
    if (!table) return nullptr;
    uint64_t buckets = 2;
    while (buckets < size && buckets < kMaxBuckets)
        buckets <<= 1;
    table->bucketCount = buckets;
    table->buckets = static_cast<KIV_CHAIN *>(KIV_MALLOC(buckets * sizeof(KIV_CHAIN)));
    if (name) table->name = KIV_STRDUP(name);
    if (!table->buckets || (name && !table->name) || pthread_mutex_init(&table->mutex, nullptr) != 0) {
        if (table->buckets) KIV_FREE(table->buckets);
        if (table->name) KIV_FREE(table->name);
        KIV_FREE(table);
        return nullptr;
    }
    table->hash = hash ? hash : kivHashDjb2;
    table->compare = compare;
    table->freeItem = freeItem;
    return table;
}

int kivHashFree(KIV_HASH *table) {
    if (!table) return 0;
    pthread_mutex_lock(&table->mutex);
    // Stops at the last item: a large table mostly empty is not read to its end.
    for (uint64_t b = 0; b < table->bucketCount && table->count > 0; ++b) {
        KIV_NODE *node = table->buckets[b].first;
        while (node) {
            KIV_NODE *next = node->next;
            if (table->freeItem) table->freeItem(node->item);
            kivNodeFree(node);
            table->count--;
            node = next;
        }
    }
    pthread_mutex_unlock(&table->mutex);
    pthread_mutex_destroy(&table->mutex);
    if (table->name) KIV_FREE(table->name);
    KIV_FREE(table->buckets);
    KIV_FREE(table);
    return 1;
}

int kivHashInsert(KIV_HASH *table, const char *key, void *item) {
    if (!table) return 0;
    uint64_t bucket = bucketOf(table, key);
    pthread_mutex_lock(&table->mutex);
    int inserted = 0;
    if (!findLocked(table, bucket, key, nullptr)) {
        KIV_NODE *node = kivNodeCreate(item);
        if (node) {
            kivChainPushFront(&table->buckets[bucket], node);
            table->count++;
            inserted = 1;
        }
    }
    pthread_mutex_unlock(&table->mutex);
    return inserted;
}

void *kivHashRemove(KIV_HASH *table, const char *key) {
    if (!table) return nullptr;
    uint64_t bucket = bucketOf(table, key);
    pthread_mutex_lock(&table->mutex);
    void *item = nullptr;
    KIV_NODE *predecessor = nullptr;
    if (KIV_NODE *node = findLocked(table, bucket, key, &predecessor))
        item = takeLocked(table, bucket, predecessor, node);
    pthread_mutex_unlock(&table->mutex);
    return item;
}

void *kivHashPopAny(KIV_HASH *table) {
    if (!table) return nullptr;
    pthread_mutex_lock(&table->mutex);
    void *item = nullptr;
    if (KIV_NODE *node = firstFrom(table, 0)) item = takeLocked(table, table->iterBucket - 1, nullptr, node);
    pthread_mutex_unlock(&table->mutex);
    return item;
}

uint64_t kivHashCount(KIV_HASH *table) {
    if (!table) return 0;
    pthread_mutex_lock(&table->mutex);
    uint64_t count = table->count;
    pthread_mutex_unlock(&table->mutex);
    return count;
}

uint64_t kivHashBucketCount(KIV_HASH *table) {
    return table ? table->bucketCount : 0;
}

const char *kivHashName(KIV_HASH *table) {
    return table ? table->name : nullptr;
}

void kivHashLock(KIV_HASH *table) {
    if (!table) return;
    pthread_mutex_lock(&table->mutex);
    table->resumeInBucket = false;
}

void kivHashUnlock(KIV_HASH *table) {
    if (!table) return;
    table->resumeInBucket = false;
    pthread_mutex_unlock(&table->mutex);
}

void *kivHashNext(KIV_HASH *table, KIV_NODE **cursor) {
    if (!table || !cursor) return nullptr;
    KIV_NODE *next;
    if (!*cursor)
        next = firstFrom(table, table->resumeInBucket ? table->iterBucket - 1 : 0);
    else if ((*cursor)->next)
        next = (*cursor)->next;
    else
        next = firstFrom(table, table->iterBucket);
    table->resumeInBucket = false;
    *cursor = next;
    return next ? next->item : nullptr;
}

void *kivHashRemoveAtCursor(KIV_HASH *table, KIV_NODE **cursor) {
    if (!table || !cursor || !*cursor || table->iterBucket == 0) return nullptr;
    uint64_t bucket = table->iterBucket - 1;
    KIV_NODE *node = *cursor;
    KIV_NODE *predecessor = kivChainPredecessor(&table->buckets[bucket], node);
    if (!predecessor && table->buckets[bucket].first != node) return nullptr; // not the iteration's node
    void *item = takeLocked(table, bucket, predecessor, node);
    *cursor = predecessor;
    table->resumeInBucket = predecessor == nullptr;
    return item;
}
