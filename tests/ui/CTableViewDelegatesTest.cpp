// The cell delegates in an offscreen table view: the widget of each kind in
// its cells, the model's reports with the row's record and field id, the
// painted progress bar checked by pixel samples of a picture kept for a
// reviewer, and the text cells' sizing pass against the view's plain one.
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

#include "CTableViewDelegates.h"
#include "QtTestSupport.h"
#include "TableTestModel.h"

using namespace kivtest;

namespace {

// One emission of a model signal. The record is compared by address and not read, so a report
// stays usable after its row is gone.
struct CellReport {
    QWidget *widget;
    KIV_CONTAINER *con;
    uint32_t fieldId;
    bool operator==(const CellReport &other) const {
        return widget == other.widget && con == other.con && fieldId == other.fieldId;
    }
};

// GoogleTest finds this overload through the namespace of CellReport and prints the three values
// when two lists of reports differ.
void PrintTo(const CellReport &report, std::ostream *out) {
    *out << "{" << report.widget << ", " << report.con << ", " << report.fieldId << "}";
}

using Expected = std::vector<CellReport>;

// What the model reported, as a window connected to its signals sees it.
struct Reports {
    // The connected lambdas hold references to this object's vectors, so a Reports must stay where
    // it was built. It has to exist before the first rows are added, or their early signals are
    // missed.
    explicit Reports(CTableViewModel &model) {
        // Makes one recorder per signal. `into` refers to the member vector itself, so the
        // returned lambda may outlive this call.
        auto keep = [](std::vector<CellReport> &into) {
            return [&into](QWidget *widget, KIV_CONTAINER *con, KIV_CONTAINER_OID oid) {
                into.push_back({widget, con, oid});
            };
        };
        QObject::connect(&model, &CTableViewModel::CreateSignal, keep(created));
        QObject::connect(&model, &CTableViewModel::SetDataSignal, keep(setData));
        QObject::connect(&model, &CTableViewModel::ClickedSignal, keep(clicked));
        QObject::connect(&model, &CTableViewModel::PushButtonReleaseSignal, keep(released));
        QObject::connect(&model, &CTableViewModel::CurrentIndexChangedSignal, keep(indexChanged));
    }
    // The widget created for that row and field; null when none.
    QWidget *widgetOf(KIV_CONTAINER *con, uint32_t fieldId) const {
        // The first match wins: if a cell's widget were created twice, this would give the older
        // one.
        for (const CellReport &report : created)
            if (report.con == con && report.fieldId == fieldId) return report.widget;
        return nullptr;
    }
    std::vector<CellReport> created, setData, clicked, released, indexChanged;
};

QVariant widgetTexts(QTableView *, KIV_CONTAINER *row, TableViewColumn *column, const QModelIndex &, int role,
                     void *) {
    // Just the display text is supplied here; the other roles get an invalid QVariant.
    if (role != Qt::DisplayRole) return QVariant();
    if (column->fieldId == kRowNote) return QString::fromUtf8(KIV_CONTAINER_GET_STR(row, kRowNote));
    // The label's text is built from the row's name, so r1 gives "label r1" and a test can tell
    // which record a label belongs to.
    if (column->fieldId == kRowBinary) return "label " + QString::fromStdString(nameOf(row));
    return QVariant();
}

// The order of these calls fixes the column numbers the tests use: name 0, choice 1, progress 2,
// check box 3, spin box 4, button 5, slider 6, label 7.
void addWidgetColumns(CTableViewModel &model) {
    model.addColumn(kRowName, "Name", "", TABLE_COLUMN_VISIBLE);
    model.addColumn(kRowNote, "Choice", "pick one",
                    TABLE_COLUMN_VISIBLE | TABLE_COLUMN_COMBO_BOX | TABLE_COLUMN_DISPLAY_CALLBACK);
    model.addColumn(kRowUint, "Progress", "how far", TABLE_COLUMN_VISIBLE | TABLE_COLUMN_PROGRESS_BAR);
    model.addColumn(kRowInt, "Check", "tick", TABLE_COLUMN_VISIBLE | TABLE_COLUMN_CHECK_BOX);
    model.addColumn(kRowU64, "Spin", "spin", TABLE_COLUMN_VISIBLE | TABLE_COLUMN_SPIN_BOX);
    model.addColumn(kRowDouble, "Button", "press", TABLE_COLUMN_VISIBLE | TABLE_COLUMN_PUSH_BUTTON);
    model.addColumn(kRowVersion, "Slider", "slide", TABLE_COLUMN_VISIBLE | TABLE_COLUMN_SLIDER);
    model.addColumn(kRowBinary, "Label", "label tip",
                    TABLE_COLUMN_VISIBLE | TABLE_COLUMN_LABEL | TABLE_COLUMN_DISPLAY_CALLBACK);
    // Styles are looked up by field id, not by column number.
    model.delegateStyles[int(kRowInt)] = "color: red;";
    model.delegateStyles[int(kRowU64)] = "color: blue;"; // a spin box takes none
}

KIV_CONTAINER *widgetRow(const char *name, const char *note, uint32_t progress) {
    RowValues values;
    values.name = name;
    values.note = note;
    values.u = progress;
    return makeRow(values);
}

struct WidgetTable {
    // `reports` is built from table.model, so `table` must stay declared before it: members are
    // initialised in the order of their declaration.
    WidgetTable() : table(addWidgetColumns, kRowName, widgetTexts), reports(table.model) {
        table.view.resize(900, 200);
        // As a window does: the combo box's items are loaded when it is made,
        // and the last "beta" chosen.
        QObject::connect(&table.model, &CTableViewModel::CreateSignal,
                         [](QWidget *widget, KIV_CONTAINER *, KIV_CONTAINER_OID oid) {
                             // This handler was connected after the one in Reports, so the widget
                             // is already recorded when its items are loaded.
                             if (oid != kRowNote) return;
                             auto *box = qobject_cast<QComboBox *>(widget);
                             box->addItems({"alpha", "beta", "gamma", "beta"});
                             // Items 1 and 3 both read "beta". Choosing the later one shows
                             // whether loading the cell keeps the window's choice: a search by
                             // text from the top would end at 1.
                             box->setCurrentIndex(3);
                         });
        // The first row's text is what its box already shows after the handler above, while the
        // second row's "gamma" forces its box to move from item 3 to item 2.
        first = widgetRow("r1", "beta", 42);
        second = widgetRow("r2", "gamma", 7);
        table.model._addContainer(first);
        table.model._addContainer(second);
    }
    bool opened() {
        // Eight is four announced kinds of widget times two rows. The comparison is >= so that a
        // surplus ends the wait too and is then caught by the exact count in the test.
        return QTest::qWaitFor([&] { return reports.created.size() >= 8; }, 5000);
    }
    QWidget *cell(int viewRow, int col) {
        // The row is one of the view's model, which may order rows differently from the table
        // model. Null when the cell holds no widget.
        return table.view.indexWidget(table.view.model()->index(viewRow, col));
    }
    TableUnderTest table;
    Reports reports;
    KIV_CONTAINER *first = nullptr, *second = nullptr;
};

} // namespace

// Announced widgets are found through the recorded CreateSignal, the others through the view's
// index widgets, and both are compared with the column's flags, tip and style.
TEST(TableDelegates, EachWidgetKindFillsItsCells) {
    WidgetTable widgets;
    ASSERT_TRUE(widgets.opened());
    widgets.table.view.viewport()->repaint(); // a further paint opens nothing more
    EXPECT_EQ(widgets.reports.created.size(), 8u)
        << "combo box, progress bar, check box, push button per row";
    for (KIV_CONTAINER *row : {widgets.first, widgets.second}) {
        for (uint32_t field : {kRowNote, kRowUint, kRowInt, kRowDouble}) {
            QWidget *widget = widgets.reports.widgetOf(row, field);
            ASSERT_NE(widget, nullptr) << nameOf(row) << " " << field;
            // The property holds the record's address as an integer, which is how a widget is tied
            // back to its row.
            EXPECT_EQ(widget->property("conObject").toULongLong(), qulonglong(quintptr(row)));
        }
        // The check box column was added fourth, hence 3.
        EXPECT_EQ(widgets.reports.widgetOf(row, kRowInt)->property("column").toInt(), 3);
    }
    // Spin box, slider and label cells are never announced and carry no properties.
    for (int viewRow : {0, 1}) {
        auto *spin = qobject_cast<QSpinBox *>(widgets.cell(viewRow, 4));
        auto *slider = qobject_cast<QSlider *>(widgets.cell(viewRow, 6));
        auto *label = qobject_cast<QLabel *>(widgets.cell(viewRow, 7));
        // All three casts must succeed before the loop below reads the widgets; a missing or
        // different widget gives null.
        ASSERT_TRUE(spin && slider && label);
        // The casts to QWidget give the braced list a single element type, which the range loop
        // needs.
        for (QWidget *widget :
             {static_cast<QWidget *>(spin), static_cast<QWidget *>(slider), static_cast<QWidget *>(label)}) {
            EXPECT_FALSE(widget->property("conObject").isValid());
            EXPECT_FALSE(widget->property("column").isValid());
        }
        EXPECT_EQ(spin->styleSheet(), "");
        EXPECT_EQ(spin->toolTip(), "");
        EXPECT_EQ(slider->orientation(), Qt::Horizontal);
        // Its value (33 when made) is the cell's edit data once the view loads it.
        EXPECT_EQ(std::vector<int>({slider->minimum(), slider->maximum()}), std::vector<int>({0, 100}));
        // Compares the start of the sheet alone, so the rules that follow can change without
        // touching this test.
        EXPECT_TRUE(slider->styleSheet().startsWith("QSlider {background: rgb(88,88,88);"));
        EXPECT_EQ(slider->toolTip(), "");
        EXPECT_EQ(label->text(), viewRow == 0 ? "label r1" : "label r2");
        EXPECT_EQ(int(label->alignment()), 0x84);
        EXPECT_EQ(label->toolTip(), "label tip");
    }
    auto *check = qobject_cast<QCheckBox *>(widgets.reports.widgetOf(widgets.first, kRowInt));
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->styleSheet(), "color: red;");
    EXPECT_EQ(check->toolTip(), "tick");
    // The widget must cover its cell exactly. Index (0, 3) is the first record's check box as long
    // as r1 stands in the view's first row.
    EXPECT_EQ(check->geometry(), widgets.table.view.visualRect(widgets.table.view.model()->index(0, 3)));
    // A progress bar cell follows the record's value.
    auto *bar = qobject_cast<QProgressBar *>(widgets.reports.widgetOf(widgets.first, kRowUint));
    ASSERT_NE(bar, nullptr);
    // The bar exists before the record's value is loaded into it, so the 42 is waited for rather
    // than read at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() == 42; }, 5000));
    EXPECT_EQ(widgets.table.model.cellComboBox(widgets.first, kRowNote),
              widgets.reports.widgetOf(widgets.first, kRowNote));
    // The lookup is by record and field, and gives null when the widget there is not a combo box.
    EXPECT_EQ(widgets.table.model.cellComboBox(widgets.first, kRowInt), nullptr) << "a check box";
}

// The two rows cover both outcomes of loading a cell: a box that already shows the right text is
// left alone, and one that shows another text is moved to the matching item.
TEST(TableDelegates, ComboBoxLoadsQuietlyAndReportsItsData) {
    WidgetTable widgets;
    ASSERT_TRUE(widgets.opened());
    auto *matching = qobject_cast<QComboBox *>(widgets.reports.widgetOf(widgets.first, kRowNote));
    auto *differing = qobject_cast<QComboBox *>(widgets.reports.widgetOf(widgets.second, kRowNote));
    ASSERT_TRUE(matching && differing);
    // "beta" already showing: the window's choice (the second "beta") stays.
    EXPECT_EQ(matching->currentIndex(), 3);
    // The window's handler left this box at item 3, "beta"; the record's "gamma" is item 2.
    EXPECT_EQ(differing->currentIndex(), 2) << "the item showing \"gamma\" was chosen";
    std::vector<KIV_CONTAINER *> setDataRows;
    // How many of these reports come, and in which order, is left open; they must name the choice
    // field, carry the right record for the first box, and include the first row.
    for (const CellReport &report : widgets.reports.setData) {
        EXPECT_EQ(report.fieldId, kRowNote);
        if (report.widget == matching) {
            EXPECT_EQ(report.con, widgets.first);
        }
        setDataRows.push_back(report.con);
    }
    EXPECT_NE(std::find(setDataRows.begin(), setDataRows.end(), widgets.first), setDataRows.end());
    // Loading the items while the window handled CreateSignal reported no
    // change; only the second box, moved to "gamma" afterwards, did.
    const CellReport moved = {differing, widgets.second, kRowNote};
    // Filling an empty box selects item 0 and the handler then selects item 3, so without the
    // silence during CreateSignal the list would hold further entries for both boxes.
    EXPECT_EQ(widgets.reports.indexChanged, Expected({moved}));

    // A real change from item 3 to item 0. The report is expected at once, with no event loop in
    // between.
    matching->setCurrentIndex(0);
    EXPECT_EQ(widgets.reports.indexChanged, Expected({moved, {matching, widgets.first, kRowNote}}));
}

TEST(TableDelegates, ClicksReachTheWindowWithRecordAndField) {
    WidgetTable widgets;
    ASSERT_TRUE(widgets.opened());
    // The second row is used, so a report that carried the first record by mistake would show.
    QWidget *check = widgets.reports.widgetOf(widgets.second, kRowInt);
    QWidget *button = widgets.reports.widgetOf(widgets.second, kRowDouble);
    ASSERT_TRUE(check && button);
    // A check box reacts to clicks on its indicator and text, not on its whole width, so the style
    // is asked where the indicator lies.
    QStyleOptionButton option;
    option.initFrom(check);
    const QRect box = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
    QTest::mouseClick(check, Qt::LeftButton, {}, box.center());
    QTest::mouseClick(button, Qt::LeftButton);
    // Exact lists: one report each, and the button's release must not show up among the clicks.
    EXPECT_EQ(widgets.reports.clicked, Expected({{check, widgets.second, kRowInt}}));
    EXPECT_EQ(widgets.reports.released, Expected({{button, widgets.second, kRowDouble}}));
}

// A widget still carries its row's address after the row is freed; its
// actions must not hand the window that freed record.
TEST(TableDelegates, AWidgetOfARemovedRowReportsNothing) {
    WidgetTable widgets;
    ASSERT_TRUE(widgets.opened());
    auto *check = qobject_cast<QCheckBox *>(widgets.reports.widgetOf(widgets.first, kRowInt));
    auto *button = qobject_cast<QPushButton *>(widgets.reports.widgetOf(widgets.first, kRowDouble));
    auto *box = qobject_cast<QComboBox *>(widgets.reports.widgetOf(widgets.first, kRowNote));
    ASSERT_TRUE(check && button && box);
    // Loading the cells may already have reported changes, so the test compares with this count
    // instead of expecting an empty list.
    const size_t changes = widgets.reports.indexChanged.size();
    // From here on `first` is used as an address to compare with; the record behind it must not be
    // read.
    widgets.table.model.RemoveContainer(widgets.first);
    // The view deletes the editors later; until then the widgets still act.
    emit check->clicked(true);
    emit button->released();
    // The box stands at item 3, so item 0 is a real change. Setting the item it already has would
    // emit nothing and prove nothing.
    box->setCurrentIndex(0);
    EXPECT_TRUE(widgets.reports.clicked.empty());
    EXPECT_TRUE(widgets.reports.released.empty());
    EXPECT_EQ(widgets.reports.indexChanged.size(), changes);
    EXPECT_EQ(widgets.table.model.cellComboBox(widgets.first, kRowNote), nullptr);

    QWidget *other = widgets.reports.widgetOf(widgets.second, kRowInt);
    // The counter-check: without it the test would also pass if the signals no longer reached the
    // window for any row.
    emit qobject_cast<QCheckBox *>(other)->clicked(true);
    EXPECT_EQ(widgets.reports.clicked, Expected({{other, widgets.second, kRowInt}}))
        << "the remaining row still reports";
}

namespace {

// Combo-box cells on demand: each is painted as the closed box its editor
// would show, and the editor is made only for a cell the user clicks or
// reaches with the keyboard.
struct OnDemandTable {
    OnDemandTable()
        : table(
              [](CTableViewModel &model) {
                  // The order gives the name column 0 and the choice column 1, which choice()
                  // relies on.
                  model.addColumn(kRowName, "Name", "", TABLE_COLUMN_VISIBLE);
                  model.addColumn(kRowNote, "Choice", "pick one",
                                  TABLE_COLUMN_VISIBLE | TABLE_COLUMN_COMBO_BOX |
                                      TABLE_COLUMN_DISPLAY_CALLBACK);
                  // Set in the step that runs before setupView, so the view is bound with the mode
                  // already on.
                  model.setComboBoxEditorsOnDemand(true);
              },
              kRowName, widgetTexts),
          reports(table.model) {
        QObject::connect(&table.model, &CTableViewModel::CreateSignal,
                         [this](QWidget *widget, KIV_CONTAINER *, KIV_CONTAINER_OID) {
                             // Counts announcements, not editors: the hidden box used for painting
                             // asks for its items through the same signal. The handler chooses no
                             // item, so a box that later shows "beta" got it from the cell's text.
                             ++fills;
                             qobject_cast<QComboBox *>(widget)->addItems({"alpha", "beta", "gamma"});
                         });
        // Names run from r10 to r49, two digits each, so sorting by text equals sorting by number.
        // Even rows read "beta", odd ones "gamma", and 40 rows are more than a view 300 pixels
        // high can show.
        for (int i = 0; i < 40; ++i) {
            const std::string name = "r" + std::to_string(10 + i);
            KIV_CONTAINER *row = widgetRow(name.c_str(), i % 2 ? "gamma" : "beta", 0);
            rows.push_back(row);
            table.model._addContainer(row);
        }
        table.view.resize(400, 300);
    }
    QModelIndex choice(int viewRow) { return table.view.model()->index(viewRow, 1); }
    // Goes through the view's index, so the record is right after sorting too.
    KIV_CONTAINER *recordAt(int viewRow) { return table.model.containerAt(choice(viewRow)); }
    // The editors the view holds in the choice column.
    int editors() {
        int count = 0;
        // Walks all rows, scrolled out of sight or not. The hidden painting box belongs to no
        // index and is not counted.
        for (int row = 0; row < table.view.model()->rowCount(); ++row)
            count += table.view.indexWidget(choice(row)) != nullptr;
        return count;
    }
    QImage cellPicture(int viewRow) {
        // Grabbing the viewport also draws its child widgets, so the same call pictures a painted
        // cell and, later, the editor lying over it.
        return table.view.viewport()->grab(table.view.visualRect(choice(viewRow))).toImage();
    }
    TableUnderTest table;
    Reports reports;
    std::vector<KIV_CONTAINER *> rows;
    int fills = 0;
};

} // namespace

// Goes through the events that bring new cells into view (painting, sorting, scrolling, a merge)
// and checks after them that no cell got an editor.
TEST(TableDelegates, OnDemandComboCellsOpenNoEditorWhilePaintedSortedOrMerged) {
    OnDemandTable cells;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cells.table.view));
    cells.table.view.viewport()->repaint();
    EXPECT_GT(cells.fills, 0) << "the painted cells asked for their items";
    cells.table.view.sortByColumn(0, Qt::DescendingOrder);
    cells.table.view.scrollToBottom();
    // Against the 40 rows this list changes r10 from "beta" to "gamma", adds r99 and lacks the
    // other 39, so the merge updates, inserts and removes in one go.
    KIV_LIST *fresh = makeList({widgetRow("r10", "gamma", 0), widgetRow("r99", "beta", 0)});
    cells.table.model.syncContainerList(fresh);
    kivContainerListDestroy(fresh, __FILE__, __LINE__);
    // The view's delayed layout runs, then it paints what it now shows.
    ASSERT_TRUE(kivtest::timersCaughtUp());
    cells.table.view.viewport()->repaint();
    // The announcements counted above came from painting alone if this is still zero.
    EXPECT_EQ(cells.editors(), 0);
    EXPECT_EQ(cells.table.model.cellComboBox(cells.table.model.containerAt(cells.choice(0)), kRowNote),
              nullptr);
    // The painting box is a child of the viewport, so it may be found here, but it must not be
    // visible.
    for (QComboBox *box : cells.table.view.viewport()->findChildren<QComboBox *>())
        EXPECT_FALSE(box->isVisible()) << "only the hidden box the cells are painted with";
}

// Pictures a cell before and after its editor is opened and asks for identical pixels, for one row
// of each text: view row 0 reads "beta", view row 1 "gamma".
TEST(TableDelegates, AnOnDemandComboCellLooksLikeItsEditor) {
    OnDemandTable cells;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cells.table.view));
    for (int viewRow : {0, 1}) {
        SCOPED_TRACE(viewRow);
        // Taken before openCellComboBox, while the cell is still painted by the delegate.
        const QImage painted = cells.cellPicture(viewRow);
        QComboBox *box = cells.table.model.openCellComboBox(cells.recordAt(viewRow), kRowNote);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box, cells.table.view.indexWidget(cells.choice(viewRow)));
        EXPECT_EQ(box->currentText(), viewRow == 0 ? "beta" : "gamma") << "the item showing the cell's text";
        // Lets the new editor be laid out and shown before it is pictured.
        QCoreApplication::processEvents();
        EXPECT_EQ(cells.cellPicture(viewRow), painted);
        // A second call must give the box that is already open, not replace it.
        EXPECT_EQ(cells.table.model.openCellComboBox(cells.recordAt(viewRow), kRowNote), box)
            << "opened once";
    }
    EXPECT_EQ(cells.editors(), 2);
    // One load per opened box; the repeated openCellComboBox calls add none.
    EXPECT_EQ(cells.reports.setData.size(), 2u);
}

TEST(TableDelegates, AClickOpensAnOnDemandComboCellWithItsListAndAChoiceIsReported) {
    OnDemandTable cells;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cells.table.view));
    // Selects a row other than the one clicked next, so a click that also reached the view would
    // move the selection from 5 to 2 and be noticed.
    cells.table.view.selectRow(5);
    KIV_CONTAINER *record = cells.recordAt(2);
    // The click goes to the viewport because the cell has no widget of its own yet.
    QTest::mouseClick(cells.table.view.viewport(), Qt::LeftButton, {},
                      cells.table.view.visualRect(cells.choice(2)).center());
    auto *box = qobject_cast<QComboBox *>(cells.table.view.indexWidget(cells.choice(2)));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box, cells.table.model.cellComboBox(record, kRowNote));
    EXPECT_EQ(box->property("conObject").toULongLong(), qulonglong(quintptr(record)));
    EXPECT_EQ(cells.editors(), 1);
    EXPECT_EQ(box->currentText(), "beta") << "the item showing the cell's text";
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->view()->isVisible(); }, 5000)) << "the list drops down";
    EXPECT_EQ(cells.table.model.selectedRows().size(), 1);
    EXPECT_EQ(cells.table.model.selectedRows().value(0).row(), 5)
        << "the click went to the box, not the view";

    // The user picks "alpha" in the list.
    cells.reports.indexChanged.clear();
    QAbstractItemView *list = box->view();
    // Marks item 0, "alpha"; the Return key then accepts it and closes the list, as a user's
    // choice does.
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(box->currentText(), "alpha");
    EXPECT_EQ(cells.reports.indexChanged, Expected({{box, record, kRowNote}}));
}

// Moves the current cell with the arrow key from the name column into the choice column, then
// checks that the next key goes to the opened box.
TEST(TableDelegates, TheKeyboardReachingAnOnDemandComboCellOpensItWithFocus) {
    OnDemandTable cells;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cells.table.view));
    cells.table.view.activateWindow();
    // Keyboard focus belongs to the active window, so hasFocus() below could not be true before
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&cells.table.view));
    cells.table.view.setFocus();
    // View row 3 is r13, an odd row, so its text is "gamma". Starting in column 0 makes one step
    // to the right enter the choice cell.
    cells.table.view.setCurrentIndex(cells.table.view.model()->index(3, 0));
    EXPECT_EQ(cells.editors(), 0);
    QTest::keyClick(&cells.table.view, Qt::Key_Right);
    auto *box = qobject_cast<QComboBox *>(cells.table.view.indexWidget(cells.choice(3)));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->hasFocus());
    cells.reports.indexChanged.clear();
    // From "gamma", item 2, one step up is "beta", item 1.
    QTest::keyClick(box, Qt::Key_Up); // as in any focused combo box
    EXPECT_EQ(box->currentText(), "beta");
    EXPECT_EQ(cells.reports.indexChanged, Expected({{box, cells.recordAt(3), kRowNote}}));
    // Had the view taken the Up key, it would have moved to the choice cell of row 2 and a second
    // editor could have opened.
    EXPECT_EQ(cells.editors(), 1);
}

namespace {

QVariant progressOfRow(QTableView *, KIV_CONTAINER *row, TableViewColumn *, const QModelIndex &, int role,
                       void *) {
    // The record holds an unsigned number; the cast turns 4294967196 back into -100, which is how
    // the test passes a negative percentage.
    if (role == TABLE_ROLE_PROGRESS) return int(KIV_CONTAINER_GET_UINT(row, kRowUint));
    // Drawn centred on top of the bar, away from the samples.
    if (role == Qt::DisplayRole) return QString("%1 %").arg(KIV_CONTAINER_GET_UINT(row, kRowUint));
    return QVariant();
}

} // namespace

// Paints five rows with different percentages and samples each cell at four places across its
// width, at half its height, where a pixel is either the bar's red or not.
TEST(TableDelegates, PaintedProgressBarFillsItsShareOfTheCell) {
    TableUnderTest table(
        [](CTableViewModel &model) {
            model.addColumn(kRowName, "Name", "", TABLE_COLUMN_VISIBLE);
            model.addColumn(kRowUint, "Done", "",
                            TABLE_COLUMN_PAINTED_PROGRESS | TABLE_COLUMN_DISPLAY_CALLBACK);
            // Both ends of the gradient are the same red, so a pixel of the bar can be compared
            // with one exact colour wherever it lies.
            model.setColumnGradient(kRowUint, QColor(255, 0, 0), QColor(255, 0, 0));
        },
        kRowName, progressOfRow);
    table.view.resize(400, 200);
    // The row numbers in the case table further down follow this order, 0 for "a none" to 4 for "e
    // negative".
    table.model._addContainer(makeRow("a none", 0));
    table.model._addContainer(makeRow("b half", 50));
    table.model._addContainer(makeRow("c over", 150));
    table.model._addContainer(makeRow("d selected", 50));
    table.model._addContainer(makeRow("e negative", uint32_t(-100))); // -100 as the percentage
    table.view.selectRow(3);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table.view));
    // The samples come from the viewport alone, whose coordinates are those of visualRect. The
    // kept picture is of the whole view, headers included.
    const QImage picture = table.view.viewport()->grab().toImage();
    EXPECT_TRUE(keepTestArtifact(table.view.grab().toImage(), "table-progress-bars.png"));

    const QColor red(255, 0, 0);
    auto redAt = [&](int row, double share, int col = 1) {
        const QRect cell = table.view.visualRect(table.view.model()->index(row, col));
        // A cell with left edge 100 and width 101 gives x = 125 for a share of 0.25 and 198 for
        // 0.98; the minus 1 keeps a share of 1 inside the cell.
        const int x = cell.left() + int(share * (cell.width() - 1));
        return QColor(picture.pixel(x, cell.center().y())) == red;
    };
    struct Case {
        int row;
        std::vector<bool> red; // at 2 %, 25 %, 75 % and 98 % of the width
    };
    // At 50 the bar ends in the middle, so the samples at 2 % and 25 % are red and those at 75 %
    // and 98 % are not. 150 must fill the cell and no more; 0, the selected row and -100 show no
    // red.
    for (const Case &c : {Case{0, {false, false, false, false}}, Case{1, {true, true, false, false}},
                          Case{2, {true, true, true, true}}, Case{3, {false, false, false, false}},
                          Case{4, {false, false, false, false}}}) {
        std::vector<bool> seen;
        for (double share : {0.02, 0.25, 0.75, 0.98})
            seen.push_back(redAt(c.row, share));
        EXPECT_EQ(seen, c.red) << "row " << c.row;
    }
    // A bar drawn with a negative width would extend to the left, over the end of the name column,
    // so that is sampled as well.
    EXPECT_FALSE(redAt(4, 0.98, 0)) << "a negative value paints nothing, not even left of its cell";
    // The selected row shows the selection's colour instead of the bar.
    const QRect selected = table.view.visualRect(table.view.model()->index(3, 1));
    // Five pixels from the left edge, clear of the text centred in the cell.
    const QColor shown(picture.pixel(selected.left() + 5, selected.center().y()));
    const QPalette palette = table.view.palette();
    // The highlight has one colour for an active window and may have another for an inactive one;
    // which applies here depends on the platform, so both are accepted.
    EXPECT_TRUE(shown == palette.color(QPalette::Active, QPalette::Highlight) ||
                shown == palette.color(QPalette::Inactive, QPalette::Highlight))
        << shown.name().toStdString();
}

namespace {

// One cell's look: its text, font (0 the view's, 1 large and bold, 2 small
// and italic), icon (0 none, 1 eight pixels, 2 sixteen, 3 another eight) and
// check mark (0 none, 1 unchecked, 2 checked).
struct CellLook {
    const char *text;
    int font, icon, check;
};

// Rows in view order. In the first three columns the widest look comes
// after looks that differ from it in one thing only (font, icon, check mark):
// a size shared between them would leave the column too narrow. Identical
// rows are there to be shared.
const CellLook kLooks[][4] = {
    {{"Same text", 0, 0, 0}, {"xxxx", 0, 0, 0}, {"  50% complete", 0, 0, 0}, {"Done", 0, 0, 1}},
    {{"Same text", 0, 0, 0}, {"xxxx", 0, 0, 0}, {"  50% complete", 0, 0, 0}, {"Done", 0, 0, 1}},
    {{"Same text", 2, 0, 0},
     {"xxxx", 0, 1, 0},
     {"\u00dcn\u00efc\u00f6d\u00e9 \u2713 \u65e5", 0, 0, 0},
     {"two\nlines", 0, 0, 0}},
    {{"Same text", 0, 1, 0}, {"xxxx", 0, 3, 0}, {"", 0, 0, 2}, {"", 0, 2, 0}},
    {{"Same text", 1, 0, 0}, {"xxxx", 0, 2, 0}, {"  50% complete", 0, 0, 1}, {"Done", 0, 0, 2}},
    {{"Same text", 1, 0, 0}, {"xxxx", 0, 2, 0}, {"  50% complete", 0, 0, 1}, {"Done", 0, 0, 2}},
};
// Six rows, of which the first two and the last two are identical pairs.
const int kLookRows = int(sizeof kLooks / sizeof kLooks[0]);

QIcon lookIcon(int kind) {
    // Built on the first call, since a QPixmap needs the application object to exist. Being
    // static, a kind yields the same icon at every call, while kinds 1 and 3 stay two different
    // icons of equal size.
    static const QIcon icons[] = {QIcon(), QIcon(QPixmap(8, 8)), QIcon(QPixmap(16, 16)),
                                  QIcon(QPixmap(8, 8))};
    return icons[kind];
}

QVariant cellLooks(QTableView *, KIV_CONTAINER *row, TableViewColumn *, const QModelIndex &index, int role,
                   void *) {
    // The row's name carries its line in kLooks: "r4" gives 4. Names must therefore be "r" and a
    // number below kLookRows.
    const int rowNumber = std::stoi(nameOf(row).substr(1));
    const CellLook &look = kLooks[rowNumber][index.column()];
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromUtf8(look.text);
    case Qt::FontRole: {
        // An invalid value leaves the view's own font in force, which differs from returning a
        // default QFont.
        if (!look.font) return QVariant();
        QFont font;
        font.setPixelSize(look.font == 1 ? 30 : 9);
        font.setBold(look.font == 1);
        font.setItalic(look.font == 2);
        return font;
    }
    case Qt::DecorationRole:
        return look.icon ? QVariant(lookIcon(look.icon)) : QVariant();
    case Qt::CheckStateRole:
        // Unchecked is a value of its own: the cell then has an empty check mark that takes room,
        // while an invalid value means no check mark at all.
        return look.check ? QVariant(look.check == 2 ? Qt::Checked : Qt::Unchecked) : QVariant();
    default:
        return QVariant();
    }
}

std::vector<int> columnWidths(const QTableView &view) {
    std::vector<int> widths;
    for (int col = 0; col < view.model()->columnCount(); ++col)
        widths.push_back(view.columnWidth(col));
    return widths;
}

} // namespace

// Sizes the columns once through the model and once with Qt's standard delegate, and expects equal
// widths. It runs without a style sheet and with one whose padding depends on the check state, so
// a checked cell needs more room than an unchecked one.
TEST(TableDelegates, TheSizingPassGivesThePlainPassWidths) {
    const char *const sheets[] = {
        "",
        "QTableView::item { padding: 0px 7px; } QTableView::item:checked { padding-left: 40px; }",
    };
    for (const char *sheet : sheets) {
        SCOPED_TRACE(sheet);
        TableUnderTest table(
            [](CTableViewModel &model) {
                // The four columns show the same field; cellLooks tells them apart by column
                // number alone.
                for (int col = 0; col < 4; ++col)
                    model.addColumn(kRowName, "", "", TABLE_COLUMN_VISIBLE | TABLE_COLUMN_DISPLAY_CALLBACK);
            },
            kRowName, cellLooks);
        table.view.setStyleSheet(QString::fromLatin1(sheet));
        // A stretched last column would take the free width and hide what its contents need.
        table.view.horizontalHeader()->setStretchLastSection(false);
        for (int row = 0; row < kLookRows; ++row)
            table.model._addContainer(makeRow(("r" + std::to_string(row)).c_str()));
        table.model.ResizeContents();
        const std::vector<int> sized = columnWidths(table.view);

        auto *cells = qobject_cast<TextCellDelegate *>(table.view.itemDelegate());
        ASSERT_NE(cells, nullptr);
        // There are 6 * 4 = 24 cells; a count of 24 or more would mean that no measured size was
        // shared.
        EXPECT_LT(cells->styleSizeCount(), kLookRows * 4) << "identical cells were measured once";
        // The view does not own its delegate. The model's delegate is put back at the end of the
        // loop, before `plain` goes out of scope, so the view is not left with a dangling pointer.
        QStyledItemDelegate plain;
        table.view.setItemDelegate(&plain);
        table.view.resizeColumnsToContents();
        EXPECT_EQ(sized, columnWidths(table.view));
        table.view.setItemDelegate(cells);
    }
}

// The sizing pass of the columns asks no cell for its colours, which no size
// depends on; painting still does.
TEST(TableDelegates, TheSizingPassAsksNoColours) {
    // Static, so that the callback can count without capturing anything.
    static int colourAsks = 0;
    TableUnderTest table(kRowName,
                         [](QTableView *, KIV_CONTAINER *, TableViewColumn *, const QModelIndex &, int role,
                            void *) -> QVariant {
                             if (role != Qt::BackgroundRole && role != Qt::ForegroundRole) return QVariant();
                             ++colourAsks;
                             return QBrush(Qt::red);
                         });
    table.addRows({"a", "b", "c"});
    // Adding the rows to a shown view may already have asked for colours; just the sizing that
    // follows is to be counted.
    colourAsks = 0;
    table.model.Refresh(); // the first rows: the columns are sized to their contents
    EXPECT_EQ(colourAsks, 0);
    // Grabbing paints at once. That the count then rises shows the callback is in use and the zero
    // above means something.
    table.view.grab();
    EXPECT_GT(colourAsks, 0);
}
