// The progressive preview against the sample farm: a job's tile preview
// (324, the QID in 0x70004) and a slice's progressive image (322, the
// reference in 0x70024) reach the image area decoded, the titles name the job
// or the slice, a 15 s tick asks again unless a request still runs, only a
// left-button drag without modifier moves the window, and the window closes
// at once while a silent farm holds its request.
#include "views/DialogImageProgressive.h"

#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "FarmSessionScope.h"
#include "FarmTestServer.h"
#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "QtTestSupport.h"
#include "SampleFarm.h"
#include "TestTls.h"
#include "uiClock.h"
#include "session/appSessionState.h"
#include "korvalin.h"
#include "views/DialogJobSliceQueue.h"
#include "views/jobQueueCells.h"
#include "xImageWindow.h"

namespace {

using kivtest::Record;

// Members are built in declaration order and torn down in reverse. farm_ and session_ both take
// server_ in their initialisers, so server_ must stay declared above them, and it outlives them at
// the end of each test.
class ProgressivePreview : public ::testing::Test {
  protected:
    static SessionValues session() {
        SessionValues values;
        values.username = QStringLiteral("ann");
        return values;
    }
    // A job's tile preview window of job Q-1, "shot_12".
    std::unique_ptr<DialogImageProgressive> openJob() {
        Record job(krvContainerCloudJob());
        kivContainerSetString(job.c, KRV_CLOUD_JOB_QID, "Q-1");
        kivContainerSetString(job.c, KRV_CLOUD_JOB_JOB_ID, "shot_12");
        // The second argument picks the kind of preview: 1 asks with the tile preview request,
        // while the slice test passes 0 and gets the progressive one.
        auto window = std::make_unique<DialogImageProgressive>(0, 1, job.c);
        window->show();
        return window;
    }
    // Counts over the server's whole request log, so a test compares totals (1, then 2) and not
    // differences.
    size_t sentCount(uint32_t type) const {
        size_t count = 0;
        for (const kivtest::FarmFrame &frame : server_.requests())
            count += frame.type == type;
        return count;
    }
    // Each match overwrites the one before, so the newest request of the type wins; with no match
    // the text stays empty.
    std::string lastText(uint32_t type, KIV_CONTAINER_OID field) const {
        std::string text;
        for (const kivtest::FarmFrame &frame : server_.requests())
            if (frame.type == type)
                text = kivtest::textOf(Record(kivtest::farmRequestRecord(frame)).c, field);
        return text;
    }

    kivtest::TempConfigHome config_;
    kivtest::TrustTestCa trust_;
    kivtest::FarmTestServer server_;
    kivtest::SampleFarm farm_{server_};
    kivtest::FarmSessionScope session_{server_.port(), session()};
};

TEST_F(ProgressivePreview, AJobsTilePreviewShowsAndATickAsksAgainUnlessARequestRuns) {
    // The clock is taken over before the window exists, so time spent waiting does not bring a 15
    // s tick of its own and the count of one request below holds.
    kivtest::ManualClock clock;
    auto window = openJob();
    EXPECT_EQ(window->findChild<QLabel *>(QStringLiteral("labelTitle"))->text(),
              QStringLiteral("User: ann - Time Render: shot_12"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->imageArea()->image().isNull(); }, 10000));
    EXPECT_EQ(window->imageArea()->image().size(), QSize(48, 48));
    EXPECT_EQ(window->imageArea()->image().pixelColor(1, 1), QColor(0x20, 0xC0, 0x40));
    EXPECT_EQ(lastText(KORVALIN_MSG_TYPE_TILE_RENDER_PREVIEW_GET, KRV_CLOUD_REQUEST_JOB), "Q-1");
    // The image can show before the thread has ended. A tick in that gap would find the request
    // still running and ask nothing, so the thread must be done before the clock moves.
    ASSERT_TRUE(window->imageThread().wait(5000));
    EXPECT_EQ(sentCount(KORVALIN_MSG_TYPE_TILE_RENDER_PREVIEW_GET), 1u);

    // The next tick asks again; while that request is held, a further tick starts none.
    kivtest::FarmHold hold(server_, KORVALIN_MSG_TYPE_TILE_RENDER_PREVIEW_GET,
                           kivtest::farmRecordReply(Record(krvContainerCloudRequest()).c));
    kivtest::GuiThreadSignalCount ticks(window->findChild<ClockTimer *>(), &ClockTimer::timeout);
    clock.advance(15000);
    // Once the server has logged the second request, its reply is held back, so the thread stays
    // busy through the next tick.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return sentCount(KORVALIN_MSG_TYPE_TILE_RENDER_PREVIEW_GET) == 2; }, 10000));
    // The further tick has come (and the window has answered it) while the request is held.
    const int ticked = ticks.count();
    clock.advance(15000);
    // That no request was sent proves something only after the tick has gone off, hence the wait
    // for the count to pass the earlier value.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() > ticked; }, 10000));
    EXPECT_TRUE(window->imageThread().isRunning());
    EXPECT_EQ(sentCount(KORVALIN_MSG_TYPE_TILE_RENDER_PREVIEW_GET), 2u);
    // The reply without image keeps the last image.
    hold.release();
    // Polling with qWaitFor keeps the event loop running, and the processEvents after it delivers
    // what the thread still had queued, so the size check sees the window after the empty reply.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->imageThread().isFinished(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->imageArea()->image().size(), QSize(48, 48));
}

TEST_F(ProgressivePreview, ASlicesProgressiveImageAsksByItsReference) {
    KIV_CONTAINER *slice = kivContainerCreate(0, __FILE__, __LINE__);
    // Indexes 0 to 0x1A are declared as numbers and 0x1B to 0x1D as strings, 30 fields in all.
    for (uint32_t index = 0; index <= 0x1D; ++index)
        kivContainerDeclare(slice, index >= 0x1B ? KIV_CONTAINER_OID_MAKE(KIV_CONTAINER_TYPE_STRING, index)
                                                 : KIV_CONTAINER_OID_MAKE(KIV_CONTAINER_TYPE_UINT, index));
    // The record is declared before the window, so it is destroyed after it and the slice outlives
    // the window.
    Record record(slice);
    kivContainerSet(slice, KRV_SLICE_INDEX, 7);
    kivContainerSetString(slice, KRV_SLICE_JOB_ID, "shot_12 [beauty]");
    kivContainerSetString(slice, KRV_SLICE_QID, "Q-1");
    kivContainerSetString(slice, KRV_SLICE_PROGRESSIVE_REF, "PRG-0007");
    DialogImageProgressive window(0, 0, slice);
    EXPECT_EQ(window.findChild<QLabel *>(QStringLiteral("labelTitle"))->text(),
              QStringLiteral("User: ann - Image Preview: shot_12 [beauty] Slice: 7"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.imageArea()->image().isNull(); }, 10000));
    EXPECT_EQ(window.imageArea()->image().size(), QSize(64, 32));
    EXPECT_EQ(lastText(KORVALIN_MSG_TYPE_CLOUD_PROGRESSIVE_GET, KRV_CLOUD_REQUEST_TEXT), "PRG-0007");
}

TEST_F(ProgressivePreview, OnlyALeftButtonDragWithoutModifierMovesTheWindow) {
    // Without replies no image arrives during the drags, so only the mouse events act on the
    // window.
    server_.setMode(kivtest::FarmMode::Silent);
    auto window = openJob();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const struct {
        const char *name;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
        bool moves;
    } cases[] = {{"left", Qt::LeftButton, Qt::NoModifier, true},
                 {"right", Qt::RightButton, Qt::NoModifier, false},
                 {"shift and left", Qt::LeftButton, Qt::ShiftModifier, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same place, so a move made by an earlier case cannot count
        // for this one. The start is read back because the platform may not put the window exactly
        // at 100, 100.
        window->move(100, 100);
        const QPoint start = window->pos();
        QTest::mousePress(window.get(), c.button, c.modifiers, QPoint(10, 10));
        // The move event is built by hand because QTest::mouseMove takes no button or modifiers.
        // From the press at (10, 10) to (40, 30) the drag covers 30 by 20 pixels, and sendEvent
        // handles it before returning.
        QMouseEvent move(QEvent::MouseMove, QPoint(40, 30), window->mapToGlobal(QPoint(40, 30)), c.button,
                         c.button, c.modifiers);
        QCoreApplication::sendEvent(window.get(), &move);
        QTest::mouseRelease(window.get(), c.button, c.modifiers, QPoint(40, 30));
        EXPECT_EQ(window->pos() != start, c.moves);
        EXPECT_EQ(window->cursor().shape(), c.moves ? Qt::ArrowCursor : window->cursor().shape());
    }
}

TEST_F(ProgressivePreview, WithTheFarmSilentTheWindowClosesAtOnce) {
    server_.setMode(kivtest::FarmMode::Silent);
    auto window = openJob();
    // The request must have reached the farm first, or the window could close with nothing pending
    // and the time limit would prove little.
    ASSERT_TRUE(server_.waitForRequests(1, 10000));
    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start(5);
    // Twenty ticks of a 5 ms timer need about 100 ms of a working event loop; a request blocking
    // the GUI thread would stop them.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 20; }, 5000));
    EXPECT_TRUE(window->imageThread().isRunning());
    const auto started = std::chrono::steady_clock::now();
    // reset() runs the destructor right here, so the measured time includes all it does about the
    // request still running.
    window.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

} // namespace
