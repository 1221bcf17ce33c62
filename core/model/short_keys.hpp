// Sorting and merging terms of degree at most 2 through compact keys. Such a
// term's literal list fits in 64 bits, so a 16-byte key carries its whole
// order (degree first, then the literal keys) and a 32-bit payload: the
// coefficient itself when it is small, else where the coefficient is found.
// Sorting keys orders the terms exactly as sorting the terms would, while
// moving 16 bytes instead of a whole term, comparing inline and, for small
// coefficients, never reading the terms again in the scattered sorted order.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "expr.hpp"
#include "worker_pool.hpp"

namespace zelk::detail {

struct ShortKey {
  uint64_t hi;  // degree << 32 | key of literal 0
  uint64_t lo;  // key of literal 1 << 32 | payload

  // Degree kDropped marks a term that contributes nothing; it sorts last.
  static constexpr uint32_t kDropped = 3;
  // Payloads: bit 0 set, a coefficient in bits 1-31; bit 0 clear, bit 1 the
  // coefficient's sign flip and bits 2-31 the source position.
  static constexpr int32_t kInlineMin = -(int32_t(1) << 30);
  static constexpr int32_t kInlineMax = (int32_t(1) << 30) - 1;
  static constexpr uint64_t kMaxPosition = (uint64_t(1) << 30) - 1;

  static ShortKey make(uint32_t degree, uint32_t key0, uint32_t key1, uint32_t payload) noexcept {
    return ShortKey{(uint64_t(degree) << 32) | key0, (uint64_t(key1) << 32) | payload};
  }
  static uint32_t inline_payload(int32_t c) noexcept { return (static_cast<uint32_t>(c) << 1) | 1u; }
  static uint32_t source_payload(uint32_t position, bool negate) noexcept {
    return (position << 2) | (negate ? 2u : 0u);
  }

  bool same_list(const ShortKey& o) const noexcept { return hi == o.hi && (lo >> 32) == (o.lo >> 32); }
  uint32_t degree() const noexcept { return static_cast<uint32_t>(hi >> 32) & 3u; }
  uint32_t payload() const noexcept { return static_cast<uint32_t>(lo); }
  bool has_inline() const noexcept { return (payload() & 1u) != 0; }
  int32_t inline_coeff() const noexcept { return static_cast<int32_t>(payload()) >> 1; }
  uint32_t position() const noexcept { return payload() >> 2; }
  bool negate() const noexcept { return (payload() & 2u) != 0; }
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

// The value of c when it fits an inline payload.
inline bool small_coeff(const term_coeff_t& c, int32_t& out) {
#if ZELK_COEFF_BITS == 0 && !ZELK_FLOAT_COEFFS
  int64_t v;
  if (!c.to_int64(v) || v < ShortKey::kInlineMin || v > ShortKey::kInlineMax) return false;
  out = static_cast<int32_t>(v);
  return true;
#else
  if (!(c >= coeff_t(ShortKey::kInlineMin) && c <= coeff_t(ShortKey::kInlineMax))) return false;
  out = static_cast<int32_t>(c);
  return coeff_t(out) == c;
#endif
}

// Key of a term whose list of at most two literals has the given literal
// keys: the coefficient (negated when negate is set) inline when small, else
// the source position.
inline ShortKey short_key(uint32_t degree, uint32_t key0, uint32_t key1, const term_coeff_t& c, bool negate,
                          uint32_t position) {
  int32_t small = 0;
  if (small_coeff(c, small) && small != ShortKey::kInlineMin) {
    return ShortKey::make(degree, key0, key1, ShortKey::inline_payload(negate ? -small : small));
  }
  return ShortKey::make(degree, key0, key1, ShortKey::source_payload(position, negate));
}

// Sorts n keys by their lists. Large arrays sorted on one thread go through
// an LSD radix sort over the bits the lists actually use, which may leave the
// sorted keys in a new block: keys then owns that block.
void sort_short_keys(std::unique_ptr<ShortKey[]>& keys, uint64_t n);

// Keys written straight into buckets by the top bits of their lists, so that
// sorting needs no second array of all keys and each bucket is sorted on its
// own, in cache, and in parallel with the others. Every literal key must lie
// below the bound given; a list packs degree, key 0 and key 1 into one
// integer whose top bits pick the bucket.
//
// Use: count() every key per writer (a writer being one range of the input,
// in input order), plan(), put() the same keys per writer, sort(). Keys of
// one list end up in input order (writer by writer), at any thread count.
class BucketedKeys {
 public:
  // About n keys (the bucket count follows it) below key_bound from
  // `writers` writers. fits() is false when the packed lists would not fit
  // 64 bits; the object is then not to be used.
  BucketedKeys(uint64_t n, uint64_t key_bound, uint32_t writers);
  bool fits() const noexcept { return fits_; }

  uint32_t bucket_of(uint32_t degree, uint32_t key0, uint32_t key1) const noexcept {
    return low_bits_ >= 64 ? 0 : static_cast<uint32_t>(packed(degree, key0, key1) >> low_bits_);
  }
  void count(uint32_t writer, uint32_t bucket) noexcept { ++slots_[uint64_t(writer) * buckets_ + bucket]; }
  // Turns the counts into each writer's first slot in each bucket and
  // allocates the keys.
  void plan();
  void put(uint32_t writer, uint32_t bucket, const ShortKey& key) noexcept {
    keys_[slots_[uint64_t(writer) * buckets_ + bucket]++] = key;
  }
  // Sorts every bucket by the lists, on up to `threads` threads.
  void sort(uint32_t threads);
  ShortKey* keys() noexcept { return keys_.get(); }

 private:
  uint64_t packed(uint32_t degree, uint32_t key0, uint32_t key1) const noexcept {
    return (uint64_t(degree) << (2 * key_bits_)) | (uint64_t(key0) << key_bits_) | key1;
  }
  uint64_t packed(const ShortKey& k) const noexcept {
    return packed(k.degree(), static_cast<uint32_t>(k.hi), static_cast<uint32_t>(k.lo >> 32));
  }
  void sort_bucket(uint64_t lo, uint64_t hi, std::vector<ShortKey>& scratch) const;

  uint64_t n_ = 0;  // keys counted
  uint32_t key_bits_ = 0;   // bits of a literal key
  uint32_t low_bits_ = 0;   // bits of a packed list below its bucket
  uint32_t buckets_ = 1;
  uint32_t writers_;
  bool fits_ = false;
  std::vector<uint64_t> slots_;   // per writer and bucket: count, then next slot
  std::vector<uint64_t> starts_;  // bucket b holds keys [starts_[b], starts_[b + 1])
  std::unique_ptr<ShortKey[]> keys_;
};

// Merges the terms behind sorted keys: equal lists are summed, zero sums and
// dropped keys left out, degree-0 lists added to the constant; result terms
// are built from the keys. source_coeff(position) gives the coefficient of a
// key without an inline one. The key range is cut into chunks whose borders
// are moved to the start of a run, so each run is summed whole in one chunk.
// A first pass sums the runs and compacts each chunk's surviving keys to its
// front with the sum as payload (inline when it fits, else the index of the
// sum in the chunk's side list); a second pass builds the result terms.
template <class SourceCoeff>
ExprImpl merge_short_keys(ShortKey* keys, uint64_t n, energy_t constant, uint32_t chunks,
                          SourceCoeff&& source_coeff) {
  constexpr uint64_t kSideSum = uint64_t(1) << 34;  // survivor flag in the degree field
  const uint64_t T = chunks < 1 ? 1 : chunks;
  const uint64_t L = (n + T - 1) / T;
  std::vector<uint64_t> start(T + 1, n);
  for (uint64_t k = 0; k < T; ++k) {
    uint64_t p = std::min(k * L, n);
    while (p > 0 && p < n && keys[p].same_list(keys[p - 1])) ++p;
    start[k] = p;
  }
  // The sum of keys [r, q) into out: inline coefficients in 64 bits, the
  // others read from their sources.
  auto run_sum = [&](uint64_t r, uint64_t q, auto& out) {
    int64_t small = 0;
    for (uint64_t j = r; j < q; ++j) {
      const ShortKey& key = keys[j];
      if (key.has_inline()) {
        small += key.inline_coeff();
      } else {
        accumulate(out, source_coeff(key.position()), key.negate());
      }
    }
    out += small;
  };
  std::vector<uint64_t> kept(T, 0);
  std::vector<energy_t> consts(T);
  std::vector<std::vector<term_coeff_t>> side(T);
  par_for_impl(T, n, [&](uint64_t k) {
    const uint64_t hi = start[k + 1];
    uint64_t w = start[k];
    for (uint64_t r = start[k]; r < hi;) {
      uint64_t q = r + 1;
      while (q < hi && keys[q].same_list(keys[r])) ++q;
      const uint32_t d = keys[r].degree();
      if (d == 0) {
        for (uint64_t j = r; j < q; ++j) run_sum(j, j + 1, consts[k]);
      } else if (d != ShortKey::kDropped) {
        term_coeff_t sum{};
        run_sum(r, q, sum);
        if (sum != 0) {
          ShortKey survivor = keys[r];
          int32_t small = 0;
          survivor.lo &= ~uint64_t(0xFFFFFFFFu);
          if (small_coeff(sum, small)) {
            survivor.lo |= ShortKey::inline_payload(small);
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
      const ShortKey& key = keys[start[k] + j];
      term_coeff_t sum = (key.hi & kSideSum) ? std::move(side[k][key.payload()]) : term_coeff_t(key.inline_coeff());
      result.set_term_move(offset[k] + j, TermImpl(std::move(sum), key.vars()));
    }
  });
  result.count = m >= 1 ? m - 1 : 0;
  return result;
}

}  // namespace zelk::detail
