// A hash cache's rows as one pass reads them: filled once from the table
// (not counted first: counting its rows reads the whole table once more)
// before the pass's workers run, and only read by them. A row keeps its key
// and hash as the SHA-1 bytes their upper-case hex text stands for, in blocks
// that never move, found through a table of row numbers; a project's tens of
// thousands of rows cost no allocation each. Never holds a row's text.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <string>
#include <vector>

struct KIV_SQLITE_CTX_TABLE;
struct KIV_SQLITE_READ_SETTINGS;

class KRV_HASH_CACHE_SNAPSHOT {
  public:
    static constexpr size_t kKeyLength = 40; // the upper-case hex SHA-1 of a cache key
    static constexpr size_t kDigestBytes = kKeyLength / 2;
    // A row keeps 16 of its key's 20 bytes: the other 4 are the tag its slot
    // holds (see the slots below), compared there first.
    static constexpr size_t kRowKeyBytes = kDigestBytes - 4;
    struct Row {
        uint8_t key[kRowKeyBytes];
        uint8_t sha1[kDigestBytes];
        // The stored time's low 32 bits: a file's time is compared in 32 bits,
        // and the row is 8 bytes smaller (a project's rows are megabytes).
        uint32_t modTime;
        // The stored size, and in its top bit whether the row holds a hash:
        // a stored size never has that bit (the table keeps sizes without it).
        uint64_t sizeAndHash;
        int64_t size() const { return int64_t(sizeAndHash & ~kHashBit); }
        // False when the row holds none, or one not in that form (read through
        // its row object), or a size no file has (a negative one: it can never
        // match, so its row object decides).
        bool hasSha1() const { return (sizeAndHash & kHashBit) != 0; }
        // The stored hash's text, as stored.
        std::string sha1Text() const;
        // The same into `hex`, terminated.
        void sha1Hex(char (&hex)[kKeyLength + 1]) const;
    };
    static constexpr uint64_t kHashBit = uint64_t(1) << 63;

    // False when a row of the key is already in (the first one stands) or the
    // key is not one a cache key could be (no lookup could find it).
    bool add(const char *key, const char *sha1, int64_t modTime, int64_t size);
    // Adds every row of a hash cache table (UDM_SYNC_CLIENT_FILE rows) in
    // one pass through the table, read with `settings`, as add() would. With
    // `keep`, only the rows whose path begins with it: every other row (of
    // other projects, or of a path stored otherwise) is left out, its key
    // remembered as leaveOut() does.
    void load(KIV_SQLITE_CTX_TABLE *table, const KIV_SQLITE_READ_SETTINGS &settings,
              const char *keep = nullptr);
    // Remembers a key whose row is not kept here, in a few bits a key: false
    // for a key not one a cache key could be.
    bool leaveOut(const char *key);
    // The values of a row read otherwise (its row object), as a row here keeps them.
    static Row rowOf(const char *sha1, int64_t modTime, int64_t size);
    // The rows about to be added: the slots' next growth makes room for them
    // all at once, rather than growing (each time copied, the old table left
    // behind in the heap) through every power of two on the way. More rows
    // than that still fit. Nothing is allocated here.
    void reserve(size_t rows);
    size_t reserved() const { return expected_; }
    size_t size() const { return count_; }
    // The slots made so far: at least a quarter more than the rows (a longer
    // probe costs less than the memory of emptier slots: a probe passes
    // other keys' slots by their tags, eight to a cache line).
    size_t slots() const { return slots_.size(); }
    // The slots `rows` rows need.
    static size_t slotsFor(size_t rows) { return rows + rows / 4 + 1; }
    // Null when the key is not in, or not one a cache key could be.
    const Row *find(const std::string &key) const;
    // Starts fetching the memory a find of the key reads first; nothing for
    // a key not one a cache key could be.
    void fetchAhead(const std::string &key) const;

    // A key's bytes and hash, read from its text once for every look-up of
    // it: a caller with many keys fetches each one's slot, then each one's
    // row, then finds them, every step reading what the one before fetched.
    struct Probe {
        uint8_t key[kRowKeyBytes]; // as its row keeps it
        uint64_t hash = 0;
        bool valid = false; // false for a key not one a cache key could be
    };
    static Probe probeOf(const std::string &key);
    // The same for a key given as the SHA-1 bytes its text spells, without
    // reading them back from the text.
    static Probe probeOf(const uint8_t (&digest)[kDigestBytes]);
    const Row *find(const Probe &probe) const;
    void fetchAhead(const Probe &probe) const;
    // Starts fetching the row the key's first slot names when that slot
    // holds the key's tag (the slot fetched ahead, or it is read here).
    void fetchRowAhead(const Probe &probe) const;
    // True for every key left out, and for a few keys not (a few in a
    // thousand while the keys left out are no more than the rows reserved):
    // such a key's row, if any, is read through its row object.
    bool leftOut(const Probe &probe) const;

    // From here on, rows are read through take() only (not find()), and each
    // block of rows goes back to the system once every row in it was taken.
    // A pass looks each of its files up once, in about the order a pass
    // before it filled the cache, so a large project's rows leave as the pass
    // goes on instead of all staying to its end.
    void giveBackTaken();
    enum class Taken {
        None,      // the key is not in (or not one a cache key could be)
        Row,       // its row, copied out
        GivenBack, // its block went back (or is going): its row object holds the values
    };
    // The key's row, as find() finds it; safe beside other takers.
    Taken take(const Probe &probe, Row &row) const;

    // Fills a snapshot row by row as add() does, the same rows in the same
    // order (the first of a key stands), but a few rows behind: each row's
    // slot is fetched when it comes and written a few rows later, so that a
    // bulk read of tens of thousands of rows does not wait for each slot in
    // turn. Every row given is in once flush() or the destructor has run.
    class Filler {
      public:
        explicit Filler(KRV_HASH_CACHE_SNAPSHOT &snapshot) : snapshot_(snapshot) {}
        ~Filler() { flush(); }
        Filler(const Filler &) = delete;
        Filler &operator=(const Filler &) = delete;
        // False when the key is not one a cache key could be; a row of a key
        // already in is dropped later, as add() drops it.
        bool add(const char *key, const char *sha1, int64_t modTime, int64_t size);
        void flush();

      private:
        static constexpr size_t kBehind = 8;
        KRV_HASH_CACHE_SNAPSHOT &snapshot_;
        Row rows_[kBehind];
        uint64_t hashes_[kBehind];
        size_t first_ = 0, count_ = 0; // a ring of the rows given, not yet in
    };

  private:
    // A row and its key's hash read from its texts; false when its key is not
    // one a cache key could be.
    static bool rowOf(const char *key, const char *sha1, int64_t modTime, int64_t size, Row &row,
                      uint64_t &hash);
    static void valuesOf(const char *sha1, int64_t modTime, int64_t size, Row &row);
    // Remembers a key as left out; false when its bits could not be made.
    bool remember(const uint8_t (&kept)[kRowKeyBytes]);
    // The hash of a key of 40 upper-case hex digits and the bytes its row
    // keeps; false for any other text.
    static bool keyOf(const char *hex, uint8_t (&kept)[kRowKeyBytes], uint64_t &hash);
    // The same from the key's bytes.
    static void keyOf(const uint8_t (&key)[kDigestBytes], uint8_t (&kept)[kRowKeyBytes], uint64_t &hash);
    // Puts the row in unless its key is; false then, or when it found no
    // room (its key is then left out).
    bool addRow(const Row &row, uint64_t hash);
    // A slot holds the row number in its low half and the top half of the
    // key's hash in its high half: a probe passes a slot of another key
    // without reading that key's row, which lies anywhere in megabytes of
    // rows (a cache miss per probe otherwise). A key's hash is its first 8
    // bytes (a SHA-1's bytes are as evenly spread as any hash of them): the
    // tag is its bytes 4 to 7, which its row need not keep again.
    static constexpr uint32_t kNoRow = UINT32_MAX;
    static constexpr uint64_t kEmptySlot = UINT64_MAX;
    static constexpr size_t kBlockRows = 4096; // 192 KiB, made present at once
    static bool digestOf(const char *hex, uint8_t *bytes);
    static uint64_t slotFor(uint64_t hash, uint32_t row) { return (hash & 0xFFFFFFFF00000000ull) | row; }
    // Where a key's probe starts: its hash's low half scaled to the slots, so
    // that the slots need not be a power of two (the half the tag leaves).
    size_t firstSlot(uint64_t hash) const { return size_t(((hash & 0xFFFFFFFFull) * slots_.size()) >> 32); }
    const Row &rowAt(uint32_t row) const { return blocks_[row / kBlockRows][row % kBlockRows]; }
    uint64_t &slotOf(const uint8_t (&kept)[kRowKeyBytes], uint64_t hash);
    bool grow();
    // The slots made again, as many as given (at least the rows'); false
    // when no pages could be had (the slots stay as they were).
    bool resize(size_t slots);

    // Pages of their own, outside the heaps: a heap's high-water mark would
    // keep megabytes of freed rows, rounded up to its large pages, present
    // for the rest of the process; these go back to the system whole, and
    // only the pages the rows fill are present.
    template <typename T> class Pages {
      public:
        Pages() = default;
        explicit Pages(size_t count)
            : at_(static_cast<T *>(map(count * sizeof(T)))), count_(at_ ? count : 0) {}
        ~Pages() { unmap(at_, count_ * sizeof(T)); }
        Pages(Pages &&other) noexcept : at_(other.at_), count_(other.count_) {
            other.at_ = nullptr, other.count_ = 0;
        }
        Pages &operator=(Pages &&other) noexcept {
            std::swap(at_, other.at_);
            std::swap(count_, other.count_);
            return *this;
        }
        size_t size() const { return count_; }
        bool empty() const { return count_ == 0; }
        T *data() const { return at_; }
        T &operator[](size_t i) const { return at_[i]; }
        T *begin() const { return at_; }
        T *end() const { return at_ + count_; }

      private:
        T *at_ = nullptr;
        size_t count_ = 0;
    };
    // Fresh zeroed pages, present at once; null when none could be had.
    static void *map(size_t bytes);
    static void unmap(void *pages, size_t bytes);

    std::vector<Pages<Row>> blocks_; // kBlockRows rows each, filled in order
    // Once rows are given back: per block, its takers now in its low bits and
    // kGivingBack once every row was taken; no taker reads the block after
    // that, and the last one out gives the pages back.
    static constexpr uint32_t kGivingBack = uint32_t(1) << 31;
    struct BlockUse {
        std::atomic<uint32_t> takers{0};
        std::atomic<uint32_t> taken{0}; // its rows taken at least once
    };
    std::unique_ptr<BlockUse[]> uses_;
    std::unique_ptr<std::atomic<uint64_t>[]> takenRows_; // a bit a row
    size_t rowsIn(size_t block) const { return std::min(kBlockRows, count_ - block * kBlockRows); }
    void leave(size_t block) const;
    size_t count_ = 0;
    size_t expected_ = 0; // rows to make slots for at the next growth
    // Bits of the keys left out, four a key; made at the first one, eight
    // bytes for every four rows reserved.
    Pages<uint64_t> leftOut_;
    static constexpr unsigned kLeftOutBits = 4;
    Pages<uint64_t> slots_; // by the key's hash, open addressing: the hash's top half, the row number
};
