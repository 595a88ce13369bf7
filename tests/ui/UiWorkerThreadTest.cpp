// The worker base's hand-overs: what a run wrote is its owner's once wait(),
// isRunning() or isFinished() tells that the run ended, or once the owner took
// a result handed to it while the run goes on. The order is QtCore's, which
// ThreadSanitizer does not see: in its build (scripts/tsan.sh) each read here
// that the marks did not order after the run's write is a report.
#include "uiWorkerThread.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace {

class WritingWorker : public WorkerThread {
  public:
    int written = 0; // the run's, until the owner sees its end
    // Set by the run after its hand-over, with no order of its own (relaxed):
    // only the hand-over orders what the run wrote before it.
    std::atomic<bool> handed{false};
    std::atomic<bool> release{true}; // the run returns once this holds

  protected:
    void run() override {
        const KivThreadRunEnd runEnd(this);
        written = 42;
        handOver();
        handed.store(true, std::memory_order_relaxed);
        while (!release)
            QThread::yieldCurrentThread();
    }
};

TEST(WorkerThread, WhatTheRunWroteIsTheOwnersOnceItsEndIsSeen) {
    const struct Case {
        const char *name;
        std::function<bool(WritingWorker &)> ended;
    } cases[] = {
        {"wait", [](WritingWorker &worker) { return worker.wait(); }},
        {"isRunning",
         [](WritingWorker &worker) { return QTest::qWaitFor([&] { return !worker.isRunning(); }, 5000); }},
        {"isFinished",
         [](WritingWorker &worker) { return QTest::qWaitFor([&] { return worker.isFinished(); }, 5000); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WritingWorker worker;
        worker.start();
        ASSERT_TRUE(c.ended(worker));
        EXPECT_EQ(worker.written, 42);
    }
}

// A result handed over before the run returns: the owner takes it while the run still goes on.
TEST(WorkerThread, AResultHandedOverIsTheOwnersWhileTheRunGoesOn) {
    WritingWorker worker;
    worker.release = false;
    worker.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker.handed.load(std::memory_order_relaxed); }, 5000));
    worker.takeOver();
    EXPECT_EQ(worker.written, 42);
    EXPECT_FALSE(worker.isFinished());
    worker.release = true;
    EXPECT_TRUE(worker.wait());
}

} // namespace
