/*
 * Emits KeyEvent during the filter call; receivers must not keep the pointer.
 */
#include "MenuEventFilter.h"

#include <QKeyEvent>

bool MenuEventFilter::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress) emit KeyEvent(static_cast<QKeyEvent *>(event));
    return QObject::eventFilter(watched, event);
}
