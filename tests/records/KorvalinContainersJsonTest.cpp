/*
 * Sends records through JSON and back. A filled job goes first through the version 5 stream, which
 * drops names, then through JSON encoding and decoding, and the result is compared field by field
 * with the job that started the trip. GPU cards follow, checking how a word of flag bits becomes
 * an object of named booleans and how an array of cards becomes a list. Encoding and decoding both
 * take the builder function of the kind, from which the field names come. Records are plain
 * pointers here, released by hand.
 */
#include "KorvalinContainers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "KivraneCStore.h"
#include "KivraneContainerJson.h"
#include "KivraneList.h"
#include "TestSupport.h"

using kivtest::base64Binary;

namespace {

void release(KIV_CONTAINER *c) {
    kivContainerDestroy(c, __FILE__, __LINE__);
}

// A distinct value in every field of the job, with the awkward ones spread among them.
void fillJob(KIV_CONTAINER *job) {
    uint32_t count = kivContainerNumObjects(job);
    for (uint32_t i = 0; i < count; ++i) {
        KIV_CONTAINER_OID oid = kivContainerOid(job, i);
        switch (kivContainerOidType(oid)) {
        case KIV_CONTAINER_TYPE_INT:
            // The signed value is widened before the cast, so -1002 for index 2 arrives with its
            // sign bits filled up to 64 bits.
            kivContainerSet(job, oid, uint64_t(int64_t(-1000 - int64_t(i))));
            break;
        case KIV_CONTAINER_TYPE_UINT:
            // Each of these values has the top bit set, so a path that treats it as signed changes
            // its text.
            kivContainerSet(job, oid, i % 3 == 0 ? 0xFFFFFFFFu - i : 0x80000000u + i);
            break;
        case KIV_CONTAINER_TYPE_STRING: {
            std::string text = "value " + std::to_string(i) + " \"q\" \\ / \t\n \xC3\xA9\xE2\x82\xAC";
            kivContainerSetString(job, oid, text.c_str());
            break;
        }
        case KIV_CONTAINER_TYPE_DOUBLE: // six decimals are what the JSON form keeps
            // Steps of 0.125 are exact both in binary and in six decimals: index 1 gives
            // -123456.625, which prints as -123456.625000 and reads back equal.
            kivContainerSetDouble(job, oid, (i % 2 ? -1.0 : 1.0) * (123456.5 + i * 0.125));
            break;
        case KIV_CONTAINER_TYPE_UINT64:
            // The product puts the index into both 32-bit halves, below the set top bit, so a lost
            // half shows.
            kivContainerSetUint64(job, oid, (uint64_t(1) << 63) + i * 0x100000001ull);
            break;
        case KIV_CONTAINER_TYPE_BINARY: {
            // Lengths run from 1 to 7 and so meet each Base64 padding case. The leading zero byte
            // set below catches a reader that stops at a NUL.
            std::vector<uint8_t> bytes(1 + i % 7);
            for (size_t b = 0; b < bytes.size(); ++b)
                bytes[b] = uint8_t(i * 31 + b * 7);
            bytes[0] = 0;
            kivContainerBinarySet(job, oid, bytes.data(), uint32_t(bytes.size()));
            break;
        }
        }
    }
}

std::string describe(KIV_CONTAINER *c, KIV_CONTAINER_OID oid) {
    char text[64];
    switch (kivContainerOidType(oid)) {
    case KIV_CONTAINER_TYPE_STRING: {
        const char *s = KIV_CONTAINER_GET_STR(c, oid);
        // An unset string is kept apart from an empty one, which shows as two quotes.
        return s ? "\"" + std::string(s) + "\"" : "<unset>";
    }
    case KIV_CONTAINER_TYPE_DOUBLE:
        // 17 significant digits are enough to tell any two doubles apart.
        snprintf(text, sizeof(text), "%.17g", kivContainerGetDouble(c, oid));
        return text;
    case KIV_CONTAINER_TYPE_UINT64:
        return std::to_string(KIV_CONTAINER_GET_UINT64(c, oid));
    case KIV_CONTAINER_TYPE_BINARY: {
        uint32_t length = 0;
        const uint8_t *bytes = kivContainerBinaryGet(c, oid, &length);
        std::string out = "bytes:";
        for (uint32_t b = 0; b < length; ++b)
            out += std::to_string(bytes[b]) + ",";
        return out;
    }
    default:
        return std::to_string(KIV_CONTAINER_GET(c, oid));
    }
}

TEST(RecordJson, JobFilledStreamedDecodedAndThroughJsonKeepsEveryNamedValue) {
    KIV_CONTAINER *job = krvContainerCloudJob();
    fillJob(job);

    // Over the wire: the record read back from its stream has ids and values only.
    uint32_t length = 0;
    uint8_t *stream = kivContainerStreamCreateV5(job, &length, __FILE__, __LINE__);
    ASSERT_NE(stream, nullptr);
    KIV_CONTAINER *received = kivContainerFromStream(stream, length, "test", __FILE__, __LINE__);
    // The stream can go at once: the decoded record is used long after this and does not point
    // into it.
    kivContainerStreamFree(stream);
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(kivContainerGetName(received), nullptr);

    // The schema's names let the nameless record be written; binaries travel as Base64 through the callback.
    KivraneCStore store;
    const char *text = kivContainerJsonEncode(received, krvContainerCloudJob, KIV_CONTAINER_JSON_INDENT,
                                              base64Binary, &store);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(strstr(text, "\"RenderOutput\""), nullptr);
    KIV_CONTAINER *back = kivContainerJsonDecode(text, krvContainerCloudJob);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(kivContainerGetName(back), "CLOUD_JOB");

    uint32_t count = kivContainerNumObjects(job);
    ASSERT_EQ(kivContainerNumObjects(back), count);
    uint32_t named = 0;
    for (uint32_t i = 0; i < count; ++i) {
        KIV_CONTAINER_OID oid = kivContainerOid(job, i);
        // Field order has to survive too, so that index i means the same field in both records.
        ASSERT_EQ(kivContainerOid(back, i), oid);
        char id[16];
        snprintf(id, sizeof(id), "0x%X", oid);
        SCOPED_TRACE(id);
        if (kivContainerOidName(job, oid) == nullptr) {
            EXPECT_EQ(kivContainerIsSet(back, oid), 0); // a field without a name has no member
            continue;
        }
        ++named;
        EXPECT_EQ(describe(back, oid), describe(job, oid));
        if (kivContainerOidType(oid) == KIV_CONTAINER_TYPE_DOUBLE) {
            EXPECT_EQ(kivContainerGetDouble(back, oid), kivContainerGetDouble(job, oid));
        }
    }
    // Without a floor on the count, a schema that lost its names would pass by skipping every
    // field.
    EXPECT_GT(named, 230u);
    release(back);
    release(received);
    release(job);
}

TEST(RecordJson, GpuCardFlagWordIsFiveNamedBooleans) {
    KIV_CONTAINER *card = krvContainerGpuCard();
    KIV_CONTAINER *second = krvContainerGpuCard();
    // 0x5 is bit 0 and bit 2, so the first and third booleans are true.
    kivContainerSet(card, KRV_GPU_CARD_FLAGS, 0x5);
    kivContainerSetString(card, 0x70001, "node-7");
    kivContainerSetDouble(card, 0x8001A, 2.5);

    KivraneCStore store;
    const char *text = kivContainerJsonEncode(card, krvContainerGpuCard, 0, nullptr, &store);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(strstr(text, R"("flags":{"hostIsOffline":true,"hostNotActive":false,"isBenchMarkRunning":true,)"
                           R"("isSimulatedGpu":false,"IsBridgeCardDisplayed":false},)"),
              nullptr)
        << text;
    EXPECT_NE(strstr(text, R"("nodename":"node-7")"), nullptr);
    EXPECT_NE(strstr(text, R"("octaneScore":"2.500000")"), nullptr);
    // 26 named fields; the two unnamed strings are left out.
    EXPECT_NE(strstr(text, R"("__numitems__":25})"), nullptr) << text;

    KIV_CONTAINER *back = kivContainerJsonDecode(text, krvContainerGpuCard);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(KIV_CONTAINER_GET_UINT(back, KRV_GPU_CARD_FLAGS), 0x5u);
    EXPECT_STREQ(KIV_CONTAINER_GET_STR(back, 0x70001), "node-7");

    // Two cards built: the names exist once, shared by every card.
    const char *names[] = {"hostIsOffline", "hostNotActive", "isBenchMarkRunning", "isSimulatedGpu",
                           "IsBridgeCardDisplayed"};
    for (uint32_t shift = 0; shift < 32; ++shift) {
        // Bits 0 to 4 have names, bits 5 to 31 must have none.
        const KIV_CONTAINER_FLAG_NAME *entry =
            kivContainerFlagNameGet(second, KRV_GPU_CARD_FLAGS, 1u << shift);
        if (shift < 5) {
            ASSERT_NE(entry, nullptr);
            EXPECT_STREQ(entry->name, names[shift]);
        } else {
            EXPECT_EQ(entry, nullptr);
        }
    }
    EXPECT_STREQ(kivContainerFlagNameGet(card, KRV_GPU_CARD_FLAGS, 0x4)->description,
                 "GPU benhcmark currently running");
    // Declaring a bit that already has its name returns 0, here on the second card, because the
    // names are shared.
    EXPECT_EQ(
        kivContainerDeclareFlagName(second, KRV_GPU_CARD_FLAGS, 0x1, "hostIsOffline", "Host node is offline"),
        0);
    EXPECT_EQ(kivContainerHasFlagNames(second, 0x10000), 0);
    release(back);
    release(second);
    release(card);
}

TEST(RecordJson, GpuCardListFromTheMainWindowsText) {
    KivraneCStore store;
    std::string array = "[";
    for (uint32_t i = 0; i < 3; ++i) {
        KIV_CONTAINER *card = krvContainerGpuCard();
        kivContainerSet(card, 0x10000, i);
        // Cards 0, 1 and 2 get flags 1, 2 and 4, so order and content can both be checked.
        kivContainerSet(card, KRV_GPU_CARD_FLAGS, 1u << i);
        // The encoded text is copied into the array string before the card is released.
        array += (i ? "," : "") +
                 std::string(kivContainerJsonEncode(card, krvContainerGpuCard, 0, nullptr, &store));
        release(card);
    }
    array += "]";
    KIV_LIST *list = kivContainerJsonListDecode(array.c_str(), krvContainerGpuCard);
    ASSERT_NE(list, nullptr);
    std::vector<uint32_t> flags;
    // The list stays locked while the cursor walks it; a null cursor starts at the first item and
    // a null item ends the loop.
    ASSERT_EQ(kivListLock(list), 1);
    KIV_NODE *cursor = nullptr;
    uint32_t index = 0;
    while (void *item = kivListNext(list, &cursor)) {
        auto *card = static_cast<KIV_CONTAINER *>(item);
        EXPECT_EQ(KIV_CONTAINER_GET_UINT(card, 0x10000), index++);
        flags.push_back(KIV_CONTAINER_GET_UINT(card, KRV_GPU_CARD_FLAGS));
    }
    kivListUnlock(list);
    EXPECT_EQ(flags, (std::vector<uint32_t>{0x1, 0x2, 0x4}));
    kivContainerListDestroy(list, __FILE__, __LINE__);
}

} // namespace
