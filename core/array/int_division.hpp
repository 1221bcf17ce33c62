// Integer division of array elements, written once for every coefficient
// type: arbitrary precision divides exactly as it is; fixed-width integers
// wrap where the quotient does not fit (the most negative value divided by
// -1 gives itself) instead of trapping.
#pragma once
#include <type_traits>

#include "numeric.hpp"

namespace zelk {

// c / d truncated toward zero; d must not be 0.
template <class C>
C truncating_quotient(const C& c, const C& d) {
  if constexpr (std::is_integral_v<C> || std::is_same_v<C, __int128>) {
    using U = std::make_unsigned_t<C>;
    if (d == -1) return static_cast<C>(U(0) - static_cast<U>(c));
    return c / d;
  } else {
    return c / d;
  }
}

// True when d divides c exactly; then q is the quotient. d must not be 0.
template <class C>
bool exact_quotient(const C& c, const C& d, C& q) {
  q = truncating_quotient(c, d);
  if constexpr (std::is_integral_v<C> || std::is_same_v<C, __int128>) {
    return c % (d == -1 ? C(1) : d) == 0;
  } else {
    return q * d == c;
  }
}

}  // namespace zelk
