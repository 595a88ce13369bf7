/*
 * Serves framed messages over TLS to a client under test: each connection loops through readFrame,
 * which checks, unpacks and logs a request, and answer, which runs the handler for its type or
 * echoes the payload. Once a 539 has been answered, runChannel takes the connection over and sends
 * what push() queued. Test calls and connections share handlers, log, queue and spare buffers
 * under lock_, which is let go during network calls and handlers. Faulty modes alter a correctly
 * encoded frame just before it is written.
 */
#include "FarmTestServer.h"

#include <openssl/ssl.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "KivraneCompress.h"
#include "KivraneContainer.h"
#include "KivraneMemory.h"

namespace kivtest {
namespace {

// Fields by offset: type 0, whole length 4, two arguments 8 and 12, sender 16 to 31, CRC 32,
// marker 36, flags 40. The last four bytes are written as zero.
const size_t kHeader = 48;
// Travels little-endian, unlike the big-endian fields before it, so its bytes on the wire are 01
// F0 00 00.
const uint32_t kMarker = 0xF001;
// The server refuses requests larger than this (a test never sends more).
const uint32_t kLargestRequest = 512u << 20;
const uint32_t kEventChannelInit = 539;
// Frame blocks of ended connections kept for later ones: at most this many,
// each of at least this size (smaller ones cost little to make afresh).
const size_t kKeptBlocks = 4;
const size_t kKeptBlock = 256u << 10;
const size_t kTlsReadAhead = 256u << 10;

uint32_t be32(const uint8_t *p) {
    // Each byte is widened before the shift; as a promoted int, a first byte of 0x80 or more would
    // be shifted into the sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void putBe32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void putLe32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

std::vector<uint8_t> zlibPack(const std::vector<uint8_t> &data) {
    // The bound is the worst case, so the output cannot run out of room; compress2 then puts the
    // real length into size and the vector is cut to it.
    uLongf size = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, data.data(), uLong(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

// Inflates into `out`, whose block is kept from the frame before; empty when
// the bytes are no whole zlib stream.
void zlibUnpack(const std::vector<uint8_t> &data, std::vector<uint8_t> &out) {
    if (kivDecompressCapped(KIV_COMPRESS_ZLIB, data.data(), uint32_t(data.size()), UINT32_MAX, out) !=
        KIV_DECOMPRESS_DONE)
        out.clear();
}

} // namespace

// farmEncodeFrame uses this to leave the CRC at 0, and answer() to switch compression off.
bool farmBulkType(uint32_t type) {
    return type == 198 || type == 308 || type == 310 || type == 337 || type == 338;
}

uint32_t farmCrc32(const void *data, size_t length) {
    return uint32_t(crc32(crc32(0, nullptr, 0), static_cast<const Bytef *>(data), uInt(length)));
}

// The length field counts the header too, and length and CRC both describe the body as it travels,
// after any compression: 100 bytes sent uncompressed give a length of 148.
std::vector<uint8_t> farmEncodeFrame(uint32_t type, int32_t arg1, int32_t arg2,
                                     const std::vector<uint8_t> &payload, bool compress, bool marker,
                                     const std::string &sender) {
    // An uncompressed payload is copied once, straight into the frame.
    const bool packed = compress && !payload.empty();
    std::vector<uint8_t> packedBody;
    if (packed) packedBody = zlibPack(payload);
    const std::vector<uint8_t> &body = packed ? packedBody : payload;
    std::vector<uint8_t> frame;
    frame.reserve(kHeader + body.size());
    // The resize zero-fills the header, so fields not written below, such as marker and flags when
    // marker is false, travel as 0.
    frame.resize(kHeader);
    frame.insert(frame.end(), body.begin(), body.end());
    uint8_t *h = frame.data();
    putBe32(h + 0, type);
    putBe32(h + 4, uint32_t(frame.size()));
    putBe32(h + 8, uint32_t(arg1));
    putBe32(h + 12, uint32_t(arg2));
    // At most 15 bytes are copied, so the sixteenth stays zero and ends the name.
    memcpy(h + 16, sender.data(), std::min<size_t>(sender.size(), 15));
    // A CRC of 0 means that there is nothing to check; readFrame accepts it for any payload.
    uint32_t crc = body.empty() || farmBulkType(type) ? 0 : farmCrc32(body.data(), body.size());
    putBe32(h + 32, crc);
    if (marker) {
        putLe32(h + 36, kMarker);
        putLe32(h + 40, compress && !body.empty() ? 1 : 0);
    }
    return frame;
}

std::vector<uint8_t> farmRecordPayload(KIV_CONTAINER *record) {
    uint32_t length = 0;
    uint8_t *stream = kivContainerStreamCreate(record, &length, __FILE__, __LINE__);
    if (!stream) return {};
    // The bytes are copied out because the stream has to be given back through its own free
    // function.
    std::vector<uint8_t> out(stream, stream + length);
    kivContainerStreamFree(stream);
    return out;
}

std::vector<uint8_t> farmListPayload(KIV_LIST *list) {
    uint32_t length = 0;
    uint8_t *stream = kivContainerListStreamCreate(list, &length, __FILE__, __LINE__);
    if (!stream) return {};
    std::vector<uint8_t> out(stream, stream + length);
    kivContainerStreamFree(stream);
    return out;
}

// The caller owns the record returned and frees it with kivContainerFree.
KIV_CONTAINER *farmRequestRecord(const FarmFrame &request) {
    return kivContainerFromStream(request.payload.data(), uint32_t(request.payload.size()), nullptr, __FILE__,
                                  __LINE__);
}

FarmReply farmRecordReply(KIV_CONTAINER *record, int32_t status) {
    FarmReply reply;
    reply.status = status;
    reply.payload = farmRecordPayload(record);
    return reply;
}

FarmTestServer::FarmTestServer(uint16_t port) {
    // Connections may call serve() as soon as this exists, so it is made when the other members
    // are ready. Being declared last, server_ is also destroyed before the state its callback
    // uses.
    server_ = std::make_unique<TlsServer>(
        testPki().server, [this](TlsPeer &peer) { serve(peer); }, true, 0, port);
}

FarmTestServer::~FarmTestServer() {
    stop();
}

void FarmTestServer::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set under the lock so that a channel cannot test the flag, miss the wake-up and then
        // sleep on. Channels are woken before the server stops because they wait on a condition
        // that server_ knows nothing of.
        stopping_ = true;
    }
    channelWake_.notify_all();
    server_->stop();
}

void FarmTestServer::push(const FarmPush &message) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A message queued while no channel is open stays here until one opens. With several
        // channels waiting, one takes it and the others find the queue empty and wait again.
        pushes_.push_back(message);
    }
    channelWake_.notify_all();
}

int FarmTestServer::openChannels() const {
    std::lock_guard<std::mutex> guard(lock_);
    return openChannels_;
}

void FarmTestServer::closeChannels() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A channel ends when this differs from the value it saw on starting: one started at 0
        // ends once this is 1, while a later one starts at 1 and stays.
        ++channelGeneration_;
    }
    channelWake_.notify_all();
}

void FarmTestServer::on(uint32_t type, FarmHandler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    // Replaces an earlier handler of the type; a request already being answered goes on with its
    // own copy.
    handlers_[type] = std::move(handler);
}

void FarmTestServer::setMode(FarmMode mode) {
    std::lock_guard<std::mutex> guard(lock_);
    mode_ = mode;
}

void FarmTestServer::setLogPayloads(bool keep) {
    std::lock_guard<std::mutex> guard(lock_);
    logPayloads_ = keep;
}

std::vector<FarmFrame> FarmTestServer::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
}

size_t FarmTestServer::requestCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return log_.size();
}

bool FarmTestServer::waitForRequests(size_t count, int ms) const {
    std::unique_lock<std::mutex> guard(lock_);
    // Counts from the start of the log, not from this call: with 3 requests logged, pass 4 to wait
    // for one more. False means that the time ran out.
    return logged_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return log_.size() >= count; });
}

void FarmTestServer::serve(TlsPeer &peer) {
    // Declared before the frame holder below and so destroyed after it: when endedConnections()
    // rises, the connection's buffers have already been handed back.
    struct Ended {
        std::atomic<int> &count;
        ~Ended() { ++count; }
    } ended{ended_};
    const uint64_t connection = ++connectionCount_;
    // Requests are read whole and only then answered: TLS records are read
    // from the socket as many at a time as have arrived, not one system call
    // for each record's header and another for its body.
    if (peer.ssl()) {
        SSL_set_default_read_buffer_len(peer.ssl(), kTlsReadAhead);
        SSL_set_read_ahead(peer.ssl(), 1);
    }
    // One frame for the connection's requests: its blocks, megabytes for a
    // sync batch or report, are reused instead of fresh pages touched for
    // each request, and handed to the next connection when this one ends.
    struct Frame {
        FarmTestServer &server;
        FarmFrame frame;
        ~Frame() {
            server.keepBlock(frame.wire);
            server.keepBlock(frame.payload);
        }
    } kept{*this, {}};
    FarmFrame &frame = kept.frame;
    for (;;) {
        if (!readFrame(peer, connection, frame)) return;
        if (!answer(peer, frame)) return;
        // An answered registration (539) makes the connection an event channel.
        if (frame.type == kEventChannelInit) return runChannel(peer, connection);
    }
}

// Returns false when the connection ends early or the length is out of range. A wrong CRC is only
// recorded, and the request is still logged and answered.
bool FarmTestServer::readFrame(TlsPeer &peer, uint64_t connection, FarmFrame &frame) {
    uint8_t h[kHeader];
    if (!peer.readExactly(h, sizeof h)) return false;
    frame.connection = connection;
    frame.head.assign(h, h + sizeof h);
    frame.type = be32(h + 0);
    frame.totalLength = be32(h + 4);
    frame.arg1 = int32_t(be32(h + 8));
    frame.arg2 = int32_t(be32(h + 12));
    frame.sender.assign(reinterpret_cast<const char *>(h + 16),
                        strnlen(reinterpret_cast<const char *>(h + 16), 16));
    frame.crc = be32(h + 32);
    frame.marker = le32(h + 36);
    frame.flags = le32(h + 40);
    // Must come before the subtraction below: a length of 40 minus 48 would wrap to a huge
    // unsigned size. Exactly 48 is a frame without payload.
    if (frame.totalLength < kHeader || frame.totalLength > kLargestRequest) return false;
    // Bytes the frame kept from an earlier request are overwritten, not cleared first.
    const size_t size = frame.totalLength - kHeader;
    takeBlock(frame.wire, size);
    frame.wire.resize(size);
    if (!frame.wire.empty() && !peer.readExactly(frame.wire.data(), frame.wire.size())) return false;
    frame.crcMatches = frame.crc == 0 || frame.crc == farmCrc32(frame.wire.data(), frame.wire.size());
    // The flag counts only beside the marker; without it the payload is taken as it came.
    bool packed = frame.marker == kMarker && (frame.flags & 1) != 0;
    if (packed) {
        zlibUnpack(frame.wire, frame.payload);
    } else {
        takeBlock(frame.payload, size);
        frame.payload.assign(frame.wire.begin(), frame.wire.end());
    }
    {
        // Logging comes before answering, so a client that has its reply can rely on the request
        // being in the log.
        std::lock_guard<std::mutex> guard(lock_);
        if (logPayloads_) {
            log_.push_back(frame);
        } else {
            // Only the header fields: a bulk run's payloads are never copied.
            FarmFrame logged;
            logged.type = frame.type;
            logged.totalLength = frame.totalLength;
            logged.arg1 = frame.arg1;
            logged.arg2 = frame.arg2;
            logged.sender = frame.sender;
            logged.crc = frame.crc;
            logged.marker = frame.marker;
            logged.flags = frame.flags;
            logged.crcMatches = frame.crcMatches;
            logged.connection = frame.connection;
            log_.push_back(std::move(logged));
        }
    }
    logged_.notify_all();
    return true;
}

// Small sizes are left to the vector's own growth. With spares of 512 KiB, 1.25 MiB and 4 MiB, a
// request for 1 MiB gets the 1.25 MiB one. The block's contents are not carried over.
void FarmTestServer::takeBlock(std::vector<uint8_t> &block, size_t size) {
    if (size <= block.capacity() || size < kKeptBlock) return;
    std::lock_guard<std::mutex> guard(lock_);
    // The smallest kept block that holds `size`; the frame's own goes back.
    auto best = spareBlocks_.end();
    for (auto at = spareBlocks_.begin(); at != spareBlocks_.end(); ++at)
        if (at->capacity() >= size && (best == spareBlocks_.end() || at->capacity() < best->capacity()))
            best = at;
    if (best != spareBlocks_.end()) {
        block.swap(*best);
        // After the swap this entry is the frame's former block, which stays as a spare only if it
        // is large enough.
        if (best->capacity() < kKeptBlock) spareBlocks_.erase(best);
        return;
    }
    // A fresh block with room to spare: the next request (a longer report)
    // may be a little larger, and pages never written cost nothing.
    std::vector<uint8_t>().swap(block);
    block.reserve(size + size / 4);
}

void FarmTestServer::keepBlock(std::vector<uint8_t> &block) {
    if (block.capacity() < kKeptBlock) return;
    std::lock_guard<std::mutex> guard(lock_);
    spareBlocks_.push_back(std::move(block));
    // The largest few are kept; the smallest is let go.
    if (spareBlocks_.size() > kKeptBlocks) {
        auto smallest = std::min_element(spareBlocks_.begin(), spareBlocks_.end(),
                                         [](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
                                             return a.capacity() < b.capacity();
                                         });
        spareBlocks_.erase(smallest);
    }
}

void FarmTestServer::runChannel(TlsPeer &peer, uint64_t connection) {
    std::unique_lock<std::mutex> guard(lock_);
    const uint64_t generation = channelGeneration_;
    ++openChannels_;
    for (;;) {
        channelWake_.wait(guard,
                          [&] { return stopping_ || channelGeneration_ != generation || !pushes_.empty(); });
        // Stopping or closing goes before queued messages, which stay for another channel.
        if (stopping_ || channelGeneration_ != generation) break;
        FarmPush next = std::move(pushes_.front());
        pushes_.pop_front();
        // readFrame takes lock_ itself and the mutex is not recursive, so it has to be free here;
        // waiting for the client would also block every other connection.
        guard.unlock();
        std::vector<uint8_t> frame = farmEncodeFrame(next.type, 1, 0, next.payload, true);
        FarmFrame answer;
        const bool going =
            peer.write(frame.data(), frame.size()) && (!next.answered || readFrame(peer, connection, answer));
        guard.lock();
        if (!going) break;
    }
    // Lowered before the close is sent, so a client that sees the close finds the channel already
    // uncounted.
    --openChannels_;
    guard.unlock();
    peer.closeNotify();
}

bool FarmTestServer::answer(TlsPeer &peer, const FarmFrame &request) {
    FarmMode mode;
    FarmHandler handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        mode = mode_;
        auto found = handlers_.find(request.type);
        // The handler is copied and run without the lock, so it may wait, as FarmHold's does, or
        // call back into the server.
        if (found != handlers_.end()) handler = found->second;
    }
    // Discards whatever the client still sends, without logging it, until the connection ends; in
    // Silent mode only a connection's first request is therefore logged.
    auto stall = [&] {
        char scratch[4096];
        while (peer.read(scratch, sizeof scratch) > 0) {
        }
        return false;
    };
    if (mode == FarmMode::Silent) return stall();
    FarmReply reply;
    if (handler) {
        reply = handler(request);
    } else {
        reply.payload = request.payload;
    }
    if (reply.hangUp) return false;
    if (reply.silent) return stall();
    uint32_t type = reply.type < 0 ? request.type : uint32_t(reply.type);
    bool compress = reply.compress && !farmBulkType(type);
    std::vector<uint8_t> frame =
        farmEncodeFrame(type, reply.status, reply.arg2, reply.payload, compress, mode != FarmMode::NoMarker);
    switch (mode) {
    case FarmMode::WrongCrc: {
        uint32_t crc = be32(&frame[32]);
        // A zero field would mean no check, so it gets a non-zero value instead of a flipped bit.
        putBe32(&frame[32], crc == 0 ? 0xDEADBEEF : crc ^ 0x1);
        break;
    }
    case FarmMode::ShortLength:
        putBe32(&frame[4], 40);
        break;
    case FarmMode::OversizeLength:
        putBe32(&frame[4], 0x7FFFFFF0);
        break;
    case FarmMode::BadType:
        putBe32(&frame[0], 594);
        break;
    case FarmMode::Truncated:
        // The header still announces the full length: with 100 payload bytes, 98 of the 148
        // announced are sent.
        peer.write(frame.data(), kHeader + (frame.size() - kHeader) / 2);
        peer.closeNotify();
        return false;
    default:
        break;
    }
    if (!peer.write(frame.data(), frame.size())) return false;
    // These go out undamaged: of the modes that get this far, only NoMarker affects them.
    for (const std::vector<uint8_t> &payload : reply.following) {
        std::vector<uint8_t> more =
            farmEncodeFrame(type, reply.status, reply.arg2, payload, compress, mode != FarmMode::NoMarker);
        if (!peer.write(more.data(), more.size())) return false;
    }
    return true;
}

FarmHold::FarmHold(FarmTestServer &server, uint32_t type, FarmReply reply) : gate_(std::make_shared<Gate>()) {
    // The handler holds its own share of the gate and a copy of the reply, and stays registered
    // after the hold is gone. Once the gate is open, later requests pass at once; after a timeout
    // the same reply is sent.
    server.on(type, [gate = gate_, reply](const FarmFrame &) {
        std::unique_lock<std::mutex> guard(gate->lock);
        gate->opened.wait_for(guard, std::chrono::seconds(10), [&] { return gate->open; });
        return reply;
    });
}

void FarmHold::release() {
    {
        std::lock_guard<std::mutex> guard(gate_->lock);
        gate_->open = true;
    }
    gate_->opened.notify_all();
}

} // namespace kivtest
