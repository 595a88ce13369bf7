// The workers of the account and password windows: each runs one farm request
// off the GUI thread and hands its result to the window by a queued signal.
// A result travels in an owning handle; a worker whose window closed while
// its request was on its way finishes alone (letWorkerFinishAlone) and its
// result is freed with its signal, so no window ever waits on a silent farm.
#pragma once

#include <QByteArray>

#include <functional>

#include "korvalinStatus.h"
#include "uiRecordHandle.h"
#include "uiRequestThread.h"

struct KIV_CONTAINER;

// Fetches the studio's render accounts (message 305) once per start.
class RenderAccountThread : public WorkerThread {
    Q_OBJECT

  public:
    using WorkerThread::WorkerThread;
    ~RenderAccountThread() override { wait(); }
    // Call only while the thread is not running.
    void setRequest(const QByteArray &host, int port, const QByteArray &cid);

  signals:
    // The farm's reply, empty when none came.
    void RenderAccountThreadSignal(RecordHandle accountList);

  protected:
    void run() override;

  private:
    QByteArray host_, cid_;
    int port_ = 0;
};

// Fetches the studio's leases (message 259) once.
class LeaseListThread : public WorkerThread {
    Q_OBJECT

  public:
    using WorkerThread::WorkerThread;
    ~LeaseListThread() override { wait(); }
    void setRequest(const QByteArray &host, int port, const QByteArray &cid);

  signals:
    // The lease records, empty when none came.
    void LeaseListSignal(ListHandle leases);

  protected:
    void run() override;

  private:
    QByteArray host_, cid_;
    int port_ = 0;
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
