// The rows of a hash cache as one pass reads them: whatever room was made
// for them first, every row added is found with what it held, the first row
// of a key stands, and a key not added or not of the cache's form is not found.
#include "transfer/cloudApiHashCacheSnapshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The upper-case hex SHA-1-like text of a number (40 digits).
std::string hexOf(uint32_t number, uint32_t salt) {
    char text[41];
    snprintf(text, sizeof text, "%08X%08X%08X%08X%08X", number * 2654435761u, salt, number, ~number, salt ^ number);
    return text;
}

} // namespace

TEST(HashCacheSnapshot, EveryRowIsFoundWhateverRoomWasMadeFirst) {
    const uint32_t kRows = 5000;
    struct Case {
        const char *name;
        size_t reserved;
    } cases[] = {{"none", 0}, {"too little", 100}, {"exactly", kRows}, {"far more", 40 * kRows}};
    for (const Case &c : cases) {
        KRV_HASH_CACHE_SNAPSHOT snapshot;
        snapshot.reserve(c.reserved);
        for (uint32_t i = 0; i < kRows; ++i)
            ASSERT_TRUE(snapshot.add(hexOf(i, 1).c_str(), i % 10 ? hexOf(i, 2).c_str() : "not a hash", i, 4096 + i))
                << c.name << " " << i;
        snapshot.reserve(10 * kRows); // too late: nothing is moved or lost
        EXPECT_FALSE(snapshot.add(hexOf(7, 1).c_str(), hexOf(7, 3).c_str(), 1, 1)) << c.name;
        EXPECT_FALSE(snapshot.add("not a key", hexOf(7, 3).c_str(), 1, 1)) << c.name;
        EXPECT_EQ(snapshot.size(), kRows) << c.name;
        for (uint32_t i = 0; i < kRows; ++i) {
            const KRV_HASH_CACHE_SNAPSHOT::Row *row = snapshot.find(hexOf(i, 1));
            ASSERT_NE(row, nullptr) << c.name << " " << i;
            EXPECT_EQ(row->modTime, int64_t(i));
            EXPECT_EQ(row->size, int64_t(4096 + i));
            EXPECT_EQ(row->hasSha1, i % 10 != 0);
            if (row->hasSha1) {
                EXPECT_EQ(row->sha1Text(), hexOf(i, 2)) << c.name << " " << i; // the first stands
            }
        }
        EXPECT_EQ(snapshot.find(hexOf(kRows, 1)), nullptr) << c.name;
        EXPECT_EQ(snapshot.find("short"), nullptr) << c.name;
    }
}
