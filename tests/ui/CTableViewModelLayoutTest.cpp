// The column layout file, the column chooser step and header translation of
// the table model: what the file makes the view show, and what a choice
// writes to disk.
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "DialogSelectColumns.h"
#include "KivranePaths.h"
#include "QtTestSupport.h"
#include "TableTestModel.h"
#include "uiTranslation.h"

using namespace kivtest;

namespace {

// Columns: a fixed shown one, two shown by default, one hidden by default, a
// header with a line break, a second "Int" and a fixed hidden one.
void addLayoutColumns(CTableViewModel &model) {
    // A flag value of 0 leaves a column hidden by default, which is why Uint and the second "Int"
    // are the two true entries in kDefaults. Note is fixed but lacks TABLE_COLUMN_VISIBLE, so its
    // model flag and what the view shows can differ.
    model.addColumn(kRowName, "Name", "", TABLE_COLUMN_FIXED | TABLE_COLUMN_VISIBLE);
    model.addColumn(kRowInt, "Int", "signed", TABLE_COLUMN_VISIBLE);
    model.addColumn(kRowUint, "Uint", "unsigned", 0);
    model.addColumn(kRowU64, "Big\nNumber", "64 bits", TABLE_COLUMN_VISIBLE);
    model.addColumn(kRowDouble, "Int", "a double named Int", 0);
    model.addColumn(kRowNote, "Note", "", TABLE_COLUMN_FIXED);
}

// One entry of a layout file: a decimal number and a line break. The first entry is the model's
// column count, and the later ones are the ids of the columns to show.
std::string line(uint32_t value) {
    return std::to_string(value) + "\n";
}

// Builds a table with the six columns above and sets it up at once. An empty path means
// setLayoutFile is not called at all. The lambda holds path by reference, so it may run only while
// the constructor's argument is alive.
struct LayoutTable {
    explicit LayoutTable(const std::string &path)
        : table(
              [&](CTableViewModel &model) {
                  addLayoutColumns(model);
                  if (!path.empty()) model.setLayoutFile(QString::fromStdString(path));
              },
              kRowName) {}
    // Which view columns are hidden, and which columns the model marks hidden.
    std::vector<bool> viewHidden() {
        std::vector<bool> out;
        for (int col = 0; col < table.model.columnCount(); ++col)
            out.push_back(table.view.isColumnHidden(col));
        return out;
    }
    // Read from the model rather than the view. The two can disagree for a fixed column: Note can
    // be marked hidden here while viewHidden() reports it as shown.
    std::vector<bool> flags() {
        std::vector<bool> out;
        for (const TableViewColumn *column : table.model.columns())
            out.push_back(column->hidden);
        return out;
    }
    TableUnderTest table;
};

const std::vector<bool> kDefaults = {false, false, true, false, true, false}; // the fixed Note is left shown
// Six entries, one for each column of addLayoutColumns; a column added there needs one here and in
// kDefaults.
const std::vector<bool> kAllShown(6, false);

// Finds a list of the dialog by its object name; findChild gives null when no such child exists.
QListWidget *list(QWidget *dialog, const char *name) {
    return dialog->findChild<QListWidget *>(name);
}

} // namespace

TEST(ColumnLayout, FileDecidesTheShownColumns) {
    struct Case {
        const char *what;
        std::string file; // null text: no file
        // Separates a missing file from an empty one, as both have empty text.
        bool present;
        std::vector<bool> hidden;
    };
    // The leading 6 counts the model's columns, not the ids that follow. In the last case Uint is
    // shown because it is listed, Int and the other two optional columns are hidden because they
    // are not, Name stays because it is fixed, and 0x7777 matches no column and is ignored.
    const std::vector<Case> cases = {
        {"no file: the defaults", "", false, kDefaults},
        {"an empty file: the defaults", "", true, kDefaults},
        {"only the count line hides every column that is not fixed",
         line(6),
         true,
         {false, true, true, true, true, false}},
        {"listed columns are shown, a fixed one included",
         line(6) + line(kRowUint) + line(kRowNote) + line(0x7777),
         true,
         {false, true, false, true, true, false}},
    };
    for (const Case &c : cases) {
        TempDir folder;
        const std::string path = folder.file("jobs.layout");
        if (c.present) writeFile(path, c.file);
        LayoutTable layout(path);
        EXPECT_EQ(layout.viewHidden(), c.hidden) << c.what;
        // Setting up neither creates a missing file nor removes an accepted or empty one.
        EXPECT_EQ(exists(path), c.present) << c.what;
    }
}

// Columns listed to the set-up are the model's before the view is set up, as
// addColumn makes them: the layout file decides which of them the view shows.
TEST(ColumnLayout, ColumnsListedToTheSetUpAreThereWhenTheFileIsApplied) {
    TempDir folder;
    const std::string path = folder.file("jobs.layout");
    writeFile(path, line(3) + line(kRowUint));
    QTableView view;
    CTableViewModel model;
    // The path has to be known before setupView, which applies the file.
    model.setLayoutFile(QString::fromStdString(path));
    model.setupView(kRowName, &view,
                    {{kRowName, "Name", TABLE_COLUMN_FIXED | TABLE_COLUMN_VISIBLE},
                     {kRowInt, "Int", TABLE_COLUMN_VISIBLE},
                     {kRowUint, "Uint", TABLE_COLUMN_DISPLAY_CALLBACK}},
                    nullptr, nullptr);
    ASSERT_EQ(model.columnCount(), 3);
    const QStringList headers{"Name", "Int", "Uint"};
    // Int is listed with TABLE_COLUMN_VISIBLE alone and is expected to gain TABLE_COLUMN_NUMERIC;
    // Uint, listed with a display callback, keeps just the flag it was given.
    const uint32_t flags[] = {TABLE_COLUMN_FIXED | TABLE_COLUMN_VISIBLE,
                              TABLE_COLUMN_VISIBLE | TABLE_COLUMN_NUMERIC, TABLE_COLUMN_DISPLAY_CALLBACK};
    // The file overrides both defaults: Int is visible by default but not listed, Uint is the
    // reverse.
    const bool hidden[] = {false, true, false};
    for (int col = 0; col < 3; ++col) {
        EXPECT_EQ(model.headerData(col, Qt::Horizontal, Qt::DisplayRole).toString(), headers[col]) << col;
        EXPECT_EQ(model.columns()[col]->flags, flags[col]) << col;
        EXPECT_TRUE(model.columns()[col]->tooltip.isEmpty()) << col;
        EXPECT_EQ(view.isColumnHidden(col), hidden[col]) << col;
    }
    EXPECT_TRUE(exists(path));
}

TEST(ColumnLayout, WrongCountDeletesTheFileAndTheNextSetupAppliesTheDefaults) {
    TempDir folder;
    const std::string path = folder.file("jobs.layout");
    // The count says 5 while the model has six columns, so the listed Uint is not applied either.
    writeFile(path, line(5) + line(kRowUint));
    {
        LayoutTable layout(path);
        EXPECT_FALSE(exists(path));
        EXPECT_EQ(layout.viewHidden(), kAllShown) << "the view keeps what it showed";
    }
    // The file is gone by now, so this set-up takes the path of a missing file.
    LayoutTable next(path);
    EXPECT_EQ(next.viewHidden(), kDefaults);
}

TEST(ColumnLayout, ChoosingWritesTheFileAndShowsTheChoice) {
    TempDir folder;
    const std::string path = folder.file("jobs.layout");
    LayoutTable layout(path);
    // The answer is prepared before selectColumns opens the modal dialog. A failed ASSERT inside
    // the lambda leaves only the lambda, not the test.
    answerModalDialog([](QWidget *dialog) {
        QListWidget *available = list(dialog, "listWidgetAvailable");
        QListWidget *shown = list(dialog, "listWidgetDisplayed");
        // Offered: every column not fixed; the line break shows as a blank.
        // The shown "Int" matches both columns of that header.
        ASSERT_EQ(available->count(), 1);
        EXPECT_EQ(available->item(0)->text(), "Uint");
        ASSERT_EQ(shown->count(), 3);
        EXPECT_EQ(shown->item(0)->text(), "Big Number");
        EXPECT_EQ(shown->item(1)->text(), "Int");
        EXPECT_EQ(shown->item(2)->text(), "Int");
        // "Uint" moves to the displayed list.
        available->findItems("Uint", Qt::MatchExactly).first()->setSelected(true);
        QTest::mouseClick(dialog->findChild<QPushButton *>("pushButtonAdd"), Qt::LeftButton);
        // "pushButton" accepts the choice; "pushButton_2" is the cancel button used in the next
        // test.
        QTest::mouseClick(dialog->findChild<QPushButton *>("pushButton"), Qt::LeftButton);
    });
    layout.table.model.selectColumns();
    // Both columns headed "Int" are written (once per chosen "Int") and shown.
    EXPECT_EQ(kivFileReadText(path), line(6) + line(kRowInt) + line(kRowInt) + line(kRowUint) +
                                         line(kRowU64) + line(kRowDouble) + line(kRowDouble));
    // Name and Note are fixed, so they are not written to the file, yet the view still shows them.
    const std::vector<bool> chosen = {false, false, false, false, false, false};
    EXPECT_EQ(layout.viewHidden(), chosen);
    EXPECT_EQ(layout.flags(), std::vector<bool>({false, false, false, false, false, true}));

    // The repeated ids in the file do no harm when it is read back.
    LayoutTable again(path);
    EXPECT_EQ(again.viewHidden(), chosen) << "the choice survives a restart";
}

TEST(ColumnLayout, CancelOrNoPathChangesNothing) {
    struct Case {
        const char *what;
        bool path;
        const char *button;
    };
    for (const Case &c :
         {Case{"cancel", true, "pushButton_2"}, Case{"no layout path", false, "pushButton"}}) {
        TempDir folder;
        const std::string path = folder.file("jobs.layout");
        const std::string before = line(6) + line(kRowInt);
        if (c.path) writeFile(path, before);
        LayoutTable layout(c.path ? path : std::string());
        const std::vector<bool> hidden = layout.viewHidden(), flags = layout.flags();
        // Every displayed column is removed before the final click, so a choice applied by mistake
        // would change the view, the flags or the file.
        answerModalDialog([&](QWidget *dialog) {
            QListWidget *shown = list(dialog, "listWidgetDisplayed");
            for (int row = 0; row < shown->count(); ++row)
                shown->item(row)->setSelected(true);
            QTest::mouseClick(dialog->findChild<QPushButton *>("pushButtonRemove"), Qt::LeftButton);
            QTest::mouseClick(dialog->findChild<QPushButton *>(c.button), Qt::LeftButton);
        });
        layout.table.model.selectColumns();
        EXPECT_EQ(layout.viewHidden(), hidden) << c.what;
        EXPECT_EQ(layout.flags(), flags) << c.what;
        EXPECT_EQ(kivFileReadText(path), c.path ? before : "") << c.what;
        // Text alone can't prove that no file was created, since a missing file also reads as "".
        EXPECT_EQ(exists(path), c.path) << c.what;
    }
}

TEST(ColumnLayout, HeadersAreTranslatedWhenATableIsLoaded) {
    // In the raw string \n is a JSON escape, so the parsed key holds a real line break and matches
    // the header "Big\nNumber".
    ASSERT_TRUE(loadTranslationTable(R"({"locale": "de-DE", "utf8": [
        {"string": "Name", "i18n": "Bezeichnung"}, {"string": "Big\nNumber", "i18n": "Grosse\nZahl"}]})"));
    LayoutTable translated("");
    // Unloading before the checks shows that headers are translated when the columns are set up,
    // not when headerData is called. It also keeps the table from reaching later tests.
    loadTranslationTable("");
    EXPECT_EQ(translated.table.model.headerData(0, Qt::Horizontal).toString(), "Bezeichnung");
    EXPECT_EQ(translated.table.model.headerData(3, Qt::Horizontal).toString(), "Grosse\nZahl");
    // Headers without an entry are collected in column order, repeats included; tooltips such as
    // "signed" are not.
    EXPECT_EQ(translated.table.model.untranslatedTexts, QStringList({"Int", "Uint", "Int", "Note"}));

    LayoutTable plain("");
    EXPECT_EQ(plain.table.model.headerData(0, Qt::Horizontal).toString(), "Name");
    // With no table loaded, nothing counts as untranslated.
    EXPECT_TRUE(plain.table.model.untranslatedTexts.isEmpty());
}
