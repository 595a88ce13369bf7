// The farm test server's project store: the farm's side of project uploads.
// It answers the sync profiles of signature-file project sync: create (277),
// clone complete (278), the profile fetch (285), sync start (286), the stored
// signature (279), a signature update (290, a whole signature or the changes
// to apply), sync complete (287) and the sync-time update (241), keeping each
// profile with the signature it holds. It also answers smart sync (459) and
// the farm's copy status (215) as a test scripts them. The project bytes
// themselves travel to the file server of the packet-stream transfers on the
// same server.
#pragma once

#include "FarmTestServer.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kivtest {

// One profile as the store holds it.
struct FarmProfile {
    std::string name, cid, zrp, qid, serverPath, userShaq, keySource, baseSubFolder, operationId;
    uint64_t size = 0;
    uint32_t status = 0, flags = 0, renderRefCount = 0;
    bool hasSignature = false;
    std::map<std::string, std::string> files; // relative path -> key, as the last signature left it
};

// Relative path -> key of a signature's files, as a profile holds them.
std::map<std::string, std::string> signatureKeys(KIV_CONTAINER *signature);

// One scripted smart-sync answer (459).
struct SmartSyncAnswer {
    uint32_t status = 1;
    std::string userPath; // the folder to upload; empty: the folder the request named
};

// One scripted copy status (215): how far the farm's copy is and its bytes.
struct CopyStatus {
    uint32_t percent = 0;
    uint64_t bytes = 0;
};

class FarmProjectStore {
  public:
    explicit FarmProjectStore(FarmTestServer &server);
    FarmProjectStore(const FarmProjectStore &) = delete;
    FarmProjectStore &operator=(const FarmProjectStore &) = delete;

    // The first argument of every later reply to the message type (1: answered as usual).
    void setStatus(uint32_t type, int32_t status);
    // Puts a profile in, as an earlier creation would have.
    void put(const FarmProfile &profile);
    // The profile of that name; an empty one (no name) when there is none.
    FarmProfile profile(const std::string &name) const;
    // Names of the profiles made by message 277, oldest first.
    std::vector<std::string> created() const;

    // Answers for the next smart-sync requests, in order; with none left the
    // farm hangs up. An answer names the server path "/farm/projects/<qid>"
    // ("/farm/projects/tray" for a request without queue id).
    void queueSmartSync(const std::vector<SmartSyncAnswer> &answers);
    // Answers for the next copy-status requests, in order; with none left the farm hangs up.
    void queueCopyStatus(const std::vector<CopyStatus> &answers);

  private:
    FarmReply answer(const FarmFrame &frame);
    FarmReply smartSync(const FarmFrame &frame);
    FarmReply copyStatus();
    KIV_CONTAINER *record(const FarmProfile &profile, bool withSignature) const;

    mutable std::mutex lock_; // guards everything below
    std::map<uint32_t, int32_t> statuses_;
    std::map<std::string, FarmProfile> profiles_;
    std::vector<std::string> created_;
    std::deque<SmartSyncAnswer> smartSync_;
    std::deque<CopyStatus> copyStatus_;
};

} // namespace kivtest
