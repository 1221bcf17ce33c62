// Types of the exported C functions that depend on the build: how integers
// cross the boundary (an abi_bigint record in arbitrary-precision builds, a
// plain integer of the energy width in fixed-width builds, a double in the
// floating-point builds). Arrays of coefficients have the coefficient width.
#pragma once
#include <stdint.h>

#include "zelk/abi_bigint.h"
#include "zelk/build_config.hpp"

namespace zelk {

template <int EnergyBits>
struct c_int_positions;
template <>
struct c_int_positions<0> {
  using in = const abi_bigint*;
  using out = abi_bigint*;
};
template <>
struct c_int_positions<32> {
  using in = int;
  using out = int*;
};
template <>
struct c_int_positions<64> {
  using in = long;
  using out = long*;
};
template <>
struct c_int_positions<128> {
  using in = flat_int128_t;
  using out = __int128*;
};

struct c_double_positions {
  using in = double;
  using out = double*;
};

// Arrays of coefficients at the C boundary (bulk terms, encoding coefficients,
// bits of an integer variable, int-array data): abi_bigint records in
// arbitrary-precision builds, plain integers of the coefficient width in
// fixed-width builds.
template <int CoeffBits>
struct c_coeff_arrays;
template <>
struct c_coeff_arrays<0> {
  using in = const abi_bigint*;
  using out = abi_bigint*;
};
template <>
struct c_coeff_arrays<32> {
  using in = const int32_t*;
  using out = int32_t*;
};
template <>
struct c_coeff_arrays<64> {
  using in = const int64_t*;
  using out = int64_t*;
};
template <>
struct c_coeff_arrays<128> {
  using in = const __int128*;
  using out = __int128*;
};
struct c_double_arrays {
  using in = const double*;
  using out = double*;
};

// The two inline literal slots of a term, slot 0 first.
struct VarBase2 {
  uint32_t slot0;
  uint32_t slot1;
};
static_assert(sizeof(VarBase2) == 8, "VarBase2 is one 8-byte value");

}  // namespace zelk

#if ZELK_FLOAT_COEFFS
using zelk_int_in = zelk::c_double_positions::in;
using zelk_int_out = zelk::c_double_positions::out;
using zelk_coeff_array_in = zelk::c_double_arrays::in;
using zelk_coeff_array_out = zelk::c_double_arrays::out;
#else
using zelk_int_in = zelk::c_int_positions<ZELK_ENERGY_BITS>::in;
using zelk_int_out = zelk::c_int_positions<ZELK_ENERGY_BITS>::out;
using zelk_coeff_array_in = zelk::c_coeff_arrays<ZELK_COEFF_BITS>::in;
using zelk_coeff_array_out = zelk::c_coeff_arrays<ZELK_COEFF_BITS>::out;
#endif

#define ZELK_API extern "C" __attribute__((visibility("default")))
