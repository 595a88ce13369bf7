// The table model's rows: adds, one row per key, removals, selection look-ups
// and the display filter. Every case runs under the model testers.
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "CTableViewModel.h"
#include "MyQSortFilterProxyModel.h"
#include "TableTestModel.h"

using namespace kivtest;

namespace {

using Names = std::vector<std::string>;

// (first, last) of every rowsInserted or rowsRemoved the model announced.
std::vector<std::pair<int, int>> ranges(const QSignalSpy &spy) {
    std::vector<std::pair<int, int>> out;
    // Argument 0 of both signals is the parent index, so the range starts at argument 1.
    for (const QList<QVariant> &arguments : spy)
        out.emplace_back(arguments.at(1).toInt(), arguments.at(2).toInt());
    return out;
}

// Takes a row as the view shows it, which differs from the model row once the view sorts. The
// window must be exposed first, so that the cell has a place to click.
void click(TableUnderTest &table, int viewRow, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QRect cell = table.view.visualRect(table.view.model()->index(viewRow, 0));
    QTest::mouseClick(table.view.viewport(), Qt::LeftButton, modifiers, cell.center());
}

} // namespace

TEST(TableRows, ADuplicateTextKeyIsFreedAndTheRowLeftAlone) {
    TableUnderTest table;
    // Counts the records freed from this point on, so its place in a test decides which frees are
    // seen.
    FreeCount freed;
    table.model._addContainer(makeRow("job", 1));
    KIV_CONTAINER *first = table.model.findByString(kRowName, "job");
    table.model._addContainer(makeRow("job", 2));
    EXPECT_EQ(freed(), 1u);
    table.model._addContainer(makeRow("Job", 3)); // keys compare case-sensitively
    // A null record is ignored: the names and the count of freed records below stay as they were.
    table.model._addContainer(nullptr);
    EXPECT_EQ(table.names(), (Names{"job", "Job"}));
    EXPECT_EQ(table.model.findByString(kRowName, "job"), first);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(first, kRowUint), 1u);
    EXPECT_EQ(freed(), 1u);
    EXPECT_EQ(table.testerReport(), "");
}

// The two records differ in name only, so the second can be refused only by its number key. The
// signed pass uses -7 to cover negative keys.
TEST(TableRows, UnsignedAndSignedKeysRecogniseDuplicates) {
    for (uint32_t key : {kRowUint, kRowInt}) {
        TableUnderTest table(key);
        RowValues values;
        values.name = "a";
        values.u = 7;
        values.i = -7;
        table.model._addContainer(makeRow(values));
        values.name = "b";
        table.model._addContainer(makeRow(values));
        EXPECT_EQ(table.names(), (Names{"a"})) << std::hex << key;
    }
}

// None of these ids gives the model a key it can compare, so equal records are not duplicates: two
// single adds and a list of two make four rows.
TEST(TableRows, AModelWithoutAKeyAddsEveryRecord) {
    for (uint32_t key : {kRowBinary, kRowDouble, 0x7FFFFFFFu}) {
        TableUnderTest table(key);
        table.addRows({"a", "a"});
        table.model._addContainerList(makeList({makeRow("a"), makeRow("a")}));
        EXPECT_EQ(table.model.rowCount(), 4) << std::hex << key;
        EXPECT_EQ(table.testerReport(), "");
    }
}

TEST(TableRows, AListWithARepeatedKeyAddsTwoAndAnnouncesTwo) {
    TableUnderTest table;
    table.addRows({"x"});
    QSignalSpy inserted(&table.model, &QAbstractItemModel::rowsInserted);
    FreeCount freed;
    table.model._addContainerList(makeList({makeRow("a", 1), makeRow("b"), makeRow("a", 2)}));
    // Row x holds place 0, so a and b take 1 and 2. The range must leave out the repeated a, since
    // announcing {1, 3} would promise views a row that does not exist.
    EXPECT_EQ(ranges(inserted), (std::vector<std::pair<int, int>>{{1, 2}}));
    EXPECT_EQ(table.names(), (Names{"x", "a", "b"}));
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(table.model.findByString(kRowName, "a"), kRowUint), 1u);
    EXPECT_EQ(freed(), 1u) << "the repeated record goes with the list";

    // Neither an empty nor a null list may announce an insertion, so the count of ranges stays at
    // one.
    table.model._addContainerList(makeList({}));
    table.model._addContainerList(nullptr);
    EXPECT_EQ(ranges(inserted).size(), 1u);
    EXPECT_EQ(table.testerReport(), "");
}

// Rows added one at a time are in the key index too, so a list add with the
// same key is a duplicate and a key keeps one row.
TEST(TableRows, ARowAddedSinglyHoldsItsKeyAgainstListAdds) {
    TableUnderTest table;
    table.model._addContainer(makeRow("a", 1));
    FreeCount freed;
    table.model._addContainerList(makeList({makeRow("a", 2), makeRow("b")}));
    EXPECT_EQ(table.names(), (Names{"a", "b"}));
    EXPECT_EQ(freed(), 1u);

    // The one row of the key is what a merge refreshes and removes.
    KIV_LIST *list = makeList({makeRow("a", 9)});
    // Row b is missing from the list and is removed, while a takes the value 9. The merge leaves
    // the list with the caller, hence the destroy after it.
    table.model.syncContainerList(list);
    kivContainerListDestroy(list, __FILE__, __LINE__);
    EXPECT_EQ(table.names(), (Names{"a"}));
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(table.model.findByString(kRowName, "a"), kRowUint), 9u);
    EXPECT_EQ(table.testerReport(), "");
}

TEST(TableRows, ARemovedKeyCanComeBack) {
    TableUnderTest table;
    table.addRows({"a", "b"});
    // The removal must also drop the key from the index. Otherwise the a added next would count as
    // a duplicate and be freed. It returns at the end, after b.
    table.model.RemoveContainer(table.model.findByString(kRowName, "a"));
    table.model._addContainerList(makeList({makeRow("a")}));
    EXPECT_EQ(table.names(), (Names{"b", "a"}));
    table.model.removeAll();
    table.addRows({"a", "b"});
    EXPECT_EQ(table.names(), (Names{"a", "b"}));
}

TEST(TableRows, AfterARemovalLaterRowsAreAddressedAtTheirNewPlace) {
    TableUnderTest table;
    table.addRows({"r0", "r1", "r2", "r3", "r4"});
    // The pointer is kept across the removal to show that the model finds a record's current row:
    // r4 moves from row 4 to row 3 when r2 goes.
    KIV_CONTAINER *former4 = table.model.findByString(kRowName, "r4");
    QSignalSpy removed(&table.model, &QAbstractItemModel::rowsRemoved);
    FreeCount freed;
    table.model.RemoveContainer(table.model.findByString(kRowName, "r2"));
    table.model.RemoveContainer(table.model.findByString(kRowName, "r2")); // no longer a row
    table.model.RemoveContainer(nullptr);
    // Three calls give one removal and one freed record: the second look-up of r2 finds nothing,
    // so the last two calls both pass null.
    EXPECT_EQ(ranges(removed), (std::vector<std::pair<int, int>>{{2, 2}}));
    EXPECT_EQ(freed(), 1u);

    QSignalSpy changed(&table.model, &QAbstractItemModel::dataChanged);
    table.model.UpdateContainer(former4);
    ASSERT_EQ(changed.count(), 1);
    // The change has to be announced at row 3 and cover columns 0 to 4, the whole row. A
    // remembered row 4 would point past the last row.
    EXPECT_EQ(changed[0][0].toModelIndex(), table.model.index(3, 0));
    EXPECT_EQ(changed[0][1].toModelIndex(), table.model.index(3, 4));
    EXPECT_EQ(changed[0][2].value<QVector<int>>(), QVector<int>{Qt::DisplayRole});

    // Hiding goes by record too, so it must reach r4 at its new row. The row stays in the model
    // and can be shown again.
    table.model.FilterModelSlot(former4, false);
    EXPECT_EQ(table.visibleNames(), (Names{"r0", "r1", "r3"}));
    table.model.FilterModelSlot(former4, true);
    EXPECT_EQ(table.visibleNames(), (Names{"r0", "r1", "r3", "r4"}));
    EXPECT_EQ(table.testerReport(), "");
}

// Removing every row is one ranged removal, not one removal per row with the
// rows after it renumbered each time.
TEST(TableRows, RemoveAllIsOneRemoval) {
    TableUnderTest table;
    std::vector<KIV_CONTAINER *> records;
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (int i = 0; i < 2000; ++i)
        kivListAppend(list, makeRow(QString("row %1").arg(i, 4, 10, QChar('0')).toUtf8().constData()));
    // The model takes over the list and its records, so the test does not destroy the list.
    table.model._addContainerList(list);
    ASSERT_EQ(table.model.rowCount(), 2000);
    table.model.Refresh();
    QSignalSpy removed(&table.model, &QAbstractItemModel::rowsRemoved);
    FreeCount freed;
    table.model.removeAll();
    EXPECT_EQ(ranges(removed), (std::vector<std::pair<int, int>>{{0, 1999}}));
    EXPECT_EQ(freed(), 2000u);
    EXPECT_EQ(table.model.rowCount(), 0);
    EXPECT_EQ(table.model.proxy()->rowCount(), 0);
    // This key was in use before removeAll. Were it still in the index, the new record would be
    // freed as a duplicate and the model would stay empty.
    table.addRows({"row 0001"});
    EXPECT_EQ(table.names(), (Names{"row 0001"})) << "the key indexes were emptied";
    EXPECT_EQ(table.testerReport(), "");
}

TEST(TableRows, SelectionsFromClicks) {
    TableUnderTest table;
    table.addRows({"c", "a", "b"}); // the view shows a, b, c
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table.view));

    // With nothing selected, the look-ups give null and the removal reports 0 rows.
    EXPECT_EQ(table.model.selectedContainer(), nullptr);
    EXPECT_EQ(table.model.duplicateSelection(), nullptr);
    EXPECT_EQ(table.model.RemoveSelection(), 0);

    // View row 1 is b, which is model row 2 because the records were added as c, a, b. Mixing up
    // the two kinds of row would return a here.
    click(table, 1);
    KIV_CONTAINER *b = table.model.findByString(kRowName, "b");
    EXPECT_EQ(table.model.selectedContainer(), b);
    click(table, 2, Qt::ControlModifier);
    EXPECT_EQ(table.model.selectedContainer(), nullptr) << "two rows selected";
    // The list follows the view, b before c, although c comes first in the model.
    const QList<KIV_CONTAINER *> selected = table.model.selectedContainers();
    ASSERT_EQ(selected.size(), 2);
    EXPECT_EQ(selected[0], b);
    EXPECT_EQ(nameOf(selected[1]), "c");

    // The copies are new records owned by the caller. They must be destroyed here and leave the
    // rows untouched.
    KIV_LIST *copies = table.model.duplicateSelection();
    ASSERT_NE(copies, nullptr);
    ASSERT_EQ(kivListCount(copies), 2u);
    auto *firstCopy = static_cast<KIV_CONTAINER *>(kivListFirst(copies));
    EXPECT_NE(firstCopy, b);
    EXPECT_EQ(nameOf(firstCopy), "b");
    kivContainerListDestroy(copies, __FILE__, __LINE__);

    KIV_LIST *all = table.model.duplicateAll();
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(nameOf(static_cast<KIV_CONTAINER *>(kivListFirst(all))), "c") << "model row order";
    EXPECT_EQ(kivListCount(all), 3u);
    kivContainerListDestroy(all, __FILE__, __LINE__);

    // The index belongs to the view's sorted model, so it is mapped to the model row first: view
    // row 0 is model row 1. The column does not matter, and an invalid index gives null.
    EXPECT_EQ(table.model.containerAt(table.view.model()->index(0, 0)),
              table.model.findByString(kRowName, "a"));
    EXPECT_EQ(table.model.containerAt(table.view.model()->index(0, 3)),
              table.model.findByString(kRowName, "a"));
    EXPECT_EQ(table.model.containerAt(QModelIndex()), nullptr);

    // Started only now, so that the destroyed copies above are not counted with the two removed
    // rows.
    FreeCount freed;
    EXPECT_EQ(table.model.RemoveSelection(), 2);
    EXPECT_EQ(freed(), 2u);
    EXPECT_EQ(table.names(), (Names{"a"}));
    EXPECT_EQ(table.model.RemoveSelection(), 0);
    EXPECT_EQ(table.testerReport(), "");
}

TEST(TableRows, FindersAndColumnStrings) {
    TableUnderTest table;
    RowValues values;
    values.name = "Alpha";
    values.u = 5;
    values.i = -2;
    table.model._addContainer(makeRow(values));
    values.name = "beta";
    values.u = 6;
    // The same values object is reused, so the third record carries this note as well. That is why
    // columnStrings lists "note" twice.
    values.note = "note";
    table.model._addContainer(makeRow(values));
    values.name = nullptr; // no name: a text key of "" once
    values.u = 5;
    table.model._addContainer(makeRow(values));
    ASSERT_EQ(table.model.rowCount(), 3);

    EXPECT_EQ(nameOf(table.model.findByString(kRowName, "beta")), "beta");
    EXPECT_EQ(table.model.findByString(kRowName, "alpha"), nullptr) << "exact text";
    EXPECT_EQ(table.model.findByString(kRowUint, "5"), nullptr) << "text fields only";
    // Rows 0 and 2 both hold 5, and the search stops at the first in model order.
    EXPECT_EQ(nameOf(table.model.findByUint(kRowUint, 5)), "Alpha") << "the first row";
    EXPECT_EQ(table.model.findByUint(kRowUint, 7), nullptr);
    // A signed field is compared by its 32 bits, so -2 is found by passing it converted to
    // unsigned.
    EXPECT_EQ(nameOf(table.model.findByUint(kRowInt, uint32_t(-2))), "Alpha");
    EXPECT_EQ(table.model.findByUint(kRowU64, 0), nullptr) << "ids below 0x20000 only";

    // The list has one text per row in model order, with an unset text as "". A field that is not
    // text gives an empty list instead of converted numbers.
    EXPECT_EQ(table.model.columnStrings(kRowName), (QStringList{"Alpha", "beta", ""}));
    EXPECT_EQ(table.model.columnStrings(kRowNote), (QStringList{"", "note", "note"}));
    EXPECT_TRUE(table.model.columnStrings(kRowUint).isEmpty());
}

TEST(TableRows, DisplayFilterHidesRowsWithoutTheText) {
    TableUnderTest table;
    table.addRows({"ABC", "xabcx", "abc", "other"});
    const struct {
        uint32_t fieldId;
        const char *text;
        Names visible;
    } cases[] = {
        {kRowName, "abc", {"abc", "xabcx"}},
        {kRowName, "", {"ABC", "abc", "other", "xabcx"}},
        {kRowName, "ABC", {"ABC"}},
        {kRowUint, "abc", {"ABC"}}, // not a text field: nothing changes
        {kRowName, "zzz", {}},
    };
    // The cases share one table and run in order, each replacing the filter before it. The case
    // with kRowUint depends on this: it expects "ABC" alone because the previous filter stays in
    // force.
    for (const auto &c : cases) {
        table.model.SetDisplayFilter(c.fieldId, c.text);
        EXPECT_EQ(table.visibleNames(), c.visible) << c.text;
        EXPECT_EQ(table.model.rowCount(), 4) << "hidden rows stay rows";
    }
    table.model.SetDisplayFilterClear();
    EXPECT_EQ(table.visibleNames(), (Names{"ABC", "abc", "other", "xabcx"}));
    EXPECT_EQ(table.testerReport(), "");
}

namespace {

// 450 rows "r000" ... "r449" with Uint i % 4, sorted by name descending and
// then by Uint, so rows of one Uint keep the name order (the sort is stable).
void addSortedRows(TableUnderTest &table, Qt::SortOrder order) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (int i = 0; i < 450; ++i)
        kivListAppend(
            list, makeRow(QString("r%1").arg(i, 3, 10, QChar('0')).toUtf8().constData(), uint32_t(i % 4)));
    table.model._addContainerList(list);
    // The order of the two sorts matters, since the second keeps the first one's order among equal
    // values. Ascending, the view starts with the rows of Uint 0 by falling name: r448, r444, r440
    // and so on.
    table.view.sortByColumn(0, Qt::DescendingOrder);
    table.view.sortByColumn(2, order);
}

// Names as the view shows them, in view order.
Names viewOrder(const TableUnderTest &table) {
    // Hidden rows are included, because hiding is a state of the view and the rows stay in its
    // model. visibleNames() leaves them out.
    Names out;
    for (int row = 0; row < table.view.model()->rowCount(); ++row)
        out.push_back(table.view.model()->index(row, 0).data().toString().toStdString());
    return out;
}

// Sorted by name, so a comparison does not depend on the order in which the selection lists its
// rows.
Names selectedNames(TableUnderTest &table) {
    Names out;
    for (KIV_CONTAINER *record : table.model.selectedContainers())
        out.push_back(nameOf(record));
    std::sort(out.begin(), out.end());
    return out;
}

// Gives the row count when the name is not shown, so callers pass names that exist.
int viewRowOf(const TableUnderTest &table, const std::string &name) {
    const Names order = viewOrder(table);
    return int(std::find(order.begin(), order.end(), name) - order.begin());
}

} // namespace

// A merge that leaves every third row removes 300 rows in 150 gaps: the view
// keeps its order (ties included), selection, current row, scroll position
// and hidden rows as removals one gap at a time would leave them.
TEST(TableRows, RemovingManyGapsKeepsWhatTheViewShows) {
    // Rows whose number divides by 3 stay. With r004 current, the rows above it are r008, which
    // goes, and r012, which stays and becomes current, even though r000 just below stays too. r448
    // has nothing above it, so the search turns down to r444. From r001 it passes r005 and stops
    // at r009, although that row is hidden.
    const struct {
        const char *current; // the current row before the merge
        bool selectAll;      // else r003, r004 and r006 selected
        const char *currentAfter;
        Qt::SortOrder order = Qt::AscendingOrder;
    } cases[] = {
        {"r004", false, "r012"}, // moves up to the nearest row that stays
        {"r003", false, "r003"},
        {"r448", false, "r444"}, // the view's first row: moves down
        {"r001", true, "r009"},  // hidden rows count as rows
        {"r003", false, "r003", Qt::DescendingOrder},
    };
    for (const auto &c : cases) {
        TableUnderTest table;
        addSortedRows(table, c.order);
        const Names before = viewOrder(table);
        QItemSelectionModel *selection = table.view.selectionModel();
        const QModelIndex current = table.view.model()->index(viewRowOf(table, c.current), 1);
        // NoUpdate moves the current row without selecting it, so current row and selection are
        // checked independently. Column 1 is used to show that the column survives as well.
        selection->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
        if (c.selectAll) {
            table.view.selectAll();
        } else {
            for (const char *name : {"r003", "r004", "r006"})
                selection->select(table.view.model()->index(viewRowOf(table, name), 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        // Set after the current row, because making a row current can itself scroll the view.
        table.view.verticalScrollBar()->setValue(123);
        // Hidden before the merge and part of the fresh list, so this row must come through the
        // merge still hidden.
        table.model.FilterModelSlot(table.model.findByString(kRowName, "r009"), false);

        KIV_LIST *fresh = kivContainerListCreate(__FILE__, __LINE__);
        for (int i = 0; i < 450; i += 3)
            kivListAppend(fresh, makeRow(QString("r%1").arg(i, 3, 10, QChar('0')).toUtf8().constData(),
                                         uint32_t(i % 4)));
        QSignalSpy removed(&table.model, &QAbstractItemModel::rowsRemoved);
        table.model.syncContainerList(fresh);
        kivContainerListDestroy(fresh, __FILE__, __LINE__);
        // Views get no rowsRemoved for these 150 gaps, so code that listens to that signal alone
        // does not notice such a merge.
        EXPECT_EQ(removed.count(), 0) << "taken out in one step";

        Names kept;
        // The expected order is the old view order with the removed rows struck out. Taking it
        // from before the merge also catches ties that change places.
        for (const std::string &name : before)
            if (std::stoi(name.substr(1)) % 3 == 0) kept.push_back(name);
        EXPECT_EQ(viewOrder(table), kept) << c.current;
        Names rows;
        for (int i = 0; i < 450; i += 3)
            rows.push_back(QString("r%1").arg(i, 3, 10, QChar('0')).toStdString());
        EXPECT_EQ(table.names(), rows) << "the model keeps its own order";
        Names visible = kept;
        visible.erase(std::find(visible.begin(), visible.end(), "r009"));
        EXPECT_EQ(table.visibleNames(), visible) << "the hidden row stays hidden";
        Names selectedAfter;
        // With everything selected, every remaining row stays selected, the hidden r009 included.
        // Otherwise r004 drops out with its row, and no other row takes its place in the
        // selection.
        if (c.selectAll)
            selectedAfter = table.names();
        else
            selectedAfter = {"r003", "r006"};
        std::sort(selectedAfter.begin(), selectedAfter.end());
        EXPECT_EQ(selectedNames(table), selectedAfter) << c.current;
        const QModelIndex now = selection->currentIndex();
        EXPECT_EQ(nameOf(table.model.containerAt(now)), c.currentAfter) << c.current;
        EXPECT_EQ(now.column(), 1);
        // A current row that stays must not move the view. One that was replaced by a visible row
        // is scrolled to. For r009, which is hidden, there is nothing to scroll to, so neither
        // check applies.
        if (std::string(c.current) == c.currentAfter) {
            EXPECT_EQ(table.view.verticalScrollBar()->value(), 123) << "the view stays where it was";
        } else if (!table.view.isRowHidden(now.row())) {
            EXPECT_TRUE(table.view.viewport()->rect().intersects(table.view.visualRect(now)))
                << "the view scrolls to the new current row, " << c.currentAfter;
        }
        // r447 was model row 447 and is now row 149, the last of 150. Hiding it works only if the
        // record's row was renumbered by the merge.
        table.model.FilterModelSlot(table.model.findByString(kRowName, "r447"), false);
        EXPECT_EQ(table.visibleNames().size(), visible.size() - 1) << "rows are found at their new place";
        EXPECT_EQ(table.testerReport(), "");
    }
}
