// The submit worker of the plug-ins' job requests: a first-in-first-out
// queue that one named thread drains, collecting the project of a request
// with external assets first (appProjectCollection.h), then building each
// checked request into the farm's job record and submitting it. A request
// whose collection cannot run, or is ended at its time limit, goes on as it
// came. A Maya request that asks for separate render layers becomes one job
// per chosen layer ("<job id>_<layer>"); the request is reported once, with
// its own job id and the last layer job's status.
// The GUI thread only queues; the results reach it as queued signals. No
// request queued is dropped until abandon() or stop(); abandon() names each
// job it drops.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "api/cloudApiAppTypes.h"
#include "uiWorkerThread.h"

class SubmitThread : public WorkerThread {
    Q_OBJECT

  public:
    explicit SubmitThread(QObject *parent = nullptr);
    // Stops and waits.
    ~SubmitThread() override;

    // Queues a checked request of the application type; starts the thread
    // when it is not running.
    void enqueue(const QJsonObject &request, TEMPLATE_ID templateId);
    // Ends the thread after the job under way (a collection script still
    // running is ended); jobs still queued are dropped.
    void stop();
    // True while a job is queued or under way.
    bool busy();
    // Gives up the jobs not yet sent, without waiting (at quit): each job
    // still queued or in its project collection (which is ended) is reported
    // by jobNotSent at once, and so are the jobs of requests queued from now
    // on. A submission already under way goes on to its end. The thread then ends.
    void abandon();

  signals:
    // One per request: its record's queue id (empty when no record was
    // built), its job id, application type and the farm's status (1
    // accepted; for separate render layers the last layer job's).
    void jobSubmitted(QString qid, QString jobId, uint templateId, int status);
    // One per job accepted from a plug-in that abandon() gave up: it never reached the farm.
    void jobNotSent(QString jobId, uint templateId);

  protected:
    void run() override;

  private:
    // Reports each job the request would have become as not sent.
    void reportNotSent(const QJsonObject &request, TEMPLATE_ID templateId);

    std::mutex lock_; // guards queue_, working_, collecting_, abandoned_ and the waits on stopping_
    std::condition_variable wake_;
    std::deque<std::pair<QJsonObject, TEMPLATE_ID>> queue_;
    bool working_ = false; // a request taken from the queue is under way
    // The request whose project is being collected (the worker's own), or null.
    const std::pair<QJsonObject, TEMPLATE_ID> *collecting_ = nullptr;
    bool abandoned_ = false;            // set by abandon(): nothing more is sent
    std::atomic<bool> stopping_{false}; // set by stop(): also ends a running collection script
};

// The render layers a request is submitted as, one job each, in key order
// (an array's layers are keyed by their index): for Maya when its
// "render_separate" option is on, the layers chosen; otherwise none, and the
// request goes as one job. A layer without a "nice_name" text, or an option
// that is not a number or a boolean, ends the reading: `jsonError` (when
// given) tells why, and the layers chosen before it are returned.
QStringList renderLayerSplit(const QJsonObject &request, TEMPLATE_ID templateId, QString *jsonError);
