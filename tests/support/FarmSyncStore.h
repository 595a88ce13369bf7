// The farm test server's sync side: answers message 198 (INIT with the
// packing settings, thread percentage and server level it is given; COMPLETE,
// keeping its report) and keeps the job statistics of message 573 as parsed
// JSON. Installed on a FarmTestServer through its handler table.
//
// Uploads land in a tree of files per server root: UPLOAD_LIST answers with
// the entries whose path it lacks or holds with another SHA-1, UPLOAD is
// answered 131 when the path already holds those bytes, and the chunks that
// follow an accepted UPLOAD or UPLOAD_PACK_FILE on a connection are that
// file's bytes (a pack file is unpacked into the tree). DOWNLOAD_LIST lists a
// root's tree; after an accepted DOWNLOAD_FILE or DOWNLOAD_DIR each record
// without a session id on that connection asks for the file's next chunk, the
// last one flagged and carrying the whole file's CRC-32. Message 576 asks for
// one file by its server path; its parts follow the reply on the connection
// (the last flagged 0x2), then one closing record. CHECK_LIST answers each
// asked entry with its verdict flags against the tree of the server root (of
// the session id when the request has none), by relative path or, for an
// absolute entry, by its parent key: 0x4 not there, else 0x8 size, 0x10
// modification time, 0x20 SHA-1 differ. Scripted failures
// refuse an operation or close the connection instead of answering.
#pragma once

#include "FarmTestServer.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivtest {

// What INIT answers.
struct FarmSyncSettings {
    int32_t result = 1; // the reply's 0x10002
    bool packing = true;
    bool packingCompression = true;
    uint32_t packingSizeMiB = 8;
    uint32_t threadPercentage = 50;
    uint32_t serverLevel = 301;
    // When set, every UPLOAD_LIST reply also asks for this local file, as a
    // hostile farm would: an absolute entry named "stolen.txt"; every
    // CHECK_LIST reply also gives a verdict on it.
    std::string foreignPath;
    // Downloads: the bytes of each chunk answered, and the last chunk's CRC-32
    // given as 0 (none) instead of the file's.
    uint32_t downloadChunkBytes = 1u << 20;
    bool zeroCrc = false;
    // Message 576: the bytes of each part; refuse every request.
    uint32_t streamPartBytes = 1u << 20;
    bool refuseStreams = false;
    // Path -> how many times its last chunk carries a wrong CRC-32.
    std::map<std::string, uint32_t> wrongCrc;
    // CHECK_LIST: the reply flagged "nothing synced" (0x4) as a whole.
    bool checkNotSynced = false;
    // COMPLETE: the report kept in the request log. A long bulk run leaves it
    // out (its reports run to many megabytes each); the reply is the same.
    bool keepReports = true;
};

// The chunk messages of an upload are logged with this operation.
constexpr uint32_t kFarmSyncChunk = 0xFFFF;

// What the store does instead of answering.
enum class FarmSyncFailure {
    Refuse, // answers with result 3
    HangUp, // closes the connection without a reply
};

// One sync request as the store saw it.
struct FarmSyncRequest {
    uint32_t operation = 0;
    uint32_t flags = 0;
    std::string sessionId, sessionName, localRoot, serverRoot, queueId, label;
    uint32_t clientBuild = 0;
    std::string report; // COMPLETE: the report text up to its NUL
    bool reportTerminated = false;
    uint32_t pass = 0;       // INIT: its pass number
    uint32_t entries = 0;    // the records of a list it carried
    std::string path;        // UPLOAD, UPLOAD_PACK_FILE: the entry's relative path
    uint32_t chunkBytes = 0; // chunk: its data bytes
    bool lastChunk = false;  // chunk: marked last
};

class FarmSyncStore {
  public:
    explicit FarmSyncStore(FarmTestServer &server);
    FarmSyncStore(const FarmSyncStore &) = delete;
    FarmSyncStore &operator=(const FarmSyncStore &) = delete;

    void setSettings(const FarmSyncSettings &settings);
    // From the `skip`+1-th request of the operation (kFarmSyncChunk for
    // chunks) on, `count` requests fail as given.
    void fail(uint32_t operation, FarmSyncFailure how, uint32_t skip = 0, uint32_t count = UINT32_MAX);
    // The files under a server root: relative path -> bytes.
    std::map<std::string, std::string> tree(const std::string &serverRoot) const;
    // Puts a file into a server root's tree, as an earlier upload would have;
    // a modification time of 0 is never compared.
    void putFile(const std::string &serverRoot, const std::string &path, const std::string &bytes,
                 uint32_t modTime = 0);
    // Requests of the operation seen so far.
    size_t count(uint32_t operation) const;
    std::vector<FarmSyncRequest> requests() const;
    // The job statistics received, oldest first; a payload that is no JSON record gives null.
    std::vector<nlohmann::json> jobStats() const;

  private:
    FarmReply sync(const FarmFrame &frame);
    FarmReply jobStat(const FarmFrame &frame);
    FarmReply streamFile(const FarmFrame &frame);

    struct File {
        std::string bytes, sha1; // sha1 in upper case
        uint32_t modTime = 0;
    };
    using Files = std::map<std::string, File>;
    // A root's SHA-1s by path, made in one go after the tree changed: a batch
    // of many thousand entries is looked up here, where each entry lies beside
    // the next, not in the tree among the files' bytes. An open-addressing
    // table of rows in the tree's order, whose slots a batch fetches for the
    // entries ahead while it compares the one at hand.
    struct RootIndex {
        struct Row {
            uint32_t at, length; // the path in `paths`
            char sha1[41];
        };
        struct Slot {
            uint32_t row; // the row + 1; 0: empty
            uint32_t tag; // the upper half of the path's hash
        };
        bool stale = true;
        std::string paths; // every path, one after the other
        std::vector<Row> rows;
        std::vector<Slot> slots; // a power of two, at most half full
        // The SHA-1 of a path (its hash from hashOf), null when the root lacks it.
        const char *find(std::string_view path, uint64_t hash) const;
        void fetchAhead(uint64_t hash) const;
        static uint64_t hashOf(std::string_view path);
    };
    struct Pending { // an accepted upload waiting for its chunks
        std::string root, path;
        bool pack = false;
        std::string bytes;
    };
    struct Sending { // an accepted download handing out its chunks
        std::string path, bytes;
        size_t offset = 0;
    };
    struct Failure {
        uint32_t operation;
        FarmSyncFailure how;
        uint32_t skip, count, seen;
    };
    // One entry of a list stream read in place: its record (from the version
    // word) and the texts of its relative path and SHA-1, each up to its NUL.
    struct ListedEntry {
        const uint8_t *record;
        uint32_t length;
        std::string_view path, sha1;
        uint64_t hash; // of the path, once it is looked up
    };
    static bool scanEntries(const uint8_t *data, uint32_t size, std::vector<ListedEntry> &entries);
    // `data`: the request's DATA bytes, in the record or left in the payload.
    FarmReply answerSync(KIV_CONTAINER *request, std::string_view data, FarmSyncRequest &seen,
                         uint64_t connection);
    FarmReply chunk(KIV_CONTAINER *message, FarmSyncRequest &seen, uint64_t connection);
    FarmReply downloadChunk(KIV_CONTAINER *message, FarmSyncRequest &seen, uint64_t connection);
    void store(const std::string &root, const std::string &path, std::string bytes);
    const RootIndex &indexOf(const std::string &root);
    void unpack(const std::string &root, const std::string &packBytes);
    bool failing(uint32_t operation, FarmReply &reply);

    mutable std::mutex lock_; // guards everything below
    FarmSyncSettings settings_;
    std::map<std::string, Files> trees_;
    std::map<std::string, RootIndex> indexes_; // by server root
    std::map<uint64_t, Pending> pending_;      // by connection
    std::map<uint64_t, Sending> sending_;      // by connection
    std::vector<Failure> failures_;
    std::vector<FarmSyncRequest> requests_;
    std::vector<nlohmann::json> jobStats_;
    // A list batch's entries, kept for the next batch: ten thousand a batch.
    std::vector<ListedEntry> listed_;
};

} // namespace kivtest
