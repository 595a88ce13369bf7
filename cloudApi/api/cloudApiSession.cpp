// The farm session. The typed password is taken out of the login record
// before the first byte goes out and lives only in this call's memory, wiped
// on every way out; registrations test for an existing entry and append in
// one step, so two logins racing for the same session register it once.
#include "api/cloudApiSession.h"

#include "cloudApi.h"
#include "api/cloudApiEventChannel.h"
#include "api/cloudApiJobPoller.h"
#include "cloudApiRequests.h"
#include "cloudApiNet.h"
#include "cloudApiTransfer.h"
#include "cloudApiUtil.h"

#include "KivraneAdUser.h"
#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneJson.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneSystem.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Logs a client in to the farm, registers the session's background work, and later polls its
// status, reports the node lock and logs out. krvCloudLogin opens a connection, sends the login
// record and, when the reply carries the directory flag, runs directorySteps before it keeps or
// closes that connection. A kept connection can then go to krvCloudJobQueueStart, which lists one
// poller per farm, CID and ZRP id. Heartbeat entries and event channels are registered by separate
// calls. The poller list, the heartbeat append and the listener vector share registrationLock,
// while the atomic pointers let readers fetch the poller list and the current poller without it.
#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

const uint32_t kBuildNumber = 149;

// Set by the first krvCloudLogin call that has a record, even if that call then fails to connect;
// the atomic exchange there lets one thread at most see it still false.
std::atomic<bool> loginCalled{false};

// Guards the test-and-append of every registration below (pollers, heartbeat
// entries, event channels) and the poller list's creation.
std::mutex registrationLock;
std::atomic<KIV_LIST *> pollers{nullptr};
// The poller of the latest registration: the session the windows show. A
// poller of an earlier login (another farm with the same CID) keeps polling.
std::atomic<CLOUD_JOB_QUEUE_POLLER *> currentPoller{nullptr};
// Under registrationLock; the records live as long as the process.
std::vector<KRV_SSE_LISTENER *> *listeners = new std::vector<KRV_SSE_LISTENER *>;

// The password as typed, for this call only; wiped when it goes.
class TypedPassword {
  public:
    // Takes the password out of the record in the constructor, so the record is already clear
    // before the login does anything else. A record without a typed password leaves the text
    // empty.
    explicit TypedPassword(KIV_CONTAINER *login) {
        const char *typed = KIV_CONTAINER_GET_STR(login, KRV_CLOUD_LOGIN_TYPED_PASSWORD);
        if (typed) text_ = typed;
        // The record's copy is wiped before it is freed, as is ours when it goes.
        kivContainerWipe(login, KRV_CLOUD_LOGIN_TYPED_PASSWORD);
    }
    ~TypedPassword() { OPENSSL_cleanse(text_.data(), text_.size()); }
    // A copy would put the password in a second buffer with a lifetime of its own, so the object
    // can only be passed on by reference through text().
    TypedPassword(const TypedPassword &) = delete;
    TypedPassword &operator=(const TypedPassword &) = delete;
    const std::string &text() const { return text_; }

  private:
    std::string text_;
};

// Adapts the one-pointer thread entry to the listener call. It reads the record without
// registrationLock, which works because the fields are filled in before the thread starts and not
// changed here afterwards.
void *listenerThread(void *argument) {
    const auto *listener = static_cast<const KRV_SSE_LISTENER *>(argument);
    krvCloudSseListenerThread(listener->channelType, listener->sessionKey, listener->host, listener->port,
                              listener->onContainer, listener->onJson, listener->userData);
    return nullptr;
}

char *copyOf(const char *text) {
    return KIV_STRDUP(text);
}

// Gives 0 when there is no temp folder path, so a 0 sent to the farm can mean an unknown amount as
// well as a full disk.
uint64_t tempFreeBytes() {
    KivraneCStore store;
    const char *temp = krvCloudTempPathGet(&store);
    return temp ? kivDiskFreeBytes(temp) : 0;
}

// Looks the user up in the directory the reply names, binding and searching
// with the user name; null when there is no single match or the bind fails.
KIV_AD_USER *directoryUser(KIV_CONTAINER *reply, KIV_CONTAINER *login, const std::string &typed) {
    KivraneCStore store;
    const char *server = KIV_CONTAINER_GET_STR(reply, KRV_CLOUD_LOGIN_DIRECTORY_SERVER);
    const char *user = KIV_CONTAINER_GET_STR(login, KRV_CLOUD_LOGIN_USER_NAME);
    const char16_t *wideServer = server ? store.utf8ToWide(server) : nullptr;
    const char16_t *wideUser = user ? store.utf8ToWide(user) : nullptr;
    char16_t *widePassword = store.utf8ToWide(typed.c_str());
    // The lookup runs only if the server name, the user name and the password all exist in wide
    // form; otherwise the result is null, which directorySteps reports as invalid directory
    // credentials.
    KIV_AD_USER *found =
        wideServer && wideUser && widePassword
            ? kivAdUserLookup(wideServer, wideUser, widePassword, u"sAMAccountName", wideUser)
            : nullptr;
    // The wide copy is a second plain-text password outside TypedPassword, so it needs its own
    // wipe before the function returns. The length is in 16-bit units: 8 units make 16 bytes to
    // clear.
    if (widePassword)
        OPENSSL_cleanse(widePassword, std::char_traits<char16_t>::length(widePassword) * sizeof(char16_t));
    return found;
}

// Message 242: the farm account of a directory user the farm does not know yet.
KRV_CLOUD_STATUS createAccount(const std::string &host, uint16_t port, KIV_CONTAINER *reply,
                               KIV_CONTAINER *login, KIV_AD_USER *user) {
    KIV_CONTAINER *account = krvContainerRenderAccount();
    if (!account) return KRV_CLOUD_STATUS_NO_CONNECTION;
    KivraneCStore store;
    kivContainerSetString(account, KRV_RENDER_ACCOUNT_ZRP, "");
    // The CID and the assigned lease come from the farm's reply, the user name and digest from the
    // login record, and the full name and mail from the directory entry.
    kivContainerSetString(account, KRV_RENDER_ACCOUNT_CID, KIV_CONTAINER_GET_STR(reply, KRV_CLOUD_LOGIN_CID));
    kivContainerSetString(account, KRV_RENDER_ACCOUNT_ASSIGNED_LID,
                          KIV_CONTAINER_GET_STR(reply, KRV_CLOUD_LOGIN_ASSIGNED_LEASE));
    kivContainerSetString(account, KRV_RENDER_ACCOUNT_USER_NAME,
                          KIV_CONTAINER_GET_STR(login, KRV_CLOUD_LOGIN_USER_NAME));
    kivContainerSetString(account, KRV_RENDER_ACCOUNT_MD5_PASSWORD,
                          KIV_CONTAINER_GET_STR(login, KRV_CLOUD_LOGIN_PASSWORD_MD5));
    kivContainerSetString(account, KRV_RENDER_ACCOUNT_FULL_NAME, store.wideToUtf8(user->displayName));
    kivContainerSetString(account, KRV_RENDER_ACCOUNT_EMAIL, store.wideToUtf8(user->mail));
    KRV_CLOUD_STATUS status =
        krvCloudRequestExchange(host.c_str(), port, KORVALIN_MSG_TYPE_CLOUD_ZRP_ADD, account);
    // The digest is wiped while the record still exists, whatever status the exchange gave; after
    // the free the field could no longer be reached.
    kivContainerWipe(account, KRV_RENDER_ACCOUNT_MD5_PASSWORD);
    FREE_RECORD(account);
    return status;
}

// Message 306: the farm's copy of a password the user changed in the directory.
KRV_CLOUD_STATUS updatePassword(const std::string &host, uint16_t port, KIV_CONTAINER *reply,
                                const char *digest) {
    KIV_CONTAINER *account = krvContainerRenderAccount();
    if (!account) return KRV_CLOUD_STATUS_NO_CONNECTION;
    kivContainerSetString(account, KRV_RENDER_ACCOUNT_CID, KIV_CONTAINER_GET_STR(reply, KRV_CLOUD_LOGIN_CID));
    kivContainerSetString(account, KRV_RENDER_ACCOUNT_ZRP, KIV_CONTAINER_GET_STR(reply, KRV_CLOUD_LOGIN_ZRP));
    kivContainerSetString(account, KRV_RENDER_ACCOUNT_USER_NAME,
                          KIV_CONTAINER_GET_STR(reply, KRV_CLOUD_LOGIN_USER_NAME));
    // The digest from the farm's reply goes in as the current password and the digest of the typed
    // one as the new password. Swapping the two would ask for the change in the wrong direction.
    kivContainerSetString(account, KRV_RENDER_ACCOUNT_CURRENT_PWD_MD5,
                          KIV_CONTAINER_GET_STR(reply, KRV_CLOUD_LOGIN_PASSWORD_MD5));
    kivContainerSetString(account, KRV_RENDER_ACCOUNT_MD5_PASSWORD, digest);
    KRV_CLOUD_STATUS status =
        krvCloudRequestExchange(host.c_str(), port, KORVALIN_MSG_TYPE_CLOUD_CHANGE_PASSWORD, account);
    kivContainerWipe(account, KRV_RENDER_ACCOUNT_CURRENT_PWD_MD5);
    kivContainerWipe(account, KRV_RENDER_ACCOUNT_MD5_PASSWORD);
    FREE_RECORD(account);
    return status;
}

// Sends the login record as message 236 on the login connection.
KIV_CONTAINER *sendLogin(KIV_SSL *ssl, KIV_CONTAINER *login, int *status, int *arg2) {
    // Starts at status 3, so an exchange that brings no reply reads as no connection rather than
    // as success.
    int32_t first = KRV_CLOUD_STATUS_NO_CONNECTION, second = 0;
    KIV_CONTAINER *reply = krvCloudSendMsgReply(ssl, KORVALIN_MSG_TYPE_CLOUD_CONNECT, &first, &second, login);
    *status = first;
    if (arg2) *arg2 = second;
    return reply;
}

// The directory steps of a directory account's login; the status and reply
// they leave are the login's.
KIV_CONTAINER *directorySteps(KIV_SSL *ssl, const std::string &host, uint16_t port, KIV_CONTAINER *login,
                              KIV_CONTAINER *reply, const std::string &typed, int *status, int *arg2) {
    // The bind with the typed password comes before both branches, so no farm account is created
    // and no farm password changed for a user the directory did not confirm.
    KIV_AD_USER *user = directoryUser(reply, login, typed);
    if (!user) {
        *status = KRV_CLOUD_STATUS_ACTIVE_DIRECTORY_INVALID_CREDS;
        return reply;
    }
    // Two cases follow a successful lookup. Status 138 means the farm lacks the account, so it is
    // created and the login repeated; any other status leads to the digest comparison.
    if (*status == KRV_CLOUD_STATUS_ACTIVE_DIRECTORY_NEED_ACCOUNT) {
        *status = createAccount(host, port, reply, login, user);
        // If the account could not be created, its status becomes the login's status and the first
        // reply is still returned to the caller.
        if (*status == KRV_CLOUD_STATUS_OK) {
            // The second login brings its own reply, so the first must be freed before the pointer
            // is replaced. The first-attempt flag is cleared before the record goes out again on
            // the same connection.
            FREE_RECORD(reply);
            kivContainerFlagClear2(login, KRV_CLOUD_LOGIN_FLAGS, KRV_LOGIN_FLAG_FIRST_ATTEMPT);
            reply = sendLogin(ssl, login, status, arg2);
        }
    } else {
        // An MD5 digest is 16 bytes, so its hex text takes 32 characters plus the terminator. The
        // comparison ignores letter case because the same digest may be written as "5D41..." or
        // "5d41...". Equal digests leave the farm's status as it was; different ones replace it
        // with the result of message 306.
        char digest[33];
        if (kivEncryptMd5Hex(typed.data(), typed.size(), digest, sizeof digest) &&
            strcasecmp(digest, kivContainerText(reply, KRV_CLOUD_LOGIN_PASSWORD_MD5).c_str()) != 0)
            *status = updatePassword(host, port, reply, digest);
        OPENSSL_cleanse(digest, sizeof digest);
    }
    KIV_FREE(user);
    return reply;
}

} // namespace

// ---- Login -------------------------------------------------------------------

KIV_CONTAINER *krvCloudLogin(KIV_CONTAINER *login, int *status, int *arg2, KIV_SSL **kept) {
    // Without a record nothing is touched, neither *status nor *kept, and the first-of-process
    // mark is not used up.
    if (!login) return nullptr;
    TypedPassword typed(login);
    if (!loginCalled.exchange(true))
        kivContainerFlagSet2(login, KRV_CLOUD_LOGIN_FLAGS, KRV_LOGIN_FLAG_FIRST_OF_PROCESS);
    // Both outputs get their failure values before the first early return, so a caller sees a null
    // connection and status 3 when the host is missing or the connection fails.
    if (kept) *kept = nullptr;
    int result = KRV_CLOUD_STATUS_NO_CONNECTION;
    if (status) *status = result;
    if (krvCloudLoginFlag()) kivContainerFlagSet2(login, KRV_CLOUD_LOGIN_FLAGS, KRV_LOGIN_FLAG_CLIENT_LOGIN);

    const std::string host = kivContainerText(login, KRV_CLOUD_LOGIN_HOST);
    const uint16_t port = uint16_t(KIV_CONTAINER_GET_UINT(login, KRV_CLOUD_LOGIN_PORT));
    KIV_SSL *ssl = host.empty() ? nullptr : krvCloudConnect(host.c_str(), port, 0);
    if (!ssl) return nullptr;
    // The owner of the login's worker may end it while the farm is silent.
    if (!krvCloudRequestScopeAdd(ssl)) {
        // A refused scope registration ends the login before anything is sent; the connection is
        // still owned here and has to be closed.
        krvCloudDisconnect(ssl);
        return nullptr;
    }

    kivContainerSetString(login, KRV_CLOUD_LOGIN_INTERFACE_VERSION, krvCloudInterfaceVersion());
    kivContainerSetString(login, KRV_CLOUD_LOGIN_CLIENT_VERSION, krvCloudClientVersion());
    kivContainerSet(login, KRV_CLOUD_LOGIN_CLIENT_TYPE, uint32_t(krvCloudClientType()));
    kivContainerSet(login, KRV_CLOUD_LOGIN_BUILD, kBuildNumber);
    kivContainerSetUint64(login, KRV_CLOUD_LOGIN_TEMP_FREE_BYTES, tempFreeBytes());
    kivContainerSet(login, KRV_CLOUD_LOGIN_ONE, 1);
    // Marks this as the first attempt; directorySteps clears the flag again before it repeats the
    // login with the same record.
    kivContainerFlagSet2(login, KRV_CLOUD_LOGIN_FLAGS, KRV_LOGIN_FLAG_FIRST_ATTEMPT);

    KIV_CONTAINER *reply = sendLogin(ssl, login, &result, arg2);
    // The reply decides whether this is a directory account. The steps may replace the reply, the
    // status and *arg2, so the caller sees the outcome of the last exchange.
    if (reply && kivContainerIsFlagSet2(reply, KRV_CLOUD_LOGIN_FLAGS, KRV_LOGIN_FLAG_DIRECTORY))
        reply = directorySteps(ssl, host, port, login, reply, typed.text(), &result, arg2);
    // The connection leaves the request scope before it is handed over or closed, so that ending
    // the worker later cannot act on a connection this call no longer owns.
    krvCloudRequestScopeRemove(ssl);
    if (status) *status = result;

    // An offered update is a login the user may still accept.
    if (result == KRV_CLOUD_STATUS_OK || result == KRV_CLOUD_STATUS_SOFTWARE_UPDATE_OPTION) {
        krvCloudTickleAdd(host.c_str(), port);
        // Exactly one side ends up owning the connection: the caller if it passed kept, otherwise
        // this function, which closes it at once.
        if (kept)
            *kept = ssl;
        else
            krvCloudDisconnect(ssl);
    } else {
        krvCloudDisconnect(ssl);
    }
    // The reply is returned on a refused login too, so the caller must check the status and not
    // just the pointer, and must free the reply in both cases.
    return reply;
}

void krvCloudLoginConnectionClose(KIV_SSL *ssl) {
    if (ssl) krvCloudDisconnect(ssl);
}

// ---- Registrations -----------------------------------------------------------

namespace {

// A null ZRP id matches every session of the CID; the CID itself must not be null here, which both
// callers check first.
bool pollerMatches(const CLOUD_JOB_QUEUE_POLLER *poller, const char *cid, const char *zrp) {
    return strcasecmp(poller->cid, cid) == 0 && (!zrp || strcasecmp(poller->zrp, zrp) == 0);
}

// The first listed poller of the CID (and ZRP id when given), of that farm
// host and port when a host is given; null without a CID or a match.
CLOUD_JOB_QUEUE_POLLER *pollerAt(const char *host, uint32_t port, const char *cid, const char *zrp) {
    // The atomic pointer is read once, so the null test, the lock and the walk all use the same
    // list.
    KIV_LIST *list = pollers;
    if (!cid || !list || !kivListLock(list)) return nullptr;
    CLOUD_JOB_QUEUE_POLLER *found = nullptr;
    KIV_NODE *cursor = nullptr;
    while (auto *poller = static_cast<CLOUD_JOB_QUEUE_POLLER *>(kivListNext(list, &cursor))) {
        // The port counts only together with a host. If farms A and B both have a poller for one
        // CID, a search without a host returns whichever was listed first, while a search for B's
        // host and port returns B's.
        if (pollerMatches(poller, cid, zrp) &&
            (!host || (poller->port == port && strcasecmp(poller->host, host) == 0))) {
            found = poller;
            break;
        }
    }
    kivListUnlock(list);
    return found;
}

} // namespace

void krvCloudJobQueueStart(KIV_SSL *ssl, const char *cid, const char *zrp, const char *lease) {
    const char *host = kivSslGetHost(ssl);
    const uint16_t port = kivSslGetPort(ssl);
    // The tickle registration comes before the checks below, so a client type that gets no poller,
    // such as 2, still registers its farm.
    if (host) krvCloudTickleAdd(host, port);
    if (!host || !cid || !zrp || !lease) return;
    const int32_t type = krvCloudClientType();
    if (type < 0 || type == 2 || type > 5) return;
    // Held from the search to the append. If it were released in between, two logins could both
    // find nothing and start two pollers for one session.
    std::lock_guard<std::mutex> guard(registrationLock);
    if (CLOUD_JOB_QUEUE_POLLER *known = pollerAt(host, port, cid, zrp)) {
        // A repeated login makes the listed poller current again, without a second record or
        // thread.
        currentPoller = known;
        return;
    }
    if (!pollers) pollers = kivListCreate(nullptr);
    if (!pollers) return;
    auto *poller = static_cast<CLOUD_JOB_QUEUE_POLLER *>(KIV_MALLOC(sizeof(CLOUD_JOB_QUEUE_POLLER)));
    if (!poller) return;
    // Clears the fields not assigned below, so the poller starts with startupChecked,
    // submittedJobs and lastListTime at 0.
    memset(poller, 0, sizeof *poller);
    poller->host = copyOf(host);
    poller->port = port;
    poller->cid = copyOf(cid);
    poller->zrp = copyOf(zrp);
    poller->lease = copyOf(lease);
    poller->jobs = kivContainerListCreate(__FILE__, __LINE__);
    poller->slices = kivContainerListCreate(__FILE__, __LINE__);
    // A plain list without a free callback, because it points to the same job containers as jobs;
    // freeing them from both lists would free them twice.
    poller->displayJobs = kivListCreate(nullptr);
    poller->ids = new KivraneCStrList;
    kivListAppend(pollers, poller);
    currentPoller = poller;
    // The thread starts last, when all fields are set and the poller is listed and current, so it
    // does not meet a half-built record.
    krvCloudJobQueueThreadStart(poller);
}

KIV_LIST *krvCloudJobPollers(void) {
    return pollers;
}

CLOUD_JOB_QUEUE_POLLER *krvCloudJobQueueFind(const char *cid, const char *zrp) {
    // The current session's poller before those of earlier logins with the same CID.
    CLOUD_JOB_QUEUE_POLLER *current = currentPoller;
    // The pointer is read once into current, so the match and the returned value concern the same
    // poller even if another login changes it meanwhile.
    if (cid && current && pollerMatches(current, cid, zrp)) return current;
    return pollerAt(nullptr, 0, cid, zrp);
}

void krvCloudHeartbeatAdd(const char *host, int port, const char *cid, const char *zrp, const char *lease) {
    KIV_LIST *list = krvCloudHeartbeatList();
    if (!host || !cid || !zrp || !lease || !list) return;
    std::lock_guard<std::mutex> guard(registrationLock);
    // The ZRP id alone is the key: host, port and CID are not compared, so an id already listed
    // for one farm gets no second entry for another.
    if (kivContainerListFindStr(list, KRV_CLOUD_HEARTBEAT_ZRP, zrp, 0)) return;
    KIV_CONTAINER *entry = krvContainerCloudHeartbeat();
    if (!entry) return;
    kivContainerSetString(entry, KRV_CLOUD_HEARTBEAT_HOST, host);
    kivContainerSet(entry, KRV_CLOUD_HEARTBEAT_PORT, uint32_t(port));
    kivContainerSetString(entry, KRV_CLOUD_HEARTBEAT_CID, cid);
    kivContainerSetString(entry, KRV_CLOUD_HEARTBEAT_ZRP, zrp);
    kivContainerSetString(entry, KRV_CLOUD_HEARTBEAT_LID, lease);
    kivContainerSet(entry, KRV_CLOUD_HEARTBEAT_TIME, uint32_t(kivTimeNowSecs()));
    kivContainerSetUint64(entry, KRV_CLOUD_HEARTBEAT_TEMP_FREE_BYTES, tempFreeBytes());
    kivListAppend(list, entry);
}

// Each accepted call makes a record and a thread of its own. No search for an equal channel takes
// place, so calling twice with the same arguments runs two listeners.
void krvCloudSseListenerStart(int channelType, const char *zrp, const char *host, int port,
                              KRV_SSE_CALLBACK onContainer, KRV_SSE_CALLBACK onJson, void *userData) {
    if (!zrp || !host || port == 0) return;
    auto *listener = static_cast<KRV_SSE_LISTENER *>(KIV_MALLOC(sizeof(KRV_SSE_LISTENER)));
    if (!listener) return;
    listener->channelType = channelType;
    listener->sessionKey = copyOf(zrp);
    listener->host = copyOf(host);
    listener->port = port;
    listener->onContainer = onContainer;
    listener->onJson = onJson;
    listener->userData = userData;
    {
        // The inner block releases the lock before the thread starts, so the new thread does not
        // begin while its creator still holds registrationLock.
        std::lock_guard<std::mutex> guard(registrationLock);
        listeners->push_back(listener);
    }
    // The record lives as long as the process, so the detached thread may keep using it.
    kivThreadStart("CLOUD_SSE_LISTENER", listenerThread, listener);
}

uint32_t krvCloudSseListenerCount(void) {
    std::lock_guard<std::mutex> guard(registrationLock);
    return uint32_t(listeners->size());
}

const KRV_SSE_LISTENER *krvCloudSseListener(uint32_t index) {
    std::lock_guard<std::mutex> guard(registrationLock);
    // An index at or past the end gives null. The returned pointer stays usable after the lock is
    // released because the vector holds pointers: its growth moves those, not the records.
    return index < listeners->size() ? (*listeners)[index] : nullptr;
}

// ---- Status poll, node lock, logout ------------------------------------------

KIV_CONTAINER *krvCloudQueueListForUser(const char *host, int port, KIV_CONTAINER *query, int *status,
                                        int *arg2) {
    // Status 1 is set before the host check and the connect, so a null result with status 1 means
    // no reply was had; callers have to test the pointer as well.
    if (status) *status = KRV_CLOUD_STATUS_OK;
    if (!host) return nullptr;
    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(host, uint16_t(port));
    if (!conn) return nullptr;
    kivContainerSet(query, KRV_CLOUD_QUEUE_QUERY_CLIENT_TYPE, uint32_t(krvCloudClientType()));
    KIV_CONTAINER *reply = krvCloudQueueListForUserSend(conn->ssl, query, status, arg2);
    // The markers change only when a reply arrived, so a failed poll keeps the values of the last
    // good one.
    if (reply)
        krvCloudStatusMarkersSet(KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_QUEUE_QUERY_MARKER1),
                                 KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_QUEUE_QUERY_MARKER2));
    krvCloudTransferClose(conn);
    return reply;
}

KIV_CONTAINER *krvCloudQueueListForUserSend(KIV_SSL *ssl, KIV_CONTAINER *query, int *status, int *arg2) {
    if (!ssl) return nullptr;
    // The lock spans both the request and its reply. Otherwise another thread sharing the
    // connection could send in between and the replies could be mixed up.
    kivSslLock(ssl);
    int32_t first = KRV_CLOUD_STATUS_OK, second = 0;
    KIV_CONTAINER *reply =
        krvCloudSendMsgReply(ssl, KORVALIN_MSG_TYPE_CLOUD_QUEUE_LIST_FOR_USER, &first, &second, query);
    kivSslUnlock(ssl);
    if (status) *status = first;
    if (arg2) *arg2 = second;
    return reply;
}

char *krvCloudNodeLockText(const char *zrp, int state, KivraneCStore *store) {
    if (!zrp || !store) return nullptr;
    nlohmann::json object = nlohmann::json::object();
    object["userId"] = zrp;
    // Any nonzero state becomes true, so 2 and 1 give the same text. The order of the assignments
    // does not matter: nlohmann::json keeps object keys sorted by name.
    object["state"] = state != 0;
    object["hostname"] = kivComputerName();
    object["platform"] = 1;
    // The dumped text is a temporary that ends with this statement, so the caller gets a copy that
    // belongs to its store.
    return store->strDup(kivJsonDump(object, 4).c_str());
}

void krvCloudUserNodeLock(const char *host, int port, const char *zrp, int state) {
    if (!host || !zrp) return;
    KivraneCStore store;
    const char *text = krvCloudNodeLockText(zrp, state, &store);
    // One null test covers both failures: without the text no request is made, so there is nothing
    // to free on that way out.
    KIV_CONTAINER *request = text ? krvContainerCloudRequest() : nullptr;
    if (!request) return;
    kivContainerSetString(request, KRV_CLOUD_REQUEST_TEXT2, text);
    krvCloudRequestNone(host, port, KORVALIN_MSG_TYPE_USER_NODE_LOCK, request);
    FREE_RECORD(request);
}

void krvCloudLogout(const char *host, int port, const char *cid, const char *zrp) {
    if (!host) return;
    KIV_CONTAINER *logout = krvContainerCloudLogin();
    if (!logout) return;
    kivContainerSetString(logout, KRV_CLOUD_LOGIN_CID, cid);
    kivContainerSetString(logout, KRV_CLOUD_LOGIN_ZRP, zrp);
    // Nothing is returned to the caller, so a farm that cannot be reached looks the same here as a
    // completed logout.
    krvCloudRequestNone(host, port, KORVALIN_MSG_TYPE_CLOUD_DISCONNECT, logout);
    FREE_RECORD(logout);
}
