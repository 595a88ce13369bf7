/*
 * Plays the farm's receiving side for uploads with two handlers on a FarmTestServer. upload()
 * gathers the chunks of one file per connection and files the result under its server path; cas()
 * answers JSON operations from those files and from the hashes known for each cid. An ingest
 * therefore succeeds only after its file has been uploaded completely. Tests set results and read
 * the outcome through accessors that share lock_ with the handlers.
 */
#include "FarmUploadStore.h"

#include "KivraneContainer.h"
#include "KivraneContainerJson.h"
#include "KivraneEncrypt.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

namespace kivtest {
namespace {

FarmReply jsonReply(const std::string &text) {
    KIV_CONTAINER *record = kivContainerJsonCreate(text.c_str());
    // The reply holds its own encoded copy, so the record can be freed right after; the status is
    // the default 1.
    FarmReply reply = farmRecordReply(record);
    kivContainerFree(record, __FILE__, __LINE__);
    return reply;
}

} // namespace

std::string contentSha1(const std::string &bytes) {
    // Forty hex digits and the closing zero. The result is upper case, and cas() compares hashes
    // exactly, so a lower-case hash does not match.
    char hex[41];
    kivEncryptSha1Hex(bytes.data(), bytes.size(), hex, sizeof hex);
    std::string text = hex;
    for (char &c : text)
        c = char(toupper(static_cast<unsigned char>(c)));
    return text;
}

// Both handlers keep a pointer to this store, so it must outlive the requests the server may still
// answer.
FarmUploadStore::FarmUploadStore(FarmTestServer &server) {
    server.on(KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC_UPLOAD_FILE,
              [this](const FarmFrame &frame) { return upload(frame); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_CAS_UPLOAD_OPERATION,
              [this](const FarmFrame &frame) { return cas(frame); });
}

void FarmUploadStore::setResult(int32_t result) {
    std::lock_guard<std::mutex> guard(lock_);
    // Answers the file request; any value but 1 also keeps the upload from starting.
    result_ = result;
}

std::map<std::string, std::string> FarmUploadStore::files() const {
    std::lock_guard<std::mutex> guard(lock_);
    return files_;
}

std::vector<FarmUploadChunk> FarmUploadStore::chunks(const std::string &serverPath) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = chunks_.find(serverPath);
    return found == chunks_.end() ? std::vector<FarmUploadChunk>{} : found->second;
}

size_t FarmUploadStore::requestCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    // Counts file requests, not chunks.
    return requests_;
}

void FarmUploadStore::putContent(const std::string &cid, const std::string &sha1) {
    std::lock_guard<std::mutex> guard(lock_);
    // Makes a hash known without an upload, so that a hydrate for this cid finds it.
    content_[cid].insert(sha1);
}

bool FarmUploadStore::holds(const std::string &cid, const std::string &sha1) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = content_.find(cid);
    return found != content_.end() && found->second.count(sha1) != 0;
}

void FarmUploadStore::setChunkResult(int32_t result) {
    std::lock_guard<std::mutex> guard(lock_);
    // Only changes the answer: chunks are stored whatever this value is.
    chunkResult_ = result;
}

void FarmUploadStore::setCasReplyText(const std::string &text) {
    std::lock_guard<std::mutex> guard(lock_);
    // While not empty, this text answers every CAS request, and no operation is carried out; the
    // requests are still recorded.
    casReplyText_ = text;
}

std::vector<nlohmann::json> FarmUploadStore::casRequests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return casRequests_;
}

// A first argument of 0 opens a file, any other value carries a chunk of the file open on the same
// connection. A chunk with no open file gets an answer without a result.
FarmReply FarmUploadStore::upload(const FarmFrame &frame) {
    KIV_CONTAINER *message = farmRequestRecord(frame);
    KIV_CONTAINER *answer = krvContainerUdmSyncRequest();
    std::lock_guard<std::mutex> guard(lock_);
    if (frame.arg1 == 0) { // the file request
        ++requests_;
        // Passing through uint32_t prevents sign extension: -1 is stored as 4294967295, not as a
        // 64-bit value of all ones.
        kivContainerSet(answer, KRV_UDM_SYNC_REQUEST_RESULT, uint64_t(uint32_t(result_)));
        if (result_ == 1 && message) {
            const char *path = KIV_CONTAINER_GET_STR(message, KRV_UDM_SYNC_REQUEST_SERVER_ROOT);
            // A second file request on the connection replaces an unfinished one.
            pending_[frame.connection] = Pending{path ? path : "", "", {}};
        }
    } else if (message && pending_.count(frame.connection)) { // one chunk
        Pending &pending = pending_[frame.connection];
        uint32_t length = 0;
        const uint8_t *data = kivContainerBinaryGet(message, KRV_UDM_SYNC_REQUEST_DATA, &length);
        if (data) pending.bytes.append(reinterpret_cast<const char *>(data), length);
        FarmUploadChunk chunk;
        chunk.bytes = data ? length : 0;
        chunk.sentSoFar = KIV_CONTAINER_GET_UINT64(message, KRV_UDM_SYNC_REQUEST_FILE_BYTES);
        chunk.last =
            (KIV_CONTAINER_GET_UINT(message, KRV_UDM_SYNC_REQUEST_FLAGS) & KRV_SYNC_REQUEST_LAST_CHUNK) != 0;
        pending.chunks.push_back(chunk);
        // Updated with each chunk, so a test can watch an unfinished upload; a new upload to the
        // same path replaces the old list at its first chunk.
        chunks_[pending.path] = pending.chunks;
        if (chunk.last) {
            // Copied before the erase, which destroys the entry that pending refers to. Until the
            // last chunk arrives, files_ keeps what it had for this path.
            files_[pending.path] = pending.bytes;
            pending_.erase(frame.connection);
        }
        kivContainerSet(answer, KRV_UDM_SYNC_REQUEST_RESULT, uint64_t(uint32_t(chunkResult_)));
    }
    FarmReply reply = farmRecordReply(answer);
    kivContainerFree(answer, __FILE__, __LINE__);
    if (message) kivContainerFree(message, __FILE__, __LINE__);
    return reply;
}

FarmReply FarmUploadStore::cas(const FarmFrame &frame) {
    KIV_CONTAINER *message = farmRequestRecord(frame);
    const char *text = message ? kivContainerJsonStringGet(message) : nullptr;
    // With exceptions off, bad or empty text gives a discarded value, which is still recorded
    // below and is answered with an empty object.
    nlohmann::json request = nlohmann::json::parse(text ? text : "", nullptr, false);
    if (message) kivContainerFree(message, __FILE__, __LINE__);
    std::lock_guard<std::mutex> guard(lock_);
    casRequests_.push_back(request);
    if (!casReplyText_.empty()) return jsonReply(casReplyText_);
    nlohmann::json answer = nlohmann::json::object();
    if (request.is_object()) {
        const std::string operation = request.value("operation", "");
        const std::string cid = request.value("cid", ""), hash = request.value("hash", "");
        std::set<std::string> &content = content_[cid];
        if (operation == "hydrate") {
            answer["status"] = content.count(hash) != 0;
        } else if (operation == "ingest") {
            auto file = files_.find(request.value("path", ""));
            // The hash is computed from the stored bytes, so a wrong path or a differing hash
            // gives status false and leaves the content unchanged.
            const bool matches = file != files_.end() && contentSha1(file->second) == hash;
            if (matches) content.insert(hash);
            answer["status"] = matches;
        }
    }
    return jsonReply(answer.dump(4));
}

} // namespace kivtest
