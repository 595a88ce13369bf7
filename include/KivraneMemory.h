// Heap wrappers of the C-style layers. Every block is taken and given back
// with the caller's file and line so that misuse (a zero-size request, a null
// free or copy) is reported where it happened instead of crashing. The
// wrappers keep no state: blocks are plain C-runtime heap memory and may also
// be released with free().
#pragma once

#include <cstddef>
#include <cstdint>

void *kivMemoryMalloc(uint64_t size, const char *file, int line);
int kivMemoryFree(void *block, const char *file, int line);
void *kivMemoryRealloc(void *block, uint64_t size, const char *file, int line);
char *kivMemoryStrdup(const char *text, const char *file, int line);
char16_t *kivMemoryWcsdup(const char16_t *text);

void *kivMemoryPartitionAlloc(uint64_t size);
int kivMemoryPartitionFree(void *block);
// Makes the pages of a large fresh block present at once, one system call
// instead of a page fault for each page its first writes touch. Advice only:
// 1 when the pages were made present, 0 when the block keeps its faults.
int kivMemoryPrefault(void *block, uint64_t size);
// Asks for large pages under the whole 2 MiB pages inside a block of many
// megabytes, before its first touch: its pages then fault in a few at a time,
// and a thread reading what another wrote pays no first touch per small page
// (on a virtual machine that costs more than the copy). Advice only: 1 when
// given, 0 when the block keeps small pages.
int kivMemoryLargePages(void *block, uint64_t size);
// Grows the calling thread's heap by `bytes` (under KIV_MEMORY_HEAP_ROOM_MOST)
// at once, under large pages where the system gives them, for a thread about
// to make many small blocks that outlive its loop: their pages then come
// present 2 MiB at a time, rather than one fault per small page as the heap
// grows block by block (on a virtual machine such a fault costs several times
// the writes that fill the page). The first call has blocks under
// KIV_MEMORY_HEAP_ROOM_MOST come from the heaps and lets each heap keep twice
// that much freed room at its end; larger ones still come from the system and
// go back to it when freed. 1 when the heap grew, 0 when it could not.
int kivMemoryHeapRoom(uint64_t bytes);
constexpr uint64_t KIV_MEMORY_HEAP_ROOM_MOST = uint64_t(32) << 20;

// The one report sink for misuse: formats into 1024 bytes and writes "%s\n" to standard output.
void kivMemoryReportError(const char *format, ...) __attribute__((format(printf, 1, 2)));

#define KIV_MALLOC(size) kivMemoryMalloc((size), __FILE__, __LINE__)
#define KIV_FREE(block) kivMemoryFree((block), __FILE__, __LINE__)
#define KIV_REALLOC(block, size) kivMemoryRealloc((block), (size), __FILE__, __LINE__)
#define KIV_STRDUP(text) kivMemoryStrdup((text), __FILE__, __LINE__)
