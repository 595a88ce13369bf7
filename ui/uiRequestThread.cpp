#include "uiRequestThread.h"

#include <mutex>

#include "cloudApiTransfer.h"

namespace {

// Orders a worker's end against the window that leaves it alone, in a way
// ThreadSanitizer sees: the end is connected by name (a slot object of a
// lambda or a member pointer would be written here and read on the worker's
// thread, ordered only inside QtCore), and both sides take one lock of ours.
std::mutex finishAloneLock;

} // namespace

WorkerEnd::WorkerEnd(QThread *worker, std::function<void()> ended)
    : QObject(worker), ended_(std::move(ended)) {}

void WorkerEnd::end() {
    const std::lock_guard<std::mutex> lock(finishAloneLock);
    if (done_) return;
    done_ = true;
    if (ended_) ended_();
    parent()->deleteLater();
}

void letWorkerFinishAlone(QThread *worker, std::function<void()> ended) {
    if (!worker) return;
    worker->disconnect();
    worker->setParent(nullptr);
    WorkerEnd *end = nullptr;
    {
        const std::lock_guard<std::mutex> lock(finishAloneLock);
        end = new WorkerEnd(worker, std::move(ended));
        QObject::connect(worker, SIGNAL(finished()), end, SLOT(end()), Qt::DirectConnection);
    }
    // The run may end between the connection and this check: the end runs once.
    if (!worker->isRunning()) {
        kivThreadTakeOver(worker); // the worker marks its own address, which is its QThread's
        end->end();
        delete worker; // and a deletion it posted with it
    }
}

JobRequestThread::JobRequestThread(FarmSource source)
    : source_(source), scope_(krvCloudRequestScopeCreate()) {}

JobRequestThread::~JobRequestThread() {
    finish();
    krvCloudRequestScopeFree(scope_);
}

void JobRequestThread::stopRequests() {
    krvCloudRequestScopeAbort(scope_);
}

void JobRequestThread::finish() {
    stopRequests();
    wait();
}

void JobRequestThread::run() {
    const KivThreadRunEnd runEnd(this);
    krvCloudRequestScopeBind(scope_);
    request();
    krvCloudRequestScopeBind(nullptr);
}
