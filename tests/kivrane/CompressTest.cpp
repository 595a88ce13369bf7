/*
 * Packs and unpacks buffers and checks the results against each other, against zlib's own
 * functions and against a stream written by hand. Most cases go through call(), which copies the
 * heap result into a vector, gives the block back and, on a null result, expects the length to
 * have been set to zero. Its plain result then serves as the yardstick for the shared buffer and
 * the reusable compressor. The final test bounds the output size and looks at the capacity of the
 * output vector as well as its length.
 */
#include "KivraneCompress.h"
#include "KivraneMemory.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytesOf(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The standard fixes the sequence mt19937 gives for a seed, so a seed names the same bytes on
// every run. Each byte is the low eight bits of one 32-bit draw.
std::vector<uint8_t> randomBytes(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> out(size);
    for (auto &b : out)
        b = uint8_t(gen());
    return out;
}

// Runs kivCompress or kivDecompress and takes the heap result over.
std::vector<uint8_t> call(bool compress, int type, const std::vector<uint8_t> &in, bool *ok = nullptr) {
    // Starts at a value no failure may leave behind, so the zero expected below must have been
    // written by the callee.
    uint32_t outLength = 12345;
    uint8_t *out = compress ? kivCompress(type, in.data(), uint32_t(in.size()), &outLength)
                            : kivDecompress(type, in.data(), uint32_t(in.size()), &outLength);
    // Reported before the early return, so a caller sees failure as false and can tell it from a
    // success whose result is empty.
    if (ok) *ok = out != nullptr;
    if (!out) {
        EXPECT_EQ(outLength, 0u);
        return {};
    }
    // The bytes have to be copied out before the block is freed on the next line.
    std::vector<uint8_t> result(out, out + outLength);
    EXPECT_EQ(kivMemoryFree(out, __FILE__, __LINE__), 1);
    return result;
}

} // namespace

// PPMD and LZW have names although FailuresGiveNullAndZeroLength expects no codec for them, so a
// name does not mean that a type can be used.
TEST(Compress, AlgorithmNames) {
    const std::pair<int, const char *> cases[] = {
        {KIV_COMPRESS_DEFLATE, "deflate"},
        {KIV_COMPRESS_PPMD, "ppmd"},
        {KIV_COMPRESS_BZIP2, "bzip2"},
        {KIV_COMPRESS_LZW, "lzw"},
        {KIV_COMPRESS_ZLIB, "zlib"},
        {5, "???"},
        {-1, "???"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(kivCompressAlgorithmName(c.first), c.second) << c.first;
}

TEST(Compress, RoundTripsEveryAvailableAlgorithm) {
    // One lap of 97 frames is 10 * 8 + 87 * 9 = 863 bytes. 20000 frames make 206 laps and 18
    // frames more, 177930 bytes in all.
    std::string repeated;
    for (int i = 0; i < 20000; ++i)
        repeated += "frame " + std::to_string(i % 97) + ";";
    const std::vector<std::vector<uint8_t>> inputs = {
        bytesOf("x"),
        bytesOf(repeated),      // compresses well, inflates past one output chunk
        randomBytes(300000, 7), // incompressible, several chunks each way
    };
    for (int type : {KIV_COMPRESS_ZLIB, KIV_COMPRESS_DEFLATE, KIV_COMPRESS_BZIP2}) {
        for (const auto &input : inputs) {
            bool ok = false;
            std::vector<uint8_t> packed = call(true, type, input, &ok);
            // A failed pack ends the test here, since unpacking its empty result would say nothing
            // about the round trip.
            ASSERT_TRUE(ok) << kivCompressAlgorithmName(type) << " " << input.size();
            EXPECT_EQ(call(false, type, packed), input)
                << kivCompressAlgorithmName(type) << " " << input.size();
        }
    }
}

TEST(Compress, ZlibIsAnRfc1950Stream) {
    const std::vector<uint8_t> input = bytesOf("render farm job record, render farm job record");
    std::vector<uint8_t> packed = call(true, KIV_COMPRESS_ZLIB, input);
    // Two header bytes and four checksum bytes are the least the indexing below needs; a shorter
    // result must stop the test before it.
    ASSERT_GE(packed.size(), 6u);
    EXPECT_EQ(packed[0] & 0x0F, 8) << "method deflate";
    // The two header bytes, read big-endian, must be a multiple of 31: 78 9C, for instance, is
    // 30876 = 31 * 996.
    EXPECT_EQ((packed[0] * 256 + packed[1]) % 31, 0) << "header check bits";
    EXPECT_EQ(packed[1] & 0x20, 0) << "no preset dictionary";
    // The inner call with a null buffer returns Adler-32's start value, 1, which the outer call
    // continues from.
    uint32_t adler = uint32_t(adler32(adler32(0, nullptr, 0), input.data(), uInt(input.size())));
    const uint8_t *tail = &packed[packed.size() - 4];
    // The checksum is stored most significant byte first. The shifts bind tighter than the ors, so
    // no further brackets are needed.
    EXPECT_EQ(uint32_t(tail[0]) << 24 | uint32_t(tail[1]) << 16 | uint32_t(tail[2]) << 8 | tail[3], adler);

    // Any zlib reader takes it.
    std::vector<uint8_t> back(input.size());
    // Goes in as the room available and comes back as the bytes written. The room is exactly the
    // input's size, so a stream that inflated to more would fail.
    uLongf backLength = uLongf(back.size());
    ASSERT_EQ(uncompress(back.data(), &backLength, packed.data(), uLong(packed.size())), Z_OK);
    EXPECT_EQ(back, input);

    // Raw deflate carries no header, so it does not read as a zlib stream.
    std::vector<uint8_t> raw = call(true, KIV_COMPRESS_DEFLATE, input);
    EXPECT_NE(raw.size(), packed.size());
    // Starts true, so the false expected below must come from the call.
    bool ok = true;
    call(false, KIV_COMPRESS_ZLIB, raw, &ok);
    EXPECT_FALSE(ok);
}

// The stored block is 01 (final, stored), the length 03 00 and its complement FC FF, both
// little-endian, then the letters. The checksum's low half is 1 + 97 + 98 + 99 = 295 = 0x0127, and
// its high half sums the running values 98 + 196 + 295 = 589 = 0x024D.
TEST(Compress, ReadsAHandWrittenZlibStream) {
    // Header 78 01, one final stored block of 3 bytes "abc", Adler-32 0x024D0127.
    const std::vector<uint8_t> stream = {0x78, 0x01, 0x01, 0x03, 0x00, 0xFC, 0xFF,
                                         'a',  'b',  'c',  0x02, 0x4D, 0x01, 0x27};
    EXPECT_EQ(call(false, KIV_COMPRESS_ZLIB, stream), bytesOf("abc"));
    // The same stored block alone is raw deflate data.
    const std::vector<uint8_t> raw(stream.begin() + 2, stream.end() - 4);
    EXPECT_EQ(call(false, KIV_COMPRESS_DEFLATE, raw), bytesOf("abc"));
}

TEST(Compress, FailuresGiveNullAndZeroLength) {
    const std::vector<uint8_t> input = bytesOf("some data to pack");
    std::vector<uint8_t> packed = call(true, KIV_COMPRESS_ZLIB, input);
    // Five bytes are the four of the checksum and one of the deflate data, so the data itself is
    // cut short too.
    std::vector<uint8_t> truncated(packed.begin(), packed.end() - 5);
    std::vector<uint8_t> badChecksum = packed;
    // The deflate data stays whole, so it is the checksum comparison that has to reject this
    // stream.
    badChecksum.back() ^= 0xFF;
    std::vector<uint8_t> bzPacked = call(true, KIV_COMPRESS_BZIP2, input);
    std::vector<uint8_t> bzTruncated(bzPacked.begin(), bzPacked.begin() + bzPacked.size() / 2);

    struct Case {
        const char *name;
        bool compress;
        int type;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"ppmd has no codec", true, KIV_COMPRESS_PPMD, input},
        {"lzw has no codec", true, KIV_COMPRESS_LZW, input},
        {"unknown type", true, 9, input},
        {"unknown type inflate", false, 9, packed},
        {"truncated zlib", false, KIV_COMPRESS_ZLIB, truncated},
        {"zlib checksum", false, KIV_COMPRESS_ZLIB, badChecksum},
        {"not zlib at all", false, KIV_COMPRESS_ZLIB, input},
        {"truncated bzip2", false, KIV_COMPRESS_BZIP2, bzTruncated},
        {"not bzip2", false, KIV_COMPRESS_BZIP2, input},
    };
    for (const Case &c : cases) {
        bool ok = true;
        call(c.compress, c.type, c.data, &ok);
        EXPECT_FALSE(ok) << c.name;
        // The && leaves the unpacking cases out: kivCompressShared has no unpacking side, and for
        // those the expression is false without a call.
        EXPECT_FALSE(c.compress && kivCompressShared(c.type, c.data.data(), uint32_t(c.data.size())))
            << c.name;
    }

    uint32_t outLength = 99;
    // An empty input is refused here, while kivZlibCompressor takes an empty vector in
    // AStreamMadeToFitIsTheSameStreamInABlockOfItsSize. Code that moves from one to the other must
    // mind the difference.
    EXPECT_EQ(kivCompress(KIV_COMPRESS_ZLIB, input.data(), 0, &outLength), nullptr);
    EXPECT_EQ(outLength, 0u);
    outLength = 99;
    EXPECT_EQ(kivDecompress(KIV_COMPRESS_ZLIB, nullptr, 10, &outLength), nullptr);
    EXPECT_EQ(outLength, 0u);
    // With nowhere to report the length, the call must refuse and not write through the null
    // pointer.
    EXPECT_EQ(kivCompress(KIV_COMPRESS_ZLIB, input.data(), uint32_t(input.size()), nullptr), nullptr);
    EXPECT_FALSE(kivCompressShared(KIV_COMPRESS_ZLIB, nullptr, 4));
    EXPECT_FALSE(kivCompressShared(KIV_COMPRESS_ZLIB, input.data(), 0));
}

TEST(Compress, SharedBufferHoldsTheSameBytes) {
    const std::vector<uint8_t> input = bytesOf("shared shared shared shared");
    std::vector<uint8_t> packed = call(true, KIV_COMPRESS_ZLIB, input);
    std::shared_ptr<kivBuffer> shared =
        kivCompressShared(KIV_COMPRESS_ZLIB, input.data(), uint32_t(input.size()));
    // Asserted because the lines below dereference the pointer.
    ASSERT_TRUE(shared);
    ASSERT_EQ(shared->size(), packed.size());
    EXPECT_EQ(std::vector<uint8_t>(shared->data(), shared->data() + shared->size()), packed);
}

TEST(Compress, AReusedZlibCompressorGivesTheSameBytesForEveryBuffer) {
    const std::vector<uint8_t> noise = randomBytes(70000, 3);
    // Large, tiny, incompressible and repetitive in turn, so state from one
    // buffer would show in the next.
    const std::vector<std::vector<uint8_t>> inputs = {std::vector<uint8_t>(300000, 'r'), bytesOf("x"), noise,
                                                      bytesOf("shared shared shared shared")};
    // One compressor and one output vector serve all the inputs, so leftovers of either would show
    // as a difference from the fresh kivCompress result.
    kivZlibCompressor compressor;
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t> &input : inputs) {
        ASSERT_TRUE(compressor.compress(input.data(), uint32_t(input.size()), out));
        EXPECT_EQ(out, call(true, KIV_COMPRESS_ZLIB, input)) << input.size();
    }
    // The vector still holds the last stream here, so finding it empty shows that a refused call
    // clears it.
    EXPECT_FALSE(compressor.compress(nullptr, 4, out));
    EXPECT_TRUE(out.empty());
}

// A stream made to fit is the same stream, held in a block of its own size
// (not in one as large as the most the input could take).
TEST(Compress, AStreamMadeToFitIsTheSameStreamInABlockOfItsSize) {
    const std::vector<uint8_t> noise = randomBytes(70000, 5);
    // The empty vector may have a null data pointer. With length zero that must still give a
    // stream, while null with length 4 is refused below.
    const std::vector<std::vector<uint8_t>> inputs = {std::vector<uint8_t>(300000, 'r'), bytesOf("x"), noise,
                                                      std::vector<uint8_t>()};
    for (int level : {kivZlibCompressor::kDefaultLevel, kivZlibCompressor::kFastestLevel}) {
        // Two compressors of the same level see the same inputs in the same order, so the fitted
        // and the plain stream can be compared byte for byte.
        kivZlibCompressor compressor(level), reference(level);
        for (const std::vector<uint8_t> &input : inputs) {
            std::vector<uint8_t> fitted(5, 0xEE), expected; // what `fitted` held is replaced
            ASSERT_TRUE(compressor.compressToFit(input.data(), uint32_t(input.size()), fitted));
            ASSERT_TRUE(reference.compress(input.data(), uint32_t(input.size()), expected));
            EXPECT_EQ(fitted, expected) << level << " " << input.size();
            EXPECT_EQ(fitted.capacity(), fitted.size()) << level << " " << input.size();
        }
        std::vector<uint8_t> out(3, 1);
        EXPECT_FALSE(compressor.compressToFit(nullptr, 4, out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(Compress, TheFastestLevelGivesItsOwnStreamThatInflatesTheSame) {
    std::string text;
    for (int line = 0; line < 2000; ++line)
        text += "2026-01-02 03:04:05 : Hash : 'folder " + std::to_string(line % 7) + "/file " +
                std::to_string(line) + ".bin' Size: " + std::to_string(line * 37) + "\n";
    const std::vector<uint8_t> input = bytesOf(text.c_str());
    kivZlibCompressor fastest(kivZlibCompressor::kFastestLevel);
    std::vector<uint8_t> packed;
    ASSERT_TRUE(fastest.compress(input.data(), uint32_t(input.size()), packed));
    EXPECT_NE(packed, call(true, KIV_COMPRESS_ZLIB, input)); // not the default level's stream
    // Unpacking is told the type and not the level: streams of different levels are read the same
    // way.
    EXPECT_EQ(call(false, KIV_COMPRESS_ZLIB, packed), input);
}

// A buffer doubling through powers of two would go from 524288 to 1048576, which is 48573 past the
// limit, and the capacity check below would catch it.
TEST(Compress, CappedInflationStopsAtTheLimitAndNeverReservesPastIt) {
    // An odd limit, so a buffer doubling from any power of two would pass it.
    const uint32_t kLimit = 1000003;
    const std::vector<uint8_t> exact(kLimit, 0), over(kLimit + 1, 0), bomb(20 * kLimit, 0);
    std::vector<uint8_t> packedExact = call(true, KIV_COMPRESS_ZLIB, exact);
    std::vector<uint8_t> packedBomb = call(true, KIV_COMPRESS_ZLIB, bomb);
    // Cuts the four checksum bytes and the last four of the deflate data, so the input runs out
    // before the stream ends.
    std::vector<uint8_t> truncated(packedExact.begin(), packedExact.end() - 8);

    struct Case {
        const char *name;
        int type;
        std::vector<uint8_t> data;
        KIV_DECOMPRESS_RESULT result;
        // Zero means that the length is not checked, which the failing cases use.
        size_t size;
    };
    const Case cases[] = {
        {"small", KIV_COMPRESS_ZLIB, call(true, KIV_COMPRESS_ZLIB, bytesOf("abc")), KIV_DECOMPRESS_DONE, 3},
        {"exactly the limit", KIV_COMPRESS_ZLIB, packedExact, KIV_DECOMPRESS_DONE, kLimit},
        {"one byte over", KIV_COMPRESS_ZLIB, call(true, KIV_COMPRESS_ZLIB, over), KIV_DECOMPRESS_TOO_LARGE,
         kLimit},
        {"bomb", KIV_COMPRESS_ZLIB, packedBomb, KIV_DECOMPRESS_TOO_LARGE, kLimit},
        {"raw deflate over", KIV_COMPRESS_DEFLATE, call(true, KIV_COMPRESS_DEFLATE, over),
         KIV_DECOMPRESS_TOO_LARGE, kLimit},
        {"bzip2 over", KIV_COMPRESS_BZIP2, call(true, KIV_COMPRESS_BZIP2, over), KIV_DECOMPRESS_TOO_LARGE,
         kLimit},
        {"truncated", KIV_COMPRESS_ZLIB, truncated, KIV_DECOMPRESS_FAILED, 0},
        {"no codec", KIV_COMPRESS_LZW, packedExact, KIV_DECOMPRESS_FAILED, 0},
    };
    for (const Case &c : cases) {
        // Old contents must be replaced and not added to: for "small" the length has to be 3, not
        // 15.
        std::vector<uint8_t> out = bytesOf("old contents");
        EXPECT_EQ(kivDecompressCapped(c.type, c.data.data(), uint32_t(c.data.size()), kLimit, out), c.result)
            << c.name;
        if (c.size) {
            EXPECT_EQ(out.size(), c.size) << c.name;
        }
        // Checked for failures too, so an unpacking that breaks off may not have reserved past the
        // limit either.
        EXPECT_LE(out.capacity(), size_t(kLimit)) << c.name;
    }
    std::vector<uint8_t> out;
    EXPECT_EQ(kivDecompressCapped(KIV_COMPRESS_ZLIB, nullptr, 4, kLimit, out), KIV_DECOMPRESS_FAILED);
}
