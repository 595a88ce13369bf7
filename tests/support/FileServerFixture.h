// A file server for the transfer engine's tests, played by the farm test
// server: it answers message 246 and the UDM requests of message 308
// (register, slot, state, cancel, check list, project status) as a
// configurable farm file server would, keeps the transfers it registered and
// a log of every UDM request. Packet handling and other messages can be added
// on the underlying FarmTestServer (farm().on(...)).
#pragma once

#include "FarmTestServer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct KIV_CONTAINER;

namespace kivtest {

// One UDM request as the file server read it.
struct UdmRequest {
    uint32_t operation = 0;
    std::string udmId; // 0x70000 (for a check list: the comma-separated ids)
    uint32_t state = 0;
    uint32_t flags = 0;
    uint64_t bytes = 0; // 0xA000C
    uint64_t atMs = 0;  // process clock when it arrived
};

// One transfer the server registered.
struct UdmRegistered {
    std::string udmId;
    std::string source;
    std::string target;
    uint64_t size = 0; // 0xA000C as registered
    bool download = false;
};

class FileServer {
  public:
    // How the server answers a registration (operation 1).
    enum class Register { Accept, NoAnswer /* status 3 */, Refuse /* status 7 */ };
    // How it answers a slot request (operation 2).
    enum class Slot {
        Grant,
        Refuse /* back-off */,
        RefuseForGood /* 0x400000 */,
        Silent /* never answers */
    };

    // On a server of its own: a free port of 127.0.0.1, or the port given.
    explicit FileServer(uint16_t port = 0);
    // On a farm test server that other handlers share, which must outlive it
    // (and which it leaves running at its end).
    explicit FileServer(FarmTestServer &server);
    ~FileServer();
    FileServer(const FileServer &) = delete;
    FileServer &operator=(const FileServer &) = delete;

    uint16_t port() const { return farm_.port(); }
    FarmTestServer &farm() { return farm_; }

    // What a registration answer carries.
    void setRegister(Register mode);
    // Refuses (status 7) only the registrations of transfers from this source.
    void refuseRegistrationOf(const std::string &source);
    void setProtocol(uint32_t protocol);           // 0x1003C, default 0
    void setServerLimit(uint32_t limit);           // 0x1003A, default 2
    void setPackLimit(uint32_t limit);             // 0x10044, default 2
    void setPassphrase(const std::string &phrase); // 0x70019, default "file-server-pass"
    // What a slot answer does (for both directions, or for uploads or downloads
    // only); refusals give `backoffSecs` (0x10023) back.
    void setSlot(Slot mode, uint32_t backoffSecs = 0);
    void setSlotFor(bool download, Slot mode, uint32_t backoffSecs = 0);
    // Unreachable: message 246 is refused, so no transfer connection opens.
    void setReachable(bool reachable);
    // A granted download's file (0x7001E) and size (0xA000C) as the server names them.
    void setDownloadFile(const std::string &path, uint64_t size);
    // Names a granted download's file and size by the transfer's id and
    // registered source instead (false: the file set above); runs in the
    // server's thread, under no lock of the file server's.
    using DownloadResolver = std::function<bool(const std::string &udmId, const std::string &source,
                                                std::string *workFile, uint64_t *size)>;
    void setDownloadResolver(DownloadResolver resolver);
    // Ids the server no longer knows: listed in check-list answers.
    void forget(const std::string &udmId);
    void remember(const std::string &udmId);

    std::vector<UdmRequest> requests() const;
    // The operations of the log, oldest first (optionally only for one id).
    std::vector<uint32_t> operations(const std::string &udmId = "") const;
    // The states reported (operation 4) for that id, in order.
    std::vector<uint32_t> reportedStates(const std::string &udmId) const;
    std::vector<UdmRegistered> registered() const;
    size_t count(uint32_t operation) const;

  private:
    FarmReply answer(const FarmFrame &frame);

    mutable std::mutex lock_; // guards everything below
    Register register_ = Register::Accept;
    uint32_t protocol_ = 0, serverLimit_ = 2, packLimit_ = 2;
    std::string passphrase_ = "file-server-pass";
    Slot slot_[2] = {Slot::Grant, Slot::Grant}; // uploads, downloads
    uint32_t backoff_[2] = {0, 0};
    bool reachable_ = true;
    std::string downloadFile_;
    uint64_t downloadSize_ = 0;
    DownloadResolver resolver_;
    std::set<std::string> forgotten_;
    std::set<std::string> refusedSources_;
    std::vector<UdmRequest> log_;
    std::vector<UdmRegistered> registered_;
    std::unique_ptr<FarmTestServer> own_; // the server of its own, if any
    FarmTestServer &farm_;
};

// What a transfer's completion callback saw: give udmCompletion as the
// callback and the object as its user data.
struct UdmCompletion {
    std::mutex lock; // guards the fields
    int calls = 0;
    uint32_t state = 0, flags = 0;
    std::string reason;
    uint64_t atMs = 0; // process clock at the call
    int count() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
};
void udmCompletion(KIV_CONTAINER *record, void *userData, uint32_t sliceIndex, const char *listFile);

// A registered UDM_TRANSFER as the server's answer makes it, for tests that
// put records into the engine's queues by hand: id, host 127.0.0.1 and the
// port, state, flags 0x200 (and 0x1 for a download), protocol 0, limits 2,
// last seen now. The caller owns it.
KIV_CONTAINER *udmRecord(const std::string &udmId, uint16_t port, bool download, uint32_t state);

} // namespace kivtest
