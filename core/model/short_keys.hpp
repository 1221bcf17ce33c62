// Sorting and merging terms of degree at most 2 through compact keys. Such a
// term's literal list fits in 64 bits, so a 16-byte key carries its whole
// order (degree first, then the literal keys) and the term's source position:
// sorting keys orders the terms exactly as sorting the terms would, while
// moving 16 bytes instead of a whole term and comparing inline.
#pragma once
#include <boost/sort/sort.hpp>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "expr.hpp"
#include "worker_pool.hpp"

namespace zelk::detail {

struct ShortKey {
  uint64_t hi;  // degree << 32 | key of literal 0
  uint64_t lo;  // key of literal 1 << 32 | source position

  // Degree kDropped marks a term that contributes nothing; it sorts last.
  static constexpr uint32_t kDropped = 3;

  static ShortKey make(uint32_t degree, uint32_t key0, uint32_t key1, uint32_t position) noexcept {
    return ShortKey{(uint64_t(degree) << 32) | key0, (uint64_t(key1) << 32) | position};
  }
  static ShortKey dropped(uint32_t position) noexcept { return make(kDropped, 0, 0, position); }

  bool same_list(const ShortKey& o) const noexcept { return hi == o.hi && (lo >> 32) == (o.lo >> 32); }
  uint32_t degree() const noexcept { return static_cast<uint32_t>(hi >> 32); }
  uint32_t position() const noexcept { return static_cast<uint32_t>(lo); }
  // The literal behind literal key i (0 or 1) of the list.
  vindex_t literal(uint32_t i) const noexcept {
    const uint32_t k = i == 0 ? static_cast<uint32_t>(hi) : static_cast<uint32_t>(lo >> 32);
    return (k >> 1) | (k << 31);
  }
  VarArray vars() const noexcept {
    VarArray v;
    if (degree() >= 1) v.slot[0] = literal(0);
    if (degree() >= 2) v.slot[1] = literal(1);
    return v;
  }
};

// A function object rather than a function, so that the sort inlines it.
struct ShortKeyLess {
  bool operator()(const ShortKey& a, const ShortKey& b) const noexcept {
    return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo;
  }
};

// Key of a list of at most two literals, at a source position.
inline ShortKey short_key_of(const VarArray& v, uint32_t degree, uint32_t position) noexcept {
  return ShortKey::make(degree, degree >= 1 ? literal_key(v.slot[0]) : 0, degree == 2 ? literal_key(v.slot[1]) : 0,
                        position);
}

inline void sort_short_keys(ShortKey* keys, uint64_t n) {
  boost::sort::block_indirect_sort(keys, keys + n, ShortKeyLess{}, num_threads());
}

// A source term's coefficient as a key sees it: possibly negated.
struct SignedCoeff {
  const coeff_t* value;
  bool negate;
};

// The value of c when it is a 32-bit integer, stored in out.
inline bool fits_int32(const coeff_t& c, int32_t& out) {
  if (!(c >= coeff_t(INT32_MIN) && c <= coeff_t(INT32_MAX))) return false;
  out = static_cast<int32_t>(c);
  return coeff_t(out) == c;
}

// Merges the terms behind sorted keys: equal lists are summed, zero sums and
// dropped keys left out, degree-0 lists added to the constant; result terms
// are built from the keys, so the sources are only read. coeff_of(key) gives
// a source term's coefficient. The key range is cut into chunks whose borders
// are moved to the start of a run, so each run is summed whole in one chunk.
// A first pass sums the runs (the only pass that reads the sources, in key
// order) and compacts each chunk's surviving keys to its front, replacing the
// source position by the sum when it fits in 32 bits, else by the index of
// the sum in the chunk's side list; a second pass builds the result terms.
template <class CoeffOf>
ExprImpl merge_short_keys(ShortKey* keys, uint64_t n, energy_t constant, uint32_t chunks, CoeffOf&& coeff_of) {
  constexpr uint64_t kInlineSum = uint64_t(1) << 34;  // flags in the degree field
  constexpr uint64_t kSideSum = uint64_t(1) << 35;
  const uint64_t T = chunks < 1 ? 1 : chunks;
  const uint64_t L = (n + T - 1) / T;
  std::vector<uint64_t> start(T + 1, n);
  for (uint64_t k = 0; k < T; ++k) {
    uint64_t p = std::min(k * L, n);
    while (p > 0 && p < n && keys[p].same_list(keys[p - 1])) ++p;
    start[k] = p;
  }
  std::vector<uint64_t> kept(T, 0);
  std::vector<energy_t> consts(T);
  std::vector<std::vector<coeff_t>> side(T);
  par_for_impl(T, n, [&](uint64_t k) {
    const uint64_t hi = start[k + 1];
    uint64_t w = start[k];
    for (uint64_t r = start[k]; r < hi;) {
      uint64_t q = r + 1;
      while (q < hi && keys[q].same_list(keys[r])) ++q;
      const uint32_t d = keys[r].degree();
      if (d == 0) {
        for (uint64_t j = r; j < q; ++j) {
          const SignedCoeff c = coeff_of(keys[j]);
          if (c.negate) consts[k] -= energy_t(*c.value); else consts[k] += energy_t(*c.value);
        }
      } else if (d != ShortKey::kDropped) {
        coeff_t sum{};
        for (uint64_t j = r; j < q; ++j) {
          const SignedCoeff c = coeff_of(keys[j]);
          if (c.negate) sum -= *c.value; else sum += *c.value;
        }
        if (sum != 0) {
          ShortKey survivor = keys[r];
          int32_t small = 0;
          survivor.lo &= ~uint64_t(0xFFFFFFFFu);
          if (fits_int32(sum, small)) {
            survivor.hi |= kInlineSum;
            survivor.lo |= static_cast<uint32_t>(small);
          } else {
            survivor.hi |= kSideSum;
            survivor.lo |= static_cast<uint32_t>(side[k].size());
            side[k].push_back(std::move(sum));
          }
          keys[w++] = survivor;
        }
      }
      r = q;
    }
    kept[k] = w - start[k];
  });

  ExprImpl result;
  result.constant = std::move(constant);
  for (uint64_t k = 0; k < T; ++k) result.constant += consts[k];
  std::vector<uint64_t> offset(T + 1, 0);
  for (uint64_t k = 0; k < T; ++k) offset[k + 1] = offset[k] + kept[k];
  const uint64_t m = offset[T];
  if (m >= 2) result.reserve_terms(m - 1);
  par_for_impl(T, m, [&](uint64_t k) {
    for (uint64_t j = 0; j < kept[k]; ++j) {
      ShortKey key = keys[start[k] + j];
      const uint32_t low = key.position();
      const bool inline_sum = (key.hi & kInlineSum) != 0;
      key.hi &= ~(kInlineSum | kSideSum);
      coeff_t sum = inline_sum ? coeff_t(static_cast<int32_t>(low)) : std::move(side[k][low]);
      result.set_term_move(offset[k] + j, TermImpl(std::move(sum), key.vars()));
    }
  });
  result.count = m >= 1 ? m - 1 : 0;
  return result;
}

}  // namespace zelk::detail
