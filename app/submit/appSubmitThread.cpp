// The submit worker; see appSubmitThread.h. It builds and submits on its own
// thread only: the builder reads the disk, the submission waits on the farm.
#include "submit/appSubmitThread.h"

#include <QJsonArray>

#include "KivraneContainer.h"
#include "KorvalinContainers.h"
#include "appSessionLists.h"
#include "submit/appJobParts.h"
#include "submit/appJobRecord.h"
#include "submit/appProjectCollection.h"
#include "uiRecordText.h"

namespace {

constexpr TEMPLATE_ID kMaya = 1;

// The side files (plug-in log, asset or sync list) are read and removed by the
// first layer's build; the later layers of the request take what it read.
void takeSideFiles(KIV_CONTAINER *job, KIV_CONTAINER *first) {
    uint32_t size = 0;
    if (const uint8_t *list = kivContainerBinaryGet(first, KRV_CLOUD_JOB_SYNC_UPLOAD_LIST, &size)) {
        kivContainerBinarySet(job, KRV_CLOUD_JOB_SYNC_UPLOAD_LIST, list, size);
        kivContainerSetUint64(job, KRV_CLOUD_JOB_PROJECT_FOLDER_SIZE,
                              KIV_CONTAINER_GET_UINT64(first, KRV_CLOUD_JOB_PROJECT_FOLDER_SIZE));
    }
    if (const char *log = KIV_CONTAINER_GET_STR(first, KRV_CLOUD_JOB_CLIENT_PLUGIN_LOG))
        kivContainerSetString(job, KRV_CLOUD_JOB_CLIENT_PLUGIN_LOG, log);
}

} // namespace

QList<QJsonObject> splitJobByRenderLayer(const QJsonObject &request, TEMPLATE_ID templateId) {
    const QStringList layers = selectedRenderLayers(request);
    if (templateId != kMaya || layers.size() < 2) return {request};
    const QString jobId = jsonObjectString(request, QStringLiteral("jobId"));
    QList<QJsonObject> jobs;
    for (const QString &chosen : layers) {
        QJsonObject scanner = request.value(QStringLiteral("scannerJson")).toObject();
        QJsonObject ui = scanner.value(QStringLiteral("web_ui_render_layer")).toObject();
        QJsonObject all = ui.value(QStringLiteral("render_layers")).toObject();
        for (auto layer = all.begin(); layer != all.end(); ++layer) {
            QJsonObject one = layer.value().toObject();
            one.insert(QStringLiteral("current_value"), layer.key() == chosen ? 1 : 0);
            layer.value() = one;
        }
        ui.insert(QStringLiteral("render_layers"), all);
        scanner.insert(QStringLiteral("web_ui_render_layer"), ui);
        QJsonObject job = request;
        job.insert(QStringLiteral("scannerJson"), scanner);
        job.insert(QStringLiteral("jobId"), jobId + QLatin1Char('_') + chosen);
        jobs << job;
    }
    return jobs;
}

SubmitThread::SubmitThread(QObject *parent) : QThread(parent) {
    setObjectName(QStringLiteral("SubmitThread"));
}

SubmitThread::~SubmitThread() {
    stop();
}

void SubmitThread::enqueue(const QJsonObject &request, TEMPLATE_ID templateId) {
    bool abandoned;
    {
        std::lock_guard<std::mutex> hold(lock_);
        abandoned = abandoned_;
        if (!abandoned) {
            queue_.emplace_back(request, templateId);
            stopping_ = false;
        }
    }
    if (abandoned) {
        reportNotSent(request, templateId);
        return;
    }
    wake_.notify_one();
    if (!isRunning()) start();
}

void SubmitThread::stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_one();
    wait();
}

bool SubmitThread::busy() {
    std::lock_guard<std::mutex> hold(lock_);
    return !queue_.empty() || working_;
}

void SubmitThread::abandon() {
    std::deque<std::pair<QJsonObject, TEMPLATE_ID>> dropped;
    {
        std::lock_guard<std::mutex> hold(lock_);
        abandoned_ = true;
        stopping_ = true;
        // A request still in collection is not sent: the worker sees the stop when the collection ends.
        if (collecting_) dropped.push_back(*collecting_);
        for (auto &job : queue_)
            dropped.push_back(std::move(job));
        queue_.clear();
    }
    wake_.notify_one();
    for (const auto &job : dropped)
        reportNotSent(job.first, job.second);
}

void SubmitThread::reportNotSent(const QJsonObject &request, TEMPLATE_ID templateId) {
    for (const QJsonObject &job : splitJobByRenderLayer(request, templateId))
        emit jobNotSent(jsonObjectString(job, QStringLiteral("jobId")), uint(templateId));
}

void SubmitThread::run() {
    for (;;) {
        std::pair<QJsonObject, TEMPLATE_ID> next;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [this] { return !queue_.empty() || stopping_; });
            if (stopping_) return;
            next = std::move(queue_.front());
            queue_.pop_front();
            working_ = true;
            collecting_ = &next;
        }
        // Whatever way the request leaves, the worker is no longer busy with it.
        struct Done {
            SubmitThread *thread;
            ~Done() {
                std::lock_guard<std::mutex> hold(thread->lock_);
                thread->working_ = false;
            }
        } done{this};
        QJsonObject collected = next.first; // shared: abandon() may still read the request
        // A collection that could not run or was ended leaves the request as
        // it came, and the job goes on uncollected; only a stop drops it
        // (abandon() names it).
        collectProject(collected, next.second, &stopping_);
        {
            // A stop up to here gives the request up (abandon() has named it);
            // once past, the request is sent.
            std::lock_guard<std::mutex> hold(lock_);
            collecting_ = nullptr;
            if (stopping_) return;
        }
        const QList<QJsonObject> layers = splitJobByRenderLayer(collected, next.second);
        KIV_CONTAINER *first = nullptr;
        for (const QJsonObject &request : layers) {
            const QString jobId = jsonObjectString(request, QStringLiteral("jobId"));
            KIV_CONTAINER *job = buildCloudJobFromRequest(request, next.second);
            if (job && first) takeSideFiles(job, first);
            const QString qid = job ? recordText(job, KRV_CLOUD_JOB_QID) : QString();
            // The submission changes the record: the later layers take the built one.
            KIV_CONTAINER *built = job && !first && layers.size() > 1 ? kivContainerDup(job) : nullptr;
            const int status = job ? int(submitJobContainer(job)) : int(KRV_CLOUD_STATUS_ERROR);
            kivContainerFree(job, __FILE__, __LINE__);
            if (built) first = built;
            emit jobSubmitted(qid, jobId, uint(next.second), status);
        }
        kivContainerFree(first, __FILE__, __LINE__);
    }
}
