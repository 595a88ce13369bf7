/*
 * Exercises a blocking queue, a locked map of values or lists, and a string-keyed map of numbers
 * with a release callback, first from one thread and then from several. Queue items go in by push
 * and come out by pop, tryPop, waitPop or waitPopSome, while setDone marks the end and finished()
 * tells consumers when to leave. The tests with a FastClock count their timeouts in its quicker
 * milliseconds, so long waits cost little real time. Threads are joined before final totals are
 * compared, because those checks need a state that no longer moves.
 */
#include "KivraneSafe.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>

TEST(SafeVector, TotalsAndOrder) {
    kivSafeVector<std::u16string> files;
    files.push(u"a", 10);
    files.push(u"b", 0);
    files.push(u"c", 5);
    EXPECT_EQ(files.pop(), u"a");
    // count() and totalBytes() add up what was pushed and do not fall on a pop: 10 + 0 + 5 stays
    // 15 after "a" has left, while size() is the two still waiting.
    EXPECT_EQ(files.count(), 3u);
    EXPECT_EQ(files.totalBytes(), 15u);
    EXPECT_EQ(files.size(), 2u);

    std::u16string item;
    EXPECT_TRUE(files.tryPop(item));
    EXPECT_EQ(item, u"b");
    EXPECT_EQ(files.pop(), u"c");
    EXPECT_FALSE(files.tryPop(item));
}

TEST(SafeVector, PopOnEmptyThrows) {
    kivSafeVector<int> v;
    // Caught by hand so that the message can be compared too; an exception of another type would
    // escape the handler and fail the test.
    try {
        v.pop();
        FAIL() << "no error";
    } catch (const std::out_of_range &e) {
        EXPECT_STREQ(e.what(), "kivSafeVector::exception. Cannot remove from an empty vector.");
    }
    // The failed pop must leave the counters at zero and the vector usable, which the push and pop
    // below confirm.
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(v.count(), 0u);
    v.push(1, 0);
    EXPECT_EQ(v.pop(), 1);
}

TEST(SafeVector, WaitPopFollowsTheClock) {
    kivtest::FastClock fast(1000);
    kivSafeVector<int> v;
    int out = 0;
    EXPECT_FALSE(v.waitPop(out, 5000)); // times out in clock time, a few real milliseconds
    // The push may land before or during the wait, and both orders must give 7. At 1000 times
    // speed the 600000 ms limit is about 0.6 real seconds.
    std::thread producer([&] { v.push(7, 1); });
    EXPECT_TRUE(v.waitPop(out, 600000));
    EXPECT_EQ(out, 7);
    producer.join();
    v.setDone();
    EXPECT_FALSE(v.waitPop(out, 600000)); // the end mark wakes at once
    EXPECT_TRUE(v.finished());
}

TEST(SafeVector, WaitPopSomeTakesUpToMostInOrder) {
    kivtest::FastClock fast(1000);
    kivSafeVector<int> v;
    std::vector<int> out;
    EXPECT_EQ(v.waitPopSome(out, 4, 0), 0u);    // no wait at all
    EXPECT_EQ(v.waitPopSome(out, 4, 5000), 0u); // times out in clock time
    for (int i = 1; i <= 5; ++i)
        v.push(i, 1);
    EXPECT_EQ(v.waitPopSome(out, 3, 0), 3u);
    // Only 4 and 5 are left, so the call returns two at once instead of waiting for a third. Items
    // are added behind what out already holds.
    EXPECT_EQ(v.waitPopSome(out, 3, 600000), 2u);
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(v.count(), 5u);
    v.setDone();
    EXPECT_EQ(v.waitPopSome(out, 3, 600000), 0u); // the end mark wakes at once
}

// A vector given room for a bounded number of items never holds more: a
// producer far ahead waits for the consumers and loses nothing, and lifting
// the bound frees a waiting push without any item taken.
TEST(SafeVector, PushIntoAFullVectorWaitsForRoom) {
    kivtest::FastClock fast(1000);
    kivSafeVector<int> v;
    // Set before the producer starts, so that no push can run without the bound.
    v.setRoom(4);
    std::thread producer([&] {
        for (int i = 0; i < 10; ++i)
            v.push(i, 1);
        v.setDone();
    });
    // Waits for the producer to fill the vector, but for at most 1000 rounds of about one real
    // millisecond, so a stuck producer fails the size check.
    for (int i = 0; i < 1000 && v.size() < 4; ++i)
        kivSleepMs(1000);
    kivSleepMs(20000); // 20 ms of real time for the producer to go past the bound
    EXPECT_EQ(v.size(), 4u);
    std::vector<int> out;
    // Taking one item at a time makes room for one blocked push. finished() must stay false while
    // items remain after setDone, or the tail of the ten would be missing.
    while (!v.finished())
        v.waitPopSome(out, 1, 1000);
    producer.join();
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The high-water mark covers the draining phase as well, which the single size check above
    // could not see.
    EXPECT_EQ(v.mostWaiting(), 4u);

    kivSafeVector<int> lifted;
    lifted.setRoom(2);
    std::thread pusher([&] {
        for (int i = 0; i < 5; ++i)
            lifted.push(i, 1);
    });
    for (int i = 0; i < 1000 && lifted.size() < 2; ++i)
        kivSleepMs(1000);
    // Room 0 means no bound. Two items are in and three are still to come, so the join returns
    // only if this call wakes the waiting push.
    lifted.setRoom(0);
    pusher.join();
    EXPECT_EQ(lifted.size(), 5u);
}

TEST(SafeMap, AppendAllFilesEveryPair) {
    kivSafeMap<std::string, std::vector<int>> map;
    map.append("a", 0);
    std::vector<std::pair<std::string, int>> pairs{{"a", 1}, {"b", 2}, {"a", 3}};
    map.appendAll(pairs.begin(), pairs.end());
    EXPECT_EQ(map.getVector("a"), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(map.getVector("b"), (std::vector<int>{2}));
    EXPECT_EQ(map.size(), 2u);
}

// Pairs moved in keep their order under each key, in a map given room
// beforehand too; the batch is left empty for its next use.
TEST(SafeMap, AppendTakenMovesEveryPairIn) {
    for (size_t room : {size_t(0), size_t(1000)}) {
        SCOPED_TRACE(room);
        kivSafeMap<std::string, std::vector<std::unique_ptr<int>>> map;
        map.reserve(room);
        std::vector<std::pair<std::string, std::unique_ptr<int>>> batch;
        // The remainder spreads 0 to 299 over seven keys: keys 0 to 5 get 43 values each and key 6
        // gets 42. The unique_ptr values cannot be copied, so they have to be moved.
        for (int i = 0; i < 300; ++i)
            batch.emplace_back("key " + std::to_string(i % 7), std::make_unique<int>(i));
        map.appendTaken(batch);
        EXPECT_TRUE(batch.empty());
        batch.emplace_back("key 0", std::make_unique<int>(301));
        map.appendTaken(batch);
        EXPECT_EQ(map.size(), 7u);
        auto all = map.take();
        for (int k = 0; k < 7; ++k) {
            std::vector<int> got, expected;
            for (const std::unique_ptr<int> &value : all["key " + std::to_string(k)])
                got.push_back(*value);
            for (int i = k; i < 300; i += 7)
                expected.push_back(i);
            if (k == 0) expected.push_back(301); // the second batch's, after the first's
            EXPECT_EQ(got, expected) << k;
        }
    }
}

TEST(SafeVector, SeveralProducersAndConsumers) {
    const int producers = 4, consumers = 3, perProducer = 2000;
    kivSafeVector<std::shared_ptr<int>> queue;
    std::vector<std::vector<int>> received(consumers);
    std::vector<std::thread> threads;
    for (int c = 0; c < consumers; ++c) {
        threads.emplace_back([&, c] {
            std::shared_ptr<int> item;
            // A false waitPop may be a timeout or another consumer taking the last item, so the
            // loop asks finished() again and uses item only on true.
            while (!queue.finished()) {
                if (queue.waitPop(item, 100)) received[c].push_back(*item);
            }
        });
    }
    std::vector<std::thread> producing;
    for (int p = 0; p < producers; ++p) {
        producing.emplace_back([&, p] {
            // Each number names its producer: item 5 of producer 2 is 4005, and 4005 / 2000 gives
            // 2 back in the order check below.
            for (int i = 0; i < perProducer; ++i)
                queue.push(std::make_shared<int>(p * perProducer + i), uint64_t(i % 7));
        });
    }
    for (auto &t : producing)
        t.join();
    // Must follow the producers' joins; marked earlier, consumers could find the queue empty and
    // leave while pushes were still to come.
    queue.setDone();
    for (auto &t : threads)
        t.join();

    std::set<int> all;
    size_t total = 0;
    for (const auto &r : received) {
        total += r.size();
        all.insert(r.begin(), r.end());
        // One producer's items reach each consumer in the order they were pushed.
        std::vector<int> last(producers, -1);
        for (int v : r) {
            EXPECT_GT(v, last[v / perProducer]);
            last[v / perProducer] = v;
        }
    }
    // The total and the set size together show that each item arrived exactly once: a duplicate
    // would raise the first only, a loss would lower both.
    EXPECT_EQ(total, size_t(producers * perProducer));
    EXPECT_EQ(all.size(), size_t(producers * perProducer));
    EXPECT_EQ(queue.count(), uint64_t(producers * perProducer));
    uint64_t bytes = 0;
    // For 2000 items this is 285 full rounds of 21 plus 0 + 1 + 2 + 3 + 4, so 5995 for each
    // producer and 23980 in all.
    for (int i = 0; i < perProducer; ++i)
        bytes += uint64_t(i % 7);
    EXPECT_EQ(queue.totalBytes(), bytes * producers);
}

TEST(SafeMap, Operations) {
    kivSafeMap<std::string, int> plain;
    EXPECT_FALSE(plain.get("absent").has_value());
    plain.set("a", 0);
    // A stored 0 must differ from an absent key, hence the check for presence before the value.
    ASSERT_TRUE(plain.get("a").has_value());
    EXPECT_EQ(*plain.get("a"), 0);
    plain.set("a", 2);
    EXPECT_EQ(*plain.get("a"), 2);
    EXPECT_TRUE(plain.contains("a"));
    EXPECT_EQ(plain.keys(), std::vector<std::string>{"a"});
    plain.clear();
    EXPECT_EQ(plain.size(), 0u);

    using Item = std::shared_ptr<std::string>;
    kivSafeMap<std::u16string, std::vector<Item>> lists;
    Item x = std::make_shared<std::string>("x"), y = std::make_shared<std::string>("y");
    Item twin = std::make_shared<std::string>("x"); // equal text, another object
    EXPECT_TRUE(lists.getVector(u"k").empty());
    lists.append(u"k", x);
    lists.append(u"k", y);
    lists.append(u"k", x);
    EXPECT_EQ(lists.getVector(u"k").size(), 3u);

    EXPECT_TRUE(lists.removeElement(u"k", twin)); // not in the vector: unchanged, still true
    EXPECT_EQ(lists.getVector(u"k").size(), 3u);
    // Removes both entries of x from x, y, x, not just the first.
    EXPECT_TRUE(lists.removeElement(u"k", x));
    EXPECT_EQ(lists.getVector(u"k"), std::vector<Item>{y});
    EXPECT_TRUE(lists.removeElement(u"k", y));
    EXPECT_FALSE(lists.contains(u"k")); // the last element erases the key
    EXPECT_FALSE(lists.removeElement(u"k", y));
}

TEST(SafeMap, SeveralWritersAndReaders) {
    kivSafeMap<std::string, std::vector<int>> map;
    const int writers = 4, perWriter = 500;
    std::atomic<bool> stop{false}, wrong{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            // Writers 0 and 2 share "k0", 1 and 3 share "k1", so each list is changed by two
            // threads at once.
            const std::string key = "k" + std::to_string(w % 2);
            for (int i = 0; i < perWriter; ++i) {
                map.append(key, w * perWriter + i);
                // Each odd step removes the writer's own previous item: writer 1 at i = 3 appends
                // 503 and removes 502. That item is already in, so the other writer's timing does
                // not matter.
                if (i % 2) map.removeElement(key, w * perWriter + i - 1);
            }
        });
    }
    std::thread reader([&] {
        while (!stop) {
            // The keys are a snapshot; a key erased before getVector reads it gives an empty list,
            // which passes.
            for (const auto &key : map.keys()) {
                for (int v : map.getVector(key))
                    if (v < 0 || v >= writers * perWriter) wrong = true;
            }
        }
    });
    for (auto &t : threads)
        t.join();
    stop = true;
    reader.join();
    EXPECT_FALSE(wrong);
    size_t left = map.getVector("k0").size() + map.getVector("k1").size();
    EXPECT_EQ(left, size_t(writers * perWriter / 2)); // every even-numbered item was removed
    for (const auto &key : map.keys())
        for (int v : map.getVector(key))
            EXPECT_EQ(v % 2, 1);
}

namespace {
std::vector<uint64_t> released;
// The callback receives only the value, so it records into a file-level vector that the test has
// to clear first.
void recordRelease(uint64_t value) {
    released.push_back(value);
}
} // namespace

TEST(StringMap, InsertsZeroAndReleases) {
    released.clear();
    {
        kivStringMap map(recordRelease);
        EXPECT_FALSE(map.contains("a"));
        // Reading an absent key through the brackets inserts it with 0, so the contains check
        // before it has to come first.
        EXPECT_EQ(map["a"], 0u);
        EXPECT_TRUE(map.contains("a"));
        map["a"] += 5;
        map["b"] = 9;
        EXPECT_EQ(map["a"], 5u);
        EXPECT_EQ(map.size(), 2u);
    }
    // Sorted because the order of release is not part of what is tested; the values are the last
    // ones held, 5 and 9.
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (std::vector<uint64_t>{5, 9}));
    {
        // With no callback given, leaving the scope with an entry still inside must simply pass.
        kivStringMap noCallback;
        noCallback["x"] = 1;
    }
}
