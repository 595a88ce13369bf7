// Standard Base64 and the counted 6-bit text. The decode tables are built at
// compile time, so first decodes on several threads need no guarding.
#include "KivraneBase64.h"

#include "KivraneCStore.h"
#include "KivraneMemory.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

// Converts bytes to and from two text forms: padded Base64, and a form that starts with a
// seven-digit byte count and needs no padding. Each form has its own alphabet and a reverse index
// made from it, so encoder and decoder cannot drift apart. The plain functions return heap blocks
// that the caller frees; the store variants copy the result into the store and free the working
// block themselves.
constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kCounted[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789$-";
const int kCountDigits = 7;
// The largest number seven digits can write. A bigger count would need an eighth digit and push
// into the data.
const uint64_t kMaxCounted = 9999999;

// Index of every character in an alphabet; -1 outside it.
constexpr std::array<int8_t, 256> reverse(const char *alphabet) {
    // All entries are set to -1 first because 0 is a real index, that of "A".
    std::array<int8_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[size_t(i)] = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = int8_t(i);
    return table;
}

constexpr std::array<int8_t, 256> kStandardIndex = reverse(kStandard);
constexpr std::array<int8_t, 256> kCountedIndex = reverse(kCounted);

// Characters outside the alphabet count as zero bits instead of failing. This lets "=" pass
// through the same arithmetic as data, and it also means a stray character does not make the
// decode fail.
int standardValue(char c) {
    int v = kStandardIndex[static_cast<unsigned char>(c)];
    return v < 0 ? 0 : v;
}

} // namespace

char *kivBase64Encode(const void *bytes, uint64_t count) {
    if (!bytes || count == 0) return nullptr;
    const auto *in = static_cast<const unsigned char *>(bytes);
    // Rounds up to whole groups of three bytes. One byte 0x41 makes one group, its two absent
    // bytes are read as 0, and the result is "QQ==".
    uint64_t groups = (count + 2) / 3;
    auto *text = static_cast<char *>(KIV_MALLOC(groups * 4 + 1));
    if (!text) return nullptr;
    char *out = text;
    for (uint64_t i = 0; i < count; i += 3) {
        uint32_t b0 = in[i];
        uint32_t b1 = i + 1 < count ? in[i + 1] : 0;
        uint32_t b2 = i + 2 < count ? in[i + 2] : 0;
        uint32_t v = b0 << 16 | b1 << 8 | b2;
        *out++ = kStandard[v >> 18 & 63];
        *out++ = kStandard[v >> 12 & 63];
        *out++ = i + 1 < count ? kStandard[v >> 6 & 63] : '=';
        *out++ = i + 2 < count ? kStandard[v & 63] : '=';
    }
    *out = '\0';
    return text;
}

unsigned char *kivBase64Decode(const char *text, uint64_t length, uint64_t *decodedLength) {
    if (!text || length % 4 != 0) return nullptr;
    uint64_t full = length / 4 * 3;
    uint64_t decoded = full;
    if (length >= 4) {
        if (text[length - 1] == '=') --decoded;
        if (text[length - 2] == '=') --decoded;
    }
    // Whole groups are written, padding included, so the block is sized by full and not by
    // decoded. The two extra bytes keep the zeros below in bounds when there is no padding. Empty
    // text gives a block with a decoded length of 0, not null.
    auto *bytes = static_cast<unsigned char *>(KIV_MALLOC(full + 2));
    if (!bytes) return nullptr;
    for (uint64_t i = 0, o = 0; i < length; i += 4, o += 3) {
        uint32_t v = uint32_t(standardValue(text[i])) << 18 | uint32_t(standardValue(text[i + 1])) << 12 |
                     uint32_t(standardValue(text[i + 2])) << 6 | uint32_t(standardValue(text[i + 3]));
        bytes[o] = uint8_t(v >> 16);
        bytes[o + 1] = uint8_t(v >> 8);
        bytes[o + 2] = uint8_t(v);
    }
    // The two bytes after the data are zero whatever the padding carried.
    bytes[decoded] = 0;
    bytes[decoded + 1] = 0;
    if (decodedLength) *decodedLength = decoded;
    return bytes;
}

unsigned char *kivBase64DecodeStr(const char *text, uint64_t *decodedLength) {
    if (!text || !decodedLength) return nullptr;
    return kivBase64Decode(text, strlen(text), decodedLength);
}

unsigned char *kivBase64DecodeStore(const char *text, KivraneCStore *store) {
    if (!text || !store) return nullptr;
    uint64_t length = 0;
    unsigned char *bytes = kivBase64DecodeStr(text, &length);
    if (!bytes) return nullptr;
    // Only the decoded bytes are copied, without the two zero bytes behind them. A decoded length
    // of 0 makes dup return null.
    auto *kept = static_cast<unsigned char *>(store->dup(bytes, length));
    KIV_FREE(bytes);
    return kept;
}

char *kivBase64EncodeWideStore(const char16_t *text, KivraneCStore *store) {
    if (!text || !*text || !store) return nullptr;
    uint64_t units = 0;
    while (text[units])
        ++units;
    ++units; // the terminating zero unit is encoded too
    auto *bytes = static_cast<unsigned char *>(KIV_MALLOC(units * 2));
    if (!bytes) return nullptr;
    // Writes the low byte first whatever the machine's byte order. "A" with its terminator becomes
    // 41 00 00 00 and encodes as "QQAAAA==".
    for (uint64_t i = 0; i < units; ++i) {
        bytes[2 * i] = uint8_t(text[i] & 0xFF);
        bytes[2 * i + 1] = uint8_t(text[i] >> 8);
    }
    char *encoded = kivBase64Encode(bytes, units * 2);
    KIV_FREE(bytes);
    if (!encoded) return nullptr;
    char *kept = store->strDup(encoded);
    KIV_FREE(encoded);
    return kept;
}

char *kivBase64EncodeCounted(const void *bytes, uint64_t count) {
    if ((!bytes && count) || count > kMaxCounted) return nullptr;
    const auto *in = static_cast<const unsigned char *>(bytes);
    // One group more than the whole sixes, which covers a remainder. When the bits divide evenly
    // the last group is all zero: 3 bytes give 24 / 6 + 1 = 5 characters, and 0 bytes give
    // "0000000A".
    uint64_t groups = 8 * count / 6 + 1;
    auto *text = static_cast<char *>(KIV_MALLOC(kCountDigits + groups + 1));
    if (!text) return nullptr;
    // The terminator snprintf adds here is overwritten by the first data character.
    snprintf(text, kCountDigits + 1, "%07u", unsigned(count));
    char *out = text + kCountDigits;
    // Bits are read most significant first; the last group is filled with zero bits.
    for (uint64_t g = 0; g < groups; ++g) {
        unsigned value = 0;
        for (int k = 0; k < 6; ++k) {
            uint64_t bit = g * 6 + uint64_t(k);
            unsigned b = bit < 8 * count ? (in[bit / 8] >> (7 - bit % 8)) & 1 : 0;
            value = value << 1 | b;
        }
        *out++ = kCounted[value];
    }
    *out = '\0';
    return text;
}

unsigned char *kivBase64DecodeCounted(const char *text, uint64_t *count) {
    if (!text) return nullptr;
    uint64_t n = 0;
    for (int i = 0; i < kCountDigits; ++i) {
        if (text[i] < '0' || text[i] > '9') return nullptr; // also ends at a short text's terminator
        n = n * 10 + uint64_t(text[i] - '0');
    }
    // The count is reported before the data is checked, so it can be set even when null is
    // returned. A count of 0 also returns null.
    if (count) *count = n;
    if (n == 0) return nullptr;
    const char *data = text + kCountDigits;
    uint64_t characters = strlen(data);
    if (characters * 6 < n * 8) return nullptr; // the text cannot carry its count
    auto *bytes = static_cast<unsigned char *>(KIV_MALLOC(n + 1));
    if (!bytes) return nullptr;
    uint32_t buffer = 0;
    int bits = 0;
    uint64_t out = 0;
    for (uint64_t i = 0; i < characters && out < n; ++i) {
        int value = kCountedIndex[static_cast<unsigned char>(data[i])];
        if (value < 0) {
            KIV_FREE(bytes);
            return nullptr;
        }
        // At most 6 bits are left over between rounds, so 12 is the most that matter and the mask
        // only drops bits already written. The loop ends once n bytes are out, so later characters
        // are not examined.
        buffer = (buffer << 6 | uint32_t(value)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes[out++] = uint8_t(buffer >> bits);
        }
    }
    return bytes;
}
