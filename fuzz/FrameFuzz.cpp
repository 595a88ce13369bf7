// Feeds arbitrary bytes to the frame decoding of the message layer as they
// would come off a connection: header checks, CRC, the compression mark and
// the old peers' zlib test, bounded inflation, then the record reader on the
// payload. A header that decodes must encode back to the same fields, and a
// message handed out must be whole and within the length limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KivraneContainer.h"
#include "KivraneMemory.h"
#include "KorvalinFrame.h"
#include "cloudApiNet.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A small limit keeps every run's memory bounded; the limit is what is under test.
    krvMsgSetMaxLength(4u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > UINT32_MAX) return 0;
    if (size >= KRV_MSG_HEADER_SIZE) {
        KRV_MSG_HEADER header, again;
        uint8_t wire[KRV_MSG_HEADER_SIZE];
        krvMsgHeaderDecode(data, &header);
        krvMsgHeaderEncode(&header, wire);
        krvMsgHeaderDecode(wire, &again);
        if (again.type != header.type || again.totalLength != header.totalLength ||
            again.arg1 != header.arg1 || again.arg2 != header.arg2 || again.crc != header.crc ||
            again.marker != header.marker || again.flags != header.flags || memcmp(wire, data, 16) != 0 ||
            memcmp(wire + 32, data + 32, 16) != 0)
            abort();
    }

    uint32_t type = 0, total = 0;
    int32_t arg1 = 0, arg2 = 0;
    uint8_t *block = krvCloudMsgDecode(data, uint32_t(size), &type, &total, &arg1, &arg2);
    if (!block) return 0;
    KRV_MSG_HEADER header;
    krvMsgBlockHeader(block, &header);
    if (header.type != type || type >= KRV_MSG_TYPE_LIMIT || total > size || total < KRV_MSG_HEADER_SIZE ||
        header.totalLength < KRV_MSG_HEADER_SIZE || header.totalLength > krvMsgMaxLength())
        abort();
    uint32_t length = 0;
    const uint8_t *payload = krvMsgBlockPayload(block, &length);
    if (length + KRV_MSG_HEADER_SIZE != header.totalLength && !(length == 0 && !payload)) abort();
    if (payload) {
        // Touch every byte: the block must really be as long as it says.
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < length; ++i)
            sum = uint8_t(sum + payload[i]);
        KIV_CONTAINER *record = kivContainerFromStream(payload, length, nullptr, __FILE__, __LINE__);
        if (record) kivContainerDestroy(record, __FILE__, __LINE__);
    }
    KIV_FREE(block);
    return 0;
}
