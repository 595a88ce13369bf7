#include "FarmSyncStore.h"

#include <cstring>

#include "KivraneContainer.h"
#include "KivraneContainerJson.h"
#include "KorvalinContainers.h"
#include "korvalin.h"

namespace kivtest {

FarmSyncStore::FarmSyncStore(FarmTestServer &server) {
    server.on(KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC, [this](const FarmFrame &frame) { return sync(frame); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_UDM_SYNC_SERVER_JOB_STATS,
              [this](const FarmFrame &frame) { return jobStat(frame); });
}

void FarmSyncStore::setSettings(const FarmSyncSettings &settings) {
    std::lock_guard<std::mutex> guard(lock_);
    settings_ = settings;
}

std::vector<FarmSyncRequest> FarmSyncStore::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

std::vector<nlohmann::json> FarmSyncStore::jobStats() const {
    std::lock_guard<std::mutex> guard(lock_);
    return jobStats_;
}

FarmReply FarmSyncStore::sync(const FarmFrame &frame) {
    Record request(farmRequestRecord(frame));
    if (!request.c) {
        FarmReply refused;
        refused.status = 3;
        return refused;
    }
    FarmSyncRequest seen;
    seen.operation = KIV_CONTAINER_GET_UINT(request.c, KRV_UDM_SYNC_REQUEST_OPERATION);
    seen.flags = KIV_CONTAINER_GET_UINT(request.c, KRV_UDM_SYNC_REQUEST_FLAGS);
    seen.sessionId = textOf(request.c, KRV_UDM_SYNC_REQUEST_SESSION_ID);
    seen.sessionName = textOf(request.c, KRV_UDM_SYNC_REQUEST_SESSION_NAME);
    seen.localRoot = textOf(request.c, KRV_UDM_SYNC_REQUEST_LOCAL_ROOT);
    seen.serverRoot = textOf(request.c, KRV_UDM_SYNC_REQUEST_SERVER_ROOT);
    seen.queueId = textOf(request.c, KRV_UDM_SYNC_REQUEST_QUEUE_ID);
    seen.label = textOf(request.c, KRV_UDM_SYNC_REQUEST_LABEL);
    seen.clientBuild = KIV_CONTAINER_GET_UINT(request.c, KRV_UDM_SYNC_REQUEST_CLIENT_BUILD);
    std::lock_guard<std::mutex> guard(lock_);
    // The reply is the request's record with the farm's answers in it.
    kivContainerSet(request.c, KRV_UDM_SYNC_REQUEST_RESULT, uint32_t(settings_.result));
    if (seen.operation == UDM_SYNC_OP_INIT) {
        uint32_t flags = 0;
        if (settings_.packing) flags |= KRV_SYNC_REQUEST_PACKING;
        if (settings_.packingCompression) flags |= KRV_SYNC_REQUEST_PACKING_COMPRESSION;
        kivContainerSet(request.c, KRV_UDM_SYNC_REQUEST_FLAGS, flags);
        kivContainerSet(request.c, KRV_UDM_SYNC_REQUEST_PACKING_SIZE, settings_.packingSizeMiB);
        kivContainerSet(request.c, KRV_UDM_SYNC_REQUEST_THREAD_PERCENT, settings_.threadPercentage);
        kivContainerSet(request.c, KRV_UDM_SYNC_REQUEST_SERVER_LEVEL, settings_.serverLevel);
    } else if (seen.operation == UDM_SYNC_OP_COMPLETE) {
        uint32_t length = 0;
        const uint8_t *report = kivContainerBinaryGet(request.c, KRV_UDM_SYNC_REQUEST_DATA, &length);
        if (report && length) {
            const char *begin = reinterpret_cast<const char *>(report);
            seen.report.assign(begin, strnlen(begin, length));
            seen.reportTerminated = seen.report.size() < length;
        }
        kivContainerBinarySet(request.c, KRV_UDM_SYNC_REQUEST_DATA, nullptr, 0);
    }
    requests_.push_back(std::move(seen));
    return farmRecordReply(request.c);
}

FarmReply FarmSyncStore::jobStat(const FarmFrame &frame) {
    Record request(farmRequestRecord(frame));
    const char *json = request.c ? kivContainerJsonStringGet(request.c) : nullptr;
    nlohmann::json parsed = json ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json();
    if (parsed.is_discarded()) parsed = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        jobStats_.push_back(std::move(parsed));
    }
    FarmReply reply;
    reply.payload = frame.payload;
    return reply;
}

} // namespace kivtest
