/*
 * Maps exact values into a fixed-width build's signed range, so at 32 bits 2^31 becomes -2^31;
 * arbitrary-precision values stay unchanged.
 */
#include "fuzz_ints.hpp"

namespace zelk_fuzz {

Int wrap(const Int& v) {
  if constexpr (!kFixed) {
    return v;
  } else {
    const Int modulus = Int(1) << kBits;
    Int r = v % modulus;
    if (r < 0) r += modulus;
    if (r >= modulus / 2) r -= modulus;
    return r;
  }
}

RefPoly wrapped(RefPoly p) {
  p.constant = wrap(p.constant);
  for (RefTerm& t : p.terms) t.coeff = wrap(t.coeff);
  return p;
}

}  // namespace zelk_fuzz
