// The objects the workers of one search share: solution holders (the best of
// the search, the best of the current time slice), the result list and the
// sample pools. Each has its own mutex and no operation holds two of them.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "molvy_impl_rng.hpp"
#include "molvy_impl_types.hpp"

namespace zelk::molvy {

template <class E>
struct MolvySolHolder {
  MolvySolHolder(uint32_t n, const E& e) : var_count(n), word_count((n + 63) / 64), energy(e), bits(word_count, 0) {
    start = molvy_elapsed();
  }
  MolvySolHolder(uint32_t n, const E& e, Bits b) : MolvySolHolder(n, e) { bits = std::move(b); }

  E current_energy() const {
    std::lock_guard<std::mutex> lock(mutex);
    return energy;
  }
  double current_tts() const {
    std::lock_guard<std::mutex> lock(mutex);
    return tts;
  }
  std::pair<E, Bits> snapshot() const {
    std::lock_guard<std::mutex> lock(mutex);
    return {energy, bits};
  }
  // Replaces the holder only on a strictly lower energy, so the first
  // solution at an energy keeps its time.
  std::pair<bool, double> set_if_better(const E& e, const uint64_t* b) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!(e < energy)) return {false, 0.0};
    energy = e;
    version.fetch_add(1, std::memory_order_release);
    std::copy(b, b + word_count, bits.begin());
    tts = molvy_elapsed() - start;
    return {true, tts};
  }

  // A worker's copy of the holder's energy, refreshed only when the holder
  // has changed, so that most offers need no lock.
  struct Seen {
    uint64_t version = ~uint64_t{0};
    E energy{};
  };
  // True when e might improve the holder (exactly: e is below its energy).
  bool may_improve(const E& e, Seen& seen) const {
    const uint64_t now = version.load(std::memory_order_acquire);
    if (now != seen.version) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.energy = energy;
      seen.version = version.load(std::memory_order_relaxed);
    }
    return e < seen.energy;
  }

  const uint32_t var_count;
  const uint32_t word_count;
  std::atomic<uint64_t> version{0};
  E energy;
  Bits bits;
  double start = 0;
  double tts = 0;
  mutable std::mutex mutex;
};

struct BitsKeyHash {
  uint32_t words;
  std::size_t operator()(const Bits& b) const { return bits_hash(b.data(), words); }
};

// The result list: the `capacity` best distinct solutions (top-k mode), or
// every distinct solution of the best energy seen (best-energy mode).
template <class E>
class MolvyBestSols {
 public:
  struct Entry {
    E energy;
    Bits bits;
    double tts;
  };

  MolvyBestSols(uint32_t word_count, uint64_t capacity, bool best_energy_mode)
      : capacity_(capacity), best_energy_mode_(best_energy_mode), word_count_(word_count),
        seen_(16, BitsKeyHash{word_count}) {}

  void insert(const E& e, const uint64_t* bits, double t) {
    if (!best_energy_mode_ && capacity_ == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const bool full = capacity_ != 0 && entries_.size() >= capacity_;
    // Best-energy mode keeps only the best energy; a top-k list takes worse
    // solutions while it has room.
    if (threshold_ && e > *threshold_ && (best_energy_mode_ || full)) return;
    Bits copy(bits, bits + word_count_);
    if (seen_.count(copy)) return;
    if (best_energy_mode_ && threshold_ && e < *threshold_) {
      entries_.clear();
      seen_.clear();
    }
    if (capacity_ != 0 && entries_.size() >= capacity_) {
      if (!(e < entries_.back().energy)) return;
      seen_.erase(entries_.back().bits);
      entries_.back() = Entry{e, copy, t};
    } else {
      entries_.push_back(Entry{e, copy, t});
    }
    seen_.insert(std::move(copy));
    for (std::size_t i = entries_.size() - 1; i > 0 && entries_[i].energy < entries_[i - 1].energy; --i) {
      std::swap(entries_[i], entries_[i - 1]);
    }
    threshold_ = entries_.back().energy;
  }

  std::vector<Entry> entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  bool best_energy_mode() const { return best_energy_mode_; }
  uint64_t capacity() const { return capacity_; }

 private:
  const uint64_t capacity_;
  const bool best_energy_mode_;
  const uint32_t word_count_;
  std::vector<Entry> entries_;
  std::unordered_set<Bits, BitsKeyHash> seen_;
  std::optional<E> threshold_;
  mutable std::mutex mutex_;
};

// Up to 32 distinct samples (by hash); the oldest is replaced first.
class MolvySAPool {
 public:
  static constexpr std::size_t kCapacity = 32;
  MolvySAPool() {
    samples_.reserve(kCapacity);
    hashes_.reserve(kCapacity);
  }
  void insert(const uint64_t* bits, uint32_t words) {
    const uint64_t h = bits_hash(bits, words);
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(hashes_.begin(), hashes_.end(), h) != hashes_.end()) return;
    if (samples_.size() < kCapacity) {
      samples_.emplace_back(bits, bits + words);
      hashes_.push_back(h);
    } else {
      samples_[next_].assign(bits, bits + words);
      hashes_[next_] = h;
      next_ = (next_ + 1) % kCapacity;
    }
  }
  std::optional<Bits> pick() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (samples_.empty()) return std::nullopt;
    return samples_[thread_rng_below64(samples_.size())];
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_.size();
  }
  std::vector<Bits> samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Bits> samples_;
  std::vector<uint64_t> hashes_;
  std::size_t next_ = 0;
};

}  // namespace zelk::molvy
