// The worker threads of a job's slice window: the job's slices from the
// client library's poller, a slice's render log (289), the small preview of
// each slice (426), requeueing slices (60) and holding or releasing them
// (578). Each stands on the job queue's request thread, so that destroying it
// first ends its request in flight and a silent farm never holds the window's
// close. The owner writes a thread's inputs on the GUI thread only while it
// is idle; results reach it only as queued signals. No thread here touches a
// widget, a pixmap or the window's registry entry.
#pragma once

#include <QImage>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "views/jobQueueThreads.h"

struct KIV_CONTAINER;

// Emits the poller's copies of the job's slices (an empty list when no poller
// is registered for the session's CID); the receiver takes the list as the
// job queue's receiver does.
class SliceListThread : public JobQueueThread {
    Q_OBJECT

  public:
    ~SliceListThread() override { finish(); }
    QString qid;

  protected:
    KIV_LIST *fetch() override;
};

// Asks for one slice's render log. The signal names the slice and carries
// the reply.
class SliceLogThread : public JobRequestThread {
    Q_OBJECT

  public:
    SliceLogThread() : JobRequestThread(sessionFarm) {}
    ~SliceLogThread() override { finish(); }

    QString qid;
    uint32_t index = 0, startFrame = 0, endFrame = 0;

  signals:
    // The reply, empty when none came.
    void SliceLogSignal(uint index, uint startFrame, uint endFrame, RecordHandle reply);

  protected:
    void request() override;
};

// Requeues the listed slices (60, the indexes joined with ",") and empties the list.
class JobSliceRestartThread : public JobRequestThread {
    Q_OBJECT

  public:
    JobSliceRestartThread() : JobRequestThread(sessionFarm) {}
    ~JobSliceRestartThread() override { finish(); }
    QString qid;
    QList<uint32_t> indexes;

  protected:
    void request() override;
};

// Holds (mode 7) or releases (mode 0) the listed slices (578) and empties the list.
class JobSliceHoldReleaseThread : public JobRequestThread {
    Q_OBJECT

  public:
    JobSliceHoldReleaseThread() : JobRequestThread(sessionFarm) {}
    ~JobSliceHoldReleaseThread() override { finish(); }
    QString qid;
    int mode = 0;
    QList<uint32_t> indexes;

  protected:
    void request() override;
};

// Fetches the small previews of the slices queued to it, one request at a
// time, for as long as it runs; between rounds it waits up to one clock
// second, and a queued slice or a stop wakes it at once. A slice that has no
// preview to fetch comes back at once with a null image; a reply marks the
// slice loaded (never asked again) and comes back with its image decoded and
// scaled to the preview width, null when the reply had none or its bytes do
// not decode ("ERROR" on the log); without a reply the slice stays not loaded
// and nothing is signalled.
class SlicePreviewImageThread : public JobRequestThread {
    Q_OBJECT

  public:
    static constexpr int kPreviewWidth = 215;

    SlicePreviewImageThread() : JobRequestThread(sessionFarm) {}
    ~SlicePreviewImageThread() override;
    // Queues the slice unless it is loaded or already queued; `available`
    // (the slice's flag 0x200) is kept as its latest mark. Any thread.
    void enqueue(uint32_t index, bool available);
    // Queues each (index, available) as enqueue does, under one lock and with one wake-up. Any thread.
    void enqueue(const std::vector<std::pair<uint32_t, bool>> &slices);
    bool isLoaded(uint32_t index);
    // Ends the run: the request in flight is aborted, the wait woken. Any thread.
    void stop();

    QString jobId;

  signals:
    void SlicePreviewImageSignal(uint index, QImage image);

  protected:
    void request() override;

  private:
    struct Mark {
        bool loaded = false, available = false, queued = false;
    };
    bool fetchOne(const Farm &at, uint32_t index);

    std::mutex lock_; // guards queue_, marks_ and stopping_
    std::condition_variable wake_;
    std::deque<uint32_t> queue_;
    std::unordered_map<uint32_t, Mark> marks_;
    bool stopping_ = false;
};
