// Indexed binary min-heaps of (key, variable) pairs, ordered by key and then
// by the smaller variable, with a position index per variable so that any
// variable is found, removed or re-keyed in O(log n):
//
//  - IndexedMinHeap keeps exact keys (the heuristic solver's heap, and the
//    order-checking tests);
//  - LazyMinHeap reads the true keys from its owner's array: an entry's
//    stored key may lag behind a grown key (increases are not sifted, which
//    would cost a walk down the heap on most updates) but never behind a
//    shrunk one, so the top, once refreshed, is the true minimum. It is an
//    IndexedMinHeap of the stored keys.
#pragma once
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "search_random.hpp"

namespace zelk::search {

inline constexpr uint32_t kNotInHeap = 0xFFFFFFFFu;

[[noreturn]] inline void search_fatal(const char* message) {
  std::fprintf(stderr, "zelk: %s\n", message);
  std::abort();
}

// Misuse messages of a heap, by the name its solver gives it.
struct MolvyHeapNames {
  static constexpr const char* insert_twice = "MolvyMinHeap: Insert variable already in heap";
  static constexpr const char* erase_absent = "MolvyMinHeap: Erase variable not in heap";
};

template <class T, class Names = MolvyHeapNames>
class IndexedMinHeap {
 public:
  using Entry = std::pair<T, uint32_t>;

  IndexedMinHeap() = default;
  explicit IndexedMinHeap(uint32_t var_count) : pos_(var_count, kNotInHeap) {}

  bool empty() const { return heap_.empty(); }
  std::size_t size() const { return heap_.size(); }
  const Entry& top() const { return heap_.front(); }
  const std::vector<Entry>& entries() const { return heap_; }
  bool contains(uint32_t v) const { return pos_[v] != kNotInHeap; }
  uint32_t position(uint32_t v) const { return pos_[v]; }

  void insert(uint32_t v, const T& key) {
    if (pos_[v] != kNotInHeap) search_fatal(Names::insert_twice);
    heap_.emplace_back(key, v);
    pos_[v] = static_cast<uint32_t>(heap_.size() - 1);
    sift_up(heap_.size() - 1);
  }

  void erase(uint32_t v) {
    const uint32_t a = pos_[v];
    if (a == kNotInHeap) search_fatal(Names::erase_absent);
    const std::size_t last = heap_.size() - 1;
    swap_at(a, last);
    heap_.pop_back();
    pos_[v] = kNotInHeap;
    if (a < heap_.size()) sift_down(sift_up(a));
  }

  // The same as erase then insert, in one sift.
  void update(uint32_t v, const T& key) {
    const uint32_t a = pos_[v];
    if (a == kNotInHeap) search_fatal(Names::erase_absent);
    const bool smaller = key < heap_[a].first;
    heap_[a].first = key;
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
  uint32_t select_at_random(Taus88& g) const {
    assert(!heap_.empty());
    return heap_[below(g, static_cast<uint32_t>(heap_.size()))].second;
  }
  uint32_t select_at_random() const { return select_at_random(thread_taus88()); }

  void clear() {
    for (const Entry& e : heap_) pos_[e.second] = kNotInHeap;
    heap_.clear();
  }
  // Room for variables 0 .. n-1 (the heap must be empty).
  void resize(uint32_t n) { pos_.assign(n, kNotInHeap); }

  // Bulk fill: append entries unsorted, then heapify() once.
  void append_unordered(uint32_t v, const T& key) {
    pos_[v] = static_cast<uint32_t>(heap_.size());
    heap_.emplace_back(key, v);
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

// Misuse of a heap the engines use internally (their callers check first).
struct SearchHeapNames {
  static constexpr const char* insert_twice = "search heap: insert of a variable already in the heap";
  static constexpr const char* erase_absent = "search heap: erase of a variable not in the heap";
};

template <class E>
class LazyMinHeap {
 public:
  LazyMinHeap() = default;
  LazyMinHeap(const E* truth, uint32_t n) { reset(truth, n); }

  void reset(const E* truth, uint32_t n) {
    truth_ = truth;
    heap_.clear();
    heap_.resize(n);
  }
  bool contains(uint32_t v) const { return heap_.contains(v); }
  bool empty() const { return heap_.empty(); }
  std::size_t size() const { return heap_.size(); }
  uint32_t at(std::size_t i) const { return heap_.entries()[i].second; }
  uint32_t first() {
    for (;;) {
      const auto& [key, v] = heap_.top();
      if (key == truth_[v]) return v;
      heap_.update(v, truth_[v]);
    }
  }
  uint32_t pop_first() {
    const uint32_t v = first();
    heap_.erase(v);
    return v;
  }
  void insert(uint32_t v, const E& key) { heap_.insert(v, key); }
  void erase(uint32_t v) { heap_.erase(v); }
  // The true key of a present variable changed to `key`.
  void update(uint32_t v, const E& key) {
    if (key < heap_.entries()[heap_.position(v)].first) heap_.update(v, key);
  }

 private:
  const E* truth_ = nullptr;
  IndexedMinHeap<E, SearchHeapNames> heap_;
};

}  // namespace zelk::search
