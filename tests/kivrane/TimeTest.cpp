#include "KivraneTime.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <thread>

TEST(Time, DurationTexts) {
    struct Case {
        int64_t start, end;
        const char *text;
    };
    const Case cases[] = {
        {0, 90061, "1d 01h 01m 01s"},
        {0, 5, "05s"},
        {0, 604800, "1w 00s"},
        {0, 604800 + 8 * 86400 + 3600, "2w 1d 01h 00s"},
        {0, 3660, "01h 01m 00s"},
        {5, 5, "-"},
        {9, 5, "-"},
        {0, 0x2000000, "-"},
        {0, 0x2000000 - 1, "55w 3d 08h 40m 31s"},
    };
    for (const Case &c : cases) {
        char buffer[128];
        EXPECT_STREQ(kivDurationText(c.start, c.end, buffer, sizeof buffer), c.text)
            << c.start << ".." << c.end;
    }
    char small[50] = "unchanged";
    EXPECT_STREQ(kivDurationText(0, 5, small, sizeof small), "");
    char buffer[128];
    EXPECT_STREQ(kivDurationTextSecs(90061, buffer, sizeof buffer), "1d 01h 01m 01s");
}

TEST(Time, TimeTexts) {
    char buffer[128];
    EXPECT_STREQ(kivTimeText(0, buffer, sizeof buffer), "-");
    char small[50] = "unchanged";
    EXPECT_STREQ(kivTimeText(1700000000, small, sizeof small), "unchanged");
    EXPECT_STREQ(kivTimeTextMs(small, sizeof small), "unchanged");
    // "Www Mmm dd hh:mm:ss yyyy"
    kivTimeText(1700000000, buffer, sizeof buffer);
    EXPECT_EQ(strlen(buffer), 24u);
    EXPECT_STREQ(buffer + 20, "2023");
    kivTimeTextMs(buffer, sizeof buffer);
    EXPECT_EQ(strlen(buffer), 23u);
    EXPECT_EQ(buffer[19], '.');
    EXPECT_STREQ(kivTimeFormatNow("%%", buffer, sizeof buffer), "%");
    int day = kivDayOfYear();
    EXPECT_GE(day, 1);
    EXPECT_LE(day, 366);
    int secs = kivSecondsSinceMidnight();
    EXPECT_GE(secs, 0);
    EXPECT_LT(secs, 86400);
}

TEST(Time, MillisecondTextFollowsTheClockAcrossSeconds) {
    kivtest::ManualClock clock;
    // Steps within a second, onto the next one and across minutes and hours:
    // the text is always that of the clock's time now.
    const uint64_t steps[] = {0, 1, 998, 1, 1, 999, 1000, 60000, 3600000, 1};
    for (uint64_t step : steps) {
        clock.advance(step);
        KIV_TIMEVAL tv{};
        ASSERT_EQ(kivTimeOfDay(&tv), 0);
        const time_t secs = tv.tv_sec;
        tm local{};
        char asc[64], expected[128];
        ASSERT_NE(localtime_r(&secs, &local), nullptr);
        ASSERT_NE(asctime_r(&local, asc), nullptr);
        snprintf(expected, sizeof expected, "%.19s.%03u", asc, unsigned(tv.tv_usec / 1000));
        char buffer[128];
        EXPECT_STREQ(kivTimeTextMs(buffer, sizeof buffer), expected) << "after a step of " << step << " ms";
    }
}

TEST(Time, ReadingsAgreeAndMillisecondDifferencesSurviveTheWrap) {
    KIV_TIMEVAL tv{};
    ASSERT_EQ(kivTimeOfDay(&tv), 0);
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
    // Outside a fast or manual scope the time of day is the wall clock, whatever ran before.
    EXPECT_NEAR(double(tv.tv_sec), double(time(nullptr)), 2.0);
    uint32_t before = 0xFFFFFF00u, after = 0x00000010u;
    EXPECT_EQ(uint32_t(after - before), 0x110u);
}

TEST(Clock, ManualClockMovesOnlyWhenAdvanced) {
    kivtest::ManualClock clock;
    uint64_t start = kivClockMonoMs();
    int32_t wallStart = kivTimeNowSecs();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(kivClockMonoMs(), start);
    clock.advance(181000);
    EXPECT_EQ(kivClockMonoMs(), start + 181000);
    EXPECT_EQ(kivTimeNowSecs() - wallStart, 181);
}

// Runs `body` on its own thread and joins it at the end of the scope, first
// moving a stopped clock far enough to end any wait a failed check left behind.
class ClockThread {
  public:
    explicit ClockThread(std::function<void()> body) : thread(std::move(body)) {}
    ~ClockThread() {
        if (kivClockIsManual()) kivClockAdvanceMs(24ull * 3600 * 1000);
        thread.join();
    }
    std::thread thread;
};

TEST(Clock, SleeperWakesWhenTheManualClockPassesItsDeadline) {
    kivtest::ManualClock clock;
    std::atomic<bool> woke{false};
    ClockThread sleeper([&] {
        kivSleepMs(60000);
        woke = true;
    });
    ASSERT_TRUE(clock.waitForWaiters({sleeper.thread}));
    EXPECT_FALSE(woke);
    clock.advance(59999);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke);
    clock.advance(1);
    EXPECT_TRUE(kivtest::eventually([&] { return woke.load(); }));
}

// A deadline read before the sleep holds even when the clock moved in
// between: the sleeper that starts late wakes at the same reading.
TEST(Clock, SleepUntilKeepsADeadlineFixedBeforeTheSleep) {
    kivtest::ManualClock clock;
    uint64_t deadline = kivClockMonoMs() + 60000;
    clock.advance(59000); // the sleeper has not started yet
    std::atomic<bool> woke{false};
    ClockThread sleeper([&] {
        kivSleepUntilMs(deadline);
        woke = true;
    });
    ASSERT_TRUE(clock.waitForWaiters({sleeper.thread}));
    EXPECT_FALSE(woke);
    clock.advance(1000);
    EXPECT_TRUE(kivtest::eventually([&] { return woke.load(); }));

    kivSleepUntilMs(deadline); // already past: returns at once
}

// Only the waits of the threads a test names count: another thread of the
// process sleeping on the clock (as the library's background threads do) does
// not make the test's own thread look asleep before it is.
TEST(Clock, AWaitCountsForItsOwnThreadOnly) {
    kivtest::ManualClock clock;
    ClockThread other([] {
        pthread_setname_np(pthread_self(), "CLOCK_OTHER");
        kivSleepMs(1000);
    });
    std::atomic<bool> go{false};
    ClockThread own([&] {
        while (!go.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kivSleepMs(1000);
    });
    ASSERT_TRUE(clock.waitForWaiters({other.thread}));
    uint64_t otherWait = kivClockWaitOf(other.thread.native_handle());
    EXPECT_NE(otherWait, 0u);
    EXPECT_EQ(kivClockWaitOfNamed("CLOCK_OTHER"), otherWait);
    EXPECT_EQ(kivClockWaitOfNamed("NO_SUCH_THREAD"), 0u);
    // Its deadline: the stopped clock's reading plus the sleep.
    EXPECT_EQ(kivClockWaitDeadlineOfNamed("CLOCK_OTHER"), kivClockMonoMs() + 1000);
    EXPECT_EQ(kivClockWaitDeadlineOfNamed("NO_SUCH_THREAD"), 0u);
    EXPECT_EQ(kivClockWaitOfNamed(nullptr), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(kivClockWaitOf(own.thread.native_handle()), 0u);
    EXPECT_EQ(kivClockWaitOf(pthread_self()), 0u);
    go = true;
    ASSERT_TRUE(clock.waitForWaiters({own.thread, other.thread}));
    EXPECT_GT(kivClockWaitOf(own.thread.native_handle()), otherWait); // a later wait has a larger number
    clock.advance(1000);
    EXPECT_TRUE(kivtest::eventually([&] { return kivClockWaitOfNamed("CLOCK_OTHER") == 0; }));
}

// A fast or manual clock leaves no mark on the time of day once reset, while
// monotonic readings (every wait and time-out) never go back.
TEST(Clock, AResetGivesBackTheWallClockAndMonotonicReadingsGoOn) {
    struct Case {
        const char *name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"manual, ten hours",
         [] {
             kivtest::ManualClock clock;
             clock.advance(10ull * 3600 * 1000);
             EXPECT_GE(int64_t(kivTimeNowSecs()) - int64_t(time(nullptr)), 10 * 3600 - 2);
         }},
        {"fast, a million times",
         [] {
             kivtest::FastClock fast(1e6);
             std::this_thread::sleep_for(std::chrono::milliseconds(20)); // over five hours of clock time
             EXPECT_GE(int64_t(kivTimeNowSecs()) - int64_t(time(nullptr)), 3 * 3600);
         }},
        {"manual, standing still",
         [] {
             kivtest::ManualClock clock;
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
         }},
    };
    for (const Case &c : cases) {
        uint64_t before = kivClockMonoMs();
        c.run();
        uint64_t after = kivClockMonoMs();
        EXPECT_GE(after, before) << c.name;
        EXPECT_NEAR(double(kivTimeNowSecs()), double(time(nullptr)), 2.0) << c.name;
        // The closest of a few paired readings, so a thread switch between the two does not count.
        double gap = 1e9;
        for (int i = 0; i < 5; ++i) {
            KIV_TIMEVAL tv{};
            kivTimeOfDay(&tv);
            timespec wall{};
            clock_gettime(CLOCK_REALTIME, &wall);
            gap = std::min(gap, std::abs(double(tv.tv_sec - wall.tv_sec) +
                                         double(tv.tv_usec - wall.tv_nsec / 1000) / 1e6));
        }
        EXPECT_LT(gap, 0.1) << c.name;
    }
}

TEST(Clock, ScaledClockRunsAThreeMinuteWaitInMilliseconds) {
    kivtest::FastClock clock(10000);
    auto realStart = std::chrono::steady_clock::now();
    uint64_t start = kivClockMonoMs();
    kivSleepMs(181000);
    EXPECT_GE(kivClockMonoMs() - start, 181000u);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
}

// A slice wait comes back after one real slice of a stopped clock, so its
// caller tests its own condition again; it times out only on clock time.
TEST(Clock, SliceWaitComesBackWithinASliceOfAStoppedClock) {
    kivtest::ManualClock clock;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    pthread_mutex_lock(&mutex);
    const auto realStart = std::chrono::steady_clock::now();
    EXPECT_EQ(kivClockCondWaitSliceMs(&cond, &mutex, 30000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2));
    EXPECT_EQ(kivClockCondWaitSliceMs(&cond, &mutex, 0), ETIMEDOUT);
    pthread_mutex_unlock(&mutex);
}

TEST(Clock, ConditionWaitTimesOutOnClockTimeAndWakesOnSignal) {
    kivtest::ManualClock clock;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    std::atomic<int> rc{-1};
    std::thread waiter([&] {
        // Each call comes back within a slice: the caller waits out what is left of its time.
        const uint64_t deadline = kivClockMonoMs() + 30000;
        pthread_mutex_lock(&mutex);
        int result = 0;
        for (uint64_t now = kivClockMonoMs(); result == 0; now = kivClockMonoMs())
            result = now >= deadline ? ETIMEDOUT : kivClockCondWaitMs(&cond, &mutex, deadline - now);
        rc = result;
        pthread_mutex_unlock(&mutex);
    });
    ASSERT_TRUE(clock.waitForWaiters({waiter}));
    EXPECT_EQ(rc, -1);
    clock.advance(30000);
    waiter.join();
    EXPECT_EQ(rc, ETIMEDOUT);

    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> g(m);
        ready = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(kivClockWaitFor(cv, lock, 1000, [&] { return ready; }));
    lock.unlock();
    signaller.join();
    lock.lock();
    EXPECT_FALSE(kivClockWaitFor(cv, lock, 0, [] { return false; }));
}

// A signal given while a slice of the wait times out can be taken by that slice
// and reported as its time-out. The waiter is then left with its flag set and
// no signal to come: here the flag is set under the mutex with no signal at
// all. Each call of the wait must come back for the caller to see the flag,
// or under a stopped clock the caller never returns.
TEST(Clock, ConditionWaitReturnsAfterATimedOutSliceSoASignalLostToItIsNotWaitedForEver) {
    kivtest::ManualClock clock;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    bool done = false; // guarded by mutex
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        pthread_mutex_lock(&mutex);
        while (!done)
            kivClockCondWaitMs(&cond, &mutex, 1000);
        pthread_mutex_unlock(&mutex);
        returned = true;
    });
    ASSERT_TRUE(clock.waitForWaiters({waiter}));
    pthread_mutex_lock(&mutex);
    done = true; // the signal that went with it was lost to a timed-out slice
    pthread_mutex_unlock(&mutex);
    const bool sawFlag = kivtest::eventually([&] { return returned.load(); }, 2000);
    // Free a waiter that stayed in, so the test ends either way.
    ASSERT_TRUE(kivtest::eventually([&] {
        clock.advance(1000);
        return returned.load();
    }));
    waiter.join();
    EXPECT_TRUE(sawFlag) << "the waiter stayed in the wait with its flag set";
}

TEST(Clock, ReadingsNeverGoBackAcrossScaleChanges) {
    uint64_t last = kivClockMonoUs();
    for (double scale : {1.0, 1000.0, 0.5, 50.0}) {
        kivClockSetScale(scale);
        uint64_t now = kivClockMonoUs();
        EXPECT_GE(now, last);
        last = now;
    }
    kivClockReset();
    EXPECT_GE(kivClockMonoUs(), last);
}
