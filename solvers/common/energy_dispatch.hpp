// Fast arithmetic for arbitrary-precision models. Every energy and every flip
// delta a model can reach is bounded by |constant| + sum |coefficient|; when
// that bound fits a native width with headroom (sums of two bounded values
// must not overflow), a search can run on 64- or 128-bit integers instead of
// cpp_int and convert only at the boundary.
//
//   switch (plugin::energy_width_of(slots, constant, counts, coeffs)) {
//     case EnergyWidth::bits64:  { auto m = plugin::narrow_model<int64_t>(...); ... }
//     case EnergyWidth::bits128: ...
//     case EnergyWidth::arbitrary: ...
//   }
#pragma once
#include <cstdint>
#include <type_traits>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

namespace zelk::plugin {

using boost::multiprecision::cpp_int;

enum class EnergyWidth { bits64, bits128, arbitrary };

// |constant| + sum of |c| over every term of every slot.
template <class C, class E>
cpp_int energy_bound(uint32_t slots, const E* constant, const uint64_t* counts, const C* const* coeffs) {
  cpp_int bound = abs(cpp_int(*constant));
  for (uint32_t s = 0; s < slots; ++s) {
    for (uint64_t t = 0; t < counts[s]; ++t) {
      const C& c = coeffs[s][t];
      if (c < 0) {
        bound -= c;
      } else {
        bound += c;
      }
    }
  }
  return bound;
}

inline EnergyWidth width_for_bound(const cpp_int& bound) {
  if (bound <= (cpp_int(1) << 62)) return EnergyWidth::bits64;
  if (bound <= (cpp_int(1) << 126)) return EnergyWidth::bits128;
  return EnergyWidth::arbitrary;
}

template <class C, class E>
EnergyWidth energy_width_of(uint32_t slots, const E* constant, const uint64_t* counts, const C* const* coeffs) {
  return width_for_bound(energy_bound(slots, constant, counts, coeffs));
}

// Exact conversions between cpp_int and the native widths (the value must fit).
template <class To>
To narrow(const cpp_int& v) {
  if constexpr (std::is_same_v<To, cpp_int>) {
    return v;
  } else if constexpr (sizeof(To) <= 8) {
    return v.template convert_to<To>();
  } else {
    const cpp_int mag = abs(v);
    const auto lo = static_cast<uint64_t>(mag & cpp_int(UINT64_MAX));
    const auto hi = static_cast<uint64_t>(mag >> 64);
    const unsigned __int128 u = (static_cast<unsigned __int128>(hi) << 64) | lo;
    return static_cast<To>(v < 0 ? static_cast<unsigned __int128>(0) - u : u);
  }
}

template <class From>
cpp_int widen(const From& v) {
  if constexpr (std::is_same_v<From, cpp_int>) {
    return v;
  } else if constexpr (sizeof(From) <= 8) {
    return cpp_int(v);
  } else {
    const bool negative = v < 0;
    const unsigned __int128 u = negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                                         : static_cast<unsigned __int128>(v);
    cpp_int r = cpp_int(static_cast<uint64_t>(u >> 64));
    r <<= 64;
    r += static_cast<uint64_t>(u);
    return negative ? cpp_int(-r) : r;
  }
}

// Owned copies of the constant and the coefficient arrays in a narrower type,
// laid out as flat model arrays (the literal arrays stay the caller's).
template <class T>
struct NarrowModel {
  T constant{};
  std::vector<std::vector<T>> coeffs;
  std::vector<const T*> coeff_ptrs;
};

template <class T, class C, class E>
NarrowModel<T> narrow_model(uint32_t slots, const E* constant, const uint64_t* counts, const C* const* coeffs) {
  NarrowModel<T> m;
  m.constant = narrow<T>(cpp_int(*constant));
  m.coeffs.resize(slots);
  m.coeff_ptrs.resize(slots);
  for (uint32_t s = 0; s < slots; ++s) {
    m.coeffs[s].resize(counts[s]);
    for (uint64_t t = 0; t < counts[s]; ++t) m.coeffs[s][t] = narrow<T>(cpp_int(coeffs[s][t]));
    m.coeff_ptrs[s] = m.coeffs[s].data();
  }
  return m;
}

}  // namespace zelk::plugin
