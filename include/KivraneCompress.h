// Compression of whole byte buffers by algorithm: zlib streams (the form every
// caller of the program uses), raw deflate and bzip2, served by the system's
// zlib and libbz2. Failures are reported only through the result; nothing is
// printed, and no call keeps state, so calls may run on several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

enum KIV_COMPRESS_TYPE {
    KIV_COMPRESS_DEFLATE = 0, // raw deflate, no header
    KIV_COMPRESS_PPMD = 1,    // not available here: always fails
    KIV_COMPRESS_BZIP2 = 2,
    KIV_COMPRESS_LZW = 3,  // not available here: always fails
    KIV_COMPRESS_ZLIB = 4, // zlib stream (header, deflate data, Adler-32)
};

// A byte array and its size; shared owners release it with the last of them.
struct kivBuffer {
    explicit kivBuffer(uint64_t size) : bytes(size, 0) {}
    uint8_t *data() { return bytes.data(); }
    const uint8_t *data() const { return bytes.data(); }
    uint64_t size() const { return bytes.size(); }
    std::vector<uint8_t> bytes;
};

// "deflate", "ppmd", "bzip2", "lzw", "zlib"; "???" for any other value.
const char *kivCompressAlgorithmName(int type);

// A new buffer from the base library's heap (free with kivMemoryFree) holding
// the result, its size in *outLength; null (and *outLength 0) for no data, a
// length of 0, no out-length pointer, an empty result or a failure.
uint8_t *kivCompress(int type, const void *data, uint32_t length, uint32_t *outLength);
uint8_t *kivDecompress(int type, const void *data, uint32_t length, uint32_t *outLength);

enum KIV_DECOMPRESS_RESULT {
    KIV_DECOMPRESS_FAILED = 0,    // no data, no codec, a damaged or truncated stream
    KIV_DECOMPRESS_DONE = 1,      // the whole stream, at most `limit` bytes
    KIV_DECOMPRESS_TOO_LARGE = 2, // the stream goes on past `limit` bytes
};
// Decompresses into `out` (replaced) a stream that must not inflate beyond
// `limit` bytes: output stops at the limit, and neither the size nor the
// capacity of `out` ever passes it, whatever the stream holds. `out` holds
// what came out when the result is not DONE.
KIV_DECOMPRESS_RESULT kivDecompressCapped(int type, const void *data, uint32_t length, uint32_t limit,
                                          std::vector<uint8_t> &out);

// The compression of kivCompress in a shared buffer; empty on failure.
std::shared_ptr<kivBuffer> kivCompressShared(int type, const void *data, uint32_t length);

// A zlib compressor for many buffers in turn (KIV_COMPRESS_ZLIB's stream, the
// same bytes): its state is made once instead of once per buffer, which is
// most of the cost of compressing a small one. One thread at a time.
// `level` is zlib's (1 fastest to 9 smallest); the default gives kivCompress's
// bytes. Any level's stream inflates the same.
class kivZlibCompressor {
  public:
    static constexpr int kDefaultLevel = -1; // zlib's default, level 6
    static constexpr int kFastestLevel = 1;
    explicit kivZlibCompressor(int level = kDefaultLevel);
    ~kivZlibCompressor();
    kivZlibCompressor(const kivZlibCompressor &) = delete;
    kivZlibCompressor &operator=(const kivZlibCompressor &) = delete;
    // The stream of the bytes in `out` (replaced; its capacity is kept for the
    // next buffer); false, with `out` empty, on failure.
    bool compress(const void *data, uint32_t length, std::vector<uint8_t> &out);
    // The same stream in `out` (replaced) holding no more room than the
    // stream: made in a block that is not cleared first, so only the pages
    // the stream reaches are touched, and copied once. The block is kept for
    // the next call (as large as the largest buffer's bound so far). For a
    // buffer whose stream is kept instead of reused.
    bool compressToFit(const void *data, uint32_t length, std::vector<uint8_t> &out);

  private:
    // Deflates into `room` bytes at `into` (room at least deflateBound's);
    // the stream's length in `written`.
    bool deflateInto(const void *data, uint32_t length, uint8_t *into, size_t room, size_t &written);
    // deflateBound after a reset; 0 when the stream cannot be made.
    size_t boundFor(const void *data, uint32_t length);
    struct State;
    State *state_;
};
