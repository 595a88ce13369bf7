// Direct and content-addressed uploads. A file is opened without blocking and
// read only when it is a regular file, so a device or FIFO never holds a
// worker; a folder listed in a sync list is walked without following links
// into subfolders of its own. Work items keep path and server folder apart,
// so a comma in a listed file's name never moves it elsewhere.
#include "api/cloudApiDirectUpload.h"

#include "cloudApiNet.h"
#include "cloudApiTransfer.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiSyncHashCache.h"

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneContainerJson.h"
#include "KivraneFile.h"
#include "KivraneFolders.h"
#include "KivraneJson.h"
#include "KivraneMemory.h"
#include "KivraneSafe.h"
#include "KivraneSync.h"
#include "KivraneText.h"
#include "KivraneThread.h"
#include "KorvalinContainers.h"
#include "KorvalinFrame.h"
#include "korvalin.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

// One call's shared state: the work items, the counters and what each file needs.
struct KRV_DIRECT_UPLOAD {
    struct Item {
        std::string path;
        std::string folder; // the server folder; may be empty
    };
    std::string host;
    int port = 0;
    std::string serverRoot;
    std::string cid;           // content-addressed only
    kivLineLog *log = nullptr; // optional
    KRV_UPLOAD_PROGRESS_FN progress = nullptr;
    void *userData = nullptr;
    kivSafeVector<Item> work;      // the reader marks its end before any worker starts
    std::mutex claimLock;          // taking work items in order; guards claimed
    std::set<std::string> claimed; // server paths a file of this call goes to
    std::atomic<uint32_t> uploaded{0};
    std::atomic<uint64_t> bytesUploaded{0};
    std::atomic<uint64_t> bytesFound{0};
};

namespace {

// A regular file opened for reading, or -1. Opened without blocking (a FIFO
// would wait for a writer otherwise) and refused unless regular.
int openRegular(const char *path, struct stat *status) {
    int fd = kivFileOpenFd(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (fstat(fd, status) != 0 || !S_ISREG(status->st_mode)) {
        close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Fills up to `size` bytes; the bytes read (fewer only at the end of the
// file), or -1 on a read error.
int64_t readChunk(int fd, uint8_t *buffer, uint32_t size) {
    uint32_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += uint32_t(got);
    }
    return done;
}

// Writes one chunk record as a 581 message and reads the farm's one reply.
bool sendChunk(KIV_SSL *ssl, KIV_CONTAINER *request) {
    uint32_t length = 0;
    uint8_t *stream = kivContainerStreamCreate(request, &length, __FILE__, __LINE__);
    if (!stream) return false;
    const KRV_CLOUD_STATUS written =
        krvCloudWriteMsg(ssl, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC_UPLOAD_FILE, 1, 0, stream, length);
    kivContainerStreamFree(stream);
    if (written != KRV_CLOUD_STATUS_OK) return false;
    uint8_t *reply = krvCloudReadMsg(ssl, nullptr, nullptr, nullptr, nullptr);
    if (!reply) return false;
    // A chunk the farm answers with a result other than 1 did not arrive.
    uint32_t replyLength = 0;
    const uint8_t *payload = krvMsgBlockPayload(reply, &replyLength);
    KIV_CONTAINER *answer = payload && replyLength
                                ? kivContainerFromStream(payload, replyLength, nullptr, __FILE__, __LINE__)
                                : nullptr;
    const bool refused = answer && KIV_CONTAINER_GET_UINT(answer, KRV_UDM_SYNC_REQUEST_RESULT) != 1;
    if (answer) FREE_RECORD(answer);
    KIV_FREE(reply);
    return !refused;
}

// The file's bytes after an accepted request; the bytes sent, or -1 when the
// upload broke off.
int64_t sendChunks(KIV_SSL *ssl, KIV_CONTAINER *request, int fd, uint64_t size,
                   KRV_UPLOAD_PROGRESS_FN progress, void *userData) {
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(KRV_DIRECT_UPLOAD_CHUNK);
    } catch (const std::exception &) {
        return -1;
    }
    uint64_t sent = 0;
    for (;;) {
        // Never past the size found at the start: a file that grows, or one
        // that says it is empty and is not (as under /proc), sends no more.
        const uint64_t want = std::min<uint64_t>(KRV_DIRECT_UPLOAD_CHUNK, size - sent);
        const int64_t got = readChunk(fd, buffer.data(), uint32_t(want));
        if (got < 0) return -1;
        const bool last = got < int64_t(KRV_DIRECT_UPLOAD_CHUNK);
        kivContainerSet(request, KRV_UDM_SYNC_REQUEST_RESULT, 1);
        kivContainerClear(request, KRV_UDM_SYNC_REQUEST_DATA);
        if (got > 0) kivContainerBinarySet(request, KRV_UDM_SYNC_REQUEST_DATA, buffer.data(), uint32_t(got));
        sent += uint64_t(got);
        kivContainerSetUint64(request, KRV_UDM_SYNC_REQUEST_FILE_BYTES, sent);
        if (last) kivContainerSet(request, KRV_UDM_SYNC_REQUEST_FLAGS, KRV_SYNC_REQUEST_LAST_CHUNK);
        if (!sendChunk(ssl, request)) return -1;
        if (progress) progress(sent, size, userData);
        if (last) return int64_t(sent);
    }
}

std::string baseName(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads the list text into the work items: lines at line feeds, blanks
// around path and folder trimmed, empty and "#" lines skipped; then marks the end.
void readList(KRV_DIRECT_UPLOAD *upload, const char *syncList) {
    for (const std::string &text : kivTextSplitter(syncList ? syncList : "", "\n").split()) {
        const std::string line = kivTrim(text);
        if (line.empty() || line[0] == '#') continue;
        const size_t comma = line.find(',');
        KRV_DIRECT_UPLOAD::Item item;
        item.path = kivTrim(line.substr(0, comma));
        if (comma != std::string::npos) {
            const std::string rest = line.substr(comma + 1);
            item.folder = kivTrim(rest.substr(0, rest.find(',')));
        }
        upload->work.push(std::move(item), 0);
    }
    upload->work.setDone();
}

std::string serverPathOf(const KRV_DIRECT_UPLOAD *upload, const KRV_DIRECT_UPLOAD::Item &item) {
    return upload->serverRoot + "/" + item.folder + "/" + baseName(item.path);
}

// The next regular file of the list with a size above 0 (a listed folder's
// files go back into the work first) and its server path; false when the
// work is done. Files are taken, listed and given their server paths in the
// order of the work, one at a time: the first file that maps to a server
// path takes it, and each later one (the same name in another listed folder)
// would overwrite it, so it is named in the log as not sent.
bool nextFile(KRV_DIRECT_UPLOAD *upload, KRV_DIRECT_UPLOAD::Item &item, uint64_t *size,
              std::string *serverPath) {
    std::lock_guard<std::mutex> order(upload->claimLock);
    // The reader marked the end before the workers started and folders are
    // listed under the lock: empty here is the end.
    while (upload->work.tryPop(item)) {
        struct stat status;
        if (item.path.empty() || kivFileStat(item.path.c_str(), &status) != 0) continue;
        if (S_ISDIR(status.st_mode)) {
            std::vector<std::string> files;
            kivFolderListFiles(item.path, files, true);
            for (std::string &file : files)
                upload->work.push({std::move(file), item.folder}, 0);
            continue;
        }
        if (!S_ISREG(status.st_mode) || status.st_size == 0 || upload->serverRoot.empty()) continue;
        *serverPath = serverPathOf(upload, item);
        if (!upload->claimed.insert(*serverPath).second) {
            if (upload->log)
                upload->log->add(1, "Not sent: %s (another file of the list goes to %s)", item.path.c_str(),
                                 serverPath->c_str());
            continue;
        }
        *size = uint64_t(status.st_size);
        upload->bytesFound += *size;
        return true;
    }
    return false;
}

// One 590 exchange with the object; its reply parsed (null when none or not JSON).
nlohmann::json casExchange(KIV_SSL *ssl, const nlohmann::json &request) {
    std::string text;
    try {
        text = kivJsonDump(request, 4);
    } catch (const std::exception &) {
        return nullptr; // a path that is not UTF-8 cannot travel in JSON
    }
    KIV_CONTAINER *record = kivContainerJsonCreate(text.c_str());
    if (!record) return nullptr;
    KIV_CONTAINER *reply =
        krvCloudSendMsgReply(ssl, KORVALIN_MSG_TYPE_CLOUD_CAS_UPLOAD_OPERATION, nullptr, nullptr, record);
    FREE_RECORD(record);
    if (!reply) return nullptr;
    nlohmann::json parsed = krvCloudJsonParseText(kivContainerJsonStringGet(reply));
    FREE_RECORD(reply);
    return parsed;
}

void casFile(KRV_DIRECT_UPLOAD *upload, const KRV_DIRECT_UPLOAD::Item &item, const std::string &serverPath) {
    KivraneCStore store;
    const char *digest = krvCloudSyncClientFileHash(item.path.c_str(), nullptr, &store);
    if (!digest || !*digest) return;
    std::string hash = digest;
    std::transform(hash.begin(), hash.end(), hash.begin(), [](unsigned char c) { return char(toupper(c)); });
    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(upload->host.c_str(), uint16_t(upload->port));
    if (!conn) return;
    nlohmann::json request = {
        {"operation", "hydrate"}, {"cid", upload->cid}, {"hash", hash}, {"path", serverPath}};
    const nlohmann::json reply = casExchange(conn->ssl, request);
    const bool known = reply.is_object() && reply.contains("status") && reply["status"].is_boolean();
    if (known && reply["status"].get<bool>()) {
        if (upload->log) upload->log->add(0, "File already uploaded: %s", serverPath.c_str());
        ++upload->uploaded;
    } else if (known && krvCloudUdmSyncUploadFiles(upload->host.c_str(), upload->port, item.path.c_str(),
                                                   serverPath.c_str(), nullptr, nullptr)) {
        ++upload->uploaded;
        request["operation"] = "ingest";
        const nlohmann::json ingested = casExchange(conn->ssl, request);
        if (!ingested.is_null()) {
            kivJsonPrint(ingested, 4);
            if (upload->log) upload->log->add(0, "Uploaded file: %s", serverPath.c_str());
        }
    }
    krvCloudTransferClose(conn);
}

uint32_t runList(KRV_DIRECT_UPLOAD *upload, const char *syncList, KIV_THREAD_ENTRY worker) {
    readList(upload, syncList);
    kivThreadRunWorkers("UDM_SYNC_UPLOAD", uint32_t(std::max<int32_t>(1, kivCpuCountStd())), worker, upload);
    return upload->uploaded.load();
}

} // namespace

int krvCloudUdmSyncUploadFiles(const char *host, int port, const char *localPath, const char *serverPath,
                               KRV_UPLOAD_PROGRESS_FN progress, void *userData) {
    if (!host || !localPath || !*localPath || !serverPath || !*serverPath) return 0;
    struct stat status;
    const int fd = openRegular(localPath, &status);
    if (fd < 0) return 0;
    const uint64_t size = uint64_t(status.st_size);
    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(host, uint16_t(port));
    if (!conn) {
        close(fd);
        return 0;
    }
    int64_t sent = -1;
    KIV_CONTAINER *request = krvContainerUdmSyncRequest();
    if (request) {
        kivContainerSetUint64(request, KRV_UDM_SYNC_REQUEST_FILE_BYTES, size);
        kivContainerSetString(request, KRV_UDM_SYNC_REQUEST_SERVER_ROOT, serverPath);
        KIV_CONTAINER *reply = krvCloudSendMsgReply(conn->ssl, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC_UPLOAD_FILE,
                                                    nullptr, nullptr, request);
        if (reply && KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_RESULT) == KRV_CLOUD_STATUS_OK)
            sent = sendChunks(conn->ssl, request, fd, size, progress, userData);
        if (reply) FREE_RECORD(reply);
        FREE_RECORD(request);
    }
    close(fd);
    krvCloudTransferClose(conn);
    return sent >= 0 && uint64_t(sent) == size ? 1 : 0;
}

uint32_t krvCloudUdmSyncUpload(const char *host, int port, const char *syncList, const char *serverRoot,
                               KRV_UPLOAD_PROGRESS_FN progress, void *userData, kivLineLog *log) {
    if (!host) return 0;
    KRV_DIRECT_UPLOAD upload;
    upload.log = log;
    upload.host = host;
    upload.port = port;
    upload.serverRoot = serverRoot ? serverRoot : "";
    upload.progress = progress;
    upload.userData = userData;
    return runList(&upload, syncList, krvCloudUdmSyncUploadWorker);
}

uint32_t krvCloudUdmSyncUploadCas(const char *host, int port, const char *cid, const char *syncList,
                                  const char *serverRoot, kivLineLog *log) {
    if (!host) return 0;
    krvCloudSyncClientDbOpen(0);
    KRV_DIRECT_UPLOAD upload;
    upload.host = host;
    upload.port = port;
    upload.serverRoot = serverRoot ? serverRoot : "";
    upload.cid = cid ? cid : "";
    upload.log = log;
    return runList(&upload, syncList, krvCloudUdmSyncUploadCasWorker);
}

void *krvCloudUdmSyncUploadWorker(void *argument) {
    auto *upload = static_cast<KRV_DIRECT_UPLOAD *>(argument);
    if (!upload) return nullptr;
    KRV_DIRECT_UPLOAD::Item item;
    uint64_t size = 0;
    std::string serverPath;
    while (nextFile(upload, item, &size, &serverPath)) {
        if (!krvCloudUdmSyncUploadFiles(upload->host.c_str(), upload->port, item.path.c_str(),
                                        serverPath.c_str(), nullptr, nullptr))
            continue;
        const uint64_t sent = upload->bytesUploaded += size;
        if (upload->progress) upload->progress(sent, upload->bytesFound.load(), upload->userData);
        ++upload->uploaded;
    }
    return nullptr;
}

void *krvCloudUdmSyncUploadCasWorker(void *argument) {
    auto *upload = static_cast<KRV_DIRECT_UPLOAD *>(argument);
    if (!upload) return nullptr;
    KRV_DIRECT_UPLOAD::Item item;
    uint64_t size = 0;
    std::string serverPath;
    while (nextFile(upload, item, &size, &serverPath))
        casFile(upload, item, serverPath);
    return nullptr;
}
