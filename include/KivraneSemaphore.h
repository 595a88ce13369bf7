// Synchronisation classes of the standard-library part of the base library: a
// counting semaphore, the waitable reply slot of one request, a counting gate,
// a fair priority gate with ageing, a calls-per-second limiter, and a delayed
// file removal. Every reading of time and every sleep goes through the process
// clock (KivraneTime.h); none of these may read the wall clock for intervals.
// Failures throw std::runtime_error with fixed texts, as the callers expect.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Monotonic process-clock time in nanoseconds (the time base of this facility).
int64_t kivSyncNowNs();

// A counting semaphore with a maximum count of 0x7FFFFFFF.
class kivSemaphore {
  public:
    static const int64_t kMaxCount = 0x7FFFFFFF;

    // Throws "Failed to create semaphore" for an initial count outside 0..kMaxCount.
    explicit kivSemaphore(int64_t initialCount = 0);
    ~kivSemaphore() = default;
    kivSemaphore(const kivSemaphore &) = delete;
    kivSemaphore &operator=(const kivSemaphore &) = delete;

    // Releases by one; throws "Failed to signal semaphore" when the count is at its maximum.
    void signal();
    // Waits without a time limit until the count is above 0, then takes one. Returns 0 (object signalled).
    int wait();
    // Current count (a snapshot).
    int64_t count() const;

  private:
    mutable std::mutex lock_; // guards count_
    std::condition_variable changed_;
    int64_t count_;
};

// The wait object of one pending request: a semaphore starting at 0 and a 64-bit
// request id. The requesting thread waits, the thread that receives the reply signals.
class kivWaitContext {
  public:
    kivWaitContext() : semaphore_(0) {}
    virtual ~kivWaitContext() = default;
    kivWaitContext(const kivWaitContext &) = delete;
    kivWaitContext &operator=(const kivWaitContext &) = delete;

    virtual void signal();
    virtual int wait();
    virtual void setId(uint64_t id);
    virtual uint64_t id();

  private:
    kivSemaphore semaphore_;
    std::atomic<uint64_t> id_{0};
};

// Bounds how many callers may be inside a section at once.
class kivCountingGate {
  public:
    explicit kivCountingGate(int64_t limit) : limit_(limit) {}
    kivCountingGate(const kivCountingGate &) = delete;
    kivCountingGate &operator=(const kivCountingGate &) = delete;

    // Waits while the section is full, then enters it.
    void acquire();
    void release();
    // Snapshots, read without the mutex.
    bool isFull() const { return count_.load() == limit_; }
    int64_t count() const { return count_.load(); }
    int64_t highWater() const { return highWater_.load(); }
    int64_t limit() const { return limit_; }

  private:
    const int64_t limit_;
    std::atomic<int64_t> highWater_{0}; // largest count ever reached; changed under lock_
    std::atomic<int64_t> count_{0};     // callers inside; changed under lock_
    std::mutex lock_;
    std::condition_variable released_;
};

// A fair mutual-exclusion gate: waiters are served by priority (lower number
// first) with ageing of one point per 50 ms of waiting, then by arrival.
class kivPriorityGate {
  public:
    kivPriorityGate() = default;
    kivPriorityGate(const kivPriorityGate &) = delete;
    kivPriorityGate &operator=(const kivPriorityGate &) = delete;

    // How many callers wait for the gate (a snapshot taken under the mutex).
    size_t waitingCount();

  private:
    friend class kivPriorityGateLock;
    struct Waiter {
        int32_t priority = 0;
        uint64_t ticket = 0;
        std::condition_variable wake;
        bool granted = false;
        int64_t arrivalNs = 0;
    };
    void acquire(Waiter &waiter, int32_t priority);
    void release();

    std::mutex lock_; // guards busy_, nextTicket_, waiting_ and every waiter's granted flag
    bool busy_ = false;
    uint64_t nextTicket_ = 0;
    std::vector<Waiter *> waiting_; // in arrival order
};

// Holds a priority gate for the length of a scope.
class kivPriorityGateLock {
  public:
    kivPriorityGateLock(kivPriorityGate &gate, int32_t priority);
    ~kivPriorityGateLock();
    kivPriorityGateLock(const kivPriorityGateLock &) = delete;
    kivPriorityGateLock &operator=(const kivPriorityGateLock &) = delete;

  private:
    kivPriorityGate &gate_;
    kivPriorityGate::Waiter waiter_;
    bool owning_ = false;
};

// Limits calls per one-second window; the call that completes a window of
// `limit` calls in under a second sleeps (holding the limiter) for the rest of it.
class kivRateLimiter {
  public:
    // A limit of 0 switches the limiter off. The window starts now.
    explicit kivRateLimiter(uint64_t limit);
    kivRateLimiter(const kivRateLimiter &) = delete;
    kivRateLimiter &operator=(const kivRateLimiter &) = delete;

    // Counts one call; true exactly when this call slept.
    bool tick();
    uint64_t throttleCount();

  private:
    std::mutex lock_; // guards every field; held through the sleep, so other callers wait too
    uint64_t limit_;
    uint64_t count_ = 0;
    uint64_t throttles_ = 0;
    int64_t windowStartNs_;
};

// Removes a file now; when that fails, tries once more after `seconds` on a
// background thread and reports a second failure on the standard error stream
// as "Failed to remove file: <path>: <system error text>".
void kivFileRemoveLater(const std::string &path, uint32_t seconds);
