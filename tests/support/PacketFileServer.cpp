/*
 * Plays the farm's end of packet transfers: it stores the packets of uploads (337) and serves
 * slices of prepared files for downloads (338). One handler, answer(), takes both: it parses the
 * fixed-offset fields into a PacketAsk, logs it, takes the next planned fault for that packet
 * number, stores or looks up the bytes and builds the reply. Files, faults, uploads, hook and log
 * are shared with the test's threads under lock_. Files and faults must be set before the packet
 * they concern is asked for.
 */
#include "PacketFileServer.h"

#include <chrono>
#include <cstring>

namespace kivtest {
namespace {

// Offsets in a packet, counted from its start; the frame reader hands us what follows the 48-byte header.
const size_t kHeader = 48;
const size_t kUdmId = 48, kPath = 112, kProgress = 624, kRate = 720, kNumber = 728, kFlags = 732,
             kOffset = 736, kFileSize = 744, kCapacity = 752, kLength = 756, kData = 760;
const uint32_t kFlagDone = 0x1, kFlagOutOfRange = 0x2;

// Least significant byte first: 0x34 0x12 gives 0x1234. There is no bounds check, so the caller
// must have seen that the 712 bytes of fixed fields are there, as answer() does.
uint64_t getLe(const std::vector<uint8_t> &wire, size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | wire[at - kHeader + size_t(i)];
    return value;
}

void putLe(std::vector<uint8_t> &body, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        body[at - kHeader + size_t(i)] = uint8_t(value >> (8 * i));
}

std::string textAt(const std::vector<uint8_t> &wire, size_t at, size_t size) {
    const char *start = reinterpret_cast<const char *>(wire.data() + (at - kHeader));
    return std::string(start, strnlen(start, size));
}

// Writes no terminator: the zeroed body supplies it. The text must fit its field, since a longer
// one would run into the next.
void putText(std::vector<uint8_t> &body, size_t at, const std::string &text) {
    memcpy(body.data() + (at - kHeader), text.data(), text.size());
}

// The part of a reply packet after the header: the fixed fields and `payload`.
std::vector<uint8_t> replyBody(const PacketAsk &ask, uint32_t number, uint32_t flags, uint64_t fileSize,
                               const std::string &payload) {
    // The fixed part is 764 bytes: 4 bytes travel after the payload.
    std::vector<uint8_t> body(kData - kHeader + payload.size() + 4, 0);
    putText(body, kUdmId, ask.udmId);
    putText(body, kPath, "/farm/served/by/the/test");
    putText(body, kProgress, "7MB 42%");
    double rate = 123456.0;
    uint64_t rateBits;
    memcpy(&rateBits, &rate, sizeof rate);
    putLe(body, kRate, rateBits, 8);
    putLe(body, kNumber, number, 4);
    putLe(body, kFlags, flags, 4);
    putLe(body, kFileSize, fileSize, 8);
    putLe(body, kCapacity, ask.capacity, 4);
    putLe(body, kLength, payload.size(), 4);
    memcpy(body.data() + (kData - kHeader), payload.data(), payload.size());
    memset(body.data() + (kData - kHeader) + payload.size(), 0xA5, 4);
    return body;
}

FarmReply hangUp() {
    FarmReply reply;
    reply.hangUp = true;
    return reply;
}

FarmReply stall() {
    FarmReply reply;
    reply.silent = true;
    return reply;
}

FarmReply packetReply(uint32_t type, std::vector<uint8_t> body) {
    FarmReply reply;
    reply.type = type;
    reply.compress = false;
    reply.payload = std::move(body);
    return reply;
}

std::string slice(const std::string &file, uint32_t number) {
    // Widened first so that a high packet number cannot wrap in 32 bits. A file of kPacketMiB + 5
    // bytes gives a full packet 0, five bytes for packet 1 and nothing for packet 2.
    uint64_t start = uint64_t(number) * kPacketMiB;
    if (start >= file.size()) return std::string();
    return file.substr(size_t(start), kPacketMiB);
}

} // namespace

PacketFileServer::PacketFileServer(FarmTestServer &server) {
    // The handlers keep this pointer, so the object must live as long as the server may call them.
    server.on(337, [this](const FarmFrame &request) { return answer(request); });
    server.on(338, [this](const FarmFrame &request) { return answer(request); });
}

// Bytes filed under an empty id serve every id that has no file of its own.
void PacketFileServer::addFile(const std::string &udmId, const std::string &bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    files_[udmId] = bytes;
}

// Faults queue per packet number, whatever the message type: fault(2, PacketFault::Stall, 2)
// stalls the first two asks for packet 2, and the third is served.
void PacketFileServer::fault(uint32_t number, PacketFault fault, int times) {
    std::lock_guard<std::mutex> hold(lock_);
    for (int i = 0; i < times; ++i)
        faults_[number].push_back(fault);
}

void PacketFileServer::onAsk(std::function<void(const PacketAsk &)> hook) {
    std::lock_guard<std::mutex> hold(lock_);
    hook_ = std::move(hook);
}

std::string PacketFileServer::uploaded(const std::string &udmId) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = uploads_.find(udmId);
    return found == uploads_.end() ? std::string() : found->second;
}

std::vector<PacketAsk> PacketFileServer::asked() const {
    std::lock_guard<std::mutex> hold(lock_);
    return log_;
}

std::vector<uint32_t> PacketFileServer::numbersAsked(uint32_t type) const {
    std::vector<uint32_t> numbers;
    for (const PacketAsk &ask : asked())
        if (ask.type == type) numbers.push_back(ask.number);
    return numbers;
}

// Counts logged asks of both types, faulted ones included; returns true at once if there are
// enough, and false when the time runs out first.
bool PacketFileServer::waitForAsks(size_t count, int ms) const {
    std::unique_lock<std::mutex> hold(lock_);
    return asked_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return log_.size() >= count; });
}

FarmReply PacketFileServer::answer(const FarmFrame &request) {
    const std::vector<uint8_t> &wire = request.wire;
    if (wire.size() < kData - kHeader) return hangUp();
    PacketAsk ask;
    ask.type = request.type;
    ask.udmId = textAt(wire, kUdmId, 64);
    ask.path = textAt(wire, kPath, 512);
    ask.progress = textAt(wire, kProgress, 96);
    ask.number = uint32_t(getLe(wire, kNumber, 4));
    ask.flags = uint32_t(getLe(wire, kFlags, 4));
    ask.offset = getLe(wire, kOffset, 8);
    ask.fileSize = getLe(wire, kFileSize, 8);
    ask.capacity = uint32_t(getLe(wire, kCapacity, 4));
    ask.length = uint32_t(getLe(wire, kLength, 4));
    // The subtraction cannot wrap, as the check above ensures at least 712 bytes; 722 bytes allow
    // a length of up to 10.
    if (ask.length > wire.size() - (kData - kHeader)) return hangUp();
    ask.bytes = request.head;
    ask.bytes.insert(ask.bytes.end(), wire.begin(), wire.end());

    std::function<void(const PacketAsk &)> hook;
    bool faulty = false;
    PacketFault fault = PacketFault::HangUp;
    std::string file;
    {
        std::lock_guard<std::mutex> hold(lock_);
        log_.push_back(ask);
        hook = hook_;
        auto planned = faults_.find(ask.number);
        if (planned != faults_.end() && !planned->second.empty()) {
            faulty = true;
            fault = planned->second.front();
            planned->second.erase(planned->second.begin());
        }
        if (ask.type == 337 && !faulty) {
            std::string &bytes = uploads_[ask.udmId];
            uint64_t end = uint64_t(ask.number) * kPacketMiB + ask.length;
            // Grows only, filling gaps with zeros, so packets may come in any order and a repeated
            // one overwrites its place.
            if (bytes.size() < end) bytes.resize(size_t(end));
            memcpy(&bytes[size_t(uint64_t(ask.number) * kPacketMiB)], wire.data() + (kData - kHeader),
                   ask.length);
        }
        auto served = files_.find(ask.udmId);
        if (served == files_.end()) served = files_.find(std::string());
        if (served != files_.end()) file = served->second;
    }
    asked_.notify_all();
    // Runs without the lock, so the hook may call asked(); the ask is already logged, and the
    // reply waits until the hook returns.
    if (hook) hook(ask);

    if (faulty && fault == PacketFault::HangUp) return hangUp();
    if (faulty && fault == PacketFault::Stall) return stall();
    if (ask.type == 337) return packetReply(337, replyBody(ask, ask.number, 0, ask.fileSize, std::string()));

    const uint64_t size = file.size();
    if (ask.flags & kFlagDone)
        return packetReply(338, replyBody(ask, ask.number, kFlagDone, 0, std::string()));
    std::string bytes = slice(file, ask.number);
    uint32_t number = ask.number;
    uint64_t fileSize = size;
    uint32_t flags = 0;
    if (faulty) {
        switch (fault) {
        // Keeps the true file size, which tells this reply from Refuse, where the size is 0.
        case PacketFault::NotReady:
            bytes.clear();
            break;
        case PacketFault::Refuse:
            bytes.clear();
            fileSize = 0;
            break;
        case PacketFault::ExtraBytes:
            bytes.append(std::min<size_t>(16, kPacketMiB - bytes.size()), '+');
            break;
        case PacketFault::WrongNumber:
            // The bytes belong to the number sent, so the packet agrees with itself and differs
            // only from the ask.
            number = ask.number + 1;
            bytes = slice(file, number);
            break;
        case PacketFault::WrongSize:
            fileSize = size + 1;
            break;
        case PacketFault::DoneEarly:
            bytes.clear();
            fileSize = 0;
            flags = kFlagDone;
            break;
        default:
            break;
        }
    } else if (bytes.empty()) {
        // Reached past the file's end, and for packet 0 of an empty or unknown file; a faulted ask
        // does not get here.
        fileSize = 0;
        flags = kFlagOutOfRange;
    }
    return packetReply(338, replyBody(ask, number, flags, fileSize, bytes));
}

} // namespace kivtest
