// The slice window's workers against the sample farm: requeue, hold and
// release send the indexes in their order; the preview worker decodes a PNG
// and scales it to the preview width, answers bytes that do not decode and a
// reply without image with a null image (and "ERROR" for the first), answers
// a slice without preview at once without a request, never asks for a loaded
// slice again, leaves a slice without reply not loaded, and stops at once
// while the farm holds its request; the log worker hands over the reply.
#include "views/sliceQueueThreads.h"

#include <QCoreApplication>
#include <QMap>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

#include "FarmSessionScope.h"
#include "FarmTestServer.h"
#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "QtTestSupport.h"
#include "SampleFarm.h"
#include "TestTls.h"
#include "korvalin.h"

namespace {

using kivtest::Record;

class SliceRequests : public ::testing::Test {
  protected:
    // The records the farm received of one message type, oldest first.
    std::vector<std::unique_ptr<Record>> sent(uint32_t type) const {
        std::vector<std::unique_ptr<Record>> records;
        for (const kivtest::FarmFrame &frame : server_.requests())
            if (frame.type == type)
                records.push_back(std::make_unique<Record>(kivtest::farmRequestRecord(frame)));
        return records;
    }
    static kivtest::FarmReply hangUp() {
        kivtest::FarmReply reply;
        reply.hangUp = true;
        return reply;
    }

    kivtest::TempConfigHome config_;
    kivtest::TrustTestCa trust_;
    kivtest::FarmTestServer server_;
    kivtest::SampleFarm farm_{server_};
    kivtest::FarmSessionScope session_{server_.port(), SessionValues()};
};

TEST_F(SliceRequests, RequeueHoldAndReleaseSendTheIndexesInTheirOrder) {
    const struct {
        const char *name;
        uint32_t type;
        int mode; // -1: requeue
    } cases[] = {{"requeue", KORVALIN_MSG_TYPE_JOBSLICE_RESTART_BY_INDEX, -1},
                 {"hold", KORVALIN_MSG_TYPE_JOBSLICE_HOLD_RELEASE, 7},
                 {"release", KORVALIN_MSG_TYPE_JOBSLICE_HOLD_RELEASE, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        JobSliceRestartThread restart;
        JobSliceHoldReleaseThread holdRelease;
        if (c.mode < 0) {
            restart.qid = QStringLiteral("Q-7");
            restart.indexes = {3, 12, 7};
            restart.start();
            ASSERT_TRUE(restart.wait(10000));
            EXPECT_TRUE(restart.indexes.isEmpty());
        } else {
            holdRelease.qid = QStringLiteral("Q-7");
            holdRelease.mode = c.mode;
            holdRelease.indexes = {3, 12, 7};
            holdRelease.start();
            ASSERT_TRUE(holdRelease.wait(10000));
            EXPECT_TRUE(holdRelease.indexes.isEmpty());
        }
        const auto records = sent(c.type);
        ASSERT_FALSE(records.empty());
        KIV_CONTAINER *last = records.back()->c;
        EXPECT_EQ(kivtest::textOf(last, KRV_CLOUD_REQUEST_JOB), "Q-7");
        EXPECT_EQ(kivtest::textOf(last, KRV_CLOUD_REQUEST_TEXT), "3,12,7");
        if (c.mode >= 0) {
            EXPECT_EQ(KIV_CONTAINER_GET_UINT(last, KRV_CLOUD_REQUEST_OPTION), uint32_t(c.mode));
        }
    }
}

TEST_F(SliceRequests, PreviewsAreDecodedScaledOrNullAndEachSliceIsAskedOnce) {
    farm_.setSlicePreview(2, kivtest::SamplePreview::Undecodable);
    farm_.setSlicePreview(3, kivtest::SamplePreview::None);
    SlicePreviewImageThread worker;
    worker.jobId = QStringLiteral("shot_12");
    QMap<uint, QImage> results;
    QObject::connect(&worker, &SlicePreviewImageThread::SlicePreviewImageSignal, qApp,
                     [&](uint index, const QImage &image) { results.insert(index, image); });
    kivtest::QtMessageCapture log;
    worker.start();
    worker.enqueue(4, false); // no preview to fetch: at once, no request
    for (uint32_t index : {1u, 2u, 3u})
        worker.enqueue(index, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() == 4; }, 10000));

    EXPECT_EQ(results[1].width(), SlicePreviewImageThread::kPreviewWidth);
    EXPECT_EQ(results[1].pixelColor(100, 50), QColor(0x30, 0x80, 0xC0));
    for (uint index : {2u, 3u, 4u})
        EXPECT_TRUE(results[index].isNull()) << index;
    EXPECT_EQ(log.texts(QtWarningMsg).count(QStringLiteral("ERROR")), 1);
    for (uint32_t index : {1u, 2u, 3u})
        EXPECT_TRUE(worker.isLoaded(index)) << index;
    EXPECT_FALSE(worker.isLoaded(4));

    // A loaded slice is not asked again; a new one is.
    worker.enqueue(1, true);
    worker.enqueue(5, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.contains(5); }, 10000));
    std::vector<std::pair<std::string, uint32_t>> asked;
    for (const auto &record : sent(KORVALIN_MSG_TYPE_CLOUD_PREVIEW_IMAGE_SMALL_GET))
        asked.emplace_back(kivtest::textOf(record->c, KRV_CLOUD_REQUEST_TEXT),
                           KIV_CONTAINER_GET_UINT(record->c, KRV_CLOUD_REQUEST_SLICE));
    const std::vector<std::pair<std::string, uint32_t>> expected{
        {"shot_12", 1}, {"shot_12", 2}, {"shot_12", 3}, {"shot_12", 5}};
    EXPECT_EQ(asked, expected);
}

TEST_F(SliceRequests, APreviewWithoutReplyStaysNotLoadedAndAStopEndsAHeldRequestAtOnce) {
    server_.on(KORVALIN_MSG_TYPE_CLOUD_PREVIEW_IMAGE_SMALL_GET,
               [](const kivtest::FarmFrame &) { return hangUp(); });
    auto worker = std::make_unique<SlicePreviewImageThread>();
    QList<uint> signalled;
    QObject::connect(worker.get(), &SlicePreviewImageThread::SlicePreviewImageSignal, qApp,
                     [&](uint index, const QImage &) { signalled.append(index); });
    worker->start();
    worker->enqueue(1, true);
    ASSERT_TRUE(server_.waitForRequests(1, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.endedConnections() >= 1; }, 10000));
    // A slice without a preview to fetch comes back at once, after whatever
    // the worker signalled of the slice before it: that signal alone comes.
    worker->enqueue(2, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return signalled.contains(2); }, 10000));
    EXPECT_EQ(signalled, QList<uint>{2});
    EXPECT_FALSE(worker->isLoaded(1));

    // Queued again, the farm now silent: the stop ends the request in flight.
    server_.setMode(kivtest::FarmMode::Silent);
    const size_t before = server_.requestCount();
    worker->enqueue(1, true);
    ASSERT_TRUE(server_.waitForRequests(before + 1, 10000));
    const auto started = std::chrono::steady_clock::now();
    worker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST_F(SliceRequests, TheLogWorkerHandsOverTheReplyOrNone) {
    SliceLogThread worker;
    QList<QList<uint>> signalled;
    QList<RecordHandle> replies;
    QObject::connect(&worker, &SliceLogThread::SliceLogSignal, qApp,
                     [&](uint index, uint first, uint last, RecordHandle reply) {
                         signalled.append({index, first, last});
                         replies.append(reply);
                     });
    worker.qid = QStringLiteral("Q-1");
    worker.index = 4;
    worker.startFrame = 31;
    worker.endFrame = 40;
    worker.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return signalled.size() == 1; }, 10000));
    EXPECT_EQ(signalled[0], (QList<uint>{4, 31, 40}));
    ASSERT_TRUE(replies[0]);
    EXPECT_EQ(kivtest::textOf(replies[0].get(), KRV_CLOUD_REQUEST_TEXT).rfind("Slice 4 of Q-1\n", 0), 0u);

    server_.on(KORVALIN_MSG_TYPE_CLOUD_JOBSLICE_LOG, [](const kivtest::FarmFrame &) { return hangUp(); });
    // The run goes on for a moment after its signal, and a start while it
    // runs does nothing (the window asks for a log only when none runs).
    ASSERT_TRUE(worker.wait(10000));
    worker.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return signalled.size() == 2; }, 10000));
    EXPECT_FALSE(replies[1]);
}

} // namespace
