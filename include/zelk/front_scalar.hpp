// The front end's scalar types for the core build it is compiled against, and
// the records that carry one integer position across the C boundary.
//
//   scalar_t       what Python numbers become (cpp_int, int64_t, __int128 or double)
//   coeff_value_t  the coefficient of a front-end Term (wraps like the core's)
//   result_t       what the core writes into an integer out-position (energy width)
//   coeff_result_t what it writes into a coefficient-width out-position
//
// In the arbitrary-precision build BigRecord is an owning abi_bigint; in the
// other builds it is the plain value of the energy width (or a double).
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "zelk/c_types.h"
#include "zelk/value_types.h"

namespace zelk {

inline constexpr bool kFloatScalars = ZELK_FLOAT_COEFFS != 0;
inline constexpr bool kBigScalars = !kFloatScalars && ZELK_COEFF_BITS == 0;

#if ZELK_FLOAT_COEFFS
using scalar_t = double;
using coeff_value_t = double;
using result_t = double;
using coeff_result_t = double;
#elif ZELK_COEFF_BITS == 0
using cpp_int = boost::multiprecision::cpp_int;
using scalar_t = cpp_int;
using coeff_value_t = cpp_int;
using result_t = cpp_int;
using coeff_result_t = cpp_int;
#else
// 128-bit coefficients take 128-bit Python ints; every other width takes
// signed 64-bit ones and narrows or sign-extends at the core position.
using scalar_t = std::conditional_t<ZELK_COEFF_BITS == 128, __int128, int64_t>;
using coeff_value_t = fixed_int<ZELK_COEFF_BITS>;
using result_t = std::remove_pointer_t<zelk_int_out>;
using coeff_result_t = std::remove_pointer_t<zelk_coeff_array_out>;
#endif

#if !ZELK_FLOAT_COEFFS && ZELK_COEFF_BITS != 0
using energy_value_t = fixed_int<ZELK_ENERGY_BITS>;

// A scalar or a coefficient at the energy width: low bits when narrower,
// sign extension when wider.
template <class T>
inline energy_value_t to_energy(const T& x) {
  if constexpr (std::is_same_v<T, coeff_value_t>) {
    if constexpr (ZELK_COEFF_BITS <= ZELK_ENERGY_BITS) return energy_value_t(x);
    else return energy_value_t(typename coeff_value_t::sint(x.v));
  } else {
    return energy_value_t(x);
  }
}

// One integer position of the energy width: an in-argument or an out-record.
struct BigRecord {
  result_t v{};

  BigRecord() = default;
  template <class T>
  explicit BigRecord(const T& x) : v(to_energy(x).v) {}

  zelk_int_in in() const {
#if ZELK_ENERGY_BITS == 128
    const auto u = static_cast<unsigned __int128>(v);
    return flat_int128_t{static_cast<uint64_t>(u), static_cast<uint64_t>(u >> 64)};
#else
    return v;
#endif
  }
  zelk_int_out out() { return &v; }
  result_t value() const { return v; }
};
#else
#if ZELK_FLOAT_COEFFS
struct BigRecord {
  double v = 0;
  BigRecord() = default;
  explicit BigRecord(double x) : v(x) {}
  zelk_int_in in() const { return v; }
  zelk_int_out out() { return &v; }
  double value() const { return v; }
};
#endif
#endif

// One coefficient-width out-position (zelk_model_coeff_at, zelk_varintelem_coeff).
#if ZELK_COEFF_BITS != 0 || ZELK_FLOAT_COEFFS
struct CoeffRecord {
  coeff_result_t v{};
  zelk_coeff_array_out out() { return &v; }
  coeff_result_t value() const { return v; }
};
#endif

// A scalar as the core reads it at the energy width: its low bits in the
// fixed-width builds, the value itself otherwise.
inline auto energy_value(const scalar_t& s) {
#if !ZELK_FLOAT_COEFFS && ZELK_COEFF_BITS != 0
  return to_energy(s);
#else
  return s;
#endif
}

// The coefficient a scalar becomes (low bits of the coefficient width).
inline coeff_value_t to_coeff(const scalar_t& s) { return coeff_value_t(s); }

// A coefficient as the module's scalar type (sign extension; exact).
inline scalar_t coeff_scalar(const coeff_value_t& c) {
#if ZELK_FLOAT_COEFFS || ZELK_COEFF_BITS == 0
  return c;
#else
  return static_cast<scalar_t>(c.v);
#endif
}

// Sums of scalars the module forms itself (the constant of sum()): wrapping
// at the energy width in the fixed-width builds.
#if ZELK_FLOAT_COEFFS || ZELK_COEFF_BITS == 0
using sum_t = scalar_t;
#else
using sum_t = energy_value_t;
#endif


// Decimal text of a 128-bit value; the most negative value is exact.
inline std::string int128_text(__int128 v) {
  if (v == 0) return "0";
  unsigned __int128 m = v < 0 ? (unsigned __int128)0 - (unsigned __int128)v : (unsigned __int128)v;
  char buf[48];
  int i = sizeof buf;
  buf[--i] = '\0';
  while (m) {
    buf[--i] = char('0' + int(m % 10));
    m /= 10;
  }
  if (v < 0) buf[--i] = '-';
  return std::string(buf + i);
}

// Shortest text that reads back as the same double ("0" for either zero).
inline std::string double_text(double v) {
  if (v == 0) return "0";
  char buf[40];
  for (int p = 1; p <= 17; ++p) {
    std::snprintf(buf, sizeof buf, "%.*g", p, v);
    if (std::strtod(buf, nullptr) == v) return buf;
  }
  return buf;
}

// Text of any scalar, result or coefficient value of the build.
template <class T>
inline std::string scalar_text(const T& v) {
  if constexpr (std::is_same_v<T, double>) return double_text(v);
#if ZELK_HAS_CPP_INT
  else if constexpr (std::is_same_v<T, boost::multiprecision::cpp_int>) return v.str();
#endif
  else if constexpr (std::is_same_v<T, __int128>) return int128_text(v);
  else if constexpr (std::is_arithmetic_v<T>) return std::to_string(v);
  else return scalar_text(v.v);  // fixed_int
}

// A value of the build as the nearest double, ties to even (Gurobi bridge,
// energy_real); an integer beyond the doubles is infinite.
template <class T>
inline double scalar_double(const T& v) {
#if ZELK_HAS_CPP_INT
  if constexpr (std::is_same_v<T, boost::multiprecision::cpp_int>) return std::strtod(v.str().c_str(), nullptr);
  else
#endif
  if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, __int128>) return static_cast<double>(v);
  else return static_cast<double>(v.v);
}

}  // namespace zelk
