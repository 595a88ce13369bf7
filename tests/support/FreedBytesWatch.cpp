// The sanitizers' free hook, installed once, searches each freed block only
// while a watch runs. It neither takes nor frees memory itself, takes no
// lock and calls nothing the sanitizers intercept: it also runs for the last
// frees of a thread that ThreadSanitizer has already ended, where a lock or
// an intercepted call (memmem, memcmp) would crash the process.
#include "FreedBytesWatch.h"

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' run-time allocator interface (the compiler ships no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                              void (*free_hook)(const volatile void *));
size_t __sanitizer_get_allocated_size(const volatile void *block);
size_t __sanitizer_get_current_allocated_bytes();
}
#define KIV_FREE_HOOK 1
#endif

namespace kivtest {
namespace {

// One watched string as the hook reads it: plain bytes, no library call.
struct Watched {
    const char *bytes;
    size_t size;
};

struct WatchList {
    const Watched *items;
    size_t count;
};

// The hook's shared words, read and written with the compiler's atomic
// built-ins only (std::atomic's members are calls the sanitizer instruments
// in an unoptimised build). `active` is the watch in force or null;
// `hooksInside` counts the hooks that may still read it, so that a watch's
// end waits for them before its strings go.
const WatchList *active = nullptr;
int hooksInside = 0;
int hits = 0;
std::atomic<bool> watching{false}; // one watch at a time

#ifdef KIV_FREE_HOOK
__attribute__((no_sanitize("thread"))) bool holds(const char *block, size_t size, const Watched &watched) {
    if (watched.size > size) return false;
    for (size_t at = 0; at + watched.size <= size; ++at) {
        size_t same = 0;
        while (same < watched.size && block[at + same] == watched.bytes[same])
            ++same;
        if (same == watched.size) return true;
    }
    return false;
}

__attribute__((no_sanitize("thread"))) void onFree(const volatile void *block) {
    if (!block || !__atomic_load_n(&active, __ATOMIC_SEQ_CST)) return;
    __atomic_fetch_add(&hooksInside, 1, __ATOMIC_SEQ_CST);
    // Read again once counted: a watch that ended before the count is not read.
    if (const WatchList *list = __atomic_load_n(&active, __ATOMIC_SEQ_CST)) {
        const auto *bytes = static_cast<const char *>(const_cast<const void *>(block));
        const size_t size = __sanitizer_get_allocated_size(block);
        for (size_t i = 0; i < list->count; ++i) {
            if (holds(bytes, size, list->items[i])) {
                __atomic_fetch_add(&hits, 1, __ATOMIC_SEQ_CST);
                break;
            }
        }
    }
    __atomic_fetch_sub(&hooksInside, 1, __ATOMIC_SEQ_CST);
}

// The run-time takes the two hooks together only.
void onMalloc(const volatile void *, size_t) {}

bool installHook() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
}
#endif

} // namespace

bool freedBytesWatchAvailable() {
#ifdef KIV_FREE_HOOK
    return installHook();
#else
    return false;
#endif
}

bool heapBytesInUse(size_t &bytes) {
#ifdef KIV_FREE_HOOK
    bytes = __sanitizer_get_current_allocated_bytes();
    return true;
#else
    bytes = 0;
    return false;
#endif
}

int freedBlocksHolding(const std::vector<std::string> &watched, const std::function<void()> &action) {
    for (const std::string &text : watched)
        if (text.empty()) throw std::invalid_argument("an empty string is in every block");
    if (!freedBytesWatchAvailable()) throw std::logic_error("no free hook in this build");
    if (watching.exchange(true)) throw std::logic_error("one freed-bytes watch at a time");
    // Made before the watch starts: nothing of it is freed while it runs.
    std::vector<Watched> items;
    items.reserve(watched.size());
    for (const std::string &text : watched)
        items.push_back({text.data(), text.size()});
    const WatchList list{items.data(), items.size()};
    __atomic_store_n(&hits, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&active, &list, __ATOMIC_SEQ_CST);
    {
        // The watch ends, also when the action throws, once no hook reads it.
        struct Stop {
            ~Stop() {
                __atomic_store_n(&active, nullptr, __ATOMIC_SEQ_CST);
                while (__atomic_load_n(&hooksInside, __ATOMIC_SEQ_CST) != 0)
                    std::this_thread::yield();
                watching = false;
            }
        } stop;
        action();
    }
    return __atomic_load_n(&hits, __ATOMIC_SEQ_CST);
}

} // namespace kivtest
