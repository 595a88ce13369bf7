// The check stage of the sync upload: rounds of at most 10,000 entries whose
// files are still there go to the farm, which names the ones it lacks; those
// go to the send stage. A round goes out at once with a full batch or when
// everything is hashed, otherwise at the latest a pause after the last one.
#include "transfer/cloudApiSyncUpload.h"

#include "transfer/cloudApiSyncSession.h"
#include "transfer/cloudApiSyncUploadStages.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "KivraneContainer.h"
#include "KivraneFileList.h"
#include "KivraneList.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "korvalin.h"
#include "korvalinStatus.h"

#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

using namespace syncUpload;

namespace {

std::atomic<KRV_SYNC_CHECK_HOOK> checkHook{nullptr};

// Sends the whole queue with the operation; emptied when the farm took it.
void sendQueue(UDM_SYNC_CLIENT *client, KIV_LIST *queue, uint32_t operation) {
    if (kivListCount(queue) == 0) return;
    pthread_mutex_lock(&client->clientMutex);
    KIV_CONTAINER *request = krvCloudSyncClientRequest(client, operation);
    kivContainerBinaryTableSet(request, KRV_UDM_SYNC_REQUEST_DATA, queue);
    KIV_CONTAINER *reply = krvCloudSyncClientSend(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, request);
    stampActivity(client);
    if (reply && KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_RESULT) == KRV_CLOUD_STATUS_OK)
        kivListClear(queue);
    if (reply) FREE_RECORD(reply);
    if (request) FREE_RECORD(request);
    pthread_mutex_unlock(&client->clientMutex);
    krvCloudSyncClientWake(client);
}

// One round's look at the entries it took, before the farm is asked: each
// entry's report line and whether its file is still there. Slices of the
// entries are looked at by several workers; the round then takes the results
// in the entries' order, so its lines and its batch are the ones a single
// thread would make.
struct CheckLook {
    UDM_SYNC_CLIENT *client;
    const std::vector<KIV_CONTAINER *> *entries;
    std::vector<char> present;      // per entry
    std::vector<uint32_t> flags;    // per entry, read with its path: the round reads no entry again
    std::vector<std::string> lines; // per slice
    std::atomic<size_t> nextSlice{0};
};

const size_t kCheckSlice = 512;             // entries a check worker looks at in one go
const uint32_t kCheckWorkers = 4;           // at most, and only where the cores are
const size_t kCheckAlone = 2 * kCheckSlice; // fewer entries than this are looked at by the round alone

void lookAtSlice(CheckLook &look, size_t slice) {
    const std::vector<KIV_CONTAINER *> &entries = *look.entries;
    std::string &lines = look.lines[slice];
    // Entries in walk order share their folder: each is looked up from its
    // folder's handle, the folder's path resolved once for all of them.
    KIV_FOLDER_LOOKUP *folders = kivFolderLookupCreate();
    std::string path;
    for (size_t i = slice * kCheckSlice, end = std::min(entries.size(), i + kCheckSlice); i < end; ++i) {
        uint32_t length = 0;
        const auto *bytes = reinterpret_cast<const char *>(
            kivContainerBinaryGet(entries[i], KRV_UDM_SYNC_FILE_REF_PATH_UTF8, &length));
        const size_t size = bytes ? strnlen(bytes, length) : 0;
        lines.append("Upload check: '").append(bytes ? bytes : "", size).append("'\n");
        look.flags[i] = flagsOf(entries[i]);
        if (look.flags[i] & KRV_SYNC_FILE_ABSOLUTE) {
            const char *absolute = KIV_CONTAINER_GET_STR(entries[i], KRV_UDM_SYNC_FILE_PARENT_KEY);
            path.assign(absolute ? absolute : "");
        } else {
            path.assign(look.client->localRoot ? look.client->localRoot : "")
                .append(1, '/')
                .append(bytes ? bytes : "", size);
        }
        look.present[i] = kivFolderLookupReadable(folders, path.c_str(), nullptr, -1) != 0;
    }
    kivFolderLookupFree(folders);
}

void *checkLookWorker(void *argument) {
    auto *look = static_cast<CheckLook *>(argument);
    for (size_t slice; (slice = look->nextSlice++) < look->lines.size();)
        lookAtSlice(*look, slice);
    return nullptr;
}

// The entries of one round as looked at, before any of them is counted or
// printed: taken from the check queue in order, in parts (entries whose file
// is gone leave the batch room for more), each with its slices' report lines.
struct LookedPart {
    std::vector<KIV_CONTAINER *> entries;
    std::vector<char> present;      // per entry
    std::vector<uint32_t> flags;    // per entry
    std::vector<std::string> lines; // per slice
};
struct LookedBatch {
    std::vector<LookedPart> parts;
    KIV_LIST *batch = nullptr; // the entries whose file is there, in order
    uint32_t count() const {
        size_t all = 0;
        for (const LookedPart &part : parts)
            all += part.entries.size();
        return uint32_t(all);
    }
};

// Takes the next round's entries from the check queue and looks at them.
void lookBatch(UDM_SYNC_CLIENT *client, LookedBatch &looked) {
    uint32_t kept = 0;
    while (kept < KRV_SYNC_CHECK_BATCH) {
        LookedPart part;
        while (part.entries.size() < KRV_SYNC_CHECK_BATCH - kept) {
            auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(client->checkQueue));
            if (!entry) break;
            part.entries.push_back(entry);
        }
        if (part.entries.empty()) break;
        // The walk may be holding back for room in the queue.
        krvCloudSyncClientWake(client);
        CheckLook look;
        look.client = client;
        look.entries = &part.entries;
        look.present.assign(part.entries.size(), 0);
        look.flags.assign(part.entries.size(), 0);
        look.lines.resize((part.entries.size() + kCheckSlice - 1) / kCheckSlice);
        const uint32_t workers =
            part.entries.size() < kCheckAlone
                ? 1
                : std::min<uint32_t>({kCheckWorkers, hardwareThreads(), uint32_t(look.lines.size())});
        if (workers > 1)
            kivThreadRunWorkers("SYNC_UPLOAD_CHECK_LOOK", workers, checkLookWorker, &look);
        else
            checkLookWorker(&look);
        part.present = std::move(look.present);
        part.flags = std::move(look.flags);
        part.lines = std::move(look.lines);
        kept += uint32_t(std::count(part.present.begin(), part.present.end(), char(1)));
        looked.parts.push_back(std::move(part));
    }
    if (kept == 0) return;
    looked.batch = kivContainerListCreateLinked(__FILE__, __LINE__);
    for (const LookedPart &part : looked.parts)
        for (size_t i = 0; i < part.entries.size(); ++i)
            if (part.present[i]) kivListAppend(looked.batch, part.entries[i]);
}

// The entries of a batch looked at ahead that never had their round go back to the queue.
void returnLooked(UDM_SYNC_CLIENT *client, LookedBatch &looked) {
    if (looked.batch) {
        // The batch only names entries the parts hold.
        while (kivListPop(looked.batch)) {
        }
        kivContainerListDestroy(looked.batch, __FILE__, __LINE__);
        looked.batch = nullptr;
    }
    for (LookedPart &part : looked.parts)
        for (KIV_CONTAINER *entry : part.entries)
            kivListAppend(client->checkQueue, entry);
    looked.parts.clear();
}

// The stage's looks, every round's: one thread for the whole stage makes
// them, the first round's too, so that the rounds' entry lists and report
// lines come from one heap arena round after round. A thread started per
// round takes whichever arena a finished thread left, and every arena keeps
// the pages a round once made.
//
// A look ahead is the next round's look, made while this round's batch is
// with the farm: it waits until that round would be due at once (a full
// batch waiting, or everything hashed) and gives up when the farm has
// answered first. Without its thread, the round looks itself and nothing is
// looked at ahead.
class Looker {
  public:
    explicit Looker(UDM_SYNC_CLIENT *client) : client_(client) {
        thread_ = startJoinable("PTHREAD_CAPI_UDM_SYNC_CLIENT_UPLOAD_CHECK_AHEAD", main, this);
    }
    Looker(const Looker &) = delete;
    Looker &operator=(const Looker &) = delete;
    ~Looker() {
        if (!thread_) return;
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        cond_.notify_all();
        pthread_join(thread_, nullptr);
    }

    // Looks at the next round's entries into `into` and returns when done.
    void lookNow(LookedBatch &into) {
        if (!thread_) return lookBatch(client_, into);
        post(Job::Now, into);
        awaitIdle();
    }
    // Starts the look ahead into `into`; false when there is no thread for it.
    bool beginAhead(LookedBatch &into) {
        if (!thread_) return false;
        answered_ = false;
        post(Job::Ahead, into);
        return true;
    }
    // The farm answered: the look ahead gives up unless it is under way, and
    // is over on return.
    void endAhead() {
        answered_ = true;
        krvCloudSyncClientWake(client_);
        awaitIdle();
    }

  private:
    enum class Job { None, Now, Ahead };

    void post(Job job, LookedBatch &into) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            job_ = job;
            into_ = &into;
        }
        cond_.notify_all();
    }

    void awaitIdle() {
        std::unique_lock<std::mutex> guard(lock_);
        while (!kivClockWaitFor(cond_, guard, kCheckPauseMs, [this] { return job_ == Job::None; })) {
        }
    }

    void lookAhead(LookedBatch &into) {
        for (;;) {
            const uint64_t seen = krvCloudSyncClientWakeCount(client_);
            if (answered_.load() || krvCloudSyncClientCancelled(client_)) return;
            if (kivListCount(client_->checkQueue) >= KRV_SYNC_CHECK_BATCH ||
                (load(client_->scanDone) && load(client_->hashDone)))
                return lookBatch(client_, into);
            krvCloudSyncClientWaitWork(client_, seen, kCheckPauseMs);
        }
    }

    static void *main(void *argument) {
        auto *looker = static_cast<Looker *>(argument);
        std::unique_lock<std::mutex> guard(looker->lock_);
        for (;;) {
            kivClockWaitFor(looker->cond_, guard, kCheckPauseMs,
                            [looker] { return looker->stop_ || looker->job_ != Job::None; });
            if (looker->stop_) break;
            if (looker->job_ == Job::None) continue;
            const Job job = looker->job_;
            LookedBatch &into = *looker->into_;
            guard.unlock();
            if (job == Job::Now)
                lookBatch(looker->client_, into);
            else
                looker->lookAhead(into);
            guard.lock();
            looker->job_ = Job::None;
            looker->into_ = nullptr;
            looker->cond_.notify_all();
        }
        return nullptr;
    }

    UDM_SYNC_CLIENT *client_;
    pthread_t thread_ = 0;
    std::atomic<bool> answered_{false};
    std::mutex lock_; // guards job_, into_ and stop_
    std::condition_variable cond_;
    Job job_ = Job::None;
    LookedBatch *into_ = nullptr;
    bool stop_ = false;
};

// One round: the looked-at entries counted, printed and sent as the batch.
// While the farm answers, `ahead` (when given) looks at the next round's
// entries into `next` when that round would go out at once after this one
// (a full batch waits, or everything is hashed), so it starts with the same
// entries it would have taken. True unless the farm did not take the batch: it goes back to
// the queue, behind the entries looked at ahead, where it would have gone
// had they still been queued.
bool checkLooked(UDM_SYNC_CLIENT *client, LookedBatch &looked, LookedBatch &next, Looker *ahead) {
    bool farmTook = true;
    // The batch was made with the look: here the round counts and reports
    // its entries, in order.
    KIV_LIST *batch = looked.batch ? looked.batch : kivContainerListCreate(__FILE__, __LINE__);
    looked.batch = nullptr;
    uint32_t batchCount = 0, checked = 0;
    for (LookedPart &part : looked.parts)
        for (size_t slice = 0; slice < part.lines.size(); ++slice) {
            krvCloudSyncClientPrintText(client, part.lines[slice]);
            for (size_t i = slice * kCheckSlice, end = std::min(part.entries.size(), i + kCheckSlice);
                 i < end; ++i) {
                KIV_CONTAINER *entry = part.entries[i];
                const bool folder = (part.flags[i] & KRV_SYNC_FILE_NOTHING_TO_DO) != 0;
                if (!folder) bump(client->statistics[KRV_SYNC_STAT_CHECKED]);
                if (!part.present[i]) {
                    // Left uncounted, so that the pass shows the file in its upload delta.
                    printf("MISSING: %s\n", fullPath(client, entry).c_str());
                    FREE_RECORD(entry);
                    continue;
                }
                if (!folder) checked += 1;
                batchCount += 1;
            }
        }
    looked.parts.clear();
    if (batchCount) {
        pthread_mutex_lock(&client->clientMutex);
        krvCloudSyncClientPrint(client, "Upload check send: %u files\n", batchCount);
        const bool lookingAhead = ahead && ahead->beginAhead(next);
        // The batch's records are encoded as the request goes out, never held
        // encoded whole (megabytes a round, and the next round's look ahead
        // would hold its own at the same time).
        KIV_CONTAINER *request = krvCloudSyncClientRequest(client, UDM_SYNC_OP_UPLOAD_LIST);
        KIV_CONTAINER *reply =
            krvCloudSyncClientSendList(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, request, batch);
        // The look ahead is over before anything goes back to the queue.
        if (lookingAhead) ahead->endAhead();
        if (request) FREE_RECORD(request);
        if (reply && KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_RESULT) == KRV_CLOUD_STATUS_OK) {
            KIV_LIST *answer = kivContainerBinaryTableGet(reply, KRV_UDM_SYNC_REQUEST_DATA);
            // Only the session's own entries go on: the farm names, it never adds.
            // An empty answer names nothing: the batch is not matched against it.
            KIV_LIST *wanted = answer && kivListCount(answer) == 0
                                   ? kivContainerListCreate(__FILE__, __LINE__)
                                   : krvCloudSyncClientOwnEntries(batch, answer);
            if (answer) kivContainerListDestroy(answer, __FILE__, __LINE__);
            // The entries the farm holds end here, not on the deferred free:
            // that thread may sleep through several rounds, and a large
            // project's entries would then all be alive at once.
            while (auto *held = static_cast<KIV_CONTAINER *>(kivListPop(batch)))
                kivContainerDestroy(held, __FILE__, __LINE__);
            if (wanted) {
                krvCloudSyncClientPrint(client, "Upload check returned: %u files\n", kivListCount(wanted));
                uint32_t files = 0;
                while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(wanted))) {
                    if (!(flagsOf(entry) & KRV_SYNC_FILE_NOTHING_TO_DO)) files += 1;
                    bump(client->filesToUpload);
                    bump(client->transferredFiles);
                    client->totalTransferBytes += KIV_CONTAINER_GET_UINT64(entry, KRV_UDM_SYNC_FILE_SIZE);
                    krvCloudSyncClientPrint(client, "Adding to upload queue: '%s'\n",
                                            krvCloudSyncFileRelativePath(entry).c_str());
                    kivListAppend(client->transferQueue, entry);
                }
                kivContainerListDestroy(wanted, __FILE__, __LINE__);
                bump(client->ignored, checked - std::min(checked, files));
            } else {
                krvCloudSyncClientPrint(client, "Upload check returned: NO LIST !!\n");
                bump(client->ignored, checked);
            }
        }
        if (reply) FREE_RECORD(reply);
        pthread_mutex_unlock(&client->clientMutex);
        const uint32_t left = kivListCount(batch);
        if (left) {
            bump(client->statistics[KRV_SYNC_STAT_REQUEUED], left);
            krvCloudSyncClientListMove(client->checkQueue, batch);
            farmTook = false;
        }
        krvCloudSyncClientWake(client);
    }
    kivContainerListDestroy(batch, __FILE__, __LINE__);
    return farmTook;
}

} // namespace

void krvCloudSyncCheckHookSet(KRV_SYNC_CHECK_HOOK hook) {
    checkHook.store(hook);
}

void *krvCloudSyncCheckThread(void *argument) {
    auto *client = static_cast<UDM_SYNC_CLIENT *>(argument);
    uint64_t roundStart = kivClockMonoMs();
    LookedBatch next; // the next round's entries, looked at during this one
    Looker looker(client);
    for (;;) {
        const uint64_t seen = krvCloudSyncClientWakeCount(client);
        if (krvCloudSyncClientCancelled(client)) break;
        const bool hashed = load(client->scanDone) && load(client->hashDone);
        const uint32_t ahead = next.count();
        if (hashed && queuesEmpty(client) && ahead == 0) break;
        // A round goes out at once with a full batch or everything hashed,
        // else at the latest a pause after the last one.
        const uint64_t now = kivClockMonoMs();
        const bool due = ahead || hashed || kivListCount(client->checkQueue) >= KRV_SYNC_CHECK_BATCH ||
                         now >= roundStart + kCheckPauseMs;
        if (!due) {
            krvCloudSyncClientWaitWorkUntil(client, seen, roundStart + kCheckPauseMs);
            continue;
        }
        // A test's hook sees each round before its entries are looked at: no look ahead then.
        const KRV_SYNC_CHECK_HOOK hook = checkHook.load();
        if (hook) hook(client);
        const uint32_t before = kivListCount(client->checkQueue) + ahead;
        bool taken = true;
        if (before) {
            LookedBatch looked;
            if (ahead)
                std::swap(looked, next);
            else
                looker.lookNow(looked);
            taken = checkLooked(client, looked, next, hook ? nullptr : &looker);
        }
        sendQueue(client, client->removalQueue, UDM_SYNC_OP_REMOVE_LIST);
        sendQueue(client, client->renameQueue, UDM_SYNC_OP_RENAME_LIST);
        roundStart = kivClockMonoMs();
        const uint32_t after = kivListCount(client->checkQueue) + next.count();
        // More entries wait after a batch the farm took (some may have come
        // during the round, with the wake-ups that told of them): the round's
        // rules above decide when the next one goes.
        if (after && (after < before || taken)) continue;
        if (hashed && queuesEmpty(client) && next.count() == 0) continue;
        // Nothing more to batch, or the farm did not take the batch: pause
        // until the other stages move on, at most a round's pause.
        if (hashed || after)
            krvCloudSyncClientWaitWork(client, krvCloudSyncClientWakeCount(client), kCheckPauseMs);
    }
    // A cancelled pass leaves what it looked at ahead in the queue, as if never taken.
    returnLooked(client, next);
    setDone(client, client->checkDone);
    return nullptr;
}
