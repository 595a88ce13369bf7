// The lease chooser: type and credit texts of both lease kinds (local dates
// under a fixed time zone and locale), the order of the rows, and a choice by
// Select or by a double click.
#include "settings/DialogLeaseSelect.h"

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>

#include "CTableViewModel.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "TestSupport.h"

namespace {

using kivtest::textOf;

constexpr uint32_t kNone = 0xFFFFFFFF;

// One row of test data for lease(). The type is 0 for on-demand and 1 for reserved, and any other
// value is unknown to the chooser. Start and end are seconds since 1970 in UTC, where 0 stands for
// a date that is not set.
struct LeaseRow {
    const char *id, *name;
    uint32_t type;
    double used;
    uint32_t credits, nodes, start, end;
};

// Builds a complete lease record from a row. The caller takes it over: the text test wraps it in a
// Record, the dialog test appends it to the list that is destroyed at the end.
KIV_CONTAINER *lease(const LeaseRow &row) {
    KIV_CONTAINER *record = kivContainerCreate(0x3B, __FILE__, __LINE__);
    // A stream's indexes must all be declared: the texts and the double, the rest numbers.
    for (uint32_t index = 0; index < 0x3B; ++index) {
        // The low 16 bits of an identifier are the index and the bits above them the kind of
        // value. Index 0x2A is therefore declared as 0x7002A, a text, and index 0x3A as 0x8003A,
        // the double, while index 0x03 keeps the number form 0x10003.
        KIV_CONTAINER_OID oid = 0x10000 | index;
        for (KIV_CONTAINER_OID other : {0x70000u, 0x70002u, 0x7002Au, 0x8003Au})
            if ((other & 0xFFFF) == index) oid = other;
        kivContainerDeclare(record, oid);
    }
    kivContainerSetString(record, 0x70000, row.id);
    kivContainerSetString(record, 0x70002, row.name);
    kivContainerSetString(record, 0x7002A, "description");
    kivContainerSet(record, 0x10003, row.type);
    kivContainerSetDouble(record, 0x8003A, row.used);
    kivContainerSet(record, 0x1000C, row.credits);
    kivContainerSet(record, 0x1000F, row.nodes);
    kivContainerSet(record, 0x1001B, row.start);
    kivContainerSet(record, 0x10011, row.end);
    return record;
}

// Fixed time zone and locale for the length of a test.
class LeaseSelect : public testing::Test {
  protected:
    void SetUp() override {
        // Whether TZ was set at all is kept apart from its value, because an unset variable and an
        // empty one both read as an empty array and must be restored differently.
        hadZone_ = qEnvironmentVariableIsSet("TZ");
        zone_ = qgetenv("TZ");
        qputenv("TZ", "UTC");
        // The C library keeps the zone it read earlier, so a changed TZ counts for local time only
        // after tzset(). TearDown() calls it again for the same reason.
        tzset();
        locale_ = QLocale();
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override {
        QLocale::setDefault(locale_);
        if (hadZone_)
            qputenv("TZ", zone_);
        else
            qunsetenv("TZ");
        tzset();
    }
    bool hadZone_ = false;
    QByteArray zone_;
    QLocale locale_;
};

} // namespace

TEST_F(LeaseSelect, TypeAndCreditTexts) {
    // The L2 lease ends 90061 seconds later, which is 86400 + 3600 + 60 + 1, so its expected text
    // ends in 1d 01h 01m 01s.
    const uint32_t start = 1767225600; // Thu Jan 1 2026 00:00 UTC
    // A null credit text means that only the beginning of the result is compared. A reserved lease
    // that lacks either date, and a lease of unknown type, must both give "-".
    const struct {
        LeaseRow row;
        const char *type, *credit;
    } cases[] = {
        {{"L1", "a", 0, 12.5, 100, 0, 0, 0}, "ON-DEMAND", "12.50 of 100 render credits"},
        {{"L2", "b", 1, 3.25, 0, 0, start, start + 90061},
         "RESERVED",
         "  <unlimited> nodes    |  3.25 render credits used  |  Thu Jan 1 12:00am 2026 thru Fri Jan 2 "
         "01:01am 2026  Time left: 1d 01h 01m 01s"},
        {{"L3", "c", 1, 0, 0, 8, start, start + 60}, "RESERVED", nullptr},
        {{"L4", "d", 1, 0, 0, 8, 0, start}, "RESERVED", "-"},
        {{"L5", "e", 1, 0, 0, 8, start, 0}, "RESERVED", "-"},
        {{"L6", "f", 2, 0, 0, 8, start, start + 60}, "???", "-"},
    };
    for (const auto &c : cases) {
        kivtest::Record record(lease(c.row));
        SCOPED_TRACE(c.row.id);
        EXPECT_EQ(leaseTypeText(c.row.type), c.type);
        if (c.credit)
            EXPECT_EQ(leaseCreditText(record.c), c.credit);
        else
            EXPECT_TRUE(leaseCreditText(record.c).startsWith("  8 nodes    |  0.00 render credits used  |"));
    }
}

TEST_F(LeaseSelect, RowsAndChoice) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    kivListAppend(list, lease({"L1", "Alpha", 0, 1, 10, 0, 0, 0}));
    kivListAppend(list, lease({"L2", "Beta", 2, 0, 0, 0, 0, 0}));
    // Both ways of choosing run on the same list with a new window each time, so the second pass
    // also shows that the first left the list usable.
    for (bool doubleClick : {false, true}) {
        DialogLeaseSelect window(list);
        auto *view = window.findChild<QTableView *>("tableView");
        // The tester watches the model from here on and logs a warning when it breaks the rules of
        // Qt item models. In this mode it does not stop the test.
        QAbstractItemModelTester tester(view->model(),
                                        QAbstractItemModelTester::FailureReportingMode::Warning);
        window.show();
        ASSERT_EQ(view->model()->rowCount(), 2);
        // Descending by name.
        EXPECT_EQ(view->model()->index(0, 0).data().toString(), "Beta");
        EXPECT_EQ(view->model()->index(0, 1).data().toString(), "???");
        EXPECT_EQ(view->model()->index(0, 3).data().toString(), "-");
        // Nothing selected: Select does nothing.
        window.findChild<QPushButton *>("pushButtonSelect")->click();
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.chosenLease(), nullptr);
        // Beta sorts before Alpha in descending order, so L1, appended first, sits in row 1.
        const QModelIndex alpha = view->model()->index(1, 0);
        if (doubleClick) {
            // A double click is a press and release, then the second press.
            const QPoint at = view->visualRect(alpha).center();
            // visualRect() gives viewport coordinates, so the clicks must go to the viewport and
            // not to the view, whose frame and header would shift them.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
        } else {
            view->selectRow(1);
            window.findChild<QPushButton *>("pushButtonSelect")->click();
        }
        EXPECT_EQ(window.result(), 1) << doubleClick;
        EXPECT_EQ(textOf(window.chosenLease(), 0x70000), "L1") << doubleClick;
    }
    // Choosing a lease must not take it out of the list: both records are still there to be
    // destroyed with it.
    EXPECT_EQ(kivListCount(list), 2u);
    kivContainerListDestroy(list, __FILE__, __LINE__);
}

// A null list is allowed. The window may then have no model at all or a model without columns, and
// the check accepts both.
TEST_F(LeaseSelect, WithoutAListNoColumns) {
    DialogLeaseSelect window(nullptr);
    auto *view = window.findChild<QTableView *>("tableView");
    EXPECT_EQ(view->model() ? view->model()->columnCount() : 0, 0);
}
