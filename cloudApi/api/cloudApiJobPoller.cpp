// The job-queue poller. A job leaves a poller's lists in one way only
// (jobLeaves): out of the job list, detached from the display list, its slices
// freed, recorded in the recent-jobs table. Readers of the lists copy what they
// need under the lists' locks, so a container is freed only once it is out of
// every list.
#include "api/cloudApiJobPoller.h"

#include "cloudApi.h"
#include "api/cloudApiHeartbeat.h"
#include "api/cloudApiJobSubmit.h"
#include "api/cloudApiOutputFolders.h"
#include "cloudApiRequests.h"
#include "api/cloudApiResultDownload.h"
#include "api/cloudApiSession.h"
#include "cloudApiNet.h"
#include "cloudApiTransfer.h"

#include "KivraneBitMask.h"
#include "KivraneBytes.h"
#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneSystem.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KivraneUtils.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <strings.h>
#include <unordered_set>
#include <vector>

namespace {

#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

// An answer of the farm longer in coming than this counts as none.
const uint64_t kReplyMs = 60000;
// A pass shorter than this is followed by the next one this long after it.
const uint32_t kPassSpacingSecs = 5;
// Longest random pause after a slow pass.
const uint32_t kLongestPauseSecs = 60;
// With 1 to kSmallListJobs jobs and no list for kWholeListAfterSecs, the whole list is asked for.
const uint32_t kSmallListJobs = 9;
const int32_t kWholeListAfterSecs = 60;
const uint32_t kSliceDownloaded = 9;

// One poller thread as listed by krvCloudJobQueueThreadStart. The thread sets
// `ended` as its last step; the stopper frees the record once it has it.
struct PollerThread {
    CLOUD_JOB_QUEUE_POLLER *poller;
    pthread_t thread;
    bool stop;
    bool ended;
    bool left; // detached by a stop that could not wait for it
};

// The poller threads. Made once and never destroyed: a thread left running at
// a stop still uses it while the process exits.
struct PollerThreads {
    std::mutex lock;                 // guards the list and every record's flags
    std::condition_variable changed; // a stop asked, or a thread ended
    std::vector<PollerThread *> list;
};

PollerThreads &pollerThreads() {
    static PollerThreads *threads = new PollerThreads;
    return *threads;
}

// Waits `ms` of the clock; false when the poller's thread is asked to stop.
// A poller whose body runs on a thread not listed here just waits.
bool pauseUnlessStopped(CLOUD_JOB_QUEUE_POLLER *poller, uint64_t ms) {
    PollerThreads &threads = pollerThreads();
    std::unique_lock<std::mutex> lock(threads.lock);
    PollerThread *mine = nullptr;
    for (PollerThread *listed : threads.list)
        if (listed->poller == poller && pthread_equal(listed->thread, pthread_self())) mine = listed;
    if (!mine) {
        lock.unlock();
        kivSleepMs(uint32_t(ms));
        return true;
    }
    return !kivClockWaitFor(threads.changed, lock, ms, [mine] { return mine->stop; });
}

void *pollerThreadEntry(void *argument) {
    auto *listed = static_cast<PollerThread *>(argument);
    PollerThreads &threads = pollerThreads();
    {
        // The start has written the thread's handle into the record.
        std::lock_guard<std::mutex> guard(threads.lock);
    }
    krvCloudJobQueueThread(listed->poller);
    std::lock_guard<std::mutex> guard(threads.lock);
    listed->ended = true;
    threads.changed.notify_all();
    return nullptr;
}

// Serialises the startup staging check of all pollers, so that the first worker
// of a first pass runs it on the whole answer before any worker takes a job.
std::mutex startupLock;

const char *textOf(KIV_CONTAINER *c, KIV_CONTAINER_OID oid) {
    return KIV_CONTAINER_GET_STR(c, oid);
}

bool sameText(const char *a, const char *b) {
    return a && b && strcasecmp(a, b) == 0;
}

// Removes the job with this queue id from the poller's lists, with its slices, and records it.
void jobLeaves(CLOUD_JOB_QUEUE_POLLER *poller, const char *qid) {
    KIV_CONTAINER *job = kivContainerListFindStr(poller->jobs, KRV_CLOUD_JOB_QID, qid, 1);
    if (!job) return;
    pthread_mutex_lock(krvCloudDisplayListMutex());
    kivListDetach(poller->displayJobs, job);
    pthread_mutex_unlock(krvCloudDisplayListMutex());
    while (KIV_CONTAINER *slice = kivContainerListFindStr(poller->slices, KRV_SLICE_QID, qid, 1))
        FREE_RECORD(slice);
    krvCloudRecentJobSave(job);
    FREE_RECORD(job);
}

// Every queue id on the cancellation list leaves the poller's lists.
void applyCancellations(CLOUD_JOB_QUEUE_POLLER *poller, KivraneCStrList *cancelled) {
    for (uint32_t i = 0; i < cancelled->count(); ++i)
        if (const char *qid = cancelled->item(i)) jobLeaves(poller, qid);
}

// Detaches from the display list every entry that is no longer in the job list.
void pruneDisplay(CLOUD_JOB_QUEUE_POLLER *poller) {
    if (kivListCount(poller->jobs) == kivListCount(poller->displayJobs)) return;
    pthread_mutex_lock(krvCloudDisplayListMutex());
    std::vector<void *> stale;
    if (kivListLock(poller->displayJobs)) {
        KIV_NODE *cursor = nullptr;
        while (void *entry = kivListNext(poller->displayJobs, &cursor))
            if (!kivListFind(poller->jobs, entry)) stale.push_back(entry);
        kivListUnlock(poller->displayJobs);
    }
    for (void *entry : stale)
        kivListDetach(poller->displayJobs, entry);
    pthread_mutex_unlock(krvCloudDisplayListMutex());
}

// The job-list request of this pass.
KIV_CONTAINER *jobListQuery(CLOUD_JOB_QUEUE_POLLER *poller, int firstPass, KivraneCStore *store) {
    KIV_CONTAINER *query = krvContainerCloudQueueQuery();
    if (!query) return nullptr;
    kivContainerSetString(query, KRV_CLOUD_QUEUE_QUERY_CID, poller->cid);
    kivContainerSetString(query, KRV_CLOUD_QUEUE_QUERY_ZRP, poller->zrp);
    kivContainerSetString(query, KRV_CLOUD_QUEUE_QUERY_LID, poller->lease);
    kivContainerFlagSet2(query, KRV_CLOUD_QUEUE_QUERY_FLAGS, KRV_QUEUE_QUERY_FLAG_JOB_LIST);
    uint64_t since = 0;
    if (!firstPass) {
        KivraneCStrList known;
        since = krvCloudJobQueueKnownIds(poller, &known);
        const char *ids = known.join(store);
        if (ids && *ids) kivContainerSetString(query, KRV_CLOUD_QUEUE_QUERY_QIDS, ids);
        // A short list unchanged for a while is asked for whole, in case the farm missed a change.
        uint32_t count = kivListCount(poller->jobs);
        if (count >= 1 && count <= kSmallListJobs &&
            kivTimeNowSecs() - int32_t(poller->lastListTime) > kWholeListAfterSecs)
            since = 0;
    }
    kivContainerSetUint64(query, KRV_CLOUD_QUEUE_QUERY_LAST_CHANGE, since);
    return query;
}

// Sends the request under the connection's lock; the farm's answer or null.
KIV_CONTAINER *exchange(KIV_SSL *ssl, uint32_t type, KIV_CONTAINER *request) {
    kivSslLock(ssl);
    uint64_t guard = krvCloudReplyGuardArm(ssl, kReplyMs);
    KIV_CONTAINER *reply = krvCloudSendMsgReply(ssl, type, nullptr, nullptr, request);
    krvCloudReplyGuardDisarm(guard);
    kivSslUnlock(ssl);
    return reply;
}

bool inRenderQueue(KIV_CONTAINER *job) {
    return KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_STATE) >= KRV_JOB_STATE_RENDER_QUEUE;
}

void followJob(CLOUD_JOB_QUEUE_POLLER *poller, KIV_CONTAINER *job) {
    krvCloudJobSliceRefresh(poller, job);
    krvCloudJobDownloadCheck(poller, job);
}

// One job of the farm's answer into the poller's lists; the answer's container is taken.
// A job submitted from this computer keeps the output folders its user
// chose, whatever the farm's record names: the farm never picks where on this
// computer results land.
void keepLocalFolders(KIV_CONTAINER *job) {
    std::string output, video;
    if (!krvCloudOutputFoldersGet(textOf(job, KRV_CLOUD_JOB_QID), &output, &video)) return;
    kivContainerSetString(job, KRV_CLOUD_JOB_USER_OUTPUT_DIR, output.c_str());
    kivContainerSetString(job, KRV_CLOUD_JOB_VIDEO_OUTPUT_DIR, video.c_str());
}

void mergeJob(CLOUD_JOB_QUEUE_POLLER *poller, KIV_CONTAINER *job) {
    const char *qid = textOf(job, KRV_CLOUD_JOB_QID);
    if (!qid || !*qid) {
        FREE_RECORD(job);
        return;
    }
    if (KIV_CONTAINER *known = kivContainerListFindStr(poller->jobs, KRV_CLOUD_JOB_QID, qid, 0)) {
        kivContainerCopy(known, job);
        FREE_RECORD(job);
        keepLocalFolders(known);
        if (inRenderQueue(known)) followJob(poller, known);
        return;
    }
    if (KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_FLAGS) & KRV_JOB_FLAG_NO_DOWNLOAD) {
        FREE_RECORD(job);
        return;
    }
    keepLocalFolders(job);
    pthread_mutex_lock(krvCloudDisplayListMutex());
    bool listed = kivContainerListFindStr(poller->displayJobs, KRV_CLOUD_JOB_QID, qid, 0) != nullptr;
    if (!listed) {
        kivListAppend(poller->displayJobs, job);
        kivListAppend(poller->jobs, job);
    }
    pthread_mutex_unlock(krvCloudDisplayListMutex());
    if (listed) {
        FREE_RECORD(job);
        return;
    }
    if (inRenderQueue(job)) followJob(poller, job);
}

// The merge of the received slices into the poller's slice list, by slice key.
void mergeSlices(CLOUD_JOB_QUEUE_POLLER *poller, KIV_LIST *received) {
    while (auto *slice = static_cast<KIV_CONTAINER *>(kivListPop(received))) {
        const char *key = textOf(slice, KRV_SLICE_KEY);
        KIV_CONTAINER *known = key ? kivContainerListFindStr(poller->slices, KRV_SLICE_KEY, key, 0) : nullptr;
        if (known) {
            kivContainerCopy(known, slice);
            FREE_RECORD(slice);
        } else {
            kivListAppend(poller->slices, slice);
        }
    }
}

} // namespace

void *krvCloudJobQueueThread(void *argument) {
    auto *poller = static_cast<CLOUD_JOB_QUEUE_POLLER *>(argument);
    if (!poller) return nullptr;
    krvCloudJobQueueCheck(poller, 1);
    int32_t due = kivTimeNowSecs();
    while (pauseUnlessStopped(poller, 1000)) {
        if (kivTimeNowSecs() > due) {
            int32_t started = kivTimeNowSecs();
            krvCloudJobQueueCheck(poller, 0);
            int32_t ended = kivTimeNowSecs();
            uint32_t took = uint32_t(std::max(0, ended - started));
            if (took < kPassSpacingSecs)
                due = ended + int32_t(kPassSpacingSecs);
            else
                due = ended + int32_t(kivEncryptRandomUint() % std::min(took, kLongestPauseSecs));
        }
    }
    return nullptr;
}

void krvCloudJobQueueThreadStart(CLOUD_JOB_QUEUE_POLLER *poller) {
    if (!poller) return;
    PollerThreads &threads = pollerThreads();
    auto *listed = new PollerThread{poller, pthread_t{}, false, false, false};
    std::lock_guard<std::mutex> guard(threads.lock);
    if (kivThreadStartJoinable("CLOUD_JOB_QUEUE_THREAD", &listed->thread, nullptr, pollerThreadEntry, listed))
        threads.list.push_back(listed);
    else
        delete listed;
}

uint32_t krvCloudJobQueueStopAll(uint64_t boundMs) {
    PollerThreads &threads = pollerThreads();
    std::vector<pthread_t> joining;
    uint32_t running = 0;
    {
        std::unique_lock<std::mutex> lock(threads.lock);
        for (PollerThread *listed : threads.list)
            listed->stop = true;
        threads.changed.notify_all();
        kivClockWaitFor(threads.changed, lock, boundMs, [&threads] {
            return std::all_of(threads.list.begin(), threads.list.end(),
                               [](const PollerThread *listed) { return listed->ended || listed->left; });
        });
        std::vector<PollerThread *> kept;
        for (PollerThread *listed : threads.list) {
            if (listed->ended) {
                if (!listed->left) joining.push_back(listed->thread);
                delete listed;
                continue;
            }
            if (!listed->left) {
                listed->left = true;
                pthread_detach(listed->thread);
            }
            ++running;
            kept.push_back(listed);
        }
        threads.list.swap(kept);
    }
    for (pthread_t thread : joining)
        pthread_join(thread, nullptr);
    return running;
}

int krvCloudJobQueueCheck(CLOUD_JOB_QUEUE_POLLER *poller, int firstPass) {
    if (!poller || !poller->host) return 0;
    KIV_NAMED_LOCK *hostLock = kivNamedLockTry(poller->host, "CLOUD_JOB_QUEUE_CHECK");
    if (!hostLock) return 0;
    if (KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(poller->host, uint16_t(poller->port))) {
        if (KIV_LIST *answer = krvCloudJobQueueRefresh(conn->ssl, poller, firstPass)) {
            KIV_THREAD_WORK *work = kivThreadWorkCreate(nullptr, poller);
            if (work) {
                work->source = answer;
                work->params[0] = firstPass;
                work->params[1] = int32_t(kivListCount(answer));
                uint32_t workers = kivCpuCount();
                if (workers == 0) workers = 2;
                std::vector<pthread_t> started;
                pthread_attr_t attributes;
                pthread_attr_init(&attributes);
                pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
                for (uint32_t i = 0; i < workers; ++i) {
                    pthread_t thread{};
                    if (kivThreadStartJoinable("PTHREAD_CAPI_JOB_QUEUE_CHECK", &thread, &attributes,
                                               krvCloudJobQueueCheckThread, work))
                        started.push_back(thread);
                }
                pthread_attr_destroy(&attributes);
                // Without any worker the answer is still merged, here.
                if (started.empty()) krvCloudJobQueueCheckThread(work);
                for (pthread_t thread : started)
                    pthread_join(thread, nullptr);
                kivThreadWorkFree(work);
            }
            kivContainerListDestroy(answer, __FILE__, __LINE__);
        }
        krvCloudTransferClose(conn);
    }
    kivNamedLockRelease(hostLock);
    return 1;
}

KIV_LIST *krvCloudJobQueueRefresh(KIV_SSL *ssl, CLOUD_JOB_QUEUE_POLLER *poller, int firstPass) {
    if (!ssl || !poller) return nullptr;
    KivraneCStrList *cancelled = krvCloudCancelList();
    pthread_mutex_lock(krvCloudApiMutex());
    applyCancellations(poller, cancelled);
    pruneDisplay(poller);
    bool ask = kivListCount(poller->jobs) > 0 || firstPass || krvCloudStatusMarker(0) != 0 ||
               krvCloudStatusMarker(1) != 0;
    KIV_LIST *jobs = nullptr;
    KIV_CONTAINER *reply = nullptr;
    if (ask) {
        KivraneCStore store;
        KIV_CONTAINER *query = jobListQuery(poller, firstPass, &store);
        reply = query ? exchange(ssl, KORVALIN_MSG_TYPE_CLOUD_QUEUE_LIST_FOR_USER, query) : nullptr;
        if (query) FREE_RECORD(query);
    }
    if (reply) {
        jobs = kivContainerBinaryTableGet(reply, KRV_CLOUD_QUEUE_QUERY_JOBS);
        if (jobs) poller->lastListTime = uint32_t(kivTimeNowSecs());
        if (const char *gone = textOf(reply, KRV_CLOUD_QUEUE_QUERY_QIDS)) cancelled->add(gone);
        applyCancellations(poller, cancelled);
        cancelled->clear();
        FREE_RECORD(reply);
    }
    pthread_mutex_unlock(krvCloudApiMutex());
    return jobs;
}

uint64_t krvCloudJobQueueKnownIds(CLOUD_JOB_QUEUE_POLLER *poller, KivraneCStrList *ids) {
    if (!poller || !kivListLock(poller->jobs)) return 0;
    uint64_t newest = 0;
    KIV_NODE *cursor = nullptr;
    while (auto *job = static_cast<KIV_CONTAINER *>(kivListNext(poller->jobs, &cursor))) {
        newest = std::max(newest, KIV_CONTAINER_GET_UINT64(job, KRV_CLOUD_JOB_SQL_LAST_UPDATE_TIME));
        const char *qid = textOf(job, KRV_CLOUD_JOB_QID);
        if (ids && qid && *qid) ids->add(qid);
    }
    kivListUnlock(poller->jobs);
    return newest;
}

void *krvCloudJobQueueCheckThread(void *argument) {
    auto *work = static_cast<KIV_THREAD_WORK *>(argument);
    auto *poller = work ? static_cast<CLOUD_JOB_QUEUE_POLLER *>(work->owner) : nullptr;
    auto *answer = work ? static_cast<KIV_LIST *>(work->source) : nullptr;
    if (!poller || !answer) return nullptr;
    if (work->params[0]) krvCloudStartupStagingCancel(poller, answer);
    while (auto *job = static_cast<KIV_CONTAINER *>(kivListPop(answer)))
        mergeJob(poller, job);
    return nullptr;
}

void krvCloudStartupStagingCancel(CLOUD_JOB_QUEUE_POLLER *poller, KIV_LIST *reply) {
    if (!poller || !reply) return;
    std::lock_guard<std::mutex> once(startupLock);
    if (poller->startupChecked || poller->submittedJobs) {
        poller->startupChecked = 1;
        return;
    }
    poller->startupChecked = 1;
    if (krvCloudClientType() != 0) return;
    KivraneCStrList staged;
    if (kivListLock(reply)) {
        KIV_NODE *cursor = nullptr;
        while (auto *job = static_cast<KIV_CONTAINER *>(kivListNext(reply, &cursor))) {
            const char *qid = textOf(job, KRV_CLOUD_JOB_QID);
            if (qid && *qid &&
                KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_STATE) < KRV_JOB_STATE_RENDER_QUEUE &&
                sameText(textOf(job, KRV_CLOUD_JOB_UID), poller->zrp))
                staged.add(qid);
        }
        kivListUnlock(reply);
    }
    if (staged.count() == 0) return;
    KivraneCStore store;
    krvCloudJobsCancel(poller->host, int(poller->port), staged.join(&store), KRV_STARTUP_CANCEL_REASON);
}

void krvCloudJobSliceRefresh(CLOUD_JOB_QUEUE_POLLER *poller, KIV_CONTAINER *job) {
    if (!poller || !job) return;
    const uint32_t count = KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_NUM_SLICES);
    const char *qid = textOf(job, KRV_CLOUD_JOB_QID);
    if ((KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_FLAGS) & KRV_JOB_FLAG_NO_DOWNLOAD) || count == 0 || !qid ||
        !*qid)
        return;
    // A count from the farm larger than a bit set holds is not followed, before anything is allocated for it.
    KIV_BITMASK *downloaded = kivBitMaskCreate(count);
    if (!downloaded) return;
    // Every slice's change time, little-endian, at its index's place; unknown slices 0.
    std::vector<uint8_t> times(size_t(count) * 8, 0);
    uint64_t newest = 0;
    if (kivListLock(poller->slices)) {
        KIV_NODE *cursor = nullptr;
        while (auto *slice = static_cast<KIV_CONTAINER *>(kivListNext(poller->slices, &cursor))) {
            if (!sameText(textOf(slice, KRV_SLICE_QID), qid)) continue;
            const uint64_t changed = KIV_CONTAINER_GET_UINT64(slice, KRV_SLICE_CHANGE_TIME);
            newest = std::max(newest, changed);
            const uint32_t index = KIV_CONTAINER_GET_UINT(slice, KRV_SLICE_INDEX);
            if (index < 1 || index > count) continue;
            kivPutLe(&times[size_t(index - 1) * 8], changed, 8);
            if (KIV_CONTAINER_GET_UINT(slice, KRV_SLICE_DOWNLOAD_STATE) == kSliceDownloaded)
                kivBitMaskSet(downloaded, index - 1);
        }
        kivListUnlock(poller->slices);
    }
    if (kivBitMaskCount(downloaded) == count)
        kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_SLICES_DOWNLOADED);
    kivBitMaskDestroy(downloaded);

    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(poller->host, uint16_t(poller->port));
    if (!conn) return;
    uint64_t guard = krvCloudReplyGuardArm(conn->ssl, kReplyMs);
    int status = 0;
    KIV_CONTAINER *reply =
        krvCloudSliceListGet(conn->ssl, qid, times.data(), uint32_t(times.size()), newest, &status);
    krvCloudReplyGuardDisarm(guard);
    krvCloudTransferClose(conn);
    if (!reply) return;
    if (KIV_LIST *received = kivContainerBinaryTableGet(reply, KRV_CLOUD_SLICE_QUERY_SLICES)) {
        mergeSlices(poller, received);
        kivContainerListDestroy(received, __FILE__, __LINE__);
    }
    FREE_RECORD(reply);
}

// ---- Local copies of a session's lists ------------------------------------------

KIV_LIST *krvCloudJobQueueGet(const char *cid) {
    CLOUD_JOB_QUEUE_POLLER *poller = krvCloudJobQueueFind(cid, nullptr);
    if (!poller) return nullptr;
    KIV_LIST *result = kivContainerListCreate(__FILE__, __LINE__);
    if (!result) return nullptr;
    KivraneCStrList *cancelled = krvCloudCancelList();
    std::unordered_set<std::string> seen;
    pthread_mutex_lock(krvCloudDisplayListMutex());
    if (kivListLock(poller->displayJobs)) {
        KIV_NODE *cursor = nullptr;
        while (auto *job = static_cast<KIV_CONTAINER *>(kivListNext(poller->displayJobs, &cursor))) {
            const char *qid = KIV_CONTAINER_GET_STR(job, KRV_CLOUD_JOB_QID);
            if (!qid || !*qid || cancelled->contains(qid) || !seen.insert(qid).second) continue;
            if (KIV_CONTAINER *copy = kivContainerDup(job)) kivListAppend(result, copy);
        }
        kivListUnlock(poller->displayJobs);
    }
    pthread_mutex_unlock(krvCloudDisplayListMutex());
    return result;
}

KIV_LIST *krvCloudSliceQueueGet(const char *cid, const char *qid) {
    KIV_LIST *result = kivContainerListCreate(__FILE__, __LINE__);
    CLOUD_JOB_QUEUE_POLLER *poller = krvCloudJobQueueFind(cid, nullptr);
    if (!result || !poller || !qid) return result;
    // Copied under the slice list's lock: the poller frees slices it takes out of the list.
    if (kivListLock(poller->slices)) {
        KIV_NODE *cursor = nullptr;
        while (auto *slice = static_cast<KIV_CONTAINER *>(kivListNext(poller->slices, &cursor))) {
            const char *sliceQid = KIV_CONTAINER_GET_STR(slice, KRV_SLICE_QID);
            if (!sliceQid || strcasecmp(sliceQid, qid) != 0) continue;
            if (KIV_CONTAINER *copy = kivContainerDup(slice)) kivListAppend(result, copy);
        }
        kivListUnlock(poller->slices);
    }
    return result;
}
