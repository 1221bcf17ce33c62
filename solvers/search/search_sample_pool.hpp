// A ring of up to 32 distinct recent assignments (distinct by hash) that
// workers restart from: the oldest sample is replaced first.
#pragma once
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "search_random.hpp"
#include "search_values.hpp"

namespace zelk::search {

class SamplePool {
 public:
  static constexpr std::size_t kCapacity = 32;

  SamplePool() {
    samples_.reserve(kCapacity);
    hashes_.reserve(kCapacity);
  }

  // A sample whose hash equals a stored one is dropped, even if its bits differ.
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

  // A copy of a uniformly drawn sample; false when the pool is empty.
  bool pick(Bits& out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (samples_.empty()) return false;
    out = samples_[thread_rng_below64(samples_.size())];
    return true;
  }
  std::optional<Bits> pick() const {
    Bits out;
    if (!pick(out)) return std::nullopt;
    return out;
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

}  // namespace zelk::search
