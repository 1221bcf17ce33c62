// Indexed binary min-heap of (delta, variable) pairs: the smallest delta at
// index 0, ties broken by the smaller variable, and a position index per
// variable so that any variable is found, removed or re-keyed in O(log n).
#pragma once
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "molvy_impl_rng.hpp"

namespace zelk::molvy {

inline constexpr uint32_t kNotInHeap = 0xFFFFFFFFu;

[[noreturn]] inline void molvy_fatal(const char* message) {
  std::fprintf(stderr, "zelk: %s\n", message);
  std::abort();
}

template <class T>
class MolvyMinHeap {
 public:
  using Entry = std::pair<T, uint32_t>;

  MolvyMinHeap() = default;
  explicit MolvyMinHeap(uint32_t var_count) : pos_(var_count, kNotInHeap) {}

  bool empty() const { return heap_.empty(); }
  std::size_t size() const { return heap_.size(); }
  const Entry& top() const { return heap_.front(); }
  const std::vector<Entry>& entries() const { return heap_; }
  bool contains(uint32_t v) const { return pos_[v] != kNotInHeap; }
  uint32_t position(uint32_t v) const { return pos_[v]; }

  void insert(uint32_t v, const T& delta) {
    if (pos_[v] != kNotInHeap) molvy_fatal("MolvyMinHeap: Insert variable already in heap");
    heap_.emplace_back(delta, v);
    pos_[v] = static_cast<uint32_t>(heap_.size() - 1);
    sift_up(heap_.size() - 1);
  }

  void erase(uint32_t v) {
    const uint32_t a = pos_[v];
    if (a == kNotInHeap) molvy_fatal("MolvyMinHeap: Erase variable not in heap");
    const std::size_t last = heap_.size() - 1;
    swap_at(a, last);
    heap_.pop_back();
    pos_[v] = kNotInHeap;
    if (a < heap_.size()) sift_down(sift_up(a));
  }

  // Changes the key of a variable in the heap (same as erase then insert,
  // in one sift).
  void update(uint32_t v, const T& delta) {
    const uint32_t a = pos_[v];
    if (a == kNotInHeap) molvy_fatal("MolvyMinHeap: Erase variable not in heap");
    const bool smaller = delta < heap_[a].first;
    heap_[a].first = delta;
    if (smaller) {
      sift_up(a);
    } else {
      sift_down(a);
    }
  }

  uint32_t first() const {
    assert(!heap_.empty());
    return heap_.front().second;
  }
  uint32_t pop_first() {
    const uint32_t v = first();
    erase(v);
    return v;
  }
  uint32_t select_at_random() const {
    assert(!heap_.empty());
    return heap_[thread_rng_below(static_cast<uint32_t>(heap_.size()))].second;
  }

  void clear() {
    heap_.clear();
    std::fill(pos_.begin(), pos_.end(), kNotInHeap);
  }

  // Bulk fill: append entries unsorted, then heapify() once.
  void append_unordered(uint32_t v, const T& delta) {
    pos_[v] = static_cast<uint32_t>(heap_.size());
    heap_.emplace_back(delta, v);
  }
  void heapify() {
    for (std::size_t i = heap_.size() / 2; i-- > 0;) sift_down(i);
  }

 private:
  static bool before(const Entry& a, const Entry& b) {
    return a.first < b.first || (!(b.first < a.first) && a.second < b.second);
  }
  void swap_at(std::size_t a, std::size_t b) {
    if (a == b) return;
    std::swap(heap_[a], heap_[b]);
    pos_[heap_[a].second] = static_cast<uint32_t>(a);
    pos_[heap_[b].second] = static_cast<uint32_t>(b);
  }
  void place(std::size_t i, Entry&& e) {
    pos_[e.second] = static_cast<uint32_t>(i);
    heap_[i] = std::move(e);
  }
  // Both sifts move a hole instead of swapping: one write per level.
  std::size_t sift_up(std::size_t i) {
    if (i == 0 || !before(heap_[i], heap_[(i - 1) / 2])) return i;
    Entry moving = std::move(heap_[i]);
    do {
      const std::size_t parent = (i - 1) / 2;
      place(i, std::move(heap_[parent]));
      i = parent;
    } while (i != 0 && before(moving, heap_[(i - 1) / 2]));
    place(i, std::move(moving));
    return i;
  }
  void sift_down(std::size_t i) {
    const std::size_t n = heap_.size();
    Entry moving = std::move(heap_[i]);
    for (;;) {
      const std::size_t l = 2 * i + 1;
      if (l >= n) break;
      std::size_t c = l;
      if (l + 1 < n && before(heap_[l + 1], heap_[l])) c = l + 1;
      if (!before(heap_[c], moving)) break;
      place(i, std::move(heap_[c]));
      i = c;
    }
    place(i, std::move(moving));
  }

  std::vector<Entry> heap_;
  std::vector<uint32_t> pos_;
};

}  // namespace zelk::molvy
