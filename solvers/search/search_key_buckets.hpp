// Sets of variables ordered by (key, variable) for keys that are small
// integers, with O(1) upkeep and no branch on the data.
//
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
//    below the limit narrows it. Answers are exact whatever the window.
//
// The keys live in the owner's array; every change is passed in with the old
// and the new key.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

namespace zelk::search {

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
      uint64_t* sums = &word_sums_[r * sums_];
      const uint64_t* bits = &bits_[r * words_];
      for (uint64_t s = 0; s < sums_; ++s) {
        while (sums[s] != 0) {
          const uint64_t w = s * 64 + uint64_t(__builtin_ctzll(sums[s]));
          if (bits[w] != 0) {
            row = r;
            return static_cast<uint32_t>(w * 64 + uint64_t(__builtin_ctzll(bits[w])));
          }
          sums[s] &= sums[s] - 1;  // a word emptied since its summary bit was set
        }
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
  // n variables with keys in [lo, hi] (hi >= 0); no member yet, every key in
  // the window.
  void init(uint32_t n, int64_t lo, int64_t hi) {
    n_ = n;
    lo_ = lo;
    hi_ = hi;
    rows_.init(static_cast<uint64_t>(hi - lo + 1), n);
    member_.assign(n, 0);
    limit_ = hi;
    members_ = tracked_ = 0;
    margin_ = 1;
    queries_ = queries_at_widen_ = 0;
  }

  bool contains(uint32_t v) const { return member_[v] != 0; }
  bool empty() const { return members_ == 0; }
  uint64_t size() const { return members_; }
  // Keys at or below the limit are in the rows.
  int64_t limit() const { return limit_; }
  const uint8_t* member_flags() const { return member_.data(); }

  void insert(uint32_t v, const E& key) {
    member_[v] = 1;
    ++members_;
    if (key <= limit_) set(row_of(key), v);
  }
  void erase(uint32_t v, const E& key) {
    member_[v] = 0;
    --members_;
    if (key <= limit_) clear(row_of(key), v);
  }
  // A member's key moved from old_key to new_key.
  inline __attribute__((always_inline)) void change(uint32_t v, const E& old_key, const E& new_key) {
    if (old_key <= limit_) rows_.clear(row_of(old_key), v);
    if (new_key <= limit_) rows_.set(row_of(new_key), v);
    tracked_ += uint64_t(new_key <= limit_) - uint64_t(old_key <= limit_);
  }

  // Removes every member (keys are read to find their rows).
  void clear_all(const E* keys) {
    if (members_ == 0) {
      limit_ = hi_;
      return;
    }
    if (tracked_ * 4 < rows_.rows() * rows_.words()) {
      for (uint32_t v = 0; v < n_; ++v) {
        if (member_[v] && keys[v] <= limit_) clear(row_of(keys[v]), v);
      }
      std::fill(member_.begin(), member_.end(), 0);
      members_ = 0;
      limit_ = hi_;
    } else {
      wipe();
    }
  }
  // Removes every member without reading keys.
  void wipe() {
    rows_.wipe();
    std::fill(member_.begin(), member_.end(), 0);
    tracked_ = members_ = 0;
    limit_ = hi_;
  }
  // Every variable becomes a member. keys_changed: the keys were set anew
  // since the members were last told, so the rows are wiped whole.
  void fill_all(const E* keys, bool keys_changed = false) {
    if (keys_changed) {
      wipe();
    } else {
      clear_all(keys);
    }
    for (uint32_t v = 0; v < n_; ++v) insert(v, keys[v]);
  }

  // The member with the least (key, variable) among those with key >= from,
  // or npos. keys: the owner's key array.
  uint32_t first_from(const E& from, const E* keys) {
    ++queries_;
    const int64_t from_key = from < lo_ ? lo_ : static_cast<int64_t>(from);
    if (from_key > hi_) return npos;
    uint32_t v = npos;
    int64_t key = 0;
    if (from_key <= limit_) v = scan(from_key, key);
    if (v == npos) {
      if (tracked_ == members_) return npos;
      widen(from_key, keys);
      v = scan(from_key, key);
      if (v == npos) return npos;
    }
    // Keep the window close above the answers.
    const int64_t target = std::max<int64_t>(key, 0) + 2 * margin_;
    if (limit_ > target + 2 * margin_) narrow(target);
    return v;
  }
  uint32_t first(const E* keys) { return first_from(E(lo_), keys); }
  uint32_t pop_first(const E* keys) {
    const uint32_t v = first(keys);
    if (v != npos) erase(v, keys[v]);
    return v;
  }

 private:
  uint64_t row_of(const E& key) const { return static_cast<uint64_t>(static_cast<int64_t>(key) - lo_); }

  void set(uint64_t r, uint32_t v) {
    rows_.set(r, v);
    ++tracked_;
  }
  void clear(uint64_t r, uint32_t v) {
    rows_.clear(r, v);
    --tracked_;
  }

  // Least tracked (key, variable) with key in [from_key, limit].
  uint32_t scan(int64_t from_key, int64_t& key) {
    uint64_t row = 0;
    const uint32_t v = rows_.first_in(static_cast<uint64_t>(from_key - lo_), static_cast<uint64_t>(limit_ - lo_), row);
    key = lo_ + static_cast<int64_t>(row);
    return v;
  }

  // No tracked member at or above from_key: raise the limit to just above
  // the least untracked key that is at least from_key.
  void widen(int64_t from_key, const E* keys) {
    if (queries_ - queries_at_widen_ < 64) margin_ = std::min<int64_t>(2 * margin_, hi_ - lo_ + 1);
    queries_at_widen_ = queries_;
    bool any = false;
    E least{};
    for (uint32_t v = 0; v < n_; ++v) {
      if (!member_[v]) continue;
      const E& k = keys[v];
      if (k > limit_ && !(k < from_key) && (!any || k < least)) {
        least = k;
        any = true;
      }
    }
    if (!any) return;
    const int64_t old_limit = limit_;
    limit_ = std::min<int64_t>(hi_, static_cast<int64_t>(least) + margin_);
    for (uint32_t v = 0; v < n_; ++v) {
      if (member_[v] && keys[v] > old_limit && keys[v] <= limit_) set(row_of(keys[v]), v);
    }
  }

  // Lowers the limit (never below 0), emptying the rows above it.
  void narrow(int64_t new_limit) {
    for (int64_t k = limit_; k > new_limit; --k) tracked_ -= rows_.wipe_row(static_cast<uint64_t>(k - lo_));
    limit_ = new_limit;
  }

  uint32_t n_ = 0;
  int64_t lo_ = 0, hi_ = 0, limit_ = 0, margin_ = 1;
  BitRows rows_;
  std::vector<uint8_t> member_;
  uint64_t members_ = 0, tracked_ = 0;
  uint64_t queries_ = 0, queries_at_widen_ = 0;
};

}  // namespace zelk::search
