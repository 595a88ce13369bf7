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

#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneSqlite.h"
#include "KivraneText.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

namespace {

const char *const kHashTableName = "UDM_SYNC_CLIENT_FILE";
const size_t kReadBlock = 1u << 20;
const size_t kInsertBatch = 512;

// Serialises every write to any hash cache of the process and the reading of a row's hash.
std::mutex &hashCacheMutex() {
    static std::mutex *made = new std::mutex; // made on first use, never destroyed
    return *made;
}

std::string utf8Of(const std::u16string &text) {
    try {
        return kivWideToUtf8(text);
    } catch (const std::exception &) {
        return std::string();
    }
}

std::string upperHex(const unsigned char *bytes, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out(count * 2, '0');
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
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

// SHA-1 of the file's bytes, read in 1 MiB blocks, with the size and time of
// the very file that was read. Empty when it cannot be opened or read, or when
// it changed while it was read (no one hash stands for it then).
std::string contentHash(const std::string &path, int64_t &size, uint32_t &modTime) {
    thread_local std::vector<unsigned char> block(kReadBlock);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    struct stat before;
    if (fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
        close(fd);
        return std::string();
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    bool ok = context && EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1;
    uint64_t total = 0;
    while (ok) {
        ssize_t got = read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        ok = EVP_DigestUpdate(context, block.data(), size_t(got)) == 1;
        total += uint64_t(got);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest, &length) == 1;
    EVP_MD_CTX_free(context);
    struct stat after;
    ok = ok && fstat(fd, &after) == 0 && total == uint64_t(before.st_size) &&
         after.st_size == before.st_size && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
         after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    close(fd);
    if (!ok) return std::string();
    size = int64_t(before.st_size);
    modTime = uint32_t(before.st_mtim.tv_sec);
    return upperHex(digest, length);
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
    try {
        narrow = kivWideToUtf8(path);
    } catch (const std::exception &) {
        return std::string();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(narrow.data(), narrow.size(), digest, &length, EVP_sha1(), nullptr) != 1)
        return std::string();
    return upperHex(digest, length);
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
    std::lock_guard<std::mutex> guard(hashCacheMutex());
    sqlite3_stmt *statement = nullptr;
    std::string sql =
        std::string("SELECT \"Key\", \"Sha1File\", \"ModTime\", \"Size\" FROM \"") + kHashTableName + "\";";
    if (_kivSqlitePrepare(hashTable_, sql.c_str(), &statement, 10) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char *key = sqlite3_column_text(statement, 0);
        if (!key) continue;
        CacheRow row;
        if (const unsigned char *sha1 = sqlite3_column_text(statement, 1))
            row.sha1 = reinterpret_cast<const char *>(sha1);
        row.modTime = sqlite3_column_int64(statement, 2);
        row.size = sqlite3_column_int64(statement, 3);
        rows.emplace(reinterpret_cast<const char *>(key), std::move(row));
    }
    sqlite3_finalize(statement);
    return rows;
}

std::string cloudAsioControl::hashOneFile(const QueueEntryPtr &entry, const std::u16string &path,
                                          const std::string &key, HashShared &shared, uint64_t &sizeOut) {
    const CacheSnapshot &snapshot = shared.snapshot;
    const std::string narrow = utf8Of(path);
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
            kivContainerSetString(record, KRV_UDM_SYNC_CLIENT_FILE_KEY, key.c_str());
            kivContainerSetString(record, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE, hash.c_str());
            kivContainerBinarySetW(record, KRV_UDM_SYNC_CLIENT_FILE_PATH_UTF8, path.c_str());
            kivContainerSet(record, KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME, modTime);
            kivContainerSetUint64(record, KRV_UDM_SYNC_CLIENT_FILE_SIZE, uint64_t(size));
            kivContainerSet(record, KRV_UDM_SYNC_CLIENT_FILE_LAST_ACCESS_TIME, uint32_t(kivTimeNowSecs()));
            // Written behind, in batches: the row holds this very hash, so it is not read back.
            shared.newRows.push_back(record);
            if (shared.newRows.size() >= kInsertBatch) flushNewRows(shared.newRows);
        }
        return hash;
    }

    KIV_SQLITE_OBJECT *row = hashTable_ ? KIV_SQLITE_OBJECT_GET(hashTable_, key.c_str()) : nullptr;
    if (!row) return std::string();
    const char *stored = kivSqliteObjectGetStr(row, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE);
    bool stands = uint32_t(kivSqliteObjectGetNum(row, KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME)) == modTime &&
                  kivSqliteObjectGetNum64(row, KRV_UDM_SYNC_CLIENT_FILE_SIZE) == storedSize && stored &&
                  *stored;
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
        kivSqliteObjectSetStr(row, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE, hash.c_str());
        kivSqliteObjectSetUint(row, KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME, modTime);
        kivSqliteObjectSetNum(row, KRV_UDM_SYNC_CLIENT_FILE_SIZE, int64_t(size));
        entry->report.print("Hash", "Something changed. Updating '%s' ....\n", narrow.c_str());
        entry->hashUpdates += 1;
        kivSqliteObjectSetUint(row, KRV_UDM_SYNC_CLIENT_FILE_LAST_ACCESS_TIME, uint32_t(kivTimeNowSecs()));
    }
    std::string hash;
    {
        std::lock_guard<std::mutex> guard(hashCacheMutex());
        const char *text = kivSqliteObjectGetStr(row, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE);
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
        const std::string narrow = utf8Of(path);
        try {
            std::string key = pathKey(path);
            if (key.empty()) {
                entry->report.print("Error", "No hash for '%s' ....\n", narrow.c_str());
            } else {
                uint64_t size = 0;
                std::string hash = hashOneFile(entry, path, key, shared, size);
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
                std::string item = key + "|" + data->hash + "|" + utf8Of(data->path);
                if (std::optional<kivAsioUploadContextPtr> listed = entry->syncListContexts.get(data->path))
                    if (*listed) item += "|" + utf8Of((*listed)->relativePath);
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
                    entry->report.print("Upload", "'%s' \n", utf8Of(data->path).c_str());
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
