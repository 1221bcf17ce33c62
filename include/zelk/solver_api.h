// Exported C functions of the core library over solver results, solver
// wrappers and the system information strings. Handles are owned by the
// caller and released by the matching _destroy function, which accepts null.
#pragma once
#include <stdint.h>

#include "zelk/c_types.h"
#include "zelk/model_api.h"
#include "zelk/plugin_abi.h"

namespace zelk {
struct SolverResult;
struct MolvyWrapper;
struct ExhaustiveSolverWrapper;
struct QuarnSolverWrapper;
}  // namespace zelk

// System information: "compilation_date", "version", "cpu_name",
// "cpu_threads", "total_ram", "hostname"; any other key (or null) gives
// "Invalid string parameter". The text lives in thread-local storage until
// the next call on the same thread.
ZELK_API const char* zelk_const_str(const char* key);

// Results of every solver wrapper's search. Indices are not range-checked.
ZELK_API void zelk_molvy_result_energy(const zelk::SolverResult* r, zelk_int_out out);
ZELK_API double zelk_molvy_result_tts(const zelk::SolverResult* r);
ZELK_API const uint64_t* zelk_molvy_result_bits(const zelk::SolverResult* r);
ZELK_API uint64_t zelk_molvy_result_topk_count(const zelk::SolverResult* r);
ZELK_API void zelk_molvy_result_topk_energy(const zelk::SolverResult* r, uint64_t i, zelk_int_out out);
ZELK_API double zelk_molvy_result_topk_tts(const zelk::SolverResult* r, uint64_t i);
ZELK_API const uint64_t* zelk_molvy_result_topk_bits(const zelk::SolverResult* r, uint64_t i);
ZELK_API uint64_t zelk_molvy_result_info_count(const zelk::SolverResult* r);
ZELK_API const char* zelk_molvy_result_info_key(const zelk::SolverResult* r, uint64_t i);
ZELK_API const char* zelk_molvy_result_info_value(const zelk::SolverResult* r, uint64_t i);
ZELK_API void zelk_molvy_result_destroy(zelk::SolverResult* r);
ZELK_API void zelk_molvy_result_steal_bits(zelk::SolverResult* r, zelk_u64_vector* out);
ZELK_API void zelk_molvy_result_steal_topk_bits(zelk::SolverResult* r, uint64_t i, zelk_u64_vector* out);
// New solutions for the searched model from the best entry or entry i; each
// entry's bits can be taken once.
ZELK_API zelk::SolImpl* zelk_molvy_result_to_sol(zelk::SolverResult* r, const zelk::ModelHandle* m);
ZELK_API zelk::SolImpl* zelk_molvy_result_topk_to_sol(zelk::SolverResult* r, uint64_t i, const zelk::ModelHandle* m);

// Why creating a wrapper of the named solver ("molvy", "exhaustive" or
// "quarn", with `gpu` as zelk_quarn_wrapper_create takes it) would end the
// process: its plug-in does not load, or no usable GPU for gpu >= 1. Null
// when it would not; the plug-in is then loaded. The text lives in
// thread-local storage until the next call on the same thread.
ZELK_API const char* zelk_solver_check(const char* solver, int gpu);

// Every wrapper runs one search at a time: a second search of the same
// wrapper while one runs (from another thread, or from a progress callback of
// the running search) is refused, not started. The terminate functions may be
// called from any thread during a search: they set the wrapper's stop byte,
// which the plug-in polls (through its optional external-stop entry) to end
// the search as at its time limit with the best found so far; a search
// clears the byte when it starts, so a stop asked for before a search does
// not end it. A plug-in without the entry runs its search to its own end.

// Heuristic solver. Parameter pairs end with a null key; null means none.
// Without "time_limit" the plug-in receives ("time_limit", "10.0").
ZELK_API zelk::MolvyWrapper* zelk_molvy_wrapper_create(const zelk::ModelHandle* m);
ZELK_API zelk::SolverResult* zelk_molvy_wrapper_search(zelk::MolvyWrapper* w, const zelk::ParamPair* pairs,
                                                       const uint64_t* hint);
ZELK_API void zelk_molvy_wrapper_terminate(zelk::MolvyWrapper* w);
ZELK_API void zelk_molvy_wrapper_destroy(zelk::MolvyWrapper* w);

// Exhaustive solver.
ZELK_API zelk::ExhaustiveSolverWrapper* zelk_exhaustive_wrapper_create(const zelk::ModelHandle* m);
ZELK_API zelk::SolverResult* zelk_exhaustive_wrapper_search(zelk::ExhaustiveSolverWrapper* w,
                                                            const zelk::ParamPair* pairs);
ZELK_API void zelk_exhaustive_wrapper_terminate(zelk::ExhaustiveSolverWrapper* w);
ZELK_API void zelk_exhaustive_wrapper_destroy(zelk::ExhaustiveSolverWrapper* w);

// Bulk-search solver: gpu >= 1 asks for that many GPUs (aborting when none is
// usable). Otherwise arbitrary-precision builds use the CPU engine, while
// fixed-width builds use the plug-in's GPU entries whenever it has them (no
// device for gpu 0 or without GPUs, all devices for a negative gpu). The callback runs on the
// plug-in's threads and receives a new solution that it must destroy;
// terminate and hint may be called from another thread during a search.
ZELK_API zelk::QuarnSolverWrapper* zelk_quarn_wrapper_create(const zelk::ModelHandle* m, int gpu);
ZELK_API zelk::SolverResult* zelk_quarn_wrapper_search(zelk::QuarnSolverWrapper* w, const zelk::ParamPair* pairs,
                                                       const uint64_t* hint);
ZELK_API void zelk_quarn_wrapper_set_callback(zelk::QuarnSolverWrapper* w, zelk::SolCallback callback,
                                              void* user_data);
ZELK_API void zelk_quarn_wrapper_hint(zelk::QuarnSolverWrapper* w, const zelk::SolImpl* sol);
ZELK_API void zelk_quarn_wrapper_terminate(zelk::QuarnSolverWrapper* w);
ZELK_API void zelk_quarn_wrapper_destroy(zelk::QuarnSolverWrapper* w);
