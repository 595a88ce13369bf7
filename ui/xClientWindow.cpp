/*
 * slotClose() looks only at the direct parent to choose which window it closes.
 */
#include "xClientWindow.h"

#include <QMdiSubWindow>

xClientWindow::xClientWindow(QWidget *parent) : QWidget(parent) {}

void xClientWindow::slotClose() {
    if (auto *subWindow = qobject_cast<QMdiSubWindow *>(parentWidget())) {
        subWindow->close();
    } else {
        close();
    }
}
