#include "FarmSyncStore.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "KivraneCompress.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneUtils.h"
#include "KivraneContainerJson.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

namespace kivtest {

namespace {

std::string binaryText(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    uint32_t length = 0;
    const uint8_t *bytes = kivContainerBinaryGet(record, oid, &length);
    if (!bytes) return "";
    return std::string(reinterpret_cast<const char *>(bytes),
                       strnlen(reinterpret_cast<const char *>(bytes), length));
}

std::string upper(std::string text) {
    for (char &c : text)
        c = char(toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string sha1Of(const std::string &bytes) {
    char hex[41];
    return upper(kivEncryptSha1Hex(bytes.data(), bytes.size(), hex, sizeof hex));
}

} // namespace

FarmSyncStore::FarmSyncStore(FarmTestServer &server) {
    server.on(KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, [this](const FarmFrame &frame) { return sync(frame); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC_SERVER_JOB_STATS,
              [this](const FarmFrame &frame) { return jobStat(frame); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC_DOWNLOAD_FILE,
              [this](const FarmFrame &frame) { return streamFile(frame); });
}

FarmReply FarmSyncStore::streamFile(const FarmFrame &frame) {
    Record request(farmRequestRecord(frame));
    FarmSyncRequest seen;
    seen.operation = KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC_DOWNLOAD_FILE;
    seen.path = request.c ? textOf(request.c, KRV_UDM_SYNC_REQUEST_SERVER_ROOT) : std::string();
    std::lock_guard<std::mutex> guard(lock_);
    const std::string *bytes = nullptr;
    for (const auto &root : trees_) {
        const std::string prefix = root.first + "/";
        if (seen.path.compare(0, prefix.size(), prefix) != 0) continue;
        auto found = root.second.find(seen.path.substr(prefix.size()));
        if (found != root.second.end()) bytes = &found->second.bytes;
    }
    requests_.push_back(seen);
    Record part(krvContainerUdmSyncRequest());
    if (!bytes || settings_.refuseStreams) {
        kivContainerSet(part.c, KRV_UDM_SYNC_REQUEST_RESULT, 3);
        return farmRecordReply(part.c);
    }
    kivContainerSet(part.c, KRV_UDM_SYNC_REQUEST_RESULT, 1);
    const size_t step = std::max<size_t>(settings_.streamPartBytes, 1);
    std::vector<std::vector<uint8_t>> parts;
    size_t offset = 0;
    do {
        const size_t length = std::min(step, bytes->size() - offset);
        const bool last = offset + length == bytes->size();
        kivContainerSet(part.c, KRV_UDM_SYNC_REQUEST_FLAGS, last ? KRV_SYNC_REQUEST_LAST_CHUNK : 0u);
        kivContainerBinarySet(part.c, KRV_UDM_SYNC_REQUEST_DATA, bytes->data() + offset, uint32_t(length));
        parts.push_back(farmRecordPayload(part.c));
        offset += length;
    } while (offset < bytes->size());
    kivContainerSet(part.c, KRV_UDM_SYNC_REQUEST_FLAGS, 0u);
    kivContainerBinarySet(part.c, KRV_UDM_SYNC_REQUEST_DATA, nullptr, 0);
    parts.push_back(farmRecordPayload(part.c)); // the closing record
    FarmReply reply;
    reply.payload = parts.front();
    reply.following.assign(parts.begin() + 1, parts.end());
    return reply;
}

void FarmSyncStore::setSettings(const FarmSyncSettings &settings) {
    std::lock_guard<std::mutex> guard(lock_);
    settings_ = settings;
}

std::vector<FarmSyncRequest> FarmSyncStore::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

std::vector<nlohmann::json> FarmSyncStore::jobStats() const {
    std::lock_guard<std::mutex> guard(lock_);
    return jobStats_;
}

FarmReply FarmSyncStore::sync(const FarmFrame &frame) {
    Record request(farmRequestRecord(frame));
    if (!request.c) {
        std::lock_guard<std::mutex> guard(lock_);
        pending_.erase(frame.connection);
        FarmReply refused;
        refused.status = 3;
        return refused;
    }
    FarmSyncRequest seen;
    seen.operation = KIV_CONTAINER_GET_UINT(request.c, KRV_UDM_SYNC_REQUEST_OPERATION);
    seen.flags = KIV_CONTAINER_GET_UINT(request.c, KRV_UDM_SYNC_REQUEST_FLAGS);
    seen.sessionId = textOf(request.c, KRV_UDM_SYNC_REQUEST_SESSION_ID);
    seen.sessionName = textOf(request.c, KRV_UDM_SYNC_REQUEST_SESSION_NAME);
    seen.localRoot = textOf(request.c, KRV_UDM_SYNC_REQUEST_LOCAL_ROOT);
    seen.serverRoot = textOf(request.c, KRV_UDM_SYNC_REQUEST_SERVER_ROOT);
    seen.queueId = textOf(request.c, KRV_UDM_SYNC_REQUEST_QUEUE_ID);
    seen.label = textOf(request.c, KRV_UDM_SYNC_REQUEST_LABEL);
    seen.clientBuild = KIV_CONTAINER_GET_UINT(request.c, KRV_UDM_SYNC_REQUEST_CLIENT_BUILD);
    std::lock_guard<std::mutex> guard(lock_);
    FarmReply reply;
    if (sending_.count(frame.connection) && seen.sessionId.empty()) {
        reply = downloadChunk(request.c, seen, frame.connection);
    } else if (pending_.count(frame.connection)) {
        reply = chunk(request.c, seen, frame.connection);
    } else {
        reply = answerSync(request.c, seen, frame.connection);
    }
    requests_.push_back(std::move(seen));
    return reply;
}

bool FarmSyncStore::failing(uint32_t operation, FarmReply &reply) {
    for (Failure &failure : failures_) {
        if (failure.operation != operation) continue;
        const uint32_t index = failure.seen++;
        if (index < failure.skip || index - failure.skip >= failure.count) continue;
        reply.hangUp = failure.how == FarmSyncFailure::HangUp;
        return true;
    }
    return false;
}

FarmReply FarmSyncStore::answerSync(KIV_CONTAINER *request, FarmSyncRequest &seen, uint64_t connection) {
    seen.pass = KIV_CONTAINER_GET_UINT(request, KRV_UDM_SYNC_REQUEST_PASS);
    FarmReply failed;
    if (failing(seen.operation, failed)) {
        if (failed.hangUp) return failed;
        kivContainerSet(request, KRV_UDM_SYNC_REQUEST_RESULT, 3);
        kivContainerBinarySet(request, KRV_UDM_SYNC_REQUEST_DATA, nullptr, 0);
        return farmRecordReply(request);
    }
    // The reply is the request's record with the farm's answers in it.
    kivContainerSet(request, KRV_UDM_SYNC_REQUEST_RESULT, uint32_t(settings_.result));
    const std::string root = seen.serverRoot;
    if (seen.operation == UDM_SYNC_OP_INIT) {
        uint32_t flags = 0;
        if (settings_.packing) flags |= KRV_SYNC_REQUEST_PACKING;
        if (settings_.packingCompression) flags |= KRV_SYNC_REQUEST_PACKING_COMPRESSION;
        kivContainerSet(request, KRV_UDM_SYNC_REQUEST_FLAGS, flags);
        kivContainerSet(request, KRV_UDM_SYNC_REQUEST_PACKING_SIZE, settings_.packingSizeMiB);
        kivContainerSet(request, KRV_UDM_SYNC_REQUEST_THREAD_PERCENT, settings_.threadPercentage);
        kivContainerSet(request, KRV_UDM_SYNC_REQUEST_SERVER_LEVEL, settings_.serverLevel);
    } else if (seen.operation == UDM_SYNC_OP_COMPLETE) {
        uint32_t length = 0;
        const uint8_t *report = kivContainerBinaryGet(request, KRV_UDM_SYNC_REQUEST_DATA, &length);
        if (report && length) {
            const char *begin = reinterpret_cast<const char *>(report);
            const size_t size = strnlen(begin, length);
            seen.reportTerminated = size < length;
            if (settings_.keepReports) {
                // The log keeps every report: its pages are made present at once, not a fault each.
                seen.report.reserve(size);
                kivMemoryPrefault(&seen.report[0], size);
                seen.report.assign(begin, size);
            }
        }
        kivContainerBinarySet(request, KRV_UDM_SYNC_REQUEST_DATA, nullptr, 0);
    } else if (seen.operation == UDM_SYNC_OP_UPLOAD_LIST || seen.operation == UDM_SYNC_OP_REMOVE_LIST ||
               seen.operation == UDM_SYNC_OP_RENAME_LIST) {
        KIV_LIST *asked = kivContainerBinaryTableGet(request, KRV_UDM_SYNC_REQUEST_DATA);
        KIV_LIST *wanted = kivContainerListCreate(__FILE__, __LINE__);
        seen.entries = kivListCount(asked);
        while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(asked))) {
            const std::map<std::string, File> &files = trees_[root];
            auto found = files.find(binaryText(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8));
            if (seen.operation == UDM_SYNC_OP_UPLOAD_LIST &&
                (found == files.end() || found->second.sha1 != upper(textOf(entry, KRV_UDM_SYNC_FILE_SHA1))))
                kivListAppend(wanted, entry);
            else
                kivContainerFree(entry, __FILE__, __LINE__);
        }
        if (asked) kivContainerListDestroy(asked, __FILE__, __LINE__);
        if (seen.operation == UDM_SYNC_OP_UPLOAD_LIST && !settings_.foreignPath.empty()) {
            KIV_CONTAINER *foreign = krvContainerUdmSyncFile();
            kivContainerSetString(foreign, KRV_UDM_SYNC_FILE_PARENT_KEY, settings_.foreignPath.c_str());
            kivContainerBinarySet(foreign, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, "stolen.txt", 11);
            kivContainerSet(foreign, KRV_UDM_SYNC_FILE_FLAGS, KRV_SYNC_FILE_ABSOLUTE);
            kivContainerSetUint64(foreign, KRV_UDM_SYNC_FILE_SIZE, 6);
            kivListAppend(wanted, foreign);
        }
        kivContainerBinarySet(request, KRV_UDM_SYNC_REQUEST_DATA, nullptr, 0);
        if (seen.operation == UDM_SYNC_OP_UPLOAD_LIST)
            kivContainerBinaryTableSet(request, KRV_UDM_SYNC_REQUEST_DATA, wanted);
        kivContainerListDestroy(wanted, __FILE__, __LINE__);
    } else if (seen.operation == UDM_SYNC_OP_CHECK_LIST) {
        KIV_LIST *asked = kivContainerBinaryTableGet(request, KRV_UDM_SYNC_REQUEST_DATA);
        KIV_LIST *verdicts = kivContainerListCreate(__FILE__, __LINE__);
        const std::map<std::string, File> &files = trees_[root.empty() ? seen.sessionId : root];
        seen.entries = kivListCount(asked);
        const uint32_t verdictFlags = KRV_SYNC_FILE_NOT_SYNCED | KRV_SYNC_FILE_SIZE_DIFFERS |
                                      KRV_SYNC_FILE_TIME_DIFFERS | KRV_SYNC_FILE_SHA1_DIFFERS;
        while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(asked))) {
            uint32_t flags = KIV_CONTAINER_GET_UINT(entry, KRV_UDM_SYNC_FILE_FLAGS) & ~verdictFlags;
            const std::string key = (flags & KRV_SYNC_FILE_ABSOLUTE)
                                        ? textOf(entry, KRV_UDM_SYNC_FILE_PARENT_KEY)
                                        : binaryText(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8);
            auto found = files.find(key);
            if (found == files.end()) {
                flags |= KRV_SYNC_FILE_NOT_SYNCED;
            } else {
                const File &file = found->second;
                if (file.bytes.size() != KIV_CONTAINER_GET_UINT64(entry, KRV_UDM_SYNC_FILE_SIZE))
                    flags |= KRV_SYNC_FILE_SIZE_DIFFERS;
                if (file.modTime && file.modTime != KIV_CONTAINER_GET_UINT(entry, KRV_UDM_SYNC_FILE_MOD_TIME))
                    flags |= KRV_SYNC_FILE_TIME_DIFFERS;
                if (file.sha1 != upper(textOf(entry, KRV_UDM_SYNC_FILE_SHA1)))
                    flags |= KRV_SYNC_FILE_SHA1_DIFFERS;
            }
            kivContainerSet(entry, KRV_UDM_SYNC_FILE_FLAGS, flags);
            kivListAppend(verdicts, entry);
        }
        if (asked) kivContainerListDestroy(asked, __FILE__, __LINE__);
        if (!settings_.foreignPath.empty()) {
            KIV_CONTAINER *foreign = krvContainerUdmSyncFile();
            kivContainerSetString(foreign, KRV_UDM_SYNC_FILE_PARENT_KEY, settings_.foreignPath.c_str());
            kivContainerSet(foreign, KRV_UDM_SYNC_FILE_FLAGS,
                            KRV_SYNC_FILE_ABSOLUTE | KRV_SYNC_FILE_SIZE_DIFFERS);
            kivContainerSetUint64(foreign, KRV_UDM_SYNC_FILE_SIZE, 6);
            kivListAppend(verdicts, foreign);
        }
        kivContainerSet(request, KRV_UDM_SYNC_REQUEST_FLAGS,
                        settings_.checkNotSynced ? KRV_SYNC_REQUEST_NOT_SYNCED : 0u);
        kivContainerBinarySet(request, KRV_UDM_SYNC_REQUEST_DATA, nullptr, 0);
        kivContainerBinaryTableSet(request, KRV_UDM_SYNC_REQUEST_DATA, verdicts);
        kivContainerListDestroy(verdicts, __FILE__, __LINE__);
    } else if (seen.operation == UDM_SYNC_OP_DOWNLOAD_LIST) {
        KIV_LIST *listed = kivContainerListCreate(__FILE__, __LINE__);
        for (const auto &file : trees_[root]) {
            KIV_CONTAINER *entry = krvContainerUdmSyncFile();
            kivContainerBinarySet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, file.first.c_str(),
                                  uint32_t(file.first.size() + 1));
            kivContainerSetUint64(entry, KRV_UDM_SYNC_FILE_SIZE, file.second.bytes.size());
            kivListAppend(listed, entry);
        }
        seen.entries = kivListCount(listed);
        kivContainerBinarySet(request, KRV_UDM_SYNC_REQUEST_DATA, nullptr, 0);
        kivContainerBinaryTableSet(request, KRV_UDM_SYNC_REQUEST_DATA, listed);
        kivContainerListDestroy(listed, __FILE__, __LINE__);
    } else if (seen.operation == UDM_SYNC_OP_DOWNLOAD_FILE || seen.operation == UDM_SYNC_OP_DOWNLOAD_DIR) {
        Record entry(kivContainerBinaryGetCon(request, KRV_UDM_SYNC_REQUEST_DATA));
        seen.path = binaryText(entry.c, KRV_UDM_SYNC_FILE_REF_PATH_UTF8);
        kivContainerBinarySet(request, KRV_UDM_SYNC_REQUEST_DATA, nullptr, 0);
        const std::map<std::string, File> &files = trees_[root];
        auto found = files.find(seen.path);
        if (found == files.end())
            kivContainerSet(request, KRV_UDM_SYNC_REQUEST_RESULT, 3);
        else if (settings_.result == 1)
            sending_[connection] = Sending{seen.path, found->second.bytes, 0};
    } else if (seen.operation == UDM_SYNC_OP_UPLOAD || seen.operation == UDM_SYNC_OP_UPLOAD_PACK_FILE) {
        Record entry(kivContainerBinaryGetCon(request, KRV_UDM_SYNC_REQUEST_DATA));
        seen.path = binaryText(entry.c, KRV_UDM_SYNC_FILE_REF_PATH_UTF8);
        const bool pack = seen.operation == UDM_SYNC_OP_UPLOAD_PACK_FILE;
        const std::map<std::string, File> &files = trees_[root];
        auto found = files.find(seen.path);
        kivContainerBinarySet(request, KRV_UDM_SYNC_REQUEST_DATA, nullptr, 0);
        if (!pack && found != files.end() &&
            found->second.sha1 == upper(textOf(entry.c, KRV_UDM_SYNC_FILE_SHA1))) {
            kivContainerSet(request, KRV_UDM_SYNC_REQUEST_RESULT, 131);
        } else if (settings_.result == 1) {
            pending_[connection] = Pending{root, seen.path, pack, std::string()};
        }
    }
    return farmRecordReply(request);
}

FarmReply FarmSyncStore::chunk(KIV_CONTAINER *message, FarmSyncRequest &seen, uint64_t connection) {
    seen.operation = kFarmSyncChunk;
    FarmReply failed;
    if (failing(kFarmSyncChunk, failed)) {
        pending_.erase(connection);
        if (failed.hangUp) return failed;
        return farmRecordReply(message, 3);
    }
    Pending &upload = pending_[connection];
    uint32_t length = 0;
    const uint8_t *data = kivContainerBinaryGet(message, KRV_UDM_SYNC_MESSAGE_DATA, &length);
    seen.chunkBytes = data ? length : 0;
    seen.lastChunk = (KIV_CONTAINER_GET_UINT(message, KRV_UDM_SYNC_MESSAGE_FLAGS) & 1) != 0;
    seen.path = upload.path;
    if (data) upload.bytes.append(reinterpret_cast<const char *>(data), length);
    if (seen.lastChunk) {
        if (upload.pack)
            unpack(upload.root, upload.bytes);
        else
            store(upload.root, upload.path, std::move(upload.bytes));
        pending_.erase(connection);
    }
    kivContainerBinarySet(message, KRV_UDM_SYNC_MESSAGE_DATA, nullptr, 0);
    return farmRecordReply(message);
}

FarmReply FarmSyncStore::downloadChunk(KIV_CONTAINER *message, FarmSyncRequest &seen, uint64_t connection) {
    seen.operation = kFarmSyncChunk;
    FarmReply failed;
    if (failing(kFarmSyncChunk, failed)) {
        sending_.erase(connection);
        if (failed.hangUp) return failed;
        return farmRecordReply(message, 3);
    }
    Sending &download = sending_[connection];
    const size_t step = std::max<size_t>(settings_.downloadChunkBytes, 1);
    const size_t length = std::min(step, download.bytes.size() - download.offset);
    seen.path = download.path;
    seen.chunkBytes = uint32_t(length);
    seen.lastChunk = download.offset + length == download.bytes.size();
    kivContainerBinarySet(message, KRV_UDM_SYNC_MESSAGE_DATA, download.bytes.data() + download.offset,
                          uint32_t(length));
    download.offset += length;
    if (seen.lastChunk) {
        uint32_t crc = kivCrc32Update(0, download.bytes.data(), download.bytes.size());
        uint32_t &wrong = settings_.wrongCrc[download.path];
        if (wrong) {
            --wrong;
            crc ^= 0x5A5A5A5A;
        }
        kivContainerSet(message, KRV_UDM_SYNC_MESSAGE_FLAGS, 1);
        kivContainerSet(message, KRV_UDM_SYNC_MESSAGE_CRC, settings_.zeroCrc ? 0u : crc);
        sending_.erase(connection);
    }
    return farmRecordReply(message);
}

void FarmSyncStore::store(const std::string &root, const std::string &path, std::string bytes) {
    File &file = trees_[root][path];
    file.sha1 = sha1Of(bytes);
    file.bytes = std::move(bytes);
}

void FarmSyncStore::unpack(const std::string &root, const std::string &packBytes) {
    KIV_LIST *entries = kivContainerListCreate(__FILE__, __LINE__);
    kivContainerListStreamLoad(entries, packBytes.data(), uint32_t(packBytes.size()), 1, 1, __FILE__,
                               __LINE__);
    while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(entries))) {
        uint32_t length = 0;
        const uint8_t *data = kivContainerBinaryGet(entry, 0x60002, &length);
        std::string bytes(reinterpret_cast<const char *>(data ? data : reinterpret_cast<const uint8_t *>("")),
                          data ? length : 0);
        if (KIV_CONTAINER_GET_UINT(entry, 0x10003) & 1) {
            std::vector<uint8_t> out;
            kivDecompressCapped(KIV_COMPRESS_ZLIB, data, length, 1u << 30, out);
            bytes.assign(out.begin(), out.end());
        }
        store(root, textOf(entry, 0x70001), std::move(bytes));
        kivContainerFree(entry, __FILE__, __LINE__);
    }
    kivContainerListDestroy(entries, __FILE__, __LINE__);
}

void FarmSyncStore::fail(uint32_t operation, FarmSyncFailure how, uint32_t skip, uint32_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    failures_.push_back(Failure{operation, how, skip, count, 0});
}

std::map<std::string, std::string> FarmSyncStore::tree(const std::string &serverRoot) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::map<std::string, std::string> files;
    auto found = trees_.find(serverRoot);
    if (found != trees_.end())
        for (const auto &file : found->second)
            files[file.first] = file.second.bytes;
    return files;
}

void FarmSyncStore::putFile(const std::string &serverRoot, const std::string &path, const std::string &bytes,
                            uint32_t modTime) {
    std::lock_guard<std::mutex> guard(lock_);
    store(serverRoot, path, bytes);
    trees_[serverRoot][path].modTime = modTime;
}

size_t FarmSyncStore::count(uint32_t operation) const {
    std::lock_guard<std::mutex> guard(lock_);
    return size_t(std::count_if(requests_.begin(), requests_.end(),
                                [&](const FarmSyncRequest &r) { return r.operation == operation; }));
}

FarmReply FarmSyncStore::jobStat(const FarmFrame &frame) {
    Record request(farmRequestRecord(frame));
    const char *json = request.c ? kivContainerJsonStringGet(request.c) : nullptr;
    nlohmann::json parsed = json ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json();
    if (parsed.is_discarded()) parsed = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        jobStats_.push_back(std::move(parsed));
    }
    FarmReply reply;
    reply.payload = frame.payload;
    return reply;
}

} // namespace kivtest
