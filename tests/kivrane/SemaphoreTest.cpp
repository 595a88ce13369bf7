/*
 * Tests the blocking primitives (semaphore, wait context, counting gate, priority gate, rate
 * limiter) and delayed file removal. Blocking is shown with a second thread that sets a flag or
 * records its turn after it gets through, while the test thread holds it back and then lets it go.
 * Tests that depend on elapsed time use a ManualClock, so aging, rate windows and the removal
 * delay follow advance() and not the speed of the machine.
 */
#include "KivraneSemaphore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using kivtest::eventually;
using kivtest::StderrToFile;

namespace {

// Returns the message of a std::runtime_error, or an empty string if the call returns normally.
// Other exception types pass through and fail the test.
std::string errorText(const std::function<void()> &call) {
    try {
        call();
    } catch (const std::runtime_error &error) {
        return error.what();
    }
    return "";
}

} // namespace

TEST(Semaphore, CountLimitsAndErrorTexts) {
    // The two values lie just outside the accepted range, one below zero and one above kMaxCount.
    for (int64_t bad : {int64_t(-1), kivSemaphore::kMaxCount + 1})
        EXPECT_EQ(errorText([bad] { kivSemaphore s(bad); }), "Failed to create semaphore") << bad;

    kivSemaphore full(kivSemaphore::kMaxCount);
    // At the maximum a further signal throws instead of overflowing. Taking one unit with wait()
    // makes room, so the next signal succeeds.
    EXPECT_EQ(errorText([&full] { full.signal(); }), "Failed to signal semaphore");
    EXPECT_EQ(full.wait(), 0);
    EXPECT_NO_THROW(full.signal());

    kivSemaphore counting(2);
    EXPECT_EQ(counting.wait(), 0);
    EXPECT_EQ(counting.wait(), 0);
    EXPECT_EQ(counting.count(), 0);
}

TEST(Semaphore, WaitBlocksUntilSignalled) {
    kivSemaphore s(0);
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        s.wait();
        passed = true;
    });
    // Gives the waiter time to reach wait(). If it is slow, passed is still false and the check
    // holds anyway.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(passed.load());
    s.signal();
    waiter.join();
    EXPECT_TRUE(passed.load());
}

TEST(WaitContext, SignalReachesTheWaiterEvenWhenEarlyAndKeepsItsId) {
    struct Derived : kivWaitContext {
        explicit Derived(bool *gone) : gone_(gone) {}
        // Writes through a pointer to a bool outside the object, so the test can see the
        // destructor ran after the object is gone.
        ~Derived() override { *gone_ = true; }
        bool *gone_;
    };
    bool gone = false;
    std::unique_ptr<kivWaitContext> context(new Derived(&gone));
    // Uses all 64 bits, top bit included, so cutting the id to 32 bits would change it.
    context->setId(0xFEDCBA9876543210ULL);
    EXPECT_EQ(context->id(), 0xFEDCBA9876543210ULL);
    context->signal(); // before the wait: not lost
    EXPECT_EQ(context->wait(), 0);
    // Signal and wait may come in either order here; both must let the wait return 0.
    std::thread replier([&] { context->signal(); });
    EXPECT_EQ(context->wait(), 0);
    replier.join();
    // Deletes through a base pointer, which reaches the derived destructor because the base one is
    // virtual.
    context.reset();
    EXPECT_TRUE(gone);
}

TEST(CountingGate, FourthCallerWaitsForARelease) {
    kivCountingGate gate(3);
    for (int i = 0; i < 3; ++i)
        gate.acquire();
    EXPECT_TRUE(gate.isFull());
    std::atomic<bool> inside{false};
    std::thread fourth([&] {
        gate.acquire();
        inside = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(inside.load());
    // The blocked fourth caller is not counted as inside.
    EXPECT_EQ(gate.count(), 3);
    gate.release();
    fourth.join();
    EXPECT_TRUE(inside.load());
    EXPECT_EQ(gate.count(), 3);
    EXPECT_EQ(gate.highWater(), 3);
    // One of these three releases stands for the fourth thread, which never released: a place need
    // not be given back by the thread that took it.
    for (int i = 0; i < 3; ++i)
        gate.release();
    EXPECT_EQ(gate.count(), 0);
    EXPECT_FALSE(gate.isFull());
    EXPECT_EQ(gate.highWater(), 3);
}

// The gate is held; a waiter of priority 50 arrives at 0 ms and one of priority
// 20 at 1000 ms; the holder releases at `releaseAtMs`. Ageing takes one point per
// 50 ms, so the difference of 10 points between them stays until both reach 0
// (the 20 at 2000 ms, the 50 at 2500 ms); from then on the earlier ticket wins.
TEST(PriorityGate, ServesTheLowestAgedPriorityThenTheEarlierTicket) {
    struct Case {
        uint64_t releaseAtMs;
        const char *first;
    };
    const Case cases[] = {{1001, "p20"}, {1500, "p20"}, {2400, "p20"}, {2500, "p50"}, {9000, "p50"}};
    for (const Case &c : cases) {
        kivtest::ManualClock clock;
        kivPriorityGate gate;
        // Kept in a unique_ptr so that reset() releases the gate at a chosen clock time.
        auto holder = std::make_unique<kivPriorityGateLock>(gate, 0);
        std::mutex orderLock;
        std::vector<std::string> order;
        auto enter = [&](const char *name, int priority) {
            // name and priority are copied because they are parameters of enter(), gone when the
            // thread uses them. The rest is captured by reference and outlives the thread through
            // the joins below.
            return std::thread([&, name, priority] {
                kivPriorityGateLock hold(gate, priority);
                // Taken while the gate is held, and dropped before it since locals are destroyed
                // in reverse, so the list records the order of entry to the gate.
                std::lock_guard<std::mutex> guard(orderLock);
                order.push_back(name);
            });
        };
        std::thread p50 = enter("p50", 50);
        // The first waiter must be queued before the clock moves, or its aging would start late.
        ASSERT_TRUE(eventually([&] { return gate.waitingCount() == 1; }));
        clock.advance(1000);
        std::thread p20 = enter("p20", 20);
        ASSERT_TRUE(eventually([&] { return gate.waitingCount() == 2; }));
        // At 1500 ms the 50 has aged to 20 and the 20 to 10, so p20 wins; at 2400 ms they stand at
        // 2 and 0. The subtraction is unsigned, so a release time must be at least 1000.
        clock.advance(c.releaseAtMs - 1000);
        holder.reset();
        p50.join();
        p20.join();
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(order[0], c.first) << "release at " << c.releaseAtMs << " ms";
    }
}

TEST(PriorityGate, SamePriorityIsFirstComeFirstServedAndNegativeCountsAsZero) {
    kivtest::ManualClock clock;
    kivPriorityGate gate;
    auto holder = std::make_unique<kivPriorityGateLock>(gate, 0);
    std::mutex orderLock;
    std::vector<int> order;
    std::vector<std::thread> threads;
    // If negative values ranked ahead of zero, the order would be 1, 3, 0, 2 instead of arrival
    // order.
    const int priorities[] = {0, -7, 0, -1};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            kivPriorityGateLock hold(gate, priorities[i]);
            std::lock_guard<std::mutex> guard(orderLock);
            order.push_back(i);
        });
        // Each thread is queued before the next one starts, which ties the arrival order to i.
        ASSERT_TRUE(eventually([&] { return gate.waitingCount() == size_t(i + 1); }));
    }
    holder.reset();
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(gate.waitingCount(), 0u);
    kivPriorityGateLock again(gate, 5); // free again: taken at once
}

TEST(RateLimiter, TheCallCompletingAFastWindowSleepsForTheRestOfTheSecond) {
    kivtest::ManualClock clock;
    uint64_t windowStart = kivClockMonoMs();
    kivRateLimiter limiter(1000);
    // One call short of the limit, so the next call completes the window, at 200 ms of its second.
    for (int i = 0; i < 999; ++i)
        ASSERT_FALSE(limiter.tick());
    clock.advance(200);

    // The clock stands still; it moves while the 1000th call sleeps on a
    // thread of its own, and only while that sleep has time left.
    const char *kName = "RATE_TEST_TICK";
    uint64_t woke = 0;
    auto ticked = std::async(std::launch::async, [&] {
        // The name is how driveWhileWaiting() is told which thread to watch; Linux allows 15
        // characters, and this has 14.
        pthread_setname_np(pthread_self(), kName);
        const bool slept = limiter.tick();
        woke = kivClockMonoMs();
        return slept;
    });
    EXPECT_TRUE(clock.driveWhileWaiting(
        kName, 5, [&] { return ticked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // get() also makes the write to woke visible to this thread, so woke must not be read before
    // it.
    EXPECT_TRUE(ticked.get());
    // About 800 ms: up to the end of the window's second, and not much beyond.
    EXPECT_GE(woke, windowStart + 1000);
    EXPECT_LT(woke, windowStart + 1200);
    EXPECT_EQ(limiter.throttleCount(), 1u);

    // A new window started after the sleep: 1000 calls spread over 1.2 s do not sleep.
    auto calls = std::async(std::launch::async, [&] {
        // These 999 calls plus the one after the advance make 1000 over 1.2 s, longer than the
        // window's second, so no sleep is due.
        for (int i = 0; i < 999; ++i)
            if (limiter.tick()) return false;
        clock.advance(1200);
        return !limiter.tick();
    });
    bool inTime = calls.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!inTime) clock.advance(5000); // frees a wrongly sleeping call
    EXPECT_TRUE(inTime);
    EXPECT_TRUE(calls.get());
    EXPECT_EQ(limiter.throttleCount(), 1u);

    // A limit of zero turns the limiter off.
    kivRateLimiter off(0);
    for (int i = 0; i < 5000; ++i)
        ASSERT_FALSE(off.tick());
    EXPECT_EQ(off.throttleCount(), 0u);
}

TEST(FileRemoveLater, RemovesAtOnceWhenItCan) {
    kivtest::TempDir dir;
    std::string path = dir.file("done.tmp");
    kivtest::writeFile(path, "x");
    kivFileRemoveLater(path, 60);
    // Checked without polling: the file must be gone when the call returns.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// unlink() refuses a folder, which stands in for a file another program holds.
TEST(FileRemoveLater, TriesAgainAfterTheDelay) {
    kivtest::ManualClock clock;
    kivtest::TempDir dir;
    std::string path = dir.file("held");
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // The first attempt fails on the folder, which leaves a second one for 60 s later.
    kivFileRemoveLater(path, 60);
    ASSERT_EQ(rmdir(path.c_str()), 0); // let go: now a plain file
    kivtest::writeFile(path, "x");
    // At 59 s the file must still exist; the further 1000 ms reaches the delay exactly.
    clock.advance(59000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(access(path.c_str(), F_OK), 0) << "removed before the delay";
    clock.advance(1000);
    EXPECT_TRUE(eventually([&] { return access(path.c_str(), F_OK) != 0; }));
}

TEST(FileRemoveLater, ReportsASecondFailure) {
    kivtest::ManualClock clock;
    kivtest::TempDir dir;
    std::string path = dir.file("still held");
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    StderrToFile captured(dir.file("stderr.txt"));
    kivFileRemoveLater(path, 60);
    // The path is still a folder at the second attempt, so unlink() fails again and the system's
    // error text ends up in the message.
    clock.advance(60000);
    std::string expected = "Failed to remove file: " + path + ": Is a directory\n";
    EXPECT_TRUE(eventually([&] { return captured.text() == expected; })) << captured.text();
}
