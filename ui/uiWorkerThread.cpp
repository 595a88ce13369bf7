// The worker base's last hand-over (see the header): a mark the thread's
// storage drops as QThread ends the thread, after finished was emitted and
// before wait(), isRunning() or isFinished() can tell that the thread ended.
#include "uiWorkerThread.h"

#include <QThreadStorage>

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
    // On the started thread, before run().
    connect(
        this, &QThread::started, this, [this] { finishedHandOvers.setLocalData(new FinishedHandOver(this)); },
        Qt::DirectConnection);
#endif
}
