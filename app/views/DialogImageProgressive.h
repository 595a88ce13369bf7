// The image the farm is rendering, refreshed every 15 clock seconds: a
// slice's progressive image (mode 0, 322) or a job's tile-render preview
// (mode 1, 324), scaled to fit and centred on black. The request runs on the
// window's worker, which decodes the image and hands it over by a queued
// signal; only the GUI thread sets it on the image area. Closing the window
// ends a request in flight first, so a silent farm never holds the close.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QString>

#include <cstdint>

#include "views/jobQueueThreads.h"

class ClockTimer;
class xImageWindow;
struct KIV_CONTAINER;

// One image request: emits the decoded image (null when the reply had none
// or its bytes do not decode), nothing when no reply came.
class ProgressiveImageThread : public JobRequestThread {
    Q_OBJECT

  public:
    ProgressiveImageThread() : JobRequestThread(sessionFarm) {}
    ~ProgressiveImageThread() override { finish(); }

    int mode = 0;
    QString qid, reference;

  signals:
    void ProgressiveImageThreadSignal(QImage image);

  protected:
    void request() override;
};

class DialogImageProgressive : public QDialog {
    Q_OBJECT

  public:
    // The slice record (mode 0) or the job's row (mode 1) is read here only.
    DialogImageProgressive(uint32_t templateId, int mode, KIV_CONTAINER *record, QWidget *parent = nullptr);
    ~DialogImageProgressive() override;

    ProgressiveImageThread &imageThread() { return thread_; }
    xImageWindow *imageArea() const { return imageArea_; }

  public slots:
    void ProgressiveImageThreadSlot(const QImage &image);
    void UpdateView();

  protected:
    // Only a left-button press without a modifier key starts a drag.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    int mode_;
    QString qid_, reference_;
    ClockTimer *timer_;
    xImageWindow *imageArea_ = nullptr;
    QPoint anchor_;
    bool dragging_ = false;
    ProgressiveImageThread thread_;
};
