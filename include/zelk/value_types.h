// The build's coefficient and energy types and the literal type, as the
// exported functions take them.
//
// Fixed-width builds use fixed_int<Bits>: a two's-complement integer whose
// arithmetic wraps modulo 2^Bits. Every operation goes through the unsigned
// type of the width, so overflow is defined behaviour, never signed overflow.
// A fixed_int has the size, alignment and bits of the plain integer, so
// arrays of them are read by the plug-ins as plain integers.
//
// Floating-point builds (type codes dc64e64, dc128e128): expressions hold
// double coefficients and constants (sums, products and merging add doubles;
// division never fails as indivisible; the gcd follows the floating-point
// values). Compiling a model multiplies every coefficient and the constant by
// the model's scale and rounds to the integer code after the d (c64e64 or
// c128e128), refusing a value that does not fit; the model, its solutions and
// the solver plug-ins of that integer code work in those integers, and
// energies leave the core divided by the scale.
#pragma once
#include <stdint.h>

#include <compare>
#include <type_traits>

#include "zelk/build_config.hpp"

// Only the arbitrary-precision build pays for the big-integer headers.
#if ZELK_COEFF_BITS == 0 || ZELK_ENERGY_BITS == 0
#include <boost/multiprecision/cpp_int.hpp>
#define ZELK_HAS_CPP_INT 1
#else
#define ZELK_HAS_CPP_INT 0
#endif

namespace zelk {

template <int Bits>
struct fixed_int_repr;
template <>
struct fixed_int_repr<16> {
  using sint = int16_t;
  using uint = uint16_t;
};
template <>
struct fixed_int_repr<32> {
  using sint = int32_t;
  using uint = uint32_t;
};
template <>
struct fixed_int_repr<64> {
  using sint = int64_t;
  using uint = uint64_t;
};
template <>
struct fixed_int_repr<128> {
  using sint = __int128;
  using uint = unsigned __int128;
};

template <class I>
inline constexpr bool is_builtin_int_v = std::is_integral_v<I> || std::is_same_v<I, __int128> ||
                                         std::is_same_v<I, unsigned __int128>;

template <int Bits>
class fixed_int {
 public:
  using sint = typename fixed_int_repr<Bits>::sint;
  using uint = typename fixed_int_repr<Bits>::uint;
  static constexpr int bits = Bits;

  sint v;  // the only member: layout of the plain integer

  constexpr fixed_int() noexcept : v(0) {}
  // Any built-in integer: its low Bits bits (sign-extended first when narrower).
  template <class I, std::enable_if_t<is_builtin_int_v<I>, int> = 0>
  constexpr fixed_int(I x) noexcept : v(static_cast<sint>(static_cast<uint>(x))) {}
  // Widening from a narrower width: sign extension.
  template <int B, std::enable_if_t<(B < Bits), int> = 0>
  constexpr fixed_int(fixed_int<B> x) noexcept : v(x.v) {}
  // Narrowing from a wider width keeps the low bits; explicit.
  template <int B, std::enable_if_t<(B > Bits), int> = 0>
  explicit constexpr fixed_int(fixed_int<B> x) noexcept : v(static_cast<sint>(static_cast<uint>(x.v))) {}

  static constexpr fixed_int from_bits(uint u) noexcept { return fixed_int(u); }
  constexpr uint bits_u() const noexcept { return static_cast<uint>(v); }
  static constexpr fixed_int min() noexcept { return from_bits(uint(1) << (Bits - 1)); }
  static constexpr fixed_int max() noexcept { return from_bits((uint(1) << (Bits - 1)) - 1); }

  template <class I, std::enable_if_t<is_builtin_int_v<I> || std::is_floating_point_v<I>, int> = 0>
  explicit constexpr operator I() const noexcept {
    return static_cast<I>(v);
  }
  explicit constexpr operator bool() const noexcept { return v != 0; }

  friend constexpr fixed_int operator+(fixed_int a, fixed_int b) noexcept { return from_bits(a.bits_u() + b.bits_u()); }
  friend constexpr fixed_int operator-(fixed_int a, fixed_int b) noexcept { return from_bits(a.bits_u() - b.bits_u()); }
  friend constexpr fixed_int operator*(fixed_int a, fixed_int b) noexcept { return from_bits(a.bits_u() * b.bits_u()); }
  // Truncating division; the most negative value divided by -1 wraps to
  // itself. The divisor must not be 0 (callers check and report).
  friend constexpr fixed_int operator/(fixed_int a, fixed_int b) noexcept {
    if (b.v == -1) return -a;
    return fixed_int(a.v / b.v);
  }
  friend constexpr fixed_int operator%(fixed_int a, fixed_int b) noexcept {
    if (b.v == -1) return fixed_int();
    return fixed_int(a.v % b.v);
  }
  constexpr fixed_int operator-() const noexcept { return from_bits(uint(0) - bits_u()); }
  constexpr fixed_int operator+() const noexcept { return *this; }
  friend constexpr fixed_int operator<<(fixed_int a, unsigned s) noexcept { return from_bits(a.bits_u() << s); }
  friend constexpr fixed_int operator>>(fixed_int a, unsigned s) noexcept { return fixed_int(a.v >> s); }
  friend constexpr fixed_int operator&(fixed_int a, fixed_int b) noexcept { return from_bits(a.bits_u() & b.bits_u()); }
  friend constexpr fixed_int operator|(fixed_int a, fixed_int b) noexcept { return from_bits(a.bits_u() | b.bits_u()); }

  constexpr fixed_int& operator+=(fixed_int b) noexcept { return *this = *this + b; }
  constexpr fixed_int& operator-=(fixed_int b) noexcept { return *this = *this - b; }
  constexpr fixed_int& operator*=(fixed_int b) noexcept { return *this = *this * b; }
  constexpr fixed_int& operator/=(fixed_int b) noexcept { return *this = *this / b; }
  constexpr fixed_int& operator%=(fixed_int b) noexcept { return *this = *this % b; }
  constexpr fixed_int& operator<<=(unsigned s) noexcept { return *this = *this << s; }
  constexpr fixed_int& operator>>=(unsigned s) noexcept { return *this = *this >> s; }
  constexpr fixed_int& operator++() noexcept { return *this += fixed_int(1); }
  constexpr fixed_int& operator--() noexcept { return *this -= fixed_int(1); }

  friend constexpr bool operator==(fixed_int a, fixed_int b) noexcept { return a.v == b.v; }
  friend constexpr std::strong_ordering operator<=>(fixed_int a, fixed_int b) noexcept {
    return a.v < b.v ? std::strong_ordering::less
                     : (a.v == b.v ? std::strong_ordering::equal : std::strong_ordering::greater);
  }
};
static_assert(sizeof(fixed_int<32>) == 4 && alignof(fixed_int<32>) == alignof(int32_t));
static_assert(sizeof(fixed_int<128>) == 16 && alignof(fixed_int<128>) == alignof(__int128));
static_assert(std::is_trivially_copyable_v<fixed_int<64>>);

// The core uses fixed_int. Solver plug-ins, which compile with wrapping
// signed arithmetic (-fwrapv) and read the same bytes, may ask for the plain
// integers by defining ZELK_PLAIN_FIXED_INTS.
template <int Bits>
struct int_of_width {
#if defined(ZELK_PLAIN_FIXED_INTS) && ZELK_PLAIN_FIXED_INTS
  using type = typename fixed_int_repr<Bits>::sint;
#else
  using type = fixed_int<Bits>;
#endif
};
#if ZELK_HAS_CPP_INT
template <>
struct int_of_width<0> {
  using type = boost::multiprecision::cpp_int;
};
#endif

// Integer types of models, solutions and plug-ins: the build's coefficient and
// energy widths (the integer code after the d in floating-point builds).
using model_coeff_t = int_of_width<ZELK_COEFF_BITS>::type;
using model_energy_t = int_of_width<ZELK_ENERGY_BITS>::type;

#if ZELK_FLOAT_COEFFS
using coeff_t = double;
using energy_t = double;
#else
using coeff_t = model_coeff_t;
using energy_t = model_energy_t;
#endif

// A literal: variable index in bits 0..30, bit 31 set for the negated variable.
using vindex_t = uint32_t;

}  // namespace zelk
