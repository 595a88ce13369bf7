#include "uiRequestThread.h"

#include <atomic>
#include <memory>

#include "cloudApiTransfer.h"

void letWorkerFinishAlone(QThread *worker, std::function<void()> ended) {
    if (!worker) return;
    worker->disconnect();
    worker->setParent(nullptr);
    // The run may end between the connection and the check below: once only.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto endOnce = [done, ended] {
        if (ended && !done->exchange(true)) ended();
    };
    QObject::connect(worker, &QThread::finished, worker, endOnce, Qt::DirectConnection);
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    if (!worker->isRunning()) {
        kivThreadTakeOver(worker); // the worker marks its own address, which is its QThread's
        endOnce();
        delete worker;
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
