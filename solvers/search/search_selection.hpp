// The structures a search state chooses its flips from, kept in step with
// the exact flip deltas:
//
//  - DeltaSelect: the improving variables (delta < 0) as a dense list, for a
//    uniform draw, and the least improving and least worsening variable
//    (delta > 0), ties to the smaller variable;
//  - ScratchSet: a set of variables whose least (delta, variable) is taken
//    repeatedly while the deltas move (the walk to a target, a KL pass).
//
// Both run on key buckets when the energies are native integers and every
// reachable delta lies in a range of manageable size (KeyPlan), otherwise on
// indexed heaps.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "delta_model.hpp"
#include "search_key_buckets.hpp"
#include "search_min_heap.hpp"
#include "search_random.hpp"
#include "search_values.hpp"

namespace zelk::search {

// What a model allows of its flip deltas, found once per model and shared by
// every state searching it.
struct KeyPlan {
  bool buckets = false;
  int64_t lo = 0, hi = 0;  // every reachable flip delta lies in [lo, hi]
  int direct = -1;         // DeltaState::direct_updates of the model, -1 unknown
};

// Storage allowed for one bucket structure (64-bit words).
inline constexpr uint64_t kBucketWordBudget = uint64_t(1) << 20;

// A variable's delta is s (linear + the sum over its row of the entries whose
// literal is true) plus the part of its higher-degree terms, so its magnitude
// is at most max(|linear + negative entries|, |linear + positive entries|) +
// the sum of its higher-degree coefficients' magnitudes.
template <class C, class E>
KeyPlan plan_keys(const BasicDeltaModel<C, E>& m) {
  KeyPlan plan;
  if constexpr (is_native_integer_v<E> && is_native_integer_v<C>) {
    using W = __int128;
    const uint32_t n = m.var_count_;
    auto magnitude = [](const auto& c) { return c < 0 ? -(long double)c : (long double)c; };
    // Magnitudes first, so that the exact sums below cannot overflow.
    std::vector<long double> rough(n, 0.0L);
    std::vector<W> hi(n, 0);
    for (uint32_t k = 0; k < m.hi_degree_count_; ++k) {
      const uint32_t d = k + 3;
      const uint64_t* off = m.hi_offset_by_degree_[k];
      const uint32_t* term = m.hi_term_by_degree_[k];
      for (uint32_t v = 0; v < n; ++v) {
        for (uint64_t e = off[2 * uint64_t(v)]; e < off[2 * uint64_t(v) + 2]; ++e) {
          rough[v] += magnitude(m.term_coeff(d, term[e]));
        }
      }
    }
    for (uint32_t v = 0; v < n; ++v) {
      rough[v] += magnitude(m.linear_[v]);
      for (uint64_t k = m.quad_offset_[v]; k < m.quad_offset_[v + 1]; ++k) rough[v] += magnitude(m.quad_coeff_[k]);
      if (rough[v] > 0x1p60L) return plan;
    }
    for (uint32_t k = 0; k < m.hi_degree_count_; ++k) {
      const uint32_t d = k + 3;
      const uint64_t* off = m.hi_offset_by_degree_[k];
      const uint32_t* term = m.hi_term_by_degree_[k];
      for (uint32_t v = 0; v < n; ++v) {
        for (uint64_t e = off[2 * uint64_t(v)]; e < off[2 * uint64_t(v) + 2]; ++e) {
          const W c = W(m.term_coeff(d, term[e]));
          hi[v] += c < 0 ? -c : c;
        }
      }
    }
    W bound = 0;
    for (uint32_t v = 0; v < n; ++v) {
      W neg = W(m.linear_[v]), pos = W(m.linear_[v]);
      for (uint64_t k = m.quad_offset_[v]; k < m.quad_offset_[v + 1]; ++k) {
        const W q = W(m.quad_coeff_[k]);
        if (q < 0) neg += q;
        if (q > 0) pos += q;
      }
      bound = std::max(bound, std::max(neg < 0 ? -neg : neg, pos < 0 ? -pos : pos) + hi[v]);
    }
    const int64_t b = static_cast<int64_t>(bound);
    if (KeyBuckets<E>::words_needed(n, -b, b) > kBucketWordBudget) return plan;
    plan.buckets = true;
    plan.lo = -b;
    plan.hi = b;
  }
  return plan;
}

template <class E>
class DeltaSelect {
 public:
  // keys: the deltas of the n variables, read on every query.
  void init(uint32_t n, const E* keys, const KeyPlan& plan) {
    n_ = n;
    keys_ = keys;
    buckets_ = plan.buckets;
    if (buckets_) {
      rows_.init(n, plan.lo, plan.hi);
      neg_at_.assign(n, kNotInHeap);
      neg_.reserve(n);
    } else {
      neg_heap_.reset(keys, n);
      pos_heap_.reset(keys, n);
    }
    rebuild();
  }

  // After the keys were all set anew.
  void rebuild() {
    if (buckets_) {
      rows_.fill_all(keys_, true);
      for (const uint32_t v : neg_) neg_at_[v] = kNotInHeap;
      neg_.clear();
      pos_count_ = 0;
      for (uint32_t v = 0; v < n_; ++v) enter(v, keys_[v]);
    } else {
      neg_heap_.reset(keys_, n_);
      pos_heap_.reset(keys_, n_);
      for (uint32_t v = 0; v < n_; ++v) {
        if (keys_[v] < 0) neg_heap_.insert(v, keys_[v]);
        if (keys_[v] > 0) pos_heap_.insert(v, keys_[v]);
      }
    }
  }

  bool buckets() const { return buckets_; }
  // Keys above the limit are not in the bucket rows; it is never below 0.
  int64_t window_limit() const { return rows_.limit(); }

  // Variable u's key moved from old_key to its current value.
  inline __attribute__((always_inline)) void change(uint32_t u, const E& old_key) {
    const E& key = keys_[u];
    if (buckets_) {
      rows_.change(u, old_key, key);
      pos_count_ += uint32_t(E(0) < key) - uint32_t(E(0) < old_key);
      if ((old_key < 0) != (key < 0)) {
        if (key < 0) {
          neg_at_[u] = static_cast<uint32_t>(neg_.size());
          neg_.push_back(u);
        } else {
          drop_negative(u);
        }
      }
      return;
    }
    const int was = old_key < 0 ? -1 : (E(0) < old_key ? 1 : 0);
    const int is = key < 0 ? -1 : (E(0) < key ? 1 : 0);
    if (was == is) {
      if (was != 0) heap(was).update(u, key);
      return;
    }
    if (was != 0) heap(was).erase(u);
    if (is != 0) heap(is).insert(u, key);
  }

  uint32_t negative_count() const { return buckets_ ? uint32_t(neg_.size()) : uint32_t(neg_heap_.size()); }
  uint32_t positive_count() const { return buckets_ ? pos_count_ : uint32_t(pos_heap_.size()); }
  bool is_negative(uint32_t v) const { return keys_[v] < 0; }
  bool is_positive(uint32_t v) const { return E(0) < keys_[v]; }

  uint32_t random_negative(Taus88& g) const { return negative_at(draw_below(g, negative_count())); }
  // The improving variable at position i of the set's own order.
  uint32_t negative_at(uint32_t i) const { return buckets_ ? neg_[i] : neg_heap_.at(i); }
  // The least (delta, variable) with delta < 0; the set must not be empty.
  uint32_t first_negative() { return buckets_ ? rows_.first(keys_) : neg_heap_.first(); }
  // The least (delta, variable) with delta > 0; the set must not be empty.
  uint32_t first_positive() { return buckets_ ? rows_.first_from(E(1), keys_) : pos_heap_.first(); }

 private:
  LazyMinHeap<E>& heap(int sign) { return sign < 0 ? neg_heap_ : pos_heap_; }
  void enter(uint32_t v, const E& key) {
    if (key < 0) {
      neg_at_[v] = static_cast<uint32_t>(neg_.size());
      neg_.push_back(v);
    } else if (E(0) < key) {
      ++pos_count_;
    }
  }
  void drop_negative(uint32_t v) {
    const uint32_t at = neg_at_[v];
    const uint32_t last = neg_.back();
    neg_[at] = last;
    neg_at_[last] = at;
    neg_.pop_back();
    neg_at_[v] = kNotInHeap;
  }

  uint32_t n_ = 0;
  const E* keys_ = nullptr;
  bool buckets_ = false;
  KeyBuckets<E> rows_;
  std::vector<uint32_t> neg_, neg_at_;
  uint32_t pos_count_ = 0;
  LazyMinHeap<E> neg_heap_, pos_heap_;
};

template <class E>
class ScratchSet {
 public:
  void init(uint32_t n, const E* keys, const KeyPlan& plan) {
    n_ = n;
    keys_ = keys;
    buckets_ = plan.buckets;
    if (buckets_) {
      rows_.init(n, plan.lo, plan.hi);
    } else {
      heap_.reset(keys, n);
    }
  }
  bool empty() const { return buckets_ ? rows_.empty() : heap_.empty(); }
  bool contains(uint32_t v) const { return buckets_ ? rows_.contains(v) : heap_.contains(v); }
  void clear() {
    if (buckets_) {
      rows_.clear_all(keys_);
    } else {
      heap_.reset(keys_, n_);
    }
  }
  void insert(uint32_t v) {
    if (buckets_) {
      rows_.insert(v, keys_[v]);
    } else {
      heap_.insert(v, keys_[v]);
    }
  }
  void fill_all() {
    clear();
    for (uint32_t v = 0; v < n_; ++v) insert(v);
  }
  // A member's key moved from old_key to its current value.
  inline __attribute__((always_inline)) void change(uint32_t u, const E& old_key) {
    if (buckets_) {
      rows_.change(u, old_key, keys_[u]);
    } else {
      heap_.update(u, keys_[u]);
    }
  }
  // The membership flags (key buckets only).
  const uint8_t* members() const { return rows_.member_flags(); }
  // Removes and returns the member with the least (delta, variable).
  uint32_t pop_first() { return buckets_ ? rows_.pop_first(keys_) : heap_.pop_first(); }

 private:
  uint32_t n_ = 0;
  const E* keys_ = nullptr;
  bool buckets_ = false;
  KeyBuckets<E> rows_;
  LazyMinHeap<E> heap_;
};

}  // namespace zelk::search

namespace zelk::search {

// The improving (Sign < 0) or the worsening (Sign > 0) variables of a
// DeltaSelect, seen as the heap they stand for. Positions are the variables
// themselves: entries()[position(v)] is (delta of v, v) for a member v.
template <class E, int Sign>
class SignView {
 public:
  SignView(DeltaSelect<E>& select, const E* keys) : select_(&select), keys_(keys) {}

  bool contains(uint32_t v) const { return Sign < 0 ? select_->is_negative(v) : select_->is_positive(v); }
  std::size_t size() const { return Sign < 0 ? select_->negative_count() : select_->positive_count(); }
  bool empty() const { return size() == 0; }
  uint32_t first() const { return Sign < 0 ? select_->first_negative() : select_->first_positive(); }
  uint32_t select_at_random(Taus88& g) const
    requires(Sign < 0)
  {
    return select_->random_negative(g);
  }
  uint32_t select_at_random() const
    requires(Sign < 0)
  {
    return select_->random_negative(thread_taus88());
  }
  uint32_t position(uint32_t v) const { return contains(v) ? v : kNotInHeap; }
  struct Entries {
    const E* keys;
    std::pair<E, uint32_t> operator[](std::size_t i) const { return {keys[i], static_cast<uint32_t>(i)}; }
  };
  Entries entries() const { return Entries{keys_}; }

 private:
  DeltaSelect<E>* select_;
  const E* keys_;
};

}  // namespace zelk::search
