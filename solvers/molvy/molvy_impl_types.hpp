// Integer helpers shared by every build of the heuristic solver: the energy
// types per width, conversions to double and decimal text, the search clock
// and the hash of bit vectors.
#pragma once
#include <boost/multiprecision/cpp_int.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "energy_dispatch.hpp"
#include "zelk/value_types.h"

namespace zelk::molvy {

using boost::multiprecision::cpp_int;

// The build's own coefficient and energy types (list entries, targets).
using BuildCoeff = zelk::coeff_t;
using BuildEnergy = zelk::energy_t;

template <class T>
double to_double(const T& v) {
  if constexpr (std::is_same_v<T, cpp_int>) {
    return v.template convert_to<double>();
  } else {
    return static_cast<double>(v);
  }
}

template <class T>
std::string to_decimal(const T& v) {
  if constexpr (std::is_same_v<T, cpp_int>) {
    return v.str();
  } else if constexpr (sizeof(T) <= 8) {
    return std::to_string(static_cast<long long>(v));
  } else {
    // Magnitude through unsigned arithmetic, so the most negative value works.
    unsigned __int128 m = v < 0 ? ~static_cast<unsigned __int128>(v) + 1 : static_cast<unsigned __int128>(v);
    std::string digits;
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
      m /= 10;
    } while (m != 0);
    return v < 0 ? "-" + digits : digits;
  }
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

// Seconds on the monotonic clock since its first use in the process. Every
// time of a search (start, deadlines, time to solution) is on this clock.
inline double molvy_elapsed() {
  static const auto zero = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - zero).count();
}

// Word-wise FNV-1a over whole 64-bit words.
inline uint64_t bits_hash(const uint64_t* words, uint32_t count) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (uint32_t i = 0; i < count; ++i) h = (h ^ words[i]) * 0x100000001b3ULL;
  return h;
}

inline bool bit_of(const uint64_t* bits, uint32_t v) { return (bits[v >> 6] >> (v & 63)) & 1U; }
inline void toggle_bit(uint64_t* bits, uint32_t v) { bits[v >> 6] ^= uint64_t{1} << (v & 63); }

using Bits = std::vector<uint64_t>;

}  // namespace zelk::molvy
