// Forwarding functions of the header-inline front end: zelk::<name> has the
// name of the core's exported C function <name>, resolves it on its first
// call (one guarded static per function) and calls through the cached pointer.
#pragma once
#include <utility>

#include "zelk/array_api.h"
#include "zelk/core_api.h"
#include "zelk/expr_algebra_api.h"
#include "zelk/front_loader.hpp"
#include "zelk/model_api.h"
#include "zelk/simplify_api.h"
#include "zelk/solver_api.h"
#include "zelk/varint_api.h"

// Integer-variable and penalty elements of the constraint functions; the
// front end only calls them, through the forwarding functions below.
ZELK_API zelk::ExprImpl* zelk_exprexprelem_create(const zelk::ExprImpl* penalty, const zelk::ExprImpl* body);
// The forwarder takes its pointer type from this declaration, and the core's symbol is looked up
// by name alone. Return and parameter types therefore have to match the core exactly, since the
// lookup cannot notice a difference. The body comes back as a pointer to const, so it can be read
// through this call but not changed.
ZELK_API const zelk::ExprImpl* zelk_exprexprelem_get_body(const zelk::ExprImpl* e);
ZELK_API zelk::ExprImpl* zelk_varintelem_create(const char* name, zelk_int_in lo, zelk_int_in hi);
// The index i is 64 bits wide, like the result of zelk_varintelem_var_count, while the variable it
// yields is a 32-bit number.
ZELK_API uint32_t zelk_varintelem_var(const zelk::ExprImpl* e, uint64_t i);
ZELK_API uint64_t zelk_varintelem_var_count(const zelk::ExprImpl* e);

// `::name` picks the global C function, because inside zelk the template of the same name hides
// it. It appears only in decltype, which evaluates nothing, so the forwarder itself needs no
// link-time reference to the core. The macro's #name is the symbol text handed to _resolve. As fn
// is a static of a template, each set of argument types gets a pointer of its own: a call with an
// int literal and one with a uint32_t variable resolve separately. If _resolve throws, fn stays
// uninitialized and the next call tries again. decltype(auto) passes the C function's return type
// through unchanged.
#define ZELK_FORWARD(name)                                                   \
  template <class... A>                                                      \
  inline decltype(auto) name(A&&... args) {                                  \
    static const auto fn = ::zelk::detail::_resolve<decltype(&::name)>(#name); \
    return fn(std::forward<A>(args)...);                                     \
  }

namespace zelk {

// The list applies X to each name and does nothing by itself. A name listed here needs a
// declaration at global scope above this point, because the forwarder takes the address type of
// `::name`; without one the header does not compile. A name may stand here only once, since a
// second entry would define the same template twice. The order of entries has no effect. A symbol
// that the loaded core lacks shows up when its forwarder is first called, not when the header is
// included.
#define ZELK_CORE_FUNCTIONS(X)                                                                         \
  X(zelk_expr_eval_map) X(zelk_const_str) X(zelk_var_count)                                                                  \
  X(zelk_auto_var_name) X(zelk_new_var) X(zelk_var_str)                                                \
  X(zelk_term_create_vararray) X(zelk_term_destroy)                                                    \
  X(zelk_expr_attr) X(zelk_expr_binary_to_spin) X(zelk_expr_clone) X(zelk_expr_clone_add_var)          \
  X(zelk_expr_clone_mul_int) X(zelk_expr_clone_sub_int) X(zelk_expr_constant) X(zelk_expr_create)      \
  X(zelk_expr_create_add_raw_terms) X(zelk_expr_create_add_var_int) X(zelk_expr_create_add_var_var)    \
  X(zelk_expr_create_int) X(zelk_expr_create_move_term) X(zelk_expr_create_raw_term)                   \
  X(zelk_expr_create_sub_int_var) X(zelk_expr_create_var) X(zelk_expr_destroy) X(zelk_expr_gcd)        \
  X(zelk_expr_has) X(zelk_expr_iadd_expr) X(zelk_expr_iadd_int) X(zelk_expr_iadd_raw_term) X(zelk_expr_iadd_terms_bulk)             \
  X(zelk_expr_iadd_var) X(zelk_expr_idiv_int) X(zelk_expr_imul_expr) X(zelk_expr_imul_int)             \
  X(zelk_expr_imul_term_direct) X(zelk_expr_imul_var) X(zelk_expr_isub_expr) X(zelk_expr_isub_int)     \
  X(zelk_expr_isub_raw_term) X(zelk_expr_isub_var) X(zelk_expr_max_degree) X(zelk_expr_mul_expr)       \
  X(zelk_expr_neg_sum) X(zelk_expr_negate) X(zelk_expr_pos_sum) X(zelk_expr_reduce) X(zelk_expr_reduce_check) X(zelk_expr_replace) \
  X(zelk_expr_simplify) X(zelk_expr_simplify_as_binary) X(zelk_expr_simplify_as_spin)                  \
  X(zelk_expr_spin_to_binary) X(zelk_expr_sqr) X(zelk_expr_str) X(zelk_expr_term_at_data)              \
  X(zelk_expr_term_count) X(zelk_expr_term_count_degree)                                               \
  X(zelk_between) X(zelk_expr_le_int) X(zelk_expr_ge_int) X(zelk_exprexprelem_create) X(zelk_exprexprelem_get_body) X(zelk_varintelem_coeff)   \
  X(zelk_between_check) X(zelk_expr_le_int_check) X(zelk_expr_ge_int_check) X(zelk_expr_eq_int) X(zelk_expr_eq_int_check) \
  X(zelk_varintelem_create) X(zelk_comp_coeffs_count) X(zelk_comp_coeffs_check) X(zelk_varintelem_decompose) X(zelk_varintelem_max) X(zelk_varintelem_min) \
  X(zelk_varintelem_var) X(zelk_varintelem_var_count)                                                  \
  X(zelk_model_clone) X(zelk_model_coeff_array) X(zelk_model_coeff_at) X(zelk_model_constant) X(zelk_model_create)            \
  X(zelk_model_create_scaled) X(zelk_model_check) X(zelk_model_check_scaled) X(zelk_model_destroy) X(zelk_model_has) X(zelk_model_has_negated_literals) \
  X(zelk_model_max_degree) X(zelk_model_scale) X(zelk_model_term_count) X(zelk_model_term_vars)        \
  X(zelk_model_var) X(zelk_model_var_count)                                                            \
  X(zelk_sol_bits) X(zelk_sol_clone) X(zelk_sol_compute_energy) X(zelk_sol_create)                     \
  X(zelk_sol_create_from_expr) X(zelk_sol_destroy) X(zelk_sol_energy) X(zelk_sol_energy_int)           \
  X(zelk_sol_energy_valid) X(zelk_sol_eval_expr) X(zelk_sol_get) X(zelk_sol_has) X(zelk_sol_model_var) \
  X(zelk_sol_scale) X(zelk_sol_set) X(zelk_sol_set_energy) X(zelk_sol_set_from_sol) X(zelk_sol_set_tts) \
  X(zelk_sol_tts) X(zelk_sol_var_count)                                                                \
  X(zelk_array_expr_get) X(zelk_array_expr_ref) X(zelk_array_expr_set) X(zelk_array_expr_destroy)      \
  X(zelk_array_int_create_data) X(zelk_array_int_destroy)                                              \
  X(zelk_solver_check) X(zelk_molvy_wrapper_create) X(zelk_molvy_wrapper_destroy) X(zelk_molvy_wrapper_search) X(zelk_molvy_wrapper_terminate)              \
  X(zelk_exhaustive_wrapper_create) X(zelk_exhaustive_wrapper_destroy) X(zelk_exhaustive_wrapper_search) X(zelk_exhaustive_wrapper_terminate) \
  X(zelk_quarn_wrapper_create) X(zelk_quarn_wrapper_destroy) X(zelk_quarn_wrapper_hint)                \
  X(zelk_quarn_wrapper_search) X(zelk_quarn_wrapper_set_callback) X(zelk_quarn_wrapper_terminate)      \
  X(zelk_molvy_result_destroy) X(zelk_molvy_result_info_count) X(zelk_molvy_result_info_key)           \
  X(zelk_molvy_result_info_value) X(zelk_molvy_result_to_sol) X(zelk_molvy_result_topk_count)          \
  X(zelk_molvy_result_topk_to_sol)

// The expansion happens inside the namespace, which is what puts the forwarders in zelk: the entry
// zelk_model_var becomes zelk::zelk_model_var, which resolves the text "zelk_model_var" with the
// type of the global function. No semicolons are needed, as each expansion is a complete function
// definition. Arguments are converted to the C parameter types only at the inner call, so a plain
// 0 arrives as an int and cannot stand for a null pointer; pass nullptr instead.
ZELK_CORE_FUNCTIONS(ZELK_FORWARD)

}  // namespace zelk
