/*
 * Handles the coefficients that do not fit the inline word, and converts between coefficients and
 * limb records. Arithmetic widens both operands to cpp_int, and the constructor picks the form of
 * the result, so 2^62 minus 1 returns inline.
 */
#include "term_coeff.hpp"

#include <cstdlib>
#include <new>

#if ZELK_COEFF_BITS == 0 && !ZELK_FLOAT_COEFFS

namespace zelk {

CompactCoeff CompactCoeff::slow(Op op, const CompactCoeff& a, const CompactCoeff& b) {
  const big_type x = a.value();
  const big_type y = b.value();
  switch (op) {
    case Op::add: return CompactCoeff(big_type(x + y));
    case Op::sub: return CompactCoeff(big_type(x - y));
    case Op::mul: return CompactCoeff(big_type(x * y));
    case Op::div: return CompactCoeff(big_type(x / y));
    case Op::mod: break;
  }
  return CompactCoeff(big_type(x % y));
}

int CompactCoeff::compare_slow(const CompactCoeff& a, const CompactCoeff& b) { return a.value().compare(b.value()); }

uint64_t CompactCoeff::copy_heap(const CompactCoeff& o) { return heap_word(new big_type(o.heap())); }

// Leaves word_ pointing at freed memory; release() resets it straight afterwards.
void CompactCoeff::release_heap() noexcept { delete &heap_mut(); }

CompactCoeff term_coeff_from_record(const abi_bigint* r) {
  if (r->sign == 0 || r->limb_count == 0) return CompactCoeff();
  // Leading zero limbs are allowed: the value is one limb when the rest are 0.
  uint32_t n = r->limb_count;
  while (n > 1 && r->limbs[n - 1] == 0) --n;
  // A magnitude of 2^62 with negative sign fails this test although it fits inline; the
  // constructor below still stores it inline.
  if (n == 1 && r->limbs[0] <= uint64_t(CompactCoeff::kInlineMax)) {
    const int64_t m = static_cast<int64_t>(r->limbs[0]);
    return CompactCoeff::from_int64(r->sign < 0 ? -m : m);
  }
  return CompactCoeff(from_abi_bigint(r));
}

void store_abi_bigint(abi_bigint* out, const CompactCoeff& c) {
  int64_t v;
  if (!c.to_int64(v)) {
    store_abi_bigint(out, c.heap());
    return;
  }
  abi_bigint fresh{0, 0, nullptr};
  if (v != 0) {
    fresh.limbs = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t)));
    if (!fresh.limbs) throw std::bad_alloc();
    // Negating as unsigned gives the magnitude: -5 becomes 5.
    fresh.limbs[0] = v < 0 ? 0ull - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    fresh.limb_count = 1;
    fresh.sign = v < 0 ? -1 : 1;
  }
  // The old limbs are freed only after the allocation succeeded, so a bad_alloc leaves the record
  // unchanged.
  std::free(out->limbs);
  *out = fresh;
}

}  // namespace zelk

#endif
