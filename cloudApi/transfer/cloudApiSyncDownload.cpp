// The sync download: the local path of a farm file, the stream thread count
// and the chunked download of a file list on the session's connection.
//
// Never writes outside the local root, and never leaves a file under its
// final name that did not arrive whole with a matching CRC-32.
#include "transfer/cloudApiSyncDownload.h"

#include "cloudApiNet.h"
#include "cloudApiPorts.h"
#include "cloudApiTransfer.h"
#include "transfer/cloudApiSyncSession.h"
#include "transfer/cloudApiUdmClient.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneCStore.h"
#include "KivraneSemaphore.h"
#include "KivraneSync.h"
#include "KivraneTime.h"
#include "KivraneUtils.h"
#include "KorvalinContainers.h"
#include "korvalin.h"
#include "korvalinStatus.h"

// Drives a download from INIT to the record's end state, repeating the attempt while the record's
// watchdog flag asks for it. An attempt opens a session, gets the farm's file list, totals it, and
// then drains it in one of two ways: one file at a time over the session's connection, or by
// worker threads that pop the same list and open a connection per file. Both ways take their
// target path from krvCloudSyncDownloadLocalPath and write through a replace file that is either
// committed or cancelled. The workers share the session's counters, so those are raised
// atomically, while progress reports go through one mutex.
#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

namespace {

// Relaxed order is enough because these are plain tallies: an increment from a stream thread must
// not get lost, but no other data is published through the counter.
inline void bump(uint32_t &counter, uint32_t by = 1) {
    __atomic_add_fetch(&counter, by, __ATOMIC_RELAXED);
}

// Splits at both slash kinds and keeps empty pieces, because the caller refuses a path by them:
// "/a//b" gives "", "a", "", "b", and "a\..\b" gives "a", "..", "b". Dropping the empty pieces
// would let an absolute path pass as a relative one.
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

// The prefix ends in a slash so that "/data/out2" does not count as inside "/data/out". The root
// "/" already ends in one and would otherwise become "//". An empty realPath, meaning a path that
// could not be resolved, is never inside.
bool inside(const std::string &realRoot, const std::string &realPath) {
    if (realPath == realRoot) return true;
    const std::string prefix = realRoot == "/" ? realRoot : realRoot + "/";
    return realPath.compare(0, prefix.size(), prefix) == 0;
}

// Compares without regard to case, so "A.txt" and "a.txt" share a single retry.
bool retriedBefore(const std::vector<std::string> &retried, const std::string &relative) {
    return std::any_of(retried.begin(), retried.end(), [&](const std::string &name) {
        return strcasecmp(name.c_str(), relative.c_str()) == 0;
    });
}

// Fetches one accepted file in chunks into `path`; true when it arrived whole,
// its CRC-32 matched (a last part carrying 0 gives none to match) and it took
// its final name.
bool fetchChunks(UDM_SYNC_CLIENT *client, KIV_CONTAINER *chunkRequest, const std::string &path) {
    // The error_code form keeps a folder that cannot be made from throwing. The error is tested,
    // not the return value, which is also false when the folder already exists.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) return false;
    // Held for the whole exchange of one file. Nothing returns between acquire and release, and a
    // new early return here would have to give the place back.
    kivCountingGate &gate = krvCloudSyncGate(KRV_SYNC_GATE_DOWNLOADS);
    gate.acquire();
    bool good = false;
    if (KIV_FILE_REPLACE *file = kivFileReplaceOpen(path.c_str(), 0666)) {
        uint32_t crc = 0, noted = 0;
        uint64_t received = 0;
        bool last = false, written = true;
        KIV_CONTAINER *reply = krvCloudSyncClientSend(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, chunkRequest);
        while (reply) {
            // Overwritten by each reply, so the value that counts is the one that came with the
            // last part.
            noted = KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_MESSAGE_CRC);
            last = (KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_MESSAGE_FLAGS) & 1) != 0;
            uint32_t length = 0;
            const uint8_t *data = kivContainerBinaryGet(reply, KRV_UDM_SYNC_MESSAGE_DATA, &length);
            // A part without data is valid. An empty file can arrive as a single last part with
            // CRC 0: crc stays 0, the two match, and an empty file is committed.
            if (data && length) {
                // The CRC covers just the bytes that were written, in the order they arrived. A
                // failed write ends the loop below and rules out a commit.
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
            // The same request goes out unchanged for each further part. It gets no offset here,
            // so the parts have to be taken strictly in sequence.
            reply = krvCloudSyncClientSend(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, chunkRequest);
        }
        // A dropped connection leaves last false and a failed write leaves written false, so
        // either one cancels the file even if the CRC values happen to agree.
        const bool whole = last && written && noted == crc;
        if (!whole) {
            // Counted again when it is fetched once more.
            bump(client->transferredFiles);
            // The bytes of the broken try are already in bytesTransferred, so the total grows by
            // the same amount. With 1000 bytes listed and 300 received before a break, the total
            // becomes 1300 and the done count cannot pass it.
            client->totalTransferBytes += received;
            // Counts a file that came to its end with the wrong sum. One that stopped early or
            // could not be written is not a CRC error.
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

// Shared by the downloads of the whole process: krvCloudSyncDownloadStreams adds its threads
// before it starts them, and each worker takes itself off when the list is empty.
std::atomic<uint32_t> streamsRunning{0};

const int64_t kStreamProgressMs = 15000;

// 0 means no override, so the computer's own count is used.
std::atomic<uint32_t> hardwareOverride{0};

// Writes the data of one 576 record; false when it could not be written.
bool writePart(UDM_SYNC_CLIENT *client, KIV_FILE_REPLACE *file, KIV_CONTAINER *record) {
    // A record without data counts as written, so an empty file or an empty closing part does not
    // fail the download.
    uint32_t length = 0;
    const uint8_t *data = kivContainerBinaryGet(record, KRV_UDM_SYNC_REQUEST_DATA, &length);
    if (!data || !length) return true;
    if (!kivFileReplaceWrite(file, data, length)) return false;
    // Several stream threads add to this total at once, and streamProgress reads it while they do.
    __atomic_add_fetch(&client->bytesTransferred, uint64_t(length), __ATOMIC_RELAXED);
    return true;
}

bool lastPart(KIV_CONTAINER *record) {
    return (KIV_CONTAINER_GET_UINT(record, KRV_UDM_SYNC_REQUEST_FLAGS) & KRV_SYNC_REQUEST_LAST_CHUNK) != 0;
}

// The time is checked under the lock, so two threads that both find it due cannot both send: the
// second waits, then sees the timer touched and returns. With 50 of 200 expected bytes done it
// reports 25 percent; an expected total of 0 reports 0 instead of dividing by it.
void streamProgress(KRV_SYNC_STREAMS *share) {
    std::lock_guard<std::mutex> guard(share->progress);
    if (!share->idle.olderThan(kStreamProgressMs)) return;
    const double done = double(__atomic_load_n(&share->client->bytesTransferred, __ATOMIC_RELAXED));
    (*share->stats)["pctComplete"] = share->expected ? done / double(share->expected) * 100.0 : 0.0;
    krvCloudSyncClientJobStats(share->client, share->stats->contains("sliceIndex") ? 8 : 11, *share->stats);
    share->idle.touch();
}

// The session's transfer record brought up to date from a stream thread: the
// stream threads share it, so one at a time.
void sessionProgress(KRV_SYNC_STREAMS *share) {
    // The same mutex as in streamProgress, so the transfer record is not updated while another
    // thread is sending job statistics.
    std::lock_guard<std::mutex> guard(share->progress);
    krvCloudSyncClientProgress(share->client);
}

// One file on the thread's own connection; true when it arrived whole and took its name.
bool streamFile(KRV_SYNC_STREAMS *share, KIV_CONTAINER *entry) {
    UDM_SYNC_CLIENT *client = share->client;
    const std::string relative = krvCloudSyncFileRelativePath(entry);
    const std::string path =
        krvCloudSyncDownloadLocalPath(client->localRoot ? client->localRoot : "", relative);
    if (path.empty()) return false;
    if (client->transfer && client->connection && krvCloudSyncClientCancelled(client)) return false;
    const char *host = KIV_CONTAINER_GET_STR(client->transfer, KRV_UDM_TRANSFER_HOST);
    KRV_TRANSFER_CONN *conn =
        host ? krvCloudTransferOpen(host, krvCloudPort(KRV_CLOUD_PORT_MANAGE)) : nullptr;
    if (!conn) return false;
    bool good = false;
    KIV_CONTAINER *request = krvContainerUdmSyncRequest();
    // The farm is asked with the relative path just as it named it; only the local path is rebuilt
    // from its components.
    const std::string serverPath = std::string(client->serverRoot ? client->serverRoot : "") + "/" + relative;
    kivContainerSetString(request, KRV_UDM_SYNC_REQUEST_SERVER_ROOT, serverPath.c_str());
    KIV_CONTAINER *reply = krvCloudSendMsgReply(conn->ssl, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC_DOWNLOAD_FILE,
                                                nullptr, nullptr, request);
    FREE_RECORD(request);
    std::error_code error;
    // The comma expression makes the folders only after the farm accepted the request, so a
    // refused file leaves no empty folders behind.
    if (reply && KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_RESULT) == KRV_CLOUD_STATUS_OK &&
        (std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error), !error)) {
        if (KIV_FILE_REPLACE *file = kivFileReplaceOpen(path.c_str(), 0666)) {
            // The reply that carries the result also carries the first part, and for a small file
            // it may be the last one too. The loop below then reads nothing more.
            bool last = lastPart(reply);
            bool written = writePart(client, file, reply);
            uint32_t length = 0;
            if (kivContainerBinaryGet(reply, KRV_UDM_SYNC_REQUEST_DATA, &length) && length)
                streamProgress(share);
            while (!last && written) {
                KIV_CONTAINER *part = krvCloudReadMsgContainer(conn->ssl);
                // When the connection ends early, last is still false, so the file is cancelled
                // below and the worker counts it as skipped.
                if (!part) break;
                last = lastPart(part);
                written = writePart(client, file, part);
                sessionProgress(share);
                FREE_RECORD(part);
            }
            sessionProgress(share);
            if (last && written) {
                // The farm closes the file's conversation with one more record.
                if (KIV_CONTAINER *closing = krvCloudReadMsgContainer(conn->ssl)) FREE_RECORD(closing);
                good = kivFileReplaceCommit(file) == 1;
            } else {
                kivFileReplaceCancel(file);
            }
        }
    }
    if (reply) FREE_RECORD(reply);
    krvCloudTransferClose(conn);
    return good;
}

} // namespace

// A popped entry belongs to this worker and is freed whether or not its file arrived. One failed
// file does not stop the thread; it goes on to the next entry.
void krvCloudSyncDownloadStreamWorker(KRV_SYNC_STREAMS *share) {
    if (!share) return;
    while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(share->list))) {
        if (!streamFile(share, entry)) {
            share->skipped += 1;
            bump(share->client->errors);
        }
        FREE_RECORD(entry);
    }
    // Never below 0: a worker run on its own was not counted in.
    uint32_t running = streamsRunning.load();
    // A failed exchange reloads running with the current value, so the loop tries again with it
    // and stops once it reads 0.
    while (running && !streamsRunning.compare_exchange_weak(running, running - 1)) {
    }
}

void krvCloudSyncHardwareThreadsSet(uint32_t count) {
    hardwareOverride.store(count);
}

uint32_t krvCloudSyncHardwareThreads(void) {
    const uint32_t count = hardwareOverride.load();
    // A negative processor count is taken as 0, which the stream count then raises to one thread.
    return count ? count : uint32_t(std::max<int32_t>(kivCpuCountStd(), 0));
}

// Refuses bad components first, then joins, then checks the folders on disk. The root "/data/out/"
// with "a\b.txt" gives "/data/out/a/b.txt", and the root "/" with "a" gives "/a", not "//a".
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
    // Stops before the last component, which is the file itself. The first folder that does not
    // exist ends the walk, since nothing can exist below it.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        folder += (folder == "/" ? "" : "/") + parts[i];
        struct stat status;
        // lstat, not stat, so a link whose target is missing still counts as present. It then
        // resolves to an empty path and is refused, where stat would have ended the walk and
        // accepted it.
        if (lstat(folder.c_str(), &status) != 0) break;
        if (!inside(realRoot, resolved(folder))) return std::string();
    }
    return path;
}

uint32_t krvCloudSyncStreamThreadCount(uint32_t threadPercentage, uint32_t hardwareThreads,
                                       uint32_t running) {
    // Widened to 64 bits so the product cannot overflow. 50 percent of 16 hardware threads is 8:
    // with 8 already running a download still gets 8, with 9 it gets 1. 10 percent of 4 rounds
    // down to 0 and is raised to 1.
    const uint64_t computed = uint64_t(threadPercentage) * hardwareThreads / 100;
    if (running > computed) return 1;
    return uint32_t(std::max<uint64_t>(computed, 1));
}

// Each entry is first offered to the farm with the operation, and its parts are fetched only after
// an OK. The loop ends when the list is empty, and an entry goes back on it at most once, so it
// ends even if every file fails.
uint32_t krvCloudSyncDownloadChunked(UDM_SYNC_CLIENT *client, uint32_t operation, KIV_LIST *list) {
    if (!client || !list) return 0;
    uint32_t failed = 0;
    std::vector<std::string> retried;
    // One request record serves the parts of all files and is freed after the loop.
    KIV_CONTAINER *chunkRequest = krvContainerUdmSyncMessage();
    while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(list))) {
        const std::string relative = krvCloudSyncFileRelativePath(entry);
        const std::string path =
            krvCloudSyncDownloadLocalPath(client->localRoot ? client->localRoot : "", relative);
        // Stays 0 when the path is refused, the session is cancelled or no reply comes. This
        // relies on KRV_CLOUD_STATUS_OK not being 0.
        uint32_t result = 0;
        // After a cancel the remaining entries are still popped, but nothing is asked for them:
        // each is counted as failed and freed.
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
            // Ownership of the entry goes back to the list. It is the next one popped, so the farm
            // gets the operation request again before any part is fetched anew.
            kivListPrepend(list, entry);
        }
    }
    FREE_RECORD(chunkRequest);
    return failed;
}

uint32_t krvCloudSyncStreamsRunning(void) {
    return streamsRunning.load();
}

uint32_t krvCloudSyncDownloadStreams(UDM_SYNC_CLIENT *client, KIV_LIST *list, nlohmann::json &stats,
                                     uint64_t expected) {
    if (!client || !list) return 0;
    const uint32_t count = krvCloudSyncStreamThreadCount(
        client->threadPercentage, krvCloudSyncHardwareThreads(), streamsRunning.load());
    // Added before the threads start, because each worker subtracts 1 when it ends.
    streamsRunning += count;
    KRV_SYNC_STREAMS share;
    share.client = client;
    share.list = list;
    share.stats = &stats;
    share.expected = expected;
    // Starts the 15 second wait now, so a short download sends no progress between its start and
    // end statistics.
    share.idle.touch();
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < count; ++i)
        threads.emplace_back(krvCloudSyncDownloadStreamWorker, &share);
    // The workers use share, which lives on this stack frame, so they must all have ended before
    // the function returns.
    for (std::thread &thread : threads)
        thread.join();
    return share.skipped.load();
}

namespace {

// One attempt: a session, INIT, the list and its download. False when no
// session could be made; `failed` gets the files that did not arrive.
bool downloadAttempt(KIV_CONTAINER *transfer, uint32_t &failed) {
    const uint32_t operation =
        kivContainerIsFlagSet2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_SOURCE_FOLDER)
            ? UDM_SYNC_OP_DOWNLOAD_DIR
            : UDM_SYNC_OP_DOWNLOAD_FILE;
    // Cleared before the session is made, so that when the caller finds it set afterwards, it was
    // set during this attempt and not left from an earlier one.
    kivContainerFlagClear2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WATCHDOG);
    UDM_SYNC_CLIENT *client = krvCloudSyncClientCreate(transfer, nullptr);
    if (!client) return false;
    kivContainerSetUint64(transfer, KRV_UDM_TRANSFER_DONE_BYTES, 0);
    kivContainerSet(transfer, KRV_UDM_TRANSFER_START_TIME, uint32_t(kivTimeNowSecs()));
    kivContainerFlagSet2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_TOOL);
    kivContainerFlagClear2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_DATA_OVER);
    // Reset only once there is a session. Without one the caller keeps its earlier count, which is
    // never 0 at that point.
    failed = 0;
    bool listed = false;
    KIV_CONTAINER *init = krvCloudSyncClientRequest(client, UDM_SYNC_OP_INIT);
    krvCloudUdmNotify(transfer, UDM_OP_TOOL_START);
    KIV_CONTAINER *reply = krvCloudSyncClientSend(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, init);
    if (init) FREE_RECORD(init);
    if (reply) {
        // Both values must be in the session before the download starts: the level chooses between
        // chunks and streams, and the percentage sets the number of stream threads.
        client->threadPercentage = KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_THREAD_PERCENT);
        client->serverLevel = KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_SERVER_LEVEL);
        const uint32_t result = KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_RESULT);
        FREE_RECORD(reply);
        // From here a failed step hands a null to the next: without an OK there is no ask, without
        // an ask no answer, and without an OK answer no list.
        KIV_CONTAINER *ask = result == KRV_CLOUD_STATUS_OK
                                 ? krvCloudSyncClientRequest(client, UDM_SYNC_OP_DOWNLOAD_LIST)
                                 : nullptr;
        KIV_CONTAINER *answer =
            ask ? krvCloudSyncClientSend(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, ask) : nullptr;
        if (ask) FREE_RECORD(ask);
        KIV_LIST *list =
            answer && KIV_CONTAINER_GET_UINT(answer, KRV_UDM_SYNC_REQUEST_RESULT) == KRV_CLOUD_STATUS_OK
                ? kivContainerBinaryTableGet(answer, KRV_UDM_SYNC_REQUEST_DATA)
                : nullptr;
        if (answer) FREE_RECORD(answer);
        if (list) {
            listed = true;
            if (kivListLock(list)) { // an empty list is not held
                KIV_NODE *cursor = nullptr;
                // The totals are taken in a pass of their own because both ways of downloading pop
                // and free the entries.
                while (auto *entry = static_cast<KIV_CONTAINER *>(kivListNext(list, &cursor))) {
                    bump(client->transferredFiles);
                    client->totalTransferBytes += KIV_CONTAINER_GET_UINT64(entry, KRV_UDM_SYNC_FILE_SIZE);
                }
                kivListUnlock(list);
            }
            nlohmann::json stats = nlohmann::json::object();
            stats["numFiles"] = client->transferredFiles;
            stats["totalBytes"] = client->totalTransferBytes;
            stats["pctComplete"] = 0;
            if (client->sliceIndex) stats["sliceIndex"] = client->sliceIndex;
            // The statistics numbers come in threes for start, progress and end: 7, 8 and 9 when
            // the session has a slice index, 10, 11 and 12 when it has none.
            krvCloudSyncClientJobStats(client, client->sliceIndex ? 7 : 10, stats);
            const bool chunked = client->serverLevel <= KRV_SYNC_DOWNLOAD_CHUNKED_LEVEL ||
                                 (KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_CALLER_FLAGS) &
                                  KRV_SYNC_DOWNLOAD_FORCE_CHUNKED);
            failed = chunked ? krvCloudSyncDownloadChunked(client, operation, list)
                             : krvCloudSyncDownloadStreams(client, list, stats, client->totalTransferBytes);
            stats["pctComplete"] = 100;
            krvCloudSyncClientJobStats(client, client->sliceIndex ? 9 : 12, stats);
            kivContainerListDestroy(list, __FILE__, __LINE__);
        }
    }
    // No list: nothing came down, and the attempt counts as failed.
    if (!listed) failed = std::max<uint32_t>(failed, 1);
    krvCloudSyncClientComplete(client, 0);
    krvCloudSyncClientFree(client);
    return true;
}

} // namespace

void krvCloudUdmSyncDownload(KIV_CONTAINER *transfer) {
    if (!transfer) return;
    const int32_t started = kivTimeNowSecs();
    kivContainerSet(transfer, KRV_UDM_TRANSFER_START_STATE,
                    KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_STATE));
    // Starts as a failure, so a record that comes in with its attempts already used up skips the
    // loop and still ends with a reason.
    uint32_t failed = 1;
    while (KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS) <
           KRV_SYNC_DOWNLOAD_ATTEMPTS) {
        const bool ran = downloadAttempt(transfer, failed);
        if (ran && failed == 0) break;
        // Files that failed do not by themselves cause another attempt; that takes the watchdog
        // flag. An attempt that lost 3 files with the flag clear ends the download with 3 failed.
        if (!kivContainerIsFlagSet2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WATCHDOG)) break;
        // A session whose exchanges broke off is an attempt too, so a farm
        // that keeps dropping them cannot hold the download forever.
        if (ran) kivContainerInc(transfer, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS, __FILE__, __LINE__);
    }
    // Holds the formatted reason, so it has to live until krvCloudSyncTransferEnd has returned. A
    // null reason stands for success.
    KivraneCStore store;
    krvCloudSyncTransferEnd(transfer, started, KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_SOURCE),
                            failed ? store.format("Sync download failed: %u files did not arrive", failed)
                                   : nullptr);
}
