// Energies as they cross into and out of the plug-ins (plugin_energy_t): an
// abi_bigint record in the arbitrary-precision build, a plain integer
// otherwise.
#pragma once
#include <cstdlib>
#include <type_traits>

#include "boundary.hpp"
#include "zelk/plugin_abi.h"

namespace zelk {

#if ZELK_ENERGY_BITS == 0
inline model_energy_t energy_from_plugin(const abi_bigint& e) { return model_energy_t(from_abi_bigint(&e)); }
#endif
template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
model_energy_t energy_from_plugin(const I& e) {
  return model_energy_t(e);
}
// The energy behind a callback's energy pointer.
inline model_energy_t energy_from_plugin_ptr(const void* e) {
  return energy_from_plugin(*static_cast<const plugin_energy_t*>(e));
}

// Frees what a plug-in allocated for an energy it wrote.
inline void release_plugin_energy(abi_bigint& e) noexcept {
  std::free(e.limbs);
  e = abi_bigint{0, 0, nullptr};
}
template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
void release_plugin_energy(I&) noexcept {}

}  // namespace zelk
