#include "PluginTestClient.h"

#include <QJsonDocument>
#include <QTest>

#include "KivraneJsonScan.h"

namespace kivtest {

namespace {

// Real time a reply or a connection may take on a loaded machine; a wait
// ends as soon as what it waits for has come.
constexpr int kPluginReplyMs = 30000;

} // namespace

QList<QJsonObject> jsonObjectsIn(QByteArray bytes) {
    QList<QJsonObject> objects;
    for (;;) {
        KIV_JSON_SCAN scan;
        kivJsonScanReset(&scan);
        const ptrdiff_t end = kivJsonScanFeed(&scan, bytes.constData(), size_t(bytes.size()));
        if (end <= 0) return objects;
        objects << QJsonDocument::fromJson(bytes.left(int(end))).object();
        bytes.remove(0, int(end));
    }
}

PluginTestClient::PluginTestClient(uint16_t port, const QHostAddress &host) {
    socket_.connectToHost(host, port);
    // connected() tells the test how the attempt ended.
    (void)QTest::qWaitFor(
        [&] {
            return socket_.state() != QAbstractSocket::HostLookupState &&
                   socket_.state() != QAbstractSocket::ConnectingState;
        },
        kPluginReplyMs);
}

const QByteArray &PluginTestClient::received() {
    received_ += socket_.readAll();
    return received_;
}

QList<QJsonObject> PluginTestClient::replies(int count) {
    // The caller checks how many came.
    (void)QTest::qWaitFor(
        [&] {
            return jsonObjectsIn(received()).size() >= count ||
                   socket_.state() != QAbstractSocket::ConnectedState;
        },
        kPluginReplyMs);
    return jsonObjectsIn(received());
}

QJsonObject PluginTestClient::ask(const QJsonObject &request) {
    const int before = jsonObjectsIn(received()).size();
    send(QJsonDocument(request).toJson(QJsonDocument::Compact));
    const QList<QJsonObject> all = replies(before + 1);
    return all.size() > before ? all[before] : QJsonObject();
}

bool PluginTestClient::waitClosed() {
    return QTest::qWaitFor(
        [&] {
            received();
            return socket_.state() == QAbstractSocket::UnconnectedState;
        },
        kPluginReplyMs);
}

} // namespace kivtest
