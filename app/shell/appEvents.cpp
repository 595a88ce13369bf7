/*
 * Makes event records, turns them into JSON for the plug-ins, decides whether a notice is due, and
 * runs two workers that hand records to the GUI thread by signal. Events wait in a locked list
 * until the event thread takes them out one by one; a login notice waits in a handle while its
 * thread pauses. Each record has one owner at a time: the list or thread first, then the handle
 * sent with the signal. Both workers end through a stop flag set under their lock, and their
 * destructors wait for the run.
 */
#include "shell/appEvents.h"

#include "KivraneContainer.h"
#include "KivraneRegistry.h"
#include "KivraneTime.h"
#include "KorvalinFields.h"
#include "api/cloudApiTestJob.h"
#include "korvalin.h"
#include "session/appRegistry.h"
#include "uiRecordText.h"

KIV_CONTAINER *makeApplicationEvent(const QString &qid, const QString &jobId, int category, int level,
                                    const QString &subject, const QString &message) {
    KIV_CONTAINER *event = krvContainerCloudEvent();
    if (!event) return nullptr;
    setRecordText(event, KRV_CLOUD_EVENT_QID, qid);
    setRecordText(event, KRV_CLOUD_EVENT_JOB_ID, jobId);
    // The field keeps the low 32 bits, so the tick wraps about every 71 minutes and only tells
    // apart events that are close in time.
    kivContainerSet(event, KRV_CLOUD_EVENT_TICK, kivTimeNowMicros());
    kivContainerSet(event, KRV_CLOUD_EVENT_CATEGORY, uint32_t(category));
    kivContainerSet(event, KRV_CLOUD_EVENT_LEVEL, uint32_t(level));
    kivContainerSet(event, KRV_CLOUD_EVENT_TIME, uint32_t(kivTimeNowSecs()));
    kivContainerSet(event, KRV_CLOUD_EVENT_TYPE, kNotifyJobComplete);
    setRecordText(event, KRV_CLOUD_EVENT_SUBJECT, subject);
    setRecordText(event, KRV_CLOUD_EVENT_MESSAGE, message);
    return event;
}

QJsonObject pluginEventObject(KIV_CONTAINER *event) {
    char time[128] = {};
    kivTimeText(KIV_CONTAINER_GET_UINT(event, KRV_CLOUD_EVENT_TIME), time, sizeof time);
    QJsonObject object;
    object.insert(QStringLiteral("event"), QString::fromLatin1(krvEventCategoryText(int(
                                               KIV_CONTAINER_GET_UINT(event, KRV_CLOUD_EVENT_CATEGORY)))));
    object.insert(QStringLiteral("level"), QString::fromLatin1(krvAlertLevelText(
                                               int(KIV_CONTAINER_GET_UINT(event, KRV_CLOUD_EVENT_LEVEL)))));
    object.insert(QStringLiteral("qid"), recordText(event, KRV_CLOUD_EVENT_QID));
    object.insert(QStringLiteral("jobid"), recordText(event, KRV_CLOUD_EVENT_JOB_ID));
    object.insert(QStringLiteral("subject"), recordText(event, KRV_CLOUD_EVENT_SUBJECT));
    object.insert(QStringLiteral("message"), recordText(event, KRV_CLOUD_EVENT_MESSAGE));
    object.insert(QStringLiteral("time"), QString::fromLatin1(time));
    object.insert(QStringLiteral("callbackType"), 1);
    return object;
}

bool sliceNoticeDue(QMap<QString, int64_t> &lastNotice, const QString &jobId, int64_t now) {
    const auto found = lastNotice.constFind(jobId);
    // With a last notice at 1000, a call at 1180 is refused and one at 1181 is due. A refusal
    // leaves the kept time alone, so frequent calls cannot put off the next notice.
    if (found != lastNotice.constEnd() && found.value() + 180 >= now) return false;
    lastNotice.insert(jobId, now);
    return true;
}

bool loginNoticeDue(KIV_CONTAINER *notice) {
    if (!notice || KIV_CONTAINER_GET_UINT(notice, KRV_LOGIN_NOTICE_KIND) == 0) return false;
    // The stored value is cut to 32 bits, so that it compares with the record's CRC at the same
    // width.
    return KIV_CONTAINER_GET_UINT(notice, KRV_LOGIN_NOTICE_CRC) !=
           uint32_t(kivRegistryGetValue(programRegistryKey(), "loginUserNotifyCrc"));
}

// ---- EventThread ----------------------------------------------------------------

EventThread::EventThread(QObject *parent) : WorkerThread(parent) {}

// The run must have ended before the list is freed, as it uses the list, the lock and the
// condition. Only events not yet emitted are still in it; the others belong to their handles.
EventThread::~EventThread() {
    stop();
    wait();
    for (const Entry &entry : pending_)
        kivContainerDestroy(entry.event, __FILE__, __LINE__);
}

// Does not wake the thread: the event goes out when the current wait ends. One appended after the
// stop stays in the list until the destructor frees it.
void EventThread::append(KIV_CONTAINER *event, bool own) {
    if (!event) return;
    std::lock_guard<std::mutex> guard(lock_);
    pending_.push_back({event, own});
}

void EventThread::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set under the lock, so the stop cannot fall between the waiting thread's check and its
        // sleep and be missed. Nothing sets it back, so a later run would end at once.
        stop_ = true;
    }
    wake_.notify_all();
}

void EventThread::run() {
    const KivThreadRunEnd runEnd(this);
    std::unique_lock<std::mutex> lock(lock_);
    while (!stop_) {
        while (!pending_.empty() && !stop_) {
            const Entry entry = pending_.front();
            pending_.pop_front();
            // Emitting without the lock lets other threads append meanwhile, and a receiver called
            // directly may append too without a deadlock. The entry is already off the list, so
            // the destructor cannot free it a second time.
            lock.unlock();
            handOver();
            emit ApplicationEventSignal(RecordHandle(entry.event), entry.own);
            lock.lock();
        }
        // Only a stop ends the wait early; new events do not.
        kivClockWaitFor(wake_, lock, 1000, [this] { return stop_; });
    }
}

// ---- LoginUserNotifyThread ------------------------------------------------------

LoginUserNotifyThread::LoginUserNotifyThread(QObject *parent) : WorkerThread(parent) {
    // Queued before any receiver's call: the thread is free again as the notice is read.
    connect(
        this, &LoginUserNotifyThread::LoginUserNotifySignal, this, [this] { notice_ = RecordHandle(); },
        Qt::QueuedConnection);
}

LoginUserNotifyThread::~LoginUserNotifyThread() {
    stop();
    wait();
}

void LoginUserNotifyThread::startWith(KIV_CONTAINER *notice) {
    // The notice is taken over in either case, so the caller must not use or free it afterwards.
    if (busy()) {
        kivContainerDestroy(notice, __FILE__, __LINE__);
        return;
    }
    notice_ = RecordHandle(notice);
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Clears a stop left from before, which would end the new run without its signal.
        stop_ = false;
    }
    start();
}

void LoginUserNotifyThread::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
}

void LoginUserNotifyThread::run() {
    const KivThreadRunEnd runEnd(this);
    {
        std::unique_lock<std::mutex> lock(lock_);
        // A stop during the pause ends the run with no signal sent.
        if (kivClockWaitFor(wake_, lock, 5000, [this] { return stop_; })) return;
    }
    const RecordHandle notice = notice_;
    handOver();
    emit LoginUserNotifySignal(notice);
}
