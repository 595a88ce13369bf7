// A plug-in as the local request server sees it: a TCP client on loopback in
// the test's thread, whose waits run the event loop (the server answers on
// the same thread) with limits a loaded machine keeps to.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QTcpSocket>

#include <cstdint>

namespace kivtest {

// The JSON objects in the bytes, in order; an unfinished last one is left out.
QList<QJsonObject> jsonObjectsIn(QByteArray bytes);

class PluginTestClient {
  public:
    // Connects (and waits until connected or refused, at most 30 s of real time).
    explicit PluginTestClient(uint16_t port,
                              const QHostAddress &host = QHostAddress(QHostAddress::LocalHost));

    bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    void send(const QByteArray &bytes) { socket_.write(bytes); }
    // Runs the event loop until `count` replies arrived in all or the server
    // closed (at most 30 s); every reply so far.
    QList<QJsonObject> replies(int count);
    // The bytes received so far.
    const QByteArray &received();
    // Sends the request and waits for its reply; an empty object when none came.
    QJsonObject ask(const QJsonObject &request);
    // Waits until the server closed the connection; true when it did.
    bool waitClosed();
    QTcpSocket &socket() { return socket_; }

  private:
    QTcpSocket socket_;
    QByteArray received_;
};

} // namespace kivtest
