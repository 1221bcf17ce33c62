#include "term_coeff.hpp"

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

void CompactCoeff::release_heap() noexcept { delete &heap_mut(); }

}  // namespace zelk

#endif
