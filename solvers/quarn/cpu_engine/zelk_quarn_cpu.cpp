// The CPU family of the bulk-search entry points.
#include "zelk_quarn_cpu.hpp"

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "energy_dispatch.hpp"
#include "option_text.hpp"
#include "plugin_energy_io.hpp"
#include "quarn_export.hpp"

namespace zelk::quarn {

namespace {

// Puts a search engine for one coefficient/energy pair behind the CpuSolver interface, so callers
// handle one type whatever the width. The untyped array pointers are in the build's own types;
// they are cast here and nowhere checked.
template <class C, class E>
class CpuSolverOf final : public CpuSolver {
 public:
  // Runs on the caller's arrays when C is the build's coefficient type,
  // otherwise on owned narrowed copies of constant and coefficients.
  CpuSolverOf(const void* ctx, uint32_t n, uint32_t slots, const void* constant, const uint64_t* counts,
              const uint32_t* const* literals, const void* const* coeffs)
      : narrow_(make_narrow(slots, constant, counts, coeffs)),
        engine_(ctx, n, slots, engine_constant(constant), counts, literals, engine_coeffs(coeffs)) {
    // The bound is computed from the caller's full-width arrays, then stored in the engine's type
    // for clamping targets. With the build's own energy type it stays zero and is not read.
    if constexpr (!std::is_same_v<E, energy_t>) {
      bound_ = plugin::narrow<E>(plugin::energy_bound(slots, static_cast<const energy_t*>(constant), counts,
                                                      reinterpret_cast<const coeff_t* const*>(coeffs)));
    }
  }

  PowerSolList* search(QuarnSolOut* out, uint32_t n, const ParamPair* params, const uint64_t* hint) override {
    // One search at a time per solver object: a search entered from a
    // progress callback of this solver's own search is refused.
    if (searching_.exchange(true)) {
      plugin::refuse_option("QuarnSolver: a search of this solver is already running (a progress callback may not "
                            "start another search of the same solver)");
    }
    // Clears the flag on every way out, also when parsing or the search throws. It is declared
    // after the check so that a refused call leaves the running search's flag set.
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag.store(false); }
    } done{searching_};
    Options options = Options::defaults(engine_.model().var_count_);
    options.parse_params(Params{params});
    // Without a hint here, one given earlier through hint_solution stays in place.
    if (hint) engine_.hint_solution(hint);
    PowerSol<E> box;
    // The list is null when none was asked for or it stayed empty; otherwise it passes to the
    // caller.
    PowerBestSols<E>* list = engine_.search_options(box, &out->info, options, engine_target(options));
    plugin::store_plugin_energy(&out->energy, box.energy);
    out->tts = box.tts;
    const uint32_t words = (n + 63) / 64;
    // Copies no more words than both sides have: n = 70 asks for 2 words, and n = 0 copies
    // nothing.
    if (words > 0) std::memcpy(out->bits, box.bits.data(), std::min<std::size_t>(words, box.bits.size()) * 8);
    return list;
  }
  void hint_solution(const uint64_t* bits) override { engine_.hint_solution(bits); }
  void set_external_stop(const uint8_t* stop) override { engine_.set_external_stop(stop); }
  // 0 stands for arbitrary precision, which has no fixed width.
  int energy_bits() const override {
    if constexpr (std::is_same_v<E, plugin::cpp_int>) {
      return 0;
    } else {
      return int(sizeof(E) * 8);
    }
  }

 private:
  static constexpr bool kNarrowed = !std::is_same_v<C, coeff_t>;

  static plugin::NarrowModel<C> make_narrow(uint32_t slots, const void* constant, const uint64_t* counts,
                                            const void* const* coeffs) {
    if constexpr (kNarrowed) {
      return plugin::narrow_model<C>(slots, static_cast<const energy_t*>(constant), counts,
                                     reinterpret_cast<const coeff_t* const*>(coeffs));
    } else {
      return {};
    }
  }
  // The narrowed constant is handed out by address, so it must live as long as the engine.
  const E* engine_constant(const void* constant) const {
    if constexpr (kNarrowed) {
      return &narrow_.constant;
    } else {
      return static_cast<const E*>(constant);
    }
  }
  const C* const* engine_coeffs(const void* const* coeffs) const {
    if constexpr (kNarrowed) {
      return narrow_.coeff_ptrs.data();
    } else {
      return reinterpret_cast<const C* const*>(coeffs);
    }
  }
  // The target in the engine's type: beyond the reachable energies it is
  // clamped, which keeps "energy <= target" unchanged for every energy.
  std::optional<E> engine_target(const Options& options) const {
    if (!options.target_energy) return std::nullopt;
    if constexpr (kNarrowed) {
      // Compared in arbitrary precision because the target itself may not fit E. With a bound of
      // 100, a target of 250 becomes 100, which every energy meets, and -250 becomes -101, which
      // none reaches; -100 passes unchanged. E must therefore have room for one value below the
      // negated bound.
      const plugin::cpp_int t = plugin::widen(*options.target_energy);
      const plugin::cpp_int b = plugin::widen(bound_);
      if (t > b) return bound_;
      if (t < -b) return E(-bound_ - E(1));
      return plugin::narrow<E>(t);
    } else {
      return *options.target_energy;
    }
  }

  // Must stay declared before engine_: members are initialised in this order, and the engine's
  // constructor receives pointers into this copy.
  plugin::NarrowModel<C> narrow_;
  PowerSolverImpl<C, E> engine_;
  E bound_{};
  std::atomic<bool> searching_{false};
};

}  // namespace

// Picks the engine's integer types. Only a build with ZELK_ENERGY_BITS equal to 0 looks at the
// width: a given one is used as it is, a missing one is worked out from the coefficients. Other
// builds ignore it.
std::unique_ptr<CpuSolver> make_cpu_solver(const void* ctx, uint32_t n, uint32_t slots, const void* constant,
                                           const uint64_t* counts, const uint32_t* const* literals,
                                           const void* const* coeffs, std::optional<plugin::EnergyWidth> width) {
#if ZELK_ENERGY_BITS == 0
  if (!width) {
    width = plugin::energy_width_of(slots, static_cast<const energy_t*>(constant), counts,
                                    reinterpret_cast<const coeff_t* const*>(coeffs));
  }
  switch (*width) {
    case plugin::EnergyWidth::bits64:
      return std::make_unique<CpuSolverOf<int64_t, int64_t>>(ctx, n, slots, constant, counts, literals, coeffs);
    case plugin::EnergyWidth::bits128:
      return std::make_unique<CpuSolverOf<__int128, __int128>>(ctx, n, slots, constant, counts, literals, coeffs);
    // Leaves the switch for the build's own types below, which run on the caller's arrays without
    // a copy.
    case plugin::EnergyWidth::arbitrary:
      break;
  }
#endif
  return std::make_unique<CpuSolverOf<coeff_t, energy_t>>(ctx, n, slots, constant, counts, literals, coeffs);
}

}  // namespace zelk::quarn

using zelk::quarn::CpuSolver;
using zelk::quarn::PowerSolList;

// Ownership passes to the caller, who gives the pointer back to zelk_quarn_cpu_solver_destroy.
ZELK_API void* zelk_quarn_cpu_solver_create(const void* ctx, uint32_t n, uint32_t slots, const void* constant,
                                            const uint64_t* counts, const uint32_t* const* literals,
                                            const void* const* coeffs) {
  return zelk::quarn::make_cpu_solver(ctx, n, slots, constant, counts, literals, coeffs).release();
}

ZELK_API void zelk_quarn_cpu_solver_destroy(void* solver) { delete static_cast<CpuSolver*>(solver); }

// The returned pointer is the list's PowerSolList base, and the list functions below cast back to
// exactly that type. Converting from the derived list type instead could give another address,
// since that class has two bases.
ZELK_API void* zelk_quarn_cpu_solver_search(void* solver, zelk::QuarnSolOut* out, uint32_t n,
                                            const zelk::ParamPair* params, const uint64_t* hint) {
  return static_cast<CpuSolver*>(solver)->search(out, n, params, hint);
}

// The address is kept, not the value, and each search picks it up when it starts. The byte must
// outlive those searches, and a new pointer counts from the next search on.
ZELK_API void zelk_quarn_cpu_solver_set_external_stop(void* solver, const uint8_t* stop) {
  static_cast<CpuSolver*>(solver)->set_external_stop(stop);
}

ZELK_API void zelk_quarn_cpu_hint_solution(void* solver, const uint64_t* bits) {
  static_cast<CpuSolver*>(solver)->hint_solution(bits);
}

// One slot serves all solvers. The release store pairs with the acquire load at the start of a
// search; with a null callback no start event is sent.
ZELK_API void zelk_quarn_cpu_register_callback(zelk::QuarnCallback callback) {
  zelk::quarn::quarn_callback_slot().store(callback, std::memory_order_release);
}

// Accepts the null that a search without a result list returns.
ZELK_API size_t zelk_quarn_cpu_sol_list_count(void* list) {
  return list ? static_cast<PowerSolList*>(list)->count() : 0;
}

// Needs a real list and an index below its count, so 0 to 2 for three entries. Fills energy, time
// and bits, and leaves the info field alone.
ZELK_API void zelk_quarn_cpu_sol_list_get(void* list, size_t index, zelk::QuarnSolOut* out, uint32_t n) {
  static_cast<PowerSolList*>(list)->get(index, out, n);
}

// The virtual destructor frees the full list through its base; null does nothing.
ZELK_API void zelk_quarn_cpu_sol_list_destroy(void* list) { delete static_cast<PowerSolList*>(list); }
