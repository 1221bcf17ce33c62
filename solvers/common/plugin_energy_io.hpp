// Energies leaving a plug-in: an engine energy of any width (possibly
// narrower than the build's, see energy_dispatch.hpp) written in the build's
// boundary form, plugin_energy_t (an abi_bigint record in the
// arbitrary-precision build, a plain integer otherwise).
#pragma once
#include <utility>

#include "energy_dispatch.hpp"
#include "zelk/plugin_abi.h"
#if ZELK_ENERGY_BITS == 0
#include "boundary.hpp"
#endif

namespace zelk::plugin {

// Writes v into an out-slot; an abi_bigint slot's old limbs are freed first.
template <class E>
void store_plugin_energy(plugin_energy_t* out, const E& v) {
#if ZELK_ENERGY_BITS == 0
  store_abi_bigint(out, widen(v));
#else
  *out = static_cast<plugin_energy_t>(v);
#endif
}

// Calls f(const void* energy) with a temporary boundary value of v, valid for
// the call (the energy argument of the progress callbacks).
template <class E, class F>
decltype(auto) with_plugin_energy(const E& v, F&& f) {
#if ZELK_ENERGY_BITS == 0
  abi_bigint record = to_abi_bigint(widen(v));
  struct Release {
    abi_bigint& r;
    ~Release() { std::free(r.limbs); }
  } release{record};
  return std::forward<F>(f)(static_cast<const void*>(&record));
#else
  const plugin_energy_t value = static_cast<plugin_energy_t>(v);
  return std::forward<F>(f)(static_cast<const void*>(&value));
#endif
}

}  // namespace zelk::plugin
