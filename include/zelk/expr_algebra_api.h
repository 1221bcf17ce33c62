// Exported C functions of the core library for the multiplicative algebra of
// expressions (products, scaling, division, negation, squares), bulk term
// construction, substitution and coefficient queries. Integers cross as
// zelk_int_in / zelk_int_out, arrays of coefficients as zelk_coeff_array_in /
// zelk_coeff_array_out (see c_types.h). Every function that changes an
// expression first resets its kind tag to plain.
#pragma once
#include <stdint.h>

#include "zelk/c_types.h"

namespace zelk {
struct ExprImpl;
}  // namespace zelk

// Products, scaling, negation, squares.
ZELK_API zelk::ExprImpl* zelk_expr_mul_expr(const zelk::ExprImpl* a, const zelk::ExprImpl* b);
ZELK_API void zelk_expr_imul_expr(zelk::ExprImpl* e, const zelk::ExprImpl* b);
ZELK_API void zelk_expr_imul_int(zelk::ExprImpl* e, zelk_int_in k);
ZELK_API zelk::ExprImpl* zelk_expr_clone_mul_int(const zelk::ExprImpl* e, zelk_int_in k);
ZELK_API void zelk_expr_idiv_int(zelk::ExprImpl* e, zelk_int_in k);
ZELK_API void zelk_expr_imul_term_direct(zelk::ExprImpl* e, zelk_int_in c, zelk::VarBase2 base, const uint32_t* tail);
ZELK_API void zelk_expr_imul_var(zelk::ExprImpl* e, uint32_t x);
ZELK_API void zelk_expr_negate(zelk::ExprImpl* e);
ZELK_API zelk::ExprImpl* zelk_expr_sqr(const zelk::ExprImpl* e);

// Bulk terms: term j has coefficient coeffs[j] and the next degrees[j]
// literals of the flat literal array.
ZELK_API void zelk_expr_iadd_terms_bulk(zelk::ExprImpl* e, zelk_int_in constant, uint64_t n,
                                        zelk_coeff_array_in coeffs, const uint32_t* degrees,
                                        const uint32_t* literals);
ZELK_API zelk::ExprImpl* zelk_expr_create_from_bulk(zelk_int_in constant, uint64_t n, zelk_coeff_array_in coeffs,
                                                    const uint32_t* degrees, const uint32_t* literals);

// Substitution: a new expression with every literal equal to keys[i] replaced
// by values[i] (the later pair wins for a repeated key). A key matches its
// own 32 bits only: a key x leaves ~x in place.
ZELK_API zelk::ExprImpl* zelk_expr_replace(const zelk::ExprImpl* e, const uint32_t* keys,
                                           const zelk::ExprImpl* const* values, uint64_t n);

// Coefficient queries. The gcd of |constant| and every |coefficient|, never
// negative; in a fixed-width build a gcd of 2^(w-1) (w the energy width:
// every value 0 or the most negative one) has no positive w-bit form and is
// written as 2^(w-2).
ZELK_API void zelk_expr_gcd(const zelk::ExprImpl* e, zelk_int_out out);
// The encoding coefficients of an integer variable over [min, max], as
// zelk_varintelem_create makes them; the count is -1 for a range the build
// refuses, and zelk_comp_coeffs_check returns the reason (null when none;
// thread-local text until its next call on the thread).
ZELK_API int64_t zelk_comp_coeffs_count(zelk_int_in min, zelk_int_in max);
ZELK_API void zelk_comp_coeffs(zelk_int_in min, zelk_int_in max, zelk_coeff_array_out out);
ZELK_API const char* zelk_comp_coeffs_check(zelk_int_in min, zelk_int_in max);
ZELK_API const char* zelk_expr_solver_type(const zelk::ExprImpl* e);
