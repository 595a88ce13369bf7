// A client window that may live inside a multi-document area: slotClose()
// closes the enclosing sub-window, or the window itself when it stands alone.
// No window of the client uses it yet. GUI thread only.
#pragma once

#include <QWidget>

class xClientWindow : public QWidget {
    Q_OBJECT
  public:
    explicit xClientWindow(QWidget *parent = nullptr);

  public slots:
    void slotClose();
};
