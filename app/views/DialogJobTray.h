// The job tray: a narrow window that stays on top with one compact item per
// job of the user (application icon, job id, state, progress, and the cancel,
// slices, suspend and folder buttons), a preview picture and frame slider once
// the farm sends frames, which play through once after each new picture. GUI
// thread only: the pictures are decoded here, the auto-play thread only names
// frames by a queued signal, and the cancel and state requests run on the job
// request threads, which the tray ends before it goes, so that a silent farm
// never holds its destruction.
#pragma once

#include <QDialog>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPixmap>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <vector>

#include "uiWorkerThread.h"
#include "uiFramelessWindow.h"
#include "views/jobQueueThreads.h"

class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSlider;
struct KIV_CONTAINER;

// Names each frame of the queued ranges in turn, one every 40 ms of the
// process clock, by its signal; a job has at most one range waiting.
class ImageAutoPlayThread : public WorkerThread {
    Q_OBJECT

  public:
    ~ImageAutoPlayThread() override;
    // Queues the range unless one of the job waits, and starts the thread
    // unless it runs. GUI thread.
    void play(const QString &jobId, int first, int last);
    // Ends the sweep at its next step and drops what waits; then waits. Any thread but its own.
    void stop();
    int waiting() const;

  signals:
    void ImageAutoPlaySignal(QString jobId, int frame);

  protected:
    void run() override;
    // Called by run() after its last look at the queue, just before it
    // returns: the moment a play() finds isRunning() true and no run to
    // take its range. Does nothing; tests hold the run there.
    virtual void runEnded() {}

  private:
    struct AutoPlayRange {
        QString jobId;
        int first = 0, last = 0;
    };
    // Plays the queue until it is empty or a stop; `hold` holds lock_ on entry and return.
    void sweep(std::unique_lock<std::mutex> &hold);

    // guards queue_, stopping_ and running_: the GUI thread appends and stops, run() takes
    mutable std::mutex lock_;
    std::condition_variable stopped_; // wakes a step's wait when stopping_ is set
    QList<AutoPlayRange> queue_;
    bool stopping_ = false;
    bool running_ = false; // a run was started and has not yet taken its last look
};

// One job's item.
struct JobTrayItem {
    uint32_t templateId = 0;
    QString qid, jobId, outputFolder;
    uint32_t state = 0, renderState = 0, coloredRenderState = 14;
    uint32_t renderPercent = 0, transferPercent = 0;
    uint32_t lowestFrame = 0xFFFF;
    uint32_t numSlices = 0;
    bool hidePreview = false;
    QLabel *icon = nullptr, *label = nullptr, *preview = nullptr, *stateLabel = nullptr;
    QPushButton *cancel = nullptr, *slices = nullptr, *suspend = nullptr, *folder = nullptr;
    QSlider *slider = nullptr;
    QProgressBar *progress = nullptr;
};

class DialogJobTray : public QDialog {
    Q_OBJECT

  public:
    explicit DialogJobTray(QWidget *parent = nullptr);
    ~DialogJobTray() override;

    // Brings the items in line with the jobs (null changes nothing); takes
    // and frees the records.
    void updateJobs(std::vector<KIV_CONTAINER *> jobs);
    // Stores and shows one preview frame of a job; the bytes stay the caller's.
    void addPreviewImage(const QString &jobId, int frame, const unsigned char *bytes, int count);
    // The darker look when Unreal Engine is the only application with a plug-in session.
    void applyHostStyle();

    // For tests.
    const JobTrayItem *item(const QString &jobId) const { return items_.value(jobId); }
    QStringList jobIds() const { return items_.keys(); }
    QPixmap storedPreview(const QString &jobId, int frame) const {
        return previews_.value(jobId).value(frame);
    }
    int storedPreviewCount(const QString &jobId) const { return previews_.value(jobId).size(); }
    QGridLayout *itemGrid() const { return grid_; }
    CancelJobThread &cancelThread() { return cancelThread_; }
    JobStateThread &stateThread() { return stateThread_; }
    ImageAutoPlayThread &autoPlayThread() { return autoPlay_; }

  public slots:
    void buttonClicked(bool checked = false);
    void sliderMoved(int pos);
    void ImageAutoPlaySlot(QString jobId, int frame);

  protected:
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override { drag_.press(event); }
    void mouseMoveEvent(QMouseEvent *event) override { drag_.move(this, event); }

  private:
    struct StateRequest {
        QString qid;
        int state = 0;
        bool abortRendering = false;
    };
    void addJobItem(const QString &jobId);
    void refreshJobItem(const QString &jobId);
    void removeJobItem(const QString &jobId);
    void askCancel(JobTrayItem *item);
    void openSlices(JobTrayItem *item);
    void askSuspend(JobTrayItem *item);
    void startNextState();
    void stateThreadEnded();

    QScrollArea *scroll_;
    QGridLayout *grid_;
    int row_ = 0;
    QMap<QString, JobTrayItem *> items_; // by job id, owned
    QHash<QObject *, JobTrayItem *> cancelButtons_, slicesButtons_, suspendButtons_, folderButtons_, sliders_;
    QMap<QString, QMap<int, QPixmap>> previews_; // by job id, then frame; scaled to 330 wide
    QMutex lock_; // held through updateJobs and addPreviewImage; never taken twice by one thread
    // Suspends and resumes confirmed while the state thread runs: each goes
    // alone, in order, once the one before has ended.
    QList<StateRequest> pendingStates_;
    CancelJobThread cancelThread_;
    JobStateThread stateThread_;
    ImageAutoPlayThread autoPlay_;
    FramelessDrag drag_;
};
