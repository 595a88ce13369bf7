// The workers of the account and password windows: each runs one farm request
// off the GUI thread and hands its result to the window by a queued signal.
// A result is the worker's until the window calls taken(); a worker whose
// window closed while its request was on its way finishes alone and frees
// what it still holds, so no window ever waits on a silent farm.
#pragma once

#include <QByteArray>

#include <functional>

#include "korvalinStatus.h"
#include "uiMetaTypes.h"
#include "uiWorkerThread.h"

struct KIV_CONTAINER;
struct KIV_LIST;

// Hands a worker over when its window goes: deleted now when it is not
// running, else deleted on the GUI thread once its run ends. Its connections
// go with it; `ended`, when given, runs once after its run has ended (on the
// worker's thread, or here when it has ended already).
void letWorkerFinishAlone(QThread *worker, std::function<void()> ended = {});

// Fetches the studio's render accounts (message 305) once per start.
class RenderAccountThread : public WorkerThread {
    Q_OBJECT

  public:
    using WorkerThread::WorkerThread;
    ~RenderAccountThread() override;
    // Call only while the thread is not running and its last reply was taken.
    void setRequest(const QByteArray &host, int port, const QByteArray &cid);
    // The receiver owns the reply it was given.
    void taken();

  signals:
    // The farm's reply, or null when none came.
    void RenderAccountThreadSignal(KIV_CONTAINER *accountList);

  protected:
    void run() override;

  private:
    QByteArray host_, cid_;
    int port_ = 0;
    KIV_CONTAINER *reply_ = nullptr; // written by run before it signals
};

// Fetches the studio's leases (message 259) once.
class LeaseListThread : public WorkerThread {
    Q_OBJECT

  public:
    using WorkerThread::WorkerThread;
    ~LeaseListThread() override;
    void setRequest(const QByteArray &host, int port, const QByteArray &cid);
    void taken();

  signals:
    // The lease records, or null when none came.
    void LeaseListSignal(KIV_LIST *leases);

  protected:
    void run() override;

  private:
    QByteArray host_, cid_;
    int port_ = 0;
    KIV_LIST *reply_ = nullptr;
};

// Sends one request whose answer is a status: an account record (242), a
// removal (243), a password change (306) or a reset (354).
class AccountRequestThread : public WorkerThread {
    Q_OBJECT

  public:
    // The request's work; it owns what it sends and runs on the worker.
    using Work = std::function<KRV_CLOUD_STATUS()>;
    using WorkerThread::WorkerThread;
    // Call only while the thread is not running.
    void setWork(Work work) { work_ = std::move(work); }
    // Sets the work to send the render account record (taken over, freed
    // after the request with its password digests wiped) with the request
    // function to the session's farm.
    void setRecordRequest(KRV_CLOUD_STATUS (*request)(const char *host, int port, KIV_CONTAINER *record),
                          KIV_CONTAINER *record);

  signals:
    void AccountRequestSignal(unsigned status);

  protected:
    void run() override;

  private:
    Work work_;
};
