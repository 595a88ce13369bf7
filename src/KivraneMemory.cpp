// Heap wrappers: report misuse with the caller's place and answer with a
// failure value; never abort and never keep a registry of blocks.
#include "KivraneMemory.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

void kivMemoryReportError(const char *format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // One call writes the whole report so that reports of several threads do not mix within a line.
    printf("%s\n", buffer);
    fflush(stdout);
}

void *kivMemoryMalloc(uint64_t size, const char *file, int line) {
    if (size == 0) {
        kivMemoryReportError("MEMORY_WATCH: Error: Attempt to MALLOC ZERO size buffer by %s:%d\n", file,
                             line);
        return nullptr;
    }
    if (size > SIZE_MAX) return nullptr;
    return calloc(1, static_cast<size_t>(size));
}

int kivMemoryFree(void *block, const char *file, int line) {
    if (!block) {
        kivMemoryReportError("MEMORY_WATCH: Error: Attempt to FREE NULL buffer by %s:%d\n", file, line);
        return 0;
    }
    free(block);
    return 1;
}

void *kivMemoryRealloc(void *block, uint64_t size, const char *file, int line) {
    if (size == 0) {
        // The old block stays valid and belongs to the caller.
        kivMemoryReportError("MEMORY_WATCH: Error: Attempt to REALLOC ZERO size buffer by %s:%d\n", file,
                             line);
        return nullptr;
    }
    if (size > SIZE_MAX) return nullptr;
    return realloc(block, static_cast<size_t>(size));
}

char *kivMemoryStrdup(const char *text, const char *file, int line) {
    if (!text) {
        kivMemoryReportError("MEMORY_WATCH: Error: Attempt to STRDUP NULL buffer by %s:%d\n", file, line);
        return nullptr;
    }
    return strdup(text);
}

char16_t *kivMemoryWcsdup(const char16_t *text) {
    if (!text) return nullptr;
    size_t length = 0;
    while (text[length])
        ++length;
    auto *copy = static_cast<char16_t *>(calloc(length + 1, sizeof(char16_t)));
    if (copy) memcpy(copy, text, length * sizeof(char16_t));
    return copy;
}

void *kivMemoryPartitionAlloc(uint64_t size) {
    if (size == 0) return nullptr;
    return kivMemoryMalloc(size, __FILE__, __LINE__);
}

int kivMemoryPartitionFree(void *block) {
    if (!block) return 0;
    return kivMemoryFree(block, __FILE__, __LINE__);
}

int kivMemoryPrefault(void *block, uint64_t size) {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    if (!block || page == 0 || size < page) return 0;
    // Only the whole pages inside the block: the ones at its edges may be another block's.
    const uintptr_t begin = (uintptr_t(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (uintptr_t(block) + size) & ~(page - 1);
    if (end <= begin) return 0;
    return madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE) == 0 ? 1 : 0;
#else
    (void)block;
    (void)size;
    return 0;
#endif
}

int kivMemoryLargePages(void *block, uint64_t size) {
#ifdef MADV_HUGEPAGE
    const uintptr_t large = uintptr_t(2) << 20;
    // Only the whole large pages inside the block, as for kivMemoryPrefault.
    const uintptr_t begin = (uintptr_t(block) + large - 1) & ~(large - 1);
    const uintptr_t end = (uintptr_t(block) + size) & ~(large - 1);
    if (!block || end <= begin) return 0;
    return madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE) == 0 ? 1 : 0;
#else
    (void)block;
    (void)size;
    return 0;
#endif
}

int kivMemoryHeapRoom(uint64_t bytes) {
    if (bytes == 0 || bytes >= KIV_MEMORY_HEAP_ROOM_MOST) return 0;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's allocator has no such heaps: the block would only sit in its quarantine.
    return 0;
#endif
    // Where the C runtime's own adjustment ends up once a block that large
    // was freed: blocks under it from the heaps, twice it kept at a heap's end.
    static std::once_flag thresholds;
    std::call_once(thresholds, [] {
        mallopt(M_MMAP_THRESHOLD, int(KIV_MEMORY_HEAP_ROOM_MOST));
        mallopt(M_TRIM_THRESHOLD, int(2 * KIV_MEMORY_HEAP_ROOM_MOST));
    });
    // One block the size of the room grows the heap at once; given back, it
    // stays as the heap's free end, which the blocks to come are cut from.
    void *room = malloc(size_t(bytes));
    if (!room) return 0;
    kivMemoryLargePages(room, bytes);
    free(room);
    return 1;
}
