// Buffer compression on the system's zlib and libbz2. Never hand-rolls a
// codec and never trusts the size a compressed stream claims: output grows in
// steps as the library produces it, and never past the caller's limit.
#include "KivraneCompress.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "KivraneMemory.h"

namespace {

const size_t kChunk = 64 * 1024;

// The result may not outgrow the 32-bit out length.
const size_t kMaxResult = UINT32_MAX;

// Sizes `out` to `size` (at most `limit`). The capacity grows geometrically,
// as a vector's would, but never past the limit, so a stream refused for
// inflating too far never costs more than the limit.
void growTo(std::vector<uint8_t> &out, size_t size, size_t limit) {
    if (size > out.capacity()) out.reserve(std::min(limit, std::max(size, out.capacity() * 2)));
    out.resize(size);
}

// The result of a stream that filled its limit and was then offered one more
// byte (`room` of it left): it must have ended without using it.
KIV_DECOMPRESS_RESULT afterProbe(bool ended, unsigned room) {
    if (room == 0) return KIV_DECOMPRESS_TOO_LARGE;
    return ended ? KIV_DECOMPRESS_DONE : KIV_DECOMPRESS_FAILED;
}

KIV_DECOMPRESS_RESULT zlibRun(bool compress, int windowBits, const void *data, uint32_t length, size_t limit,
                              std::vector<uint8_t> &out) {
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    int rc = compress
                 ? deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY)
                 : inflateInit2(&zs, windowBits);
    if (rc != Z_OK) return KIV_DECOMPRESS_FAILED;
    zs.next_in = static_cast<Bytef *>(const_cast<void *>(data));
    zs.avail_in = length;
    KIV_DECOMPRESS_RESULT result = KIV_DECOMPRESS_FAILED;
    for (;;) {
        size_t used = out.size();
        if (used >= limit) {
            // Full: the stream must end here; one more byte is over the limit.
            Bytef probe;
            zs.next_out = &probe;
            zs.avail_out = 1;
            rc = compress ? deflate(&zs, Z_FINISH) : inflate(&zs, Z_NO_FLUSH);
            result = afterProbe(rc == Z_STREAM_END, zs.avail_out);
            break;
        }
        size_t step = std::min(kChunk, limit - used);
        growTo(out, used + step, limit);
        zs.next_out = out.data() + used;
        zs.avail_out = static_cast<uInt>(step);
        rc = compress ? deflate(&zs, Z_FINISH) : inflate(&zs, Z_NO_FLUSH);
        out.resize(used + (step - zs.avail_out));
        if (rc == Z_STREAM_END) {
            result = KIV_DECOMPRESS_DONE;
            break;
        }
        if (rc == Z_OK) continue;
        // Z_BUF_ERROR with input left means no progress is possible: a truncated stream.
        break;
    }
    if (compress)
        deflateEnd(&zs);
    else
        inflateEnd(&zs);
    return result;
}

KIV_DECOMPRESS_RESULT bzipRun(bool compress, const void *data, uint32_t length, size_t limit,
                              std::vector<uint8_t> &out) {
    bz_stream bs;
    memset(&bs, 0, sizeof bs);
    int rc = compress ? BZ2_bzCompressInit(&bs, 9, 0, 0) : BZ2_bzDecompressInit(&bs, 0, 0);
    if (rc != BZ_OK) return KIV_DECOMPRESS_FAILED;
    bs.next_in = static_cast<char *>(const_cast<void *>(data));
    bs.avail_in = length;
    KIV_DECOMPRESS_RESULT result = KIV_DECOMPRESS_FAILED;
    for (;;) {
        size_t used = out.size();
        if (used >= limit) {
            // Full: the stream must end here; one more byte is over the limit.
            char probe;
            bs.next_out = &probe;
            bs.avail_out = 1;
            rc = compress ? BZ2_bzCompress(&bs, BZ_FINISH) : BZ2_bzDecompress(&bs);
            result = afterProbe(rc == BZ_STREAM_END, bs.avail_out);
            break;
        }
        size_t step = std::min(kChunk, limit - used);
        growTo(out, used + step, limit);
        bs.next_out = reinterpret_cast<char *>(out.data() + used);
        bs.avail_out = static_cast<unsigned>(step);
        unsigned inBefore = bs.avail_in;
        rc = compress ? BZ2_bzCompress(&bs, BZ_FINISH) : BZ2_bzDecompress(&bs);
        size_t produced = step - bs.avail_out;
        out.resize(used + produced);
        if (rc == BZ_STREAM_END) {
            result = KIV_DECOMPRESS_DONE;
            break;
        }
        if (rc != BZ_OK && rc != BZ_FINISH_OK && rc != BZ_RUN_OK) break;
        // A truncated stream: input exhausted and nothing more comes out.
        if (!compress && produced == 0 && bs.avail_in == inBefore) break;
    }
    if (compress)
        BZ2_bzCompressEnd(&bs);
    else
        BZ2_bzDecompressEnd(&bs);
    return result;
}

KIV_DECOMPRESS_RESULT run(bool compress, int type, const void *data, uint32_t length, size_t limit,
                          std::vector<uint8_t> &out) {
    out.clear();
    if (!data || length == 0) return KIV_DECOMPRESS_FAILED;
    switch (type) {
    case KIV_COMPRESS_ZLIB:
        return zlibRun(compress, 15, data, length, limit, out);
    case KIV_COMPRESS_DEFLATE:
        return zlibRun(compress, -15, data, length, limit, out);
    case KIV_COMPRESS_BZIP2:
        return bzipRun(compress, data, length, limit, out);
    default:
        return KIV_DECOMPRESS_FAILED; // ppmd and lzw have no codec here
    }
}

uint8_t *toHeap(const std::vector<uint8_t> &result, uint32_t *outLength) {
    auto *block = static_cast<uint8_t *>(KIV_MALLOC(result.size()));
    if (!block) return nullptr;
    memcpy(block, result.data(), result.size());
    *outLength = static_cast<uint32_t>(result.size());
    return block;
}

uint8_t *runToHeap(bool compress, int type, const void *data, uint32_t length, uint32_t *outLength) {
    if (!outLength) return nullptr;
    *outLength = 0;
    std::vector<uint8_t> result;
    if (run(compress, type, data, length, kMaxResult, result) != KIV_DECOMPRESS_DONE || result.empty())
        return nullptr;
    return toHeap(result, outLength);
}

} // namespace

const char *kivCompressAlgorithmName(int type) {
    switch (type) {
    case KIV_COMPRESS_DEFLATE:
        return "deflate";
    case KIV_COMPRESS_PPMD:
        return "ppmd";
    case KIV_COMPRESS_BZIP2:
        return "bzip2";
    case KIV_COMPRESS_LZW:
        return "lzw";
    case KIV_COMPRESS_ZLIB:
        return "zlib";
    default:
        return "???";
    }
}

uint8_t *kivCompress(int type, const void *data, uint32_t length, uint32_t *outLength) {
    return runToHeap(true, type, data, length, outLength);
}

uint8_t *kivDecompress(int type, const void *data, uint32_t length, uint32_t *outLength) {
    return runToHeap(false, type, data, length, outLength);
}

KIV_DECOMPRESS_RESULT kivDecompressCapped(int type, const void *data, uint32_t length, uint32_t limit,
                                          std::vector<uint8_t> &out) {
    return run(false, type, data, length, limit, out);
}

std::shared_ptr<kivBuffer> kivCompressShared(int type, const void *data, uint32_t length) {
    std::vector<uint8_t> result;
    if (run(true, type, data, length, kMaxResult, result) != KIV_DECOMPRESS_DONE || result.empty()) return {};
    auto buffer = std::make_shared<kivBuffer>(result.size());
    memcpy(buffer->data(), result.data(), result.size());
    return buffer;
}

// ---- Reused zlib compressor ---------------------------------------------------------

struct kivZlibCompressor::State {
    z_stream zs;
    bool ready;
    // compressToFit's block, kept for the next buffer: a fresh one each time
    // would be pages the system maps (and a large one unmaps) every call.
    std::unique_ptr<uint8_t[]> block;
    size_t blockSize = 0;
};

kivZlibCompressor::kivZlibCompressor(int level) : state_(new State) {
    static_assert(kDefaultLevel == Z_DEFAULT_COMPRESSION && kFastestLevel == Z_BEST_SPEED, "zlib's levels");
    memset(&state_->zs, 0, sizeof state_->zs);
    state_->ready = deflateInit2(&state_->zs, level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

kivZlibCompressor::~kivZlibCompressor() {
    if (state_->ready) deflateEnd(&state_->zs);
    delete state_;
}

size_t kivZlibCompressor::boundFor(const void *data, uint32_t length) {
    if (!state_->ready || (!data && length) || deflateReset(&state_->zs) != Z_OK) return 0;
    // deflateBound is the most a single Z_FINISH call can produce.
    const uLong bound = deflateBound(&state_->zs, length);
    return bound > kMaxResult ? 0 : size_t(bound);
}

bool kivZlibCompressor::deflateInto(const void *data, uint32_t length, uint8_t *into, size_t room,
                                    size_t &written) {
    z_stream &zs = state_->zs;
    zs.next_in = static_cast<Bytef *>(const_cast<void *>(data));
    zs.avail_in = length;
    zs.next_out = into;
    zs.avail_out = static_cast<uInt>(room);
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) return false;
    written = room - zs.avail_out;
    return true;
}

bool kivZlibCompressor::compress(const void *data, uint32_t length, std::vector<uint8_t> &out) {
    out.clear();
    const size_t bound = boundFor(data, length);
    if (bound == 0) return false;
    out.resize(bound);
    size_t written = 0;
    if (!deflateInto(data, length, out.data(), bound, written)) {
        out.clear();
        return false;
    }
    out.resize(written);
    return true;
}

bool kivZlibCompressor::compressToFit(const void *data, uint32_t length, std::vector<uint8_t> &out) {
    out.clear();
    const size_t bound = boundFor(data, length);
    if (bound == 0) return false;
    if (state_->blockSize < bound) {
        state_->block.reset(); // the old one goes before the larger one is made
        state_->blockSize = 0;
        state_->block.reset(new uint8_t[bound]); // not cleared: deflate writes what is kept
        state_->blockSize = bound;
    }
    size_t written = 0;
    if (!deflateInto(data, length, state_->block.get(), bound, written)) return false;
    std::vector<uint8_t>(state_->block.get(), state_->block.get() + written).swap(out);
    return true;
}
