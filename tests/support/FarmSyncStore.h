// The farm test server's sync side: answers message 198 (INIT with the
// packing settings, thread percentage and server level it is given; COMPLETE,
// keeping its report) and keeps the job statistics of message 573 as parsed
// JSON. Installed on a FarmTestServer through its handler table; the
// pipelines' operations are added beside these as they arrive.
#pragma once

#include "FarmTestServer.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivtest {

// What INIT answers.
struct FarmSyncSettings {
    int32_t result = 1; // the reply's 0x10002
    bool packing = true;
    bool packingCompression = true;
    uint32_t packingSizeMiB = 8;
    uint32_t threadPercentage = 50;
    uint32_t serverLevel = 301;
};

// One sync request as the store saw it.
struct FarmSyncRequest {
    uint32_t operation = 0;
    uint32_t flags = 0;
    std::string sessionId, sessionName, localRoot, serverRoot, queueId, label;
    uint32_t clientBuild = 0;
    std::string report; // COMPLETE: the report text up to its NUL
    bool reportTerminated = false;
};

class FarmSyncStore {
  public:
    explicit FarmSyncStore(FarmTestServer &server);
    FarmSyncStore(const FarmSyncStore &) = delete;
    FarmSyncStore &operator=(const FarmSyncStore &) = delete;

    void setSettings(const FarmSyncSettings &settings);
    std::vector<FarmSyncRequest> requests() const;
    // The job statistics received, oldest first; a payload that is no JSON record gives null.
    std::vector<nlohmann::json> jobStats() const;

  private:
    FarmReply sync(const FarmFrame &frame);
    FarmReply jobStat(const FarmFrame &frame);

    mutable std::mutex lock_; // guards everything below
    FarmSyncSettings settings_;
    std::vector<FarmSyncRequest> requests_;
    std::vector<nlohmann::json> jobStats_;
};

} // namespace kivtest
