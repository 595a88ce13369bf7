// The worker base's last hand-over (see the header): a mark the thread's
// storage drops as QThread ends the thread, after finished was emitted and
// before wait(), isRunning() or isFinished() can tell that the thread ended.
#include "uiWorkerThread.h"

#include <QEvent>
#include <QThreadStorage>

#include <mutex>

#ifdef KIV_THREAD_SANITIZER
namespace {

class FinishedHandOver {
  public:
    explicit FinishedHandOver(const WorkerThread *thread) : thread_(thread) {}
    ~FinishedHandOver() { kivThreadHandOver(thread_); }
    FinishedHandOver(const FinishedHandOver &) = delete;
    FinishedHandOver &operator=(const FinishedHandOver &) = delete;

  private:
    const WorkerThread *thread_;
};

// QThread deletes each thread's value once the thread has emitted finished.
QThreadStorage<FinishedHandOver *> finishedHandOvers;

} // namespace
#endif

WorkerThread::WorkerThread(QObject *parent) : QThread(parent) {
#ifdef KIV_THREAD_SANITIZER
    // Connected by name: a connection to a function or a lambda keeps a slot
    // object that the started thread reads as it calls it and that the
    // owner's thread frees when the connection goes (a disconnect or the
    // object's end), ordered only by QtCore's own count. By name, the call
    // goes through this class's meta-object and nothing of ours is freed.
    connect(this, SIGNAL(started()), this, SLOT(armFinishedHandOver()), Qt::DirectConnection);
#endif
}

void WorkerThread::armFinishedHandOver() {
#ifdef KIV_THREAD_SANITIZER
    finishedHandOvers.setLocalData(new FinishedHandOver(this));
#endif
}

void WorkerThread::takeOverTheEnd() {
#ifdef KIV_THREAD_SANITIZER
    // A deletion that comes while QThread still ends the thread (emitting
    // finished; the last hand-over is not made yet) waits for that end, as
    // QThread's destructor does, but before the members go.
    if (QThread::isFinished()) {
        QThread::wait();
        kivThreadTakeOver(this);
    }
#endif
}

bool WorkerThread::event(QEvent *event) {
    if (event->type() == QEvent::DeferredDelete) takeOverTheEnd();
    return QThread::event(event);
}

namespace {

// Orders a thread's end against the owner that leaves it alone, in a way
// ThreadSanitizer sees: the end is a slot of the thread itself connected by
// name (a lambda's or another object's slot would be written here and read on
// the thread, ordered only inside QtCore), and both sides take this lock.
std::mutex finishAloneLock;

} // namespace

void WorkerThread::finishAlone(std::function<void()> ended) {
    disconnect();
#ifdef KIV_THREAD_SANITIZER
    // A thread started but not yet running its slots still arms its last
    // hand-over (the disconnection above took that connection too).
    connect(this, SIGNAL(started()), this, SLOT(armFinishedHandOver()), Qt::DirectConnection);
#endif
    setParent(nullptr);
    {
        const std::lock_guard<std::mutex> lock(finishAloneLock);
        ended_ = std::move(ended);
        connect(this, SIGNAL(finished()), this, SLOT(endAlone()), Qt::DirectConnection);
    }
    // The run may end between the connection and this check: the end runs once.
    if (!isRunning()) {
        endAlone();
        takeOverTheEnd();
        delete this; // and the deletion it posted with it
    }
}

void WorkerThread::endAlone() {
    const std::lock_guard<std::mutex> lock(finishAloneLock);
    if (endedAlone_) return;
    endedAlone_ = true;
    if (ended_) ended_();
    deleteLater();
}
