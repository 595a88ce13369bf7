// The submit worker; see appSubmitThread.h. It builds and submits on its own
// thread only: the builder reads the disk, the submission waits on the farm.
#include "submit/appSubmitThread.h"

#include <QJsonArray>

#include <cstdio>

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KorvalinFields.h"
#include "api/cloudApiRenderCommand.h"
#include "session/appSessionLists.h"
#include "cloudApiUtil.h"
#include "submit/appJobRecord.h"
#include "submit/appProjectCollection.h"
#include "uiRecordText.h"
#include "submit/appJobSubmit.h"

namespace {

// A layer switch as the plug-in writes it: a number (its whole part) or a
// boolean; false for any other value.
bool readSwitch(const QJsonValue &value, qint64 *on) {
    if (value.isBool())
        *on = value.toBool() ? 1 : 0;
    else if (value.isDouble())
        *on = qint64(value.toDouble());
    else
        return false;
    return true;
}

// A copy of the request's record for one of its render layers: its own job
// id and queue id, only that layer to render, and the render command of the
// copy alone.
KIV_CONTAINER *layerJob(KIV_CONTAINER *job, const QString &layer) {
    KIV_CONTAINER *copy = kivContainerDup(job);
    if (!copy) return nullptr;
    QString jobId = recordText(job, KRV_CLOUD_JOB_JOB_ID) + QLatin1Char('_') + layer;
    for (QChar &c : jobId)
        if (c == QLatin1Char(' ') || (c >= QLatin1Char('\t') && c <= QLatin1Char('\r'))) c = QLatin1Char('_');
    kivContainerSetString(copy, KRV_CLOUD_JOB_JOB_ID, jobId.toUtf8().constData());
    KivraneCStore store;
    kivContainerSetString(copy, KRV_CLOUD_JOB_QID, krvCloudUniqueIdCreate("QID", &store, 1));
    if (KIV_CONTAINER *part = kivContainerBinaryGetCon(copy, KRV_CLOUD_JOB_TEMPLATE_OPTIONS)) {
        kivContainerSetString(part, KRV_MAYA_JOB_RENDER_LAYERS, layer.toUtf8().constData());
        kivContainerBinarySetCon(copy, KRV_CLOUD_JOB_TEMPLATE_OPTIONS, part);
        kivContainerFree(part, __FILE__, __LINE__);
    }
    if (const char *command = krvCloudRenderCommandCreate(copy, &store))
        kivContainerSetString(copy, KRV_CLOUD_JOB_RENDER_COMMAND, command);
    return copy;
}

} // namespace

QStringList renderLayerSplit(const QJsonObject &request, TEMPLATE_ID templateId, QString *jsonError) {
    if (jsonError) jsonError->clear();
    if (templateId != KRV_TEMPLATE_MAYA) return {};
    const QJsonObject ui = request.value(QStringLiteral("scannerJson"))
                               .toObject()
                               .value(QStringLiteral("web_ui_render_layer"))
                               .toObject();
    const QJsonValue separate = ui.value(QStringLiteral("render_separate"));
    const QJsonValue all = ui.value(QStringLiteral("render_layers"));
    if (!separate.isObject() || !(all.isObject() || all.isArray())) return {};
    qint64 on = 0;
    const QJsonValue option = separate.toObject().value(QStringLiteral("current_value"));
    if (option.isUndefined()) return {};
    QStringList chosen;
    auto fail = [&](const QString &text) {
        if (jsonError) *jsonError = text;
        return chosen;
    };
    if (!readSwitch(option, &on))
        return fail(QStringLiteral("render_separate: current_value is not a number"));
    if (on == 0) return {};
    QList<std::pair<QString, QJsonValue>> layers;
    if (all.isObject()) {
        const QJsonObject object = all.toObject();
        for (auto layer = object.begin(); layer != object.end(); ++layer)
            layers.append({layer.key(), layer.value()});
    } else {
        const QJsonArray array = all.toArray();
        for (int i = 0; i < array.size(); ++i)
            layers.append({QString::number(i), array.at(i)});
    }
    for (const auto &layer : layers) {
        const QJsonObject fields = layer.second.toObject();
        if (!fields.value(QStringLiteral("nice_name")).isString())
            return fail(layer.first + QStringLiteral(": nice_name is not a string"));
        if (!readSwitch(fields.value(QStringLiteral("current_value")), &on))
            return fail(layer.first + QStringLiteral(": current_value is not a number"));
        if (on != 0) chosen << layer.first;
    }
    return chosen;
}

SubmitThread::SubmitThread(QObject *parent) : WorkerThread(parent) {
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
    emit jobNotSent(jsonObjectString(request, QStringLiteral("jobId")), uint(templateId));
}

void SubmitThread::run() {
    const KivThreadRunEnd runEnd(this);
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
        KIV_CONTAINER *job = buildCloudJobFromRequest(collected, next.second);
        const QString qid = job ? recordText(job, KRV_CLOUD_JOB_QID) : QString();
        int status = int(KRV_CLOUD_STATUS_ERROR);
        if (job) {
            // With separate render layers the request's record stays home:
            // one copy per chosen layer goes, and the last one's status is
            // the request's.
            QString jsonError;
            const QStringList layers = renderLayerSplit(collected, next.second, &jsonError);
            if (!jsonError.isEmpty())
                std::fprintf(stderr, "JSON parsing error: %s\n", jsonError.toUtf8().constData());
            for (const QString &layer : layers) {
                KIV_CONTAINER *copy = layerJob(job, layer);
                status = copy ? int(submitJobContainer(copy)) : int(KRV_CLOUD_STATUS_ERROR);
                kivContainerFree(copy, __FILE__, __LINE__);
            }
            if (layers.isEmpty()) status = int(submitJobContainer(job));
            kivContainerFree(job, __FILE__, __LINE__);
        }
        emit jobSubmitted(qid, jsonObjectString(collected, QStringLiteral("jobId")), uint(next.second),
                          status);
    }
}
