// Merging fresh lists into the table model, on the GUI thread and on the
// model's merge thread, and the filter requests of its filter thread. Every
// case runs under the model testers.
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <string>
#include <utility>

#include "CTableViewModel.h"
#include "MyQSortFilterProxyModel.h"
#include "TableTestModel.h"

using namespace kivtest;

namespace {

using Names = std::vector<std::string>;

enum Mode { SYNC, ASYNC };

const char *modeName(Mode mode) {
    return mode == SYNC ? "synchronous" : "asynchronous";
}

// Merges the list as the mode does; true once the merge is applied. The
// synchronous form leaves the list to the caller, so it is destroyed here.
bool merge(TableUnderTest &table, Mode mode, KIV_LIST *list, int boundMs = 5000) {
    if (mode == SYNC) {
        table.model.syncContainerList(list);
        if (list) kivContainerListDestroy(list, __FILE__, __LINE__);
        return true;
    }
    table.model.syncContainerListAsync(list);
    return table.waitMerged(1, boundMs);
}

uint32_t uintOf(TableUnderTest &table, const char *name) {
    KIV_CONTAINER *row = table.model.findByString(kRowName, name);
    return row ? KIV_CONTAINER_GET_UINT(row, kRowUint) : 0xFFFFFFFFu;
}

class TableMergeModes : public testing::TestWithParam<Mode> {};

} // namespace

INSTANTIATE_TEST_SUITE_P(TableMerge, TableMergeModes, testing::Values(SYNC, ASYNC),
                         [](const testing::TestParamInfo<Mode> &info) {
                             return std::string(info.param == SYNC ? "Sync" : "Async");
                         });

TEST_P(TableMergeModes, RowsAAndBMergedWithBAndC) {
    TableUnderTest table;
    table.model._addContainer(makeRow("A", 1));
    table.model._addContainer(makeRow("B", 1));
    KIV_CONTAINER *b = table.model.findByString(kRowName, "B");
    FreeCount freed;
    ASSERT_TRUE(merge(table, GetParam(), makeList({makeRow("B", 2), makeRow("C", 3)})));
    EXPECT_EQ(table.names(), (Names{"B", "C"})) << modeName(GetParam());
    EXPECT_EQ(table.model.findByString(kRowName, "B"), b) << "the row keeps its record";
    EXPECT_EQ(uintOf(table, "B"), 2u);
    EXPECT_EQ(uintOf(table, "C"), 3u);
    EXPECT_EQ(freed(), 2u) << "row A and the fresh B";
    EXPECT_EQ(table.testerReport(), "");
}

TEST_P(TableMergeModes, LaterDuplicatesInTheListAreFreedAndCounted) {
    TableUnderTest table;
    CapturedMessages messages;
    table.model._addContainer(makeRow("5", 1));
    FreeCount freed;
    ASSERT_TRUE(merge(table, GetParam(), makeList({makeRow("5", 2), makeRow("5", 3)})));
    EXPECT_EQ(table.names(), (Names{"5"}));
    EXPECT_EQ(uintOf(table, "5"), 2u) << "refreshed from the first";
    EXPECT_EQ(freed(), 2u);
    EXPECT_TRUE(messages.contains("Duplicate List Items: 1"));

    ASSERT_TRUE(merge(table, GetParam(), makeList({makeRow("n"), makeRow("n"), makeRow("n"), makeRow("5")})));
    EXPECT_EQ(table.names(), (Names{"5", "n"}));
    EXPECT_TRUE(messages.contains("Duplicate List Items: 2"));
    EXPECT_EQ(table.testerReport(), "");
}

TEST_P(TableMergeModes, AnEmptyListRemovesEveryRow) {
    TableUnderTest table;
    table.addRows({"a", "b", "c"});
    FreeCount freed;
    ASSERT_TRUE(merge(table, GetParam(), makeList({})));
    EXPECT_EQ(table.model.rowCount(), 0);
    EXPECT_EQ(freed(), 3u);
    EXPECT_EQ(table.testerReport(), "");
}

TEST_P(TableMergeModes, ANullList) {
    TableUnderTest table;
    table.addRows({"a", "b"});
    ASSERT_TRUE(merge(table, GetParam(), nullptr));
    // The synchronous form empties the model; the asynchronous one has nothing to merge.
    EXPECT_EQ(table.model.rowCount(), GetParam() == SYNC ? 0 : 2);
}

TEST_P(TableMergeModes, WithoutAViewNothingIsMerged) {
    CTableViewModel model;
    ModelTesters testers(&model);
    addRowColumns(model);
    model._addContainer(makeRow("a"));
    FreeCount freed;
    KIV_LIST *list = makeList({makeRow("b")});
    if (GetParam() == SYNC) {
        model.syncContainerList(list);
        EXPECT_EQ(kivListCount(list), 1u) << "the list is left whole";
        kivContainerListDestroy(list, __FILE__, __LINE__);
    } else {
        model.syncContainerListAsync(list);
        EXPECT_TRUE(QTest::qWaitFor([&] { return freed() == 1; }, 5000)) << "the list is dropped";
    }
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(testers.report(), "");
}

TEST(TableMerge, TheVersionFieldGuardsTheSynchronousMerge) {
    const struct {
        uint64_t rowVersion, freshVersion;
        uint32_t expected;
    } cases[] = {{5, 5, 1}, {5, 6, 2}, {5, 4, 1}, {0, 1, 2}};
    for (const auto &c : cases) {
        TableUnderTest table;
        table.model.setVersionOid(kRowVersion);
        RowValues row;
        row.name = "a";
        row.u = 1;
        row.version = c.rowVersion;
        table.model._addContainer(makeRow(row));
        RowValues fresh = row;
        fresh.u = 2;
        fresh.version = c.freshVersion;
        FreeCount freed;
        ASSERT_TRUE(merge(table, SYNC, makeList({makeRow(fresh)})));
        EXPECT_EQ(uintOf(table, "a"), c.expected) << c.rowVersion << " vs " << c.freshVersion;
        EXPECT_EQ(freed(), 1u) << "the fresh record is freed either way";
    }
}

TEST(TableMerge, TheAsynchronousMergeAlwaysCopies) {
    TableUnderTest table;
    table.model.setVersionOid(kRowVersion);
    RowValues row;
    row.name = "a";
    row.u = 1;
    row.version = 9;
    table.model._addContainer(makeRow(row));
    row.u = 2;
    row.version = 1;
    ASSERT_TRUE(merge(table, ASYNC, makeList({makeRow(row)})));
    EXPECT_EQ(uintOf(table, "a"), 2u);
}

TEST(TableMerge, ASecondAsynchronousListWhileTheFirstRunsIsDropped) {
    TableUnderTest table;
    table.addRows({"a"});
    QSignalSpy done(&table.model, &CTableViewModel::UpdateCompletePatentSignal);
    FreeCount freed;
    // The first merge is applied only when this thread returns to its event
    // loop, so it is still going when the second list arrives.
    table.model.syncContainerListAsync(makeList({makeRow("a", 1), makeRow("b")}));
    table.model.syncContainerListAsync(makeList({makeRow("z"), makeRow("y")}));
    ASSERT_TRUE(table.waitMerged());
    EXPECT_TRUE(QTest::qWaitFor([&] { return freed() == 3; }, 5000)) << "the second list and the fresh a";
    EXPECT_EQ(table.names(), (Names{"a", "b"}));
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(freed(), 3u);

    // Once applied, the next list is merged again.
    ASSERT_TRUE(merge(table, ASYNC, makeList({makeRow("y")})));
    EXPECT_EQ(table.names(), (Names{"y"}));
    EXPECT_EQ(table.testerReport(), "");
}

// The merge thread works on a copy of the row pointers taken when it starts,
// and its result reaches only records that are still rows: a row removed
// meanwhile is neither refreshed nor freed under the thread, a row added
// meanwhile is not removed.
TEST(TableMerge, RowsChangedDuringAnAsynchronousMergeAreLeftToTheGuiThread) {
    TableUnderTest table;
    table.addRows({"a", "b", "c"});
    KIV_CONTAINER *a = table.model.findByString(kRowName, "a");
    FreeCount freed;
    table.model.syncContainerListAsync(makeList({makeRow("a", 7), makeRow("c", 7)}));
    table.model.RemoveContainer(a);
    EXPECT_EQ(freed(), 0u) << "the thread may still read row a";
    EXPECT_EQ(nameOf(a), "a");
    table.model._addContainer(makeRow("d"));
    ASSERT_TRUE(table.waitMerged());
    EXPECT_EQ(table.names(), (Names{"c", "d"})) << "b gone, a not back, d kept";
    EXPECT_EQ(uintOf(table, "c"), 7u);
    EXPECT_EQ(freed(), 4u) << "rows a and b, the fresh a and c";
    EXPECT_EQ(table.testerReport(), "");
}

namespace {

// Values, marks and change count of a row, as a text to compare.
std::string rowState(KIV_CONTAINER *row) {
    std::string state;
    for (uint32_t oid : {kRowName, kRowInt, kRowUint, kRowU64, kRowDouble, kRowVersion, kRowNote}) {
        state += std::to_string(kivContainerOidFlag(row, oid)) + ":";
        if (kivContainerOidType(oid) == KIV_CONTAINER_TYPE_STRING) {
            const char *text = KIV_CONTAINER_GET_STR(row, oid);
            state += text ? text : "(null)";
        } else if (oid == kRowDouble) {
            state += std::to_string(kivContainerGetDouble(row, oid));
        } else {
            state += std::to_string(kivContainerGet(row, oid, __FILE__, __LINE__));
        }
        state += " ";
    }
    return state + "changes " + std::to_string(kivContainerChangeCount(row));
}

} // namespace

// The merge thread prepares each fresh record as the row a copy would make
// and the GUI thread hands it over whole: the row keeps its address and ends
// exactly as kivContainerCopy leaves it, also when the window changed the row
// (and said so) after the thread had read it.
TEST(TableMerge, TheAsynchronousMergeLeavesRowsAsACopyDoes) {
    for (bool changedMeanwhile : {false, true}) {
        SCOPED_TRACE(changedMeanwhile ? "row changed during the merge" : "row untouched");
        TableUnderTest table;
        RowValues old;
        old.name = "a";
        old.u = 1;
        old.note = "kept";
        table.model._addContainer(makeRow(old));
        KIV_CONTAINER *row = table.model.findByString(kRowName, "a");
        KIV_CONTAINER *expected = makeRow(old);
        kivContainerClearModifiedFlags(row);
        kivContainerClearModifiedFlags(expected);
        RowValues fresh = old;
        fresh.u = 2;
        fresh.d = 1.5;
        table.model.syncContainerListAsync(makeList({makeRow(fresh)}));
        ASSERT_TRUE(table.model.mergeThread().wait(5000)) << "the thread has read the row";
        if (changedMeanwhile) {
            for (KIV_CONTAINER *record : {row, expected})
                kivContainerClear(record, kRowNote);
            table.model.UpdateContainer(row);
        }
        ASSERT_TRUE(table.waitMerged());
        KIV_CONTAINER *freshCopy = makeRow(fresh);
        kivContainerCopy(expected, freshCopy);
        EXPECT_EQ(table.model.findByString(kRowName, "a"), row);
        EXPECT_EQ(rowState(row), rowState(expected));
        EXPECT_EQ(table.model.data(table.model.index(0, 2)).toString(), QStringLiteral("2"));
        kivContainerDestroy(expected, __FILE__, __LINE__);
        kivContainerDestroy(freshCopy, __FILE__, __LINE__);
        EXPECT_EQ(table.testerReport(), "");
    }
}

namespace {

// Decides entries on kRowUint itself (odd values match) and leaves the others to the built-in comparison.
bool oddUints(bool *matched, KIV_CONTAINER *row, uint32_t fieldId, QVariant, void *userData) {
    ++*static_cast<std::atomic<int> *>(userData); // counted on the filter thread
    if (fieldId != kRowUint) return false;
    *matched = KIV_CONTAINER_GET_UINT(row, kRowUint) % 2 == 1;
    return true;
}

TableViewFilterEntry entry(uint32_t fieldId, QVariant value, bool active = true) {
    TableViewFilterEntry e;
    e.fieldId = fieldId;
    e.value = value;
    e.active = active;
    return e;
}

} // namespace

TEST(TableMerge, FilterRequests) {
    std::atomic<int> callbackCalls{0};
    const struct {
        bool withCallback;
        QList<TableViewFilterEntry> entries;
        Names visible;
    } cases[] = {
        {false, {}, {"Alpha", "alps", "beta", "gamma"}},
        {false, {entry(kRowName, "AL", false)}, {"Alpha", "alps", "beta", "gamma"}},
        {false, {entry(kRowName, "AL")}, {"Alpha", "alps"}},
        {false, {entry(kRowName, "al"), entry(kRowUint, 2u)}, {"alps"}},
        {false, {entry(kRowInt, -3)}, {"gamma"}},
        {false, {entry(kRowU64, 40)}, {"beta"}},
        {false, {entry(kRowDouble, 0.5)}, {"Alpha"}},
        {false, {entry(kRowBinary, "x")}, {}},
        {true, {entry(kRowUint, 0u)}, {"Alpha", "gamma"}},
        {true, {entry(kRowUint, 0u), entry(kRowName, "A")}, {"Alpha", "gamma"}},
    };
    for (const auto &c : cases) {
        TableUnderTest table;
        // Set right after the model's threads start, and still in effect.
        if (c.withCallback) table.model.setFilterCallback(oddUints, &callbackCalls);
        const struct {
            const char *name;
            uint32_t u;
            int i;
            uint64_t u64;
            double d;
        } rows[] = {
            {"Alpha", 1, 0, 0, 0.5}, {"alps", 2, 0, 0, 0}, {"beta", 4, 0, 40, 0}, {"gamma", 3, -3, 0, 0}};
        for (const auto &r : rows) {
            RowValues values;
            values.name = r.name;
            values.u = r.u;
            values.i = r.i;
            values.u64 = r.u64;
            values.d = r.d;
            table.model._addContainer(makeRow(values));
        }
        callbackCalls = 0;
        table.model.filterRows(c.entries);
        EXPECT_TRUE(QTest::qWaitFor([&] { return table.visibleNames() == c.visible; }, 5000))
            << c.entries.size() << " entries, callback " << c.withCallback;
        if (c.withCallback) {
            EXPECT_GT(callbackCalls.load(), 0);
        }
        EXPECT_EQ(table.testerReport(), "");
    }
}

// A filter result for a row removed before it arrives does nothing, and the
// row's record outlives the filter thread's read of it.
TEST(TableMerge, AFilterResultForARemovedRowDoesNothing) {
    TableUnderTest table;
    table.addRows({"a", "b", "c"});
    FreeCount freed;
    table.model.filterRows({entry(kRowName, "zzz")});
    table.model.RemoveContainer(table.model.findByString(kRowName, "b"));
    EXPECT_EQ(freed(), 0u);
    table.addRows({"d"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return freed() == 1; }, 5000)) << "freed once the filter is done";
    EXPECT_EQ(table.visibleNames(), (Names{"d"}));
    EXPECT_EQ(table.names(), (Names{"a", "c", "d"}));
}

// The benchmark's scenario under the model testers: 10,000 rows, a fresh
// list of 10,000 with 1 % gone, 1 % new and every value changed, then every
// row removed.
TEST_P(TableMergeModes, TenThousandRowsScenario) {
    const int count = 10000;
    TableUnderTest table;
    table.model._addContainerList(scenarioModelRows(count));
    ASSERT_EQ(table.model.rowCount(), count);
    QSignalSpy removed(&table.model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&table.model, &QAbstractItemModel::rowsInserted);
    // Under the model testers and the sanitizers the merge of 10,000 rows
    // takes seconds, its column sizing a later turn of its own.
    ASSERT_TRUE(merge(table, GetParam(), scenarioFreshList(count), 120000));
    EXPECT_EQ(table.model.rowCount(), count);
    EXPECT_EQ(table.model.proxy()->rowCount(), count);
    EXPECT_EQ(removed.count(), count / 100) << "one removal per gap";
    EXPECT_EQ(inserted.count(), 1) << "the new rows in one insertion";
    EXPECT_EQ(table.model.findByString(kRowName, "job 000050"), nullptr);
    EXPECT_EQ(uintOf(table, "job 000051"), 51001u);
    EXPECT_EQ(uintOf(table, "job 010099"), 10099001u);
    EXPECT_EQ(table.view.model()->index(0, 0).data().toString(), "job 000000");

    removed.clear();
    table.model.removeAll();
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(table.model.proxy()->rowCount(), 0);
    EXPECT_EQ(table.testerReport(), "");
}

namespace {

std::vector<int> columnWidths(const QTableView &view) {
    std::vector<int> widths;
    for (int col = 0; col < view.model()->columnCount(); ++col)
        widths.push_back(view.columnWidth(col));
    return widths;
}

KIV_LIST *namedRows(int count) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (int i = 0; i < count; ++i) {
        RowValues values;
        const std::string name = "row " + std::string(size_t(i % 7) * 3, 'w') + std::to_string(i);
        values.name = name.c_str();
        values.u = uint32_t(i) * 100003u;
        values.d = i / 3.0;
        kivListAppend(list, makeRow(values));
    }
    return list;
}

} // namespace

// A first fill on the merge thread: the rows come in one turn of the event
// loop, the columns are sized to their contents in a later one (a call queued
// when the rows came runs between the two), and UpdateCompletePatentSignal
// comes once they are sized, as wide as a first fill on the GUI thread makes them.
TEST(TableMerge, AnAsynchronousFirstFillSizesItsColumnsInALaterTurn) {
    TableUnderTest here, threaded;
    for (TableUnderTest *table : {&here, &threaded})
        table->view.horizontalHeader()->setStretchLastSection(false);
    const std::vector<int> unsized = columnWidths(threaded.view);
    KIV_LIST *list = namedRows(300);
    here.model.syncContainerList(list);
    kivContainerListDestroy(list, __FILE__, __LINE__);
    const std::vector<int> sized = columnWidths(here.view);
    ASSERT_NE(sized, unsized);

    std::vector<int> betweenTurns, atSignal;
    QObject::connect(&threaded.model, &QAbstractItemModel::rowsInserted, [&] {
        QMetaObject::invokeMethod(
            &threaded.model, [&] { betweenTurns = columnWidths(threaded.view); }, Qt::QueuedConnection);
    });
    QObject::connect(&threaded.model, &CTableViewModel::UpdateCompletePatentSignal,
                     [&] { atSignal = columnWidths(threaded.view); });
    threaded.model.syncContainerListAsync(namedRows(300));
    ASSERT_TRUE(threaded.waitMerged());
    EXPECT_EQ(betweenTurns, unsized) << "the event loop turned before the sizing";
    EXPECT_EQ(atSignal, sized);
    EXPECT_EQ(threaded.names(), here.names());
    EXPECT_EQ(threaded.testerReport(), "");
}

namespace {

// Who asked the display callback for texts: the merge thread, and the GUI
// thread while the model's rows were being inserted (and so placed by the proxy's sort).
struct TextCalls {
    std::atomic<int> offGuiThread{0};
    int whilePlacing = 0;
    bool placing = false;
    void reset() {
        offGuiThread = 0;
        whilePlacing = 0;
    }
};

// The note as its text (no value when unset: an empty cell), the double as a text.
QVariant noteCallback(QTableView *, KIV_CONTAINER *row, TableViewColumn *column, const QModelIndex &,
                      int role, void *userData) {
    if (role != Qt::DisplayRole) return QVariant();
    auto *calls = static_cast<TextCalls *>(userData);
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        ++calls->offGuiThread;
    else if (calls->placing)
        ++calls->whilePlacing;
    if (column->fieldId == kRowDouble) return QString::number(kivContainerGetDouble(row, kRowDouble), 'f', 1);
    const char *note = KIV_CONTAINER_GET_STR(row, kRowNote);
    return note ? QVariant(QString::fromUtf8(note)) : QVariant();
}

KIV_CONTAINER *noteRow(const char *name, int32_t i, const char *note, double d) {
    RowValues values;
    values.name = name;
    values.i = i;
    values.note = note;
    values.d = d;
    return makeRow(values);
}

// Names, numbers and notes with equal, empty, missing, accented and numeric
// texts; the second list changes a note and brings three rows more.
KIV_LIST *noteRows(bool second) {
    KIV_LIST *list = makeList({noteRow("b", 3, "zeta", 2.5), noteRow("A", -7, second ? "alpha" : "", 10),
                               noteRow("a", 0, nullptr, -1), noteRow("10", 3, "9", 2.5),
                               noteRow("9", 12, "10", 0.25), noteRow("\u00e9t\u00e9", -7, "zeta", 7),
                               noteRow("B", 1, "", 100), noteRow("c", 5, nullptr, 3)});
    if (second)
        for (KIV_CONTAINER *row :
             {noteRow("Z", -1, "m", 2), noteRow("0", 4, nullptr, 8), noteRow("aa", 3, "\u00c9t\u00e9", 2.5)})
            kivListAppend(list, row);
    return list;
}

} // namespace

// The texts the merge thread makes for the view's sort column place the
// merged rows where the texts read on the GUI thread place them, in every
// column (texts, numbers, empty cells, the callback's texts and the callback
// over a number) and both orders, for a first fill and for rows added among
// others; the callback's texts are then not read on the GUI thread while the
// rows are placed.
TEST(TableMerge, SortTextsMadeOnTheMergeThreadPlaceRowsAsBefore) {
    auto columns = [](bool onMergeThread) {
        return [onMergeThread](CTableViewModel &model) {
            model.addColumn(kRowName, "Name", "", TABLE_COLUMN_VISIBLE);
            model.addColumn(kRowInt, "Int", "", TABLE_COLUMN_VISIBLE);
            model.addColumn(kRowNote, "Note", "", TABLE_COLUMN_VISIBLE | TABLE_COLUMN_DISPLAY_CALLBACK);
            model.addColumn(kRowNote, "Plain note", "", TABLE_COLUMN_VISIBLE);
            model.addColumn(kRowDouble, "Double", "", TABLE_COLUMN_VISIBLE | TABLE_COLUMN_DISPLAY_CALLBACK);
            model.setDisplayTextsOnMergeThread(onMergeThread);
        };
    };
    TextCalls before, after;
    TableUnderTest reading(columns(false), kRowName, noteCallback, &before);
    TableUnderTest made(columns(true), kRowName, noteCallback, &after);
    const std::pair<TableUnderTest *, TextCalls *> tables[] = {{&reading, &before}, {&made, &after}};
    for (auto [table, calls] : tables) {
        QObject::connect(&table->model, &QAbstractItemModel::rowsAboutToBeInserted,
                         [calls = calls] { calls->placing = true; });
        QObject::connect(&table->model, &QAbstractItemModel::rowsInserted,
                         [calls = calls] { calls->placing = false; });
    }
    for (int column = 0; column < 5; ++column) {
        for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            for (auto [table, calls] : tables) {
                table->model.removeAll();
                calls->reset();
                table->view.sortByColumn(column, order);
                table->model.syncContainerListAsync(noteRows(false)); // a first fill
                ASSERT_TRUE(table->waitMerged(1));
                table->model.syncContainerListAsync(noteRows(true)); // rows among others
                ASSERT_TRUE(table->waitMerged(1));
            }
            EXPECT_EQ(made.visibleNames(), reading.visibleNames())
                << "column " << column << " order " << order;
            EXPECT_EQ(made.visibleNames().size(), 11u);
            EXPECT_EQ(before.offGuiThread.load(), 0);
            if (column == 2) {
                EXPECT_EQ(after.offGuiThread.load(), 8 + 11) << "order " << order;
                EXPECT_EQ(after.whilePlacing, 0) << "order " << order;
                EXPECT_GT(before.whilePlacing, 0) << "order " << order;
            }
        }
    }
}
