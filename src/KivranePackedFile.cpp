// Packed and encrypted files. A chunk's length comes from the file and is
// never trusted beyond what one block can produce or what the file still
// holds; a chunk that would restore to more than one block is damaged.
#include "KivranePackedFile.h"
#include "KivraneBytes.h"

#include "KivraneCompress.h"
#include "KivraneEncrypt.h"
#include "KivraneFile.h"
#include "KivraneMemory.h"
#include "KivraneText.h"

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

const uint32_t kVersion = 1;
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

bool writeFull(int fd, const void *data, size_t size) {
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Input and the temporary output: closed (and the temporary file removed
// unless committed) at every exit.
class Job {
public:
    Job(const char *inputPath, const char *outputPath) : output_(outputPath ? outputPath : "") {
        if (!inputPath || !outputPath || !*outputPath || kivFileExists(inputPath, 0) != 0) return;
        struct stat status;
        if (kivFileStat(inputPath, &status) != 0 || !S_ISREG(status.st_mode)) return;
        inputSize_ = static_cast<uint64_t>(status.st_size);
        for (int attempt = 0; attempt < 8 && out_ < 0; ++attempt) {
            temp_ = output_ + "." + kivRandomName(10) + ".part";
            out_ = kivFileOpenFd(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0600);
            if (out_ < 0 && errno != EEXIST) break;
        }
        created_ = out_ >= 0;
        if (out_ < 0) return;
        in_ = kivFileOpenFd(inputPath, O_RDONLY | O_CLOEXEC, 0);
    }
    ~Job() {
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
        if (created_ && !committed_) unlink(temp_.c_str());
    }
    bool ready() const { return in_ >= 0 && out_ >= 0; }
    int in() const { return in_; }
    int out() const { return out_; }
    uint64_t inputSize() const { return inputSize_; }

    // Flushes, closes and renames the output into place, then waits for its size to show.
    int commit() {
        bool ok = fsync(out_) == 0;
        ok = close(out_) == 0 && ok;
        out_ = -1;
        if (!ok || rename(temp_.c_str(), output_.c_str()) != 0) return 0;
        committed_ = true;
        close(in_);
        in_ = -1;
        kivFileWaitNonEmpty(output_.c_str());
        return 1;
    }

  private:
    std::string output_, temp_;
    uint64_t inputSize_ = 0;
    int in_ = -1, out_ = -1;
    bool created_ = false, committed_ = false;
};

// Makes one chunk's data from one block into a buffer the maker owns and
// reuses for every block of the call.
class BlockMaker {
  public:
    virtual ~BlockMaker() = default;
    // The chunk data and its length, or null on failure; valid until the next call.
    virtual const uint8_t *make(const uint8_t *data, uint32_t length, uint32_t *outLength) = 0;
};

int writeChunked(const char *inputPath, const char *outputPath, const std::string &header,
                 BlockMaker &maker) {
    Job job(inputPath, outputPath);
    if (!job.ready()) return 0;
    uint8_t version[4];
    kivPutLe32(version, kVersion);
    if (!writeFull(job.out(), version, sizeof version) || !writeFull(job.out(), header.data(), header.size()))
        return 0;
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
        const uint8_t *data = maker.make(block, static_cast<uint32_t>(got), &length);
        if (!data) {
            ok = false;
            break;
        }
        uint8_t chunkHeader[8];
        kivPutLe32(chunkHeader, KIV_PACK_MARKER);
        kivPutLe32(chunkHeader + 4, length);
        ok = writeFull(job.out(), chunkHeader, sizeof chunkHeader) && writeFull(job.out(), data, length);
        if (!ok) break;
    }
    KIV_FREE(block);
    return ok ? job.commit() : 0;
}

// `checkHeader` reads and judges what follows the version word.
int readChunked(const char *inputPath, const char *outputPath, const std::function<bool(int)> &checkHeader,
                const Transform &restore) {
    Job job(inputPath, outputPath);
    if (!job.ready()) return 0;
    uint8_t word[4];
    size_t got = 0;
    if (!readFull(job.in(), word, sizeof word, &got) || got != sizeof word || kivGetLe32(word) != kVersion) return 0;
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
        if (readFull(job.in(), data, length, &got) && got == length) result = restore(data, length, &resultLength);
        KIV_FREE(data);
        if (!result) return 0;
        bool written = writeFull(job.out(), result, resultLength);
        KIV_FREE(result);
        if (!written) return 0;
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

// The zlib stream of one block at the library's default level, with the
// deflate state and the output buffer kept for every block of a call. A run
// of input that does not shrink is stored: after a slice that compressed by
// less than kStoreBelow the stream switches to stored blocks, and comes back
// to compression when a trial of the next slice's start shrinks. A chunk is
// never longer than the block in stored form, the least the zlib format
// allows. Input that compresses keeps the stream at one level throughout, so
// its bytes are those of kivCompress.
class PackMaker : public BlockMaker {
  public:
    PackMaker() {
        ready_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        trialReady_ = deflateInit2(&trial_, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        if (!ready_ || !trialReady_) return;
        capacity_ =
            std::max<uint64_t>(deflateBound(&stream_, KIV_PACK_BLOCK), storedLength(KIV_PACK_BLOCK)) + kSlack;
        out_ = static_cast<uint8_t *>(KIV_MALLOC(capacity_));
        trialOut_ = static_cast<uint8_t *>(KIV_MALLOC(deflateBound(&trial_, kTrial)));
    }
    ~PackMaker() override {
        if (ready_) deflateEnd(&stream_);
        if (trialReady_) deflateEnd(&trial_);
        if (out_) KIV_FREE(out_);
        if (trialOut_) KIV_FREE(trialOut_);
    }

    const uint8_t *make(const uint8_t *data, uint32_t length, uint32_t *outLength) override {
        *outLength = 0;
        if (!out_ || !trialOut_ || length == 0 || length > KIV_PACK_BLOCK) return nullptr;
        uint64_t produced = 0;
        if (!compress(data, length, &produced) || produced > storedLength(length))
            produced = store(data, length);
        *outLength = static_cast<uint32_t>(produced);
        return out_;
    }

    // The zlib stream of `length` bytes in stored blocks of at most 65,535 bytes.
    static uint64_t storedLength(uint64_t length) {
        return 2 + 5 * std::max<uint64_t>(1, (length + kStoredMax - 1) / kStoredMax) + length + 4;
    }

  private:
    static constexpr uint32_t kSlice = 1 << 20;  // input judged at a time
    static constexpr uint32_t kTrial = 64 << 10; // bytes of a slice tried before compressing it again
    static constexpr uint32_t kStoredMax = 65535;
    static constexpr uint32_t kSlack = 1 << 16;
    // A slice whose output is above 97 % of its input counts as not shrinking.
    static bool shrinks(uint64_t in, uint64_t out) { return out * 100 < in * 97; }

    bool setLevel(int level) {
        if (level == level_) return true;
        if (deflateParams(&stream_, level, Z_DEFAULT_STRATEGY) != Z_OK) return false;
        level_ = level;
        return true;
    }

    // Whether the start of a slice shrinks at the fastest level on its own.
    bool trialShrinks(const uint8_t *data, uint32_t length) {
        uint32_t n = std::min(length, kTrial);
        if (deflateReset(&trial_) != Z_OK) return true;
        trial_.next_in = const_cast<Bytef *>(data);
        trial_.avail_in = n;
        trial_.next_out = trialOut_;
        trial_.avail_out = static_cast<uInt>(deflateBound(&trial_, kTrial));
        if (deflate(&trial_, Z_FINISH) != Z_STREAM_END) return true;
        return shrinks(n, trial_.total_out);
    }

    // False when the stream failed or outgrew the buffer.
    bool compress(const uint8_t *data, uint32_t length, uint64_t *produced) {
        if (deflateReset(&stream_) != Z_OK || !setLevel(Z_DEFAULT_COMPRESSION)) return false;
        stream_.next_out = out_;
        stream_.avail_out = static_cast<uInt>(capacity_);
        for (uint32_t offset = 0; offset < length;) {
            uint32_t slice = std::min(kSlice, length - offset);
            bool last = offset + slice == length;
            if (level_ == 0 && trialShrinks(data + offset, slice) && !setLevel(Z_DEFAULT_COMPRESSION))
                return false;
            uint64_t outBefore = stream_.total_out;
            stream_.next_in = const_cast<Bytef *>(data + offset);
            stream_.avail_in = slice;
            int rc = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
            if (last ? rc != Z_STREAM_END : (rc != Z_OK || stream_.avail_in != 0)) return false;
            offset += slice;
            if (!last && level_ != 0 && !shrinks(slice, stream_.total_out - outBefore) && !setLevel(0))
                return false;
        }
        *produced = stream_.total_out;
        return true;
    }

    uint64_t store(const uint8_t *data, uint32_t length) {
        uint8_t *at = out_;
        *at++ = 0x78; // deflate, 32 KiB window
        *at++ = 0x01; // fastest level, header check bits
        uint32_t offset = 0;
        do {
            uint32_t piece = std::min(kStoredMax, length - offset);
            bool final = offset + piece == length;
            *at++ = final ? 1 : 0; // a stored block, the last one flagged
            kivPutLe(at, piece, 2);
            kivPutLe(at + 2, static_cast<uint16_t>(~piece), 2);
            at += 4;
            memcpy(at, data + offset, piece);
            at += piece;
            offset += piece;
        } while (offset < length);
        kivPutBe32(at, static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), data, length)));
        at += 4;
        return static_cast<uint64_t>(at - out_);
    }

    z_stream stream_{};
    z_stream trial_{};
    bool ready_ = false, trialReady_ = false;
    int level_ = Z_DEFAULT_COMPRESSION;
    uint64_t capacity_ = 0;
    uint8_t *out_ = nullptr;
    uint8_t *trialOut_ = nullptr;
};

// The ciphertext of each block, freed at the next block and at the end.
class EncryptMaker : public BlockMaker {
  public:
    explicit EncryptMaker(const char *passphrase) : passphrase_(passphrase) {}
    ~EncryptMaker() override { release(); }
    const uint8_t *make(const uint8_t *data, uint32_t length, uint32_t *outLength) override {
        release();
        last_ = kivEncryptBuffer(passphrase_, data, length, outLength);
        return last_;
    }

  private:
    void release() {
        if (last_) KIV_FREE(last_);
        last_ = nullptr;
    }
    const char *passphrase_;
    uint8_t *last_ = nullptr;
};

std::string passphraseDigest(const char *passphrase) {
    char digest[41] = {};
    kivEncryptSha1Hex(passphrase, passphrase ? strlen(passphrase) : 0, digest, sizeof digest);
    return std::string(digest, kDigestLength);
}

} // namespace

int kivFilePack(const char *inputPath, const char *outputPath) {
    PackMaker maker;
    return writeChunked(inputPath, outputPath, "", maker);
}

int kivFileUnpack(const char *inputPath, const char *outputPath) {
    return readChunked(
        inputPath, outputPath, [](int) { return true; }, inflateBlock);
}

int kivEncryptFile(const char *inputPath, const char *outputPath, const char *passphrase) {
    EncryptMaker maker(passphrase);
    return writeChunked(inputPath, outputPath, passphraseDigest(passphrase), maker);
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
