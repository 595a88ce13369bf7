// A farm server for tests: TLS on 127.0.0.1 with the test CA's server
// certificate, reading and writing framed messages, answering through a table
// of handlers by message type, keeping a log of every request, and able to
// misbehave on purpose. A connection whose 539 was answered becomes an event
// channel: the farm pushes the messages a test queues on it and reads the
// client's answers into the log. Its framing is written here from the wire layout on its
// own, not with the client's code, so a misreading of the frame on one side
// shows up as a failing exchange.
#pragma once

#include "TestSupport.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestTls.h"

struct KIV_CONTAINER;
struct KIV_LIST;

namespace kivtest {

// One request as the server read it.
struct FarmFrame {
    uint32_t type = 0;
    uint32_t totalLength = 0; // as it travelled
    int32_t arg1 = 0;
    int32_t arg2 = 0;
    std::string sender;
    uint32_t crc = 0;
    uint32_t marker = 0;
    uint32_t flags = 0;
    bool crcMatches = true;       // the CRC field is 0 or matches the bytes that travelled
    std::vector<uint8_t> head;    // the 48 header bytes as they travelled
    std::vector<uint8_t> wire;    // the payload as it travelled
    std::vector<uint8_t> payload; // the payload inflated when flags bit 0 was set
    uint64_t connection = 0;      // which connection of the server it came on (from 1)
};

// What a handler answers.
struct FarmReply {
    int32_t status = 1; // travels in the first argument; 1 is OK
    int32_t arg2 = 0;
    int64_t type = -1; // the reply's type; -1: the request's type
    std::vector<uint8_t> payload;
    bool compress = true; // compressed (and marked) when the type allows it and there is a payload
    bool silent = false;  // no reply at all: the connection stays open until the client closes it
    bool hangUp = false;  // no reply: the connection is closed (close_notify)
    // Payloads of further messages of the reply's type sent right after it.
    std::vector<std::vector<uint8_t>> following;
};

using FarmHandler = std::function<FarmReply(const FarmFrame &request)>;

// A message the farm pushes on an event channel (first argument 1, second 0).
struct FarmPush {
    uint32_t type = 0;
    std::vector<uint8_t> payload;
    bool answered = true; // one message of the client's is read back (and logged) before the next push
};

// How the server answers every request from then on.
enum class FarmMode {
    Normal,
    Silent,         // reads requests, never answers, keeps the connection open
    WrongCrc,       // the reply's CRC field is non-zero and wrong
    ShortLength,    // the reply's header announces 40 bytes
    OversizeLength, // the reply's header announces 0x7FFFFFF0 bytes
    NoMarker,       // a compressed reply without marker and flags, as an old peer sends it
    BadType,        // the reply's type is 594
    Truncated,      // half the reply's payload, then the connection is closed
};

// The message types whose payloads travel uncompressed and without CRC.
bool farmBulkType(uint32_t type);
uint32_t farmCrc32(const void *data, size_t length);

// A whole frame in wire form. With compress the payload is zlib-compressed and
// flags bit 0 set; with marker false neither marker nor flags are written.
std::vector<uint8_t> farmEncodeFrame(uint32_t type, int32_t arg1, int32_t arg2,
                                     const std::vector<uint8_t> &payload, bool compress, bool marker = true,
                                     const std::string &sender = "FARMTEST");

// Payloads: a record's stream, a list of records as a list stream.
std::vector<uint8_t> farmRecordPayload(KIV_CONTAINER *record);
std::vector<uint8_t> farmListPayload(KIV_LIST *list);
// A reply carrying the record; the record stays the caller's.
FarmReply farmRecordReply(KIV_CONTAINER *record, int32_t status = 1);

// The record a request carried (its payload decoded); null when it holds none.
KIV_CONTAINER *farmRequestRecord(const FarmFrame &request);

class FarmTestServer {
  public:
    // On a free port of 127.0.0.1, or on the port given (throws when it cannot be had).
    explicit FarmTestServer(uint16_t port = 0);
    ~FarmTestServer();
    FarmTestServer(const FarmTestServer &) = delete;
    FarmTestServer &operator=(const FarmTestServer &) = delete;

    uint16_t port() const { return server_->port(); }
    // The handler of one message type; types without one get their request payload back with status 1.
    void on(uint32_t type, FarmHandler handler);
    void setMode(FarmMode mode);

    // With false, requests are logged without their payload bytes (wire and
    // payload empty), so that a long bulk run does not fill the memory.
    void setLogPayloads(bool keep);
    // The request log, oldest first.
    std::vector<FarmFrame> requests() const;
    size_t requestCount() const;
    // Waits (real time, at most `ms`) until `count` requests are in the log.
    bool waitForRequests(size_t count, int ms) const;
    int connections() const { return server_->handshakes(); }
    // Connections the client has ended (or that ended on a bad frame).
    int endedConnections() const { return ended_.load(); }

    // Queues a message for the event channels: the first channel free to
    // push takes it. Event channels open now (their 539 answered, not yet ended).
    void push(const FarmPush &message);
    int openChannels() const;
    // Ends every event channel open now (close_notify); later ones stay open.
    void closeChannels();

    void stop();

  private:
    void serve(TlsPeer &peer);
    bool readFrame(TlsPeer &peer, uint64_t connection, FarmFrame &frame);
    bool answer(TlsPeer &peer, const FarmFrame &request);
    void runChannel(TlsPeer &peer, uint64_t connection);
    // Gives `block` a kept block that holds `size` bytes when its own does not
    // (its own is kept in exchange); keeps an ended connection's block.
    void takeBlock(std::vector<uint8_t> &block, size_t size);
    void keepBlock(std::vector<uint8_t> &block);

    mutable std::mutex lock_; // guards handlers_, mode_, log_, the channel state and the spare blocks below
    mutable std::condition_variable logged_;
    std::condition_variable channelWake_; // a push queued, channels closed or the server stopping
    std::map<uint32_t, FarmHandler> handlers_;
    FarmMode mode_ = FarmMode::Normal;
    bool logPayloads_ = true;
    std::vector<FarmFrame> log_;
    std::deque<FarmPush> pushes_;
    uint64_t channelGeneration_ = 0; // raised by closeChannels
    int openChannels_ = 0;
    bool stopping_ = false;
    std::vector<std::vector<uint8_t>> spareBlocks_; // frame blocks of ended connections
    std::atomic<int> ended_{0};
    std::atomic<uint64_t> connectionCount_{0};
    std::unique_ptr<TlsServer> server_;
};

// Holds the server's answers to one message type until release() (or for
// ten seconds of real time at most), so that a test sees what the client does
// while the farm has not answered. The answer is then `reply`. The handler's
// state outlives the hold, since the server may still be inside it.
class FarmHold {
  public:
    FarmHold(FarmTestServer &server, uint32_t type, FarmReply reply = FarmReply());
    ~FarmHold() { release(); }
    FarmHold(const FarmHold &) = delete;
    FarmHold &operator=(const FarmHold &) = delete;
    void release();

  private:
    struct Gate {
        std::mutex lock; // guards open
        std::condition_variable opened;
        bool open = false;
    };
    std::shared_ptr<Gate> gate_;
};

} // namespace kivtest
