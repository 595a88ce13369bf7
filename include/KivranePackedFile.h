// Chunked file formats: a packed file (blocks of at most 50 MiB, each a zlib
// stream) and an encrypted file (the same cut, each block AES-256-CBC under a
// passphrase, with the passphrase's SHA-1 hex in the header). Memory per call
// stays at one block and its packed form whatever the file size. Outputs are
// replaced whole (kivFileReplace) only when complete,
// so a failed call leaves no partial output and never changes its input.
// Every failure gives 0; nothing is printed.
//
// Layout (32-bit little-endian integers): version 1; for an encrypted file the
// 40 hex characters of the digest; then chunks of marker 0xA5A5A5A5, data
// length n and n bytes of data.
#pragma once

#include <cstdint>

const uint32_t KIV_PACK_BLOCK = 0x3200000; // input bytes per chunk (50 MiB)
const uint32_t KIV_PACK_MARKER = 0xA5A5A5A5;
// The version word that opens a KIV_PACKED_FILE (and the encrypted file).
const uint32_t KIV_PACKED_FILE = 1;

int kivFilePack(const char *inputPath, const char *outputPath);
int kivFileUnpack(const char *inputPath, const char *outputPath);
// kivFileUnpack that fails, leaving no output, once the unpacked data would
// pass `maxBytes`.
int kivFileUnpackAtMost(const char *inputPath, const char *outputPath, uint64_t maxBytes);
// No passphrase encrypts only an empty input (its digest is that of no bytes).
int kivEncryptFile(const char *inputPath, const char *outputPath, const char *passphrase);
// 0 also when the stored digest (compared without letter case) is not the passphrase's.
int kivEncryptDecryptFile(const char *inputPath, const char *outputPath, const char *passphrase);
