/*
 * Carries actions on jobs to the farm from worker threads. A run enters through request(), reads
 * the farm's values through farm(), joins the QIDs with commas and hands both to the client
 * library. The list fetch differs: it asks by CID alone and passes the result on in a signal.
 * Cancelling keeps its QIDs behind a lock and drains them in batches, because they may arrive
 * while a run is under way.
 */
#include "views/jobQueueThreads.h"

#include "KivraneContainer.h"
#include "KivraneTime.h"
#include "api/cloudApiJobSubmit.h"
#include "api/cloudApiJobPoller.h"
#include "cloudApiRequests.h"
#include "session/appSessionState.h"
#include "cloudApiTransfer.h"

namespace {

const char kCancelReason[] = "User cancel";

} // namespace

// The values all come from one snapshot, held by the shared pointer while they are copied, so a
// session change cannot pair an old host with a new CID.
JobRequestThread::Farm sessionFarm() {
    const std::shared_ptr<const SessionValues> state = sessionState();
    JobRequestThread::Farm farm;
    farm.host = state->farmHost.toUtf8();
    farm.port = state->farmPort;
    farm.cid = state->cid.toUtf8();
    farm.lid = state->lid.toUtf8();
    farm.zrp = state->zrp.toUtf8();
    return farm;
}

// ---- JobQueueThread -------------------------------------------------------------

KIV_LIST *JobQueueThread::fetch() {
    return krvCloudJobQueueGet(farm().cid.constData());
}

void JobQueueThread::request() {
    ListHandle jobList(fetch());
    handOver();
    emit JobQueueThreadSignal(jobList);
}

// ---- CancelJobThread -----------------------------------------------------------

CancelJobThread::CancelJobThread() : JobRequestThread(sessionFarm) {
    // A run that ended just before QIDs came leaves them waiting: take them now.
    connect(this, &QThread::finished, this, &CancelJobThread::startAgainIfPending, Qt::QueuedConnection);
}

void CancelJobThread::cancel(const QStringList &qids) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        qidList_ += qids;
    }
    if (!isRunning()) start(QThread::InheritPriority);
}

QStringList CancelJobThread::pending() const {
    std::lock_guard<std::mutex> hold(lock_);
    return qidList_;
}

QStringList CancelJobThread::takeBatch() {
    std::lock_guard<std::mutex> hold(lock_);
    QStringList batch;
    // The swap empties the shared list under the lock, and the farm is called after its release,
    // so cancel() on the GUI thread does not wait for a request.
    batch.swap(qidList_);
    return batch;
}

void CancelJobThread::startAgainIfPending() {
    wait(); // the run is past its end; this returns at once
    if (!pending().isEmpty()) start(QThread::InheritPriority);
}

void CancelJobThread::request() {
    // With a and b queued and c appended during their requests, the run asks statistics for a and
    // b, cancels "a,b", then asks for c and cancels "c".
    for (QStringList batch = takeBatch(); !batch.isEmpty(); batch = takeBatch()) {
        const Farm at = farm();
        for (const QString &qid : batch) {
            krvCloudJobStatisticsRequest(at.hostName(), at.port, qid.toUtf8().constData(), nullptr,
                                         at.lid.constData(), at.cid.constData(), at.zrp.constData(), 1);
            kivSleepMs(1);
        }
        krvCloudJobsCancel(at.hostName(), at.port, batch.join(QLatin1Char(',')).toUtf8().constData(),
                           kCancelReason);
    }
    emit CancelJobThreadSignal();
}

// ---- JobStateThread, JobPriorityThread, JobPoolThread ----------------------------

void JobStateThread::request() {
    const Farm at = farm();
    krvCloudJobStateChange(at.hostName(), at.port, qidList.join(QLatin1Char(',')).toUtf8().constData(), state,
                           abortRendering ? 1 : 0);
}

void JobPriorityThread::request() {
    const Farm at = farm();
    krvCloudJobPriorityChange(at.hostName(), at.port, qidList.join(QLatin1Char(',')).toUtf8().constData(),
                              uint32_t(priority));
    emit JobPriorityThreadSignal();
    // The signal goes out before this clear and before the thread ends, so the owner refills the
    // list once the thread is idle, not on the signal alone.
    qidList.clear();
}

void JobPoolThread::request() {
    const Farm at = farm();
    krvCloudJobPoolChange(at.hostName(), at.port, qidList.join(QLatin1Char(',')).toUtf8().constData(),
                          pools.toUtf8().constData());
    emit JobPoolSignal();
    qidList.clear();
}
