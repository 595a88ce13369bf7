/*
 * Tests the byte streams that containers and lists are written to and read from, both in memory
 * and as files. Streams written out by hand as hex pin the layout; containers are built, streamed,
 * decoded and streamed again, and the results compared byte for byte. The same bytes must also
 * come out when a stream is handed to callbacks in pieces, when one value is pulled from a source
 * while streaming, and when a list source is read with different buffer sizes. Damaged streams and
 * files must be refused, with the expected report where there is one. A fixture shared by the
 * tests collects those reports, and small helpers build, decode and release the containers.
 */
#include "KivraneContainer.h"
#include "KivraneList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// The comma expression makes the call while the file's constants are initialized and then yields
// 1, so the container check is switched on before the body of any test here runs.
const int kCheckOn = (kivContainerCheckEnable(1), 1);

using kivtest::Bytes;
using kivtest::hex;

// The whole stream as a vector the test can compare, with the library's buffer already freed. A
// failed call gives an empty vector, which cannot be mistaken for a stream, since even an empty
// container takes 16 bytes.
Bytes stream(KIV_CONTAINER *c) {
    // Starts at a value that is neither 0 nor a real stream length (the smallest is 16), so the
    // check below proves that a failing call writes 0 itself.
    uint32_t length = 99;
    uint8_t *bytes = kivContainerStreamCreate(c, &length, __FILE__, __LINE__);
    if (!bytes) {
        EXPECT_EQ(length, 0u);
        return {};
    }
    Bytes out(bytes, bytes + length);
    kivContainerStreamFree(bytes);
    return out;
}

// What a list source gives up to `total` bytes, asked `capacity` bytes at a
// time; a call that gives nothing or more than asked fails and ends it.
Bytes drained(KIV_LIST_SOURCE *source, uint32_t capacity, uint32_t total) {
    // The size test at the end of the loop is "at least total", so a source that gives too much on
    // its last call returns more bytes than asked for here; callers see that when they compare the
    // result with the expected bytes or size.
    Bytes given;
    std::vector<uint8_t> buffer(capacity);
    while (given.size() < total) {
        const uint32_t got = kivContainerListSourceGive(source, buffer.data(), capacity);
        // Has to come before the insert: with got above capacity the copy would read past the
        // buffer, and with got at 0 the loop would never end.
        if (got == 0 || got > capacity) {
            ADD_FAILURE() << "capacity " << capacity << " at " << given.size() << " gave " << got;
            break;
        }
        given.insert(given.end(), buffer.begin(), buffer.begin() + got);
    }
    return given;
}

// The stream as kivContainerStreamWrite hands it out: the length begin was
// told, the pieces, and the write that refuses (0: none).
struct Pieces {
    uint32_t announced = 0;
    int begins = 0;
    std::vector<Bytes> pieces;
    size_t refuseAt = 0;
    bool refuseBegin = false;

    int write(KIV_CONTAINER *c) { return kivContainerStreamWrite(c, begin, take, this); }
    // kivContainerStreamWriteSourced, the value's bytes given by `source`.
    int writeSourced(KIV_CONTAINER *c, uint32_t oid, uint32_t length, KIV_STREAM_SOURCE source,
                     void *sourceContext) {
        return kivContainerStreamWriteSourced(c, oid, length, source, sourceContext, begin, take, this);
    }
    static int begin(void *context, uint32_t length) {
        auto *self = static_cast<Pieces *>(context);
        ++self->begins;
        self->announced = length;
        // The call is counted and the length noted before refusing, so a test can tell a refused
        // begin from one that was never made.
        return self->refuseBegin ? 0 : 1;
    }
    static int take(void *context, const uint8_t *bytes, uint32_t length) {
        // The piece is copied, so the comparison afterwards does not depend on how long the writer
        // keeps its buffer.
        auto *self = static_cast<Pieces *>(context);
        self->pieces.emplace_back(bytes, bytes + length);
        // Counts from one and includes the refused piece: with refuseAt 3 the third call stores
        // its bytes and returns 0, leaving three pieces. With refuseAt 0 nothing is refused, as
        // the size is at least 1 by now.
        return self->pieces.size() == self->refuseAt ? 0 : 1;
    }
    Bytes joined() const {
        Bytes all;
        for (const Bytes &piece : pieces)
            all.insert(all.end(), piece.begin(), piece.end());
        return all;
    }
};

// Decodes from an exact-size heap copy, so that any read past the end is a sanitizer report.
KIV_CONTAINER *decode(const Bytes &bytes) {
    // The copy is gone once this returns, so a container that still pointed into its input would
    // also show up under a sanitizer when it is used later. An empty input is passed as a null
    // pointer with length 0.
    std::vector<uint8_t> exact(bytes);
    return kivContainerFromStream(exact.empty() ? nullptr : exact.data(), uint32_t(exact.size()), "test",
                                  __FILE__, __LINE__);
}

// A container with one declared object. The upper 16 bits of an oid are the object's type and the
// lower 16 its index, so callers pass index 0: 0x70000 is type 7 at index 0. The caller releases
// the container unless it hands it to an array or a list.
KIV_CONTAINER *single(uint32_t oid) {
    KIV_CONTAINER *c = kivContainerCreate(0, __FILE__, __LINE__);
    kivContainerDeclare(c, oid);
    return c;
}

// Expects 1 from the destroy call, so releasing a container that the library no longer accepts as
// live fails the test that did it.
void release(KIV_CONTAINER *c) {
    EXPECT_EQ(kivContainerDestroy(c, __FILE__, __LINE__), 1);
}

// GoogleTest builds a new fixture object for each test, so reports collected in one test are not
// seen by the next.
class ContainerStream : public ::testing::Test {
  protected:
    void SetUp() override { (void)kCheckOn; }
    // Hands over what has been reported so far. Tests also call it just to drop earlier reports
    // before the step they want to watch.
    std::vector<kivtest::Report> takeReports() { return reports_.take(); }
    kivtest::ContainerReports reports_;
};

} // namespace

// ---- Golden bytes, written from the layout table ---------------------------

TEST_F(ContainerStream, GoldenBytesPerObjectType) {
    // make builds a container that the loop below releases; bytes is the full stream expected of
    // it, as hex.
    struct Case {
        const char *name;
        std::function<KIV_CONTAINER *()> make;
        const char *bytes;
    };
    // Header words (version 5, object count, total length) are little-endian; a record's type, oid
    // and usual length word are big-endian, and FFFFFFFF closes the stream. The total counts
    // everything, header and end marker included. For the uint case that is 12 for the header, 4 +
    // 4 + 4 + 4 for type, oid, length and value, and 4 for the marker: 32, written 20000000.
    // Smaller types have narrower length fields: two bytes for a short (12 + 8 + 2 + 2 + 4 = 28,
    // or 1C) and one for a byte (26, or 1A).
    const Case cases[] = {
        {"empty container", [] { return kivContainerCreate(0, __FILE__, __LINE__); },
         "05000000 00000000 10000000 FFFFFFFF"},
        {"uint",
         [] {
             auto *c = single(0x10000);
             kivContainerSet(c, 0x10000, 0x01020304);
             return c;
         },
         "05000000 01000000 20000000  00000001 00010000 00000004 01020304  FFFFFFFF"},
        {"int -2",
         [] {
             auto *c = single(0x00000);
             // The setter takes 64 bits, but only the low 32 reach the stream: -2 goes out as
             // FFFFFFFE. The byte case further down keeps just the low eight, FE.
             kivContainerSet(c, 0, uint64_t(-2));
             return c;
         },
         "05000000 01000000 20000000  00000000 00000000 00000004 FFFFFFFE  FFFFFFFF"},
        {"undeclared slot, then short at index 1",
         [] {
             // Index 0 is never declared, yet it still goes out as a record of type 0 with a
             // four-byte zero value. The stream is therefore 12 + 16 + 12 + 4 = 44 bytes, 2C, and
             // not just the header, the short and the marker.
             auto *c = kivContainerCreate(2, __FILE__, __LINE__);
             kivContainerDeclare(c, 0x20001);
             kivContainerSet(c, 0x20001, 0x1234);
             return c;
         },
         "05000000 02000000 2C000000  00000000 00000000 00000004 00000000  00000002 00020001 0002 1234  "
         "FFFFFFFF"},
        {"records whose value types disagree with their ids' types",
         [] {
             // Made by decoding, because the type word and the oid's upper half disagree here:
             // type 7 under oid 0x10000, and type 1 under 0x70001. Both must come back out
             // unchanged, so a record's own type decides how its value is written and must be kept
             // apart from the one in the oid.
             return decode(hex("05000000 02000000 2C000000  00000007 00010000 00000000  "
                               "00000001 00070001 00000004 00000000  FFFFFFFF"));
         },
         "05000000 02000000 2C000000  00000007 00010000 00000000  00000001 00070001 00000004 00000000  "
         "FFFFFFFF"},
        {"ushort",
         [] {
             auto *c = single(0x30000);
             kivContainerSet(c, 0x30000, 0xBEEF);
             return c;
         },
         "05000000 01000000 1C000000  00000003 00030000 0002 BEEF  FFFFFFFF"},
        {"byte",
         [] {
             auto *c = single(0x40000);
             kivContainerSet(c, 0x40000, uint64_t(-2));
             return c;
         },
         "05000000 01000000 1A000000  00000004 00040000 01 FE  FFFFFFFF"},
        {"ubyte",
         [] {
             auto *c = single(0x50000);
             kivContainerSet(c, 0x50000, 0x81);
             return c;
         },
         "05000000 01000000 1A000000  00000005 00050000 01 81  FFFFFFFF"},
        {"binary",
         [] {
             auto *c = single(0x60000);
             kivContainerBinarySet(c, 0x60000, "\x01\x02\x03", 3);
             return c;
         },
         "05000000 01000000 1F000000  00000006 00060000 00000003 010203  FFFFFFFF"},
        {"empty binary", [] { return single(0x60000); },
         "05000000 01000000 1C000000  00000006 00060000 00000000  FFFFFFFF"},
        {"string abc",
         [] {
             auto *c = single(0x70000);
             kivContainerSetString(c, 0x70000, "abc");
             return c;
         },
         "05000000 01000000 20000000  00000007 00070000 00000004 61626300  FFFFFFFF"},
        {"string ab after abcdef keeps the stale tail",
         [] {
             auto *c = single(0x70000);
             kivContainerSetString(c, 0x70000, "abcdef");
             // A shorter text overwrites only its own bytes and its NUL. After "abcdef" the value
             // is still seven bytes long, 61 62 00 64 65 66 00, and the stream carries all seven.
             kivContainerSetString(c, 0x70000, "ab");
             return c;
         },
         "05000000 01000000 23000000  00000007 00070000 00000007 61620064656600  FFFFFFFF"},
        {"empty string", [] { return single(0x70000); },
         "05000000 01000000 1C000000  00000007 00070000 00000000  FFFFFFFF"},
        {"double 1.0",
         [] {
             auto *c = single(0x80000);
             kivContainerSetDouble(c, 0x80000, 1.0);
             return c;
         },
         "05000000 01000000 24000000  00000008 00080000 00000008 000000000000F03F  FFFFFFFF"},
        {"pointer",
         [] {
             static int x;
             auto *c = single(0x90000);
             // An address means nothing to a reader of the stream, so a pointer is written as four
             // zero bytes even though a real, non-null address was set.
             kivContainerSet(c, 0x90000, uint64_t(uintptr_t(&x)));
             return c;
         },
         "05000000 01000000 20000000  00000009 00090000 00000004 00000000  FFFFFFFF"},
        {"uint64: little-endian length word, big-endian halves",
         [] {
             auto *c = single(0xA0000);
             // Differs from the other records in two ways: the length word is little-endian, and
             // it says 4 although eight value bytes follow, the high half 00000001 and then the
             // low half 00000002.
             kivContainerSetUint64(c, 0xA0000, 0x0000000100000002ull);
             return c;
         },
         "05000000 01000000 24000000  0000000A 000A0000 04000000 00000001 00000002  FFFFFFFF"},
        {"array of an empty and a one-uint container",
         [] {
             auto *c = single(0xB0000);
             // The array takes over the containers added to it; only the outer one is released.
             // Each element is written as a big-endian length and then its complete stream with
             // its own header and end marker. That gives 12 + 12 + (4 + 16) + (4 + 32) + 4 = 84,
             // or 54.
             kivContainerArrayAdd(c, 0xB0000, kivContainerCreate(0, __FILE__, __LINE__));
             auto *second = single(0x10000);
             kivContainerSet(second, 0x10000, 7);
             kivContainerArrayAdd(c, 0xB0000, second);
             return c;
         },
         "05000000 01000000 54000000  0000000B 000B0000 00000002"
         "  00000010 05000000 00000000 10000000 FFFFFFFF"
         "  00000020 05000000 01000000 20000000 00000001 00010000 00000004 00000007 FFFFFFFF"
         "  FFFFFFFF"},
    };
    // Each case goes through the four ways a stream can be made or read: built in one buffer,
    // handed out in pieces, decoded, and streamed again from the decoded container.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        KIV_CONTAINER *c = k.make();
        Bytes golden = hex(k.bytes);
        EXPECT_EQ(stream(c), golden);
        Pieces handed;
        EXPECT_EQ(handed.write(c), 1);
        // The length is told before the first piece, so a receiver may rely on it to reserve space
        // or write a prefix; it has to equal what then arrives.
        EXPECT_EQ(handed.announced, golden.size());
        EXPECT_EQ(handed.joined(), golden) << "handed out in pieces";
        KIV_CONTAINER *back = decode(golden);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(kivContainerNumObjects(back), kivContainerNumObjects(c));
        // Left out for the stale-tail case: its decoded text ends at the first NUL, so the bytes
        // behind that NUL are not expected in a second stream.
        if (std::string(k.name).find("stale") == std::string::npos) {
            EXPECT_EQ(stream(back), golden) << "reads back whole";
        }
        release(back);
        release(c);
    }
}

TEST_F(ContainerStream, DecodedValuesAndFlags) {
    // Seven value bytes with a NUL after the second. The text read back must stop there, while the
    // record's full length still moves the decoder on to the end marker.
    KIV_CONTAINER *stale =
        decode(hex("05000000 01000000 23000000 00000007 00070000 00000007 61620064656600 FFFFFFFF"));
    ASSERT_NE(stale, nullptr);
    EXPECT_STREQ(kivContainerInternalGetStr(stale, 0x70000, __FILE__, __LINE__), "ab");
    EXPECT_EQ(kivContainerOidFlag(stale, 0x70000), 0x1 | 0x20) << "only what the setters raise";
    EXPECT_EQ(kivContainerGetName(stale), nullptr);
    release(stale);

    // A text without its NUL stops at the end of its bytes.
    KIV_CONTAINER *noNul =
        decode(hex("05000000 01000000 1F000000 00000007 00070000 00000003 78797A FFFFFFFF"));
    ASSERT_NE(noNul, nullptr);
    EXPECT_STREQ(kivContainerInternalGetStr(noNul, 0x70000, __FILE__, __LINE__), "xyz");
    release(noNul);

    KIV_CONTAINER *pointer =
        decode(hex("05000000 01000000 20000000 00000009 00090000 00000004 00000000 FFFFFFFF"));
    ASSERT_NE(pointer, nullptr);
    // The four zero bytes read back as a null pointer, and the object then counts as not set,
    // although the stream did carry a record for it.
    EXPECT_EQ(kivContainerGet(pointer, 0x90000, __FILE__, __LINE__), 0u);
    EXPECT_EQ(kivContainerIsSet(pointer, 0x90000), 0);
    release(pointer);

    // Three value sizes in a row, so a wrong step over one record would spoil the next: 12 + 10 +
    // 20 + 20 + 4 = 66, or 42. The byte FE must read back as 0xFE without its sign being extended,
    // the uint64 must join its halves to 0x100000002, and the double is stored lowest byte first,
    // BFF0000000000000 being -1.0.
    KIV_CONTAINER *numbers = decode(hex("05000000 03000000 42000000"
                                        " 00000004 00040000 01 FE"
                                        " 0000000A 000A0001 04000000 00000001 00000002"
                                        " 00000008 00080002 00000008 000000000000F0BF"
                                        " FFFFFFFF"));
    ASSERT_NE(numbers, nullptr);
    EXPECT_EQ(kivContainerGet(numbers, 0x40000, __FILE__, __LINE__), 0xFEu);
    EXPECT_EQ(kivContainerGetUint64(numbers, 0xA0001, __FILE__, __LINE__), 0x100000002ull);
    EXPECT_EQ(kivContainerGetDouble(numbers, 0x80002), -1.0);
    release(numbers);

    // The header's count only bounds the indices: 5 announced, 3 carried.
    KIV_CONTAINER *fewer = decode(hex("05000000 05000000 40000000"
                                      " 00000001 00010000 00000004 00000001"
                                      " 00000001 00010001 00000004 00000002"
                                      " 00000001 00010002 00000004 00000003 FFFFFFFF"));
    ASSERT_NE(fewer, nullptr);
    EXPECT_EQ(kivContainerNumObjects(fewer), 3u);
    release(fewer);
}

// A large binary value goes out as one piece; a refusal by either callback ends the stream there.
TEST_F(ContainerStream, StreamWriteHandsOutValuesWholeAndStopsWhenRefused) {
    KIV_CONTAINER *c = kivContainerCreate(0, __FILE__, __LINE__);
    kivContainerDeclare(c, 0x10000);
    kivContainerDeclare(c, 0x60001);
    kivContainerDeclare(c, 0x10002);
    kivContainerSet(c, 0x10000, 1);
    const Bytes big(300000, 0x5A);
    kivContainerBinarySet(c, 0x60001, big.data(), uint32_t(big.size()));
    kivContainerSet(c, 0x10002, 2);

    Pieces whole;
    ASSERT_EQ(whole.write(c), 1);
    EXPECT_EQ(whole.joined(), stream(c));
    // Exactly one piece equals the 300000-byte value, so it was neither split nor joined with the
    // record header before it or the record after it.
    EXPECT_EQ(std::count(whole.pieces.begin(), whole.pieces.end(), big), 1);

    Pieces refusedBegin;
    refusedBegin.refuseBegin = true;
    // begin ran once and take not at all, so a receiver that refuses the length is never given
    // bytes.
    EXPECT_EQ(refusedBegin.write(c), 0);
    EXPECT_EQ(refusedBegin.begins, 1);
    EXPECT_TRUE(refusedBegin.pieces.empty());

    Pieces refusedWrite;
    refusedWrite.refuseAt = 3;
    EXPECT_EQ(refusedWrite.write(c), 0);
    EXPECT_EQ(refusedWrite.pieces.size(), 3u) << "nothing after the refusal";

    // Without a container the call returns 0, and the null callbacks must not be called on the
    // way.
    EXPECT_EQ(kivContainerStreamWrite(nullptr, nullptr, nullptr, nullptr), 0);
    release(c);
}

// A value given by a source in pieces streams as the same container holding
// that value would; a source that ends short, an object that is not a binary
// value and a refused write give no whole stream.
TEST_F(ContainerStream, SourcedValueStreamsAsTheValueHeld) {
    // Gives `bytes` at most `step` at a time; `stopAt` bytes in, it gives nothing more.
    struct Source {
        Bytes bytes;
        size_t at = 0, step = 0, stopAt = SIZE_MAX;
        static uint32_t give(void *context, uint8_t *buffer, uint32_t capacity) {
            auto *self = static_cast<Source *>(context);
            // The nearest of four limits is where this call ends. With 5000 bytes and a step of
            // 333, the sixteenth call starts at 4995; the step would reach 5328, but the size
            // stops it at 5000, so it gives 5 bytes. The next call gives 0, which is how a source
            // says it has no more.
            const size_t end = std::min(
                {self->bytes.size(), self->stopAt, self->at + self->step, self->at + size_t(capacity)});
            const size_t got = end > self->at ? end - self->at : 0;
            // An empty vector may have a null data pointer, which memcpy must not be given even
            // for a length of 0.
            if (got) memcpy(buffer, self->bytes.data() + self->at, got);
            self->at += got;
            return uint32_t(got);
        }
    };
    Bytes large(200000);
    // The i / 251 term keeps the pattern from repeating every 256 bytes. Bytes 65536 apart would
    // otherwise be equal; here i / 251 grows by 261 or 262 over that distance, which shifts the
    // byte by 5 or 6, so a piece repeated or put in the wrong place changes the result.
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = uint8_t(i * 7 + i / 251);
    struct Case {
        const char *name;
        Bytes value;
        size_t step, stopAt;
        uint32_t oid;    // the object sourced
        size_t refuseAt; // the write that refuses (0: none)
        bool whole;      // a whole stream, equal to the held value's
    };
    // The value's length is promised up front, so a source that stops at 150000 of 200000 bytes
    // can only end in failure, as the announced length has already gone out. The two wrong oids
    // are refused for different reasons: 0x70003 exists but is a text, and 0x60009 was never
    // declared.
    const Case cases[] = {
        {"empty value", {}, 1, SIZE_MAX, 0x60001, 0, true},
        {"one byte", {0x42}, 1, SIZE_MAX, 0x60001, 0, true},
        {"pieces smaller than asked", Bytes(large.begin(), large.begin() + 5000), 333, SIZE_MAX, 0x60001, 0,
         true},
        {"value beyond one piece", large, large.size(), SIZE_MAX, 0x60001, 0, true},
        {"source ends short", large, large.size(), 150000, 0x60001, 0, false},
        {"object holds a text", {0x41}, 1, SIZE_MAX, 0x70003, 0, false},
        {"no such object", {0x41}, 1, SIZE_MAX, 0x60009, 0, false},
        {"write refused", large, large.size(), SIZE_MAX, 0x60001, 2, false},
    };
    for (const Case &k : cases) {
        KIV_CONTAINER *c = kivContainerCreate(0, __FILE__, __LINE__);
        for (uint32_t oid : {0x10000u, 0x60001u, 0x10002u, 0x70003u})
            kivContainerDeclare(c, oid);
        kivContainerSet(c, 0x10000, 1);
        // The object holds another value while the source is used. If any of "old" were streamed
        // instead of the sourced bytes, the comparison with the held value below would fail.
        kivContainerBinarySet(c, 0x60001, "old", 3);
        kivContainerSet(c, 0x10002, 2);
        kivContainerSetString(c, 0x70003, "text");
        Source source{k.value, 0, k.step, k.stopAt};
        Pieces sent;
        sent.refuseAt = k.refuseAt;
        EXPECT_EQ(sent.writeSourced(c, k.oid, uint32_t(k.value.size()), Source::give, &source),
                  k.whole ? 1 : 0)
            << k.name;
        if (k.whole) {
            // Only now does the container hold the value itself, so its ordinary stream can serve
            // as the expected result. For the empty case a null pointer with length 0 is passed.
            kivContainerBinarySet(c, 0x60001, k.value.empty() ? nullptr : k.value.data(),
                                  uint32_t(k.value.size()));
            const Bytes held = stream(c);
            EXPECT_EQ(sent.announced, held.size()) << k.name;
            EXPECT_TRUE(sent.joined() == held) << k.name;
        }
        release(c);
    }
    Pieces none;
    EXPECT_EQ(none.writeSourced(nullptr, 0x60001, 1, nullptr, nullptr), 0);
}

// ---- Refused streams -------------------------------------------------------

TEST_F(ContainerStream, BadStreamsAreRefused) {
    struct Case {
        const char *name;
        const char *bytes;
        const char *report; // start of the expected report, or "" for none
    };
    // Most cases break one rule in a stream that is otherwise well formed, so the reason for the
    // refusal is clear. In the wrapping case the value starts at offset 24 and claims FFFFFFF8
    // bytes: added in 32 bits that gives 16, which looks like a place inside the 32-byte stream,
    // so the length has to be compared with the bytes left. In the case that runs into the end
    // marker, the uint's four value bytes would be the marker itself: 12 + 12 + 4 = 28, or 1C.
    const Case cases[] = {
        {"records out of index order",
         "05000000 02000000 30000000 00000001 00010001 00000004 00000001 00000001 00010000 00000004 00000002 "
         "FFFFFFFF",
         "kivContainerDeclare() Error in _kivContainerFromStreamV5()"},
        {"header length differs from the given length", "05000000 00000000 11000000 FFFFFFFF", ""},
        {"no end marker", "05000000 00000000 10000000 FFFFFFFE",
         "NO EOB marker foound in _kivContainerExtractStream()"},
        {"version 4", "04000000 00000000 10000000 FFFFFFFF", ""},
        {"too short for a header", "05000000 FFFFFFFF", ""},
        {"type 12", "05000000 01000000 20000000 0000000C 000C0000 00000004 00000000 FFFFFFFF",
         "Object type exceeds maximum in _kivContainerExtractStream()!! (12 vs 12)"},
        {"index beyond the announced count",
         "05000000 01000000 20000000 00000001 00010001 00000004 00000000 FFFFFFFF",
         "IOD exceeds maximum in _kivContainerExtractStream()"},
        {"string longer than the stream",
         "05000000 01000000 20000000 00000007 00070000 7FFFFFFF 61626300 FFFFFFFF",
         "V5 EOB or invalid length"},
        {"binary length wrapping 32 bits",
         "05000000 01000000 20000000 00000006 00060000 FFFFFFF8 61626300 FFFFFFFF",
         "V5 EOB or invalid length"},
        {"record runs into the end marker", "05000000 01000000 1C000000 00000001 00010000 00000004 FFFFFFFF",
         "V5 EOB"},
        {"bytes after the last record", "05000000 00000000 14000000 00000000 FFFFFFFF", "V5 EOB"},
        {"early end marker", "05000000 01000000 20000000 FFFFFFFF 00010000 00000004 00000000 FFFFFFFF",
         "V5 EOB"},
        {"nested element of length 0",
         "05000000 01000000 20000000 0000000B 000B0000 00000001 00000000 FFFFFFFF", "V5 EOB"},
        {"nested element with version 4",
         "05000000 01000000 30000000 0000000B 000B0000 00000001 00000010 04000000 00000000 10000000 FFFFFFFF "
         "FFFFFFFF",
         "V5 EOB"},
        {"nested element past the outer stream",
         "05000000 01000000 30000000 0000000B 000B0000 00000001 00000011 05000000 00000000 10000000 FFFFFFFF "
         "FFFFFFFF",
         "V5 EOB"},
        {"array count beyond its elements", "05000000 01000000 1C000000 0000000B 000B0000 00000005 FFFFFFFF",
         "V5 EOB"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Drops reports from the case before, so that what is taken after decoding belongs to this
        // stream alone.
        takeReports();
        EXPECT_EQ(decode(hex(k.bytes)), nullptr);
        std::vector<kivtest::Report> reports = takeReports();
        // An empty report text is a demand too: streams that do not look like one at all, such as
        // those with another version or a wrong total length, must be refused silently.
        if (*k.report) {
            EXPECT_TRUE(kivtest::reportStartsWith(reports, k.report))
                << (reports.empty() ? "(none)" : reports.back().text);
        } else {
            EXPECT_TRUE(reports.empty()) << reports.front().text;
        }
    }
    // A null pointer with a length, and bytes with a length of 0: either one alone is enough to
    // refuse.
    EXPECT_EQ(kivContainerFromStream(nullptr, 16, nullptr, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(kivContainerFromStream("\x05\0\0\0", 0, nullptr, __FILE__, __LINE__), nullptr);
}

TEST_F(ContainerStream, EveryTruncationAndByteFlipIsSafe) {
    KIV_CONTAINER *c = kivContainerCreate(0, __FILE__, __LINE__);
    // One object for most of the value types, at indices 0 to 8. The pointer at index 6 is
    // declared but left unset, so its record is in the stream as well.
    const uint32_t oids[] = {0x10000, 0x20001, 0x40002, 0x60003, 0x70004, 0x80005, 0x90006, 0xA0007, 0xB0008};
    for (uint32_t oid : oids)
        kivContainerDeclare(c, oid);
    kivContainerSet(c, 0x10000, 5);
    kivContainerSet(c, 0x20001, 6);
    kivContainerSet(c, 0x40002, 7);
    kivContainerBinarySet(c, 0x60003, "bin", 3);
    kivContainerSetString(c, 0x70004, "text");
    kivContainerSetDouble(c, 0x80005, 3.5);
    kivContainerSetUint64(c, 0xA0007, 1ull << 40);
    KIV_CONTAINER *nested = single(0x70000);
    kivContainerSetString(nested, 0x70000, "inner");
    // The array owns nested from here on, so releasing c at the end covers both.
    kivContainerArrayAdd(c, 0xB0008, nested);
    Bytes good = stream(c);
    ASSERT_FALSE(good.empty());

    // A prefix can never pass: the header still tells the full length, or is itself cut off. Cut 0
    // also covers the empty input.
    for (size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_EQ(decode(Bytes(good.begin(), good.begin() + long(cut))), nullptr) << cut;
    for (size_t at = 0; at < good.size(); ++at) {
        // All bits, the top bit and the lowest bit of each byte in turn. A flip inside a value
        // still leaves a valid stream, so the outcome is not checked; what counts is that decoding
        // stays within its input and that any container it returns can be destroyed normally.
        for (uint8_t flip : {uint8_t(0xFF), uint8_t(0x80), uint8_t(0x01)}) {
            Bytes bad = good;
            bad[at] ^= flip;
            KIV_CONTAINER *maybe = decode(bad);
            if (maybe) release(maybe);
        }
    }
    release(c);
}

TEST_F(ContainerStream, NestingIsBounded) {
    // Wraps an empty container in the given number of one-element arrays, from the inside out.
    // Each level adds 32 bytes: 24 for header, type, oid and count, 4 for the element's length and
    // 4 for the end marker. Twenty levels make 16 + 20 * 32 = 656 bytes.
    auto nestedStream = [](int levels) {
        Bytes s = hex("05000000 00000000 10000000 FFFFFFFF");
        for (int i = 0; i < levels; ++i) {
            Bytes outer = hex("05000000 01000000 00000000 0000000B 000B0000 00000001");
            uint32_t inner = uint32_t(s.size());
            // The element length is big-endian: for the innermost stream of 16 bytes it is 00 00
            // 00 10.
            for (int b = 3; b >= 0; --b)
                outer.push_back(uint8_t(inner >> (8 * b)));
            outer.insert(outer.end(), s.begin(), s.end());
            for (int b = 0; b < 4; ++b)
                outer.push_back(0xFF);
            uint32_t total = uint32_t(outer.size());
            // The total is known only once the level is complete, so the zero word at offset 8 is
            // filled in last, in little-endian order: 48 bytes give 30 00 00 00.
            for (int b = 0; b < 4; ++b)
                outer[8 + b] = uint8_t(total >> (8 * b));
            s = outer;
        }
        return s;
    };
    KIV_CONTAINER *ok = decode(nestedStream(20));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(stream(ok), nestedStream(20));
    EXPECT_EQ(kivContainerDestroy(ok, __FILE__, __LINE__), 1);
    // The deep stream is well formed at each level, so its depth is the only ground for refusal.
    // The test fixes no exact limit, just that 20 levels are accepted and 200 are not.
    EXPECT_EQ(decode(nestedStream(200)), nullptr);
}

// ---- List streams ----------------------------------------------------------

namespace {

// A list of one-object containers, one per value and in the same order. The list owns them once
// appended, so destroying the list is all the caller has to do.
KIV_LIST *listOf(const std::vector<uint32_t> &values) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (uint32_t v : values) {
        KIV_CONTAINER *c = single(0x10000);
        kivContainerSet(c, 0x10000, v);
        kivListAppend(list, c);
    }
    return list;
}

// The values in list order, read under the list's lock with a cursor that starts as null for the
// head. A list that cannot be locked gives an empty vector, the same as a list with no items, so
// tests that must tell the two apart check the pointer themselves.
std::vector<uint32_t> valuesOf(KIV_LIST *list) {
    std::vector<uint32_t> out;
    if (!kivListLock(list)) return out;
    KIV_NODE *cursor = nullptr;
    while (void *item = kivListNext(list, &cursor))
        out.push_back(
            kivContainerInternalGetUint(static_cast<KIV_CONTAINER *>(item), 0x10000, __FILE__, __LINE__));
    kivListUnlock(list);
    return out;
}

} // namespace

TEST_F(ContainerStream, ListStreams) {
    KIV_LIST *list = listOf({1, 2});
    uint32_t length = 0;
    uint8_t *bytes = kivContainerListStreamCreate(list, &length, __FILE__, __LINE__);
    // A list stream has no header, count or end marker of its own: each record is a little-endian
    // length, here 20000000 for 32 bytes, followed by the container's stream. Two records make 2 *
    // 36 = 72 bytes.
    const Bytes golden =
        hex("20000000 05000000 01000000 20000000 00000001 00010000 00000004 00000001 FFFFFFFF"
            "20000000 05000000 01000000 20000000 00000001 00010000 00000004 00000002 FFFFFFFF");
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(Bytes(bytes, bytes + length), golden);
    kivContainerStreamFree(bytes);

    KIV_LIST *loaded = kivContainerListCreate(__FILE__, __LINE__);
    // The two numbers after the length choose how the records go in: the first clears the list
    // beforehand when it is 1, the second adds at the tail when it is 1 and at the head when it is
    // 0. The three loads here build on one another, so their order matters.
    EXPECT_EQ(
        kivContainerListStreamLoad(loaded, golden.data(), uint32_t(golden.size()), 0, 1, __FILE__, __LINE__),
        1);
    EXPECT_EQ(valuesOf(loaded), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(
        kivContainerListStreamLoad(loaded, golden.data(), uint32_t(golden.size()), 0, 0, __FILE__, __LINE__),
        1);
    EXPECT_EQ(valuesOf(loaded), (std::vector<uint32_t>{2, 1, 1, 2})) << "at the head: reversed";
    EXPECT_EQ(
        kivContainerListStreamLoad(loaded, golden.data(), uint32_t(golden.size()), 1, 1, __FILE__, __LINE__),
        1);
    EXPECT_EQ(valuesOf(loaded), (std::vector<uint32_t>{1, 2})) << "cleared first";

    // A damaged second record: the first stays, the walk stops, the result is still 1.
    Bytes damaged = golden;
    // The first record takes 4 + 32 = 36 bytes and the second one's length word another 4, so its
    // version word starts at offset 40. The length word stays intact, so it is the stream behind
    // it that gets refused.
    damaged[32 + 4 + 4] = 0x09; // the second stream's version word
    takeReports();
    EXPECT_EQ(
        kivContainerListStreamLoad(loaded, damaged.data(), uint32_t(damaged.size()), 1, 1, __FILE__, 77), 1);
    EXPECT_EQ(valuesOf(loaded), (std::vector<uint32_t>{1}));
    EXPECT_TRUE(
        kivtest::reportStartsWith(takeReports(), "BAD STREAM in kivContainerListStreamLoad() ListSize: 1"));
    // Three bytes fewer leave the second record shorter than its length word says. It is dropped
    // in the same way as a damaged one, and the first record still loads with a result of 1.
    Bytes cut(golden.begin(), golden.end() - 3);
    EXPECT_EQ(kivContainerListStreamLoad(loaded, cut.data(), uint32_t(cut.size()), 1, 1, __FILE__, __LINE__),
              1);
    EXPECT_EQ(valuesOf(loaded), (std::vector<uint32_t>{1}));

    EXPECT_EQ(kivContainerListStreamLoad(nullptr, golden.data(), 4, 0, 1, __FILE__, __LINE__), 0);
    EXPECT_EQ(kivContainerListStreamLoad(loaded, nullptr, 4, 0, 1, __FILE__, __LINE__), 0);
    KIV_LIST *empty = kivContainerListCreate(__FILE__, __LINE__);
    EXPECT_EQ(kivContainerListStreamCreate(empty, &length, __FILE__, __LINE__), nullptr);
    // length held 72 from the call above, so this shows that an empty list sets it to 0 as well as
    // returning null.
    EXPECT_EQ(length, 0u);
    for (KIV_LIST *l : {list, loaded, empty})
        kivContainerListDestroy(l, __FILE__, __LINE__);
}

// A list source gives the bytes of the list's stream, whatever the pieces
// asked for, again after a rewind, and as the value of a container streamed
// with it the bytes of that container holding the list as a table.
TEST_F(ContainerStream, ListSourcesGiveTheListStream) {
    KIV_LIST *list = listOf({7, 8});
    KIV_CONTAINER *big = kivContainerCreate(0, __FILE__, __LINE__);
    kivContainerDeclare(big, 0x60000);
    kivContainerDeclare(big, 0x10001);
    const std::string bytes(150000, 'b'); // more than one piece of the sourced stream
    kivContainerBinarySet(big, 0x60000, bytes.data(), uint32_t(bytes.size()));
    kivContainerSet(big, 0x10001, 9);
    kivListAppend(list, big);
    KIV_CONTAINER *inner = single(0x70000);
    kivContainerSetString(inner, 0x70000, "inside");
    KIV_CONTAINER *nesting = single(0x60000);
    // The nested container is stored as its stream, not by reference: inner is released a few
    // lines below, before anything here is streamed.
    kivContainerBinarySetCon(nesting, 0x60000, inner);
    kivListAppend(list, nesting);
    release(inner);

    uint32_t length = 0;
    uint8_t *whole = kivContainerListStreamCreate(list, &length, __FILE__, __LINE__);
    ASSERT_NE(whole, nullptr);
    const Bytes golden(whole, whole + length);
    kivContainerStreamFree(whole);

    uint32_t sourced = 0;
    KIV_LIST_SOURCE *source = kivContainerListSourceCreate(list, &sourced);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(sourced, golden.size());
    // From one byte at a time up to a buffer larger than the whole stream. Because each round
    // starts with a rewind, it also shows that a source can be read again after it was used up.
    for (const uint32_t capacity : {1u, 7u, 65536u, 1u << 20}) {
        kivContainerListSourceRewind(source);
        EXPECT_EQ(drained(source, capacity, sourced), golden) << "capacity " << capacity;
        std::vector<uint8_t> buffer(capacity);
        EXPECT_EQ(kivContainerListSourceGive(source, buffer.data(), capacity), 0u) << "after its end";
    }

    // One container really holds the list as a table; the other holds nothing and gets the same
    // bytes from the source while it is streamed. Both must give identical streams.
    KIV_CONTAINER *tabled = single(0x60000), *streamed = single(0x60000);
    kivContainerBinaryTableSet(tabled, 0x60000, list);
    kivContainerListSourceRewind(source);
    Pieces pieces;
    EXPECT_EQ(pieces.writeSourced(streamed, 0x60000, sourced, kivContainerListSourceGive, source), 1);
    EXPECT_EQ(pieces.joined(), stream(tabled));

    // A list changed since the count (a record shorter, one more): the
    // source ends with 0 short of the length it told.
    kivContainerListSourceRewind(source);
    inner = single(0x70000);
    kivContainerSetString(inner, 0x70000, "more");
    kivListAppend(list, inner);
    // The list holds this very container, not a copy, so changing it here changes a record that
    // was already counted.
    kivContainerBinarySet(big, 0x60000, "shorter", 7);
    std::vector<uint8_t> all(sourced);
    uint32_t total = 0;
    while (const uint32_t got = kivContainerListSourceGive(source, all.data() + total, 4096))
        total += got;
    EXPECT_LT(total, sourced) << "a changed list never gives a whole stream";
    kivContainerListSourceFree(source);

    KIV_LIST *empty = kivContainerListCreate(__FILE__, __LINE__);
    // Nothing to give means no source at all, so callers have to be ready for a null result with
    // length 0 and cannot take it for a failure by itself.
    EXPECT_EQ(kivContainerListSourceCreate(empty, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(kivContainerListSourceCreate(nullptr, &length), nullptr);
    for (KIV_LIST *l : {list, empty})
        kivContainerListDestroy(l, __FILE__, __LINE__);
    for (KIV_CONTAINER *c : {tabled, streamed})
        release(c);
}

// A list source gives each record as its own stream after its length word,
// for the record shapes a sync batch carries, whatever the pieces asked for:
// records that fill a piece exactly, miss it by a byte, or span several.
TEST_F(ContainerStream, ListSourcesGiveEachRecordAsItsOwnStream) {
    // A record with nine objects of mixed types. Indices 0, 1 and 8 are declared but never set, so
    // records for unset objects are covered too; the relative name is stored as a binary value
    // with its NUL, hence the length plus one.
    auto syncFile = [](const char *relative, uint64_t size) {
        KIV_CONTAINER *c = kivContainerCreate(0, __FILE__, __LINE__);
        for (uint32_t oid :
             {0x70000u, 0x70001u, 0x60002u, 0x10003u, 0xA0004u, 0x10005u, 0x70006u, 0x70007u, 0x10008u})
            kivContainerDeclare(c, oid);
        kivContainerBinarySet(c, 0x60002, relative, uint32_t(strlen(relative) + 1));
        kivContainerSet(c, 0x10003, 1700000000);
        kivContainerSetUint64(c, 0xA0004, size);
        kivContainerSet(c, 0x10005, 0x40);
        kivContainerSetString(c, 0x70006, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
        kivContainerSetString(c, 0x70007, "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
        return c;
    };
    struct Shape {
        const char *name;
        std::function<KIV_CONTAINER *()> make;
    };
    const Shape shapes[] = {
        {"sync file", [&] { return syncFile("shot_001/frame.00001.exr", 4096); }},
        {"nothing set", [] { return single(0x70000); }},
        {"empty array",
         [] {
             KIV_CONTAINER *c = single(0xB0000);
             kivContainerDeclare(c, 0x10001);
             kivContainerSet(c, 0x10001, 5);
             return c;
         }},
        {"array of records",
         [&] {
             KIV_CONTAINER *c = single(0xB0000);
             kivContainerArrayAdd(c, 0xB0000, syncFile("a", 1));
             kivContainerArrayAdd(c, 0xB0000, single(0x60000));
             return c;
         }},
        {"list as a binary table",
         [&] {
             KIV_CONTAINER *c = single(0x60000);
             // The inner list is destroyed before the container is streamed, so the table must
             // have been copied into the container as bytes.
             KIV_LIST *inner = kivContainerListCreate(__FILE__, __LINE__);
             kivListAppend(inner, syncFile("b", 2));
             kivContainerBinaryTableSet(c, 0x60000, inner);
             kivContainerListDestroy(inner, __FILE__, __LINE__);
             return c;
         }},
        {"binary longer than a piece",
         [] {
             KIV_CONTAINER *c = single(0x60000);
             const std::string bytes(70000, 'x');
             kivContainerBinarySet(c, 0x60000, bytes.data(), uint32_t(bytes.size()));
             return c;
         }},
    };
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    Bytes expected;
    std::vector<size_t> ends; // where each record's bytes end
    // Two rounds put each shape after another one, including the first after the last, so a source
    // that carried something over from the record before would show it.
    for (int round = 0; round < 2; ++round)
        for (const Shape &shape : shapes) {
            KIV_CONTAINER *c = shape.make();
            // The expected bytes come from streaming each container alone, before it joins the
            // list, and so do not depend on the list code being tested.
            const Bytes own = stream(c);
            ASSERT_FALSE(own.empty()) << shape.name;
            const uint32_t length = uint32_t(own.size());
            for (int i = 0; i < 4; ++i)
                expected.push_back(uint8_t(length >> (8 * i)));
            expected.insert(expected.end(), own.begin(), own.end());
            ends.push_back(expected.size());
            kivListAppend(list, c);
        }
    // The first record exactly, a byte short of it and a byte over, a piece
    // ending inside the second record's length word, small and large pieces.
    const uint32_t first = uint32_t(ends[0]);
    const std::vector<uint32_t> capacities = {1,         3,         7,    first - 1, first,
                                              first + 1, first + 2, 4096, 65536,     1u << 20};
    uint32_t sourced = 0;
    KIV_LIST_SOURCE *source = kivContainerListSourceCreate(list, &sourced);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(sourced, expected.size());
    for (const uint32_t capacity : capacities) {
        kivContainerListSourceRewind(source);
        const Bytes given = drained(source, capacity, sourced);
        // Has to stop the test when it fails: the comparisons below step through given by the
        // expected offsets and would run past its end if it were shorter.
        ASSERT_EQ(given.size(), expected.size()) << "capacity " << capacity;
        // Compares record by record so that a failure names the shape. begin takes the end of the
        // record just checked before the index moves on; with six shapes, record 7 is shape 1 of
        // the second round.
        for (size_t record = 0, begin = 0; record < ends.size(); begin = ends[record++])
            EXPECT_TRUE(
                std::equal(expected.begin() + begin, expected.begin() + ends[record], given.begin() + begin))
                << shapes[record % std::size(shapes)].name << ", capacity " << capacity;
        std::vector<uint8_t> buffer(capacity);
        EXPECT_EQ(kivContainerListSourceGive(source, buffer.data(), capacity), 0u) << "after its end";
    }
    kivContainerListSourceFree(source);
    kivContainerListDestroy(list, __FILE__, __LINE__);
}

TEST_F(ContainerStream, EmbeddedContainersAndLists) {
    KIV_CONTAINER *outer = kivContainerCreate(0, __FILE__, __LINE__);
    kivContainerDeclare(outer, 0x60000);
    kivContainerDeclare(outer, 0x60001);
    KIV_CONTAINER *inner = single(0x70000);
    kivContainerSetString(inner, 0x70000, "inside");
    EXPECT_EQ(kivContainerBinarySetCon(outer, 0x60000, inner), 1);
    EXPECT_EQ(kivContainerIsFlagSet(outer, 0x60000, 0x800), 1);
    // Gives a new container decoded from the stored bytes, which the caller releases apart from
    // inner and outer. The table call further down likewise returns a list of its own.
    KIV_CONTAINER *back = kivContainerBinaryGetCon(outer, 0x60000);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(kivContainerInternalGetStr(back, 0x70000, __FILE__, __LINE__), "inside");
    EXPECT_EQ(kivContainerBinaryGetCon(outer, 0x60001), nullptr) << "empty value";
    EXPECT_EQ(kivContainerBinarySetCon(outer, 0x60001, nullptr), 0);

    KIV_LIST *list = listOf({4, 5, 6});
    kivContainerBinaryTableSet(outer, 0x60001, list);
    EXPECT_EQ(kivContainerIsFlagSet(outer, 0x60001, 0x1000), 1);
    KIV_LIST *table = kivContainerBinaryTableGet(outer, 0x60001);
    EXPECT_EQ(valuesOf(table), (std::vector<uint32_t>{4, 5, 6}));
    KIV_LIST *none = kivContainerListCreate(__FILE__, __LINE__);
    kivContainerBinaryTableSet(outer, 0x60001, none);
    EXPECT_EQ(kivContainerIsSet(outer, 0x60001), 0) << "an empty list clears the object";
    EXPECT_EQ(kivContainerBinaryTableGet(outer, 0x60001), nullptr);

    for (KIV_LIST *l : {list, table, none})
        kivContainerListDestroy(l, __FILE__, __LINE__);
    for (KIV_CONTAINER *c : {outer, inner, back})
        release(c);
}

// ---- Record files ----------------------------------------------------------

TEST_F(ContainerStream, RecordFilesAreReplacedWhole) {
    // Each test works in its own temporary folder, so the listing below shows exactly what a save
    // left behind.
    kivtest::TempDir dir;
    const std::string path = dir.file("settings.dat");
    KIV_CONTAINER *c = single(0x70000);
    kivContainerSetString(c, 0x70000, "first");
    ASSERT_EQ(kivContainerFileSave(c, path.c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read and write the file, whatever else the folder allows.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file is the bare stream with nothing around it, which is why one extra byte is enough
    // for the load below to be refused.
    EXPECT_EQ(kivtest::readFile(path),
              std::string(reinterpret_cast<const char *>(stream(c).data()), stream(c).size()));

    KIV_CONTAINER *loaded = kivContainerFileLoad(path.c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(kivContainerInternalGetStr(loaded, 0x70000, __FILE__, __LINE__), "first");

    // A save that cannot stream its container leaves the old file as it was.
    KIV_CONTAINER *dead = single(0x70000);
    release(dead);
    const std::string before = kivtest::readFile(path);
    EXPECT_EQ(kivContainerFileSave(dead, path.c_str()), 0);
    EXPECT_EQ(kivtest::readFile(path), before);
    EXPECT_EQ(kivtest::folderNames(dir.path()), std::vector<std::string>{"settings.dat"})
        << "no temporary file left";
    // Saving does not create a missing folder; it fails with 0.
    EXPECT_EQ(kivContainerFileSave(c, dir.file("missing/settings.dat").c_str()), 0);

    // Loads refuse anything but exactly one stream.
    kivtest::writeFile(dir.file("extra.dat"), before + "x");
    EXPECT_EQ(kivContainerFileLoad(dir.file("extra.dat").c_str()), nullptr);
    kivtest::writeFile(dir.file("empty.dat"), "");
    EXPECT_EQ(kivContainerFileLoad(dir.file("empty.dat").c_str()), nullptr);
    EXPECT_EQ(kivContainerFileLoad(dir.file("absent.dat").c_str()), nullptr);
    EXPECT_EQ(kivContainerFileLoad(dir.path().c_str()), nullptr) << "a folder";
    EXPECT_EQ(kivContainerFileLoad(nullptr), nullptr);
    release(c);
    release(loaded);
}

TEST_F(ContainerStream, ListFiles) {
    kivtest::TempDir dir;
    const std::string path = dir.file("queue.dat");
    KIV_LIST *list = listOf({7, 8, 9});
    ASSERT_EQ(kivContainerListFileSave(list, path.c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Each record: its length little-endian, then the stream; nothing before, between or after.
    const Bytes golden =
        hex("20000000 05000000 01000000 20000000 00000001 00010000 00000004 00000007 FFFFFFFF"
            "20000000 05000000 01000000 20000000 00000001 00010000 00000004 00000008 FFFFFFFF"
            "20000000 05000000 01000000 20000000 00000001 00010000 00000004 00000009 FFFFFFFF");
    EXPECT_EQ(kivtest::readFile(path), std::string(golden.begin(), golden.end()));
    KIV_LIST *loaded = kivContainerListFileLoad(path.c_str());
    EXPECT_EQ(valuesOf(loaded), (std::vector<uint32_t>{7, 8, 9}));
    kivContainerListDestroy(loaded, __FILE__, __LINE__);
    // Saving to a null path counts as done and returns 1, whereas a null list with a real path
    // returns 0 and leaves the file alone.
    EXPECT_EQ(kivContainerListFileSave(list, nullptr), 1);
    EXPECT_EQ(kivContainerListFileSave(nullptr, path.c_str()), 0);
    KIV_LIST *again = kivContainerListFileLoad(path.c_str());
    EXPECT_EQ(valuesOf(again).size(), 3u) << "a null list writes nothing";
    kivContainerListDestroy(again, __FILE__, __LINE__);

    const std::string good = kivtest::readFile(path);
    struct Case {
        const char *name;
        std::string content;
        bool loads;
        size_t count;
    };
    std::string damaged = good;
    // Same layout as the list stream in memory: the second record starts at 36, and its version
    // word comes after the four length bytes.
    damaged[36 + 4] = 0x04; // the second record's version word
    // Stricter than loading a list stream from memory, which keeps the records before the damage
    // and returns 1: here a single bad record or a stray byte at the end gives no list at all. An
    // empty file is no error and loads as an empty list, so callers must tell a null result from a
    // list without items. The "\x10\x00" piece is given its length of 2, as the string would
    // otherwise end at its NUL.
    const Case cases[] = {
        {"empty file", "", true, 0},
        {"one damaged record fails the file", damaged, false, 0},
        {"a record cut short fails the file", good.substr(0, good.size() - 2), false, 0},
        {"a trailing partial length fails the file", good + std::string("\x10\x00", 2), false, 0},
        {"a zero-length record fails the file", good + std::string(4, '\0'), false, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        kivtest::writeFile(path, k.content);
        KIV_LIST *result = kivContainerListFileLoad(path.c_str());
        EXPECT_EQ(result != nullptr, k.loads);
        if (result) {
            EXPECT_EQ(valuesOf(result).size(), k.count);
        }
        // result is null in the failing cases, so this call has to accept null.
        kivContainerListDestroy(result, __FILE__, __LINE__);
    }
    EXPECT_EQ(kivContainerListFileLoad(dir.file("absent.dat").c_str()), nullptr);
    EXPECT_EQ(kivContainerListFileLoad(dir.path().c_str()), nullptr) << "cannot be read whole";
    EXPECT_EQ(kivContainerListFileLoad(nullptr), nullptr);
    kivContainerListDestroy(list, __FILE__, __LINE__);
}

TEST_F(ContainerStream, LongNamesSaveAndKilledSavesAreCleanedUp) {
    kivtest::TempDir dir;
    // 255 bytes is the longest file name that common file systems take. A temporary file named by
    // adding something to this name could not be created, so saving has to name it in another way.
    const std::string name(255, 'r');
    const std::string path = dir.file(name);
    KIV_CONTAINER *c = single(0x70000);
    kivContainerSetString(c, 0x70000, "long");
    KIV_LIST *list = listOf({1, 2});
    // Both kinds of file go through the same steps. The functions capture c, list and path by
    // reference, so these must stay alive until the loop is done.
    struct Case {
        const char *what;
        std::function<int()> save;
        std::function<bool()> loads;
    };
    const Case cases[] = {
        {"record file", [&] { return kivContainerFileSave(c, path.c_str()); },
         [&] {
             KIV_CONTAINER *loaded = kivContainerFileLoad(path.c_str());
             bool same = loaded && std::string(kivContainerInternalGetStr(loaded, 0x70000, __FILE__,
                                                                          __LINE__)) == "long";
             if (loaded) release(loaded);
             return same;
         }},
        {"list file", [&] { return kivContainerListFileSave(list, path.c_str()); },
         [&] {
             KIV_LIST *loaded = kivContainerListFileLoad(path.c_str());
             bool same = valuesOf(loaded) == std::vector<uint32_t>{1, 2};
             kivContainerListDestroy(loaded, __FILE__, __LINE__);
             return same;
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(k.save(), 1);
        EXPECT_TRUE(k.loads());
        // A save killed half-way leaves its temporary file; the next save removes it.
        ASSERT_TRUE(kivtest::killedReplace(path));
        // The target and the leftover temporary file. Checking for two makes sure there is
        // something to clean up, or the check after the next save would prove nothing.
        EXPECT_EQ(kivtest::folderNames(dir.path()).size(), 2u);
        ASSERT_EQ(k.save(), 1);
        EXPECT_TRUE(k.loads());
        EXPECT_EQ(kivtest::folderNames(dir.path()), std::vector<std::string>{name});
    }
    kivContainerListDestroy(list, __FILE__, __LINE__);
    release(c);
}
