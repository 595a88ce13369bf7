// The farm protocol's message frame: a 48-byte header followed by the payload,
// its CRC rule, the making of a message in memory, and whole messages sent and
// received on a plain socket.
//
// Wire form of the header (offsets in bytes):
//    0 type           big-endian     message type, 0 to 593
//    4 total length   big-endian     48 + payload length
//    8 first arg      big-endian     the status in replies
//   12 second arg     big-endian
//   16 sender         16 bytes       computer name, at most 15 characters, NUL-padded
//   32 CRC            big-endian     CRC-32 of the payload, or 0
//   36 marker         little-endian  0xF001 (absent in frames of old peers)
//   40 flags          little-endian  bit 0: payload zlib-compressed
//   44 reserved       0
//
// A message block in memory is one heap block (KIV_MALLOC, released with
// KIV_FREE) of total-length bytes: the same layout with type, total length,
// both arguments and CRC as host-order words. The header is always written and
// read field by field, never by copying a struct.
//
// A receiver never trusts the announced length: a frame shorter than its
// header or longer than the length limit is refused before anything is
// allocated, and its connection is closed.
#pragma once

#include <cstdint>

#define KRV_MSG_HEADER_SIZE 48u
#define KRV_MSG_SENDER_SIZE 16u
#define KRV_MSG_MARKER 0xF001u
#define KRV_MSG_FLAG_ZLIB 0x1u
// Message types run from 0 to 593; 594 and above are refused.
#define KRV_MSG_TYPE_LIMIT 594u
// The default limit of a frame's total length, and of a payload once inflated.
#define KRV_MSG_DEFAULT_MAX_LENGTH (256u << 20)

// Offsets of the header's fields.
enum {
    KRV_MSG_OFFSET_TYPE = 0,
    KRV_MSG_OFFSET_LENGTH = 4,
    KRV_MSG_OFFSET_ARG1 = 8,
    KRV_MSG_OFFSET_ARG2 = 12,
    KRV_MSG_OFFSET_SENDER = 16,
    KRV_MSG_OFFSET_CRC = 32,
    KRV_MSG_OFFSET_MARKER = 36,
    KRV_MSG_OFFSET_FLAGS = 40,
    KRV_MSG_OFFSET_RESERVED = 44,
};

// A decoded header, in host order.
struct KRV_MSG_HEADER {
    uint32_t type = 0;
    uint32_t totalLength = 0;
    int32_t arg1 = 0;
    int32_t arg2 = 0;
    char sender[KRV_MSG_SENDER_SIZE + 1] = {}; // always NUL-terminated
    uint32_t crc = 0;
    uint32_t marker = 0;
    uint32_t flags = 0;
    uint32_t reserved = 0;
};

// ---- Rules -----------------------------------------------------------------

// The payload CRC of a frame: CRC-32 of the payload; 0 for no payload and for
// the bulk transfer types 198, 308, 310, 337 and 338.
uint32_t krvMsgCrc(uint32_t type, const void *payload, uint32_t length);
// 1 unless the type is one of the bulk transfer types (which travel uncompressed).
int krvMsgTypeCompressible(uint32_t type);

// The limit of a frame's total length and of a message's total length after
// inflation (KRV_MSG_DEFAULT_MAX_LENGTH at start); values below the header
// size, 0 included, restore the default.
void krvMsgSetMaxLength(uint32_t bytes);
uint32_t krvMsgMaxLength(void);

// ---- Header encoding -------------------------------------------------------

// Reads a header in wire form. 0 for null arguments.
int krvMsgHeaderDecode(const uint8_t *wire, KRV_MSG_HEADER *header);
// Writes a header in wire form (48 bytes). 0 for null arguments.
int krvMsgHeaderEncode(const KRV_MSG_HEADER *header, uint8_t *wire);
// 1 when a received header may be read on: type below 594 and total length
// from 48 up to the length limit; 0 otherwise.
int krvMsgHeaderAcceptable(const KRV_MSG_HEADER *header);

// Reads the header of a message block (host-order words). 0 for null arguments.
int krvMsgBlockHeader(const uint8_t *block, KRV_MSG_HEADER *header);
// The payload of a message block (none when the block holds only its header)
// and its length.
const uint8_t *krvMsgBlockPayload(const uint8_t *block, uint32_t *length);
// Turns the host-order words of a block's header (type, total length, both
// arguments, CRC) into wire order, or back. Marker and flags are not touched.
void krvMsgBlockToWire(uint8_t *block);
void krvMsgBlockFromWire(uint8_t *block);
// Sets or clears flag bits in a block's header.
void krvMsgBlockSetFlags(uint8_t *block, uint32_t flags);

// ---- Messages --------------------------------------------------------------

// A new message block: header in host order (this computer's name as sender,
// the CRC by the rule above, the marker, flags 0) and a copy of the payload.
// Owned by the caller (KIV_FREE); null when it cannot be allocated or the
// length does not fit.
uint8_t *krvMsgCreate(uint32_t type, int32_t arg1, int32_t arg2, const void *payload, uint32_t length);
uint8_t *krvMsgAlloc(uint32_t type, int32_t arg1, int32_t arg2, const void *payload, uint32_t length);
// The 48-byte wire header of a message of `length` payload bytes whose CRC
// (krvMsgCrc) is `crc`, as krvMsgCreate makes it, with `flags` set, into
// `wire`. 0 for a null `wire` or a length that does not fit.
int krvMsgWireHeader(uint32_t type, int32_t arg1, int32_t arg2, uint32_t length, uint32_t crc, uint32_t flags,
                     uint8_t *wire);

// Sends one whole message on a plain socket: 1 when every byte went, else 0.
int krvMsgSend(int socket, uint32_t type, int32_t arg1, int32_t arg2, const void *payload, uint32_t length);

// Receives one message from a plain socket, waiting up to `timeoutSecs` (0:
// 60 s) for it to begin and as long again for each further piece. A block
// owned by the caller whose type, total length and CRC are in host order (the
// two arguments stay in wire order in the block; the out-values carry them in
// host order), or null. A header that cannot be peeked whole, or whose type is
// out of range, leaves its bytes in the socket. A header whose length is out
// of bounds, a failed or short payload receive closes the socket: the caller
// must not use it again. A non-zero CRC that does not match drops the frame.
uint8_t *krvMsgRecv(int socket, uint32_t *type, uint32_t *totalLength, int32_t *arg1, int32_t *arg2,
                    uint32_t timeoutSecs);

// Waits on the process clock until the socket is readable: 1 readable, 0 time-out, -1 failure.
int krvSocketWaitReadable(int socket, uint32_t seconds);
