// The sync check: the session made by hand, the list-text scan, the move and
// report threads and the report file's life.
//
// The report file is made new (never an existing file or a link) and owner
// only, and is removed before the check returns. The report thread's 1 s
// rounds and the move thread's 10 ms rounds are upper bounds of waits on the
// session's wake count, so neither sleeps while work waits.
#include "transfer/cloudApiSyncCheck.h"

#include "cloudApi.h"
#include "cloudApiTransfer.h"
#include "transfer/cloudApiSyncHashCache.h"
#include "transfer/cloudApiSyncSession.h"
#include "transfer/cloudApiSyncUpload.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneSqlite.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KivraneToken.h"
#include "KivraneUtf8String.h"
#include "KivraneUtils.h"
#include "KorvalinContainers.h"
#include "korvalin.h"
#include "korvalinStatus.h"

// A macro rather than a function, so that __FILE__ and __LINE__ name the place of each call.
#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

namespace {

const uint32_t kMovePauseMs = 10;
const uint32_t kReportPauseMs = 1000;

// Adds atomically but orders nothing else: enough for counters, whose totals the summary reads
// after the threads are joined.
inline void bump(uint32_t &counter, uint32_t by = 1) {
    __atomic_add_fetch(&counter, by, __ATOMIC_RELAXED);
}

// The acquire load pairs with the release store in setDone: a thread that sees the flag set also
// sees what the finished stage wrote before setting it.
inline bool isSet(const uint32_t &flag) {
    return __atomic_load_n(&flag, __ATOMIC_ACQUIRE) != 0;
}

// Marks a stage as ended. The flag is stored before the wake, so a waiter that wakes and looks
// again finds it set.
inline void setDone(UDM_SYNC_CLIENT *client, uint32_t &flag) {
    __atomic_store_n(&flag, 1u, __ATOMIC_RELEASE);
    krvCloudSyncClientWake(client);
}

uint32_t flagsOf(KIV_CONTAINER *entry) {
    return KIV_CONTAINER_GET_UINT(entry, KRV_UDM_SYNC_FILE_FLAGS);
}

void report(UDM_SYNC_CLIENT *client, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Appends to the report file, and does nothing while the session has none. The format attribute on
// the declaration above makes the compiler check the arguments as it does for printf.
void report(UDM_SYNC_CLIENT *client, const char *format, ...) {
    if (!client->reportFile) return;
    va_list args;
    va_start(args, format);
    vfprintf(client->reportFile, format, args);
    va_end(args);
}

// The local path of a checked entry: the parent key of an absolute entry,
// else the local root and the relative path.
std::string checkedPath(UDM_SYNC_CLIENT *client, KIV_CONTAINER *entry) {
    KivraneCStore store;
    if (flagsOf(entry) & KRV_SYNC_FILE_ABSOLUTE) {
        const char *path =
            kivPathNormalize(KIV_CONTAINER_GET_STR(entry, KRV_UDM_SYNC_FILE_PARENT_KEY), &store);
        // A path that cannot be normalised gives an empty text, so the entry still gets its report
        // line.
        return path ? path : "";
    }
    // A std::string must not be built from a null pointer, hence the empty text for a missing
    // root.
    return std::string(client->localRoot ? client->localRoot : "") + "/" +
           krvCloudSyncFileRelativePath(entry);
}

// The statuses of one reported entry, its counters raised.
std::string statuses(UDM_SYNC_CLIENT *client, uint32_t replyFlags, uint32_t entryFlags) {
    // "Not synced" outranks the mismatches: with it set, no mismatch is named or counted. A flag
    // on the reply applies to the whole batch, one on the entry to that entry alone.
    if ((replyFlags | entryFlags) & KRV_SYNC_FILE_NOT_SYNCED) {
        bump(client->notSynced);
        return "notSynced";
    }
    // Ties each flag to its report name and its counter. The order of the rows is the order of the
    // names in the text.
    struct Status {
        uint32_t flag;
        const char *name;
        uint32_t UDM_SYNC_CLIENT::*counter;
    } const kinds[] = {
        {KRV_SYNC_FILE_SIZE_DIFFERS, "sizeMismatch", &UDM_SYNC_CLIENT::sizeMismatch},
        {KRV_SYNC_FILE_TIME_DIFFERS, "modtimeMismatch", &UDM_SYNC_CLIENT::modTimeMismatch},
        {KRV_SYNC_FILE_SHA1_DIFFERS, "HashMismatch", &UDM_SYNC_CLIENT::hashMismatch},
    };
    std::string text;
    // The kinds are not exclusive. An entry with the size and time flags gives
    // "sizeMismatch,modtimeMismatch" and raises both counters, so the mismatch totals can add up
    // to more than the number of files.
    for (const Status &kind : kinds) {
        if (!(entryFlags & kind.flag)) continue;
        text += (text.empty() ? "" : ",") + std::string(kind.name);
        bump(client->*kind.counter);
    }
    if (!text.empty()) return text;
    bump(client->synced);
    return "synced";
}

// One CHECK_LIST exchange of the batch (emptied) and its report lines.
void checkBatch(UDM_SYNC_CLIENT *client, KIV_LIST *batch, uint32_t &number) {
    // The verdict bits: the four that statuses() reads, and NOTHING_TO_DO.
    const uint32_t checkedFlags = KRV_SYNC_FILE_NOTHING_TO_DO | KRV_SYNC_FILE_NOT_SYNCED |
                                  KRV_SYNC_FILE_SIZE_DIFFERS | KRV_SYNC_FILE_TIME_DIFFERS |
                                  KRV_SYNC_FILE_SHA1_DIFFERS;
    // Held from building the request until its reply is in, so that no other holder of the mutex
    // comes between the two.
    pthread_mutex_lock(&client->clientMutex);
    KIV_CONTAINER *request = krvCloudSyncClientRequest(client, UDM_SYNC_OP_CHECK_LIST);
    KIV_CONTAINER *reply =
        krvCloudSyncClientSendList(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, request, batch);
    pthread_mutex_unlock(&client->clientMutex);
    if (request) FREE_RECORD(request);
    // Stays null when there is no reply or its result is not OK. The table and the flags are both
    // taken before the reply record is freed.
    KIV_LIST *answer =
        reply && KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_RESULT) == KRV_CLOUD_STATUS_OK
            ? kivContainerBinaryTableGet(reply, KRV_UDM_SYNC_REQUEST_DATA)
            : nullptr;
    const uint32_t replyFlags = reply ? KIV_CONTAINER_GET_UINT(reply, KRV_UDM_SYNC_REQUEST_FLAGS) : 0;
    if (reply) FREE_RECORD(reply);
    // Only the entries asked about are reported, with the farm's verdict.
    KIV_LIST *own = krvCloudSyncClientOwnEntries(batch, answer, checkedFlags);
    if (answer) kivContainerListDestroy(answer, __FILE__, __LINE__);
    // Emptied whatever the outcome, so a failed exchange is not asked again in the next round. The
    // own entries have to be picked out before this, since they are matched against the batch.
    kivListClear(batch);
    // Popping takes the entry off the list, so each one is freed at the end of its turn and the
    // list is destroyed empty.
    while (auto *entry = static_cast<KIV_CONTAINER *>(own ? kivListPop(own) : nullptr)) {
        const std::string path = checkedPath(client, entry);
        const std::string status = statuses(client, replyFlags, flagsOf(entry));
        if (client->reportForm == KRV_SYNC_CHECK_COMMA) {
            report(client, "%s,%s\n", path.c_str(), status.c_str());
        } else {
            KivraneCStore store;
            const char *size =
                kivNumberGroupText(KIV_CONTAINER_GET_UINT64(entry, KRV_UDM_SYNC_FILE_SIZE), &store);
            // The widths pad and also cut: a path of 130 bytes shows its first 125. The number
            // belongs to the report thread and goes on across batches, so the second batch after
            // one of 40 lines starts at 41.
            report(client, "%-6u %-125.125s %-20.20s   %s\n", ++number, path.c_str(), size ? size : "",
                   status.c_str());
        }
        bump(client->statistics[KRV_SYNC_STAT_CHECKED]);
        struct stat status2;
        // Adds the size on disk at this moment, not the one in the entry; a file that cannot be
        // read by then adds nothing to the total.
        if (kivFileStat(path.c_str(), &status2) == 0) client->reportBytes += uint64_t(status2.st_size);
        FREE_RECORD(entry);
    }
    if (own) kivContainerListDestroy(own, __FILE__, __LINE__);
}

// Three separate looks, not one snapshot: an entry on its way between two queues is in none of
// them. Empty queues therefore mean the end only together with the done flags of the stages.
bool queuesEmpty(UDM_SYNC_CLIENT *client) {
    return kivListCount(client->hashQueue) == 0 && kivListCount(client->checkQueue) == 0 &&
           kivListCount(client->transferQueue) == 0;
}

// The result of the start call is not looked at; the handle begins as 0, and runCheck takes 0 to
// mean that the thread did not start.
pthread_t startJoinable(const char *label, KIV_THREAD_ENTRY entry, void *argument) {
    pthread_t thread = 0;
    kivThreadStartJoinable(label, &thread, nullptr, entry, argument);
    return thread;
}

// The summary of the aligned form.
void summary(UDM_SYNC_CLIENT *client, uint32_t seconds) {
    KivraneCStore store;
    // The grouped texts live in the store above, which lasts until every line is written.
    auto grouped = [&store](uint64_t value) {
        const char *text = kivNumberGroupText(value, &store);
        return text ? text : "";
    };
    report(client, "\n");
    // Counts reported entries only. Of a list with 10 paths, 2 missing and 1 repeated, at most 7
    // can appear here; the others show up under missing and duplicate files.
    report(client, "Number of files   : %u\n", client->statistics[KRV_SYNC_STAT_CHECKED]);
    report(client, "Execute Time      : %u secs\n", seconds);
    report(client, "Synced            : %s\n", grouped(client->synced));
    report(client, "Not synced        : %s\n", grouped(client->notSynced));
    report(client, "Size mismatch     : %s\n", grouped(client->sizeMismatch));
    report(client, "Mod Time mismatch : %s\n", grouped(client->modTimeMismatch));
    report(client, "Hash mismatch     : %s\n", grouped(client->hashMismatch));
    report(client, "Missing files     : %s\n", grouped(client->missing));
    report(client, "Duplicate files   : %s\n", grouped(client->listDuplicates));
    report(client, "Total file size   : %s\n", grouped(client->reportBytes));
    report(client, "\n");
}

// The check against the farm, its report written to `file`; nothing without
// the farm, the database or a reply to INIT.
void runCheck(const char *host, uint16_t port, const char *identifier, const char *path, FILE *file,
              uint32_t form) {
    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(host, port);
    if (!conn || !conn->ssl) {
        krvCloudTransferClose(conn);
        return;
    }
    krvCloudSyncClientDbOpen(0);
    if (!krvCloudSyncClientTable()) {
        krvCloudTransferClose(conn);
        return;
    }
    UDM_SYNC_CLIENT *client = krvCloudSyncClientCreateDetached(identifier, path, conn);
    if (!client) return;
    struct stat status;
    // A regular file is taken as a text list of the files to check, which krvCloudSyncTextListScan
    // reads; a folder is not read this way.
    if (kivFileStat(path, &status) == 0 && S_ISREG(status.st_mode)) {
        kivUtf8String wide(path);
        client->listText = kivFileReadUtf8Wide(wide.wide());
    }
    // Form and file are set before any stage starts, because the report thread reads them without
    // a lock.
    client->reportForm = form;
    client->reportFile = file;
    const int32_t started = kivTimeNowSecs();
    KIV_CONTAINER *init = krvCloudSyncClientRequest(client, UDM_SYNC_OP_INIT);
    // Sent without the client mutex, as no stage is running yet.
    KIV_CONTAINER *reply = krvCloudSyncClientSend(client, KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, init);
    if (init) FREE_RECORD(init);
    if (reply) {
        FREE_RECORD(reply);
        const std::vector<pthread_t> threads = {
            startJoinable("PTHREAD_CAPI_UDM_SYNC_CLIENT_CHECK_SCAN", krvCloudSyncScanThread, client),
            startJoinable("PTHREAD_CAPI_UDM_SYNC_CLIENT_CHECK_CHECK", krvCloudSyncCheckMoveThread, client),
            startJoinable("PTHREAD_CAPI_UDM_SYNC_CLIENT_CHECK_CHECK_2", krvCloudSyncCheckReportThread,
                          client)};
        if (std::any_of(threads.begin(), threads.end(), [](pthread_t t) { return t == 0; })) {
            // A stage that cannot run leaves the others waiting on it: run them here in turn.
            if (!threads[0]) krvCloudSyncScanThread(client);
            // Run here, a stage returns only when it has ended, so the order counts: the move
            // stage waits for scanDone, and the report stage for the checkDone that the move stage
            // sets.
            if (!threads[1]) krvCloudSyncCheckMoveThread(client);
            if (!threads[2]) krvCloudSyncCheckReportThread(client);
        }
        // The joins make the counters final for the summary and must come before the client is
        // freed, since every stage works on it.
        for (pthread_t thread : threads)
            if (thread) pthread_join(thread, nullptr);
        if (form == KRV_SYNC_CHECK_ALIGNED) summary(client, uint32_t(kivTimeNowSecs() - started));
        krvCloudSyncClientComplete(client, 0);
    }
    // The file belongs to krvCloudUdmSyncCheck, which closes it; the session only borrows it.
    client->reportFile = nullptr;
    krvCloudSyncClientFree(client);
}

} // namespace

// Collects the report in a temp file and returns its text in the caller's store. A check that
// could not run, for want of a host, a path or the farm, gives an empty text; null means that the
// store, the temp folder, the name or the file was not to be had.
char *krvCloudUdmSyncCheck(const char *host, uint16_t port, const char *identifier, const char *path,
                           KivraneCStore *store, uint32_t reportForm) {
    if (!store) return nullptr;
    KivraneCStore scratch;
    const char *temp = krvCloudTempPathGet(&scratch);
    const char *name = kivEncryptRandomHex(5, &scratch);
    if (!temp || !name) return nullptr;
    const std::string reportPath = std::string(temp) + "/" + name + ".txt";
    // A new file of the owner's only: an existing file or a link in its place is never written through.
    const int fd = open(reportPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE *file = fdopen(fd, "w");
    // Until fdopen succeeds the descriptor is not tied to a stream, so it is closed and the new
    // file removed by hand.
    if (!file) {
        close(fd);
        unlink(reportPath.c_str());
        return nullptr;
    }
    if (host && path) runCheck(host, port, identifier, path, file, reportForm);
    // Closing writes out what stdio still buffers; read back any earlier, the text could lack its
    // last lines.
    fclose(file);
    char *text = kivFileReadAllStore(reportPath.c_str(), store);
    unlink(reportPath.c_str());
    return text ? text : store->strDup("");
}

// Queues the files named in the list text for hashing and returns how many. Lines that are
// repeated, missing or not accessible are only counted, each in its own counter.
uint32_t krvCloudSyncTextListScan(UDM_SYNC_CLIENT *client) {
    if (!client || !client->listText) return 0;
    std::string text;
    kivUtf16ToUtf8(client->listText, text);
    KivraneCStrList lines;
    // Repeated lines are kept by the list so that the set below meets them and can count them.
    lines.setFlags(KivraneCStrList::ALLOW_DUPLICATES);
    lines.setSeparator("\r\n");
    lines.add(text.c_str());
    kivStringSet seen("\n");
    uint32_t queued = 0;
    for (uint32_t i = 0; i < lines.count(); ++i) {
        const std::string line = lines.item(i);
        // Tested before trimming: only a '#' in the first column makes a comment line.
        if (line.empty() || line[0] == '#') continue;
        // Only the text before the first comma is the path: "/p/a.exr,120" has its comma at index
        // 8 and gives "/p/a.exr". A line of the comma report form can thus serve as list input,
        // while a path that itself holds a comma is cut there.
        std::string field = line.substr(0, line.find(','));
        std::vector<char> work(field.begin(), field.end());
        work.push_back('\0');
        const std::string path = kivStrTrim(work.data());
        // Comes before the file tests, so a missing path listed twice counts once as missing and
        // once as a duplicate.
        if (!seen.add(path)) {
            bump(client->listDuplicates);
            continue;
        }
        struct stat status;
        // A folder counts as missing too, since only files can be checked.
        if (kivFileExists(path.c_str(), 0) != 0 || kivFileStat(path.c_str(), &status) != 0 ||
            S_ISDIR(status.st_mode)) {
            bump(client->missing);
            continue;
        }
        if (kivFileExists(path.c_str(), 4) != 0) {
            bump(client->unaccessible);
            continue;
        }
        KIV_CONTAINER *entry = krvContainerUdmSyncFile();
        // The whole path goes into the parent key; the ABSOLUTE flag set below tells checkedPath
        // to read it from there instead of joining the local root and a relative path.
        kivContainerSetString(entry, KRV_UDM_SYNC_FILE_PARENT_KEY, path.c_str());
        kivContainerSet(entry, KRV_UDM_SYNC_FILE_MOD_TIME, uint32_t(status.st_mtime));
        kivContainerSetUint64(entry, KRV_UDM_SYNC_FILE_SIZE, uint64_t(status.st_size));
        KivraneCStore store;
        kivContainerSetString(entry, KRV_UDM_SYNC_FILE_USER_PATH_SHA1,
                              kivEncryptPathSignature(path.c_str(), &store));
        kivContainerSet(entry, KRV_UDM_SYNC_FILE_FLAGS, KRV_SYNC_FILE_ABSOLUTE);
        // From here the entry belongs to the queue and is not touched again. The wake follows the
        // append, so a woken stage finds the entry.
        kivListAppend(client->hashQueue, entry);
        krvCloudSyncClientWake(client);
        queued += 1;
    }
    return queued;
}

// The stage between the check queue and the transfer queue. Entries marked NOTHING_TO_DO are freed
// here and so get no report line; the others go on to the report thread.
void *krvCloudSyncCheckMoveThread(void *argument) {
    auto *client = static_cast<UDM_SYNC_CLIENT *>(argument);
    for (;;) {
        // Read before the queues are looked at: a wake that arrives between the look and the wait
        // has already changed the count, so it is not slept through.
        const uint64_t seen = krvCloudSyncClientWakeCount(client);
        if (kivListCount(client->hashQueue) == 0 && kivListCount(client->checkQueue) == 0 &&
            isSet(client->scanDone) && isSet(client->hashDone))
            break;
        bool moved = false;
        while (auto *entry = static_cast<KIV_CONTAINER *>(kivListPop(client->checkQueue))) {
            if (flagsOf(entry) & KRV_SYNC_FILE_NOTHING_TO_DO) {
                FREE_RECORD(entry);
            } else {
                kivListAppend(client->transferQueue, entry);
                moved = true;
            }
        }
        // One wake for the whole round, not one for each entry.
        if (moved) krvCloudSyncClientWake(client);
        krvCloudSyncClientWaitWork(client, seen, kMovePauseMs);
    }
    setDone(client, client->checkDone);
    return nullptr;
}

// Gathers entries into batches and has checkBatch ask the farm about them, until the earlier
// stages have ended and the queues are empty.
void *krvCloudSyncCheckReportThread(void *argument) {
    auto *client = static_cast<UDM_SYNC_CLIENT *>(argument);
    // Only the aligned form gets this heading; the comma form holds nothing but entry lines.
    if (client->reportForm == KRV_SYNC_CHECK_ALIGNED)
        report(client, "Local Database Size: %u\n", kivSqliteTableCount(krvCloudSyncClientTable()));
    KIV_LIST *batch = kivContainerListCreate(__FILE__, __LINE__);
    uint32_t number = 0;
    uint64_t roundStart = kivClockMonoMs();
    for (;;) {
        const uint64_t seen = krvCloudSyncClientWakeCount(client);
        // The flags are read before the queues. Once checkDone is seen, the move stage appends
        // nothing more, so a transfer queue found empty afterwards stays empty.
        const bool ended = isSet(client->checkDone) && isSet(client->hashDone);
        if (ended && queuesEmpty(client)) break;
        // A round goes out at once when every stage before it has ended, else
        // at the latest a pause after the last one.
        const uint64_t now = kivClockMonoMs();
        if (!ended && now < roundStart + kReportPauseMs) {
            // Waits to a fixed deadline, so early wakes do not lengthen the round. With a round
            // start of 5000 ms, an entry queued at 5300 goes out at 6000 with whatever joined it,
            // or sooner if the stages end.
            krvCloudSyncClientWaitWorkUntil(client, seen, roundStart + kReportPauseMs);
            continue;
        }
        krvCloudSyncClientListMove(batch, client->transferQueue);
        if (kivListCount(batch)) checkBatch(client, batch, number);
        // Taken after the exchange, so the pause runs from its end however long the farm took to
        // answer.
        roundStart = kivClockMonoMs();
    }
    kivContainerListDestroy(batch, __FILE__, __LINE__);
    return nullptr;
}
