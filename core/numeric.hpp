// The build's coefficient and energy types and the literal-index type.
#pragma once
#include <cstdint>

#include <boost/multiprecision/cpp_int.hpp>

#include "zelk/build_config.hpp"

namespace zelk {

template <int Bits>
struct int_of_width;
template <>
struct int_of_width<0> {
  using type = boost::multiprecision::cpp_int;
};
template <>
struct int_of_width<32> {
  using type = int32_t;
};
template <>
struct int_of_width<64> {
  using type = int64_t;
};
template <>
struct int_of_width<128> {
  using type = __int128;
};

using coeff_t = int_of_width<ZELK_COEFF_BITS>::type;
using energy_t = int_of_width<ZELK_ENERGY_BITS>::type;

// A literal: variable index in bits 0..30, bit 31 set for the negated
// variable (1 - x). kNoVar marks an empty slot or the end of a list.
using vindex_t = uint32_t;
inline constexpr vindex_t kNoVar = 0xFFFFFFFFu;
inline constexpr vindex_t kNegBit = 0x80000000u;

inline constexpr vindex_t var_of(vindex_t literal) { return literal & ~kNegBit; }
// Sort key of a literal: rotated left by one, so a variable's plain literal
// sorts just before its negation and variables sort by index.
inline constexpr uint32_t literal_key(vindex_t literal) {
  return (literal << 1) | (literal >> 31);
}

}  // namespace zelk
