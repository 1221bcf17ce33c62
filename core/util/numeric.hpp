// Literal encoding shared by terms, models and plug-ins, over the build's
// value types.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

#include "fatal.hpp"
#include "zelk/value_types.h"

namespace zelk {

// A literal: variable index in bits 0..30, bit 31 set for the negated
// variable (1 - x). kNoVar marks an empty slot or the end of a list.
inline constexpr vindex_t kNoVar = 0xFFFFFFFFu;
inline constexpr vindex_t kNegBit = 0x80000000u;

inline constexpr vindex_t var_of(vindex_t literal) { return literal & ~kNegBit; }
// Sort key of a literal: rotated left by one, so a variable's plain literal
// sorts just before its negation and variables sort by index.
inline constexpr uint32_t literal_key(vindex_t literal) {
  return (literal << 1) | (literal >> 31);
}

}  // namespace zelk

// Arithmetic helpers shared by every build: exact arithmetic in the
// arbitrary-precision build, wrapping fixed_int arithmetic in fixed-width
// builds (defined overflow through unsigned operations), doubles in the
// floating-point builds.
namespace zelk {

template <class T>
inline constexpr bool is_fixed_int_v = false;
#if ZELK_HAS_FIXED_INT
template <int B>
inline constexpr bool is_fixed_int_v<fixed_int<B>> = true;
#endif

// |v|; the most negative fixed-width value is its own magnitude.
template <class T>
T magnitude(const T& v) {
  return v < 0 ? T(-v) : v;
}

// Divides value by divisor when the quotient is exact and returns true;
// leaves value and returns false otherwise. Fixed widths truncate toward zero
// and test the product in the width (so MIN / -1 wraps to MIN and succeeds);
// doubles always divide. The divisor must not be zero.
template <class T>
bool divide_exact(T& value, const T& divisor) {
  if constexpr (std::is_floating_point_v<T>) {
    value /= divisor;
    return true;
  } else {
    T q = value / divisor;
    if (q * divisor != value) return false;
    value = std::move(q);
    return true;
  }
}

// Greatest common divisor of two non-negative values (Euclid; fmod for
// doubles, whose remainders are exact).
template <class T>
T gcd_of(T a, T b) {
  while (b != 0) {
    T r;
    if constexpr (std::is_floating_point_v<T>) {
      r = std::fmod(a, b);
    } else {
      r = a % b;
    }
    a = std::move(b);
    b = std::move(r);
  }
  return a;
}

// Decimal text of a coefficient or energy. Doubles use the shortest general
// notation that reads back as the same value ("0" for either zero).
#if ZELK_HAS_CPP_INT
void append_decimal(std::string& out, const boost::multiprecision::cpp_int& v);
#endif
void append_decimal(std::string& out, __int128 v);
void append_decimal(std::string& out, double v);
#if ZELK_HAS_FIXED_INT
template <int B>
void append_decimal(std::string& out, fixed_int<B> v) {
  append_decimal(out, static_cast<__int128>(v.v));
}
#endif

// The same text as a string of its own, for messages.
template <class T>
std::string decimal_text(const T& v) {
  std::string s;
  append_decimal(s, v);
  return s;
}

// The exponent k of the lowest set bit of a finite, non-zero double:
// v = odd * 2^k. v is a multiple of 2^k exactly when k is at most that.
inline int low_bit_exponent(double v) {
  constexpr int kMantissaBits = 53;
  int exp = 0;
  const double m = std::frexp(v, &exp);
  const uint64_t mantissa = static_cast<uint64_t>(std::fabs(std::ldexp(m, kMantissaBits)));
  return exp - kMantissaBits + __builtin_ctzll(mantissa);
}

// The integers that the coefficient ranges of integer variables and encodings
// walk over: c_0 = min(first, r), c_1 = min(2 first, r - c_0), ... while the
// remaining range r = max - min is positive. Fixed widths compute r unsigned,
// so a range wider than the signed maximum is never taken for negative; each
// coefficient keeps the low bits of the coefficient width.
#if ZELK_HAS_FIXED_INT
template <class R, class C, class F>
void for_each_range_step(const R& min, const R& max, const C& first, F&& f) {
  if (!(min < max)) return;
  if constexpr (is_fixed_int_v<R>) {
    using U = typename R::uint;
    U remaining = max.bits_u() - min.bits_u();
    U step = R(first).bits_u();
    for (;;) {
      if (remaining <= step) {
        f(C(R::from_bits(remaining)));
        return;
      }
      f(C(R::from_bits(step)));
      remaining -= step;
      step <<= 1;
    }
  } else {
    R remaining = max - min;
    R step = R(first);
    for (;;) {
      if (remaining <= step) {
        f(C(remaining));
        return;
      }
      f(C(step));
      remaining -= step;
      step *= 2;
    }
  }
}

// Rounds a scaled floating-point value to the integer type of a model;
// aborts with `what` when it does not fit (or is not a number).
#endif

#if ZELK_HAS_FIXED_INT
template <class I>
I round_to_model_int(double x, const char* what) {
  static_assert(is_fixed_int_v<I>, "models of floating-point builds hold fixed-width integers");
  const double r = std::nearbyint(x);
  const double limit = std::ldexp(1.0, I::bits - 1);
  if (!(r >= -limit && r < limit)) fatal(what);
  return I(static_cast<typename I::sint>(r));
}
#endif

}  // namespace zelk
