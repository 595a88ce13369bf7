// The GPU window: the cells of a card as a table (texts, bars, state colours,
// the job's icon), the status line and spinner before and after the first
// list, and the window a plug-in's request 28 shows, fed by the status polls
// of the farm test server.
#include "views/DialogGpuResources.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include "CTableViewModel.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KorvalinContainers.h"
#include "../MainWindowFixture.h"
#include "PluginTestClient.h"
#include "QtTestSupport.h"
#include "WaitingSpinnerWidget.h"
#include "plugins/pluginRequestServer.h"

namespace {

// Checks the GPU window at three depths: gpuCellValue on single records, a window fed by hand
// through updateGpuList, and the window the main window opens for a plug-in. Card holds the values
// of one record under readable names, card() turns it into a container and cards() into the list
// the window takes. The cell tests free their records themselves, while the lists go straight to
// updateGpuList. The initialisers are positional, so the order of Card's members matters to every
// case table here.
struct Card {
    const char *node;
    uint32_t state = 1, flags = 0, usage = 0, temp = 0;
    const char *job = "";
    uint32_t slice = 0, memUsed = 0, memTotal = 0, hostUsed = 0, hostTotal = 0;
};

// Starts from a complete GPU record and overwrites the fields the tests look at; the others stay
// as krvContainerGpuCard() made them. The caller owns the result and has to free it or put it in a
// list.
KIV_CONTAINER *card(const Card &c) {
    KIV_CONTAINER *record = krvContainerGpuCard();
    kivContainerSetString(record, 0x70001, c.node);
    kivContainerSet(record, 0x1000E, c.state);
    kivContainerSet(record, 0x1000A, c.flags);
    kivContainerSet(record, 0x1000D, c.usage);
    kivContainerSet(record, 0x10007, c.temp);
    kivContainerSetString(record, 0x70011, c.job);
    kivContainerSet(record, 0x10010, 1);
    kivContainerSet(record, 0x10012, c.slice);
    kivContainerSet(record, 0x10004, c.memUsed);
    kivContainerSet(record, 0x10005, c.memTotal);
    kivContainerSet(record, 0x10016, c.hostUsed);
    kivContainerSet(record, 0x10017, c.hostTotal);
    return record;
}

KIV_LIST *cards(std::initializer_list<Card> rows) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (const Card &row : rows)
        kivListAppend(list, card(row));
    return list;
}

class GpuResources : public kivtest::MainWindowTest {};

TEST_F(GpuResources, CellsOfACard) {
    const struct {
        Card card;
        KIV_CONTAINER_OID field;
        // The expected text also names the case in a failure's trace.
        QVariant text, progress;
    } cases[] = {
        {{"g", 1}, 0x70011, "-", QVariant()},
        {{"g", 2, 0, 0, 0, "shot", 3}, 0x70011, "shot:3", QVariant()},
        {{"g", 2}, 0x1000E, "Rendering", QVariant()},
        {{"g", 1, 0x4}, 0x1000E, " Running benchmark...", QVariant()},
        {{"g", 9}, 0x1000E, "???", QVariant()},
        {{"g", 1, 0, 97}, 0x1000D, "97 %", 97.0},
        {{"g", 1, 0, 130}, 0x1000D, "130 %", 0.0}, // above 100: an empty bar, the number kept
        {{"g", 1, 0, 0, 70}, 0x10007, "70C / 158F", QVariant()},
        {{"g", 1, 0, 0, 37}, 0x10007, "37C / 98F", QVariant()}, // 98.6 truncated
        {{"g", 1, 0, 0, 0, "", 0, 0, 0, 2, 3}, 0x10016, "2 MB of 3 MB", 66.0},
        {{"g", 1, 0, 0, 0, "", 0, 512, 24576}, 0x10004, "512 MB of 24576 MB", 2.0},
        {{"g", 1, 0, 0, 0, "", 0, 5, 0, 7, 0}, 0x10004, "5 MB of 0 MB", 0.0}, // no total: no division
        {{"g", 1, 0, 0, 0, "", 0, 5, 0, 7, 0}, 0x10016, "7 MB of 0 MB", 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toString().toStdString());
        KIV_CONTAINER *record = card(c.card);
        EXPECT_EQ(gpuCellValue(record, c.field, Qt::DisplayRole), c.text);
        EXPECT_EQ(gpuCellValue(record, c.field, TABLE_ROLE_PROGRESS), c.progress);
        kivContainerFree(record, __FILE__, __LINE__);
    }
}

TEST_F(GpuResources, StateColoursAndTheJobIcon) {
    const struct {
        uint32_t state, flags;
        QColor top, bottom, text;
    } cases[] = {
        {0, 0, {90, 90, 90}, {60, 60, 60}, Qt::black},
        {1, 0, Qt::white, Qt::black, Qt::black},
        {2, 0, {45, 140, 235}, {45, 140, 235}, Qt::white},
        {3, 0, Qt::yellow, Qt::black, Qt::black},
        {1, 0x4, Qt::white, Qt::black, Qt::black}, // a benchmark keeps its state's background
        {4, 0, QColor(), QColor(), Qt::black},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        Card row{"g", c.state, c.flags};
        KIV_CONTAINER *record = card(row);
        // The background is a list of two colours, top and bottom. For state 4 no colours are
        // expected: value() on a list that is too short gives an invalid variant, which converts
        // to the invalid QColor() in the table, so the case needs no branch of its own.
        const QVariantList gradient = gpuCellValue(record, 0x1000E, Qt::BackgroundRole).toList();
        EXPECT_EQ(gradient.value(0).value<QColor>(), c.top);
        EXPECT_EQ(gradient.value(1).value<QColor>(), c.bottom);
        EXPECT_EQ(gpuCellValue(record, 0x1000E, Qt::ForegroundRole).value<QBrush>().color(), c.text);
        // Only the state cell is coloured; this other field has no background in any of the
        // states.
        EXPECT_FALSE(gpuCellValue(record, 0x7000F, Qt::BackgroundRole).isValid());
        kivContainerFree(record, __FILE__, __LINE__);
    }
    // One card without a job and one with "shot:1": the icon belongs to the job text, so a cell
    // that shows "-" has none.
    KIV_CONTAINER *idle = card({"g"});
    KIV_CONTAINER *busy = card({"g", 2, 0, 0, 0, "shot", 1});
    EXPECT_FALSE(gpuCellValue(idle, 0x70011, Qt::DecorationRole).isValid());
    EXPECT_TRUE(gpuCellValue(busy, 0x70011, Qt::DecorationRole).canConvert<QIcon>());
    kivContainerFree(idle, __FILE__, __LINE__);
    kivContainerFree(busy, __FILE__, __LINE__);
}

TEST_F(GpuResources, TheSpinnerTurnsUntilTheFirstListWhichTheTableThenShows) {
    DialogGpuResources window;
    // Attached before the first list, so it follows the model through the filling and the later
    // shrinking. In Fatal mode a wrong row signal or index ends the test program at once.
    QAbstractItemModelTester tester(window.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.statusLabel()->text(), "   Loading GPU list ...");
    EXPECT_TRUE(window.spinner()->isSpinning());
    EXPECT_EQ(window.spinner()->text(), "Getting GPU resources ...");
    EXPECT_FALSE(window.isEnabled()); // the spinner disables the window while it turns
    // An assertion, because front() on an empty column list would be undefined.
    ASSERT_EQ(window.model()->columns().size(), 11);
    EXPECT_EQ(window.model()->columns().front()->header, "Job Id");

    // Two of the four cards are in state 2, hence "Rendering: 2". The card in state 0 still counts
    // as online.
    window.updateGpuList(
        cards({{"a", 2, 0, 0, 0, "alpha", 1}, {"b", 0}, {"c", 3}, {"d", 2, 0, 0, 0, "zed", 2}}));
    EXPECT_FALSE(window.spinner()->isSpinning());
    EXPECT_EQ(window.statusLabel()->text(), "   GPUs Online: 4   Rendering: 2");
    // The status line is checked at once, but the rows are waited for, as they may reach the model
    // only later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.model()->rowCount() == 4; }, 5000));
    // Sorted by "Job Id", descending.
    QTableView *view = window.tableView();
    // Read through the view's model, which has the sorted order; window.model() is used only for
    // the row count. Cards without a job show "-" and come after the named jobs.
    EXPECT_EQ(view->model()->index(0, 0).data().toString(), "zed:2");
    EXPECT_EQ(view->model()->index(1, 0).data().toString(), "alpha:1");

    // A list replaces the one before it: "b" is in both and stays, the other three cards go, and
    // both counts start afresh.
    window.updateGpuList(cards({{"b", 0}}));
    EXPECT_EQ(window.statusLabel()->text(), "   GPUs Online: 1   Rendering: 0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.model()->rowCount() == 1; }, 5000));
}

// A plug-in's request 28 over the plug-in port shows the window; the polls of
// the farm test server fill it; a second request shows the same window.
TEST_F(GpuResources, Request28ShowsTheWindowThatThePollsFill) {
    ASSERT_TRUE(logInWithOneLease());
    ASSERT_NE(window_->pluginRequestServer(), nullptr);
    kivtest::PluginTestClient client(window_->pluginRequestServer()->port());
    ASSERT_TRUE(client.connected());
    // Request 1 opens the plug-in's session; request 28 has to carry the id it returns.
    const QString id =
        client.ask({{"request", 1}, {"template", "Autodesk Maya"}}).value("sessionId").toString();
    // With the clock stopped no further poll comes due, so the new window can be seen in its
    // loading state before any list fills it.
    ASSERT_TRUE(stopClockAfterFirstStatusReply());
    EXPECT_EQ(window_->gpuResourcesWindow(), nullptr);
    EXPECT_EQ(client.ask({{"request", 28}, {"sessionId", id}}).value("statusId").toInt(), 1);
    DialogGpuResources *gpus = window_->gpuResourcesWindow();
    ASSERT_NE(gpus, nullptr);
    EXPECT_TRUE(gpus->isVisible());
    EXPECT_EQ(gpus->statusLabel()->text(), "   Loading GPU list ...");
    EXPECT_TRUE(gpus->spinner()->isSpinning());
    // Not the darker look: Maya has a session.
    EXPECT_TRUE(gpus->findChild<QLabel *>(QStringLiteral("labelTemplateLogo"))->isHidden());

    // Moves the stopped clock on so that the next status poll comes due and brings the cards.
    stoppedClock_->advance(5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gpus->model()->rowCount() == 4; }, 30000));
    EXPECT_EQ(gpus->statusLabel()->text(), "   GPUs Online: 4   Rendering: 1");
    EXPECT_FALSE(gpus->spinner()->isSpinning());
    CTableViewModel *model = gpus->model();
    // Finds a card by its node name, so these checks do not depend on the order of the rows.
    auto cell = [&](const char *node, KIV_CONTAINER_OID field) {
        return gpuCellValue(model->findByString(0x70001, QString::fromLatin1(node)), field, Qt::DisplayRole)
            .toString();
    };
    EXPECT_EQ(cell("gpu-3", 0x1000E), " Running benchmark...");
    EXPECT_EQ(cell("gpu-2", 0x10007), "70C / 158F");
    EXPECT_EQ(cell("gpu-2", 0x70011), "xa1y:3");
    EXPECT_EQ(gpuCellValue(model->findByString(0x70001, "gpu-4"), 0x10004, TABLE_ROLE_PROGRESS), 0.0);

    // Closing only hides the window: the next request must bring back the same object, with its
    // four rows still in the model.
    gpus->close();
    EXPECT_FALSE(gpus->isVisible());
    EXPECT_EQ(client.ask({{"request", 28}, {"sessionId", id}}).value("statusId").toInt(), 1);
    EXPECT_EQ(window_->gpuResourcesWindow(), gpus);
    EXPECT_TRUE(gpus->isVisible());
    EXPECT_EQ(model->rowCount(), 4);
}

} // namespace
