// Energy arithmetic of the enumeration. Fixed-width energies wrap, as the
// fixed-width builds define it; the wrap goes through unsigned arithmetic so
// that it is defined behaviour. Arbitrary-precision energies add exactly.
#pragma once
#include <cstdint>
#include <type_traits>

#include "wrap_arith.hpp"

#if defined(__CUDACC__)
#define ZELK_EX_HD __host__ __device__
#else
#define ZELK_EX_HD
#endif

namespace zelk::exhaustive {

template <class E>
using unsigned_of = gpu_exec::unsigned_like<E>;

template <class E>
inline constexpr bool is_fixed_width_v = std::is_integral_v<E> || std::is_same_v<E, __int128>;

// x += v (wrapping for fixed widths).
template <class E, class V>
ZELK_EX_HD inline void add_to(E& x, const V& v) {
  if constexpr (is_fixed_width_v<E>) {
    using U = typename unsigned_of<E>::type;
    x = static_cast<E>(static_cast<U>(x) + static_cast<U>(static_cast<E>(v)));
  } else {
    x += v;
  }
}

// x -= v (wrapping for fixed widths).
template <class E, class V>
ZELK_EX_HD inline void sub_from(E& x, const V& v) {
  if constexpr (is_fixed_width_v<E>) {
    using U = typename unsigned_of<E>::type;
    x = static_cast<E>(static_cast<U>(x) - static_cast<U>(static_cast<E>(v)));
  } else {
    x -= v;
  }
}

// x += v when `plus`, else x -= v.
template <class E, class V>
ZELK_EX_HD inline void add_signed(E& x, const V& v, bool plus) {
  if (plus) {
    add_to(x, v);
  } else {
    sub_from(x, v);
  }
}

// -x (wrapping for fixed widths).
template <class E>
ZELK_EX_HD inline E negated(const E& x) {
  if constexpr (is_fixed_width_v<E>) {
    using U = typename unsigned_of<E>::type;
    return static_cast<E>(U(0) - static_cast<U>(x));
  } else {
    return -x;
  }
}

}  // namespace zelk::exhaustive
