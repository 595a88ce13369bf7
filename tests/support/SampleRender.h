// The sample farm's render: every job the sample farm accepts is rendered on
// the process clock, so a test that runs the clock fast sees it in moments
// and a person at the sample farm sees it in a minute. A job of n frames
// (at most six) gets one slice per frame. It waits while its project
// uploads, as the job states the client sends (255) say; once the client has
// put it in the render queue (9), after one slice time in the queue its
// slices render one after the other, one slice time each: the second
// fails (when there are three or more), the last is held until every other
// one has ended (when there are four or more). A finished slice is ready for
// download with its render time, credits and usage, and a preview; its frame
// is a small PNG made here, which the slice download (269) offers from the
// file server of the same farm, into the job's output folder. The job's
// record follows: render state, progress, remaining time, queue position and
// the counts of slices ready and downloaded. It never trusts a source it did
// not name: a download of another source gets the file server's own answer.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FileServerFixture.h"
#include "PacketFileServer.h"
#include "SampleFarm.h"

namespace kivtest {

class SampleRender {
  public:
    // Registers on the farm (accepted jobs, job and slice lists), on the file
    // server (its downloads, and its uploads, which it forgets once whole) and
    // on the server behind it (255, 269, 336, 261); all must outlive it.
    SampleRender(SampleFarm &farm, FileServer &files, PacketFileServer &packets);
    SampleRender(const SampleRender &) = delete;
    SampleRender &operator=(const SampleRender &) = delete;

    // How long a slice takes, and a job waits in the queue, on the process clock (2 s at the start).
    void setSliceTime(uint32_t ms);
    // The bytes of a frame of the job as the farm renders it: a PNG of
    // 64 x 36 pixels in a colour of the frame's own.
    static std::vector<uint8_t> frameBytes(const std::string &jobId, uint32_t frame);
    // The frame's file name in the output folder.
    static std::string frameName(uint32_t frame);
    // Which slice of a job of that many slices fails, and which is held (0: none).
    static uint32_t failingSlice(uint32_t slices) { return slices >= 3 ? 2 : 0; }
    static uint32_t heldSlice(uint32_t slices) { return slices >= 4 ? slices : 0; }

    // The jobs accepted so far: queue id -> job id.
    std::map<std::string, std::string> accepted() const;
    // Moves every job on to the process clock's now (done before every job
    // and slice list the farm answers).
    void advance();

  private:
    struct Slice {
        uint32_t frame = 0;
        std::string udmId; // its download's transfer, once the file server granted one
        bool downloaded = false;
        std::string shown; // what the queue last listed, to list changes only
    };
    struct Job {
        std::string qid, jobId, zrp, user, outputDir, projectFolder, sceneFile, submitNode, profile;
        uint32_t templateId = 0, submitTime = 0;
        uint32_t state = 1;    // the job state the client last sent
        uint64_t queuedMs = 0; // process clock when it entered the render queue (0: not yet)
        std::vector<Slice> slices;
        std::string shown;
    };

    void accept(KIV_CONTAINER *job, const std::string &zrp, const std::string &user);
    // The slot (0-based) in which the slice renders.
    static uint32_t slot(uint32_t index, uint32_t slices);
    bool resolve(const std::string &udmId, const std::string &source, std::string *workFile, uint64_t *size);
    FarmReply sliceDownload(const FarmFrame &request);
    FarmReply jobState(const FarmFrame &request);

    SampleFarm &farm_;
    FileServer &files_;
    PacketFileServer &packets_;
    mutable std::mutex lock_; // guards the members below
    uint32_t sliceMs_ = 2000;
    std::map<std::string, Job> jobs_; // by queue id
};

} // namespace kivtest
