// The action bar's buttons and rows; see xActionBar.h.
#include "xActionBar.h"

#include <QAction>
#include <QActionEvent>
#include <QToolButton>

#include <algorithm>

xActionBar::xActionBar(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QToolButton *xActionBar::button(const QAction *action) const {
    for (QToolButton *button : buttons_)
        if (button->defaultAction() == action) return button;
    return nullptr;
}

int xActionBar::layOut(int width, bool apply) const {
    int x = 0, y = 0, rowHeight = 0;
    for (QToolButton *button : buttons_) {
        const QAction *action = button->defaultAction();
        if (!action || !action->isVisible()) continue;
        const QSize size = button->sizeHint();
        // A button wider than the bar still gets a row of its own.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += rowHeight;
            rowHeight = 0;
        }
        if (apply) button->setGeometry(x, y, size.width(), size.height());
        x += size.width();
        rowHeight = std::max(rowHeight, size.height());
    }
    return y + rowHeight;
}

int xActionBar::heightForWidth(int width) const {
    return layOut(width, false);
}

QSize xActionBar::sizeHint() const {
    // Every action in one row, when the window is that wide.
    int width = 0;
    for (QToolButton *button : buttons_)
        if (button->defaultAction() && button->defaultAction()->isVisible())
            width += button->sizeHint().width();
    return QSize(width, layOut(width, false));
}

QSize xActionBar::minimumSizeHint() const {
    // As narrow as the widest button, as low as one row: the height a width
    // needs is heightForWidth's answer, which layouts take above this one.
    QSize size;
    for (QToolButton *button : buttons_)
        if (button->defaultAction() && button->defaultAction()->isVisible())
            size = size.expandedTo(button->sizeHint());
    return size;
}

void xActionBar::actionEvent(QActionEvent *event) {
    QAction *action = event->action();
    switch (event->type()) {
    case QEvent::ActionAdded: {
        auto *added = new QToolButton(this);
        added->setObjectName(action->objectName());
        added->setAutoRaise(true);
        added->setToolButtonStyle(Qt::ToolButtonTextOnly);
        added->setFocusPolicy(Qt::NoFocus);
        added->setDefaultAction(action);
        const int at = event->before() ? buttons_.indexOf(button(event->before())) : -1;
        buttons_.insert(at < 0 ? buttons_.size() : at, added);
        break;
    }
    case QEvent::ActionRemoved:
        if (QToolButton *removed = button(action)) {
            buttons_.removeOne(removed);
            delete removed;
        }
        break;
    default: // QEvent::ActionChanged: a text or a visibility
        break;
    }
    relayout();
}

void xActionBar::resizeEvent(QResizeEvent *) {
    relayout();
}

void xActionBar::relayout() {
    for (QToolButton *button : buttons_)
        button->setVisible(button->defaultAction() && button->defaultAction()->isVisible());
    const int height = layOut(width(), true);
    updateGeometry();
    if (height != height_) {
        height_ = height;
        emit rowsChanged(height);
    }
}
