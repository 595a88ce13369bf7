// Cipher, digests and random numbers over OpenSSL 3. Cipher and digest calls
// use contexts of their own and may run on any thread at once; every draw from
// the random generator holds one mutex. Key and plaintext material is wiped
// before its memory is given back.
#include "KivraneEncrypt.h"
#include "KivraneUtf8String.h"

#include "KivraneBase64.h"
#include "KivraneCStore.h"
#include "KivraneMemory.h"
#include "KivraneUtils.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

#include <utf8.h>

namespace {

// The cipher's fixed parameters. Stored ciphertexts depend on them: never change.
constexpr char kKeyFiller = '#';
constexpr size_t kKeySize = 32;
constexpr size_t kIvSize = 16;
constexpr int kMaxCipherInput = INT_MAX - 64;
constexpr size_t kFileReadSize = 1 << 20;

std::once_flag libraryOnce;
std::once_flag setUpOnce;
std::mutex randomMutex; // serialises every draw from the generator

// OpenSSL's own set-up, all a digest needs. The generator is seeded by
// kivEncryptInit, on the first use that draws random numbers or ciphers: its
// instantiation (an entropy draw and a cipher fetched for it) would otherwise
// be paid by every process that only hashes, at its start.
void libraryInit() {
    std::call_once(libraryOnce, [] {
        // Library threads run until the process ends: OpenSSL must not free its
        // state at exit under a thread still in a digest or a TLS exchange.
        OPENSSL_init_crypto(
            OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_ATEXIT, nullptr);
    });
}

void makeKey(const char *passphrase, unsigned char key[kKeySize]) {
    size_t length = strnlen(passphrase, kKeySize);
    memcpy(key, passphrase, length);
    memset(key + length, kKeyFiller, kKeySize - length);
}

// The fixed initialisation vector, built rather than stored as a literal.
void makeIv(unsigned char iv[kIvSize]) {
    for (size_t i = 0; i < kIvSize; ++i)
        iv[i] = static_cast<unsigned char>(0x5A ^ (i * 17 + 3));
}

unsigned char *runCipher(int encrypt, const char *passphrase, const void *data, uint32_t length,
                         uint32_t *outLength) {
    kivEncryptInit();
    if (outLength) *outLength = 0;
    if (!passphrase || !data || length == 0 || length > static_cast<uint32_t>(kMaxCipherInput))
        return nullptr;

    // The output is at most one block longer than the input.
    uint64_t capacity = static_cast<uint64_t>(length) + kIvSize;
    auto *out = static_cast<unsigned char *>(KIV_MALLOC(capacity));
    if (!out) return nullptr;

    unsigned char key[kKeySize];
    unsigned char iv[kIvSize];
    makeKey(passphrase, key);
    makeIv(iv);
    int produced = 0, finalBytes = 0;
    bool ok = false;
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    if (context && EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv, encrypt) == 1 &&
        EVP_CipherUpdate(context, out, &produced, static_cast<const unsigned char *>(data),
                         static_cast<int>(length)) == 1 &&
        // A failed padding check here means a wrong passphrase or damaged data:
        // the bytes produced so far are garbage and are not handed out.
        EVP_CipherFinal_ex(context, out + produced, &finalBytes) == 1) {
        ok = true;
    }
    EVP_CIPHER_CTX_free(context);
    OPENSSL_cleanse(key, sizeof key);

    uint64_t total = static_cast<uint64_t>(produced) + static_cast<uint64_t>(finalBytes);
    if (!ok || total == 0) {
        OPENSSL_cleanse(out, capacity);
        KIV_FREE(out);
        return nullptr;
    }
    if (outLength) *outLength = static_cast<uint32_t>(total);
    return out;
}

// The digests fetched from the provider once: OpenSSL's by-name shortcuts
// (EVP_sha1()) look the algorithm up again, under its locks, on every use.
const EVP_MD *fetched(const char *name, const EVP_MD *fallback) {
    libraryInit(); // before the fetch, which would set the library up with its defaults
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    return md ? md : fallback; // kept for the life of the process
}
const EVP_MD *sha1Digest() {
    static const EVP_MD *md = fetched("SHA1", EVP_sha1());
    return md;
}
const EVP_MD *md5Digest() {
    static const EVP_MD *md = fetched("MD5", EVP_md5());
    return md;
}

// A digest context per thread, kept for its life and set up again for every
// digest: a context made and freed per file or per path text costs more than
// hashing a small one.
EVP_MD_CTX *threadContext() {
    thread_local std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> context(EVP_MD_CTX_new(),
                                                                             EVP_MD_CTX_free);
    return context.get();
}

char *digestHex(const EVP_MD *type, const void *data, uint64_t length, char *buffer, size_t size) {
    libraryInit();
    size_t needed = static_cast<size_t>(EVP_MD_get_size(type)) * 2 + 1;
    if (!buffer || size < needed) return nullptr;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    static const unsigned char none = 0;
    if (!data) length = 0;
    EVP_MD_CTX *context = threadContext();
    if (!context || EVP_DigestInit_ex(context, type, nullptr) != 1 ||
        EVP_DigestUpdate(context, length ? data : &none, static_cast<size_t>(length)) != 1 ||
        EVP_DigestFinal_ex(context, digest, &digestLength) != 1)
        return nullptr;
    return kivHexEncode(digest, digestLength, buffer, size);
}

char *digestHexStore(const EVP_MD *type, const void *data, uint64_t length, KivraneCStore *store) {
    if (!store) return nullptr;
    char hex[EVP_MAX_MD_SIZE * 2 + 1];
    if (!digestHex(type, data, length, hex, sizeof hex)) return nullptr;
    return store->strDup(hex);
}

// SHA-1 of an open regular file read to its end in 1 MiB pieces; `expected`
// is the size its status gave before the read. The number of bytes hashed in
// *hashed. Each thread reads into one block of its own, kept for its life and
// never cleared: hashing many small files must neither map and unmap a block
// per file nor touch pages that no read fills. A file known to fit one piece
// gets no read-ahead advice, and the read that would only find its end is left
// out once `expected` bytes came: the caller's status read after the digest
// tells a file that grew meanwhile.
bool sha1OfDescriptor(int fd, uint64_t expected, unsigned char digest[EVP_MAX_MD_SIZE],
                      unsigned int *digestLength, uint64_t *hashed) {
    thread_local std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[kFileReadSize]);
    *hashed = 0;
    EVP_MD_CTX *context = threadContext();
    bool ok = piece && context && EVP_DigestInit_ex(context, sha1Digest(), nullptr) == 1;
    if (ok && expected > kFileReadSize) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    while (ok && !(expected > 0 && *hashed == expected)) {
        ssize_t got = read(fd, piece.get(), kFileReadSize);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        ok = EVP_DigestUpdate(context, piece.get(), static_cast<size_t>(got)) == 1;
        *hashed += static_cast<uint64_t>(got);
    }
    return ok && EVP_DigestFinal_ex(context, digest, digestLength) == 1;
}

} // namespace

void kivEncryptInit(void) {
    libraryInit();
    std::call_once(setUpOnce, [] {
        // Mixed in once; OpenSSL's own seeding stays the source of entropy.
        static const char seed[] = "Kivrane-Rnd-Seed-1";
        RAND_seed(seed, static_cast<int>(sizeof seed - 1));
    });
}

unsigned char *kivEncryptBuffer(const char *passphrase, const void *data, uint32_t length,
                                uint32_t *outLength) {
    return runCipher(1, passphrase, data, length, outLength);
}

unsigned char *kivEncryptDecryptBuffer(const char *passphrase, const void *data, uint32_t length,
                                       uint32_t *outLength) {
    return runCipher(0, passphrase, data, length, outLength);
}

char *kivEncryptBase64(const char *passphrase, const void *data, uint32_t length) {
    uint32_t cipherLength = 0;
    unsigned char *cipher = kivEncryptBuffer(passphrase, data, length, &cipherLength);
    if (!cipher) return nullptr;
    char *text = kivBase64EncodeCounted(cipher, cipherLength);
    KIV_FREE(cipher);
    return text;
}

unsigned char *kivEncryptDecryptBase64(const char *passphrase, const char *text, uint32_t *outLength) {
    if (outLength) *outLength = 0;
    if (!passphrase || !text) return nullptr;
    uint64_t cipherLength = 0;
    unsigned char *cipher = kivBase64DecodeCounted(text, &cipherLength);
    if (!cipher) return nullptr;
    if (cipherLength > UINT32_MAX) {
        KIV_FREE(cipher);
        return nullptr;
    }
    uint32_t plainLength = 0;
    unsigned char *plain =
        kivEncryptDecryptBuffer(passphrase, cipher, static_cast<uint32_t>(cipherLength), &plainLength);
    KIV_FREE(cipher);
    if (!plain) return nullptr;
    // One more byte so that a text comes back terminated.
    auto *terminated =
        static_cast<unsigned char *>(KIV_REALLOC(plain, static_cast<uint64_t>(plainLength) + 1));
    if (!terminated) {
        OPENSSL_cleanse(plain, plainLength);
        KIV_FREE(plain);
        return nullptr;
    }
    terminated[plainLength] = 0;
    if (outLength) *outLength = plainLength;
    return terminated;
}

char *kivEncryptMd5Hex(const void *data, uint64_t length, char *buffer, size_t size) {
    return digestHex(md5Digest(), data, length, buffer, size);
}

// SHA-1 of a text in memory through the digest's own functions, on a state
// on the stack: the general interface makes and frees the digest's state on
// every call, which costs more than hashing a short text (a path key per
// file). The same code hashes the blocks either way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
bool kivEncryptSha1(const void *data, uint64_t length, unsigned char (&digest)[20]) {
    static_assert(sizeof digest == SHA_DIGEST_LENGTH, "a SHA-1 digest");
    static const unsigned char none = 0;
    if (!data) length = 0;
    SHA_CTX context;
    return SHA1_Init(&context) == 1 &&
           SHA1_Update(&context, length ? data : &none, static_cast<size_t>(length)) == 1 &&
           SHA1_Final(digest, &context) == 1;
}

char *kivEncryptSha1Hex(const void *data, uint64_t length, char *buffer, size_t size) {
    if (!buffer || size < 2 * SHA_DIGEST_LENGTH + 1) return nullptr;
    unsigned char digest[SHA_DIGEST_LENGTH];
    if (!kivEncryptSha1(data, length, digest)) return nullptr;
    return kivHexEncode(digest, sizeof digest, buffer, size);
}
#pragma GCC diagnostic pop

char *kivEncryptMd5HexStore(const void *data, uint64_t length, KivraneCStore *store) {
    return digestHexStore(md5Digest(), data, length, store);
}

char *kivEncryptSha1HexStore(const void *data, uint64_t length, KivraneCStore *store) {
    if (!store) return nullptr;
    char hex[2 * SHA_DIGEST_LENGTH + 1];
    return kivEncryptSha1Hex(data, length, hex, sizeof hex) ? store->strDup(hex) : nullptr;
}

char *kivEncryptSha1File(const char *path, KivraneCStore *store) {
    if (!path || !store) return nullptr;
    char hex[41];
    KIV_FILE_STAMP stamp;
    return kivEncryptSha1FileStamped(path, hex, sizeof hex, &stamp) ? store->strDup(hex) : nullptr;
}

char *kivEncryptSha1FileWide(const char16_t *path, KivraneCStore *store) {
    if (!path || !store) return nullptr;
    std::string narrow;
    if (!kivUtf16ToUtf8(path, narrow)) return nullptr;
    return kivEncryptSha1File(narrow.c_str(), store);
}

char *kivEncryptSha1FileStamped(const char *path, char *buffer, size_t size, KIV_FILE_STAMP *stamp) {
    if (!path || !buffer || size < 41 || !stamp) return nullptr;
    // Not blocking: opening a named pipe without a writer would wait for ever;
    // reads of a regular file do not heed the flag.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    char *digest = kivEncryptSha1FdStamped(fd, buffer, size, stamp);
    close(fd);
    return digest;
}

char *kivEncryptSha1FdStamped(int fd, char *buffer, size_t size, KIV_FILE_STAMP *stamp) {
    libraryInit();
    if (fd < 0 || !buffer || size < 41 || !stamp) return nullptr;
    struct stat before;
    if (fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) return nullptr;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    uint64_t hashed = 0;
    bool ok = sha1OfDescriptor(fd, static_cast<uint64_t>(before.st_size), digest, &digestLength, &hashed);
    struct stat after;
    ok = ok && fstat(fd, &after) == 0 && hashed == static_cast<uint64_t>(before.st_size) &&
         after.st_size == before.st_size && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
         after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    if (!ok || !kivHexEncode(digest, digestLength, buffer, size)) return nullptr;
    stamp->size = static_cast<int64_t>(before.st_size);
    stamp->modTimeSec = static_cast<int64_t>(before.st_mtim.tv_sec);
    stamp->modTimeNsec = static_cast<int64_t>(before.st_mtim.tv_nsec);
    return buffer;
}

char *kivEncryptSha1FdKnown(int fd, const struct stat *known, char *buffer, size_t size,
                            KIV_FILE_STAMP *stamp) {
    if (!known || !S_ISREG(known->st_mode)) return kivEncryptSha1FdStamped(fd, buffer, size, stamp);
    libraryInit();
    if (fd < 0 || !buffer || size < 41 || !stamp) return nullptr;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    uint64_t hashed = 0;
    bool ok = sha1OfDescriptor(fd, static_cast<uint64_t>(known->st_size), digest, &digestLength, &hashed);
    struct stat after;
    ok = ok && fstat(fd, &after) == 0 && hashed == static_cast<uint64_t>(known->st_size) &&
         after.st_dev == known->st_dev && after.st_ino == known->st_ino && S_ISREG(after.st_mode) &&
         after.st_size == known->st_size && after.st_mtim.tv_sec == known->st_mtim.tv_sec &&
         after.st_mtim.tv_nsec == known->st_mtim.tv_nsec;
    if (!ok) {
        // Not the file the status told of, or it changed: read as if nothing were known.
        if (lseek(fd, 0, SEEK_SET) != 0) return nullptr;
        return kivEncryptSha1FdStamped(fd, buffer, size, stamp);
    }
    if (!kivHexEncode(digest, digestLength, buffer, size)) return nullptr;
    stamp->size = static_cast<int64_t>(known->st_size);
    stamp->modTimeSec = static_cast<int64_t>(known->st_mtim.tv_sec);
    stamp->modTimeNsec = static_cast<int64_t>(known->st_mtim.tv_nsec);
    return buffer;
}

char *kivEncryptPathSignatureHex(const char *path, char *buffer, size_t size) {
    if (!path || !buffer || size < 41) return nullptr;
    const char *first = path, *last = path + strlen(path);
    while (first < last && isspace(static_cast<unsigned char>(*first)))
        ++first;
    while (last > first && isspace(static_cast<unsigned char>(last[-1])))
        --last;
    // One signature per walked file: the text is lowered into a stack block
    // when it fits, without a copy of the path before it.
    char local[1024];
    std::string longer;
    char *normal = local;
    if (size_t(last - first) > sizeof local) {
        longer.resize(size_t(last - first));
        normal = &longer[0];
    }
    // The locale's lowering table, looked up once for the path instead of
    // once a character: tolower() reads the same table for each call.
#ifdef __GLIBC__
    const int32_t *lower = *__ctype_tolower_loc();
#endif
    size_t length = 0;
    for (const char *at = first; at < last; ++at) {
        const char c = *at;
        if (c == '\\' || c == '/' || c == ':') continue;
#ifdef __GLIBC__
        normal[length++] = static_cast<char>(lower[static_cast<unsigned char>(c)]);
#else
        normal[length++] = static_cast<char>(tolower(static_cast<unsigned char>(c)));
#endif
    }
    return kivEncryptSha1Hex(normal, length, buffer, size);
}

char *kivEncryptPathSignature(const char *path, KivraneCStore *store) {
    if (!path || !store) return nullptr;
    char hex[41];
    return kivEncryptPathSignatureHex(path, hex, sizeof hex) ? store->strDup(hex) : nullptr;
}

unsigned char *kivEncryptRandomBytes(unsigned char *buffer, size_t count) {
    kivEncryptInit();
    if (!buffer || count == 0) return buffer;
    std::lock_guard<std::mutex> lock(randomMutex);
    unsigned char *next = buffer;
    while (count > 0) {
        int piece = count > INT_MAX ? INT_MAX : static_cast<int>(count);
        if (RAND_bytes(next, piece) != 1) {
            // The generator must not fail silently into predictable bytes.
            kivMemoryReportError("kivEncryptRandomBytes: RAND_bytes failed");
            abort();
        }
        next += piece;
        count -= static_cast<size_t>(piece);
    }
    return buffer;
}

char *kivEncryptRandomHex(uint32_t count, KivraneCStore *store) {
    if (!store || count == 0) return nullptr;
    auto *bytes = static_cast<unsigned char *>(KIV_MALLOC(count));
    if (!bytes) return nullptr;
    kivEncryptRandomBytes(bytes, count);
    char *hex = static_cast<char *>(store->alloc(static_cast<uint64_t>(count) * 2 + 1));
    if (hex && !kivHexEncode(bytes, count, hex, static_cast<size_t>(count) * 2 + 1)) hex = nullptr;
    KIV_FREE(bytes);
    return hex;
}

uint32_t kivEncryptRandomUint(void) {
    unsigned char bytes[4];
    kivEncryptRandomBytes(bytes, sizeof bytes);
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

uint64_t kivEncryptRandomFile(const char *path, uint64_t length) {
    if (!path || length == 0) return 0;
    FILE *file = fopen(path, "wb");
    if (!file) return 0;
    auto *piece = static_cast<unsigned char *>(KIV_MALLOC(kFileReadSize));
    uint64_t written = 0;
    while (piece && written < length) {
        kivEncryptRandomBytes(piece, 8);
        uint64_t remaining = length - written;
        size_t size = remaining < kFileReadSize ? static_cast<size_t>(remaining) : kFileReadSize;
        size_t wrote = fwrite(piece, 1, size, file);
        written += wrote;
        if (wrote == 0) break;
    }
    if (fclose(file) != 0) written = 0;
    if (piece) KIV_FREE(piece);
    return written;
}
