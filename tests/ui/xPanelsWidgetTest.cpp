/*
 * Tests the option panel as a dialog uses it: rows are added to a section under a name, and that
 * name then serves for lookups, setters, signals and the JSON read-out. Most tests start from the
 * OptionPanels fixture, which supplies a panel with one open section, and several fill it with
 * addEveryRow(). Grid positions are checked with at(), debug messages with a message capture, and
 * the folder dialog is replaced through ChooserScope. The title style and the folder chooser are
 * shared by the whole program, so tests that change them restore them.
 */
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "QtTestSupport.h"
#include "WaitingSpinnerWidget.h"
#include "uiFolderChooser.h"
#include "xPanelsWidget.h"

namespace {

// One row of every kind, in this grid order, with the values they are read
// back with set.
struct EveryRow {
    // These pointers only observe; the widgets belong to the panel and are valid as long as it
    // lives.
    QLabel *note;
    QLineEdit *line, *folder, *filter;
    QComboBox *combo;
    QSpinBox *spin;
    QCheckBox *check, *checkLine;
    // zeroSlider stays null, because its denominator of 0 is refused.
    QSlider *intSlider, *doubleSlider, *zeroSlider;
    QProgressBar *progress, *bareProgress;
    QPushButton *button;
    QTabWidget *tabs;
    QTableView *table;
};

// The order of the calls decides the grid rows: 16 rows are asked for, one is refused, so the rows
// are numbered 0 to 14. Moving a call shifts every row number used with at() in the tests.
EveryRow addEveryRow(xPanelsWidget &panel, xPanelSection *s) {
    EveryRow r;
    r.note = panel.addLabel(s, "note", "A note", 2);
    r.line = panel.addLineEdit(s, "line", "Frames", "", "first frame");
    r.folder = panel.addFolderEdit(s, "folder", "Output", "Where frames go", "folder");
    r.filter = panel.addFilterEdit(s, "filter", "Filter", "type to filter", QIcon());
    r.combo = panel.addComboBox(s, "combo", "Renderer", "Which renderer", 120);
    r.spin = panel.addSpinBox(s, "spin", "Threads", "Threads per node", 0, 10, 5, 60);
    r.check = panel.addCheckBox(s, "check", "Motion blur", "Blur moving objects");
    r.checkLine = panel.addCheckBoxLine(s, "checkLine", "Skip existing", "Skip frames on disk");
    r.intSlider = panel.addIntSlider(s, "intSlider", "Samples", "", 0, 10, 3, "px");
    // Sliders hold integers, so the value is scaled by the denominator: 0.25 x 100 puts the handle
    // at 25.
    r.doubleSlider = panel.addDoubleSlider(s, "doubleSlider", "Shutter", "", 0.0, 1.0, 0.25, 100, "s");
    r.zeroSlider = panel.addDoubleSlider(s, "zeroSlider", "Broken", "", 0.0, 1.0, 0.5, 0, "s");
    r.progress = panel.addProgressBar(s, "progress", "Upload", "");
    // The second progress bar has an empty caption and therefore gets no label and starts in
    // column 0.
    r.bareProgress = panel.addProgressBar(s, "bareProgress", "", "");
    r.button = panel.addPushButton(s, "button", "Scene", "", "Analyse", 90);
    r.tabs = panel.addTabWidget(s, "tabs");
    r.table = panel.addTableView(s, "table");

    panel.setLineEditText("line", "42");
    panel.setLineEditText("folder", "/data/scenes");
    // Text 12 and data 5 differ on purpose: the JSON value tells which of the two was read.
    r.combo->addItem("12", 5);
    panel.setChecked("checkLine", true);
    panel.setIntValue("progress", 40);
    panel.setIntValue("bareProgress", 100);
    return r;
}

// What a spy caught, leaving it empty.
QList<QVariantList> takeAll(QSignalSpy &spy) {
    // Uses that QSignalSpy is itself a list of argument lists: copy it, then clear the spy so that
    // later counts start from 0.
    QList<QVariantList> caught = spy;
    spy.clear();
    return caught;
}

// Answers null for an empty cell, and also for a cell whose item is not a widget.
QWidget *at(xPanelSection *section, int row, int column) {
    QLayoutItem *item = section->layout->itemAtPosition(row, column);
    return item != nullptr ? item->widget() : nullptr;
}

// Replaces the folder chooser for one test and remembers how it was asked.
struct ChooserScope {
    // The installed function captures this, so the scope must stay where it is until its
    // destructor has put the previous chooser back.
    explicit ChooserScope(QString answer) {
        previous =
            uiSetFolderChooser([this, answer](QWidget *parent, const QString &caption, const QString &start) {
                ++calls;
                lastParent = parent;
                lastCaption = caption;
                lastStart = start;
                return answer;
            });
    }
    ~ChooserScope() { uiSetFolderChooser(previous); }
    UiFolderChooser previous;
    int calls = 0;
    // Optional, so that a call with a null parent can be told from no call at all.
    std::optional<QWidget *> lastParent;
    QString lastCaption, lastStart;
};

} // namespace

class OptionPanels : public testing::Test {
  protected:
    // panel has to be declared before section, whose initialiser already uses it. Every test gets
    // a new fixture, so row names never clash between tests.
    xPanelsWidget panel;
    xPanelSection *section = panel.addSection("      Options", 2);
};

TEST_F(OptionPanels, EveryRowKindIsPlacedInItsGridCells) {
    EveryRow r = addEveryRow(panel, section);
    EXPECT_EQ(r.zeroSlider, nullptr);
    EXPECT_EQ(section->rowCount, 15) << "the slider with denominator 0 takes no row";
    EXPECT_EQ(section->owner, &panel);

    struct Cell {
        int row, column;
        QWidget *widget;
    };
    const std::vector<Cell> cells = {
        {0, 0, r.note},      {1, 1, r.line},         {2, 1, r.folder},    {3, 0, r.filter},
        {4, 1, r.combo},     {5, 1, r.spin},         {6, 1, r.check},     {7, 0, r.checkLine},
        {8, 1, r.intSlider}, {9, 1, r.doubleSlider}, {10, 1, r.progress}, {11, 0, r.bareProgress},
        {12, 1, r.button},   {13, 0, r.tabs},        {14, 0, r.table},
    };
    // Labelled rows have their input in column 1 behind the label; rows without a label, such as
    // the note, the filter and the tabs, begin in column 0.
    for (const Cell &cell : cells) {
        EXPECT_EQ(at(section, cell.row, cell.column), cell.widget) << cell.row << "," << cell.column;
    }
    // Labelled rows have their label in column 0, as wide as the label column.
    for (int row : {1, 2, 4, 5, 6, 8, 9, 10, 12}) {
        auto *label = qobject_cast<QLabel *>(at(section, row, 0));
        ASSERT_NE(label, nullptr) << row;
        // Equal minimum and maximum make the width fixed; 200 is what applies until
        // setLabelWidth() is called.
        EXPECT_EQ(label->minimumWidth(), 200);
        EXPECT_EQ(label->maximumWidth(), 200);
    }
    // Labels and the line check box get three blanks appended to their text.
    EXPECT_EQ(r.note->text(), "A note   ");
    EXPECT_EQ(r.note->minimumHeight(), 25);
    EXPECT_EQ(r.checkLine->text(), "Skip existing   ");
    // The caption of a labelled check box is in its label, so the box itself has no text.
    EXPECT_EQ(r.check->text(), "");
    EXPECT_EQ(r.line->placeholderText(), "first frame");
    // The line edit's one hint argument serves as both placeholder and tooltip.
    EXPECT_EQ(r.line->toolTip(), "first frame");
    EXPECT_EQ(r.combo->width(), 120);
    EXPECT_EQ(r.spin->alignment(), Qt::AlignCenter);
    EXPECT_EQ(r.spin->value(), 5);
    EXPECT_EQ(r.progress->maximum(), 100);
    EXPECT_EQ(r.button->text(), "Analyse");
    EXPECT_EQ(r.button->maximumWidth(), 90);

    // The extra column: the folder row's browse button and the sliders' values.
    auto *browse = qobject_cast<QPushButton *>(at(section, 2, 2));
    ASSERT_NE(browse, nullptr);
    EXPECT_EQ(browse->toolTip(), "Browse for folder");
    EXPECT_EQ(browse->text(), "Select") << "no folder icon could be loaded";
    EXPECT_EQ(browse->maximumWidth(), 80);
    auto *intValue = qobject_cast<QLabel *>(at(section, 8, 2));
    auto *doubleValue = qobject_cast<QLabel *>(at(section, 9, 2));
    ASSERT_NE(intValue, nullptr);
    ASSERT_NE(doubleValue, nullptr);
    EXPECT_EQ(intValue->text(), "3 px");
    // Position 25 / denominator 100 = 0.25, written with three decimals and the unit.
    EXPECT_EQ(doubleValue->text(), "0.250 s");
    EXPECT_EQ(r.doubleSlider->minimum(), 0);
    EXPECT_EQ(r.doubleSlider->maximum(), 100);
    EXPECT_EQ(r.doubleSlider->value(), 25);

    // The empty label text of the bare progress bar registers no label.
    kivtest::QtMessageCapture messages;
    // As no label is registered, the lookup logs a message and returns a new hidden label instead
    // of null.
    QLabel *none = panel.labelView("bareProgress");
    EXPECT_TRUE(none->isHidden());
    EXPECT_EQ(messages.texts(QtDebugMsg),
              QStringList({"xPanelsWidget::labelView( bareProgress ) :not found!!"}));
    // Without a section these two return null and build nothing.
    EXPECT_EQ(panel.addTabWidget(nullptr, "noTabs"), nullptr);
    EXPECT_EQ(panel.addTableView(nullptr, "noTable"), nullptr);
}

TEST_F(OptionPanels, LookupsFindEveryRowByName) {
    EveryRow r = addEveryRow(panel, section);
    kivtest::QtMessageCapture messages;
    EXPECT_EQ(panel.labelView("note"), r.note);
    EXPECT_EQ(panel.labelView("line"), at(section, 1, 0));
    EXPECT_EQ(panel.labelView("folder"), at(section, 2, 0));
    EXPECT_EQ(panel.lineEditWidget("line"), r.line);
    EXPECT_EQ(panel.lineEditWidget("folder"), r.folder);
    EXPECT_EQ(panel.lineEditWidget("filter"), r.filter);
    EXPECT_EQ(panel.comboBoxWidget("combo"), r.combo);
    EXPECT_EQ(panel.spinBoxWidget("spin"), r.spin);
    EXPECT_EQ(panel.checkBoxWidget("check"), r.check);
    EXPECT_EQ(panel.checkBoxWidget("checkLine"), r.checkLine);
    EXPECT_EQ(panel.sliderWidget("intSlider"), r.intSlider);
    EXPECT_EQ(panel.sliderWidget("doubleSlider"), r.doubleSlider);
    // A lookup that missed would have logged a message, so the empty list shows that every name
    // was found under its kind.
    EXPECT_EQ(messages.texts(QtDebugMsg), QStringList());
}

TEST_F(OptionPanels, ValuesToJsonReadsEveryInputBack) {
    addEveryRow(panel, section);
    kivtest::QtMessageCapture messages;
    // The values keep their types: the line edit's text 42 comes back as a number, the combo box
    // gives its data 5, and the double slider divides 25 by 100.
    const QJsonObject expected{
        {"line", 42},
        {"folder", "/data/scenes"},
        {"filter", ""},
        {"combo", 5},
        {"spin", 5},
        {"check", false},
        {"checkLine", true},
        {"intSlider", 3},
        {"doubleSlider", 0.25},
        {"progress", 40},
        {"bareProgress", 100},
    };
    EXPECT_EQ(panel.valuesToJson(), expected) << "labels, buttons, tabs, tables and the 0-denominator slider "
                                                 "have no entry";
    EXPECT_EQ(messages.texts(QtDebugMsg), QStringList({"The widget is of an unknown type."}));
    panel.valuesToJson();
    // The capture keeps collecting over both calls, so 2 in total means one message from each.
    EXPECT_EQ(messages.texts(QtDebugMsg).count("The widget is of an unknown type."), 2) << "once per call";
}

TEST_F(OptionPanels, LineEditTextsReadBackAsNumbersOrText) {
    panel.addLineEdit(section, "value", "Value", "", "");
    const struct {
        const char *text;
        QJsonValue expected;
    } cases[] = {
        {"42", 42}, {"-0.5", -0.5}, {"+.25", 0.25}, {"1e3", "1e3"}, {"1.", "1."},     {" 7 ", 7},
        {"+7", 7},  {"", ""},       {"abc", "abc"}, {"--1", "--1"}, {"0x10", "0x10"}, {" 1 2 ", "1 2"},
    };
    // Blanks at the ends are trimmed first. What is left becomes a number only as an optional sign
    // and plain digits, with digits after any point: +.25 gives 0.25, while 1e3, 1. and 0x10 stay
    // text, and 1 2 loses only its outer blanks.
    for (const auto &c : cases) {
        panel.setLineEditText("value", c.text);
        EXPECT_EQ(panel.valuesToJson().value("value"), c.expected) << '"' << c.text << '"';
    }
}

TEST_F(OptionPanels, ComboBoxesReadBackTheirUserDataBeforeTheirText) {
    QComboBox *combo = panel.addComboBox(section, "combo", "Choice", "", 100);
    const struct {
        const char *what;
        QString text;
        QVariant data;
        QJsonValue expected;
    } cases[] = {
        {"string data", "12", QString("twelve"), "twelve"},
        {"int data", "12", 5, 5},
        {"double data", "12", 2.5, 2.5},
        {"no data", "12", QVariant(), 12},
        {"no data, decimal text", " -.5 ", QVariant(), -0.5},
        {"no data, text", "Arnold", QVariant(), "Arnold"},
        {"data of another type", "12", QVariant(true), 12},
    };
    for (const auto &c : cases) {
        combo->clear();
        combo->addItem("first", QString("first"));
        combo->addItem(c.text, c.data);
        // The second item is selected, so code that always read the first would answer with its
        // data, first. String, int and double data win over the text; a bool or missing data falls
        // back to the text, which is read like a line edit.
        combo->setCurrentIndex(1);
        EXPECT_EQ(panel.valuesToJson().value("combo"), c.expected) << c.what;
    }
}

TEST_F(OptionPanels, UnknownNamesGiveAMessageAndANewHiddenWidget) {
    panel.addLabel(section, "known", "Known", 1);
    using Lookup = std::function<QWidget *(const QString &)>;
    // The lookups return different widget types, so each is wrapped in a function returning
    // QWidget and all run through one loop.
    const struct {
        Lookup lookup;
        const char *name;
        const char *message;
        const char *className;
    } cases[] = {
        {[&](auto &n) { return panel.labelView(n); }, "nope", "xPanelsWidget::labelView( nope ) :not found!!",
         "QLabel"},
        {[&](auto &n) { return panel.lineEditWidget(n); }, "nope",
         "xPanelsWidget::lineEditWidget( nope ) :not found!!", "QLineEdit"},
        {[&](auto &n) { return panel.checkBoxWidget(n); }, "nope",
         "xPanelsWidget::checkBoxWidget( nope ) :not found!!", "QCheckBox"},
        {[&](auto &n) { return panel.comboBoxWidget(n); }, "nope",
         "xPanelsWidget::comboBoxWidget( nope ) :not found!!", "QComboBox"},
        {[&](auto &n) { return panel.sliderWidget(n); }, "nope",
         "xPanelsWidget::sliderWidget( nope ) :not found!!", "QSlider"},
        {[&](auto &n) { return panel.spinBoxWidget(n); }, "nope",
         "xPanelsWidget::spinBoxWidget( nope ) :not found!!", "QSpinBox"},
        // A name registered only as another kind is unknown to this kind.
        {[&](auto &n) { return panel.spinBoxWidget(n); }, "known",
         "xPanelsWidget::spinBoxWidget( known ) :not found!!", "QSpinBox"},
    };
    for (const auto &c : cases) {
        // A new capture for each case, so the two messages expected below come from this case's
        // two lookups alone.
        kivtest::QtMessageCapture messages;
        QWidget *first = c.lookup(c.name);
        QWidget *second = c.lookup(c.name);
        ASSERT_NE(first, nullptr) << c.message;
        EXPECT_STREQ(first->metaObject()->className(), c.className);
        EXPECT_TRUE(first->isHidden()) << c.message;
        // The panel is the parent of the dummy, so the caller does not have to delete it.
        EXPECT_EQ(first->parentWidget(), &panel) << c.message;
        EXPECT_NE(first, second) << "each failed lookup makes a new dummy";
        EXPECT_EQ(messages.texts(QtDebugMsg), QStringList({c.message, c.message}));
    }
    kivtest::QtMessageCapture messages;
    // The only registered row is a label, which has no value, so the object is empty despite all
    // the dummies made above.
    EXPECT_EQ(panel.valuesToJson(), QJsonObject()) << "dummies are registered nowhere";
    EXPECT_EQ(messages.texts(QtDebugMsg), QStringList());
}

TEST_F(OptionPanels, SettersChangeOnlyTheRowsOfTheirName) {
    EveryRow r = addEveryRow(panel, section);
    // Taken before the capture starts, because reading the values of these rows logs a message of
    // its own.
    const QJsonObject before = panel.valuesToJson();
    kivtest::QtMessageCapture messages;

    panel.setIntValue("note", 7); // only a label: nothing has a value to set
    panel.setIntValue("nope", 7);
    panel.setChecked("nope", true);
    // The name exists, but as a line edit; a setter acts only on the kinds of widget it is meant
    // for.
    panel.setChecked("line", true);
    panel.setLineEditText("nope", "x");
    panel.setLineEditText("check", "x");
    panel.setLineEditNumber("nope", 1);
    panel.setWidgetEnabled("nope", false);
    panel.setInputEnabled("nope", false);
    panel.setWidgetVisible("nope", false);
    // Has to come before the next check, whose valuesToJson() call logs a message again.
    EXPECT_EQ(messages.texts(QtDebugMsg), QStringList()) << "unknown names are ignored silently";
    EXPECT_EQ(panel.valuesToJson(), before);
    EXPECT_EQ(r.note->text(), "A note   ");

    // setIntValue() works for spin boxes, sliders and progress bars alike; all three values are
    // inside their ranges, so none is clamped.
    panel.setIntValue("spin", 9);
    panel.setIntValue("intSlider", 8);
    panel.setIntValue("progress", 77);
    // The largest 32-bit unsigned value does not fit a signed int; passed through one it would
    // read as -1.
    panel.setLineEditNumber("line", 4294967295u);
    panel.setChecked("check", true);
    EXPECT_EQ(r.spin->value(), 9);
    EXPECT_EQ(r.intSlider->value(), 8);
    EXPECT_EQ(r.progress->value(), 77);
    EXPECT_EQ(r.line->text(), "4294967295");
    EXPECT_TRUE(r.check->isChecked());
}

TEST_F(OptionPanels, AFolderRowIsEnabledAndHiddenAsOne) {
    EveryRow r = addEveryRow(panel, section);
    QWidget *label = at(section, 2, 0);
    QWidget *browse = at(section, 2, 2);
    // Enabled and shown state of label, edit and button, in that order.
    auto state = [&] {
        // isHidden() gives each widget's own state, which can be tested here although the panel is
        // never shown.
        std::vector<std::pair<bool, bool>> states;
        // The cast gives all three list elements the same type, which the loop over a braced list
        // needs.
        for (QWidget *w : {label, static_cast<QWidget *>(r.folder), browse}) {
            states.emplace_back(w->isEnabled(), !w->isHidden());
        }
        return states;
    };
    using S = std::vector<std::pair<bool, bool>>;
    panel.setWidgetEnabled("folder", false);
    EXPECT_EQ(state(), S({{false, true}, {false, true}, {false, true}}));
    // Called on the row's input, this also brings back the label and the browse button: all three
    // share the name folder.
    panel.setInputEnabled("folder", true);
    EXPECT_EQ(state(), S({{true, true}, {true, true}, {true, true}}));
    panel.setWidgetVisible("folder", false);
    EXPECT_EQ(state(), S({{true, false}, {true, false}, {true, false}}));
    panel.setWidgetVisible("folder", true);
    EXPECT_EQ(state(), S({{true, true}, {true, true}, {true, true}}));
    EXPECT_TRUE(r.line->isEnabled()) << "other rows stay as they were";

    // Progress bars follow setWidgetEnabled but not setInputEnabled.
    panel.setInputEnabled("progress", false);
    EXPECT_TRUE(r.progress->isEnabled());
    EXPECT_FALSE(at(section, 10, 0)->isEnabled()) << "its label follows";
    panel.setWidgetEnabled("progress", false);
    EXPECT_FALSE(r.progress->isEnabled());
}

TEST_F(OptionPanels, CombosAreSelectedByTextOrByData) {
    // The first item added becomes the current one, so the combo box starts at index 0.
    QComboBox *combo = panel.addComboBox(section, "renderer", "Renderer", "", 100);
    combo->addItem("Arnold", "arnold");
    combo->addItem("V-Ray", 7);
    combo->addItem("Redshift");
    combo->addItem("V-Ray", "vray-second");
    const struct {
        bool byData;
        const char *name, *key;
        bool found;
        int index;
    } cases[] = {
        {false, "renderer", "V-Ray", true, 1},  // the first of two equal texts
        {false, "renderer", "v-ray", false, 1}, // case counts
        {false, "renderer", "Redshift", true, 2}, {false, "renderer", "Reds", false, 2}, // whole text only
        {false, "nope", "Arnold", false, 2},      {true, "renderer", "arnold", true, 0},
        {true, "renderer", "ARNOLD", false, 0},   {true, "renderer", "vray-second", true, 3},
        {true, "renderer", "", false, 3}, // an item without data matches nothing
        {true, "nope", "arnold", false, 3},
    };
    // The cases build on each other: a failed selection must leave the index of the case before
    // it. V-Ray moves to 1 and v-ray stays there, Redshift moves to 2 and Reds stays at 2.
    for (const auto &c : cases) {
        // The same loop tries both ways of selecting: byData compares the item's data, otherwise
        // the shown text counts.
        const bool found =
            c.byData ? panel.selectComboData(c.name, c.key) : panel.selectComboText(c.name, c.key);
        EXPECT_EQ(found, c.found) << c.key;
        EXPECT_EQ(combo->currentIndex(), c.index) << c.key;
    }
}

TEST_F(OptionPanels, TabPagesAreAddedOncePerTitle) {
    panel.addTabWidget(section, "tabs");
    // Connected before any page exists, because adding the first page already changes the current
    // tab.
    QSignalSpy changes(&panel, &xPanelsWidget::tabWidgetChangeSignal);
    EXPECT_EQ(panel.currentTabText("tabs"), "") << "no tab yet";
    EXPECT_TRUE(panel.addTabPage("tabs", "Render", new QWidget));
    auto *again = new QWidget;
    EXPECT_FALSE(panel.addTabPage("tabs", "Render", again));
    // A refused page is not taken over, so the caller still owns it and has to delete it. The
    // accepted pages belong to the tab widget.
    delete again;
    EXPECT_TRUE(panel.addTabPage("tabs", "render", new QWidget)) << "titles compare exactly";
    // With an unknown tab widget the call just answers false.
    EXPECT_FALSE(panel.addTabPage("nope", "Other", nullptr));
    QTabWidget *tabs = panel.findChild<QTabWidget *>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(panel.currentTabText("tabs"), "Render");
    tabs->setCurrentIndex(1);
    EXPECT_EQ(panel.currentTabText("tabs"), "render");
    EXPECT_EQ(panel.currentTabText("nope"), "");

    // The first page made it current; the switch names the title, not the index.
    ASSERT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.at(0), QVariantList({"tabs", "Render"}));
    EXPECT_EQ(changes.at(1), QVariantList({"tabs", "render"}));
}

TEST_F(OptionPanels, SignalsCarryTheRowName) {
    EveryRow r = addEveryRow(panel, section);
    // A second item is needed, so that choosing index 1 below is a real change.
    r.combo->addItem("24", 6);
    QSignalSpy buttons(&panel, &xPanelsWidget::pushButtonSignal);
    // The panel has a signal and a slot called currentIndexChanged, and likewise onClicked;
    // qOverload picks the signal by its argument types.
    QSignalSpy indexes(&panel, qOverload<QString, int>(&xPanelsWidget::currentIndexChanged));
    QSignalSpy clicks(&panel, qOverload<QString>(&xPanelsWidget::onClicked));
    QSignalSpy filters(&panel, &xPanelsWidget::lineEditChangeSignal);

    r.button->click();
    r.combo->setCurrentIndex(1);
    r.check->click();
    r.checkLine->click();
    r.filter->setText("abc");
    // Only filter rows report their text, so the filter spy must not see this edit.
    r.line->setText("not a filter row");
    panel.setChecked("check", false); // a change by code is no click

    // Taking the signals out also empties the spies, which lets the final sum count only what the
    // direct slot calls below emit.
    EXPECT_EQ(takeAll(buttons), QList<QVariantList>({{"button"}}));
    EXPECT_EQ(takeAll(indexes), QList<QVariantList>({{"combo", 1}}));
    EXPECT_EQ(takeAll(clicks), QList<QVariantList>({{"check"}, {"checkLine"}}));
    EXPECT_EQ(takeAll(filters), QList<QVariantList>({{"filter", "abc"}}));

    // A slot called without a sender of its kind does nothing.
    panel.on_pushButton_clicked();
    panel.on_pushButton_clicked_dir();
    panel.lineEditChangeSlot("x");
    panel.tabCurrentChangedSlot(0);
    panel.sliderMoved(1);
    panel.sliderReleased();
    panel.currentIndexChanged(0);
    panel.onClicked();
    panel.textInputSlot();
    // In a direct call sender() is null, so the slots have no row to name and emit nothing.
    EXPECT_EQ(buttons.count() + indexes.count() + clicks.count() + filters.count(), 0);
}

TEST_F(OptionPanels, TheFilterRowsClearActionEmptiesItsEdit) {
    QLineEdit *filter = panel.addFilterEdit(section, "filter", "Filter", "type", QIcon());
    QLineEdit *other = panel.addFilterEdit(section, "other", "Filter", "type", QIcon());
    filter->setText("abc");
    other->setText("keep");
    // Set up after the texts were entered, so the one signal it catches comes from clearing.
    QSignalSpy filters(&panel, &xPanelsWidget::lineEditChangeSignal);
    const QList<QAction *> actions = filter->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions.first()->text(), "filter");
    // Each filter edit has its own action, so triggering this one must leave the other row's text
    // alone.
    actions.first()->trigger();
    EXPECT_EQ(filter->text(), "");
    // Only the edit that holds the action is emptied; its new empty text is still reported, like
    // any other change.
    EXPECT_EQ(other->text(), "keep");
    EXPECT_EQ(takeAll(filters), QList<QVariantList>({{"filter", ""}}));
}

TEST_F(OptionPanels, TheBrowseButtonFillsItsEditThroughTheChooser) {
    QLineEdit *folder = panel.addFolderEdit(section, "folder", "Output", "", "");
    QLineEdit *other = panel.addFolderEdit(section, "other", "Other", "", "");
    folder->setText("/data/start");
    // Row 0 is the first folder row and column 2 its browse button.
    auto *browse = qobject_cast<QPushButton *>(at(section, 0, 2));
    ASSERT_NE(browse, nullptr);
    {
        // The block limits how long this answer is installed; the earlier chooser is back before
        // the cancelled case begins.
        ChooserScope chooser("/srv/scenes/shot 1");
        browse->click();
        EXPECT_EQ(chooser.calls, 1);
        EXPECT_EQ(chooser.lastParent, std::optional<QWidget *>(nullptr)) << "the chooser has no parent";
        EXPECT_EQ(chooser.lastCaption, "Select folder");
        // The text in the edit is handed over as the starting folder.
        EXPECT_EQ(chooser.lastStart, "/data/start");
        // The answer is shown with the platform's own separators, so the expected text is
        // converted the same way.
        EXPECT_EQ(folder->text(), QDir::toNativeSeparators("/srv/scenes/shot 1"));
        EXPECT_EQ(other->text(), "");
    }
    {
        // An empty answer stands for a cancelled dialog.
        ChooserScope cancelled("");
        browse->click();
        EXPECT_EQ(cancelled.calls, 1);
        EXPECT_EQ(folder->text(), QDir::toNativeSeparators("/srv/scenes/shot 1")) << "cancel keeps the text";
    }
}

TEST_F(OptionPanels, SliderValueLabelsFollowTheSlider) {
    QSlider *ints = panel.addIntSlider(section, "ints", "Offset", "", -10, 10, -5, "px");
    QSlider *doubles = panel.addDoubleSlider(section, "doubles", "Shutter", "", -1.0, 1.0, 0.3333, 1000, "s");
    auto *intLabel = qobject_cast<QLabel *>(at(section, 0, 2));
    auto *doubleLabel = qobject_cast<QLabel *>(at(section, 1, 2));
    ASSERT_NE(intLabel, nullptr);
    ASSERT_NE(doubleLabel, nullptr);
    EXPECT_EQ(intLabel->text(), "-5 px") << "a negative first value reads as itself";
    // 0.3333 x 1000 = 333.3, so the slider holds 333 and the label shows 333 / 1000 = 0.333: the
    // denominator sets the resolution.
    EXPECT_EQ(doubleLabel->text(), "0.333 s");
    // Kind and denominator are kept on the slider as dynamic properties, since the plain integer
    // position does not tell how it is to be read.
    EXPECT_EQ(ints->property("valueType").toString(), "integer");
    EXPECT_EQ(doubles->property("valueType").toString(), "double");
    EXPECT_EQ(doubles->property("denom").toInt(), 1000);
    EXPECT_EQ(doubles->value(), 333);
    // The limits are scaled like the value: -1.0 x 1000 = -1000.
    EXPECT_EQ(doubles->minimum(), -1000);

    ints->setValue(7);
    doubles->setValue(-250);
    EXPECT_EQ(intLabel->text(), "7 px");
    EXPECT_EQ(doubleLabel->text(), "-0.250 s");
    // The slider's value does not change here, so no value signal can repair the label; only the
    // release can.
    intLabel->setText("stale");
    emit ints->sliderReleased();
    EXPECT_EQ(intLabel->text(), "7 px") << "a release shows the value again";
    EXPECT_EQ(panel.valuesToJson(), QJsonObject({{"ints", 7}, {"doubles", -0.25}}));
}

TEST_F(OptionPanels, SectionsStackTitleAboveBodyAndStartAsTheirFlagsSay) {
    const struct {
        int flags;
        bool bodyHidden, checked, enabled;
    } cases[] = {
        {2, false, false, true},
        {4, true, true, true},
        {1, false, false, false},
        {0, false, false, true},
    };
    // Flags 4 start collapsed, with the button checked and the body hidden. Flags 1 disable the
    // button and leave the body open. Flags 0 act just like 2.
    for (const auto &c : cases) {
        panel.addSection("      Flags " + QString::number(c.flags), c.flags);
        const QList<xPanel *> frames = panel.findChildren<xPanel *>();
        // Children are listed in the order they were added, so the last frame is the section just
        // made; the fixture's own section comes first.
        xPanel *frame = frames.last();
        ASSERT_EQ(frame->layout()->count(), 2);
        // The title has to be item 0 and the body item 1; in any other order the casts give null
        // and the checks below stop the test.
        auto *title = qobject_cast<xPanelTitle *>(frame->layout()->itemAt(0)->widget());
        auto *body = qobject_cast<QGroupBox *>(frame->layout()->itemAt(1)->widget());
        ASSERT_NE(title, nullptr);
        ASSERT_NE(body, nullptr);
        auto *button = title->findChild<QPushButton *>("xPanelTitle");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), "      Flags " + QString::number(c.flags));
        EXPECT_EQ(body->isHidden(), c.bodyHidden) << c.flags;
        EXPECT_EQ(button->isChecked(), c.checked) << c.flags;
        EXPECT_EQ(button->isEnabled(), c.enabled) << c.flags;
    }
}

TEST_F(OptionPanels, StylesSetAfterRowsLeaveThoseRowsUnchanged) {
    // The title style is not part of the panel, so it is saved here and put back in the last line
    // for the tests that follow.
    const QString previousTitleStyle = panelTitleStyle();
    setPanelTitleStyle("");
    QLineEdit *edit = panel.addLineEdit(section, "edit", "Edit", "", "");
    QComboBox *combo = panel.addComboBox(section, "combo", "Combo", "", 50);
    QSpinBox *spin = panel.addSpinBox(section, "spin", "Spin", "", 0, 9, 1, 50);
    QCheckBox *line = panel.addCheckBoxLine(section, "line", "Line", "");

    // From here on only the defaults for later rows change; the rows above are already built.
    panel.setLabelWidth(215);
    panel.setLabelStyle("color: red;");
    panel.setLineEditStyle("background: black;");
    panel.setComboBoxStyle("color: blue;");
    panel.setSpinBoxStyle("color: green;");
    panel.setCheckBoxStyle("color: gray;");
    panel.setSectionStyle("QGroupBox {border: 1px solid rgb(36,36,36);}");
    setPanelTitleStyle("background-color: rgb(47,47,47);");

    for (QWidget *w : std::vector<QWidget *>{edit, combo, spin, line, at(section, 0, 0)}) {
        EXPECT_EQ(w->styleSheet(), "") << w->metaObject()->className();
    }
    // The old label keeps the width of 200 it was built with, although the setting is now 215.
    EXPECT_EQ(at(section, 0, 0)->maximumWidth(), 200);
    auto *oldTitle = panel.findChild<QPushButton *>("xPanelTitle");
    // The fixture built this title before the test began, so its style is the one in force at that
    // moment. A test that left another title style behind would make this fail.
    EXPECT_EQ(oldTitle->styleSheet(), "");
    EXPECT_EQ(panel.findChild<QGroupBox *>()->styleSheet(), "");

    // A second section picks up the section and title styles; the rows put into it pick up the
    // rest.
    xPanelSection *next = panel.addSection("      Next", 2);
    panel.addLineEdit(next, "edit2", "Edit", "", "");
    panel.addComboBox(next, "combo2", "Combo", "", 50);
    panel.addSpinBox(next, "spin2", "Spin", "", 0, 9, 1, 50);
    panel.addCheckBoxLine(next, "line2", "Line", "");
    panel.addCheckBox(next, "check2", "Check", "");
    EXPECT_EQ(panel.lineEditWidget("edit2")->styleSheet(), "background: black;");
    EXPECT_EQ(panel.comboBoxWidget("combo2")->styleSheet(), "color: blue;");
    EXPECT_EQ(panel.spinBoxWidget("spin2")->styleSheet(), "color: green;");
    EXPECT_EQ(panel.checkBoxWidget("line2")->styleSheet(), "color: gray;");
    EXPECT_EQ(panel.checkBoxWidget("check2")->styleSheet(), "")
        << "labelled check boxes take no check-box style";
    // The label styles and the new width reach the labels of input rows, not only those made with
    // addLabel().
    EXPECT_EQ(panel.labelView("edit2")->styleSheet(), "color: red;");
    EXPECT_EQ(panel.labelView("edit2")->maximumWidth(), 215);
    // The grid is set directly on the section's group box, so its parent widget is the one
    // carrying the section style.
    EXPECT_EQ(next->layout->parentWidget()->styleSheet(), "QGroupBox {border: 1px solid rgb(36,36,36);}");
    // Two titles exist by now; the last one belongs to the new section.
    EXPECT_EQ(panel.findChildren<QPushButton *>("xPanelTitle").last()->styleSheet(),
              "background-color: rgb(47,47,47);");
    setPanelTitleStyle(previousTitleStyle);
}

TEST_F(OptionPanels, AttachToScrollAreaPutsThePanelIntoTheDialogsArea) {
    // A local object, destroyed at the end of the test while the fixture's panel still exists.
    QScrollArea area;
    QWidget *container = panel.attachToScrollArea(&area);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(area.widget(), container);
    EXPECT_TRUE(area.widgetResizable());
    EXPECT_EQ(area.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    auto *grid = qobject_cast<QGridLayout *>(container->layout());
    ASSERT_NE(grid, nullptr);
    // The start values differ from the expected ones, so a panel missing from the grid could not
    // pass by accident.
    int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(grid->indexOf(&panel), &row, &column, &rowSpan, &columnSpan);
    EXPECT_EQ(std::vector<int>({row, column, rowSpan, columnSpan}), std::vector<int>({0, 0, 1, 12}));
    EXPECT_EQ(panel.styleSheet(), "font-size:11px;");
    EXPECT_EQ(panel.parentWidget(), container);
    // Attaching made the panel a child of the container, and the area deletes its children. The
    // panel is a member of the fixture and not a heap object, so it has to leave before the area
    // goes.
    panel.setParent(nullptr); // the panel is the fixture's, not the area's
}

// A picture of a panel with every row kind and a running spinner, kept for a
// reviewer: under $VANTOREL_TEST_ARTIFACTS, else beside the test program.
TEST_F(OptionPanels, PictureOfEveryRowKindIsKept) {
    panel.resize(640, 720);
    addEveryRow(panel, section);
    panel.addSection("      Collapsed", 4);
    panel.addSection("      Fixed", 1);
    // Centred on the panel, which stays enabled, so the rows are not drawn greyed out in the
    // picture.
    WaitingSpinnerWidget spinner(&panel, true, false);
    spinner.setTextColors(Qt::white, QColor(60, 60, 60));
    spinner.setText("Waiting for the farm");
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    spinner.start();
    // Moves the spinner one line on by hand, whether or not the timer has ticked yet.
    spinner.rotate();
    // The spinner takes its painting size in its first paint; the picture is
    // the second.
    panel.grab();
    EXPECT_EQ(spinner.size(), QSize(300, 200));
    const QPixmap picture = panel.grab();

    QString folder = qEnvironmentVariable("VANTOREL_TEST_ARTIFACTS");
    if (folder.isEmpty()) {
        folder = QCoreApplication::applicationDirPath() + "/artifacts";
    }
    // mkpath() also succeeds when the folder is already there, so repeated runs work.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/option-panel.png";
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // save leaves an earlier picture whole.
    QSaveFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(picture.save(&file, "PNG"));
    ASSERT_TRUE(file.commit());
    // Read back from disk, which shows that the committed file decodes as an image and not only
    // that the writing calls succeeded.
    QImage saved(path);
    EXPECT_EQ(saved.size(), picture.size());
    // A grabbed pixmap is measured in device pixels, so this equals the widget's size at a device
    // pixel ratio of 1.
    EXPECT_EQ(saved.size(), QSize(640, 720));
}
