// Values the search engines pass around: energies of any width (decimal text,
// conversion to double, saturation for debug lines), bit vectors of
// solutions (bit i of word i / 64 is variable i) and their word-wise hash.
#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

namespace zelk::search {

using boost::multiprecision::cpp_int;
using Bits = std::vector<uint64_t>;

template <class E>
inline constexpr bool is_native_integer_v = std::is_integral_v<E> || std::is_same_v<E, __int128>;

// Decimal text; the magnitude is formed unsigned, so the most negative value
// of a fixed width is written correctly.
template <class E>
std::string energy_text(const E& v) {
  if constexpr (std::is_same_v<E, cpp_int>) {
    return v.str();
  } else {
    using U = std::conditional_t<(sizeof(E) > 8), unsigned __int128, std::make_unsigned_t<E>>;
    if (v == 0) return "0";
    U mag = v < 0 ? U(0) - U(v) : U(v);
    char digits[48];
    int len = 0;
    while (mag != 0) {
      digits[len++] = char('0' + int(mag % 10));
      mag /= 10;
    }
    std::string s = v < 0 ? "-" : "";
    while (len > 0) s += digits[--len];
    return s;
  }
}

template <class E>
double to_double(const E& v) {
  if constexpr (std::is_same_v<E, cpp_int>) {
    return v.template convert_to<double>();
  } else {
    return static_cast<double>(v);
  }
}

// Saturated to the signed 64-bit range (debug lines). The comparison is made
// in a type that holds both ranges, so narrower energies pass unchanged.
template <class E>
long long saturated_int64(const E& v) {
  if constexpr (std::is_same_v<E, cpp_int>) {
    if (v > INT64_MAX) return INT64_MAX;
    if (v < INT64_MIN) return INT64_MIN;
    return v.template convert_to<long long>();
  } else if constexpr (sizeof(E) <= sizeof(long long)) {
    return static_cast<long long>(v);
  } else {
    if (v > E(INT64_MAX)) return INT64_MAX;
    if (v < E(INT64_MIN)) return INT64_MIN;
    return static_cast<long long>(v);
  }
}

// FNV-1a over whole 64-bit words.
inline uint64_t bits_hash(const uint64_t* words, std::size_t count) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < count; ++i) h = (h ^ words[i]) * 0x100000001b3ull;
  return h;
}

inline bool bit_of(const uint64_t* bits, uint32_t v) { return ((bits[v >> 6] >> (v & 63)) & 1u) != 0; }
inline void toggle_bit(uint64_t* bits, uint32_t v) { bits[v >> 6] ^= uint64_t(1) << (v & 63); }
inline uint32_t word_count_of(uint32_t n) { return (n + 63) / 64; }

}  // namespace zelk::search
