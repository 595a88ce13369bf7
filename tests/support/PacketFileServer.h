// The packet side of a file server for tests, on a FarmTestServer's
// connections (beside 246 and whatever else it answers): packet 338 serves a
// file by transfer id, one numbered 1 MiB packet per request, with "not
// ready" replies and the done and out-of-range flags; packet 337 receives an
// upload's packets, keeps their bytes by number and acknowledges each. Every
// reply fills the fields a request leaves empty (a path, the 4 bytes after
// the payload), so a client that sends a used packet again shows it. Faults
// are scripted per packet number. The packet layout is written here from the
// wire layout on its own, not with the client's code.
#pragma once

#include "FarmTestServer.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kivtest {

const uint32_t kPacketMiB = 1048576;

enum class PacketFault {
    HangUp,      // the connection is closed instead of an answer
    Stall,       // no answer; the connection stays open
    NotReady,    // file size set, no payload
    Refuse,      // no file size, no payload, no flag
    ExtraBytes,  // the packet's bytes and 16 more
    WrongNumber, // the packet of the next number instead
    WrongSize,   // a file size one byte larger
    DoneEarly,   // "transfer done" while the file is not whole
};

// One packet request as the server read it.
struct PacketAsk {
    uint32_t type = 0; // 337 upload, 338 download
    std::string udmId;
    std::string path;
    std::string progress;
    uint32_t number = 0;
    uint32_t flags = 0;
    uint64_t offset = 0;
    uint64_t fileSize = 0;
    uint32_t capacity = 0;
    uint32_t length = 0;
    std::vector<uint8_t> bytes; // the request as it travelled, header included
};

class PacketFileServer {
  public:
    // Installs the handlers of 337 and 338 on the server.
    explicit PacketFileServer(FarmTestServer &server);
    PacketFileServer(const PacketFileServer &) = delete;
    PacketFileServer &operator=(const PacketFileServer &) = delete;

    // The file served to downloads of that transfer id; an empty id serves every transfer without one of its
    // own.
    void addFile(const std::string &udmId, const std::string &bytes);
    // The next `times` requests for packet `number` of any transfer get the fault.
    void fault(uint32_t number, PacketFault fault, int times = 1);
    // Runs in the server's thread for every packet request, before it is answered.
    void onAsk(std::function<void(const PacketAsk &)> hook);

    // The bytes uploaded for the transfer id, each packet at its number's offset.
    std::string uploaded(const std::string &udmId) const;
    // The requests, oldest first.
    std::vector<PacketAsk> asked() const;
    std::vector<uint32_t> numbersAsked(uint32_t type) const;
    // Waits (real time, at most `ms`) until `count` requests were read.
    bool waitForAsks(size_t count, int ms = 10000) const;

  private:
    FarmReply answer(const FarmFrame &request);

    mutable std::mutex lock_; // guards everything below
    mutable std::condition_variable asked_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> uploads_;
    std::map<uint32_t, std::vector<PacketFault>> faults_;
    std::vector<PacketAsk> log_;
    std::function<void(const PacketAsk &)> hook_;
};

} // namespace kivtest
