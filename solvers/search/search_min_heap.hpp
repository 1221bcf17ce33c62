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
//
// A heap over all variables of a large model is built in one pass and then
// ordered bottom-up (O(n), where n inserts cost O(n log n)), asking for a
// stop between chunks of the work.
#pragma once
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "chunked_pass.hpp"
#include "lazy_vector.hpp"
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
    if (stale_) {
      pos_.assign(pos_.size(), kNotInHeap);
      stale_ = false;
    } else {
      for (const Entry& e : heap_) pos_[e.second] = kNotInHeap;
    }
    heap_.clear();
  }
  // Room for variables 0 .. n-1 (the heap must be empty). An empty heap of
  // that room already has every variable absent.
  void resize(uint32_t n) {
    if (pos_.size() == n && heap_.empty() && !stale_) return;
    pos_.assign(n, kNotInHeap);
    stale_ = false;
  }
  // Room for variables 0 .. n-1, those beyond the present room absent, added
  // in chunks (from where a stop left an earlier call); stop() is asked
  // between chunks. False when it ended the growth early.
  template <class Stop = NoStop>
  bool grow(uint32_t n, Stop&& stop = {}) {
    if (pos_.size() >= n) return true;
    pos_.reserve(n);
    const uint64_t from = pos_.size();
    return chunked_pass(n - from, stop, [&](uint64_t, uint64_t e) { pos_.resize(from + e, kNotInHeap); });
  }

  // Rebuilds the heap over variables 0 .. n-1 from scratch: member(v) tells
  // whether v is in it, key(v) its key, and room is made first for
  // `members` entries (a growing array would copy itself whole inside one
  // chunk). One pass writes every variable's position, then the entries are
  // ordered bottom-up. stop() is asked between chunks of both; false when it
  // ended the build early, and the heap must then be rebuilt before any
  // other use.
  template <class Member, class Key, class Stop = NoStop>
  bool rebuild(uint32_t n, uint64_t members, Member&& member, Key&& key, Stop&& stop = {}) {
    heap_.clear();
    heap_.reserve(members);
    if (pos_.size() != n) pos_.resize(n);  // every position is written below
    stale_ = true;
    const bool filled = chunked_pass(n, stop, [&](uint64_t b, uint64_t e) {
      for (uint64_t v = b; v < e; ++v) {
        if (member(uint32_t(v))) {
          pos_[v] = static_cast<uint32_t>(heap_.size());
          heap_.emplace_back(key(uint32_t(v)), uint32_t(v));
        } else {
          pos_[v] = kNotInHeap;
        }
      }
    });
    stale_ = !filled;
    return filled && heapify(stop);
  }

  // Bulk fill: append entries unsorted, then heapify() once.
  void append_unordered(uint32_t v, const T& key) {
    pos_[v] = static_cast<uint32_t>(heap_.size());
    heap_.emplace_back(key, v);
  }
  // Orders the entries bottom-up; stop() is asked between chunks of sifts.
  template <class Stop = NoStop>
  bool heapify(Stop&& stop = {}) {
    uint64_t sifted = 0;
    for (std::size_t i = heap_.size() / 2; i-- > 0;) {
      if (++sifted % kPassChunk == 0 && stop()) return false;
      sift_down(i);
    }
    return true;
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
  lazy_vector<uint32_t> pos_;
  // A rebuild stopped before it wrote every position: the positions past
  // its stop are not to be trusted until the heap is cleared.
  bool stale_ = false;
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
  // Reads its keys from `truth`; the room comes from grow() or rebuild().
  void bind(const E* truth) { truth_ = truth; }
  template <class Stop = NoStop>
  bool grow(uint32_t n, Stop&& stop = {}) {
    return heap_.grow(n, stop);
  }
  // Every variable v of 0 .. n-1 with member(v), keyed by its true key (see
  // IndexedMinHeap::rebuild).
  template <class Member, class Stop = NoStop>
  bool rebuild(uint32_t n, uint64_t members, Member&& member, Stop&& stop = {}) {
    return heap_.rebuild(n, members, member, [this](uint32_t v) -> const E& { return truth_[v]; }, stop);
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
