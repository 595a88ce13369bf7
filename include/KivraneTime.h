// The one clock of the process. Every wait, interval and time-out of the code
// goes through it: readings follow a monotonic counter anchored to the wall
// clock at the first reading, and tests may run it faster (a scale) or stop it
// and move it by hand, so a three-minute watchdog is tested in milliseconds.
// Nothing here may read the wall clock for intervals.
#pragma once

#include <cstdint>
#include <pthread.h>

#ifdef __cplusplus
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#endif

class KivraneCStore;

struct KIV_TIMEVAL {
    int32_t tv_sec;  // seconds since 1970
    int32_t tv_usec; // 0..999999
};

int kivTimeOfDay(KIV_TIMEVAL *tv);
int32_t kivTimeNowSecs(void);
uint32_t kivTimeNowMs(void);
uint64_t kivTimeNowMs64(void);
uint32_t kivTimeNowMicros(void);
void kivSleepMs(uint32_t ms);
// Sleeps until the clock reads `clockMs` (a kivClockMonoMs reading) or later:
// a deadline fixed before the sleep, that a clock moved in between does not push back.
void kivSleepUntilMs(uint64_t clockMs);
void kivSleepSecs(uint32_t secs);
int kivSecondsSinceMidnight(void);
int kivDayOfYear(void);
char *kivTimeText(int64_t secs, char *buffer, size_t size);
char *kivTimeTextMs(char *buffer, size_t size);
char *kivTimeFormatNow(const char *pattern, char *buffer, size_t size);
char *kivDurationText(int64_t start, int64_t end, char *buffer, size_t size);
char *kivDurationTextSecs(int64_t secs, char *buffer, size_t size);
char *kivDurationTextStore(int64_t secs, KivraneCStore *store);

// ---- Clock control and waits --------------------------------------------

// Monotonic clock time since the process's first reading.
uint64_t kivClockMonoUs(void);
uint64_t kivClockMonoMs(void);

// Clock time runs `factor` times as fast as real time (1.0 is real time).
void kivClockSetScale(double factor);
double kivClockScale(void);
// A manual clock stands still until kivClockAdvanceMs moves it.
void kivClockSetManual(int manual);
int kivClockIsManual(void);
void kivClockAdvanceMs(uint64_t ms);
// Back to real time. Monotonic readings keep going forward from where they
// are; the time of day drops what the clock ran ahead of real time and is the
// wall clock again (a step back, as when the wall clock is set back, for a
// thread that dated something before the reset).
void kivClockReset(void);
// The clock wait (sleep or condition wait) `thread` is inside right now,
// counted once its deadline is fixed: a number that grows with each wait of
// the process, or 0 when the thread is in none. A test that drives the clock
// by hand waits for its own sleepers before it advances, whatever other
// threads of the process wait on the clock, and tells a thread's next wait
// from the one it already moved the clock for.
uint64_t kivClockWaitOf(pthread_t thread);
// The same for a thread named `name` when it started (names are cut to 15
// bytes, as the system keeps them); 0 when no thread of that name waits.
uint64_t kivClockWaitOfNamed(const char *name);
// The clock reading at which that thread's wait ends, or 0 when it waits in
// none. A test moving the clock by hand for a thread moves it only while the
// deadline lies ahead: past it, the thread is due and waits for a processor
// only, and a clock moved meanwhile would count against it.
uint64_t kivClockWaitDeadlineOfNamed(const char *name);

// Waits on a condition for at most `ms` of clock time, and returns after one
// real slice of the clock at the latest (0, as a spurious wake-up), so the
// caller tests its own condition again: a signal that raced with a slice's
// time-out costs one slice, never the whole wait (with a stopped clock, for
// ever). 0 when woken (by a signal or spuriously: re-check the condition),
// ETIMEDOUT when the clock time is up. A caller bound to a total time passes
// what is left of it.
int kivClockCondWaitMs(pthread_cond_t *cond, pthread_mutex_t *mutex, uint64_t ms);
// The same, with any failure but the time-out reported as a wake-up (0).
int kivClockCondWaitSliceMs(pthread_cond_t *cond, pthread_mutex_t *mutex, uint64_t ms);

#ifdef __cplusplus
// Waits on a std::condition_variable for at most `ms` of clock time; true when
// the predicate holds, false on time-out.
bool kivClockWaitFor(std::condition_variable &cond, std::unique_lock<std::mutex> &lock, uint64_t ms,
                     const std::function<bool()> &pred);
// The real length of one slice of a clock wait of `ms` that remains.
std::chrono::nanoseconds kivClockRealSlice(uint64_t remainingMs);
#endif
