// The local server the application plug-ins talk to: JSON objects over TCP,
// one reply per request, in order. It listens on the loopback addresses
// only, serves only sockets of this user (others are closed unanswered), and
// frames requests itself: bytes are kept per socket until one whole object
// has arrived. Bytes that do not start an object, a request over the size
// limit and one left half-sent past the time limit get the unparsable reply
// and the connection closes; none of it reaches the handler. A local program
// cannot hold the client with a flood: the connections, the bytes of requests
// under way over all of them and the replies a peer leaves unread are
// bounded, and past a bound the new or offending connection is closed at
// once, unanswered; a socket's bytes are taken from the system a slice at a
// time, and one pass serves a bounded number of requests before the other
// events get their turn. Runs on the GUI thread and never waits there.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>

#include <cstdint>
#include <functional>

#include "KivraneJsonScan.h"

class ClockTimer;
class QTcpServer;
class QTcpSocket;

// The server's settings, one process-wide value; the start values until set.
struct PluginServerSettings {
    uint16_t port = 17378;
    int maxRequestBytes = 4 << 20;    // a request growing past this is refused
    uint32_t halfSentLimitMs = 30000; // clock time a started request may take to arrive whole
    int maxConnections = 256;         // a connection past this many is closed at once
    int maxHeldBytes = 16 << 20;      // requests under way over all connections
    int maxReplyBacklog = 1 << 20;    // replies written to a connection that its peer has not taken
};
PluginServerSettings pluginServerSettings();
void setPluginServerSettings(const PluginServerSettings &settings);

class PluginRequestServer : public QObject {
    Q_OBJECT

  public:
    // Answers one request: the parsed object, or null for bytes that are not
    // one. The reply carries its status members; the server writes it.
    using Handler = std::function<QJsonObject(const QJsonObject *request)>;

    PluginRequestServer(Handler handler, QObject *parent = nullptr);
    ~PluginRequestServer() override;

    // Listens on 127.0.0.1 and, where the machine has it, ::1 at the port of
    // the settings (0: a free one, the same on both). False, with the debug
    // line "Server could not start!", when 127.0.0.1 cannot be had.
    bool listen();
    // The port listened on; 0 when not listening.
    uint16_t port() const;
    // Bytes of requests under way (started, not yet whole) over all sockets.
    int bytesHeld() const;
    // Sockets accepted and not yet gone.
    int connectionCount() const { return connections_.size(); }

  private:
    // What a socket has sent of its next request; lives as long as the socket.
    struct Connection {
        Connection() { kivJsonScanReset(&scan); }
        QByteArray buffer;              // bytes of the request under way, from its first byte
        int scanned = 0;                // bytes of buffer the scan has taken
        KIV_JSON_SCAN scan;             // the scan of those bytes
        ClockTimer *halfSent = nullptr; // runs while a request has started and not ended; the socket's child
        bool closing = false;
        bool serving = false; // requests of this socket are being answered
    };
    Connection *connection(QTcpSocket *socket);
    void accept(QTcpServer *server);
    void readRequests(QTcpSocket *socket);
    void refuse(QTcpSocket *socket);
    void drop(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QJsonObject *request);

    Handler handler_;
    QTcpServer *ipv4_ = nullptr;
    QTcpServer *ipv6_ = nullptr;
    QHash<QTcpSocket *, Connection> connections_; // per accepted socket of this user
};
