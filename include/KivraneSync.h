// Small synchronisation and log classes of the standard-library part: a
// system-wide named mutex (a lock file under the runtime folder), a list of
// time-stamped lines, a text log with one stream per category, an idle timer,
// a stopwatch and the hardware thread count. Durations come from the process
// clock (KivraneTime.h), so tests may run them fast or by hand.
//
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
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

// Excludes other processes, and other objects of the same name, while held.
// On Linux it is an exclusive flock on "<runtime folder>/kivrane-global-<name>.lock";
// the kernel drops it when the holder exits or crashes, so no dead holder can
// lock others out.
class kivGlobalMutex {
public:
    explicit kivGlobalMutex(std::string name) : name_(std::move(name)) {}
    ~kivGlobalMutex() { release(); }
    kivGlobalMutex(const kivGlobalMutex &) = delete;
    kivGlobalMutex &operator=(const kivGlobalMutex &) = delete;

    // Waits without a time limit until the lock is held; true then (also when
    // this object already holds it). False with "CreateMutex failed: <errno>\n"
    // on standard error when the lock file cannot be opened or locked.
    bool acquire();
    // Gives the lock up; harmless when not held.
    void release();
    bool held() const { return fd_ >= 0; }
    const std::string &name() const { return name_; }
    // The lock file that stands for the system-wide name.
    std::string path() const;

private:
    std::string name_;
    int fd_ = -1; // open lock file while held, else -1
};

// A list of "[time] [level] message" lines, oldest first.
class kivLineLog {
public:
    kivLineLog() = default;
    // Makes the log empty.
    void init();
    // Level 0 "Info", 1 "Warning", 2 "Error", other "Unknown"; the message is
    // cut to 4095 bytes; no line end is added.
    void add(int32_t level, const char *format, ...) __attribute__((format(printf, 3, 4)));
    // All lines joined with "\n" (none after the last).
    std::string text();
    size_t lineCount();

private:
    std::mutex lock_; // guards lines_
    std::vector<std::string> lines_;
};

// A report log: every line goes to the main stream and to the stream of its
// category ("Error", "Hash", ...), made on first use.
class kivStreamLog {
public:
    kivStreamLog();
    // Writes "<local time> : <name> : <message>" (never cut); nothing for a null or empty name.
    void print(const char *name, const char *format, ...) __attribute__((format(printf, 3, 4)));
    // Lines of that category's stream; 0 for null, empty or unknown names.
    int64_t lineCount(const char *name);
    std::string mainText();
    // The text of one category's stream; "" when it has none.
    std::string text(const char *name);

private:
    std::mutex lock_; // held for every whole operation; guards both streams below
    std::stringstream main_;
    std::unordered_map<std::string, std::stringstream> streams_;
};

// When something last happened.
class kivIdleTimer {
public:
    kivIdleTimer();
    void touch();
    // True when more than `ms` milliseconds passed since the last touch (or construction).
    bool olderThan(int64_t ms);

private:
    std::mutex lock_; // guards lastNs_
    int64_t lastNs_;
};

// Measures a duration; belongs to one thread (no lock).
class kivStopwatch {
public:
    void start();
    // Only when running.
    void stop();
    // Milliseconds since start while running, else between start and stop.
    int64_t elapsedMs() const;

private:
    int64_t startNs_ = 0;
    int64_t stopNs_ = 0;
    bool running_ = false;
};

// The standard library's hardware thread count, else the system's processor count.
int32_t kivCpuCountStd();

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
