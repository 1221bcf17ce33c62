#include "short_keys.hpp"

#include <algorithm>
#include <boost/sort/sort.hpp>


#include "large_pages.hpp"
#include "own_threads.hpp"

namespace zelk::detail {

namespace {

constexpr uint32_t kDigitBits = 11;
constexpr uint32_t kBuckets = 1u << kDigitBits;
// Below this a comparison sort is faster than counting passes.
constexpr uint64_t kRadixMinSize = 50000;

uint32_t bits_for(uint64_t max_value) {
  uint32_t b = 0;
  while (b < 64 && (max_value >> b) != 0) ++b;
  return b;
}

}  // namespace

void sort_short_keys(std::unique_ptr<ShortKey[]>& keys, uint64_t n) {
  if (n < kRadixMinSize) {
    std::sort(keys.get(), keys.get() + n, ShortKeyLess{});
    return;
  }
  // With several threads the parallel comparison sort is faster than the
  // scattering passes, which then compete for memory bandwidth.
  if (num_threads() > 1) {
    boost::sort::block_indirect_sort(keys.get(), keys.get() + n, ShortKeyLess{}, num_threads());
    return;
  }
  // The widest literal keys decide how many bits a packed list takes:
  // degree, then literal key 0, then literal key 1.
  ShortKey* src = keys.get();
  uint32_t max0 = 0, max1 = 0, max_degree = 0;
  for (uint64_t i = 0; i < n; ++i) {
    max0 = std::max(max0, static_cast<uint32_t>(src[i].hi));
    max1 = std::max(max1, static_cast<uint32_t>(src[i].lo >> 32));
    max_degree = std::max(max_degree, src[i].degree());
  }
  const uint32_t b0 = bits_for(max0), b1 = bits_for(max1);
  const uint32_t total_bits = bits_for(max_degree) + b0 + b1;
  if (total_bits > 64) {
    std::sort(src, src + n, ShortKeyLess{});
    return;
  }
  const auto packed = [b0, b1](const ShortKey& k) -> uint64_t {
    return (uint64_t(k.degree()) << (b0 + b1)) | (uint64_t(static_cast<uint32_t>(k.hi)) << b1) | (k.lo >> 32);
  };
  const uint32_t passes = (total_bits + kDigitBits - 1) / kDigitBits;
  if (passes == 0) return;  // every list is the same

  std::unique_ptr<ShortKey[]> other(new ShortKey[n]);
  advise_huge_pages(other.get(), n * sizeof(ShortKey));
  ShortKey* dst = other.get();
  std::vector<uint64_t> slot(kBuckets);
  for (uint32_t pass = 0; pass < passes; ++pass) {
    const uint32_t shift = pass * kDigitBits;
    std::fill(slot.begin(), slot.end(), 0);
    for (uint64_t i = 0; i < n; ++i) ++slot[(packed(src[i]) >> shift) & (kBuckets - 1)];
    uint64_t next = 0;
    for (uint64_t& s : slot) {
      const uint64_t c = s;
      s = next;
      next += c;
    }
    for (uint64_t i = 0; i < n; ++i) dst[slot[(packed(src[i]) >> shift) & (kBuckets - 1)]++] = src[i];
    std::swap(src, dst);
  }
  if (src != keys.get()) keys.swap(other);
}

namespace {

// Buckets of about this many keys: a bucket and its scratch copy stay in the
// second-level cache while it is sorted.
constexpr uint64_t kBucketTarget = 16384;
// Below this a bucket is sorted by comparisons.
constexpr uint64_t kBucketRadixMin = 256;
// Digits of a bucket's radix passes: their counters stay in the first-level
// cache.
constexpr uint32_t kBucketDigitBits = 13;

}  // namespace

BucketedKeys::BucketedKeys(uint64_t n, uint64_t key_bound, uint32_t writers) : writers_(writers) {
  key_bits_ = bits_for(key_bound > 0 ? key_bound - 1 : 0);
  if (key_bits_ == 0) key_bits_ = 1;
  const uint32_t total_bits = 2 * key_bits_ + 2;  // degree (0 to 3), key 0, key 1
  if (total_bits > 64) return;
  uint32_t bucket_bits = 0;
  while (bucket_bits < 16 && bucket_bits < total_bits && (n >> bucket_bits) > kBucketTarget) ++bucket_bits;
  low_bits_ = total_bits - bucket_bits;
  buckets_ = uint32_t(1) << bucket_bits;
  slots_.assign(uint64_t(writers_) * buckets_, 0);
  fits_ = true;
}

void BucketedKeys::plan() {
  starts_.assign(buckets_ + 1, 0);
  uint64_t next = 0;
  for (uint32_t b = 0; b < buckets_; ++b) {
    starts_[b] = next;
    for (uint32_t w = 0; w < writers_; ++w) {
      uint64_t& slot = slots_[uint64_t(w) * buckets_ + b];
      const uint64_t c = slot;
      slot = next;
      next += c;
    }
  }
  starts_[buckets_] = next;
  n_ = next;
  keys_.reset(new ShortKey[n_]);
  advise_huge_pages(keys_.get(), n_ * sizeof(ShortKey));
}

// LSD radix sort of keys [lo, hi) over the packed bits below the bucket,
// through a scratch block of the bucket's size; stable.
void BucketedKeys::sort_bucket(uint64_t lo, uint64_t hi, std::vector<ShortKey>& scratch) const {
  ShortKey* keys = keys_.get();
  const uint64_t n = hi - lo;
  if (n < 2) return;
  const auto list_less = [this](const ShortKey& a, const ShortKey& b) { return packed(a) < packed(b); };
  if (n < kBucketRadixMin || low_bits_ == 0) {
    std::stable_sort(keys + lo, keys + hi, list_less);
    return;
  }
  const uint32_t passes = (low_bits_ + kBucketDigitBits - 1) / kBucketDigitBits;
  const uint32_t digit_bits = (low_bits_ + passes - 1) / passes;
  const uint64_t digit_mask = (uint64_t(1) << digit_bits) - 1;
  if (scratch.size() < n) scratch.resize(n);
  // The passes alternate between the bucket and the scratch block; with an
  // odd count they start from a copy, so that the last one writes the bucket.
  ShortKey* src = keys + lo;
  ShortKey* dst = scratch.data();
  if (passes % 2 == 1) {
    std::copy(src, src + n, dst);
    std::swap(src, dst);
  }
  std::vector<uint32_t> slot(std::size_t(1) << digit_bits);
  for (uint32_t pass = 0; pass < passes; ++pass) {
    const uint32_t shift = pass * digit_bits;
    std::fill(slot.begin(), slot.end(), 0);
    for (uint64_t i = 0; i < n; ++i) ++slot[(packed(src[i]) >> shift) & digit_mask];
    uint32_t next = 0;
    for (uint32_t& s : slot) {
      const uint32_t c = s;
      s = next;
      next += c;
    }
    for (uint64_t i = 0; i < n; ++i) dst[slot[(packed(src[i]) >> shift) & digit_mask]++] = src[i];
    std::swap(src, dst);
  }
}

void BucketedKeys::sort(uint32_t threads) {
  const uint32_t t = n_ >= kParallelMinSize && buckets_ > 1 ? std::max<uint32_t>(threads, 1) : 1;
  std::vector<std::vector<ShortKey>> scratch(t);
  run_on_own_threads(buckets_, t, [&](uint32_t k, uint64_t first, uint64_t last) {
    for (uint64_t b = first; b < last; ++b) sort_bucket(starts_[b], starts_[b + 1], scratch[k]);
  });
}

}  // namespace zelk::detail
