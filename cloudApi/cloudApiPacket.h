// KRV_CLOUD_PACKET: the record in which the transfer engine streams file data
// to and from a file server, one packet after another on a TLS connection. A
// fixed part of 764 bytes (a 48-byte message header, the transfer's UDM id,
// path and progress texts, rate, numbers and offsets) followed by the payload.
// Packets travel as they are: never compressed, no CRC.
//
// The block is kept in its wire form: type, total length and CRC slot in
// network order, every other number little-endian; the accessors convert. A
// packet read from a peer is refused when its announced length would not fit
// the block or its payload length exceeds the capacity, so no length a peer
// sends can make a reader step outside the block.
#pragma once

#include <cstdint>

#include "KivraneOpenSSL.h"

struct KRV_CLOUD_PACKET;

// The size of the fixed part; a packet on the wire is this plus its payload length.
#define KRV_CLOUD_PACKET_FIXED 764u
// Where the payload starts in the block.
#define KRV_CLOUD_PACKET_DATA_OFFSET 760u
// The largest capacity a packet can be made with.
#define KRV_CLOUD_PACKET_MAX_CAPACITY (0x7FFFFFFFu - KRV_CLOUD_PACKET_FIXED)

// A new zeroed packet of the type (337 upload, 338 download) holding the UDM
// id cut to 63 characters; null when the capacity is above the maximum or memory runs out.
KRV_CLOUD_PACKET *krvCloudPacketCreate(uint32_t type, const char *udmId, uint32_t capacity);
void krvCloudPacketFree(KRV_CLOUD_PACKET *packet);
// Makes a used packet as a new one of that type and UDM id is made: every
// byte zero (payload included) but the type, the UDM id and the capacity, so
// nothing of what it carried before travels again. 0 for a null packet.
int krvCloudPacketClear(KRV_CLOUD_PACKET *packet, uint32_t type, const char *udmId);

// Fields; 0 (or null) for a null packet.
uint32_t krvCloudPacketType(KRV_CLOUD_PACKET *packet);
uint32_t krvCloudPacketTotalLength(KRV_CLOUD_PACKET *packet);
uint32_t krvCloudPacketCapacity(KRV_CLOUD_PACKET *packet);
double krvCloudPacketRate(KRV_CLOUD_PACKET *packet);
uint32_t krvCloudPacketNumber(KRV_CLOUD_PACKET *packet);
// Bit 0: the last request, or in a reply the transfer is done; bit 1: the number is out of range.
uint32_t krvCloudPacketFlags(KRV_CLOUD_PACKET *packet);
uint64_t krvCloudPacketOffset(KRV_CLOUD_PACKET *packet);
uint32_t krvCloudPacketLength(KRV_CLOUD_PACKET *packet);
uint64_t krvCloudPacketUserData(KRV_CLOUD_PACKET *packet);
const char *krvCloudPacketUdmId(KRV_CLOUD_PACKET *packet);
const char *krvCloudPacketPath(KRV_CLOUD_PACKET *packet);
// The payload (capacity bytes, writable) and the progress text.
uint8_t *krvCloudPacketData(KRV_CLOUD_PACKET *packet);
const char *krvCloudPacketProgress(KRV_CLOUD_PACKET *packet);
// The block as it goes on the wire (the first total-length bytes travel).
const uint8_t *krvCloudPacketBlock(KRV_CLOUD_PACKET *packet);

// 1, or 0 for a null packet.
int krvCloudPacketSetNumber(KRV_CLOUD_PACKET *packet, uint32_t number);
int krvCloudPacketSetFlags(KRV_CLOUD_PACKET *packet, uint32_t flags);
int krvCloudPacketSetOffset(KRV_CLOUD_PACKET *packet, uint64_t offset);
int krvCloudPacketSetUserData(KRV_CLOUD_PACKET *packet, uint64_t value);
// 0 (length unchanged) when the capacity is 0 or the length exceeds it.
int krvCloudPacketSetLength(KRV_CLOUD_PACKET *packet, uint32_t length);
// 0 when either is missing. A path of 511 characters or more is stored as
// "<n/a>", a progress text of 95 or more likewise.
int krvCloudPacketSetPath(KRV_CLOUD_PACKET *packet, const char *path);
int krvCloudPacketSetProgress(KRV_CLOUD_PACKET *packet, const char *text);

// Sets the total length to 764 + payload length and writes the packet with one
// write: 1 when all of it went, else 2.
int krvCloudPacketWrite(KIV_SSL *ssl, KRV_CLOUD_PACKET *packet);
// Reads one whole packet into the block: 1 when it arrived whole, else 2 (also
// for a packet that announces less than the fixed part or more than fits, or a
// payload length above the capacity).
int krvCloudPacketRead(KIV_SSL *ssl, KRV_CLOUD_PACKET *packet);
