// The sync client's hash cache (see the header). Unchanged files are matched
// against a per-session bulk read of the table; new rows are handed over
// under their key's lock and written behind the hashing, all queued rows at
// once, by a worker that finds enough queued (or by a flush); only
// changed rows go through their row objects, which carry their own locks.
// Files are read outside every lock of this file.
#include "transfer/cloudApiSyncHashCache.h"

#include "transfer/cloudApiHashCacheRows.h"
#include "transfer/cloudApiHashCacheSnapshot.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiSyncSession.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneLog.h"
#include "KivraneMemory.h"
#include "KivraneSqlite.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"

#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

// One session's bulk read of the cache: key -> what the row held then.
struct KRV_SYNC_HASH_SNAPSHOT : KRV_HASH_CACHE_SNAPSHOT {
    std::once_flag loaded;
};

namespace {

const char *const kDbName = "SQLITE_SYNC_CLIENT";
const char *const kDbFile = "korvalin_sync_client.db";
const char *const kTableName = "SYNC_CLIENT_TABLE";
const uint32_t kPurgeAgeSecs = 18144000; // 210 days
// Rows queued before a worker writes them. Each commit writes every index page
// its transaction touched into the log, nearly as many for a few rows as for
// many: a commit per 1,024 rows made the three hash threads of a walk about a
// tenth slower than one per 8,192. During a hash run the takes are small, so
// that the writer starts early and keeps up, and the transaction they go into
// stays open across them (see the header).
const size_t kWriteRows = 8192;
const size_t kRunWriteRows = 1024;
const size_t kTransactionRows = 65536;
const uint64_t kTransactionMs = 1000;
std::atomic<int> hashRuns{0};
// The bulk read reads each page once: through the memory map, or into the
// page cache the open gives the connection, every page of the table would
// stay in the process's memory for the rest of its life. It reads through a
// small page cache without the map instead; the connection gets back what it
// had after it.
const KIV_SQLITE_READ_SETTINGS kBulkRead{-256, 0};

std::mutex openMutex; // one open per process
std::atomic<KIV_SQLITE_CTX *> db{nullptr};
std::atomic<KIV_SQLITE_CTX_TABLE *> table{nullptr};

// A new row on its way to the table, as plain values.
using NewRow = KRV_HASH_CACHE_ROW;

// The keys this process handed a new row for, in shards by the key's hash,
// each shard with its own rows on their way to the table. A shard's lock makes
// the existence test of a key and the hand-over of its new row one step across
// every hash worker of the process, while workers on other keys go on; no
// lock is shared by all of them. A key is in the table when a session's bulk
// read (made after the open) held it, or when the writer's take that carried
// its row is written: no SQL runs under these locks.
struct KeyShard {
    std::mutex lock; // guards keys, queued and take
    // key -> the shard's take that carries its row to the table (kWrittenAlready: none)
    std::unordered_map<std::string, uint64_t> keys;
    std::vector<NewRow> queued;       // rows handed over, not yet taken by a writer
    uint64_t take = 1;                // the number of the shard's next take
    std::atomic<uint64_t> written{0}; // the shard's takes 1..written are in the table
};
const uint64_t kWrittenAlready = 0;
const size_t kKeyShards = 64;
// Never torn down: the process's exit does not wait on freeing every key it hashed.
KeyShard *const keyShards = new KeyShard[kKeyShards];

KeyShard &shardOf(const std::string &key) {
    return keyShards[std::hash<std::string>()(key) % kKeyShards];
}

std::atomic<size_t> queuedRows{0}; // rows in the shards' queues

std::mutex writeMutex; // one take written at a time; guards the rest of this block
// The rows of the take being written, kept with their room for the next
// take: fresh memory per take costs a page fault per page.
std::vector<NewRow> batch;
bool transactionOpen = false; // opened by a take of a hash run
size_t transactionRows = 0;
// When the open transaction began, in clock milliseconds plus one; 0 when none
// is open. Read by hashing workers without the lock.
std::atomic<uint64_t> transactionSince{0};
uint64_t taken[kKeyShards]; // per shard, the take now being written (0: none)

KIV_CONTAINER *newRow(const std::string &key, const std::string &digest, const std::string &path,
                      uint32_t modTime, uint64_t size) {
    KIV_CONTAINER *row = krvContainerUdmSyncClientFile();
    if (!row) return nullptr;
    kivContainerSetString(row, KRV_UDM_SYNC_CLIENT_FILE_KEY, key.c_str());
    if (!digest.empty()) kivContainerSetString(row, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE, digest.c_str());
    kivContainerBinarySet(row, KRV_UDM_SYNC_CLIENT_FILE_PATH_UTF8, path.c_str(), uint32_t(path.size() + 1));
    kivContainerSet(row, KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME, modTime);
    kivContainerSetUint64(row, KRV_UDM_SYNC_CLIENT_FILE_SIZE, size);
    kivContainerSet(row, KRV_UDM_SYNC_CLIENT_FILE_LAST_ACCESS_TIME, uint32_t(kivTimeNowSecs()));
    return row;
}

// Rows queued before a take.
size_t writeRows() {
    return hashRuns.load() > 0 ? kRunWriteRows : kWriteRows;
}

// An open transaction a second old.
bool transactionDue() {
    const uint64_t since = transactionSince.load();
    return since != 0 && kivClockMonoMs() + 1 - since >= kTransactionMs;
}

// Under writeMutex.
void commitTransaction() {
    if (!transactionOpen) return;
    kivSqliteCtxCommit(db.load());
    transactionOpen = false;
    transactionSince.store(0);
}

// Takes every queued row and writes them through the table's own insert
// statement, with the values the generic record insert stores for such a row
// (no digest stores NULL; 32-bit numbers as signed 32-bit integers; the size
// without its top bit): in a transaction of their own, or in a hash run's
// open one, which it commits when due. Taken rows stay on their way (so they
// still exist for the existence test) until they are in the table. Under
// writeMutex.
void writeTaken() {
    for (size_t s = 0; s < kKeyShards; ++s) {
        KeyShard &shard = keyShards[s];
        std::lock_guard<std::mutex> guard(shard.lock);
        taken[s] = 0;
        if (shard.queued.empty()) continue;
        taken[s] = shard.take++;
        queuedRows.fetch_sub(shard.queued.size());
        std::move(shard.queued.begin(), shard.queued.end(), std::back_inserter(batch));
        shard.queued.clear();
    }
    if (!batch.empty()) {
        if (!transactionOpen && hashRuns.load() > 0 && kivSqliteCtxBegin(db.load())) {
            transactionOpen = true;
            transactionRows = 0;
            transactionSince.store(kivClockMonoMs() + 1);
        }
        krvCloudHashCacheRowsWrite(table.load(), batch);
        transactionRows += batch.size();
        batch.clear();
        // In the table for this connection, which every reader of the cache uses.
        for (size_t s = 0; s < kKeyShards; ++s)
            if (taken[s]) keyShards[s].written.store(taken[s]);
    }
    if (hashRuns.load() == 0 || transactionRows >= kTransactionRows || transactionDue()) commitTransaction();
}

// Every queued row, written now (after a write that is under way) and committed.
void writeQueued() {
    std::lock_guard<std::mutex> writing(writeMutex);
    writeTaken();
    commitTransaction();
}

// Queued rows written behind by a worker that finds enough of them (or the
// open transaction due), while no other worker writes; a worker never waits
// for another's write. It takes all there are, and takes again while enough
// came meanwhile.
void writeBehind() {
    std::unique_lock<std::mutex> writing(writeMutex, std::try_to_lock);
    if (!writing.owns_lock()) return;
    do
        writeTaken();
    while (queuedRows.load() >= writeRows());
}

// A key that this process gave a row, or a row on its way to the table.
bool keyKnown(const std::string &key) {
    KeyShard &shard = shardOf(key);
    std::lock_guard<std::mutex> guard(shard.lock);
    return shard.keys.count(key) != 0;
}

// A key whose row was handed over and is not in the table yet.
bool keyOnItsWay(const std::string &key) {
    KeyShard &shard = shardOf(key);
    std::lock_guard<std::mutex> guard(shard.lock);
    auto found = shard.keys.find(key);
    return found != shard.keys.end() && found->second > shard.written.load();
}

// Hands a new row over unless the key is known: true when it was handed over.
// The row is queued under the key's lock, so a worker that finds the key on
// its way finds its row in the queue (or written) when it flushes.
bool handOver(const std::string &key, const std::string &digest, const std::string &path, uint32_t modTime,
              uint64_t size) {
    NewRow row{key, digest, path, modTime, size, uint32_t(kivTimeNowSecs())};
    size_t queuedNow;
    {
        KeyShard &shard = shardOf(key);
        std::lock_guard<std::mutex> guard(shard.lock);
        if (!shard.keys.emplace(key, shard.take).second) return false;
        shard.queued.push_back(std::move(row));
        queuedNow = queuedRows.fetch_add(1) + 1; // counted before a writer can take it
    }
    // The clock is read at every 16th row only: a reading takes a lock of the whole process.
    if (queuedNow >= writeRows() || (queuedNow % 16 == 0 && transactionDue())) writeBehind();
    return true;
}

// Upper-case hex SHA-1 of the text's bytes.
std::string keyOf(const std::string &text) {
    char hex[41];
    return kivEncryptSha1Hex(text.data(), text.size(), hex, sizeof hex) ? std::string(hex) : std::string();
}

// SHA-1 of the file's contents (of no bytes for an empty file); empty when it cannot be read whole.
std::string contentDigest(const std::string &path) {
    char hex[41];
    KIV_FILE_STAMP stamp;
    return kivEncryptSha1FileStamped(path.c_str(), hex, sizeof hex, &stamp) ? std::string(hex)
                                                                            : std::string();
}

// A file of a check opened once for its existence test and its digest, so that
// the path is looked up once: open() tells a missing file as access() does,
// and only a failed open asks access() what it meant.
class CheckedFile {
  public:
    // `known`: the file's status as the caller read it through the path, or
    // null. `opened`: the file as the caller opened it, or -1 to open it here.
    CheckedFile(const std::string &path, const struct stat *known, int opened)
        : fd_(opened >= 0 ? opened : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)),
          owned_(opened < 0), exists_(fd_ >= 0 || kivFileExists(path.c_str(), 0) == 0), known_(known) {}
    ~CheckedFile() {
        if (owned_ && fd_ >= 0) close(fd_);
    }
    CheckedFile(const CheckedFile &) = delete;
    CheckedFile &operator=(const CheckedFile &) = delete;
    bool exists() const { return exists_; }
    // As contentDigest(); the file is read once, later calls give the same digest.
    const std::string &digest() {
        if (!read_) {
            char hex[41];
            KIV_FILE_STAMP stamp;
            if (fd_ >= 0 && kivEncryptSha1FdKnown(fd_, known_, hex, sizeof hex, &stamp)) digest_ = hex;
            read_ = true;
        }
        return digest_;
    }

  private:
    int fd_;
    bool owned_;
    bool exists_;
    const struct stat *known_;
    bool read_ = false;
    std::string digest_;
};

// The session's snapshot, made (not read) when it has none.
KRV_SYNC_HASH_SNAPSHOT *snapshotMade(UDM_SYNC_CLIENT *client) {
    KRV_SYNC_HASH_SNAPSHOT *snapshot = __atomic_load_n(&client->hashSnapshot, __ATOMIC_ACQUIRE);
    if (!snapshot) {
        auto *made = new KRV_SYNC_HASH_SNAPSHOT;
        if (__atomic_compare_exchange_n(&client->hashSnapshot, &snapshot, made, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            snapshot = made;
        else
            delete made;
    }
    return snapshot;
}

KRV_SYNC_HASH_SNAPSHOT *snapshotOf(UDM_SYNC_CLIENT *client) {
    KRV_SYNC_HASH_SNAPSHOT *snapshot = snapshotMade(client);
    std::call_once(snapshot->loaded, [snapshot, client] {
        // A session that walks its root (no list) looks up only the paths
        // under it: the cache's rows of other projects are left out, each
        // remembered in a few bits, and a key among those is looked up
        // through its row object (see storedRow).
        const bool walks = !client->syncListText && !client->listText && client->localRoot;
        const std::string under = walks ? std::string(client->localRoot) + "/" : std::string();
        // The keys left out are remembered in bits sized for the rows the
        // session said were coming; sized for none, they would soon name
        // nearly every key, each then read through the table's rate-limited
        // row objects. A session that said nothing has the rows counted.
        if (walks && snapshot->reserved() == 0) snapshot->reserve(kivSqliteTableCount(table.load()));
        snapshot->load(table.load(), kBulkRead, walks ? under.c_str() : nullptr);
        // A file is looked up once a pass: the rows leave as they are used.
        snapshot->giveBackTaken();
    });
    return snapshot;
}

// The values of the key's row as the session's bulk read would have kept
// them, read through its row object; false when the table holds none.
bool storedRow(KIV_SQLITE_CTX_TABLE *cache, const std::string &key, KRV_HASH_CACHE_SNAPSHOT::Row &row) {
    KIV_SQLITE_OBJECT *object = KIV_SQLITE_OBJECT_GET(cache, key.c_str());
    if (!object) return false;
    row = KRV_HASH_CACHE_SNAPSHOT::rowOf(kivSqliteObjectGetStr(object, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE),
                                         kivSqliteObjectGetNum64(object, KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME),
                                         kivSqliteObjectGetNum64(object, KRV_UDM_SYNC_CLIENT_FILE_SIZE));
    kivSqliteObjectRelease(object, 0);
    return true;
}

// One report line: into the session's text log, or at the end of *report
// when the caller prints it later (only while there is a log to print it to).
void logLine(UDM_SYNC_CLIENT *client, std::string *report, const char *what, const std::string &path,
             const std::string &key, const std::string &digest, uint64_t size) {
    if (!report) {
        kivTextLogPrint(client->textLog,
                        "CLIENT HASH (%s): path: :%s : KeySha1: %s : FileSha1: %s : Size: %llu\n", what,
                        path.c_str(), key.c_str(), digest.c_str(), static_cast<unsigned long long>(size));
        return;
    }
    if (!client->textLog) return;
    report->append("CLIENT HASH (").append(what).append("): path: :").append(path);
    report->append(" : KeySha1: ").append(key).append(" : FileSha1: ").append(digest);
    report->append(" : Size: ").append(std::to_string(size)).append("\n");
}

inline void bump(uint32_t &counter) {
    __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED);
}

// The report and counters of a row just handed over; true.
bool madeNew(UDM_SYNC_CLIENT *client, std::string *report, KIV_CONTAINER *entry, const std::string &path,
             const std::string &key, const std::string &digest, uint64_t size) {
    logLine(client, report, "NEW", path, key, digest, size);
    bump(client->hashNew);
    if (!digest.empty()) {
        kivContainerSetString(entry, KRV_UDM_SYNC_FILE_SHA1, digest.c_str());
    } else {
        // The new row has no digest: it counts as rehashed, which finds none either.
        logLine(client, report, "UPDATING", path, key, digest, size);
        bump(client->hashUpdated);
    }
    return true;
}

void *purgeThread(void *) {
    krvCloudSyncClientDbPurge();
    return nullptr;
}

} // namespace

void krvCloudSyncClientDbOpen(int startPurge) {
    KivraneCStore store;
    if (!krvCloudInstallPathGet(&store)) return;
    std::lock_guard<std::mutex> opening(openMutex);
    if (db.load()) return;
    const char *folder = kivSqliteDataFolder(&store);
    if (folder && kivFolderCreate(folder)) {
        const char *path = store.format("%s/%s", folder, kDbFile);
        KIV_SQLITE_CTX *ctx =
            kivSqliteCtxOpen(kDbName, path, KIV_SQLITE_OPEN_VACUUM_SPARSE | KIV_SQLITE_OPEN_FAST);
        if (ctx) {
            // A first check of a large project writes tens of megabytes of
            // new rows, each batch rewriting the index pages it touches:
            // folded back into the database every 1,000 pages, the log costs
            // the hashing workers that write the batches as much again. Here
            // it is folded at 64 MiB, or when the next process opens the cache.
            kivSqliteCtxExec(ctx, "PRAGMA wal_autocheckpoint=16384;");
            // Rows are deleted through their row objects only: the table
            // keeps no delete trigger, and its open writes nothing.
            table = kivSqliteCtxTableOpen(ctx, kTableName, krvContainerUdmSyncClientFile,
                                          KIV_SQLITE_TABLE_NO_DELETE_TRIGGER);
            db = ctx;
        }
    }
    if (startPurge) kivThreadStart("CLOUD_SYNC_PURGE_THREAD", purgeThread, nullptr);
}

KIV_SQLITE_CTX *krvCloudSyncClientDb(void) {
    return db.load();
}

KIV_SQLITE_CTX_TABLE *krvCloudSyncClientTable(void) {
    return table.load();
}

uint32_t krvCloudSyncClientDbPurge(void) {
    KIV_SQLITE_CTX_TABLE *cache = table.load();
    if (!cache) return 0;
    const uint32_t threshold = uint32_t(kivTimeNowSecs()) - kPurgeAgeSecs;
    // Names of our own schema and a number: nothing from outside goes into the text.
    KivraneCStore store;
    const char *sql = store.format(
        "select %s from %s where %s < %u;", kivSqliteTableKeyName(cache), kivSqliteTableName(cache),
        kivContainerTemplateOidName(KRV_UDM_SYNC_CLIENT_FILE_LAST_ACCESS_TIME, krvContainerUdmSyncClientFile),
        threshold);
    // The filter reads every row: through the map, the whole table would stay in memory.
    kivStringSet *keys = kivSqliteTableKeyListWith(cache, sql, 0, kBulkRead);
    if (!keys) return 0;
    uint32_t marked = 0;
    for (const std::string &key : keys->entries()) {
        if (KIV_SQLITE_OBJECT *row = kivSqliteObjectDelete(cache, key.c_str(), 0)) {
            kivSqliteObjectRelease(row, 0);
            marked += 1;
        }
    }
    delete keys;
    return marked;
}

void krvCloudSyncClientDbFlush(void) {
    if (table.load()) writeQueued();
}

void krvCloudSyncClientDbRunBegin(void) {
    hashRuns.fetch_add(1);
}

void krvCloudSyncClientDbRunEnd(void) {
    hashRuns.fetch_sub(1);
    krvCloudSyncClientDbFlush();
}

void krvCloudSyncHashSnapshotReserve(UDM_SYNC_CLIENT *client, uint32_t rows) {
    if (client && rows) snapshotMade(client)->reserve(rows);
}

void krvCloudSyncHashSnapshotFree(KRV_SYNC_HASH_SNAPSHOT *snapshot) {
    delete snapshot;
}

namespace {

// The path of a scanned entry's file, as its cache key is made from.
std::string checkedPath(UDM_SYNC_CLIENT *client, KIV_CONTAINER *entry, uint32_t flags) {
    if (flags & KRV_SYNC_FILE_ABSOLUTE)
        return kivPathNormalForm(KIV_CONTAINER_GET_STR(entry, KRV_UDM_SYNC_FILE_PARENT_KEY));
    uint32_t length = 0;
    const uint8_t *relative = kivContainerBinaryGet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, &length);
    std::string path = std::string(client->localRoot ? client->localRoot : "") + "/";
    if (relative)
        path.append(reinterpret_cast<const char *>(relative),
                    strnlen(reinterpret_cast<const char *>(relative), length));
    return path;
}

} // namespace

void krvCloudSyncClientHashKeyAhead(UDM_SYNC_CLIENT *client, KIV_CONTAINER *entry, KRV_SYNC_HASH_KEY &made) {
    made.key.clear();
    if (!client || !entry) return;
    static const KIV_CONTAINER_OID kValues[] = {KRV_UDM_SYNC_FILE_FLAGS, KRV_UDM_SYNC_FILE_MOD_TIME};
    uint32_t values[2];
    kivContainerGetUints(entry, kValues, values, 2);
    const uint32_t flags = values[0];
    if ((flags & KRV_SYNC_FILE_NOTHING_TO_DO) || !table.load()) return;
    made.flags = flags;
    made.modTime = values[1];
    made.size = KIV_CONTAINER_GET_UINT64(entry, KRV_UDM_SYNC_FILE_SIZE);
    made.path = checkedPath(client, entry, flags);
    made.key = keyOf(made.path);
    made.probe = KRV_HASH_CACHE_SNAPSHOT::probeOf(made.key);
    snapshotOf(client)->fetchAhead(made.probe);
}

void krvCloudSyncClientHashRowAhead(UDM_SYNC_CLIENT *client, const KRV_SYNC_HASH_KEY &made) {
    if (client && !made.key.empty() && table.load()) snapshotOf(client)->fetchRowAhead(made.probe);
}

bool krvCloudSyncClientHashCheck(UDM_SYNC_CLIENT *client, KIV_CONTAINER *entry, const struct stat *status,
                                 std::string *report, int fd, const KRV_SYNC_HASH_KEY *made) {
    if (!client || !entry) return false;
    KRV_SYNC_HASH_KEY madeHere;
    if (!made || made->key.empty()) {
        // Made here as krvCloudSyncClientHashKeyAhead makes it: none for a folder or without the table.
        krvCloudSyncClientHashKeyAhead(client, entry, madeHere);
        if (madeHere.key.empty()) return false;
        made = &madeHere;
    }
    KIV_SQLITE_CTX_TABLE *cache = table.load();
    if (!cache) return false;
    const std::string &path = made->path;
    const std::string &key = made->key;
    const uint32_t modTime = made->modTime;
    const uint64_t size = made->size;

    const KRV_SYNC_HASH_SNAPSHOT *snapshot = snapshotOf(client);
    KRV_HASH_CACHE_SNAPSHOT::Row fetched;
    const KRV_HASH_CACHE_SNAPSHOT::Taken taken = snapshot->take(made->probe, fetched);
    // A row given back (a file looked up again) or left out is read through its row object.
    const bool known =
        taken == KRV_HASH_CACHE_SNAPSHOT::Taken::Row ||
        ((taken == KRV_HASH_CACHE_SNAPSHOT::Taken::GivenBack || snapshot->leftOut(made->probe)) &&
         storedRow(cache, key, fetched));
    const KRV_HASH_CACHE_SNAPSHOT::Row *held = known ? &fetched : nullptr;
    const bool matched =
        known && held->modTime == modTime && uint64_t(held->size()) == size && held->hasSha1();
    // A file matched from the bulk read is not opened here, so it is not looked
    // for either: the scan found it a moment ago, and the check stage looks for
    // it again before the farm is asked (a file gone by then fails the pass).
    std::optional<CheckedFile> file;
    if (!matched) {
        file.emplace(path, status, fd);
        if (!file->exists()) return false;
    }
    bump(client->hashChecked);
    if (matched) {
        char sha1[KRV_HASH_CACHE_SNAPSHOT::kKeyLength + 1];
        held->sha1Hex(sha1);
        logLine(client, report, "MATCH", path, key, sha1, size);
        bump(client->hashMatched);
        kivContainerSetString(entry, KRV_UDM_SYNC_FILE_SHA1, sha1);
        return false;
    }
    if (!known) {
        // Read outside the lock; a worker that handed the key over meanwhile wins.
        if (!keyKnown(key)) {
            const std::string &digest = file->digest();
            if (handOver(key, digest, path, modTime, size))
                return madeNew(client, report, entry, path, key, digest, size);
        }
    }

    // A changed row, or one made since the session's bulk read: its row object decides.
    if (keyOnItsWay(key)) krvCloudSyncClientDbFlush();
    KIV_SQLITE_OBJECT *row = KIV_SQLITE_OBJECT_GET(cache, key.c_str());
    if (!row) {
        // Gone since the bulk read (purged): the file is new again.
        const std::string &digest = file->digest();
        if (handOver(key, digest, path, modTime, size))
            return madeNew(client, report, entry, path, key, digest, size);
        return false;
    }
    const char *stored = kivSqliteObjectGetStr(row, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE);
    if (uint32_t(kivSqliteObjectGetNum(row, KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME)) == modTime &&
        uint64_t(kivSqliteObjectGetNum64(row, KRV_UDM_SYNC_CLIENT_FILE_SIZE)) == size && stored && *stored) {
        logLine(client, report, "MATCH", path, key, stored, size);
        bump(client->hashMatched);
        kivContainerSetString(entry, KRV_UDM_SYNC_FILE_SHA1, stored);
        kivSqliteObjectRelease(row, 0);
        return false;
    }
    const std::string &digest = file->digest();
    kivSqliteObjectSetStr(row, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE, digest.c_str());
    kivSqliteObjectSetUint(row, KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME, modTime);
    kivSqliteObjectSetNum(row, KRV_UDM_SYNC_CLIENT_FILE_SIZE, int64_t(size));
    kivSqliteObjectSetUint(row, KRV_UDM_SYNC_CLIENT_FILE_LAST_ACCESS_TIME, uint32_t(kivTimeNowSecs()));
    logLine(client, report, "UPDATING", path, key, digest, size);
    bump(client->hashUpdated);
    if (!digest.empty()) kivContainerSetString(entry, KRV_UDM_SYNC_FILE_SHA1, digest.c_str());
    kivSqliteObjectRelease(row, 0);
    return false;
}

char *krvCloudSyncClientFileHash(const char *path, int *changed, KivraneCStore *store) {
    if (!path || !*path || !store) return nullptr;
    KIV_SQLITE_CTX_TABLE *cache = table.load();
    if (!cache) return nullptr;
    struct stat status;
    if (kivFileStat(path, &status) != 0) return nullptr;
    const uint32_t modTime = uint32_t(status.st_mtim.tv_sec);
    const uint64_t size = uint64_t(status.st_size);
    const std::string key = keyOf(path);

    std::string result;
    if (const char *stored =
            kivSqliteTableStr(cache, key.c_str(), KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE, store, 0)) {
        result = stored;
    } else {
        const std::string digest = contentDigest(path);
        if (!digest.empty()) {
            if (changed) *changed = 1;
            if (KIV_CONTAINER *row = newRow(key, digest, path, modTime, size)) {
                if (kivSqliteTableInsert(cache, row, 0) == KIV_SQLITE_INSERT_OK) {
                    // A row of the key on its way stays so until its writer is done.
                    KeyShard &shard = shardOf(key);
                    std::lock_guard<std::mutex> guard(shard.lock);
                    shard.keys.try_emplace(key, kWrittenAlready);
                }
                FREE_RECORD(row);
            }
            result = digest;
        }
    }
    if (KIV_SQLITE_OBJECT *row = KIV_SQLITE_OBJECT_GET(cache, key.c_str())) {
        const char *stored = kivSqliteObjectGetStr(row, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE);
        if (uint32_t(kivSqliteObjectGetNum(row, KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME)) != modTime ||
            uint64_t(kivSqliteObjectGetNum64(row, KRV_UDM_SYNC_CLIENT_FILE_SIZE)) != size || !stored ||
            !*stored) {
            const std::string digest = contentDigest(path);
            kivSqliteObjectSetStr(row, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE, digest.c_str());
            kivSqliteObjectSetUint(row, KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME, modTime);
            kivSqliteObjectSetNum(row, KRV_UDM_SYNC_CLIENT_FILE_SIZE, int64_t(size));
            kivSqliteObjectSetUint(row, KRV_UDM_SYNC_CLIENT_FILE_LAST_ACCESS_TIME,
                                   uint32_t(kivTimeNowSecs()));
            if (changed) *changed = 1;
        }
        stored = kivSqliteObjectGetStr(row, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE);
        result = stored ? stored : "";
        kivSqliteObjectRelease(row, 0);
    }
    return result.empty() ? nullptr : store->strDup(result.c_str());
}
