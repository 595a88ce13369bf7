// Passes the key presses of a table view on as a signal, without consuming
// them: the view still handles every key itself.
#pragma once

#include <QObject>

class QEvent;
class QKeyEvent;

class MenuEventFilter : public QObject {
    Q_OBJECT
  public:
    explicit MenuEventFilter(QObject *parent = nullptr) : QObject(parent) {}

  signals:
    void KeyEvent(QKeyEvent *keyEvent);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
