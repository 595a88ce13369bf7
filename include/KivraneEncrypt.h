// The cipher, digest and random module of the base library: AES-256-CBC
// under a passphrase for buffers and texts, upper-case hexadecimal MD5 and
// SHA-1 of buffers, files and paths, and random bytes, numbers, names and
// files from OpenSSL's generator.
//
// The cipher's key making, initialisation vector and padding are a stored
// format: encrypted transfer files and saved texts are read back with them, so
// they must never change. A decryption whose padding does not check out (a
// wrong passphrase or damaged data) gives null, never the partial plaintext.
#pragma once

#include <cstddef>
#include <cstdint>

struct stat;

class KivraneCStore;

// One-time set-up; every cipher and random-number operation below calls it
// first (a digest sets up only the library, not the generator). OpenSSL's state is
// kept to the end of the process (no clean-up at exit), so a library thread
// still running while the process exits never meets it freed.
void kivEncryptInit(void);

// AES-256-CBC of `length` bytes under the passphrase: a new block (base
// library heap, freed with KIV_FREE) of the ciphertext, its size in *outLength
// (a multiple of 16, a whole padding block more when `length` already is one).
// Null for no data, a length of 0, no passphrase or a cipher failure.
unsigned char *kivEncryptBuffer(const char *passphrase, const void *data, uint32_t length,
                                uint32_t *outLength);
// The plaintext of such a ciphertext in a new block, its size in *outLength;
// null when the passphrase is wrong or the data is damaged (padding check).
unsigned char *kivEncryptDecryptBuffer(const char *passphrase, const void *data, uint32_t length,
                                       uint32_t *outLength);

// The ciphertext as the library's counted 6-bit text (kivBase64EncodeCounted),
// a new text that the caller frees with KIV_FREE; null on failure.
char *kivEncryptBase64(const char *passphrase, const void *data, uint32_t length);
// The plaintext of such a text in a new block (caller frees), followed by a
// zero byte that *outLength does not count; null on failure or a wrong passphrase.
unsigned char *kivEncryptDecryptBase64(const char *passphrase, const char *text, uint32_t *outLength);

// Upper-case hex digests. No data or a length of 0 is the digest of no bytes.
// The buffer forms need room for 33 (MD5) or 41 (SHA-1) characters, else null.
char *kivEncryptMd5Hex(const void *data, uint64_t length, char *buffer, size_t size);
char *kivEncryptSha1Hex(const void *data, uint64_t length, char *buffer, size_t size);
// The SHA-1 digest's bytes (what kivEncryptSha1Hex spells); false on failure.
bool kivEncryptSha1(const void *data, uint64_t length, unsigned char (&digest)[20]);
char *kivEncryptMd5HexStore(const void *data, uint64_t length, KivraneCStore *store);
char *kivEncryptSha1HexStore(const void *data, uint64_t length, KivraneCStore *store);

// SHA-1 hex of a file's contents, in the store; null when the file is missing,
// not a regular file, cannot be read whole or changes while it is read.
char *kivEncryptSha1File(const char *path, KivraneCStore *store);
char *kivEncryptSha1FileWide(const char16_t *path, KivraneCStore *store);
// The size and modification time of a file as one status read gives them.
struct KIV_FILE_STAMP {
    int64_t size;
    int64_t modTimeSec;
    int64_t modTimeNsec;
};
// SHA-1 hex of a regular file's contents into `buffer` (room for 41
// characters), with the size and time of the very file that was read in
// *stamp. Null when it is not a regular file, cannot be read whole, or changes
// size or time while it is read (no one digest stands for it then).
char *kivEncryptSha1FileStamped(const char *path, char *buffer, size_t size, KIV_FILE_STAMP *stamp);
// The same for a file already open for reading at its start (the descriptor
// stays the caller's): one path lookup less where the caller opened it.
char *kivEncryptSha1FdStamped(int fd, char *buffer, size_t size, KIV_FILE_STAMP *stamp);
// The same for a file whose status a read through its path gave a moment ago
// (`known`): when the one status read after its bytes shows that very file
// (device, inode, size, time) unchanged, no status is read before them; else
// the file is read again from its start as kivEncryptSha1FdStamped reads it.
// Without `known` it is kivEncryptSha1FdStamped.
char *kivEncryptSha1FdKnown(int fd, const struct stat *known, char *buffer, size_t size,
                            KIV_FILE_STAMP *stamp);
// SHA-1 hex of a path text made independent of its spelling: trimmed, without
// "\", "/" and ":", lower case. Null for no text.
char *kivEncryptPathSignature(const char *path, KivraneCStore *store);
// The same into `buffer` (room for 41 characters).
char *kivEncryptPathSignatureHex(const char *path, char *buffer, size_t size);

// Random bytes from the cryptographic generator.
unsigned char *kivEncryptRandomBytes(unsigned char *buffer, size_t count);
// 2 x count upper-case hex characters of random bytes, in the store.
char *kivEncryptRandomHex(uint32_t count, KivraneCStore *store);
uint32_t kivEncryptRandomUint(void);
// Writes a new file of `length` bytes (1 MiB pieces, each starting with 8
// random bytes, zero bytes after them); the number of bytes written.
uint64_t kivEncryptRandomFile(const char *path, uint64_t length);
