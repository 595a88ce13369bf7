// Fuzzes the read side of the asio message client: a byte stream from the peer
// split into messages in chunks of varying size, each message decoded as a reply
// and then taken apart item by item. Nothing may be read outside a body, and a
// failed take must leave the body as it was.
#include "cloudApiAsioClient.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) abort();
}

void takeApart(ASIO_MSG message) {
    for (int step = 0; step < 64 && !message.body.empty(); ++step) {
        std::vector<uint8_t> before = message.body;
        std::string text;
        uint64_t u64 = 0;
        int32_t i32 = 0;
        bool took = false;
        switch (step % 4) {
        case 0:
            took = message.popString(text);
            break;
        case 1:
            took = message.popBlob(text);
            break;
        case 2:
            took = message.popU64(u64);
            break;
        default:
            took = message.popI32(i32);
            break;
        }
        check(message.length == message.body.size());
        if (!took) {
            check(message.body == before);
            continue;
        }
        check(message.body.size() < before.size());
        check(std::equal(message.body.begin(), message.body.end(), before.begin()));
        if (step % 4 == 0) {
            // Pushing the text back and taking it again gives the same text.
            ASIO_MSG again;
            again.pushString(text);
            std::string back;
            check(again.popString(back) && back == text && again.body.empty());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    size_t chunk = size_t(data[0] % 17) + 1;
    ++data;
    --size;
    asioMsgReader reader;
    std::vector<ASIO_MSG> messages;
    size_t consumed = 0;
    while (consumed < size) {
        size_t take = std::min(chunk, size - consumed);
        if (!reader.feed(data + consumed, take, messages)) break;
        consumed += take;
    }
    size_t total = 0;
    for (const ASIO_MSG &message : messages) {
        check(message.length == message.body.size());
        check(message.length <= kAsioMaxBody);
        total += kAsioHeaderSize + message.body.size();
        uint64_t waitId = 0;
        std::string text;
        if (asioReplyDecode(message, waitId, text))
            check(text.size() + 16 <= message.body.size() || text.empty());
        takeApart(message);
    }
    check(total <= size);
    return 0;
}
