/*
 * Checks a fixed-size bit set used through a handle that the caller creates and destroys. Setting
 * a bit reports whether it was new, and the tests lean on that answer both to count additions and
 * to probe what a mask holds. The last test shares one mask between threads to show that setting a
 * bit and reporting it is a single atomic step.
 */
#include "KivraneBitMask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(BitMask, SizesAndWords) {
    struct Case {
        uint64_t bits;
        bool made;
        uint64_t words;
    };
    // Sizes from 1 to 0xFFFFF are accepted, and the word count is bits / 64 + 1. An exact multiple
    // therefore gets a further word: 63 bits take 1, 64 take 2.
    for (Case c : {Case{0, false, 0}, Case{0x100000, false, 0}, Case{1, true, 1}, Case{63, true, 1},
                   Case{64, true, 2}, Case{65, true, 2}, Case{0xFFFFF, true, 0xFFFFF / 64 + 1}}) {
        KIV_BITMASK *mask = kivBitMaskCreate(c.bits);
        EXPECT_EQ(mask != nullptr, c.made) << c.bits;
        // For the refused sizes the mask is null, and its word count must be 0.
        EXPECT_EQ(kivBitMaskWordCount(mask), c.words) << c.bits;
        kivBitMaskDestroy(mask);
    }
}

TEST(BitMask, SetReportsNewBits) {
    KIV_BITMASK *mask = kivBitMaskCreate(64);
    EXPECT_EQ(kivBitMaskSet(mask, 5), 1);
    EXPECT_EQ(kivBitMaskSet(mask, 5), 0);
    EXPECT_EQ(kivBitMaskCount(mask), 1u);
    // Bits are numbered from 0, so 64 is out of range although the mask's second word would have
    // room for it.
    EXPECT_EQ(kivBitMaskSet(mask, 64), 0);
    EXPECT_EQ(kivBitMaskSet(mask, 63), 1);
    EXPECT_EQ(kivBitMaskSet(mask, 0), 1);
    EXPECT_EQ(kivBitMaskCount(mask), 3u);
    kivBitMaskClearAll(mask);
    EXPECT_EQ(kivBitMaskCount(mask), 0u);
    EXPECT_EQ(kivBitMaskSet(mask, 5), 1);
    kivBitMaskDestroy(mask);

    EXPECT_EQ(kivBitMaskSet(nullptr, 1), 0);
    EXPECT_EQ(kivBitMaskCount(nullptr), 0u);
    kivBitMaskClearAll(nullptr);
    kivBitMaskDestroy(nullptr);
}

TEST(BitMask, Copy) {
    KIV_BITMASK *source = kivBitMaskCreate(200);
    KIV_BITMASK *destination = kivBitMaskCreate(200);
    KIV_BITMASK *other = kivBitMaskCreate(100);
    kivBitMaskSet(source, 3);
    kivBitMaskSet(source, 199);
    kivBitMaskSet(destination, 50);
    // A copy needs masks of equal size; 100 bits cannot take the contents of 200.
    EXPECT_EQ(kivBitMaskCopy(other, source), 0);
    EXPECT_EQ(kivBitMaskCopy(nullptr, source), 0);
    EXPECT_EQ(kivBitMaskCopy(destination, nullptr), 0);
    EXPECT_EQ(kivBitMaskCopy(destination, source), 1);
    EXPECT_EQ(kivBitMaskCount(destination), 2u);
    // Zero means that bit 199 was already set, so it came over with the copy.
    EXPECT_EQ(kivBitMaskSet(destination, 199), 0);
    EXPECT_EQ(kivBitMaskSet(destination, 50), 1); // the old bit is gone
    kivBitMaskDestroy(source);
    kivBitMaskDestroy(destination);
    kivBitMaskDestroy(other);
}

TEST(BitMask, EachBitIsNewForExactlyOneThread) {
    KIV_BITMASK *mask = kivBitMaskCreate(4096);
    std::atomic<int> added{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The four threads compete for the same bits. The sum reaches exactly 4096 only if one
            // thread gets 1 for a bit and the other three get 0; a race between test and set would
            // raise it.
            for (uint64_t bit = 0; bit < 4096; ++bit)
                added += kivBitMaskSet(mask, bit);
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(added.load(), 4096);
    EXPECT_EQ(kivBitMaskCount(mask), 4096u);
    kivBitMaskDestroy(mask);
}
