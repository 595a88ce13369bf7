// The sanitizers' free hook, installed once, searches each freed block only
// while a watch runs. It neither takes nor frees memory itself.
#include "FreedBytesWatch.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' run-time allocator interface (the compiler ships no header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                              void (*free_hook)(const volatile void *));
size_t __sanitizer_get_allocated_size(const volatile void *block);
}
#define KIV_FREE_HOOK 1
#endif

namespace kivtest {
namespace {

std::mutex watchLock; // guards `active` while the hook reads the strings it points to
const std::vector<std::string> *active = nullptr;
std::atomic<int> hits{0};

#ifdef KIV_FREE_HOOK
void onFree(const volatile void *block) {
    if (!block) return;
    std::lock_guard<std::mutex> hold(watchLock);
    if (!active) return;
    const auto *bytes = const_cast<const void *>(block);
    const size_t size = __sanitizer_get_allocated_size(bytes);
    for (const std::string &watched : *active) {
        if (memmem(bytes, size, watched.data(), watched.size())) {
            hits.fetch_add(1);
            return;
        }
    }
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

int freedBlocksHolding(const std::vector<std::string> &watched, const std::function<void()> &action) {
    for (const std::string &text : watched)
        if (text.empty()) throw std::invalid_argument("an empty string is in every block");
    if (!freedBytesWatchAvailable()) throw std::logic_error("no free hook in this build");
    bool alone = false;
    {
        // Nothing is taken or freed while the lock is held: the hook takes it too.
        std::lock_guard<std::mutex> hold(watchLock);
        alone = !active;
        if (alone) {
            hits = 0;
            active = &watched;
        }
    }
    if (!alone) throw std::logic_error("one freed-bytes watch at a time");
    struct Stop {
        ~Stop() {
            std::lock_guard<std::mutex> hold(watchLock);
            active = nullptr;
        }
    } stop;
    action();
    return hits.load();
}

} // namespace kivtest
