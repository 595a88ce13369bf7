/*
 * Pins down the spinner through its public calls and through the QTimer it keeps as a child:
 * default look and size, the tick interval, the counter that rotate() advances, and what start()
 * and stop() do to the spinner and its parent. The tests call rotate() and repaint() themselves
 * instead of waiting for ticks, so the expected counters and positions do not depend on timing.
 */
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "WaitingSpinnerWidget.h"

namespace {

// Both helpers look the timer up among the spinner's child objects and use the result unchecked,
// so the QTimer has to stay parented to the spinner.
int timerInterval(const WaitingSpinnerWidget &spinner) {
    return spinner.findChild<QTimer *>()->interval();
}
bool timerRuns(const WaitingSpinnerWidget &spinner) {
    return spinner.findChild<QTimer *>()->isActive();
}

} // namespace

TEST(PanelWidgets, SpinnerStartsIdleAndSmall) {
    WaitingSpinnerWidget spinner(nullptr, true, true);
    EXPECT_TRUE(spinner.isHidden());
    EXPECT_FALSE(spinner.isSpinning());
    EXPECT_FALSE(timerRuns(spinner));
    // 1000 ms / (12 lines x 1 revolution) = 83.3, cut to 83.
    EXPECT_EQ(timerInterval(spinner), 83) << "12 lines, one revolution per second";
    EXPECT_EQ(spinner.size(), QSize(80, 80));
    EXPECT_EQ(spinner.minimumSize(), spinner.maximumSize());
    EXPECT_EQ(spinner.color(), QColor(255, 255, 255, 255));
    EXPECT_EQ(spinner.roundness(), 70.0);
    EXPECT_EQ(spinner.numberOfLines(), 12);

    spinner.setLineLength(30);
    // The side is twice the radius plus the line length: 2 x (20 + 30) = 100 here, then 2 x (10 +
    // 30) = 80 with the smaller radius.
    EXPECT_EQ(spinner.size(), QSize(100, 100));
    spinner.setInnerRadius(10);
    EXPECT_EQ(spinner.size(), QSize(80, 80));
    spinner.setLineWidth(9);
    EXPECT_EQ(spinner.size(), QSize(80, 80)) << "the width is not part of the square";
}

TEST(PanelWidgets, SpinnerTicksOncePerLine) {
    const struct {
        int lines;
        double revolutions;
        int interval;
    } cases[] = {
        {12, 1.0, 83},          {10, 2.0, 50},  {8, 0.5, 250},
        {7, 1.0, 142},          {1, 1.0, 1000}, {12, 0.0, 83}, // no turning: the interval stays
        {0, 1.0, 83},                                          // no lines: the interval stays
        {12, 1e-9, 2147483647},                                // very slow: within the timer's range
    };
    for (const auto &c : cases) {
        WaitingSpinnerWidget spinner(nullptr, false, false);
        spinner.setRevolutionsPerSecond(c.revolutions);
        // The interval follows from both values: 7 lines at 1/s give 1000 / 7 = 142.9, cut to 142,
        // while 12 lines at 1e-9/s would need about 8.3e10 ms and end at the largest int.
        spinner.setNumberOfLines(c.lines);
        EXPECT_EQ(timerInterval(spinner), c.interval) << c.lines << " lines, " << c.revolutions << "/s";
    }
}

TEST(PanelWidgets, SpinnerRoundnessIsAPercent) {
    const struct { double given, stored; } cases[] = {{150, 100}, {-3, 0}, {55.5, 55.5}, {0, 0}, {100, 100}};
    WaitingSpinnerWidget spinner(nullptr, false, false);
    for (const auto &c : cases) {
        // Values outside 0 to 100 are clamped rather than refused: 150 is stored as 100, -3 as 0.
        spinner.setRoundness(c.given);
        EXPECT_EQ(spinner.roundness(), c.stored) << c.given;
    }
}

TEST(PanelWidgets, SpinnerRotatesRoundItsLines) {
    WaitingSpinnerWidget spinner(nullptr, false, false);
    spinner.setNumberOfLines(4);
    for (int expected : {1, 2, 3, 0, 1}) {
        spinner.rotate();
        EXPECT_EQ(spinner.currentCounter(), expected);
    }
    // The loop left the counter at 1, so a 0 after this call can only come from a reset.
    spinner.setNumberOfLines(6);
    EXPECT_EQ(spinner.currentCounter(), 0) << "a new number of lines starts over";
}

TEST(PanelWidgets, SpinnerStartAndStopSwitchOnlyOnce) {
    QWidget parent;
    parent.resize(600, 400);
    auto *spinner = new WaitingSpinnerWidget(&parent, true, true);
    spinner->setText("Waiting for the farm");
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    spinner->start();
    EXPECT_TRUE(spinner->isSpinning());
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_TRUE(timerRuns(*spinner));
    EXPECT_FALSE(parent.isEnabled());
    // (600 - 80) / 2 = 260 and (400 - 80) / 2 = 160.
    EXPECT_EQ(spinner->pos(), QPoint(260, 160)) << "centred while 80 x 80";

    // No event loop runs between start() and stop(), so the timer adds no ticks and the counter is
    // exactly 2.
    spinner->rotate();
    spinner->rotate();
    // Enabled by hand, so that a second start() which disabled the parent again would be noticed.
    parent.setEnabled(true);
    spinner->start(); // already spinning: nothing changes
    EXPECT_EQ(spinner->currentCounter(), 2);
    EXPECT_TRUE(parent.isEnabled());

    spinner->repaint();
    EXPECT_EQ(spinner->size(), QSize(300, 200)) << "after the first paint, whatever the line sizes";
    EXPECT_EQ(spinner->pos(), QPoint(150, 100)) << "centred again after the paint";

    parent.setEnabled(false);
    spinner->stop();
    EXPECT_FALSE(spinner->isSpinning());
    EXPECT_TRUE(spinner->isHidden());
    EXPECT_FALSE(timerRuns(*spinner));
    EXPECT_EQ(spinner->currentCounter(), 0);
    EXPECT_TRUE(parent.isEnabled());
    EXPECT_EQ(spinner->text(), "") << "the message is forgotten";

    spinner->setText("kept");
    parent.setEnabled(false);
    spinner->stop(); // idle: nothing changes
    EXPECT_FALSE(parent.isEnabled());
    EXPECT_EQ(spinner->text(), "kept");
}

TEST(PanelWidgets, SpinnerWithoutParentOrParentFlagsLeavesOthersAlone) {
    QWidget parent;
    parent.resize(600, 400);
    // Declared after the parent and so destroyed before it; the parent never gets to delete an
    // object on the stack.
    WaitingSpinnerWidget free(&parent, false, false);
    free.move(5, 6);
    free.start();
    EXPECT_TRUE(parent.isEnabled());
    EXPECT_EQ(free.pos(), QPoint(5, 6));
    free.stop();

    WaitingSpinnerWidget alone(nullptr, true, true);
    alone.start();
    EXPECT_TRUE(alone.isSpinning());
    alone.stop();
    EXPECT_FALSE(alone.isSpinning());
}
