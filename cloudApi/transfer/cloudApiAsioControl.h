// The upload-check controller of the farm's second channel: one per farm
// server host. It asks the transfer controller which file server a transfer
// goes to, collects and hashes the project's files (with a persistent SQLite
// hash cache, so an unchanged file is never read twice), asks the file server
// which files it needs and leaves one upload context per needed file on the
// transfer's upload queue.
//
// Hashing never runs under a process-wide lock; new cache rows are written by
// one writer thread per check, in large transactions. No
// wait of this controller is unbounded: the server readiness, the check's
// retries and the controller's own shutdown all run on the process clock, and
// every transfer releases its result exactly once, whichever way it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <condition_variable>

#include <nlohmann/json.hpp>

#include "KivraneSafe.h"
#include "KivraneSemaphore.h"
#include "KivraneSync.h"
#include "cloudApiAsioClient.h"

struct KIV_CONTAINER;
struct KIV_SQLITE_CTX;
struct KIV_SQLITE_CTX_TABLE;

// One file to upload.
class kivAsioUploadContext {
  public:
    // A size of 0 makes the context read the file's size (all bits set when it cannot).
    kivAsioUploadContext(std::u16string localPath, std::u16string serverPath, std::u16string relativePath,
                         std::string hash, uint64_t size);

    const std::u16string localPath;
    const std::u16string serverPath;
    const std::u16string relativePath;
    const uint64_t size;

    // The content hash; the upload check fills it in for contexts of the sync list.
    std::string hash() const;
    void setHash(const std::string &hash);

  private:
    mutable std::mutex lock_; // guards hash_
    std::string hash_;
};

using kivAsioUploadContextPtr = std::shared_ptr<kivAsioUploadContext>;

// The duplicate set of one reading of a sync list.
using kivAsioDuplicateSet = std::unordered_set<std::u16string>;

class cloudAsioControl {
  public:
    // Shared by a transfer and its caller. The transfer releases it exactly
    // once, whichever way it ends: `text` is then a JSON document with
    // "status", "transferId", "syncListLog" and, after a failure, "error".
    struct XferResult {
        std::atomic<int> status{0};
        std::string text;
        kivSemaphore semaphore{0};

        // Stores status and text and signals the semaphore; only the first call counts.
        bool finish(int statusWord, std::string resultText);
        bool finished() const { return done_.load(); }
        std::string resultText();

      private:
        std::mutex lock_; // guards text while it is written and read
        std::atomic<bool> done_{false};
    };

    // One transfer.
    struct QueueEntry {
        QueueEntry();

        int kind = 0;
        std::u16string localFolder;
        std::u16string serverFolder;
        int callerValue = 0;
        std::string json;
        std::string transferId;
        uint64_t serverIndex = 0;
        std::atomic<uint64_t> syncedFiles{0};
        std::atomic<uint64_t> totalSize{0};
        std::atomic<uint64_t> hashCreates{0};
        std::atomic<uint64_t> hashUpdates{0};
        std::atomic<uint64_t> uploadChecks{0};
        std::atomic<uint64_t> uploadAttempts{0};
        // Bytes of the files the check found (hashed or in the cache), each file's status read once.
        std::atomic<uint64_t> hashedBytes{0};
        kivStreamLog report;
        kivSafeVector<std::u16string> fileList;
        kivSafeVector<kivAsioUploadContextPtr> uploadQueue;
        std::shared_ptr<XferResult> result;
        kivSafeMap<std::u16string, kivAsioUploadContextPtr> syncListContexts;

        // Set by the upload check when the file server never answered within the retry budget.
        std::atomic<bool> checkFailed{false};
        std::string checkError; // written by the check thread before it ends
    };
    using QueueEntryPtr = std::shared_ptr<QueueEntry>;

    // One hashed file.
    struct hashData {
        std::u16string path;
        std::string hash;
        uint64_t size = 0;
        bool operator==(const hashData &other) const {
            return path == other.path && hash == other.hash && size == other.size;
        }
    };
    using hashDataPtr = std::shared_ptr<hashData>;
    // Path key to the hashed files filed under it.
    using PendingMap = kivSafeMap<std::string, std::vector<hashDataPtr>>;

    // One file server: its connections by an 8-byte key, and its readiness.
    struct ServerRecord {
        std::mutex lock; // guards connections; held by pickConnection while it waits for readiness
        std::unordered_map<uint64_t, std::shared_ptr<asioMsgClient>> connections;
        std::atomic<bool> ready{false};
        // Readiness is signalled without `lock`, so a waiter holding it can be woken.
        std::mutex readyLock;
        std::condition_variable readyCond;
    };

    struct Options {
        // The hash cache's database file; empty: "asio_hash_cache.db" in the per-user database folder.
        std::string hashCachePath;
        // Tries of one check step before the transfer fails, and the back-off between them
        // (doubled after each failed try, at most `retryMaxMs`), in clock milliseconds.
        uint32_t checkTries = 8;
        uint32_t retryBaseMs = 500;
        uint32_t retryMaxMs = 30000;
        // How long a request waits for its reply; a peer silent for longer has
        // its connection closed, which releases the request with an empty reply.
        uint32_t replyTimeoutMs = 120000;
        // How long a transfer waits for its file server to become ready.
        uint32_t readyTimeoutMs = 60000;
        // Hashing threads; 0: one per hardware thread.
        uint32_t hashThreads = 0;
    };

    static const size_t kServerCount = 16;

    cloudAsioControl();
    explicit cloudAsioControl(Options options);
    // Waits until every transfer thread of this controller has ended, then closes the hash cache.
    ~cloudAsioControl();
    cloudAsioControl(const cloudAsioControl &) = delete;
    cloudAsioControl &operator=(const cloudAsioControl &) = delete;

    // ---- Making the controller -------------------------------------------
    asioMsgClient &controller() { return controller_; }
    bool connectController(const std::string &host, uint16_t port, uint32_t timeoutMs = 30000);
    // Connects one more connection to file server `index`; false for an index
    // outside the table or a failed connect.
    bool addServerConnection(size_t index, const std::string &host, uint16_t port,
                             uint32_t timeoutMs = 30000);
    // Marks the record ready and wakes whoever waits for it (never takes the record's mutex).
    void setServerReady(size_t index);
    void setUploadFlag(bool on) { uploadFlag_ = on ? 1 : 0; }
    void setDownloadFlag(bool on) { downloadFlag_ = on ? 1 : 0; }
    uint8_t uploadFlag() const { return uploadFlag_.load(); }
    uint8_t downloadFlag() const { return downloadFlag_.load(); }
    // The transfers whose thread has ended.
    kivSafeVector<QueueEntryPtr> finished;
    bool hashCacheOpen() const { return hashTable_ != nullptr; }
    KIV_SQLITE_CTX_TABLE *hashCacheTable() const { return hashTable_; }

    // ---- Transfers -------------------------------------------------------------
    std::shared_ptr<XferResult> startTransfer(const std::u16string &localFolder,
                                              const std::u16string &serverFolder, int callerValue,
                                              const std::string &json);
    // The last entry started (tests and diagnostics).
    QueueEntryPtr lastEntry();

    // The thread body of a transfer; public for tests that run it in place.
    void runTransfer(const QueueEntryPtr &entry);
    uint64_t chooseTransferServer(const QueueEntryPtr &entry);
    std::shared_ptr<asioMsgClient> pickConnection(size_t index);
    void sortUploadQueue(const QueueEntryPtr &entry);

    // ---- Sync list and upload contexts -------------------------------------------
    bool readSyncList(const QueueEntryPtr &entry, nlohmann::json &document,
                      kivSafeVector<std::u16string> &workList);
    bool checkSyncFile(const QueueEntryPtr &entry, const std::u16string &path,
                       kivAsioDuplicateSet &duplicates, int64_t &size);
    kivAsioUploadContextPtr makeUploadContext(const QueueEntryPtr &entry, const std::u16string &localPath,
                                              const std::string &hash, uint64_t size);

    // ---- Hashing and upload check ----------------------------------------------------
    // Runs the whole check of one transfer over the work list; false when the
    // file server did not answer within the retry budget (the entry's
    // `checkFailed` is then set and the rest of the work list is dropped).
    bool uploadCheck(const QueueEntryPtr &entry, kivSafeVector<std::u16string> &workList);
    // Hashes every file of the work list (which its producer marks done) on
    // the hashing threads, with the cache, and returns what was filed; no file
    // server is asked.
    std::vector<hashDataPtr> hashFiles(const QueueEntryPtr &entry, kivSafeVector<std::u16string> &workList);
    // The same pass, its results handed to `take` on the calling thread in
    // batches as they are filed instead of kept until the end (a pass over a
    // large project holds only what is not yet handed on); returns how many
    // were handed on.
    size_t hashFiles(const QueueEntryPtr &entry, kivSafeVector<std::u16string> &workList,
                     const std::function<void(std::vector<hashDataPtr> &)> &take);
    // Upper-case hex SHA-1 of the path's UTF-8 bytes; empty when the path is not valid UTF-16.
    static std::string pathKey(const std::u16string &path);
    // Files whose contents were hashed by this controller (cache misses and changes).
    uint64_t contentHashes() const { return contentHashes_.load(); }

  private:
    class CacheSnapshot;
    struct HashShared;
    struct HashBatch;

    void openHashCache();
    void loadCacheSnapshot(CacheSnapshot &rows);
    // Reads the cache and starts the first hashing thread over the work list.
    void startHashing(const QueueEntryPtr &entry, kivSafeVector<std::u16string> &workList,
                      HashShared &shared);
    // One more hashing thread, unless all of them run.
    void addHashWorker(const QueueEntryPtr &entry, kivSafeVector<std::u16string> &workList,
                       HashShared &shared);
    // Joins the hashing threads, then the writer once every new row is written.
    void finishHashing(HashShared &shared);
    void hashFolderThread(const QueueEntryPtr &entry, kivSafeVector<std::u16string> &workList,
                          HashShared &shared, uint32_t threadCount);
    // `narrow` is the file's UTF-8 path, `key` its path key.
    std::string hashOneFile(const std::string &narrow, const std::string &key, HashShared &shared,
                            HashBatch &batch, uint64_t &size);
    // Hands a worker's report lines, results and new rows over and counts its files handled.
    void handOver(const QueueEntryPtr &entry, HashShared &shared, HashBatch &batch);
    void finishTransfer(const QueueEntryPtr &entry, bool ok, const std::string &error);
    // client.request, given up after the reply time-out (empty then).
    std::string requestWithin(asioMsgClient &client, int messageType, const std::string &text);

    Options options_;
    asioMsgClient controller_;
    std::atomic<uint8_t> uploadFlag_{0};
    std::atomic<uint8_t> downloadFlag_{0};
    ServerRecord servers_[kServerCount];
    KIV_SQLITE_CTX *hashCtx_ = nullptr;
    KIV_SQLITE_CTX_TABLE *hashTable_ = nullptr;
    std::atomic<uint64_t> contentHashes_{0};
    std::atomic<uint64_t> nextConnectionKey_{1};

    std::mutex runLock_; // guards running_ and last_
    std::condition_variable runCond_;
    size_t running_ = 0;
    QueueEntryPtr last_;
    std::atomic<bool> stopping_{false}; // set by the destructor: readiness waits give up
};
