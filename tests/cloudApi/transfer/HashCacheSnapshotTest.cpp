// A hash cache's rows as one pass reads them: every row added is found with
// what it held, however many rows the reader said were coming.
#include "transfer/cloudApiHashCacheSnapshot.h"

#include "KivraneEncrypt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <string>
#include <thread>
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

// A key of the given bytes: 0 to 3 (where a look-up starts), 4 to 7 (the
// slot's tag) and 8 to 19, the last made from `rest`.
std::string keyOf(uint32_t first, uint32_t tag, uint64_t rest) {
    char hex[41];
    snprintf(hex, sizeof hex, "%08X%08X%08X%016llX", first, tag, uint32_t(rest >> 32 ^ 0x5A5A5A5A),
             static_cast<unsigned long long>(rest * 0x9E3779B97F4A7C15ull));
    return hex;
}

// The process's anonymous memory present now, in KiB; -1 when unknown.
long anonymousKiB() {
    FILE *status = fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, status))
        if (sscanf(line, "RssAnon: %ld kB", &kib) == 1) break;
    fclose(status);
    return kib;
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
            EXPECT_GE(slotsAfterFirst, KRV_HASH_CACHE_SNAPSHOT::slotsFor(c.reserved + 1));
            EXPECT_GE(snapshot.slots(), KRV_HASH_CACHE_SNAPSHOT::slotsFor(c.added));
            EXPECT_GE(snapshot.slots(), c.added + c.added / 4);
        }
        for (size_t i = 0; i < c.added; ++i) {
            const std::string path = "/p/" + std::to_string(i);
            const KRV_HASH_CACHE_SNAPSHOT::Row *row = snapshot.find(keyOf(path));
            ASSERT_NE(row, nullptr) << i;
            // The key's bytes find what its text finds.
            uint8_t digest[KRV_HASH_CACHE_SNAPSHOT::kDigestBytes];
            ASSERT_TRUE(kivEncryptSha1(path.data(), path.size(), digest));
            EXPECT_EQ(snapshot.find(KRV_HASH_CACHE_SNAPSHOT::probeOf(digest)), row) << i;
            EXPECT_TRUE(row->hasSha1());
            EXPECT_EQ(row->sha1Text(), keyOf("content " + std::to_string(i)));
            EXPECT_EQ(row->modTime, uint32_t(timeOf(i)));
            EXPECT_EQ(row->size(), int64_t(i) * 7);
        }
        EXPECT_EQ(snapshot.find(keyOf("/p/absent")), nullptr);
        uint8_t absent[KRV_HASH_CACHE_SNAPSHOT::kDigestBytes];
        ASSERT_TRUE(kivEncryptSha1("/p/absent", 9, absent));
        EXPECT_EQ(snapshot.find(KRV_HASH_CACHE_SNAPSHOT::probeOf(absent)), nullptr);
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
            EXPECT_EQ(got->hasSha1(), want->hasSha1()) << g.key;
            if (want->hasSha1()) {
                EXPECT_EQ(got->sha1Text(), want->sha1Text()) << g.key;
            }
            EXPECT_EQ(got->modTime, want->modTime) << g.key;
            EXPECT_EQ(got->size(), want->size()) << g.key;
            // A key read once for its look-ups finds the same row.
            const KRV_HASH_CACHE_SNAPSHOT::Probe probe = KRV_HASH_CACHE_SNAPSHOT::probeOf(g.key);
            filled.fetchAhead(probe);
            filled.fetchRowAhead(probe);
            EXPECT_EQ(filled.find(probe), got) << g.key;
        }
    }
}

// Keys that share what a look-up compares first (where it starts, the slot's
// tag, the bytes a row keeps) are each found with their own row, and keys
// beside them that are not in are not found, however full the slots are.
TEST(HashCacheSnapshot, KeysAlikeInPartAreToldApart) {
    auto keys = [](size_t count, auto make) {
        std::vector<std::string> made;
        for (size_t i = 0; i < count; ++i)
            made.push_back(make(uint32_t(i)));
        return made;
    };
    auto spread = [](uint32_t i) { return keyOf("/spread/" + std::to_string(i)); };
    const struct {
        const char *name;
        size_t reserved;
        std::vector<std::string> in, out;
    } cases[] = {
        {"apart only in the tag", 0, keys(300, [](uint32_t i) { return keyOf(0x12345678u, i, 7); }),
         keys(20, [](uint32_t i) { return keyOf(0x12345678u, 1000 + i, 7); })},
        {"apart only in the bytes a row keeps, one tag",
         0,
         keys(300, [](uint32_t i) { return keyOf(0x12345678u, 0xAAAAu, i); }),
         {keyOf(0x12345678u, 0xAAAAu, 300), keyOf(0x12345679u, 0xAAAAu, 0), keyOf(0x02345678u, 0xAAAAu, 1),
          keyOf(0x12345678u, 0xAAAAu, uint64_t(1) << 40)}},
        {"one start for all, past the last slot",
         0,
         keys(500, [](uint32_t i) { return keyOf(0xFFFFFFFFu, i % 7, i); }),
         {keyOf(0xFFFFFFFFu, 0, 1), keyOf(0xFFFFFFFFu, 7, 0), keyOf(0, 0, 0), keyOf(0xFFFFFFFFu, 1, 500)}},
        {"a full table, one cluster and spread keys", 1000,
         [&] {
             std::vector<std::string> made = keys(200, [](uint32_t i) { return keyOf(0x80000000u, i, i); });
             for (const std::string &key : keys(800, spread))
                 made.push_back(key);
             return made;
         }(),
         [&] {
             std::vector<std::string> made =
                 keys(50, [](uint32_t i) { return keyOf(0x80000000u, i, i + 1); });
             for (uint32_t i = 0; i < 50; ++i)
                 made.push_back(spread(5000 + i));
             return made;
         }()},
        {"many rows, grown from none", 0, keys(40000, spread),
         keys(2000, [](uint32_t i) { return keyOf("/absent/" + std::to_string(i)); })},
        {"many rows, reserved", 40000, keys(40000, spread),
         keys(2000, [](uint32_t i) { return keyOf("/absent/" + std::to_string(i)); })},
        {"as many rows as the first slots made", 0, keys(1024, spread),
         keys(200, [&](uint32_t i) { return spread(9000 + i); })},
        {"more rows than reserved", 100, keys(5000, spread),
         keys(200, [&](uint32_t i) { return spread(9000 + i); })},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KRV_HASH_CACHE_SNAPSHOT snapshot;
        snapshot.reserve(c.reserved);
        for (size_t i = 0; i < c.in.size(); ++i)
            ASSERT_TRUE(
                snapshot.add(c.in[i].c_str(), keyOf(std::to_string(i)).c_str(), int64_t(i), int64_t(i)))
                << c.in[i];
        ASSERT_EQ(snapshot.size(), c.in.size());
        // Never full: a key not in ends its probe at an empty slot.
        ASSERT_GE(snapshot.slots(), c.in.size() + c.in.size() / 4);
        for (size_t i = 0; i < c.in.size(); ++i) {
            EXPECT_FALSE(snapshot.add(c.in[i].c_str(), nullptr, 0, 0)) << "in already: " << c.in[i];
            const KRV_HASH_CACHE_SNAPSHOT::Probe probe = KRV_HASH_CACHE_SNAPSHOT::probeOf(c.in[i]);
            snapshot.fetchRowAhead(probe);
            const KRV_HASH_CACHE_SNAPSHOT::Row *row = snapshot.find(probe);
            ASSERT_NE(row, nullptr) << c.in[i];
            EXPECT_EQ(row->sha1Text(), keyOf(std::to_string(i))) << c.in[i];
            EXPECT_EQ(row->size(), int64_t(i)) << c.in[i];
        }
        for (const std::string &key : c.out) {
            EXPECT_EQ(snapshot.find(key), nullptr) << key;
            snapshot.fetchRowAhead(KRV_HASH_CACHE_SNAPSHOT::probeOf(key));
        }
        ASSERT_EQ(snapshot.size(), c.in.size());
    }
}

// A row gives back the size and hash it was given, the largest size a table
// stores included; a row without a usable hash, or with a size no file has,
// never offers one.
TEST(HashCacheSnapshot, ARowKeepsItsSizeAndWhetherItHasAHash) {
    const std::string hash = keyOf("content");
    const struct {
        int64_t size;
        const char *sha1;
        bool hasSha1;
    } cases[] = {
        {0, hash.c_str(), true},
        {1, nullptr, false},
        {0, "", false},
        {INT64_MAX, hash.c_str(), true},
        {INT64_MAX, nullptr, false},
        {int64_t(1) << 62, hash.c_str(), true},
        {-1, hash.c_str(), false},
        {INT64_MIN, hash.c_str(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) +
                     (c.sha1 ? ", hash " + std::string(c.sha1) : ", no hash"));
        KRV_HASH_CACHE_SNAPSHOT snapshot;
        const std::string key = keyOf("/p/size");
        ASSERT_TRUE(snapshot.add(key.c_str(), c.sha1, 5, c.size));
        const KRV_HASH_CACHE_SNAPSHOT::Row *row = snapshot.find(key);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->hasSha1(), c.hasSha1);
        if (c.size >= 0) {
            EXPECT_EQ(row->size(), c.size);
        }
        EXPECT_EQ(row->modTime, 5u);
        if (c.hasSha1) {
            EXPECT_EQ(row->sha1Text(), hash);
        }
    }
}

// A snapshot's megabytes go back to the system when it is freed: kept in a
// heap, they would stay present for the rest of the process.
TEST(HashCacheSnapshot, ItsPagesGoBackWhenItIsFreed) {
    const size_t rows = 200000; // about 12 MB
    std::vector<std::string> keys;
    for (size_t i = 0; i < rows; ++i)
        keys.push_back(keyOf("/p/" + std::to_string(i)));
    const std::string hash = keyOf("content");
    const long before = anonymousKiB();
    ASSERT_GT(before, 0);
    long filled;
    {
        KRV_HASH_CACHE_SNAPSHOT snapshot;
        snapshot.reserve(rows);
        for (const std::string &key : keys)
            ASSERT_TRUE(snapshot.add(key.c_str(), hash.c_str(), 1, 1));
        filled = anonymousKiB();
        ASSERT_NE(snapshot.find(keys.back()), nullptr);
    }
    const long after = anonymousKiB();
    EXPECT_GT(filled - before, 9 * 1024) << "the rows are present while it lives";
    // Less than a quarter stays (an address sanitizer keeps an eighth of it as its shadow).
    EXPECT_LT(after - before, (filled - before) / 4)
        << "filled " << filled - before << " KiB, left " << after - before << " KiB";
}

// Keys left out (rows of other projects) are always told as left out, rows
// kept are found as ever, and few keys of neither are taken for left out.
TEST(HashCacheSnapshot, KeysLeftOutAreAlwaysToldAndFewOthersAre) {
    const struct {
        const char *name;
        size_t reserved, kept, leftOut;
        double mostOthers; // of the keys in neither, at most this share taken for left out
    } cases[] = {
        {"none left out", 1000, 1000, 0, 0.0},
        {"one left out", 0, 10, 1, 0.01},
        {"as many as reserved", 30000, 10000, 20000, 0.01},
        {"more than reserved", 1000, 100, 30000, 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KRV_HASH_CACHE_SNAPSHOT snapshot;
        snapshot.reserve(c.reserved);
        const std::string hash = keyOf("content");
        for (size_t i = 0; i < c.kept; ++i)
            ASSERT_TRUE(snapshot.add(keyOf("/kept/" + std::to_string(i)).c_str(), hash.c_str(), 1, 1));
        for (size_t i = 0; i < c.leftOut; ++i)
            ASSERT_TRUE(snapshot.leaveOut(keyOf("/other/" + std::to_string(i)).c_str()));
        EXPECT_FALSE(snapshot.leaveOut("not a key"));
        for (size_t i = 0; i < c.kept; ++i) {
            const std::string key = keyOf("/kept/" + std::to_string(i));
            ASSERT_NE(snapshot.find(key), nullptr) << key;
        }
        for (size_t i = 0; i < c.leftOut; ++i) {
            const std::string key = keyOf("/other/" + std::to_string(i));
            EXPECT_EQ(snapshot.find(key), nullptr) << key;
            ASSERT_TRUE(snapshot.leftOut(KRV_HASH_CACHE_SNAPSHOT::probeOf(key))) << key;
        }
        size_t taken = 0;
        const size_t others = 20000;
        for (size_t i = 0; i < others; ++i)
            taken +=
                snapshot.leftOut(KRV_HASH_CACHE_SNAPSHOT::probeOf(keyOf("/neither/" + std::to_string(i))));
        EXPECT_LE(double(taken), c.mostOthers * others) << taken << " of " << others;
        EXPECT_FALSE(snapshot.leftOut(KRV_HASH_CACHE_SNAPSHOT::probeOf("not a key")));
    }
}

namespace {

// The values row `i` of the take tests holds.
struct TakeFixture {
    std::vector<std::string> keys;
    std::string hash = keyOf("content");
    KRV_HASH_CACHE_SNAPSHOT snapshot;

    explicit TakeFixture(size_t rows) {
        snapshot.reserve(rows);
        for (size_t i = 0; i < rows; ++i) {
            keys.push_back(keyOf("/take/" + std::to_string(i)));
            EXPECT_TRUE(snapshot.add(keys.back().c_str(), hash.c_str(), timeOf(i), int64_t(i)));
        }
        snapshot.giveBackTaken();
    }
    KRV_HASH_CACHE_SNAPSHOT::Taken take(size_t i, KRV_HASH_CACHE_SNAPSHOT::Row &row) const {
        return snapshot.take(KRV_HASH_CACHE_SNAPSHOT::probeOf(keys[i]), row);
    }
    // Whether a row taken as row `i` holds its values (read without allocating:
    // the memory test below counts the pages the process holds).
    bool holds(const KRV_HASH_CACHE_SNAPSHOT::Row &row, size_t i) const {
        char sha1[KRV_HASH_CACHE_SNAPSHOT::kKeyLength + 1];
        row.sha1Hex(sha1);
        return row.modTime == uint32_t(timeOf(i)) && row.size() == int64_t(i) && row.hasSha1() &&
               hash == sha1;
    }
};

} // namespace

// Rows taken come out as they went in; a block goes back once every row in
// it was taken (a row taken twice counts once), and a key of it is then told
// so rather than missing.
TEST(HashCacheSnapshot, TakenBlocksGoBackAndTheirKeysAreToldSo) {
    using Taken = KRV_HASH_CACHE_SNAPSHOT::Taken;
    const size_t rows = 20000, block = 4096; // the snapshot's rows a block
    TakeFixture fixture(rows);
    KRV_HASH_CACHE_SNAPSHOT::Row row;
    const long before = anonymousKiB();
    ASSERT_GT(before, 0);
    for (size_t i = 0; i < rows / 2; ++i) {
        ASSERT_EQ(fixture.take(i, row), Taken::Row) << i;
        ASSERT_TRUE(fixture.holds(row, i)) << i;
    }
    // The second block but its last row, twice over.
    for (size_t pass = 0; pass < 2; ++pass)
        for (size_t i = rows / 2; i < rows / 2 + block; ++i)
            if (i != 3 * block - 1) {
                ASSERT_EQ(fixture.take(i, row), Taken::Row) << i;
            }
    const long after = anonymousKiB();

    const struct {
        const char *name;
        size_t row;
        Taken expected;
    } cases[] = {
        {"first row of a block all taken", 0, Taken::GivenBack},
        {"last row of a block all taken", 2 * block - 1, Taken::GivenBack},
        {"taken, in a block with rows left", rows / 2 - 1, Taken::Row},
        {"the row a block waits for", 3 * block - 1, Taken::Row},
        {"never taken", rows - 1, Taken::Row},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fixture.take(c.row, row), c.expected);
        if (c.expected == Taken::Row) {
            EXPECT_TRUE(fixture.holds(row, c.row));
        }
    }
    EXPECT_EQ(fixture.snapshot.take(KRV_HASH_CACHE_SNAPSHOT::probeOf(keyOf("/not/in")), row), Taken::None);
    EXPECT_EQ(fixture.snapshot.take(KRV_HASH_CACHE_SNAPSHOT::probeOf("not a key"), row), Taken::None);
#ifndef __SANITIZE_THREAD__
    // Two blocks of 192 KiB went back while the rows were taken (the thread
    // sanitizer's own records of the reads outweigh them).
    EXPECT_LE(after - before, -300) << "before " << before << " KiB, after " << after << " KiB";
#endif
}

// Takers side by side, each taking every key: each gets the row's values or
// is told its block went back, never a key missing or a row read as it went;
// the first taker of every row gets the row.
TEST(HashCacheSnapshot, TakersSideBySideGetTheRowOrHearItWentBack) {
    using Taken = KRV_HASH_CACHE_SNAPSHOT::Taken;
    const size_t rows = 40000, takers = 4;
    TakeFixture fixture(rows);
    std::vector<std::atomic<uint32_t>> gotRow(rows);
    std::atomic<size_t> wrong{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < takers; ++t)
        threads.emplace_back([&, t] {
            KRV_HASH_CACHE_SNAPSHOT::Row row;
            // Each taker walks the rows from its own start, so that takers meet in every block.
            for (size_t n = 0; n < rows; ++n) {
                const size_t i = (n + t * 997) % rows;
                const Taken taken = fixture.take(i, row);
                if (taken == Taken::Row && fixture.holds(row, i))
                    gotRow[i].fetch_add(1);
                else if (taken != Taken::GivenBack)
                    wrong.fetch_add(1);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0u);
    size_t never = 0;
    for (const std::atomic<uint32_t> &count : gotRow)
        never += count.load() == 0;
    EXPECT_EQ(never, 0u);
}
