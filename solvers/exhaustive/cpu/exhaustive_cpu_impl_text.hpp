// Energies as text and from text, for every energy type of the plug-ins.
#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/multiprecision/cpp_int.hpp>

#include "exhaustive_cpu_impl_arith.hpp"

namespace zelk::exhaustive {

template <class E>
std::string energy_text(const E& e) {
  if constexpr (is_fixed_width_v<E>) {
    using U = typename unsigned_of<E>::type;
    const bool neg = e < 0;
    U mag = neg ? U(0) - U(e) : U(e);
    std::string digits;
    do {
      digits.insert(digits.begin(), char('0' + int(mag % 10)));
      mag /= 10;
    } while (mag != 0);
    return neg ? "-" + digits : digits;
  } else {
    return e.str();
  }
}

// A target as an energy. Fixed widths: nullopt when it does not fit, unless
// `clamp`, which takes the nearest representable value (for an engine whose
// energies are known to lie well inside its range).
template <class E>
std::optional<E> energy_from_integer(const boost::multiprecision::cpp_int& v, bool clamp = false) {
  if constexpr (is_fixed_width_v<E>) {
    const boost::multiprecision::cpp_int lo(std::numeric_limits<E>::min()), hi(std::numeric_limits<E>::max());
    if (v < lo) return clamp ? std::optional<E>(std::numeric_limits<E>::min()) : std::nullopt;
    if (v > hi) return clamp ? std::optional<E>(std::numeric_limits<E>::max()) : std::nullopt;
    return static_cast<E>(v);
  } else {
    return E(v);
  }
}

}  // namespace zelk::exhaustive
