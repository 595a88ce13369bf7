#include "KivraneMemory.h"
#include "KivraneProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <malloc.h>
#include <thread>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Present when the process runs under a sanitizer (this file itself is built without one).
extern "C" void __asan_init(void) __attribute__((weak));
extern "C" void __tsan_init(void) __attribute__((weak));

namespace {

bool sanitizedProcess() {
    return __asan_init != nullptr || __tsan_init != nullptr;
}

} // namespace

TEST(Memory, ZeroSizeMallocReportsWithCallersPlace) {
    CaptureStdout();
    EXPECT_EQ(kivMemoryMalloc(0, "job", 12), nullptr);
    EXPECT_EQ(GetCapturedStdout(), "MEMORY_WATCH: Error: Attempt to MALLOC ZERO size buffer by job:12\n\n");
}

TEST(Memory, MallocIsZeroFilled) {
    auto *block = static_cast<unsigned char *>(KIV_MALLOC(4096));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(block[i], 0) << i;
    EXPECT_EQ(KIV_FREE(block), 1);
}

TEST(Memory, MisuseIsReportedAndAnsweredWithFailure) {
    struct Case {
        const char *name;
        long (*call)();
        long expected;
        const char *report;
    };
    const Case cases[] = {
        {"free null", [] { return long(kivMemoryFree(nullptr, "f.c", 3)); }, 0,
         "MEMORY_WATCH: Error: Attempt to FREE NULL buffer by f.c:3\n\n"},
        {"strdup null", [] { return long(kivMemoryStrdup(nullptr, "s.c", 7) != nullptr); }, 0,
         "MEMORY_WATCH: Error: Attempt to STRDUP NULL buffer by s.c:7\n\n"},
        {"partition alloc 0", [] { return long(kivMemoryPartitionAlloc(0) != nullptr); }, 0, ""},
        {"partition free null", [] { return long(kivMemoryPartitionFree(nullptr)); }, 0, ""},
        {"wcsdup null", [] { return long(kivMemoryWcsdup(nullptr) != nullptr); }, 0, ""},
    };
    for (const Case &c : cases) {
        CaptureStdout();
        EXPECT_EQ(c.call(), c.expected) << c.name;
        EXPECT_EQ(GetCapturedStdout(), c.report) << c.name;
    }
}

TEST(Memory, ZeroSizeReallocKeepsTheOldBlock) {
    char *block = KIV_STRDUP("kept");
    CaptureStdout();
    EXPECT_EQ(kivMemoryRealloc(block, 0, "r.c", 9), nullptr);
    EXPECT_EQ(GetCapturedStdout(), "MEMORY_WATCH: Error: Attempt to REALLOC ZERO size buffer by r.c:9\n\n");
    EXPECT_STREQ(block, "kept");
    block = static_cast<char *>(KIV_REALLOC(block, 64));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "kept");
    EXPECT_EQ(KIV_FREE(block), 1);
}

TEST(Memory, WcsdupCopiesWithTerminator) {
    char16_t *empty = kivMemoryWcsdup(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], u'\0');
    KIV_FREE(empty);
    char16_t *copy = kivMemoryWcsdup(u"K\u00e9y");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy), u"K\u00e9y");
    KIV_FREE(copy);
}

TEST(Memory, ReportIsCutAt1023Characters) {
    std::string longText(2000, 'x');
    CaptureStdout();
    kivMemoryReportError("%s", longText.c_str());
    EXPECT_EQ(GetCapturedStdout(), std::string(1023, 'x') + "\n");
}

// Advice on a block's pages (making them present, asking for large pages)
// leaves its bytes as they were, including the parts at its edges that share
// a page with other blocks; a block without a whole page of the kind inside
// is left as it is.
TEST(Memory, PageAdviceKeepsTheBlocksBytes) {
    const struct {
        const char *name;
        int (*advise)(void *, uint64_t);
        size_t size, noWholePage;
    } cases[] = {{"present", kivMemoryPrefault, (4u << 20) + 123, 100},
                 {"large pages", kivMemoryLargePages, (6u << 20) + 123, 1u << 20}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto *block = static_cast<unsigned char *>(KIV_MALLOC(c.size));
        ASSERT_NE(block, nullptr);
        for (size_t i = 0; i < c.size; i += 4093)
            block[i] = static_cast<unsigned char>(i % 251 + 1);
        c.advise(block + 17, c.size - 17);
        for (size_t i = 0; i < c.size; ++i)
            ASSERT_EQ(block[i], i % 4093 == 0 ? static_cast<unsigned char>(i % 251 + 1) : 0) << i;
        EXPECT_EQ(c.advise(nullptr, c.size), 0);
        EXPECT_EQ(c.advise(block, c.noWholePage), 0);
        KIV_FREE(block);
    }
}

// A thread's heap grows by the room at once and keeps it when the block that
// made it is freed (the probe program checks that with the real allocator, in
// a process of its own so that no other test's heaps are counted). Under a
// sanitizer, whose allocator has no such heaps, no room is given.
TEST(Memory, HeapRoomGrowsTheThreadsHeapOnceAndKeepsIt) {
    EXPECT_EQ(kivMemoryHeapRoom(0), 0);
    EXPECT_EQ(kivMemoryHeapRoom(KIV_MEMORY_HEAP_ROOM_MOST), 0);
    if (sanitizedProcess()) {
        EXPECT_EQ(kivMemoryHeapRoom(1u << 20), 0);
    }
    const char *const probe[] = {KIV_HEAPROOMPROBE, nullptr};
    char *output = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(kivProcessRunArgs(probe, &output, &length), 0) << (output ? output : "");
    if (output) KIV_FREE(output);
}
