// The table's sorting proxy: typed columns sort by value, text columns by
// their display text.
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
