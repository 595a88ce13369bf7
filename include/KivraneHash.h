// KIV_HASH: a string-keyed table of item pointers under its own mutex. The
// table stores items only; the compare callback recognises an item's key, so
// it works as a keyed set of records. Insertion never replaces: an existing
// key makes it fail and the caller keeps the item. With a free callback the
// table releases the items still in it when it is freed; remove, pop and
// remove-at-cursor hand items back to the caller.
//
// Iteration runs under kivHashLock; only kivHashNext and kivHashRemoveAtCursor
// may be called while holding it, and only one iteration at a time. The
// callbacks run under the (non-recursive) mutex and must not use the table.
#pragma once

#include <cstdint>

struct KIV_HASH;
struct KIV_NODE;

typedef uint32_t (*KIV_HASH_FN)(const char *key);
// Nonzero when `item` has the key.
typedef int (*KIV_HASH_COMPARE_FN)(const char *key, void *item);
typedef void (*KIV_HASH_FREE_FN)(void *item);

// The bucket count is the smallest power of two, at least 2, not below `size`.
// A null hash means kivHashDjb2. Null without a compare callback.
KIV_HASH *kivHashCreate(const char *name, uint64_t size, KIV_HASH_FN hash, KIV_HASH_COMPARE_FN compare,
                        KIV_HASH_FREE_FN freeItem);
int kivHashFree(KIV_HASH *table);
// 1 when inserted; 0 when the key is already there, no memory, or no table.
int kivHashInsert(KIV_HASH *table, const char *key, void *item);
// The item with the key, taken out; null when there is none.
void *kivHashRemove(KIV_HASH *table, const char *key);
// Some item, taken out (the first of the lowest non-empty bucket); null when empty.
void *kivHashPopAny(KIV_HASH *table);
uint64_t kivHashCount(KIV_HASH *table);
uint64_t kivHashBucketCount(KIV_HASH *table);
const char *kivHashName(KIV_HASH *table);

void kivHashLock(KIV_HASH *table);
void kivHashUnlock(KIV_HASH *table);
// A null cursor starts at the first item; null at the end (the cursor is null again).
void *kivHashNext(KIV_HASH *table, KIV_NODE **cursor);
// Takes the cursor's item out; the next kivHashNext returns the item that followed it.
void *kivHashRemoveAtCursor(KIV_HASH *table, KIV_NODE **cursor);

// h = 5381, then h = h * 33 + byte for every byte, 32-bit; 5381 for null.
uint32_t kivHashDjb2(const char *text);
