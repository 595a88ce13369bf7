/*
 * Runs the client: vantorelMain returns 0 at once when given any argument, and otherwise keeps the
 * event loop going even after the last window has closed.
 */
#include "appStart.h"

#include <QApplication>

#include "mainWindow.h"

struct CLockInsance::Lock {};

CLockInsance::CLockInsance() = default;

CLockInsance::~CLockInsance() {
    delete lock_;
}

bool CLockInsance::tryAcquire() {
    return true;
}

void applicationInitialise() {}

void installCrashHandler() {}

int vantorelMain(int argc, char **argv) {
    if (argc != 1) return 0;
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    MainWindow window;
    installCrashHandler();
    return QApplication::exec();
}
