// The client library's process-wide state: the client type and login flag,
// the temp and download-client folders, the upload queue, heartbeat list and
// notification queue, the local cancellation list, the two shared mutexes and
// the recent-jobs database, with krvCloudInit that builds them and starts the
// library's parts. The lists are never destroyed while the process runs, so a
// pointer to one stays valid. Posting a notification never blocks on anything
// but the queue's own short lock and never fails visibly.
#pragma once

#include <cstdint>
#include <pthread.h>

class KivraneCStore;
class KivraneCStrList;
struct KIV_LIST;
struct KIV_SQLITE_CTX;
struct KIV_SQLITE_CTX_TABLE;

// Notifications kept at most; posting beyond drops the oldest.
constexpr uint32_t KRV_NOTIFY_KEEP = 1000;

// Builds the state in this order: client type; upload queue, notification
// queue and heartbeat list; the C locale "en_US.UTF-8" ("C.UTF-8" when that
// one is missing); the non-blocking connect mode; the login flag (types 1 and
// 4); the packer's stored extensions; the transfer engine, the transfer
// connections' upkeep and the operation client; and, for types 0 and 3 when
// the install folder is already set, the recent-jobs database "client_api.db"
// in the per-user database folder with its table's delete trigger dropped and
// its one-shot check and purge threads started; last the heartbeat thread.
// Runs once per process; the log folder is not used.
void krvCloudInit(int32_t clientType, const char *logFolder);

// The client type (0 before krvCloudInit) and the login flag (types 1 and 4).
int32_t krvCloudClientType(void);
int krvCloudLoginFlag(void);

// Keeps a copy of the temp folder and hands it to the transfer engine as its
// work folder; a null folder keeps the old one. Always 1.
int krvCloudTempPathSet(const char *folder);
// The temp folder copied into the store; null when none is set or without a store.
char *krvCloudTempPathGet(KivraneCStore *store);

// Under the client API mutex: both texts are kept when both are non-empty,
// otherwise both are cleared.
void krvCloudDownloadClientSet(const char *nodeName, const char *folder);
// Copies of both texts in the store; 0 (and nulls) while they are cleared.
int krvCloudDownloadClientGet(KivraneCStore *store, char **nodeName, char **folder);

// The status poll's two markers (reply fields 0x10031 and 0x10032).
void krvCloudStatusMarkersSet(uint32_t first, uint32_t second);
uint32_t krvCloudStatusMarker(int which);

// The lists; null before krvCloudInit (or when one could not be made).
KIV_LIST *krvCloudUploadQueue(void);
KIV_LIST *krvCloudHeartbeatList(void);
KIV_LIST *krvCloudNotificationQueue(void);
// Queue ids cancelled here (separator ",", no duplicates); exists from the first use on.
KivraneCStrList *krvCloudCancelList(void);
// Serialises the cancellation list and guards the download-client texts; taken before the display-list mutex.
pthread_mutex_t *krvCloudApiMutex(void);
// Serialises the job pollers' display lists against their snapshots.
pthread_mutex_t *krvCloudDisplayListMutex(void);
// The recent-jobs database and its table; null while closed.
KIV_SQLITE_CTX *krvCloudRecentJobsDb(void);
KIV_SQLITE_CTX_TABLE *krvCloudRecentJobsTable(void);
// Writes the recent-jobs table's pending changes and closes its database, under
// the client API mutex (which the table's writers hold); both stay null from then on.
void krvCloudRecentJobsClose(void);

// Without effect: the library keeps no log of its own.
void krvCloudLogLevelSet(int level, int flags);

// Posts a CLOUD_NOTIFICATION {time, type, level, subject, text of at most
// 16,383 characters}; a call without subject or format does nothing.
void krvCloudNotifyPost(int type, const char *subject, uint32_t level, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// A notification of type 5 for the job.
void krvCloudNotifyJobSubmitted(const char *jobId);
// A notification of type 4.
void krvCloudNotifyType4(void);
// A notification of type 9: the job's project is up and the job goes to the render queue.
void krvCloudNotifyRenderQueue(const char *qid, const char *jobId);
// A transfer's notification: the job id or slice name (in both job-id fields),
// the target, the flags word and the text; nulls leave their fields out.
void krvCloudNotifyTransfer(int type, const char *jobText, const char *target, uint32_t flags,
                            const char *text);
