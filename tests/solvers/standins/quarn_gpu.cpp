// The bulk-search stand-in with one (pretended) GPU: the GPU-capable entry
// group, sharing the callback slot and the search with the CPU entries.
#include <type_traits>

#include "quarn_standin.hpp"
#include "zelk/c_types.h"

using quarn_standin::List;
using quarn_standin::Solver;

ZELK_API int zelk_quarn_gpu_device_count(void) { return 1; }
ZELK_API int zelk_quarn_init(void) { return 1; }

// The devices argument is not used. Passing true marks the solver as a GPU one, which makes search
// send the extra timer event and report the mode as "GPU".
ZELK_API void* zelk_quarn_solver_create(const void* ctx, uint32_t n, uint32_t slots, const void* constant,
                                        const uint64_t* counts, const uint32_t* const* literals,
                                        const void* const* coeffs, uint32_t devices) {
  return new Solver(standin::Model(ctx, n, slots, constant, counts, literals, coeffs), true);
}

ZELK_API void zelk_quarn_solver_destroy(void* s) { delete static_cast<Solver*>(s); }

// Runs the same function as the CPU entry; the solver's gpu field alone makes the difference.
ZELK_API void* zelk_quarn_solver_search(void* s, zelk::QuarnSolOut* out, uint32_t n, const zelk::ParamPair* params,
                                        const uint64_t* hint) {
  return quarn_standin::search(static_cast<Solver*>(s), out, n, params, hint);
}

// The CPU entry writes this same slot, so the latest registration through either one receives the
// events of both kinds of solver.
ZELK_API void zelk_quarn_register_callback(zelk::QuarnCallback callback) { quarn_standin::g_callback = callback; }

ZELK_API size_t zelk_quarn_sol_list_count(void* list) {
  return list ? static_cast<List*>(list)->entries.size() : 0;
}

ZELK_API void zelk_quarn_sol_list_get(void* list, size_t i, zelk::QuarnSolOut* out, uint32_t n) {
  quarn_standin::list_get(list, i, out, n);
}

ZELK_API void zelk_quarn_sol_list_destroy(void* list) { delete static_cast<List*>(list); }

// The bits are copied and wait in the solver until a search takes them.
ZELK_API void zelk_quarn_hint_solution(void* s, const uint64_t* bits) {
  quarn_standin::install_hint(static_cast<Solver*>(s), bits);
}

// Stores the pointer alone, so the flag must outlive any search that polls it.
ZELK_API void zelk_quarn_solver_set_external_stop(void* s, const uint8_t* stop) {
  static_cast<Solver*>(s)->stop = stop;
}

static_assert(std::is_same_v<decltype(&zelk_quarn_solver_create), zelk::QuarnGpuCreateFn>);
static_assert(std::is_same_v<decltype(&zelk_quarn_solver_search), zelk::QuarnSearchFn>);
