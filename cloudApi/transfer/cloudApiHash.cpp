// Hashing and the upload check of a sync-profile transfer: the project's
// files are hashed on every hardware thread, with a persistent hash cache
// (UDM_SYNC_CLIENT_FILE rows keyed by the SHA-1 of the path) so that a file
// whose size and modification time are unchanged is never read again, and the
// file server is asked, in steps, which of them it needs.
//
// No lock is taken per file on the common paths. The cache is read once per
// check in bulk (looking up every unchanged file through its row object would
// cost one rate-limited lookup per file); each file's status is read once; a
// worker gathers its report lines, results and new cache rows and hands them
// over in batches; the new rows are written as plain values by one writer
// thread in large transactions through one kept statement, outside every lock
// a worker takes. Only a changed file goes through its row object, under the
// process-wide cache mutex. A step the file
// server does not answer is retried with a growing pause, a bounded number of
// times, and then the check fails instead of spinning.
#include "transfer/cloudApiAsioControl.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiHashCacheRows.h"
#include "transfer/cloudApiHashCacheSnapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <iostream>

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneMemory.h"
#include "KivraneSqlite.h"
#include "KivraneText.h"
#include "KivraneTime.h"
#include "KivraneUtf8String.h"
#include "KivraneUtils.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

namespace {

const char *const kHashTableName = "UDM_SYNC_CLIENT_FILE";
// Files a worker handles before it hands its results, report lines and new
// cache rows over (sooner when the work list runs dry).
const size_t kHandOverFiles = 512;
// At most this many paths are taken from the work list at once.
const size_t kTakeMost = 64;
// New cache rows handed over and not yet taken by the writer: past this a
// worker waits for the writer, so a writer slower than the hashing holds a
// bounded backlog instead of a row for nearly every file of the project.
const size_t kRowsWaitingMost = 8192;
// Paths listed and not yet taken by a worker: past this the listing waits
// until the workers have taken half of them, so a listing far ahead of the
// hashing holds a bounded list instead of a path for nearly every file of the
// project.
const size_t kWorkListRoom = 4096;
// The hash cache connection's page cache (in KiB, as SQLite's negative
// cache_size reads): its rows are read once per check in one pass and written
// in key order, so a few megabytes serve them; the page cache would otherwise
// grow with the table until it held all of it.
const char *const kHashCachePragmas = "PRAGMA main.cache_size=-8192; PRAGMA mmap_size=0;";
// While the rows are read in one pass each page is read once: a page cache of
// the writer's size would only fill with pages never read again.
const KIV_SQLITE_READ_SETTINGS kScanSettings{-256, 0};

// Serialises the row-object work of changed files (a row's hash is read while
// another thread may set it) across every hash cache of the process. Unchanged
// and new files never take it.
std::mutex &hashCacheMutex() {
    static std::mutex *made = new std::mutex; // made on first use, never destroyed
    return *made;
}

// The folder of the last file whose status a worker read, kept open while it
// has paths to handle: they come in listing order, so most status reads start
// from it instead of walking the whole path again.
class FolderHandle {
  public:
    FolderHandle() = default;
    FolderHandle(const FolderHandle &) = delete;
    FolderHandle &operator=(const FolderHandle &) = delete;
    ~FolderHandle() { reset(); }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        folder_.clear();
    }
    // stat() of the path (links followed), read relative to its open folder.
    int status(const std::string &path, struct stat &info) {
        const char *name = nameIn(path);
        return name ? fstatat(fd_, name, &info, 0) : stat(path.c_str(), &info);
    }
    // open() of the path for reading (links followed, not blocking on a pipe),
    // relative to its open folder.
    int openRead(const std::string &path) {
        const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
        const char *name = nameIn(path);
        return name ? openat(fd_, name, flags) : open(path.c_str(), flags);
    }

  private:
    // The path's last name, with its folder open in fd_; null when the path
    // has no folder and name or its folder cannot be opened.
    const char *nameIn(const std::string &path) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) return nullptr;
        if (fd_ < 0 || folder_.size() != slash || path.compare(0, slash, folder_) != 0) {
            reset();
            folder_.assign(path, 0, slash);
            fd_ = open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd_ < 0) {
                folder_.clear();
                return nullptr;
            }
        }
        return path.c_str() + slash + 1;
    }

    int fd_ = -1;
    std::string folder_;
};

// The file's size and modification time (whole seconds, low 32 bits) as one
// status call gives them; size -1 and time 0 when it cannot be read.
void fileStamp(FolderHandle &folder, const std::string &path, int64_t &size, uint32_t &modTime) {
    struct stat info;
    if (folder.status(path, info) != 0 || !S_ISREG(info.st_mode)) {
        size = -1;
        modTime = 0;
        return;
    }
    size = int64_t(info.st_size);
    modTime = uint32_t(info.st_mtim.tv_sec);
}

// SHA-1 of the file's bytes with the size and time of the very file that was
// read; empty when it cannot be read or changed while it was read.
// The file is opened relative to the worker's open folder, as its status is read.
std::string contentHash(FolderHandle &folder, const std::string &path, int64_t &size, uint32_t &modTime) {
    char hex[41];
    KIV_FILE_STAMP stamp;
    const int fd = folder.openRead(path);
    if (fd < 0) return std::string();
    const bool hashed = kivEncryptSha1FdStamped(fd, hex, sizeof hex, &stamp) != nullptr;
    close(fd);
    if (!hashed) return std::string();
    size = stamp.size;
    modTime = uint32_t(stamp.modTimeSec);
    return hex;
}

// Upper-case hex SHA-1 of a path's UTF-8 bytes into `key` (its room kept,
// so a worker's one key text serves every path); empty when it cannot be made.
void keyOf(const std::string &narrow, std::string &key) {
    char hex[41];
    if (kivEncryptSha1Hex(narrow.data(), narrow.size(), hex, sizeof hex))
        key.assign(hex);
    else
        key.clear();
}

// The same, and the key's snapshot probe made from its bytes (not read back
// from its text); the probe is not valid when the key is empty.
void keyOf(const std::string &narrow, std::string &key, KRV_HASH_CACHE_SNAPSHOT::Probe &probe) {
    unsigned char digest[KRV_HASH_CACHE_SNAPSHOT::kDigestBytes];
    char hex[KRV_HASH_CACHE_SNAPSHOT::kKeyLength + 1];
    if (kivEncryptSha1(narrow.data(), narrow.size(), digest) &&
        kivHexEncode(digest, sizeof digest, hex, sizeof hex)) {
        key.assign(hex, KRV_HASH_CACHE_SNAPSHOT::kKeyLength);
        probe = KRV_HASH_CACHE_SNAPSHOT::probeOf(digest);
    } else {
        key.clear();
        probe = KRV_HASH_CACHE_SNAPSHOT::Probe();
    }
}

} // namespace

// The cache's rows as one check reads them (see cloudApiHashCacheSnapshot.h).
class cloudAsioControl::CacheSnapshot : public KRV_HASH_CACHE_SNAPSHOT {};

// Shared by one check and its hashing threads.
struct cloudAsioControl::HashShared {
    // Whether results are filed under their path keys in `pending` (the
    // upload check asks the file server by key); otherwise they are handed on
    // as they are, in `ready`, with no key kept and no map entry made per file.
    bool keyed = true;
    PendingMap pending;
    PendingMap step;
    std::mutex readyLock; // guards ready
    std::vector<hashDataPtr> ready;
    std::atomic<size_t> readyCount{0}; // of ready, read without the lock

    // Results filed, whichever way they are kept, and not yet taken.
    bool anyFiled() const { return keyed ? pending.size() != 0 : readyCount.load() != 0; }
    void handOverReady(std::vector<hashDataPtr> &results) {
        if (results.empty()) return;
        std::lock_guard<std::mutex> guard(readyLock);
        if (ready.empty())
            ready.swap(results); // the giver gets the emptied block taken last, not a fresh one
        else
            std::move(results.begin(), results.end(), std::back_inserter(ready));
        readyCount.store(ready.size());
        results.clear();
    }
    // Every result handed over so far, in `out` (emptied first).
    void takeReady(std::vector<hashDataPtr> &out) {
        out.clear();
        std::lock_guard<std::mutex> guard(readyLock);
        out.swap(ready);
        readyCount.store(0);
    }
    std::atomic<uint64_t> hashed{0};
    std::atomic<bool> stop{false};
    CacheSnapshot snapshot; // read-only once the workers run
    std::mutex lock;        // pairs with filed; guards nothing else
    std::condition_variable filed;

    // New cache rows, handed over in whole batches and written by the writer alone.
    std::mutex rowsLock; // guards rowBatches, rowsWaiting and rowsDone; held only to hand a batch over or
                         // take them all
    std::condition_variable rowsReady;
    std::condition_variable rowsTaken; // the writer took what was waiting
    std::vector<std::vector<KRV_HASH_CACHE_ROW>> rowBatches;
    size_t rowsWaiting = 0; // rows in rowBatches
    bool rowsDone = false;
    KIV_SQLITE_CTX_TABLE *table = nullptr; // where the writer puts them
    std::thread writer; // started with the first batch: a pass that finds every file cached needs none

    // The hashing threads: one at first, another each time a worker finds
    // more paths waiting than it takes at once, up to threadCount. A small
    // or cached project is done before most would have started.
    uint32_t threadCount = 1;         // set before the first starts
    std::atomic<uint32_t> started{0}; // written under workersLock
    std::mutex workersLock;           // guards workers
    std::vector<std::thread> workers;
    kivSafeVector<std::u16string> *workList = nullptr; // bounded while the workers run

    void handOverRows(std::vector<KRV_HASH_CACHE_ROW> &rows) {
        if (rows.empty()) return;
        {
            std::unique_lock<std::mutex> guard(rowsLock);
            // Only a running writer is waited for; the wait is rechecked
            // every 100 ms, so a wake-up lost costs at most that.
            while (writer.joinable() && rowsWaiting >= kRowsWaitingMost && !stop.load())
                kivClockWaitFor(rowsTaken, guard, 100,
                                [this] { return rowsWaiting < kRowsWaitingMost || stop.load(); });
            rowsWaiting += rows.size();
            rowBatches.push_back(std::move(rows));
            try {
                if (!writer.joinable()) writer = std::thread([this] { writeRows(table); });
            } catch (const std::system_error &) {
                // No thread for the writer: finishRows writes them.
            }
        }
        rows.clear();
        rows.reserve(kHandOverFiles);
        rowsReady.notify_one();
    }

    // The writer's loop: everything handed over so far goes in one transaction.
    void writeRows(KIV_SQLITE_CTX_TABLE *table) {
        std::vector<KRV_HASH_CACHE_ROW> rows;
        for (;;) {
            std::vector<std::vector<KRV_HASH_CACHE_ROW>> taken;
            {
                std::unique_lock<std::mutex> guard(rowsLock);
                kivClockWaitFor(rowsReady, guard, 100, [this] { return !rowBatches.empty() || rowsDone; });
                taken.swap(rowBatches);
                rowsWaiting = 0;
                if (taken.empty() && rowsDone) return;
            }
            rowsTaken.notify_all();
            rows.clear();
            for (std::vector<KRV_HASH_CACHE_ROW> &batch : taken)
                std::move(batch.begin(), batch.end(), std::back_inserter(rows));
            krvCloudHashCacheRowsWrite(table, rows);
        }
    }

    // Ends the writer once it has written every row handed over.
    void finishRows() {
        {
            std::lock_guard<std::mutex> guard(rowsLock);
            rowsDone = true;
        }
        rowsReady.notify_all();
        if (writer.joinable())
            writer.join();
        else if (table)
            writeRows(table); // none could be started: whatever was handed over
    }
};

// What one worker has done since it last handed over; touched by that worker alone.
struct cloudAsioControl::HashBatch {
    kivStreamLogBuffer report;
    FolderHandle folder; // while the worker is busy; closed when it runs out of paths
    std::vector<std::pair<std::string, hashDataPtr>> filed; // when the results are keyed
    std::vector<hashDataPtr> ready;                         // when they are not
    std::vector<std::string> narrows, keys;   // of the paths taken, made before they are handled
    std::vector<CacheSnapshot::Probe> probes; // of the keys, likewise
    CacheSnapshot::Probe probe;               // of the path being handled
    std::vector<KRV_HASH_CACHE_ROW> rows;
    uint64_t files = 0; // handled, filed or not
    uint64_t bytes = 0;
    uint64_t creates = 0;
    uint64_t updates = 0;
    uint64_t contentHashes = 0;
};

std::string cloudAsioControl::pathKey(const std::u16string &path) {
    std::string narrow;
    if (!kivUtf16ToUtf8(path.c_str(), narrow)) return std::string();
    std::string key;
    keyOf(narrow, key);
    return key;
}

void cloudAsioControl::openHashCache() {
    std::string path = options_.hashCachePath;
    if (path.empty()) {
        KivraneCStore store;
        const char *folder = kivSqliteDataFolder(&store);
        if (!folder) return;
        path = std::string(folder) + "/asio_hash_cache.db";
    }
    char name[64];
    snprintf(name, sizeof name, "asio_hash_cache@%p", static_cast<void *>(this));
    hashCtx_ = kivSqliteCtxOpen(name, path.c_str(), KIV_SQLITE_OPEN_FAST);
    if (!hashCtx_) return;
    kivSqliteCtxExec(hashCtx_, kHashCachePragmas);
    hashTable_ = kivSqliteCtxTableOpen(hashCtx_, kHashTableName, krvContainerUdmSyncClientFile, 0);
}

void cloudAsioControl::loadCacheSnapshot(CacheSnapshot &rows) {
    if (hashTable_) rows.load(hashTable_, kScanSettings);
}

std::string cloudAsioControl::hashOneFile(const std::string &narrow, const std::string &key,
                                          HashShared &shared, HashBatch &batch, uint64_t &sizeOut) {
    int64_t size = -1;
    uint32_t modTime = 0;
    const CacheSnapshot::Row *found = shared.snapshot.find(batch.probe);
    if (!found) {
        // Never hashed (or no cache): read at once; the digest's own status
        // reads give the size and time of the very bytes it hashed.
        std::string hash = contentHash(batch.folder, narrow, size, modTime);
        batch.contentHashes += 1;
        if (hash.empty()) {
            // No row without a hash: the file is offered with an empty hash and reported.
            fileStamp(batch.folder, narrow, size, modTime);
            sizeOut = uint64_t(size);
            batch.report.print("Error", "'%s' cannot be hashed\n", narrow.c_str());
            return hash;
        }
        sizeOut = uint64_t(size);
        if (!hashTable_) return hash; // no cache could be opened: nothing is kept
        batch.report.print("Hash", "Creating '%s' ....\n", narrow.c_str());
        batch.creates += 1;
        // Written behind by the writer: the row holds this very hash, so it is not read back.
        KRV_HASH_CACHE_ROW &row = batch.rows.emplace_back();
        row.key = key;
        row.sha1 = hash;
        row.path = narrow;
        row.modTime = modTime;
        row.size = uint64_t(size);
        row.lastAccess = uint32_t(kivTimeNowSecs());
        return hash;
    }

    fileStamp(batch.folder, narrow, size, modTime);
    sizeOut = uint64_t(size);
    const int64_t storedSize = int64_t(uint64_t(size) & 0x7FFFFFFFFFFFFFFFull);
    if (found->modTime == modTime && found->size() == storedSize && found->hasSha1())
        return found->sha1Text();

    KIV_SQLITE_OBJECT *row = KIV_SQLITE_OBJECT_GET(hashTable_, key.c_str());
    if (!row) return std::string();
    bool stands;
    {
        std::lock_guard<std::mutex> guard(hashCacheMutex());
        const char *stored = kivSqliteObjectGetStr(row, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE);
        stands = uint32_t(kivSqliteObjectGetNum(row, KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME)) == modTime &&
                 kivSqliteObjectGetNum64(row, KRV_UDM_SYNC_CLIENT_FILE_SIZE) == storedSize && stored &&
                 *stored;
    }
    // The file is read outside the row lock, so changed files hash in parallel too.
    std::string changedHash;
    if (!stands) {
        changedHash = contentHash(batch.folder, narrow, size, modTime);
        batch.contentHashes += 1;
        sizeOut = uint64_t(size);
        if (changedHash.empty()) {
            batch.report.print("Error", "'%s' cannot be hashed\n", narrow.c_str());
            kivSqliteObjectRelease(row, 0);
            return changedHash;
        }
    }
    std::lock_guard<std::mutex> guard(hashCacheMutex());
    if (!stands) {
        kivSqliteObjectSetStr(row, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE, changedHash.c_str());
        kivSqliteObjectSetUint(row, KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME, modTime);
        kivSqliteObjectSetNum(row, KRV_UDM_SYNC_CLIENT_FILE_SIZE, int64_t(size));
        batch.report.print("Hash", "Something changed. Updating '%s' ....\n", narrow.c_str());
        batch.updates += 1;
        kivSqliteObjectSetUint(row, KRV_UDM_SYNC_CLIENT_FILE_LAST_ACCESS_TIME, uint32_t(kivTimeNowSecs()));
    }
    std::string hash;
    if (const char *text = kivSqliteObjectGetStr(row, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE)) hash = text;
    kivSqliteObjectRelease(row, 0);
    return hash;
}

void cloudAsioControl::handOver(const QueueEntryPtr &entry, HashShared &shared, HashBatch &batch) {
    if (batch.files == 0) return;
    entry->report.append(batch.report);
    shared.handOverRows(batch.rows);
    entry->hashCreates += batch.creates;
    entry->hashUpdates += batch.updates;
    entry->hashedBytes += batch.bytes;
    contentHashes_ += batch.contentHashes;
    if (shared.keyed)
        shared.pending.appendTaken(batch.filed);
    else
        shared.handOverReady(batch.ready);
    // Counted after filing, so the check's end is seen only with every result filed.
    shared.hashed += batch.files;
    batch.files = batch.bytes = batch.creates = batch.updates = batch.contentHashes = 0;
    // The check's wait is bounded by 100 ms, so a wake-up lost between its
    // test and its wait costs at most that.
    shared.filed.notify_one();
}

void cloudAsioControl::hashFolderThread(const QueueEntryPtr &entry, kivSafeVector<std::u16string> &workList,
                                        HashShared &shared, uint32_t threadCount) {
    HashBatch batch;
    std::vector<std::u16string> paths;
    for (;;) {
        if (shared.stop.load()) break;
        paths.clear();
        // Several paths at a time while there are many, one each near the end.
        const size_t most = std::clamp<size_t>(workList.size() / (size_t(threadCount) * 4), 1, kTakeMost);
        if (workList.waitPopSome(paths, most, 0) == 0) {
            handOver(entry, shared, batch); // nothing waiting: what is done goes out now
            batch.folder.reset();           // and no folder is held open while idle
            if (workList.finished()) break;
            if (workList.waitPopSome(paths, 1, 100) == 0) continue;
        }
        if (shared.started.load() < shared.threadCount && workList.size() > kTakeMost) {
            try {
                addHashWorker(entry, workList, shared);
            } catch (const std::system_error &) {
                // No more threads: the ones running share the rest.
            }
        }
        // Every path's key first, each one's cache slot asked for as it is
        // made: a look-up then finds its slot (and row) fetched instead of
        // waiting on memory for it, file after file.
        if (batch.keys.size() < paths.size()) {
            batch.narrows.resize(paths.size());
            batch.keys.resize(paths.size());
            batch.probes.resize(paths.size());
        }
        for (size_t i = 0; i < paths.size(); ++i) {
            std::string &key = batch.keys[i];
            key.clear();
            batch.probes[i] = CacheSnapshot::Probe();
            if (kivUtf16ToUtf8(paths[i].c_str(), batch.narrows[i]))
                keyOf(batch.narrows[i], key, batch.probes[i]);
            shared.snapshot.fetchAhead(batch.probes[i]);
        }
        // Then each one's row, from the slots fetched by now: the look-up
        // compares its key there, and the file's values are read there.
        for (size_t i = 0; i < paths.size(); ++i)
            shared.snapshot.fetchRowAhead(batch.probes[i]);
        for (size_t i = 0; i < paths.size(); ++i) {
            std::u16string &path = paths[i];
            const std::string &narrow = batch.narrows[i];
            const std::string &key = batch.keys[i];
            try {
                if (key.empty()) {
                    batch.report.print("Error", "No hash for '%s' ....\n", narrow.c_str());
                } else {
                    uint64_t size = 0;
                    batch.probe = batch.probes[i];
                    std::string hash = hashOneFile(narrow, key, shared, batch, size);
                    if (int64_t(size) > 0) batch.bytes += size;
                    // A line per file: put together, not formatted.
                    char sizeText[24];
                    const char *sizeEnd =
                        std::to_chars(sizeText, sizeText + sizeof sizeText, size_t(size)).ptr;
                    batch.report.write(
                        "Hash", {"'", narrow, "' Hash: '", hash,
                                 "' Size: ", std::string_view(sizeText, size_t(sizeEnd - sizeText)), "\n"});
                    auto data = std::make_shared<hashData>();
                    data->path = std::move(path); // not used again: the list's copy is taken over
                    data->hash = std::move(hash);
                    data->size = size;
                    if (shared.keyed)
                        batch.filed.emplace_back(key, std::move(data));
                    else
                        batch.ready.push_back(std::move(data));
                }
            } catch (const std::exception &error) {
                std::cerr << "Caught std::exception: " << error.what() << std::endl;
                batch.report.print("Error", "Exception '%s' caught in hashFolderThread()\n", error.what());
            } catch (...) {
                std::cerr << "An unknown error occurred!" << std::endl;
                batch.report.print("Error", "Exception caught in hashFolderThread()\n");
            }
            // Counted whether or not it was filed, so the check's end can be reached.
            batch.files += 1;
            if (batch.files >= kHandOverFiles) handOver(entry, shared, batch);
        }
    }
    handOver(entry, shared, batch);
    { std::lock_guard<std::mutex> guard(shared.lock); }
    shared.filed.notify_all();
}

void cloudAsioControl::addHashWorker(const QueueEntryPtr &entry, kivSafeVector<std::u16string> &workList,
                                     HashShared &shared) {
    std::lock_guard<std::mutex> guard(shared.workersLock);
    if (shared.started.load() >= shared.threadCount) return;
    shared.workers.emplace_back([this, &entry, &workList, &shared] {
        hashFolderThread(entry, workList, shared, shared.threadCount);
    });
    shared.started += 1;
}

void cloudAsioControl::startHashing(const QueueEntryPtr &entry, kivSafeVector<std::u16string> &workList,
                                    HashShared &shared) {
    // The listing waits at the bound while the cache is read, instead of
    // holding a path for nearly every file of the project by the time the
    // workers start; finishHashing lifts the bound.
    shared.workList = &workList;
    workList.setRoom(kWorkListRoom);
    loadCacheSnapshot(shared.snapshot);
    // A pass over a cached project files about as many keys as the cache holds.
    if (shared.keyed) shared.pending.reserve(shared.snapshot.size());
    shared.table = hashTable_;
    shared.threadCount =
        options_.hashThreads ? options_.hashThreads : uint32_t(std::max(1, kivCpuCountAllowed()));
    shared.workers.reserve(shared.threadCount);
    addHashWorker(entry, workList, shared); // the others as the work list grows
}

void cloudAsioControl::finishHashing(HashShared &shared) {
    // A worker may start another until it ends, so the list is taken until none is left.
    for (;;) {
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> guard(shared.workersLock);
            for (std::thread &worker : shared.workers)
                if (worker.joinable()) workers.push_back(std::move(worker));
        }
        if (workers.empty()) break;
        for (std::thread &worker : workers)
            worker.join();
    }
    // No worker takes paths any more: a listing still going must not wait for one.
    if (shared.workList) shared.workList->setRoom(0);
    shared.finishRows();
}

std::vector<cloudAsioControl::hashDataPtr>
cloudAsioControl::hashFiles(const QueueEntryPtr &entry, kivSafeVector<std::u16string> &workList) {
    HashShared shared;
    shared.keyed = false; // the results are handed back without their keys
    startHashing(entry, workList, shared);
    finishHashing(shared);
    std::vector<hashDataPtr> out;
    shared.takeReady(out);
    return out;
}

size_t cloudAsioControl::hashFiles(const QueueEntryPtr &entry, kivSafeVector<std::u16string> &workList,
                                   const std::function<void(std::vector<hashDataPtr> &)> &take) {
    HashShared shared;
    shared.keyed = false; // the results are handed on without their keys
    startHashing(entry, workList, shared);
    size_t handed = 0;
    std::vector<hashDataPtr> batch;
    auto handOn = [&] {
        shared.takeReady(batch);
        handed += batch.size();
        if (!batch.empty()) take(batch);
    };
    auto allHashed = [&] { return workList.isDone() && shared.hashed.load() >= workList.count(); };
    while (!allHashed()) {
        {
            std::unique_lock<std::mutex> guard(shared.lock);
            kivClockWaitFor(shared.filed, guard, 100, [&] { return shared.anyFiled() || allHashed(); });
        }
        handOn();
    }
    finishHashing(shared);
    handOn();
    return handed;
}

bool cloudAsioControl::uploadCheck(const QueueEntryPtr &entry, kivSafeVector<std::u16string> &workList) {
    HashShared shared;
    startHashing(entry, workList, shared);
    auto joinAll = [&] { finishHashing(shared); };

    nlohmann::json document = nlohmann::json::parse(entry->json, nullptr, false);
    if (!document.is_object()) document = nlohmann::json::object();
    document["directoryUid"] = entry->transferId;

    uint32_t failures = 0;
    for (;;) {
        auto allHandled = [&] {
            return workList.isDone() && shared.hashed.load() >= workList.count() &&
                   shared.pending.size() == 0;
        };
        if (allHandled()) {
            joinAll();
            return true;
        }
        shared.step.clear();
        if (shared.pending.size() == 0) {
            std::unique_lock<std::mutex> guard(shared.lock);
            kivClockWaitFor(shared.filed, guard, 100,
                            [&] { return shared.pending.size() != 0 || allHandled(); });
            continue;
        }
        nlohmann::json items = nlohmann::json::array();
        for (const std::string &key : shared.pending.keys()) {
            for (const hashDataPtr &data : shared.pending.getVector(key)) {
                std::string item = key + "|" + data->hash + "|" + kivUtf16ToUtf8(data->path);
                if (std::optional<kivAsioUploadContextPtr> listed = entry->syncListContexts.get(data->path))
                    if (*listed) item += "|" + kivUtf16ToUtf8((*listed)->relativePath);
                entry->report.print("UploadCheck", "'%s' \n", item.c_str());
                items.push_back(item);
                shared.step.append(key, data);
            }
        }
        if (items.empty()) continue;
        const size_t sent = items.size();
        document["syncData"] = std::move(items);

        nlohmann::json reply;
        std::shared_ptr<asioMsgClient> client = pickConnection(size_t(entry->serverIndex));
        if (client && client->isConnected())
            reply = krvCloudJsonParse(
                requestWithin(*client, KORVALIN_MSG_TYPE_ASIO_SYNC_CHECK, document.dump(4)));
        const nlohmann::json *status =
            reply.is_object() && reply.contains("status") ? &reply["status"] : nullptr;
        bool answered =
            status && status->is_number() && status->get<int64_t>() == 1 && reply.contains("syncData");
        if (!answered) {
            // Nothing of the step counts: everything pending goes again after a pause.
            std::cout << "something wrong" << std::endl;
            ++failures;
            if (failures >= options_.checkTries) {
                char text[160];
                snprintf(text, sizeof text, "The file server did not answer the upload check after %u tries",
                         failures);
                entry->checkError = text;
                entry->report.print("Error", "%s\n", text);
                entry->checkFailed = true;
                shared.stop = true;
                joinAll();
                return false;
            }
            uint64_t pause = uint64_t(options_.retryBaseMs) << std::min<uint32_t>(failures - 1, 20);
            kivSleepMs(uint32_t(std::min<uint64_t>(pause, options_.retryMaxMs)));
            continue;
        }
        failures = 0;
        entry->uploadChecks += sent;
        const nlohmann::json &wanted = reply["syncData"];
        if (wanted.is_array()) {
            for (const nlohmann::json &name : wanted) {
                if (!name.is_string()) continue;
                const std::string key = name.get<std::string>();
                // Only what this step sent: a file filed meanwhile under the key goes in a later step.
                for (const hashDataPtr &data : shared.step.getVector(key)) {
                    entry->report.print("Upload", "'%s' \n", kivUtf16ToUtf8(data->path).c_str());
                    entry->uploadAttempts += 1;
                    if (kivAsioUploadContextPtr context =
                            makeUploadContext(entry, data->path, data->hash, data->size))
                        entry->uploadQueue.push(context, data->size);
                    shared.pending.removeElement(key, data);
                }
            }
        }
        for (const std::string &key : shared.step.keys())
            for (const hashDataPtr &data : shared.step.getVector(key))
                shared.pending.removeElement(key, data);
    }
}
