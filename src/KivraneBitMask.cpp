// Fixed-size bit sets: one block holds the header and the words.
#include "KivraneBitMask.h"

#include "KivraneMemory.h"

#include <cstring>
#include <pthread.h>

// A set of numbered bits with a running count, so asking how many are set needs no scan. Creation
// makes one heap block for header, lock and words, and destruction frees it whole. Size and word
// count stay fixed after creation and are read without the lock, while count and words must change
// together under it. No thread may still use the mask when it is destroyed.
struct KIV_BITMASK {
    uint64_t count;        // bits set
    uint64_t size;         // bits, 1..0xFFFFF
    pthread_mutex_t mutex; // guards count and words
    uint64_t wordCount;    // size / 64 + 1
    uint64_t *words;       // bit i is bit (i mod 64) of word i / 64; the words follow the header
};

namespace {

const uint64_t kMaxBits = 0xFFFFF;

} // namespace

KIV_BITMASK *kivBitMaskCreate(uint64_t bits) {
    if (bits < 1 || bits > kMaxBits) return nullptr;
    // Bits 0 to size - 1 always fit: 100 bits take 2 words, and 64 bits also take 2, the second
    // unused.
    uint64_t words = bits / 64 + 1;
    auto *mask = static_cast<KIV_BITMASK *>(KIV_MALLOC(sizeof(KIV_BITMASK) + words * sizeof(uint64_t)));
    if (!mask) return nullptr;
    if (pthread_mutex_init(&mask->mutex, nullptr) != 0) {
        KIV_FREE(mask);
        return nullptr;
    }
    mask->words = reinterpret_cast<uint64_t *>(mask + 1);
    mask->size = bits;
    mask->wordCount = words;
    return mask;
}

void kivBitMaskDestroy(KIV_BITMASK *mask) {
    if (!mask) return;
    pthread_mutex_destroy(&mask->mutex);
    KIV_FREE(mask);
}

int kivBitMaskSet(KIV_BITMASK *mask, uint64_t bit) {
    if (!mask || bit >= mask->size) return 0;
    uint64_t flag = uint64_t(1) << (bit % 64);
    pthread_mutex_lock(&mask->mutex);
    uint64_t &word = mask->words[bit / 64];
    // The count rises only when the bit was clear, so setting it twice counts once. The result
    // tells the caller whether this call was the one that set it.
    int added = (word & flag) == 0;
    if (added) {
        word |= flag;
        mask->count++;
    }
    pthread_mutex_unlock(&mask->mutex);
    return added;
}

uint64_t kivBitMaskCount(KIV_BITMASK *mask) {
    if (!mask) return 0;
    pthread_mutex_lock(&mask->mutex);
    uint64_t count = mask->count;
    pthread_mutex_unlock(&mask->mutex);
    return count;
}

void kivBitMaskClearAll(KIV_BITMASK *mask) {
    if (!mask) return;
    pthread_mutex_lock(&mask->mutex);
    memset(mask->words, 0, mask->wordCount * sizeof(uint64_t));
    mask->count = 0;
    pthread_mutex_unlock(&mask->mutex);
}

int kivBitMaskCopy(KIV_BITMASK *destination, KIV_BITMASK *source) {
    // Equal sizes mean equal word counts, so the copy below fits the destination exactly.
    if (!destination || !source || destination->size != source->size) return 0;
    if (destination == source) return 1;
    pthread_mutex_lock(&destination->mutex);
    destination->count = source->count;
    memcpy(destination->words, source->words, source->wordCount * sizeof(uint64_t));
    pthread_mutex_unlock(&destination->mutex);
    return 1;
}

uint64_t kivBitMaskWordCount(KIV_BITMASK *mask) {
    return mask ? mask->wordCount : 0;
}
