/*
 * Exercises kivTimerScheduler through real threads; in all tests but the last, a ManualClock
 * stands still until advance() moves it, so due times can be compared exactly. A test moves the
 * clock, then polls with eventually() for effects produced on other threads, or waits in settle()
 * before asserting that nothing more happened. Tasks made by counted() report into a Runs block
 * held by shared_ptr, so a task thread can still write to it after the test function has returned.
 */
#include "KivraneScheduler.h"
#include "KivraneSemaphore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using kivtest::eventually;

namespace {

// Nanoseconds in a millisecond. kivSyncNowNs() and nextDueNs() count in nanoseconds but
// clock.advance() takes milliseconds, so after advance(999) a task due at start + 1000 * kMs is
// still one millisecond away.
const int64_t kMs = 1000000;

// Lets the scheduler thread look at a stopped clock a few times.
void settle() {
    // Used before checks that something did not happen, where there is no condition to poll for.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// State shared with task threads, which may outlive a test's stack frame.
struct Runs {
    std::atomic<int> started{0};
    // Tasks inside their body at this moment; the parent task below uses it instead as a plain
    // count of its completed runs.
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    // While true, counted() tasks stay in their body, which lets a test make runs overlap.
    std::atomic<bool> holding{false};
    std::atomic<int> finished{0};
};

// The returned task captures the shared_ptr by value, so the counters live until the last copy of
// the task is gone.
std::function<void()> counted(const std::shared_ptr<Runs> &runs) {
    return [runs] {
        int now = ++runs->running;
        ++runs->started;
        int seen = runs->mostAtOnce.load();
        // Raises the maximum without a lock. A failed exchange reloads seen, so if this task has 2
        // and another stores 3 first, the loop ends and the 3 stays.
        while (now > seen && !runs->mostAtOnce.compare_exchange_weak(seen, now)) {
        }
        while (runs->holding.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --runs->running;
        ++runs->finished;
    };
}

} // namespace

TEST(TimerScheduler, RunsEachPeriodAndSkipsMissedPeriods) {
    kivtest::ManualClock clock;
    auto runs = std::make_shared<Runs>();
    kivTimerScheduler scheduler;
    int64_t start = kivSyncNowNs();
    scheduler.schedule("tick", 1.0, counted(runs));
    EXPECT_EQ(scheduler.nextDueNs("tick"), start + 1000 * kMs);
    EXPECT_EQ(scheduler.nextDueNs("none"), -1);

    clock.advance(999);
    settle();
    EXPECT_EQ(runs->started.load(), 0);
    clock.advance(1);
    ASSERT_TRUE(eventually([&] { return runs->started.load() == 1; }));
    // Polled because the run and the new due time are observed from another thread, with no order
    // between them to rely on.
    ASSERT_TRUE(eventually([&] { return scheduler.nextDueNs("tick") == start + 2000 * kMs; }));

    // Blocked for 3.5 s: one run, and the next lies 0.5 s ahead.
    clock.advance(3500);
    ASSERT_TRUE(eventually([&] { return runs->started.load() == 2; }));
    // The clock is at 4.5 s, and the due times 2, 3 and 4 s have passed. They collapse into one
    // run, and the timetable stays on whole seconds: next is 5 s, not 5.5 s.
    ASSERT_TRUE(eventually([&] { return scheduler.nextDueNs("tick") == kivSyncNowNs() + 500 * kMs; }));
    // Gives catch-up runs for the missed periods time to show up, if there were any.
    settle();
    EXPECT_EQ(runs->started.load(), 2);
    clock.advance(500);
    EXPECT_TRUE(eventually([&] { return runs->started.load() == 3; }));
    EXPECT_TRUE(eventually([&] { return runs->finished.load() == 3; }));
}

TEST(TimerScheduler, ALongRunDoesNotHoldBackTheNextOne) {
    kivtest::ManualClock clock;
    auto runs = std::make_shared<Runs>();
    runs->holding = true;
    kivTimerScheduler scheduler;
    scheduler.schedule("slow", 1.0, counted(runs));
    clock.advance(1000);
    ASSERT_TRUE(eventually([&] { return runs->started.load() == 1; }));
    // The first run is still held in its loop when the second period falls due, so the second run
    // has to start beside it.
    clock.advance(1000);
    ASSERT_TRUE(eventually([&] { return runs->started.load() == 2; }));
    EXPECT_EQ(runs->mostAtOnce.load(), 2);
    // Frees both runs; without this their threads would loop forever.
    runs->holding = false;
    EXPECT_TRUE(eventually([&] { return runs->finished.load() == 2; }));
}

TEST(TimerScheduler, SchedulingAnExistingNameReplacesItAndRestartsItsTimetable) {
    kivtest::ManualClock clock;
    auto first = std::make_shared<Runs>();
    auto second = std::make_shared<Runs>();
    kivTimerScheduler scheduler;
    scheduler.schedule("job", 10.0, counted(first));
    clock.advance(5000);
    settle();
    scheduler.schedule("job", 2.0, counted(second));
    EXPECT_EQ(scheduler.nextDueNs("job"), kivSyncNowNs() + 2000 * kMs);
    // Due at 7 s, sooner than the 10 s the scheduler was waiting for.
    clock.advance(2000);
    ASSERT_TRUE(eventually([&] { return second->started.load() == 1; }));
    // The clock goes from 7 s to 10 s: the new task is due at 9 s, and 10 s is when the replaced
    // one would have run. That makes the zero count of first meaningful.
    clock.advance(3000);
    ASSERT_TRUE(eventually([&] { return second->started.load() == 2; }));
    settle();
    EXPECT_EQ(first->started.load(), 0);
}

TEST(TimerScheduler, ATaskMayScheduleAnotherAndAThrowingTaskKeepsItsTimetable) {
    kivtest::ManualClock clock;
    kivtest::TempDir dir;
    std::string errPath = dir.file("stderr.txt");
    auto runs = std::make_shared<Runs>();
    {
        // Declared before the scheduler and so destroyed after it: stderr stays redirected while
        // the scheduler shuts down.
        kivtest::StderrToFile captured(errPath);
        kivTimerScheduler scheduler;
        scheduler.schedule("thrower", 1.0, [runs] {
            ++runs->started;
            throw std::runtime_error("task failed");
        });
        // Counts in running only after schedule() has returned, so once the test sees running at
        // 1, the child is known to be in the timetable.
        scheduler.schedule("parent", 1.0, [&scheduler, runs] {
            scheduler.schedule("child", 0.5, [runs] { ++runs->finished; });
            ++runs->running; // the scheduler outlives this run: the test waits for it
        });
        clock.advance(1000);
        bool once = eventually([&] { return runs->started.load() == 1 && runs->running.load() == 1; });
        EXPECT_GE(scheduler.nextDueNs("child"), 0);
        // A second throw one period later shows that the first one did not drop the task.
        clock.advance(1000);
        bool twice = eventually([&] { return runs->started.load() == 2 && runs->running.load() == 2; });
        scheduler.stop();
        // The thrower counts its run before it throws, so the message may appear later than the
        // count; hence the poll.
        EXPECT_TRUE(eventually(
            [&] { return captured.text() == "Exception in timer task\nException in timer task\n"; }));
        EXPECT_TRUE(once);
        EXPECT_TRUE(twice);
    }
    EXPECT_EQ(kivtest::readFile(errPath), "Exception in timer task\nException in timer task\n");
}

TEST(TimerScheduler, StopEndsTheTimetableAndASecondStopReturnsAtOnce) {
    kivtest::ManualClock clock;
    auto runs = std::make_shared<Runs>();
    auto scheduler = std::make_unique<kivTimerScheduler>();
    scheduler->schedule("tick", 1.0, counted(runs));
    scheduler->stop();
    scheduler->stop();
    // Five periods pass after the stop, and none may start a run.
    clock.advance(5000);
    settle();
    EXPECT_EQ(runs->started.load(), 0);
    scheduler.reset(); // the destructor after a stop does not block
}

TEST(TimerScheduler, APeriodOfZeroOrLessDoesNotSpin) {
    // The last value is 100 ns, positive but far below a millisecond. All three are expected to
    // end up with a period of 1 ms.
    for (double seconds : {0.0, -3.0, 0.0000001}) {
        kivtest::ManualClock clock;
        auto runs = std::make_shared<Runs>();
        kivTimerScheduler scheduler;
        scheduler.schedule("fast", seconds, counted(runs));
        EXPECT_EQ(scheduler.nextDueNs("fast"), kivSyncNowNs() + 1 * kMs) << seconds;
        // Fifty periods of 1 ms pass in one step and still give one run, with the next due at 51
        // ms.
        clock.advance(50);
        ASSERT_TRUE(eventually([&] { return runs->started.load() == 1; })) << seconds;
        settle();
        EXPECT_EQ(runs->started.load(), 1) << seconds;
        EXPECT_EQ(scheduler.nextDueNs("fast"), kivSyncNowNs() + 1 * kMs) << seconds;
        scheduler.stop();
        EXPECT_TRUE(eventually([&] { return runs->finished.load() == 1; }));
    }
}

TEST(TimerScheduler, StartSharesNothingOfTheConstructorsFrameWithTheThread) {
    // The constructor may return as soon as it sees the thread run; anything of
    // its frame the thread touched afterwards would be a dead stack slot
    // (ThreadSanitizer reports the start hand-shake if it does).
    for (int i = 0; i < 50; ++i) {
        // Construction, one call and destruction follow each other directly, so the thread is
        // often still starting when it is told to end.
        auto scheduler = std::make_unique<kivTimerScheduler>();
        EXPECT_EQ(scheduler->nextDueNs("none"), -1);
        scheduler.reset();
    }
}
