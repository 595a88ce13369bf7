// The table's sorting proxy: typed columns sort by value, text columns by
// their display text.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MyQSortFilterProxyModel.h"
#include "QtTestSupport.h"
#include "TableTestModel.h"

using namespace kivtest;

TEST(TableSorting, TypedColumnsSortByValueAndTextByDisplayText) {
    TableUnderTest table;
    // Each row's value in every typed column sorts differently as text.
    struct Row {
        const char *name;
        int32_t i;
        uint32_t u;
        uint64_t u64;
        double d;
    };
    for (const Row &row : {Row{"beta", -5, 10, 10, 10.0}, Row{"alpha", 3, 9, 9, 2.5},
                           Row{"gamma", -20, 100, 100, 100.25}, Row{"delta", 10, 1000, 1000, 9.75}}) {
        RowValues values;
        values.name = row.name;
        values.i = row.i;
        values.u = row.u;
        values.u64 = row.u64;
        values.d = row.d;
        table.model._addContainer(makeRow(values));
    }
    struct Case {
        uint32_t fieldId;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {kRowName, {"alpha", "beta", "delta", "gamma"}},
        {kRowInt, {"gamma", "beta", "alpha", "delta"}},    // -20 -5 3 10
        {kRowUint, {"alpha", "beta", "gamma", "delta"}},   // 9 before 10
        {kRowU64, {"alpha", "beta", "gamma", "delta"}},    // 9 before 10
        {kRowDouble, {"alpha", "delta", "beta", "gamma"}}, // 2.5 9.75 10 100.25
    };
    for (const Case &c : cases) {
        table.model.sortByColumnOid(c.fieldId, Qt::AscendingOrder);
        EXPECT_EQ(table.visibleNames(), c.order) << c.fieldId;
    }
    table.model.sortByColumnOid(kRowUint, Qt::DescendingOrder);
    EXPECT_EQ(table.visibleNames(), std::vector<std::string>({"delta", "gamma", "beta", "alpha"}));
}

namespace {

QVariant countedNotes(QTableView *, KIV_CONTAINER *row, TableViewColumn *column, const QModelIndex &,
                      int role, void *asked) {
    if (role != Qt::DisplayRole || column->fieldId != kRowNote) return QVariant();
    ++*static_cast<int *>(asked);
    return QString::fromUtf8(KIV_CONTAINER_GET_STR(row, kRowNote));
}

} // namespace

// A sort asks the model for each row's value once, not at every comparison;
// and asks again at the next sort, since the model changes values in place.
TEST(TableSorting, ASortReadsEachRowOnceAndKeepsNothingForTheNext) {
    int asked = 0;
    TableUnderTest table(
        [](CTableViewModel &model) {
            model.addColumn(kRowName, "Name", "", TABLE_COLUMN_VISIBLE);
            model.addColumn(kRowNote, "Note", "", TABLE_COLUMN_VISIBLE | TABLE_COLUMN_DISPLAY_CALLBACK);
        },
        kRowName, countedNotes, &asked);
    table.view.hide(); // no painting asks meanwhile
    const int rows = 300;
    std::vector<KIV_CONTAINER *> records;
    for (int i = 0; i < rows; ++i) {
        RowValues values;
        const std::string name = "r" + std::to_string(1000 + i);
        const std::string note = "n" + std::to_string(1000 + (i * 7919) % rows); // a shuffle
        values.name = name.c_str();
        values.note = note.c_str();
        records.push_back(makeRow(values));
        table.model._addContainer(records.back());
    }
    asked = 0;
    table.model.sortByColumnOid(kRowNote, Qt::AscendingOrder);
    EXPECT_LT(asked, 2 * rows) << "a value per comparison would be thousands";
    std::vector<std::string> notes;
    QAbstractItemModel *shown = table.view.model();
    for (int row = 0; row < rows; ++row)
        notes.push_back(shown->index(row, 1).data().toString().toStdString());
    EXPECT_TRUE(std::is_sorted(notes.begin(), notes.end()));

    // New values in place, as a merge writes them: the next sort follows them.
    for (int i = 0; i < rows; ++i)
        kivContainerSetString(records[size_t(i)], kRowNote, ("m" + std::to_string(1000 + rows - i)).c_str());
    table.model.sortByColumnOid(kRowNote, Qt::DescendingOrder);
    table.model.sortByColumnOid(kRowNote, Qt::AscendingOrder);
    EXPECT_EQ(shown->index(0, 0).data().toString(), QString("r%1").arg(1000 + rows - 1));
    EXPECT_EQ(shown->index(rows - 1, 0).data().toString(), "r1000");

    // Rows inserted meanwhile are placed by their own values.
    RowValues first, last;
    first.name = "first";
    first.note = "a";
    last.name = "last";
    last.note = "z";
    table.model._addContainer(makeRow(last));
    table.model._addContainer(makeRow(first));
    EXPECT_EQ(shown->index(0, 0).data().toString(), "first");
    EXPECT_EQ(shown->index(rows + 1, 0).data().toString(), "last");
}
