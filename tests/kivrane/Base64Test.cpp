/*
 * Checks base64 conversion in two text forms: the standard alphabet with padding, and a counted
 * form whose text opens with seven decimal digits for the number of bytes. Tables of bytes and
 * literal text are run in both directions, so a mistake shared by encoder and decoder still shows
 * against the literal. Blocks returned directly are held by owning pointers that release them with
 * KIV_FREE, while results made in a KivraneCStore stay with the store and are not released here.
 * Malformed input is expected to give null.
 */
#include "KivraneBase64.h"
#include "KivraneCStore.h"
#include "KivraneMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// A unique_ptr skips its deleter when it holds null, so the result of a refused call can be
// wrapped without a check.
struct Freed {
    void operator()(void *block) const { KIV_FREE(block); }
};
using Owned = std::unique_ptr<char, Freed>;
using OwnedBytes = std::unique_ptr<unsigned char, Freed>;

// A refused encode becomes "<null>", which no base64 text can equal, so the comparison fails
// cleanly instead of building a string from a null pointer.
std::string encode(const std::string &bytes) {
    Owned text(kivBase64Encode(bytes.data(), bytes.size()));
    return text ? text.get() : "<null>";
}

std::string counted(const std::string &bytes) {
    Owned text(kivBase64EncodeCounted(bytes.data(), bytes.size()));
    return text ? text.get() : "<null>";
}

} // namespace

TEST(Base64, StandardEncodeAndDecode) {
    struct Case {
        std::string bytes, text;
    };
    const Case cases[] = {
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\xfe", 3), "AP/+"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(encode(c.bytes), c.text);
        // No case is 99 bytes long, so a match below proves that the decoder wrote the length.
        uint64_t length = 99;
        OwnedBytes bytes(kivBase64DecodeStr(c.text.c_str(), &length));
        ASSERT_NE(bytes, nullptr) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes.get()), length), c.bytes);
        // Two zero bytes follow the payload, enough to end the block as 8-bit or as UTF-16 text.
        // The length does not count them.
        EXPECT_EQ(bytes.get()[length], 0) << c.text;
        EXPECT_EQ(bytes.get()[length + 1], 0) << c.text;
    }
    // The standard encoder refuses zero bytes, unlike the counted one, which turns them into
    // "0000000A".
    EXPECT_EQ(kivBase64Encode("x", 0), nullptr);
    EXPECT_EQ(kivBase64Encode(nullptr, 3), nullptr);
}

TEST(Base64, DecodeLengthsAndLeniency) {
    uint64_t length = 99;
    // Three and five characters are not whole groups of four. The complete group "Zm9v" at the
    // start does not rescue the longer text.
    EXPECT_EQ(kivBase64Decode("Zm9", 3, &length), nullptr);
    EXPECT_EQ(kivBase64DecodeStr("Zm9vY", &length), nullptr);
    EXPECT_EQ(kivBase64DecodeStr(nullptr, &length), nullptr);
    EXPECT_EQ(kivBase64DecodeStr("Zg==", nullptr), nullptr);
    // Empty text is a successful decode of nothing: a real block with length 0, distinct from the
    // null of a refusal.
    OwnedBytes empty(kivBase64DecodeStr("", &length));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(length, 0u);
    // Ending in "==": 3 × (length / 4) − 2, even when the padding carries stray bits.
    OwnedBytes padded(kivBase64DecodeStr("AAAAQR==", &length));
    ASSERT_NE(padded, nullptr);
    EXPECT_EQ(length, 3u * 2 - 2);
    // Q is 16 and R is 17, so byte 3 is 16 × 4 + 1 = 0x41. The low four bits of R are the stray
    // ones: they would make byte 4 0x10, but it has to be 0.
    EXPECT_EQ(padded.get()[3], 0x41);
    EXPECT_EQ(padded.get()[4], 0);
    EXPECT_EQ(padded.get()[5], 0);
    // Characters outside the alphabet count as 0.
    OwnedBytes odd(kivBase64DecodeStr("Zm*v", &length));
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(length, 3u);
    // Z is 25 and m is 38, giving 25 × 4 + 2 = 102, which is 'f'. The bad third character has no
    // part in the first byte.
    EXPECT_EQ(odd.get()[0], 'f');
}

TEST(Base64, StoreForms) {
    KivraneCStore store;
    auto *bytes = kivBase64DecodeStore("Zm9vYmE=", &store);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 5), "fooba");
    EXPECT_EQ(kivBase64DecodeStore(nullptr, &store), nullptr);
    EXPECT_EQ(kivBase64DecodeStore("abc", &store), nullptr);
    // UTF-16 units low byte first, with the terminating zero unit.
    EXPECT_STREQ(kivBase64EncodeWideStore(u"A\u00e9", &store), "QQDpAAAA");
    EXPECT_EQ(kivBase64EncodeWideStore(u"", &store), nullptr);
    EXPECT_EQ(kivBase64EncodeWideStore(nullptr, &store), nullptr);
}

TEST(Base64, CountedTextExamples) {
    struct Case {
        std::string bytes, text;
    };
    // After the digits come 8 × n / 6 + 1 characters, rounded down, without padding. Three bytes
    // give 5, the last a spare "A"; one byte gives 2; four bytes give 6.
    const Case cases[] = {
        {"abc", "0000003YWJjA"},
        {"", "0000000A"},
        {"\xff", "0000001-w"},
        {"ab", "0000002YWI"},
        {std::string("\x00\x00\x00\x00", 4), "0000004AAAAAA"},
        {"\xfb\xff", "0000002$-8"}, // 62, 63 and 60
    };
    for (const Case &c : cases) {
        EXPECT_EQ(counted(c.bytes), c.text);
        uint64_t count = 99;
        OwnedBytes bytes(kivBase64DecodeCounted(c.text.c_str(), &count));
        EXPECT_EQ(count, c.bytes.size()) << c.text;
        // A count of zero decodes to null, so here only the written count tells this text from a
        // refused one.
        if (c.bytes.empty()) {
            EXPECT_EQ(bytes, nullptr);
            continue;
        }
        ASSERT_NE(bytes, nullptr) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes.get()), count), c.bytes);
    }
}

TEST(Base64, CountedTextRoundTripsEveryByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(char(i));
    // The sizes run 1, 38, 75 and on to 223. A step of 37 leaves 1 when divided by 3, so
    // successive sizes go through each remainder of a three-byte group.
    for (size_t n = 1; n <= all.size(); n += 37) {
        std::string part = all.substr(all.size() - n);
        Owned text(kivBase64EncodeCounted(part.data(), part.size()));
        ASSERT_NE(text, nullptr);
        // For n = 38 this is 7 + 304 / 6 + 1 = 7 + 50 + 1 = 58.
        EXPECT_EQ(strlen(text.get()), 7 + 8 * n / 6 + 1);
        uint64_t count = 0;
        OwnedBytes bytes(kivBase64DecodeCounted(text.get(), &count));
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes.get()), count), part);
    }
}

TEST(Base64, CountedTextRefusesWhatItCannotCarry) {
    const char *refused[] = {
        nullptr,
        "0000000A",     // count 0
        "00000",        // shorter than the count
        "00000x3YWJjA", // count is not a number
        "0000003YWJ",   // too few characters for 3 bytes
        "0000003YW*jA", // outside the alphabet
        "0000003YW+jA", // the standard alphabet's characters are not this one's
    };
    for (const char *text : refused)
        EXPECT_EQ(kivBase64DecodeCounted(text, nullptr), nullptr) << (text ? text : "null");
    EXPECT_EQ(kivBase64EncodeCounted(nullptr, 3), nullptr);
    // The buffer holds only two bytes, so the size has to be refused before the data is read.
    EXPECT_EQ(kivBase64EncodeCounted("x", 10000000), nullptr); // would not fit the seven digits
}
