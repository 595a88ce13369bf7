// Hand-over marks for ThreadSanitizer, empty in other builds. A worker's
// owner often learns that the run is over, or that a result is ready, through
// a lock or a queue the sanitizer cannot see (those inside a library that is
// not built for it: a QThread's wait(), isRunning() and finished, a queued
// signal). The worker hands over on an address (the worker object) once it
// wrote what it hands; the owner takes over on the same address once that
// order holds for it, and only then reads what the worker wrote. A mark never
// orders anything itself: it shows the sanitizer an order that is there, so a
// mark put where no such order is would hide a race.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KIV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIV_THREAD_SANITIZER 1
#endif
#endif
#ifdef KIV_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

inline void kivThreadHandOver(const void *object) {
#ifdef KIV_THREAD_SANITIZER
    __tsan_release(const_cast<void *>(object));
#else
    (void)object;
#endif
}

inline void kivThreadTakeOver(const void *object) {
#ifdef KIV_THREAD_SANITIZER
    __tsan_acquire(const_cast<void *>(object));
#else
    (void)object;
#endif
}

// Hands over on `object` as a worker's run returns, by any of its ways out:
// the first line of the run.
class KivThreadRunEnd {
  public:
    explicit KivThreadRunEnd(const void *object) : object_(object) {}
    ~KivThreadRunEnd() { kivThreadHandOver(object_); }
    KivThreadRunEnd(const KivThreadRunEnd &) = delete;
    KivThreadRunEnd &operator=(const KivThreadRunEnd &) = delete;

  private:
    const void *object_;
};
