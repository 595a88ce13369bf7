/*
 * Checks that the title widget shows its caption in a child label and emits sgnClose for a direct
 * slot call as well as for a button click, hence the count of 2.
 */
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

#include "xWindowTitle.h"

TEST(PanelWidgets, WindowTitleShowsItsCaptionAndAsksToClose) {
    xWindowTitle title;
    QSignalSpy closes(&title, &xWindowTitle::sgnClose);
    title.setWindowCaption("Render queue");
    ASSERT_NE(title.findChild<QLabel *>(), nullptr);
    EXPECT_EQ(title.findChild<QLabel *>()->text(), "Render queue");
    title.slotCloseButtonPressed();
    title.findChild<QToolButton *>()->click();
    EXPECT_EQ(closes.count(), 2);
}
