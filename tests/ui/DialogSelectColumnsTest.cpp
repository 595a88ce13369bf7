// The column chooser dialog driven as a user does: lists, moves, tool tips,
// the results of "Apply" and "Cancel", and its translation.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "DialogSelectColumns.h"
#include "QtTestSupport.h"
#include "uiTranslation.h"

using namespace kivtest;

namespace {

// Finds a child widget by type and object name. A missing one is reported with EXPECT, as ASSERT
// cannot be used in a function that returns a value; null is then returned, so callers that use
// the result at once depend on the name being right.
template <class T> T *part(QWidget &dialog, const char *name) {
    T *found = dialog.findChild<T *>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Keeps the order of the rows, so comparing the result checks the sorting as well as the content.
QStringList texts(QListWidget *list) {
    QStringList out;
    for (int row = 0; row < list->count(); ++row)
        out.append(list->item(row)->text());
    return out;
}

// Returns null if no item has exactly this text, and the first one if several have.
QListWidgetItem *itemOf(QListWidget *list, const QString &text) {
    const QList<QListWidgetItem *> found = list->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

// The click goes to the viewport because visualItemRect() is in its coordinates and it receives
// the list's mouse events. A failed ASSERT leaves only this helper, not the calling test.
void click(QListWidget *list, const QString &text) {
    QListWidgetItem *item = itemOf(list, text);
    ASSERT_NE(item, nullptr) << text.toStdString();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

void doubleClick(QListWidget *list, const QString &text) {
    QListWidgetItem *item = itemOf(list, text);
    ASSERT_NE(item, nullptr) << text.toStdString();
    // The view takes a double click only on the item its press landed on.
    const QPoint where = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, where);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, where);
}

// Builds the dialog and looks up the widgets the tests use most. The dialog is initialised before
// the constructor's body searches it; the three pointers belong to the dialog and are valid only
// as long as it lives.
struct Chooser {
    Chooser(const QList<SelectColumnEntry> &all, const QList<SelectColumnEntry> &displayed)
        : dialog(all, displayed) {
        available = part<QListWidget>(dialog, "listWidgetAvailable");
        shown = part<QListWidget>(dialog, "listWidgetDisplayed");
        tip = part<QLabel>(dialog, "labelTooltip");
    }
    DialogSelectColumns dialog;
    QListWidget *available = nullptr, *shown = nullptr;
    QLabel *tip = nullptr;
};

// Title and tool tip of each offered column. The titles are deliberately out of order, so that
// sorting shows, and one contains a line break.
const QList<SelectColumnEntry> kColumns = {{"Zeta", "last letter"},
                                           {"Job\nName", "the job's name"},
                                           {"Alpha", "first letter"},
                                           {"Mid", "in between"}};

} // namespace

TEST(ColumnChooser, FormHasItsObjectsTextsAndSize) {
    Chooser chooser(kColumns, {});
    DialogSelectColumns &dialog = chooser.dialog;
    EXPECT_EQ(dialog.objectName(), "DialogSelectColumns");
    EXPECT_EQ(dialog.windowTitle(), "Select columns");
    EXPECT_EQ(dialog.size(), QSize(583, 288));
    EXPECT_TRUE(dialog.isSizeGripEnabled());
    EXPECT_TRUE(dialog.windowFlags() & Qt::Tool);
    EXPECT_EQ(part<QLabel>(dialog, "label")->text(), "Available columns   ");
    EXPECT_EQ(part<QLabel>(dialog, "label_2")->text(), "Displayed columns   ");
    EXPECT_EQ(chooser.tip->text(), "") << "the description starts empty";
    for (const char *name : {"pushButtonAdd", "pushButtonRemove"}) {
        auto *button = part<QPushButton>(dialog, name);
        EXPECT_EQ(button->minimumWidth(), 75);
        EXPECT_EQ(button->iconSize(), QSize(16, 16));
    }
    EXPECT_EQ(part<QPushButton>(dialog, "pushButtonAdd")->text(), ">>");
    EXPECT_EQ(part<QPushButton>(dialog, "pushButtonRemove")->text(), "<<");
    EXPECT_EQ(part<QPushButton>(dialog, "pushButton")->text(), "Apply");
    EXPECT_EQ(part<QPushButton>(dialog, "pushButton_2")->text(), "Cancel");
    // Extended selection is what lets the move buttons take several items at once.
    EXPECT_EQ(chooser.available->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(chooser.shown->selectionMode(), QAbstractItemView::ExtendedSelection);
}

TEST(ColumnChooser, ListsAreSortedAndALineBreakTitleMatchesWithABlank) {
    // "Ghost" is displayed but not offered: it shows in neither list.
    Chooser chooser(kColumns, {{"Zeta", ""}, {"Job\nName", ""}, {"Ghost", "not offered"}});
    EXPECT_EQ(texts(chooser.available), QStringList({"Alpha", "Mid"}));
    EXPECT_EQ(texts(chooser.shown), QStringList({"Job Name", "Zeta"}));
    // The titles come back in their single-line form, so a caller whose own title is "Job\nName"
    // has to pass it through singleLineTitle() before comparing.
    EXPECT_EQ(chooser.dialog.displayedColumnTitles(), QStringList({"Job Name", "Zeta"}));
    EXPECT_EQ(DialogSelectColumns::singleLineTitle("a\nb\nc"), "a b c");
}

TEST(ColumnChooser, ButtonMovesLoseToolTipsAndDoubleClicksKeepThem) {
    Chooser chooser(kColumns, {{"Zeta", ""}});
    // The clicks below are aimed at item positions, so the window has to be on screen and laid out
    // first.
    chooser.dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser.dialog));

    click(chooser.available, "Mid");
    EXPECT_EQ(chooser.tip->text(), "in between");
    // The list reads Alpha, Job Name, Mid at this point, so Shift+Up extends the selection from
    // "Mid" by one row.
    QTest::keyClick(chooser.available, Qt::Key_Up, Qt::ShiftModifier); // "Job Name" and "Mid"
    QTest::mouseClick(part<QPushButton>(chooser.dialog, "pushButtonAdd"), Qt::LeftButton);
    EXPECT_EQ(texts(chooser.available), QStringList({"Alpha"}));
    EXPECT_EQ(texts(chooser.shown), QStringList({"Job Name", "Mid", "Zeta"}));
    // The label showed "in between" for this same column before the move. Clicking an item without
    // a tool tip clears it rather than leaving the old text.
    click(chooser.shown, "Mid");
    EXPECT_EQ(chooser.tip->text(), "") << "moved with \">>\": no tool tip";

    doubleClick(chooser.available, "Alpha");
    EXPECT_EQ(texts(chooser.available), QStringList());
    EXPECT_EQ(texts(chooser.shown), QStringList({"Alpha", "Job Name", "Mid", "Zeta"}));
    click(chooser.shown, "Alpha");
    EXPECT_EQ(chooser.tip->text(), "first letter") << "moved by double click: tool tip kept";

    // "Zeta" was passed as displayed with an empty tool tip, yet shows "last letter" after the
    // move, so its text comes from the list of all columns.
    doubleClick(chooser.shown, "Zeta");
    click(chooser.available, "Zeta");
    EXPECT_EQ(chooser.tip->text(), "last letter");

    // Drops what the earlier clicks have selected; otherwise more than the two items chosen next
    // could be moved.
    chooser.shown->clearSelection();
    itemOf(chooser.shown, "Mid")->setSelected(true);
    itemOf(chooser.shown, "Alpha")->setSelected(true);
    QTest::mouseClick(part<QPushButton>(chooser.dialog, "pushButtonRemove"), Qt::LeftButton);
    EXPECT_EQ(texts(chooser.available), QStringList({"Alpha", "Mid", "Zeta"}));
    EXPECT_EQ(texts(chooser.shown), QStringList({"Job Name"}));
    click(chooser.available, "Alpha");
    EXPECT_EQ(chooser.tip->text(), "") << "moved with \"<<\": no tool tip";
}

// The results match QDialog::Accepted (1) and QDialog::Rejected (0).
TEST(ColumnChooser, ApplyGivesOneAndCancelZero) {
    struct Case {
        const char *button;
        int result;
    };
    for (const Case &c : {Case{"pushButton", 1}, Case{"pushButton_2", 0}}) {
        Chooser chooser(kColumns, {{"Alpha", ""}});
        // Has to be set up before exec(), which does not return until the dialog is closed.
        answerModalDialog([&](QWidget *dialog) {
            EXPECT_EQ(dialog, &chooser.dialog);
            QTest::mouseClick(part<QPushButton>(chooser.dialog, c.button), Qt::LeftButton);
        });
        EXPECT_EQ(chooser.dialog.exec(), c.result) << c.button;
        // The titles can still be read after the dialog has closed, with either button, so it is
        // the result of exec() that tells Apply from Cancel.
        EXPECT_EQ(chooser.dialog.displayedColumnTitles(), QStringList({"Alpha"}));
    }
}

TEST(ColumnChooser, TextsPassTheTranslationTable) {
    // Loaded before the dialog is built, as its constructor looks the texts up.
    ASSERT_TRUE(loadTranslationTable(R"({"locale": "de-DE.UTF-8", "utf8": [
        {"string": "Select columns", "i18n": "Spalten"},
        {"string": "Apply", "i18n": "Anwenden"},
        {"string": "Available columns", "i18n": "Vorhanden"}]})"));
    // Has to exist before the dialog, since the message about the untranslated "Cancel" comes up
    // while the dialog is being built.
    QtMessageCapture messages;
    Chooser chooser(kColumns, {});
    // The table is dropped before the checks, so it does not carry over into other tests. The
    // dialog keeps the texts it was built with.
    const bool unloaded = !loadTranslationTable("");
    EXPECT_TRUE(unloaded);
    EXPECT_EQ(chooser.dialog.windowTitle(), "Spalten");
    EXPECT_EQ(part<QPushButton>(chooser.dialog, "pushButton")->text(), "Anwenden");
    // "Cancel" has no entry in the table: the original text stays, and a debug message names it.
    EXPECT_EQ(part<QPushButton>(chooser.dialog, "pushButton_2")->text(), "Cancel");
    // The table's key lacks the three blanks that end the untranslated label and matches all the
    // same; the translation is shown without them.
    EXPECT_EQ(part<QLabel>(chooser.dialog, "label")->text(), "Vorhanden");
    EXPECT_TRUE(messages.texts(QtDebugMsg).join("\n").contains("Cancel"));
}
