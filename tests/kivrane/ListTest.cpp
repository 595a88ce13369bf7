/*
 * Tests a mutex-guarded list of untyped pointers through its C functions: order, lookup, cursor
 * walks, semaphore waits, links carried inside the items and moves between lists. The fixture
 * gives each of its tests a fresh list whose callback writes to a global record, so a test can
 * tell a discarded item from one handed back. Contents are read with a helper that takes and drops
 * the lock itself, so tests call it only after their own unlock. Many items are just addresses of
 * local integers, so the list borrows them and the callback frees nothing.
 */
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Items given to the callback, in order of release. The callback gets nothing but the item, so the
// record has to be global, and whoever uses it clears it first.
std::vector<void *> released;
void recordRelease(void *item) {
    released.push_back(item);
}

// Gives the items from head to tail and takes none out. Locking an empty list returns 0 and holds
// nothing, so the early return must not unlock.
std::vector<void *> items(KIV_LIST *list) {
    std::vector<void *> out;
    if (!kivListLock(list)) return out;
    // A null cursor starts at the head. Null can mark the end of the walk because a null item is
    // never inserted.
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(list, &cursor))
        out.push_back(item);
    kivListUnlock(list);
    return out;
}

struct ListFixture : testing::Test {
    void SetUp() override {
        // The TearDown of an earlier test frees its list, which sends the items still in it
        // through the callback, so the record may hold leftovers here.
        released.clear();
        list = kivListCreate(recordRelease);
        ASSERT_NE(list, nullptr);
    }
    // GoogleTest also runs this when the ASSERT in SetUp has failed; the list is null then, which
    // kivListFree accepts.
    void TearDown() override { kivListFree(list); }
    KIV_LIST *list = nullptr;
    // Three distinct addresses to put in the list; their values play no part.
    int a = 0, b = 0, c = 0;
};

} // namespace

// Appending or prepending a null item reports 1, just as a real insertion does, so the result does
// not tell whether anything went in; the count does. With a null list the appends also give 1,
// while the other calls that return something give 0 or null.
TEST_F(ListFixture, NullArgumentsChangeNothing) {
    EXPECT_EQ(kivListAppend(list, nullptr), 1);
    EXPECT_EQ(kivListPrepend(list, nullptr), 1);
    EXPECT_EQ(kivListAppend(nullptr, &a), 1);
    EXPECT_EQ(kivListAppendNoLock(nullptr, &a), 1);
    EXPECT_EQ(kivListCount(list), 0u);
    EXPECT_EQ(kivListFree(nullptr), 0);
    EXPECT_EQ(kivListClear(nullptr), 0u);
    EXPECT_EQ(kivListRemove(nullptr, &a), 0);
    EXPECT_EQ(kivListDetach(nullptr, &a), nullptr);
    EXPECT_EQ(kivListPop(nullptr), nullptr);
    EXPECT_EQ(kivListFind(nullptr, &a), nullptr);
    EXPECT_EQ(kivListFirst(nullptr), nullptr);
    EXPECT_EQ(kivListCount(nullptr), 0u);
    EXPECT_EQ(kivListCountNoLock(nullptr), 0u);
    EXPECT_EQ(kivListLock(nullptr), 0);
    kivListUnlock(nullptr);
    EXPECT_EQ(kivListWait(nullptr), 0);
    EXPECT_EQ(kivListSignal(nullptr), 0);
}

// The three insertions leave c, a, b: a goes in alone, b behind it, c in front of both. Pop takes
// from the head.
TEST_F(ListFixture, PrependAppendPopOrder) {
    kivListPrepend(list, &a);
    kivListAppend(list, &b);
    kivListPrepend(list, &c);
    EXPECT_EQ(kivListFirst(list), &c);
    EXPECT_EQ(kivListPop(list), &c);
    EXPECT_EQ(kivListPop(list), &a);
    EXPECT_EQ(kivListPop(list), &b);
    EXPECT_EQ(kivListPop(list), nullptr);
    EXPECT_EQ(kivListCount(list), 0u);
    // Taking items out never calls the callback; the list stays usable after being drained.
    EXPECT_TRUE(released.empty());
    // Works only if popping the last node also reset the tail; otherwise this append would hang
    // the item on a node that has left the list.
    kivListAppend(list, &a);
    EXPECT_EQ(items(list), std::vector<void *>{&a});
}

// The list starts as a, b, a. Removal matches by address from the head, so the first a goes
// through the callback and b, a stay. An item that is not in the list gives 0 and no callback.
TEST_F(ListFixture, RemoveDiscardsOnlyTheFirstOccurrence) {
    kivListAppend(list, &a);
    kivListAppend(list, &b);
    kivListAppend(list, &a);
    EXPECT_EQ(kivListRemove(list, &c), 0);
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(kivListRemove(list, &a), 1);
    EXPECT_EQ(released, std::vector<void *>{&a});
    EXPECT_EQ(items(list), (std::vector<void *>{&b, &a}));
    EXPECT_EQ(kivListCount(list), 2u);

    EXPECT_EQ(kivListDetach(list, &c), nullptr);
    // The remaining a is the last node here, so taking it out has to move the tail back to b.
    EXPECT_EQ(kivListDetach(list, &a), &a);
    EXPECT_EQ(released.size(), 1u); // detach hands the item back
    EXPECT_EQ(kivListFind(list, &b), &b);
    EXPECT_EQ(kivListFind(list, &a), nullptr);
    // Removing the last node keeps appends going to the tail.
    kivListAppend(list, &c);
    EXPECT_EQ(items(list), (std::vector<void *>{&b, &c}));
}

// The null result also sets the cursor to null, so one more call starts again at the head. A loop
// must therefore stop at the first null, or it walks the list over again.
TEST_F(ListFixture, NextPastTheEndResetsTheCursor) {
    kivListAppend(list, &a);
    kivListAppend(list, &b);
    ASSERT_EQ(kivListLock(list), 1);
    KIV_NODE *cursor = nullptr;
    EXPECT_EQ(kivListNext(list, &cursor), &a);
    EXPECT_EQ(kivListNext(list, &cursor), &b);
    EXPECT_EQ(kivListNext(list, &cursor), nullptr);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(kivListNext(list, &cursor), &a);
    kivListUnlock(list);
}

// Removal at the cursor hands back the item given last and steps the cursor to the node before it,
// so the next step gives the item after the removed one. For a, the head, nothing comes before, so
// the cursor becomes null and the next step gives b.
TEST_F(ListFixture, RemoveAtCursor) {
    kivListAppend(list, &a);
    kivListAppend(list, &b);
    kivListAppend(list, &c);
    ASSERT_EQ(kivListLock(list), 1);
    KIV_NODE *cursor = nullptr;
    EXPECT_EQ(kivListRemoveAtCursor(list, &cursor), nullptr); // null cursor
    EXPECT_EQ(kivListNext(list, &cursor), &a);
    EXPECT_EQ(kivListRemoveAtCursor(list, &cursor), &a);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(kivListCountNoLock(list), 2u);
    EXPECT_EQ(kivListNext(list, &cursor), &b);
    EXPECT_EQ(kivListNext(list, &cursor), &c);
    EXPECT_EQ(kivListRemoveAtCursor(list, &cursor), &c); // the last node
    // The cursor must still stand on b after c was taken out: a null one would start over and give
    // b again instead of ending.
    EXPECT_EQ(kivListNext(list, &cursor), nullptr);
    kivListAppendNoLock(list, &a); // lands after b: the tail moved back
    kivListUnlock(list);
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(items(list), (std::vector<void *>{&b, &a}));
}

// The walk looks up the following node only when asked for it, so b, appended while the cursor
// stands on the last node, is still reached. The append has to be the variant without locking, as
// the loop holds the lock.
TEST_F(ListFixture, AppendWhileIteratingIsVisited) {
    kivListAppend(list, &a);
    ASSERT_EQ(kivListLock(list), 1);
    KIV_NODE *cursor = nullptr;
    std::vector<void *> seen;
    while (void *item = kivListNext(list, &cursor)) {
        seen.push_back(item);
        // Appending on a alone keeps the walk finite; one append per item seen would never let it
        // end.
        if (item == &a) kivListAppendNoLock(list, &b);
    }
    kivListUnlock(list);
    EXPECT_EQ(seen, (std::vector<void *>{&a, &b}));
}

// A result of 0 means that the caller holds nothing and must not unlock. Both the plain lock and
// the one that names its place keep to this.
TEST_F(ListFixture, LockOnAnEmptyListLeavesTheMutexFree) {
    EXPECT_EQ(kivListLock(list), 0);
    EXPECT_EQ(kivListLockAt(list, "x.cpp", 1), 0);
    // Another thread must get the mutex at once; a held mutex would block it.
    auto appended = std::async(std::launch::async, [this] { return kivListAppend(list, &a); });
    // Waiting for the append to finish also makes sure that the count below sees it. The ten
    // seconds only limit how long a failure takes to show.
    ASSERT_EQ(appended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(kivListCount(list), 1u);
}

// The macro records the file and line that took the lock, and unlocking clears both, to null and
// 0. The check counts its distance from the locking line as 3, so adding or removing a line
// between the two means changing that number.
TEST_F(ListFixture, LockAtNamesTheHolderUntilUnlock) {
    kivListAppend(list, &a);
    ASSERT_EQ(KIV_LIST_LOCK(list), 1);
    uint64_t line = 0;
    EXPECT_STREQ(kivListLockHolder(list, &line), __FILE__);
    EXPECT_EQ(line, uint64_t(__LINE__ - 3));
    kivListUnlock(list);
    EXPECT_EQ(kivListLockHolder(list, &line), nullptr);
    EXPECT_EQ(line, 0u);
}

// Clearing releases from head to tail and returns how many items went. The list itself stays, but
// counts as empty again, so locking it gives 0.
TEST_F(ListFixture, ClearAndFreeReleaseEveryItem) {
    kivListAppend(list, &a);
    kivListAppend(list, &b);
    kivListAppend(list, &c);
    EXPECT_EQ(kivListClear(list), 3u);
    EXPECT_EQ(released, (std::vector<void *>{&a, &b, &c}));
    EXPECT_EQ(kivListCount(list), 0u);
    EXPECT_EQ(kivListLock(list), 0);

    // Owned strings go back through the memory wrappers; ASan reports any that stay.
    KIV_LIST *strings = kivListCreate([](void *item) { KIV_FREE(item); });
    for (const char *text : {"one", "two", "three"})
        kivListAppend(strings, KIV_STRDUP(text));
    EXPECT_EQ(kivListFree(strings), 1);
}

// Without a semaphore each wait gives 0, the same result as a time-out on a queue, so a caller
// cannot tell the two apart.
TEST(ListQueue, PlainListHasNoSemaphore) {
    KIV_LIST *list = kivListCreate(nullptr);
    EXPECT_EQ(kivListWait(list), 0);
    EXPECT_EQ(kivListWaitMs(list, 1000), 0);
    EXPECT_EQ(kivListSignal(list), 0);
    kivListFree(list);
}

// The semaphore counts wake-ups, not items. Two appends, one prepend and one signal make 4 posts,
// so four waits of 0 ms succeed and the fifth gives 0, although only three items are in the list.
TEST(ListQueue, EveryInsertionAndSignalPostsOnce) {
    KIV_LIST *queue = kivListCreateSem(nullptr);
    int a = 0, b = 0, c = 0;
    kivListAppend(queue, &a);
    kivListPrepend(queue, &b);
    ASSERT_EQ(kivListLock(queue), 1);
    kivListAppendNoLock(queue, &c);
    kivListUnlock(queue);
    EXPECT_EQ(kivListSignal(queue), 1);
    kivListAppend(queue, nullptr); // nothing inserted, nothing posted
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(kivListWaitMs(queue, 0), 1) << i;
    EXPECT_EQ(kivListWaitMs(queue, 0), 0);
    kivListFree(queue);
}

// The wait is counted on the process clock, which the helper speeds up, while the elapsed time is
// taken from steady_clock. A wait that ran in real time would last 30 s and miss the 5 s limit.
TEST(ListQueue, TimedWaitRunsOnTheProcessClock) {
    kivtest::FastClock fast(1000);
    KIV_LIST *queue = kivListCreateSem(nullptr);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(kivListWaitMs(queue, 30000), 0); // 30 s of clock time
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    kivListFree(queue);
}

// Wake-ups and items do not pair up: if three items arrive before the first wait returns, one
// wake-up drains all three and two posts are left over. The consumer therefore counts items
// received, not waits.
TEST(ListQueue, ProducerAndConsumerOnTwoThreads) {
    KIV_LIST *queue = kivListCreateSem(nullptr);
    const int total = 2000;
    // Sized at once, because the queue holds pointers to the elements and a growing vector would
    // move them.
    std::vector<int> values(total);
    std::vector<int> received;
    std::thread consumer([&] {
        // Waits once per wake-up, then drains; a wake-up may find the list already empty.
        while (int(received.size()) < total) {
            // A lost wake-up ends the loop after 10 s and shows up in the size check, instead of
            // blocking the join for ever.
            if (!kivListWaitMs(queue, 10000)) break;
            while (void *item = kivListPop(queue))
                received.push_back(*static_cast<int *>(item));
        }
    });
    for (int i = 0; i < total; ++i) {
        // The value must be in place before the append, since the consumer may read it as soon as
        // the item is in the queue.
        values[i] = i;
        kivListAppend(queue, &values[i]);
    }
    // Until this join only the consumer touches the received values, so they need no lock of their
    // own.
    consumer.join();
    ASSERT_EQ(int(received.size()), total);
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(received[i], i);
    kivListFree(queue);
}

// A list whose items carry their own links allocates and frees none: every
// way of taking an item out leaves it whole (its link sits inside it, so a
// link given to free() would be caught), the item can go back in, and the
// free callback may free the item that held the link.
TEST(ListLinked, ItemsCarryTheirOwnLinks) {
    struct Item {
        int id;
        KIV_NODE link; // not first: freeing the link would free no block
    };
    // Tells the list where the link sits in an item. It captures nothing, so it can turn into a
    // plain function pointer.
    auto linkOf = [](void *item) { return &static_cast<Item *>(item)->link; };
    auto ids = [](KIV_LIST *list) {
        std::vector<int> out;
        for (void *item : items(list))
            out.push_back(static_cast<Item *>(item)->id);
        return out;
    };
    struct Case {
        const char *name;
        void *(*takeOut)(KIV_LIST *list, void *item); // takes `item` out, giving it back
        std::vector<int> left;                        // ids after taking out item 2 (or the first)
    } cases[] = {
        {"pop", [](KIV_LIST *list, void *) { return kivListPop(list); }, {2, 3}},
        {"detach", [](KIV_LIST *list, void *item) { return kivListDetach(list, item); }, {1, 3}},
        {"at cursor",
         [](KIV_LIST *list, void *item) {
             void *taken = nullptr;
             kivListLock(list);
             KIV_NODE *cursor = nullptr;
             // The walk goes on after the removal: the cursor has stepped back to item 1, the next
             // step gives item 3, and the end resets the cursor.
             while (void *at = kivListNext(list, &cursor))
                 if (at == item) taken = kivListRemoveAtCursor(list, &cursor);
             kivListUnlock(list);
             return taken;
         },
         {1, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Static, so that the callback can count without a capture, which would keep the lambda
        // from turning into a function pointer. It outlives the pass through the loop and is set
        // back to 0 for each case.
        static int freed;
        freed = 0;
        KIV_LIST *list = kivListCreateLinked(
            [](void *item) {
                ++freed;
                delete static_cast<Item *>(item);
            },
            linkOf);
        ASSERT_NE(list, nullptr);
        Item *two = new Item{2, {}};
        kivListAppend(list, two);
        kivListPrepend(list, new Item{1, {}});
        kivListAppend(list, new Item{3, {}});
        ASSERT_EQ(ids(list), (std::vector<int>{1, 2, 3}));
        Item *taken = static_cast<Item *>(c.takeOut(list, two));
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(ids(list), c.left);
        EXPECT_EQ(kivListCount(list), 2u);
        EXPECT_EQ(freed, 0);
        // Reusing the link works only if taking the item out fully released it. After pop the
        // order is now 2, 3, 1; after the other two ways it is 1, 3, 2.
        kivListAppend(list, taken); // back in, at the end
        EXPECT_EQ(kivListCount(list), 3u);
        EXPECT_EQ(ids(list).back(), taken->id);
        // The callback deletes the item, so the pointer must not be used after this. The count of
        // freed items goes to 1 here, to 3 with the clear of the other two, and to 4 with the free
        // of the last.
        EXPECT_EQ(kivListRemove(list, taken), 1); // discarded through the callback
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(kivListClear(list), 2u);
        EXPECT_EQ(freed, 3);
        kivListAppend(list, new Item{4, {}});
        EXPECT_EQ(kivListFree(list), 1);
        EXPECT_EQ(freed, 4);
    }
}

// The moved items go behind those already there, in their old order, and the result is the number
// moved, not the new length.
TEST(ListMove, MovesEveryItemInOrderToTheEnd) {
    int a = 0, b = 0, c = 0, d = 0;
    struct Case {
        const char *name;
        std::vector<void *> to, from, after;
    } cases[] = {
        {"onto items", {&a}, {&b, &c}, {&a, &b, &c}},
        {"onto an empty list", {}, {&b, &c}, {&b, &c}},
        {"an empty source", {&a}, {}, {&a}},
        {"both empty", {}, {}, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        released.clear();
        KIV_LIST *to = kivListCreate(recordRelease), *from = kivListCreate(recordRelease);
        for (void *item : k.to)
            kivListAppend(to, item);
        for (void *item : k.from)
            kivListAppend(from, item);
        EXPECT_EQ(kivListMoveAll(to, from), uint32_t(k.from.size()));
        EXPECT_EQ(items(to), k.after);
        EXPECT_EQ(kivListCount(to), uint32_t(k.after.size()));
        EXPECT_EQ(kivListCount(from), 0u);
        EXPECT_EQ(kivListLock(from), 0);
        // Both ends stay right: appends land after the moved items, and the emptied list starts afresh.
        kivListAppend(to, &d);
        EXPECT_EQ(items(to).back(), &d);
        // This puts d in both lists at once, which works because an ordinary list makes its own
        // link for an item. An item that carries its link can be in one list at a time.
        kivListAppend(from, &d);
        EXPECT_EQ(items(from), std::vector<void *>{&d});
        // Checked before the lists are freed, since freeing sends the remaining items through the
        // callback; the move itself must call it for none.
        EXPECT_TRUE(released.empty());
        kivListFree(to);
        kivListFree(from);
    }
}

// A list moved to itself reports 0, not its 2 items, and keeps their order.
TEST_F(ListFixture, MovingToItselfOrFromNothingChangesNothing) {
    kivListAppend(list, &a);
    kivListAppend(list, &b);
    EXPECT_EQ(kivListMoveAll(list, list), 0u);
    EXPECT_EQ(kivListMoveAll(list, nullptr), 0u);
    EXPECT_EQ(kivListMoveAll(nullptr, list), 0u);
    EXPECT_EQ(items(list), (std::vector<void *>{&a, &b}));
    EXPECT_EQ(kivListCount(list), 2u);
}

// The posts go to the receiving list, though the items were first put in a list without a
// semaphore. The waiter may start before or after the move; either way it uses one of the 3 posts,
// which leaves two for the waits below.
TEST(ListMove, AQueueIsPostedOncePerItemMoved) {
    KIV_LIST *queue = kivListCreateSem(nullptr), *from = kivListCreate(nullptr);
    int a = 0, b = 0, c = 0;
    for (int *item : {&a, &b, &c})
        kivListAppend(from, item);
    std::promise<int> woken;
    std::thread waiter([&] { woken.set_value(kivListWaitMs(queue, 60000)); });
    EXPECT_EQ(kivListMoveAll(queue, from), 3u);
    waiter.join();
    EXPECT_EQ(woken.get_future().get(), 1);
    EXPECT_EQ(kivListWaitMs(queue, 0), 1);
    EXPECT_EQ(kivListWaitMs(queue, 0), 1);
    EXPECT_EQ(kivListWaitMs(queue, 0), 0);
    // The waiter used up a wake-up but took no item, so a is still at the head.
    EXPECT_EQ(kivListPop(queue), &a);
    kivListFree(queue);
    kivListFree(from);
}

// Items that carry their own links keep them when both lists use them, and
// get or give up a made link when only one list does; ASan catches a carried
// link given to free() or a made one that is never freed.
TEST(ListMove, LinkedItemsBetweenListsOfEitherKind) {
    struct Item {
        int id;
        KIV_NODE link;
    };
    auto linkOf = [](void *item) { return &static_cast<Item *>(item)->link; };
    auto ordinary = [] { return kivListCreate(nullptr); };
    auto linked = [&] { return kivListCreateLinked(nullptr, linkOf); };
    // The fourth pairing, ordinary to ordinary, is the one that MovesEveryItemInOrderToTheEnd
    // covers.
    struct Case {
        const char *name;
        bool toLinked, fromLinked;
    } cases[] = {
        {"linked to linked", true, true},
        {"ordinary to linked", true, false},
        {"linked to ordinary", false, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // The items live on the stack and the lists have no callback, so freeing the lists leaves
        // the items alone.
        Item one{1, {}}, two{2, {}}, three{3, {}};
        KIV_LIST *to = k.toLinked ? linked() : ordinary(), *from = k.fromLinked ? linked() : ordinary();
        kivListAppend(to, &one);
        kivListAppend(from, &two);
        kivListAppend(from, &three);
        EXPECT_EQ(kivListMoveAll(to, from), 2u);
        EXPECT_EQ(kivListCount(from), 0u);
        ASSERT_EQ(kivListLock(to), 1);
        KIV_NODE *cursor = nullptr;
        std::vector<int> ids;
        while (void *item = kivListNext(to, &cursor)) {
            ids.push_back(static_cast<Item *>(item)->id);
            // The cursor is the link of the item just given. It equals the item's own link in a
            // linked list, and a separately made one in an ordinary list.
            EXPECT_EQ(cursor == &static_cast<Item *>(item)->link, k.toLinked);
        }
        kivListUnlock(to);
        EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
        kivListFree(to);
        kivListFree(from);
    }
}

// Two threads moving everything back and forth between the same two lists
// take the locks in one order: neither waits on the other for ever, and no
// item is lost or doubled.
TEST(ListMove, OppositeMovesDoNotDeadlock) {
    KIV_LIST *left = kivListCreate(nullptr), *right = kivListCreate(nullptr);
    std::vector<int> values(100);
    for (int &value : values)
        kivListAppend(left, &value);
    auto shuttle = [](KIV_LIST *to, KIV_LIST *from) {
        for (int i = 0; i < 20000; ++i)
            kivListMoveAll(to, from);
    };
    auto there = std::async(std::launch::async, shuttle, right, left);
    auto back = std::async(std::launch::async, shuttle, left, right);
    ASSERT_EQ(there.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(back.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::vector<void *> all = items(left), inRight = items(right);
    all.insert(all.end(), inRight.begin(), inRight.end());
    // Timing decides which list each item ends up in and in what order, so both are joined and
    // sorted. The expected addresses need no sorting, as the elements of a vector lie at rising
    // addresses.
    std::sort(all.begin(), all.end());
    std::vector<void *> expected;
    for (int &value : values)
        expected.push_back(&value);
    EXPECT_EQ(all, expected);
    EXPECT_EQ(kivListCount(left) + kivListCount(right), 100u);
    kivListFree(left);
    kivListFree(right);
}
