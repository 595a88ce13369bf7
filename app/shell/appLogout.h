// The end of a farm session and the local render switch, as workers: the
// logout tells the farm that this computer renders again (message 550, only
// when the user had switched rendering off), then that the session ends
// (353), then closes the session connection; the switch sends the render flag
// as it is when it runs. Both read what they send from values handed over or
// from the session snapshot, never from widgets. Destroying the logout aborts
// its requests in flight before it waits.
#pragma once

#include <QString>

#include <cstdint>

#include "KivraneOpenSSL.h"
#include "uiRequestThread.h"
#include "uiWorkerThread.h"

class LogoutThread : public JobRequestThread {
    Q_OBJECT

  public:
    // Takes the session connection, which it closes when done.
    LogoutThread(const QString &host, uint16_t port, const QString &cid, const QString &zrp,
                 bool renderReadyFirst, KIV_SSL *connection, QObject *parent);
    ~LogoutThread() override;

  protected:
    void request() override;

  private:
    QString host_;
    uint16_t port_;
    QString cid_;
    QString zrp_;
    bool renderReadyFirst_;
    KIV_SSL *connection_;
};

class UserNodeLockThread : public WorkerThread {
    Q_OBJECT

  public:
    using WorkerThread::WorkerThread;
    ~UserNodeLockThread() override { wait(); }

  protected:
    void run() override;
};
