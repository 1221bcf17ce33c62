/*
 * Carries cpp_int values across the C interface, as sign-and-limb records or as plain
 * little-endian bytes. Storing a record goes through the same conversion as returning one, so
 * either way the receiver ends up holding malloc memory. Reading a record only copies its value
 * out and leaves its limbs with their holder.
 */
#include "boundary.hpp"

#include <cstdlib>
#include <cstring>

#include <new>

#if ZELK_HAS_CPP_INT
namespace zelk {

using boost::multiprecision::cpp_int;

abi_bigint to_abi_bigint(const cpp_int& v) {
  abi_bigint r{0, 0, nullptr};
  // cpp_int keeps zero as one limb; without this return, zero would get an allocated limb and sign
  // 1.
  if (v.is_zero()) return r;
  const auto& backend = v.backend();
  const std::size_t limbs = backend.size();
  const auto* src = backend.limbs();
  static_assert(sizeof(*src) == sizeof(uint64_t), "cpp_int limbs are 64-bit here");
  // cpp_int keeps sign and magnitude; its limb array is exactly the magnitude,
  // least significant first, without leading zero limbs.
  r.limbs = static_cast<uint64_t*>(std::malloc(limbs * sizeof(uint64_t)));
  if (!r.limbs) throw std::bad_alloc();
  std::memcpy(r.limbs, src, limbs * sizeof(uint64_t));
  r.limb_count = static_cast<uint32_t>(limbs);
  r.sign = v.sign() < 0 ? -1 : 1;
  return r;
}

cpp_int from_abi_bigint(const abi_bigint* r) {
  cpp_int value;
  if (r->sign == 0 || r->limb_count == 0) return value;
  if (r->limb_count == 1) {
    value = r->limbs[0];
    if (r->sign < 0) value = -value;
    return value;
  }
  // Top limb first: limbs {5, 1} give 1, then 2^64 + 5. The sign waits until the magnitude is
  // complete.
  for (uint32_t i = r->limb_count; i-- > 0;) {
    value <<= 64;
    value |= r->limbs[i];
  }
  if (r->sign < 0) value = -value;
  return value;
}

void store_abi_bigint(abi_bigint* out, const cpp_int& v) {
  // Converting before the free keeps the old record intact if allocation throws. The old limbs
  // must be null or a malloc block.
  abi_bigint fresh = to_abi_bigint(v);
  std::free(out->limbs);
  *out = fresh;
}

void write_fixed_width(void* dst, unsigned width, const cpp_int& v) {
  unsigned char* bytes = static_cast<unsigned char*>(dst);
  if (width <= 8) {
    static const cpp_int max64 = cpp_int(INT64_MAX);
    static const cpp_int min64 = cpp_int(INT64_MIN);
    int64_t clamped;
    // The clamp is to 64 bits even for narrower widths, which then keep just the low bytes: 2^32 +
    // 7 at width 4 writes 7.
    if (v > max64) {
      clamped = INT64_MAX;
    } else if (v < min64) {
      clamped = INT64_MIN;
    } else {
      clamped = static_cast<int64_t>(v);
    }
    const uint64_t bits = static_cast<uint64_t>(clamped);
    for (unsigned i = 0; i < width; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    return;
  }
  // Two lowest limbs of |v|, negated as a 128-bit number for negative v.
  const cpp_int magnitude = abs(v);
  const uint64_t lo = static_cast<uint64_t>(magnitude & cpp_int(UINT64_MAX));
  const uint64_t hi = static_cast<uint64_t>((magnitude >> 64) & cpp_int(UINT64_MAX));
  unsigned __int128 word = (static_cast<unsigned __int128>(hi) << 64) | lo;
  // For -1, lo is 1 and hi is 0, so the word becomes all ones.
  if (v.sign() < 0) word = ~word + 1;
  for (unsigned i = 0; i < width; ++i) {
    bytes[i] = i < 16 ? static_cast<unsigned char>(word >> (8 * i)) : 0;
  }
}

}  // namespace zelk
#endif
