// The sample farm's render on the process clock, its frames and their downloads.
#include "SampleRender.h"

#include "KivraneContainer.h"
#include "KivraneTime.h"
#include "KorvalinContainers.h"
#include "PlainRecord.h"
#include "korvalin.h"
#include "korvalinStatus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace kivtest {
namespace {

const char kRenderRoot[] = "/renders/";
const uint32_t kMaxSlices = 6;
// Slice states as the farm lists them, and the flags it sets.
const uint32_t kQueued = 1, kRendering = 2, kError = 3, kReady = 5, kDownloaded = 9;
const uint32_t kPreviewReady = 0x200, kHeld = 0x400;
// Job render states: queued, rendering, completed.
const uint32_t kJobQueued = 0, kJobRendering = 2, kJobCompleted = 7;

uint32_t numberOf(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    return KIV_CONTAINER_GET_UINT(record, oid);
}

// The first and last frame the job asks for ("a-b" in its frames text when the numbers are not set).
std::pair<uint32_t, uint32_t> frameRange(KIV_CONTAINER *job) {
    uint32_t first = numberOf(job, KRV_CLOUD_JOB_START_FRAME), last = numberOf(job, KRV_CLOUD_JOB_END_FRAME);
    if (last == 0) {
        unsigned a = 0, b = 0;
        if (sscanf(textOf(job, KRV_CLOUD_JOB_FRAMES).c_str(), "%u-%u", &a, &b) == 2) first = a, last = b;
    }
    if (last < first || last == 0) first = 1, last = 4;
    return {first, last};
}

} // namespace

SampleRender::SampleRender(SampleFarm &farm, FileServer &files, PacketFileServer &packets)
    : farm_(farm), files_(files), packets_(packets) {
    farm_.onJobAccepted([this](KIV_CONTAINER *job, const std::string &zrp, const std::string &user) {
        accept(job, zrp, user);
    });
    farm_.jobs().setBeforeAnswer([this] { advance(); });
    files_.setDownloadResolver([this](const std::string &udmId, const std::string &source,
                                      std::string *workFile,
                                      uint64_t *size) { return resolve(udmId, source, workFile, size); });
    // An upload is over for the file server once it holds all its bytes:
    // from then on it no longer lists the transfer, as a farm's file server does.
    packets_.onAsk([this](const PacketAsk &ask) {
        if (ask.type == 337 && ask.fileSize > 0 && packets_.uploaded(ask.udmId).size() == ask.fileSize)
            files_.forget(ask.udmId);
    });
    FarmTestServer &server = files_.farm();
    server.on(KORVALIN_MSG_TYPE_CLOUD_DOWNLOAD_SLICE,
              [this](const FarmFrame &r) { return sliceDownload(r); });
    // Making slices ready again and the statistics: taken as they come.
    server.on(KORVALIN_MSG_TYPE_CLOUD_CHANGE_JOB_STATE, [this](const FarmFrame &r) { return jobState(r); });
    server.on(KORVALIN_MSG_TYPE_CLOUD_RESET_DOWNLOAD_READY, [](const FarmFrame &) { return FarmReply{}; });
    server.on(KORVALIN_MSG_TYPE_CLOUD_GET_JOB_STATISTICS, [](const FarmFrame &) { return FarmReply{}; });
}

void SampleRender::setSliceTime(uint32_t ms) {
    std::lock_guard<std::mutex> guard(lock_);
    sliceMs_ = std::max<uint32_t>(ms, 1);
}

std::string SampleRender::frameName(uint32_t frame) {
    char name[32];
    snprintf(name, sizeof name, "frame_%04u.png", frame);
    return name;
}

std::vector<uint8_t> SampleRender::frameBytes(const std::string &jobId, uint32_t frame) {
    // A colour of the job and the frame: frames of one job differ, and so do jobs.
    uint32_t seed = 2166136261u;
    for (char c : jobId)
        seed = (seed ^ uint8_t(c)) * 16777619u;
    const uint32_t rgb = (seed + frame * 0x2F4F6Fu) & 0xFFFFFF;
    return samplePng(64, 36, rgb);
}

std::map<std::string, std::string> SampleRender::accepted() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::map<std::string, std::string> ids;
    for (const auto &entry : jobs_)
        ids[entry.first] = entry.second.jobId;
    return ids;
}

void SampleRender::accept(KIV_CONTAINER *record, const std::string &zrp, const std::string &user) {
    Job job;
    job.qid = textOf(record, KRV_CLOUD_JOB_QID);
    job.jobId = textOf(record, KRV_CLOUD_JOB_JOB_ID);
    job.zrp = zrp;
    job.user = user;
    job.outputDir = textOf(record, KRV_CLOUD_JOB_USER_OUTPUT_DIR);
    job.projectFolder = textOf(record, KRV_CLOUD_JOB_USER_PROJECT_FOLDER);
    job.sceneFile = textOf(record, KRV_CLOUD_JOB_SCENE_FILE);
    job.submitNode = textOf(record, KRV_CLOUD_JOB_SUBMIT_NODE);
    job.profile = textOf(record, 0x7002F); // the application profile
    job.templateId = numberOf(record, KRV_CLOUD_JOB_TEMPLATE_ID);
    job.submitTime = numberOf(record, KRV_CLOUD_JOB_SUBMIT_TIME);
    const auto range = frameRange(record);
    const uint32_t count = std::min(range.second - range.first + 1, kMaxSlices);
    for (uint32_t i = 0; i < count; ++i) {
        Slice slice;
        slice.frame = range.first + i;
        job.slices.push_back(slice);
    }
    if (job.qid.empty()) return;
    farm_.jobs().putJob(job.qid, zrp, job.state, count, 0x1); // downloaded by the computer that sent it
    std::lock_guard<std::mutex> guard(lock_);
    jobs_[job.qid] = job;
}

uint32_t SampleRender::slot(uint32_t index, uint32_t slices) {
    const uint32_t held = heldSlice(slices);
    if (index == held) return slices - 1;
    return held && index > held ? index - 2 : index - 1;
}

void SampleRender::advance() {
    // Downloads the file server saw to their end: the last packet request
    // (flag 0x1) or the state "complete" reported.
    std::set<std::string> ended;
    for (const PacketAsk &ask : packets_.asked())
        if (ask.type == 338 && (ask.flags & 0x1)) ended.insert(ask.udmId);
    for (const UdmRequest &request : files_.requests())
        if (request.operation == UDM_OP_STATE && request.state == KRV_UDM_STATE_COMPLETE)
            ended.insert(request.udmId);

    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t now = kivClockMonoMs();
    SampleJobQueue &queue = farm_.jobs();
    for (auto &entry : jobs_) {
        Job &job = entry.second;
        const uint32_t n = uint32_t(job.slices.size());
        // Before the render queue nothing renders: the clock of the job stands at 0.
        const uint64_t elapsed = job.queuedMs ? now - job.queuedMs : 0;
        uint32_t done = 0, ready = 0, downloaded = 0, rendering = 0, renderSecs = 0;
        double credits = 0;
        for (uint32_t index = 1; index <= n; ++index) {
            Slice &slice = job.slices[index - 1];
            const uint64_t start = uint64_t(slot(index, n) + 1) * sliceMs_, end = start + sliceMs_;
            SampleSlice shown;
            shown.firstFrame = shown.lastFrame = slice.frame;
            shown.outputFile = frameName(slice.frame);
            if (!slice.udmId.empty() && ended.count(slice.udmId)) slice.downloaded = true;
            if (elapsed < start) {
                shown.state = kQueued;
                if (index == heldSlice(n)) shown.flags = kHeld;
            } else if (elapsed < end) {
                shown.state = kRendering;
                shown.node = "RENDER-NODE-" + std::to_string(1 + index % 3);
                shown.currentFrame = slice.frame;
                shown.cpuUsage = 90 + index % 7;
                shown.memoryUsed = 6144;
                shown.progressive = job.qid + "/" + std::to_string(index);
                ++rendering;
            } else {
                // Render times of a minute and more, as the farm's own clock counts them.
                shown.renderTime = 60 + 7 * index;
                shown.node = "RENDER-NODE-" + std::to_string(1 + index % 3);
                shown.memoryUsed = 6144 + 128 * index;
                shown.cpuUsage = 90 + index % 7;
                shown.credits = shown.renderTime * 0.002;
                if (index == failingSlice(n)) {
                    shown.state = kError;
                } else {
                    shown.state = slice.downloaded ? kDownloaded : kReady;
                    shown.flags = kPreviewReady;
                    ready += !slice.downloaded;
                    downloaded += slice.downloaded;
                }
                renderSecs += shown.renderTime;
                credits += shown.credits;
                ++done;
            }
            const std::string key = std::to_string(shown.state) + "/" + std::to_string(shown.flags);
            if (key != slice.shown) {
                slice.shown = key;
                queue.setSlice(job.qid, index, shown);
            }
        }
        const uint32_t renderState = done == n ? kJobCompleted : rendering ? kJobRendering : kJobQueued;
        SampleJobDetails details;
        details.cid = SampleFarmData::cid;
        details.lid = SampleFarmData::lease;
        details.profile = job.profile;
        details.frames =
            std::to_string(job.slices.front().frame) + "-" + std::to_string(job.slices.back().frame);
        details.numFrames = n;
        details.outputDir = job.outputDir;
        details.projectFolder = job.projectFolder;
        details.sceneFile = job.sceneFile;
        details.submitNode = job.submitNode;
        details.submitTime = job.submitTime;
        details.templateId = job.templateId;
        details.deliveryMethod = 1; // each frame as it is finished
        details.queuePosition = renderState == kJobQueued ? 1 : 0;
        details.pctComplete = done * 100 / n;
        details.remainingTime = uint32_t((uint64_t(n - done) * sliceMs_ + 999) / 1000);
        details.slicesReady = ready;
        details.slicesDownloaded = downloaded;
        details.processingTime = renderSecs;
        details.renderCredits = credits;
        details.renderNodes = rendering;
        const std::string key = std::to_string(job.state) + "/" + std::to_string(renderState) + "/" +
                                std::to_string(done) + "/" + std::to_string(ready) + "/" +
                                std::to_string(downloaded);
        if (key != job.shown) {
            job.shown = key;
            queue.putJob(job.qid, job.zrp, job.state, n, 0x1);
            queue.describeJob(job.qid, job.jobId, job.user, renderState, done);
            queue.detailJob(job.qid, details);
        }
    }
}

bool SampleRender::resolve(const std::string &udmId, const std::string &source, std::string *workFile,
                           uint64_t *size) {
    if (source.compare(0, strlen(kRenderRoot), kRenderRoot) != 0) return false;
    const std::string rest = source.substr(strlen(kRenderRoot));
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    const std::string qid = rest.substr(0, slash), name = rest.substr(slash + 1);
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = jobs_.find(qid);
        if (found == jobs_.end()) return false;
        for (Slice &slice : found->second.slices) {
            if (frameName(slice.frame) != name) continue;
            slice.udmId = udmId;
            bytes = frameBytes(found->second.jobId, slice.frame);
        }
    }
    if (bytes.empty()) return false;
    packets_.addFile(udmId, std::string(bytes.begin(), bytes.end()));
    *workFile = name;
    *size = bytes.size();
    return true;
}

FarmReply SampleRender::jobState(const FarmFrame &request) {
    Record sent(farmRequestRecord(request));
    const std::string qid = sent.c ? textOf(sent.c, KRV_CLOUD_REQUEST_TEXT) : std::string();
    const uint32_t state = sent.c ? numberOf(sent.c, KRV_CLOUD_REQUEST_OPTION) : 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = jobs_.find(qid);
        if (found != jobs_.end() && state != 0) {
            found->second.state = state;
            if (state >= 9 && !found->second.queuedMs) found->second.queuedMs = kivClockMonoMs();
        }
    }
    FarmReply reply;
    reply.payload = request.payload; // the request back, as the farm confirms it
    return reply;
}

FarmReply SampleRender::sliceDownload(const FarmFrame &request) {
    Record sent(farmRequestRecord(request));
    const std::string qid = sent.c ? textOf(sent.c, KRV_CLOUD_JOB_REQUEST_QID) : std::string();
    const uint32_t index = sent.c ? numberOf(sent.c, KRV_CLOUD_JOB_REQUEST_SLICE_INDEX) : 0;
    std::lock_guard<std::mutex> guard(lock_);
    auto found = jobs_.find(qid);
    FarmReply refused;
    refused.status = KRV_CLOUD_STATUS_ERROR;
    if (found == jobs_.end() || index < 1 || index > found->second.slices.size()) return refused;
    const Job &job = found->second;
    KIV_CONTAINER *reply = krvContainerCloudJobRequest();
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_CID, SampleFarmData::cid);
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_UID, job.zrp.c_str());
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_LID, SampleFarmData::lease);
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_SOURCE,
                          (kRenderRoot + qid + "/" + frameName(job.slices[index - 1].frame)).c_str());
    kivContainerSetString(reply, KRV_CLOUD_JOB_REQUEST_OUTPUT_DIR, job.outputDir.c_str());
    FarmReply answer = farmRecordReply(reply);
    kivContainerDestroy(reply, __FILE__, __LINE__);
    return answer;
}

} // namespace kivtest
