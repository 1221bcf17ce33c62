// Wrapping arithmetic of fixed-width energies for code that runs on a device
// as well as on the host. The fixed-width builds define energies to wrap on
// overflow; device compilers have no -fwrapv, so the sums go through the
// unsigned type of the same width, where wrapping is defined.
#pragma once
#include <type_traits>

#include "gpu_exec.hpp"

namespace zelk::gpu_exec {

template <class T>
struct unsigned_like {
  using type = std::make_unsigned_t<T>;
};
template <>
struct unsigned_like<__int128> {
  using type = unsigned __int128;
};

template <class E>
ZELK_EXEC_HD inline E wrap_add(E a, E b) {
  if constexpr (std::is_integral_v<E> || std::is_same_v<E, __int128>) {
    using U = typename unsigned_like<E>::type;
    return E(U(a) + U(b));
  } else {
    return a + b;
  }
}
template <class E>
ZELK_EXEC_HD inline E wrap_sub(E a, E b) {
  if constexpr (std::is_integral_v<E> || std::is_same_v<E, __int128>) {
    using U = typename unsigned_like<E>::type;
    return E(U(a) - U(b));
  } else {
    return a - b;
  }
}
template <class E>
ZELK_EXEC_HD inline E wrap_neg(E a) {
  return wrap_sub(E(0), a);
}

}  // namespace zelk::gpu_exec
