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
// reachable delta, counted in units of the greatest common divisor of the
// model's coefficients, lies in a range of manageable size (KeyPlan),
// otherwise on indexed heaps. Either way they give the same answers, and the
// improving variables are drawn from one list kept in the order of their
// sign changes, so that a worker's generator gives one trajectory whatever
// the representation.
#pragma once
#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "chunked_pass.hpp"
#include "delta_model.hpp"
#include "lazy_vector.hpp"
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
  int64_t unit = 1;        // and is a multiple of unit, as are lo and hi
  int direct = -1;         // DeltaState::direct_updates of the model, -1 unknown
  int plain = -1;          // no quadratic entry names a negated literal, -1 unknown
  int64_t step = 0;        // the magnitude of every quadratic coefficient, 0 if they differ
  static constexpr uint64_t kUnknown = ~uint64_t(0);
  uint64_t longest_row = kUnknown;  // the most entries of a quadratic row
};

// Storage allowed for one bucket structure (64-bit words).
inline constexpr uint64_t kBucketWordBudget = uint64_t(1) << 20;

// A variable's delta is s (linear + the sum over its row of the entries whose
// literal is true) plus the part of its higher-degree terms, so its magnitude
// is at most max(|linear + negative entries|, |linear + positive entries|) +
// the sum of its higher-degree coefficients' magnitudes. Every delta is a sum
// of these coefficients with signs, hence a multiple of their greatest common
// divisor: the rows count keys in that unit.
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
    // Every coefficient below is at most 2^60 in magnitude.
    uint64_t unit = 0;
    auto add_to_unit = [&unit](const auto& c) {
      const W w = W(c);
      unit = std::gcd(unit, static_cast<uint64_t>(w < 0 ? -w : w));
    };
    for (uint32_t k = 0; k < m.hi_degree_count_; ++k) {
      const uint32_t d = k + 3;
      const uint64_t* off = m.hi_offset_by_degree_[k];
      const uint32_t* term = m.hi_term_by_degree_[k];
      for (uint32_t v = 0; v < n; ++v) {
        for (uint64_t e = off[2 * uint64_t(v)]; e < off[2 * uint64_t(v) + 2]; ++e) {
          const W c = W(m.term_coeff(d, term[e]));
          hi[v] += c < 0 ? -c : c;
          add_to_unit(c);
        }
      }
    }
    W bound = 0;
    for (uint32_t v = 0; v < n; ++v) {
      W neg = W(m.linear_[v]), pos = W(m.linear_[v]);
      add_to_unit(m.linear_[v]);
      for (uint64_t k = m.quad_offset_[v]; k < m.quad_offset_[v + 1]; ++k) {
        const W q = W(m.quad_coeff_[k]);
        if (q < 0) neg += q;
        if (q > 0) pos += q;
        add_to_unit(q);
      }
      bound = std::max(bound, std::max(neg < 0 ? -neg : neg, pos < 0 ? -pos : pos) + hi[v]);
    }
    // Deltas beyond E's range wrap: they are then neither in the rows' order
    // nor multiples of the unit, so such a model keeps its deltas in heaps.
    if constexpr (sizeof(E) < sizeof(W)) {
      if (bound > W(std::numeric_limits<E>::max())) return plan;
    }
    if (unit == 0) unit = 1;
    // No variable's coefficients sum beyond about 2^60 here; the row count is
    // compared with the budget before any product of it is formed.
    const W rows = 2 * (bound / W(unit)) + 1;
    if (rows > W(kBucketWordBudget) || BitRows::words_needed(uint64_t(rows), n) > kBucketWordBudget) return plan;
    plan.buckets = true;
    plan.lo = -static_cast<int64_t>(bound);
    plan.hi = static_cast<int64_t>(bound);
    plan.unit = static_cast<int64_t>(unit);
  }
  return plan;
}

// The improving variables are a dense list (the first neg_size_ entries of
// neg_, with the position of each in neg_at_) kept by both representations
// alike: a variable joins at the end when its key turns negative and leaves
// by a swap with the last entry, so the list follows the order of the key
// changes, which the flips pass in the same order on both.
//
// On key buckets the improving variables are also searched in order from
// a plain scan of their list while it is short (the local-search walks keep
// only a few), and from bitmap rows of their keys once it is long; the
// worsening variables are kept in rows only while their key is at most a
// window limit that follows the answers of the queries, and a key of 0 is
// never in a row. A key change thus touches the rows only when the old or
// the new key lies in the rows, and the list only when the key changes sign:
// note_limit() and dense() tell the flips which changes to pass in. A
// low-water mark, below which no row holds a member, is where the queries
// of the improving variables start, and those of the worsening ones while no
// improving variable is in the rows (the queries of a long improving list
// then rarely ask for a worsening one).
template <class E>
class DeltaSelect {
 public:
  // keys: the deltas of the n variables, read on every query. Sizes the
  // structures; rebuild() fills them before the first query.
  void init(uint32_t n, const E* keys, const KeyPlan& plan) {
    n_ = n;
    keys_ = keys;
    buckets_ = plan.buckets;
    neg_.resize(n);
    neg_at_.resize(n);  // written whole by rebuild()
    neg_size_ = 0;
    if (buckets_) {
      unit_ = KeyUnit(plan.unit);
      lo_ = unit_.of(plan.lo);
      hi_ = unit_.of(plan.hi);
      // One row per key and a spare row above them all.
      rows_.init(static_cast<uint64_t>(hi_ - lo_ + 2), n);
      row_map_.assign(rows_.rows() - 1, 0);
    } else {
      neg_heap_.bind(keys);
      pos_heap_.bind(keys);
    }
  }

  // After the keys were all set anew: every structure from scratch, the
  // heaps ordered bottom-up in O(n). stop() is asked between chunks of the
  // passes; false when it ended the rebuild early, and the selection must
  // then be rebuilt before any other use.
  template <class Stop = NoStop>
  bool rebuild(Stop&& stop = {}) {
    neg_size_ = 0;
    uint32_t positives = 0;
    const bool listed = chunked_pass(n_, stop, [&](uint64_t b, uint64_t e) {
      for (uint64_t v = b; v < e; ++v) {
        const E& k = keys_[v];
        if (k < 0) {
          neg_at_[v] = neg_size_;
          neg_[neg_size_++] = static_cast<uint32_t>(v);
        } else {
          neg_at_[v] = kNotInHeap;
          positives += uint32_t(E(0) < k);
        }
      }
    });
    if (!listed) return false;
    if (buckets_) {
      rows_.wipe();
      pos_count_ = positives;
      dense_ = false;
      limit_ = 0;
      margin_ = 0;
      widened_ = false;
      low_ = spare_row();
      if (neg_size_ >= kDenseAt) return make_dense(stop);
      remap();
      return true;
    }
    return neg_heap_.rebuild(n_, neg_size_, [this](uint32_t v) { return keys_[v] < 0; }, stop) &&
           pos_heap_.rebuild(n_, positives, [this](uint32_t v) { return E(0) < keys_[v]; }, stop);
  }

  bool buckets() const { return buckets_; }
  // On key buckets, a change of a key from a to b must be passed to change()
  // when min(a, b) <= note_limit() and, unless dense(), max(a, b) >= 0;
  // other changes leave the structures as they are.
  int64_t note_limit() const { return limit_ * unit_.unit(); }
  // Every improving variable is in the rows.
  bool dense() const { return dense_; }
  // The least key there can be.
  int64_t key_floor() const { return lo_ * unit_.unit(); }
  // Between flips: a short improving list leaves the rows.
  inline __attribute__((always_inline)) void settle() {
    if (dense_ && neg_size_ < kSparseAt) make_sparse();
  }

  // Keys are counted in a unit other than 1.
  bool scaled() const { return unit_.unit() != 1; }

  // Variable u's key moved from old_key to its current value.
  inline __attribute__((always_inline)) void change(uint32_t u, const E& old_key) {
    if (buckets_) {
      if (scaled()) {
        Batch<true>(*this).change(u, old_key, keys_[u]);
      } else {
        Batch<false>(*this).change(u, old_key, keys_[u]);
      }
      return;
    }
    const E& key = keys_[u];
    const int was = old_key < 0 ? -1 : (E(0) < old_key ? 1 : 0);
    const int is = key < 0 ? -1 : (E(0) < key ? 1 : 0);
    if (was == is) {
      if (was != 0) heap(was).update(u, key);
      return;
    }
    if (was < 0) pop_negative(u);
    if (is < 0) push_negative(u);
    if (was != 0) heap(was).erase(u);
    if (is != 0) heap(is).insert(u, key);
  }

  // The key changes of one flip on key buckets, with the selection's fields
  // held in locals (the stores to the rows could otherwise alias them) and
  // written back when the batch ends. Each key's row comes from a map that
  // sends every key outside the rows to the spare row, which is never
  // searched, so that the row updates take no branch. Scaled: keys are
  // divided by the unit first (see scaled()).
  template <bool Scaled>
  class Batch {
   public:
    explicit Batch(DeltaSelect& s)
        : s_(s),
          rows_(s.rows_.view()),
          map_(s.row_map_.data() - s.lo_),
          unit_(s.unit_),
          neg_(s.neg_.data()),
          neg_at_(s.neg_at_.data()),
          neg_size_(s.neg_size_),
          pos_count_(s.pos_count_),
          low_(s.low_) {}
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() {
      s_.neg_size_ = neg_size_;
      s_.pos_count_ = pos_count_;
      s_.low_ = low_;
    }

    inline __attribute__((always_inline)) void change(uint32_t u, const E& old_key, const E& key) {
      if ((old_key < 0) != (key < 0)) {
        if (key < 0) {
          neg_at_[u] = neg_size_;
          neg_[neg_size_++] = u;
        } else {
          const uint32_t at = neg_at_[u];
          const uint32_t last = neg_[--neg_size_];
          neg_[at] = last;
          neg_at_[last] = at;
          neg_at_[u] = kNotInHeap;
        }
      }
      pos_count_ += uint32_t(E(0) < key) - uint32_t(E(0) < old_key);
      rows_.clear(row_of(old_key), u);
      const uint64_t r = row_of(key);
      rows_.set(r, u);
      low_ = std::min(low_, r);
    }

   private:
    inline __attribute__((always_inline)) uint64_t row_of(const E& key) const {
      const int64_t k = static_cast<int64_t>(key);
      return map_[Scaled ? unit_.of(k) : k];
    }

    DeltaSelect& s_;
    const BitRows::View rows_;
    const uint32_t* const map_;  // indexed by key in units
    const KeyUnit unit_;
    uint32_t* const neg_;
    uint32_t* const neg_at_;
    uint32_t neg_size_, pos_count_;
    uint64_t low_;
  };

  uint32_t negative_count() const { return neg_size_; }
  uint32_t positive_count() const { return buckets_ ? pos_count_ : uint32_t(pos_heap_.size()); }
  bool is_negative(uint32_t v) const { return keys_[v] < 0; }
  bool is_positive(uint32_t v) const { return E(0) < keys_[v]; }

  uint32_t random_negative(Taus88& g) const { return negative_at(draw_below(g, negative_count())); }
  // The improving variable at position i of the list.
  uint32_t negative_at(uint32_t i) const { return neg_[i]; }
  // The improving variables in the list's order.
  const uint32_t* negatives() const { return neg_.data(); }
  // The least (delta, variable) with delta < 0; the set must not be empty.
  uint32_t first_negative() { return buckets_ ? least_negative() : neg_heap_.first(); }
  // The least (delta, variable) with delta > 0; the set must not be empty.
  uint32_t first_positive() { return buckets_ ? least_positive() : pos_heap_.first(); }

 private:
  // Improving lists at least this long are kept in rows; shorter than
  // kSparseAt they are scanned (the gap keeps a list near either length
  // from switching back and forth).
  static constexpr uint32_t kDenseAt = 48, kSparseAt = 12;

  LazyMinHeap<E>& heap(int sign) { return sign < 0 ? neg_heap_ : pos_heap_; }

  void push_negative(uint32_t v) {
    neg_at_[v] = neg_size_;
    neg_[neg_size_++] = v;
  }
  void pop_negative(uint32_t v) {
    const uint32_t at = neg_at_[v];
    const uint32_t last = neg_[--neg_size_];
    neg_[at] = last;
    neg_at_[last] = at;
    neg_at_[v] = kNotInHeap;
  }

  uint64_t row_of(const E& key) const { return row_at(unit_.of(static_cast<int64_t>(key))); }
  // Row of a key in units.
  uint64_t row_at(int64_t key) const { return static_cast<uint64_t>(key - lo_); }
  uint64_t spare_row() const { return rows_.rows() - 1; }
  // The rows in use: the keys in [1, limit_] and, when dense, every negative
  // key; the others map to the spare row.
  void remap() {
    const uint32_t spare = static_cast<uint32_t>(spare_row());
    for (uint64_t r = 0; r < row_map_.size(); ++r) {
      const int64_t key = lo_ + static_cast<int64_t>(r);
      row_map_[r] = (key < 0 ? dense_ : key <= limit_) ? static_cast<uint32_t>(r) : spare;
    }
  }

  template <class Stop = NoStop>
  bool make_dense(Stop&& stop = {}) {
    dense_ = true;
    remap();
    return chunked_pass(neg_size_, stop, [&](uint64_t b, uint64_t e) {
      for (uint64_t i = b; i < e; ++i) {
        const uint64_t r = row_of(keys_[neg_[i]]);
        rows_.set(r, neg_[i]);
        low_ = std::min(low_, r);
      }
    });
  }
  void make_sparse() {
    for (uint32_t i = 0; i < neg_size_; ++i) rows_.clear(row_of(keys_[neg_[i]]), neg_[i]);
    dense_ = false;
    // The rows up to key 0 are empty now.
    low_ = std::max(low_, row_at(1));
    remap();
  }
  // No improving variable can be in the rows.
  bool no_negative_row() const { return low_ >= row_at(0); }

  uint32_t least_negative() {
    if (neg_size_ == 0) return kNotInHeap;
    if (neg_size_ < (dense_ ? kSparseAt : kDenseAt)) {
      if (dense_) make_sparse();
      uint32_t best = neg_[0];
      E best_key = keys_[best];
      for (uint32_t i = 1; i < neg_size_; ++i) {
        const uint32_t v = neg_[i];
        const E& k = keys_[v];
        if (k < best_key || (!(best_key < k) && v < best)) {
          best = v;
          best_key = k;
        }
      }
      return best;
    }
    if (!dense_) make_dense();
    uint64_t row = 0;
    const uint32_t v = no_negative_row() ? kNotInHeap : rows_.first_in(low_, row_at(-1), row);
    low_ = v == kNotInHeap ? std::max(low_, row_at(1)) : row;
    return v;
  }

  uint32_t least_positive() {
    if (pos_count_ == 0) return kNotInHeap;
    ++queries_;
    uint64_t row = 0;
    uint32_t v = scan_positive(row);
    if (v == kNotInHeap) {
      widen();
      v = scan_positive(row);
    }
    // Keep the window close above the answers: at the answer itself while
    // its row rarely empties, with a margin that grows each time it does
    // too often.
    const int64_t target = lo_ + static_cast<int64_t>(row) + margin_;
    if (limit_ > target + margin_) {
      for (int64_t k = limit_; k > target; --k) rows_.wipe_row(row_at(k));
      limit_ = target;
      remap();
    }
    return v;
  }
  // The least worsening variable in the window's rows, from the low mark
  // on; without improving variables in the rows the mark moves up to the
  // row found (every row above the window is empty).
  uint32_t scan_positive(uint64_t& row) {
    const uint64_t start = std::max(low_, row_at(1)), end = row_at(limit_);
    const uint32_t v = limit_ >= 1 && start <= end ? rows_.first_in(start, end, row) : kNotInHeap;
    if (no_negative_row()) low_ = v == kNotInHeap ? std::max(low_, end + 1) : row;
    return v;
  }
  // No worsening variable in the rows, though there are some: raise the
  // limit to just above the least worsening key.
  void widen() {
    if (widened_ && queries_ - queries_at_widen_ < 64) {
      margin_ = std::min<int64_t>(std::max<int64_t>(2 * margin_, 1), hi_ - lo_ + 1);
    }
    widened_ = true;
    queries_at_widen_ = queries_;
    int64_t least = 0;
    for (uint32_t v = 0; v < n_; ++v) {
      const E& k = keys_[v];
      if (!(E(0) < k)) continue;
      const int64_t u = unit_.of(static_cast<int64_t>(k));
      if (limit_ < u && (least == 0 || u < least)) least = u;
    }
    const int64_t old_limit = limit_;
    limit_ = std::min<int64_t>(hi_, least + margin_);
    remap();
    for (uint32_t v = 0; v < n_; ++v) {
      const E& k = keys_[v];
      if (!(E(0) < k)) continue;
      const int64_t u = unit_.of(static_cast<int64_t>(k));
      if (old_limit < u && u <= limit_) {
        rows_.set(row_at(u), v);
        low_ = std::min(low_, row_at(u));
      }
    }
  }

  uint32_t n_ = 0;
  const E* keys_ = nullptr;
  bool buckets_ = false;
  // Key buckets: every key lies in [lo_, hi_] units.
  KeyUnit unit_;
  int64_t lo_ = 0, hi_ = 0;
  BitRows rows_;
  std::vector<uint32_t> row_map_;
  bool dense_ = false;
  int64_t limit_ = 0, margin_ = 0;
  uint64_t queries_ = 0, queries_at_widen_ = 0;
  bool widened_ = false;
  // No row below low_ holds a member.
  uint64_t low_ = 0;
  // The improving variables (the first neg_size_ entries) and the position
  // of each in that list.
  lazy_vector<uint32_t> neg_, neg_at_;
  uint32_t neg_size_ = 0;
  uint32_t pos_count_ = 0;
  LazyMinHeap<E> neg_heap_, pos_heap_;
};

template <class E>
class ScratchSet {
 public:
  // Sizes the set; prepare() readies it before the first use.
  void init(uint32_t n, const E* keys, const KeyPlan& plan) {
    n_ = n;
    keys_ = keys;
    buckets_ = plan.buckets;
    if (buckets_) {
      rows_.init(n, plan.lo, plan.hi, plan.unit);
    } else {
      heap_.bind(keys);
    }
  }
  // Room for every variable, made once (in chunks, asking stop() between
  // them); false when it ended early.
  template <class Stop = NoStop>
  bool prepare(Stop&& stop = {}) {
    return buckets_ || heap_.grow(n_, stop);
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
  // Every variable, the heap built bottom-up in O(n). stop() is asked
  // between chunks; false when it ended the fill early (the set is then
  // cleared before it is used again).
  template <class Stop = NoStop>
  bool fill_all(Stop&& stop = {}) {
    clear();
    if (!buckets_) return heap_.rebuild(n_, n_, [](uint32_t) { return true; }, stop);
    return chunked_pass(n_, stop, [&](uint64_t b, uint64_t e) {
      for (uint64_t v = b; v < e; ++v) rows_.insert(static_cast<uint32_t>(v), keys_[v]);
    });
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
