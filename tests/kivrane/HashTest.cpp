/*
 * Checks a hash table that stores caller-owned pointers under text keys, with the hash, comparison
 * and release functions supplied as callbacks. Most tests create a table, insert addresses of
 * local items, take some out again and free the table while the items are still alive. Passing no
 * hash function is allowed, whereas bucketFromKey lets a test fix the bucket order that popping
 * and iteration depend on. The release callback records into a global list, which the test using
 * it clears first.
 */
#include "KivraneHash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Item {
    std::string key;
};

// Nonzero means equal. The table hands back the stored pointer untyped, so everything inserted
// with this callback must be an Item.
int sameKey(const char *key, void *item) {
    return static_cast<Item *>(item)->key == key;
}

// Keys are "<bucket>:<name>", so a test chooses where an item lands.
uint32_t bucketFromKey(const char *key) {
    // strtoul stops at the colon, so "5:x" gives 5. The tests keep to 0 to 7 with 8 buckets, so
    // the number is the bucket itself.
    return uint32_t(strtoul(key, nullptr, 10));
}

// Global because the release callback receives only the item and has no context argument.
std::vector<void *> releasedItems;
void recordRelease(void *item) {
    releasedItems.push_back(item);
}

} // namespace

TEST(Hash, Djb2) {
    // A null key hashes like an empty one, to the starting value.
    EXPECT_EQ(kivHashDjb2(nullptr), 5381u);
    EXPECT_EQ(kivHashDjb2(""), 5381u);
    EXPECT_EQ(kivHashDjb2("a"), 5381u * 33 + 97);
    // With signed characters the byte would be added as -1 and give 177572 instead of 177828.
    EXPECT_EQ(kivHashDjb2("\xff"), 5381u * 33 + 255); // bytes are unsigned
    // 32-bit wrap-around.
    uint32_t h = 5381;
    for (char c : std::string("a long key that overflows 32 bits"))
        h = h * 33 + uint8_t(c);
    EXPECT_EQ(kivHashDjb2("a long key that overflows 32 bits"), h);
}

TEST(Hash, BucketCountIsAPowerOfTwo) {
    struct Case {
        uint64_t requested, buckets;
    };
    // Sizes are rounded up to a power of two, with 2 as the least: 0 becomes 2, 3 becomes 4, and
    // 1000 becomes 1024, while exact powers stay as they are.
    for (Case c : {Case{0, 2}, Case{1, 2}, Case{2, 2}, Case{3, 4}, Case{1000, 1024}, Case{1024, 1024},
                   Case{65536, 65536}}) {
        KIV_HASH *table = kivHashCreate("SIZE", c.requested, nullptr, sameKey, nullptr);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(kivHashBucketCount(table), c.buckets) << c.requested;
        kivHashFree(table);
    }
    EXPECT_EQ(kivHashCreate("NO_COMPARE", 8, nullptr, nullptr, nullptr), nullptr);
}

TEST(Hash, InsertIfAbsentAndRemove) {
    KIV_HASH *table = kivHashCreate("OPENSSL_INIT", 1024, nullptr, sameKey, nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_STREQ(kivHashName(table), "OPENSSL_INIT");
    // The first two have equal keys but different addresses, so the pointer returned later tells
    // which one the table holds.
    Item first{"job-1"}, again{"job-1"}, other{"job-2"};
    EXPECT_EQ(kivHashInsert(table, "job-1", &first), 1);
    // A taken key gives 0 and leaves the count alone.
    EXPECT_EQ(kivHashInsert(table, "job-1", &again), 0);
    EXPECT_EQ(kivHashCount(table), 1u);
    EXPECT_EQ(kivHashInsert(table, "job-2", &other), 1);
    EXPECT_EQ(kivHashRemove(table, "job-3"), nullptr);
    EXPECT_EQ(kivHashCount(table), 2u);
    EXPECT_EQ(kivHashRemove(table, "job-1"), &first); // the one inserted first stays the holder
    EXPECT_EQ(kivHashRemove(table, "job-1"), nullptr);
    EXPECT_EQ(kivHashInsert(table, "job-1", &again), 1);
    EXPECT_EQ(kivHashCount(table), 2u);
    kivHashFree(table);

    // Each call accepts a null table and returns its empty result; lock and unlock must simply
    // return.
    EXPECT_EQ(kivHashInsert(nullptr, "k", &first), 0);
    EXPECT_EQ(kivHashRemove(nullptr, "k"), nullptr);
    EXPECT_EQ(kivHashPopAny(nullptr), nullptr);
    EXPECT_EQ(kivHashCount(nullptr), 0u);
    EXPECT_EQ(kivHashFree(nullptr), 0);
    kivHashLock(nullptr);
    kivHashUnlock(nullptr);
}

TEST(Hash, PopAnyTakesTheLowestBucketFirst) {
    // The item for bucket 5 goes in first and still comes out second, so the order is by bucket,
    // not by insertion.
    KIV_HASH *table = kivHashCreate("POP", 8, bucketFromKey, sameKey, nullptr);
    Item five{"5:x"}, two{"2:y"};
    kivHashInsert(table, five.key.c_str(), &five);
    kivHashInsert(table, two.key.c_str(), &two);
    EXPECT_EQ(kivHashPopAny(table), &two);
    EXPECT_EQ(kivHashPopAny(table), &five);
    EXPECT_EQ(kivHashPopAny(table), nullptr);
    EXPECT_EQ(kivHashCount(table), 0u);
    kivHashFree(table);
}

TEST(Hash, IterationVisitsEveryItemOnce) {
    // Buckets: 0 {a}, 1 {c, b} (newest first), 3 {d}, 7 {e}.
    std::vector<Item> items = {{"0:a"}, {"1:b"}, {"1:c"}, {"3:d"}, {"7:e"}};
    struct Case {
        const char *name;
        std::vector<std::string> removed; // keys removed at the cursor when visited
    };
    const Case cases[] = {
        {"none", {}},
        {"all", {"0:a", "1:b", "1:c", "3:d", "7:e"}},
        {"first of a bucket after a kept bucket", {"1:c"}},
        {"second of a bucket", {"1:b"}},
        {"lone node of a middle bucket", {"3:d"}},
        {"last", {"7:e"}},
    };
    for (const Case &c : cases) {
        KIV_HASH *table = kivHashCreate("ITER", 8, bucketFromKey, sameKey, nullptr);
        for (Item &item : items)
            ASSERT_EQ(kivHashInsert(table, item.key.c_str(), &item), 1);
        std::map<std::string, int> visits;
        // The lock is held for the whole walk, since the cursor points at a node between calls. A
        // null cursor starts the walk, and it is null again at the end.
        kivHashLock(table);
        KIV_NODE *cursor = nullptr;
        while (void *raw = kivHashNext(table, &cursor)) {
            auto *item = static_cast<Item *>(raw);
            visits[item->key]++;
            for (const std::string &key : c.removed) {
                if (key == item->key) {
                    // Removal returns the item and adjusts the cursor so that the next call
                    // continues with the following item. A wrong adjustment would show below as an
                    // item visited twice or missed.
                    EXPECT_EQ(kivHashRemoveAtCursor(table, &cursor), item) << c.name;
                }
            }
        }
        EXPECT_EQ(cursor, nullptr);
        kivHashUnlock(table);
        EXPECT_EQ(visits.size(), items.size()) << c.name;
        for (auto &[key, n] : visits)
            EXPECT_EQ(n, 1) << c.name << ": " << key;
        EXPECT_EQ(kivHashCount(table), items.size() - c.removed.size()) << c.name;
        for (const std::string &key : c.removed)
            EXPECT_EQ(kivHashRemove(table, key.c_str()), nullptr) << c.name;
        kivHashFree(table);
    }
}

TEST(Hash, FreeReleasesTheItemsLeft) {
    releasedItems.clear();
    KIV_HASH *table = kivHashCreate("UDM_ASPERA_UPLOAD", 8192, nullptr, sameKey, recordRelease);
    Item a{"a"}, b{"b"}, c{"c"};
    kivHashInsert(table, "a", &a);
    kivHashInsert(table, "b", &b);
    kivHashInsert(table, "c", &c);
    EXPECT_EQ(kivHashRemove(table, "b"), &b);
    // One of the two remaining items, whichever comes first by hash. That leaves exactly one for
    // the release callback.
    EXPECT_EQ(kivHashPopAny(table) != nullptr, true);
    EXPECT_TRUE(releasedItems.empty()); // taken out, not released
    EXPECT_EQ(kivHashFree(table), 1);
    EXPECT_EQ(releasedItems.size(), 1u);
}
