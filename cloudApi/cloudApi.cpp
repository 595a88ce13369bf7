// The client library's process-wide state and its initialisation. The
// folders are replaced, never freed while a reader may hold them: readers get
// copies in their own store.
#include "cloudApi.h"
#include "api/cloudApiUploadManager.h"
#include "api/cloudApiHeartbeat.h"

#include "cloudApiNet.h"
#include "cloudApiOpClient.h"
#include "cloudApiTransfer.h"
#include "cloudApiUtil.h"
#include "transfer/cloudApiUdmClient.h"

#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivranePack.h"
#include "KivraneSqlite.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"

#include <atomic>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// A macro rather than a function, so that __FILE__ and __LINE__ name the place that frees the
// record.
#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

// Counted without the terminator: krvCloudNotifyPost's buffer is one byte larger, so a formatted
// text of 20,000 bytes is cut to 16,383.
const size_t kNotifyTextMax = 16383;

// A later krvCloudInit changes nothing, even with another type; one that runs at the same time
// waits until the first has finished.
std::once_flag initOnce;
std::atomic<int32_t> clientType{0};
std::atomic<int> loginFlag{0};
// Each marker is atomic by itself, not the pair: a reader between the two stores sees the new
// first marker with the old second one.
std::atomic<uint32_t> markers[2] = {};

// The three lists are stored once, under initOnce, so the accessors need no lock. The atomic
// covers the pointer, not the list's contents.
std::atomic<KIV_LIST *> uploadQueue{nullptr};
std::atomic<KIV_LIST *> heartbeatList{nullptr};
std::atomic<KIV_LIST *> notificationQueue{nullptr};
// Unlike the lists, these two go back to null, in krvCloudRecentJobsClose. A pointer loaded
// earlier is of no use after that, so hold apiMutex while using one.
std::atomic<KIV_SQLITE_CTX *> recentJobsDb{nullptr};
std::atomic<KIV_SQLITE_CTX_TABLE *> recentJobsTable{nullptr};

std::mutex tempLock; // guards tempFolder
// Null until a folder is first set, then assigned in place.
std::string *tempFolder = nullptr;

pthread_mutex_t apiMutex =
    PTHREAD_MUTEX_INITIALIZER; // guards the cancellation list's use and the download-client texts
pthread_mutex_t displayListMutex = PTHREAD_MUTEX_INITIALIZER; // guards the pollers' display lists
// The download client's node and folder have a lock of their own: the window
// sets them on every status reply and must not wait for a farm exchange that
// holds the client API mutex.
std::mutex downloadClientLock;
// Both texts are set or both are null, which lets krvCloudDownloadClientGet test the node alone.
std::string *downloadNode = nullptr;   // under downloadClientLock
std::string *downloadFolder = nullptr; // under downloadClientLock

// Appends a notification and lets the oldest go beyond the cap.
void post(KIV_CONTAINER *notification) {
    // Takes over the record: it ends up in the queue or is freed here, so a caller must not touch
    // it after post.
    KIV_LIST *queue = notificationQueue;
    if (!queue) {
        FREE_RECORD(notification);
        return;
    }
    kivListAppend(queue, notification);
    // Appending comes first: with 1,000 queued, the new record makes 1,001 and one pop restores
    // the cap. The loop also removes any excess that other posters have added meanwhile.
    while (kivListCount(queue) > KRV_NOTIFY_KEEP)
        FREE_RECORD(static_cast<KIV_CONTAINER *>(kivListPop(queue)));
}

// Returns a record with time and type filled in, owned by the caller until post, or null when none
// could be made; the callers then drop the notification silently.
KIV_CONTAINER *notification(int type) {
    KIV_CONTAINER *made = krvContainerCloudNotification();
    if (!made) return nullptr;
    kivContainerSet(made, KRV_NOTIFY_TIME, uint32_t(kivTimeNowSecs()));
    kivContainerSet(made, KRV_NOTIFY_TYPE, uint32_t(type));
    return made;
}

// The recent-jobs database, opened under the conditions of krvCloudInit.
void openRecentJobs(void) {
    KivraneCStore store;
    // This runs once at most, from krvCloudInit, so an install folder set later does not open the
    // database.
    if (!krvCloudInstallPathGet(&store) || recentJobsDb) return;
    const char *folder = kivSqliteDataFolder(&store);
    // The folder must exist before the database file can be created in it. Any failure up to the
    // open leaves both pointers null and starts neither thread.
    if (!folder || !kivFolderCreate(folder)) return;
    const char *path = store.format("%s/%s", folder, "client_api.db");
    KIV_SQLITE_CTX *db =
        path ? kivSqliteCtxOpen("SQLITE_CLOUD_API", path, KIV_SQLITE_OPEN_VACUUM | KIV_SQLITE_OPEN_FAST)
             : nullptr;
    if (!db) return;
    KIV_SQLITE_CTX_TABLE *table =
        kivSqliteCtxTableOpen(db, "CLOUD_API_RECENT_JOBS_TABLE", krvContainerCloudJob, 0);
    // Deleting rows of recent jobs queues nothing.
    kivSqliteTableTriggerDrop(table, "delete");
    // The table is stored before the database, so during opening a reader that sees the database
    // also finds its table. Both are in place before the two threads start.
    recentJobsTable = table;
    recentJobsDb = db;
    kivThreadStart("CLOUD_API_CHECK_THREAD", krvCloudCheckThread, nullptr);
    kivThreadStart("CLOUD_API_PURGE_THREAD", krvCloudPurgeThread, nullptr);
}

} // namespace

void krvCloudInit(int32_t type, const char *logFolder) {
    (void)logFolder;
    std::call_once(initOnce, [type] {
        // Stored first, so the steps below can already ask krvCloudClientType.
        clientType = type;
        // The lists are made before any thread below starts, so a thread that asks for one does
        // not come too early.
        uploadQueue = kivContainerListCreate(__FILE__, __LINE__);
        notificationQueue = kivContainerListCreate(__FILE__, __LINE__);
        heartbeatList = kivContainerListCreate(__FILE__, __LINE__);
        // A failed setlocale leaves the locale as it was, so the second call is a real fallback.
        // The locale belongs to the whole process, hence the change before threads are started
        // here.
        if (!setlocale(LC_ALL, "en_US.UTF-8")) setlocale(LC_ALL, "C.UTF-8");
        krvCloudSetConnectTimeout(1);
        // This test and the one for the recent jobs do not overlap: type 1 gets the flag but no
        // database, type 3 the database but no flag, type 2 neither.
        if (type == 1 || type == 4) loginFlag = 1;
        // Formats such as jpg and zip are compressed already, so packing them again would cost
        // time and gain little.
        kivPackSetNoCompressList("exr,gz,jpg,jpeg,rar,zip,bzip,bz2,7z,pack,iso");
        krvCloudUdmInit(type);
        krvCloudTransferInit();
        krvCloudOpClientInit();
        kivEncryptInit(); // before the first thread that draws random numbers
        kivThreadStart("CLOUD_UPLOAD_MANAGER_THREAD", krvCloudUploadManagerThread, nullptr);
        if (type == 0 || type == 3) openRecentJobs();
        kivThreadStart("CLOUD_HEARTBEAT_THREAD", krvCloudHeartbeatThread, nullptr);
    });
}

int32_t krvCloudClientType(void) {
    return clientType;
}

int krvCloudLoginFlag(void) {
    return loginFlag;
}

int krvCloudTempPathSet(const char *folder) {
    if (!folder) return 1;
    {
        // The block ends before the transfer engine is called, so tempLock is not held during that
        // call.
        std::lock_guard<std::mutex> guard(tempLock);
        if (!tempFolder) tempFolder = new std::string;
        *tempFolder = folder;
    }
    krvCloudUdmSetWorkFolder(folder);
    return 1;
}

char *krvCloudTempPathGet(KivraneCStore *store) {
    if (!store) return nullptr;
    std::lock_guard<std::mutex> guard(tempLock);
    // Copied while the lock is held, because a setter may reassign the text as soon as it is
    // released.
    return tempFolder ? store->strDup(tempFolder->c_str()) : nullptr;
}

void krvCloudDownloadClientSet(const char *nodeName, const char *folder) {
    std::lock_guard<std::mutex> guard(downloadClientLock);
    // The old pair goes first, whatever comes in: a node "a" with an empty folder leaves both
    // null. Deleting is possible because readers take their copies under the same lock.
    delete downloadNode;
    delete downloadFolder;
    downloadNode = downloadFolder = nullptr;
    if (nodeName && *nodeName && folder && *folder) {
        downloadNode = new std::string(nodeName);
        downloadFolder = new std::string(folder);
    }
}

int krvCloudDownloadClientGet(KivraneCStore *store, char **nodeName, char **folder) {
    // Cleared before the store is checked, so a return of 0 leaves no stale pointer with the
    // caller.
    if (nodeName) *nodeName = nullptr;
    if (folder) *folder = nullptr;
    if (!store) return 0;
    std::lock_guard<std::mutex> guard(downloadClientLock);
    int set = downloadNode ? 1 : 0;
    // Either output may be left out; the result still tells whether the pair is set.
    if (set && nodeName) *nodeName = store->strDup(downloadNode->c_str());
    if (set && folder) *folder = store->strDup(downloadFolder->c_str());
    return set;
}

void krvCloudStatusMarkersSet(uint32_t first, uint32_t second) {
    markers[0] = first;
    markers[1] = second;
}

uint32_t krvCloudStatusMarker(int which) {
    // An index such as 2 or -1 gives 0, the same as a marker that was not set yet.
    return which == 0 || which == 1 ? markers[which].load() : 0;
}

KIV_LIST *krvCloudUploadQueue(void) {
    return uploadQueue;
}

KIV_LIST *krvCloudHeartbeatList(void) {
    return heartbeatList;
}

KIV_LIST *krvCloudNotificationQueue(void) {
    return notificationQueue;
}

KivraneCStrList *krvCloudCancelList(void) {
    // Made on the first call, even before krvCloudInit, and C++ lets one thread build it while
    // others wait. Its destructor does not run at exit, so threads still running then keep a valid
    // list.
    static KivraneCStrList *list = new KivraneCStrList; // lives as long as the process
    return list;
}

pthread_mutex_t *krvCloudApiMutex(void) {
    return &apiMutex;
}

pthread_mutex_t *krvCloudDisplayListMutex(void) {
    return &displayListMutex;
}

KIV_SQLITE_CTX *krvCloudRecentJobsDb(void) {
    return recentJobsDb;
}

KIV_SQLITE_CTX_TABLE *krvCloudRecentJobsTable(void) {
    return recentJobsTable;
}

void krvCloudRecentJobsClose(void) {
    // The mutex is not recursive, so the caller must not hold it already.
    pthread_mutex_lock(&apiMutex);
    // Both pointers are cleared before the close, so the accessors no longer hand out a database
    // that is being closed.
    recentJobsTable = nullptr;
    KIV_SQLITE_CTX *db = recentJobsDb.exchange(nullptr);
    kivSqliteCtxClose(db);
    pthread_mutex_unlock(&apiMutex);
}

void krvCloudLogLevelSet(int level, int flags) {
    (void)level;
    (void)flags;
}

void krvCloudNotifyPost(int type, const char *subject, uint32_t level, const char *format, ...) {
    if (!subject || !format || !notificationQueue) return;
    // Takes 16 KB of the calling thread's stack, which matters for threads with a small one.
    char text[kNotifyTextMax + 1];
    va_list arguments;
    va_start(arguments, format);
    // Cuts an overlong text to the buffer and still terminates it.
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    KIV_CONTAINER *made = notification(type);
    if (!made) return;
    kivContainerSet(made, KRV_NOTIFY_LEVEL, level);
    kivContainerSetString(made, KRV_NOTIFY_SUBJECT, subject);
    kivContainerSetString(made, KRV_NOTIFY_TEXT, text);
    post(made);
}

void krvCloudNotifyJobSubmitted(const char *jobId) {
    if (!notificationQueue) return;
    KIV_CONTAINER *made = notification(5);
    if (!made) return;
    kivContainerSetString(made, KRV_NOTIFY_JOB_ID, jobId);
    post(made);
}

void krvCloudNotifyTransfer(int type, const char *jobText, const char *target, uint32_t flags,
                            const char *text) {
    if (!notificationQueue) return;
    KIV_CONTAINER *made = notification(type);
    if (!made) return;
    if (jobText) {
        kivContainerSetString(made, KRV_NOTIFY_JOB_ID, jobText);
        kivContainerSetString(made, KRV_NOTIFY_JOB_TEXT, jobText);
    }
    if (target) kivContainerSetString(made, KRV_NOTIFY_TARGET, target);
    // The flags share the field in which krvCloudNotifyPost puts its level, so a reader must know
    // the kind of notification before interpreting it.
    kivContainerSet(made, KRV_NOTIFY_LEVEL, flags);
    if (text) kivContainerSetString(made, KRV_NOTIFY_TEXT, text);
    post(made);
}

void krvCloudNotifyType4(void) {
    if (!notificationQueue) return;
    if (KIV_CONTAINER *made = notification(4)) post(made);
}

void krvCloudNotifyRenderQueue(const char *qid, const char *jobId) {
    if (!notificationQueue) return;
    KIV_CONTAINER *made = notification(9);
    if (!made) return;
    // Here the job-id field holds the queue id; the job's own id goes into field 0x70008 below.
    kivContainerSetString(made, KRV_NOTIFY_JOB_ID, qid);
    kivContainerSetString(made, KRV_NOTIFY_TEXT, "Render Queue");
    kivContainerSet(made, 0x10006, 0);
    kivContainerSetString(made, KRV_NOTIFY_SUBJECT, "Upload completed successfully. Adding to render queue");
    kivContainerSetString(made, 0x70008, jobId);
    post(made);
}
