// The shared handling of the farm views' frameless windows: the drag by the
// window's surface, the close that only hides, and the event filter that keeps
// the wheel and mouse moves away from the widgets a window watches. GUI
// thread only; nothing here is stored beyond a window's drag anchor.
#pragma once

#include <QCloseEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QPoint>
#include <QWidget>

// A window's drag anchor: where the last press reached it, in its own
// coordinates. A window that keeps its own handlers calls these from them.
class FramelessDrag {
  public:
    // Every press that reaches the window sets the anchor, whatever the button.
    void press(const QMouseEvent *event) { anchor_ = event->pos(); }
    // With the left button held the window follows the pointer, which stays
    // over the same point of the window.
    void move(QWidget *window, const QMouseEvent *event) const {
        if (event->buttons() & Qt::LeftButton) window->move(window->pos() + event->pos() - anchor_);
    }
    QPoint anchor() const { return anchor_; }

  private:
    QPoint anchor_;
};

// The four shared handlers on a window class (QDialog or QMainWindow).
template <class Base> class FramelessWindow : public Base {
  public:
    using Base::Base;

  protected:
    void mousePressEvent(QMouseEvent *event) override { drag_.press(event); }
    void mouseMoveEvent(QMouseEvent *event) override { drag_.move(this, event); }
    // Hides instead of closing, so the window and its contents come back
    // unchanged at the next show. Saves nothing.
    void closeEvent(QCloseEvent *event) override {
        if (!event) return;
        this->hide();
        event->ignore();
    }
    // On the widgets the window watches the wheel never scrolls or changes a
    // value and mouse moves are never delivered; the window's own events go to
    // the base class's filter.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Wheel) return true;
        if (watched == this) return Base::eventFilter(watched, event);
        return event->type() == QEvent::MouseMove;
    }

    FramelessDrag drag_;
};
