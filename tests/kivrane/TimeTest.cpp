#include "KivraneTime.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
        EXPECT_STREQ(kivDurationText(c.start, c.end, buffer, sizeof buffer), c.text) << c.start << ".." << c.end;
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

TEST(Time, ReadingsAgreeAndMillisecondDifferencesSurviveTheWrap) {
    KIV_TIMEVAL tv{};
    ASSERT_EQ(kivTimeOfDay(&tv), 0);
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
    // Readings are the wall clock at the first reading plus clock time since; other tests of this
    // program may have run the clock fast, so compare the anchor, not the reading, with the wall clock.
    int64_t anchor = int64_t(tv.tv_sec) - int64_t(kivClockMonoMs() / 1000);
    int64_t wall = int64_t(time(nullptr));
    EXPECT_LE(anchor, wall + 1);
    EXPECT_GE(anchor, wall - 600);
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

TEST(Clock, SleeperWakesWhenTheManualClockPassesItsDeadline) {
    kivtest::ManualClock clock;
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        kivSleepMs(60000);
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke);
    clock.advance(59999);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke);
    clock.advance(1);
    sleeper.join();
    EXPECT_TRUE(woke);
}

TEST(Clock, ScaledClockRunsAThreeMinuteWaitInMilliseconds) {
    kivtest::FastClock clock(10000);
    auto realStart = std::chrono::steady_clock::now();
    uint64_t start = kivClockMonoMs();
    kivSleepMs(181000);
    EXPECT_GE(kivClockMonoMs() - start, 181000u);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
}

TEST(Clock, ConditionWaitTimesOutOnClockTimeAndWakesOnSignal) {
    kivtest::ManualClock clock;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    std::atomic<int> rc{-1};
    std::thread waiter([&] {
        pthread_mutex_lock(&mutex);
        rc = kivClockCondWaitMs(&cond, &mutex, 30000);
        pthread_mutex_unlock(&mutex);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
