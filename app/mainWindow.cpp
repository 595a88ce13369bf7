/*
 * Start-up runs only once the instance guard is acquired; otherwise the process exits with code 0.
 */
#include "mainWindow.h"

#include <cstdlib>

#include "appStart.h"

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent) {
    instanceGuard_ = new CLockInsance;
    if (!instanceGuard_->tryAcquire()) std::exit(0);
    applicationInitialise();
}

MainWindow::~MainWindow() {
    delete instanceGuard_;
}
