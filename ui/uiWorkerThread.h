// The base of the GUI layers' worker threads: a QThread whose hand-overs to
// its owner ThreadSanitizer can see. QThread's own order (wait(), isRunning(),
// isFinished(), finished) lives in QtCore, which is not built for the
// sanitizer; here each of them, when it tells that the run is over, takes over
// what the run wrote (see KivraneHandOver.h). A subclass's run() begins with
// `const KivThreadRunEnd runEnd(this);`; a result handed to the owner while
// the run goes on is handed with handOver() just before the signal that
// carries it, and taken with takeOver() where the owner takes it. QThread
// still uses the object after run() returns: emitting finished reads it and
// calls the slots connected directly, on the worker's thread. So the thread
// hands over once more when QThread is done with finished, and the object's
// destruction takes over, so that freeing it is ordered after those reads. No
// lock, no wait and no behaviour of its own: in other builds it is a QThread.
#pragma once

#include <QDeadlineTimer>
#include <QThread>

#include <functional>

#include "KivraneHandOver.h"

class WorkerThread : public QThread {
    Q_OBJECT

  public:
    explicit WorkerThread(QObject *parent = nullptr);
    // A thread object is destroyed only once its thread has ended (QThread's rule).
    ~WorkerThread() override { kivThreadTakeOver(this); }

    // QThread's, with the take-over once they tell that the run has ended.
    bool wait(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever)) {
        return tookOver(QThread::wait(deadline));
    }
    bool wait(unsigned long ms) { return tookOver(QThread::wait(ms)); }
    bool isRunning() const { return !tookOver(!QThread::isRunning()); }
    bool isFinished() const { return tookOver(QThread::isFinished()); }

    // The owner has the result the run handed over (its signal came).
    void takeOver() const { kivThreadTakeOver(this); }

    // Leaves the thread to end alone (see letWorkerFinishAlone): its
    // connections go, and it is deleted now when it is not running, else on
    // the GUI thread once its run ends; `ended` runs once after that run.
    void finishAlone(std::function<void()> ended);

  protected:
    // The run hands what it wrote so far to the owner: just before the signal.
    void handOver() const { kivThreadHandOver(this); }
    // A worker deleted later (connected to its own finished, or left alone)
    // takes its end over before a subclass's members go: QThread's
    // destructor, which waits for a thread still emitting finished, runs
    // only after them.
    bool event(QEvent *event) override;

  private slots:
    // On the started thread, before run(): arms the last hand-over.
    void armFinishedHandOver();
    // As a thread left alone emits finished, on its own thread.
    void endAlone();

  private:
    // Of a thread left alone, under one lock both sides take.
    std::function<void()> ended_;
    bool endedAlone_ = false;

    // Under ThreadSanitizer: a thread still ending is waited for and its end taken over.
    void takeOverTheEnd();

    bool tookOver(bool ended) const {
        if (ended) kivThreadTakeOver(this);
        return ended;
    }
};
