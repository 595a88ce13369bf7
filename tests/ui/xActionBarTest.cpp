// The action bar: its buttons follow the actions (order, text, visibility)
// and wrap into rows at the bar's width, none cut or hidden.
#include "xActionBar.h"

#include <algorithm>

#include <QAction>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

TEST(xActionBar, ButtonsWrapIntoRowsAndFollowTheirActions) {
    xActionBar bar;
    QList<QAction *> actions;
    for (const char *text : {"Local Job Queue", "Server Job Queue", "Render Events", "Quit"})
        actions << new QAction(QString::fromLatin1(text), &bar);
    bar.addActions(actions);
    const int rowHeight = bar.button(actions[0])->sizeHint().height();
    int oneRow = 0, widest = 0;
    for (QAction *action : actions) {
        oneRow += bar.button(action)->sizeHint().width();
        widest = std::max(widest, bar.button(action)->sizeHint().width());
    }
    EXPECT_EQ(bar.sizeHint(), QSize(oneRow, rowHeight));
    const struct {
        int width;
        int rows;
    } cases[] = {{oneRow, 1}, {oneRow - 1, 2}, {widest, 4}, {1, 4}};
    for (const auto &c : cases)
        EXPECT_EQ(bar.heightForWidth(c.width), c.rows * rowHeight) << c.width;

    // Laid out at its width: every button whole and inside the bar.
    QSignalSpy rows(&bar, &xActionBar::rowsChanged);
    bar.resize(widest, bar.heightForWidth(widest));
    bar.show();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.last().at(0).toInt(), 4 * rowHeight);
    for (QAction *action : actions) {
        const QToolButton *button = bar.button(action);
        EXPECT_EQ(button->text(), action->text());
        EXPECT_GE(button->width(), button->sizeHint().width());
        EXPECT_TRUE(bar.rect().contains(button->geometry())) << action->text().toStdString();
    }

    // A hidden action takes no room; a removed one loses its button.
    rows.clear();
    actions[1]->setVisible(false);
    EXPECT_FALSE(bar.button(actions[1])->isVisibleTo(&bar));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.last().at(0).toInt(), 3 * rowHeight);
    bar.removeAction(actions[0]);
    EXPECT_EQ(bar.button(actions[0]), nullptr);
    EXPECT_EQ(bar.findChildren<QToolButton *>().size(), 3);

    // Inserted before another action, its button comes before that one's.
    auto *first = new QAction(QStringLiteral("Login"), &bar);
    bar.insertAction(actions[1], first);
    bar.resize(oneRow * 2, bar.heightForWidth(oneRow * 2));
    EXPECT_LT(bar.button(first)->x(), bar.button(actions[2])->x());
}

} // namespace
