// Result downloads of finished jobs: the download check, the image, video and
// slice requests with their transfers, the statistics fetch with its tag
// file, and the completion callbacks. A target named by a farm reply is
// checked against the job's own folders (links resolved) before anything is
// queued; the farm never chooses where on this computer a file lands: a
// job's folders are those chosen when it was submitted from this computer
// (the output-folder store) and its folder below the download folder, never
// the folders a farm record names.
#include "api/cloudApiResultDownload.h"

#include "cloudApi.h"
#include "cloudApiRequests.h"
#include "api/cloudApiOutputFolders.h"
#include "api/cloudApiSession.h"
#include "cloudApiNet.h"
#include "cloudApiPorts.h"
#include "cloudApiTransfer.h"
#include "transfer/cloudApiUdmClient.h"

#include "KivraneCStore.h"
#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KivraneList.h"
#include "KivranePaths.h"
#include "KivraneSystem.h"
#include "KivraneUtf8String.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// The macro expands where it is used, so the file and line handed to kivContainerFree are those of
// the caller that releases the record.
#define FREE_RECORD(c) kivContainerFree((c), __FILE__, __LINE__)

// The two values differ only in bit 0x80 (0x12 | 0x80 = 0x92). sliceDownload picks the second one
// when the farm's reply carries KRV_JOB_REPLY_FLAG_TRANSFER_0X80; image and video transfers use
// the first.
const uint32_t kTransferFlags = 0x12;
const uint32_t kTransferFlagsMarked = 0x92;
const int kTagFilePermission = 0644;
// A ready slice is requested and then becomes pending, or downloading if the farm says a transfer
// already runs. Failed and done are not stored on the slice here; the bridge callback reports them
// to the farm.
const uint32_t kSliceReady = 5, kSlicePending = 6, kSliceDownloading = 7, kSliceFailed = 8, kSliceDone = 9;
const uint32_t kStateReadyForDownload = 11, kStateFinished = 19;
const uint32_t kNotifySlice = 1, kNotifyImages = 2, kNotifyRefused = 6, kNotifyVideo = 8;

uint32_t uintOf(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    return KIV_CONTAINER_GET_UINT(record, oid);
}

// Compares without regard to case, as ids, user names and computer names need here. Two empty
// texts count as equal.
bool sameText(const std::string &a, const std::string &b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// A job id usable as one folder name below the download-client folder: no
// separator, not "." or "..", no leading dot.
bool plainName(const std::string &name) {
    // The id becomes a path part, so "job_12" passes while "", "..", ".job", "a/b" and "a\b" fail.
    // The leading-dot test alone covers both "." and "..".
    return !name.empty() && name[0] != '.' && name.find_first_of("/\\") == std::string::npos;
}

// The download-client folder, "" while none is set. Takes the client API
// mutex: never call it while holding a list lock.
std::string downloadClientFolder() {
    KivraneCStore store;
    char *folder = nullptr;
    // The std::string is built before store is destroyed, so the caller's copy does not depend on
    // the store. A failed lookup and a null folder both give "".
    return krvCloudDownloadClientGet(&store, nullptr, &folder) && folder ? folder : "";
}

// The folders a job's downloads may write into: the output folders kept for
// it when it was submitted from this computer, and its folder below the
// download folder. What the farm's record names is not among them.
std::vector<std::string> jobFolders(KIV_CONTAINER *job, const std::string &downloadFolder) {
    std::vector<std::string> folders;
    std::string output, video;
    // Either kept folder may be empty, for example for a job without video output. It is skipped,
    // because an empty entry names no folder to compare targets with.
    if (krvCloudOutputFoldersGet(kivContainerText(job, KRV_CLOUD_JOB_QID).c_str(), &output, &video))
        for (const std::string &folder : {output, video})
            if (!folder.empty()) folders.push_back(folder);
    const std::string jobId = kivContainerText(job, KRV_CLOUD_JOB_JOB_ID);
    // With download folder "/dl" and job id "j1" this adds "/dl/j1". A job id that is not a plain
    // name adds nothing, since "/dl/.." would open up the parent. If the list ends up empty, every
    // target is refused.
    if (!downloadFolder.empty() && plainName(jobId)) folders.push_back(downloadFolder + "/" + jobId);
    return folders;
}

// Whether the path lies inside (or is) one of the folders, links resolved.
bool insideFolders(const std::string &path, const std::vector<std::string> &folders) {
    if (path.empty()) return false;
    kivUtf8String file(path.c_str());
    // A path or folder without a wide form cannot be compared. For the path this means not inside;
    // for a folder only that one is skipped.
    if (!file.wide()) return false;
    const std::u16string wideFile = file.wide();
    for (const std::string &folder : folders) {
        kivUtf8String root(folder.c_str());
        if (!root.wide()) continue;
        try {
            // A non-empty relative path means the file is inside this folder. A filesystem error
            // counts as no match for this folder and the loop tries the next, so a path that
            // cannot be resolved is not let through by the error.
            if (!kivPathRelativeInside(root.wide(), wideFile).empty()) return true;
        } catch (const std::filesystem::filesystem_error &) {
        }
    }
    return false;
}

std::string withoutTrailingSlashes(std::string path) {
    // "/out/job//" becomes "/out/job". The size test keeps the root "/" from being reduced to an
    // empty text.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Whether the folder is one of the folders, or lies inside one (links
// resolved); a folder not made yet can only be one of them.
bool folderAllowed(const std::string &folder, const std::vector<std::string> &folders) {
    // The plain text comparison comes first because it needs nothing on disk: "/out/j1/" matches
    // an allowed "/out/j1" before that folder has been made.
    for (const std::string &allowed : folders)
        if (withoutTrailingSlashes(allowed) == withoutTrailingSlashes(folder)) return true;
    return insideFolders(folder, folders);
}

// Refuses a target outside the job's folders: a type-6 notification names it.
bool targetAllowed(const std::string &jobText, const std::string &target,
                   const std::vector<std::string> &folders) {
    // An empty target fails here as well, so a reply that names no target is refused and reported
    // like one outside the folders. jobText is only the label shown in the notification: a job id
    // or a slice name.
    if (insideFolders(target, folders)) return true;
    krvCloudNotifyTransfer(kNotifyRefused, jobText.c_str(), target.c_str(), 0,
                           "Download refused: the target lies outside the job's folders");
    return false;
}

// The job of that queue id among the registered pollers: the folders it may write into.
bool foldersOfQueueId(const char *qid, std::vector<std::string> &folders) {
    // Locks are taken from the poller list down to each poller's job list. When no job matches,
    // the result is false and folders stays as the caller passed it.
    KIV_LIST *pollers = krvCloudJobPollers();
    if (!qid || !*qid || !pollers) return false;
    // Fetched before the first list lock, because downloadClientFolder takes the client API mutex
    // and must not run under a list lock.
    const std::string downloadFolder = downloadClientFolder();
    bool found = false;
    // An empty list is not held: kivListLock gives 0 and leaves it unlocked.
    if (!kivListLock(pollers)) return false;
    KIV_NODE *cursor = nullptr;
    while (!found) {
        auto *poller = static_cast<CLOUD_JOB_QUEUE_POLLER *>(kivListNext(pollers, &cursor));
        if (!poller) break;
        // A poller whose job list is empty is not locked, so the loop goes on without the unlock
        // at its end.
        if (!kivListLock(poller->jobs)) continue;
        KIV_NODE *jobCursor = nullptr;
        while (auto *job = static_cast<KIV_CONTAINER *>(kivListNext(poller->jobs, &jobCursor))) {
            if (!sameText(kivContainerText(job, KRV_CLOUD_JOB_QID), qid)) continue;
            folders = jobFolders(job, downloadFolder);
            found = true;
            // Leaves only the inner loop, so the job list is still unlocked below; found then ends
            // the outer loop and the poller list is unlocked too.
            break;
        }
        kivListUnlock(poller->jobs);
    }
    kivListUnlock(pollers);
    return found;
}

// Images and video share one path: ask the farm for source and target, check the target, queue the
// transfer. The video switch selects the message type, the reply fields and the transfer kind, 4
// or 2, the same values krvCloudDownloadDone turns into notification types.
KRV_CLOUD_STATUS jobFilesDownload(KIV_SSL *ssl, KIV_CONTAINER *job, bool video) {
    if (!ssl || !job) return KRV_CLOUD_STATUS_NO_CONNECTION;
    KIV_CONTAINER *request = krvContainerCloudJobRequest();
    if (!request) return KRV_CLOUD_STATUS_NO_CONNECTION;
    const std::string qid = kivContainerText(job, KRV_CLOUD_JOB_QID),
                      cid = kivContainerText(job, KRV_CLOUD_JOB_CID),
                      uid = kivContainerText(job, KRV_CLOUD_JOB_UID),
                      lid = kivContainerText(job, KRV_CLOUD_JOB_LID),
                      jobId = kivContainerText(job, KRV_CLOUD_JOB_JOB_ID);
    kivContainerSetString(request, KRV_CLOUD_JOB_REQUEST_QID, qid.c_str());
    kivContainerSetString(request, KRV_CLOUD_JOB_REQUEST_CID, cid.c_str());
    kivContainerSetString(request, KRV_CLOUD_JOB_REQUEST_UID, uid.c_str());
    kivContainerSetString(request, KRV_CLOUD_JOB_REQUEST_LID, lid.c_str());
    kivContainerSetString(request, KRV_CLOUD_JOB_REQUEST_JOB_ID, jobId.c_str());
    kivContainerSetString(request, KRV_CLOUD_JOB_REQUEST_PROJECT_FOLDER,
                          kivContainerText(job, KRV_CLOUD_JOB_USER_PROJECT_FOLDER).c_str());
    kivContainerSetString(request, KRV_CLOUD_JOB_REQUEST_SCENE_FILE,
                          kivContainerText(job, KRV_CLOUD_JOB_SCENE_FILE).c_str());
    kivContainerBinarySetCon(request, KRV_CLOUD_JOB_REQUEST_JOB, job);
    const uint32_t type =
        video ? KORVALIN_MSG_TYPE_CLOUD_VIDEO_FILE_GET : KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_JOB_IMAGES;
    // The connection stays locked from the request until the transfer is queued. The early returns
    // all lie above this line, so none of them can leave it locked.
    kivSslLock(ssl);
    int32_t status = KRV_CLOUD_STATUS_ERROR;
    KIV_CONTAINER *reply = krvCloudSendMsgReply(ssl, type, &status, nullptr, request);
    FREE_RECORD(request);
    // An OK status without a reply is turned into an error, so the code below may read the reply
    // whenever the status is OK.
    if (!reply && status == KRV_CLOUD_STATUS_OK) status = KRV_CLOUD_STATUS_ERROR;
    if (status == KRV_CLOUD_STATUS_OK) {
        const std::string source = kivContainerText(reply, video ? KRV_CLOUD_JOB_REQUEST_VIDEO_SOURCE
                                                                 : KRV_CLOUD_JOB_REQUEST_SOURCE),
                          target = kivContainerText(reply, video ? KRV_CLOUD_JOB_REQUEST_VIDEO_TARGET
                                                                 : KRV_CLOUD_JOB_REQUEST_OUTPUT_DIR);
        // Building the folder list takes the client API mutex while the connection is locked. Code
        // that needs both must take them in this order.
        if (!targetAllowed(jobId, target, jobFolders(job, downloadClientFolder())))
            status = KRV_CLOUD_STATUS_OUTPUT_PATH_NOT_FOUND;
        else
            status = krvCloudUdmClientTransferConn(ssl, 1, video ? 4 : 2, uintOf(job, KRV_CLOUD_JOB_PRIORITY),
                                                   qid.c_str(), jobId.c_str(), reply, cid.c_str(),
                                                   uid.c_str(), lid.c_str(), source.c_str(), target.c_str(),
                                                   krvCloudDownloadDone, nullptr, 0, nullptr, kTransferFlags);
    }
    kivSslUnlock(ssl);
    // Released only after the transfer call, which is given the reply. It may be null after a
    // failed request, hence the test.
    if (reply) FREE_RECORD(reply);
    return KRV_CLOUD_STATUS(status);
}

// The caller supplies the folders, because slicesDownload runs this under the slice list lock,
// where looking up the download folder is not allowed.
KRV_CLOUD_STATUS sliceDownload(KIV_SSL *ssl, const char *cid, const char *zrp, const char *lease,
                               const char *qid, const char *sliceName, uint32_t priority, uint32_t sliceIndex,
                               const char *outputFile, const std::vector<std::string> &folders) {
    if (!ssl) return KRV_CLOUD_STATUS_NO_CONNECTION;
    KIV_CONTAINER *request = krvContainerCloudJobRequest();
    if (!request) return KRV_CLOUD_STATUS_NO_CONNECTION;
    kivContainerSetString(request, KRV_CLOUD_JOB_REQUEST_CID, cid);
    kivContainerSetString(request, KRV_CLOUD_JOB_REQUEST_UID, zrp);
    kivContainerSetString(request, KRV_CLOUD_JOB_REQUEST_QID, qid);
    kivContainerSet(request, KRV_CLOUD_JOB_REQUEST_SLICE_INDEX, sliceIndex);
    kivSslLock(ssl);
    int32_t status = KRV_CLOUD_STATUS_ERROR;
    KIV_CONTAINER *reply =
        krvCloudSendMsgReply(ssl, KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_SLICE, &status, nullptr, request);
    FREE_RECORD(request);
    if (!reply && status == KRV_CLOUD_STATUS_OK) status = KRV_CLOUD_STATUS_ERROR;
    if (status == KRV_CLOUD_STATUS_OK) {
        const uint32_t replyFlags = uintOf(reply, KRV_CLOUD_JOB_REQUEST_FLAGS);
        const uint32_t flags =
            (replyFlags & KRV_JOB_REPLY_FLAG_TRANSFER_0X80) ? kTransferFlagsMarked : kTransferFlags;
        const std::string source = kivContainerText(reply, KRV_CLOUD_JOB_REQUEST_SOURCE),
                          target = kivContainerText(reply, KRV_CLOUD_JOB_REQUEST_OUTPUT_DIR);
        std::string localFile;
        // With target "/out/j1" and output file "a.exr" the local file is "/out/j1/a.exr". It is
        // checked separately from the target below, since a name with ".." parts could lead out of
        // an allowed folder.
        if (outputFile && *outputFile) localFile = target + "/" + outputFile;
        if (!targetAllowed(sliceName ? sliceName : "", target, folders) ||
            (!localFile.empty() && !targetAllowed(sliceName ? sliceName : "", localFile, folders))) {
            status = KRV_CLOUD_STATUS_OUTPUT_PATH_NOT_FOUND;
        } else if (replyFlags & KRV_JOB_REPLY_FLAG_BRIDGE) {
            // With the bridge flag the file comes from the host and port in the reply, not over
            // the farm connection, and the ids sent along are the reply's too.
            const std::string bridgeHost = kivContainerText(reply, KRV_CLOUD_JOB_REQUEST_HOST);
            const uint16_t bridgePort = uint16_t(uintOf(reply, KRV_CLOUD_JOB_REQUEST_PORT));
            // Carries the farm's address to krvCloudBridgeDownloadDone, which needs it to report
            // back, for example "farm|7000|/out/j1/a.exr". Keep the order of the parts in step
            // with the parsing there. A null host becomes "" because a std::string must not be
            // built from null.
            const std::string text = std::string(kivSslGetHost(ssl) ? kivSslGetHost(ssl) : "") + "|" +
                                     std::to_string(kivSslGetPort(ssl)) + "|" + localFile;
            krvCloudTickleAdd(bridgeHost.c_str(), bridgePort);
            status = krvCloudUdmClientTransfer(
                bridgeHost.c_str(), bridgePort, 1, 0, priority, qid, sliceName, reply,
                kivContainerText(reply, KRV_CLOUD_JOB_REQUEST_CID).c_str(),
                kivContainerText(reply, KRV_CLOUD_JOB_REQUEST_UID).c_str(),
                kivContainerText(reply, KRV_CLOUD_JOB_REQUEST_LID).c_str(), source.c_str(), target.c_str(),
                krvCloudBridgeDownloadDone, nullptr, sliceIndex, text.c_str(), flags);
        } else {
            status = krvCloudUdmClientTransferConn(ssl, 1, 3, priority, qid, sliceName, reply, cid, zrp,
                                                   lease, source.c_str(), target.c_str(),
                                                   krvCloudDownloadDone, nullptr, sliceIndex,
                                                   localFile.empty() ? nullptr : localFile.c_str(), flags);
        }
    }
    kivSslUnlock(ssl);
    if (reply) FREE_RECORD(reply);
    return KRV_CLOUD_STATUS(status);
}

// Tells once per job and process that the output folder its farm record
// names was not chosen on this computer, so nothing is fetched for it.
void outputFolderRefused(const std::string &qid, const std::string &jobId, const std::string &folder) {
    static std::mutex lock;
    static std::set<std::string> told; // queue ids, guarded by lock
    {
        std::lock_guard<std::mutex> guard(lock);
        // insert reports false for a queue id already in the set, so repeated checks of the same
        // job stay silent. The guard's block ends before the notification, which therefore runs
        // without the lock.
        if (!told.insert(qid).second) return;
    }
    krvCloudNotifyTransfer(kNotifyRefused, jobId.c_str(), folder.c_str(), 0,
                           "Download refused: the job's output folder was not chosen on this computer");
}

// Whether a client of this type downloads a job that another kind of client submitted.
bool submittedHere(KIV_CONTAINER *job) {
    const uint32_t flags = uintOf(job, KRV_CLOUD_JOB_FLAGS), flags2 = uintOf(job, KRV_CLOUD_JOB_FLAGS2),
                   flags3 = uintOf(job, KRV_CLOUD_JOB_FLAGS3);
    const bool type5 = flags3 & KRV_JOB_FLAG3_CLIENT_TYPE_5, others = flags2 & KRV_JOB_FLAG2_OTHER_CLIENTS;
    // Client types 0 and 1 leave out jobs marked for type 3, and types 3 and 4 leave out jobs
    // marked for type 0. All four leave out jobs marked for type 5 or for other clients; further
    // types take every job.
    switch (krvCloudClientType()) {
    case 0:
    case 1:
        return !(flags2 & KRV_JOB_FLAG2_CLIENT_TYPE_3) && !type5 && !others;
    case 3:
    case 4:
        return !(flags & KRV_JOB_FLAG_CLIENT_TYPE_0) && !type5 && !others;
    default:
        return true;
    }
}

// Whether this computer fetches the job's results.
bool downloadsHere(CLOUD_JOB_QUEUE_POLLER *poller, KIV_CONTAINER *job) {
    const std::string computer = kivComputerName();
    // The default rule: the job belongs to the poller's user, directly or by impersonation, and
    // was submitted from this computer.
    bool here = (sameText(kivContainerText(job, KRV_CLOUD_JOB_UID), poller->zrp) ||
                 sameText(kivContainerText(job, KRV_CLOUD_JOB_IMPERSONATED_ZRP), poller->zrp)) &&
                sameText(kivContainerText(job, KRV_CLOUD_JOB_SUBMIT_NODE), computer);
    const uint32_t delivery = uintOf(job, KRV_CLOUD_JOB_DELIVERY_METHOD);
    KivraneCStore store;
    char *node = nullptr, *folder = nullptr;
    if ((delivery == 0 || delivery == 1) && krvCloudDownloadClientGet(&store, &node, &folder)) {
        const std::string jobId = kivContainerText(job, KRV_CLOUD_JOB_JOB_ID);
        // For delivery 0 or 1 a configured download client replaces the default rule instead of
        // adding to it, so that computer also fetches jobs of other users and nodes. kivFileExists
        // gives 0 for an existing path. The job folder is created last, only after the node, base
        // folder and job id have passed.
        here = sameText(node, computer) && kivFileExists(folder, 0) == 0 && plainName(jobId) &&
               kivFolderCreate((std::string(folder) + "/" + jobId).c_str());
    }
    return here && submittedHere(job);
}

// The slices of a job by their download states: ready ones are requested,
// pending ones without a queued download make the farm ready them again.
void slicesDownload(CLOUD_JOB_QUEUE_POLLER *poller, KIV_SSL *ssl, KIV_CONTAINER *job) {
    const std::string qid = kivContainerText(job, KRV_CLOUD_JOB_QID),
                      jobId = kivContainerText(job, KRV_CLOUD_JOB_JOB_ID);
    // Built before the slice list is locked, since it needs the client API mutex.
    const std::vector<std::string> folders = jobFolders(job, downloadClientFolder());
    if (!kivListLock(poller->slices)) return;
    bool pending = false;
    KIV_NODE *cursor = nullptr;
    // A first pass looks for pending slices, because the job's ready count alone would miss them:
    // with 0 ready and one slice in state 6, the second pass must still run to find out whether
    // its download is queued.
    while (auto *slice = static_cast<KIV_CONTAINER *>(kivListNext(poller->slices, &cursor)))
        if (sameText(kivContainerText(slice, KRV_SLICE_QID), qid) &&
            uintOf(slice, KRV_SLICE_DOWNLOAD_STATE) == kSlicePending)
            pending = true;
    if (uintOf(job, KRV_CLOUD_JOB_NUM_SLICES_READY) != 0 || pending) {
        cursor = nullptr;
        while (auto *slice = static_cast<KIV_CONTAINER *>(kivListNext(poller->slices, &cursor))) {
            if (!sameText(kivContainerText(slice, KRV_SLICE_QID), qid)) continue;
            const uint32_t index = uintOf(slice, KRV_SLICE_INDEX),
                           state = uintOf(slice, KRV_SLICE_DOWNLOAD_STATE);
            // Gives for example "j1 (slice:4)". The same text names the transfer when it is queued
            // and finds it again in krvCloudUdmFindBySource; if the two differed, a pending slice
            // would look lost and be reset.
            const std::string name = jobId + " (slice:" + std::to_string(index) + ")";
            if (state == kSliceReady && !(uintOf(slice, KRV_SLICE_FLAGS) & KRV_SLICE_FLAG_NO_DOWNLOAD)) {
                const KRV_CLOUD_STATUS status =
                    sliceDownload(ssl, poller->cid, poller->zrp, poller->lease, qid.c_str(), name.c_str(),
                                  uintOf(job, KRV_CLOUD_JOB_PRIORITY), index,
                                  kivContainerText(slice, KRV_SLICE_OUTPUT_FILE).c_str(), folders);
                // An already pending answer is treated like a new request. With any other failure
                // the slice stays ready, so the next check asks for it again.
                if (status == KRV_CLOUD_STATUS_OK ||
                    status == KRV_CLOUD_STATUS_SLICE_ALREADY_DOWNLOAD_PENDING)
                    kivContainerSet(slice, KRV_SLICE_DOWNLOAD_STATE, kSlicePending);
                else if (status == KRV_CLOUD_STATUS_SLICE_ALREADY_DOWNLOADING)
                    kivContainerSet(slice, KRV_SLICE_DOWNLOAD_STATE, kSliceDownloading);
            } else if (state == kSlicePending && !krvCloudUdmFindBySource(1, name.c_str())) {
                // The slice is pending but no transfer carries its name, as can happen when the
                // queue no longer holds it. The farm is asked to offer it again; the local state
                // is left alone here.
                kivSslLock(ssl);
                krvCloudSendMsgStatus(ssl, KORVALIN_MSG_TYPE_CLOUD_RESET_DOWNLOAD_READY, nullptr, nullptr,
                                      job);
                kivSslUnlock(ssl);
            }
        }
    }
    kivListUnlock(poller->slices);
}

// Whether the job's results are all here, and which Flags bit marks that.
bool complete(KIV_CONTAINER *job, uint32_t delivery, uint32_t *mark) {
    const uint32_t state = uintOf(job, KRV_CLOUD_JOB_STATE), slices = uintOf(job, KRV_CLOUD_JOB_NUM_SLICES);
    *mark = KRV_JOB_FLAG_SLICES_DOWNLOADED;
    switch (delivery) {
    case 0:
    case 4:
    case 7:
    case 8:
        return state == kStateFinished;
    case 1:
    case 2:
        // The zero test matters because 0 of 0 would otherwise count as complete; 10 of 10 does, 9
        // of 10 does not.
        return slices != 0 && uintOf(job, KRV_CLOUD_JOB_NUM_SLICES_DOWNLOADED) == slices;
    case 6:
        *mark = KRV_JOB_FLAG_VIDEO_COMPLETE;
        return state == kStateFinished;
    default:
        return false;
    }
}

} // namespace

uint32_t krvCloudJobQueueFlaggedIds(CLOUD_JOB_QUEUE_POLLER *poller, KIV_CONTAINER_OID field,
                                    KivraneCStrList *ids) {
    // The result is the size of ids, so entries the caller already had are counted too. With an
    // empty job list nothing is added and that size is returned unchanged.
    if (!poller || !ids || !kivListLock(poller->jobs)) return ids ? ids->count() : 0;
    KIV_NODE *cursor = nullptr;
    while (auto *job = static_cast<KIV_CONTAINER *>(kivListNext(poller->jobs, &cursor)))
        if (uintOf(job, KRV_CLOUD_JOB_FLAGS) & KRV_JOB_FLAG_DOWNLOADS)
            ids->add(KIV_CONTAINER_GET_STR(job, field));
    kivListUnlock(poller->jobs);
    return ids->count();
}

// Runs a series of tests from cheap to costly and opens a connection only when all have passed.
// Results are then requested by delivery method, and the statistics are fetched once everything is
// here.
void krvCloudJobDownloadCheck(CLOUD_JOB_QUEUE_POLLER *poller, KIV_CONTAINER *job) {
    if (!poller || !job) return;
    {
        KivraneCStrList flagged;
        // Looks at all jobs of the poller, not just this one: if none is flagged for downloads,
        // there is nothing to do.
        if (krvCloudJobQueueFlaggedIds(poller, KRV_CLOUD_JOB_QID, &flagged) == 0) return;
    }
    const std::string qid = kivContainerText(job, KRV_CLOUD_JOB_QID);
    // The mutex guards the cancel list and is released at once, because jobFolders' caller below
    // takes it again through downloadClientFolder.
    pthread_mutex_lock(krvCloudApiMutex());
    const bool cancelled = krvCloudCancelList()->contains(qid.c_str());
    pthread_mutex_unlock(krvCloudApiMutex());
    uint32_t flags = uintOf(job, KRV_CLOUD_JOB_FLAGS);
    if (cancelled || (flags & KRV_JOB_FLAG_NO_DOWNLOAD)) return;

    const bool ours = sameText(kivContainerText(job, KRV_CLOUD_JOB_UID), poller->zrp);
    const std::string output = kivContainerText(job, KRV_CLOUD_JOB_USER_OUTPUT_DIR);
    // Only a folder this user chose is made or written into.
    const bool allowed = !output.empty() && folderAllowed(output, jobFolders(job, downloadClientFolder()));
    // Only the user's own job gets its output folder made, and only if it is allowed. For other
    // users' jobs a missing folder ends the check in the next step.
    if (ours && allowed &&
        (!kivContainerText(job, KRV_CLOUD_JOB_TAKE_NAME).empty() || kivFileExists(output.c_str(), 0) != 0))
        kivFolderCreate(output.c_str());
    // A folder that is not allowed passes here even when missing, so that the refusal further down
    // can be reported.
    if (output.empty() || (allowed && kivFileExists(output.c_str(), 0) != 0)) return;
    // Impersonated jobs skip both tests, so they can get here with their statistics already
    // fetched; the test before the fetch at the end covers them.
    if (!(flags & KRV_JOB_FLAG_IMPERSONATED) &&
        ((uintOf(job, KRV_CLOUD_JOB_FLAGS2) & KRV_JOB_FLAG2_NO_DOWNLOAD) ||
         (flags & KRV_JOB_FLAG_STATISTICS_FETCHED)))
        return;
    // Comes before the refusal so that only a computer that would fetch the results tells its user
    // about the folder.
    if (!downloadsHere(poller, job)) return;
    if (!allowed) {
        outputFolderRefused(kivContainerText(job, KRV_CLOUD_JOB_QID),
                            kivContainerText(job, KRV_CLOUD_JOB_JOB_ID), output);
        return;
    }

    KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(poller->host, uint16_t(poller->port));
    if (!conn) return;
    KIV_SSL *ssl = conn->ssl;
    if ((flags & KRV_JOB_FLAG_VIDEO_A) && (flags & KRV_JOB_FLAG_VIDEO_B) && !(flags & KRV_JOB_FLAG_NO_VIDEO))
        krvCloudVideoFileDownload(ssl, job);
    const uint32_t delivery = uintOf(job, KRV_CLOUD_JOB_DELIVERY_METHOD);
    uint32_t mark = 0;
    bool done = false;
    if (delivery == 0) {
        // Images marked as held wait for their release. Until then nothing is requested and done
        // stays false, so no statistics are fetched either.
        if (!(flags & KRV_JOB_FLAG_IMAGES_HELD) || (flags & KRV_JOB_FLAG_IMAGES_RELEASED)) {
            // State 11 requests the images; in any other state the job is only tested for
            // completion, which for this delivery means state 19.
            if (uintOf(job, KRV_CLOUD_JOB_STATE) == kStateReadyForDownload &&
                !(flags & KRV_JOB_FLAG_NO_IMAGES))
                krvCloudJobImagesDownload(ssl, job);
            else
                done = complete(job, delivery, &mark);
        }
    } else {
        // Only delivery 1 requests slices here. Delivery 2 is also judged by its slice counts, but
        // they are just read.
        if (delivery == 1 && !(uintOf(job, KRV_CLOUD_JOB_FLAGS2) & KRV_JOB_FLAG2_NO_SLICE_DOWNLOAD))
            slicesDownload(poller, ssl, job);
        done = complete(job, delivery, &mark);
    }
    // Read again because the first copy was taken before the transfers. Besides being complete,
    // the job must carry the bit chosen by complete, and the fetched flag prevents a second fetch.
    flags = uintOf(job, KRV_CLOUD_JOB_FLAGS);
    if (done && (flags & mark) && !(flags & KRV_JOB_FLAG_STATISTICS_FETCHED))
        krvCloudJobStatisticsFetch(poller, ssl, job);
    krvCloudTransferClose(conn);
}

KRV_CLOUD_STATUS krvCloudJobImagesDownload(KIV_SSL *ssl, KIV_CONTAINER *job) {
    return jobFilesDownload(ssl, job, false);
}

KRV_CLOUD_STATUS krvCloudVideoFileDownload(KIV_SSL *ssl, KIV_CONTAINER *job) {
    return jobFilesDownload(ssl, job, true);
}

// For callers that have only a queue id. The lookup takes the poller and job list locks, so
// slicesDownload, which has the folders and holds the slice list, calls sliceDownload directly.
KRV_CLOUD_STATUS krvCloudDownloadSliceSSL(KIV_SSL *ssl, const char *cid, const char *zrp, const char *lease,
                                          const char *qid, const char *sliceName, uint32_t priority,
                                          uint32_t sliceIndex, const char *outputFile) {
    if (!ssl) return KRV_CLOUD_STATUS_NO_CONNECTION;
    std::vector<std::string> folders;
    foldersOfQueueId(qid, folders); // no known job: no folder, so every target is refused
    return sliceDownload(ssl, cid, zrp, lease, qid, sliceName, priority, sliceIndex, outputFile, folders);
}

KRV_CLOUD_STATUS krvCloudJobStatisticsFetch(CLOUD_JOB_QUEUE_POLLER *poller, KIV_SSL *ssl,
                                            KIV_CONTAINER *job) {
    if (!poller || !job) return KRV_CLOUD_STATUS_NO_CONNECTION;
    const KRV_CLOUD_STATUS status = krvCloudJobStatisticsSend(
        ssl, kivContainerText(job, KRV_CLOUD_JOB_QID).c_str(),
        kivContainerText(job, KRV_CLOUD_JOB_JOB_ID).c_str(), poller->lease, poller->cid, poller->zrp, 0);
    if (status != KRV_CLOUD_STATUS_OK) return status;
    // Set only after the request succeeded, so a failed one leaves the flag clear and a later
    // check can try again.
    kivContainerFlagSet2(job, KRV_CLOUD_JOB_FLAGS, KRV_JOB_FLAG_STATISTICS_FETCHED);
    const std::string tagFile = kivContainerText(job, KRV_CLOUD_JOB_TAG_FOLDER_PATH);
    // The tag file only ever lands inside the job's folders.
    if ((uintOf(job, KRV_CLOUD_JOB_TAG_MASK) & 0x1) && !tagFile.empty() &&
        insideFolders(tagFile, jobFolders(job, downloadClientFolder())))
        kivFileReplace(tagFile.c_str(), KRV_TAG_FILE_TEXT, strlen(KRV_TAG_FILE_TEXT), kTagFilePermission);
    return status;
}

void krvCloudDownloadDone(KIV_CONTAINER *transfer, void *userData, uint32_t flags, const char *text) {
    (void)userData;
    if (!transfer || !krvCloudNotificationQueue()) return;
    const uint32_t kind = uintOf(transfer, KRV_UDM_TRANSFER_KIND);
    // Kind 2 gives type 2, kind 3 type 1 and kind 4 type 8; any other kind gives 0.
    const uint32_t type = kind == 2 ? kNotifyImages : kind == 3 ? kNotifySlice : kind == 4 ? kNotifyVideo : 0;
    krvCloudNotifyTransfer(int(type), KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_SECOND_KEY),
                           KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_TARGET), flags, text);
}

void krvCloudBridgeDownloadDone(KIV_CONTAINER *transfer, void *userData, uint32_t flags, const char *text) {
    (void)userData;
    if (!transfer || !krvCloudNotificationQueue()) return;
    // "<farm host>|<farm port>|<local file>"; the port may be missing.
    std::vector<std::string> parts;
    const std::string all = text ? text : "";
    size_t start = 0;
    for (size_t bar; (bar = all.find('|', start)) != std::string::npos; start = bar + 1)
        parts.push_back(all.substr(start, bar - start));
    // The rest after the last bar is always added, so parts has at least one entry and parts[0]
    // exists even for an empty text.
    parts.push_back(all.substr(start));
    const std::string host = parts[0];
    uint16_t port = krvCloudPort(KRV_CLOUD_PORT_MANAGE);
    std::string localFile;
    if (parts.size() >= 3) {
        const unsigned long given = strtoul(parts[1].c_str(), nullptr, 10);
        // Missing or unreadable digits give 0, and 70000 is above 65535; in both cases the default
        // manage port stays. Two parts, as in "farm|/out/a.exr", mean that the port was left out.
        if (given > 0 && given <= 0xFFFF) port = uint16_t(given);
        localFile = parts[2];
    } else if (parts.size() == 2) {
        localFile = parts[1];
    }
    const bool ok = uintOf(transfer, KRV_UDM_TRANSFER_RESULT) == KRV_CLOUD_STATUS_OK;
    // A failed transfer is reported with the same type as a refused target; the farm gets the
    // exact outcome separately below.
    krvCloudNotifyTransfer(ok ? int(kNotifySlice) : int(kNotifyRefused),
                           KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_SECOND_KEY),
                           KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_TARGET), flags,
                           localFile.c_str());
    KIV_CONTAINER *request = krvContainerCloudRequest();
    if (!request) return;
    kivContainerSetString(request, KRV_CLOUD_REQUEST_JOB,
                          KIV_CONTAINER_GET_STR(transfer, KRV_UDM_TRANSFER_QUEUE_ID));
    // flags carries the slice index here, the value sliceDownload handed over when it queued the
    // transfer.
    kivContainerSet(request, KRV_CLOUD_REQUEST_SLICE, flags);
    kivContainerSet(request, KRV_CLOUD_REQUEST_STATE, ok ? kSliceDone : kSliceFailed);
    kivContainerSetUint64(request, KRV_CLOUD_REQUEST_BYTES,
                          KIV_CONTAINER_GET_UINT64(transfer, KRV_UDM_TRANSFER_DONE_BYTES));
    kivContainerSet(request, KRV_CLOUD_REQUEST_OPTION, uintOf(transfer, KRV_UDM_TRANSFER_DURATION));
    // The file came from the bridge, so the farm learns the result over a new connection, opened
    // from the address in the text. If it cannot be opened the report is dropped, and the request
    // is released either way.
    if (KRV_TRANSFER_CONN *conn = krvCloudTransferOpen(host.c_str(), port)) {
        kivSslLock(conn->ssl);
        krvCloudSendMsgStatus(conn->ssl, KORVALIN_MSG_TYPE_BRIDGE_UPDATE_SLICE_STATE, nullptr, nullptr,
                              request);
        kivSslUnlock(conn->ssl);
        krvCloudTransferClose(conn);
    }
    FREE_RECORD(request);
}
