// Integer helpers shared by every build of the heuristic solver: the energy
// types per width, conversions to double and decimal text, the search clock
// and the hash of bit vectors.
#pragma once
#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "energy_dispatch.hpp"
#include "search_clock.hpp"
#include "search_values.hpp"
#include "zelk/value_types.h"

namespace zelk::molvy {

using boost::multiprecision::cpp_int;

// The build's own coefficient and energy types (list entries, targets).
using BuildCoeff = zelk::coeff_t;
using BuildEnergy = zelk::energy_t;

using search::to_double;

template <class T>
std::string to_decimal(const T& v) {
  return search::energy_text(v);
}

// Exact conversion between the build's integer types; the caller knows the
// value fits (the fast-arithmetic path is taken only when it does).
template <class To, class From>
To convert_int(const From& v) {
  if constexpr (std::is_same_v<To, From>) {
    return v;
  } else if constexpr (!std::is_same_v<To, cpp_int> && !std::is_same_v<From, cpp_int>) {
    return static_cast<To>(v);
  } else {
    return plugin::narrow<To>(plugin::widen(v));
  }
}

// Seconds on the search clock (monotonic, zero at its first use). Every
// time of a search (start, deadlines, time to solution) is on this clock.
inline double molvy_elapsed() { return search::search_seconds(); }

using search::bit_of;
using search::Bits;
using search::toggle_bit;

inline uint64_t bits_hash(const uint64_t* words, uint32_t count) { return search::bits_hash(words, count); }

}  // namespace zelk::molvy
