// Explicit byte order for the byte formats (record streams, frames, packets,
// packed files): every field is read and written through these, one byte at a
// time, never by copying a struct or a host-order word.
#pragma once

#include <cstdint>

inline uint16_t kivGetBe16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}

inline uint32_t kivGetBe32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void kivPutBe32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Little-endian words of `bytes` bytes (1 to 8).
inline uint64_t kivGetLe(const uint8_t *p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

inline void kivPutLe(uint8_t *p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

inline uint32_t kivGetLe32(const uint8_t *p) {
    return uint32_t(kivGetLe(p, 4));
}
inline void kivPutLe32(uint8_t *p, uint32_t v) {
    kivPutLe(p, v, 4);
}
