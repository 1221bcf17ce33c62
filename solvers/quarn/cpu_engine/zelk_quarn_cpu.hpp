// The CPU search object behind the zelk_quarn_cpu_ entry points: the engine
// on the build's types, or, in the arbitrary-precision build, on 64- or
// 128-bit integers when every energy of the model fits them.
#pragma once
#include <memory>
#include <optional>

#include "energy_dispatch.hpp"
#include "quarn_power_solver.hpp"

namespace zelk::quarn {

class CpuSolver {
 public:
  virtual ~CpuSolver() = default;
  // One search; the list (or null) belongs to the caller.
  virtual PowerSolList* search(QuarnSolOut* out, uint32_t n, const ParamPair* params, const uint64_t* hint) = 0;
  virtual void hint_solution(const uint64_t* bits) = 0;
  virtual void set_external_stop(const uint8_t* stop) = 0;
  // Width of the engine's energies in bits, 0 for arbitrary precision.
  virtual int energy_bits() const = 0;
};

// ctx and the flat model arrays as the core passes them (constant and
// coefficients in the build's coefficient and energy types). The engine's
// width follows from the model's energy bound unless `width` forces one (it
// must hold the model's energies).
std::unique_ptr<CpuSolver> make_cpu_solver(const void* ctx, uint32_t n, uint32_t slots, const void* constant,
                                           const uint64_t* counts, const uint32_t* const* literals,
                                           const void* const* coeffs,
                                           std::optional<plugin::EnergyWidth> width = std::nullopt);

}  // namespace zelk::quarn
