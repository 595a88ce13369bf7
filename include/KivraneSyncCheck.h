// The check of a sync list before a project folder is synced: every listed
// file must exist, be readable, be listed once, have a name the farm accepts
// and an extension that is not blocked. Files are checked by several worker
// threads at once; the whole check runs inside the constructor. Folders that
// are listed are skipped. Nothing here follows an entry outside what the list
// names, and no listed file is ever written.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class kivSyncFileCheck {
  public:
    // Statuses of a checked file.
    enum : int32_t {
        NotFound = 1,   // missing, or a state the check does not know
        CantOpen = 2,   // a regular file that cannot be opened for reading
        CantAccess = 3, // not a regular file, or its size cannot be read
        Duplicate = 4,  // listed before: counted only, no result
        InvalidChars =
            5,          // "%", "'" or "," in the path, a name that is not UTF-8, or a second field with ".."
        InvalidExt = 6, // blocked extension
        Ok = 7,         // a readable regular file; its size is in the total
    };

    struct Result {
        std::string path;
        int32_t status;
    };

    // Reads the list file (one entry per line: path[,second path], "#" starts a
    // comment) and checks it with `threadCount` workers (0 means 3). A list
    // that cannot be read gives no entries and starts no worker.
    kivSyncFileCheck(const std::string &listFile, uint64_t threadCount);
    kivSyncFileCheck(const kivSyncFileCheck &) = delete;
    kivSyncFileCheck &operator=(const kivSyncFileCheck &) = delete;

    // In the order the workers finished them.
    const std::vector<Result> &results() const { return results_; }
    // Distinct non-folder paths taken.
    uint64_t checkedCount() const { return checked_; }
    // Count of one status (0 when none; asking adds a zero entry).
    uint64_t statusCount(int32_t status);
    // Sum of the sizes of the files with status Ok.
    uint64_t totalBytes() const { return totalBytes_; }
    // Worker threads that ran.
    uint64_t workerCount() const { return workers_; }

    // Whether the extension of a file name (from its last ".", which must be
    // neither its first nor its last character) is on the blocked list. Exact,
    // case-sensitive comparison of the last extension only.
    static bool isBlockedExtension(const std::u16string &name);

  private:
    struct SeenShard;
    struct WorkerResults;
    void worker(WorkerResults *out);

    std::string listFile_;
    std::string list_; // the list file's text; each line is changed only by the worker given it
    std::vector<std::pair<size_t, size_t>> lines_; // [start, end) of each line in list_
    std::atomic<size_t> next_{0};                  // lines before it have been handed out
    SeenShard *shards_ = nullptr;                  // the paths taken, while the workers run
    std::mutex work_;                              // guards counts_
    std::vector<Result> results_;
    std::unordered_map<int32_t, uint64_t> counts_;
    uint64_t checked_ = 0;
    uint64_t totalBytes_ = 0;
    uint64_t workers_ = 0;
};

// The blocked extensions, comma-separated, each with its leading dot.
extern const char16_t *const kivBlockedExtensionList;
