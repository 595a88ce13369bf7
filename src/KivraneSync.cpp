// Small synchronisation and log classes. The named mutex is a lock file taken
// with flock: the lock belongs to the open file, is never inherited by child
// processes (close-on-exec) and dies with the process that holds it.
//
// Semaphores, wait contexts, gates, the rate limiter and the delayed file
// removal. Semaphores are a mutex, a condition variable and a count in place of
// system semaphore objects; times are process-clock nanoseconds.
#include "KivraneSync.h"
#include "KivraneTime.h"
#include "PlatformFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

int64_t nowNs() { return int64_t(kivClockMonoUs()) * 1000; }

// Local time of the process clock, whole seconds and the millisecond part.
void localTime(tm *out, int *ms) {
    KIV_TIMEVAL tv{};
    kivTimeOfDay(&tv);
    time_t secs = time_t(tv.tv_sec);
    if (!localtime_r(&secs, out)) *out = tm{};
    if (ms) *ms = tv.tv_usec / 1000;
}

const char *levelName(int32_t level) {
    switch (level) {
    case 0: return "Info";
    case 1: return "Warning";
    case 2: return "Error";
    default: return "Unknown";
    }
}

void reportLockFailure(int code) {
    std::cerr << "CreateMutex failed: " << code << "\n";
    std::cerr.flush();
}

} // namespace

// ---- kivGlobalMutex --------------------------------------------------------

std::string kivGlobalMutex::path() const { return platform::runtimeDir() + "/kivrane-global-" + name_ + ".lock"; }

bool kivGlobalMutex::acquire() {
    if (fd_ >= 0) return true;
    // The name becomes part of a file name: it must not reach another folder.
    if (name_.empty() || name_.find('/') != std::string::npos) {
        reportLockFailure(EINVAL);
        return false;
    }
    int fd = open(path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        reportLockFailure(errno);
        return false;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int code = errno;
        close(fd);
        reportLockFailure(code);
        return false;
    }
    fd_ = fd;
    return true;
}

void kivGlobalMutex::release() {
    if (fd_ < 0) return;
    // The file stays: removing it would let a waiter lock an unlinked file
    // while a newcomer locks a fresh one.
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
}

// ---- kivLineLog ------------------------------------------------------------

void kivLineLog::init() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
}

void kivLineLog::add(int32_t level, const char *format, ...) {
    if (!format) return;
    char message[4096];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (n < 0) message[0] = '\0';

    tm local{};
    int ms = 0;
    localTime(&local, &ms);
    char stamp[64];
    size_t len = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    snprintf(stamp + len, sizeof stamp - len, ".%03d", ms);

    std::string line;
    line.reserve(strlen(stamp) + strlen(message) + 20);
    line.append("[").append(stamp).append("] [").append(levelName(level)).append("] ").append(message);

    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(std::move(line));
}

std::string kivLineLog::text() {
    std::lock_guard<std::mutex> guard(lock_);
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (i) out.push_back('\n');
        out += lines_[i];
    }
    return out;
}

size_t kivLineLog::lineCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_.size();
}

// ---- kivStreamLog ----------------------------------------------------------

kivStreamLog::kivStreamLog() {
    streams_.max_load_factor(1.0f);
    streams_.rehash(8);
}

void kivStreamLog::print(const char *name, const char *format, ...) {
    if (!name || !*name || !format) return;
    std::lock_guard<std::mutex> guard(lock_);

    tm local{};
    localTime(&local, nullptr);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

    std::vector<char> buffer(1024);
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(buffer.data(), buffer.size(), format, args);
    if (n >= int(buffer.size())) {
        buffer.resize(size_t(n) + 1);
        vsnprintf(buffer.data(), buffer.size(), format, again);
    }
    va_end(again);
    va_end(args);
    if (n < 0) buffer[0] = '\0';

    std::string line = std::string(stamp) + " : " + name + " : " + buffer.data();
    main_ << line;
    streams_[name] << line;
}

int64_t kivStreamLog::lineCount(const char *name) {
    if (!name || !*name) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    auto found = streams_.find(name);
    if (found == streams_.end()) return 0;
    std::istringstream in(found->second.str());
    int64_t count = 0;
    std::string line;
    while (std::getline(in, line)) ++count;
    return count;
}

std::string kivStreamLog::mainText() {
    std::lock_guard<std::mutex> guard(lock_);
    return main_.str();
}

std::string kivStreamLog::text(const char *name) {
    if (!name) return "";
    std::lock_guard<std::mutex> guard(lock_);
    auto found = streams_.find(name);
    return found == streams_.end() ? std::string() : found->second.str();
}

// ---- kivIdleTimer and kivStopwatch -----------------------------------------

kivIdleTimer::kivIdleTimer() : lastNs_(nowNs()) {}

void kivIdleTimer::touch() {
    std::lock_guard<std::mutex> guard(lock_);
    lastNs_ = nowNs();
}

bool kivIdleTimer::olderThan(int64_t ms) {
    std::lock_guard<std::mutex> guard(lock_);
    int64_t elapsedMs = (nowNs() - lastNs_) / 1000000;
    return ms < elapsedMs;
}

void kivStopwatch::start() {
    startNs_ = nowNs();
    running_ = true;
}

void kivStopwatch::stop() {
    if (!running_) return;
    running_ = false;
    stopNs_ = nowNs();
}

int64_t kivStopwatch::elapsedMs() const {
    int64_t end = running_ ? nowNs() : stopNs_;
    return (end - startNs_) / 1000000;
}

int32_t kivCpuCountStd() {
    unsigned n = std::thread::hardware_concurrency();
    if (n) return int32_t(n);
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    return cpus > 0 ? int32_t(cpus) : 1;
}

int64_t kivSyncNowNs() { return int64_t(kivClockMonoUs()) * 1000; }

// ---- kivSemaphore -------------------------------------------------------

kivSemaphore::kivSemaphore(int64_t initialCount) : count_(initialCount) {
    if (initialCount < 0 || initialCount > kMaxCount) throw std::runtime_error("Failed to create semaphore");
}

void kivSemaphore::signal() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (count_ >= kMaxCount) throw std::runtime_error("Failed to signal semaphore");
        ++count_;
    }
    changed_.notify_one();
}

int kivSemaphore::wait() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return count_ > 0; });
    --count_;
    return 0;
}

int64_t kivSemaphore::count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}

// ---- kivWaitContext -----------------------------------------------------

void kivWaitContext::signal() { semaphore_.signal(); }

int kivWaitContext::wait() { return semaphore_.wait(); }

void kivWaitContext::setId(uint64_t id) { id_.store(id); }

uint64_t kivWaitContext::id() { return id_.load(); }

// ---- kivCountingGate ----------------------------------------------------

void kivCountingGate::acquire() {
    std::unique_lock<std::mutex> guard(lock_);
    released_.wait(guard, [this] { return count_.load() < limit_; });
    int64_t now = count_.load() + 1;
    count_.store(now);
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

size_t kivPriorityGate::waitingCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return waiting_.size();
}

void kivPriorityGate::acquire(Waiter &waiter, int32_t priority) {
    waiter.priority = std::max(priority, 0);
    waiter.granted = false;
    std::unique_lock<std::mutex> guard(lock_);
    waiter.ticket = nextTicket_++;
    waiter.arrivalNs = kivSyncNowNs();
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
        int64_t effective = std::max<int64_t>(0, int64_t(w->priority) - (now - w->arrivalNs) / kAgeingStepNs);
        if (i == 0 || effective < bestPriority ||
            (effective == bestPriority && w->ticket < waiting_[best]->ticket)) {
            best = i;
            bestPriority = effective;
        }
    }
    Waiter *chosen = waiting_[best];
    waiting_.erase(waiting_.begin() + long(best));
    chosen->granted = true;
    // Woken under the mutex: the waiter record belongs to the waiter's holder
    // and may be gone as soon as the waiter sees its flag.
    chosen->wake.notify_one();
}

kivPriorityGateLock::kivPriorityGateLock(kivPriorityGate &gate, int32_t priority) : gate_(gate) {
    gate_.acquire(waiter_, priority);
    owning_ = true;
}

kivPriorityGateLock::~kivPriorityGateLock() {
    if (owning_) gate_.release();
}

// ---- kivRateLimiter -----------------------------------------------------

kivRateLimiter::kivRateLimiter(uint64_t limit) : limit_(limit), windowStartNs_(kivSyncNowNs()) {}

bool kivRateLimiter::tick() {
    std::lock_guard<std::mutex> guard(lock_);
    if (limit_ == 0) return false;
    bool slept = false;
    if (++count_ >= limit_) {
        int64_t elapsed = kivSyncNowNs() - windowStartNs_;
        if (elapsed < 1000000000) {
            kivSleepMs(uint32_t(1000 - elapsed / 1000000));
            ++throttles_;
            slept = true;
        }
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
    if (unlink(path.c_str()) == 0) return;
    // The delay counts from this call, not from when the thread gets going.
    uint64_t deadline = kivClockMonoMs() + uint64_t(seconds) * 1000;
    std::thread([path, deadline] {
        for (uint64_t now = kivClockMonoMs(); now < deadline; now = kivClockMonoMs())
            kivSleepMs(uint32_t(std::min<uint64_t>(deadline - now, 1000000000)));
        if (unlink(path.c_str()) == 0) return;
        char buffer[256];
        const char *text = strerror_r(errno, buffer, sizeof buffer);
        std::string line = "Failed to remove file: " + path + ": " + text + "\n";
        fputs(line.c_str(), stderr);
    }).detach();
}
