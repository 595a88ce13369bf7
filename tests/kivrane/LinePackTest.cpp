#include "KivraneLinePack.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using kivtest::hex;
using kivtest::hexOf;

std::vector<uint8_t> packed(const std::string &text) {
    kivLinePacker packer;
    std::vector<uint8_t> out;
    packer.pack(text.data(), text.size(), out);
    return out;
}

// A report's line per file, as a cached pass writes them.
std::string reportLines(int files) {
    std::string text;
    char line[256];
    for (int i = 0; i < files; ++i) {
        snprintf(
            line, sizeof line,
            "2026-12-17 10:48:%02d : Hash : '/projects/shot %d/frame %06d.exr' Hash: '%08X%08X%08X%08X%08X' "
            "Size: %d\n",
            i / 300 % 60, i / 500, i, i * 2654435761u, i * 40503u, ~i * 69069u, i ^ 0x5A5A5A5A, i * 7919u,
            4096 + i % 64);
        text += line;
    }
    return text;
}

} // namespace

// The layout, written by hand: a line as it is, the same line again, a line
// sharing its start and end with the line before, hex digits of either case.
TEST(LinePack, GoldenBytes) {
    struct Case {
        const char *name;
        std::string text;
        const char *bytes;
    } cases[] = {
        {"nothing", "", ""},
        // length 3, nothing shared, 3 bytes as they are; length 3, all 3 shared.
        {"a line twice", "ab\nab\n", "03 00 0C 61620A  03 03"},
        {"no line end", "xyz", "03 00 0C 78797A"},
        // length 22, nothing shared: "x" as it is, 20 times "h", the line end as it is.
        {"a byte repeated", "x" + std::string(20, 'h') + "\n", "16 00 04 78 00 14 68 04 0A"},
        {"hex and shared columns",
         "id=00112233445566778899aabbccddeeff end\n"
         "id=00112233445566778899AABBCCDDEEFF end\n"
         "id=FFEEDDCCBBAA99887766554433221100 end\n",
         // 40 bytes, none shared: "id=" as it is, 16 bytes of lower-case digits, " end\n" as it is.
         "28 00 0C 69643D 43 00112233445566778899AABBCCDDEEFF 14 20656E640A"
         // 23 shared; 12 digits, too few to pack, as they are; 5 in the same columns as the line before.
         " 28 17 30 414142424343444445454646 15"
         // 3 shared; 16 bytes of upper-case digits; 5 in the same columns.
         " 28 03 42 FFEEDDCCBBAA99887766554433221100 15"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hexOf(packed(c.text)), hexOf(hex(c.bytes)));
        const kivtest::Bytes bytes = hex(c.bytes);
        std::string back = "left over";
        EXPECT_TRUE(kivLineUnpack(bytes.data(), bytes.size(), c.text.size(), back));
        EXPECT_EQ(back, c.text);
    }
}

// Any text comes back as it was, whatever its lines share, whatever their
// bytes; one packer serves text after text.
TEST(LinePack, EveryTextComesBackAsItWas) {
    std::mt19937 random(77);
    std::string randomBytes(5000, '\0');
    for (char &byte : randomBytes)
        byte = char(random() % 7 == 0 ? '\n' : random());
    const std::string hexDigits = "0123456789abcdef0123456789ABCDEF";
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"empty lines", "\n\n\n"},
        {"one byte", "x"},
        {"a line after a longer one, then a longer one", "abcdefghij\nabcd\nabcdefghijklmnop\n"},
        {"three and four equal bytes in a row", "aaa1bbbb2cc\nxaa1xbbb2cc\naaa9bbbb7cc\n"},
        {"fifteen, sixteen and seventeen digits",
         "k 012345678901234 012345678901234 0123456789012345 01234567890123456 .\n"},
        {"the cases mixed in a run",
         "0123456789abcdefABCDEF0123456789abcdef\n" + hexDigits + hexDigits + "\n"},
        {"a long run of digits", std::string(3000, '7') + "F\n" + std::string(2999, 'a') + "\n"},
        {"lines longer than a byte counts", std::string(20000, 'q') + "\n" + std::string(20000, 'q') + "r\n"},
        {"nul and high bytes", std::string("a\0b\xff\x80\n", 6) + std::string("a\0b\xfe\x80\n", 6)},
        {"report lines", reportLines(400)},
        {"random bytes", randomBytes},
    };
    kivLinePacker packer;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes;
        packer.pack(c.text.data(), c.text.size(), bytes);
        std::string back;
        EXPECT_TRUE(kivLineUnpack(bytes.data(), bytes.size(), c.text.size(), back));
        EXPECT_EQ(back, c.text);
        const size_t lines = size_t(std::count(c.text.begin(), c.text.end(), '\n')) + 1;
        EXPECT_LE(bytes.size(), 2 * c.text.size() + 20 * lines);
        EXPECT_EQ(bytes.capacity(), bytes.size());
    }
}

// A report's line per file takes about a fifth of its size, as deflate at
// its fastest level gave.
TEST(LinePack, ReportLinesTakeLittleRoom) {
    const std::string text = reportLines(2000);
    const std::vector<uint8_t> bytes = packed(text);
    EXPECT_LT(bytes.size(), text.size() / 4) << bytes.size() << " of " << text.size();
}

// Cut or damaged bytes, or a size they do not give, are refused or give a
// text of the size asked for, never read or written past either end.
TEST(LinePack, DamagedBytesAreRefusedWithinBounds) {
    const std::string text = reportLines(3) + "id=00112233445566778899aabbccddeeff end\n" + "tail";
    const std::vector<uint8_t> bytes = packed(text);
    std::string back;
    ASSERT_TRUE(kivLineUnpack(bytes.data(), bytes.size(), text.size(), back));
    EXPECT_FALSE(kivLineUnpack(bytes.data(), bytes.size(), text.size() - 1, back));
    EXPECT_FALSE(kivLineUnpack(bytes.data(), bytes.size(), text.size() + 1, back));
    EXPECT_EQ(back.size(), text.size() + 1);
    EXPECT_FALSE(kivLineUnpack(nullptr, 5, text.size(), back));
    for (size_t size = 0; size < bytes.size(); ++size) {
        // Heap copies, so that a read past the end is caught.
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(size));
        EXPECT_FALSE(kivLineUnpack(cut.data(), cut.size(), text.size(), back)) << size;
        EXPECT_EQ(back.size(), text.size());
    }
    for (size_t at = 0; at < bytes.size(); ++at)
        for (uint8_t flip : {0x01, 0x04, 0x80, 0xFF}) {
            std::vector<uint8_t> damaged = bytes;
            damaged[at] ^= flip;
            kivLineUnpack(damaged.data(), damaged.size(), text.size(), back);
            EXPECT_EQ(back.size(), text.size()) << at;
        }
    // Numbers past 64 bits, and pieces of no bytes.
    for (const char *digits : {"FFFFFFFFFFFFFFFFFFFF01 00", "03 00 00", "03 00 01", "03 00 02 00"}) {
        const kivtest::Bytes odd = hex(digits);
        EXPECT_FALSE(kivLineUnpack(odd.data(), odd.size(), 3, back)) << digits;
    }
}
