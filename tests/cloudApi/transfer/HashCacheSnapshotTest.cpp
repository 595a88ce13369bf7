// A hash cache's rows as one pass reads them: every row added is found with
// what it held, however many rows the reader said were coming.
#include "transfer/cloudApiHashCacheSnapshot.h"

#include "KivraneEncrypt.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// A cache key as the table holds it: the upper-case hex SHA-1 of a path.
std::string keyOf(const std::string &text) {
    char hex[41];
    std::string key = kivEncryptSha1Hex(text.data(), text.size(), hex, sizeof hex);
    for (char &c : key)
        c = char(toupper(static_cast<unsigned char>(c)));
    return key;
}

// A time past 32 bits: a row keeps the low 32 bits, as files' times are compared.
int64_t timeOf(size_t i) {
    return (int64_t(i % 3) << 32) | int64_t(1000 + i);
}

} // namespace

TEST(HashCacheSnapshot, RowsAreFoundWhateverWasReserved) {
    const struct {
        size_t reserved, added;
    } cases[] = {{0, 0}, {0, 5000}, {5000, 5000}, {100, 5000}, {5000, 10}, {70000, 70000}};
    for (const auto &c : cases) {
        SCOPED_TRACE("reserved " + std::to_string(c.reserved) + ", added " + std::to_string(c.added));
        KRV_HASH_CACHE_SNAPSHOT snapshot;
        snapshot.reserve(c.reserved);
        EXPECT_EQ(snapshot.slots(), 0u) << "a reservation allocates nothing";
        size_t slotsAfterFirst = 0;
        for (size_t i = 0; i < c.added; ++i) {
            ASSERT_TRUE(snapshot.add(keyOf("/p/" + std::to_string(i)).c_str(),
                                     keyOf("content " + std::to_string(i)).c_str(), timeOf(i),
                                     int64_t(i) * 7))
                << i;
            if (i == 0) slotsAfterFirst = snapshot.slots();
        }
        ASSERT_EQ(snapshot.size(), c.added);
        if (c.added) {
            // The first row made every slot the reserved rows take: none was grown since.
            if (c.added <= c.reserved) {
                EXPECT_EQ(snapshot.slots(), slotsAfterFirst);
            }
            EXPECT_GE(slotsAfterFirst, 2 * (c.reserved + 1));
            EXPECT_GE(snapshot.slots(), 2 * c.added);
        }
        for (size_t i = 0; i < c.added; ++i) {
            const KRV_HASH_CACHE_SNAPSHOT::Row *row = snapshot.find(keyOf("/p/" + std::to_string(i)));
            ASSERT_NE(row, nullptr) << i;
            EXPECT_TRUE(row->hasSha1);
            EXPECT_EQ(row->sha1Text(), keyOf("content " + std::to_string(i)));
            EXPECT_EQ(row->modTime, uint32_t(timeOf(i)));
            EXPECT_EQ(row->size, int64_t(i) * 7);
        }
        EXPECT_EQ(snapshot.find(keyOf("/p/absent")), nullptr);
    }
}

// A bulk read fills its snapshot a few rows behind: it must hold what adding
// the same rows one by one holds, the first row of a key standing, however
// far apart a key's rows lie and whether or not the slots grow on the way.
TEST(HashCacheSnapshot, AFillerHoldsWhatAddingRowByRowHolds) {
    struct Given {
        std::string key, sha1;
        int64_t modTime, size;
    };
    auto row = [](size_t i) {
        return Given{keyOf("/p/" + std::to_string(i)), keyOf("content " + std::to_string(i)), timeOf(i),
                     int64_t(i) * 3};
    };
    auto rows = [&](size_t count) {
        std::vector<Given> made;
        for (size_t i = 0; i < count; ++i)
            made.push_back(row(i));
        return made;
    };
    // Rows 0..n, then a row of key 1 again with other values at the given distance.
    auto withRepeat = [&](size_t count, size_t at) {
        std::vector<Given> made = rows(count);
        Given again = row(1);
        again.sha1 = keyOf("later");
        again.size = 99;
        made.insert(made.begin() + std::ptrdiff_t(at), again);
        return made;
    };
    std::vector<Given> odd = rows(20);
    odd[3].key = "not a key";
    odd[5].key = std::string(odd[5].key).substr(0, 39);
    odd[7].key[0] = 'g';
    odd[9].sha1 = "short";
    odd[11].sha1.clear();
    const struct {
        const char *name;
        size_t reserved;
        std::vector<Given> given;
    } cases[] = {
        {"none", 0, {}},
        {"fewer than it keeps behind", 0, rows(3)},
        {"slots growing", 0, rows(5000)},
        {"reserved", 5000, rows(5000)},
        {"a key again close by", 0, withRepeat(30, 4)},
        {"a key again far off", 0, withRepeat(3000, 2500)},
        {"a key again as the last row", 0, withRepeat(30, 30)},
        {"a key again, both rows still kept behind at the end", 0, withRepeat(5, 5)},
        {"keys and hashes not of the cache's form", 0, odd},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KRV_HASH_CACHE_SNAPSHOT one, filled;
        one.reserve(c.reserved);
        filled.reserve(c.reserved);
        {
            KRV_HASH_CACHE_SNAPSHOT::Filler filler(filled);
            for (const Given &g : c.given) {
                const bool added = one.add(g.key.c_str(), g.sha1.c_str(), g.modTime, g.size);
                const bool taken = filler.add(g.key.c_str(), g.sha1.c_str(), g.modTime, g.size);
                // Only a key of another form is refused at once; a repeated key is dropped later.
                if (added) {
                    EXPECT_TRUE(taken) << g.key;
                }
            }
        }
        ASSERT_EQ(filled.size(), one.size());
        std::vector<Given> asked = c.given;
        asked.push_back(row(123456));
        for (const Given &g : asked) {
            const KRV_HASH_CACHE_SNAPSHOT::Row *want = one.find(g.key), *got = filled.find(g.key);
            ASSERT_EQ(got != nullptr, want != nullptr) << g.key;
            if (!want) continue;
            EXPECT_EQ(got->hasSha1, want->hasSha1) << g.key;
            if (want->hasSha1) {
                EXPECT_EQ(got->sha1Text(), want->sha1Text()) << g.key;
            }
            EXPECT_EQ(got->modTime, want->modTime) << g.key;
            EXPECT_EQ(got->size, want->size) << g.key;
            // A key read once for its look-ups finds the same row.
            const KRV_HASH_CACHE_SNAPSHOT::Probe probe = KRV_HASH_CACHE_SNAPSHOT::probeOf(g.key);
            filled.fetchAhead(probe);
            filled.fetchRowAhead(probe);
            EXPECT_EQ(filled.find(probe), got) << g.key;
        }
    }
}
