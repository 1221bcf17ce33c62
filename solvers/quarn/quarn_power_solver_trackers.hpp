// Where the findings of the search threads meet: the best-solution tracker
// (best, time to solution, a small top-k list, strictly improving
// notifications), the search's result list and the rings of sample
// assignments that workers restart from.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "plugin_energy_io.hpp"
#include "quarn_power_solver_util.hpp"
#include "zelk/plugin_abi.h"

namespace zelk::quarn {

// One mutex guards the best, its bits and the top-k list. The best energy is mirrored in cell_, so
// threads can compare against it without taking that mutex.
template <class E>
class BestSolTracker {
 public:
  struct Entry {
    E energy;
    std::vector<uint64_t> bits;
    double tts;
  };

  BestSolTracker(uint32_t n, const E& initial, double start_time)
      : best_(initial),
        bits_((n + 63) / 64, 0),
        var_count_(n),
        word_count_((n + 63) / 64),
        start_time_(start_time),
        cell_(initial),
        topk_worst_(initial) {}

  E energy() const { return cell_.load(); }
  // The assignment of the initial best (all zero until set), before any report.
  void seed_bits(const uint64_t* bits) {
    // Changes only the bits. The caller must pass the assignment whose energy went to the
    // constructor, and do so before workers report.
    std::lock_guard<std::mutex> lock(mutex_);
    if (word_count_ > 0) std::memcpy(bits_.data(), bits, word_count_ * sizeof(uint64_t));
  }
  uint32_t word_count() const { return word_count_; }

  std::optional<double> set_if_better(const E& e, const uint64_t* bits) {
    return set_if_better(e, bits, nullptr);
  }

  // With a notification: called as notify(energy, bits, tts) in strictly
  // decreasing energy order, one at a time, outside the main lock.
  template <class Notify>
  std::optional<double> set_if_better(const E& e, const uint64_t* bits, Notify&& notify) {
    // Reports that are no improvement are the common case and usually leave without the main lock.
    // The top-k filter may be out of date, so insert_topk_locked tests again under the lock.
    if (!(e < cell_.load())) {
      if (topk_capacity_.load(std::memory_order_relaxed) != 0 && may_enter_topk(e)) {
        const double tts = seconds_now() - start_time_;
        std::lock_guard<std::mutex> lock(mutex_);
        insert_topk_locked(e, bits, tts);
      }
      return std::nullopt;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Another thread may have lowered the best since the unlocked test. With a best of 10, reports
    // of 8 and 7 can both get here; if 7 locks first, 8 is refused.
    if (!(e < best_)) return std::nullopt;
    const double tts = seconds_now() - start_time_;
    best_ = e;
    best_tts_ = tts;
    if (word_count_ > 0) std::memcpy(bits_.data(), bits, word_count_ * sizeof(uint64_t));
    // Stored while the mutex is held, because SnapshotCell allows only one writer at a time.
    cell_.store(best_);
    insert_topk_locked(best_, bits_.data(), tts);
    if constexpr (!std::is_same_v<std::decay_t<Notify>, std::nullptr_t>) {
      // Copied before unlocking, as another thread may overwrite the best during the callback. If
      // 8 and then 7 were recorded but 7 reaches notify_mutex_ first, the late 8 is not announced,
      // yet its caller still gets its time.
      const E energy = best_;
      const std::vector<uint64_t> copy = bits_;
      lock.unlock();
      std::lock_guard<std::mutex> notify_lock(notify_mutex_);
      if (!last_notified_ || energy < *last_notified_) {
        last_notified_ = energy;
        notify(energy, copy.data(), tts);
      }
    }
    return tts;
  }

  // The caller must hold mutex_. The list is sorted by ascending energy, and equal energies keep
  // their order of arrival. With capacity 3 and energies -9, -7, -5, a new -8 is appended, moves
  // up to second place, and -5 is dropped.
  void insert_topk_locked(const E& e, const uint64_t* bits, double tts) {
    const uint32_t capacity = topk_capacity_.load(std::memory_order_relaxed);
    if (capacity == 0) return;
    for (const Entry& x : topk_) {
      if (x.energy == e && std::equal(x.bits.begin(), x.bits.end(), bits)) return;
    }
    if (topk_.size() >= capacity && !(e < topk_.back().energy)) return;
    topk_.push_back(Entry{e, std::vector<uint64_t>(bits, bits + word_count_), tts});
    for (std::size_t i = topk_.size() - 1; i > 0 && topk_[i].energy < topk_[i - 1].energy; --i) {
      std::swap(topk_[i], topk_[i - 1]);
    }
    if (topk_.size() > capacity) topk_.pop_back();
    topk_full_.store(topk_.size() >= capacity, std::memory_order_relaxed);
    if (!topk_.empty()) topk_worst_.store(topk_.back().energy);
  }

  void try_insert_topk(const E& e, const uint64_t* bits, double tts) {
    if (topk_capacity_.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    insert_topk_locked(e, bits, tts);
  }

  void set_topk_capacity(uint32_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    topk_capacity_.store(capacity);
    // The list is sorted, so shrinking cuts off the highest energies.
    if (topk_.size() > capacity) topk_.resize(capacity);
    topk_full_.store(capacity != 0 && topk_.size() >= capacity);
  }

  // Best energy, bits and time to solution, copied under the lock.
  void copy_best(E& e, std::vector<uint64_t>& bits, double* tts = nullptr) const {
    std::lock_guard<std::mutex> lock(mutex_);
    e = best_;
    bits = bits_;
    if (tts) *tts = best_tts_;
  }
  double best_tts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return best_tts_;
  }
  std::vector<Entry> topk() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return topk_;
  }

 private:
  // Unlocked filter: a full list only takes energies below its last entry.
  bool may_enter_topk(const E& e) const {
    return !topk_full_.load(std::memory_order_relaxed) || e < topk_worst_.load();
  }

  E best_;
  std::vector<uint64_t> bits_;
  uint32_t var_count_, word_count_;
  double start_time_;
  double best_tts_ = 0.0;
  mutable std::mutex mutex_;
  std::vector<Entry> topk_;
  std::atomic<uint32_t> topk_capacity_{10};
  // Separate from mutex_, so a slow callback delays other notifications but not the recording of
  // new bests. It also guards last_notified_.
  std::mutex notify_mutex_;
  std::optional<E> last_notified_;
  SnapshotCell<E> cell_;
  std::atomic<bool> topk_full_{false};
  SnapshotCell<E> topk_worst_;
};

// A result list as the exported list functions see it, whatever the engine's
// energy type.
class PowerSolList {
 public:
  virtual ~PowerSolList() = default;
  virtual std::size_t count() const = 0;
  // Entry i into a solution record of n variables; std::out_of_range when
  // i is not below the count.
  virtual void get(std::size_t i, QuarnSolOut* out, uint32_t n) const = 0;
};

// Mode 1 keeps only assignments that tie for the lowest energy seen; any other mode keeps the
// lowest distinct ones up to the capacity. Entries are sorted by ascending energy, and hashes_
// holds one hash per entry.
template <class E>
class PowerBestSols : public PowerSolList {
 public:
  struct Entry {
    E energy;
    std::vector<uint64_t> bits;
    double tts;
  };
  static constexpr uint64_t kUnbounded = ~uint64_t(0);

  PowerBestSols(uint64_t capacity, uint32_t mode, uint32_t word_count)
      : capacity_(capacity), word_count_(word_count), mode_(mode) {
    if (capacity != kUnbounded) entries_.reserve(capacity);
  }

  void insert(const E& e, const uint64_t* bits, double tts) {
    std::lock_guard<std::mutex> lock(mutex_);
    // With two entries of energy 5, a 3 clears both and starts a new list, after which a 4 is
    // ignored and another 3 may join.
    if (mode_ == 1) {
      if (!entries_.empty()) {
        if (e < entries_.front().energy) {
          entries_.clear();
          hashes_.clear();
        } else if (entries_.front().energy < e) {
          return;
        }
      }
    } else if (capacity_ != kUnbounded && entries_.size() >= capacity_ && !(e < entries_.back().energy)) {
      return;
    }
    const uint64_t h = bits_hash(bits, word_count_);
    // Tested before the eviction below, so that a repeated assignment does not push out an entry.
    // Equality is judged by the hash alone.
    if (hashes_.count(h)) return;
    if (capacity_ != kUnbounded && entries_.size() >= capacity_) {
      // The hash leaves with its entry; otherwise the evicted assignment could not enter again. In
      // mode 1 a full list of ties gives up its last entry to the newcomer.
      hashes_.erase(bits_hash(entries_.back().bits.data(), word_count_));
      entries_.pop_back();
    }
    entries_.push_back(Entry{e, std::vector<uint64_t>(bits, bits + word_count_), tts});
    hashes_.insert(h);
    for (std::size_t i = entries_.size() - 1; i > 0 && entries_[i].energy < entries_[i - 1].energy; --i) {
      std::swap(entries_[i], entries_[i - 1]);
    }
  }

  std::size_t count() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }
  Entry at(std::size_t i) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Throws std::out_of_range for a bad index. The entry is returned by value, so the caller can
    // use it after the lock is released.
    return entries_.at(i);
  }
  void get(std::size_t i, QuarnSolOut* out, uint32_t n) const override;

 private:
  uint64_t capacity_;
  uint32_t word_count_;
  uint32_t mode_;
  std::vector<Entry> entries_;
  std::unordered_set<uint64_t> hashes_;
  mutable std::mutex mutex_;
};

template <class E>
void PowerBestSols<E>::get(std::size_t i, QuarnSolOut* out, uint32_t n) const {
  const Entry e = at(i);
  plugin::store_plugin_energy(&out->energy, e.energy);
  out->tts = e.tts;
  const uint32_t words = (n + 63) / 64;
  // out->bits must have room for n variables. The smaller of the two word counts is copied, so the
  // read stays within the stored entry.
  if (words > 0) std::memcpy(out->bits, e.bits.data(), std::min<std::size_t>(words, e.bits.size()) * sizeof(uint64_t));
}

// A ring of up to 32 distinct recent assignments.
class PowerSAPool {
 public:
  PowerSAPool() {
    samples_.reserve(kCapacity);
    hashes_.reserve(kCapacity);
  }
  void insert(const uint64_t* bits, uint32_t words) {
    const uint64_t h = bits_hash(bits, words);
    std::lock_guard<std::mutex> lock(mutex_);
    // Samples already present are skipped and keep their place in the ring.
    for (uint64_t x : hashes_) {
      if (x == h) return;
    }
    if (samples_.size() < kCapacity) {
      samples_.emplace_back(bits, bits + words);
      hashes_.push_back(h);
    } else {
      // Once 32 samples are held, next_ points at the oldest, so insertions replace samples in
      // order of arrival.
      samples_[next_].assign(bits, bits + words);
      hashes_[next_] = h;
      next_ = (next_ + 1) % kCapacity;
    }
  }
  bool pick(std::vector<uint64_t>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Also protects the draw below, which divides by its bound and so needs at least one sample. A
    // picked sample stays in the pool and can be drawn again.
    if (samples_.empty()) return false;
    out = samples_[thread_rng_below64(samples_.size())];
    return true;
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_.size();
  }

 private:
  static constexpr uint64_t kCapacity = 32;
  mutable std::mutex mutex_;
  std::vector<std::vector<uint64_t>> samples_;
  std::vector<uint64_t> hashes_;
  uint64_t next_ = 0;
};

}  // namespace zelk::quarn
