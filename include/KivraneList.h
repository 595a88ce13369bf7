// KIV_LIST: a singly linked list of item pointers under its own mutex, with an
// optional counting semaphore for work queues. The list never copies an item.
// With a free callback, the operations that discard items (remove, clear,
// free) hand each one to it; the operations that take items out (detach, pop,
// remove at cursor) give them back to the caller. A list without a callback
// never frees items.
//
// Iteration is lock, next, unlock: kivListLock returns 1 and holds the mutex
// only when the list is non-empty; on 0 there is nothing to visit and nothing
// to unlock. While holding the lock, use only kivListNext,
// kivListRemoveAtCursor, kivListAppendNoLock and kivListCountNoLock.
#pragma once

#include <cstdint>

struct KIV_LIST;
// One link of a list or hash bucket; a caller's cursor points at one. Its
// fields belong to the list: an item that carries its own link (see
// kivListCreateLinked) holds one and leaves it alone.
struct KIV_NODE {
    KIV_NODE *next;
    void *item;
};

typedef void (*KIV_LIST_FREE_FN)(void *item);
// The link an item carries for the one list it may be in (see kivListCreateLinked).
typedef KIV_NODE *(*KIV_LIST_LINK_FN)(void *item);

KIV_LIST *kivListCreate(KIV_LIST_FREE_FN freeItem);
// A list whose items carry their own links: an insertion takes linkOf(item)
// instead of allocating one, and nothing taken out frees it. An item may then
// be in at most one such list, once, at a time; it can go into another list
// once it is taken out. An insertion of an item whose link holds it already
// inserts nothing. A link starts zeroed. For lists of many items made by one facility (a
// tree's folders), where a link allocated per item would cost more than the item.
KIV_LIST *kivListCreateLinked(KIV_LIST_FREE_FN freeItem, KIV_LIST_LINK_FN linkOf);
// A work queue: every insertion posts the list's semaphore.
KIV_LIST *kivListCreateSem(KIV_LIST_FREE_FN freeItem);
// What the list frees its items with (null: it only borrows them).
KIV_LIST_FREE_FN kivListItemFree(KIV_LIST *list);
int kivListFree(KIV_LIST *list);
uint32_t kivListClear(KIV_LIST *list);

// Insertions return 1 also when nothing was inserted (null list or item, no memory).
int kivListAppend(KIV_LIST *list, void *item);
int kivListAppendNoLock(KIV_LIST *list, void *item);
int kivListPrepend(KIV_LIST *list, void *item);

// Moves every item of `from` to the end of `to`, in order, under both locks at
// once: no one sees an item in both lists or in neither. A work queue `to` is
// posted once per item moved, as by appending each. Where the two lists link
// their items alike (both make links, or both use the items' own through one
// link function) the links go along and the move costs the same for any
// count; otherwise each item is taken into a link of `to`'s kind, and one that
// cannot be made leaves it and the items after it in `from`. Returns the
// number of items moved: 0 for a null list or a list moved to itself.
uint32_t kivListMoveAll(KIV_LIST *to, KIV_LIST *from);

int kivListRemove(KIV_LIST *list, void *item);
void *kivListDetach(KIV_LIST *list, void *item);
void *kivListPop(KIV_LIST *list);
void *kivListFind(KIV_LIST *list, void *item);
void *kivListFirst(KIV_LIST *list);
uint32_t kivListCount(KIV_LIST *list);
uint32_t kivListCountNoLock(KIV_LIST *list);

int kivListLock(KIV_LIST *list);
int kivListLockAt(KIV_LIST *list, const char *file, uint64_t line);
#define KIV_LIST_LOCK(list) kivListLockAt((list), __FILE__, __LINE__)
// The holder recorded by kivListLockAt; null file when none.
const char *kivListLockHolder(KIV_LIST *list, uint64_t *line);
void *kivListNext(KIV_LIST *list, KIV_NODE **cursor);
void *kivListRemoveAtCursor(KIV_LIST *list, KIV_NODE **cursor);
void kivListUnlock(KIV_LIST *list);

// Work queues. The semaphore counts postings, not items: a consumer that wakes
// pops until the list is empty and treats an empty pop as nothing to do.
int kivListWait(KIV_LIST *list);
// As kivListWait for at most `ms` of clock time; 0 also on time-out.
int kivListWaitMs(KIV_LIST *list, uint64_t ms);
int kivListSignal(KIV_LIST *list);
