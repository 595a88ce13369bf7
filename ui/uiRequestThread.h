// The worker that runs a farm request for a window, and the rule for a worker
// whose window goes first. A request thread binds its run to a request scope
// of the client library; destroying it (or stopRequests()) aborts the request
// in flight before it waits, so a silent farm never holds its owner's
// destruction. The farm values a run uses come from the source its owner
// gives it (the GUI kit never reads the application's session itself).
#pragma once

#include <QByteArray>

#include <functional>

#include "uiWorkerThread.h"

struct KRV_REQUEST_SCOPE;

// Hands a worker over when its window goes: deleted now when it is not
// running, else deleted on the GUI thread once its run ends. Its connections
// go with it (a result it still sends is dropped, and freed when it is sent
// with an owning handle); `ended`, when given, runs once after its run has
// ended (on the worker's thread, or here when it has ended already).
void letWorkerFinishAlone(WorkerThread *worker, std::function<void()> ended = {});

class JobRequestThread : public WorkerThread {
    Q_OBJECT

  public:
    // The farm values a run uses, taken when it begins.
    struct Farm {
        QByteArray host, cid, lid, zrp;
        int port = 0;
        // A null host when logged out, so that every request returns at once.
        const char *hostName() const { return host.isEmpty() ? nullptr : host.constData(); }
    };
    using FarmSource = Farm (*)();

    ~JobRequestThread() override;
    // Ends the request in flight and every later one of this thread; the
    // thread object is then only good for destruction. Any thread.
    void stopRequests();

  protected:
    // A thread given its farm values otherwise passes no source.
    explicit JobRequestThread(FarmSource source);
    // Each concrete thread's destructor calls this first: stop, then wait.
    void finish();
    Farm farm() const { return source_ ? source_() : Farm(); }
    void run() final;
    virtual void request() = 0;

  private:
    FarmSource source_;
    KRV_REQUEST_SCOPE *scope_;
};
