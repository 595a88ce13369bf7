// heaproomprobe: runs kivMemoryHeapRoom's real path for MemoryTest in a
// process of its own, built without the sanitizers (whose allocator has no
// such heaps), so that the C runtime's heaps it measures hold nothing of
// another test. In a thread of its own, as the hashing threads call it: the
// thread's heap grows by the room at once and keeps it when the block that
// made it is freed, so a later block smaller than the room is cut from it,
// with neither a mapping of its own nor more heap. Prints each check that
// failed; exit 0 when none did.
#include "KivraneMemory.h"

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <thread>

namespace {

int failures = 0;

void check(bool holds, const char *what) {
    if (holds) return;
    printf("failed: %s\n", what);
    ++failures;
}

} // namespace

int main() {
    std::thread([] {
        const size_t room = size_t(8) << 20, block = size_t(4) << 20;
        const struct mallinfo2 before = mallinfo2();
        check(kivMemoryHeapRoom(room) == 1, "the room is given");
        const struct mallinfo2 given = mallinfo2();
        check(given.arena >= before.arena + room, "the heap grew by the room");
        check(given.hblkhd == before.hblkhd, "the room is no mapping of its own");
        void *made = malloc(block);
        check(made != nullptr, "a block under the room is made");
        const struct mallinfo2 used = mallinfo2();
        check(used.hblkhd == before.hblkhd, "the block is cut from the heap, not mapped");
        check(used.arena < given.arena + block, "the block is cut from the kept room");
        free(made);
    }).join();
    return failures == 0 ? 0 : 1;
}
