// The local plug-in request server; see pluginRequestServer.h. A peer's bytes
// are never trusted: the owner of its socket is asked of the kernel before a
// byte is read, and a request is held only up to the size limit and the time
// limit.
#include "plugins/pluginRequestServer.h"

#include <QDebug>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <mutex>

#include "KivraneJsonScan.h"
#include "KivraneNet.h"
#include "uiClock.h"
#include "plugins/appPluginSettings.h"

namespace {

// What Qt takes from the system for a socket before its bytes are handled:
// a peer sending faster than it is served waits in the system's buffers.
constexpr qint64 kReadSlice = 64 * 1024;
// Requests served in one pass over a socket's bytes; the rest follow in a
// later pass, after the events that came meanwhile.
constexpr int kRequestsPerPass = 256;

std::mutex settingsLock; // guards currentSettings
PluginServerSettings currentSettings;

} // namespace

PluginServerSettings pluginServerSettings() {
    std::lock_guard<std::mutex> hold(settingsLock);
    return currentSettings;
}

void setPluginServerSettings(const PluginServerSettings &settings) {
    std::lock_guard<std::mutex> hold(settingsLock);
    currentSettings = settings;
}

PluginRequestServer::PluginRequestServer(Handler handler, QObject *parent)
    : QObject(parent), handler_(std::move(handler)) {}

PluginRequestServer::~PluginRequestServer() = default;

bool PluginRequestServer::listen() {
    const PluginServerSettings settings = pluginServerSettings();
    ipv4_ = new QTcpServer(this);
    if (!ipv4_->listen(QHostAddress(QHostAddress::LocalHost), settings.port)) {
        qDebug() << "Server could not start!";
        delete ipv4_;
        ipv4_ = nullptr;
        return false;
    }
    connect(ipv4_, &QTcpServer::newConnection, this, [this] { accept(ipv4_); });
    // ::1 only where the machine has it; the plug-ins connect to 127.0.0.1.
    ipv6_ = new QTcpServer(this);
    if (ipv6_->listen(QHostAddress(QHostAddress::LocalHostIPv6), ipv4_->serverPort())) {
        connect(ipv6_, &QTcpServer::newConnection, this, [this] { accept(ipv6_); });
    } else {
        delete ipv6_;
        ipv6_ = nullptr;
    }
    return true;
}

uint16_t PluginRequestServer::port() const {
    return ipv4_ ? ipv4_->serverPort() : 0;
}

int PluginRequestServer::bytesHeld() const {
    int held = 0;
    for (const Connection &connection : connections_)
        held += connection.buffer.size();
    return held;
}

void PluginRequestServer::accept(QTcpServer *server) {
    const int maxConnections = pluginServerSettings().maxConnections;
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        // Another user's program must not reach this user's farm account,
        // and no program may hold more connections than the bound.
        if (connections_.size() >= maxConnections || !kivNetPeerIsSameUser(int(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(kReadSlice);
        Connection &connection = connections_[socket];
        connection.halfSent = new ClockTimer(socket);
        connection.halfSent->setSingleShot(true);
        connect(connection.halfSent, &ClockTimer::timeout, socket, [this, socket] { refuse(socket); });
        connect(socket, &QObject::destroyed, this, [this, socket] { connections_.remove(socket); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequests(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that came with the connection.
        if (socket->bytesAvailable()) readRequests(socket);
    }
}

PluginRequestServer::Connection *PluginRequestServer::connection(QTcpSocket *socket) {
    auto found = connections_.find(socket);
    return found == connections_.end() ? nullptr : &found.value();
}

void PluginRequestServer::readRequests(QTcpSocket *socket) {
    Connection *c = connection(socket);
    if (!c || c->closing) {
        socket->readAll();
        return;
    }
    // A handler that runs the event loop may bring this socket's next bytes:
    // the loop under way takes them, so replies keep the order of requests.
    if (c->serving) return;
    c->serving = true;
    const QPointer<QTcpSocket> alive(socket);
    const PluginServerSettings settings = pluginServerSettings();
    const int limit = settings.maxRequestBytes;
    for (int served = 0;; ++served) {
        // Looked up again on each pass: a handler may have changed the table.
        c = alive ? connection(socket) : nullptr;
        if (!c) return;
        if (c->closing) break;
        if (served == kRequestsPerPass) {
            QMetaObject::invokeMethod(
                this,
                [this, alive] {
                    if (alive) readRequests(alive);
                },
                Qt::QueuedConnection);
            break;
        }
        const int before = c->buffer.size();
        c->buffer.append(socket->readAll());
        if (c->buffer.size() > before && bytesHeld() > settings.maxHeldBytes) {
            drop(socket);
            break;
        }
        const ptrdiff_t end = kivJsonScanFeed(&c->scan, c->buffer.constData() + c->scanned,
                                              size_t(c->buffer.size() - c->scanned));
        if (end < 0 || (end == 0 && c->scan.started && c->buffer.size() > limit) ||
            (end > 0 && c->scanned + int(end) > limit)) {
            refuse(socket);
            break;
        }
        if (end == 0) {
            if (!c->scan.started) {
                // Only blanks between requests: nothing is under way.
                c->buffer.clear();
                c->scanned = 0;
                kivJsonScanReset(&c->scan);
                c->halfSent->stop();
            } else {
                c->scanned = c->buffer.size();
                if (!c->halfSent->isActive()) c->halfSent->start(pluginServerSettings().halfSentLimitMs);
            }
            break;
        }
        const int length = c->scanned + int(end);
        const QByteArray bytes = c->buffer.left(length);
        c->buffer.remove(0, length);
        c->scanned = 0;
        kivJsonScanReset(&c->scan);
        c->halfSent->stop();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            const QJsonObject request = document.object();
            answer(socket, &request);
        } else {
            answer(socket, nullptr);
        }
    }
    // Looked up again: refusing answers through the handler, which may have changed the table.
    if (Connection *last = alive ? connection(socket) : nullptr) last->serving = false;
}

void PluginRequestServer::refuse(QTcpSocket *socket) {
    Connection *c = connection(socket);
    if (!c || c->closing) return;
    answer(socket, nullptr);
    c->closing = true;
    c->halfSent->stop();
    c->buffer.clear();
    socket->disconnectFromHost();
}

void PluginRequestServer::drop(QTcpSocket *socket) {
    Connection *c = connection(socket);
    if (!c || c->closing) return;
    c->closing = true;
    c->halfSent->stop();
    c->buffer.clear();
    socket->abort();
    socket->deleteLater();
}

void PluginRequestServer::answer(QTcpSocket *socket, const QJsonObject *request) {
    const QJsonObject reply = handler_(request);
    // A socket gone meanwhile loses the reply, as any write to it would.
    if (socket->state() != QAbstractSocket::ConnectedState) return;
    socket->write(replyDocument(reply));
    // A peer that does not take its replies is not kept.
    if (socket->bytesToWrite() > pluginServerSettings().maxReplyBacklog) drop(socket);
}
