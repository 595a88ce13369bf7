// The timer scheduler. The scheduler thread holds the mutex except while it
// waits and while it starts task threads. A wait re-reads the timetable on every
// wake-up, so a task scheduled sooner than the one waited for runs on time.
#include "KivraneScheduler.h"

#include "KivraneSemaphore.h"
#include "KivraneTime.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

namespace {

const int64_t kMinPeriodNs = 1000000;          // a shorter period would spin
const int64_t kMaxPeriodNs = int64_t(1) << 60; // ~36 years; keeps due times from overflowing

int64_t periodFromSeconds(double seconds) {
    if (!(seconds * 1e9 >= double(kMinPeriodNs))) return kMinPeriodNs; // also NaN
    if (seconds * 1e9 >= double(kMaxPeriodNs)) return kMaxPeriodNs;
    return int64_t(seconds * 1e9);
}

void runTask(const std::function<void()> &task) {
    try {
        task();
    } catch (...) {
        fputs("Exception in timer task\n", stderr);
    }
}

} // namespace

kivTimerScheduler::kivTimerScheduler() {
    thread_ = std::thread([this] { loop(); });
    // Only members are shared with the new thread: this frame may be gone
    // before the thread leaves its first critical section.
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return started_; });
}

kivTimerScheduler::~kivTimerScheduler() {
    stop();
}

void kivTimerScheduler::schedule(const std::string &name, double seconds, std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        Task &entry = tasks_[name];
        entry.periodNs = periodFromSeconds(seconds);
        entry.dueNs = kivSyncNowNs() + entry.periodNs;
        entry.run = std::move(task);
    }
    changed_.notify_one();
}

void kivTimerScheduler::stop() {
    bool expected = true;
    if (!running_.compare_exchange_strong(expected, false)) return;
    { std::lock_guard<std::mutex> guard(lock_); }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
}

int64_t kivTimerScheduler::nextDueNs(const std::string &name) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = tasks_.find(name);
    return found == tasks_.end() ? -1 : found->second.dueNs;
}

int64_t kivTimerScheduler::earliestDueLocked() const {
    int64_t earliest = std::numeric_limits<int64_t>::max();
    for (const auto &entry : tasks_)
        earliest = std::min(earliest, entry.second.dueNs);
    return earliest;
}

void kivTimerScheduler::loop() {
    std::unique_lock<std::mutex> guard(lock_);
    started_ = true;
    changed_.notify_all();
    while (running_.load()) {
        if (tasks_.empty()) {
            changed_.wait(guard, [this] { return !running_.load() || !tasks_.empty(); });
            continue;
        }
        int64_t now = kivSyncNowNs();
        int64_t due = earliestDueLocked();
        if (due > now) {
            uint64_t waitMs = uint64_t((due - now + 999999) / 1000000);
            kivClockWaitFor(changed_, guard, waitMs, [this] {
                return !running_.load() || tasks_.empty() || earliestDueLocked() <= kivSyncNowNs();
            });
            continue; // look at the timetable afresh
        }
        // Every task due at this one reading of the clock is started, in name order.
        // The table may change while a task thread is being started; the walk goes
        // on from the next name after the one just visited.
        std::string last;
        bool first = true;
        for (;;) {
            auto it = first ? tasks_.begin() : tasks_.upper_bound(last);
            while (it != tasks_.end() && it->second.dueNs > now)
                ++it;
            if (it == tasks_.end()) break;
            first = false;
            last = it->first;
            Task &task = it->second;
            std::function<void()> copy = task.run;
            // Missed periods are skipped, not made up.
            int64_t missed = (now - task.dueNs) / task.periodNs + 1;
            task.dueNs += missed * task.periodNs;
            guard.unlock();
            try {
                std::thread(runTask, std::move(copy)).detach();
            } catch (const std::system_error &error) {
                // This run is lost; the timetable goes on.
                fprintf(stderr, "Error: cannot start a timer task thread: %s\n", error.what());
            }
            guard.lock();
        }
    }
}
