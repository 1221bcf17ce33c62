// Stand-in for the exhaustive solver plug-in: enumerates every assignment of
// a small model exactly and keeps the solutions the chosen mode asks for.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "standin_common.hpp"
#include "zelk/c_types.h"

using standin::cpp_int;
using standin::Sol;

namespace {

// The flag behind stop is read during a search but belongs to the caller, so it must stay alive as
// long as searches can run.
struct ExhaustiveSolver {
  standin::Model model;
  const uint8_t* stop = nullptr;  // the core's external stop, when it set one
};

struct SolList {
  std::vector<Sol> entries;
};

// One slot serves all solvers in the process. The ctx passed with each call tells the receiver
// which solve is reporting.
zelk::ExhaustiveCallback g_callback = nullptr;

// The caller supplies the buffers: out->bits needs room for as many words as s.bits holds.
void write_sol(const Sol& s, zelk::SolOutRefs* out) {
  standin::store_energy(out->energy, s.energy);
  std::copy(s.bits.begin(), s.bits.end(), out->bits);
  *out->tts = s.tts;
}

}  // namespace

// The gpu argument has no effect. The model keeps pointers to the constant, literals and
// coefficients instead of copying them, so the caller's arrays must outlive the solver.
ZELK_API void* zelk_exhaustive_create(const void* ctx, uint32_t n, uint32_t slots, const void* constant,
                                      const uint64_t* counts, const uint32_t* const* literals,
                                      const void* const* coeffs, int gpu) {
  return new ExhaustiveSolver{standin::Model(ctx, n, slots, constant, counts, literals, coeffs)};
}

ZELK_API void zelk_exhaustive_destroy(void* solver) { delete static_cast<ExhaustiveSolver*>(solver); }

// Walks the assignments as the numbers 0 to 2^n - 1, computes each energy afresh and stores each
// visited solution, then filters the stored ones by mode. The best solution goes to out in any
// mode; the return value is null when no mode asks for a list.
ZELK_API void* zelk_exhaustive_search(void* handle, zelk::SolOutRefs* out, const zelk::ParamPair* params) {
  auto* solver = static_cast<ExhaustiveSolver*>(handle);
  const auto& m = solver->model;
  double hold = 0;
  uint64_t topk = 0;
  bool best_energy_sols = false;
  bool all_sols = false;
  for (const auto& [key, value] : standin::read_params(params)) {
    if (key == "topk_sols") {
      topk = std::stoull(value);
    } else if (key == "best_energy_sols") {
      // The mere presence of this key switches the mode on, while all_sols also looks at its
      // value.
      best_energy_sols = true;
    } else if (key == "all_sols") {
      all_sols = value == "1" || value == "true";
    } else if (key == "standin_hold") {
      hold = std::stod(value);
    } else if (key != "target_energy" && key != "verbose" && key != "enable_default_callback") {
      std::fprintf(stderr, "zelk: ExhaustiveSolver: unknown parameter '%s'\n", key.c_str());
      std::abort();
    }
  }
  // Visited solutions are all stored, so 20 variables already mean up to 1,048,576 entries. The
  // bound also keeps an assignment within one word.
  if (m.n > 20) {
    std::fprintf(stderr, "zelk: exhaustive stand-in: at most 20 variables\n");
    std::abort();
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<Sol> every;
  Sol best{0, {}, 0.0};
  // With n = 0 the loop runs once and yields the constant term.
  for (uint64_t x = 0; x < (uint64_t{1} << m.n) && !standin::stop_asked(solver->stop); ++x) {
    std::vector<uint64_t> bits(m.words(), 0);
    // Bit p of x is variable p: x = 5 sets variables 0 and 2.
    if (!bits.empty()) bits[0] = x;
    // Braced initialisers are evaluated left to right, so the energy is computed before bits is
    // moved away.
    Sol s{m.energy(bits), std::move(bits), standin::seconds_since(start)};
    // The first assignment replaces the placeholder energy of 0. After that the strict comparison
    // keeps the lowest x among equal energies.
    if (x == 0 || s.energy < best.energy) {
      best = s;
      if (m.ctx && g_callback) {
        standin::with_energy_record(best.energy, [&](const zelk::abi_bigint* e) {
          g_callback(m.ctx, e, best.bits.data(), best.tts);
          return 0;
        });
      }
    }
    every.push_back(std::move(s));
  }
  // Prolongs the search after the enumeration, so that a stop can arrive while it is still
  // running.
  standin::hold(hold, solver->stop);
  write_sol(best, out);

  std::vector<Sol> kept;
  // all_sols wins over best_energy_sols, which wins over topk_sols. The first two keep the order
  // of enumeration.
  if (all_sols) {
    kept = every;
  } else if (best_energy_sols) {
    for (const Sol& s : every) {
      if (s.energy == best.energy) kept.push_back(s);
    }
  } else if (topk > 0) {
    // Stability leaves equal energies in order of x. Energies 4, 1, 1, 0 for x = 0 to 3 with topk
    // 3 give x = 3, 1, 2.
    std::stable_sort(every.begin(), every.end(), [](const Sol& a, const Sol& b) { return a.energy < b.energy; });
    // The minimum stops resize from padding the list with blank solutions when topk exceeds the
    // number found.
    every.resize(std::min<uint64_t>(topk, every.size()));
    kept = every;
  }
  if (kept.empty()) return nullptr;
  // The caller owns the list and releases it through zelk_exhaustive_sol_list_destroy.
  return new SolList{std::move(kept)};
}

ZELK_API size_t zelk_exhaustive_sol_list_count(void* list) {
  return list ? static_cast<SolList*>(list)->entries.size() : 0;
}

// An index past the end leaves out untouched.
ZELK_API void zelk_exhaustive_sol_list_get(void* list, uint64_t i, zelk::SolOutRefs* out) {
  const auto& entries = static_cast<SolList*>(list)->entries;
  if (i < entries.size()) write_sol(entries[i], out);
}

ZELK_API void zelk_exhaustive_sol_list_destroy(void* list) { delete static_cast<SolList*>(list); }

ZELK_API void zelk_exhaustive_register_callback(zelk::ExhaustiveCallback callback) { g_callback = callback; }

// The result is a fresh allocation, to be released through zelk_exhaustive_free_info.
ZELK_API zelk::KeyValue* zelk_exhaustive_get_info(void* handle) {
  const auto& m = static_cast<ExhaustiveSolver*>(handle)->model;
  return standin::make_info({{"cpu_branches", "1"},
                             {"gpu_branches", "0"},
                             {"var_count", std::to_string(m.n)},
                             {"term_count", std::to_string(m.term_count())},
                             {"total_var_count", std::to_string(m.n)},
                             {"loaded_from", standin::self_path()}});
}

ZELK_API void zelk_exhaustive_free_info(zelk::KeyValue* info) { standin::free_info(info); }

ZELK_API void zelk_exhaustive_set_external_stop(void* solver, const uint8_t* stop) {
  static_cast<ExhaustiveSolver*>(solver)->stop = stop;
}

// The entries have exactly the types the core calls them through.
static_assert(std::is_same_v<decltype(&zelk_exhaustive_create), zelk::ExhaustiveCreateFn>);
static_assert(std::is_same_v<decltype(&zelk_exhaustive_search), zelk::ExhaustiveSearchFn>);
static_assert(std::is_same_v<decltype(&zelk_exhaustive_sol_list_get), zelk::ExhaustiveListGetFn>);
static_assert(std::is_same_v<decltype(&zelk_exhaustive_register_callback), zelk::ExhaustiveRegisterCallbackFn>);
static_assert(std::is_same_v<decltype(&zelk_exhaustive_get_info), zelk::GetInfoFn>);
static_assert(std::is_same_v<decltype(&zelk_exhaustive_set_external_stop), zelk::ExhaustiveSetExternalStopFn>);
