// Conversion of coefficients and energies at the exported C functions: an
// abi_bigint record in the arbitrary-precision build, a plain integer of the
// energy width (coefficient width for coefficient arrays) in fixed-width
// builds, a double in the floating-point builds. This is the one place that
// knows how.
#pragma once
#include <cstdint>
#include <cstring>

#include "numeric.hpp"
#include "zelk/c_types.h"

namespace zelk {

#if ZELK_HAS_CPP_INT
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
#endif
#if ZELK_HAS_FIXED_INT
// The same for a fixed-width value: its low width bytes (sign-extended when
// width exceeds its own).
template <int Bits>
void write_fixed_width(void* dst, unsigned width, fixed_int<Bits> v) {
  const fixed_int<128> wide(v);
  unsigned char* bytes = static_cast<unsigned char*>(dst);
  const unsigned __int128 u = wide.bits_u();
  for (unsigned i = 0; i < width; ++i) bytes[i] = i < 16 ? static_cast<unsigned char>(u >> (8 * i)) : 0;
}

// A 128-bit value by value in two words, and back.
inline fixed_int<128> from_flat(flat_int128_t f) {
  return fixed_int<128>::from_bits((static_cast<unsigned __int128>(f.hi) << 64) | f.lo);
}
inline flat_int128_t to_flat(fixed_int<128> v) {
  const unsigned __int128 u = v.bits_u();
  return flat_int128_t{static_cast<uint64_t>(u), static_cast<uint64_t>(u >> 64)};
}
#endif

#if ZELK_ENERGY_BITS == 0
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
#elif ZELK_FLOAT_COEFFS
inline coeff_t coeff_from_c(zelk_int_in v) { return v; }
inline energy_t energy_from_c(zelk_int_in v) { return v; }
inline void store_c(zelk_int_out out, double v) { *out = v; }
inline coeff_t coeff_from_c_at(zelk_coeff_array_in a, uint64_t j) { return a[j]; }
inline void store_c_at(zelk_coeff_array_out a, uint64_t j, double v) { a[j] = v; }
#elif ZELK_HAS_FIXED_INT
// A value at the energy width; stored as a coefficient it keeps its low bits.
#if ZELK_ENERGY_BITS == 128
inline energy_t energy_from_c(zelk_int_in v) { return from_flat(v); }
#else
inline energy_t energy_from_c(zelk_int_in v) { return energy_t(v); }
#endif
inline coeff_t coeff_from_c(zelk_int_in v) { return coeff_t(energy_from_c(v)); }
// Coefficients and energies leave at the energy width, coefficients
// sign-extended.
inline void store_c(zelk_int_out out, energy_t v) { std::memcpy(out, &v.v, sizeof v.v); }
inline coeff_t coeff_from_c_at(zelk_coeff_array_in a, uint64_t j) { return coeff_t(a[j]); }
inline void store_c_at(zelk_coeff_array_out a, uint64_t j, coeff_t v) { a[j] = v.v; }
#endif

// Values of models and solutions (model_energy_t, model_coeff_t): as above;
// in floating-point builds they leave divided by the model's scale.
#if ZELK_FLOAT_COEFFS
inline void store_model_c(zelk_int_out out, const model_energy_t& v, double scale) {
  *out = static_cast<double>(v) / scale;
}
template <class V>
void store_model_c_at(zelk_coeff_array_out a, uint64_t j, const V& v, double scale) {
  a[j] = static_cast<double>(v) / scale;
}
inline model_energy_t model_energy_from_c(zelk_int_in v, double scale) {
  return round_to_model_int<model_energy_t>(v * scale, "Sol: scaled energy does not fit the model's integer type");
}
#elif ZELK_HAS_FIXED_INT
inline void store_model_c(zelk_int_out out, const energy_t& v, double) { store_c(out, v); }
inline void store_model_c_at(zelk_coeff_array_out a, uint64_t j, const coeff_t& v, double) { store_c_at(a, j, v); }
inline model_energy_t model_energy_from_c(zelk_int_in v, double) { return energy_from_c(v); }
#endif

}  // namespace zelk
