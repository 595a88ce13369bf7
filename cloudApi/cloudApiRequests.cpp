// The request functions: each builds its record, runs one exchange through
// the pattern at the top of this file and returns by its convention. A file
// of the farm is written through a temporary file and renamed into place, so
// a failed write never leaves part of a file behind.
#include "cloudApiRequests.h"

#include "cloudApi.h"
#include "cloudApiNet.h"
#include "cloudApiTransfer.h"

#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneJson.h"
#include "KivraneList.h"
#include "KivraneSystem.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <string>

namespace {

// Owner may read and write, nobody else: the mode handed to kivFileReplace for a downloaded file.
const int kDownloadPermission = 0600;

// Accepts null, so the result of an exchange can be passed straight in even when no reply came.
void release(KIV_CONTAINER *record) {
    if (record) kivContainerFree(record, __FILE__, __LINE__);
}

// A request record that goes once the scope ends.
struct Request {
    // Takes ownership of the record. It may be null when the record could not be made, so code
    // that uses it without setText or setValue has to check first.
    explicit Request(KIV_CONTAINER *made) : record(made) {}
    ~Request() { release(record); }
    // A copy would free the same record a second time.
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;
    KIV_CONTAINER *record;
};

// A transfer connection to host:port for the length of a scope; none without host or port.
struct Connection {
    // The port is checked as an int before it is narrowed: 65616 would otherwise wrap to port 80
    // and reach a wrong service.
    Connection(const char *host, int port)
        : conn(host && port > 0 && port <= 0xFFFF ? krvCloudTransferOpen(host, uint16_t(port)) : nullptr) {}
    ~Connection() { krvCloudTransferClose(conn); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    // Null when the connection was not made; callers test this before they send anything.
    KIV_SSL *ssl() const { return conn ? conn->ssl : nullptr; }
    KRV_TRANSFER_CONN *conn;
};

// The connection's own lock for the length of a scope.
struct SslLock {
    // Must be declared after the Connection it locks. Destructors run in reverse order, so the
    // lock is then given back before the connection closes.
    explicit SslLock(KIV_SSL *ssl) : ssl(ssl) { kivSslLock(ssl); }
    ~SslLock() { kivSslUnlock(ssl); }
    SslLock(const SslLock &) = delete;
    SslLock &operator=(const SslLock &) = delete;
    KIV_SSL *ssl;
};

// The reply record of one exchange on an open connection; *status gets the
// reply header's status, or keeps its value when no header was read.
KIV_CONTAINER *replyOn(KIV_SSL *ssl, uint32_t type, KIV_CONTAINER *record, int *status) {
    // The local value starts as the caller's status, which is how a preset such as
    // KRV_CLOUD_STATUS_NO_CONNECTION survives an exchange that breaks off before a header. The
    // returned record belongs to the caller.
    int32_t first = status ? *status : 0;
    KIV_CONTAINER *reply = krvCloudSendMsgReply(ssl, type, &first, nullptr, record);
    if (status) *status = first;
    return reply;
}

// The reply record on a new connection, taking its lock when asked.
KIV_CONTAINER *replyFrom(const char *host, int port, uint32_t type, KIV_CONTAINER *record, int *status,
                         bool locked) {
    // Set before the first early return, so a missing host, a missing record and a failed connect
    // all read as no connection.
    if (status) *status = KRV_CLOUD_STATUS_NO_CONNECTION;
    // The null check on the record lets most request functions skip their own: setText and
    // setValue ignore a null record, and the request then ends here without a connection being
    // opened.
    if (!host || !record) return nullptr;
    Connection connection(host, port);
    if (!connection.ssl()) return nullptr;
    if (!locked) return replyOn(connection.ssl(), type, record, status);
    SslLock lock(connection.ssl());
    return replyOn(connection.ssl(), type, record, status);
}

// Items of a text list joined with ",".
std::string joined(KivraneCStrList *items) {
    // The items "3", "7" and "12" give "3,7,12"; a null item between two others is left out
    // together with its comma, and a null list gives an empty text.
    std::string text;
    uint32_t count = items ? items->count() : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char *item = items->item(i);
        if (!item) continue;
        if (i) text += ",";
        text += item;
    }
    return text;
}

// Does nothing without a record, so a failed allocation passes through the setters and is reported
// by the exchange.
void setText(KIV_CONTAINER *record, KIV_CONTAINER_OID oid, const char *text) {
    if (record) kivContainerSetString(record, oid, text);
}

void setValue(KIV_CONTAINER *record, KIV_CONTAINER_OID oid, uint32_t value) {
    if (record) kivContainerSet(record, oid, value);
}

} // namespace

// ---- The request pattern ------------------------------------------------------------

KRV_CLOUD_STATUS krvCloudRequestStatus(const char *host, int port, uint32_t type, KIV_CONTAINER *record) {
    // The preset is what the caller gets when the exchange ends without a reply header. The reply
    // record itself is freed at once, as just the status matters here.
    int status = KRV_CLOUD_STATUS_NO_CONNECTION;
    release(replyFrom(host, port, type, record, &status, false));
    return KRV_CLOUD_STATUS(status);
}

// Differs from krvCloudRequestStatus in that the result is the return value of
// krvCloudSendMsgStatus and no reply record is handed back, so there is nothing to free.
KRV_CLOUD_STATUS krvCloudRequestExchange(const char *host, int port, uint32_t type, KIV_CONTAINER *record) {
    if (!host || !record) return KRV_CLOUD_STATUS_NO_CONNECTION;
    Connection connection(host, port);
    if (!connection.ssl()) return KRV_CLOUD_STATUS_NO_CONNECTION;
    // The call needs a place for this value, but it is not passed on; the caller sees the returned
    // status alone.
    int32_t first = 0;
    return krvCloudSendMsgStatus(connection.ssl(), type, &first, nullptr, record);
}

// The request record stays the caller's, and the reply becomes the caller's to free. A null reply
// with a status other than no connection means that a header came but no record.
KIV_CONTAINER *krvCloudRequestReply(const char *host, int port, uint32_t type, KIV_CONTAINER *record,
                                    int *status) {
    return replyFrom(host, port, type, record, status, false);
}

// Both the status and the reply are dropped, so the caller can't learn whether the message
// arrived.
void krvCloudRequestNone(const char *host, int port, uint32_t type, KIV_CONTAINER *record) {
    release(replyFrom(host, port, type, record, nullptr, false));
}

// ---- Jobs and slices -----------------------------------------------------------

KRV_CLOUD_STATUS krvCloudJobStateChange(const char *host, int port, const char *qids, int state, int option) {
    // The host is tested before the record is built, which saves the allocation when nothing can
    // be sent.
    if (!host) return KRV_CLOUD_STATUS_NO_CONNECTION;
    Request request(krvContainerCloudRequest());
    setText(request.record, KRV_CLOUD_REQUEST_JOB, qids);
    // Negative values travel as their unsigned form: a state of -1 is stored as 0xFFFFFFFF.
    setValue(request.record, KRV_CLOUD_REQUEST_STATE, uint32_t(state));
    setValue(request.record, KRV_CLOUD_REQUEST_OPTION, uint32_t(option));
    return krvCloudRequestStatus(host, port, KORVALIN_MSG_TYPE_CLOUD_CHANGE_STATE, request.record);
}

KRV_CLOUD_STATUS krvCloudJobPriorityChange(const char *host, int port, const char *qids, uint32_t priority) {
    if (!host) return KRV_CLOUD_STATUS_NO_CONNECTION;
    Request request(krvContainerCloudRequest());
    setText(request.record, KRV_CLOUD_REQUEST_JOB, qids);
    setValue(request.record, KRV_CLOUD_REQUEST_PRIORITY, priority);
    setText(request.record, KRV_CLOUD_REQUEST_TEXT, "cloud-server");
    // Goes through krvCloudRequestExchange and not krvCloudRequestStatus, as the pool change does;
    // the two take their status from different send functions, so they are not interchangeable
    // without checking the server's reply.
    return krvCloudRequestExchange(host, port, KORVALIN_MSG_TYPE_CLOUD_CHANGE_PRIORITY, request.record);
}

KRV_CLOUD_STATUS krvCloudJobPoolChange(const char *host, int port, const char *qids, const char *pools) {
    if (!host) return KRV_CLOUD_STATUS_NO_CONNECTION;
    Request request(krvContainerCloudRequest());
    setText(request.record, KRV_CLOUD_REQUEST_JOB, qids);
    setText(request.record, KRV_CLOUD_REQUEST_POOLS, pools);
    return krvCloudRequestExchange(host, port, KORVALIN_MSG_TYPE_CLOUD_CHANGE_JOB_POOL, request.record);
}

KRV_CLOUD_STATUS krvCloudSliceRestart(const char *host, int port, const char *qid, KivraneCStrList *indexes) {
    if (!host) return KRV_CLOUD_STATUS_NO_CONNECTION;
    Request request(krvContainerCloudRequest());
    setText(request.record, KRV_CLOUD_REQUEST_JOB, qid);
    // The joined text is a temporary that lives until the end of this statement, long enough for
    // the setter to read it. Without a list the field gets an empty text.
    setText(request.record, KRV_CLOUD_REQUEST_TEXT, joined(indexes).c_str());
    return krvCloudRequestStatus(host, port, KORVALIN_MSG_TYPE_JOBSLICE_RESTART_BY_INDEX, request.record);
}

KRV_CLOUD_STATUS krvCloudSliceHoldRelease(const char *host, int port, const char *qid, int mode,
                                          KivraneCStrList *indexes) {
    if (!host) return KRV_CLOUD_STATUS_NO_CONNECTION;
    Request request(krvContainerCloudRequest());
    setText(request.record, KRV_CLOUD_REQUEST_JOB, qid);
    setValue(request.record, KRV_CLOUD_REQUEST_OPTION, uint32_t(mode));
    setText(request.record, KRV_CLOUD_REQUEST_TEXT, joined(indexes).c_str());
    return krvCloudRequestStatus(host, port, KORVALIN_MSG_TYPE_JOBSLICE_HOLD_RELEASE, request.record);
}

// The caller frees the returned record. Null is the one sign of failure, whether the farm could
// not be reached or sent no record.
KIV_CONTAINER *krvCloudSliceLogGet(const char *host, int port, const char *qid, uint32_t sliceIndex) {
    if (!host) return nullptr;
    Request request(krvContainerCloudRequest());
    setText(request.record, KRV_CLOUD_REQUEST_JOB, qid);
    setValue(request.record, KRV_CLOUD_REQUEST_SLICE, sliceIndex);
    return krvCloudRequestReply(host, port, KORVALIN_MSG_TYPE_CLOUD_JOBSLICE_LOG, request.record);
}

KIV_CONTAINER *krvCloudProgressiveImageGet(const char *host, int port, const char *jobId) {
    if (!host) return nullptr;
    Request request(krvContainerCloudRequest());
    // The job id goes into the TEXT field for this message, while the tile preview below sends it
    // in the JOB field; the two must not be swapped.
    setText(request.record, KRV_CLOUD_REQUEST_TEXT, jobId);
    return krvCloudRequestReply(host, port, KORVALIN_MSG_TYPE_CLOUD_PROGRESSIVE_GET, request.record);
}

KIV_CONTAINER *krvCloudTilePreviewGet(const char *host, int port, const char *jobId) {
    if (!host) return nullptr;
    Request request(krvContainerCloudRequest());
    setText(request.record, KRV_CLOUD_REQUEST_JOB, jobId);
    return krvCloudRequestReply(host, port, KORVALIN_MSG_TYPE_TILE_RENDER_PREVIEW_GET, request.record);
}

KRV_CLOUD_STATUS krvCloudJobStatisticsRequest(const char *host, int port, const char *qid, const char *jobId,
                                              const char *lease, const char *cid, const char *zrp, int flag) {
    // Statistics count as optional: a missing host gives OK, and so does a failed connection,
    // because krvCloudJobStatisticsSend returns OK without an ssl. OK is therefore no proof that
    // the farm was asked.
    if (!host) return KRV_CLOUD_STATUS_OK;
    Connection connection(host, port);
    return krvCloudJobStatisticsSend(connection.ssl(), qid, jobId, lease, cid, zrp, flag);
}

KRV_CLOUD_STATUS krvCloudJobStatisticsSend(KIV_SSL *ssl, const char *qid, const char *jobId,
                                           const char *lease, const char *cid, const char *zrp, int flag) {
    if (!ssl) return KRV_CLOUD_STATUS_OK;
    // The connection belongs to the caller, so its lock is held from here to the end of the
    // exchange. The request record is declared later and is thus freed before the lock is
    // released.
    SslLock lock(ssl);
    Request request(krvContainerCloudJobRequest());
    if (!request.record) return KRV_CLOUD_STATUS_OK;
    setText(request.record, KRV_CLOUD_JOB_REQUEST_QID, qid);
    setText(request.record, KRV_CLOUD_JOB_REQUEST_JOB_ID, jobId);
    setText(request.record, KRV_CLOUD_JOB_REQUEST_LID, lease);
    setText(request.record, KRV_CLOUD_JOB_REQUEST_CID, cid);
    // The zrp value is stored in the field named UID of this record type.
    setText(request.record, KRV_CLOUD_JOB_REQUEST_UID, zrp);
    if (flag)
        kivContainerFlagSet2(request.record, KRV_CLOUD_JOB_REQUEST_FLAGS, KRV_JOB_REQUEST_FLAG_STATISTICS);
    // Starting from OK makes an exchange without a reply header count as success; only a status
    // the farm sent can change it.
    int status = KRV_CLOUD_STATUS_OK;
    release(replyOn(ssl, KORVALIN_MSG_TYPE_CLOUD_GET_JOB_STATISTICS, request.record, &status));
    return KRV_CLOUD_STATUS(status);
}

KIV_CONTAINER *krvCloudSliceListGet(KIV_SSL *ssl, const char *jobId, const void *data, uint32_t length,
                                    uint64_t value, int *status) {
    // Preset ahead of the checks, so each early return below leaves a defined status for a caller
    // that asked for one.
    if (status) *status = KRV_CLOUD_STATUS_NO_CONNECTION;
    if (!ssl) return nullptr;
    SslLock lock(ssl);
    Request request(krvContainerCloudSliceQuery());
    // This check can't be left to the exchange: the two kivContainer setters below are called
    // directly, and replyOn does not test the record.
    if (!request.record) return nullptr;
    setText(request.record, KRV_CLOUD_SLICE_QUERY_JOB_ID, jobId);
    kivContainerSetUint64(request.record, KRV_CLOUD_SLICE_QUERY_VALUE, value);
    kivContainerBinarySet(request.record, KRV_CLOUD_SLICE_QUERY_DATA, data, length);
    return replyOn(ssl, KORVALIN_MSG_TYPE_CLOUD_SLICE_LIST_GET, request.record, status);
}

void krvCloudJobEventMessageSend(const char *host, int port, uint32_t value1, uint32_t value2,
                                 const char *text1, const char *text2) {
    // Both texts are required; when either is null the event is dropped without a word to the
    // caller.
    if (!host || !text1 || !text2) return;
    Request request(krvContainerCloudRequest());
    setValue(request.record, KRV_CLOUD_REQUEST_VALUE1, value1);
    setValue(request.record, KRV_CLOUD_REQUEST_VALUE2, value2);
    setText(request.record, KRV_CLOUD_REQUEST_TEXT2, text1);
    setText(request.record, KRV_CLOUD_REQUEST_TEXT3, text2);
    krvCloudRequestNone(host, port, KORVALIN_MSG_TYPE_CLOUD_JOB_EVENT_MESSAGE, request.record);
}

// ---- Accounts, leases, passwords -----------------------------------------------

KRV_CLOUD_STATUS krvCloudRenderAccountAdd(const char *host, int port, KIV_CONTAINER *account) {
    // The caller's record is sent as it is and is not freed here. A null account comes back as no
    // connection through the check in replyFrom.
    return krvCloudRequestStatus(host, port, KORVALIN_MSG_TYPE_CLOUD_ZRP_ADD, account);
}

KRV_CLOUD_STATUS krvCloudRenderAccountRemove(const char *host, int port, const char *zrps) {
    if (!host) return KRV_CLOUD_STATUS_NO_CONNECTION;
    Request request(krvContainerCloudRequest());
    setText(request.record, KRV_CLOUD_REQUEST_TEXT, zrps);
    return krvCloudRequestStatus(host, port, KORVALIN_MSG_TYPE_CLOUD_ZRP_REMOVE, request.record);
}

KIV_CONTAINER *krvCloudRenderAccountList(const char *host, int port, const char *cid) {
    if (!host) return nullptr;
    Request request(krvContainerCloudRequest());
    setText(request.record, KRV_CLOUD_REQUEST_TEXT, cid);
    // The one call that passes true, so this exchange runs under the connection's own lock. The
    // status is not asked for, and the caller frees the returned record.
    return replyFrom(host, port, KORVALIN_MSG_TYPE_CLOUD_USER_RENDER_ACCOUNTS, request.record, nullptr, true);
}

KIV_LIST *krvCloudLeaseList(const char *host, int port, const char *cid) {
    if (!host) return nullptr;
    Request request(krvContainerCloudRequest());
    // The record goes straight to the send function without passing replyFrom, so the null check
    // has to stand here.
    if (!request.record) return nullptr;
    setText(request.record, KRV_CLOUD_REQUEST_TEXT, cid);
    Connection connection(host, port);
    if (!connection.ssl()) return nullptr;
    // The answer is a list of records and not a single one, hence the separate send function and
    // no use of the request pattern. The list is returned before the connection and the request
    // are taken down by their destructors.
    return krvCloudSendMsgReplyList(connection.ssl(), KORVALIN_MSG_TYPE_CLOUD_LEASE_LIST, request.record);
}

KRV_CLOUD_STATUS krvCloudPasswordChange(const char *host, int port, KIV_CONTAINER *account) {
    return krvCloudRequestStatus(host, port, KORVALIN_MSG_TYPE_CLOUD_CHANGE_PASSWORD, account);
}

KRV_CLOUD_STATUS krvCloudPasswordReset(const char *host, int port, const char *email) {
    if (!host) return KRV_CLOUD_STATUS_NO_CONNECTION;
    // The account messages use the render account record and not the general request record; here
    // the e-mail address is the one field filled in.
    Request request(krvContainerRenderAccount());
    setText(request.record, KRV_RENDER_ACCOUNT_EMAIL, email);
    return krvCloudRequestStatus(host, port, KORVALIN_MSG_TYPE_CLOUD_RESET_PASSWORD_CUI, request.record);
}

KRV_CLOUD_STATUS krvCloudEmailNotifyUpdate(const char *host, int port, const char *zrp, int choice) {
    if (!host) return KRV_CLOUD_STATUS_NO_CONNECTION;
    Request request(krvContainerRenderAccount());
    setText(request.record, KRV_RENDER_ACCOUNT_ZRP, zrp);
    setValue(request.record, KRV_RENDER_ACCOUNT_EMAIL_NOTIFY, uint32_t(choice));
    return krvCloudRequestStatus(host, port, KORVALIN_MSG_TYPE_CLOUD_USER_EMAIL_NOTIFY_UPDATE,
                                 request.record);
}

KRV_CLOUD_STATUS krvCloudBandwidthSet(const char *host, int port, const char *cid, const char *zrp,
                                      double uploadRate, double downloadRate) {
    if (!host) return KRV_CLOUD_STATUS_NO_CONNECTION;
    Request request(krvContainerCloudRequest());
    // Needed because the rates are set by calling kivContainerSetDouble directly, without the null
    // test that setText has.
    if (!request.record) return KRV_CLOUD_STATUS_NO_CONNECTION;
    setText(request.record, KRV_CLOUD_REQUEST_TEXT, cid);
    setText(request.record, KRV_CLOUD_REQUEST_TEXT2, zrp);
    kivContainerSetDouble(request.record, KRV_CLOUD_REQUEST_UPLOAD_RATE, uploadRate);
    kivContainerSetDouble(request.record, KRV_CLOUD_REQUEST_DOWNLOAD_RATE, downloadRate);
    return krvCloudRequestStatus(host, port, KORVALIN_MSG_TYPE_CLOUD_BANDWIDTH_SET, request.record);
}

// ---- Sync profiles -----------------------------------------------------------

namespace {

// Shared by the two sync calls below, which differ in the message type alone. It runs on the
// caller's open connection, takes no lock on it and leaves it open. The status is dropped, so null
// covers a missing connection, a failed allocation and a missing reply alike.
KIV_CONTAINER *syncRequest(KIV_SSL *ssl, uint32_t type, const char *cid, const char *syncName) {
    if (!ssl) return nullptr;
    Request request(krvContainerCloudSync());
    if (!request.record) return nullptr;
    setText(request.record, KRV_CLOUD_SYNC_CID, cid);
    setText(request.record, KRV_CLOUD_SYNC_NAME, syncName);
    return replyOn(ssl, type, request.record, nullptr);
}

} // namespace

KIV_CONTAINER *krvCloudSyncProfileFetch(KIV_SSL *ssl, const char *cid, const char *syncName) {
    return syncRequest(ssl, KORVALIN_MSG_TYPE_CLOUD_SYNC_PROFILE_FETCH, cid, syncName);
}

KIV_CONTAINER *krvCloudSyncTimeUpdate(KIV_SSL *ssl, const char *cid, const char *syncName) {
    return syncRequest(ssl, KORVALIN_MSG_TYPE_CLOUD_UPDATE_SYNC_TIME, cid, syncName);
}

// ---- Plug-ins, texts, paths, files -----------------------------------------------

KRV_CLOUD_STATUS krvCloudUserPluginsSet(const char *host, int port, const char *zrp, KIV_LIST *plugins) {
    if (!host || !zrp || !plugins) return KRV_CLOUD_STATUS_NO_CONNECTION;
    Request request(krvContainerCloudRequest());
    if (!request.record) return KRV_CLOUD_STATUS_NO_CONNECTION;
    // Stays 0 when no stream is made for an empty list, and the data field is then set with a null
    // pointer and length 0.
    uint32_t length = 0;
    uint8_t *stream = kivContainerListStreamCreate(plugins, &length, __FILE__, __LINE__);
    // An empty list is reported too (as no bytes): the farm must learn that the last plug-in went.
    if (!stream && kivListCount(plugins) != 0) return KRV_CLOUD_STATUS_NO_CONNECTION;
    setText(request.record, KRV_CLOUD_REQUEST_TEXT, zrp);
    kivContainerBinarySet(request.record, KRV_CLOUD_REQUEST_DATA, stream, length);
    // The stream is released only after the record has been given its bytes, and before the
    // exchange, so no later return can leak it.
    if (stream) kivContainerStreamFree(stream);
    setValue(request.record, KRV_CLOUD_REQUEST_OPTION, uint32_t(krvCloudClientType()));
    return krvCloudRequestExchange(host, port, KORVALIN_MSG_TYPE_CLOUD_SET_USER_PLUGINS, request.record);
}

KIV_CONTAINER *krvCloudPluginInfoGet(const char *host, int port) {
    if (!host) return nullptr;
    Connection connection(host, port);
    // This message carries no record, so krvCloudSendMsgEmpty is used and there is nothing to
    // build or free on the request side.
    return connection.ssl()
               ? krvCloudSendMsgEmpty(connection.ssl(), KORVALIN_MSG_TYPE_CLOUD_VANTOREL_PLUGIN_INFO)
               : nullptr;
}

KIV_CONTAINER *krvCloudLocaleGet(const char *host, int port, const char *locale, uint32_t option) {
    if (!host) return nullptr;
    Request request(krvContainerCloudRequest());
    setText(request.record, KRV_CLOUD_REQUEST_TEXT, locale);
    setValue(request.record, KRV_CLOUD_REQUEST_OPTION, option);
    return krvCloudRequestReply(host, port, KORVALIN_MSG_TYPE_CLOUD_LOCALE_CODEPAGE_GET, request.record);
}

// Sends the paths in UNC form, takes the farm's JSON answer from TEXT2 and returns it as text in
// the caller's store. The result is the store's memory and is not freed by itself.
char *krvCloudServerPathCheck(const char *host, int port, const char *paths, KivraneCStore *store) {
    if (!host || !paths || !store) return nullptr;
    Request request(krvContainerCloudRequest());
    // Handed to kivPathUncForm as its working store, so it has to stay in scope until the
    // converted text has been put into the record.
    KivraneCStore scratch;
    const char *shared = kivPathUncForm(paths, &scratch);
    // When no shared form comes back, the paths are sent as the caller gave them.
    setText(request.record, KRV_CLOUD_REQUEST_TEXT, shared ? shared : paths);
    setValue(request.record, KRV_CLOUD_REQUEST_OPTION, 1);
    // The reply must outlive the use of the text below, which is read out of its record; the
    // wrapper frees it on every return.
    Request reply(krvCloudRequestReply(host, port, KORVALIN_MSG_TYPE_SERVER_CHECK_PATH, request.record));
    const char *text = reply.record ? KIV_CONTAINER_GET_STR(reply.record, KRV_CLOUD_REQUEST_TEXT2) : nullptr;
    if (!text) return nullptr;
    kivJsonDict dict;
    dict.fromText(text);
    // The caller gets the dictionary written out again and not the farm's own wording, so spacing
    // or order may differ from what was received.
    return store->strDup(dict.toText().c_str());
}

KRV_CLOUD_STATUS krvCloudFileDownload(const char *host, int port, const char *cid, const char *zrp,
                                      const char *remotePath, const char *localPath) {
    if (!host) return KRV_CLOUD_STATUS_NO_CONNECTION;
    Connection connection(host, port);
    if (!connection.ssl()) return KRV_CLOUD_STATUS_NO_CONNECTION;
    // The connection object lives until the call returns, so the download, including the writing
    // of the local file, finishes before it closes.
    return krvCloudFileDownloadOn(connection.ssl(), cid, zrp, remotePath, localPath);
}

KRV_CLOUD_STATUS krvCloudFileDownloadOn(KIV_SSL *ssl, const char *cid, const char *zrp,
                                        const char *remotePath, const char *localPath) {
    if (!ssl) return KRV_CLOUD_STATUS_NO_CONNECTION;
    Request request(krvContainerUdmTransfer());
    setText(request.record, KRV_UDM_TRANSFER_CID, cid);
    setText(request.record, KRV_UDM_TRANSFER_UID, zrp);
    setText(request.record, KRV_UDM_TRANSFER_LID, "");
    setText(request.record, KRV_UDM_TRANSFER_SOURCE, remotePath);
    // A connection that breaks off before a header leaves this value, which the missing-reply case
    // below then returns.
    int status = KRV_CLOUD_STATUS_NO_CONNECTION;
    // Holds the reply until the end of the function, since the file bytes are read from its record
    // while the local file is written.
    Request reply(replyOn(ssl, KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_FILE, request.record, &status));
    // Without a reply record no file came: never success, but a refusal the header carried stays.
    if (!reply.record)
        return status == KRV_CLOUD_STATUS_OK ? KRV_CLOUD_STATUS_NO_CONNECTION : KRV_CLOUD_STATUS(status);
    uint32_t length = 0;
    const uint8_t *bytes = kivContainerBinaryGet(reply.record, KRV_UDM_TRANSFER_FILE_DATA, &length);
    // An empty remote file can't be told from a missing one here: both end as no files found, and
    // the local file stays untouched.
    if (!bytes || length == 0) return KRV_CLOUD_STATUS_NO_FILES_FOUND;
    // A size the farm names (0: none) is the size the file has: anything else is a cut or padded file.
    const uint64_t named = KIV_CONTAINER_GET_UINT64(reply.record, KRV_UDM_TRANSFER_SOURCE_SIZE);
    // With 5000 named and 4096 bytes received the download fails before the local file is touched;
    // with 0 named, whatever length arrived is accepted.
    if (named != 0 && named != length) return KRV_CLOUD_STATUS_ERROR_LOADING_FILE;
    // A missing local path is noticed only now, after the transfer, and is reported as a write
    // error like a failed replace.
    if (!localPath || !kivFileReplace(localPath, bytes, length, kDownloadPermission))
        return KRV_CLOUD_STATUS_TARGET_FILE_WRITE_ERROR;
    return KRV_CLOUD_STATUS_OK;
}
