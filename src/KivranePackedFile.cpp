// Packed and encrypted files. A chunk's length comes from the file and is
// never trusted beyond what one block can produce or what the file still
// holds; a chunk that would restore to more than one block is damaged.
#include "KivranePackedFile.h"
#include "KivraneBytes.h"

#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneMemory.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const uint32_t kVersion = KIV_PACKED_FILE;
const size_t kDigestLength = 40;
// The packed or encrypted form of one block is at most a little larger than
// the block (zlib's worst case adds about 0.03 %, the cipher one block).
const uint32_t kMaxChunkData = KIV_PACK_BLOCK + 0x100000;

// Turns one block into another: a new block from the memory wrappers and its length, or null.
using Transform = std::function<uint8_t *(const uint8_t *data, uint32_t length, uint32_t *outLength)>;

// Reads until `size` bytes or the end of the file; false on a read error.
bool readFull(int fd, void *buffer, size_t size, size_t *got) {
    *got = 0;
    while (*got < size) {
        ssize_t n = read(fd, static_cast<char *>(buffer) + *got, size - *got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        *got += static_cast<size_t>(n);
    }
    return true;
}

// Input and the replace of the output: closed (and the output's temporary
// file dropped unless committed) at every exit.
class Job {
  public:
    Job(const char *inputPath, const char *outputPath) : output_(outputPath ? outputPath : "") {
        if (!inputPath || !outputPath || !*outputPath || kivFileExists(inputPath, 0) != 0) return;
        struct stat status;
        if (kivFileStat(inputPath, &status) != 0 || !S_ISREG(status.st_mode)) return;
        inputSize_ = static_cast<uint64_t>(status.st_size);
        out_ = kivFileReplaceOpen(outputPath, S_IRUSR | S_IWUSR);
        if (!out_) return;
        in_ = kivFileOpenFd(inputPath, O_RDONLY | O_CLOEXEC, 0);
    }
    ~Job() {
        if (in_ >= 0) close(in_);
        kivFileReplaceCancel(out_);
    }
    bool ready() const { return in_ >= 0 && out_; }
    int in() const { return in_; }
    // The output's descriptor, for writers that place bytes themselves.
    int out() const { return kivFileReplaceFd(out_); }
    bool write(const void *data, size_t size) { return kivFileReplaceWrite(out_, data, size) == 1; }
    uint64_t inputSize() const { return inputSize_; }

    // Replaces the output with what was written, then waits for its size to show.
    int commit() {
        KIV_FILE_REPLACE *out = out_;
        out_ = nullptr;
        if (!kivFileReplaceCommit(out)) return 0;
        close(in_);
        in_ = -1;
        kivFileWaitNonEmpty(output_.c_str());
        return 1;
    }

  private:
    std::string output_;
    uint64_t inputSize_ = 0;
    int in_ = -1;
    KIV_FILE_REPLACE *out_ = nullptr;
};

int writeChunked(const char *inputPath, const char *outputPath, const std::string &header,
                 const Transform &make) {
    Job job(inputPath, outputPath);
    if (!job.ready()) return 0;
    uint8_t version[4];
    kivPutLe32(version, kVersion);
    if (!job.write(version, sizeof version) || !job.write(header.data(), header.size())) return 0;
    auto *block = static_cast<uint8_t *>(KIV_MALLOC(KIV_PACK_BLOCK));
    if (!block) return 0;
    bool ok = true;
    for (;;) {
        size_t got = 0;
        if (!readFull(job.in(), block, KIV_PACK_BLOCK, &got)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        uint32_t length = 0;
        uint8_t *data = make(block, static_cast<uint32_t>(got), &length);
        if (!data) {
            ok = false;
            break;
        }
        uint8_t chunkHeader[8];
        kivPutLe32(chunkHeader, KIV_PACK_MARKER);
        kivPutLe32(chunkHeader + 4, length);
        ok = job.write(chunkHeader, sizeof chunkHeader) && job.write(data, length);
        KIV_FREE(data);
        if (!ok) break;
    }
    KIV_FREE(block);
    return ok ? job.commit() : 0;
}

// `checkHeader` reads and judges what follows the version word.
int readChunked(const char *inputPath, const char *outputPath, const std::function<bool(int)> &checkHeader,
                const Transform &restore, uint64_t maxOutput = UINT64_MAX) {
    uint64_t written = 0;
    Job job(inputPath, outputPath);
    if (!job.ready()) return 0;
    uint8_t word[4];
    size_t got = 0;
    if (!readFull(job.in(), word, sizeof word, &got) || got != sizeof word || kivGetLe32(word) != kVersion)
        return 0;
    if (!checkHeader(job.in())) return 0;
    for (;;) {
        uint8_t chunkHeader[8];
        if (!readFull(job.in(), chunkHeader, sizeof chunkHeader, &got)) return 0;
        if (got == 0) break; // the regular end
        if (got != sizeof chunkHeader || kivGetLe32(chunkHeader) != KIV_PACK_MARKER) return 0;
        uint32_t length = kivGetLe32(chunkHeader + 4);
        off_t position = lseek(job.in(), 0, SEEK_CUR);
        if (length == 0 || length > kMaxChunkData || position < 0 ||
            static_cast<uint64_t>(position) + length > job.inputSize())
            return 0;
        auto *data = static_cast<uint8_t *>(KIV_MALLOC(length));
        if (!data) return 0;
        uint8_t *result = nullptr;
        uint32_t resultLength = 0;
        if (readFull(job.in(), data, length, &got) && got == length)
            result = restore(data, length, &resultLength);
        KIV_FREE(data);
        if (!result) return 0;
        written += resultLength;
        bool stored = written <= maxOutput && job.write(result, resultLength);
        KIV_FREE(result);
        if (!stored) return 0;
    }
    return job.commit();
}

// One zlib stream back into at most one block.
uint8_t *inflateBlock(const uint8_t *data, uint32_t length, uint32_t *outLength) {
    *outLength = 0;
    auto *block = static_cast<uint8_t *>(KIV_MALLOC(KIV_PACK_BLOCK));
    if (!block) return nullptr;
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK) {
        KIV_FREE(block);
        return nullptr;
    }
    zs.next_in = const_cast<Bytef *>(data);
    zs.avail_in = length;
    zs.next_out = block;
    zs.avail_out = KIV_PACK_BLOCK;
    int rc = inflate(&zs, Z_FINISH);
    uint32_t produced = static_cast<uint32_t>(zs.total_out);
    inflateEnd(&zs);
    if (rc != Z_STREAM_END || produced == 0) {
        KIV_FREE(block);
        return nullptr;
    }
    *outLength = produced;
    return block;
}

// Packs a file block by block, streaming: each block is read in slices into
// one reused buffer and deflated at the library's default level into one
// reused output buffer that goes to the file whenever it fills, and the
// chunk's length is written into its header once the block is done. A run of
// input that does not shrink is stored: after a slice that compressed by less
// than 3 % the stream switches to stored blocks, and comes back to
// compression when a trial of a later slice's start shrinks. A chunk is never
// longer than its block in stored form, the least the zlib format allows:
// when it would be, the block is read again and written so. Input that
// compresses keeps one level throughout, so its bytes are those of
// kivCompress for the whole block.
class Packer {
  public:
    Packer(int in, int out, uint64_t outAt) : in_(in), out_(out), outAt_(outAt) {
        ready_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        trialReady_ = deflateInit2(&trial_, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        if (!ready_ || !trialReady_) return;
        trialCapacity_ = deflateBound(&trial_, kTrial);
        slice_ = static_cast<uint8_t *>(KIV_MALLOC(kSlice));
        buffer_ = static_cast<uint8_t *>(KIV_MALLOC(kBuffer));
        trialOut_ = static_cast<uint8_t *>(KIV_MALLOC(trialCapacity_));
    }
    ~Packer() {
        if (ready_) deflateEnd(&stream_);
        if (trialReady_) deflateEnd(&trial_);
        if (slice_) KIV_FREE(slice_);
        if (buffer_) KIV_FREE(buffer_);
        if (trialOut_) KIV_FREE(trialOut_);
    }

    // Every chunk of the input; false on any failure.
    bool run() {
        if (!slice_ || !buffer_ || !trialOut_) return false;
        for (;;) {
            bool more = false;
            if (!block(&more)) return false;
            if (!more) return true;
        }
    }

    // The zlib stream of `length` bytes in stored blocks of at most 65,535 bytes.
    static uint64_t storedLength(uint64_t length) {
        return 2 + 5 * std::max<uint64_t>(1, (length + kStoredMax - 1) / kStoredMax) + length + 4;
    }

  private:
    static constexpr uint32_t kSlice = 1 << 20;  // input read and judged at a time
    static constexpr uint32_t kBuffer = 1 << 20; // output gathered before a write
    static constexpr uint32_t kTrial = 64 << 10; // bytes of a slice tried before compressing it again
    static constexpr uint32_t kStoredMax = 65535;
    static constexpr uint64_t kWriteBehind = 8 << 20; // output bytes handed to the disk at a time
    // A slice whose output is above 97 % of its input counts as not shrinking.
    static bool shrinks(uint64_t in, uint64_t out) { return out * 100 < in * 97; }

    // One chunk; *more when the block was full, so input may follow. A block
    // of no bytes writes nothing.
    bool block(bool *more) {
        const uint64_t chunkAt = outAt_;
        const off_t blockAt = inAt_;
        uint64_t taken = 0;
        if (deflateReset(&stream_) != Z_OK || !setLevel(Z_DEFAULT_COMPRESSION)) return false;
        used_ = 0;
        while (taken < KIV_PACK_BLOCK) {
            size_t got = 0;
            if (!readFull(in_, slice_, std::min<uint64_t>(kSlice, KIV_PACK_BLOCK - taken), &got))
                return false;
            if (got == 0) break;
            if (taken == 0 && !put(kHeaderRoom, 8)) return false; // the chunk header, its length written last
            inAt_ += static_cast<off_t>(got);
            taken += got;
            if (level_ == 0 && trialShrinks(slice_, got) && !setLevel(Z_DEFAULT_COMPRESSION)) return false;
            const uint64_t outBefore = stream_.total_out;
            if (!deflateAll(slice_, got, Z_NO_FLUSH)) return false;
            // A short slice ends the input: nothing follows to store.
            if (got == kSlice && level_ != 0 && !shrinks(got, stream_.total_out - outBefore) && !setLevel(0))
                return false;
        }
        *more = taken == KIV_PACK_BLOCK;
        if (taken == 0) return true;
        if (!deflateAll(nullptr, 0, Z_FINISH)) return false;
        uint64_t length = stream_.total_out;
        if (length > storedLength(taken)) {
            if (!flush() || !rewind(chunkAt + 8) || !store(blockAt, taken)) return false;
            length = storedLength(taken);
        }
        if (!flush()) return false;
        uint8_t header[8];
        kivPutLe32(header, KIV_PACK_MARKER);
        kivPutLe32(header + 4, static_cast<uint32_t>(length));
        return pwrite(out_, header, sizeof header, static_cast<off_t>(chunkAt)) ==
               static_cast<ssize_t>(sizeof header);
    }

    bool setLevel(int level) {
        if (level == level_) return true;
        // The change ends the current deflate block: room for it to go out.
        if (used_ > kBuffer / 2 && !flush()) return false;
        stream_.next_out = buffer_ + used_;
        stream_.avail_out = kBuffer - used_;
        if (deflateParams(&stream_, level, Z_DEFAULT_STRATEGY) != Z_OK) return false;
        used_ = kBuffer - stream_.avail_out;
        level_ = level;
        return true;
    }

    // Deflates the input, writing the buffer out whenever it fills; with
    // Z_FINISH until the stream has ended.
    bool deflateAll(const uint8_t *data, size_t length, int flush) {
        stream_.next_in = const_cast<Bytef *>(data);
        stream_.avail_in = static_cast<uInt>(length);
        for (;;) {
            if (used_ == kBuffer && !this->flush()) return false;
            stream_.next_out = buffer_ + used_;
            stream_.avail_out = kBuffer - used_;
            int rc = deflate(&stream_, flush);
            used_ = kBuffer - stream_.avail_out;
            if (rc == Z_STREAM_END) return true;
            if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
            if (flush == Z_NO_FLUSH && stream_.avail_in == 0 && stream_.avail_out > 0) return true;
            if (rc == Z_BUF_ERROR && stream_.avail_out > 0) return false; // no progress possible
        }
    }

    // Whether the start of a slice shrinks at the fastest level on its own.
    bool trialShrinks(const uint8_t *data, size_t length) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, kTrial));
        if (deflateReset(&trial_) != Z_OK) return true;
        trial_.next_in = const_cast<Bytef *>(data);
        trial_.avail_in = n;
        trial_.next_out = trialOut_;
        trial_.avail_out = static_cast<uInt>(trialCapacity_);
        if (deflate(&trial_, Z_FINISH) != Z_STREAM_END) return true;
        return shrinks(n, trial_.total_out);
    }

    bool put(const uint8_t *data, size_t length) {
        while (length > 0) {
            if (used_ == kBuffer && !flush()) return false;
            size_t n = std::min<size_t>(length, kBuffer - used_);
            memcpy(buffer_ + used_, data, n);
            used_ += static_cast<uint32_t>(n);
            data += n;
            length -= n;
        }
        return true;
    }

    bool flush() {
        if (used_ == 0) return true;
        if (!kivFileWriteAll(out_, buffer_, used_)) return false;
        outAt_ += used_;
        used_ = 0;
        // What is written goes to the disk behind the packing, so the sync
        // before the output takes its name has little left to wait for.
        if (outAt_ - submittedTo_ >= kWriteBehind) {
            sync_file_range(out_, static_cast<off_t>(submittedTo_), static_cast<off_t>(outAt_ - submittedTo_),
                            SYNC_FILE_RANGE_WRITE);
            submittedTo_ = outAt_;
        }
        return true;
    }

    // Drops what was written after `at`.
    bool rewind(uint64_t at) {
        if (lseek(out_, static_cast<off_t>(at), SEEK_SET) < 0 || ftruncate(out_, static_cast<off_t>(at)) != 0)
            return false;
        outAt_ = at;
        submittedTo_ = std::min(submittedTo_, at);
        return true;
    }

    // The block read again from its place in the input, as a stored stream.
    bool store(off_t blockAt, uint64_t length) {
        static const uint8_t kStoredHeader[2] = {0x78, 0x01}; // deflate, 32 KiB window, fastest level
        if (!put(kStoredHeader, 2)) return false;
        uLong check = adler32(0, nullptr, 0);
        for (uint64_t done = 0; done < length;) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(kStoredMax, length - done));
            ssize_t got = pread(in_, slice_, want, blockAt + static_cast<off_t>(done));
            if (got != static_cast<ssize_t>(want)) return false; // the input changed under us
            uint8_t head[5];
            head[0] = done + want == length ? 1 : 0; // a stored block, the last one flagged
            kivPutLe(head + 1, want, 2);
            kivPutLe(head + 3, static_cast<uint16_t>(~want), 2);
            if (!put(head, sizeof head) || !put(slice_, want)) return false;
            check = adler32(check, slice_, static_cast<uInt>(want));
            done += want;
        }
        uint8_t trailer[4];
        kivPutBe32(trailer, static_cast<uint32_t>(check));
        return put(trailer, sizeof trailer);
    }

    static constexpr uint8_t kHeaderRoom[8] = {};

    int in_, out_;
    off_t inAt_ = 0;           // input bytes read so far
    uint64_t outAt_;           // output bytes written so far
    uint64_t submittedTo_ = 0; // output before this offset is on its way to the disk
    z_stream stream_{};
    z_stream trial_{};
    bool ready_ = false, trialReady_ = false;
    int level_ = Z_DEFAULT_COMPRESSION;
    uint8_t *slice_ = nullptr;
    uint8_t *buffer_ = nullptr;
    uint32_t used_ = 0; // bytes waiting in buffer_
    uint8_t *trialOut_ = nullptr;
    uint64_t trialCapacity_ = 0;
};

std::string passphraseDigest(const char *passphrase) {
    char digest[41] = {};
    kivEncryptSha1Hex(passphrase, passphrase ? strlen(passphrase) : 0, digest, sizeof digest);
    return std::string(digest, kDigestLength);
}

} // namespace

int kivFilePack(const char *inputPath, const char *outputPath) {
    Job job(inputPath, outputPath);
    if (!job.ready()) return 0;
    uint8_t version[4];
    kivPutLe32(version, kVersion);
    if (!job.write(version, sizeof version)) return 0;
    Packer packer(job.in(), job.out(), sizeof version);
    return packer.run() ? job.commit() : 0;
}

int kivFileUnpack(const char *inputPath, const char *outputPath) {
    return kivFileUnpackAtMost(inputPath, outputPath, UINT64_MAX);
}

int kivFileUnpackAtMost(const char *inputPath, const char *outputPath, uint64_t maxBytes) {
    return readChunked(
        inputPath, outputPath, [](int) { return true; }, inflateBlock, maxBytes);
}

int kivEncryptFile(const char *inputPath, const char *outputPath, const char *passphrase) {
    return writeChunked(inputPath, outputPath, passphraseDigest(passphrase),
                        [passphrase](const uint8_t *data, uint32_t length, uint32_t *outLength) {
                            return kivEncryptBuffer(passphrase, data, length, outLength);
                        });
}

int kivEncryptDecryptFile(const char *inputPath, const char *outputPath, const char *passphrase) {
    std::string expected = passphraseDigest(passphrase);
    auto checkDigest = [&expected](int in) {
        char stored[kDigestLength];
        size_t got = 0;
        return readFull(in, stored, sizeof stored, &got) && got == sizeof stored &&
               strncasecmp(stored, expected.c_str(), sizeof stored) == 0;
    };
    return readChunked(inputPath, outputPath, checkDigest,
                       [passphrase](const uint8_t *data, uint32_t length, uint32_t *outLength) {
                           uint8_t *plain = kivEncryptDecryptBuffer(passphrase, data, length, outLength);
                           if (plain && *outLength == 0) {
                               KIV_FREE(plain);
                               plain = nullptr;
                           }
                           return plain;
                       });
}
