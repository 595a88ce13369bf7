// The server queue picture as scene items: columns only for shown priorities,
// closing up; blocks only for the client's rows, in queue order, with their
// colours and tooltips; the summary line; the gauges and their counters; and
// the views and records that once broke the drawing (scale 0, narrow views,
// counts above their totals).
#include "views/DialogFarmJobQueue.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>

#include <gtest/gtest.h>

#include <algorithm>

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "QtTestSupport.h"
#include "SampleFarm.h"
#include "korvalin.h"

namespace {

const QColor kBoxFill(120, 120, 120, 120), kClient(205, 175, 149, 125), kOwn(45, 140, 235, 255),
    kOrange(255, 204, 153, 125), kRed(255, 0, 0, 255);

struct Row {
    const char *name;
    uint32_t priority, position, flags;
};

// A queue status of the rows; the mask, columns and scale as given.
KIV_CONTAINER *queueStatus(uint32_t mask, uint32_t columns, uint32_t scale, std::initializer_list<Row> rows) {
    KIV_CONTAINER *status = kivtest::SampleFarm::sampleQueueStatus();
    kivContainerSet(status, 0x10000, mask);
    kivContainerSet(status, 0x10001, columns);
    kivContainerSet(status, 0x10002, scale);
    KIV_LIST *sample = kivContainerBinaryTableGet(status, 0x60003);
    KIV_CONTAINER *model = static_cast<KIV_CONTAINER *>(kivListPop(sample));
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (const Row &r : rows) {
        KIV_CONTAINER *row = kivContainerDup(model);
        kivContainerSetString(row, 0x70000, r.name);
        kivContainerSet(row, 0x10001, r.priority);
        kivContainerSet(row, 0x10002, r.position);
        kivContainerSet(row, 0x10004, 50);
        kivContainerSet(row, 0x10005, r.flags);
        kivListAppend(list, row);
    }
    kivContainerBinaryTableSet(status, 0x60003, list);
    kivContainerListDestroy(list, __FILE__, __LINE__);
    kivContainerFree(model, __FILE__, __LINE__);
    kivContainerListDestroy(sample, __FILE__, __LINE__);
    return status;
}

struct Block {
    QRectF rect;
    QColor colour;
    QString tooltip;
    bool operator==(const Block &o) const {
        return rect == o.rect && colour == o.colour && tooltip == o.tooltip;
    }
};
void PrintTo(const Block &b, std::ostream *out) {
    *out << b.tooltip.toStdString() << " @" << b.rect.x() << "," << b.rect.y() << " " << b.rect.width() << "x"
         << b.rect.height();
}

class FarmQueuePicture : public ::testing::Test {
  protected:
    void draw(KIV_CONTAINER *status, int width = 840, int height = 480, QueueGauges gauges = QueueGauges()) {
        drawFarmQueue(&scene_, status, width, height, gauges);
        kivContainerDestroy(status, __FILE__, __LINE__);
    }
    std::vector<Block> blocks() const {
        std::vector<Block> found;
        for (QGraphicsItem *item : scene_.items(Qt::AscendingOrder))
            if (auto *rect = qgraphicsitem_cast<QGraphicsRectItem *>(item))
                if (!rect->toolTip().isEmpty())
                    found.push_back({rect->rect(), rect->brush().color(), rect->toolTip()});
        return found;
    }
    // Rectangles of a fill, top-left to the right.
    std::vector<QRectF> boxes(QColor fill) const {
        std::vector<QRectF> found;
        for (QGraphicsItem *item : scene_.items(Qt::AscendingOrder))
            if (auto *rect = qgraphicsitem_cast<QGraphicsRectItem *>(item))
                if (rect->brush().color() == fill && rect->toolTip().isEmpty()) found.push_back(rect->rect());
        return found;
    }
    QStringList texts() const {
        QStringList found;
        for (QGraphicsItem *item : scene_.items(Qt::AscendingOrder))
            if (auto *text = qgraphicsitem_cast<QGraphicsSimpleTextItem *>(item)) found << text->text();
        return found;
    }
    bool onlyLines() const {
        for (QGraphicsItem *item : scene_.items())
            if (item->type() != QGraphicsLineItem::Type) return false;
        return !scene_.items().isEmpty();
    }

    QGraphicsScene scene_;
};

TEST_F(FarmQueuePicture, ShownPrioritiesCloseUpAndOnlyTheClientsRowsGetBlocks) {
    draw(kivtest::SampleFarm::sampleQueueStatus()); // W 840: pitch (840 - 420) / 3 = 140; 420 high
    // Columns at 10, 150 and 290 (priority 2 has no column); 3, 3 and 1 rows of scale 10.
    const std::vector<QRectF> expectedColumns{{10, 324, 130, 126}, {150, 324, 130, 126}, {290, 408, 130, 42}};
    std::vector<QRectF> columns;
    for (const QRectF &box : boxes(kBoxFill))
        if (box.y() != 30) columns.push_back(box); // the gauges' boxes start at 30
    EXPECT_EQ(columns, expectedColumns);
    // Block height 126 / 3 = 42. "client-0" (position 0) takes the first slot of
    // its column without a block; other accounts' rows take none.
    const std::vector<Block> expected{
        {{10, 324, 130, 42}, kOwn, "mine-1 Queue Position:2 %25 complete"},
        {{150, 366, 130, 42}, kOwn, "mine-2 Queue Position:4 %10 complete"},
    };
    EXPECT_EQ(blocks(), expected);
    EXPECT_TRUE(texts().contains("My jobs: 2    Client jobs: 3   Total jobs: 9"))
        << texts().join("|").toStdString();
    EXPECT_TRUE(texts().contains("3")); // the count over the first columns
    EXPECT_FALSE(texts().join("|").contains("left-out"));
}

// The summary line shows whole inside the picture and clear of the gauges'
// room (their captions start 410 from the right), at the default width and wider.
TEST_F(FarmQueuePicture, SummaryShowsWholeLeftOfTheGauges) {
    for (int width : {690, 840, 1400}) {
        draw(kivtest::SampleFarm::sampleQueueStatus(), width, 480);
        const QGraphicsSimpleTextItem *summary = nullptr;
        for (QGraphicsItem *item : scene_.items())
            if (auto *text = qgraphicsitem_cast<QGraphicsSimpleTextItem *>(item))
                if (text->text().startsWith("My jobs:")) summary = text;
        ASSERT_NE(summary, nullptr) << width;
        const QRectF box = summary->sceneBoundingRect();
        EXPECT_GE(box.left(), 0) << width;
        EXPECT_LE(box.right(), width - 410) << width;
    }
}

TEST_F(FarmQueuePicture, BlocksStackInQueueOrderWithTheirFlagsColours) {
    draw(queueStatus(0x1, 1, 6,
                     {{"d-client %2 %1", 0, 9, 0x02}, // a name that looks like a format stays whole
                      {"b-orange", 0, 3, 0x0A},
                      {"slot", 0, 0, 0x02},
                      {"c-red", 0, 4, 0x12},
                      {"a-own", 0, 2, 0x03},
                      {"other", 0, 1, 0x00}}));
    // Six rows of six fill the 420 pixels: 70 each, from the top at 30.
    const std::vector<Block> expected{
        {{10, 100, 410, 70}, kOwn, "a-own Queue Position:2 %50 complete"},
        {{10, 170, 410, 70}, kOrange, "b-orange Queue Position:3 %50 complete"},
        {{10, 240, 410, 70}, kRed, "c-red Queue Position:4 %50 complete"},
        {{10, 310, 410, 70}, kClient, "d-client %2 %1 Queue Position:9 %50 complete"},
    };
    EXPECT_EQ(blocks(), expected);
}

TEST_F(FarmQueuePicture, StateRowsWithoutAPositionAreDrawnAndHighPrioritiesLeftOut) {
    draw(queueStatus(0x1, 1, 2, {{"own-state", 0, 0, 0x03}, {"beyond", 25, 1, 0x02}, {"far", 99, 1, 0x06}}));
    ASSERT_EQ(blocks().size(), 1u);
    EXPECT_EQ(blocks()[0].tooltip, "own-state Queue Position:0 %50 complete");
    EXPECT_TRUE(texts().contains("My jobs: 0    Client jobs: 1   Total jobs: 3"));
}

TEST_F(FarmQueuePicture, GaugesFollowTheirCountersAndStayInTheirBoxes) {
    const struct {
        const char *name;
        QueueGauges gauges;
        bool rows;
        QStringList texts;
        std::vector<QRectF> bars;
    } cases[] = {
        {"no rows: no jobs or slices gauge", {9, 18, 0, 0, 0, 0}, false, {}, {}},
        {"slices", {9, 18, 0, 0, 0, 0}, true, {"1 of 2", "9 of 18"}, {{530, 240, 90, 210}}},
        {"uploads", {0, 0, 1, 4, 0, 0}, false, {"1 of 4"}, {{630, 345, 90, 105}}},
        {"downloads above their total", {0, 0, 0, 0, 7, 3}, false, {"7 of 3"}, {{730, 30, 90, 420}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        draw(c.rows ? queueStatus(0x1, 1, 10, {{"mine", 0, 1, 0x06}, {"other", 0, 2, 0}})
                    : queueStatus(0x1, 1, 10, {}),
             840, 480, c.gauges);
        QStringList gaugeTexts;
        for (const QString &text : texts())
            if (text.contains(" of ")) gaugeTexts << text;
        EXPECT_EQ(gaugeTexts, c.texts);
        std::vector<QRectF> bars;
        for (const QRectF &bar : boxes(kOwn))
            if (bar.x() >= 530) bars.push_back(bar);
        EXPECT_EQ(bars, c.bars);
    }
}

TEST_F(FarmQueuePicture, ViewsAndRecordsThatDrawOnlyTheGridOrNoHeight) {
    draw(nullptr);
    EXPECT_TRUE(onlyLines());
    draw(queueStatus(0x1, 0, 10, {{"mine", 0, 1, 0x06}}));
    EXPECT_TRUE(onlyLines());
    // Narrower than the gauges' room: no columns, the grid alone.
    for (int width : {300, 420}) {
        draw(kivtest::SampleFarm::sampleQueueStatus(), width, 480);
        EXPECT_TRUE(onlyLines()) << width;
    }
    // A view too small for a grid step: one pixel.
    draw(nullptr, 10, 5);
    EXPECT_EQ(scene_.items().size(), 15);

    // Scale 0: columns with no height, blocks of none.
    draw(queueStatus(0x1, 1, 0, {{"mine", 0, 1, 0x06}, {"client", 0, 2, 0x02}}));
    for (const Block &block : blocks())
        EXPECT_EQ(block.rect.height(), 0) << block.tooltip.toStdString();
    EXPECT_EQ(blocks().size(), 2u);
    EXPECT_TRUE(texts().contains("My jobs: 1    Client jobs: 2   Total jobs: 2"));
}

TEST_F(FarmQueuePicture, TheWindowKeepsItsRecordAndTakesOverLaterValues) {
    kivtest::TempConfigHome config;
    DialogFarmJobQueue window;
    EXPECT_EQ(window.status(), nullptr);
    KIV_CONTAINER *first = kivtest::SampleFarm::sampleQueueStatus();
    window.updateStatus(first);
    EXPECT_EQ(window.status(), first);
    KIV_CONTAINER *second = kivtest::SampleFarm::sampleQueueStatus();
    kivContainerSet(second, 0x10002, 0);
    window.updateStatus(second);
    EXPECT_EQ(window.status(), first);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(window.status(), 0x10002), 0u);
    window.scene()->clear();
    window.updateStatus(nullptr); // no record: a redraw from the held one
    EXPECT_FALSE(window.scene()->items().isEmpty());
}

} // namespace
