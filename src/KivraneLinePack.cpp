// Packing of text line by line against the line before (see KivraneLinePack.h).
//
// The packed bytes, line after line (a line ends after its '\n', the last one
// at the text's end):
//   the line's length       (a number, at least 1)
//   the start it shares     (a number of bytes equal to the line before's first ones)
//   pieces up to its length, each a number n * 4 + kind (n at least 1):
//     kind 0  n bytes as they are
//     kind 1  n bytes equal to the line before's in the same columns
//     kind 2  n bytes, each two upper-case hex digits (digits alone are upper case)
//     kind 3  n bytes, each two lower-case hex digits
//   or a 0 (kind 0 with n 0), a number n and one byte standing for n of it
// A number is 7 bits a byte, low bits first, the top bit set on every byte
// but the last. The first line's "line before" is empty.
#include "KivraneLinePack.h"

#include <algorithm>
#include <cstring>

namespace {

// Runs shorter than these stay as they are: a piece's own number would cost
// as much as they save.
const size_t kShortestCopy = 4;
const size_t kShortestHex = 16; // digits
const size_t kShortestRepeat = 6;

enum : uint8_t { kAsIs = 0, kCopy = 1, kUpperHex = 2, kLowerHex = 3 };

// A byte's hex class, as bits: kDigit, kUpper or kLower; 0 for a byte that
// is no hex digit. A run's classes or-ed together tell its case at once.
enum : uint8_t { kDigit = 1, kUpper = 2, kLower = 4 };
struct HexClasses {
    uint8_t of[256] = {};
    uint8_t value[256] = {};
    constexpr HexClasses() {
        for (int c = '0'; c <= '9'; ++c) {
            of[c] = kDigit;
            value[c] = uint8_t(c - '0');
        }
        for (int c = 'A'; c <= 'F'; ++c) {
            of[c] = kUpper;
            value[c] = uint8_t(c - 'A' + 10);
        }
        for (int c = 'a'; c <= 'f'; ++c) {
            of[c] = kLower;
            value[c] = uint8_t(c - 'a' + 10);
        }
    }
};
constexpr HexClasses kHex; // made while compiling: no start-up order to mind

// The count of hex digits of one case at the start of the `most` bytes at
// `text`, and their classes or-ed in `seen`.
size_t hexRun(const uint8_t *text, size_t most, uint8_t &seen) {
    seen = 0;
    size_t n = 0;
    for (uint8_t c; n < most && (c = kHex.of[text[n]]) != 0; ++n)
        seen |= c;
    if ((seen & (kUpper | kLower)) != (kUpper | kLower)) return n;
    // Both cases: the run ends where the second begins.
    seen = 0;
    for (n = 0;; ++n) {
        const uint8_t c = kHex.of[text[n]];
        if (((seen | c) & (kUpper | kLower)) == (kUpper | kLower)) return n;
        seen |= c;
    }
}

// The count of equal bytes at the start of a and b, at most `most`.
size_t sameRun(const char *a, const char *b, size_t most) {
    size_t n = 0;
    while (n + 8 <= most) {
        uint64_t x, y;
        memcpy(&x, a + n, 8);
        memcpy(&y, b + n, 8);
        if (x != y) return n + size_t(__builtin_ctzll(x ^ y) / 8); // little-endian: the first byte is lowest
        n += 8;
    }
    while (n < most && a[n] == b[n])
        ++n;
    return n;
}

uint8_t *putNumber(uint8_t *at, uint64_t value) {
    while (value >= 0x80) {
        *at++ = uint8_t(value | 0x80);
        value >>= 7;
    }
    *at++ = uint8_t(value);
    return at;
}

uint8_t *putAsIs(uint8_t *at, const char *bytes, size_t n) {
    if (n == 0) return at;
    at = putNumber(at, uint64_t(n) << 2 | kAsIs);
    memcpy(at, bytes, n);
    return at + n;
}

// Reads a number; false past the end or past 64 bits.
bool getNumber(const uint8_t *&at, const uint8_t *end, uint64_t &value) {
    value = 0;
    for (unsigned shift = 0; at < end && shift < 64; shift += 7) {
        const uint8_t byte = *at++;
        if (shift == 63 && byte > 1) return false;
        value |= uint64_t(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return true;
    }
    return false;
}

} // namespace

void kivLinePacker::pack(const char *text, size_t size, std::vector<uint8_t> &out) {
    size_t used = 0;
    const char *before = text; // the line before, `beforeSize` bytes
    size_t beforeSize = 0;
    for (size_t at = 0; at < size;) {
        const char *line = text + at;
        const void *end = memchr(line, '\n', size - at);
        const size_t length = end ? size_t(static_cast<const char *>(end) - line) + 1 : size - at;
        // Every piece takes at most twice the bytes it stands for, and the
        // line's two numbers at most 10 bytes each.
        const size_t room = used + 2 * length + 20;
        if (block_.size() < room) block_.resize(std::max(room, 2 * block_.size()));
        uint8_t *put = block_.data() + used;

        const size_t shared = std::min(length, beforeSize);
        size_t column = sameRun(line, before, shared);
        put = putNumber(put, length);
        put = putNumber(put, column);
        size_t asIs = column; // where the bytes not yet put as they are begin
        while (column < length) {
            if (column < shared && line[column] == before[column]) {
                const size_t run = sameRun(line + column, before + column, shared - column);
                if (run >= kShortestCopy) {
                    put = putAsIs(put, line + asIs, column - asIs);
                    put = putNumber(put, uint64_t(run) << 2 | kCopy);
                    column += run;
                    asIs = column;
                } else {
                    column += run; // too short: kept as it is
                }
                continue;
            }
            size_t repeat = 1;
            while (column + repeat < length && line[column + repeat] == line[column])
                ++repeat;
            if (repeat >= kShortestRepeat) {
                put = putAsIs(put, line + asIs, column - asIs);
                put = putNumber(put, 0);
                put = putNumber(put, repeat);
                *put++ = uint8_t(line[column]);
                column += repeat;
                asIs = column;
                continue;
            }
            const uint8_t *digit = reinterpret_cast<const uint8_t *>(line + column);
            if (kHex.of[*digit] == 0) {
                ++column;
                continue;
            }
            uint8_t seen;
            const size_t digits = hexRun(digit, length - column, seen);
            if (digits < kShortestHex) {
                column += digits; // too short: kept as it is
                continue;
            }
            put = putAsIs(put, line + asIs, column - asIs);
            const size_t bytes = digits / 2;
            put = putNumber(put, uint64_t(bytes) << 2 | (seen & kLower ? kLowerHex : kUpperHex));
            for (size_t i = 0; i < bytes; ++i)
                put[i] = uint8_t(kHex.value[digit[2 * i]] << 4 | kHex.value[digit[2 * i + 1]]);
            put += bytes;
            column += 2 * bytes;
            asIs = column;
        }
        put = putAsIs(put, line + asIs, length - asIs);
        used = size_t(put - block_.data());
        before = line;
        beforeSize = length;
        at += length;
    }
    std::vector<uint8_t>(block_.data(), block_.data() + used).swap(out);
}

bool kivLineUnpack(const uint8_t *packed, size_t size, size_t textSize, std::string &out) {
    out.assign(textSize, '\0');
    if (!packed && size) return false;
    static const char kUpper[] = "0123456789ABCDEF";
    static const char kLower[] = "0123456789abcdef";
    char *text = &out[0];
    const uint8_t *at = packed, *const end = packed + size;
    size_t made = 0, before = 0, beforeSize = 0; // the line before is at `before`
    while (at < end) {
        uint64_t length, column;
        if (!getNumber(at, end, length) || length == 0 || length > textSize - made) return false;
        if (!getNumber(at, end, column) || column > length || column > beforeSize) return false;
        char *line = text + made;
        memcpy(line, text + before, size_t(column));
        while (column < length) {
            uint64_t piece;
            if (!getNumber(at, end, piece)) return false;
            if (piece == 0) {
                uint64_t n;
                if (!getNumber(at, end, n) || n == 0 || n > length - column || at == end) return false;
                memset(line + column, *at++, size_t(n));
                column += n;
                continue;
            }
            const uint64_t n = piece >> 2;
            const uint8_t kind = uint8_t(piece & 3);
            const uint64_t covers = kind >= kUpperHex ? 2 * n : n;
            if (n == 0 || n > length || covers > length - column) return false;
            if (kind == kCopy) {
                if (column + n > beforeSize) return false;
                memcpy(line + column, text + before + column, size_t(n));
            } else {
                if (n > uint64_t(end - at)) return false;
                if (kind == kAsIs) {
                    memcpy(line + column, at, size_t(n));
                } else {
                    const char *digits = kind == kUpperHex ? kUpper : kLower;
                    for (size_t i = 0; i < n; ++i) {
                        line[column + 2 * i] = digits[at[i] >> 4];
                        line[column + 2 * i + 1] = digits[at[i] & 15];
                    }
                }
                at += n;
            }
            column += covers;
        }
        before = made;
        beforeSize = size_t(length);
        made += size_t(length);
    }
    return made == textSize;
}
