// The legacy transfer packet: one zeroed block in wire form, read and written
// field by field at fixed offsets. Never trusts the lengths a peer sends: the
// announced total must fit the block and the payload length the capacity.
#include "cloudApiPacket.h"
#include "KivraneBytes.h"

#include "KivraneMemory.h"

#include <cstring>

namespace {

// Offsets of the fixed part.
enum : uint32_t {
    // The slots follow one another without gaps from the UDM id on: 48 + 64 = 112 is the path, 112
    // + 512 = 624 the progress text, 624 + 96 = 720 the rate, and the length at 756 ends at 760,
    // where the payload starts. A changed size shifts the offsets after it and breaks the layout
    // both peers rely on.
    kType = 0,
    kTotal = 4,
    kCrc = 32,
    kHeader = 48,
    kUdmId = 48,
    kUdmIdSize = 64,
    kPath = 112,
    kPathSize = 512,
    kProgress = 624,
    kProgressSize = 96,
    kRate = 720,
    kNumber = 728,
    kFlags = 732,
    kOffset = 736,
    kUserData = 744,
    kCapacity = 752,
    kLength = 756,
};

// Copies a text into a fixed slot; the slot keeps at least one NUL at its end.
void putText(uint8_t *slot, uint32_t size, const char *text) {
    // Clearing the whole slot first wipes the tail of a longer earlier text, which would otherwise
    // travel with the packet.
    memset(slot, 0, size);
    // At most size - 1 characters are taken: a UDM id of 100 characters is cut to 63 in its
    // 64-byte slot.
    size_t n = strnlen(text, size - 1);
    memcpy(slot, text, n);
}

} // namespace

// Two allocations, both owned by the packet. Bounds are checked against this capacity and not the
// copy inside the block, because a read overwrites that copy with what the peer sent.
struct KRV_CLOUD_PACKET {
    uint32_t capacity; // payload bytes the block holds, beside the fixed part and 4 trailing bytes
    uint8_t *block;    // KRV_CLOUD_PACKET_FIXED + capacity bytes
};

KRV_CLOUD_PACKET *krvCloudPacketCreate(uint32_t type, const char *udmId, uint32_t capacity) {
    // This bound keeps fixed part plus capacity at 0x7FFFFFFF or below, so the int casts of the
    // total in the write and read functions can't turn negative.
    if (capacity > KRV_CLOUD_PACKET_MAX_CAPACITY) return nullptr;
    auto *packet = static_cast<KRV_CLOUD_PACKET *>(KIV_MALLOC(sizeof(KRV_CLOUD_PACKET)));
    if (!packet) return nullptr;
    uint64_t size = uint64_t(KRV_CLOUD_PACKET_FIXED) + capacity;
    packet->block = static_cast<uint8_t *>(KIV_MALLOC(size));
    if (!packet->block) {
        KIV_FREE(packet);
        return nullptr;
    }
    packet->capacity = capacity;
    // The capacity must be set by now: the clear takes the size of its memset from it.
    krvCloudPacketClear(packet, type, udmId);
    return packet;
}

int krvCloudPacketClear(KRV_CLOUD_PACKET *packet, uint32_t type, const char *udmId) {
    if (!packet) return 0;
    memset(packet->block, 0, size_t(uint64_t(KRV_CLOUD_PACKET_FIXED) + packet->capacity));
    kivPutBe32(packet->block + kType, type);
    kivPutLe(packet->block + kCapacity, packet->capacity, 4);
    if (udmId) putText(packet->block + kUdmId, kUdmIdSize, udmId);
    return 1;
}

void krvCloudPacketFree(KRV_CLOUD_PACKET *packet) {
    if (!packet) return;
    KIV_FREE(packet->block);
    KIV_FREE(packet);
}

uint32_t krvCloudPacketType(KRV_CLOUD_PACKET *packet) {
    return packet ? kivGetBe32(packet->block + kType) : 0;
}
uint32_t krvCloudPacketTotalLength(KRV_CLOUD_PACKET *packet) {
    return packet ? kivGetBe32(packet->block + kTotal) : 0;
}
uint32_t krvCloudPacketCapacity(KRV_CLOUD_PACKET *packet) {
    return packet ? packet->capacity : 0;
}
double krvCloudPacketRate(KRV_CLOUD_PACKET *packet) {
    if (!packet) return 0;
    // The wire holds the bits of the double as a little-endian integer; copying them with memcpy
    // avoids an aliasing cast.
    uint64_t bits = kivGetLe(packet->block + kRate, 8);
    double rate;
    memcpy(&rate, &bits, sizeof rate);
    return rate;
}
uint32_t krvCloudPacketNumber(KRV_CLOUD_PACKET *packet) {
    return packet ? uint32_t(kivGetLe(packet->block + kNumber, 4)) : 0;
}
uint32_t krvCloudPacketFlags(KRV_CLOUD_PACKET *packet) {
    return packet ? uint32_t(kivGetLe(packet->block + kFlags, 4)) : 0;
}
uint64_t krvCloudPacketOffset(KRV_CLOUD_PACKET *packet) {
    return packet ? kivGetLe(packet->block + kOffset, 8) : 0;
}
uint32_t krvCloudPacketLength(KRV_CLOUD_PACKET *packet) {
    return packet ? uint32_t(kivGetLe(packet->block + kLength, 4)) : 0;
}
uint64_t krvCloudPacketUserData(KRV_CLOUD_PACKET *packet) {
    return packet ? kivGetLe(packet->block + kUserData, 8) : 0;
}
const char *krvCloudPacketUdmId(KRV_CLOUD_PACKET *packet) {
    return packet ? reinterpret_cast<const char *>(packet->block + kUdmId) : nullptr;
}
const char *krvCloudPacketPath(KRV_CLOUD_PACKET *packet) {
    return packet ? reinterpret_cast<const char *>(packet->block + kPath) : nullptr;
}
uint8_t *krvCloudPacketData(KRV_CLOUD_PACKET *packet) {
    // The payload starts 4 bytes before the fixed size of 764, so 4 bytes are left after a full
    // payload at the end of the block.
    return packet ? packet->block + KRV_CLOUD_PACKET_DATA_OFFSET : nullptr;
}
const char *krvCloudPacketProgress(KRV_CLOUD_PACKET *packet) {
    return packet ? reinterpret_cast<const char *>(packet->block + kProgress) : nullptr;
}
const uint8_t *krvCloudPacketBlock(KRV_CLOUD_PACKET *packet) {
    return packet ? packet->block : nullptr;
}

int krvCloudPacketSetNumber(KRV_CLOUD_PACKET *packet, uint32_t number) {
    if (!packet) return 0;
    kivPutLe(packet->block + kNumber, number, 4);
    return 1;
}
int krvCloudPacketSetFlags(KRV_CLOUD_PACKET *packet, uint32_t flags) {
    if (!packet) return 0;
    kivPutLe(packet->block + kFlags, flags, 4);
    return 1;
}
int krvCloudPacketSetOffset(KRV_CLOUD_PACKET *packet, uint64_t offset) {
    if (!packet) return 0;
    kivPutLe(packet->block + kOffset, offset, 8);
    return 1;
}
int krvCloudPacketSetUserData(KRV_CLOUD_PACKET *packet, uint64_t value) {
    if (!packet) return 0;
    kivPutLe(packet->block + kUserData, value, 8);
    return 1;
}
int krvCloudPacketSetLength(KRV_CLOUD_PACKET *packet, uint32_t length) {
    if (!packet || packet->capacity == 0 || length > packet->capacity) return 0;
    kivPutLe(packet->block + kLength, length, 4);
    return 1;
}
int krvCloudPacketSetPath(KRV_CLOUD_PACKET *packet, const char *path) {
    if (!packet || !path) return 0;
    // A text that is too long is replaced and not cut, since a shortened path could name a
    // different file; 510 characters are the most that are kept.
    putText(packet->block + kPath, kPathSize, strlen(path) >= 511 ? "<n/a>" : path);
    return 1;
}
int krvCloudPacketSetProgress(KRV_CLOUD_PACKET *packet, const char *text) {
    if (!packet || !text) return 0;
    putText(packet->block + kProgress, kProgressSize, strlen(text) >= 95 ? "<n/a>" : text);
    return 1;
}

int krvCloudPacketWrite(KIV_SSL *ssl, KRV_CLOUD_PACKET *packet) {
    if (!ssl || !packet) return 2;
    // A payload of 1000 bytes gives a total of 1764. This is where a locally built packet gets its
    // total; after a clear the field reads 0 until then.
    uint32_t total = KRV_CLOUD_PACKET_FIXED + krvCloudPacketLength(packet);
    kivPutBe32(packet->block + kTotal, total);
    return kivSslWrite(ssl, packet->block, int(total)) == int(total) ? 1 : 2;
}

int krvCloudPacketRead(KIV_SSL *ssl, KRV_CLOUD_PACKET *packet) {
    if (!ssl || !packet) return 2;
    // The header is read, not peeked: a peek that finds part of a header has
    // nothing to wait on and would spin, also after the peer has gone.
    uint32_t done = 0;
    while (done < kHeader) {
        int got = kivSslRead(ssl, packet->block + done, int(kHeader - done));
        if (got <= 0) return 2;
        done += uint32_t(got);
    }
    uint32_t total = kivGetBe32(packet->block + kTotal);
    // With a capacity of 1000, totals from 764 to 1764 pass. The lower bound also keeps total -
    // done positive for the next loop, which starts with 48 bytes already read.
    if (total < KRV_CLOUD_PACKET_FIXED ||
        uint64_t(total) > uint64_t(KRV_CLOUD_PACKET_FIXED) + packet->capacity)
        return 2;
    while (done < total) {
        int got = kivSslRead(ssl, packet->block + done, int(total - done));
        if (got <= 0) break;
        done += uint32_t(got);
    }
    if (done != total) return 2;
    // The payload length must agree with the capacity before anyone trusts it.
    if (krvCloudPacketLength(packet) > packet->capacity) {
        // The stored length is zeroed so that a caller who asks for it after the refusal can't run
        // past the payload.
        kivPutLe(packet->block + kLength, 0, 4);
        return 2;
    }
    return 1;
}
