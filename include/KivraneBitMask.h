// KIV_BITMASK: a fixed-size bit set under its own mutex, used to mark indexes
// already seen; setting a bit tells whether it was new.
#pragma once

#include <cstdint>

struct KIV_BITMASK;

// Zero-filled; null for a size outside 1..0xFFFFF bits or no memory.
KIV_BITMASK *kivBitMaskCreate(uint64_t bits);
void kivBitMaskDestroy(KIV_BITMASK *mask);
// 1 when the bit was clear and is now set; 0 when it was set already, lies
// beyond the size, or there is no mask.
int kivBitMaskSet(KIV_BITMASK *mask, uint64_t bit);
uint64_t kivBitMaskCount(KIV_BITMASK *mask);
void kivBitMaskClearAll(KIV_BITMASK *mask);
// Copies the bits and the count; 0 when either is null or the sizes differ.
// The source must not change meanwhile (only the destination is locked).
int kivBitMaskCopy(KIV_BITMASK *destination, KIV_BITMASK *source);
// size / 64 + 1 words of 64 bits.
uint64_t kivBitMaskWordCount(KIV_BITMASK *mask);
