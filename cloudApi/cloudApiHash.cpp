// Hashing and the upload check of a sync-profile transfer: the project's
// files are hashed on every hardware thread, with a persistent hash cache
// (UDM_SYNC_CLIENT_FILE rows keyed by the SHA-1 of the path) so that a file
// whose size and modification time are unchanged is never read again, and the
// file server is asked, in steps, which of them it needs.
//
// Content hashes are computed outside every lock; the one process-wide cache
// mutex covers only the cache writes and the reading of a row's hash. The
// cache is read once per check in bulk: looking up every unchanged file
// through its row object would cost one rate-limited lookup per file. A step
// the file server does not answer is retried with a growing pause, a bounded
// number of times, and then the check fails instead of spinning.
#include "cloudApiAsioControl.h"

#include <sys/stat.h>

#include <cstdio>
#include <iostream>

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneSqlite.h"
#include "KivraneText.h"
#include "KivraneTime.h"
#include "KivraneUtf8String.h"
#include "KorvalinContainers.h"

namespace {

const KIV_CONTAINER_OID kOidKey = 0x70000;
const KIV_CONTAINER_OID kOidSha1File = 0x70001;
const KIV_CONTAINER_OID kOidPathUtf8 = 0x60002;
const KIV_CONTAINER_OID kOidModTime = 0x10003;
const KIV_CONTAINER_OID kOidSize = 0xA0004;
const KIV_CONTAINER_OID kOidLastAccessTime = 0x10005;
const char *const kHashTableName = "UDM_SYNC_CLIENT_FILE";
const size_t kInsertBatch = 512;

// Serialises every write to any hash cache of the process and the reading of a row's hash.
std::mutex &hashCacheMutex() {
    static std::mutex *made = new std::mutex; // made on first use, never destroyed
    return *made;
}

// The file's size and modification time (whole seconds, low 32 bits) as one
// status call gives them; size -1 and time 0 when it cannot be read.
void fileStamp(const std::string &path, int64_t &size, uint32_t &modTime) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        size = -1;
        modTime = 0;
        return;
    }
    size = int64_t(info.st_size);
    modTime = uint32_t(info.st_mtim.tv_sec);
}

// SHA-1 of the file's bytes with the size and time of the very file that was
// read; empty when it cannot be read or changed while it was read.
std::string contentHash(const std::string &path, int64_t &size, uint32_t &modTime) {
    char hex[41];
    KIV_FILE_STAMP stamp;
    if (!kivEncryptSha1FileStamped(path.c_str(), hex, sizeof hex, &stamp)) return std::string();
    size = stamp.size;
    modTime = uint32_t(stamp.modTimeSec);
    return hex;
}

// Upper-case hex SHA-1 of a path's UTF-8 bytes.
std::string keyOf(const std::string &narrow) {
    char hex[41];
    return kivEncryptSha1Hex(narrow.data(), narrow.size(), hex, sizeof hex) ? std::string(hex)
                                                                            : std::string();
}

} // namespace

// Shared by one check and its hashing threads.
struct cloudAsioControl::HashShared {
    PendingMap pending;
    PendingMap step;
    std::atomic<uint64_t> hashed{0};
    std::atomic<bool> stop{false};
    CacheSnapshot snapshot;               // read-only once the workers run
    std::vector<KIV_CONTAINER *> newRows; // made, not yet inserted; guarded by the hash-cache mutex
    std::mutex lock;                      // pairs with filed; guards nothing else
    std::condition_variable filed;
};

// Inserts the rows waiting in `rows` in one transaction: one commit for many
// files instead of one each. Called with the hash-cache mutex held.
void cloudAsioControl::flushNewRows(std::vector<KIV_CONTAINER *> &rows) {
    if (rows.empty()) return;
    if (!hashTable_) {
        for (KIV_CONTAINER *record : rows)
            kivContainerFree(record, __FILE__, __LINE__);
        rows.clear();
        return;
    }
    kivSqliteCtxExec(hashCtx_, "BEGIN TRANSACTION;");
    for (KIV_CONTAINER *record : rows) {
        kivSqliteTableInsert(hashTable_, record, 0);
        kivContainerFree(record, __FILE__, __LINE__);
    }
    rows.clear();
    // A commit can be refused while another thread's statement still runs on the shared connection.
    for (int attempt = 0; attempt < 50 && !kivSqliteCtxExec(hashCtx_, "COMMIT;"); ++attempt)
        kivSleepMs(10);
}

std::string cloudAsioControl::pathKey(const std::u16string &path) {
    std::string narrow;
    if (!kivUtf16ToUtf8(path.c_str(), narrow)) return std::string();
    return keyOf(narrow);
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
    hashTable_ = kivSqliteCtxTableOpen(hashCtx_, kHashTableName, krvContainerUdmSyncClientFile, 0);
}

cloudAsioControl::CacheSnapshot cloudAsioControl::loadCacheSnapshot() {
    CacheSnapshot rows;
    if (!hashTable_) return rows;
    static const KIV_CONTAINER_OID columns[] = {kOidKey, kOidSha1File, kOidModTime, kOidSize};
    auto keep = [](KIV_SQLITE_ROW *row, void *user) -> int {
        const char *key = kivSqliteRowStr(row, 0);
        if (!key) return 1;
        CacheRow cached;
        if (const char *sha1 = kivSqliteRowStr(row, 1)) cached.sha1 = sha1;
        cached.modTime = kivSqliteRowNum64(row, 2);
        cached.size = kivSqliteRowNum64(row, 3);
        static_cast<CacheSnapshot *>(user)->emplace(key, std::move(cached));
        return 1;
    };
    kivSqliteTableForEach(hashTable_, columns, 4, keep, &rows);
    return rows;
}

std::string cloudAsioControl::hashOneFile(const QueueEntryPtr &entry, const std::u16string &path,
                                          const std::string &narrow, const std::string &key,
                                          HashShared &shared, uint64_t &sizeOut) {
    const CacheSnapshot &snapshot = shared.snapshot;
    int64_t size = -1;
    uint32_t modTime = 0;
    fileStamp(narrow, size, modTime);
    sizeOut = uint64_t(size);
    const int64_t storedSize = int64_t(uint64_t(size) & 0x7FFFFFFFFFFFFFFFull);

    auto found = snapshot.find(key);
    if (found != snapshot.end() && uint32_t(found->second.modTime) == modTime &&
        found->second.size == storedSize && !found->second.sha1.empty())
        return found->second.sha1;

    if (!hashTable_) {
        // No cache could be opened: every file is read, nothing is kept.
        std::string hash = contentHash(narrow, size, modTime);
        contentHashes_ += 1;
        sizeOut = uint64_t(size);
        if (hash.empty()) entry->report.print("Error", "'%s' cannot be hashed\n", narrow.c_str());
        return hash;
    }
    if (found == snapshot.end()) {
        std::string hash = contentHash(narrow, size, modTime);
        contentHashes_ += 1;
        sizeOut = uint64_t(size);
        if (hash.empty()) {
            // No row without a hash: the file is offered with an empty hash and reported.
            entry->report.print("Error", "'%s' cannot be hashed\n", narrow.c_str());
            return hash;
        }
        {
            std::lock_guard<std::mutex> guard(hashCacheMutex());
            KIV_CONTAINER *record = krvContainerUdmSyncClientFile();
            entry->report.print("Hash", "Creating '%s' ....\n", narrow.c_str());
            entry->hashCreates += 1;
            kivContainerSetString(record, kOidKey, key.c_str());
            kivContainerSetString(record, kOidSha1File, hash.c_str());
            kivContainerBinarySetW(record, kOidPathUtf8, path.c_str());
            kivContainerSet(record, kOidModTime, modTime);
            kivContainerSetUint64(record, kOidSize, uint64_t(size));
            kivContainerSet(record, kOidLastAccessTime, uint32_t(kivTimeNowSecs()));
            // Written behind, in batches: the row holds this very hash, so it is not read back.
            shared.newRows.push_back(record);
            if (shared.newRows.size() >= kInsertBatch) flushNewRows(shared.newRows);
        }
        return hash;
    }

    KIV_SQLITE_OBJECT *row = hashTable_ ? KIV_SQLITE_OBJECT_GET(hashTable_, key.c_str()) : nullptr;
    if (!row) return std::string();
    const char *stored = kivSqliteObjectGetStr(row, kOidSha1File);
    bool stands = uint32_t(kivSqliteObjectGetNum(row, kOidModTime)) == modTime &&
                  kivSqliteObjectGetNum64(row, kOidSize) == storedSize && stored && *stored;
    if (!stands) {
        std::string hash = contentHash(narrow, size, modTime);
        contentHashes_ += 1;
        sizeOut = uint64_t(size);
        std::lock_guard<std::mutex> guard(hashCacheMutex());
        if (hash.empty()) {
            entry->report.print("Error", "'%s' cannot be hashed\n", narrow.c_str());
            kivSqliteObjectRelease(row, 0);
            return hash;
        }
        kivSqliteObjectSetStr(row, kOidSha1File, hash.c_str());
        kivSqliteObjectSetUint(row, kOidModTime, modTime);
        kivSqliteObjectSetNum(row, kOidSize, int64_t(size));
        entry->report.print("Hash", "Something changed. Updating '%s' ....\n", narrow.c_str());
        entry->hashUpdates += 1;
        kivSqliteObjectSetUint(row, kOidLastAccessTime, uint32_t(kivTimeNowSecs()));
    }
    std::string hash;
    {
        std::lock_guard<std::mutex> guard(hashCacheMutex());
        const char *text = kivSqliteObjectGetStr(row, kOidSha1File);
        if (text) hash = text;
        kivSqliteObjectRelease(row, 0);
    }
    return hash;
}

void cloudAsioControl::hashFolderThread(const QueueEntryPtr &entry, kivSafeVector<std::u16string> &workList,
                                        HashShared &shared) {
    for (;;) {
        if (shared.stop.load() || workList.finished()) break;
        std::u16string path;
        if (!workList.waitPop(path, 100)) continue;
        std::string narrow;
        const bool valid = kivUtf16ToUtf8(path.c_str(), narrow);
        try {
            std::string key = valid ? keyOf(narrow) : std::string();
            if (key.empty()) {
                entry->report.print("Error", "No hash for '%s' ....\n", narrow.c_str());
            } else {
                uint64_t size = 0;
                std::string hash = hashOneFile(entry, path, narrow, key, shared, size);
                auto data = std::make_shared<hashData>();
                data->path = path;
                data->hash = hash;
                data->size = size;
                shared.pending.append(key, std::move(data));
                entry->report.print("Hash", "'%s' Hash: '%s' Size: %zu\n", narrow.c_str(), hash.c_str(),
                                    size_t(size));
            }
        } catch (const std::exception &error) {
            std::cerr << "Caught std::exception: " << error.what() << std::endl;
            entry->report.print("Error", "Exception '%s' caught in hashFolderThread()\n", error.what());
        } catch (...) {
            std::cerr << "An unknown error occurred!" << std::endl;
            entry->report.print("Error", "Exception caught in hashFolderThread()\n");
        }
        // Counted whether or not it was filed, so the check's end can be reached.
        // The check's wait is bounded by 100 ms, so a wake-up lost between its
        // test and its wait costs at most that; no lock is taken per file.
        shared.hashed += 1;
        shared.filed.notify_one();
    }
    { std::lock_guard<std::mutex> guard(shared.lock); }
    shared.filed.notify_all();
}

std::vector<cloudAsioControl::hashDataPtr>
cloudAsioControl::hashFiles(const QueueEntryPtr &entry, kivSafeVector<std::u16string> &workList) {
    HashShared shared;
    shared.snapshot = loadCacheSnapshot();
    uint32_t threadCount =
        options_.hashThreads ? options_.hashThreads : uint32_t(std::max(1, kivCpuCountStd()));
    std::vector<std::thread> workers;
    for (uint32_t i = 0; i < threadCount; ++i)
        workers.emplace_back(
            [this, &entry, &workList, &shared] { hashFolderThread(entry, workList, shared); });
    for (std::thread &worker : workers)
        worker.join();
    {
        std::lock_guard<std::mutex> guard(hashCacheMutex());
        flushNewRows(shared.newRows);
    }
    std::vector<hashDataPtr> out;
    for (const std::string &key : shared.pending.keys())
        for (const hashDataPtr &data : shared.pending.getVector(key))
            out.push_back(data);
    return out;
}

bool cloudAsioControl::uploadCheck(const QueueEntryPtr &entry, kivSafeVector<std::u16string> &workList) {
    HashShared shared;
    shared.snapshot = loadCacheSnapshot();
    uint32_t threadCount =
        options_.hashThreads ? options_.hashThreads : uint32_t(std::max(1, kivCpuCountStd()));
    std::vector<std::thread> workers;
    workers.reserve(threadCount);
    for (uint32_t i = 0; i < threadCount; ++i)
        workers.emplace_back(
            [this, &entry, &workList, &shared] { hashFolderThread(entry, workList, shared); });
    auto joinAll = [&] {
        for (std::thread &worker : workers)
            worker.join();
        std::lock_guard<std::mutex> guard(hashCacheMutex());
        flushNewRows(shared.newRows);
    };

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
            reply = nlohmann::json::parse(
                requestWithin(*client, KORVALIN_MSG_TYPE_ASIO_SYNC_CHECK, document.dump(4)), nullptr, false);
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
