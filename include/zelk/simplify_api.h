// Exported C functions that simplify, convert, bound and reduce expressions
// and arrays of expressions. Each returns a new handle owned by the caller;
// the argument is not changed.
#pragma once
#include <stdint.h>

#include "zelk/value_types.h"
#include "zelk/c_types.h"

namespace zelk {
struct ExprImpl;
template <class T>
struct ArrayImpl;
using ArrayExpr = ArrayImpl<ExprImpl>;
}  // namespace zelk

// Simplification. The scalar forms keep an integer variable's tag and give a
// penalty element a newly registered, simplified body.
ZELK_API zelk::ExprImpl* zelk_expr_simplify(const zelk::ExprImpl* e);
ZELK_API zelk::ExprImpl* zelk_expr_simplify_as_spin(const zelk::ExprImpl* e);
ZELK_API zelk::ExprImpl* zelk_expr_simplify_as_binary(const zelk::ExprImpl* e);
ZELK_API zelk::ArrayExpr* zelk_array_expr_simplify(const zelk::ArrayExpr* a);
ZELK_API zelk::ArrayExpr* zelk_array_expr_simplify_as_spin(const zelk::ArrayExpr* a);
ZELK_API zelk::ArrayExpr* zelk_array_expr_simplify_as_binary(const zelk::ArrayExpr* a);

// Binary-spin conversion (to spin: scaled by 2^D, D the highest term degree)
// and the bounds of the binary normal form.
ZELK_API zelk::ExprImpl* zelk_expr_binary_to_spin(const zelk::ExprImpl* e);
ZELK_API zelk::ExprImpl* zelk_expr_spin_to_binary(const zelk::ExprImpl* e);
ZELK_API void zelk_expr_pos_sum(const zelk::ExprImpl* e, zelk_int_out out);
ZELK_API void zelk_expr_neg_sum(const zelk::ExprImpl* e, zelk_int_out out);

// Degree reduction to a quadratic form with auxiliary variables. A
// fixed-width build ends the process ("Degree reduction does not fit this
// build's widths: ...") where the reduced expression would not hold its
// values or coefficients (zelk/reduction_fit.hpp says when); an array is
// reduced element after element and refused at the first such element.
ZELK_API zelk::ExprImpl* zelk_expr_reduce(const zelk::ExprImpl* e);
ZELK_API zelk::ArrayExpr* zelk_array_expr_reduce(const zelk::ArrayExpr* a);
// Why zelk_expr_reduce would end the process on e (the message without its
// "zelk: " prefix), or null when it reduces e.
ZELK_API const char* zelk_expr_reduce_check(const zelk::ExprImpl* e);
