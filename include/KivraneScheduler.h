// The timer scheduler: named periodic tasks kept in one timetable by one
// scheduler thread, every due run started on a detached thread of its own.
// Times are process-clock nanoseconds (KivraneTime.h), so tests drive the
// timetable with a manual or fast clock. A task never runs on the scheduler
// thread, and the scheduler never waits for a task.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class kivTimerScheduler {
  public:
    // Starts the scheduler thread and returns once it runs.
    kivTimerScheduler();
    // Stops the timetable; runs already started are not waited for.
    ~kivTimerScheduler();
    kivTimerScheduler(const kivTimerScheduler &) = delete;
    kivTimerScheduler &operator=(const kivTimerScheduler &) = delete;

    // Runs `task` every `seconds`, first at now + seconds. Scheduling a name that
    // exists replaces its task and period and restarts its timetable. A period
    // below one millisecond (zero, negative or not a number) counts as one millisecond.
    void schedule(const std::string &name, double seconds, std::function<void()> task);
    // Ends the timetable and joins the scheduler thread; a second call returns at
    // once. Called from a task's own thread it is harmless; from the scheduler
    // thread it throws std::system_error (resource deadlock would occur).
    void stop();

    // The next due time of a task in process-clock nanoseconds; -1 when there is none of that name.
    int64_t nextDueNs(const std::string &name);

  private:
    struct Task {
        int64_t dueNs = 0;
        int64_t periodNs = 0;
        std::function<void()> run;
    };
    void loop();
    int64_t earliestDueLocked() const;

    std::map<std::string, Task> tasks_; // by name in byte order; guarded by lock_
    std::mutex lock_;
    std::condition_variable changed_; // the thread started, a task was scheduled or the scheduler stops
    bool started_ = false;            // the scheduler thread runs; guarded by lock_
    std::atomic<bool> running_{true};
    std::thread thread_;
};
