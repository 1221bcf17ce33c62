// Conversion of coefficients and energies at the exported C functions. In the
// arbitrary-precision build integers cross as abi_bigint records; this is the
// one place that knows how.
#pragma once
#include <cstdint>

#include "numeric.hpp"
#include "zelk/c_types.h"

namespace zelk {

// Canonical record of v: {0, 0, null} for zero, else sign +-1 and exactly as
// many malloc-allocated limbs as the magnitude needs.
abi_bigint to_abi_bigint(const boost::multiprecision::cpp_int& v);
// Value of a record; any sign value and leading zero limbs are accepted.
boost::multiprecision::cpp_int from_abi_bigint(const abi_bigint* r);
// Frees out's old limbs, then stores the canonical record of v.
void store_abi_bigint(abi_bigint* out, const boost::multiprecision::cpp_int& v);
// Writes v as a little-endian two's-complement integer of width bytes: clamped
// to the signed 64-bit range for widths up to 8, modulo 2^128 above.
void write_fixed_width(void* dst, unsigned width, const boost::multiprecision::cpp_int& v);

// Integer arguments and out-parameters of the C functions, in this build's
// boundary form.
inline coeff_t coeff_from_c(zelk_int_in v) { return coeff_t(from_abi_bigint(v)); }
inline energy_t energy_from_c(zelk_int_in v) { return energy_t(from_abi_bigint(v)); }
inline void store_c(zelk_int_out out, const boost::multiprecision::cpp_int& v) { store_abi_bigint(out, v); }
// Element j of a coefficient array of the C functions.
inline coeff_t coeff_from_c_at(zelk_coeff_array_in a, uint64_t j) { return coeff_t(from_abi_bigint(a + j)); }
inline void store_c_at(zelk_coeff_array_out a, uint64_t j, const boost::multiprecision::cpp_int& v) {
  store_abi_bigint(a + j, v);
}

}  // namespace zelk
