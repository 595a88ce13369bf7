// The client's one main window: the owner of everything that lives as long as
// the program. Its constructor is the start-up sequence.
#pragma once

#include <QMainWindow>

class CLockInsance;

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

  private:
    CLockInsance *instanceGuard_ = nullptr;
};
