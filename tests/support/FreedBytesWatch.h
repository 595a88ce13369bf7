// Looks into the heap blocks the process frees: while an action runs, every
// block freed (by any thread) is searched for the watched byte strings just
// before it goes, so a test can show that a secret was wiped before its
// buffer was freed, which reading the memory afterwards never could under the
// sanitizers. It stands on the sanitizers' free hook, which runs while the
// block is still whole: freedBytesWatchAvailable() is false in a build
// without one, and the tests skip there. One watch at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kivtest {

bool freedBytesWatchAvailable();
// Runs `action` and returns the number of blocks freed meanwhile that held
// one of the `watched` strings (none empty). The strings are not copied, so
// the watch never sees a copy of its own.
int freedBlocksHolding(const std::vector<std::string> &watched, const std::function<void()> &action);

// The bytes the process's heap blocks hold now, as the sanitizers' allocator
// counts them (every thread's); false in a build without one.
bool heapBytesInUse(size_t &bytes);

} // namespace kivtest
