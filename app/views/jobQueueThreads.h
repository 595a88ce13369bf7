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

#include <QSet>
#include <QStringList>

#include <atomic>
#include <mutex>

#include "uiWorkerThread.h"

struct KIV_LIST;
struct KRV_REQUEST_SCOPE;

// What all five share: the request scope that ends a request in flight.
class JobRequestThread : public WorkerThread {
    Q_OBJECT

  public:
    ~JobRequestThread() override;
    // Ends the request in flight and every later one of this thread; the
    // thread object is then only good for destruction. Any thread.
    void stopRequests();

  protected:
    JobRequestThread();
    // Each concrete thread's destructor calls this first: stop, then wait.
    void finish();
    // The session values a run uses, taken when it begins.
    struct Farm {
        QByteArray host, cid, lid, zrp;
        int port = 0;
        // A null host when logged out, so that every request returns at once.
        const char *hostName() const { return host.isEmpty() ? nullptr : host.constData(); }
    };
    static Farm farm();
    void run() final;
    virtual void request() = 0;

  private:
    KRV_REQUEST_SCOPE *scope_;
};

// Emits the poller's copy of the user's jobs (null when no poller is
// registered for the session's CID). The receiver owns the list once it took
// it with take(); a list nobody took is freed with the next run's list or
// with the thread, so a list sent to a receiver that is gone is not lost.
class JobQueueThread : public JobRequestThread {
    Q_OBJECT

  public:
    ~JobQueueThread() override;
    // True when the list is the receiver's from now on (null and lists this
    // thread never sent are); false when it was freed meanwhile and must not
    // be touched.
    bool take(KIV_LIST *jobList);

  signals:
    void JobQueueThreadSignal(KIV_LIST *jobList);

  protected:
    void request() override;
    // The list the run sends: the poller's jobs of the session's CID.
    virtual KIV_LIST *fetch();

  private:
    std::mutex lock_;             // guards pending_ and dropped_
    KIV_LIST *pending_ = nullptr; // the last list sent and not yet taken
    QSet<KIV_LIST *> dropped_;    // lists sent, never taken and freed; their signals may still come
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
    ~JobPoolThread() override { finish(); }

    QString pools;
    QStringList qidList;

  signals:
    void JobPoolSignal();

  protected:
    void request() override;
};
