// The message frame: header encoding field by field, the CRC rule, message
// blocks, and whole messages on plain sockets. Never allocates or reads a
// length a peer announced before checking it against the header size and the
// length limit.
#include "KorvalinFrame.h"
#include "KivraneBytes.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "KivraneMemory.h"
#include "KivraneNet.h"
#include "KivraneSystem.h"
#include "KivraneUtils.h"

namespace {

// Shared by all callers in the process and atomic, so one thread may change the limit while
// another checks a header; krvMsgHeaderAcceptable reads it anew on each call.
std::atomic<uint32_t> maxLength{KRV_MSG_DEFAULT_MAX_LENGTH};

// Copying through memcpy keeps the access valid at any alignment; the word is taken in the
// machine's own byte order.
uint32_t getHost32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

void putHost32(uint8_t *p, uint32_t v) {
    memcpy(p, &v, sizeof v);
}

// The header words kept in host order in a block and in network order on the wire.
const int kOrderedWords[] = {KRV_MSG_OFFSET_TYPE, KRV_MSG_OFFSET_LENGTH, KRV_MSG_OFFSET_ARG1,
                             KRV_MSG_OFFSET_ARG2, KRV_MSG_OFFSET_CRC};

// Both the CRC rule and the compression rule ask this one list, so a type added here loses its
// checksum and its compression together.
bool bulkType(uint32_t type) {
    return type == 198 || type == 308 || type == 310 || type == 337 || type == 338;
}

void closeSocket(int socket) {
    if (socket > 0) close(socket);
}

} // namespace

// ---- Rules -------------------------------------------------------------------

uint32_t krvMsgCrc(uint32_t type, const void *payload, uint32_t length) {
    // A result of 0 also means "no CRC" to krvMsgRecv, which skips its check for a frame carrying
    // 0.
    if (!payload || length == 0 || bulkType(type)) return 0;
    return kivCrc32Update(0, payload, length);
}

int krvMsgTypeCompressible(uint32_t type) {
    return bulkType(type) ? 0 : 1;
}

void krvMsgSetMaxLength(uint32_t bytes) {
    // A limit under 48 would refuse every frame, since even an empty message has a 48-byte header.
    maxLength.store(bytes < KRV_MSG_HEADER_SIZE ? KRV_MSG_DEFAULT_MAX_LENGTH : bytes);
}

uint32_t krvMsgMaxLength(void) {
    return maxLength.load();
}

// ---- Header encoding -----------------------------------------------------------

int krvMsgHeaderDecode(const uint8_t *wire, KRV_MSG_HEADER *header) {
    if (!wire || !header) return 0;
    header->type = kivGetBe32(wire + KRV_MSG_OFFSET_TYPE);
    header->totalLength = kivGetBe32(wire + KRV_MSG_OFFSET_LENGTH);
    // The cast keeps the bit pattern, so wire bytes FF FF FF FF become -1.
    header->arg1 = int32_t(kivGetBe32(wire + KRV_MSG_OFFSET_ARG1));
    header->arg2 = int32_t(kivGetBe32(wire + KRV_MSG_OFFSET_ARG2));
    memcpy(header->sender, wire + KRV_MSG_OFFSET_SENDER, KRV_MSG_SENDER_SIZE);
    // A peer may fill all 16 sender bytes without a NUL; the 17th byte of the array ends the
    // string even then.
    header->sender[KRV_MSG_SENDER_SIZE] = 0;
    header->crc = kivGetBe32(wire + KRV_MSG_OFFSET_CRC);
    header->marker = kivGetLe32(wire + KRV_MSG_OFFSET_MARKER);
    header->flags = kivGetLe32(wire + KRV_MSG_OFFSET_FLAGS);
    header->reserved = kivGetLe32(wire + KRV_MSG_OFFSET_RESERVED);
    return 1;
}

int krvMsgHeaderEncode(const KRV_MSG_HEADER *header, uint8_t *wire) {
    if (!header || !wire) return 0;
    kivPutBe32(wire + KRV_MSG_OFFSET_TYPE, header->type);
    kivPutBe32(wire + KRV_MSG_OFFSET_LENGTH, header->totalLength);
    kivPutBe32(wire + KRV_MSG_OFFSET_ARG1, uint32_t(header->arg1));
    kivPutBe32(wire + KRV_MSG_OFFSET_ARG2, uint32_t(header->arg2));
    memset(wire + KRV_MSG_OFFSET_SENDER, 0, KRV_MSG_SENDER_SIZE);
    // At most 15 characters are copied over the zeroed field, so its last byte stays NUL whatever
    // the name's length.
    memcpy(wire + KRV_MSG_OFFSET_SENDER, header->sender, strnlen(header->sender, KRV_MSG_SENDER_SIZE - 1));
    kivPutBe32(wire + KRV_MSG_OFFSET_CRC, header->crc);
    kivPutLe32(wire + KRV_MSG_OFFSET_MARKER, header->marker);
    kivPutLe32(wire + KRV_MSG_OFFSET_FLAGS, header->flags);
    kivPutLe32(wire + KRV_MSG_OFFSET_RESERVED, header->reserved);
    return 1;
}

int krvMsgHeaderAcceptable(const KRV_MSG_HEADER *header) {
    if (!header) return 0;
    // Compared as a signed word: a negative type is as bad as a large one.
    if (int32_t(header->type) < 0 || header->type >= KRV_MSG_TYPE_LIMIT) return 0;
    // Both ends are inclusive: 47 is refused, 48 is a message without payload, and a length equal
    // to the limit passes.
    return header->totalLength >= KRV_MSG_HEADER_SIZE && header->totalLength <= krvMsgMaxLength() ? 1 : 0;
}

// Expects host-order words. A block from krvMsgRecv still has its arguments in wire order, so on a
// little-endian machine a first argument of 1 would read here as 16777216; take those from the
// out-values of krvMsgRecv.
int krvMsgBlockHeader(const uint8_t *block, KRV_MSG_HEADER *header) {
    if (!block || !header) return 0;
    header->type = getHost32(block + KRV_MSG_OFFSET_TYPE);
    header->totalLength = getHost32(block + KRV_MSG_OFFSET_LENGTH);
    header->arg1 = int32_t(getHost32(block + KRV_MSG_OFFSET_ARG1));
    header->arg2 = int32_t(getHost32(block + KRV_MSG_OFFSET_ARG2));
    memcpy(header->sender, block + KRV_MSG_OFFSET_SENDER, KRV_MSG_SENDER_SIZE);
    header->sender[KRV_MSG_SENDER_SIZE] = 0;
    header->crc = getHost32(block + KRV_MSG_OFFSET_CRC);
    header->marker = kivGetLe32(block + KRV_MSG_OFFSET_MARKER);
    header->flags = kivGetLe32(block + KRV_MSG_OFFSET_FLAGS);
    header->reserved = kivGetLe32(block + KRV_MSG_OFFSET_RESERVED);
    return 1;
}

const uint8_t *krvMsgBlockPayload(const uint8_t *block, uint32_t *length) {
    if (length) *length = 0;
    if (!block) return nullptr;
    uint32_t total = getHost32(block + KRV_MSG_OFFSET_LENGTH);
    // Testing before subtracting keeps the unsigned difference from wrapping. A total of 50 gives
    // 2 payload bytes; 48 gives null and length 0.
    if (total <= KRV_MSG_HEADER_SIZE) return nullptr;
    if (length) *length = total - KRV_MSG_HEADER_SIZE;
    return block + KRV_MSG_HEADER_SIZE;
}

// Converts in place and keeps no record of having done so: on a little-endian machine a second
// call swaps the words back. Until krvMsgBlockFromWire undoes it, the block's length can't be read
// by krvMsgBlockPayload.
void krvMsgBlockToWire(uint8_t *block) {
    if (!block) return;
    for (int offset : kOrderedWords)
        kivPutBe32(block + offset, getHost32(block + offset));
}

void krvMsgBlockFromWire(uint8_t *block) {
    if (!block) return;
    for (int offset : kOrderedWords)
        putHost32(block + offset, kivGetBe32(block + offset));
}

// Replaces the whole flags word, so bits that should survive must be passed in again. The word is
// little-endian in a block too, hence no host-order store.
void krvMsgBlockSetFlags(uint8_t *block, uint32_t flags) {
    if (block) kivPutLe32(block + KRV_MSG_OFFSET_FLAGS, flags);
}

// ---- Messages --------------------------------------------------------------------

uint8_t *krvMsgCreate(uint32_t type, int32_t arg1, int32_t arg2, const void *payload, uint32_t length) {
    // A null payload overrides the given length, so the result is a bare 48-byte header.
    if (!payload) length = 0;
    // The largest length that passes is 4294967247, giving a total of 4294967295; one more would
    // wrap the total to 0 and allocate far too little. The configurable length limit isn't applied
    // here.
    if (length > UINT32_MAX - KRV_MSG_HEADER_SIZE) return nullptr;
    uint32_t total = length + KRV_MSG_HEADER_SIZE;
    auto *block = static_cast<uint8_t *>(KIV_MALLOC(total));
    if (!block) return nullptr;
    // Clears the flags, the reserved word and the sender's padding, which the steps below don't
    // all write; the payload area is filled by its own copy.
    memset(block, 0, KRV_MSG_HEADER_SIZE);
    const char *name = kivComputerName();
    if (name) memcpy(block + KRV_MSG_OFFSET_SENDER, name, strnlen(name, KRV_MSG_SENDER_SIZE - 1));
    putHost32(block + KRV_MSG_OFFSET_TYPE, type);
    putHost32(block + KRV_MSG_OFFSET_LENGTH, total);
    putHost32(block + KRV_MSG_OFFSET_ARG1, uint32_t(arg1));
    putHost32(block + KRV_MSG_OFFSET_ARG2, uint32_t(arg2));
    putHost32(block + KRV_MSG_OFFSET_CRC, krvMsgCrc(type, payload, length));
    if (length) memcpy(block + KRV_MSG_HEADER_SIZE, payload, length);
    kivPutLe32(block + KRV_MSG_OFFSET_MARKER, KRV_MSG_MARKER);
    return block;
}

uint8_t *krvMsgAlloc(uint32_t type, int32_t arg1, int32_t arg2, const void *payload, uint32_t length) {
    return krvMsgCreate(type, arg1, arg2, payload, length);
}

// Builds the header alone, without seeing the payload: the CRC is taken as given, and `length`
// counts payload bytes without the header.
int krvMsgWireHeader(uint32_t type, int32_t arg1, int32_t arg2, uint32_t length, uint32_t crc, uint32_t flags,
                     uint8_t *wire) {
    if (!wire) return 0;
    if (length > UINT32_MAX - KRV_MSG_HEADER_SIZE) return 0;
    KRV_MSG_HEADER header;
    header.type = type;
    header.totalLength = length + KRV_MSG_HEADER_SIZE;
    header.arg1 = arg1;
    header.arg2 = arg2;
    // The copy may fill 16 characters, but the zeroed 17th still ends the string, and
    // krvMsgHeaderEncode cuts the name to 15.
    if (const char *name = kivComputerName()) strncpy(header.sender, name, KRV_MSG_SENDER_SIZE);
    header.crc = crc;
    header.marker = KRV_MSG_MARKER;
    header.flags = flags;
    return krvMsgHeaderEncode(&header, wire);
}

int krvMsgSend(int socket, uint32_t type, int32_t arg1, int32_t arg2, const void *payload, uint32_t length) {
    uint8_t *block = krvMsgCreate(type, arg1, arg2, payload, length);
    if (!block) return 0;
    // Must be read before the conversion below, which leaves the length in wire order.
    uint32_t total = getHost32(block + KRV_MSG_OFFSET_LENGTH);
    krvMsgBlockToWire(block);
    // The range test comes first because the send takes its size as an int. A partial send counts
    // as failure, and the block is freed either way.
    int ok =
        total <= uint32_t(INT32_MAX) && kivSocketSendAll(socket, block, int(total)) == int(total) ? 1 : 0;
    KIV_FREE(block);
    return ok;
}

int krvSocketWaitReadable(int socket, uint32_t seconds) {
    if (socket <= 0) return -1;
    // Widened before multiplying: 4294968 seconds in milliseconds would already overflow 32 bits.
    switch (kivNetWaitMs(socket, POLLIN, uint64_t(seconds) * 1000, nullptr)) {
    case 1:
        return 1;
    case 7:
        return 0;
    default:
        return -1;
    }
}

uint8_t *krvMsgRecv(int socket, uint32_t *type, uint32_t *totalLength, int32_t *arg1, int32_t *arg2,
                    uint32_t timeoutSecs) {
    if (socket <= 0) return nullptr;
    // The time-out applies to each wait separately, so a slow but steady sender may take longer in
    // total.
    if (timeoutSecs == 0) timeoutSecs = 60;
    if (krvSocketWaitReadable(socket, timeoutSecs) != 1) return nullptr;

    uint8_t wire[KRV_MSG_HEADER_SIZE];
    ssize_t peeked;
    for (;;) {
        // Peeking leaves the header queued, so a refusal for its type consumes nothing, and the
        // receive loop below reads the header again as the start of the block.
        peeked = recv(socket, wire, sizeof wire, MSG_PEEK);
        if (peeked < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (errno != EINTR && krvSocketWaitReadable(socket, timeoutSecs) != 1) return nullptr;
            continue;
        }
        break;
    }
    if (peeked != ssize_t(sizeof wire)) return nullptr;

    KRV_MSG_HEADER header;
    krvMsgHeaderDecode(wire, &header);
    // Tested ahead of krvMsgHeaderAcceptable, which refuses the same types, because the outcome
    // differs: type 594 leaves the socket open, while a length of 47 closes it.
    if (int32_t(header.type) < 0 || header.type >= KRV_MSG_TYPE_LIMIT)
        return nullptr; // bytes stay in the socket
    if (!krvMsgHeaderAcceptable(&header)) {
        // Nothing after such a header can be framed again.
        closeSocket(socket);
        return nullptr;
    }

    auto *block = static_cast<uint8_t *>(KIV_MALLOC(header.totalLength));
    if (!block) return nullptr;
    // Filled before the body arrives, so the out-values may be set even when the result is null.
    if (type) *type = header.type;
    if (totalLength) *totalLength = header.totalLength;
    if (arg1) *arg1 = header.arg1;
    if (arg2) *arg2 = header.arg2;

    uint32_t received = 0;
    while (received < header.totalLength) {
        // Non-blocking even on a blocking socket, so waiting happens only in
        // krvSocketWaitReadable, under the time-out. The size asked for stops at this frame's end,
        // leaving the next frame's bytes queued.
        ssize_t got = recv(socket, block + received, header.totalLength - received, MSG_DONTWAIT);
        if (got > 0) {
            received += uint32_t(got);
            continue;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A peer that stops sending mid-frame must not hold the reader for ever.
            if (errno == EINTR || krvSocketWaitReadable(socket, timeoutSecs) == 1) continue;
        }
        // Reached when the peer closes, on a hard error, or when a wait fails or times out; part
        // of the frame may be consumed by then, so the stream has lost its frame boundary.
        closeSocket(socket);
        break;
    }

    // Type, length and CRC to host order; the arguments stay as they came.
    putHost32(block + KRV_MSG_OFFSET_TYPE, header.type);
    putHost32(block + KRV_MSG_OFFSET_LENGTH, header.totalLength);
    putHost32(block + KRV_MSG_OFFSET_CRC, header.crc);
    if (received < header.totalLength) {
        KIV_FREE(block);
        return nullptr;
    }
    // A bulk type or an empty payload computes to 0, so a non-zero CRC on such a frame drops it.
    // The frame has been read whole by now, so the socket stays open at the next frame's start.
    if (header.crc != 0 && header.crc != krvMsgCrc(header.type, block + KRV_MSG_HEADER_SIZE,
                                                   header.totalLength - KRV_MSG_HEADER_SIZE)) {
        KIV_FREE(block);
        return nullptr;
    }
    return block;
}
