// How integers cross the C functions of the core build under test, and how
// the reference's exact values are compared with what that build keeps: the
// arbitrary-precision build exactly, a fixed-width build modulo 2^width
// (its sums and products wrap, and the reference follows them through the
// residue, which every sum and product preserves).
#pragma once
#include <type_traits>

#include "reference_poly.hpp"
#include "zelk/c_types.h"

#if ZELK_FLOAT_COEFFS
#error "the fuzz target runs on integer core builds"
#endif

namespace zelk_fuzz {

inline constexpr int kBits = ZELK_ENERGY_BITS;  // 0: arbitrary precision
inline constexpr bool kFixed = kBits != 0;
static_assert(ZELK_COEFF_BITS == ZELK_ENERGY_BITS && (kBits == 0 || kBits == 32 || kBits == 64),
              "coefficients and energies of one width, at most 64 bits");

// Literal capacity of a term (0: the growable list). Results that would need
// more literals are not asked for: the capacity error is tested elsewhere.
inline constexpr uint32_t kCapacity = ZELK_MAXDEG;
inline constexpr bool fits_degree(size_t d) { return kCapacity == 0 || d <= kCapacity; }

// The elements of the coefficient arrays the C functions take and fill.
using CoeffIn = std::remove_cv_t<std::remove_pointer_t<zelk_coeff_array_in>>;
using CoeffOut = std::remove_pointer_t<zelk_coeff_array_out>;
// What an integer out-parameter points to.
using IntOut = std::remove_pointer_t<zelk_int_out>;

// v as the build keeps it: unchanged, or its signed residue of the width.
Int wrap(const Int& v);
// v has the same value in the build (always in the arbitrary-precision one).
inline bool fits(const Int& v) { return wrap(v) == v; }
inline bool same(const Int& a, const Int& b) { return wrap(a) == wrap(b); }
// A polynomial with every coefficient and the constant wrapped: what the
// build holds after the reference's exact computation.
RefPoly wrapped(RefPoly p);

}  // namespace zelk_fuzz
