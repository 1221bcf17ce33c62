// Sets of variables ordered by (key, variable) for keys that are small
// integers, with O(1) upkeep and no branch on the data.
//
//  - KeyUnit: keys that are all multiples of one unit (every flip delta of a
//    model is a multiple of the greatest common divisor of its
//    coefficients) are kept by their quotient, so a model whose coefficients
//    are all multiplied by K has the same rows as the model itself;
//  - BitRows: one bitmap row of variables per key and a summary bit per
//    word of a row that may be non-empty, so the least (row, variable) in a
//    range of rows is found by a short scan of the summaries and two bit
//    scans;
//  - KeyBuckets: a member set on BitRows. Only members whose key is at most
//    the window limit are kept in the rows; the others cost one comparison
//    per key change. The limit never falls below 0, so every member with a
//    key of 0 or less is always in the rows. A query whose answer lies above
//    the window scans the members once and widens the window (its margin
//    doubling whenever that happens too often); a query whose answer lies far
//    below the limit narrows it. Answers are exact whatever the window. A bit
//    per row marks the rows that may hold a member, and the rows below a
//    low-water mark and above a high-water mark are known to be empty, so a
//    query starts at the least row that may hold a member instead of the
//    least key there can be and skips empty rows 64 at a time, and narrowing
//    wipes only rows that may hold one. (The flips' own selection keeps no
//    such bits: it passes far more key changes, each of which would pay.)
//
// The keys live in the owner's array; every change is passed in with the old
// and the new key.
#pragma once
#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace zelk::search {

// Exact division by a unit of keys that are multiples of it: a shift by the
// unit's power of two, then a product with the inverse of its odd part
// modulo 2^64 (wrapping in unsigned arithmetic).
class KeyUnit {
 public:
  explicit KeyUnit(int64_t unit = 1) : unit_(unit < 1 ? 1 : unit) {
    uint64_t odd = static_cast<uint64_t>(unit_);
    shift_ = __builtin_ctzll(odd);
    odd >>= shift_;
    // Each Newton step doubles the correct low bits (3 to start with).
    uint64_t inverse = odd;
    for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
    inverse_ = inverse;
  }
  int64_t unit() const { return unit_; }
  // key / unit for a multiple of the unit.
  inline __attribute__((always_inline)) int64_t of(int64_t key) const {
    return static_cast<int64_t>(static_cast<uint64_t>(key >> shift_) * inverse_);
  }
  // The least multiple of the unit at or above x, as a quotient.
  int64_t ceil_of(int64_t x) const {
    const int64_t q = x / unit_;
    return q * unit_ < x ? q + 1 : q;
  }

 private:
  int64_t unit_;
  int shift_ = 0;
  uint64_t inverse_ = 1;
};

class BitRows {
 public:
  static constexpr uint32_t npos = 0xFFFFFFFFu;

  void init(uint64_t rows, uint32_t n) {
    rows_ = rows;
    words_ = (uint64_t(n) + 63) / 64;
    sums_ = (words_ + 63) / 64;
    bits_.assign(rows_ * words_, 0);
    word_sums_.assign(rows_ * sums_, 0);
  }
  // Storage for `rows` rows of n variables (and one map entry a row), in
  // 64-bit words; the largest count when that does not fit 64 bits.
  static uint64_t words_needed(uint64_t rows, uint32_t n) {
    const uint64_t words = (uint64_t(n) + 63) / 64;
    uint64_t total = 0;
    if (__builtin_mul_overflow(rows, words + (words + 63) / 64 + 1, &total)) return ~uint64_t(0);
    return total;
  }
  uint64_t rows() const { return rows_; }
  uint64_t words() const { return words_; }

  // The raw rows, for loops that keep them in registers. A clear leaves the
  // summary bit of its word set even when the word empties: the searches
  // drop such bits when they meet them, so a clear costs one word.
  struct View {
    uint64_t* bits;
    uint64_t* sums;
    uint64_t words, sum_words;
    inline __attribute__((always_inline)) void set(uint64_t r, uint32_t v) const {
      const uint64_t w = v >> 6;
      bits[r * words + w] |= uint64_t(1) << (v & 63);
      sums[r * sum_words + (w >> 6)] |= uint64_t(1) << (w & 63);
    }
    inline __attribute__((always_inline)) void clear(uint64_t r, uint32_t v) const {
      bits[r * words + (v >> 6)] &= ~(uint64_t(1) << (v & 63));
    }
  };
  View view() { return View{bits_.data(), word_sums_.data(), words_, sums_}; }

  inline __attribute__((always_inline)) void set(uint64_t r, uint32_t v) { view().set(r, v); }
  inline __attribute__((always_inline)) void clear(uint64_t r, uint32_t v) { view().clear(r, v); }

  // Least (row, variable) with row in [r0, r1]; row receives its row.
  inline uint32_t first_in(uint64_t r0, uint64_t r1, uint64_t& row) {
    for (uint64_t r = r0; r <= r1; ++r) {
      const uint32_t v = first_of_row(r);
      if (v != npos) {
        row = r;
        return v;
      }
    }
    return npos;
  }
  // The least variable of row r, or npos.
  inline uint32_t first_of_row(uint64_t r) {
    uint64_t* sums = &word_sums_[r * sums_];
    const uint64_t* bits = &bits_[r * words_];
    for (uint64_t s = 0; s < sums_; ++s) {
      while (sums[s] != 0) {
        const uint64_t w = s * 64 + uint64_t(__builtin_ctzll(sums[s]));
        if (bits[w] != 0) return static_cast<uint32_t>(w * 64 + uint64_t(__builtin_ctzll(bits[w])));
        sums[s] &= sums[s] - 1;  // a word emptied since its summary bit was set
      }
    }
    return npos;
  }

  // Empties row r; returns how many it held.
  uint64_t wipe_row(uint64_t r) {
    uint64_t count = 0;
    for (uint64_t s = 0; s < sums_; ++s) {
      for (uint64_t sum = word_sums_[r * sums_ + s]; sum != 0; sum &= sum - 1) {
        uint64_t& word = bits_[r * words_ + s * 64 + uint64_t(__builtin_ctzll(sum))];
        count += uint64_t(__builtin_popcountll(word));
        word = 0;
      }
      word_sums_[r * sums_ + s] = 0;
    }
    return count;
  }
  void wipe() {
    std::fill(bits_.begin(), bits_.end(), 0);
    std::fill(word_sums_.begin(), word_sums_.end(), 0);
  }

 private:
  uint64_t rows_ = 0, words_ = 0, sums_ = 0;
  std::vector<uint64_t> bits_, word_sums_;
};

template <class E>
class KeyBuckets {
 public:
  static constexpr uint32_t npos = BitRows::npos;

  KeyBuckets() = default;
  // n variables with keys in [lo, hi] (hi >= 0), all multiples of `unit`,
  // as are lo and hi; no member yet, every key in the window.
  void init(uint32_t n, int64_t lo, int64_t hi, int64_t unit = 1) {
    n_ = n;
    unit_ = KeyUnit(unit);
    lo_ = unit_.of(lo);
    hi_ = unit_.of(hi);
    rows_.init(static_cast<uint64_t>(hi_ - lo_ + 1), n);
    occupied_.assign((rows_.rows() + 63) / 64, 0);
    member_.assign(n, 0);
    limit_ = hi_;
    members_ = tracked_ = 0;
    margin_ = 1;
    queries_ = queries_at_widen_ = 0;
    mark_empty();
  }

  bool contains(uint32_t v) const { return member_[v] != 0; }
  bool empty() const { return members_ == 0; }
  uint64_t size() const { return members_; }
  const uint8_t* member_flags() const { return member_.data(); }

  void insert(uint32_t v, const E& key) {
    member_[v] = 1;
    ++members_;
    const int64_t u = units(key);
    if (u <= limit_) set(row_at(u), v);
  }
  void erase(uint32_t v, const E& key) {
    member_[v] = 0;
    --members_;
    const int64_t u = units(key);
    if (u <= limit_) clear(row_at(u), v);
  }
  // A member's key moved from old_key to new_key.
  inline __attribute__((always_inline)) void change(uint32_t v, const E& old_key, const E& new_key) {
    const int64_t was = units(old_key), is = units(new_key);
    if (was <= limit_) rows_.clear(row_at(was), v);
    if (is <= limit_) {
      mark(row_at(is));
      rows_.set(row_at(is), v);
    }
    tracked_ += uint64_t(is <= limit_) - uint64_t(was <= limit_);
  }

  // Removes every member (keys are read to find their rows).
  void clear_all(const E* keys) {
    if (members_ == 0) {
      limit_ = hi_;
      return;
    }
    if (tracked_ * 4 < rows_.rows() * rows_.words()) {
      for (uint32_t v = 0; v < n_; ++v) {
        if (!member_[v]) continue;
        const int64_t u = units(keys[v]);
        if (u <= limit_) clear(row_at(u), v);
      }
      std::fill(member_.begin(), member_.end(), 0);
      members_ = 0;
      limit_ = hi_;
      mark_empty();
    } else {
      wipe();
    }
  }
  // Removes every member without reading keys.
  void wipe() {
    rows_.wipe();
    std::fill(occupied_.begin(), occupied_.end(), 0);
    std::fill(member_.begin(), member_.end(), 0);
    tracked_ = members_ = 0;
    limit_ = hi_;
    mark_empty();
  }

  // The member with the least (key, variable) among those with key >= from,
  // or npos. keys: the owner's key array.
  uint32_t first_from(const E& from, const E* keys) {
    // Compared in the wider of E and 64 bits.
    using W = std::conditional_t<(sizeof(E) > 8), E, int64_t>;
    const W f = W(from);
    if (f > W(hi_) * W(unit_.unit())) return npos;
    if (f < W(lo_) * W(unit_.unit())) return first_from_units(lo_, keys);
    return first_from_units(unit_.ceil_of(static_cast<int64_t>(f)), keys);
  }
  uint32_t first(const E* keys) { return first_from_units(lo_, keys); }
  uint32_t pop_first(const E* keys) {
    const uint32_t v = first(keys);
    if (v != npos) erase(v, keys[v]);
    return v;
  }

 private:
  int64_t units(const E& key) const { return unit_.of(static_cast<int64_t>(key)); }
  uint64_t row_at(int64_t u) const { return static_cast<uint64_t>(u - lo_); }

  // Rows below low_ and from high_ on hold no member, nor does a row whose
  // bit in occupied_ is clear.
  void mark_empty() {
    low_ = rows_.rows();
    high_ = 0;
  }
  inline __attribute__((always_inline)) void mark(uint64_t r) {
    low_ = std::min(low_, r);
    high_ = std::max(high_, r + 1);
    occupied_[r >> 6] |= uint64_t(1) << (r & 63);
  }
  // The least row in [start, end) that holds a member, or `end`; the bits of
  // the empty rows met on the way are dropped.
  uint64_t next_occupied(uint64_t start, uint64_t end) {
    for (uint64_t w = start >> 6; w * 64 < end; ++w) {
      uint64_t bits = occupied_[w];
      if (w == start >> 6) bits &= ~uint64_t(0) << (start & 63);
      for (; bits != 0; bits &= bits - 1) {
        const uint64_t r = w * 64 + uint64_t(__builtin_ctzll(bits));
        if (r >= end) return end;
        if (rows_.first_of_row(r) != npos) return r;
        occupied_[w] &= ~(uint64_t(1) << (r & 63));
      }
    }
    return end;
  }
  void set(uint64_t r, uint32_t v) {
    mark(r);
    rows_.set(r, v);
    ++tracked_;
  }
  void clear(uint64_t r, uint32_t v) {
    rows_.clear(r, v);
    --tracked_;
  }

  uint32_t first_from_units(int64_t from, const E* keys) {
    ++queries_;
    if (from > hi_) return npos;
    uint32_t v = npos;
    int64_t key = 0;
    if (from <= limit_) v = scan(from, key);
    if (v == npos) {
      if (tracked_ == members_) return npos;
      widen(from, keys);
      v = scan(from, key);
      if (v == npos) return npos;
    }
    // Keep the window close above the answers.
    const int64_t target = std::max<int64_t>(key, 0) + 2 * margin_;
    if (limit_ > target + 2 * margin_) narrow(target);
    return v;
  }

  // Least tracked (key, variable) with key in [from, limit], scanning only
  // the rows between the marks. A scan that starts at or below the low mark
  // moves the mark up to the row it found (every row above the limit is
  // empty, so one that finds nothing leaves no row marked).
  uint32_t scan(int64_t from, int64_t& key) {
    const uint64_t r0 = row_at(from);
    const uint64_t end = std::min(row_at(limit_) + 1, high_);
    const uint64_t row = next_occupied(std::max(r0, low_), end);
    if (row >= end) {
      if (r0 <= low_) mark_empty();
      return npos;
    }
    if (r0 <= low_) low_ = row;
    key = lo_ + static_cast<int64_t>(row);
    return rows_.first_of_row(row);
  }

  // No tracked member at or above from: raise the limit to just above the
  // least untracked key that is at least from.
  void widen(int64_t from, const E* keys) {
    if (queries_ - queries_at_widen_ < 64) margin_ = std::min<int64_t>(2 * margin_, hi_ - lo_ + 1);
    queries_at_widen_ = queries_;
    bool any = false;
    int64_t least = 0;
    for (uint32_t v = 0; v < n_; ++v) {
      if (!member_[v]) continue;
      const int64_t u = units(keys[v]);
      if (u > limit_ && u >= from && (!any || u < least)) {
        least = u;
        any = true;
      }
    }
    if (!any) return;
    const int64_t old_limit = limit_;
    limit_ = std::min<int64_t>(hi_, least + margin_);
    for (uint32_t v = 0; v < n_; ++v) {
      if (!member_[v]) continue;
      const int64_t u = units(keys[v]);
      if (u > old_limit && u <= limit_) set(row_at(u), v);
    }
  }

  // Lowers the limit (never below 0), emptying the rows above it that may
  // hold a member.
  void narrow(int64_t new_limit) {
    const uint64_t keep = row_at(new_limit) + 1;
    for (uint64_t r = next_occupied(keep, high_); r < high_; r = next_occupied(r + 1, high_)) {
      tracked_ -= rows_.wipe_row(r);
      occupied_[r >> 6] &= ~(uint64_t(1) << (r & 63));
    }
    high_ = std::min(high_, keep);
    limit_ = new_limit;
  }

  uint32_t n_ = 0;
  KeyUnit unit_;
  // Keys in units of unit_.
  int64_t lo_ = 0, hi_ = 0, limit_ = 0, margin_ = 1;
  BitRows rows_;
  std::vector<uint64_t> occupied_;
  uint64_t low_ = 0, high_ = 0;
  std::vector<uint8_t> member_;
  uint64_t members_ = 0, tracked_ = 0;
  uint64_t queries_ = 0, queries_at_widen_ = 0;
};

}  // namespace zelk::search
