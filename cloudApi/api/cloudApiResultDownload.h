// Result downloads of finished jobs: the check the job-queue poller's merge
// workers run on each job in the render queue (does this computer fetch the
// job's results, and what), the farm requests that say where a job's images,
// video or one slice lie (256, 235, 269) and hand them to the transfer
// engine, the request that makes stuck slices ready again (336), the one-time
// statistics fetch with its tag file, and the engine's completion callbacks,
// which queue notifications and report bridge slices (454).
//
// Where files land comes from the farm's replies, which are never trusted: a
// target must lie inside one of the job's own folders (its output folder, its
// video folder, or its folder under the download-client folder), links
// resolved; anything else is refused before a transfer is queued, and a
// type-6 notification says so. The tag file is written only inside the job's
// output folder, by temporary file and rename, never through a link.
#pragma once

#include <cstdint>

#include "KivraneContainer.h"
#include "KivraneOpenSSL.h"
#include "korvalinStatus.h"

class KivraneCStrList;
struct CLOUD_JOB_QUEUE_POLLER;

// The tag file's content (19 bytes, no terminator).
constexpr const char *KRV_TAG_FILE_TEXT = "allImagesDownloaded";

// The download decision and the fetches it starts for one job of the poller
// (the poller's own container); run by the merge workers, several jobs at
// once. Every failure leaves the job and its slices for the next pass.
void krvCloudJobDownloadCheck(CLOUD_JOB_QUEUE_POLLER *poller, KIV_CONTAINER *job);

// Adds the text field `field` of every job of the poller whose Flags has bit
// 0x1 to the list (as the list adds: no duplicates); the list's count. 0 for
// a null poller or list.
uint32_t krvCloudJobQueueFlaggedIds(CLOUD_JOB_QUEUE_POLLER *poller, KIV_CONTAINER_OID field,
                                    KivraneCStrList *ids);

// Asks the farm where the job's images (256) or video (235) lie and queues
// their download on the same connection, under its lock. 3 without a
// connection or job; a farm status other than 1; 116 when the reply's target
// lies outside the job's folders (nothing is queued, a type-6 notification
// names it); otherwise the engine's status.
KRV_CLOUD_STATUS krvCloudJobImagesDownload(KIV_SSL *ssl, KIV_CONTAINER *job);
KRV_CLOUD_STATUS krvCloudVideoFileDownload(KIV_SSL *ssl, KIV_CONTAINER *job);

// Asks the farm for one slice (269) and queues its download: from the farm's
// file server on this connection, or from the bridge server the reply names
// (registered for keep-alive, completion through krvCloudBridgeDownloadDone).
// The slice's target must lie inside the folders of the poller job with this
// queue id, as above (116 otherwise). 3 without a connection; a farm status
// other than 1; otherwise the engine's status.
KRV_CLOUD_STATUS krvCloudDownloadSliceSSL(KIV_SSL *ssl, const char *cid, const char *zrp, const char *lease,
                                          const char *qid, const char *sliceName, uint32_t priority,
                                          uint32_t sliceIndex, const char *outputFile);

// Reports the job's statistics once (261 on the connection). On status 1 the
// job gets Flags bit 0x1000 and, when its TagMask has bit 0x1, the tag file
// named by TagFolderPath is replaced, if it lies inside the job's output folder.
KRV_CLOUD_STATUS krvCloudJobStatisticsFetch(CLOUD_JOB_QUEUE_POLLER *poller, KIV_SSL *ssl, KIV_CONTAINER *job);

// Completion callbacks for the transfer engine (KRV_UDM_DONE_FN). Both do
// nothing while the notification queue does not exist.
// A notification of type 2 (images, kind 2), 1 (slice, kind 3), 8 (video, kind 4), else 0.
void krvCloudDownloadDone(KIV_CONTAINER *transfer, void *userData, uint32_t flags, const char *text);
// The text is "<farm host>|<farm port>|<local file>"; without a port field the
// farm's report port (KRV_CLOUD_PORT_MANAGE, 17393) is used. A notification of
// type 1 on success, else 6; then the slice's new download state (9 or 8) goes
// to that farm server as message 454.
void krvCloudBridgeDownloadDone(KIV_CONTAINER *transfer, void *userData, uint32_t flags, const char *text);
