/*
 * Ends a farm session and reports the local render switch without blocking the GUI. LogoutThread
 * owns the connection it is given, and a null connection_ marks it as closed.
 */
#include "shell/appLogout.h"

#include "api/cloudApiSession.h"
#include "session/appSessionState.h"

LogoutThread::LogoutThread(const QString &host, uint16_t port, const QString &cid, const QString &zrp,
                           bool renderReadyFirst, KIV_SSL *connection, QObject *parent)
    : JobRequestThread(nullptr), host_(host), port_(port), cid_(cid), zrp_(zrp),
      renderReadyFirst_(renderReadyFirst), connection_(connection) {
    setParent(parent);
}

// Waits for the run first, as it uses connection_; a pointer still set then means the run never
// closed it.
LogoutThread::~LogoutThread() {
    finish();
    if (connection_) krvCloudLoginConnectionClose(connection_);
}

void LogoutThread::request() {
    const QByteArray host = host_.toUtf8();
    const QByteArray zrp = zrp_.toUtf8();
    // Neither call's result is checked, so the connection is closed even when the farm can't be
    // told.
    if (renderReadyFirst_) krvCloudUserNodeLock(host.constData(), port_, zrp.constData(), 1);
    krvCloudLogout(host.constData(), port_, cid_.toUtf8().constData(), zrp.constData());
    krvCloudLoginConnectionClose(connection_);
    connection_ = nullptr;
}

void UserNodeLockThread::run() {
    const KivThreadRunEnd runEnd(this);
    // The shared pointer keeps this snapshot alive through the request, even if the session is
    // replaced meanwhile.
    const std::shared_ptr<const SessionValues> state = sessionState();
    if (state->farmHost.isEmpty()) return;
    krvCloudUserNodeLock(state->farmHost.toUtf8().constData(), state->farmPort,
                         state->zrp.toUtf8().constData(), state->localRender ? 1 : 0);
}
