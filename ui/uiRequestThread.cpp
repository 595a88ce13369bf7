/*
 * Ties a thread's run to one request scope that lives as long as the thread object, so that
 * aborting the scope reaches the run from outside.
 */
#include "uiRequestThread.h"

#include "cloudApiTransfer.h"

void letWorkerFinishAlone(WorkerThread *worker, std::function<void()> ended) {
    if (worker) worker->finishAlone(std::move(ended));
}

JobRequestThread::JobRequestThread(FarmSource source)
    : source_(source), scope_(krvCloudRequestScopeCreate()) {}

JobRequestThread::~JobRequestThread() {
    // The run uses the scope, so it must have ended before the scope is freed.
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
