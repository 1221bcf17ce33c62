// The build's coefficient and energy types and the literal type, as the
// exported functions take them.
#pragma once
#include <stdint.h>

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

// A literal: variable index in bits 0..30, bit 31 set for the negated variable.
using vindex_t = uint32_t;

}  // namespace zelk
