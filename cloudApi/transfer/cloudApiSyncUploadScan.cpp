// The scan stage of the sync upload: the folder walk of a pass (or the sync
// list's scan) makes the entries of the files found and hands them to the
// hash threads, which it starts and joins. The walk is held back while the
// check stage has a full backlog, and never follows a link out of the root.
#include "transfer/cloudApiSyncUpload.h"

#include "transfer/cloudApiSyncCheck.h"
#include "transfer/cloudApiSyncSession.h"
#include "transfer/cloudApiSyncUploadStages.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFileList.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneThread.h"
#include "KorvalinContainers.h"

#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

using namespace syncUpload;

namespace {

// Entries waiting for the hash and check stages beyond which the walk holds
// back: two rounds' worth keeps the check's rounds full, and the entries a
// large project holds at once stay a few rounds' worth, not the whole project
// (a walk faster than the hash threads would otherwise fill their queue with it).
const uint32_t kWalkBacklog = 2 * KRV_SYNC_CHECK_BATCH - 1;
const uint32_t kWalkGroup = 128;       // walked nodes made into records and handed on at once
const uint32_t kWalkHelpers = 3;       // record workers beside the walk thread
const uint32_t kWalkGroupsWaiting = 4; // groups per worker waiting before the walk thread makes one
const uint32_t kWalkGroupsSpare = 8;   // emptied groups kept for reuse

// Holds the walk back while the hash and check stages have a full backlog waiting.
void awaitCheckRoom(UDM_SYNC_CLIENT *client) {
    while (kivListCount(client->hashQueue) + kivListCount(client->checkQueue) > kWalkBacklog &&
           !krvCloudSyncClientCancelled(client))
        krvCloudSyncClientWaitWork(client, krvCloudSyncClientWakeCount(client), kCheckPauseMs);
}

// The entry of a detected file or folder, or none when it is left out. Its
// report line goes to `lines` when given, else straight to the report. The
// entry's status, when given, spares the readability test a second lookup
// of the path where it settles it (`reader` from kivFileReadingUser); where
// it does not, `folders`, when given, asks from the path's folder handle.
KIV_CONTAINER *detectedEntry(UDM_SYNC_CLIENT *client, const char *path, const char *relative,
                             size_t relativeLength, uint32_t kind, int64_t size, int64_t modificationTime,
                             std::string *lines, const KIV_FILE_STATUS *status = nullptr, int64_t reader = -1,
                             KIV_FOLDER_LOOKUP *folders = nullptr) {
    if (kind != 0 && kind != 1) return nullptr;
    if (!kivFolderLookupReadable(folders, path, status, reader) || size == -1) {
        bump(client->unaccessible);
        return nullptr;
    }
    if (client->exclusionList) {
        std::string exclusions = client->exclusionList;
        size_t start = 0;
        while (start <= exclusions.size()) {
            const size_t comma = exclusions.find(',', start);
            const std::string text =
                exclusions.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!text.empty() && strstr(relative, text.c_str())) return nullptr;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    KIV_CONTAINER *entry = krvContainerUdmSyncFile();
    kivContainerBinarySet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, relative, uint32_t(relativeLength + 1));
    kivContainerSet(entry, KRV_UDM_SYNC_FILE_MOD_TIME, uint32_t(modificationTime));
    kivContainerSetUint64(entry, KRV_UDM_SYNC_FILE_SIZE, kind == 0 ? uint64_t(size) : 0);
    char signature[41];
    kivContainerSetString(entry, KRV_UDM_SYNC_FILE_USER_PATH_SHA1,
                          kivEncryptPathSignatureHex(path, signature, sizeof signature));
    if (kind == 0) {
        if (lines) {
            char bytes[24];
            const char *end = std::to_chars(bytes, bytes + sizeof bytes, uint64_t(size)).ptr;
            lines->append("Detected File: '")
                .append(relative, relativeLength)
                .append("' ")
                .append(bytes, size_t(end - bytes))
                .push_back('\n');
        } else {
            krvCloudSyncClientPrint(client, "Detected File: '%s' %llu\n", relative,
                                    static_cast<unsigned long long>(size));
        }
        bump(client->detected);
    } else {
        kivContainerSet(entry, KRV_UDM_SYNC_FILE_FLAGS, KRV_SYNC_FILE_NOTHING_TO_DO);
    }
    return entry;
}

// Moves the entries to the hash queue, and wakes the hash threads when it
// was empty. A hash thread waits only once it found the queue empty, and the
// walk is the queue's only writer: a queue holding no more than this move
// was empty before it (or emptied since), and one that holds more woke every
// waiting hash thread when it last became non-empty. Waking on every move
// woke all the pass's waiting threads, the other stages' too, for nothing.
void handToHashers(UDM_SYNC_CLIENT *client, KIV_LIST *entries) {
    const uint32_t moved = kivListMoveAll(client->hashQueue, entries);
    if (moved && kivListCount(client->hashQueue) <= moved) krvCloudSyncClientWake(client);
}

// The folder walk of a pass. The walk thread only lists, without reading
// the status of files: the nodes it meets go, a group at a time, to record
// workers (helper threads, and the walk thread itself when they fall
// behind), which read the files' status and make the entries and their
// report lines. A finished group is handed on only after every group walked
// before it, so the report's lines, the counts and the hash queue see the
// files in the order of the walk, as a walk making its own records would.
class WalkRecords {
  public:
    explicit WalkRecords(UDM_SYNC_CLIENT *client) : client_(client), reader_(kivFileReadingUser()) {}
    WalkRecords(const WalkRecords &) = delete;
    WalkRecords &operator=(const WalkRecords &) = delete;

    // The walk's callback. A cancelled pass and a full backlog are looked at
    // as each group begins, not for every node: both take locks the other
    // stages take for every entry.
    static int detected(KIV_FILE_NODE *node, void *argument) {
        auto *walk = static_cast<WalkRecords *>(argument);
        if (!node) return 1;
        if (node->kind != 0 && node->kind != 1) return 1;
        if (!walk->open_) {
            if (krvCloudSyncClientCancelled(walk->client_)) return 0;
            awaitCheckRoom(walk->client_);
        }
        walk->add(node);
        return 1;
    }

    // Walks the root; every entry is in the hash queue on return.
    void run(const char *root) {
        // Helpers only where another core can take them; the walk thread
        // makes what they leave.
        const uint32_t helpers = std::min<uint32_t>(kWalkHelpers, hardwareThreads() - 1);
        for (uint32_t i = 0; i < helpers; ++i)
            if (pthread_t thread =
                    startJoinable("PTHREAD_CAPI_UDM_SYNC_CLIENT_UPLOAD_SCAN_RECORD", helperMain, this))
                helpers_.push_back(thread);
        // The walk thread makes records too, all of them without helpers:
        // its heap gets the helpers' room.
        kivMemoryHeapRoom(kHashHeapRoom);
        kivFileTreeWalkNames(root, detected, this, 1);
        seal();
        while (std::unique_ptr<Group> group = take())
            make(std::move(group));
        {
            std::lock_guard<std::mutex> guard(lock_);
            walked_ = true;
        }
        ready_.notify_all();
        joinAll(helpers_);
    }

  private:
    // A walked node's texts are copied, each terminated, into its group's
    // one block (the walk frees file nodes once their folder is done): the
    // walk thread allocates per group, not per file, what a worker frees.
    struct Walked {
        size_t path, relative, relativeLength; // offsets into the group's texts
        uint32_t kind;
        int64_t size, modificationTime;
        bool statusUnread = false; // size and time unset: the worker reads the status
    };
    struct Group {
        uint64_t sequence = 0;
        std::vector<Walked> nodes;
        std::string texts;
        KIV_LIST *entries = nullptr;
        std::string lines;
    };

    void add(KIV_FILE_NODE *node) {
        if (!open_) open_ = spareGroup();
        std::string &texts = open_->texts;
        const char *relative = node->relativePath ? node->relativePath : "";
        const size_t relativeLength = strlen(relative);
        Walked walked{texts.size(), 0, relativeLength, node->kind, node->size, node->modificationTime};
        walked.statusUnread = node->statusUnread != 0;
        texts.append(node->path ? node->path : "").push_back('\0');
        walked.relative = texts.size();
        texts.append(relative, relativeLength).push_back('\0');
        open_->nodes.push_back(walked);
        if (open_->nodes.size() < kWalkGroup) return;
        seal();
        // Workers behind: the walk thread makes a group itself.
        bool behind = helpers_.empty();
        if (!behind) {
            std::lock_guard<std::mutex> guard(lock_);
            behind = waiting_.size() >= kWalkGroupsWaiting * helpers_.size();
        }
        if (behind)
            if (std::unique_ptr<Group> group = take()) make(std::move(group));
    }

    void seal() {
        if (!open_) return;
        open_->sequence = sealed_++;
        {
            std::lock_guard<std::mutex> guard(lock_);
            waiting_.push_back(std::move(open_));
        }
        ready_.notify_one();
    }

    // A group handed on before, its blocks kept, or a new one: the walk's
    // texts and the workers' lines then grow once for the whole walk, not
    // once per group.
    std::unique_ptr<Group> spareGroup() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!spare_.empty()) {
                std::unique_ptr<Group> group = std::move(spare_.back());
                spare_.pop_back();
                return group;
            }
        }
        std::unique_ptr<Group> group(new Group);
        group->nodes.reserve(kWalkGroup);
        group->texts.reserve(kWalkGroup * 128);
        group->lines.reserve(kWalkGroup * 64);
        return group;
    }

    std::unique_ptr<Group> take() {
        std::lock_guard<std::mutex> guard(lock_);
        if (waiting_.empty()) return nullptr;
        std::unique_ptr<Group> group = std::move(waiting_.front());
        waiting_.pop_front();
        return group;
    }

    static void *helperMain(void *argument) {
        kivMemoryHeapRoom(kHashHeapRoom);
        auto *walk = static_cast<WalkRecords *>(argument);
        while (std::unique_ptr<Group> group = walk->next())
            walk->make(std::move(group));
        return nullptr;
    }

    // The next group for a record worker, waited for; none once the walk is
    // over and every group taken. Workers wait on the walk's own signal, not
    // the session's: the other stages' many wake-ups never reach them, and a
    // sealed group wakes one worker, not every waiting thread of the pass.
    std::unique_ptr<Group> next() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            if (!waiting_.empty()) {
                std::unique_ptr<Group> group = std::move(waiting_.front());
                waiting_.pop_front();
                return group;
            }
            if (walked_) return nullptr;
            // The pause only bounds a lost wake-up.
            kivClockWaitFor(ready_, guard, kStagePauseMs, [this] { return !waiting_.empty() || walked_; });
        }
    }

    // Makes the group's entries and lines, then hands on every group that is
    // next in walk order.
    void make(std::unique_ptr<Group> group) {
        group->entries = kivContainerListCreateLinked(__FILE__, __LINE__); // handed on whole, links and all
        if (!krvCloudSyncClientCancelled(client_)) {
            // The group's files come folder by folder; its folders are opened
            // anew for each group, so a handle lives no longer than the walk
            // took to list them.
            KIV_FOLDER_LOOKUP *folders = kivFolderLookupCreate();
            for (const Walked &node : group->nodes)
                if (KIV_CONTAINER *entry = makeEntry(*group, node, folders))
                    kivListAppendNoLock(group->entries, entry); // the group's own until handed on
            kivFolderLookupFree(folders);
        }
        group->nodes.clear();
        group->texts.clear();
        std::lock_guard<std::mutex> guard(order_);
        made_[group->sequence] = std::move(group);
        for (auto next = made_.find(handedOn_); next != made_.end(); next = made_.find(handedOn_)) {
            Group &ready = *next->second;
            krvCloudSyncClientPrintText(client_, ready.lines);
            handToHashers(client_, ready.entries);
            kivContainerListDestroy(ready.entries, __FILE__, __LINE__);
            ready.entries = nullptr;
            ready.lines.clear();
            std::unique_ptr<Group> done = std::move(next->second);
            made_.erase(next);
            handedOn_ += 1;
            std::lock_guard<std::mutex> spare(lock_);
            if (spare_.size() < kWalkGroupsSpare) spare_.push_back(std::move(done));
        }
    }

    // A file whose status cannot be read is left out, as a walk reading it
    // would have left it out.
    KIV_CONTAINER *makeEntry(Group &group, const Walked &node, KIV_FOLDER_LOOKUP *folders) {
        const char *path = group.texts.c_str() + node.path;
        const char *relative = group.texts.c_str() + node.relative;
        if (!node.statusUnread)
            return detectedEntry(client_, path, relative, node.relativeLength, node.kind, node.size,
                                 node.modificationTime, &group.lines, nullptr, -1, folders);
        KIV_FILE_STATUS status;
        if (!kivFolderLookupStatus(folders, path, &status) || status.kind != 0) return nullptr;
        return detectedEntry(client_, path, relative, node.relativeLength, 0, status.size,
                             status.modificationTime, &group.lines, &status, reader_, folders);
    }

    UDM_SYNC_CLIENT *client_;
    const int64_t reader_;        // the ids a readability test asks with
    std::unique_ptr<Group> open_; // filled by the walk thread only
    uint64_t sealed_ = 0;         // walk thread only
    std::vector<pthread_t> helpers_;
    std::mutex lock_;               // guards waiting_, walked_ and spare_
    std::condition_variable ready_; // a group sealed, or the walk over
    std::deque<std::unique_ptr<Group>> waiting_;
    bool walked_ = false;
    std::vector<std::unique_ptr<Group>> spare_; // handed on, emptied, kept for the walk's next groups
    std::mutex order_;                          // guards made_ and handedOn_; held while a group is handed on
    std::map<uint64_t, std::unique_ptr<Group>> made_;
    uint64_t handedOn_ = 0;
};

} // namespace

int krvCloudSyncFileDetected(KIV_FILE_NODE *node, void *argument) {
    auto *client = static_cast<UDM_SYNC_CLIENT *>(argument);
    if (!node || !client) return 1;
    if (krvCloudSyncClientCancelled(client)) return 0;
    if (node->kind != 0 && node->kind != 1) return 1;
    awaitCheckRoom(client);
    const char *relative = node->relativePath ? node->relativePath : "";
    if (KIV_CONTAINER *entry = detectedEntry(client, node->path ? node->path : "", relative, strlen(relative),
                                             node->kind, node->size, node->modificationTime, nullptr)) {
        kivListAppend(client->hashQueue, entry);
        // Hash threads wait only on an empty queue: its first entry wakes them.
        if (kivListCount(client->hashQueue) == 1) krvCloudSyncClientWake(client);
    }
    return 1;
}

void *krvCloudSyncScanThread(void *argument) {
    auto *client = static_cast<UDM_SYNC_CLIENT *>(argument);
    std::optional<HashRun> run(std::in_place);
    krvCloudSyncClientPrint(client, "Starting '%u' threads to calculate/check file SHA1 hashes ...\n",
                            KRV_SYNC_HASH_THREADS);
    std::vector<pthread_t> hashers;
    for (uint32_t i = 0; i < KRV_SYNC_HASH_THREADS; ++i)
        hashers.push_back(
            startJoinable("PTHREAD_CAPI_UDM_SYNC_CLIENT_UPLOAD_SCAN_SUB", krvCloudSyncHashThread, client));
    const bool anyHasher = std::any_of(hashers.begin(), hashers.end(), [](pthread_t t) { return t != 0; });
    // A check of a list file scans its list text; nothing else is walked then.
    const uint32_t found = client->listText ? krvCloudSyncTextListScan(client) : krvCloudSyncListScan(client);
    if (found == 0 && !client->listText && kivListCount(client->transferQueue) == 0 &&
        kivListCount(client->removalQueue) == 0 && kivListCount(client->renameQueue) == 0 &&
        client->localRoot) {
        WalkRecords(client).run(client->localRoot);
    }
    setDone(client, client->scanDone);
    if (!anyHasher) krvCloudSyncHashThread(client);
    joinAll(hashers);
    run.reset(); // the hashed files' rows are committed before the stage reports done
    setDone(client, client->hashDone);
    return nullptr;
}
