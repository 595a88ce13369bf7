// Thread-safe containers of the standard-library part: a producer-consumer
// vector with running totals, a hash map, and a text-to-number map on a POSIX
// mutex. Every operation holds the container's own mutex for its whole run and
// returns copies, so no caller ever holds a reference into a container (except
// kivStringMap::operator[], see there). Waits go through the process clock.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "KivraneTime.h"

// Items leave in the order they came. `count` and `totalBytes` only grow: a
// pop lowers neither. The producer marks the end with setDone(). A consumer
// may give the vector room for a bounded number of items (setRoom): a push
// then waits while the vector is full, until the consumers have taken it down
// to half, so a producer far ahead of its consumers holds a bounded list.
template <class T> class kivSafeVector {
  public:
    // Appends a copy, adds 1 to count and `bytes` to totalBytes, wakes one
    // waiter (one item is enough for one; waking all of them for each item
    // would have every consumer contend for it).
    // While the vector is full (see setRoom) it first waits for room; the
    // wait is rechecked every 100 ms of clock time, so a wake-up lost costs
    // at most that.
    void push(T value, uint64_t bytes) {
        {
            std::unique_lock<std::mutex> guard(lock_);
            if (room_ && items_.size() >= room_) {
                ++pushersWaiting_;
                while (room_ && items_.size() > room_ / 2)
                    kivClockWaitFor(roomCond_, guard, 100,
                                    [this] { return !room_ || items_.size() <= room_ / 2; });
                --pushersWaiting_;
            }
            items_.push_back(std::move(value));
            mostWaiting_ = std::max(mostWaiting_, items_.size());
            ++count_;
            totalBytes_ += bytes;
        }
        cond_.notify_one();
    }

    // The oldest item; throws std::out_of_range on an empty vector (which stays unchanged).
    T pop() {
        std::lock_guard<std::mutex> guard(lock_);
        if (items_.empty())
            throw std::out_of_range("kivSafeVector::exception. Cannot remove from an empty vector.");
        T value = std::move(items_.front());
        items_.pop_front();
        wakePushersLocked();
        return value;
    }

    // Takes the oldest item when there is one; a test-and-pop that no other consumer can split.
    bool tryPop(T &out) {
        std::lock_guard<std::mutex> guard(lock_);
        return popLocked(out);
    }

    // Waits up to `ms` of clock time for an item and takes it; false on
    // time-out or when the end is marked and nothing is left.
    bool waitPop(T &out, uint64_t ms) {
        std::unique_lock<std::mutex> guard(lock_);
        kivClockWaitFor(cond_, guard, ms, [this] { return !items_.empty() || done_; });
        return popLocked(out);
    }

    // The same for up to `most` items at once, appended to `out` oldest first:
    // one taking of the lock for many items (no wait at all for 0 ms). The number taken.
    size_t waitPopSome(std::vector<T> &out, size_t most, uint64_t ms) {
        std::unique_lock<std::mutex> guard(lock_);
        if (ms) kivClockWaitFor(cond_, guard, ms, [this] { return !items_.empty() || done_; });
        size_t taken = 0;
        for (; taken < most && !items_.empty(); ++taken) {
            out.push_back(std::move(items_.front()));
            items_.pop_front();
        }
        if (taken) wakePushersLocked();
        return taken;
    }

    // Marks that nothing more will be pushed and wakes every waiter.
    void setDone() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            done_ = true;
        }
        cond_.notify_all();
    }

    // From now on at most `most` items wait untaken: a push into a full
    // vector waits until the consumers have taken it down to half. 0 lifts
    // the bound and wakes every waiting push. Only for a producer that has
    // consumers at work until it lifts the bound again.
    void setRoom(size_t most) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            room_ = most;
        }
        roomCond_.notify_all();
    }
    // The most items that ever waited untaken at once.
    size_t mostWaiting() const {
        std::lock_guard<std::mutex> guard(lock_);
        return mostWaiting_;
    }

    bool isDone() const {
        std::lock_guard<std::mutex> guard(lock_);
        return done_;
    }
    // The end is marked and every item has been taken.
    bool finished() const {
        std::lock_guard<std::mutex> guard(lock_);
        return done_ && items_.empty();
    }
    size_t size() const {
        std::lock_guard<std::mutex> guard(lock_);
        return items_.size();
    }
    bool empty() const { return size() == 0; }
    uint64_t count() const {
        std::lock_guard<std::mutex> guard(lock_);
        return count_;
    }
    uint64_t totalBytes() const {
        std::lock_guard<std::mutex> guard(lock_);
        return totalBytes_;
    }

  private:
    bool popLocked(T &out) {
        if (items_.empty()) return false;
        out = std::move(items_.front());
        items_.pop_front();
        wakePushersLocked();
        return true;
    }
    // Wakes the waiting pushes once the consumers have taken a full vector down to half.
    void wakePushersLocked() {
        if (pushersWaiting_ && items_.size() <= room_ / 2) roomCond_.notify_all();
    }

    mutable std::mutex lock_;          // guards every field below
    std::condition_variable cond_;     // signalled by push and setDone
    std::condition_variable roomCond_; // signalled when a full vector is down to half, and by setRoom
    std::deque<T> items_;              // oldest first
    size_t room_ = 0;                  // the most items waiting untaken; 0: no bound
    size_t pushersWaiting_ = 0;        // pushes waiting for room
    size_t mostWaiting_ = 0;
    bool done_ = false;
    uint64_t count_ = 0;
    uint64_t totalBytes_ = 0;
};

// A hash map under a mutex. Where V is a vector, append and removeElement
// treat the entry as a list of elements (shared pointers compare by the object
// they point to).
template <class K, class V, class Hash = std::hash<K>> class kivSafeMap {
  public:
    bool contains(const K &key) const {
        std::lock_guard<std::mutex> guard(lock_);
        return map_.count(key) != 0;
    }
    // A copy of the value; empty when the key is absent.
    std::optional<V> get(const K &key) const {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = map_.find(key);
        if (found == map_.end()) return std::nullopt;
        return found->second;
    }
    // A copy of the vector under the key; empty when absent.
    V getVector(const K &key) const {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = map_.find(key);
        return found == map_.end() ? V() : found->second;
    }
    // Every key, in the map's iteration order.
    std::vector<K> keys() const {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<K> out;
        out.reserve(map_.size());
        for (const auto &entry : map_)
            out.push_back(entry.first);
        return out;
    }
    void set(const K &key, V value) {
        std::lock_guard<std::mutex> guard(lock_);
        map_[key] = std::move(value);
    }
    // Appends to the vector under the key, making the key when absent.
    template <class E> void append(const K &key, E &&element) {
        std::lock_guard<std::mutex> guard(lock_);
        map_[key].push_back(std::forward<E>(element));
    }
    // Appends each (key, element) pair of the range under one taking of the lock.
    template <class It> void appendAll(It first, It last) {
        std::lock_guard<std::mutex> guard(lock_);
        for (; first != last; ++first)
            map_[first->first].push_back(first->second);
    }
    // Moves each (key, element) pair in under one taking of the lock, in
    // order; `pairs` is left empty.
    template <class E> void appendTaken(std::vector<std::pair<K, E>> &pairs) {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto &pair : pairs)
            map_[std::move(pair.first)].push_back(std::move(pair.second));
        pairs.clear();
    }
    // Room for `count` keys, so that filling the map does not rehash it.
    void reserve(size_t count) {
        std::lock_guard<std::mutex> guard(lock_);
        map_.reserve(count);
    }
    // Removes every element equal to `element` from the key's vector (the rest
    // keep their order) and erases the key when its vector is left empty.
    // True when the key was present, whether or not anything was removed.
    template <class E> bool removeElement(const K &key, const E &element) {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = map_.find(key);
        if (found == map_.end()) return false;
        auto &items = found->second;
        items.erase(std::remove(items.begin(), items.end(), element), items.end());
        if (items.empty()) map_.erase(found);
        return true;
    }
    size_t size() const {
        std::lock_guard<std::mutex> guard(lock_);
        return map_.size();
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        map_.clear();
    }
    // Moves the whole map out, leaving this one empty.
    std::unordered_map<K, V, Hash> take() {
        std::lock_guard<std::mutex> guard(lock_);
        std::unordered_map<K, V, Hash> out;
        out.swap(map_);
        return out;
    }

  private:
    mutable std::mutex lock_; // guards map_
    std::unordered_map<K, V, Hash> map_;
};

// Text to 64-bit value under a POSIX mutex, 8 buckets at start, load factor
// 1.0. An optional release callback is called for every value when the map is
// destroyed (values are often handles cast to numbers).
class kivStringMap {
  public:
    using Release = void (*)(uint64_t value);

    explicit kivStringMap(Release release = nullptr) : release_(release) {
        pthread_mutex_init(&lock_, nullptr);
        map_.max_load_factor(1.0f);
        map_.rehash(8);
    }
    ~kivStringMap() {
        pthread_mutex_lock(&lock_);
        if (release_)
            for (auto &entry : map_)
                release_(entry.second);
        map_.clear();
        pthread_mutex_unlock(&lock_);
        pthread_mutex_destroy(&lock_);
    }
    kivStringMap(const kivStringMap &) = delete;
    kivStringMap &operator=(const kivStringMap &) = delete;

    // The value under the key, a zero value inserted when absent. The
    // reference stays valid until the key is removed (there is no removal) or
    // the map is destroyed; writes through it are the caller's to serialise.
    uint64_t &operator[](const std::string &key) {
        pthread_mutex_lock(&lock_);
        uint64_t &value = map_[key];
        pthread_mutex_unlock(&lock_);
        return value;
    }
    bool contains(const std::string &key) {
        pthread_mutex_lock(&lock_);
        bool found = map_.count(key) != 0;
        pthread_mutex_unlock(&lock_);
        return found;
    }
    size_t size() {
        pthread_mutex_lock(&lock_);
        size_t n = map_.size();
        pthread_mutex_unlock(&lock_);
        return n;
    }

  private:
    pthread_mutex_t lock_; // guards map_
    std::unordered_map<std::string, uint64_t> map_;
    Release release_;
};
