#include "shell/appStatusPoll.h"

#include <vector>

#include "KivraneContainer.h"
#include "KorvalinFields.h"
#include "api/cloudApiSession.h"
#include "uiRecordText.h"

namespace {

// The user prefix the farm last confirmed for one farm and CID.
struct SyncEntry {
    QString farmName;
    QString cid;
    QString userPrefix;
};
std::vector<SyncEntry> syncList; // GUI thread only

uint32_t farmEventNumber = 0; // GUI thread only

} // namespace

KIV_CONTAINER *makeStatusQuery(const QString &cid, const QString &zrp, const QString &lid) {
    KIV_CONTAINER *query = krvContainerCloudQueueQuery();
    if (!query) return nullptr;
    setRecordText(query, KRV_CLOUD_QUEUE_QUERY_CID, cid);
    setRecordText(query, KRV_CLOUD_QUEUE_QUERY_ZRP, zrp);
    setRecordText(query, KRV_CLOUD_QUEUE_QUERY_LID, lid);
    kivContainerSet(query, KRV_CLOUD_QUEUE_QUERY_FLAGS, kStatusQueryFlags);
    return query;
}

SessionValues sessionFromStatusReply(SessionValues v, KIV_CONTAINER *reply) {
    v.serverTime = KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_QUEUE_QUERY_SERVER_TIME);
    v.currencyType = KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_QUEUE_QUERY_CURRENCY);
    v.projectCacheDays = KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_QUEUE_QUERY_PROJECT_CACHE_DAYS);
    v.archiveDays = KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_QUEUE_QUERY_ARCHIVE_DAYS);
    v.deliveryMethods = recordText(reply, KRV_CLOUD_QUEUE_QUERY_DELIVERY_METHODS);
    v.maxFramesPerJob = KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_QUEUE_QUERY_MAX_FRAMES_PER_JOB);
    v.maxUploadSizeGB = KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_QUEUE_QUERY_MAX_UPLOAD_GB);
    v.framesAhead = KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_QUEUE_QUERY_FRAMES_AHEAD);
    v.downloadClientNode = recordText(reply, KRV_CLOUD_QUEUE_QUERY_DOWNLOAD_NODE);
    v.downloadClientPath = recordText(reply, KRV_CLOUD_QUEUE_QUERY_DOWNLOAD_FOLDER);
    v.curSyncStorageGb = KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_QUEUE_QUERY_SYNC_STORAGE_GB);
    v.maxSyncStorageTb = KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_QUEUE_QUERY_MAX_SYNC_STORAGE_TB);
    for (uint32_t i = 0; i < KRV_CLOUD_QUEUE_QUERY_TRAFFIC_COUNTER_COUNT; ++i)
        v.trafficCounters[i] = KIV_CONTAINER_GET_UINT64(reply, KRV_CLOUD_QUEUE_QUERY_TRAFFIC_COUNTERS + i);
    v.appProfiles = recordText(reply, KRV_CLOUD_QUEUE_QUERY_APP_PROFILES);
    v.currentRenderCredits = kivContainerGetDouble(reply, KRV_CLOUD_QUEUE_QUERY_CURRENT_CREDITS);
    v.totalRenderCredits = KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_QUEUE_QUERY_TOTAL_CREDITS);
    v.availableRenderCredits = v.totalRenderCredits - v.currentRenderCredits;
    v.showCpuResources = false;
    v.showGpuResources = !kivContainerText(reply, KRV_CLOUD_QUEUE_QUERY_GPU_CARDS).empty();

    const uint32_t flags = KIV_CONTAINER_GET_UINT(reply, KRV_CLOUD_QUEUE_QUERY_FLAGS);
    const struct {
        uint32_t bit;
        bool SessionValues::*flag;
    } statusFlags[] = {
        {0x10, &SessionValues::showRenderStats},          {0x20, &SessionValues::ftpEmailNotifyEnabled},
        {0x40, &SessionValues::defaultLowPriority},       {0x100, &SessionValues::allowJobRetention},
        {0x200, &SessionValues::gpuRenderingSupport},     {0x800, &SessionValues::showCreditsAvailable},
        {0x1000, &SessionValues::disableArchiveDownload}, {0x4000, &SessionValues::masterRenderEnable},
        {0x8000, &SessionValues::overrideFramesPerSlice}, {0x10000, &SessionValues::hideFramesPerSlice},
        {0x100000, &SessionValues::disablePasswordReset}, {0x400000, &SessionValues::singleNodeRenderFarm},
        {0x1000000, &SessionValues::showRenderLogs},
    };
    for (const auto &entry : statusFlags)
        v.*entry.flag = (flags & entry.bit) != 0;
    v.isLeaseValid = (flags & 0x2) == 0;
    // No credits left counts only once the farm's time is set.
    if (v.availableRenderCredits <= 0 && v.serverTime != 0) v.isLeaseValid = false;
    return v;
}

uint32_t nextFarmEventNumber() {
    return ++farmEventNumber;
}

bool statusOutOfSync(const QString &farmName, const QString &cid, KIV_CONTAINER *reply, bool noticeShown) {
    const QString prefix = recordText(reply, KRV_CLOUD_QUEUE_QUERY_SESSION_STAMP);
    if (prefix.isEmpty()) return false;
    for (SyncEntry &entry : syncList) {
        if (entry.farmName != farmName || entry.cid != cid) continue;
        if (recordText(reply, KRV_CLOUD_QUEUE_QUERY_CID) != cid || entry.userPrefix == prefix || noticeShown)
            return false;
        entry.userPrefix = prefix;
        return true;
    }
    syncList.push_back({farmName, cid, prefix});
    return false;
}

void statusSyncListReset() {
    syncList.clear();
}

ConnectStatusThread::ConnectStatusThread() : JobRequestThread(nullptr) {
    // Queued before any receiver's call, so the thread is free again as the reply is read.
    connect(
        this, &ConnectStatusThread::ConnectStatusSignal, this, [this] { replyWaiting_ = false; },
        Qt::QueuedConnection);
}

void ConnectStatusThread::startFor(const QString &host, uint16_t port, const QString &cid, const QString &zrp,
                                   const QString &lid) {
    if (busy()) return;
    host_ = host;
    port_ = port;
    cid_ = cid;
    zrp_ = zrp;
    lid_ = lid;
    start();
}

void ConnectStatusThread::request() {
    KIV_CONTAINER *query = makeStatusQuery(cid_, zrp_, lid_);
    if (!query) return;
    int status = 1;
    int errorCode = 0;
    const RecordHandle reply(
        krvCloudQueueListForUser(host_.toUtf8().constData(), port_, query, &status, &errorCode));
    kivContainerDestroy(query, __FILE__, __LINE__);
    replyWaiting_ = true;
    handOver();
    emit ConnectStatusSignal(reply, status, unsigned(errorCode));
}
