// How energies leave the heuristic plug-in: an abi_bigint record in the
// arbitrary-precision build, one integer of the energy width otherwise.
#pragma once
#include <cstdlib>

#include "molvy_impl_types.hpp"
#include "zelk/plugin_abi.h"
#if ZELK_ENERGY_BITS == 0
#include "boundary.hpp"
#endif

namespace zelk::molvy {

// The build's own energy type (the type of its list entries).
using BuildEnergy = int_of_width<ZELK_ENERGY_BITS>::type;

// Writes e into a caller's energy slot (freeing old limbs first).
template <class E>
void store_energy(plugin_energy_t* slot, const E& e) {
#if ZELK_ENERGY_BITS == 0
  store_abi_bigint(slot, convert_int<cpp_int>(e));
#else
  *slot = convert_int<plugin_energy_t>(e);
#endif
}

// Calls f with a pointer to e in boundary form, valid only during the call.
template <class E, class F>
void with_boundary_energy(const E& e, F&& f) {
#if ZELK_ENERGY_BITS == 0
  abi_bigint record = to_abi_bigint(convert_int<cpp_int>(e));
  f(static_cast<const void*>(&record));
  std::free(record.limbs);
#else
  const plugin_energy_t value = convert_int<plugin_energy_t>(e);
  f(static_cast<const void*>(&value));
#endif
}

}  // namespace zelk::molvy
