#include "short_keys.hpp"

#include <algorithm>
#include <boost/sort/sort.hpp>


#include "large_pages.hpp"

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

}  // namespace zelk::detail
