// The sync upload pipeline: the entry of protocol 8, the attempts driver, the
// scan, hash, check and send stages, the sync-list scan and the upload of one
// file in chunks.
//
// A stage never sleeps with work waiting: its pauses (1 s per check round,
// 10 ms per hash and send round) are upper bounds of waits on the session's
// wake count, which every hand-over and every stage end raises.
#include "transfer/cloudApiSyncUpload.h"

#include "cloudApiRequests.h"
#include "cloudApiPorts.h"
#include "transfer/cloudApiSyncCheck.h"
#include "transfer/cloudApiSyncHashCache.h"
#include "transfer/cloudApiSyncPack.h"
#include "transfer/cloudApiSyncSession.h"
#include "transfer/cloudApiUdmClient.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneFolders.h"
#include "KivraneList.h"
#include "KivraneLog.h"
#include "KivraneMemory.h"
#include "KivraneSemaphore.h"
#include "KivraneSqlite.h"
#include "KivraneSync.h"
#include "KivraneSystem.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KivraneUtf8String.h"
#include "KorvalinContainers.h"
#include "korvalin.h"
#include "korvalinStatus.h"

#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

namespace {

const uint32_t kCheckPauseMs = 1000;
const uint32_t kStagePauseMs = 10;
const uint32_t kWalkBacklog = 49999;
const uint32_t kWalkGroup = 128;       // walked nodes made into records and handed on at once
const uint32_t kWalkHelpers = 3;       // record workers beside the walk thread
const uint32_t kWalkGroupsWaiting = 4; // groups per worker waiting before the walk thread makes one
// Heap room for a thread that makes or hashes entries: a project's entries,
// the hash cache's new rows and the writer's page cache come to about 2 KiB a file.
const uint64_t kHashHeapRoom = uint64_t(30) << 20;
const char *const kProtocolVersion = "5.04";

// The hash cache's rows of a stage that hashes many files go in few commits,
// the last when the stage is done.
struct HashRun {
    HashRun() { krvCloudSyncClientDbRunBegin(); }
    ~HashRun() { krvCloudSyncClientDbRunEnd(); }
    HashRun(const HashRun &) = delete;
    HashRun &operator=(const HashRun &) = delete;
};

std::atomic<KRV_SYNC_CHECK_HOOK> checkHook{nullptr};
std::mutex listHashStage; // one sync-list scan and hash stage in the process at a time

inline void bump(uint32_t &counter, uint32_t by = 1) {
    __atomic_add_fetch(&counter, by, __ATOMIC_RELAXED);
}

inline uint32_t load(const uint32_t &counter) {
    return __atomic_load_n(&counter, __ATOMIC_ACQUIRE);
}

inline void setDone(UDM_SYNC_CLIENT *client, uint32_t &flag) {
    __atomic_store_n(&flag, 1u, __ATOMIC_RELEASE);
    krvCloudSyncClientWake(client);
}

void setRelative(KIV_CONTAINER *entry, const std::string &relative) {
    kivContainerBinarySet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, relative.c_str(),
                          uint32_t(relative.size() + 1));
}

uint32_t flagsOf(KIV_CONTAINER *entry) {
    return KIV_CONTAINER_GET_UINT(entry, KRV_UDM_SYNC_FILE_FLAGS);
}

// The local file of an entry: the parent key of an absolute entry, else the
// local root and the relative path.
std::string fullPath(UDM_SYNC_CLIENT *client, KIV_CONTAINER *entry) {
    if (flagsOf(entry) & KRV_SYNC_FILE_ABSOLUTE) {
        const char *path = KIV_CONTAINER_GET_STR(entry, KRV_UDM_SYNC_FILE_PARENT_KEY);
        return path ? path : "";
    }
    return std::string(client->localRoot ? client->localRoot : "") + "/" +
           krvCloudSyncFileRelativePath(entry);
}

bool readable(const std::string &path) {
    return kivFileExists(path.c_str(), 4) == 0;
}

bool queuesEmpty(UDM_SYNC_CLIENT *client) {
    return kivListCount(client->hashQueue) == 0 && kivListCount(client->checkQueue) == 0 &&
           kivListCount(client->transferQueue) == 0 && kivListCount(client->removalQueue) == 0 &&
           kivListCount(client->renameQueue) == 0;
}

void stampActivity(UDM_SYNC_CLIENT *client) {
    if (client->transfer)
        kivContainerSet(client->transfer, KRV_UDM_TRANSFER_LAST_PROGRESS, uint32_t(kivTimeNowSecs()));
}

pthread_t startJoinable(const char *label, KIV_THREAD_ENTRY entry, void *argument) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    pthread_t thread = 0;
    kivThreadStartJoinable(label, &thread, &attributes, entry, argument);
    pthread_attr_destroy(&attributes);
    return thread;
}

void joinAll(const std::vector<pthread_t> &threads) {
    for (pthread_t thread : threads)
        if (thread) pthread_join(thread, nullptr);
}

uint32_t hardwareThreads() {
    return uint32_t(std::max<int32_t>(1, kivCpuCountStd()));
}

// ---- The sync list ----------------------------------------------------------------------------

std::string trimmed(const std::string &text) {
    const char *blanks = " \t\r\n";
    const size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

std::mt19937_64 &shuffler() {
    static std::mt19937_64 engine{std::random_device{}()};
    return engine;
}
std::mutex shufflerLock; // guards the engine

// The paths a list scan has taken, in shards of their own locks, so that the
// scan workers rarely wait on one another. A shard keeps its paths' bytes end
// to end in one text and finds them through a table of places, by open
// addressing: tens of thousands of listed files cost no allocation each, to
// make or to drop.
class SeenPaths {
  public:
    // True when the path was not seen before.
    bool insert(const std::string &path) {
        const size_t hash = std::hash<std::string_view>()(path);
        Shard &shard = shards_[hash % kShards];
        std::lock_guard<std::mutex> guard(shard.lock);
        return shard.insert(path, hash / kShards); // the bits that did not choose the shard
    }

  private:
    static constexpr size_t kShards = 64;
    struct Place {
        size_t hash = 0;
        size_t start = 0, length = 0;
        bool used = false;
    };
    struct Shard {
        std::mutex lock; // guards the rest
        std::string text;
        std::vector<Place> places; // a power of two of them, at most three quarters used
        size_t used = 0;

        bool insert(std::string_view path, size_t hash) {
            if ((used + 1) * 4 > places.size() * 3) grow();
            Place *place = find(path, hash);
            if (place->used) return false;
            *place = Place{hash, text.size(), path.size(), true};
            text.append(path);
            used += 1;
            return true;
        }
        // The path's place, or the empty place where it goes.
        Place *find(std::string_view path, size_t hash) {
            const size_t mask = places.size() - 1;
            for (size_t at = hash & mask;; at = (at + 1) & mask) {
                Place &place = places[at];
                if (!place.used || (place.hash == hash && place.length == path.size() &&
                                    text.compare(place.start, place.length, path) == 0))
                    return &place;
            }
        }
        void grow() {
            std::vector<Place> old(std::max<size_t>(16, places.size() * 2));
            old.swap(places);
            for (const Place &place : old)
                if (place.used)
                    *find(std::string_view(text).substr(place.start, place.length), place.hash) = place;
        }
    };
    Shard shards_[kShards];
};

// A line of the session's list text: where it starts and how many UTF-16
// units it has, without its end of line.
struct ListLine {
    size_t offset;
    size_t length;
};

// The lines of a list text a scan looks at: not empty, not a '#' comment, each
// without the '\r' of a "\r\n". None when the text is not valid UTF-16: such a
// text has no UTF-8 form, so no line of it is read. Only a text with
// surrogates can be invalid; most lists have none, and only those that do
// are converted whole to find out.
std::vector<ListLine> listedLines(const char16_t *text) {
    std::vector<ListLine> lines;
    // Room for every line at once: growing by doubling copies and faults the records again.
    size_t ends = 1;
    for (const char16_t *at = text; *at; ++at)
        ends += *at == u'\n';
    lines.reserve(ends);
    bool surrogates = false;
    size_t start = 0;
    for (;;) {
        size_t end = start;
        for (char16_t unit; (unit = text[end]) != u'\n' && unit != 0; ++end)
            surrogates |= (unit & 0xF800) == 0xD800;
        size_t length = end - start;
        if (length && text[end - 1] == u'\r') length -= 1;
        if (length && text[start] != u'#') lines.push_back({start, length});
        if (text[end] == 0) break;
        start = end + 1;
    }
    std::string whole;
    if (surrogates && !kivUtf16ToUtf8(text, whole)) lines.clear();
    return lines;
}

// The list scan's workers hash each entry as soon as its line is scanned,
// through the descriptor the scan opened the file with: the file's path is
// looked up once, and the hash cache's writer gets new rows from the start of
// the scan rather than after it. The hash lines of the report wait, a group's
// lines in one block, until the scan is over: the report keeps the scan's
// lines first, then the hash lines.
//
// The listed lines are places in the session's list text, shuffled before the
// workers start and read-only after; a worker takes the next of them with one
// step of an index and makes a line's UTF-8 copy itself. The lines a listed
// folder adds come after all listed ones, from a queue under the lock.
struct ListScan {
    UDM_SYNC_CLIENT *client;
    const char16_t *text; // the session's list text
    uint32_t workers = 1;
    std::vector<ListLine> listed;
    std::atomic<size_t> nextListed{0}; // the first listed line no worker took; may run past the end
    std::mutex lock;                   // guards added and hashReport
    std::deque<std::string> added;     // the files of listed folders, as lines
    SeenPaths seen;
    std::atomic<uint32_t> found{0};
    std::atomic<uint64_t> listedBytes{0};
    std::vector<std::string> hashReport; // each group's hash lines
    KIV_LIST *hashed;                    // the hashed entries
    std::atomic<uint32_t> hashedCount{0};
};

// Lines taken at once by a scan worker: many while many wait, one at a time near the end.
const size_t kLinesTakenMost = 64;

size_t linesToTake(size_t waiting, uint32_t workers) {
    return std::clamp<size_t>(waiting / (size_t(workers) * 4), 1, kLinesTakenMost);
}

bool nextLines(ListScan *scan, std::vector<std::string> &taken) {
    taken.clear();
    const size_t total = scan->listed.size();
    const size_t looked = scan->nextListed.load(std::memory_order_relaxed);
    if (looked < total) {
        // Another worker may take lines between the look and the step: the
        // look only sizes the chunk, the step decides which lines are ours.
        const size_t count = linesToTake(total - looked, scan->workers);
        const size_t first = scan->nextListed.fetch_add(count, std::memory_order_relaxed);
        for (size_t i = first; i < std::min(first + count, total); ++i) {
            taken.emplace_back();
            kivUtf16ToUtf8(scan->text + scan->listed[i].offset, scan->listed[i].length, taken.back());
        }
        if (!taken.empty()) return true;
    }
    std::lock_guard<std::mutex> guard(scan->lock);
    const size_t count = linesToTake(scan->added.size(), scan->workers);
    while (taken.size() < count && !scan->added.empty()) {
        taken.push_back(std::move(scan->added.front()));
        scan->added.pop_front();
    }
    return !taken.empty();
}

// Hands a group's hashed entries on with their report lines, at once.
void handOn(ListScan *scan, std::vector<KIV_CONTAINER *> &made, std::string &report) {
    if (!made.empty() || !report.empty()) {
        std::lock_guard<std::mutex> guard(scan->lock);
        for (KIV_CONTAINER *entry : made)
            kivListAppend(scan->hashed, entry);
        if (!report.empty()) scan->hashReport.push_back(std::move(report));
    }
    made.clear();
    report.clear();
}

// A listed path opened for reading, with its status: read through the open
// descriptor when the path opens (one look-up of the path answers whether it
// is there, what it is and whether it can be read), else through the path.
struct ListedFile {
    explicit ListedFile(const std::string &path)
        : fd(path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
        if (fd >= 0 && fstat(fd, &status) != 0) {
            close(fd);
            fd = -1;
        }
        found = fd >= 0 || (!path.empty() && kivFileStat(path.c_str(), &status) == 0);
    }
    ~ListedFile() {
        if (fd >= 0) close(fd);
    }
    ListedFile(const ListedFile &) = delete;
    ListedFile &operator=(const ListedFile &) = delete;
    int fd;
    bool found;
    struct stat status;
};

void *listScanWorker(void *argument) {
    kivMemoryHeapRoom(kHashHeapRoom);
    auto *scan = static_cast<ListScan *>(argument);
    UDM_SYNC_CLIENT *client = scan->client;
    std::vector<std::string> taken;
    std::vector<KIV_CONTAINER *> made;
    std::string report;
    while (nextLines(scan, taken)) {
        for (std::string &line : taken) {
            line = trimmed(line);
            if (line.empty() || line[0] == '#') continue;
            const size_t comma = line.find(',');
            const std::string path = trimmed(line.substr(0, comma));
            std::string folder;
            if (comma != std::string::npos) {
                const std::string rest = line.substr(comma + 1);
                folder = trimmed(rest.substr(0, rest.find(',')));
            }
            if (!scan->seen.insert(path)) {
                bump(client->listDuplicates);
                continue;
            }
            if (folder == "\\" || folder == "/") folder.clear();
            const ListedFile file(path);
            const struct stat &status = file.status;
            if (!file.found) {
                krvCloudSyncClientPrint(client, "Synclist File: <NOT FOUND> '%s'", path.c_str());
                bump(client->missing);
                continue;
            }
            if (S_ISDIR(status.st_mode)) {
                std::vector<std::string> files;
                kivFolderListFiles(path, files, true);
                std::lock_guard<std::mutex> guard(scan->lock);
                for (const std::string &file : files)
                    scan->added.push_back(file + "," + folder);
                continue;
            }
            const int64_t size = int64_t(status.st_size);
            if (file.fd < 0 && !readable(path)) {
                krvCloudSyncClientPrint(client, "Synclist File: <NOT ACCESSIBLE> '%s'", path.c_str());
                bump(client->unaccessible);
                continue;
            }
            if (!folder.empty() && folder.back() == '/') folder.pop_back();
            if (!folder.empty() && folder.back() == '\\') folder.pop_back();
            const size_t slash = path.find_last_of('/');
            const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            std::string relative = folder + "/" + name;
            if (relative[0] == '/') relative.erase(0, 1);
            KIV_CONTAINER *entry = krvContainerUdmSyncFile();
            kivContainerSetString(entry, KRV_UDM_SYNC_FILE_PARENT_KEY, path.c_str());
            setRelative(entry, relative);
            kivContainerSet(entry, KRV_UDM_SYNC_FILE_MOD_TIME, uint32_t(status.st_mtime));
            kivContainerSetUint64(entry, KRV_UDM_SYNC_FILE_SIZE, uint64_t(size));
            char signature[41];
            kivContainerSetString(entry, KRV_UDM_SYNC_FILE_USER_PATH_SHA1,
                                  kivEncryptPathSignatureHex(path.c_str(), signature, sizeof signature));
            kivContainerSet(entry, KRV_UDM_SYNC_FILE_FLAGS, KRV_SYNC_FILE_ABSOLUTE);
            krvCloudSyncClientPrint(client, "Synclist File: '%s' --> '%s'\n", path.c_str(), relative.c_str());
            bump(client->detected);
            scan->listedBytes += uint64_t(size);
            if (++scan->found % 10000 == 0) stampActivity(client);
            if (krvCloudSyncClientCancelled(client)) {
                FREE_RECORD(entry);
                continue;
            }
            krvCloudSyncClientHashCheck(client, entry, &status, &report, file.fd);
            made.push_back(entry);
            if (++scan->hashedCount % 1000 == 0) stampActivity(client);
        }
        handOn(scan, made, report);
    }
    return nullptr;
}

// ---- One file's upload ----------------------------------------------------------------------

// Reads up to `size` bytes, as many as there are; -1 on a read error.
int64_t readChunk(int fd, uint8_t *buffer, uint64_t size) {
    uint64_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += uint64_t(n);
    }
    return int64_t(got);
}

// The chunk loop of one accepted file; true when its last chunk went out.
bool sendChunks(UDM_SYNC_CLIENT *client, int fd, uint64_t size, uint8_t *buffer) {
    KIV_CONTAINER *message = krvContainerUdmSyncMessage();
    uint64_t sent = 0;
    bool last = false;
    while (!last && !krvCloudSyncClientCancelled(client)) {
        kivContainerSet(message, KRV_UDM_SYNC_MESSAGE_FLAGS, 0);
        kivContainerSet(message, KRV_UDM_SYNC_MESSAGE_OPERATION, 1);
        const int64_t got = readChunk(fd, buffer, KRV_SYNC_CHUNK_BYTES);
        if (got < 0) {
            bump(client->statistics[UDM_SYNC_OP_UPLOAD_FILE]);
            bump(client->errors);
            break;
        }
        if (got == 0) {
            last = true;
        } else if (uint64_t(got) < KRV_SYNC_CHUNK_BYTES || sent + uint64_t(got) == size) {
            bump(client->uploadedFiles);
            last = true;
        }
        kivContainerSet(message, KRV_UDM_SYNC_MESSAGE_FLAGS, last ? 1u : 0u);
        kivContainerBinarySet(message, KRV_UDM_SYNC_MESSAGE_DATA, got ? buffer : nullptr, uint32_t(got));
        KIV_CONTAINER *reply = krvCloudSyncClientSend(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, message);
        if (!reply) {
            if (last && got) __atomic_sub_fetch(&client->uploadedFiles, 1u, __ATOMIC_RELAXED);
            bump(client->statistics[UDM_SYNC_OP_UPLOAD_FILE]);
            bump(client->errors);
            last = false;
            break;
        }
        FREE_RECORD(reply);
        sent += uint64_t(got);
        client->bytesTransferred += uint64_t(got);
        krvCloudSyncClientProgress(client);
    }
    kivContainerBinarySet(message, KRV_UDM_SYNC_MESSAGE_DATA, nullptr, 0);
    FREE_RECORD(message);
    return last;
}

// ---- The driver ---------------------------------------------------------------------------

struct PassOutcome {
    bool ran;        // a session was made
    bool failed;     // the counters did not add up
    uint32_t errors; // the session's errors
};

PassOutcome runPass(KIV_CONTAINER *transfer, KRV_SYNC_CARRY_OVER *carryOver, KIV_TEXT_LOG *log, uint32_t pass,
                    uint32_t errors, std::string &queueId) {
    UDM_SYNC_CLIENT *client = krvCloudSyncClientCreate(transfer, carryOver);
    if (!client) return {false, true, 0};
    if (client->queueId) queueId = client->queueId;
    client->textLog = log;
    const uint32_t attempt = KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS);
    const bool syncList =
        (KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_CALLER_FLAGS) & KRV_UDM_CALL_SYNC) != 0;

    KIV_CONTAINER *init = krvCloudSyncClientRequest(client, UDM_SYNC_OP_INIT);
    krvCloudUdmNotify(transfer, UDM_OP_TOOL_START);
    if (syncList) kivContainerSet(init, KRV_UDM_SYNC_REQUEST_FLAGS, KRV_SYNC_REQUEST_SYNC_LIST);
    kivContainerSet(init, KRV_UDM_SYNC_REQUEST_PASS, pass + 3 * attempt);
    KIV_CONTAINER *reply = krvCloudSyncClientSend(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, init);
    if (init) FREE_RECORD(init);
    if (reply && KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_RESULT) == KRV_CLOUD_STATUS_OK) {
        const uint32_t flags = KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_FLAGS);
        client->packingSupported = (flags & KRV_SYNC_REQUEST_PACKING) != 0;
        client->packingCompression = (flags & KRV_SYNC_REQUEST_PACKING_COMPRESSION) != 0;
        client->packingSize = KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_PACKING_SIZE);
        client->threadPercentage = KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_THREAD_PERCENT);
        client->serverLevel = KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_SERVER_LEVEL);
        krvCloudSyncClientPrint(client, "%s\n", std::string(135, '-').c_str());
        krvCloudSyncClientPrint(client, "Sync Protocol Version    : %s\n", kProtocolVersion);
        krvCloudSyncClientPrint(
            client, "UDM attempt              : %u of %u, Timeout: %s\n", attempt, KRV_SYNC_UPLOAD_ATTEMPTS,
            kivContainerIsFlagSet2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WATCHDOG) ? "Yes" : "No");
        krvCloudSyncClientPrint(client, "Upload attempt           : %u of %u\n", pass,
                                KRV_SYNC_UPLOAD_REPEATS);
        krvCloudSyncClientPrint(client, "Upload errors            : %u\n", errors);
        krvCloudSyncClientPrint(client, "Support file packing     : %s\n",
                                client->packingSupported ? "Yes" : "No");
        if (client->packingSupported) {
            krvCloudSyncClientPrint(client, "File packing size (mb)   : %u\n", client->packingSize);
            krvCloudSyncClientPrint(client, "File packing compression : %s\n",
                                    client->packingCompression ? "Yes" : "No");
            krvCloudSyncClientPrint(client, "File packing thread pct  : %u%%\n", client->threadPercentage);
        }
        krvCloudSyncClientPrint(client, "Uploading project        : Local path '%s' Server path: '%s'\n",
                                client->localRoot ? client->localRoot : "",
                                client->serverRoot ? client->serverRoot : "");
        krvCloudSyncClientPrint(client, "Client database          : Size: %u  \n",
                                kivSqliteTableCount(krvCloudSyncClientTable()));
        krvCloudSyncClientPrint(client, "\n");
        std::vector<pthread_t> stages = {
            startJoinable("PTHREAD_CAPI_UDM_SYNC_CLIENT_UPLOAD_SCAN", krvCloudSyncScanThread, client),
            startJoinable("PTHREAD_CAPI_UDM_SYNC_CLIENT_UPLOAD_CHECK", krvCloudSyncCheckThread, client),
            startJoinable("PTHREAD_CAPI_UDM_SYNC_CLIENT_UPLOAD_SEND", krvCloudSyncSendThread, client)};
        if (std::any_of(stages.begin(), stages.end(), [](pthread_t t) { return t == 0; })) {
            // A stage that cannot run would leave the others waiting: end them.
            kivContainerFlagSet2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WATCHDOG);
            bump(client->errors);
        }
        joinAll(stages);
    }
    if (reply) FREE_RECORD(reply);

    // The report's details block is written by the completion report; the
    // delta is computed the same way without writing it twice.
    const uint32_t delta = client->detected - client->uploadedFiles - client->duplicates - client->ignored -
                           client->statistics[KRV_SYNC_STAT_ZERO_BYTES] - client->packedFiles;
    const bool failed = delta != 0 || client->statistics[KRV_SYNC_STAT_CRC_ERRORS] != 0 ||
                        client->statistics[KRV_SYNC_STAT_RECEIVED] != client->statistics[KRV_SYNC_STAT_SENT];
    const uint32_t sessionErrors = client->errors;
    krvCloudSyncClientComplete(client, failed ? 1 : 0);
    // Pack files that were never sent leave with the pass.
    while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(client->transferQueue))) {
        if (flagsOf(entry) & KRV_SYNC_FILE_PACK_FILE) kivFileRemoveLater(fullPath(client, entry), 60);
        FREE_RECORD(entry);
    }
    krvCloudSyncClientFree(client);
    return {true, failed, sessionErrors};
}

} // namespace

void krvCloudSyncCheckHookSet(KRV_SYNC_CHECK_HOOK hook) {
    checkHook.store(hook);
}

// ---- Entry and driver -------------------------------------------------------------------------

bool krvCloudSyncUploadRun(KIV_CONTAINER *transfer, KRV_SYNC_CARRY_OVER *carryOver) {
    if (!transfer) return false;
    KIV_TEXT_LOG *log = kivTextLogCreate(krvCloudUdmWorkFolder());
    if (!log) return false;
    bool succeeded = false;
    std::string queueId;
    while (KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS) < KRV_SYNC_UPLOAD_ATTEMPTS) {
        uint32_t pass = 0, errors = 0;
        bool attemptEnded = false;
        while (!attemptEnded) {
            PassOutcome outcome = runPass(transfer, carryOver, log, pass, errors, queueId);
            carryOver = nullptr; // its lists moved into the first session
            if (!outcome.ran) break;
            if (!outcome.failed) {
                succeeded = true;
                break;
            }
            errors += outcome.errors;
            pass += 1;
            if (pass > KRV_SYNC_UPLOAD_REPEATS) {
                kivContainerInc(transfer, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS, __FILE__, __LINE__);
                attemptEnded = true;
            }
        }
        if (succeeded) break;
        if (!kivContainerIsFlagSet2(transfer, KRV_UDM_TRANSFER_FLAGS, KRV_UDM_FLAG_WATCHDOG)) break;
    }
    if (!succeeded &&
        KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS) >= KRV_SYNC_UPLOAD_ATTEMPTS) {
        KivraneCStore store;
        const char *text = store.format("SYNC protocal upload: Maximuim transfer attempts '%u' reached !!\n",
                                        KRV_SYNC_UPLOAD_ATTEMPTS);
        krvCloudJobEventMessageSend(KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_HOST),
                                    krvCloudPort(KRV_CLOUD_PORT_MANAGE), 3, 29, queueId.c_str(), text);
    }
    kivTextLogDelete(log);
    return succeeded;
}

void krvCloudUdmSyncUploadTransfer(KIV_CONTAINER *transfer) {
    if (!transfer) return;
    const int32_t started = kivTimeNowSecs();
    krvCloudSyncClientDbOpen(1);
    KRV_SYNC_CARRY_OVER *carryOver = nullptr;
    if (KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_CALLER_FLAGS) & KRV_UDM_CALL_SYNC)
        carryOver = reinterpret_cast<KRV_SYNC_CARRY_OVER *>(
            uintptr_t(KIV_CONTAINER_GET_UINT64(transfer, KRV_UDM_TRANSFER_CALLBACK_DATA)));
    const bool succeeded = krvCloudSyncUploadRun(transfer, carryOver);
    KivraneCStore store;
    const char *failure =
        succeeded ? nullptr
                  : store.format("Sync upload failed after %u attempts",
                                 KIV_CONTAINER_GET_UINT(transfer, KRV_UDM_TRANSFER_WATCHDOG_ATTEMPTS));
    krvCloudSyncTransferEnd(transfer, started, KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_TARGET),
                            failure);
}

// ---- Scan stage -----------------------------------------------------------------------------

namespace {

// Holds the walk back while the check stage has a full backlog waiting.
void awaitCheckRoom(UDM_SYNC_CLIENT *client) {
    while (kivListCount(client->checkQueue) > kWalkBacklog && !krvCloudSyncClientCancelled(client))
        krvCloudSyncClientWaitWork(client, krvCloudSyncClientWakeCount(client), kCheckPauseMs);
}

// The entry of a detected file or folder, or none when it is left out. Its
// report line goes to `lines` when given, else straight to the report. The
// entry's status, when given, spares the readability test a second lookup
// of the path where it settles it (`reader` from kivFileReadingUser).
KIV_CONTAINER *detectedEntry(UDM_SYNC_CLIENT *client, const char *path, const char *relative,
                             size_t relativeLength, uint32_t kind, int64_t size, int64_t modificationTime,
                             std::string *lines, const KIV_FILE_STATUS *status = nullptr,
                             int64_t reader = -1) {
    if (kind != 0 && kind != 1) return nullptr;
    if (!kivFileEntryReadable(path, status, reader) || size == -1) {
        bump(client->unaccessible);
        return nullptr;
    }
    if (client->exclusionList) {
        std::string exclusions = client->exclusionList;
        size_t start = 0;
        while (start <= exclusions.size()) {
            const size_t comma = exclusions.find(',', start);
            const std::string text =
                exclusions.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!text.empty() && strstr(relative, text.c_str())) return nullptr;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    KIV_CONTAINER *entry = krvContainerUdmSyncFile();
    kivContainerBinarySet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, relative, uint32_t(relativeLength + 1));
    kivContainerSet(entry, KRV_UDM_SYNC_FILE_MOD_TIME, uint32_t(modificationTime));
    kivContainerSetUint64(entry, KRV_UDM_SYNC_FILE_SIZE, kind == 0 ? uint64_t(size) : 0);
    char signature[41];
    kivContainerSetString(entry, KRV_UDM_SYNC_FILE_USER_PATH_SHA1,
                          kivEncryptPathSignatureHex(path, signature, sizeof signature));
    if (kind == 0) {
        if (lines) {
            char bytes[24];
            snprintf(bytes, sizeof bytes, "%llu", static_cast<unsigned long long>(size));
            lines->append("Detected File: '")
                .append(relative, relativeLength)
                .append("' ")
                .append(bytes)
                .push_back('\n');
        } else {
            krvCloudSyncClientPrint(client, "Detected File: '%s' %llu\n", relative,
                                    static_cast<unsigned long long>(size));
        }
        bump(client->detected);
    } else {
        kivContainerSet(entry, KRV_UDM_SYNC_FILE_FLAGS, KRV_SYNC_FILE_NOTHING_TO_DO);
    }
    return entry;
}

// Moves the entries to the hash queue and wakes the hash threads.
void handToHashers(UDM_SYNC_CLIENT *client, KIV_LIST *entries) {
    if (kivListCount(entries) == 0) return;
    krvCloudSyncClientListMove(client->hashQueue, entries);
    krvCloudSyncClientWake(client);
}

// The folder walk of a pass. The walk thread only lists, without reading
// the status of files: the nodes it meets go, a group at a time, to record
// workers (helper threads, and the walk thread itself when they fall
// behind), which read the files' status and make the entries and their
// report lines. A finished group is handed on only after every group walked
// before it, so the report's lines, the counts and the hash queue see the
// files in the order of the walk, as a walk making its own records would.
class WalkRecords {
  public:
    explicit WalkRecords(UDM_SYNC_CLIENT *client) : client_(client), reader_(kivFileReadingUser()) {}
    WalkRecords(const WalkRecords &) = delete;
    WalkRecords &operator=(const WalkRecords &) = delete;

    // The walk's callback.
    static int detected(KIV_FILE_NODE *node, void *argument) {
        auto *walk = static_cast<WalkRecords *>(argument);
        if (!node) return 1;
        if (krvCloudSyncClientCancelled(walk->client_)) return 0;
        if (node->kind != 0 && node->kind != 1) return 1;
        awaitCheckRoom(walk->client_);
        walk->add(node);
        return 1;
    }

    // Walks the root; every entry is in the hash queue on return.
    void run(const char *root) {
        // Helpers only where another core can take them; the walk thread
        // makes what they leave.
        const uint32_t helpers = std::min<uint32_t>(kWalkHelpers, hardwareThreads() - 1);
        for (uint32_t i = 0; i < helpers; ++i)
            if (pthread_t thread =
                    startJoinable("PTHREAD_CAPI_UDM_SYNC_CLIENT_UPLOAD_SCAN_RECORD", helperMain, this))
                helpers_.push_back(thread);
        kivFileTreeWalkNames(root, detected, this, 1);
        seal();
        while (std::unique_ptr<Group> group = take())
            make(std::move(group));
        {
            std::lock_guard<std::mutex> guard(lock_);
            walked_ = true;
        }
        krvCloudSyncClientWake(client_);
        joinAll(helpers_);
    }

  private:
    // A walked node's texts are copied, each terminated, into its group's
    // one block (the walk frees file nodes once their folder is done): the
    // walk thread allocates per group, not per file, what a worker frees.
    struct Walked {
        size_t path, relative, relativeLength; // offsets into the group's texts
        uint32_t kind;
        int64_t size, modificationTime;
        bool statusUnread = false; // size and time unset: the worker reads the status
    };
    struct Group {
        uint64_t sequence = 0;
        std::vector<Walked> nodes;
        std::string texts;
        KIV_LIST *entries = nullptr;
        std::string lines;
    };

    void add(KIV_FILE_NODE *node) {
        if (!open_) {
            open_.reset(new Group);
            open_->nodes.reserve(kWalkGroup);
            open_->texts.reserve(kWalkGroup * 128);
        }
        std::string &texts = open_->texts;
        const char *relative = node->relativePath ? node->relativePath : "";
        const size_t relativeLength = strlen(relative);
        Walked walked{texts.size(), 0, relativeLength, node->kind, node->size, node->modificationTime};
        walked.statusUnread = node->statusUnread != 0;
        texts.append(node->path ? node->path : "").push_back('\0');
        walked.relative = texts.size();
        texts.append(relative, relativeLength).push_back('\0');
        open_->nodes.push_back(walked);
        if (open_->nodes.size() < kWalkGroup) return;
        seal();
        // Workers behind: the walk thread makes a group itself.
        bool behind = helpers_.empty();
        if (!behind) {
            std::lock_guard<std::mutex> guard(lock_);
            behind = waiting_.size() >= kWalkGroupsWaiting * helpers_.size();
        }
        if (behind)
            if (std::unique_ptr<Group> group = take()) make(std::move(group));
    }

    void seal() {
        if (!open_) return;
        open_->sequence = sealed_++;
        {
            std::lock_guard<std::mutex> guard(lock_);
            waiting_.push_back(std::move(open_));
        }
        krvCloudSyncClientWake(client_);
    }

    std::unique_ptr<Group> take() {
        std::lock_guard<std::mutex> guard(lock_);
        if (waiting_.empty()) return nullptr;
        std::unique_ptr<Group> group = std::move(waiting_.front());
        waiting_.pop_front();
        return group;
    }

    static void *helperMain(void *argument) {
        kivMemoryHeapRoom(kHashHeapRoom);
        auto *walk = static_cast<WalkRecords *>(argument);
        for (;;) {
            const uint64_t seen = krvCloudSyncClientWakeCount(walk->client_);
            if (std::unique_ptr<Group> group = walk->take()) {
                walk->make(std::move(group));
                continue;
            }
            {
                std::lock_guard<std::mutex> guard(walk->lock_);
                if (walk->walked_ && walk->waiting_.empty()) break;
            }
            krvCloudSyncClientWaitWork(walk->client_, seen, kStagePauseMs);
        }
        return nullptr;
    }

    // Makes the group's entries and lines, then hands on every group that is
    // next in walk order.
    void make(std::unique_ptr<Group> group) {
        group->entries = kivContainerListCreate(__FILE__, __LINE__);
        if (!krvCloudSyncClientCancelled(client_))
            for (const Walked &node : group->nodes)
                if (KIV_CONTAINER *entry = makeEntry(*group, node)) kivListAppend(group->entries, entry);
        group->nodes.clear();
        group->texts.clear();
        std::lock_guard<std::mutex> guard(order_);
        made_[group->sequence] = std::move(group);
        for (auto next = made_.find(handedOn_); next != made_.end(); next = made_.find(handedOn_)) {
            Group &ready = *next->second;
            if (!ready.lines.empty()) krvCloudSyncClientPrint(client_, "%s", ready.lines.c_str());
            handToHashers(client_, ready.entries);
            kivContainerListDestroy(ready.entries, __FILE__, __LINE__);
            made_.erase(next);
            handedOn_ += 1;
        }
    }

    // A file whose status cannot be read is left out, as a walk reading it
    // would have left it out.
    KIV_CONTAINER *makeEntry(Group &group, const Walked &node) {
        const char *path = group.texts.c_str() + node.path;
        const char *relative = group.texts.c_str() + node.relative;
        if (!node.statusUnread)
            return detectedEntry(client_, path, relative, node.relativeLength, node.kind, node.size,
                                 node.modificationTime, &group.lines);
        KIV_FILE_STATUS status;
        if (!kivFileEntryStatus(path, &status) || status.kind != 0) return nullptr;
        return detectedEntry(client_, path, relative, node.relativeLength, 0, status.size,
                             status.modificationTime, &group.lines, &status, reader_);
    }

    UDM_SYNC_CLIENT *client_;
    const int64_t reader_;        // the ids a readability test asks with
    std::unique_ptr<Group> open_; // filled by the walk thread only
    uint64_t sealed_ = 0;         // walk thread only
    std::vector<pthread_t> helpers_;
    std::mutex lock_; // guards waiting_ and walked_
    std::deque<std::unique_ptr<Group>> waiting_;
    bool walked_ = false;
    std::mutex order_; // guards made_ and handedOn_; held while a group is handed on
    std::map<uint64_t, std::unique_ptr<Group>> made_;
    uint64_t handedOn_ = 0;
};

} // namespace

int krvCloudSyncFileDetected(KIV_FILE_NODE *node, void *argument) {
    auto *client = static_cast<UDM_SYNC_CLIENT *>(argument);
    if (!node || !client) return 1;
    if (krvCloudSyncClientCancelled(client)) return 0;
    if (node->kind != 0 && node->kind != 1) return 1;
    awaitCheckRoom(client);
    const char *relative = node->relativePath ? node->relativePath : "";
    if (KIV_CONTAINER *entry = detectedEntry(client, node->path ? node->path : "", relative, strlen(relative),
                                             node->kind, node->size, node->modificationTime, nullptr)) {
        kivListAppend(client->hashQueue, entry);
        // Hash threads wait only on an empty queue: its first entry wakes them.
        if (kivListCount(client->hashQueue) == 1) krvCloudSyncClientWake(client);
    }
    return 1;
}

namespace {

// Entries a hash thread hashes before it prints their report lines and hands
// them on together: one turn at the report's lock for many lines, and an
// entry's lines still come before anything the check stage prints of it.
const size_t kHashHandOn = 64;

// Prints the hashed entries' lines, then hands the entries to the check
// stage; true when any was handed on.
bool handToCheck(UDM_SYNC_CLIENT *client, std::string &lines, std::vector<KIV_CONTAINER *> &hashed) {
    if (!lines.empty()) krvCloudSyncClientPrint(client, "%s", lines.c_str());
    lines.clear();
    for (KIV_CONTAINER *entry : hashed)
        kivListAppend(client->checkQueue, entry);
    const bool moved = !hashed.empty();
    hashed.clear();
    return moved;
}

} // namespace

void *krvCloudSyncHashThread(void *argument) {
    kivMemoryHeapRoom(kHashHeapRoom);
    auto *client = static_cast<UDM_SYNC_CLIENT *>(argument);
    std::string lines;
    std::vector<KIV_CONTAINER *> hashed;
    for (;;) {
        const uint64_t seen = krvCloudSyncClientWakeCount(client);
        const bool scanned = load(client->scanDone) != 0;
        if ((krvCloudSyncClientCancelled(client) || scanned) && kivListCount(client->hashQueue) == 0) break;
        bool moved = false;
        while (!krvCloudSyncClientCancelled(client)) {
            auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(client->hashQueue));
            if (!entry) break;
            if (!(flagsOf(entry) & KRV_SYNC_FILE_NOTHING_TO_DO) && client->textLog)
                lines.append("From HashQueue: '").append(krvCloudSyncFileRelativePath(entry)).append("'\n");
            krvCloudSyncClientHashCheck(client, entry, nullptr, &lines);
            const char *sha1 = KIV_CONTAINER_GET_STR(entry, KRV_UDM_SYNC_FILE_SHA1);
            if (sha1 && *sha1) {
                hashed.push_back(entry);
            } else {
                bump(client->noSha1);
                FREE_RECORD(entry);
            }
            if (hashed.size() >= kHashHandOn) moved |= handToCheck(client, lines, hashed);
        }
        moved |= handToCheck(client, lines, hashed);
        if (moved) krvCloudSyncClientWake(client);
        if (krvCloudSyncClientCancelled(client)) {
            // A cancelled pass drops what is left, so the stages can end.
            kivListClear(client->hashQueue);
            break;
        }
        if (kivListCount(client->hashQueue) == 0) krvCloudSyncClientWaitWork(client, seen, kStagePauseMs);
    }
    return nullptr;
}

void *krvCloudSyncScanThread(void *argument) {
    auto *client = static_cast<UDM_SYNC_CLIENT *>(argument);
    std::optional<HashRun> run(std::in_place);
    krvCloudSyncClientPrint(client, "Starting '%u' threads to calculate/check file SHA1 hashes ...\n",
                            KRV_SYNC_HASH_THREADS);
    std::vector<pthread_t> hashers;
    for (uint32_t i = 0; i < KRV_SYNC_HASH_THREADS; ++i)
        hashers.push_back(
            startJoinable("PTHREAD_CAPI_UDM_SYNC_CLIENT_UPLOAD_SCAN_SUB", krvCloudSyncHashThread, client));
    const bool anyHasher = std::any_of(hashers.begin(), hashers.end(), [](pthread_t t) { return t != 0; });
    // A check of a list file scans its list text; nothing else is walked then.
    const uint32_t found = client->listText ? krvCloudSyncTextListScan(client) : krvCloudSyncListScan(client);
    if (found == 0 && !client->listText && kivListCount(client->transferQueue) == 0 &&
        kivListCount(client->removalQueue) == 0 && kivListCount(client->renameQueue) == 0 &&
        client->localRoot) {
        WalkRecords(client).run(client->localRoot);
    }
    setDone(client, client->scanDone);
    if (!anyHasher) krvCloudSyncHashThread(client);
    joinAll(hashers);
    run.reset(); // the hashed files' rows are committed before the stage reports done
    setDone(client, client->hashDone);
    return nullptr;
}

uint32_t krvCloudSyncListScan(UDM_SYNC_CLIENT *client) {
    if (!client || !client->syncListText) return 0;
    krvCloudSyncClientBusyEnter(client);
    ListScan scan;
    scan.client = client;
    scan.hashed = kivContainerListCreate(__FILE__, __LINE__);
    scan.text = client->syncListText;
    scan.listed = listedLines(scan.text);
    {
        std::lock_guard<std::mutex> guard(shufflerLock);
        std::shuffle(scan.listed.begin(), scan.listed.end(), shuffler());
    }
    nlohmann::json stats = nlohmann::json::object();
    krvCloudSyncClientJobStats(client, 1, stats);
    scan.workers = hardwareThreads();
    {
        std::lock_guard<std::mutex> stage(listHashStage);
        const HashRun run;
        kivThreadRunWorkers("SYNC_LIST_SCAN", scan.workers, listScanWorker, &scan);
    }

    stats = nlohmann::json::object();
    stats["projectFileSize"] = scan.listedBytes.load();
    stats["totalFiles"] = scan.found.load();
    stats["uploadStarted"] = true;
    krvCloudSyncClientJobStats(client, 2, stats);
    for (const std::string &block : scan.hashReport)
        krvCloudSyncClientPrint(client, "%s", block.c_str());
    std::vector<std::string>().swap(scan.hashReport);

    const char *temp = krvCloudUdmWorkFolder();
    uint64_t total = 0, freeBytes = 0;
    uint32_t used = 0;
    const bool spaceKnown = temp && kivDiskSpace(temp, &total, &freeBytes, &used);
    if (client->packingSupported && spaceKnown && scan.listedBytes.load() < freeBytes &&
        !krvCloudSyncClientCancelled(client)) {
        krvCloudSyncPackCheck(client, scan.hashed);
        if (kivListCount(scan.hashed)) krvCloudSyncPackRun(client, scan.hashed, temp);
    } else {
        krvCloudSyncClientListMove(client->checkQueue, scan.hashed);
        krvCloudSyncClientWake(client);
    }
    stats = nlohmann::json::object();
    stats["numPackFilesCreated"] = client->packFiles;
    krvCloudSyncClientJobStats(client, 6, stats);
    kivContainerListDestroy(scan.hashed, __FILE__, __LINE__);
    krvCloudSyncClientBusyLeave(client);
    return scan.found.load();
}

// ---- Check stage ------------------------------------------------------------------------------

namespace {

// Sends the whole queue with the operation; emptied when the farm took it.
void sendQueue(UDM_SYNC_CLIENT *client, KIV_LIST *queue, uint32_t operation) {
    if (kivListCount(queue) == 0) return;
    pthread_mutex_lock(&client->clientMutex);
    KIV_CONTAINER *request = krvCloudSyncClientRequest(client, operation);
    kivContainerBinaryTableSet(request, KRV_UDM_SYNC_REQUEST_DATA, queue);
    KIV_CONTAINER *reply = krvCloudSyncClientSend(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, request);
    stampActivity(client);
    if (reply && KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_RESULT) == KRV_CLOUD_STATUS_OK)
        kivListClear(queue);
    if (reply) FREE_RECORD(reply);
    if (request) FREE_RECORD(request);
    pthread_mutex_unlock(&client->clientMutex);
    krvCloudSyncClientWake(client);
}

// One round's look at the entries it took, before the farm is asked: each
// entry's report line and whether its file is still there. Slices of the
// entries are looked at by several workers; the round then takes the results
// in the entries' order, so its lines and its batch are the ones a single
// thread would make.
struct CheckLook {
    UDM_SYNC_CLIENT *client;
    const std::vector<KIV_CONTAINER *> *entries;
    std::vector<char> present;      // per entry
    std::vector<std::string> lines; // per slice
    std::atomic<size_t> nextSlice{0};
};

const size_t kCheckSlice = 512;             // entries a check worker looks at in one go
const uint32_t kCheckWorkers = 4;           // at most, and only where the cores are
const size_t kCheckAlone = 2 * kCheckSlice; // fewer entries than this are looked at by the round alone

void lookAtSlice(CheckLook &look, size_t slice) {
    const std::vector<KIV_CONTAINER *> &entries = *look.entries;
    std::string &lines = look.lines[slice];
    std::string path;
    for (size_t i = slice * kCheckSlice, end = std::min(entries.size(), i + kCheckSlice); i < end; ++i) {
        uint32_t length = 0;
        const auto *bytes = reinterpret_cast<const char *>(
            kivContainerBinaryGet(entries[i], KRV_UDM_SYNC_FILE_REF_PATH_UTF8, &length));
        const size_t size = bytes ? strnlen(bytes, length) : 0;
        lines.append("Upload check: '").append(bytes ? bytes : "", size).append("'\n");
        if (flagsOf(entries[i]) & KRV_SYNC_FILE_ABSOLUTE) {
            const char *absolute = KIV_CONTAINER_GET_STR(entries[i], KRV_UDM_SYNC_FILE_PARENT_KEY);
            path.assign(absolute ? absolute : "");
        } else {
            path.assign(look.client->localRoot ? look.client->localRoot : "")
                .append(1, '/')
                .append(bytes ? bytes : "", size);
        }
        look.present[i] = readable(path);
    }
}

void *checkLookWorker(void *argument) {
    auto *look = static_cast<CheckLook *>(argument);
    for (size_t slice; (slice = look->nextSlice++) < look->lines.size();)
        lookAtSlice(*look, slice);
    return nullptr;
}

// The entries of one round as looked at, before any of them is counted or
// printed: taken from the check queue in order, in parts (entries whose file
// is gone leave the batch room for more), each with its slices' report lines.
struct LookedPart {
    std::vector<KIV_CONTAINER *> entries;
    std::vector<char> present;      // per entry
    std::vector<std::string> lines; // per slice
};
struct LookedBatch {
    std::vector<LookedPart> parts;
    KIV_LIST *batch = nullptr;        // the entries whose file is there, in order
    KIV_CONTAINER *request = nullptr; // the UPLOAD_LIST request carrying the batch
    uint32_t count() const {
        size_t all = 0;
        for (const LookedPart &part : parts)
            all += part.entries.size();
        return uint32_t(all);
    }
};

// Takes the next round's entries from the check queue and looks at them.
void lookBatch(UDM_SYNC_CLIENT *client, LookedBatch &looked) {
    uint32_t kept = 0;
    while (kept < KRV_SYNC_CHECK_BATCH) {
        LookedPart part;
        while (part.entries.size() < KRV_SYNC_CHECK_BATCH - kept) {
            auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(client->checkQueue));
            if (!entry) break;
            part.entries.push_back(entry);
        }
        if (part.entries.empty()) break;
        CheckLook look;
        look.client = client;
        look.entries = &part.entries;
        look.present.assign(part.entries.size(), 0);
        look.lines.resize((part.entries.size() + kCheckSlice - 1) / kCheckSlice);
        const uint32_t workers =
            part.entries.size() < kCheckAlone
                ? 1
                : std::min<uint32_t>({kCheckWorkers, hardwareThreads(), uint32_t(look.lines.size())});
        if (workers > 1)
            kivThreadRunWorkers("SYNC_UPLOAD_CHECK_LOOK", workers, checkLookWorker, &look);
        else
            checkLookWorker(&look);
        part.present = std::move(look.present);
        part.lines = std::move(look.lines);
        kept += uint32_t(std::count(part.present.begin(), part.present.end(), char(1)));
        looked.parts.push_back(std::move(part));
    }
    if (kept == 0) return;
    looked.batch = kivContainerListCreate(__FILE__, __LINE__);
    for (const LookedPart &part : looked.parts)
        for (size_t i = 0; i < part.entries.size(); ++i)
            if (part.present[i]) kivListAppend(looked.batch, part.entries[i]);
    looked.request = krvCloudSyncClientRequest(client, UDM_SYNC_OP_UPLOAD_LIST);
    kivContainerBinaryTableSet(looked.request, KRV_UDM_SYNC_REQUEST_DATA, looked.batch);
}

// The entries of a batch looked at ahead that never had their round go back to the queue.
void returnLooked(UDM_SYNC_CLIENT *client, LookedBatch &looked) {
    if (looked.batch) {
        // The batch only names entries the parts hold.
        while (kivListPop(looked.batch)) {
        }
        kivContainerListDestroy(looked.batch, __FILE__, __LINE__);
        looked.batch = nullptr;
    }
    if (looked.request) FREE_RECORD(looked.request);
    looked.request = nullptr;
    for (LookedPart &part : looked.parts)
        for (KIV_CONTAINER *entry : part.entries)
            kivListAppend(client->checkQueue, entry);
    looked.parts.clear();
}

// The next round's look, made while this round's batch is with the farm:
// it waits until that round would be due at once (a full batch waiting, or
// everything hashed) and gives up when the farm has answered first.
struct LookAhead {
    UDM_SYNC_CLIENT *client;
    LookedBatch *next;
    std::atomic<bool> answered{false};
};

void *lookAheadMain(void *argument) {
    auto *ahead = static_cast<LookAhead *>(argument);
    UDM_SYNC_CLIENT *client = ahead->client;
    for (;;) {
        const uint64_t seen = krvCloudSyncClientWakeCount(client);
        if (ahead->answered.load() || krvCloudSyncClientCancelled(client)) break;
        if (kivListCount(client->checkQueue) >= KRV_SYNC_CHECK_BATCH ||
            (load(client->scanDone) && load(client->hashDone))) {
            lookBatch(client, *ahead->next);
            break;
        }
        krvCloudSyncClientWaitWork(client, seen, kCheckPauseMs);
    }
    return nullptr;
}

// One round: the looked-at entries counted, printed and sent as the batch.
// While the farm answers, the next round's entries are looked at into `next`
// when that round would go out at once after this one (a full batch waits,
// or everything is hashed), so it starts with the same entries it would
// have taken. True unless the farm did not take the batch: it goes back to
// the queue, behind the entries looked at ahead, where it would have gone
// had they still been queued.
bool checkLooked(UDM_SYNC_CLIENT *client, LookedBatch &looked, LookedBatch &next, bool lookAhead) {
    bool farmTook = true;
    // The batch and its request were made with the look: here the round
    // counts and reports its entries, in order.
    KIV_LIST *batch = looked.batch ? looked.batch : kivContainerListCreate(__FILE__, __LINE__);
    KIV_CONTAINER *request = looked.request;
    looked.batch = nullptr;
    looked.request = nullptr;
    uint32_t batchCount = 0, checked = 0;
    for (LookedPart &part : looked.parts)
        for (size_t slice = 0; slice < part.lines.size(); ++slice) {
            krvCloudSyncClientPrint(client, "%s", part.lines[slice].c_str());
            for (size_t i = slice * kCheckSlice, end = std::min(part.entries.size(), i + kCheckSlice);
                 i < end; ++i) {
                KIV_CONTAINER *entry = part.entries[i];
                const bool folder = (flagsOf(entry) & KRV_SYNC_FILE_NOTHING_TO_DO) != 0;
                if (!folder) bump(client->statistics[KRV_SYNC_STAT_CHECKED]);
                if (!part.present[i]) {
                    // Left uncounted, so that the pass shows the file in its upload delta.
                    printf("MISSING: %s\n", fullPath(client, entry).c_str());
                    FREE_RECORD(entry);
                    continue;
                }
                if (!folder) checked += 1;
                batchCount += 1;
            }
        }
    looked.parts.clear();
    if (batchCount) {
        pthread_mutex_lock(&client->clientMutex);
        krvCloudSyncClientPrint(client, "Upload check send: %u files\n", batchCount);
        LookAhead ahead;
        ahead.client = client;
        ahead.next = &next;
        const pthread_t aheadThread =
            lookAhead
                ? startJoinable("PTHREAD_CAPI_UDM_SYNC_CLIENT_UPLOAD_CHECK_AHEAD", lookAheadMain, &ahead)
                : 0;
        KIV_CONTAINER *reply = krvCloudSyncClientSend(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, request);
        // The look ahead is over before anything goes back to the queue.
        if (aheadThread) {
            ahead.answered = true;
            krvCloudSyncClientWake(client);
            pthread_join(aheadThread, nullptr);
        }
        if (request) FREE_RECORD(request);
        request = nullptr;
        if (reply && KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_RESULT) == KRV_CLOUD_STATUS_OK) {
            KIV_LIST *answer = kivContainerBinaryTableGet(reply, KRV_UDM_SYNC_REQUEST_DATA);
            // Only the session's own entries go on: the farm names, it never adds.
            // An empty answer names nothing: the batch is not matched against it.
            KIV_LIST *wanted = answer && kivListCount(answer) == 0
                                   ? kivContainerListCreate(__FILE__, __LINE__)
                                   : krvCloudSyncClientOwnEntries(batch, answer);
            if (answer) kivContainerListDestroy(answer, __FILE__, __LINE__);
            kivListClear(batch);
            if (wanted) {
                krvCloudSyncClientPrint(client, "Upload check returned: %u files\n", kivListCount(wanted));
                uint32_t files = 0;
                while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(wanted))) {
                    if (!(flagsOf(entry) & KRV_SYNC_FILE_NOTHING_TO_DO)) files += 1;
                    bump(client->filesToUpload);
                    bump(client->transferredFiles);
                    client->totalTransferBytes += KIV_CONTAINER_GET_UINT64(entry, KRV_UDM_SYNC_FILE_SIZE);
                    krvCloudSyncClientPrint(client, "Adding to upload queue: '%s'\n",
                                            krvCloudSyncFileRelativePath(entry).c_str());
                    kivListAppend(client->transferQueue, entry);
                }
                kivContainerListDestroy(wanted, __FILE__, __LINE__);
                bump(client->ignored, checked - std::min(checked, files));
            } else {
                krvCloudSyncClientPrint(client, "Upload check returned: NO LIST !!\n");
                bump(client->ignored, checked);
            }
        }
        if (reply) FREE_RECORD(reply);
        pthread_mutex_unlock(&client->clientMutex);
        const uint32_t left = kivListCount(batch);
        if (left) {
            bump(client->statistics[KRV_SYNC_STAT_REQUEUED], left);
            krvCloudSyncClientListMove(client->checkQueue, batch);
            farmTook = false;
        }
        krvCloudSyncClientWake(client);
    }
    if (request) FREE_RECORD(request);
    kivContainerListDestroy(batch, __FILE__, __LINE__);
    return farmTook;
}

} // namespace

void *krvCloudSyncCheckThread(void *argument) {
    auto *client = static_cast<UDM_SYNC_CLIENT *>(argument);
    uint64_t roundStart = kivClockMonoMs();
    LookedBatch next; // the next round's entries, looked at during this one
    for (;;) {
        const uint64_t seen = krvCloudSyncClientWakeCount(client);
        if (krvCloudSyncClientCancelled(client)) break;
        const bool hashed = load(client->scanDone) && load(client->hashDone);
        const uint32_t ahead = next.count();
        if (hashed && queuesEmpty(client) && ahead == 0) break;
        // A round goes out at once with a full batch or everything hashed,
        // else at the latest a pause after the last one.
        const uint64_t now = kivClockMonoMs();
        const bool due = ahead || hashed || kivListCount(client->checkQueue) >= KRV_SYNC_CHECK_BATCH ||
                         now >= roundStart + kCheckPauseMs;
        if (!due) {
            krvCloudSyncClientWaitWorkUntil(client, seen, roundStart + kCheckPauseMs);
            continue;
        }
        // A test's hook sees each round before its entries are looked at: no look ahead then.
        const KRV_SYNC_CHECK_HOOK hook = checkHook.load();
        if (hook) hook(client);
        const uint32_t before = kivListCount(client->checkQueue) + ahead;
        bool taken = true;
        if (before) {
            LookedBatch looked;
            if (ahead)
                std::swap(looked, next);
            else
                lookBatch(client, looked);
            taken = checkLooked(client, looked, next, hook == nullptr);
        }
        sendQueue(client, client->removalQueue, UDM_SYNC_OP_REMOVE_LIST);
        sendQueue(client, client->renameQueue, UDM_SYNC_OP_RENAME_LIST);
        roundStart = kivClockMonoMs();
        const uint32_t after = kivListCount(client->checkQueue) + next.count();
        // More entries wait after a batch the farm took (some may have come
        // during the round, with the wake-ups that told of them): the round's
        // rules above decide when the next one goes.
        if (after && (after < before || taken)) continue;
        if (hashed && queuesEmpty(client) && next.count() == 0) continue;
        // Nothing more to batch, or the farm did not take the batch: pause
        // until the other stages move on, at most a round's pause.
        if (hashed || after)
            krvCloudSyncClientWaitWork(client, krvCloudSyncClientWakeCount(client), kCheckPauseMs);
    }
    // A cancelled pass leaves what it looked at ahead in the queue, as if never taken.
    returnLooked(client, next);
    setDone(client, client->checkDone);
    return nullptr;
}

// ---- Send stage -------------------------------------------------------------------------------

void *krvCloudSyncSendThread(void *argument) {
    auto *client = static_cast<UDM_SYNC_CLIENT *>(argument);
    auto *buffer = static_cast<uint8_t *>(KIV_MALLOC(KRV_SYNC_CHUNK_BYTES));
    for (;;) {
        const uint64_t seen = krvCloudSyncClientWakeCount(client);
        if (krvCloudSyncClientCancelled(client)) break;
        if (load(client->filesDequeued) >= load(client->filesToUpload) && load(client->checkDone) &&
            kivListCount(client->checkQueue) == 0 && kivListCount(client->transferQueue) == 0)
            break;
        while (!krvCloudSyncClientCancelled(client)) {
            auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(client->transferQueue));
            if (!entry) break;
            if (flagsOf(entry) & KRV_SYNC_FILE_NOTHING_TO_DO) {
                bump(client->filesDequeued);
                FREE_RECORD(entry);
            } else if (buffer) {
                krvCloudSyncFileUpload(client, entry, buffer);
            } else {
                bump(client->filesDequeued);
                bump(client->errors);
                FREE_RECORD(entry);
            }
        }
        krvCloudSyncClientWaitWork(client, seen, kStagePauseMs);
    }
    if (buffer) KIV_FREE(buffer);
    return nullptr;
}

void krvCloudSyncFileUpload(UDM_SYNC_CLIENT *client, KIV_CONTAINER *entry, uint8_t *buffer) {
    if (!client || !entry) return;
    const std::string path = fullPath(client, entry);
    const std::string relative = krvCloudSyncFileRelativePath(entry);
    const uint32_t flags = flagsOf(entry);
    const bool packFile = (flags & KRV_SYNC_FILE_PACK_FILE) != 0;
    const uint64_t size = KIV_CONTAINER_GET_UINT64(entry, KRV_UDM_SYNC_FILE_SIZE);
    if (readable(path)) {
        pthread_mutex_lock(&client->clientMutex);
        KIV_CONTAINER *request =
            krvCloudSyncClientRequest(client, packFile ? UDM_SYNC_OP_UPLOAD_PACK_FILE : UDM_SYNC_OP_UPLOAD);
        kivContainerBinarySetCon(request, KRV_UDM_SYNC_REQUEST_DATA, entry);
        KIV_CONTAINER *reply = krvCloudSyncClientSend(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, request);
        if (request) FREE_RECORD(request);
        const uint32_t result = reply ? KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_RESULT) : 0;
        if (reply) FREE_RECORD(reply);
        if (result == KRV_CLOUD_STATUS_OK) {
            kivCountingGate &gate = krvCloudSyncGate(KRV_SYNC_GATE_UPLOADS);
            gate.acquire();
            if (size == 0) bump(client->statistics[KRV_SYNC_STAT_ZERO_BYTES]);
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                bump(client->filesOpened);
                sendChunks(client, fd, size, buffer);
                close(fd);
            } else {
                bump(client->statistics[UDM_SYNC_OP_UPLOAD]);
                bump(client->errors);
            }
            gate.release();
        } else if (result == KRV_CLOUD_STATUS_DUPLICATE_FILE) {
            bump(client->duplicates);
            bump(client->transferredFiles);
            client->bytesTransferred += size;
            krvCloudSyncClientPrint(client, "\t:Duplicate: %s : %u : %llu Server: %s ... \n", path.c_str(),
                                    KIV_CONTAINER_GET_UINT(entry, KRV_UDM_SYNC_FILE_MOD_TIME),
                                    static_cast<unsigned long long>(size), relative.c_str());
            krvCloudSyncClientProgress(client);
        }
        pthread_mutex_unlock(&client->clientMutex);
    } else {
        // Gone since its check: counted, so the stage ends and the pass fails on its delta.
        bump(client->statistics[UDM_SYNC_OP_UPLOAD]);
        bump(client->errors);
    }
    bump(client->filesDequeued);
    if (packFile) kivFileRemoveLater(path, 60);
    FREE_RECORD(entry);
    krvCloudSyncClientWake(client);
}
