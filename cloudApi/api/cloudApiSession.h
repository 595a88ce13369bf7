// The farm session: the login (message 236, with the directory-account steps
// that create the farm account (242) or bring its password up to date (306)),
// the registrations that follow a successful login (tickles, job-queue
// poller, heartbeat entry, event channel), the status poll (247), the local
// render node's lock (550) and the logout (353).
//
// The password as typed travels nowhere: the login takes it out of the login
// record before anything is sent and keeps it only in memory, for the
// directory bind of that one call; the farm gets only its MD5 digest.
//
// Statuses are KRV_CLOUD_STATUS values; a record returned belongs to the
// caller (kivContainerFree). Every call opens its own connection except the
// ones that take the caller's; those hold the connection's lock for the whole
// exchange.
#pragma once

#include <cstdint>

#include "KivraneOpenSSL.h"

class KivraneCStore;
class KivraneCStrList;
struct KIV_CONTAINER;
struct KIV_LIST;

// ---- Login -------------------------------------------------------------------

// Logs in with a CLOUD_LOGIN the caller filled (host, port, studio, user name,
// computer name, typed password, its upper-case MD5 digest, locale). Adds the
// versions, client type, build 149, the temp folder's free bytes, 1 in
// KRV_CLOUD_LOGIN_ONE and the flag bits (0x10 on the process's first call
// only, 0x4 with the login flag, 0x1000 on a first attempt). The typed
// password is taken out of the record at once: whatever the outcome, the
// caller's record no longer holds it. For a directory account
// the user is looked up in the directory the reply names (bind and search
// with the user name); status 138 then creates the farm account and logs in
// again, a digest that differs from the farm's updates the farm's password.
//
// Returns the reply (null when none was read or without a record); *status
// (3 until a reply came) and *arg2 get the reply's arguments. With status 1,
// or 141 (logged in, an update offered), the farm is registered for tickles
// and the connection goes to *kept when asked for (else it is closed); with
// any other status it is closed.
KIV_CONTAINER *krvCloudLogin(KIV_CONTAINER *login, int *status, int *arg2, KIV_SSL **kept);
// Disconnects the kept login connection; null does nothing.
void krvCloudLoginConnectionClose(KIV_SSL *ssl);

// ---- Registrations after a login ------------------------------------------

// One registered session of the job-queue poller; made by
// krvCloudJobQueueStart, listed for the life of the process, never freed.
struct CLOUD_JOB_QUEUE_POLLER {
    char *host;
    uint32_t port;
    char *cid; // as the caller passed it
    char *zrp;
    char *lease;
    KIV_LIST *jobs;        // CLOUD_JOB containers, owned
    KIV_LIST *slices;      // slice containers of all its jobs, owned
    KIV_LIST *displayJobs; // the same job containers as jobs, not owned; changed under the display-list mutex
    KivraneCStrList *ids;  // queue ids, separator ","
    int32_t startupChecked;
    int32_t submittedJobs;
    uint32_t lastListTime; // seconds
};

// Registers the connection's server for tickles, then, unless a poller for
// this farm host and port, CID and ZRP id (texts in any letter case) is listed
// or a text is missing, lists a new poller (client types 0, 1, 3, 4 and 5
// only). The listed or new poller becomes the current session's.
void krvCloudJobQueueStart(KIV_SSL *ssl, const char *cid, const char *zrp, const char *lease);
// The job pollers list (no free callback); null before the first registration.
KIV_LIST *krvCloudJobPollers(void);
// The current session's poller when its CID matches and, when a ZRP id is
// given, its ZRP id too (both any letter case); else the first such poller
// listed (of an earlier login); null without a CID or a match.
CLOUD_JOB_QUEUE_POLLER *krvCloudJobQueueFind(const char *cid, const char *zrp);

// Appends a CLOUD_HEARTBEAT for the session to the heartbeat list, unless a
// text is missing or an entry with this ZRP id (any letter case) is listed.
void krvCloudHeartbeatAdd(const char *host, int port, const char *cid, const char *zrp, const char *lease);

// One event channel to run: copies of the arguments of krvCloudSseListenerStart.
typedef void (*KRV_SSE_CALLBACK)(KIV_CONTAINER *message, void *userData);
struct KRV_SSE_LISTENER {
    int32_t channelType;
    char *sessionKey; // the ZRP id
    char *host;
    int32_t port;
    KRV_SSE_CALLBACK onContainer;
    KRV_SSE_CALLBACK onJson;
    void *userData;
};
// Records an event channel for the session and starts its thread
// (krvCloudSseListenerThread on the record's copies); nothing without ZRP id
// or host or with port 0.
void krvCloudSseListenerStart(int channelType, const char *zrp, const char *host, int port,
                              KRV_SSE_CALLBACK onContainer, KRV_SSE_CALLBACK onJson, void *userData);
// The recorded channels, oldest first; the records live as long as the process.
uint32_t krvCloudSseListenerCount(void);
const KRV_SSE_LISTENER *krvCloudSseListener(uint32_t index);

// ---- Status poll, node lock, logout ------------------------------------------

// The status poll: the CLOUD_QUEUE_QUERY (CID, ZRP id, lease id, flags) goes
// out as message 247 on a new connection with the client type added; the
// reply's two markers are kept (krvCloudStatusMarker). The reply or null;
// *status is 1 unless a reply carried another.
KIV_CONTAINER *krvCloudQueueListForUser(const char *host, int port, KIV_CONTAINER *query, int *status,
                                        int *arg2);
// The same exchange on an open connection, under its lock.
KIV_CONTAINER *krvCloudQueueListForUserSend(KIV_SSL *ssl, KIV_CONTAINER *query, int *status, int *arg2);

// Tells the farm whether this computer's render node is locked: the JSON text
// of krvCloudNodeLockText in a CLOUD_REQUEST, message 550. Reports nothing.
void krvCloudUserNodeLock(const char *host, int port, const char *zrp, int state);
// {"hostname": <this computer>, "platform": 1, "state": <state != 0>, "userId": <zrp>}, indent 4.
char *krvCloudNodeLockText(const char *zrp, int state, KivraneCStore *store);

// Logs the session out: a CLOUD_LOGIN with CID and ZRP id, message 353. Reports nothing.
void krvCloudLogout(const char *host, int port, const char *cid, const char *zrp);
