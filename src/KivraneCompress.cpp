// Buffer compression on the system's zlib and libbz2. Never hand-rolls a
// codec and never trusts the size a compressed stream claims: output grows in
// steps as the library produces it.
#include "KivraneCompress.h"

#include <bzlib.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <string>

#include "KivraneMemory.h"

namespace {

const size_t kChunk = 64 * 1024;

// The result may not outgrow the 32-bit out length.
const size_t kMaxResult = UINT32_MAX;

bool zlibRun(bool compress, int windowBits, const void *data, uint32_t length, std::string &out) {
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    int rc = compress ? deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY)
                      : inflateInit2(&zs, windowBits);
    if (rc != Z_OK) return false;
    zs.next_in = static_cast<Bytef *>(const_cast<void *>(data));
    zs.avail_in = length;
    bool ok = false;
    for (;;) {
        size_t used = out.size();
        if (used >= kMaxResult) break;
        out.resize(used + kChunk);
        zs.next_out = reinterpret_cast<Bytef *>(&out[used]);
        zs.avail_out = static_cast<uInt>(kChunk);
        rc = compress ? deflate(&zs, Z_FINISH) : inflate(&zs, Z_NO_FLUSH);
        out.resize(used + (kChunk - zs.avail_out));
        if (rc == Z_STREAM_END) {
            ok = true;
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
    return ok && out.size() <= kMaxResult;
}

bool bzipRun(bool compress, const void *data, uint32_t length, std::string &out) {
    bz_stream bs;
    memset(&bs, 0, sizeof bs);
    int rc = compress ? BZ2_bzCompressInit(&bs, 9, 0, 0) : BZ2_bzDecompressInit(&bs, 0, 0);
    if (rc != BZ_OK) return false;
    bs.next_in = static_cast<char *>(const_cast<void *>(data));
    bs.avail_in = length;
    bool ok = false;
    for (;;) {
        size_t used = out.size();
        if (used >= kMaxResult) break;
        out.resize(used + kChunk);
        bs.next_out = &out[used];
        bs.avail_out = static_cast<unsigned>(kChunk);
        unsigned inBefore = bs.avail_in;
        rc = compress ? BZ2_bzCompress(&bs, BZ_FINISH) : BZ2_bzDecompress(&bs);
        size_t produced = kChunk - bs.avail_out;
        out.resize(used + produced);
        if (rc == BZ_STREAM_END) {
            ok = true;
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
    return ok && out.size() <= kMaxResult;
}

bool run(bool compress, int type, const void *data, uint32_t length, std::string &out) {
    switch (type) {
    case KIV_COMPRESS_ZLIB: return zlibRun(compress, 15, data, length, out);
    case KIV_COMPRESS_DEFLATE: return zlibRun(compress, -15, data, length, out);
    case KIV_COMPRESS_BZIP2: return bzipRun(compress, data, length, out);
    default: return false; // ppmd and lzw have no codec here
    }
}

uint8_t *toHeap(const std::string &result, uint32_t *outLength) {
    auto *block = static_cast<uint8_t *>(KIV_MALLOC(result.size()));
    if (!block) return nullptr;
    memcpy(block, result.data(), result.size());
    *outLength = static_cast<uint32_t>(result.size());
    return block;
}

uint8_t *runToHeap(bool compress, int type, const void *data, uint32_t length, uint32_t *outLength) {
    if (!outLength) return nullptr;
    *outLength = 0;
    if (!data || length == 0) return nullptr;
    std::string result;
    if (!run(compress, type, data, length, result) || result.empty()) return nullptr;
    return toHeap(result, outLength);
}

} // namespace

const char *kivCompressAlgorithmName(int type) {
    switch (type) {
    case KIV_COMPRESS_DEFLATE: return "deflate";
    case KIV_COMPRESS_PPMD: return "ppmd";
    case KIV_COMPRESS_BZIP2: return "bzip2";
    case KIV_COMPRESS_LZW: return "lzw";
    case KIV_COMPRESS_ZLIB: return "zlib";
    default: return "???";
    }
}

uint8_t *kivCompress(int type, const void *data, uint32_t length, uint32_t *outLength) {
    return runToHeap(true, type, data, length, outLength);
}

uint8_t *kivDecompress(int type, const void *data, uint32_t length, uint32_t *outLength) {
    return runToHeap(false, type, data, length, outLength);
}

std::shared_ptr<kivBuffer> kivCompressShared(int type, const void *data, uint32_t length) {
    if (!data || length == 0) return {};
    std::string result;
    if (!run(true, type, data, length, result) || result.empty()) return {};
    auto buffer = std::make_shared<kivBuffer>(result.size());
    memcpy(buffer->data(), result.data(), result.size());
    return buffer;
}
