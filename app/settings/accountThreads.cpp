/*
 * Runs the farm requests of the account and password windows on worker threads. Host, port and
 * arguments are copied in before the start, and each run makes one request and emits its outcome
 * as a signal.
 */
#include "settings/accountThreads.h"

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "cloudApiRequests.h"
#include "session/appSessionState.h"
#include "session/passwordDigest.h"

void RenderAccountThread::setRequest(const QByteArray &host, int port, const QByteArray &cid) {
    host_ = host;
    port_ = port;
    cid_ = cid;
}

void RenderAccountThread::run() {
    const KivThreadRunEnd runEnd(this);
    const RecordHandle reply(
        krvCloudRenderAccountList(host_.isEmpty() ? nullptr : host_.constData(), port_, cid_.constData()));
    handOver();
    emit RenderAccountThreadSignal(reply);
}

void LeaseListThread::setRequest(const QByteArray &host, int port, const QByteArray &cid) {
    host_ = host;
    port_ = port;
    cid_ = cid;
}

void LeaseListThread::run() {
    const KivThreadRunEnd runEnd(this);
    const ListHandle reply(
        krvCloudLeaseList(host_.isEmpty() ? nullptr : host_.constData(), port_, cid_.constData()));
    handOver();
    emit LeaseListSignal(reply);
}

void AccountRequestThread::run() {
    const KivThreadRunEnd runEnd(this);
    // A start without any work set still sends a status, so the waiting window gets an answer.
    emit AccountRequestSignal(work_ ? work_() : KRV_CLOUD_STATUS_NO_CONNECTION);
}

void AccountRequestThread::setRecordRequest(KRV_CLOUD_STATUS (*request)(const char *, int, KIV_CONTAINER *),
                                            KIV_CONTAINER *record) {
    const auto session = sessionState();
    const QByteArray host = session->farmHost.toUtf8();
    const int port = session->farmPort;
    // Session values are read on the calling thread and captured by value. The work destroys the
    // record after sending it, so each call serves a single start; a repeat needs a new record.
    setWork([request, record, host, port]() {
        const KRV_CLOUD_STATUS status = request(host.isEmpty() ? nullptr : host.constData(), port, record);
        destroyAccountRecord(record);
        return status;
    });
}
