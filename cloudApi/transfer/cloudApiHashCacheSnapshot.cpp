// A hash cache's rows as one pass reads them (see the header).
#include "transfer/cloudApiHashCacheSnapshot.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

#include "KivraneMemory.h"
#include "KivraneSqlite.h"
#include "KivraneUtils.h"
#include "KorvalinContainers.h"

static_assert(sizeof(KRV_HASH_CACHE_SNAPSHOT::Row) == 48, "a row keeps no padding");

std::string KRV_HASH_CACHE_SNAPSHOT::Row::sha1Text() const {
    char hex[kKeyLength + 1];
    return kivHexEncode(sha1, kDigestBytes, hex, sizeof hex) ? std::string(hex, kKeyLength) : std::string();
}

void KRV_HASH_CACHE_SNAPSHOT::Row::sha1Hex(char (&hex)[kKeyLength + 1]) const {
    if (!kivHexEncode(sha1, kDigestBytes, hex, sizeof hex)) hex[0] = 0;
}

bool KRV_HASH_CACHE_SNAPSHOT::rowOf(const char *key, const char *sha1, int64_t modTime, int64_t size,
                                    Row &row, uint64_t &hash) {
    if (!key || strlen(key) != kKeyLength || !keyOf(key, row.key, hash)) return false;
    valuesOf(sha1, modTime, size, row);
    return true;
}

void KRV_HASH_CACHE_SNAPSHOT::valuesOf(const char *sha1, int64_t modTime, int64_t size, Row &row) {
    const bool hashed = size >= 0 && sha1 && strlen(sha1) == kKeyLength && digestOf(sha1, row.sha1);
    row.modTime = uint32_t(modTime);
    row.sizeAndHash = (uint64_t(size) & ~kHashBit) | (hashed ? kHashBit : 0);
}

KRV_HASH_CACHE_SNAPSHOT::Row KRV_HASH_CACHE_SNAPSHOT::rowOf(const char *sha1, int64_t modTime, int64_t size) {
    Row row{};
    valuesOf(sha1, modTime, size, row);
    return row;
}

bool KRV_HASH_CACHE_SNAPSHOT::leaveOut(const char *key) {
    Probe probe;
    return key && strlen(key) == kKeyLength && keyOf(key, probe.key, probe.hash) && remember(probe.key);
}

bool KRV_HASH_CACHE_SNAPSHOT::remember(const uint8_t (&kept)[kRowKeyBytes]) {
    if (leftOut_.empty()) {
        // A power of two of words, at least two bytes a row reserved.
        size_t words = 1024;
        while (words * 4 < expected_)
            words *= 2;
        leftOut_ = Pages<uint64_t>(words);
        if (leftOut_.empty()) return false;
    }
    const size_t bits = leftOut_.size() * 64;
    uint32_t first, step;
    memcpy(&first, kept + 4, sizeof first);
    memcpy(&step, kept + 8, sizeof step);
    step |= 1;
    for (unsigned i = 0; i < kLeftOutBits; ++i, first += step)
        leftOut_[(first & (bits - 1)) / 64] |= uint64_t(1) << (first % 64);
    return true;
}

bool KRV_HASH_CACHE_SNAPSHOT::leftOut(const Probe &probe) const {
    if (!probe.valid || leftOut_.empty()) return false;
    const size_t bits = leftOut_.size() * 64;
    uint32_t first, step;
    memcpy(&first, probe.key + 4, sizeof first);
    memcpy(&step, probe.key + 8, sizeof step);
    step |= 1;
    for (unsigned i = 0; i < kLeftOutBits; ++i, first += step)
        if (!(leftOut_[(first & (bits - 1)) / 64] & uint64_t(1) << (first % 64))) return false;
    return true;
}

bool KRV_HASH_CACHE_SNAPSHOT::add(const char *key, const char *sha1, int64_t modTime, int64_t size) {
    Row row;
    uint64_t hash;
    return rowOf(key, sha1, modTime, size, row, hash) && addRow(row, hash);
}

bool KRV_HASH_CACHE_SNAPSHOT::addRow(const Row &row, uint64_t hash) {
    // A row that finds no room is left out: its key's row is then read
    // through its row object, as if it were another project's.
    if (count_ >= kNoRow || (slots_.size() < slotsFor(count_ + 1) && !grow())) {
        remember(row.key);
        return false;
    }
    uint64_t &slot = slotOf(row.key, hash);
    if (slot != kEmptySlot) return false;
    if (count_ % kBlockRows == 0) {
        Pages<Row> block(kBlockRows);
        if (block.empty()) {
            remember(row.key);
            return false;
        }
        blocks_.push_back(std::move(block));
    }
    blocks_.back()[count_ % kBlockRows] = row;
    slot = slotFor(hash, uint32_t(count_));
    ++count_;
    return true;
}

bool KRV_HASH_CACHE_SNAPSHOT::Filler::add(const char *key, const char *sha1, int64_t modTime, int64_t size) {
    if (count_ == kBehind) {
        snapshot_.addRow(rows_[first_], hashes_[first_]);
        first_ = (first_ + 1) % kBehind;
        --count_;
    }
    const size_t at = (first_ + count_) % kBehind;
    if (!rowOf(key, sha1, modTime, size, rows_[at], hashes_[at])) return false;
    // Where the row's probe starts while the slots keep their size (a growth
    // on the way only makes this fetch a wasted one).
    if (!snapshot_.slots_.empty()) __builtin_prefetch(&snapshot_.slots_[snapshot_.firstSlot(hashes_[at])], 1);
    ++count_;
    return true;
}

void KRV_HASH_CACHE_SNAPSHOT::Filler::flush() {
    for (; count_; --count_, first_ = (first_ + 1) % kBehind)
        snapshot_.addRow(rows_[first_], hashes_[first_]);
}

void KRV_HASH_CACHE_SNAPSHOT::load(KIV_SQLITE_CTX_TABLE *table, const KIV_SQLITE_READ_SETTINGS &settings,
                                   const char *keep) {
    static const KIV_CONTAINER_OID columns[] = {
        KRV_UDM_SYNC_CLIENT_FILE_KEY, KRV_UDM_SYNC_CLIENT_FILE_SHA1_FILE, KRV_UDM_SYNC_CLIENT_FILE_MOD_TIME,
        KRV_UDM_SYNC_CLIENT_FILE_SIZE, KRV_UDM_SYNC_CLIENT_FILE_PATH_UTF8};
    struct Reading {
        KRV_HASH_CACHE_SNAPSHOT *snapshot;
        Filler filler;
        const char *keep;
        size_t keepLength;
    } reading{this, Filler(*this), keep, keep ? strlen(keep) : 0};
    auto each = [](KIV_SQLITE_ROW *row, void *user) -> int {
        auto &reading = *static_cast<Reading *>(user);
        const char *key = kivSqliteRowStr(row, 0);
        if (!key) return 1;
        if (reading.keep) {
            // The path's bytes as stored (with its terminator): read as text,
            // each one would be copied to be terminated again.
            uint32_t length = 0;
            const void *path = kivSqliteRowBytes(row, 4, &length);
            if (!path || length < reading.keepLength || memcmp(path, reading.keep, reading.keepLength) != 0) {
                reading.snapshot->leaveOut(key);
                return 1;
            }
        }
        reading.filler.add(key, kivSqliteRowStr(row, 1), kivSqliteRowNum64(row, 2),
                           kivSqliteRowNum64(row, 3));
        return 1;
    };
    // Without a path to keep, the path is not read.
    kivSqliteTableForEachWith(table, columns, keep ? 5 : 4, settings, each, &reading);
    reading.filler.flush();
    // The slots were made for every row of the table: a project among others
    // needs far fewer.
    if (keep && count_ && slots_.size() > 2 * slotsFor(count_)) resize(slotsFor(count_));
}

void KRV_HASH_CACHE_SNAPSHOT::reserve(size_t rows) {
    expected_ = std::min<size_t>(rows, kNoRow);
}

const KRV_HASH_CACHE_SNAPSHOT::Row *KRV_HASH_CACHE_SNAPSHOT::find(const std::string &key) const {
    return find(probeOf(key));
}

void KRV_HASH_CACHE_SNAPSHOT::fetchAhead(const std::string &key) const {
    fetchAhead(probeOf(key));
}

KRV_HASH_CACHE_SNAPSHOT::Probe KRV_HASH_CACHE_SNAPSHOT::probeOf(const std::string &key) {
    Probe probe;
    probe.valid = key.size() == kKeyLength && keyOf(key.c_str(), probe.key, probe.hash);
    return probe;
}

KRV_HASH_CACHE_SNAPSHOT::Probe KRV_HASH_CACHE_SNAPSHOT::probeOf(const uint8_t (&digest)[kDigestBytes]) {
    Probe probe;
    keyOf(digest, probe.key, probe.hash);
    probe.valid = true;
    return probe;
}

const KRV_HASH_CACHE_SNAPSHOT::Row *KRV_HASH_CACHE_SNAPSHOT::find(const Probe &probe) const {
    if (!probe.valid || slots_.empty()) return nullptr;
    const uint64_t slot = const_cast<KRV_HASH_CACHE_SNAPSHOT *>(this)->slotOf(probe.key, probe.hash);
    return slot == kEmptySlot ? nullptr : &rowAt(uint32_t(slot));
}

void KRV_HASH_CACHE_SNAPSHOT::giveBackTaken() {
    if (uses_ || count_ == 0) return;
    uses_.reset(new BlockUse[blocks_.size()]);
    takenRows_.reset(new std::atomic<uint64_t>[(count_ + 63) / 64]());
}

KRV_HASH_CACHE_SNAPSHOT::Taken KRV_HASH_CACHE_SNAPSHOT::take(const Probe &probe, Row &row) const {
    if (!probe.valid || slots_.empty()) return Taken::None;
    const uint64_t tag = probe.hash & 0xFFFFFFFF00000000ull;
    for (size_t at = firstSlot(probe.hash);; at = at + 1 == slots_.size() ? 0 : at + 1) {
        const uint64_t slot = slots_[at];
        if (slot == kEmptySlot) return Taken::None;
        if ((slot & 0xFFFFFFFF00000000ull) != tag) continue;
        const uint32_t number = uint32_t(slot);
        if (!uses_) {
            if (memcmp(rowAt(number).key, probe.key, kRowKeyBytes) != 0) continue;
            row = rowAt(number);
            return Taken::Row;
        }
        // Its key is read only while this taker is counted in the block, and
        // only if the block is not going back.
        const size_t block = number / kBlockRows;
        BlockUse &use = uses_[block];
        if (use.takers.fetch_add(1) & kGivingBack) {
            leave(block);
            return Taken::GivenBack;
        }
        const bool same = memcmp(rowAt(number).key, probe.key, kRowKeyBytes) == 0;
        if (same) {
            row = rowAt(number);
            const uint64_t bit = uint64_t(1) << (number % 64);
            if (!(takenRows_[number / 64].fetch_or(bit) & bit) && use.taken.fetch_add(1) + 1 == rowsIn(block))
                use.takers.fetch_or(kGivingBack);
        }
        leave(block);
        if (same) return Taken::Row;
    }
}

void KRV_HASH_CACHE_SNAPSHOT::leave(size_t block) const {
    // The last taker out of a block going back gives its pages back; a taker
    // that comes later sees it going and reads nothing (its row object decides).
    if (uses_[block].takers.fetch_sub(1) == (kGivingBack | 1))
        madvise(blocks_[block].data(), blocks_[block].size() * sizeof(Row), MADV_DONTNEED);
}

void KRV_HASH_CACHE_SNAPSHOT::fetchAhead(const Probe &probe) const {
    if (!probe.valid || slots_.empty()) return;
    __builtin_prefetch(&slots_[firstSlot(probe.hash)]);
}

void KRV_HASH_CACHE_SNAPSHOT::fetchRowAhead(const Probe &probe) const {
    if (!probe.valid || slots_.empty()) return;
    const uint64_t slot = slots_[firstSlot(probe.hash)];
    if (slot == kEmptySlot || (slot & 0xFFFFFFFF00000000ull) != (probe.hash & 0xFFFFFFFF00000000ull)) return;
    // A row may straddle two lines: its key opens it, its values close it.
    const auto *row = reinterpret_cast<const char *>(&rowAt(uint32_t(slot)));
    __builtin_prefetch(row);
    __builtin_prefetch(row + sizeof(Row) - 1);
}

namespace {

// The value of each upper-case hex digit; 0xFF for every other byte.
struct NibbleTable {
    uint8_t value[256];
    constexpr NibbleTable() : value() {
        for (int c = 0; c < 256; ++c)
            value[c] = c >= '0' && c <= '9'   ? uint8_t(c - '0')
                       : c >= 'A' && c <= 'F' ? uint8_t(c - 'A' + 10)
                                              : 0xFF;
    }
};

} // namespace

// The bytes of 40 upper-case hex digits; false for any other text. One
// look-up a digit and one test a key: every cached row is read through here
// before the first file is looked at.
bool KRV_HASH_CACHE_SNAPSHOT::digestOf(const char *hex, uint8_t *bytes) {
    static constexpr NibbleTable nibbles;
    uint8_t bad = 0;
    for (size_t i = 0; i < kDigestBytes; ++i) {
        const uint8_t high = nibbles.value[uint8_t(hex[2 * i])], low = nibbles.value[uint8_t(hex[2 * i + 1])];
        bad |= uint8_t(high | low);
        bytes[i] = uint8_t(high << 4 | (low & 0x0F));
    }
    return (bad & 0xF0) == 0;
}

bool KRV_HASH_CACHE_SNAPSHOT::keyOf(const char *hex, uint8_t (&kept)[kRowKeyBytes], uint64_t &hash) {
    uint8_t key[kDigestBytes];
    if (!digestOf(hex, key)) return false;
    keyOf(key, kept, hash);
    return true;
}

void KRV_HASH_CACHE_SNAPSHOT::keyOf(const uint8_t (&key)[kDigestBytes], uint8_t (&kept)[kRowKeyBytes],
                                    uint64_t &hash) {
    uint32_t low, high;
    memcpy(&low, key, sizeof low);
    memcpy(&high, key + 4, sizeof high);
    hash = uint64_t(high) << 32 | low;
    memcpy(kept, key, 4);
    memcpy(kept + 4, key + 8, kDigestBytes - 8);
}

// The slot holding the key's row, or the empty slot where it would go.
uint64_t &KRV_HASH_CACHE_SNAPSHOT::slotOf(const uint8_t (&kept)[kRowKeyBytes], uint64_t hash) {
    const size_t slots = slots_.size();
    const uint64_t tag = hash & 0xFFFFFFFF00000000ull;
    size_t at = firstSlot(hash);
    while (slots_[at] != kEmptySlot && ((slots_[at] & 0xFFFFFFFF00000000ull) != tag ||
                                        memcmp(rowAt(uint32_t(slots_[at])).key, kept, kRowKeyBytes) != 0))
        at = at + 1 == slots ? 0 : at + 1;
    return slots_[at];
}

// Twice the slots, or at once as many as the rows expected take; the rows
// stay where they are. A row's hash is its tag and its key's first bytes.
// False when no pages could be had (the slots stay as they were).
bool KRV_HASH_CACHE_SNAPSHOT::grow() {
    return resize(std::max({slots_.size() * 2, size_t(1024), slotsFor(expected_ + 1)}));
}

bool KRV_HASH_CACHE_SNAPSHOT::resize(size_t slots) {
    Pages<uint64_t> fresh(slots);
    if (fresh.empty()) return false;
    std::fill(fresh.begin(), fresh.end(), kEmptySlot);
    std::swap(slots_, fresh);
    for (const uint64_t slot : fresh) {
        if (slot == kEmptySlot) continue;
        uint32_t low;
        memcpy(&low, rowAt(uint32_t(slot)).key, sizeof low);
        const uint64_t hash = (slot & 0xFFFFFFFF00000000ull) | low;
        // The keys are distinct: the first empty slot on the way is the row's.
        size_t at = firstSlot(hash);
        while (slots_[at] != kEmptySlot)
            at = at + 1 == slots ? 0 : at + 1;
        slots_[at] = slot;
    }
    return true;
}

void *KRV_HASH_CACHE_SNAPSHOT::map(size_t bytes) {
    if (bytes == 0) return nullptr;
    void *pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return nullptr;
    kivMemoryPrefault(pages, bytes);
    return pages;
}

void KRV_HASH_CACHE_SNAPSHOT::unmap(void *pages, size_t bytes) {
    if (pages) munmap(pages, bytes);
}
