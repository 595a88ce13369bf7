// Sync pack files: the one check before packing, the packing threads and the
// writing of each pack file, a run of entries at a time, through a temporary
// file that becomes the pack file only when it was written whole.
//
// The count of running packing threads belongs to one pass, so each pass
// closes its own last pack file whatever other sessions pack meanwhile.
#include "transfer/cloudApiSyncPack.h"

#include "transfer/cloudApiSyncSession.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KivraneBytes.h"
#include "KivraneCStore.h"
#include "KivraneCompress.h"
#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneList.h"
#include "KivraneLog.h"
#include "KivranePaths.h"
#include "KivraneSync.h"
#include "KivraneText.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "korvalin.h"
#include "korvalinStatus.h"

#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

// UDM_PACK_ENTRY fields.
namespace {
constexpr KIV_CONTAINER_OID kPackEntryFile = 0x60000;  // the file's UDM_SYNC_FILE, nested
constexpr KIV_CONTAINER_OID kPackEntryPath = 0x70001;  // the server-relative path
constexpr KIV_CONTAINER_OID kPackEntryData = 0x60002;  // the contents, zlib-compressed with flag 0x1
constexpr KIV_CONTAINER_OID kPackEntryFlags = 0x10003; // 0x1: compressed
constexpr uint32_t kPackEntryCompressed = 0x1;
} // namespace

struct KRV_SYNC_PACKING {
    UDM_SYNC_CLIENT *client;
    KIV_LIST *input;     // hashed entries waiting to be packed (its own lock)
    KIV_LIST *notPacked; // entries sent as themselves (its own lock)
    std::string folder, prefix;
    uint64_t limit;    // files at or above it are sent as themselves
    uint64_t maxBytes; // stored bytes of one pack file at most
    bool compress;

    std::mutex packMutex; // guards everything below: one pack file is written at a time
    KIV_FILE_REPLACE *open = nullptr;
    bool writeFailed = false;
    std::vector<KIV_CONTAINER *> members; // the open pack's file entries, to send them if the pack fails
    uint64_t memberBytes = 0;             // their file sizes, counted as transferred
    uint64_t currentBytes = 0;            // stored bytes in the open pack file
    uint32_t index = 0;
    uint32_t packedCount = 0;
    uint32_t running = 0; // packing threads of this pass still taking entries
};

namespace {

// Writes stored pack entries into the open pack file (opened first when none is).
void appendLocked(KRV_SYNC_PACKING *packing, const uint8_t *bytes, size_t length) {
    if (!length) return;
    if (!packing->open && !packing->writeFailed) {
        const std::string path =
            krvCloudSyncPackFileName(packing->folder.c_str(), packing->prefix.c_str(), packing->index);
        packing->open = kivFileReplaceOpen(path.c_str(), 0600);
        if (!packing->open) packing->writeFailed = true;
    }
    if (packing->writeFailed) return;
    if (!kivFileReplaceWrite(packing->open, bytes, length)) packing->writeFailed = true;
}

// A packing thread's entries on their way to the pack file: each one's length
// and stream, one after the other in one buffer, so that the pack file lock is
// taken and the file written once for many small files instead of per file.
struct PackedRun {
    struct Item {
        KIV_CONTAINER *entry;
        uint64_t size, stored;
        size_t end; // where its stream ends in `bytes`
    };
    std::vector<uint8_t> bytes;
    std::vector<Item> items;
};

// A run is handed over once it holds this many bytes, and when the input ends.
constexpr size_t kRunBytes = 256 * 1024;

int runBegin(void *context, uint32_t length) {
    auto *bytes = static_cast<std::vector<uint8_t> *>(context);
    const size_t at = bytes->size();
    bytes->resize(at + 4);
    kivPutLe32(bytes->data() + at, length);
    return 1;
}

int runWrite(void *context, const uint8_t *piece, uint32_t length) {
    auto *bytes = static_cast<std::vector<uint8_t> *>(context);
    bytes->insert(bytes->end(), piece, piece + length);
    return 1;
}

// Adds the run's entries to the pack file in their order, closing it first
// wherever the next entry would take it past its maximum. The run is emptied.
void handOverLocked(KRV_SYNC_PACKING *packing, PackedRun &run) {
    UDM_SYNC_CLIENT *client = packing->client;
    size_t written = 0, end = 0; // the run's bytes in a pack file, and those of its entries so far
    for (const PackedRun::Item &item : run.items) {
        if (client->textLog) {
            const std::string path = kivContainerText(item.entry, KRV_UDM_SYNC_FILE_PARENT_KEY);
            krvCloudSyncClientPrint(
                client,
                "adding to packfile: %s    Relpath: %s  OrigSize: %zu    PackedSize: %u   PackPct: %s\n",
                path.c_str(), krvCloudSyncFileRelativePath(item.entry).c_str(), size_t(item.size),
                uint32_t(item.stored), kivPercentText(double(item.stored), double(item.size), 0).c_str());
        }
        client->bytesTransferred += item.size;
        if (krvCloudSyncPackClosesBefore(packing->currentBytes, item.stored, packing->maxBytes)) {
            appendLocked(packing, run.bytes.data() + written, end - written);
            written = end;
            krvCloudSyncPackFileClose(packing);
        }
        packing->packedCount += 1;
        packing->currentBytes += item.stored;
        packing->members.push_back(item.entry);
        packing->memberBytes += item.size;
        end = item.end;
    }
    appendLocked(packing, run.bytes.data() + written, end - written);
    run.bytes.clear();
    run.items.clear();
    // A run that held a large file does not keep its room for the whole pass.
    if (run.bytes.capacity() > 4 * kRunBytes) std::vector<uint8_t>().swap(run.bytes);
}

} // namespace

uint64_t krvCloudSyncPackLimit(uint32_t packingSizeMiB) {
    return uint64_t(packingSizeMiB) * 1048576ull;
}

bool krvCloudSyncPackClosesBefore(uint64_t currentBytes, uint64_t storedBytes, uint64_t maxBytes) {
    return currentBytes != 0 && currentBytes + storedBytes > maxBytes;
}

std::string krvCloudSyncPackFileName(const char *folder, const char *prefix, uint32_t index) {
    char number[16];
    snprintf(number, sizeof number, "%05" PRIu32, index);
    return std::string(folder ? folder : "") + "/" + (prefix ? prefix : "") + number + ".trvix";
}

uint32_t krvCloudSyncPackWorkerCount(uint32_t threadPercentage, uint32_t hardwareThreads) {
    const uint64_t count = uint64_t(threadPercentage) * hardwareThreads / 100;
    return count ? uint32_t(count) : 1;
}

// ---- The check before packing ----------------------------------------------------------

void krvCloudSyncPackCheck(UDM_SYNC_CLIENT *client, KIV_LIST *hashed) {
    if (!client || !hashed) return;
    nlohmann::json stats = nlohmann::json::object();
    krvCloudSyncClientJobStats(client, 3, stats);
    KIV_CONTAINER *request = krvCloudSyncClientRequest(client, UDM_SYNC_OP_UPLOAD_LIST);
    krvCloudSyncClientPrint(client, "Upload check send: %u files\n", kivListCount(hashed));
    if (kivListLock(hashed)) {
        KIV_NODE *cursor = nullptr;
        while (void *item = kivListNext(hashed, &cursor))
            kivContainerFlagSet2(static_cast<KIV_CONTAINER *>(item), KRV_UDM_SYNC_FILE_FLAGS,
                                 KRV_SYNC_FILE_PACK_CHECK);
        kivListUnlock(hashed);
    }
    // The records are encoded as the request goes out: the whole project's
    // list is never held encoded.
    KIV_CONTAINER *reply =
        krvCloudSyncClientSendList(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, request, hashed);
    if (request) FREE_RECORD(request);
    if (!reply) return;
    KIV_LIST *asked = kivContainerListCreate(__FILE__, __LINE__);
    krvCloudSyncClientListMove(asked, hashed);
    client->duplicates = client->detected;
    const uint32_t result = KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_RESULT);
    if (result == KRV_CLOUD_STATUS_OK || result == KRV_CLOUD_STATUS_DUPLICATE_FILE) {
        if (KIV_LIST *answer = kivContainerBinaryTableGet(reply, KRV_UDM_SYNC_REQUEST_DATA)) {
            // Only the session's own entries are packed: the farm names, it never adds.
            KIV_LIST *wanted = krvCloudSyncClientOwnEntries(asked, answer);
            kivContainerListDestroy(answer, __FILE__, __LINE__);
            const uint32_t count = kivListCount(wanted);
            client->duplicates = client->detected - count;
            krvCloudSyncClientPrint(client, "Upload check returned: %u files\n", count);
            krvCloudSyncClientListMove(hashed, wanted);
            kivContainerListDestroy(wanted, __FILE__, __LINE__);
        }
    }
    kivContainerListDestroy(asked, __FILE__, __LINE__);
    FREE_RECORD(reply);
}

// ---- Packing ------------------------------------------------------------------------------

void krvCloudSyncPackFileClose(KRV_SYNC_PACKING *packing) {
    if (!packing || packing->members.empty()) return;
    UDM_SYNC_CLIENT *client = packing->client;
    const std::string path =
        krvCloudSyncPackFileName(packing->folder.c_str(), packing->prefix.c_str(), packing->index);
    // The pack file is sent and removed by this run and a crash starts the
    // upload over, so it is not flushed to the disk: that waits on the disk
    // while every packing thread waits on the lock.
    const bool written = !packing->writeFailed && kivFileReplaceCommitUnflushed(packing->open);
    if (!written) kivFileReplaceCancel(packing->writeFailed ? packing->open : nullptr);
    packing->open = nullptr;
    packing->writeFailed = false;
    const uint64_t size = written ? uint64_t(kivPathSize(path.c_str())) : 0;
    if (written) {
        KIV_CONTAINER *entry = krvContainerUdmSyncFile();
        kivContainerSetString(entry, KRV_UDM_SYNC_FILE_PARENT_KEY, path.c_str());
        const char *name = strrchr(path.c_str(), '/');
        name = name ? name + 1 : path.c_str();
        kivContainerBinarySet(entry, KRV_UDM_SYNC_FILE_REF_PATH_UTF8, name, uint32_t(strlen(name) + 1));
        kivContainerSetUint64(entry, KRV_UDM_SYNC_FILE_SIZE, size);
        kivContainerSet(entry, KRV_UDM_SYNC_FILE_FLAGS, KRV_SYNC_FILE_PACK_FILE | KRV_SYNC_FILE_ABSOLUTE);
        client->packBytes += size;
        krvCloudSyncClientPrint(client, "Closing packfile: %s Size: %llu\n", path.c_str(),
                                static_cast<unsigned long long>(size));
        kivListAppend(client->transferQueue, entry);
        client->detected += 1;
        client->packFiles += 1;
        client->packedFiles += uint32_t(packing->members.size());
        for (KIV_CONTAINER *member : packing->members)
            FREE_RECORD(member);
    } else {
        // Nothing of the pack reaches the farm: its files go as themselves.
        krvCloudSyncClientPrint(client, "Packfile write failed: %s Files: %zu\n", path.c_str(),
                                packing->members.size());
        client->bytesTransferred -= packing->memberBytes;
        for (KIV_CONTAINER *member : packing->members)
            kivListAppend(packing->notPacked, member);
    }
    packing->members.clear();
    packing->memberBytes = 0;
    packing->currentBytes = 0;
    packing->index += 1;
    if (client->transfer)
        kivContainerSet(client->transfer, KRV_UDM_TRANSFER_LAST_PROGRESS, uint32_t(kivTimeNowSecs()));
    krvCloudSyncClientWake(client);
}

void *krvCloudSyncPackWorker(void *argument) {
    auto *packing = static_cast<KRV_SYNC_PACKING *>(argument);
    UDM_SYNC_CLIENT *client = packing->client;
    // One compressor, one buffer for the file's bytes and one for them
    // compressed per thread, reused for every file.
    kivZlibCompressor compressor;
    std::vector<uint8_t> contents, packed;
    PackedRun run;
    for (;;) {
        auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(packing->input));
        if (!entry || run.bytes.size() >= kRunBytes) {
            std::lock_guard<std::mutex> guard(packing->packMutex);
            handOverLocked(packing, run);
        }
        if (!entry) break;
        if (krvCloudSyncClientCancelled(client)) {
            FREE_RECORD(entry);
            continue;
        }
        const uint64_t size = KIV_CONTAINER_GET_UINT64(entry, KRV_UDM_SYNC_FILE_SIZE);
        const std::string path = kivContainerText(entry, KRV_UDM_SYNC_FILE_PARENT_KEY);
        if (size >= packing->limit) {
            krvCloudSyncClientPrint(client, "not adding to packfile (too large): %s    fileSize: %zu\n",
                                    path.c_str(), size_t(size));
            kivListAppend(packing->notPacked, entry);
            continue;
        }
        if (!kivFileReadInto(path, contents) || contents.size() > UINT32_MAX) {
            krvCloudSyncClientPrint(client, "not adding to packfile (can't load): %s    fileSize: %zu\n",
                                    path.c_str(), size_t(size));
            kivListAppend(packing->notPacked, entry);
            continue;
        }
        KIV_CONTAINER *packEntry = krvContainerUdmPackEntry();
        kivContainerBinarySetCon(packEntry, kPackEntryFile, entry);
        kivContainerSetString(packEntry, kPackEntryPath, krvCloudSyncFileRelativePath(entry).c_str());
        const uint32_t length = uint32_t(contents.size());
        uint32_t flags = 0;
        uint64_t stored = length;
        if (packing->compress && compressor.compress(contents.data(), length, packed) &&
            packed.size() < length) {
            stored = packed.size();
            flags |= kPackEntryCompressed;
            kivContainerBinarySet(packEntry, kPackEntryData, packed.data(), uint32_t(stored));
        } else {
            kivContainerBinarySet(packEntry, kPackEntryData, contents.data(), length);
        }
        kivContainerSet(packEntry, kPackEntryFlags, flags);
        const size_t start = run.bytes.size();
        const bool streamed = kivContainerStreamWrite(packEntry, runBegin, runWrite, &run.bytes) == 1;
        // Destroyed here, not handed to the release thread: its memory (a
        // copy of the file's bytes) is this thread's to reuse for the next file.
        kivContainerDestroy(packEntry, __FILE__, __LINE__);
        if (!streamed) {
            run.bytes.resize(start);
            kivListAppend(packing->notPacked, entry);
            continue;
        }
        run.items.push_back({entry, size, stored, run.bytes.size()});
    }
    std::lock_guard<std::mutex> guard(packing->packMutex);
    packing->running -= 1;
    if (packing->running == 0) krvCloudSyncPackFileClose(packing);
    return nullptr;
}

void krvCloudSyncPackRun(UDM_SYNC_CLIENT *client, KIV_LIST *hashed, const char *tempFolder,
                         uint64_t maxBytes) {
    if (!client || !hashed || !tempFolder) return;
    KRV_SYNC_PACKING packing;
    packing.client = client;
    packing.input = hashed;
    packing.notPacked = kivContainerListCreate(__FILE__, __LINE__);
    packing.folder = tempFolder;
    packing.prefix = kivRandomName(10) + "_";
    packing.limit = krvCloudSyncPackLimit(client->packingSize);
    packing.maxBytes = maxBytes;
    packing.compress = client->packingCompression != 0;
    client->totalTransferBytes = 0;
    nlohmann::json stats = nlohmann::json::object();
    krvCloudSyncClientJobStats(client, 4, stats);

    const uint32_t workers = krvCloudSyncPackWorkerCount(client->threadPercentage,
                                                         uint32_t(std::max<int32_t>(1, kivCpuCountStd())));
    std::vector<pthread_t> threads(workers);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    packing.running = workers;
    uint32_t started = 0;
    for (uint32_t i = 0; i < workers; ++i) {
        if (kivThreadStartJoinable("SYNC_PACK_WORKER", &threads[i], &attributes, krvCloudSyncPackWorker,
                                   &packing))
            ++started;
        else
            threads[i] = 0;
    }
    pthread_attr_destroy(&attributes);
    {
        std::lock_guard<std::mutex> guard(packing.packMutex);
        packing.running -= workers - started;
    }
    // Without a thread the caller packs.
    if (started == 0) {
        {
            std::lock_guard<std::mutex> guard(packing.packMutex);
            packing.running = 1;
        }
        krvCloudSyncPackWorker(&packing);
    }
    for (pthread_t thread : threads)
        if (thread) pthread_join(thread, nullptr);
    {
        // Every entry of the pass ends in a queued pack file, also when the
        // last thread to end was one that never started.
        std::lock_guard<std::mutex> guard(packing.packMutex);
        krvCloudSyncPackFileClose(&packing);
    }

    while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(packing.notPacked))) {
        const uint64_t size = KIV_CONTAINER_GET_UINT64(entry, KRV_UDM_SYNC_FILE_SIZE);
        client->totalTransferBytes += size;
        client->nonPackBytes += size;
        krvCloudSyncClientProgress(client);
        kivListAppend(client->transferQueue, entry);
    }
    kivContainerListDestroy(packing.notPacked, __FILE__, __LINE__);
    krvCloudSyncClientWake(client);
}
