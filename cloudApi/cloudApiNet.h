// The message layer of the client library: framed messages over one TLS
// connection (KIV_SSL), payloads compressed by message type, the CRC checked,
// and the request calls every farm request is made of: send a record, get back
// the reply record, its status, a reply list or nothing but the exchange status.
//
// Ownership: message buffers are released with KIV_FREE; reply records and
// lists belong to the caller (kivContainerFree, kivContainerListDestroy); the
// request record is never consumed.
//
// A connection is used by one thread at a time: callers that share one hold
// kivSslLock around the whole request. A received frame whose header is out of
// bounds (type 594 or above, length below the header or above krvMsgMaxLength)
// or whose payload inflates beyond that limit ends the connection (it is
// aborted; the caller still closes it); a CRC mismatch drops only the frame.
// Diagnostics go to standard output.
#pragma once

#include <cstdint>

#include "KivraneContainer.h"
#include "KivraneOpenSSL.h"
#include "korvalinStatus.h"

struct KIV_CONTAINER;
struct KIV_LIST;

// ---- Connections -----------------------------------------------------------

// kivSslConnectRetry with the connect mode; on failure, while retries remain,
// sleeps 1 s and tries again (retries + 1 attempts in all). Null on failure.
KIV_SSL *krvCloudConnect(const char *host, uint16_t port, uint32_t retries);
// Closes and frees the connection.
void krvCloudDisconnect(KIV_SSL *ssl);
// The connect mode passed to kivSslConnectRetry (0 at start: blocking).
void krvCloudSetConnectTimeout(int mode);

// ---- One message -------------------------------------------------------------

// Writes one message (arguments and payload as given; compressed unless the
// type is a bulk transfer type). 1 when all went, 146 when the TLS write
// failed, 2 for a partial write or a frame that could not be built.
KRV_CLOUD_STATUS krvCloudWriteMsg(KIV_SSL *ssl, uint32_t type, int32_t arg1, int32_t arg2,
                                  const void *payload, uint32_t length);

// Reads one message. The buffer's header has type, total length, both
// arguments and CRC in host order, and holds the payload inflated when it came
// compressed; null on failure. The out total length is the one that travelled.
uint8_t *krvCloudReadMsg(KIV_SSL *ssl, uint32_t *type, uint32_t *totalLength, int32_t *arg1, int32_t *arg2);

// The checks and unpacking of krvCloudReadMsg on one whole frame held in
// memory as it came off the wire (bytes beyond its total length are ignored).
// Same result and out-values; nothing is printed for a refused header.
uint8_t *krvCloudMsgDecode(const void *wire, uint32_t size, uint32_t *type, uint32_t *totalLength,
                           int32_t *arg1, int32_t *arg2);

// ---- Request calls (first and second argument 0 on the way out) ------------

// Sends a raw payload; 1 when a reply of the same type came back, the write
// status when the write failed, else 2. The reply's arguments go to the out-values given.
KRV_CLOUD_STATUS krvCloudSendMsg(KIV_SSL *ssl, uint32_t type, int32_t *arg1, int32_t *arg2,
                                 const void *payload, uint32_t length);
// Sends the record: the reply's first argument when arg1 is given, else 1;
// 3 when the record cannot be streamed, 2 without connection, reply or with a
// reply of another type, the write status when the write failed.
KRV_CLOUD_STATUS krvCloudSendMsgStatus(KIV_SSL *ssl, uint32_t type, int32_t *arg1, int32_t *arg2,
                                       KIV_CONTAINER *request);
// Sends the record and returns the reply record, or null.
KIV_CONTAINER *krvCloudSendMsgReply(KIV_SSL *ssl, uint32_t type, int32_t *arg1, int32_t *arg2,
                                    KIV_CONTAINER *request);
// The same with the record's binary object `oid` sent as `length` bytes from
// `source` (see kivContainerStreamWriteSourced), for a type sent as it is
// (never compressed); null for a compressed type.
KIV_CONTAINER *krvCloudSendMsgReplySourced(KIV_SSL *ssl, uint32_t type, KIV_CONTAINER *request,
                                           KIV_CONTAINER_OID oid, uint32_t length, KIV_STREAM_SOURCE source,
                                           void *sourceContext);
// Sends the record and returns the reply's records as a container list, or null.
KIV_LIST *krvCloudSendMsgReplyList(KIV_SSL *ssl, uint32_t type, KIV_CONTAINER *request);
// Sends the type alone and returns the reply record, or null.
KIV_CONTAINER *krvCloudSendMsgEmpty(KIV_SSL *ssl, uint32_t type);
// Reads the next message and decodes its payload; null when none or it does not decode.
KIV_CONTAINER *krvCloudReadMsgContainer(KIV_SSL *ssl);
