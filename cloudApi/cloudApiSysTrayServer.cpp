// The binary and JSON tray servers. A peer is trusted only after the kernel
// says its socket belongs to this user; requests are decoded only by the
// record-stream reader, the JSON port reads a capped number of bytes for a
// capped time, and every wait goes through the process clock.
#include "cloudApiSysTrayServer.h"

#include "cloudApi.h"
#include "api/cloudApiJobSubmit.h"
#include "api/cloudApiTestJob.h"
#include "cloudApiPorts.h"
#include "transfer/cloudApiSync.h"
#include "transfer/cloudApiSyncCheck.h"
#include "transfer/cloudApiSyncLists.h"

#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneJson.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneNet.h"
#include "KivraneThread.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "KorvalinFrame.h"
#include "korvalin.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kLoopback[] = "127.0.0.1";
// 57 fields, with indexes 0 to 0x38; krvCloudTrayRequestCreate declares each of them.
constexpr uint32_t kRequestFields = 0x39;
// Bits 0 to 24, one for each test case. It has to change together with the 25 in submitTestJob.
constexpr uint32_t kAllTestCases = (1u << 25) - 1;
constexpr uint64_t kJsonQuietMs = 200; // after the first bytes, a pause this long ends the request

std::mutex settingsLock; // guards the callback, the provider and their user data
KRV_CLOUD_TRAY_REQUEST_CB requestCallback = nullptr;
void *requestUser = nullptr;
KRV_CLOUD_TRAY_LIST_PROVIDER listProvider = nullptr;
void *listUser = nullptr;

// Set by the first krvCloudTrayServerStart and not reset, so the servers start at most once per
// process.
std::atomic<bool> started{false};
std::once_flag firstRequestOnce;
uint64_t firstRequestMs = 0; // written once under firstRequestOnce

// Allocated by serve and handed to trayConnectThread, which closes the socket and frees the block
// when the connection ends.
struct TrayClient {
    int sock;
    char peer[INET_ADDRSTRLEN];
};

// The type of each KRV_TRAY_REQUEST field: the request's own and the session
// values the shell's request callback adds; the others are unsigned words.
uint32_t requestFieldType(uint32_t index) {
    // The type goes into the field's id through KIV_CONTAINER_OID_MAKE, so moving an index to
    // another group changes the id under which its value is stored and found.
    switch (index) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x13:
    case 0x14:
    case 0x16:
    case 0x17:
    case 0x1B:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x22:
    case 0x25:
    case 0x2C:
    case 0x2F:
    case 0x32:
    case 0x33:
    case 0x34:
    case 0x37:
        return KIV_CONTAINER_TYPE_STRING;
    case 0x0E:
    case 0x19:
    case 0x1C:
    case 0x27:
        return KIV_CONTAINER_TYPE_BINARY;
    case 0x23:
    case 0x24:
        return KIV_CONTAINER_TYPE_DOUBLE;
    case 0x2E:
        return KIV_CONTAINER_TYPE_UINT64;
    default:
        return KIV_CONTAINER_TYPE_UINT;
    }
}

// No request is served before KRV_CLOUD_TRAY_HOLD_SECS after the process's first one.
void holdAfterFirstRequest() {
    // The time is taken once for all connections, whichever thread comes first. Were the hold 2
    // seconds and the first request at 5000 ms, a request at 6500 would wait until 7000 and one at
    // 9000 would not need to wait.
    std::call_once(firstRequestOnce, [] { firstRequestMs = kivClockMonoMs(); });
    kivSleepUntilMs(firstRequestMs + KRV_CLOUD_TRAY_HOLD_SECS * 1000);
}

// krvMsgRecv closes a socket whose framing is lost, so each receive gets a
// duplicate: the connection's own descriptor is closed exactly once, by its thread.
uint8_t *receiveMessage(int sock, uint32_t *type) {
    // The duplicate refers to the same socket, so bytes read through it are taken from the
    // connection as usual, while closing it leaves sock open.
    int view = dup(sock);
    if (view < 0) return nullptr;
    uint8_t *block = krvMsgRecv(view, type, nullptr, nullptr, nullptr, 0);
    // Closed inside the receive, the number may already name another thread's file.
    struct stat mine, theirs;
    // With a block the duplicate is still open and is closed here. Without one, it is closed only
    // if its number still leads to the same device and inode as sock. If the receive closed number
    // 9 and another thread has since opened a file as 9, the inodes differ and that file is left
    // alone.
    if (block || (fstat(view, &theirs) == 0 && fstat(sock, &mine) == 0 && mine.st_dev == theirs.st_dev &&
                  mine.st_ino == theirs.st_ino))
        close(view);
    return block;
}

// Serves one peer, message after message, until a receive or a send fails. Messages of another
// type are read and dropped without an answer, and the connection stays open.
void *trayConnectThread(void *argument) {
    auto *client = static_cast<TrayClient *>(argument);
    for (;;) {
        uint32_t type = 0;
        uint8_t *block = receiveMessage(client->sock, &type);
        if (!block) break;
        // Waits after the receive and before decoding, so messages of every type count as the
        // first request.
        holdAfterFirstRequest();
        int answered = 1;
        if (type == KORVALIN_MSG_TYPE_CLOUD_MESSAGE) {
            KRV_MSG_HEADER header;
            krvMsgBlockHeader(block, &header);
            std::string source = std::string(header.sender) + "::" + krvMsgTypeName(type);
            uint32_t length = 0, replyLength = 0;
            // The payload is read out of the block, which is why the block is freed only after the
            // request was decoded and answered.
            const uint8_t *payload = krvMsgBlockPayload(block, &length);
            KIV_CONTAINER *request =
                kivContainerFromStream(payload, length, source.c_str(), __FILE__, __LINE__);
            // A payload that cannot be decoded still gets an answer: reply stays null and
            // replyLength 0, so an empty message is sent and the peer is not left waiting.
            uint8_t *reply = request ? krvCloudTrayDispatch(request, &replyLength) : nullptr;
            kivContainerDestroy(request, __FILE__, __LINE__);
            answered = krvMsgSend(client->sock, KORVALIN_MSG_TYPE_CLOUD_MESSAGE, 1, 0, reply, replyLength);
            kivContainerStreamFree(reply);
        }
        KIV_FREE(block);
        if (!answered) break;
    }
    kivNetClose(client->sock);
    KIV_FREE(client);
    return nullptr;
}

// Reads one JSON request, at most KRV_CLOUD_TRAY_JSON_MAX bytes within
// KRV_CLOUD_TRAY_JSON_WAIT_MS, and drops it: no handler is defined for it.
void readJsonRequest(int sock) {
    char buffer[4096];
    const uint64_t deadline = kivClockMonoMs() + KRV_CLOUD_TRAY_JSON_WAIT_MS;
    uint64_t received = 0;
    // Each round overwrites the buffer, as only the number of bytes matters here. The loop ends at
    // the size cap, the deadline, a quiet pause, a closed peer or an error.
    while (received < KRV_CLOUD_TRAY_JSON_MAX) {
        uint64_t now = kivClockMonoMs();
        if (now >= deadline) break;
        uint64_t until = deadline;
        // Before the first byte the peer has the whole time limit; afterwards only a short pause,
        // never past the deadline. With a deadline of 5000, a read at 1000 waits until 1200, while
        // at 4900 only 100 ms remain and the deadline stands.
        if (received && until - now > kJsonQuietMs) until = now + kJsonQuietMs;
        if (kivNetWaitUntilMs(sock, POLLIN, until, nullptr) != 1) break;
        ssize_t got = recv(sock, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        received += uint64_t(got);
    }
}

// The socket number itself travels in the pointer, so there is nothing to free; this thread closes
// the socket.
void *jsonConnectThread(void *argument) {
    int sock = int(intptr_t(argument));
    readJsonRequest(sock);
    kivNetClose(sock);
    return nullptr;
}

// Accepts on the loopback listener; a peer of another user is closed unanswered.
void serve(uint16_t port, bool binary) {
    // One accept loop serves both ports, and binary selects the thread that handles a connection.
    // Each connection gets its own thread, so a slow peer does not hold up the next accept.
    int listener = kivNetTcpListen(kLoopback, port);
    if (listener < 0) {
        printf("Error allocating server socket\n");
        return;
    }
    for (;;) {
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        // SOCK_CLOEXEC keeps the connection from being inherited by programs this process starts.
        int sock = accept4(listener, reinterpret_cast<sockaddr *>(&peer), &size, SOCK_CLOEXEC);
        if (sock < 0) {
            // These two errors concern a single attempt, so the listener goes on. Other errors end
            // the loop and with it this server.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            printf("ERROR from accept(), (errno=%s (#%u))!\n", strerror(errno), unsigned(errno));
            break;
        }
        // Comes before the first byte is read and before a thread or memory is spent on the peer.
        if (!kivNetPeerIsSameUser(sock)) {
            kivNetClose(sock);
            continue;
        }
        if (!binary) {
            kivThreadStart("CLOUDJSON_TRAY_CONNECT_THREAD", jsonConnectThread,
                           reinterpret_cast<void *>(intptr_t(sock)));
            continue;
        }
        // From the thread start on, the connection thread owns both client and socket; until then
        // a failure has to close the socket here.
        auto *client = static_cast<TrayClient *>(KIV_MALLOC(sizeof(TrayClient)));
        if (!client) {
            kivNetClose(sock);
            continue;
        }
        client->sock = sock;
        inet_ntop(AF_INET, &peer.sin_addr, client->peer, sizeof client->peer);
        kivThreadStart("CLOUD_SYS_TRAY_APP_CONNECT_THREAD", trayConnectThread, client);
    }
    kivNetClose(listener);
}

// The port is carried in the pointer value, as krvCloudTrayServerStart packed it; there is no
// memory behind it.
void *trayServerThread(void *argument) {
    serve(uint16_t(uintptr_t(argument)), true);
    return nullptr;
}

void *jsonServerThread(void *argument) {
    serve(uint16_t(uintptr_t(argument)), false);
    return nullptr;
}

// Kind 8: the provider's records whose 0x10002 is the filter or 0.
void listRecords(KIV_CONTAINER *request, KIV_LIST *list) {
    // The matches are collected apart and then written into the request's own list field, from
    // where they reach the reply.
    KIV_LIST *matching = kivContainerListCreate(__FILE__, __LINE__);
    uint32_t filter = KIV_CONTAINER_GET_UINT(request, KRV_TRAY_REQUEST_FILTER);
    if (list && kivListLock(list)) {
        KIV_NODE *cursor = nullptr;
        while (void *item = kivListNext(list, &cursor)) {
            auto *record = static_cast<KIV_CONTAINER *>(item);
            uint32_t number = KIV_CONTAINER_GET_UINT(record, 0x10002);
            // A record numbered 0 matches every filter: with filter 5, records 5 and 0 are taken
            // and 7 is not. Duplicates are appended because act destroys the provider's list
            // afterwards, while matching is destroyed here.
            if (number == filter || number == 0) kivListAppend(matching, kivContainerDup(record));
        }
        kivListUnlock(list);
    }
    // Without matches the field is cleared, so that a list the client sent does not come back
    // looking like a result.
    if (list && kivListCount(matching))
        kivContainerBinaryTableSet(request, KRV_TRAY_REQUEST_LIST, matching);
    else
        kivContainerClear(request, KRV_TRAY_REQUEST_LIST);
    kivContainerListDestroy(matching, __FILE__, __LINE__);
}

// Kind 9: the check's messages joined by "," and its byte total.
KRV_CLOUD_STATUS checkSyncList(KIV_CONTAINER *request) {
    KivraneCStrList messages;
    messages.setSeparator(",");
    uint64_t total = 0;
    // The sync list field is input and output at once: its text goes into the check first, and the
    // messages replace it below.
    KRV_CLOUD_STATUS status = krvCloudSyncListCheck(
        kivContainerText(request, KRV_TRAY_REQUEST_SYNC_LIST).c_str(), &messages, &total, 0);
    kivContainerSetUint64(request, KRV_TRAY_REQUEST_TOTAL, total);
    // When there is no joined text the field is cleared, otherwise the peer would read its own
    // list back as messages.
    if (const char *joined = messages.join())
        kivContainerSetString(request, KRV_TRAY_REQUEST_SYNC_LIST, joined);
    else
        kivContainerClear(request, KRV_TRAY_REQUEST_SYNC_LIST);
    return status;
}

// Kind 10: the farm's view of a synced folder or list file, as a report.
void checkSyncedFolder(KIV_CONTAINER *request) {
    // The report is made in this local store, so it must be put into the request before the
    // function returns.
    KivraneCStore store;
    uint32_t form = (KIV_CONTAINER_GET_UINT(request, KRV_TRAY_REQUEST_OPTIONS) & KRV_TRAY_OPTION_CHECK_FORM)
                        ? KRV_SYNC_CHECK_COMMA
                        : KRV_SYNC_CHECK_ALIGNED;
    const char *report =
        krvCloudUdmSyncCheck(kivContainerText(request, KRV_TRAY_REQUEST_HOST).c_str(),
                             uint16_t(KIV_CONTAINER_GET_UINT(request, KRV_TRAY_REQUEST_PORT)),
                             kivContainerText(request, KRV_TRAY_REQUEST_ACCOUNT).c_str(),
                             kivContainerText(request, KRV_TRAY_REQUEST_FOLDER).c_str(), &store, form);
    kivContainerSetString(request, KRV_TRAY_REQUEST_REPORT, report);
}

// Kind 2: the nested job, in the job's own schema.
KRV_CLOUD_STATUS submitJob(KIV_CONTAINER *request) {
    KIV_CONTAINER *nested = kivContainerBinaryGetCon(request, KRV_TRAY_REQUEST_JOB);
    // A request without a nested job submits nothing and still answers OK.
    if (!nested) return KRV_CLOUD_STATUS_OK;
    KIV_CONTAINER *job = krvContainerCloudJob();
    kivContainerCopy(job, nested);
    kivContainerDestroy(nested, __FILE__, __LINE__);
    KRV_CLOUD_STATUS status =
        krvCloudJobSubmit(kivContainerText(request, KRV_TRAY_REQUEST_HOST).c_str(),
                          int(KIV_CONTAINER_GET_UINT(request, KRV_TRAY_REQUEST_PORT)), job);
    // Only an accepted job is announced. The id is read from the job record, which is therefore
    // destroyed after the notice.
    if (status == KRV_CLOUD_STATUS_OK)
        krvCloudNotifyJobSubmitted(KIV_CONTAINER_GET_STR(job, KRV_CLOUD_JOB_JOB_ID));
    kivContainerDestroy(job, __FILE__, __LINE__);
    return status;
}

// Kind 11: a test job of a case drawn among the allowed ones, the case as its priority.
KRV_CLOUD_STATUS submitTestJob(KIV_CONTAINER *request) {
    // The mask also makes the draw below end: a non-zero result has at least one bit among 0 to
    // 24. With only bit 25 set and no mask, the loop would never find an allowed case.
    uint32_t allowed = KIV_CONTAINER_GET_UINT(request, KRV_TRAY_REQUEST_TEST_CASES) & kAllTestCases;
    if (!allowed) return KRV_CLOUD_STATUS_OK;
    kivJsonDict overrides;
    // For this kind the report field carries JSON text with overrides on the way in;
    // checkSyncedFolder uses the same field for its result.
    std::string json = kivContainerText(request, KRV_TRAY_REQUEST_REPORT);
    if (!json.empty()) overrides.fromText(json);
    uint32_t testCase = kivEncryptRandomUint() % 25;
    // Draws again until an allowed case comes up, which favours none of them noticeably. With
    // allowed 0x5, only 0 and 2 can leave the loop.
    while (!(allowed & (1u << testCase)))
        testCase = kivEncryptRandomUint() % 25;
    return krvCloudTestJobSubmit(kivContainerText(request, KRV_TRAY_REQUEST_HOST).c_str(),
                                 int(KIV_CONTAINER_GET_UINT(request, KRV_TRAY_REQUEST_PORT)),
                                 kivContainerText(request, KRV_TRAY_REQUEST_STUDIO).c_str(),
                                 kivContainerText(request, KRV_TRAY_REQUEST_ACCOUNT).c_str(),
                                 kivContainerText(request, KRV_TRAY_REQUEST_LEASE).c_str(),
                                 kivContainerText(request, KRV_TRAY_REQUEST_ZRP).c_str(),
                                 kivContainerText(request, KRV_TRAY_REQUEST_USER).c_str(), testCase,
                                 &overrides);
}

// Carries out one request by its kind. Results are written into the record itself; the return
// value becomes its status field in krvCloudTrayDispatch.
KRV_CLOUD_STATUS act(KIV_CONTAINER *request) {
    switch (KIV_CONTAINER_GET_UINT(request, KRV_TRAY_REQUEST_KIND)) {
    case 1:
    case 4:
        return KRV_CLOUD_STATUS_OK;
    case 2:
        return submitJob(request);
    case 3:
        krvCloudNotifyType4();
        return KRV_CLOUD_STATUS_OK;
    case 5: {
        std::string path = kivContainerText(request, KRV_TRAY_REQUEST_FOLDER);
        // 0 from kivFileExists is taken as found; an empty path is answered as not found without
        // asking.
        return !path.empty() && kivFileExists(path.c_str(), 0) == 0 ? KRV_CLOUD_STATUS_OK
                                                                    : KRV_CLOUD_STATUS_USER_PROJECT_NOT_FOUND;
    }
    case 6:
        // The sync runs on its own thread, so OK means the request was taken. Whether the project
        // was synced is not part of this reply.
        krvCloudSyncProjectStart(request);
        return KRV_CLOUD_STATUS_OK;
    case 8: {
        KRV_CLOUD_TRAY_LIST_PROVIDER provider;
        void *user;
        {
            // Provider and user data are copied as a pair, and the lock is released before the
            // call. A provider that sets a new provider would otherwise lock the same mutex twice.
            std::lock_guard<std::mutex> hold(settingsLock);
            provider = listProvider;
            user = listUser;
        }
        if (!provider) return KRV_CLOUD_STATUS_ERROR;
        KIV_LIST *list = provider(user);
        listRecords(request, list);
        // The provider gives its list away: it is destroyed here after each request, so the
        // provider has to return a fresh one every time.
        kivContainerListDestroy(list, __FILE__, __LINE__);
        return KRV_CLOUD_STATUS_OK;
    }
    case 9:
        return checkSyncList(request);
    case 10:
        checkSyncedFolder(request);
        return KRV_CLOUD_STATUS_OK;
    case 11:
        return submitTestJob(request);
    default:
        return KRV_CLOUD_STATUS_UNKNOWN_OPENSSL_MESSAGE;
    }
}

} // namespace

KIV_CONTAINER *krvCloudTrayRequestCreate(void) {
    KIV_CONTAINER *request = kivContainerCreate(kRequestFields, __FILE__, __LINE__);
    // Declares the fields in index order with the types from requestFieldType; a failed create
    // skips the loop and returns null.
    for (uint32_t index = 0; request && index < kRequestFields; ++index)
        kivContainerDeclare(request, KIV_CONTAINER_OID_MAKE(requestFieldType(index), index));
    return request;
}

// Copies the request into a record with the full field set, lets the callback approve and complete
// it, acts on it and returns it as a stream. The caller keeps its request and frees the reply with
// kivContainerStreamFree.
uint8_t *krvCloudTrayDispatch(KIV_CONTAINER *request, uint32_t *length) {
    if (length) *length = 0;
    if (!request) return nullptr;
    KIV_CONTAINER *work = krvCloudTrayRequestCreate();
    kivContainerCopy(work, request);
    KRV_CLOUD_TRAY_REQUEST_CB callback;
    void *user;
    {
        // The callback runs outside the lock, so it may call the setters, and a slow one does not
        // hold up other connections.
        std::lock_guard<std::mutex> hold(settingsLock);
        callback = requestCallback;
        user = requestUser;
    }
    // This status stays when no callback is set or the callback returns 0; act is not reached
    // then.
    KRV_CLOUD_STATUS status = KRV_CLOUD_STATUS_NO_CONNECTION;
    if (callback && callback(work, user)) status = act(work);
    // Set last, so a status that came with the request or was written by the callback is replaced.
    kivContainerSet(work, KRV_TRAY_REQUEST_STATUS, uint32_t(status));
    uint8_t *reply = kivContainerStreamCreateV5(work, length, __FILE__, __LINE__);
    kivContainerDestroy(work, __FILE__, __LINE__);
    return reply;
}

void krvCloudTrayServerStart(int mode, uint16_t port) {
    // The exchange lets exactly one caller through, even when two threads start at once. Later
    // calls change nothing, whatever mode or port they pass.
    if (started.exchange(true)) return;
    kivThreadStart("CLOUD_SYS_TRAY_SERVER_THREAD", trayServerThread,
                   reinterpret_cast<void *>(uintptr_t(port)));
    // The mode only decides about the JSON server: modes 3, 5 and 0 each have a port, and with any
    // other mode jsonPort stays 0 and just the binary server runs.
    uint16_t jsonPort = 0;
    if (mode == 3)
        jsonPort = krvCloudPort(KRV_CLOUD_PORT_TRAY_JSON);
    else if (mode == 5)
        jsonPort = 17376;
    else if (mode == 0)
        jsonPort = 17375;
    if (jsonPort)
        kivThreadStart("CLOUDJSON_TRAY_SERVER_THREAD", jsonServerThread,
                       reinterpret_cast<void *>(uintptr_t(jsonPort)));
}

// Both values change under one lock, so a dispatch cannot pair the new callback with the old user
// data. A dispatch that copied the old pair may still be using it after this returns, so the old
// user data must stay valid for that long.
void krvCloudTraySetRequestCallback(KRV_CLOUD_TRAY_REQUEST_CB callback, void *user) {
    std::lock_guard<std::mutex> hold(settingsLock);
    requestCallback = callback;
    requestUser = user;
}

// Null switches kind 8 off, which is then answered with an error status. As with the request
// callback, a request already under way may still call the previous provider.
void krvCloudTraySetListProvider(KRV_CLOUD_TRAY_LIST_PROVIDER provider, void *user) {
    std::lock_guard<std::mutex> hold(settingsLock);
    listProvider = provider;
    listUser = user;
}
