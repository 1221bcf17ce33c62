// Exported C functions of the core library over solver results, solver
// wrappers and the system information strings. Handles are owned by the
// caller and released by the matching _destroy function, which accepts null.
#pragma once
#include <stdint.h>

#include "zelk/c_types.h"
#include "zelk/plugin_abi.h"

namespace zelk {
struct SolverResult;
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
