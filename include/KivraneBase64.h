// Bytes as text, two ways: standard Base64 (RFC 4648 alphabet, "=" padding)
// for binary fields and UTF-16 texts, and the counted 6-bit text of the cipher
// wrappers: "%07u" byte count, then one character per 6-bit group of
// "A-Za-z0-9$-", no padding. Results are blocks of the memory wrappers that
// the caller frees, unless a store is named. Nothing here reports.
#pragma once

#include <cstdint>

class KivraneCStore;

// 4 × ceil(count / 3) characters; null for null bytes or count 0.
char *kivBase64Encode(const void *bytes, uint64_t count);
// Decoded bytes followed by two zero bytes; null when `length` is not a
// multiple of 4. Characters outside the alphabet count as 0.
unsigned char *kivBase64Decode(const char *text, uint64_t length, uint64_t *decodedLength);
unsigned char *kivBase64DecodeStr(const char *text, uint64_t *decodedLength);
// Exactly the decoded bytes, held by the store.
unsigned char *kivBase64DecodeStore(const char *text, KivraneCStore *store);
// Base64 of the text's 16-bit units, low byte first, terminating zero unit included.
char *kivBase64EncodeWideStore(const char16_t *text, KivraneCStore *store);

// Null for null bytes with a count, or a count above 9,999,999 (it would not fit the seven digits).
char *kivBase64EncodeCounted(const void *bytes, uint64_t count);
// The count's bytes (followed by one zero byte); null for null, a count of 0,
// count digits that are not digits, a character outside the alphabet, or a
// text too short for its count.
unsigned char *kivBase64DecodeCounted(const char *text, uint64_t *count);
