// A hash cache's rows as one pass reads them: every row added is found with
// what it held, however many rows the reader said were coming.
#include "transfer/cloudApiHashCacheSnapshot.h"

#include "KivraneEncrypt.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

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
