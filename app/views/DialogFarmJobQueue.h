// The server job queue picture: the farm's render queue as the status polls
// report it, one column per shown priority whose height counts its waiting
// jobs, the client's jobs as blocks in queue order with a tooltip each, four
// gauges (the user's jobs and slices, uploads, downloads) and a summary line.
// Rebuilt from scratch at every update and every move of the minimize
// button. GUI thread only; it asks nothing of the farm.
#pragma once

#include <QColor>
#include <QDialog>
#include <QMutex>

#include <cstdint>

#include "KivraneContainer.h"
#include "uiFramelessWindow.h"

class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QPushButton;

// The done and total counts of the four gauges.
struct QueueGauges {
    uint32_t slicesDone = 0, slicesTotal = 0;
    uint32_t uploadsRunning = 0, uploadsListed = 0;
    uint32_t downloadsRunning = 0, downloadsListed = 0;
};

// Orders two queue rows by queue position (KRV_FARM_QUEUE_ROW_POSITION): -1, 0 or 1.
int compareQueuePosition(KIV_CONTAINER *a, KIV_CONTAINER *b);

// Draws the picture of the queue status (null: none yet) into the cleared
// scene for a view of width x height pixels.
void drawFarmQueue(QGraphicsScene *scene, KIV_CONTAINER *status, int width, int height,
                   const QueueGauges &gauges);

class DialogFarmJobQueue : public FramelessWindow<QDialog> {
    Q_OBJECT

  public:
    explicit DialogFarmJobQueue(QWidget *parent = nullptr);
    ~DialogFarmJobQueue() override;

    // Takes the record (null: none came), merges it into the held one and redraws.
    void updateStatus(KIV_CONTAINER *status);
    // Rebuilds the picture from the held record and the live counters.
    void drawQueue();
    // Sets or clears the stay-on-top hint from the settings record (bit 0x8).
    void applyStayOnTop();

    KIV_CONTAINER *status() const { return status_; }
    QGraphicsScene *scene() const { return scene_; }
    QGraphicsView *graphicsView() const { return view_; }

  private slots:
    void on_pushButtonMinimize_clicked();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    QGraphicsScene *scene_;
    QGraphicsView *view_;
    QLabel *labelLogo_, *labelTitle_;
    QPushButton *minimize_;
    QMutex lock_; // guards status_ while it is merged and while the picture is drawn
    KIV_CONTAINER *status_ = nullptr;
};
