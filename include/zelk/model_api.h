// Exported C functions over models, solutions and evaluation. A model handle
// is a shared reference to a compiled model; solution handles may be passed
// wherever a model handle is read. Integers cross as zelk_int_in /
// zelk_int_out (see c_types.h).
#pragma once
#include <stdint.h>

#include <memory>

#include "zelk/c_types.h"

namespace zelk {
struct ExprImpl;
struct ModelImpl;
struct SolImpl;
using ModelHandle = std::shared_ptr<const ModelImpl>;
}  // namespace zelk

// A vector of 64-bit words handed over by move: first word, one past the last
// word, one past the allocated capacity; allocated with the global operator
// new and released with the global operator delete.
struct zelk_u64_vector {
  uint64_t* first;
  uint64_t* last;
  uint64_t* capacity_end;
};

// Models.
ZELK_API zelk::ModelHandle* zelk_model_create(const zelk::ExprImpl* e);
ZELK_API zelk::ModelHandle* zelk_model_create_scaled(const zelk::ExprImpl* e, double scale);
// Why zelk_model_create (zelk_model_create_scaled with that scale) would end
// the process on e, or null when it compiles e. The text lives in
// thread-local storage until the next call of either on the same thread.
ZELK_API const char* zelk_model_check(const zelk::ExprImpl* e);
ZELK_API const char* zelk_model_check_scaled(const zelk::ExprImpl* e, double scale);
ZELK_API zelk::ModelHandle* zelk_model_clone(const zelk::ModelHandle* m);
ZELK_API void zelk_model_destroy(zelk::ModelHandle* m);
ZELK_API uint32_t zelk_model_var_count(const zelk::ModelHandle* m);
ZELK_API uint32_t zelk_model_var(const zelk::ModelHandle* m, uint32_t i);
ZELK_API int32_t zelk_model_has(const zelk::ModelHandle* m, uint32_t literal);
ZELK_API uint32_t zelk_model_max_degree(const zelk::ModelHandle* m);
ZELK_API uint64_t zelk_model_term_count(const zelk::ModelHandle* m, uint32_t d);
ZELK_API const uint32_t* zelk_model_term_vars(const zelk::ModelHandle* m, uint32_t d);
ZELK_API const void* zelk_model_coeff_array(const zelk::ModelHandle* m, uint32_t d);
ZELK_API void zelk_model_coeff_at(const zelk::ModelHandle* m, uint32_t d, uint64_t j, zelk_coeff_array_out out);
ZELK_API void zelk_model_constant(const zelk::ModelHandle* m, zelk_int_out out);
ZELK_API double zelk_model_scale(const zelk::ModelHandle* m);
ZELK_API int32_t zelk_model_has_negated_literals(const zelk::ModelHandle* m);

// Solutions.
ZELK_API zelk::SolImpl* zelk_sol_create(const zelk::ModelHandle* m);
ZELK_API zelk::SolImpl* zelk_sol_create_from_expr(const zelk::ExprImpl* e);
ZELK_API zelk::SolImpl* zelk_sol_clone(const zelk::SolImpl* s);
ZELK_API void zelk_sol_destroy(zelk::SolImpl* s);
ZELK_API uint32_t zelk_sol_get(const zelk::SolImpl* s, uint32_t literal);
ZELK_API void zelk_sol_set(zelk::SolImpl* s, uint32_t literal, uint32_t value);
ZELK_API int32_t zelk_sol_has(const zelk::SolImpl* s, uint32_t literal);
ZELK_API uint32_t zelk_sol_var_count(const zelk::SolImpl* s);
ZELK_API uint32_t zelk_sol_model_var(const zelk::SolImpl* s, uint32_t i);
ZELK_API const zelk::ModelHandle* zelk_sol_model(const zelk::SolImpl* s);
ZELK_API const uint64_t* zelk_sol_bits(const zelk::SolImpl* s);
ZELK_API void zelk_sol_steal_bits(zelk::SolImpl* s, zelk_u64_vector* out);
ZELK_API void zelk_sol_set_from_sol(zelk::SolImpl* s, const zelk::SolImpl* other);
ZELK_API void zelk_sol_energy(const zelk::SolImpl* s, zelk_int_out out);
ZELK_API void zelk_sol_energy_int(const zelk::SolImpl* s, zelk_int_out out);
ZELK_API void zelk_sol_set_energy(zelk::SolImpl* s, zelk_int_in energy);
ZELK_API int32_t zelk_sol_energy_valid(const zelk::SolImpl* s);
ZELK_API double zelk_sol_tts(const zelk::SolImpl* s);
ZELK_API void zelk_sol_set_tts(zelk::SolImpl* s, double tts);
ZELK_API double zelk_sol_scale(const zelk::SolImpl* s);
ZELK_API const char* zelk_sol_str(const zelk::SolImpl* s);

// Evaluation.
ZELK_API void zelk_expr_eval_with_model(const zelk::ExprImpl* e, const zelk::ModelHandle* m,
                                        const uint64_t* bits, zelk_int_out out);
ZELK_API void zelk_sol_eval_expr(const zelk::SolImpl* s, const zelk::ExprImpl* e, zelk_int_out out);
ZELK_API void zelk_model_eval(const zelk::ModelHandle* m, const uint64_t* bits, zelk_int_out out);
ZELK_API void zelk_sol_compute_energy(zelk::SolImpl* s, zelk_int_out out);
ZELK_API void zelk_expr_eval_map(const zelk::ExprImpl* e, const uint32_t* variables,
                                 const zelk_int_in* values, uint64_t n, zelk_int_out out);
