// The sync download: the local path of a farm file, the stream thread count
// and the chunked download of a file list on the session's connection.
//
// Never writes outside the local root, and never leaves a file under its
// final name that did not arrive whole with a matching CRC-32.
#include "transfer/cloudApiSyncDownload.h"

#include "transfer/cloudApiSyncSession.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneSemaphore.h"
#include "KivraneUtils.h"
#include "KorvalinContainers.h"
#include "korvalin.h"
#include "korvalinStatus.h"

#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

namespace {

inline void bump(uint32_t &counter, uint32_t by = 1) {
    __atomic_add_fetch(&counter, by, __ATOMIC_RELAXED);
}

std::vector<std::string> components(const std::string &relative) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = relative.find_first_of("/\\", start);
        parts.push_back(relative.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// The resolved form of an existing path; empty when it cannot be resolved.
std::string resolved(const std::string &path) {
    char *real = realpath(path.c_str(), nullptr);
    if (!real) return std::string();
    std::string text(real);
    free(real);
    return text;
}

bool inside(const std::string &realRoot, const std::string &realPath) {
    if (realPath == realRoot) return true;
    const std::string prefix = realRoot == "/" ? realRoot : realRoot + "/";
    return realPath.compare(0, prefix.size(), prefix) == 0;
}

bool retriedBefore(const std::vector<std::string> &retried, const std::string &relative) {
    return std::any_of(retried.begin(), retried.end(), [&](const std::string &name) {
        return strcasecmp(name.c_str(), relative.c_str()) == 0;
    });
}

// Fetches one accepted file in chunks into `path`; true when it arrived whole,
// its CRC-32 matched (a last part carrying 0 gives none to match) and it took
// its final name.
bool fetchChunks(UDM_SYNC_CLIENT *client, KIV_CONTAINER *chunkRequest, const std::string &path) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) return false;
    kivCountingGate &gate = krvCloudSyncGate(KRV_SYNC_GATE_DOWNLOADS);
    gate.acquire();
    bool good = false;
    if (KIV_FILE_REPLACE *file = kivFileReplaceOpen(path.c_str(), 0666)) {
        uint32_t crc = 0, noted = 0;
        uint64_t received = 0;
        bool last = false, written = true;
        KIV_CONTAINER *reply = krvCloudSyncClientSend(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, chunkRequest);
        while (reply) {
            noted = KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_MESSAGE_CRC);
            last = (KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_MESSAGE_FLAGS) & 1) != 0;
            uint32_t length = 0;
            const uint8_t *data = kivContainerBinaryGet(reply, KRV_UDM_SYNC_MESSAGE_DATA, &length);
            if (data && length) {
                if (kivFileReplaceWrite(file, data, length))
                    crc = kivCrc32Update(crc, data, length);
                else
                    written = false;
            }
            client->bytesTransferred += data ? length : 0;
            received += data ? length : 0;
            krvCloudSyncClientProgress(client);
            FREE_RECORD(reply);
            reply = nullptr;
            if (!written || krvCloudSyncClientCancelled(client)) break;
            if (last) {
                if (noted == 0) noted = crc;
                break;
            }
            reply = krvCloudSyncClientSend(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, chunkRequest);
        }
        const bool whole = last && written && noted == crc;
        if (!whole) {
            // Counted again when it is fetched once more.
            bump(client->transferredFiles);
            client->totalTransferBytes += received;
            if (last && written) bump(client->statistics[KRV_SYNC_STAT_CRC_ERRORS]);
        }
        bump(client->filesOpened);
        if (whole)
            good = kivFileReplaceCommit(file) == 1;
        else
            kivFileReplaceCancel(file);
    }
    gate.release();
    return good;
}

} // namespace

std::string krvCloudSyncDownloadLocalPath(const std::string &localRoot, const std::string &relative) {
    if (localRoot.empty() || relative.empty()) return std::string();
    const std::vector<std::string> parts = components(relative);
    for (const std::string &part : parts)
        if (part.empty() || part == "." || part == "..") return std::string();
    std::string root = localRoot;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    std::string path = root;
    for (const std::string &part : parts)
        path += (path == "/" ? "" : "/") + part;
    // The folders that already exist on the way must resolve inside the root;
    // the file itself may be a link: it is renamed over, never followed.
    const std::string realRoot = resolved(root);
    if (realRoot.empty()) return path; // nothing below a missing root exists yet
    std::string folder = root;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        folder += (folder == "/" ? "" : "/") + parts[i];
        struct stat status;
        if (lstat(folder.c_str(), &status) != 0) break;
        if (!inside(realRoot, resolved(folder))) return std::string();
    }
    return path;
}

uint32_t krvCloudSyncStreamThreadCount(uint32_t threadPercentage, uint32_t hardwareThreads,
                                       uint32_t running) {
    const uint64_t computed = uint64_t(threadPercentage) * hardwareThreads / 100;
    if (running > computed) return 1;
    return uint32_t(std::max<uint64_t>(computed, 1));
}

uint32_t krvCloudSyncDownloadChunked(UDM_SYNC_CLIENT *client, uint32_t operation, KIV_LIST *list) {
    if (!client || !list) return 0;
    uint32_t failed = 0;
    std::vector<std::string> retried;
    KIV_CONTAINER *chunkRequest = krvContainerUdmSyncMessage();
    while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(list))) {
        const std::string relative = krvCloudSyncFileRelativePath(entry);
        const std::string path =
            krvCloudSyncDownloadLocalPath(client->localRoot ? client->localRoot : "", relative);
        uint32_t result = 0;
        if (!path.empty() && !krvCloudSyncClientCancelled(client)) {
            KIV_CONTAINER *request = krvCloudSyncClientRequest(client, operation);
            kivContainerBinarySetCon(request, KRV_UDM_SYNC_REQUEST_DATA, entry);
            KIV_CONTAINER *reply = krvCloudSyncClientSend(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, request);
            if (request) FREE_RECORD(request);
            if (reply) {
                result = KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_RESULT);
                FREE_RECORD(reply);
            }
        }
        if (result != KRV_CLOUD_STATUS_OK) {
            // Refused by us or by the farm: dropped at once.
            bump(failed);
            bump(client->errors);
            FREE_RECORD(entry);
            continue;
        }
        const bool good = fetchChunks(client, chunkRequest, path);
        krvCloudSyncClientProgress(client);
        if (good) {
            FREE_RECORD(entry);
        } else if (retriedBefore(retried, relative)) {
            bump(failed);
            bump(client->errors);
            FREE_RECORD(entry);
        } else {
            retried.push_back(relative);
            kivListPrepend(list, entry);
        }
    }
    FREE_RECORD(chunkRequest);
    return failed;
}
