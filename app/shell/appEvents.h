// Application events: the client's own events and the farm's pass through
// one list that a worker empties once a clock second, handing each event to
// the GUI thread; there it becomes a pending event for the plug-ins, a row of
// the events window and a notice. Also the workers beside it: the farm's
// verification test job an event asks for, and the notice the farm sends
// with a login, shown after a pause. No worker touches a widget; an event
// never waits on the network on the GUI thread.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "uiRecordHandle.h"
#include "uiWorkerThread.h"

struct KIV_CONTAINER;

// Notification types of an event that the GUI handles.
enum : uint32_t {
    kNotifyJobComplete = 0,
    kNotifySliceComplete = 1,
    kNotifyImagePreview = 2,
    kNotifySnapshotImage = 6,
    kNotifyUserNodeUnlock = 7,
    kNotifySubmitTestJob = 8,
};

// A CLOUD_EVENT of the client's own: the ids, category, level, texts, the
// tick (low 32 bits of the time in microseconds) and the time in seconds,
// notification type 0; null when it cannot be made. The caller owns it.
KIV_CONTAINER *makeApplicationEvent(const QString &qid, const QString &jobId, int category, int level,
                                    const QString &subject, const QString &message);

// The pending plug-in event of an event: "event", "level", "qid", "jobid",
// "subject", "message", "time" (as date text) and "callbackType" 1.
QJsonObject pluginEventObject(KIV_CONTAINER *event);

// Whether a "Slice Complete" notice for the job is due at `now` (seconds):
// none shown yet, or the last one more than 180 seconds ago. When due, `now`
// is kept as the job's last notice.
bool sliceNoticeDue(QMap<QString, int64_t> &lastNotice, const QString &jobId, int64_t now);

// Hands the events appended to it to the GUI thread, in order, once a clock
// second. Its list exists from construction, so nothing appended before the
// thread starts is lost. Each event goes in an owning handle, so one its
// receiver never got (the receiver was destroyed first) is freed with the signal.
class EventThread : public WorkerThread {
    Q_OBJECT

  public:
    explicit EventThread(QObject *parent = nullptr);
    ~EventThread() override;

    // Appends an event, which belongs to the thread from then on; any
    // thread. `own`: an event of the client's own, not the farm's.
    void append(KIV_CONTAINER *event, bool own);
    // Ends the thread's loop at once, without waiting for the second.
    void stop();

  signals:
    // `own`: one of the client's own events.
    void ApplicationEventSignal(RecordHandle event, bool own);

  protected:
    void run() override;

  private:
    std::mutex lock_; // guards the members below
    std::condition_variable wake_;
    bool stop_ = false;
    struct Entry {
        KIV_CONTAINER *event;
        bool own;
    };
    std::deque<Entry> pending_; // appended, not yet emitted
};

// Waits five clock seconds after a login, then hands the farm's login notice
// to the GUI thread in an owning handle.
class LoginUserNotifyThread : public WorkerThread {
    Q_OBJECT

  public:
    explicit LoginUserNotifyThread(QObject *parent = nullptr);
    ~LoginUserNotifyThread() override;
    // Takes the notice and starts; nothing (the notice freed) while busy.
    void startWith(KIV_CONTAINER *notice);
    // It waits, or holds a notice not yet handed to the event loop.
    bool busy() const { return isRunning() || notice_; }
    void stop();

  signals:
    void LoginUserNotifySignal(RecordHandle notice);

  protected:
    void run() override;

  private:
    std::mutex lock_; // guards stop_
    std::condition_variable wake_;
    bool stop_ = false;
    // Written on the GUI thread before the start and dropped there as the
    // signal comes; the run only copies it.
    RecordHandle notice_;
};

// The login notice is shown when it is present (its kind not 0) and its CRC
// is not the one the user asked not to see again ("loginUserNotifyCrc").
bool loginNoticeDue(KIV_CONTAINER *notice);
