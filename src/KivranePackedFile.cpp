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

int writeChunked(const char *inputPath, const char *outputPath, const std::string &header, const Transform &make) {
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
        uint8_t *data = make(block, static_cast<uint32_t>(got), &length);
        if (!data) {
            ok = false;
            break;
        }
        uint8_t chunkHeader[8];
        kivPutLe32(chunkHeader, KIV_PACK_MARKER);
        kivPutLe32(chunkHeader + 4, length);
        ok = writeFull(job.out(), chunkHeader, sizeof chunkHeader) && writeFull(job.out(), data, length);
        KIV_FREE(data);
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

std::string passphraseDigest(const char *passphrase) {
    char digest[41] = {};
    kivEncryptSha1Hex(passphrase, passphrase ? strlen(passphrase) : 0, digest, sizeof digest);
    return std::string(digest, kDigestLength);
}

} // namespace

int kivFilePack(const char *inputPath, const char *outputPath) {
    return writeChunked(inputPath, outputPath, "", [](const uint8_t *data, uint32_t length, uint32_t *outLength) {
        return kivCompress(KIV_COMPRESS_ZLIB, data, length, outLength);
    });
}

int kivFileUnpack(const char *inputPath, const char *outputPath) {
    return readChunked(
        inputPath, outputPath, [](int) { return true; }, inflateBlock);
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
