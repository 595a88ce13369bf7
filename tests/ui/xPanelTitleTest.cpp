/*
 * Drives title bars by clicking the QPushButton inside them and watching the body widget they were
 * given. A checked button means a hidden body, and a fixed title disables its button. The title
 * style is shared by the whole program and read when a title is built, so the test that changes it
 * puts the old one back.
 */
#include <QPushButton>

#include <gtest/gtest.h>

#include "xPanelTitle.h"

// A title bar hides and shows its body on each click, unless it is fixed.
TEST(PanelWidgets, TitleBarsFollowTheirFlags) {
    const struct {
        int flags;
        bool enabled;
        bool checkedAtStart;
        bool bodyHiddenAfterClick;
    } cases[] = {
        {xPanelTitle::kFixed, false, false, false},
        {xPanelTitle::kCollapsed, true, true, false},
        {xPanelTitle::kFixed | xPanelTitle::kCollapsed, false, false, false},
        {2, true, false, true},
    };
    // With kCollapsed alone the button starts checked over a hidden body, the first click shows
    // the body and the second hides it again. With kFixed added, the collapse is ignored:
    // unchecked, disabled, body shown.
    for (const auto &c : cases) {
        QWidget frame;
        QWidget body(&frame);
        body.setVisible(!c.checkedAtStart); // the panel starts a collapsed body hidden
        xPanelTitle title(&frame, &body, "      Section", c.flags);
        auto *button = title.findChild<QPushButton *>("xPanelTitle");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), "      Section");
        EXPECT_TRUE(button->isCheckable());
        EXPECT_EQ(button->isEnabled(), c.enabled) << c.flags;
        EXPECT_EQ(button->isChecked(), c.checkedAtStart) << c.flags;

        // isHidden() is the body's own state; isVisible() would be false throughout, because the
        // frame is never shown.
        const bool hiddenBefore = body.isHidden();
        button->click(); // a disabled button takes no click
        EXPECT_EQ(body.isHidden(), c.bodyHiddenAfterClick) << c.flags;
        EXPECT_EQ(button->isChecked(), c.enabled ? !c.checkedAtStart : false) << c.flags;
        if (c.enabled) {
            button->click();
            EXPECT_EQ(body.isHidden(), hiddenBefore) << c.flags;
            EXPECT_EQ(button->isChecked(), c.checkedAtStart) << c.flags;
        }
    }
}

TEST(PanelWidgets, TitleBarsTakeTheTitleStyleOfTheirCreation) {
    const QString previous = panelTitleStyle();
    QWidget frame;
    QWidget body(&frame);
    setPanelTitleStyle("color: red;");
    xPanelTitle first(&frame, &body, "First", 2);
    setPanelTitleStyle("color: blue;");
    xPanelTitle second(&frame, &body, "Second", 2);
    // The first title keeps red although the shared style is blue by now: it was applied at
    // construction, not looked up later.
    EXPECT_EQ(first.findChild<QPushButton *>("xPanelTitle")->styleSheet(), "color: red;");
    EXPECT_EQ(second.findChild<QPushButton *>("xPanelTitle")->styleSheet(), "color: blue;");
    setPanelTitleStyle(previous);
}
