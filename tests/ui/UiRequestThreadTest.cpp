// A worker handed over by a closing window: it goes once its run has ended,
// and what was to follow the run (a download's folder removed) follows it
// once, whether the run ends after the hand-over or had ended before it.
#include "uiRequestThread.h"

#include <QPointer>
#include <QSemaphore>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Runs until released.
class HeldWorker : public WorkerThread {
  public:
    QSemaphore release;

  protected:
    void run() override {
        const KivThreadRunEnd runEnd(this);
        release.acquire();
    }
};

TEST(WorkerHandOver, WhatFollowsTheRunFollowsItOnceAndTheWorkerGoes) {
    for (const bool endedBefore : {false, true}) {
        SCOPED_TRACE(endedBefore ? "run ended before the hand-over" : "run ends after it");
        auto *worker = new HeldWorker;
        QPointer<QThread> alive(worker);
        std::atomic<int> ended{0};
        std::atomic<bool> connectedRan{false};
        QObject::connect(
            worker, &QThread::finished, worker, [&] { connectedRan = true; }, Qt::DirectConnection);
        worker->start();
        if (endedBefore) {
            worker->release.release();
            ASSERT_TRUE(worker->wait(30000));
        }
        letWorkerFinishAlone(worker, [&] { ++ended; });
        if (!endedBefore) {
            EXPECT_EQ(ended.load(), 0) << "before the run ended";
            worker->release.release();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 30000));
        EXPECT_EQ(ended.load(), 1);
        // The window's own connections went with the hand-over.
        EXPECT_EQ(connectedRan.load(), endedBefore);
    }
}

} // namespace
