// The result list of a search: the `capacity` best distinct solutions (top-k
// mode), or the distinct solutions of the best energy seen (best-energy
// mode), in ascending energy, equal energies in arrival order.
//
// The two engines differ in two rules, given at construction:
//  - whether a solution counts as known when its hash is known (bulk search)
//    or only when its bits equal a kept solution's (heuristic);
//  - whether a full best-energy list refuses one more solution of its energy
//    (heuristic) or lets it replace the last entry (bulk search).
#pragma once
#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "search_values.hpp"

namespace zelk::search {

struct ListRules {
  bool compare_bits = false;
  bool full_best_mode_keeps_first = false;
};

template <class E>
class SolutionList {
 public:
  struct Entry {
    E energy;
    Bits bits;
    double tts;
  };
  static constexpr uint64_t kUnbounded = ~uint64_t(0);

  // reserve: entries to make room for at once (at most the capacity).
  SolutionList(uint32_t word_count, uint64_t capacity, bool best_energy_mode, ListRules rules, uint64_t reserve = 0)
      : capacity_(capacity),
        best_energy_mode_(best_energy_mode),
        word_count_(word_count),
        rules_(rules),
        seen_bits_(16, BitsHasher{word_count}) {
    if (reserve != 0) entries_.reserve(reserve < capacity ? reserve : capacity);
  }

  void insert(const E& e, const uint64_t* bits, double tts) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (best_energy_mode_) {
      if (!entries_.empty() && entries_.front().energy < e) return;
    } else if (full() && !(e < entries_.back().energy)) {
      return;
    }
    // A strictly better energy starts a new set of best solutions.
    if (best_energy_mode_ && !entries_.empty() && e < entries_.front().energy) {
      entries_.clear();
      seen_bits_.clear();
      seen_hashes_.clear();
    }
    const uint64_t h = bits_hash(bits, word_count_);
    Bits copy(bits, bits + word_count_);
    if (rules_.compare_bits ? seen_bits_.count(copy) != 0 : seen_hashes_.count(h) != 0) return;
    if (full()) {
      if (best_energy_mode_ && rules_.full_best_mode_keeps_first) return;
      forget(entries_.back().bits);
      entries_.pop_back();
    }
    if (rules_.compare_bits) {
      seen_bits_.insert(copy);
    } else {
      seen_hashes_.insert(h);
    }
    entries_.push_back(Entry{e, std::move(copy), tts});
    for (std::size_t i = entries_.size() - 1; i > 0 && entries_[i].energy < entries_[i - 1].energy; --i) {
      std::swap(entries_[i], entries_[i - 1]);
    }
  }

  std::size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }
  Entry at(std::size_t i) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.at(i);
  }
  std::vector<Entry> entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  uint64_t capacity() const { return capacity_; }
  bool best_energy_mode() const { return best_energy_mode_; }
  uint32_t word_count() const { return word_count_; }

 private:
  struct BitsHasher {
    uint32_t words;
    std::size_t operator()(const Bits& b) const { return bits_hash(b.data(), words); }
  };
  bool full() const { return capacity_ != kUnbounded && entries_.size() >= capacity_; }
  void forget(const Bits& b) {
    if (rules_.compare_bits) {
      seen_bits_.erase(b);
    } else {
      seen_hashes_.erase(bits_hash(b.data(), word_count_));
    }
  }

  const uint64_t capacity_;
  const bool best_energy_mode_;
  const uint32_t word_count_;
  const ListRules rules_;
  std::vector<Entry> entries_;
  std::unordered_set<uint64_t> seen_hashes_;
  std::unordered_set<Bits, BitsHasher> seen_bits_;
  mutable std::mutex mutex_;
};

}  // namespace zelk::search
