// The worker threads of the job queue views: fetching the user's job list
// from the client library's poller, and cancelling, suspending or resuming,
// re-prioritising and moving jobs between pools on the farm. Each thread
// holds the inputs of one request kind; its owner writes them on the GUI
// thread only while the thread is idle (the cancel list excepted, which has
// its own lock) and gets the outcome through its next job-list refresh: no
// thread looks at the farm's answer. A thread takes the farm's host and
// port, the CID, lease and account id from the session snapshot when its run
// begins. Destroying a thread first ends its request in flight (its transfer
// connection is aborted), then waits, so that a silent farm never holds the
// owner's destruction.
#pragma once

#include <QStringList>

#include <atomic>
#include <mutex>

#include "uiRecordHandle.h"
#include "uiRequestThread.h"

struct KIV_LIST;

// The session's farm values, as a run of the views' request threads takes them.
JobRequestThread::Farm sessionFarm();

// Emits the poller's copy of the user's jobs (empty when no poller is
// registered for the session's CID), owned by the handle: a list its
// receiver does not keep, or sent to a receiver that is gone, is freed with
// the signal.
class JobQueueThread : public JobRequestThread {
    Q_OBJECT

  public:
    JobQueueThread() : JobRequestThread(sessionFarm) {}
    ~JobQueueThread() override { finish(); }

  signals:
    void JobQueueThreadSignal(ListHandle jobList);

  protected:
    void request() override;
    // The list the run sends: the poller's jobs of the session's CID.
    virtual KIV_LIST *fetch();
};

// Cancels jobs: one job-statistics request (261) per QID, then one cancel
// (257, "User cancel") per batch, then the signal once.
class CancelJobThread : public JobRequestThread {
    Q_OBJECT

  public:
    CancelJobThread();
    ~CancelJobThread() override { finish(); }
    // Appends QIDs and starts the thread unless it runs. A run takes what is
    // appended meanwhile as a further batch; QIDs that come after its last
    // look start it again once it ended. GUI thread.
    void cancel(const QStringList &qids);
    QStringList pending() const;

  signals:
    void CancelJobThreadSignal();

  protected:
    void request() override;

  private:
    QStringList takeBatch();
    void startAgainIfPending();

    mutable std::mutex lock_; // guards qidList_: the GUI thread appends, run() drains
    QStringList qidList_;
};

// Sets the render state (297) of the jobs: 3 suspend, 5 resume. No signal.
class JobStateThread : public JobRequestThread {
    Q_OBJECT

  public:
    JobStateThread() : JobRequestThread(sessionFarm) {}
    ~JobStateThread() override { finish(); }

    int state = 0;
    QStringList qidList;
    bool abortRendering = false;

  protected:
    void request() override;
};

// Sets the jobs' render queue (298); the list is emptied after the run.
class JobPriorityThread : public JobRequestThread {
    Q_OBJECT

  public:
    JobPriorityThread() : JobRequestThread(sessionFarm) {}
    ~JobPriorityThread() override { finish(); }

    int priority = 0;
    QStringList qidList;

  signals:
    void JobPriorityThreadSignal();

  protected:
    void request() override;
};

// Sets the jobs' render pools (579, the names joined with ","); the list is
// emptied after the run, the pools kept.
class JobPoolThread : public JobRequestThread {
    Q_OBJECT

  public:
    JobPoolThread() : JobRequestThread(sessionFarm) {}
    ~JobPoolThread() override { finish(); }

    QString pools;
    QStringList qidList;

  signals:
    void JobPoolSignal();

  protected:
    void request() override;
};
