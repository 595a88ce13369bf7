/*
 * Runs the slice window's farm work on worker threads. The list, log, restart and hold threads
 * make one request per run from inputs their owner set beforehand. The preview thread instead
 * loops until it is stopped: enqueue() marks slices and queues their indexes, request() takes them
 * one by one, and fetchOne() asks the farm and signals the image. Its queue, marks and stop flag
 * are shared between threads and touched only under the lock, which is not held during a request.
 */
#include "views/sliceQueueThreads.h"

#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "api/cloudApiJobPoller.h"
#include "cloudApiRequests.h"
#include "korvalin.h"
#include "xImageWindow.h"

namespace {

// The indexes as the farm reads them: "3,12,7", in the order given.
void commaList(const QList<uint32_t> &indexes, KivraneCStrList &list) {
    for (uint32_t index : indexes)
        list.add(QByteArray::number(index).constData());
}

} // namespace

// ---- SliceListThread, SliceLogThread ------------------------------------------------

KIV_LIST *SliceListThread::fetch() {
    // Only the source of the list changes here; the inherited request() still wraps and signals
    // it. The class's own destructor ends the run because qid is gone once the base destructor
    // starts.
    return krvCloudSliceQueueGet(farm().cid.constData(), qid.toUtf8().constData());
}

void SliceLogThread::request() {
    const Farm at = farm();
    RecordHandle reply(krvCloudSliceLogGet(at.hostName(), at.port, qid.toUtf8().constData(), index));
    handOver();
    emit SliceLogSignal(index, startFrame, endFrame, reply);
}

// ---- JobSliceRestartThread, JobSliceHoldReleaseThread ------------------------------

void JobSliceRestartThread::request() {
    const Farm at = farm();
    KivraneCStrList list;
    commaList(indexes, list);
    krvCloudSliceRestart(at.hostName(), at.port, qid.toUtf8().constData(), &list);
    indexes.clear();
}

void JobSliceHoldReleaseThread::request() {
    const Farm at = farm();
    KivraneCStrList list;
    commaList(indexes, list);
    krvCloudSliceHoldRelease(at.hostName(), at.port, qid.toUtf8().constData(), mode, &list);
    indexes.clear();
}

// ---- SlicePreviewImageThread ----------------------------------------------------------

SlicePreviewImageThread::~SlicePreviewImageThread() {
    // The loop in request() returns only on the stop flag, so without this call finish() would
    // wait for a run that does not end.
    stop();
    finish();
}

void SlicePreviewImageThread::enqueue(uint32_t index, bool available) {
    enqueue(std::vector<std::pair<uint32_t, bool>>{{index, available}});
}

void SlicePreviewImageThread::enqueue(const std::vector<std::pair<uint32_t, bool>> &slices) {
    bool queued = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (marks_.empty()) marks_.reserve(slices.size()); // a first list brings every slice of the job
        for (const auto &slice : slices) {
            Mark &mark = marks_[slice.first];
            // The mark is refreshed even for a slice already queued. If slice 3 is queued as
            // unavailable and reported available before its turn, it keeps its single queue entry
            // and is fetched.
            mark.available = slice.second;
            if (mark.loaded || mark.queued) continue;
            mark.queued = true;
            queue_.push_back(slice.first);
            queued = true;
        }
    }
    if (queued) wake_.notify_all();
}

bool SlicePreviewImageThread::isLoaded(uint32_t index) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto mark = marks_.find(index);
    return mark != marks_.end() && mark->second.loaded;
}

void SlicePreviewImageThread::stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set before the request is aborted, so that the loop finds the flag when the call returns
        // and does not go on to the next slice. Nothing resets it: a stopped thread is not reused.
        stopping_ = true;
    }
    wake_.notify_all();
    stopRequests();
}

void SlicePreviewImageThread::request() {
    for (;;) {
        uint32_t index = 0;
        bool available = false;
        {
            std::unique_lock<std::mutex> hold(lock_);
            kivClockWaitFor(wake_, hold, 1000, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            if (queue_.empty()) continue;
            index = queue_.front();
            queue_.pop_front();
            Mark &mark = marks_[index];
            // Cleared as the slice leaves the queue. One that was unavailable is not loaded
            // either, so a later enqueue() can bring it in again.
            mark.queued = false;
            available = mark.available;
        }
        if (!available) {
            emit SlicePreviewImageSignal(index, QImage());
            continue;
        }
        fetchOne(farm(), index); // without a reply a later refresh queues it again
    }
}

bool SlicePreviewImageThread::fetchOne(const Farm &at, uint32_t index) {
    KIV_CONTAINER *request = krvContainerCloudRequest();
    if (!request) return false;
    kivContainerSetString(request, KRV_CLOUD_REQUEST_TEXT, jobId.toUtf8().constData());
    kivContainerSet(request, KRV_CLOUD_REQUEST_SLICE, index);
    KIV_CONTAINER *reply = krvCloudRequestReply(at.hostName(), at.port,
                                                KORVALIN_MSG_TYPE_CLOUD_PREVIEW_IMAGE_SMALL_GET, request);
    kivContainerDestroy(request, __FILE__, __LINE__);
    if (!reply) return false;
    {
        // Marked before the signal, so a receiver that asks isLoaded() on its arrival gets true,
        // even when the image is null.
        std::lock_guard<std::mutex> hold(lock_);
        marks_[index].loaded = true;
    }
    uint32_t length = 0;
    const uint8_t *bytes = kivContainerBinaryGet(reply, KRV_CLOUD_REQUEST_DATA, &length);
    QImage image;
    if (bytes && length) image = xImageWindow::decode(reinterpret_cast<const char *>(bytes), int(length));
    // The height follows the width: 430x200 becomes 215x100. Narrower images are enlarged.
    if (!image.isNull()) image = image.scaledToWidth(kPreviewWidth, Qt::SmoothTransformation);
    kivContainerDestroy(reply, __FILE__, __LINE__);
    emit SlicePreviewImageSignal(index, image);
    return true;
}
