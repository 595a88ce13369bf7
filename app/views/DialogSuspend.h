// The question before jobs are suspended or resumed: the caller's question,
// for a suspend the box "Suspend job now (abort active rendering)", Yes and
// No. A frameless window that stays on top and is dragged by its surface.
// GUI thread only; it sends nothing itself.
#pragma once

#include <QDialog>

#include "uiFramelessWindow.h"

class QCheckBox;
class QLabel;

class DialogSuspend : public QDialog {
    Q_OBJECT

  public:
    // kind 3 asks about a suspend (the box shows), 5 about a resume (hidden).
    DialogSuspend(const QString &question, int kind, QWidget *parent = nullptr);

    // After exec() gave 1: whether the box was ticked.
    bool abortRendering() const { return abortRendering_; }

  private slots:
    void on_pushButtonYes_clicked();

  protected:
    void mousePressEvent(QMouseEvent *event) override { drag_.press(event); }
    void mouseMoveEvent(QMouseEvent *event) override { drag_.move(this, event); }

  private:
    QLabel *labelTitle_;
    QCheckBox *checkBox_;
    bool abortRendering_ = false;
    FramelessDrag drag_;
};
