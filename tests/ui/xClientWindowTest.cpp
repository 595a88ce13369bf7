/*
 * Checks that slotClose() closes the QMdiSubWindow around the widget when there is one, and the
 * widget itself otherwise.
 */
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>

#include <gtest/gtest.h>

#include "xClientWindow.h"

TEST(PanelWidgets, ClientWindowClosesItsSubWindowOrItself) {
    QMdiArea area;
    auto *inside = new xClientWindow;
    QMdiSubWindow *sub = area.addSubWindow(inside);
    // addSubWindow() sets delete-on-close on the sub-window it creates; left set, sub could dangle
    // when isVisible() is read below.
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    ASSERT_TRUE(sub->isVisible());
    inside->slotClose();
    EXPECT_FALSE(sub->isVisible()) << "the enclosing sub-window closes";

    xClientWindow alone;
    alone.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alone));
    alone.slotClose();
    EXPECT_FALSE(alone.isVisible());
}
