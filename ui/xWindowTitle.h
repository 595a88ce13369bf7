// A window's own title bar: a caption and a close button that asks the
// window to close through sgnClose(). No window of the client uses it yet.
// GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;

class xWindowTitle : public QWidget {
    Q_OBJECT
  public:
    explicit xWindowTitle(QWidget *parent = nullptr);

  signals:
    void sgnClose();

  public slots:
    void slotCloseButtonPressed();
    void setWindowCaption(QString c);

  private:
    QLabel *m_caption;
};
