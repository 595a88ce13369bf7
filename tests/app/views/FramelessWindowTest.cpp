// The shared frameless-window handling: the drag by the window's surface
// (driven by QTest mouse events), the close that hides, and the filter that
// keeps the wheel and mouse moves from the widgets a window watches.
#include "uiFramelessWindow.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

class Window : public FramelessWindow<QDialog> {
  public:
    Window() {
        auto *layout = new QVBoxLayout(this);
        label = new QLabel(QStringLiteral("title"), this);
        button = new QPushButton(QStringLiteral("OK"), this);
        combo = new QComboBox(this);
        combo->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        combo->setCurrentIndex(1);
        combo->installEventFilter(this);
        layout->addWidget(label);
        layout->addWidget(button);
        layout->addWidget(combo);
        resize(300, 200);
        move(100, 100);
    }
    using FramelessWindow::eventFilter;
    QPoint anchor() const { return drag_.anchor(); }
    int wheels = 0;
    QLabel *label;
    QPushButton *button;
    QComboBox *combo;

  protected:
    void wheelEvent(QWheelEvent *event) override {
        ++wheels;
        event->accept();
    }
};

// A mouse move with these buttons held, at `at` in the widget's coordinates.
void moveWith(QWidget *widget, QPoint at, Qt::MouseButtons held) {
    QMouseEvent event(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

void wheel(QWidget *widget) {
    const QPoint at(5, 5);
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &event);
}

TEST(FramelessWindow, DragsWithTheLeftButtonFromThePressPoint) {
    const struct {
        Qt::MouseButton pressed;
        Qt::MouseButtons held;
        QPoint moved;
    } cases[] = {
        {Qt::LeftButton, Qt::LeftButton,
         QPoint(130, 80)}, // the first drag starts at the press, not at (0, 0)
        {Qt::RightButton, Qt::RightButton, QPoint(100, 100)}, // the anchor is set, but the window stays
        {Qt::RightButton, Qt::LeftButton | Qt::RightButton, QPoint(130, 80)},
    };
    for (const auto &c : cases) {
        Window window;
        QTest::mousePress(&window, c.pressed, Qt::NoModifier, QPoint(20, 40));
        EXPECT_EQ(window.anchor(), QPoint(20, 40));
        moveWith(&window, QPoint(50, 20), c.held);
        EXPECT_EQ(window.pos(), c.moved);
        QTest::mouseRelease(&window, c.pressed, Qt::NoModifier, QPoint(50, 20));
    }
}

TEST(FramelessWindow, APressTakenByAButtonNeitherMovesTheWindowNorTheAnchor) {
    Window window;
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mousePress(window.button, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    moveWith(window.button, QPoint(40, 40), Qt::LeftButton);
    QTest::mouseRelease(window.button, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    EXPECT_EQ(window.pos(), QPoint(100, 100));
    EXPECT_EQ(window.anchor(), QPoint(5, 5));
}

TEST(FramelessWindow, ClosingHidesAndKeepsEverything) {
    Window window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.combo->setCurrentIndex(2);
    const QPoint place = window.pos();
    EXPECT_FALSE(window.close()); // the close is refused: the window only hides
    EXPECT_FALSE(window.isVisible());
    window.show();
    EXPECT_EQ(window.combo->currentIndex(), 2);
    EXPECT_EQ(window.label->text(), QStringLiteral("title"));
    EXPECT_EQ(window.pos(), place);
}

TEST(FramelessWindow, WatchedWidgetsGetNoWheelAndNoMovesTheWindowStillGetsItsWheel) {
    Window window;
    wheel(window.combo);
    EXPECT_EQ(window.combo->currentIndex(), 1);
    wheel(&window);
    EXPECT_EQ(window.wheels, 1);

    // The filter's rules in their order, on a watched widget and on the window itself.
    const QPoint at(5, 5);
    QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QWheelEvent turn(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                     false);
    Window *filter = &window;
    EXPECT_TRUE(filter->eventFilter(window.combo, &turn));
    EXPECT_TRUE(filter->eventFilter(&window, &turn));
    EXPECT_TRUE(filter->eventFilter(window.combo, &move));
    EXPECT_FALSE(filter->eventFilter(&window, &move)); // the base class's filter
    EXPECT_FALSE(filter->eventFilter(window.combo, &press));
}

} // namespace
