// Semaphores, wait contexts, gates, the rate limiter and the delayed file
// removal. Semaphores are a mutex, a condition variable and a count in place of
// system semaphore objects; times are process-clock nanoseconds.
#include "KivraneSemaphore.h"

#include "KivraneTime.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <unistd.h>

// Scales the monotonic microsecond clock by 1000, so results are always whole microseconds. The
// gates and the rate limiter below take their times from here.
int64_t kivSyncNowNs() {
    return int64_t(kivClockMonoUs()) * 1000;
}

// ---- kivSemaphore -------------------------------------------------------

kivSemaphore::kivSemaphore(int64_t initialCount) : count_(initialCount) {
    if (initialCount < 0 || initialCount > kMaxCount) throw std::runtime_error("Failed to create semaphore");
}

void kivSemaphore::signal() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Tested before the increment, so the count never passes kMaxCount. The throw releases the
        // mutex and leaves the count unchanged.
        if (count_ >= kMaxCount) throw std::runtime_error("Failed to signal semaphore");
        ++count_;
    }
    // Notified after the mutex is released, so the woken thread doesn't run straight into a lock
    // still held here.
    changed_.notify_one();
}

// Blocks without a time limit and always returns 0. The predicate covers spurious wake-ups as well
// as a signal that came before the wait, since that one is already in the count.
int kivSemaphore::wait() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return count_ > 0; });
    --count_;
    return 0;
}

// A snapshot only: other threads may change the count as soon as the mutex is released.
int64_t kivSemaphore::count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}

// ---- kivWaitContext -----------------------------------------------------

void kivWaitContext::signal() {
    semaphore_.signal();
}

int kivWaitContext::wait() {
    return semaphore_.wait();
}

void kivWaitContext::setId(uint64_t id) {
    id_.store(id);
}

uint64_t kivWaitContext::id() {
    return id_.load();
}

// ---- kivCountingGate ----------------------------------------------------

void kivCountingGate::acquire() {
    std::unique_lock<std::mutex> guard(lock_);
    released_.wait(guard, [this] { return count_.load() < limit_; });
    int64_t now = count_.load() + 1;
    count_.store(now);
    // The separate load and store lose no update, because the count is raised and the high-water
    // mark moved only under the mutex.
    if (now > highWater_.load()) highWater_.store(now);
}

void kivCountingGate::release() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        count_.store(count_.load() - 1);
    }
    released_.notify_one();
}

// ---- kivPriorityGate ----------------------------------------------------

namespace {
const int64_t kAgeingStepNs = 50000000; // one point of priority per 50 ms of waiting
}

// Counts the queued waiters only; the current holder of the gate is not among them.
size_t kivPriorityGate::waitingCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return waiting_.size();
}

// Lower numbers go first, and negative ones are raised to 0. The queue keeps the waiter's address,
// so the record must stay alive and in place until this call returns.
void kivPriorityGate::acquire(Waiter &waiter, int32_t priority) {
    waiter.priority = std::max(priority, 0);
    waiter.granted = false;
    std::unique_lock<std::mutex> guard(lock_);
    waiter.ticket = nextTicket_++;
    waiter.arrivalNs = kivSyncNowNs();
    // With a non-empty queue a newcomer lines up as well, so it cannot overtake those already
    // waiting.
    if (busy_ || !waiting_.empty()) {
        waiting_.push_back(&waiter);
        waiter.wake.wait(guard, [&waiter] { return waiter.granted; });
    } else {
        busy_ = true;
        waiter.granted = true;
    }
}

void kivPriorityGate::release() {
    std::lock_guard<std::mutex> guard(lock_);
    if (waiting_.empty()) {
        busy_ = false;
        return;
    }
    int64_t now = kivSyncNowNs();
    size_t best = 0;
    int64_t bestPriority = 0;
    for (size_t i = 0; i < waiting_.size(); ++i) {
        const Waiter *w = waiting_[i];
        // Waiting lowers the number, but not below 0. A waiter of priority 5 that has waited 200
        // ms counts as 5 - 4 = 1 and goes ahead of a fresh one of priority 2. On equal values the
        // lower ticket, the earlier arrival, wins.
        int64_t effective = std::max<int64_t>(0, int64_t(w->priority) - (now - w->arrivalNs) / kAgeingStepNs);
        if (i == 0 || effective < bestPriority ||
            (effective == bestPriority && w->ticket < waiting_[best]->ticket)) {
            best = i;
            bestPriority = effective;
        }
    }
    Waiter *chosen = waiting_[best];
    waiting_.erase(waiting_.begin() + long(best));
    // The gate is handed over directly: busy_ stays true, so no other thread can take it before
    // the chosen waiter wakes.
    chosen->granted = true;
    // Woken under the mutex: the waiter record belongs to the waiter's holder
    // and may be gone as soon as the waiter sees its flag.
    chosen->wake.notify_one();
}

// The waiter record is a member of the lock object, so it outlives the wait inside acquire.
kivPriorityGateLock::kivPriorityGateLock(kivPriorityGate &gate, int32_t priority) : gate_(gate) {
    gate_.acquire(waiter_, priority);
    owning_ = true;
}

kivPriorityGateLock::~kivPriorityGateLock() {
    if (owning_) gate_.release();
}

// ---- kivRateLimiter -----------------------------------------------------

kivRateLimiter::kivRateLimiter(uint64_t limit) : limit_(limit), windowStartNs_(kivSyncNowNs()) {}

// The mutex is held even during the sleep, so other callers of tick and throttleCount wait too.
// With a limit of 3, the third call within one second sleeps until that second is over and returns
// true; a limit of 0 turns limiting off.
bool kivRateLimiter::tick() {
    std::lock_guard<std::mutex> guard(lock_);
    if (limit_ == 0) return false;
    bool slept = false;
    if (++count_ >= limit_) {
        int64_t elapsed = kivSyncNowNs() - windowStartNs_;
        if (elapsed < 1000000000) {
            // Until the window's second is over, whatever the clock did since this reading.
            kivSleepUntilMs(uint64_t((windowStartNs_ + 1000000000 + 999999) / 1000000));
            ++throttles_;
            slept = true;
        }
        // A new window starts whether or not there was a sleep, so a limit reached after more than
        // a second costs no delay.
        count_ = 0;
        windowStartNs_ = kivSyncNowNs();
    }
    return slept;
}

uint64_t kivRateLimiter::throttleCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return throttles_;
}

// ---- kivFileRemoveLater -------------------------------------------------

void kivFileRemoveLater(const std::string &path, uint32_t seconds) {
    // When the file can be removed at once, no thread is started.
    if (unlink(path.c_str()) == 0) return;
    // The delay counts from this call, not from when the thread gets going.
    uint64_t deadline = kivClockMonoMs() + uint64_t(seconds) * 1000;
    // Path and deadline are captured by value because the detached thread outlives this call. If
    // the process ends before the deadline, the file stays.
    std::thread([path, deadline] {
        kivSleepUntilMs(deadline);
        if (unlink(path.c_str()) == 0) return;
        char buffer[256];
        // This form of strerror_r may return a pointer to a fixed text and leave the buffer
        // unused, so the returned pointer is what gets printed.
        const char *text = strerror_r(errno, buffer, sizeof buffer);
        std::string line = "Failed to remove file: " + path + ": " + text + "\n";
        fputs(line.c_str(), stderr);
    }).detach();
}
