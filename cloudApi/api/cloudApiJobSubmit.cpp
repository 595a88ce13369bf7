// Job submission (message 250) and cancellation (message 257). Submission
// holds the connection's lock for the whole exchange; the poller lists and
// the upload queue change under their own locks, the display list under the
// display-list mutex. Cancellation holds the client API mutex across the
// local list, the message and the local cancellations, so the job-queue
// poller never sees half of one.
#include "api/cloudApiJobSubmit.h"
#include "api/cloudApiOutputFolders.h"

#include "cloudApi.h"
#include "api/cloudApiSession.h"
#include "api/cloudApiUploadManager.h"
#include "cloudApiNet.h"
#include "cloudApiOpClient.h"
#include "cloudApiTransfer.h"
#include "transfer/cloudApiUdmClient.h"

#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneFileList.h"
#include "KivraneList.h"
#include "KivraneSqlite.h"
#include "KivraneSystem.h"
#include "KivraneText.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

void release(KIV_CONTAINER *record) {
    if (record) kivContainerFree(record, __FILE__, __LINE__);
}

const char *text(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    return KIV_CONTAINER_GET_STR(record, oid);
}

bool empty(const char *value) {
    return !value || !*value;
}

void copyText(KIV_CONTAINER *to, KIV_CONTAINER_OID toOid, KIV_CONTAINER *from, KIV_CONTAINER_OID fromOid) {
    kivContainerSetString(to, toOid, text(from, fromOid));
}

// A folder in normal form without trailing "/"; "" for none.
std::string folderNormalForm(const std::string &folder) {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    return kivPathNormalForm(trimmed.c_str());
}

// The folders of a job as the user named them, taken before its texts are
// cleaned for the farm (an apostrophe there becomes U+2019, a name not on
// the disk): every local step works on these.
struct LocalFolders {
    std::string project; // in normal form
    std::string output, video;

    explicit LocalFolders(KIV_CONTAINER *job)
        : project(folderNormalForm(kivContainerText(job, KRV_CLOUD_JOB_USER_PROJECT_FOLDER))),
          output(kivContainerText(job, KRV_CLOUD_JOB_USER_OUTPUT_DIR)),
          video(kivContainerText(job, KRV_CLOUD_JOB_VIDEO_OUTPUT_DIR)) {}
};

const char *orNull(const std::string &folder) {
    return folder.empty() ? nullptr : folder.c_str();
}

// The project folder in normal form without trailing "/", and its size (of
// the folder on the disk) when none was given.
void projectFolderNormalize(KIV_CONTAINER *job, const LocalFolders &local) {
    const char *folder = text(job, KRV_CLOUD_JOB_USER_PROJECT_FOLDER);
    if (empty(folder)) return;
    kivContainerSetString(job, KRV_CLOUD_JOB_USER_PROJECT_FOLDER, folderNormalForm(folder).c_str());
    if (KIV_CONTAINER_GET_UINT64(job, KRV_CLOUD_JOB_PROJECT_FOLDER_SIZE) == 0) {
        uint32_t folders = 0, files = 0;
        kivContainerSetUint64(job, KRV_CLOUD_JOB_PROJECT_FOLDER_SIZE,
                              kivFolderSize(local.project.c_str(), &folders, &files));
    }
}

// A job id holding "##" gets a random digit for each "#", in RenderCommand too.
void jobIdRandomize(KIV_CONTAINER *job) {
    const char *jobId = text(job, KRV_CLOUD_JOB_JOB_ID);
    if (!jobId || !strstr(jobId, "##")) return;
    const std::string old = jobId;
    std::string fresh = old;
    for (char &c : fresh)
        if (c == '#') c = char('0' + kivRandomNumber() % 10);
    kivContainerSetString(job, KRV_CLOUD_JOB_JOB_ID, fresh.c_str());
    const char *command = text(job, KRV_CLOUD_JOB_RENDER_COMMAND);
    if (empty(command)) return;
    KivraneCStore store;
    kivContainerSetString(job, KRV_CLOUD_JOB_RENDER_COMMAND,
                          store.strReplace(command, old.c_str(), fresh.c_str()));
}

void requestFill(KIV_CONTAINER *request, KIV_CONTAINER *job) {
    copyText(request, KRV_CLOUD_JOB_REQUEST_QID, job, KRV_CLOUD_JOB_QID);
    copyText(request, KRV_CLOUD_JOB_REQUEST_CID, job, KRV_CLOUD_JOB_CID);
    copyText(request, KRV_CLOUD_JOB_REQUEST_UID, job, KRV_CLOUD_JOB_UID);
    copyText(request, KRV_CLOUD_JOB_REQUEST_LID, job, KRV_CLOUD_JOB_LID);
    copyText(request, KRV_CLOUD_JOB_REQUEST_JOB_ID, job, KRV_CLOUD_JOB_JOB_ID);
    copyText(request, KRV_CLOUD_JOB_REQUEST_PROJECT_FOLDER, job, KRV_CLOUD_JOB_USER_PROJECT_FOLDER);
    copyText(request, KRV_CLOUD_JOB_REQUEST_OUTPUT_DIR, job, KRV_CLOUD_JOB_USER_OUTPUT_DIR);
    copyText(request, KRV_CLOUD_JOB_REQUEST_USER_NAME, job, KRV_CLOUD_JOB_USER_NAME);
    uint32_t flags = KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_FLAGS);
    uint32_t requestFlags = 0;
    if (flags & KRV_JOB_FLAG_IMPERSONATED) requestFlags |= KRV_JOB_REQUEST_FLAG_IMPERSONATED;
    if (KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_FLAGS2) & KRV_JOB_FLAG2_REQUEST_0X800)
        requestFlags |= KRV_JOB_REQUEST_FLAG_0X800;
    if (flags & KRV_JOB_FLAG_REQUEST_0X1) requestFlags |= KRV_JOB_REQUEST_FLAG_0X1;
    if (flags & KRV_JOB_FLAG_REQUEST_0X8) requestFlags |= KRV_JOB_REQUEST_FLAG_0X8;
    kivContainerSet(request, KRV_CLOUD_JOB_REQUEST_FLAGS, requestFlags);
    if (requestFlags & KRV_JOB_REQUEST_FLAG_IMPERSONATED)
        copyText(request, KRV_CLOUD_JOB_REQUEST_IMPERSONATED, job, KRV_CLOUD_JOB_IMPERSONATED_CUSTOMER);
}

void jobComplete(KIV_CONTAINER *job) {
    if (empty(text(job, KRV_CLOUD_JOB_SUBMIT_NODE)))
        kivContainerSetString(job, KRV_CLOUD_JOB_SUBMIT_NODE, kivComputerName());
    kivContainerSet(job, KRV_CLOUD_JOB_SUBMIT_TIME, uint32_t(kivTimeNowSecs()));
    int32_t type = krvCloudClientType();
    kivContainerSet(job, KRV_CLOUD_JOB_CLIENT_TYPE, uint32_t(type));
    if (type == 0) kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_CLIENT_TYPE_0);
    if (type == 3) kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS2, KRV_JOB_FLAG2_CLIENT_TYPE_3);
    if (type == 5) kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS3, KRV_JOB_FLAG3_CLIENT_TYPE_5);
    kivContainerSet(job, KRV_CLOUD_JOB_PLATFORM, 1);
}

// With an impersonated submission the approval names the account the job is to carry.
void approvedAccountTake(KIV_CONTAINER *job, KIV_CONTAINER *reply) {
    const struct {
        KIV_CONTAINER_OID from, to;
    } fields[] = {
        {KRV_CLOUD_JOB_REQUEST_CID, KRV_CLOUD_JOB_CID},
        {KRV_CLOUD_JOB_REQUEST_UID, KRV_CLOUD_JOB_UID},
        {KRV_CLOUD_JOB_REQUEST_LID, KRV_CLOUD_JOB_LID},
        {KRV_CLOUD_JOB_REQUEST_USER_NAME, KRV_CLOUD_JOB_USER_NAME},
    };
    for (const auto &field : fields) {
        const char *value = text(reply, field.from);
        if (value) kivContainerSetString(job, field.to, value);
    }
}

// One copy of the job in the session's job and display lists, unless its
// queue id is listed; the submitted count grows either way.
void pollerAdd(KIV_CONTAINER *job) {
    CLOUD_JOB_QUEUE_POLLER *poller = krvCloudJobQueueFind(text(job, KRV_CLOUD_JOB_CID), nullptr);
    if (!poller) return;
    const char *qid = text(job, KRV_CLOUD_JOB_QID);
    pthread_mutex_lock(krvCloudDisplayListMutex());
    if (!kivContainerListFindStr(poller->displayJobs, KRV_CLOUD_JOB_QID, qid ? qid : "", 0)) {
        if (KIV_CONTAINER *copy = kivContainerDup(job)) {
            kivListAppend(poller->jobs, copy);
            kivListAppend(poller->displayJobs, copy);
        }
    }
    ++poller->submittedJobs;
    pthread_mutex_unlock(krvCloudDisplayListMutex());
}

// The approval with the farm server and the approved job: what the upload
// manager takes, with the project folder to read as the user named it.
void uploadQueue(KIV_CONTAINER *reply, KIV_SSL *ssl, KIV_CONTAINER *job, const LocalFolders &local) {
    KIV_CONTAINER *entry = kivContainerUpdateConInPlace(reply, krvContainerCloudJobRequest);
    kivContainerSetString(entry, KRV_CLOUD_JOB_REQUEST_HOST, kivSslGetHost(ssl));
    kivContainerSet(entry, KRV_CLOUD_JOB_REQUEST_PORT, kivSslGetPort(ssl));
    kivContainerBinarySetCon(entry, KRV_CLOUD_JOB_REQUEST_JOB, job);
    krvCloudUploadLocalFolderSet(text(job, KRV_CLOUD_JOB_QID), orNull(local.project));
    KIV_LIST *queue = krvCloudUploadQueue();
    if (queue)
        kivListAppend(queue, entry);
    else
        release(entry);
}

KRV_CLOUD_STATUS jobAdd(KIV_SSL *ssl, KIV_CONTAINER *job) {
    // The farm gets the cleaned texts; the disk is asked under the names the
    // user gave, and these stay with the job for its result downloads.
    const LocalFolders local(job);
    kivSqliteContainerEscape(job);
    uint32_t flags = KIV_CONTAINER_GET_UINT(job, KRV_CLOUD_JOB_FLAGS);
    // A missing output folder (a form's own default) is made before it is
    // checked, so that it does not refuse its first job.
    kivFolderCreate(orNull(local.output));
    if (!(flags & (KRV_JOB_FLAG_OUTPUT_UNCHECKED | KRV_JOB_FLAG_SYNCED_COPY_CURRENT)) &&
        !kivFolderWritable(orNull(local.output)))
        return KRV_CLOUD_STATUS_OUTPUT_DIR_CANT_WRITE;
    KIV_CONTAINER *request = krvContainerCloudJobRequest();
    if (!request) return KRV_CLOUD_STATUS_ERROR;
    projectFolderNormalize(job, local);
    jobIdRandomize(job);
    requestFill(request, job);
    jobComplete(job);
    kivFolderCreate(orNull(local.video));

    KIV_CONTAINER *operation = krvCloudOpCreate(kivSslGetHost(ssl), kivSslGetPort(ssl));
    if (!operation) {
        release(request);
        return KRV_CLOUD_STATUS_NO_CONNECTION;
    }
    copyText(job, KRV_CLOUD_JOB_OPERATIONS_ID, operation, KRV_CLOUD_OPERATION_ID);
    kivContainerBinarySetCon(request, KRV_CLOUD_JOB_REQUEST_JOB, job);
    int32_t status = KRV_CLOUD_STATUS_NO_CONTAINER;
    KIV_CONTAINER *reply =
        krvCloudSendMsgReply(ssl, KORVALIN_MSG_TYPE_CLOUD_ADD_JOB, &status, nullptr, request);
    if (!reply) status = KRV_CLOUD_STATUS_NO_CONTAINER;
    if (status == KRV_CLOUD_STATUS_OK) {
        if (flags & KRV_JOB_FLAG_IMPERSONATED) approvedAccountTake(job, reply);
        // Results of this job may land in the folders it names, and only
        // there: kept as the user named them, as every local step uses them.
        krvCloudOutputFoldersAdd(text(job, KRV_CLOUD_JOB_QID), orNull(local.output), orNull(local.video));
        pollerAdd(job);
        uploadQueue(reply, ssl, job, local);
    } else {
        release(reply);
        krvCloudOpCancel(operation);
    }
    release(request);
    return KRV_CLOUD_STATUS(status);
}

} // namespace

KRV_CLOUD_STATUS krvCloudJobSubmit(const char *host, int port, KIV_CONTAINER *job) {
    if (empty(host) || port <= 0 || port > 0xFFFF) return KRV_CLOUD_STATUS_NO_CONNECTION;
    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(host, uint16_t(port));
    if (!conn) return KRV_CLOUD_STATUS_NO_CONNECTION;
    KRV_CLOUD_STATUS status = krvCloudJobAdd(conn->ssl, job);
    krvCloudTransferClose(conn);
    return status;
}

KRV_CLOUD_STATUS krvCloudJobAdd(KIV_SSL *ssl, KIV_CONTAINER *job) {
    if (!ssl) return KRV_CLOUD_STATUS_NONE;
    if (!job) return KRV_CLOUD_STATUS_ERROR;
    kivSslLock(ssl);
    KRV_CLOUD_STATUS status = jobAdd(ssl, job);
    kivSslUnlock(ssl);
    return status;
}

KRV_CLOUD_STATUS krvCloudJobsCancel(const char *host, int port, const char *qids, const char *reason) {
    if (empty(host) || empty(qids)) return KRV_CLOUD_STATUS_NO_CONNECTION;
    KivraneCStrList ids; // split as the cancellation list splits: no empty pieces, no duplicates
    ids.add(qids);
    pthread_mutex_lock(krvCloudApiMutex());
    krvCloudCancelList()->add(qids);
    KRV_TRANSFER_CONN *conn =
        port > 0 && port <= 0xFFFF ? krvCloudTransferOpen(host, uint16_t(port)) : nullptr;
    if (!conn) {
        pthread_mutex_unlock(krvCloudApiMutex());
        return KRV_CLOUD_STATUS_NO_CONNECTION;
    }
    KRV_CLOUD_STATUS status = KRV_CLOUD_STATUS_NO_CONNECTION;
    if (KIV_CONTAINER *request = krvContainerCloudRequest()) {
        kivContainerSetString(request, KRV_CLOUD_REQUEST_TEXT, qids);
        kivContainerSetString(request, KRV_CLOUD_REQUEST_TEXT2, reason);
        int32_t first = 0;
        status =
            krvCloudSendMsgStatus(conn->ssl, KORVALIN_MSG_TYPE_CLOUD_CANCEL_JOBS, &first, nullptr, request);
        release(request);
    }
    for (uint32_t i = 0; i < ids.count(); ++i) {
        krvCloudOpCancelByName(ids.item(i));
        krvCloudUdmCancel(conn->ssl, ids.item(i));
    }
    krvCloudTransferClose(conn);
    pthread_mutex_unlock(krvCloudApiMutex());
    return status;
}

char *krvCloudJobIdCreate(int format, TEMPLATE_ID type, const char *prefix, KivraneCStore *store) {
    if (!store || format < 1 || format > 3) return nullptr;
    if (format != 3 && empty(prefix)) return nullptr;
    const std::string app = krvCloudTemplateShortName(int32_t(type));
    const std::string stamp = kivTimestampName("");
    std::string id = format == 1   ? std::string(prefix) + stamp
                     : format == 2 ? std::string(prefix) + "_" + app + "_" + stamp
                                   : app + "_" + stamp;
    for (char &c : id)
        c = c == ' ' ? '_' : char(tolower(static_cast<unsigned char>(c)));
    return store->strDup(id.c_str());
}
