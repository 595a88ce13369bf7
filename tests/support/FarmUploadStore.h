// The farm test server's side of direct uploads: message 581 (a file request
// with its size and server path, answered with the result the test set; the
// chunks that follow an accepted request on that connection are the file's
// bytes, each answered with one record, the last flagged 0x2) and message 590
// (a content store by CID answering "hydrate" with whether it holds the
// SHA-1, and "ingest" by taking the SHA-1 of the file uploaded to that path).
// Installed on a FarmTestServer through its handler table.
#pragma once

#include "FarmTestServer.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivtest {

// One chunk message of a 581 upload as the farm read it.
struct FarmUploadChunk {
    uint32_t bytes = 0;     // its data bytes
    uint64_t sentSoFar = 0; // 0xA000F
    bool last = false;      // flag 0x2
};

// The upper-case hex SHA-1 of the bytes, as the content store keys its content.
std::string contentSha1(const std::string &bytes);

class FarmUploadStore {
  public:
    explicit FarmUploadStore(FarmTestServer &server);
    FarmUploadStore(const FarmUploadStore &) = delete;
    FarmUploadStore &operator=(const FarmUploadStore &) = delete;

    // The result (0x10002) later 581 requests are answered with (1 accepts).
    void setResult(int32_t result);
    // The result (0x10002) the chunks of later uploads are answered with (1: taken).
    void setChunkResult(int32_t result);
    // Files that arrived whole (their last chunk came), by server path.
    std::map<std::string, std::string> files() const;
    // The chunks of the last upload to that server path, in order.
    std::vector<FarmUploadChunk> chunks(const std::string &serverPath) const;
    // The 581 requests read (chunks not counted).
    size_t requestCount() const;

    // Puts content into store `cid`, as an earlier upload would have.
    void putContent(const std::string &cid, const std::string &sha1);
    bool holds(const std::string &cid, const std::string &sha1) const;
    // From now on every 590 is answered with this JSON text as it stands ("": the store answers).
    void setCasReplyText(const std::string &text);
    // The 590 requests read, parsed, oldest first.
    std::vector<nlohmann::json> casRequests() const;

  private:
    FarmReply upload(const FarmFrame &frame);
    FarmReply cas(const FarmFrame &frame);

    struct Pending {
        std::string path, bytes;
        std::vector<FarmUploadChunk> chunks;
    };
    mutable std::mutex lock_; // guards everything below
    int32_t result_ = 1;
    int32_t chunkResult_ = 1;
    size_t requests_ = 0;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::vector<FarmUploadChunk>> chunks_;
    std::map<uint64_t, Pending> pending_; // by connection
    std::map<std::string, std::set<std::string>> content_;
    std::string casReplyText_;
    std::vector<nlohmann::json> casRequests_;
};

} // namespace kivtest
