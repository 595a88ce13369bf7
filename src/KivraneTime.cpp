// The process clock and fixed time texts. Clock time = anchor + elapsed
// monotonic time × scale (or only what kivClockAdvanceMs added, when manual).
// Waits are cut into real slices so a change of scale or a manual advance is
// seen within one slice. The time of day is the wall clock at the first
// reading plus clock time, less the clock time a fast or manual clock ran ahead
// of real time before its last reset: after a reset it is the wall clock again.
#include "KivraneTime.h"

#include "KivraneCStore.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct ClockState {
    std::mutex lock; // guards every field below
    bool anchored = false;
    int64_t wallAnchorUs = 0;   // wall clock at the first reading
    int64_t realFirstNs = 0;    // CLOCK_MONOTONIC at the first reading
    int64_t realAnchorNs = 0;   // CLOCK_MONOTONIC at the last rebase
    uint64_t clockAnchorUs = 0; // clock time at the last rebase
    int64_t aheadUs = 0;        // clock time beyond real time at the last reset
    double scale = 1.0;
    bool manual = false;
};

ClockState &clockState() {
    static ClockState state;
    return state;
}

int64_t realMonoNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Caller holds state.lock.
void anchorLocked(ClockState &state) {
    if (state.anchored) return;
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    // The wall clock is read to the millisecond, as the anchor is only meant to date readings.
    state.wallAnchorUs = (int64_t(wall.tv_sec) * 1000 + wall.tv_nsec / 1000000) * 1000;
    state.realFirstNs = realMonoNs();
    state.realAnchorNs = state.realFirstNs;
    state.clockAnchorUs = 0;
    state.anchored = true;
}

uint64_t nowUsLocked(ClockState &state) {
    anchorLocked(state);
    if (state.manual) return state.clockAnchorUs;
    double elapsedUs = double(realMonoNs() - state.realAnchorNs) / 1000.0 * state.scale;
    return state.clockAnchorUs + uint64_t(elapsedUs);
}

void rebaseLocked(ClockState &state) {
    state.clockAnchorUs = nowUsLocked(state);
    state.realAnchorNs = realMonoNs();
}

// The clock waits in progress: which thread (its name is read when asked), and a number
// that grows with each wait, so a test driving the clock by hand can tell a
// new wait of a thread from the one it already moved the clock for. Kept for
// the life of the process: detached threads still wait on the clock while
// static objects are destroyed at exit.
struct Waiting {
    pthread_t thread;
    uint64_t id;
    uint64_t deadlineMs;
};
struct WaitRegistry {
    std::mutex lock; // guards every field below
    std::vector<Waiting> waits;
    uint64_t lastId = 0;
};

WaitRegistry &waitRegistry() {
    static WaitRegistry *registry = new WaitRegistry;
    return *registry;
}

// Lists the calling thread as waiting from the moment its deadline is fixed until it returns.
struct WaiterMark {
    explicit WaiterMark(uint64_t deadlineMs) {
        Waiting entry{pthread_self(), 0, deadlineMs};
        WaitRegistry &registry = waitRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        entry.id = ++registry.lastId;
        id = entry.id;
        registry.waits.push_back(entry);
    }
    ~WaiterMark() {
        WaitRegistry &registry = waitRegistry();
        std::lock_guard<std::mutex> guard(registry.lock);
        for (auto it = registry.waits.begin(); it != registry.waits.end(); ++it) {
            if (it->id == id) {
                registry.waits.erase(it);
                break;
            }
        }
    }
    uint64_t id;
};

const int64_t kMaxSliceNs = 20 * 1000000LL;   // a wait re-reads the clock at least this often
const int64_t kManualSliceNs = 1 * 1000000LL; // how often a manual-clock wait looks for an advance

} // namespace

uint64_t kivClockMonoUs(void) {
    ClockState &state = clockState();
    std::lock_guard<std::mutex> guard(state.lock);
    return nowUsLocked(state);
}

uint64_t kivClockMonoMs(void) {
    return kivClockMonoUs() / 1000;
}

void kivClockSetScale(double factor) {
    if (!(factor > 0)) return;
    ClockState &state = clockState();
    std::lock_guard<std::mutex> guard(state.lock);
    rebaseLocked(state);
    state.scale = factor;
}

double kivClockScale(void) {
    ClockState &state = clockState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.scale;
}

void kivClockSetManual(int manual) {
    ClockState &state = clockState();
    std::lock_guard<std::mutex> guard(state.lock);
    rebaseLocked(state);
    state.manual = manual != 0;
}

int kivClockIsManual(void) {
    ClockState &state = clockState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.manual ? 1 : 0;
}

void kivClockAdvanceMs(uint64_t ms) {
    ClockState &state = clockState();
    std::lock_guard<std::mutex> guard(state.lock);
    rebaseLocked(state);
    state.clockAnchorUs += ms * 1000;
}

void kivClockReset(void) {
    ClockState &state = clockState();
    std::lock_guard<std::mutex> guard(state.lock);
    rebaseLocked(state);
    state.scale = 1.0;
    state.manual = false;
    state.aheadUs = int64_t(state.clockAnchorUs) - (state.realAnchorNs - state.realFirstNs) / 1000;
}

std::chrono::nanoseconds kivClockRealSlice(uint64_t remainingMs) {
    ClockState &state = clockState();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.manual) return std::chrono::nanoseconds(kManualSliceNs);
    double realNs = double(remainingMs) * 1e6 / state.scale;
    if (realNs > double(kMaxSliceNs)) realNs = double(kMaxSliceNs);
    if (realNs < 1000) realNs = 1000;
    return std::chrono::nanoseconds(int64_t(realNs));
}

uint64_t kivClockWaitOf(pthread_t thread) {
    WaitRegistry &registry = waitRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (const Waiting &waiting : registry.waits)
        if (pthread_equal(waiting.thread, thread)) return waiting.id;
    return 0;
}

namespace {

// A copy of the wait of the thread named `name`; all zero when none.
Waiting namedWait(const char *name) {
    Waiting none{};
    if (!name) return none;
    WaitRegistry &registry = waitRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // A listed thread cannot end meanwhile: leaving its wait needs the lock.
    char threadName[16];
    for (const Waiting &waiting : registry.waits)
        if (pthread_getname_np(waiting.thread, threadName, sizeof threadName) == 0 &&
            strncmp(threadName, name, sizeof threadName - 1) == 0)
            return waiting;
    return none;
}

} // namespace

uint64_t kivClockWaitOfNamed(const char *name) {
    return namedWait(name).id;
}

uint64_t kivClockWaitDeadlineOfNamed(const char *name) {
    return namedWait(name).deadlineMs;
}

namespace {

// One real slice of a clock wait that ends at `deadline` (clock time, not yet reached).
int condWaitSlice(pthread_cond_t *cond, pthread_mutex_t *mutex, uint64_t deadline, uint64_t now) {
    int64_t sliceNs = kivClockRealSlice(deadline - now).count();
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += sliceNs / 1000000000;
    until.tv_nsec += sliceNs % 1000000000;
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000;
    }
    return pthread_cond_clockwait(cond, mutex, CLOCK_MONOTONIC, &until);
}

} // namespace

// One slice only: a signal given while a slice times out may be taken by that
// slice and reported as its time-out, so the caller must test its condition
// again after every slice (waiting on for the rest of the time would miss the
// signal for good under a stopped clock).
int kivClockCondWaitMs(pthread_cond_t *cond, pthread_mutex_t *mutex, uint64_t ms) {
    const uint64_t now = kivClockMonoMs();
    const uint64_t deadline = now + ms;
    if (ms == 0) return ETIMEDOUT;
    WaiterMark mark(deadline);
    int rc = condWaitSlice(cond, mutex, deadline, now);
    if (rc != ETIMEDOUT) return rc;
    return kivClockMonoMs() >= deadline ? ETIMEDOUT : 0;
}

int kivClockCondWaitSliceMs(pthread_cond_t *cond, pthread_mutex_t *mutex, uint64_t ms) {
    int rc = kivClockCondWaitMs(cond, mutex, ms);
    return rc == ETIMEDOUT ? ETIMEDOUT : 0;
}

bool kivClockWaitFor(std::condition_variable &cond, std::unique_lock<std::mutex> &lock, uint64_t ms,
                     const std::function<bool()> &pred) {
    if (pred()) return true; // no wait: nothing to list
    uint64_t deadline = kivClockMonoMs() + ms;
    WaiterMark mark(deadline);
    while (!pred()) {
        uint64_t now = kivClockMonoMs();
        if (now >= deadline) return false;
        cond.wait_for(lock, kivClockRealSlice(deadline - now));
    }
    return true;
}

void kivSleepMs(uint32_t ms) {
    kivSleepUntilMs(kivClockMonoMs() + ms);
}

void kivSleepUntilMs(uint64_t deadline) {
    WaiterMark mark(deadline);
    for (;;) {
        uint64_t now = kivClockMonoMs();
        if (now >= deadline) return;
        std::this_thread::sleep_for(kivClockRealSlice(deadline - now));
    }
}

void kivSleepSecs(uint32_t secs) {
    kivSleepMs(secs * 1000);
}

int kivTimeOfDay(KIV_TIMEVAL *tv) {
    if (!tv) return -1;
    ClockState &state = clockState();
    int64_t us;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        int64_t elapsed = int64_t(nowUsLocked(state)); // anchors the clock on the first reading
        us = state.wallAnchorUs + elapsed - state.aheadUs;
    }
    tv->tv_sec = int32_t(us / 1000000);
    tv->tv_usec = int32_t(us % 1000000);
    return 0;
}

int32_t kivTimeNowSecs(void) {
    KIV_TIMEVAL tv{};
    kivTimeOfDay(&tv);
    return tv.tv_sec;
}

uint64_t kivTimeNowMs64(void) {
    KIV_TIMEVAL tv{};
    kivTimeOfDay(&tv);
    return uint64_t(uint32_t(tv.tv_sec)) * 1000 + uint64_t(tv.tv_usec) / 1000;
}

uint32_t kivTimeNowMs(void) {
    return uint32_t(kivTimeNowMs64());
}

uint32_t kivTimeNowMicros(void) {
    KIV_TIMEVAL tv{};
    kivTimeOfDay(&tv);
    return uint32_t(uint64_t(uint32_t(tv.tv_sec)) * 1000000 + uint64_t(tv.tv_usec));
}

namespace {

bool localNow(tm *out, int32_t *ms) {
    KIV_TIMEVAL tv{};
    kivTimeOfDay(&tv);
    time_t secs = tv.tv_sec;
    if (ms) *ms = tv.tv_usec / 1000;
    return localtime_r(&secs, out) != nullptr;
}

} // namespace

int kivSecondsSinceMidnight(void) {
    tm now{};
    if (!localNow(&now, nullptr)) return 0;
    return now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec;
}

int kivDayOfYear(void) {
    tm now{};
    if (!localNow(&now, nullptr)) return 0;
    return now.tm_yday + 1;
}

char *kivTimeText(int64_t secs, char *buffer, size_t size) {
    if (!buffer) return buffer;
    if (secs == 0) {
        if (size >= 2) strcpy(buffer, "-");
        return buffer;
    }
    if (size < 100) return buffer;
    time_t t = time_t(secs);
    tm local{};
    char asc[64];
    if (!localtime_r(&t, &local) || !asctime_r(&local, asc)) return buffer;
    // asctime: "Www Mmm dd hh:mm:ss yyyy\n"
    snprintf(buffer, size, "%.19s %.4s", asc, asc + 20);
    return buffer;
}

char *kivTimeTextMs(char *buffer, size_t size) {
    if (!buffer || size < 100) return buffer;
    // Report lines come many to the second: each thread keeps the text of the
    // last second it made, so the local time is worked out once a second.
    thread_local int64_t madeFor = INT64_MIN;
    thread_local char made[20];
    KIV_TIMEVAL tv{};
    kivTimeOfDay(&tv);
    if (int64_t(tv.tv_sec) != madeFor) {
        const time_t secs = tv.tv_sec;
        tm local{};
        char asc[64];
        if (!localtime_r(&secs, &local) || !asctime_r(&local, asc)) return buffer;
        snprintf(made, sizeof made, "%.19s", asc);
        madeFor = int64_t(tv.tv_sec);
    }
    // "<second>.<ms>" put together by hand: a report writes one per line.
    const size_t length = strlen(made);
    const unsigned ms = unsigned(tv.tv_usec / 1000) % 1000;
    memcpy(buffer, made, length);
    char *at = buffer + length;
    *at++ = '.';
    *at++ = char('0' + ms / 100);
    *at++ = char('0' + ms / 10 % 10);
    *at++ = char('0' + ms % 10);
    *at = '\0';
    return buffer;
}

char *kivTimeFormatNow(const char *pattern, char *buffer, size_t size) {
    if (!buffer || !pattern || size < 100) return buffer;
    tm local{};
    if (!localNow(&local, nullptr)) return buffer;
    if (strftime(buffer, size, pattern, &local) == 0) buffer[0] = '\0';
    return buffer;
}

char *kivDurationText(int64_t start, int64_t end, char *buffer, size_t size) {
    if (!buffer) return buffer;
    if (size < 100) {
        if (size > 0) buffer[0] = '\0';
        return buffer;
    }
    buffer[0] = '\0';
    if (start >= end || end - start >= 0x2000000) {
        strcpy(buffer, "-");
        return buffer;
    }
    unsigned s = unsigned(end - start);
    size_t used = 0;
    auto put = [&](const char *format, unsigned value) {
        int n = snprintf(buffer + used, size - used, format, value);
        if (n > 0) used += size_t(n);
    };
    unsigned weeks = s / 604800;
    unsigned days = s / 86400;
    if (weeks > 0) {
        put("%uw ", weeks);
        days %= 7;
    }
    if (days > 0) put("%ud ", days);
    if ((s / 3600) % 24) put("%02uh ", (s / 3600) % 24);
    if ((s / 60) % 60) put("%02um ", (s / 60) % 60);
    put("%02us", s % 60);
    return buffer;
}

char *kivDurationTextSecs(int64_t secs, char *buffer, size_t size) {
    return kivDurationText(0, secs, buffer, size);
}

char *kivDurationTextStore(int64_t secs, KivraneCStore *store) {
    if (!store) return nullptr;
    char buffer[512];
    return store->strDup(kivDurationTextSecs(secs, buffer, sizeof buffer));
}
