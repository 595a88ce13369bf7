// The table model's columns, view binding and cell data.
#include <QKeyEvent>
#include <QLinearGradient>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "CTableViewModel.h"
#include "MyQSortFilterProxyModel.h"
#include "TableTestModel.h"

using namespace kivtest;

namespace {

// Keeps the arguments of the latest answerEveryRole call and a running count. A test passes its
// address to the table as user data, so the log has to be declared before the table: it is then
// destroyed after it, and a late call still finds it.
struct CallbackLog {
    int calls = 0;
    // No Qt role is -1, so a log that was not called cannot pass for one that was asked for
    // Qt::DisplayRole, which is 0.
    int lastRole = -1;
    QModelIndex lastIndex;
    KIV_CONTAINER *lastRow = nullptr;
};

// The display callback given to the tables. userData must point to a CallbackLog, as it is cast
// and used without a check. The call is recorded before the role is looked at, so roles that get
// no value are logged too; the Qt::DecorationRole check relies on that.
QVariant answerEveryRole(QTableView *, KIV_CONTAINER *row, TableViewColumn *column, const QModelIndex &index,
                         int role, void *userData) {
    auto *log = static_cast<CallbackLog *>(userData);
    ++log->calls;
    log->lastRole = role;
    log->lastIndex = index;
    log->lastRow = row;
    // As a window does: the roles it knows, each with a value of the role's type.
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case TABLE_ROLE_PROGRESS:
    case 300:
        // Role and header both go into the text, so a test sees which request was answered: role 0
        // in the column "Note" gives "cb 0 Note".
        return QString("cb %1 %2").arg(role).arg(column->header);
    case Qt::BackgroundRole:
        return QBrush(QColor(1, 2, 3));
    // An invalid QVariant tells Qt that there is no value. A view also asks for fonts, decorations
    // and the like, where a string would be of the wrong type.
    default:
        return QVariant();
    }
}

} // namespace

// Columns 0 to 4 hold the name, int, uint, 64-bit and double fields. An empty name and a null one
// both show as "-", unsigned numbers are grouped by thousands, and doubles get three decimals.
TEST(TableModel, CellTextByFieldType) {
    TableUnderTest table(kRowUint); // both names are empty
    RowValues values;
    values.name = "";
    values.i = -5;
    values.u = 1234567;
    values.u64 = 0;
    values.d = 2.5;
    table.model._addContainer(makeRow(values));
    RowValues unset;
    unset.name = nullptr;
    unset.i = 7;
    unset.u = 999;
    unset.u64 = 1000;
    // Rounds to zero at three decimals but keeps its sign, hence "-0.000".
    unset.d = -0.0004;
    table.model._addContainer(makeRow(unset));
    // Fatal on purpose: the loop below reads row 1, which must exist.
    ASSERT_EQ(table.model.rowCount(), 2);

    const struct {
        int row, column;
        const char *text;
    } cases[] = {
        {0, 0, "-"}, {0, 1, "-5"}, {0, 2, "1,234,567"}, {0, 3, "0"},     {0, 4, "2.500"},
        {1, 0, "-"}, {1, 1, "7"},  {1, 2, "999"},       {1, 3, "1,000"}, {1, 4, "-0.000"},
    };
    // data() without an argument asks for Qt::DisplayRole, the text a view would paint.
    for (const auto &c : cases)
        EXPECT_EQ(table.model.index(c.row, c.column).data().toString().toStdString(), c.text)
            << c.row << "," << c.column;
    EXPECT_EQ(table.testerReport(), "");
}

// The two added columns follow the five standard ones, as 5 and 6. Both hold a binary field, for
// which the model has no text of its own. Having a callback in the table is not enough: column 5
// lacks the callback flag and stays empty, while column 6 gets the callback's text.
TEST(TableModel, AColumnOfAnotherTypeShowsTextOnlyThroughTheCallback) {
    CallbackLog log;
    TableUnderTest table(kRowName, answerEveryRole, &log);
    table.model.addColumn(kRowBinary, "Bytes", "", 0);
    table.model.addColumn(kRowBinary, "Bytes 0x10", "", TABLE_COLUMN_DISPLAY_CALLBACK);
    table.addRows({"a"});
    EXPECT_FALSE(table.model.index(0, 5).data().isValid());
    EXPECT_EQ(table.model.index(0, 6).data().toString(), "cb 0 Bytes 0x10");
}

// The results are Qt alignment values: 0x80 is vertical centring, to which 0x1 adds left, 0x2
// right and 0x4 horizontal centring. The column flags do not use the same numbers: flag 0x2
// centres (0x84) and flag 0x4 aligns right (0x82). When flags are combined, 0x1 wins over both
// others and 0x2 over 0x4; no flag at all means centred.
TEST(TableModel, AlignmentByFlags) {
    const struct {
        uint32_t flags;
        int alignment;
    } cases[] = {
        {0x1, 0x81},       {0x2, 0x84},       {0x4, 0x82}, {0x2 | 0x4, 0x84},
        {0x1 | 0x2, 0x81}, {0x1 | 0x4, 0x81}, {0x0, 0x84},
    };
    // The function given here adds the columns in place of the standard five, so column n of the
    // table belongs to cases[n].
    TableUnderTest table(
        [&](CTableViewModel &model) {
            for (const auto &c : cases)
                model.addColumn(kRowName, "", "", c.flags);
        },
        kRowName);
    table.addRows({"a"});
    for (int col = 0; col < int(sizeof cases / sizeof cases[0]); ++col)
        EXPECT_EQ(table.model.index(0, col).data(Qt::TextAlignmentRole).toInt(), cases[col].alignment)
            << "flags " << cases[col].flags;
    EXPECT_EQ(table.testerReport(), "");
}

TEST(TableModel, SortValuesAndGradientRoles) {
    TableUnderTest table;
    RowValues values;
    values.name = "a";
    values.i = -5;
    // Larger than the biggest int, 2147483647, so a detour through a signed type would show. The
    // 64-bit value below likewise does not fit into 32 bits.
    values.u = 4000000000u;
    values.u64 = 1ull << 40;
    values.d = 2.5;
    table.model._addContainer(makeRow(values));
    // The sort role gives the raw number in the field's own type, not the grouped display text, by
    // which "1,000" would sort before "999". A name has no sort value.
    const QVariant name = table.model.index(0, 0).data(TABLE_ROLE_SORT);
    const QVariant i = table.model.index(0, 1).data(TABLE_ROLE_SORT);
    const QVariant u = table.model.index(0, 2).data(TABLE_ROLE_SORT);
    const QVariant u64 = table.model.index(0, 3).data(TABLE_ROLE_SORT);
    const QVariant d = table.model.index(0, 4).data(TABLE_ROLE_SORT);
    EXPECT_FALSE(name.isValid());
    EXPECT_EQ(i.userType(), QMetaType::Int);
    EXPECT_EQ(i.toInt(), -5);
    EXPECT_EQ(u.userType(), QMetaType::UInt);
    EXPECT_EQ(u.toUInt(), 4000000000u);
    EXPECT_EQ(u64.userType(), QMetaType::ULongLong);
    EXPECT_EQ(u64.toULongLong(), 1ull << 40);
    EXPECT_EQ(d.userType(), QMetaType::Double);
    EXPECT_EQ(d.toDouble(), 2.5);

    // Without a gradient the green defaults; with one the column's colours.
    EXPECT_EQ(table.model.index(0, 1).data(TABLE_ROLE_GRADIENT_TOP).value<QColor>(), QColor(0, 50, 0));
    EXPECT_EQ(table.model.index(0, 1).data(TABLE_ROLE_GRADIENT_BOTTOM).value<QColor>(), QColor(0, 220, 0));
    // The column is found by its field id, not by its position. The second call, with an unknown
    // id, must change nothing, and column 2 still having the defaults shows that a gradient
    // belongs to one column.
    table.model.setColumnGradient(kRowInt, QColor(1, 2, 3), QColor(4, 5, 6));
    table.model.setColumnGradient(0x7FFFF, QColor(9, 9, 9), QColor(9, 9, 9)); // no such column
    EXPECT_EQ(table.model.index(0, 1).data(TABLE_ROLE_GRADIENT_TOP).value<QColor>(), QColor(1, 2, 3));
    EXPECT_EQ(table.model.index(0, 1).data(TABLE_ROLE_GRADIENT_BOTTOM).value<QColor>(), QColor(4, 5, 6));
    EXPECT_EQ(table.model.index(0, 2).data(TABLE_ROLE_GRADIENT_TOP).value<QColor>(), QColor(0, 50, 0));
}

TEST(TableModel, OtherRolesGoToTheDisplayCallbackWithTheModelIndex) {
    CallbackLog log;
    TableUnderTest table(kRowName, answerEveryRole, &log);
    table.model.addColumn(kRowNote, "Note", "", TABLE_COLUMN_DISPLAY_CALLBACK);
    table.addRows({"a"});
    // The stored row itself, to check that the callback is handed this very container.
    KIV_CONTAINER *row = table.model.findByString(kRowName, "a");
    // An index of the source model, not of the proxy. QModelIndex compares the model as well, so
    // the check of lastIndex fails if the callback is given a proxy index. Column 2 has no
    // callback flag: roles other than the display role reach the callback regardless.
    const QModelIndex index = table.model.index(0, 2);
    for (int role : {int(Qt::ToolTipRole), int(TABLE_ROLE_PROGRESS), 300}) {
        EXPECT_EQ(index.data(role).toString(), QString("cb %1 Uint").arg(role));
        EXPECT_EQ(log.lastRole, role);
        EXPECT_EQ(log.lastIndex, index);
        EXPECT_EQ(log.lastRow, row);
    }
    EXPECT_EQ(index.data(Qt::BackgroundRole).value<QBrush>().color(), QColor(1, 2, 3));
    EXPECT_EQ(log.lastRole, int(Qt::BackgroundRole));
    // The answer is empty, but lastRole has changed: the callback was asked, and its empty answer
    // was passed on.
    EXPECT_FALSE(index.data(Qt::DecorationRole).isValid());
    EXPECT_EQ(log.lastRole, int(Qt::DecorationRole));
    // Role 0 of a 0x10 column comes from the callback, of another column never.
    EXPECT_EQ(table.model.index(0, 5).data().toString(), "cb 0 Note");
    EXPECT_EQ(table.model.index(0, 0).data().toString(), "a");

    TableUnderTest bare;
    bare.model.addColumn(kRowNote, "Note", "", TABLE_COLUMN_DISPLAY_CALLBACK);
    bare.addRows({"a"});
    EXPECT_FALSE(bare.model.index(0, 5).data().isValid()) << "a 0x10 column without callback shows nothing";
    EXPECT_FALSE(bare.model.index(0, 0).data(Qt::BackgroundRole).isValid());
}

// Each display request for a widget cell announces its row and column through
// UpdateViewWidgetSignal. Column 5 has only the check box flag and shows no text; column 6 also
// has the callback flag, so it shows the callback's text and still asks for a refresh.
TEST(TableModel, AWidgetCellShowsNoTextAndQueuesOneRefreshPerDisplayRequest) {
    CallbackLog log;
    TableUnderTest table(kRowName, answerEveryRole, &log);
    table.model.addColumn(kRowUint, "Check", "", TABLE_COLUMN_CHECK_BOX);
    table.model.addColumn(kRowUint, "Button text", "",
                          TABLE_COLUMN_PUSH_BUTTON | TABLE_COLUMN_DISPLAY_CALLBACK);
    table.view.hide(); // only the requests below, none of painting
    table.addRows({"a", "b"});
    // Delivers what adding the rows has queued before the receiver is connected, so that it is not
    // counted below.
    QCoreApplication::processEvents();

    std::vector<std::pair<int, int>> refreshes;
    QObject receiver;
    // A queued connection runs the lambda in the event loop of the receiver's thread, which is
    // this one, so the vector needs no lock. The receiver is declared after the vector and so
    // destroyed first, which ends the connection while the vector still exists.
    QObject::connect(
        &table.model.viewWidgetThread(), &UpdateViewWidgetThread::UpdateViewWidgetSignal, &receiver,
        [&](int row, int col) { refreshes.emplace_back(row, col); }, Qt::QueuedConnection);
    EXPECT_FALSE(table.model.index(1, 5).data().isValid());
    EXPECT_FALSE(table.model.index(1, 5).data().isValid());
    EXPECT_EQ(table.model.index(0, 6).data().toString(), "cb 0 Button text");
    EXPECT_FALSE(table.model.index(0, 5).data(Qt::ToolTipRole).toString().isEmpty())
        << "other roles queue none";
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshes.size() >= 3; }, 5000));
    // One more round lets a surplus refresh arrive, which the comparison would then catch; the
    // wait above stops at three.
    QCoreApplication::processEvents();
    // Requests are neither merged nor reordered: the two for cell (1, 5) give two entries.
    const std::vector<std::pair<int, int>> expected = {{1, 5}, {1, 5}, {0, 6}};
    EXPECT_EQ(refreshes, expected);
}

// Section 9 lies beyond the five columns and gives an invalid value instead of failing. Vertical
// headers have neither text nor tool tip.
TEST(TableModel, HeaderDataIsHorizontalOnly) {
    TableUnderTest table;
    EXPECT_EQ(table.model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Name");
    EXPECT_EQ(table.model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(), "The row's name");
    EXPECT_FALSE(table.model.headerData(0, Qt::Horizontal, Qt::FontRole).isValid());
    EXPECT_FALSE(table.model.headerData(9, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(table.model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_FALSE(table.model.headerData(0, Qt::Vertical, Qt::ToolTipRole).isValid());
}

// The int and uint fields get 0x100 added to their flags, unless 0x10 is set; the 64-bit and name
// fields do not. A column is hidden unless 0x40 is set, and 0x800 or 0x20000 makes it a widget
// cell. In the last case 0x800 | 0x40 is 0x840, and with 0x100 it is stored as 0x940. A field id
// may occur more than once: the final count includes all three uint columns.
TEST(TableModel, AddColumnSetsTheNumericMarkerHiddenAndWidgetCell) {
    CTableViewModel model;
    const struct {
        uint32_t fieldId, flags, storedFlags;
        bool hidden, widget;
    } cases[] = {
        {kRowInt, 0x40, 0x140, false, false},         {kRowUint, 0x0, 0x100, true, false},
        {kRowUint, 0x10, 0x10, true, false},          {kRowU64, 0x40, 0x40, false, false},
        {kRowName, 0x80, 0x80, true, false},          {kRowName, 0x20000, 0x20000, true, true},
        {kRowUint, 0x800 | 0x40, 0x940, false, true},
    };
    for (const auto &c : cases) {
        TableViewColumn *column = model.addColumn(c.fieldId, "H", "T", c.flags);
        EXPECT_EQ(column->flags, c.storedFlags) << std::hex << c.flags;
        EXPECT_EQ(column->hidden, c.hidden) << std::hex << c.flags;
        EXPECT_EQ(column->widgetCell, c.widget) << std::hex << c.flags;
        EXPECT_FALSE(column->gradientSet);
    }
    EXPECT_EQ(model.columnCount(), int(sizeof cases / sizeof cases[0]));
}

TEST(TableModel, SetupViewBindsTheViewThroughTheProxy) {
    TableUnderTest table;
    ASSERT_NE(table.model.proxy(), nullptr);
    EXPECT_EQ(table.view.model(), table.model.proxy());
    EXPECT_EQ(table.model.proxy()->sourceModel(), &table.model);
    EXPECT_TRUE(table.model.proxy()->dynamicSortFilter());
    EXPECT_FALSE(table.view.verticalHeader()->isVisible());
    EXPECT_TRUE(table.view.alternatingRowColors());
    EXPECT_TRUE(table.view.showGrid());
    EXPECT_EQ(table.view.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(table.view.horizontalHeader()->sectionsMovable());
    EXPECT_TRUE(table.view.isSortingEnabled());
    EXPECT_TRUE(table.view.horizontalHeader()->stretchLastSection());
    EXPECT_TRUE(table.view.horizontalHeader()->highlightSections());
    EXPECT_EQ(table.view.contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(table.view.horizontalHeader()->sortIndicatorSection(), 0);
    EXPECT_EQ(table.view.horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);

    // Rows are sorted by the first column and kept at 14 pixels once painted.
    table.addRows({"c", "a", "b"});
    EXPECT_EQ(table.visibleNames(), (std::vector<std::string>{"a", "b", "c"}));
    // Gives the rows heights of the view's choosing first, so that the fixed height found below
    // has to come from the model.
    table.view.resizeRowsToContents();
    // The data() calls stand in for painting, so the test need not wait for a paint event.
    for (int row = 0; row < 3; ++row)
        table.model.index(row, 0).data();
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(table.view.rowHeight(row), CTableViewModel::kRowHeight);

    // The column operations reach the view; unknown field ids do nothing.
    table.model.setColumnResizeMode(kRowUint, QHeaderView::Fixed);
    table.model.setColumnResizeMode(0x7FFFF, QHeaderView::Fixed);
    EXPECT_EQ(table.view.horizontalHeader()->sectionResizeMode(2), QHeaderView::Fixed);
    table.model.sortByColumnOid(kRowName, Qt::DescendingOrder);
    EXPECT_EQ(table.visibleNames(), (std::vector<std::string>{"c", "b", "a"}));
    // An unknown id must also leave the current sorting alone, so the names stay in descending
    // order.
    table.model.sortByColumnOid(0x7FFFF, Qt::AscendingOrder);
    EXPECT_EQ(table.visibleNames(), (std::vector<std::string>{"c", "b", "a"}));
    table.model.setSingleSelection();
    EXPECT_EQ(table.view.selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(table.testerReport(), "");
}

// Without setupView() the model has neither view nor proxy. For the calls that return nothing,
// getting through them without a crash is the whole check; the queries must answer with null or an
// empty list.
TEST(TableModel, ViewOperationsWithoutAViewDoNothing) {
    CTableViewModel model;
    model.addColumn(kRowName, "Name", "", 0);
    model.setColumnResizeMode(kRowName, QHeaderView::Fixed);
    model.sortByColumnOid(kRowName, Qt::AscendingOrder);
    model.setSingleSelection();
    model.Refresh();
    model.ResizeContents();
    model.SetDisplayFilter(kRowName, "x");
    model.SetDisplayFilterClear();
    EXPECT_EQ(model.duplicateAll(), nullptr);
    EXPECT_TRUE(model.columnStrings(kRowName).isEmpty());
    EXPECT_EQ(model.selectedContainer(), nullptr);
    EXPECT_TRUE(model.selectedRows().isEmpty());
}

TEST(TableModel, KeyPressesAreAnnouncedAndStillReachTheView) {
    TableUnderTest table;
    table.addRows({"a", "b"});
    QSignalSpy keys(&table.model, &CTableViewModel::MenuKeyEvent);
    table.view.setFocus();
    // Starts at the first row, so that Key_Down has a row to move to and the move proves that the
    // view got the key as well.
    table.view.setCurrentIndex(table.view.model()->index(0, 0));
    QTest::keyClick(&table.view, Qt::Key_Down);
    ASSERT_EQ(keys.count(), 1);
    EXPECT_EQ(table.view.currentIndex().row(), 1) << "the key was not consumed";
}

TEST(TableModel, FlagsSetDataAndCounts) {
    TableUnderTest table;
    table.addRows({"a"});
    EXPECT_EQ(table.model.flags(QModelIndex()), Qt::NoItemFlags);
    EXPECT_EQ(table.model.flags(table.model.index(0, 0)),
              Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren);
    // setData() reports success but stores nothing: the cell still reads "a" afterwards.
    EXPECT_TRUE(table.model.setData(table.model.index(0, 0), "b"));
    EXPECT_EQ(table.model.index(0, 0).data().toString(), "a");
    EXPECT_EQ(table.model.rowCount(), 1);
    EXPECT_EQ(table.model.columnCount(), 5);
    EXPECT_EQ(table.model.rowCount(table.model.index(0, 0)), 0) << "a cell has no children";
    EXPECT_EQ(table.testerReport(), "");
}

// The stored row has version 5 and uint 1, the synchronised one version 4 and uint 2. The uint
// left in the row tells whether versions were compared: 1 if the older record was ignored, 2 if it
// was taken over.
TEST(TableModel, SetVersionOidBeforeSetupViewHasNoEffect) {
    for (bool afterSetup : {false, true}) {
        TableUnderTest table(
            [&](CTableViewModel &model) {
                // This function replaces the default column setup and runs before the view is set
                // up, so it has to add the standard columns itself.
                addRowColumns(model);
                if (!afterSetup) model.setVersionOid(kRowVersion);
            },
            kRowName);
        if (afterSetup) table.model.setVersionOid(kRowVersion);
        RowValues row;
        row.name = "a";
        row.version = 5;
        row.u = 1;
        table.model._addContainer(makeRow(row));
        RowValues older = row;
        older.version = 4;
        older.u = 2;
        KIV_LIST *list = makeList({makeRow(older)});
        table.model.syncContainerList(list);
        // The test owns the list and destroys it before reading the row, so what is read below
        // must be held by the model.
        kivContainerListDestroy(list, __FILE__, __LINE__);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(table.model.findByString(kRowName, "a"), kRowUint),
                  afterSetup ? 1u : 2u)
            << (afterSetup ? "set after setupView: the older record is ignored"
                           : "set before setupView: no comparison");
        EXPECT_EQ(table.testerReport(), "");
    }
}

TEST(TableModel, RowGradientBrushSpansTheRowHeight) {
    TableUnderTest table;
    table.addRows({"a"});
    const QBrush brush = rowGradientBrush(&table.view, 0, QColor(1, 2, 3), QColor(4, 5, 6));
    ASSERT_NE(brush.gradient(), nullptr);
    // Must hold before the static_cast below, which does not check the gradient's type.
    ASSERT_EQ(brush.gradient()->type(), QGradient::LinearGradient);
    const auto *linear = static_cast<const QLinearGradient *>(brush.gradient());
    EXPECT_EQ(linear->start(), QPointF(0, 0));
    // Same x as the start, so the colours run straight down, from the first at the top edge to the
    // second at the row's full height.
    EXPECT_EQ(linear->finalStop(), QPointF(0, table.view.rowHeight(0)));
    const QGradientStops stops = linear->stops();
    ASSERT_EQ(stops.size(), 2);
    EXPECT_EQ(stops[0], QGradientStop(0, QColor(1, 2, 3)));
    EXPECT_EQ(stops[1], QGradientStop(1, QColor(4, 5, 6)));
}
