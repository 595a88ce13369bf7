// The table model's context menu: built from the model's entries each time
// the view asks for it, with the window deciding through MenuEnable which
// actions are enabled and shown; triggered actions come back as MenuEvent or,
// for the actions of dynamic sub-menus, MenuDynEvent. GUI thread only.
#include "CTableViewModel.h"

#include <QAction>
#include <QMenu>

#include "uiTranslatePass.h"

// The item joins the top level at once; the returned pointer lets the caller fill in what is not
// set here, such as the icon or the children that buildMenu reads.
TableViewMenuItem *CTableViewModel::addMenuItem(int eventId, QString text, int kind) {
    auto *item = new TableViewMenuItem;
    item->kind = kind;
    item->text = translateUiText(text, untranslatedTexts);
    item->eventId = eventId;
    menuItems_.append(item);
    return item;
}

void CTableViewModel::addMenuSeparator() {
    auto *item = new TableViewMenuItem;
    item->kind = TABLE_MENU_SEPARATOR;
    menuItems_.append(item);
}

void CTableViewModel::buildMenu(QMenu *menu, const QList<TableViewMenuItem *> &items) {
    for (const TableViewMenuItem *item : items) {
        // The slot answers through pointers to these locals, so it must be directly connected and
        // done before the emit returns. With no answer, an action is shown but greyed.
        bool isEnabled = false, isDisplayed = true;
        switch (item->kind) {
        case TABLE_MENU_SUBMENU: {
            QMenu *subMenu = menu->addMenu(item->icon, item->text);
            buildMenu(subMenu, item->children);
            break;
        }
        case TABLE_MENU_ACTION: {
            emit MenuEnable(item->eventId, &isEnabled, &isDisplayed);
            if (!isDisplayed) break;
            QAction *action = menu->addAction(item->icon, item->text);
            action->setCheckable(true);
            action->setEnabled(isEnabled);
            action->setChecked(false);
            action->setFont(view_->font());
            // The event id travels in the action's data; triggered() reads it back with toInt().
            action->setData(item->eventId);
            break;
        }
        case TABLE_MENU_DYNAMIC: {
            emit MenuEnable(item->eventId, &isEnabled, &isDisplayed);
            if (!isDisplayed) break;
            QMenu *subMenu = menu->addMenu(item->text);
            emit MenuDynList(item->eventId, *subMenu);
            // The slot has filled the sub-menu by now. The data of its actions is the slot's own,
            // so the map is what ties them to the event id.
            for (QAction *action : subMenu->actions())
                dynamicActions_.insert(action, item->eventId);
            break;
        }
        case TABLE_MENU_SEPARATOR:
            menu->addSeparator();
            break;
        default:
            break;
        }
    }
}

void CTableViewModel::ProvideContexMenu(QPoint position) {
    if (menuItems_.isEmpty() || !view_) return;
    QMenu menu(view_);
    dynamicActions_.clear();
    buildMenu(&menu, menuItems_);
    // One connection on the top menu is enough, because QMenu also reports the actions triggered
    // in its sub-menus. exec() blocks until the menu closes, so triggered() runs while the actions
    // still exist.
    connect(&menu, &QMenu::triggered, this, &CTableViewModel::triggered);
    menu.exec(view_->viewport()->mapToGlobal(position));
    disconnect(&menu, &QMenu::triggered, this, &CTableViewModel::triggered);
    dynamicActions_.clear(); // its actions go with the menu
}

void CTableViewModel::triggered(QAction *action) {
    if (!action) return;
    // The map is asked first, since the data of a dynamic action need not be an event id and is
    // passed on unconverted.
    const auto dynamic = dynamicActions_.constFind(action);
    if (dynamic != dynamicActions_.constEnd())
        emit MenuDynEvent(*dynamic, action->data());
    else
        emit MenuEvent(action->data().toInt());
}
