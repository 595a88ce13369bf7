// The message layer over TLS: frames written and read on a KIV_SSL, payload
// compression by message type, the CRC check, and the request calls. Never
// allocates or reads more than the length limit allows, whatever a peer
// announces or a compressed payload claims to inflate to.
#include "cloudApiNet.h"

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "KivraneCompress.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneTime.h"
#include "KorvalinFrame.h"
#include "korvalin.h"

namespace {

std::atomic<int> connectMode{0};

// A received payload looks compressed to a peer of the old interface when it
// begins with a zlib stream header.
bool looksLikeZlib(const uint8_t *payload, uint32_t length) {
    return length >= 3 && payload[0] == 0x78 &&
           (payload[1] == 0x01 || payload[1] == 0x9C || payload[1] == 0xDA);
}

enum class Unpacked { Ok, Dropped, Violation };

// Finishes a received frame held in `block` (header in wire order, `received`
// of its total length filled in): byte order, CRC, inflation. On Ok `block`
// holds the message to hand out; otherwise it has been freed.
Unpacked unpack(uint8_t *&block, uint32_t received) {
    krvMsgBlockFromWire(block);
    KRV_MSG_HEADER header;
    krvMsgBlockHeader(block, &header);
    uint32_t length = header.totalLength - KRV_MSG_HEADER_SIZE;
    const uint8_t *payload = block + KRV_MSG_HEADER_SIZE;
    if (received < header.totalLength ||
        (header.crc != 0 && header.crc != krvMsgCrc(header.type, payload, length))) {
        KIV_FREE(block);
        block = nullptr;
        return Unpacked::Dropped;
    }
    if (length == 0) return Unpacked::Ok;
    bool compressed = header.marker == KRV_MSG_MARKER ? (header.flags & KRV_MSG_FLAG_ZLIB) != 0
                                                      : looksLikeZlib(payload, length);
    if (!compressed) return Unpacked::Ok;

    std::vector<uint8_t> inflated;
    KIV_DECOMPRESS_RESULT result = kivDecompressCapped(KIV_COMPRESS_ZLIB, payload, length,
                                                       krvMsgMaxLength() - KRV_MSG_HEADER_SIZE, inflated);
    if (result == KIV_DECOMPRESS_DONE && !inflated.empty()) {
        uint8_t *fresh =
            krvMsgAlloc(header.type, header.arg1, header.arg2, inflated.data(), uint32_t(inflated.size()));
        if (fresh) {
            KIV_FREE(block);
            block = fresh;
            return Unpacked::Ok;
        }
    }
    printf("DECOMPRESSION ERROR : '%s' !!!\n", krvMsgTypeName(header.type));
    if (result == KIV_DECOMPRESS_TOO_LARGE) {
        KIV_FREE(block);
        block = nullptr;
        return Unpacked::Violation;
    }
    return Unpacked::Ok;
}

// Reads exactly `size` bytes; false when the connection fails first. A read
// refused with EAGAIN or EINTR is repeated without advancing.
bool readFully(KIV_SSL *ssl, uint8_t *buffer, uint32_t size, uint32_t *got) {
    uint32_t done = 0;
    int refused = 0; // refusals in a row; bounded so a dead connection cannot spin for ever
    while (done < size) {
        uint32_t want = size - done;
        errno = 0;
        int n = kivSslRead(ssl, buffer + done, want > uint32_t(INT_MAX) ? INT_MAX : int(want));
        if (n >= 1) {
            done += uint32_t(n);
            refused = 0;
            continue;
        }
        if ((errno == EAGAIN || errno == EINTR) && !kivSslIsAborted(ssl) && ++refused < 100) continue;
        break;
    }
    if (got) *got = done;
    return done == size;
}

KIV_CONTAINER *decodePayload(const uint8_t *message) {
    uint32_t length = 0;
    const uint8_t *payload = krvMsgBlockPayload(message, &length);
    if (!payload) return nullptr;
    return kivContainerFromStream(payload, length, nullptr, __FILE__, __LINE__);
}

} // namespace

// ---- Connections ---------------------------------------------------------------

KIV_SSL *krvCloudConnect(const char *host, uint16_t port, uint32_t retries) {
    for (uint64_t attempt = 0;; ++attempt) {
        KIV_SSL *ssl = kivSslConnectRetry(host, port, connectMode.load());
        if (ssl || attempt >= retries) return ssl;
        kivSleepMs(1000);
    }
}

void krvCloudDisconnect(KIV_SSL *ssl) {
    kivSslClose(ssl);
}

void krvCloudSetConnectTimeout(int mode) {
    connectMode.store(mode);
}

// ---- One message -------------------------------------------------------------------

namespace {

KRV_CLOUD_STATUS writeAll(KIV_SSL *ssl, const uint8_t *bytes, uint32_t size, bool more = false) {
    const int written = more ? kivSslWriteMore(ssl, bytes, int(size)) : kivSslWrite(ssl, bytes, int(size));
    if (written == int(size)) return KRV_CLOUD_STATUS_OK;
    return written == -1 ? KRV_CLOUD_STATUS_SSL_WRITE_ERROR : KRV_CLOUD_STATUS_ERROR;
}

// A frame of a type sent as it is (no compression, CRC 0) written while its
// container streams: the header and the small pieces gathered in one block of
// a TLS record's size, a larger piece (a report or a check batch) sent
// straight from the container. The container is locked while it streams: a
// request that fits the block (a shared transfer record) goes out only after
// it is unlocked, so no other thread waits on the network for it. Every
// write but the frame's last (the block's final flush, which always holds
// the stream's end marker) is marked as followed by more, so a frame of many
// records leaves in the kernel's largest segments.
struct FrameSink {
    FrameSink(KIV_SSL *ssl, uint32_t type) : ssl(ssl), type(type) {} // the block is filled before it is sent

    KIV_SSL *ssl;
    uint32_t type;
    bool begun = false;
    KRV_CLOUD_STATUS status = KRV_CLOUD_STATUS_OK;
    uint32_t used = 0;
    uint8_t block[16384];

    // With `more`, the frame goes on after the block.
    bool flush(bool more = false) {
        if (used && status == KRV_CLOUD_STATUS_OK) status = writeAll(ssl, block, used, more);
        used = 0;
        return status == KRV_CLOUD_STATUS_OK;
    }
    static int begin(void *context, uint32_t length) {
        auto *sink = static_cast<FrameSink *>(context);
        if (length > uint32_t(INT_MAX) - KRV_MSG_HEADER_SIZE ||
            !krvMsgWireHeader(sink->type, 0, 0, length, 0, 0, sink->block))
            return 0;
        sink->begun = true;
        sink->used = KRV_MSG_HEADER_SIZE;
        return 1;
    }
    static int write(void *context, const uint8_t *bytes, uint32_t length) {
        auto *sink = static_cast<FrameSink *>(context);
        if (sink->used + length <= sizeof sink->block) {
            memcpy(sink->block + sink->used, bytes, length);
            sink->used += length;
            return 1;
        }
        if (!sink->flush(true)) return 0;
        if (length < sizeof sink->block) return write(context, bytes, length);
        sink->status = writeAll(sink->ssl, bytes, length, true);
        return sink->status == KRV_CLOUD_STATUS_OK;
    }
};

// A binary object of the request whose bytes a source gives as it streams.
struct SourcedValue {
    KIV_CONTAINER_OID oid;
    uint32_t length;
    KIV_STREAM_SOURCE source;
    void *context;
};

// Sends the request as one message of `type`: 1 sent, 0 the stream could not
// be made (nothing sent), -1 the write failed.
int writeRequest(KIV_SSL *ssl, uint32_t type, KIV_CONTAINER *request, const SourcedValue *sourced = nullptr) {
    if (sourced) {
        // Only a frame sent as it is can take its bytes as they come.
        if (krvMsgTypeCompressible(type)) return 0;
        FrameSink sink{ssl, type};
        const int streamed =
            kivContainerStreamWriteSourced(request, sourced->oid, sourced->length, sourced->source,
                                           sourced->context, FrameSink::begin, FrameSink::write, &sink);
        if (!sink.begun) return 0;
        return streamed && sink.flush() ? 1 : -1;
    }
    if (!krvMsgTypeCompressible(type)) {
        FrameSink sink{ssl, type};
        const int streamed = kivContainerStreamWrite(request, FrameSink::begin, FrameSink::write, &sink);
        if (!sink.begun) return 0;
        return streamed && sink.flush() ? 1 : -1;
    }
    uint32_t length = 0;
    uint8_t *stream = kivContainerStreamCreate(request, &length, __FILE__, __LINE__);
    if (!stream) return 0;
    KRV_CLOUD_STATUS status = krvCloudWriteMsg(ssl, type, 0, 0, stream, length);
    kivContainerStreamFree(stream);
    return status == KRV_CLOUD_STATUS_OK ? 1 : -1;
}

} // namespace

KRV_CLOUD_STATUS krvCloudWriteMsg(KIV_SSL *ssl, uint32_t type, int32_t arg1, int32_t arg2,
                                  const void *payload, uint32_t length) {
    if (!payload) length = 0;
    uint8_t *packed = nullptr;
    bool compressed = false;
    if (length != 0 && krvMsgTypeCompressible(type)) {
        uint32_t packedLength = 0;
        packed = kivCompress(KIV_COMPRESS_ZLIB, payload, length, &packedLength);
        if (packed && packedLength != 0) {
            payload = packed;
            length = packedLength;
            compressed = true;
        } else {
            printf("COMPRESSION ERROR : '%s' !!!\n", krvMsgTypeName(type));
        }
    }
    // The header and the start of the payload go out from one block of a TLS
    // record's size, the rest straight from the payload: a message of many
    // megabytes is never copied whole, and the bytes sent are the frame's.
    uint8_t first[16384];
    KRV_CLOUD_STATUS status = KRV_CLOUD_STATUS_ERROR;
    if (length <= uint32_t(INT_MAX) - KRV_MSG_HEADER_SIZE &&
        krvMsgWireHeader(type, arg1, arg2, length, krvMsgCrc(type, payload, length),
                         compressed ? KRV_MSG_FLAG_ZLIB : 0, first)) {
        const uint32_t head = std::min<uint32_t>(length, sizeof first - KRV_MSG_HEADER_SIZE);
        if (head) memcpy(first + KRV_MSG_HEADER_SIZE, payload, head);
        status = writeAll(ssl, first, KRV_MSG_HEADER_SIZE + head, length > head);
        if (status == KRV_CLOUD_STATUS_OK && length > head)
            status = writeAll(ssl, static_cast<const uint8_t *>(payload) + head, length - head);
    }
    if (packed) KIV_FREE(packed);
    return status;
}

uint8_t *krvCloudReadMsg(KIV_SSL *ssl, uint32_t *type, uint32_t *totalLength, int32_t *arg1, int32_t *arg2) {
    if (!ssl) return nullptr;
    uint8_t wire[KRV_MSG_HEADER_SIZE];
    if (!readFully(ssl, wire, sizeof wire, nullptr)) return nullptr;
    KRV_MSG_HEADER header;
    krvMsgHeaderDecode(wire, &header);
    if (type) *type = header.type;
    if (totalLength) *totalLength = header.totalLength;
    if (arg1) *arg1 = header.arg1;
    if (arg2) *arg2 = header.arg2;
    if (!krvMsgHeaderAcceptable(&header)) {
        // The rest of such a frame cannot be skipped safely: the connection is done.
        printf("krvCloudReadMsg: frame refused (type %u, length %u)\n", header.type, header.totalLength);
        kivSslAbort(ssl);
        return nullptr;
    }
    auto *block = static_cast<uint8_t *>(KIV_MALLOC(header.totalLength));
    if (!block) return nullptr;
    memcpy(block, wire, sizeof wire);
    uint32_t got = 0;
    readFully(ssl, block + KRV_MSG_HEADER_SIZE, header.totalLength - KRV_MSG_HEADER_SIZE, &got);
    if (unpack(block, got + KRV_MSG_HEADER_SIZE) == Unpacked::Violation) {
        printf("krvCloudReadMsg: payload of type %u inflates beyond %u bytes\n", header.type,
               krvMsgMaxLength());
        kivSslAbort(ssl);
    }
    return block;
}

uint8_t *krvCloudMsgDecode(const void *wire, uint32_t size, uint32_t *type, uint32_t *totalLength,
                           int32_t *arg1, int32_t *arg2) {
    if (!wire || size < KRV_MSG_HEADER_SIZE) return nullptr;
    KRV_MSG_HEADER header;
    krvMsgHeaderDecode(static_cast<const uint8_t *>(wire), &header);
    if (type) *type = header.type;
    if (totalLength) *totalLength = header.totalLength;
    if (arg1) *arg1 = header.arg1;
    if (arg2) *arg2 = header.arg2;
    // A frame that is not whole is dropped before anything is allocated for it.
    if (!krvMsgHeaderAcceptable(&header) || size < header.totalLength) return nullptr;
    auto *block = static_cast<uint8_t *>(KIV_MALLOC(header.totalLength));
    if (!block) return nullptr;
    memcpy(block, wire, header.totalLength);
    unpack(block, header.totalLength);
    return block;
}

// ---- Request calls -----------------------------------------------------------------

KRV_CLOUD_STATUS krvCloudSendMsg(KIV_SSL *ssl, uint32_t type, int32_t *arg1, int32_t *arg2,
                                 const void *payload, uint32_t length) {
    if (!ssl) return KRV_CLOUD_STATUS_ERROR;
    KRV_CLOUD_STATUS status = krvCloudWriteMsg(ssl, type, 0, 0, payload, length);
    if (status != KRV_CLOUD_STATUS_OK) return status;
    uint32_t replyType = 0;
    uint8_t *reply = krvCloudReadMsg(ssl, &replyType, nullptr, arg1, arg2);
    if (!reply) {
        printf("krvCloudReadMsg ERROR\n");
        return KRV_CLOUD_STATUS_ERROR;
    }
    KIV_FREE(reply);
    if (replyType != type) {
        printf("krvCloudSendMsg() KRV_CLOUD_STATUS_ERROR\n");
        return KRV_CLOUD_STATUS_ERROR;
    }
    return KRV_CLOUD_STATUS_OK;
}

KRV_CLOUD_STATUS krvCloudSendMsgStatus(KIV_SSL *ssl, uint32_t type, int32_t *arg1, int32_t *arg2,
                                       KIV_CONTAINER *request) {
    uint32_t length = 0;
    uint8_t *stream = kivContainerStreamCreate(request, &length, __FILE__, __LINE__);
    if (!stream) return KRV_CLOUD_STATUS_NO_CONNECTION;
    if (!ssl) {
        kivContainerStreamFree(stream);
        return KRV_CLOUD_STATUS_ERROR;
    }
    KRV_CLOUD_STATUS status = krvCloudWriteMsg(ssl, type, 0, 0, stream, length);
    kivContainerStreamFree(stream);
    if (status != KRV_CLOUD_STATUS_OK) return status;
    uint32_t replyType = 0;
    int32_t first = 0;
    uint8_t *reply = krvCloudReadMsg(ssl, &replyType, nullptr, &first, arg2);
    if (!reply) {
        printf("krvCloudReadMsg ERROR\n");
        return KRV_CLOUD_STATUS_ERROR;
    }
    KIV_FREE(reply);
    if (replyType != type) {
        printf("krvCloudSendMsg() KRV_CLOUD_STATUS_ERROR\n");
        return KRV_CLOUD_STATUS_ERROR;
    }
    if (!arg1) return KRV_CLOUD_STATUS_OK;
    *arg1 = first;
    return KRV_CLOUD_STATUS(first);
}

namespace {

KIV_CONTAINER *sendReply(KIV_SSL *ssl, uint32_t type, int32_t *arg1, int32_t *arg2, KIV_CONTAINER *request,
                         const SourcedValue *sourced) {
    if (!ssl) return nullptr;
    const int written = writeRequest(ssl, type, request, sourced);
    if (written != 1) {
        kivSslFailRaise(ssl, written == 0 ? KIV_SSL_FAIL_STREAM : KIV_SSL_FAIL_WRITE);
        return nullptr;
    }
    uint8_t *reply = krvCloudReadMsg(ssl, nullptr, nullptr, arg1, arg2);
    if (!reply) {
        kivSslFailRaise(ssl, KIV_SSL_FAIL_READ);
        return nullptr;
    }
    KIV_CONTAINER *record = decodePayload(reply);
    KIV_FREE(reply);
    if (!record) kivSslFailRaise(ssl, KIV_SSL_FAIL_DECODE);
    return record;
}

} // namespace

KIV_CONTAINER *krvCloudSendMsgReply(KIV_SSL *ssl, uint32_t type, int32_t *arg1, int32_t *arg2,
                                    KIV_CONTAINER *request) {
    return sendReply(ssl, type, arg1, arg2, request, nullptr);
}

KIV_CONTAINER *krvCloudSendMsgReplySourced(KIV_SSL *ssl, uint32_t type, KIV_CONTAINER *request,
                                           KIV_CONTAINER_OID oid, uint32_t length, KIV_STREAM_SOURCE source,
                                           void *sourceContext) {
    const SourcedValue sourced{oid, length, source, sourceContext};
    return source ? sendReply(ssl, type, nullptr, nullptr, request, &sourced) : nullptr;
}

KIV_LIST *krvCloudSendMsgReplyList(KIV_SSL *ssl, uint32_t type, KIV_CONTAINER *request) {
    if (!ssl || writeRequest(ssl, type, request) != 1) return nullptr;
    uint8_t *reply = krvCloudReadMsg(ssl, nullptr, nullptr, nullptr, nullptr);
    if (!reply) return nullptr;
    KIV_LIST *list = nullptr;
    uint32_t payloadLength = 0;
    const uint8_t *payload = krvMsgBlockPayload(reply, &payloadLength);
    if (payload) {
        list = kivContainerListCreate(__FILE__, __LINE__);
        if (list && !kivContainerListStreamLoad(list, payload, payloadLength, 1, 1, __FILE__, __LINE__)) {
            kivContainerListDestroy(list, __FILE__, __LINE__);
            list = nullptr;
        }
    }
    KIV_FREE(reply);
    return list;
}

KIV_CONTAINER *krvCloudSendMsgEmpty(KIV_SSL *ssl, uint32_t type) {
    if (!ssl) return nullptr;
    if (krvCloudWriteMsg(ssl, type, 0, 0, nullptr, 0) != KRV_CLOUD_STATUS_OK) return nullptr;
    uint8_t *reply = krvCloudReadMsg(ssl, nullptr, nullptr, nullptr, nullptr);
    if (!reply) return nullptr;
    KIV_CONTAINER *record = decodePayload(reply);
    KIV_FREE(reply);
    return record;
}

KIV_CONTAINER *krvCloudReadMsgContainer(KIV_SSL *ssl) {
    if (!ssl) return nullptr;
    uint8_t *message = krvCloudReadMsg(ssl, nullptr, nullptr, nullptr, nullptr);
    if (!message) return nullptr;
    KIV_CONTAINER *record = decodePayload(message);
    KIV_FREE(message);
    if (!record) kivSslFailRaise(ssl, KIV_SSL_FAIL_DECODE);
    return record;
}
