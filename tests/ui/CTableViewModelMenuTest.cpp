// The table model's context menu: built from its entries as the window
// answers MenuEnable, run at the view, and its triggered actions reported
// as MenuEvent and MenuDynEvent.
#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "QtTestSupport.h"
#include "TableTestModel.h"
#include "uiTranslation.h"

using namespace kivtest;

namespace {

// These ids tie an entry to its signals: MenuEnable, MenuDynList, MenuEvent and MenuDynEvent all
// pass one back, so the values must differ for the checks below to tell entries apart.
enum { kRefresh = 1, kDelete = 2, kHidden = 3, kMore = 4, kChild = 5, kSendTo = 8 };

// Searches one menu level and returns the first match, or nullptr when no text matches. Entries of
// a submenu have to be looked up in that submenu.
QAction *actionNamed(QMenu *menu, const QString &text) {
    for (QAction *action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Runs `inside` with the open menu once the view's context menu runs.
void whenMenuOpen(QTableView &view, std::function<void(QMenu *)> inside) {
    // The running menu blocks the code that opened it, so the work is queued beforehand: a zero
    // timer set now fires inside the menu's own event loop.
    QTimer::singleShot(0, &view, [&view, inside] {
        QMenu *menu = nullptr;
        // Submenus are children of other menus or still closed, so looking at direct, visible
        // children leaves the menu that is running.
        for (QMenu *candidate : view.findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly))
            if (candidate->isVisible()) menu = candidate;
        ASSERT_NE(menu, nullptr);
        inside(menu);
        // Closing ends the menu's event loop. Without it the emit that opened the menu would not
        // return and the test would hang.
        menu->close();
    });
}

} // namespace

TEST(TableMenu, WindowDecidesEntriesAndTriggeredActionsAreReported) {
    TableUnderTest table;
    CTableViewModel &model = table.model;
    model.addMenuItem(kRefresh, "Refresh", TABLE_MENU_ACTION);
    model.addMenuItem(kDelete, "Delete", TABLE_MENU_ACTION);
    model.addMenuItem(kHidden, "Hidden", TABLE_MENU_ACTION);
    model.addMenuSeparator();
    model.addMenuItem(kSendTo, "Send to", TABLE_MENU_DYNAMIC);
    TableViewMenuItem *more = model.addMenuItem(kMore, "More", TABLE_MENU_SUBMENU);
    auto *child = new TableViewMenuItem;
    child->eventId = kChild;
    child->text = "Child";
    more->children.append(child);

    std::vector<int> asked;
    // Both flags arrive with a preset value and the handler writes only what it wants to change.
    // An entry it ignores stays displayed but disabled, which is what the checks on "Delete" rely
    // on.
    QObject::connect(&model, &CTableViewModel::MenuEnable,
                     [&](int eventId, bool *isEnabled, bool *isDisplayed) {
                         asked.push_back(eventId);
                         // "Delete" is left as it comes: disabled.
                         if (eventId == kRefresh || eventId == kChild) *isEnabled = true;
                         if (eventId == kHidden) *isDisplayed = false;
                     });
    // A dynamic entry gets its actions here, while the menu is being built. The data set on an
    // action is what MenuDynEvent later carries.
    QObject::connect(&model, &CTableViewModel::MenuDynList, [](int eventId, QMenu &menu) {
        EXPECT_EQ(eventId, kSendTo);
        menu.addAction("node A")->setData("A");
        menu.addAction("node B")->setData("B");
    });
    QSignalSpy events(&model, &CTableViewModel::MenuEvent);
    QSignalSpy dynamicEvents(&model, &CTableViewModel::MenuDynEvent);

    // This has to come before the emit below, which does not return until the menu is closed.
    whenMenuOpen(table.view, [&](QMenu *menu) {
        QStringList texts;
        for (QAction *action : menu->actions())
            texts.append(action->text());
        // "Hidden" is missing because its handler cleared isDisplayed, and the separator shows up
        // as an action with an empty text.
        EXPECT_EQ(texts, QStringList({"Refresh", "Delete", "", "Send to", "More"}));
        QAction *refresh = actionNamed(menu, "Refresh");
        EXPECT_TRUE(refresh->isEnabled());
        EXPECT_TRUE(refresh->isCheckable());
        EXPECT_FALSE(refresh->isChecked());
        EXPECT_FALSE(actionNamed(menu, "Delete")->isEnabled());
        EXPECT_TRUE(menu->actions().at(2)->isSeparator());
        QMenu *sendTo = actionNamed(menu, "Send to")->menu();
        ASSERT_NE(sendTo, nullptr);
        ASSERT_EQ(sendTo->actions().size(), 2);
        QMenu *subMenu = actionNamed(menu, "More")->menu();
        ASSERT_NE(subMenu, nullptr);

        refresh->trigger();
        actionNamed(sendTo, "node B")->trigger();
        actionNamed(subMenu, "Child")->trigger();
    });
    emit table.view.customContextMenuRequested(QPoint(10, 10));

    // Seven entries were added but five are asked about: the separator and the submenu entry
    // "More" are skipped, while the child of "More" is asked about like a top-level entry.
    EXPECT_EQ(asked, std::vector<int>({kRefresh, kDelete, kHidden, kSendTo, kChild}));
    ASSERT_EQ(events.count(), 2);
    EXPECT_EQ(events.at(0).at(0).toInt(), kRefresh);
    EXPECT_EQ(events.at(1).at(0).toInt(), kChild);
    ASSERT_EQ(dynamicEvents.count(), 1);
    EXPECT_EQ(dynamicEvents.at(0).at(0).toInt(), kSendTo);
    // Both nodes report the id kSendTo, so only the data tells which one was triggered.
    EXPECT_EQ(dynamicEvents.at(0).at(1).value<QVariant>().toString(), "B");
    EXPECT_TRUE(table.view.findChildren<QMenu *>().isEmpty()) << "the menu lives only while it runs";
}

TEST(TableMenu, NoEntriesNoMenu) {
    TableUnderTest table;
    QSignalSpy asked(&table.model, &CTableViewModel::MenuEnable);
    table.model.ProvideContexMenu(QPoint(1, 1)); // returns at once: no menu to run
    EXPECT_EQ(asked.count(), 0);
    EXPECT_TRUE(table.view.findChildren<QMenu *>().isEmpty());
}

TEST(TableMenu, EntryTextsAreTranslated) {
    ASSERT_TRUE(loadTranslationTable(R"({"locale": "de-DE", "utf8": [
        {"string": "Select Columns", "i18n": "Spalten"}]})"));
    TableUnderTest table;
    // The ellipsis is not part of the looked-up text: "Select Columns..." finds "Select Columns"
    // and gets " ..." appended to the translation.
    TableViewMenuItem *select = table.model.addMenuItem(7, "Select Columns...", TABLE_MENU_ACTION);
    TableViewMenuItem *other = table.model.addMenuItem(9, "Resubmit", TABLE_MENU_ACTION);
    // The table is replaced before the texts are read, so they must have been translated when the
    // entries were added.
    loadTranslationTable("");
    EXPECT_EQ(select->text, "Spalten ...");
    EXPECT_EQ(other->text, "Resubmit");
    // After the headers the table lacked.
    EXPECT_EQ(table.model.untranslatedTexts.mid(5), QStringList({"Resubmit"}));
}
