#include "settings/accountThreads.h"

#include <atomic>
#include <memory>

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "cloudApiRequests.h"
#include "session/appSessionState.h"
#include "session/passwordDigest.h"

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

RenderAccountThread::~RenderAccountThread() {
    wait();
    kivContainerDestroy(reply_, __FILE__, __LINE__);
}

void RenderAccountThread::setRequest(const QByteArray &host, int port, const QByteArray &cid) {
    host_ = host;
    port_ = port;
    cid_ = cid;
}

void RenderAccountThread::taken() {
    takeOver();
    reply_ = nullptr;
}

void RenderAccountThread::run() {
    const KivThreadRunEnd runEnd(this);
    KIV_CONTAINER *reply =
        krvCloudRenderAccountList(host_.isEmpty() ? nullptr : host_.constData(), port_, cid_.constData());
    reply_ = reply;
    handOver();
    emit RenderAccountThreadSignal(reply);
}

LeaseListThread::~LeaseListThread() {
    wait();
    kivContainerListDestroy(reply_, __FILE__, __LINE__);
}

void LeaseListThread::setRequest(const QByteArray &host, int port, const QByteArray &cid) {
    host_ = host;
    port_ = port;
    cid_ = cid;
}

void LeaseListThread::taken() {
    takeOver();
    reply_ = nullptr;
}

void LeaseListThread::run() {
    const KivThreadRunEnd runEnd(this);
    KIV_LIST *reply =
        krvCloudLeaseList(host_.isEmpty() ? nullptr : host_.constData(), port_, cid_.constData());
    reply_ = reply;
    handOver();
    emit LeaseListSignal(reply);
}

void AccountRequestThread::run() {
    const KivThreadRunEnd runEnd(this);
    emit AccountRequestSignal(work_ ? work_() : KRV_CLOUD_STATUS_NO_CONNECTION);
}

void AccountRequestThread::setRecordRequest(KRV_CLOUD_STATUS (*request)(const char *, int, KIV_CONTAINER *),
                                            KIV_CONTAINER *record) {
    const auto session = sessionState();
    const QByteArray host = session->farmHost.toUtf8();
    const int port = session->farmPort;
    setWork([request, record, host, port]() {
        const KRV_CLOUD_STATUS status = request(host.isEmpty() ? nullptr : host.constData(), port, record);
        destroyAccountRecord(record);
        return status;
    });
}
