/*
 * Puts up to two path questions to the farm, one after the other on the worker thread, and reports
 * both answers in a single signal. setRequest stores the input that run() reads, so it has to come
 * before start().
 */
#include "serverPathCheck.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "KivraneCStore.h"
#include "cloudApiRequests.h"

bool serverPathExists(const QString &host, uint16_t port, const QString &path) {
    if (host.isEmpty() || path.isEmpty()) return false;
    KivraneCStore store;
    // The toUtf8() temporaries live until this whole call has returned, which keeps both pointers
    // valid during the request.
    const char *reply =
        krvCloudServerPathCheck(host.toUtf8().constData(), port, path.toUtf8().constData(), &store);
    if (!reply) return false;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(reply));
    // A missing "exists", or one that is not a JSON boolean, counts as false.
    return document.isObject() && document.object().value(QStringLiteral("exists")).toBool(false);
}

ServerPathCheckThread::ServerPathCheckThread(QObject *parent) : WorkerThread(parent) {
    setObjectName(QStringLiteral("ServerPathCheckThread"));
}

void ServerPathCheckThread::setRequest(TEMPLATE_ID templateId, const QString &host, uint16_t port,
                                       const QString &projectFolder, const QString &outputFolder) {
    templateId_ = templateId;
    host_ = host;
    port_ = port;
    projectFolder_ = projectFolder;
    outputFolder_ = outputFolder;
}

void ServerPathCheckThread::run() {
    const KivThreadRunEnd runEnd(this);
    bool project = false;
    bool output = false;
    // Other templates send no request and report false for both folders.
    if (templateId_ ==
        TEMPLATE_ID(KRV_TEMPLATE_MAYA)) { // only Maya renders from and delivers to farm storage
        project = serverPathExists(host_, port_, projectFolder_);
        output = serverPathExists(host_, port_, outputFolder_);
    }
    emit ServerPathCheckSignal(project, output);
}
