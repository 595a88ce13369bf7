// The sync list's scan for the scan stage: every listed file (or the files
// of a listed folder) is checked, made into an entry and hashed at once by
// the scan's workers; the hashed entries go to the check stage, packed first
// when the farm allows it. A listed path that cannot be read is reported and
// skipped, never uploaded.
#include "transfer/cloudApiSyncUpload.h"

#include "transfer/cloudApiSyncHashCache.h"
#include "transfer/cloudApiSyncPack.h"
#include "transfer/cloudApiSyncSession.h"
#include "transfer/cloudApiSyncUploadStages.h"
#include "transfer/cloudApiUdmClient.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneFolders.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneSystem.h"
#include "KivraneThread.h"
#include "KivraneUtf8String.h"
#include "KorvalinContainers.h"

#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

using namespace syncUpload;

namespace {

std::mutex listHashStage; // one sync-list scan and hash stage in the process at a time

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

} // namespace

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
        krvCloudSyncClientPrintText(client, block);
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
