// The slice window: the cells and the statistics durations as tables, the
// menu rules as a table, slice lists fed to its refresh slot with the model
// under the model tester (rows, statistics line, slider, previews asked only
// for slices that have one), requeue, hold and release through the menu
// against the sample farm, the preview strip and the large preview, the
// render log window, and the window's close while a silent farm holds its
// requests. End to end: the application logged in to the sample farm, a
// double-click on a job opening its slice window with the poller's slices.
#include "views/DialogJobSliceQueue.h"

#include <QAbstractItemModelTester>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <memory>

#include "../MainWindowFixture.h"
#include "CTableViewModel.h"
#include "FarmSessionScope.h"
#include "FarmTestServer.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KorvalinContainers.h"
#include "QtTestSupport.h"
#include "SampleFarm.h"
#include "SliceRecords.h"
#include "TestTls.h"
#include "WaitingSpinnerWidget.h"
#include "cloudApiRequests.h"
#include "uiClock.h"
#include "session/appSessionState.h"
#include "korvalin.h"
#include "views/DialogJobQueue.h"
#include "views/jobQueueCells.h"

namespace {

using kivtest::Record;
using kivtest::sliceList;
using kivtest::sliceRecord;
using kivtest::SliceValues;
using kivtest::withCredits;
using kivtest::withNode;
using kivtest::withNumber;

// ---- Cells and durations --------------------------------------------------------------

TEST(SliceWindow, CellData) {
    // The braces of a slice give, in order, its index, state, render time in seconds, flags, first
    // and last frame, a seventh number, the current frame and the progressive reference; what is
    // left out keeps its default. A percentage appears for a rendering slice whose current frame
    // lies inside a range of more than one frame: frame 5 of 1 to 10 gives 50%, while frame 3 or
    // 25 of 11 to 20, or a one-frame slice, gives plain "Rendering". The flags win over the state:
    // state 9 with kSliceOnHold reads "On Hold".
    const struct {
        const char *name;
        SliceValues slice;
        // The column asked for. The two usage columns differ above 100: the CPU column turns 150
        // into "0%" with a bar of 0.0, while the processor column keeps the text "150%" and drops
        // just the bar to 0.0. A value missing from the record gives an invalid variant for the
        // bar, not 0.
        KIV_CONTAINER_OID field;
        int role;
        // An invalid QVariant here means that the function leaves the cell to its caller, as for
        // the frame count column, which the model formats itself. That differs from an empty
        // string, the expected text for a node that is present but empty, and from "-" for a node
        // that is missing.
        QVariant expected;
    } cases[] = {
        {"queued", {1, 1}, KRV_SLICE_DOWNLOAD_STATE, Qt::DisplayRole, QStringLiteral("Queued")},
        {"rendering half done",
         {1, 2, 0, 0, 1, 10, 1, 5},
         KRV_SLICE_DOWNLOAD_STATE,
         Qt::DisplayRole,
         QStringLiteral("Rendering  50% complete")},
        {"rendering, no current frame",
         {1, 2, 0, 0, 1, 10, 1, 0},
         KRV_SLICE_DOWNLOAD_STATE,
         Qt::DisplayRole,
         QStringLiteral("Rendering")},
        {"current frame below the first",
         {1, 2, 0, 0, 11, 20, 1, 3},
         KRV_SLICE_DOWNLOAD_STATE,
         Qt::DisplayRole,
         QStringLiteral("Rendering")},
        {"current frame past the last",
         {1, 2, 0, 0, 11, 20, 1, 25},
         KRV_SLICE_DOWNLOAD_STATE,
         Qt::DisplayRole,
         QStringLiteral("Rendering")},
        {"one frame",
         {1, 2, 0, 0, 5, 5, 1, 5},
         KRV_SLICE_DOWNLOAD_STATE,
         Qt::DisplayRole,
         QStringLiteral("Rendering")},
        {"shown ready",
         {1, 2, 0, kSliceShownReady, 1, 10, 1, 5},
         KRV_SLICE_DOWNLOAD_STATE,
         Qt::DisplayRole,
         QStringLiteral("Ready for download")},
        {"held",
         {1, 9, 0, kSliceOnHold},
         KRV_SLICE_DOWNLOAD_STATE,
         Qt::DisplayRole,
         QStringLiteral("On Hold")},
        {"unknown state", {1, 42}, KRV_SLICE_DOWNLOAD_STATE, Qt::DisplayRole, QStringLiteral("?")},
        {"render time", {1, 5, 125}, KRV_SLICE_RENDER_TIME, Qt::DisplayRole, QStringLiteral("02m 05s")},
        {"no render time", {1, 5, 0}, KRV_SLICE_RENDER_TIME, Qt::DisplayRole, QStringLiteral("-")},
        {"memory", withNumber(KRV_SLICE_MEMORY_USED, 1234567), KRV_SLICE_MEMORY_USED, Qt::DisplayRole,
         QStringLiteral("1,234,567 KB")},
        {"no minimum RAM", {}, KRV_SLICE_MIN_RAM, Qt::DisplayRole, QStringLiteral("-")},
        {"PPI", withNumber(KRV_SLICE_PPI, 12345), KRV_SLICE_PPI, Qt::DisplayRole, QStringLiteral("1.23")},
        {"cores", withNumber(KRV_SLICE_CORES_USED, 16), KRV_SLICE_CORES_USED, Qt::DisplayRole,
         QStringLiteral("16")},
        {"CPU 150", withNumber(KRV_SLICE_CPU_USAGE, 150), KRV_SLICE_CPU_USAGE, Qt::DisplayRole,
         QStringLiteral("0%")},
        {"CPU 150 bar", withNumber(KRV_SLICE_CPU_USAGE, 150), KRV_SLICE_CPU_USAGE, TABLE_ROLE_PROGRESS, 0.0},
        {"CPU 40 bar", withNumber(KRV_SLICE_CPU_USAGE, 40), KRV_SLICE_CPU_USAGE, TABLE_ROLE_PROGRESS, 40.0},
        {"processor 150", withNumber(KRV_SLICE_PROCESSOR_USAGE, 150), KRV_SLICE_PROCESSOR_USAGE,
         Qt::DisplayRole, QStringLiteral("150%")},
        {"processor 150 bar", withNumber(KRV_SLICE_PROCESSOR_USAGE, 150), KRV_SLICE_PROCESSOR_USAGE,
         TABLE_ROLE_PROGRESS, 0.0},
        {"no CPU bar", {}, KRV_SLICE_CPU_USAGE, TABLE_ROLE_PROGRESS, QVariant()},
        {"node missing", {}, KRV_SLICE_NODE, Qt::DisplayRole, QStringLiteral("-")},
        {"node empty", withNode(""), KRV_SLICE_NODE, Qt::DisplayRole, QString()},
        {"node", withNode("RN-4"), KRV_SLICE_NODE, Qt::DisplayRole, QStringLiteral("RN-4")},
        {"credits", withCredits(1.5), KRV_SLICE_CREDITS, Qt::DisplayRole, QStringLiteral("1.500")},
        {"no credits", {}, KRV_SLICE_CREDITS, Qt::DisplayRole, QStringLiteral("-")},
        {"a column the model formats", {}, KRV_SLICE_NUM_FRAMES, Qt::DisplayRole, QVariant()},
        {"rendering gradient",
         {1, 2},
         KRV_SLICE_DOWNLOAD_STATE,
         Qt::BackgroundRole,
         QVariantList{QColor(76, 197, 226), QColor(40, 40, 40)}},
        {"no gradient when shown ready",
         {1, 2, 0, kSliceShownReady},
         KRV_SLICE_DOWNLOAD_STATE,
         Qt::BackgroundRole,
         QVariant()},
        {"error gradient",
         {1, 3},
         KRV_SLICE_DOWNLOAD_STATE,
         Qt::BackgroundRole,
         QVariantList{QColor(255, 0, 0), QColor(0, 0, 0)}},
        {"missing images gradient",
         {1, 4},
         KRV_SLICE_DOWNLOAD_STATE,
         Qt::BackgroundRole,
         QVariantList{QColor(255, 0, 0), QColor(0, 0, 0)}},
        {"no gradient elsewhere", {1, 3}, KRV_SLICE_RENDER_TIME, Qt::BackgroundRole, QVariant()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Record slice(sliceRecord(c.slice));
        EXPECT_EQ(sliceCellData(slice.c, c.field, c.role), c.expected);
    }
    // QIcon has no equality operator, so an icon cannot stand in the table of expected values; the
    // test checks the type of the variant instead.
    Record downloaded(sliceRecord({1, 9}));
    EXPECT_EQ(sliceCellData(downloaded.c, KRV_SLICE_DOWNLOAD_STATE, Qt::DecorationRole).type(),
              QVariant::Icon);
    Record queued(sliceRecord({1, 1}));
    EXPECT_FALSE(sliceCellData(queued.c, KRV_SLICE_DOWNLOAD_STATE, Qt::DecorationRole).isValid());
    // A null record must give an invalid variant rather than be read.
    EXPECT_FALSE(sliceCellData(nullptr, KRV_SLICE_DOWNLOAD_STATE, Qt::DisplayRole).isValid());
}

// Units that are zero are left out, so 3600 gives "1h" and not "1h 0m 0s". 694861 is 604800 +
// 86400 + 3600 + 60 + 1, one of each unit from week to second. A year counts as 365 days, 31536000
// seconds, so 60 seconds more give "1y 1m". The last value, 101, is the whole-second average of
// 60, 120 and 125 that the statistics line shows further down.
TEST(SliceWindow, CompactDurations) {
    const std::pair<uint64_t, const char *> cases[] = {{0, "0s"},
                                                       {65, "1m 5s"},
                                                       {3600, "1h"},
                                                       {90061, "1d 1h 1m 1s"},
                                                       {694861, "1w 1d 1h 1m 1s"},
                                                       {31536000 + 60, "1y 1m"},
                                                       {101, "1m 41s"}};
    for (const auto &c : cases)
        EXPECT_EQ(compactDurationText(c.first), QString::fromLatin1(c.second)) << c.first;
}

TEST(SliceWindow, MenuRules) {
    // One sample for each kind of slice the rules tell apart. The held slice has the same state as
    // the queued one, 1, and differs by its flag alone, so a rule that looked at the state only
    // would offer Hold for it. The progressive slice is a rendering one with a reference text.
    const SliceValues queued{1, 1}, rendering{2, 2}, error{3, 3}, ready{4, 5}, downloaded{5, 9},
        held{6, 1, 0, kSliceOnHold}, progressive{7, 2, 0, 0, 1, 1, 1, 0, "PRG-7"};
    struct Expect {
        int entry;
        bool enabled, displayed;
    };
    // A case lists just the entries it is about. Requeue wants a selection of a single kind: ready
    // slices pass and downloaded ones pass, but the two mixed do not. Hold wants queued slices
    // with none held among them, and the log wants exactly one slice that is past the queue.
    const struct {
        const char *name;
        std::vector<SliceValues> selected;
        // The three flags are, in order: a requeue is under way, a log request is under way, and
        // render logs are switched on. A busy requeue also blocks Release, and logs switched off
        // hide the log entry instead of greying it.
        SliceMenuContext context;
        std::vector<Expect> expected;
    } cases[] = {
        {"nothing selected",
         {},
         {false, false, true},
         {{kSliceMenuRequeue, false, true},
          {kSliceMenuHold, false, true},
          {kSliceMenuLog, false, true},
          {kSliceMenuProgressive, false, false},
          {kSliceMenuColumns, true, true},
          {42, false, true}}},
        {"all ready", {ready, ready}, {false, false, true}, {{kSliceMenuRequeue, true, true}}},
        {"all rendering", {rendering}, {false, false, true}, {{kSliceMenuRequeue, true, true}}},
        {"all downloaded", {downloaded}, {false, false, true}, {{kSliceMenuRequeue, true, true}}},
        {"ready and downloaded",
         {ready, downloaded},
         {false, false, true},
         {{kSliceMenuRequeue, false, true}}},
        {"errors", {error, error}, {false, false, true}, {{kSliceMenuRequeueErrors, true, true}}},
        {"errors, requeue busy", {error}, {true, false, true}, {{kSliceMenuRequeueErrors, false, true}}},
        {"queued",
         {queued},
         {false, false, true},
         {{kSliceMenuHold, true, true}, {kSliceMenuRelease, false, true}}},
        {"queued and held", {queued, held}, {false, false, true}, {{kSliceMenuHold, false, true}}},
        {"queued and rendering", {queued, rendering}, {false, false, true}, {{kSliceMenuHold, false, true}}},
        {"held", {held}, {false, false, true}, {{kSliceMenuRelease, true, true}}},
        {"held, requeue busy",
         {held},
         {true, false, true},
         {{kSliceMenuRelease, false, true}, {kSliceMenuHold, false, true}}},
        {"log of one", {ready}, {false, false, true}, {{kSliceMenuLog, true, true}}},
        {"log of two", {ready, ready}, {false, false, true}, {{kSliceMenuLog, false, true}}},
        {"log of a queued slice", {queued}, {false, false, true}, {{kSliceMenuLog, false, true}}},
        {"log busy", {ready}, {false, true, true}, {{kSliceMenuLog, false, true}}},
        {"logs off", {ready}, {false, false, false}, {{kSliceMenuLog, false, false}}},
        {"progressive", {progressive}, {false, false, true}, {{kSliceMenuProgressive, true, true}}},
        {"progressive of two",
         {progressive, progressive},
         {false, false, true},
         {{kSliceMenuProgressive, false, false}}},
        {"no reference", {rendering}, {false, false, true}, {{kSliceMenuProgressive, false, false}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The rule takes bare container pointers, so the records behind them are kept here until
        // the checks of this case are done.
        std::vector<std::unique_ptr<Record>> owned;
        std::vector<KIV_CONTAINER *> selected;
        for (const SliceValues &slice : c.selected) {
            owned.push_back(std::make_unique<Record>(sliceRecord(slice)));
            selected.push_back(owned.back()->c);
        }
        for (const Expect &e : c.expected) {
            SCOPED_TRACE(e.entry);
            // Both start as true, so an expected false proves that the rule wrote it. An entry the
            // rule does not know, 42 in the first case, comes back disabled but displayed.
            bool enabled = true, displayed = true;
            sliceMenuRule(e.entry, selected, c.context, &enabled, &displayed);
            EXPECT_EQ(enabled, e.enabled);
            EXPECT_EQ(displayed, e.displayed);
        }
    }
}

// ---- The window against the sample farm ------------------------------------------------

class SliceWindowFarm : public ::testing::Test {
  protected:
    // The user name comes back in the window's title, "User: ann - shot_12". The render logs are
    // switched on so that the log entry is offered.
    static SessionValues session() {
        SessionValues values;
        values.cid = QStringLiteral("CID7");
        values.username = QStringLiteral("ann");
        values.showRenderLogs = true;
        return values;
    }
    void SetUp() override { initVantorelResources(); }
    // The tester watches the window's model and has to go before it. The window may already have
    // closed itself, in which case the QPointer is null and the delete does nothing. The registry
    // is shared by the whole process, so an entry left behind would be found by the next test that
    // opens Q-1.
    void TearDown() override {
        tester_.reset();
        delete window_.data();
        sliceQueueRegistry.clear();
    }
    // Opens the window of job Q-1 ("shot_12") through the registry and shows it.
    void open(uint32_t jobFlags = 0) {
        Record job(krvContainerCloudJob());
        kivContainerSetString(job.c, KRV_CLOUD_JOB_QID, "Q-1");
        kivContainerSetString(job.c, KRV_CLOUD_JOB_JOB_ID, "shot_12");
        kivContainerSet(job.c, KRV_CLOUD_JOB_FLAGS, jobFlags);
        window_ = openSliceQueueWindow(job.c, nullptr);
        // In Fatal mode the first inconsistent signal or index of the model ends the process. A
        // test that lets the window close must reset the tester before that.
        tester_ = std::make_unique<QAbstractItemModelTester>(
            window_->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // Hands the list straight to the slot the poller would feed, then runs the event loop until
    // the model has as many rows as the list. A list of the same length as the one shown meets
    // that condition at once. The ASSERT leaves this helper only, not the calling test.
    void feed(const std::vector<SliceValues> &slices) {
        window_->SliceListSlot(ListHandle(sliceList(slices)));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window_->model()->rowCount() == int(slices.size()); }, 5000));
    }
    // Selects the rows of the slices in this order.
    void select(std::initializer_list<uint32_t> indexes) {
        // The outer loop runs over the wanted indexes and not over the rows, so the rows are
        // selected in the order given. The requeue and hold tests rely on it: select({3, 12, 7})
        // is expected to be sent as "3,12,7". Column 0 holds the slice index.
        QTableView *table = window_->tableView();
        table->clearSelection();
        for (uint32_t index : indexes)
            for (int row = 0; row < table->model()->rowCount(); ++row)
                if (table->model()->index(row, 0).data().toUInt() == index)
                    table->selectionModel()->select(table->model()->index(row, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Finds a widget by its object name and type; a wrong name or type gives null, which the
    // callers use without a check.
    template <class T> T *child(const char *name) const {
        return window_->findChild<T *>(QString::fromLatin1(name));
    }
    // Reads the requests the farm has received so far and keeps those of one message type, in the
    // order the server lists them. They pile up over the whole test, so a second call also returns
    // the requests of earlier steps.
    std::vector<std::unique_ptr<Record>> sent(uint32_t type) const {
        std::vector<std::unique_ptr<Record>> records;
        for (const kivtest::FarmFrame &frame : server_.requests())
            if (frame.type == type)
                records.push_back(std::make_unique<Record>(kivtest::farmRequestRecord(frame)));
        return records;
    }
    // The cast is unchecked: the box must be a QMessageBox with an Ok button, as the requeue, hold
    // and release questions are.
    static void clickOk(QWidget *box) { static_cast<QMessageBox *>(box)->button(QMessageBox::Ok)->click(); }

    // The order of these members matters, since C++ builds them from top to bottom and destroys
    // them in reverse: the farm refers to the server, and the session needs the server's port.
    kivtest::TempConfigHome config_;
    kivtest::TrustTestCa trust_;
    kivtest::FarmTestServer server_;
    kivtest::SampleFarm farm_{server_};
    kivtest::FarmSessionScope session_{server_.port(), session()};
    QPointer<DialogJobSliceQueue> window_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(SliceWindowFarm, AListShowsRowsStatisticsAndSliderAndAsksPreviewsOnlyWhereThereAreSome) {
    open();
    EXPECT_TRUE(window_->spinner()->isSpinning());
    EXPECT_EQ(window_->spinner()->text(), QStringLiteral("Getting slices ..."));
    EXPECT_EQ(child<QLabel>("labelTitle")->text(), QStringLiteral("User: ann - shot_12"));
    EXPECT_FALSE(window_->listThread().isRunning()); // the first list comes with the first tick
    // Slices 2 and 3 are both flagged as having a preview, but the farm answers with data that is
    // no image for one and with nothing for the other. Both must end with the not-available image.
    farm_.setSlicePreview(2, kivtest::SamplePreview::Undecodable);
    farm_.setSlicePreview(3, kivtest::SamplePreview::None);
    // Slice 12 stands before 7 to show that the tiles are sorted by index. Neither is finished, so
    // their 999 seconds must stay out of the statistics: the minimum is 60, the maximum 125 and
    // the average (60 + 120 + 125) / 3 = 101, shown as 1m 41s.
    feed({{1, 5, 60, kSlicePreviewReady},
          {2, 9, 120, kSlicePreviewReady},
          {3, 6, 125, kSlicePreviewReady},
          {12, 1, 999},
          {7, 3, 999}});
    EXPECT_FALSE(window_->spinner()->isSpinning());
    EXPECT_EQ(child<QLabel>("labelStats")->text(),
              QStringLiteral("Statistics: Min: 1m Avg: 1m 41s Max: 2m 5s "));
    // The slider runs over slice indexes, so its end is the highest index, 12, and not the number
    // of slices, 5.
    EXPECT_EQ(child<QSlider>("horizontalSliderPlayback")->maximum(), 12);

    // Tiles, in slice order: slice 1 its preview, the others the not-available image.
    SlicePreviewStrip *strip = window_->previewStrip();
    ASSERT_EQ(strip, child<QScrollArea>("scrollAreaPreview")->widget());
    // The previews arrive from a thread, hence the wait. A tile with the not-available image
    // counts as filled too, so five is reached although a single preview can be decoded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip->filledTileCount() == 5; }, 10000));
    EXPECT_EQ(strip->tileCount(), 5);
    EXPECT_EQ(strip->width(), 5 * SlicePreviewStrip::kTileStep);
    // The x values follow from the position in the strip at 166 pixels a tile: slice 7 is the
    // fourth tile, 3 * 166 = 498. The rectangle is 160 by 90 for each tile, while the picture's
    // own width tells the two kinds apart: 215 for the farm's preview, 160 for the not-available
    // image.
    const struct {
        uint32_t index;
        int x, pictureWidth;
        const char *caption;
    } tiles[] = {{1, 0, 215, "1 : 1-1"},
                 {2, 166, 160, "2 : 1-1"},
                 {3, 332, 160, "3 : 1-1"},
                 {7, 498, 160, "7 : 1-1"},
                 {12, 664, 160, "12 : 1-1"}};
    for (const auto &tile : tiles) {
        EXPECT_EQ(strip->pictureRect(tile.index), QRect(tile.x, 0, 160, 90)) << tile.index;
        EXPECT_EQ(strip->picture(tile.index).width(), tile.pictureWidth) << tile.index;
        EXPECT_EQ(strip->caption(tile.index), QString::fromLatin1(tile.caption)) << tile.index;
    }
    std::vector<uint32_t> asked;
    for (const auto &record : sent(KORVALIN_MSG_TYPE_CLOUD_PREVIEW_IMAGE_SMALL_GET))
        asked.push_back(KIV_CONTAINER_GET_UINT(record->c, KRV_CLOUD_REQUEST_SLICE));
    // Sorted, so that the check does not depend on the order in which the requests came. Slices 7
    // and 12 carry no preview flag and must not be asked for.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<uint32_t>{1, 2, 3}));
    // The registry entry keeps previews that could be decoded; the not-available images of slices
    // 2 and 3 are not stored there.
    const SliceQueueEntry entry = sliceQueueRegistry.value(QStringLiteral("Q-1"));
    EXPECT_EQ(entry.previews.keys(), QList<uint32_t>{1});
    EXPECT_EQ(entry.previews.value(1).width(), 215);
    // The large preview switched to slice 1; the slider shows a slice without preview as not available.
    EXPECT_EQ(child<QLabel>("labelPlayback")->pixmap(Qt::ReturnByValue).width(), 215);
    EXPECT_EQ(child<QLabel>("labelPaybackSlice")->text(), QStringLiteral("1"));
    // A drag of the slider to its end reaches the last slice.
    auto *slider = child<QSlider>("horizontalSliderPlayback");
    // The drag below uses the slider's real size, which is settled once the window is on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.data()));
    // The target lies 10 pixels beyond the right edge, so the slider has to stop at its maximum.
    const QPoint from(4, slider->height() / 2), to(slider->width() + 10, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, from);
    // Built by hand so that the event names no button as its cause but has the left one among
    // those held down, which is what makes a move a drag.
    QMouseEvent drag(QEvent::MouseMove, to, slider->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(slider, &drag);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(slider->value(), 12);
    EXPECT_EQ(child<QLabel>("labelPaybackSlice")->text(), QStringLiteral("12"));
    // Slice 3 has no usable preview, so the large label takes its own not-available image, 177
    // pixels wide, and not the 160 pixel one of the tiles.
    window_->sliderMoved(3);
    EXPECT_EQ(child<QLabel>("labelPlayback")->pixmap(Qt::ReturnByValue).width(), 177);
    EXPECT_EQ(child<QLabel>("labelPaybackSlice")->text(), QStringLiteral("3"));
    window_->sliderMoved(1);
    EXPECT_EQ(child<QLabel>("labelPlayback")->pixmap(Qt::ReturnByValue).width(), 215);

    // A slice new to the window takes its place in slice order; the tiles after it move along.
    feed({{1, 5, 60, kSlicePreviewReady},
          {2, 9, 120, kSlicePreviewReady},
          {3, 6, 125, kSlicePreviewReady},
          {5, 1},
          {12, 1, 999},
          {7, 3, 999}});
    EXPECT_EQ(strip->tileCount(), 6);
    EXPECT_EQ(strip->width(), 6 * SlicePreviewStrip::kTileStep);
    // Slice 5 becomes the fourth tile, at 3 * 166 = 498, where slice 7 stood; slice 12 moves from
    // 664 to 5 * 166 = 830.
    EXPECT_EQ(strip->pictureRect(5).x(), 498);
    EXPECT_EQ(strip->pictureRect(12).x(), 830);
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip->filledTileCount() == 6; }, 10000));
    // The second list must not throw away a preview already shown: slice 1 still has its picture
    // and not the not-available image.
    EXPECT_EQ(strip->picture(1).width(), 215);

    // No finished slice: the line empties; a null list removes the rows.
    window_->SliceListSlot(ListHandle(sliceList({{12, 1}})));
    EXPECT_TRUE(child<QLabel>("labelStats")->text().isEmpty());
    window_->SliceListSlot(ListHandle());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->model()->rowCount() == 0; }, 5000));
    // The null list clears the rows but leaves the slider's range as the last list with slices set
    // it.
    EXPECT_EQ(child<QSlider>("horizontalSliderPlayback")->maximum(), 12);
}

TEST_F(SliceWindowFarm, RequeueHoldAndReleaseAskThenSendTheSelection) {
    open();
    feed({{3, 5}, {12, 5}, {7, 5}, {4, 1}, {5, 1}, {6, 1, 0, kSliceOnHold}});
    select({3, 12, 7});
    {
        // The recorder has to exist before MenuEvent, because the question runs its own event loop
        // inside that call and something must answer it there.
        kivtest::ModalDialogRecorder cancel([](QWidget *box) {
            static_cast<QMessageBox *>(box)->button(QMessageBox::Cancel)->click();
        }); // nothing is sent
        window_->MenuEvent(kSliceMenuRequeue);
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        EXPECT_EQ(cancel.texts(), QStringList{QStringLiteral("Requeue selected frames?")});
    }
    EXPECT_FALSE(window_->restartThread().isRunning());
    kivtest::answerModalDialog(clickOk);
    window_->MenuEvent(kSliceMenuRequeue);
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    ASSERT_TRUE(window_->restartThread().wait(10000));
    auto requeued = sent(KORVALIN_MSG_TYPE_JOBSLICE_RESTART_BY_INDEX);
    // Exactly one request covers both rounds: the cancelled question sent nothing and the
    // confirmed one sent a single message for the three slices.
    ASSERT_EQ(requeued.size(), 1u);
    EXPECT_EQ(kivtest::textOf(requeued[0]->c, KRV_CLOUD_REQUEST_TEXT), "3,12,7");
    EXPECT_EQ(kivtest::textOf(requeued[0]->c, KRV_CLOUD_REQUEST_JOB), "Q-1");

    // The mode is the number the request carries in its option field, 7 with Hold and 0 with
    // Release. Selecting 5 before 4 shows again that the indexes go out in the order of selection.
    const struct {
        int entry, mode;
        std::initializer_list<uint32_t> selection;
        const char *question, *indexes;
    } cases[] = {{kSliceMenuHold, 7, {5, 4}, "Hold selected frames?", "5,4"},
                 {kSliceMenuRelease, 0, {6}, "Release selected frames?", "6"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // Each action refreshes at once; no poller answers here, so the rows go: put them back.
        ASSERT_TRUE(window_->listThread().wait(5000));
        // The thread's result reaches the window through the event loop, which does not run during
        // wait(). It has to be delivered before the feed; coming after it, the empty result would
        // take the new rows away again.
        QCoreApplication::processEvents();
        feed({{3, 5}, {12, 5}, {7, 5}, {4, 1}, {5, 1}, {6, 1, 0, kSliceOnHold}});
        select(c.selection);
        bool enabled = false, displayed = true;
        // Asks the window itself, so the rule is applied to its real selection and its real busy
        // state, after the earlier action's thread has ended.
        window_->MenuEnable(c.entry, &enabled, &displayed);
        EXPECT_TRUE(enabled);
        kivtest::ModalDialogRecorder ok(clickOk);
        window_->MenuEvent(c.entry);
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        EXPECT_EQ(ok.texts(), QStringList{QString::fromLatin1(c.question)});
        ASSERT_TRUE(window_->holdReleaseThread().wait(10000));
        auto held = sent(KORVALIN_MSG_TYPE_JOBSLICE_HOLD_RELEASE);
        // The check must stop the test here, since back() on an empty vector is undefined.
        ASSERT_FALSE(held.empty());
        // The last request is the one to look at: in the second round the list still starts with
        // the request sent by Hold.
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(held.back()->c, KRV_CLOUD_REQUEST_OPTION), uint32_t(c.mode));
        EXPECT_EQ(kivtest::textOf(held.back()->c, KRV_CLOUD_REQUEST_TEXT), c.indexes);
        EXPECT_EQ(kivtest::textOf(held.back()->c, KRV_CLOUD_REQUEST_JOB), "Q-1");
    }
}

TEST_F(SliceWindowFarm, HidePreviewHidesTheStripButPreviewsAreStillFetched) {
    open(kJobTilePreview);
    // The four preview widgets stay hidden for a job with this flag. They are looked up as plain
    // QWidget because their types differ and findChild also matches base classes.
    for (const char *name :
         {"scrollAreaPreview", "labelPlayback", "horizontalSliderPlayback", "labelPaybackSlice"})
        EXPECT_FALSE(child<QWidget>(name)->isVisible()) << name;
    feed({{1, 5, 60, kSlicePreviewReady}});
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->previewThread().isLoaded(1); }, 10000));
}

TEST_F(SliceWindowFarm, ASecondOpenShowsTheSameWindowAndAJobLeavingClosesIt) {
    open();
    // A bare pointer, kept to compare with what the second open returns.
    DialogJobSliceQueue *first = window_;
    first->hide();
    Record job(krvContainerCloudJob());
    kivContainerSetString(job.c, KRV_CLOUD_JOB_QID, "Q-1");
    EXPECT_EQ(openSliceQueueWindow(job.c, nullptr), first);
    EXPECT_TRUE(first->isVisible());
    // The argument names the jobs that stay. Q-1 is not among them, so its entry leaves the
    // registry at once, while the window itself is deleted a little later from the event loop;
    // hence the wait below.
    closeSliceQueueWindowsExcept({QStringLiteral("Q-2")});
    EXPECT_TRUE(sliceQueueRegistry.isEmpty());
    tester_.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_.isNull(); }, 5000));
}

// The job leaves the list while the window's context menu or one of its
// questions is open: the window, whose deletion would free the open menu or
// box under its running loop, stays until they are closed; the next refresh
// without the job closes it.
TEST_F(SliceWindowFarm, AJobLeavingWhileAMenuOrQuestionIsOpenClosesTheWindowAfterIt) {
    open();
    feed({{3, 5}, {4, 5}});
    select({3});
    // The refresh that finds the job gone, with the deferred deletes it queued run at once.
    auto jobLeaves = [] {
        closeSliceQueueWindowsExcept({QStringLiteral("Q-2")});
        // Plain event processing may hold deferred deletes back until an outer loop runs again.
        // Sending them here means that a window queued for deletion too early would be gone by the
        // time the caller looks at window_.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    bool stayed = false;
    // Set up before the menu opens, since the call that opens it does not return until the menu is
    // closed. The timer fires inside the menu's loop, takes the job away, notes whether the window
    // survived and then closes the menu, which lets the call return.
    QTimer::singleShot(0, [&] {
        QWidget *menu = QApplication::activePopupWidget();
        jobLeaves();
        stayed = !window_.isNull();
        if (menu) menu->close();
    });
    window_->model()->ProvideContexMenu(QPoint(1, 1));
    EXPECT_TRUE(stayed);
    ASSERT_FALSE(window_.isNull());

    for (int entry : {kSliceMenuRequeue, kSliceMenuHold}) {
        SCOPED_TRACE(entry);
        // An action refreshes at once; no poller answers here, so the rows go: put them back.
        ASSERT_TRUE(window_->listThread().wait(5000));
        QCoreApplication::processEvents();
        feed({{3, 5}, {4, 5}});
        select({3});
        // Cleared for each round, so that a true from the round before cannot pass for this one.
        stayed = false;
        kivtest::answerModalDialog([&](QWidget *box) {
            // The job must leave while the box is still open; the answer comes last, because it
            // ends the box's loop.
            jobLeaves();
            stayed = !window_.isNull();
            clickOk(box);
        });
        window_->MenuEvent(entry);
        ASSERT_TRUE(kivtest::modalDialogsClosed());
        EXPECT_TRUE(stayed);
        ASSERT_FALSE(window_.isNull());
        // The entry has to stay along with the window, or the later refresh would not find the
        // window to close.
        EXPECT_EQ(sliceQueueRegistry.size(), 1);
    }
    // Both requests are sent from threads, so these must finish before the requests are counted.
    ASSERT_TRUE(window_->restartThread().wait(10000));
    ASSERT_TRUE(window_->holdReleaseThread().wait(10000));
    EXPECT_EQ(sent(KORVALIN_MSG_TYPE_JOBSLICE_RESTART_BY_INDEX).size(), 1u); // the answers still counted
    EXPECT_EQ(sent(KORVALIN_MSG_TYPE_JOBSLICE_HOLD_RELEASE).size(), 1u);

    tester_.reset();
    // The same call as in jobLeaves, now with no menu or question open, closes the window.
    closeSliceQueueWindowsExcept({QStringLiteral("Q-2")});
    EXPECT_TRUE(sliceQueueRegistry.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_.isNull(); }, 5000));
}

TEST_F(SliceWindowFarm, WithTheFarmSilentTheWindowClosesAtOnceWhileItsRequestsHang) {
    // Set before the window opens, so that no request of this test gets a reply.
    server_.setMode(kivtest::FarmMode::Silent);
    open();
    feed({{1, 5, 60, kSlicePreviewReady}, {2, 5}});
    select({2});
    window_->viewSliceLog();
    kivtest::answerModalDialog(clickOk);
    window_->MenuEvent(kSliceMenuRequeue);
    ASSERT_TRUE(kivtest::modalDialogsClosed());
    ASSERT_TRUE(server_.waitForRequests(3, 10000)); // the preview, the log and the requeue each wait
    // Twenty ticks of a 5 ms timer take about 100 ms of a running event loop. They show that the
    // three waiting requests hold up their own threads and not the user interface.
    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start(5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 20; }, 5000));
    // Makes sure that a request is still pending when the window is closed; otherwise the time
    // limit below would prove nothing.
    EXPECT_TRUE(window_->logThread().isRunning());

    tester_.reset();
    const auto started = std::chrono::steady_clock::now();
    window_->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_.isNull(); }, 5000));
    // The window must not wait for its requests: the farm never answers them, yet the window has
    // to be gone within a second.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_TRUE(sliceQueueRegistry.isEmpty());
}

// ---- The render log ---------------------------------------------------------------------------

TEST_F(SliceWindowFarm, SliceLogOpensATitledWindowAndNoneWithoutReply) {
    open();
    // The last two numbers, 31 and 40, are the first and last frame, which come back in the log
    // window's title.
    feed({{4, 5, 60, 0, 31, 40}});
    select({4});
    window_->MenuEvent(kSliceMenuLog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->findChild<DialogLog *>() != nullptr; }, 10000));
    auto *log = window_->findChild<DialogLog *>();
    EXPECT_EQ(log->windowTitle(),
              QStringLiteral("Job id: \"shot_12\" Index: 4, Start Frame: 31, End Frame: 40"));
    EXPECT_TRUE(
        log->findChild<QPlainTextEdit *>()->toPlainText().startsWith(QStringLiteral("Slice 4 of Q-1\n")));
    EXPECT_TRUE(log->testAttribute(Qt::WA_DeleteOnClose));
    // The log window deletes itself on close, so a QPointer is needed to see it go; the bare
    // pointer dangles from then on.
    QPointer<DialogLog> alive(log);
    QTest::mouseClick(log->findChild<QPushButton *>(QStringLiteral("pushButton")), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));

    // A farm that drops the connection instead of answering. The handler captures this reply by
    // value, so it holds its own copy.
    kivtest::FarmReply none;
    none.hangUp = true;
    server_.on(KORVALIN_MSG_TYPE_CLOUD_JOBSLICE_LOG, [none](const kivtest::FarmFrame &) { return none; });
    // Counting starts before the request, so the signal cannot be missed. As no window is
    // expected, this signal is the sign that the request is over.
    kivtest::GuiThreadSignalCount done(&window_->logThread(), &SliceLogThread::SliceLogSignal);
    window_->MenuEvent(kSliceMenuLog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() > 0; }, 10000));
    // Lets the window's own handling of the signal run before the check that no log window
    // appeared. The first log window is already deleted, so a null result speaks for this request
    // alone.
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->findChild<DialogLog *>(), nullptr);
}

TEST(SliceLog, TitleAndText) {
    kivtest::TempConfigHome config;
    DialogLog titled(QStringLiteral("line 1\nline 2"), QStringLiteral("shot_12"), 4, 31, 40);
    EXPECT_EQ(titled.windowTitle(),
              QStringLiteral("Job id: \"shot_12\" Index: 4, Start Frame: 31, End Frame: 40"));
    EXPECT_EQ(titled.findChild<QPlainTextEdit *>()->toPlainText(), QStringLiteral("line 1\nline 2"));
    EXPECT_TRUE(titled.windowFlags().testFlag(Qt::Tool));
    // Without a job name the title falls back to "Render Log", and the index and frames passed
    // along do not show.
    DialogLog untitled(QString(), QString(), 1, 1, 1);
    EXPECT_EQ(untitled.windowTitle(), QStringLiteral("Render Log"));
    EXPECT_TRUE(untitled.findChild<QPlainTextEdit *>()->toPlainText().isEmpty());
}

// ---- End to end ---------------------------------------------------------------------------

// The application logged in to the sample farm with its six jobs; job B
// ("xa1y") has four slices, three finished in 60, 120 and 125 s. The job
// pollers live for the process: the test runs in a child of its own.
class SliceWindowChild : public kivtest::MainWindowTest {
  protected:
    // The base class sets up first, then the sample jobs are added, and after that job B gets its
    // slices. They are one frame long, with the frame equal to the index, and slice 4 is still
    // queued, so it has no render time to count.
    void SetUp() override {
        MainWindowTest::SetUp();
        farm_.addSampleJobs();
        const struct {
            uint32_t index, state, time;
        } slices[] = {{1, 5, 60}, {2, 9, 120}, {3, 6, 125}, {4, 1, 0}};
        for (const auto &s : slices) {
            kivtest::SampleSlice slice;
            slice.state = s.state;
            slice.renderTime = s.time;
            slice.firstFrame = slice.lastFrame = s.index;
            farm_.jobs().setSlice("B", s.index, slice);
        }
    }
    // The registry goes first, while the base class still has its window and application in place.
    void TearDown() override {
        sliceQueueRegistry.clear();
        MainWindowTest::TearDown();
    }
};

TEST_F(SliceWindowChild, ADoubleClickOpensTheJobsSliceWindowWithThePollersSlices) {
    // Skipped in the normal run; EndToEndWithTheApplicationLoggedInToTheSampleFarm below starts it
    // in a child process.
    if (!kivtest::inTestChild()) GTEST_SKIP() << "runs in a child process";
    ASSERT_TRUE(logInWithOneLease());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->findChild<DialogJobQueue *>() != nullptr; }, 10000));
    DialogJobQueue *queue = window_->findChild<DialogJobQueue *>();
    queue->show();
    QTableView *table = queue->tableView();
    // Looks the row up anew on each call, because the poller's refreshes can change the table and
    // an old index would no longer be reliable. Without a match the returned index is invalid,
    // which the wait below uses as its condition.
    auto rowOf = [&](const char *jobId) {
        for (int row = 0; row < table->model()->rowCount(); ++row)
            if (table->model()->index(row, 0).data().toString() == QLatin1String(jobId))
                return table->model()->index(row, 0);
        return QModelIndex();
    };
    {
        // The fast clock lives for this block only, so that the pollers' next round falls within
        // the 10 second wait.
        kivtest::FastClock fast(20);
        ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf("xa1y").isValid(); }, 10000));
    }
    auto doubleClick = [&] {
        const QModelIndex index = rowOf("xa1y");
        // The row is selected first, as it would be after a real double-click, where the first
        // press has already selected it.
        table->selectionModel()->select(index,
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        emit table->doubleClicked(index); // what the view sends for a double-click on the row
    };
    doubleClick();
    // The registry is keyed by the queue id, "B", and not by the job id "xa1y" that the table
    // shows.
    ASSERT_TRUE(sliceQueueRegistry.contains(QStringLiteral("B")));
    QPointer<DialogJobSliceQueue> slices = sliceQueueRegistry.value(QStringLiteral("B")).window;
    ASSERT_FALSE(slices.isNull());
    EXPECT_TRUE(slices->isVisible());
    slices->hide();
    doubleClick();
    // The second double-click must bring back the hidden window and not add another under the same
    // queue.
    EXPECT_EQ(queue->findChildren<DialogJobSliceQueue *>().size(), 1);
    EXPECT_TRUE(slices->isVisible());

    auto *stats = slices->findChild<QLabel *>(QStringLiteral("labelStats"));
    {
        kivtest::FastClock fast(20); // the first tick, and the poller's slice refresh
        // Rows and statistics are awaited together, so the wait does not end on a half-finished
        // refresh. Slice 4 appears as a row but is left out of the times.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return slices->model()->rowCount() == 4 &&
                       stats->text() == QStringLiteral("Statistics: Min: 1m Avg: 1m 41s Max: 2m 5s ");
            },
            10000))
            << stats->text().toStdString() << " rows " << slices->model()->rowCount();
    }
    // The job vanishes on the farm's side only; the window must close by itself once the poller's
    // next list comes without it.
    farm_.jobs().removeJob("B");
    {
        kivtest::FastClock fast(20);
        EXPECT_TRUE(QTest::qWaitFor([&] { return slices.isNull(); }, 10000));
    }
    EXPECT_FALSE(sliceQueueRegistry.contains(QStringLiteral("B")));
}

TEST_F(SliceWindowFarm, EndToEndWithTheApplicationLoggedInToTheSampleFarm) {
    std::string out;
    // The name is a plain string that has to match the fixture and test above; after a rename
    // there it must be changed here as well. The child's output is printed if the run fails.
    EXPECT_TRUE(kivtest::runTestInChild(
        "SliceWindowChild.ADoubleClickOpensTheJobsSliceWindowWithThePollersSlices", {}, &out))
        << out;
}

} // namespace
