// Exported C functions of the core library over N-dimensional arrays of
// literals (var), integers (int), terms and expressions: storage accessors,
// creation and copies. Shapes are ndim unsigned 64-bit extents (ndim 0: one
// element); indices are flat row-major indices. Every function that returns an
// array returns a new one owned by the caller, released by the _destroy
// function of its kind, which accepts null. Element writes always copy.
//
// Bad shapes (an element count beyond 64 bits), indices, dimensions and
// sub-block bounds are fatal usage errors.
#pragma once
#include <stdint.h>

#include "zelk/value_types.h"
#include "zelk/c_types.h"

namespace zelk {
struct TermImpl;
struct ExprImpl;
template <class T>
struct ArrayImpl;
using ArrayVar = ArrayImpl<vindex_t>;
using ArrayInt = ArrayImpl<coeff_t>;
using ArrayTerm = ArrayImpl<TermImpl>;
using ArrayExpr = ArrayImpl<ExprImpl>;
}  // namespace zelk

// Var arrays: elements are 32-bit literals (bit 31 set for a negated variable).
ZELK_API void zelk_array_var_destroy(zelk::ArrayVar* a);
ZELK_API uint64_t zelk_array_var_size(const zelk::ArrayVar* a);
ZELK_API uint64_t zelk_array_var_ndim(const zelk::ArrayVar* a);
ZELK_API const uint64_t* zelk_array_var_shape(const zelk::ArrayVar* a);
ZELK_API uint64_t zelk_array_var_shape_at(const zelk::ArrayVar* a, uint64_t k);
ZELK_API uint32_t zelk_array_var_get(const zelk::ArrayVar* a, uint64_t i);
ZELK_API void zelk_array_var_set(zelk::ArrayVar* a, uint64_t i, uint32_t v);
ZELK_API const uint32_t* zelk_array_var_data(const zelk::ArrayVar* a);
ZELK_API zelk::ArrayVar* zelk_array_var_create(const uint64_t* shape, uint64_t ndim);
ZELK_API zelk::ArrayVar* zelk_array_var_create_data(const uint32_t* data, const uint64_t* shape, uint64_t ndim);
ZELK_API zelk::ArrayVar* zelk_array_var_clone(const zelk::ArrayVar* a);

// Int arrays: elements are coefficients.
ZELK_API void zelk_array_int_destroy(zelk::ArrayInt* a);
ZELK_API uint64_t zelk_array_int_size(const zelk::ArrayInt* a);
ZELK_API uint64_t zelk_array_int_ndim(const zelk::ArrayInt* a);
ZELK_API const uint64_t* zelk_array_int_shape(const zelk::ArrayInt* a);
ZELK_API uint64_t zelk_array_int_shape_at(const zelk::ArrayInt* a, uint64_t k);
ZELK_API void zelk_array_int_get(const zelk::ArrayInt* a, uint64_t i, zelk_int_out out);
ZELK_API void zelk_array_int_set(zelk::ArrayInt* a, uint64_t i, zelk_int_in v);
ZELK_API zelk::ArrayInt* zelk_array_int_create(const uint64_t* shape, uint64_t ndim);
ZELK_API zelk::ArrayInt* zelk_array_int_create_zero(const uint64_t* shape, uint64_t ndim);
ZELK_API zelk::ArrayInt* zelk_array_int_create_data(zelk_coeff_array_in data, const uint64_t* shape,
                                                    uint64_t ndim);
ZELK_API zelk::ArrayInt* zelk_array_int_clone(const zelk::ArrayInt* a);
ZELK_API zelk::ArrayInt* zelk_array_int_clone_subview(const zelk::ArrayInt* a, uint64_t offset, uint64_t k);

// Term arrays.
ZELK_API void zelk_array_term_destroy(zelk::ArrayTerm* a);
ZELK_API uint64_t zelk_array_term_size(const zelk::ArrayTerm* a);
ZELK_API uint64_t zelk_array_term_ndim(const zelk::ArrayTerm* a);
ZELK_API const uint64_t* zelk_array_term_shape(const zelk::ArrayTerm* a);
ZELK_API uint64_t zelk_array_term_shape_at(const zelk::ArrayTerm* a, uint64_t k);
ZELK_API zelk::TermImpl* zelk_array_term_get(const zelk::ArrayTerm* a, uint64_t i);
ZELK_API void zelk_array_term_set(zelk::ArrayTerm* a, uint64_t i, const zelk::TermImpl* t);
ZELK_API zelk::ArrayTerm* zelk_array_term_create(const uint64_t* shape, uint64_t ndim);
ZELK_API zelk::ArrayTerm* zelk_array_term_create_data(const zelk::TermImpl* const* data, const uint64_t* shape,
                                                      uint64_t ndim);
ZELK_API zelk::ArrayTerm* zelk_array_term_clone(const zelk::ArrayTerm* a);

// Expr arrays (integer-variable and penalty elements are expressions whose
// attr marks them; copies keep it).
ZELK_API void zelk_array_expr_destroy(zelk::ArrayExpr* a);
ZELK_API uint64_t zelk_array_expr_size(const zelk::ArrayExpr* a);
ZELK_API uint64_t zelk_array_expr_ndim(const zelk::ArrayExpr* a);
ZELK_API const uint64_t* zelk_array_expr_shape(const zelk::ArrayExpr* a);
ZELK_API uint64_t zelk_array_expr_shape_at(const zelk::ArrayExpr* a, uint64_t k);
ZELK_API zelk::ExprImpl* zelk_array_expr_get(const zelk::ArrayExpr* a, uint64_t i);
ZELK_API void zelk_array_expr_set(zelk::ArrayExpr* a, uint64_t i, const zelk::ExprImpl* e);
ZELK_API zelk::ExprImpl* zelk_array_expr_ref(zelk::ArrayExpr* a, uint64_t i);
ZELK_API zelk::ArrayExpr* zelk_array_expr_create(const uint64_t* shape, uint64_t ndim);
ZELK_API zelk::ArrayExpr* zelk_array_expr_create_zero(const uint64_t* shape, uint64_t ndim);
ZELK_API zelk::ArrayExpr* zelk_array_expr_create_data(const zelk::ExprImpl* const* data, const uint64_t* shape,
                                                      uint64_t ndim);
ZELK_API zelk::ArrayExpr* zelk_array_expr_create_constant_int(const uint64_t* shape, uint64_t ndim,
                                                              zelk_int_in value);
ZELK_API zelk::ArrayExpr* zelk_array_expr_create_constant_var(const uint64_t* shape, uint64_t ndim,
                                                              uint32_t literal);
ZELK_API zelk::ArrayExpr* zelk_array_expr_clone(const zelk::ArrayExpr* a);
ZELK_API zelk::ArrayExpr* zelk_array_expr_clone_subview(const zelk::ArrayExpr* a, uint64_t offset, uint64_t k);

// Integer variables over [min, max], one per element: element i is
// min + c0 x(i,0) + c1 x(i,1) + ... with the coefficients 1, 2, 4, ... and a
// last one that makes them add up to max - min, over row i of one new
// variable block named name of shape (shape..., number of coefficients).
ZELK_API zelk::ArrayExpr* zelk_array_varint_create_uniform(const char* name, const uint64_t* shape, uint64_t ndim,
                                                           zelk_int_in min, zelk_int_in max);

// ---------------------------------------------------------------------------
// Element-wise arithmetic, negation, squaring, division, named arrays and
// text of arrays.
//
// Element i of a result is built from element i of the first operand and
// element i (same flat index) of the second, or the one scalar; the result
// has the first operand's shape. Nothing is merged or simplified. Every
// expression element built or changed is plain (attr -1). A second array that
// holds fewer elements than the first is a fatal usage error.
// ---------------------------------------------------------------------------
#include "zelk/array_arith_table.h"

#define ZELK_ARRAY_DECLARE_BINARY(a, op, b, result)                                                        \
  ZELK_API ZELK_ARRAY_T(result) * zelk_array_##a##_##op##_array_##b(const ZELK_ARRAY_T(a) * x,           \
                                                                     const ZELK_ARRAY_T(b) * y);         \
  ZELK_API ZELK_ARRAY_T(result) * zelk_array_##a##_##op##_##b(const ZELK_ARRAY_T(a) * x, ZELK_ARRAY_SCALAR_T(b) s);
ZELK_ARRAY_BINARY_ROWS(ZELK_ARRAY_DECLARE_BINARY)
#undef ZELK_ARRAY_DECLARE_BINARY

#define ZELK_ARRAY_DECLARE_INPLACE(a, op, b)                                                                  \
  ZELK_API void zelk_array_##a##_##op##_eq_array_##b(ZELK_ARRAY_T(a) * x, const ZELK_ARRAY_T(b) * y);       \
  ZELK_API void zelk_array_##a##_##op##_eq_##b(ZELK_ARRAY_T(a) * x, ZELK_ARRAY_SCALAR_T(b) s);
ZELK_ARRAY_INPLACE_ROWS(ZELK_ARRAY_DECLARE_INPLACE)
#undef ZELK_ARRAY_DECLARE_INPLACE

// Coefficients of a term array multiplied in place.
ZELK_API void zelk_array_term_mul_eq_int(zelk::ArrayTerm* a, zelk_int_in c);
// Integer division in place, quotients truncated toward zero; a zero divisor
// with a non-empty array throws std::overflow_error and changes nothing.
ZELK_API void zelk_array_int_div_eq_int(zelk::ArrayInt* a, zelk_int_in d);

// Negation (always expressions), inversion of literals (bit 31 toggled) and
// the square of every expression.
#define ZELK_ARRAY_DECLARE_NEGATE(kind) \
  ZELK_API zelk::ArrayExpr* zelk_array_##kind##_negate(const ZELK_ARRAY_T(kind) * a);
ZELK_ARRAY_KIND_ROWS(ZELK_ARRAY_DECLARE_NEGATE)
#undef ZELK_ARRAY_DECLARE_NEGATE
ZELK_API zelk::ArrayVar* zelk_array_var_invert(const zelk::ArrayVar* a);
ZELK_API zelk::ArrayExpr* zelk_array_expr_sqr(const zelk::ArrayExpr* a);

// Exact division of every coefficient (and expression constant); a zero
// divisor or an indivisible value ends the process. The _div_int forms divide
// a copy.
ZELK_API void zelk_array_term_div_eq_int(zelk::ArrayTerm* a, zelk_int_in d);
ZELK_API zelk::ArrayTerm* zelk_array_term_div_int(const zelk::ArrayTerm* a, zelk_int_in d);
ZELK_API void zelk_array_expr_div_eq_int(zelk::ArrayExpr* a, zelk_int_in d);
ZELK_API zelk::ArrayExpr* zelk_array_expr_div_int(const zelk::ArrayExpr* a, zelk_int_in d);

// Arrays of new variables, one block registered under name (an automatic
// name when name is null or empty), element i being the block's variable i.
ZELK_API zelk::ArrayVar* zelk_array_var_create_named(const char* name, const uint64_t* shape, uint64_t ndim);
ZELK_API zelk::ArrayVar* zelk_array_var_create_unnamed(const uint64_t* shape, uint64_t ndim);

// Text of an array: one pair of braces per axis, elements separated by ",";
// "{}" for an array with no axes. The text lives in a thread-local string of
// each function, valid until its next call on the same thread.
#define ZELK_ARRAY_DECLARE_STR(kind) ZELK_API const char* zelk_array_##kind##_str(const ZELK_ARRAY_T(kind) * a);
ZELK_ARRAY_KIND_ROWS(ZELK_ARRAY_DECLARE_STR)
#undef ZELK_ARRAY_DECLARE_STR

// ---------------------------------------------------------------------------
// Whole-array operations and constraints.
//
// Axes are used as given (no counting from the end) and must lie in
// [0, ndim); a bad axis, a 0-D input to an axis sum, view bounds outside the
// source and concatenations of unequal extents are fatal usage errors.
// Raw element blocks carry a kind code: 0 expression handles, 1 literals,
// 2 term records laid out as a term array's elements; any other code is
// fatal. Results are never simplified.
// ---------------------------------------------------------------------------

namespace zelk {
struct SolImpl;
}  // namespace zelk

// Sums of whole arrays and of n expressions, in flat order: new plain
// expressions.
ZELK_API zelk::ExprImpl* zelk_array_var_sum(const zelk::ArrayVar* a);
ZELK_API zelk::ExprImpl* zelk_array_int_sum(const zelk::ArrayInt* a);
ZELK_API zelk::ExprImpl* zelk_array_term_sum(const zelk::ArrayTerm* a);
ZELK_API zelk::ExprImpl* zelk_array_expr_sum(const zelk::ArrayExpr* a);
ZELK_API zelk::ExprImpl* zelk_array_sum(const zelk::ExprImpl* const* handles, uint64_t n);

// Sums along one axis: an expression array of the other axes.
ZELK_API zelk::ArrayExpr* zelk_array_var_vector_sum(const zelk::ArrayVar* a, int32_t axis);
ZELK_API zelk::ArrayExpr* zelk_array_int_vector_sum(const zelk::ArrayInt* a, int32_t axis);
ZELK_API zelk::ArrayExpr* zelk_array_term_vector_sum(const zelk::ArrayTerm* a, int32_t axis);
ZELK_API zelk::ArrayExpr* zelk_array_expr_vector_sum(const zelk::ArrayExpr* a, int32_t axis);
// The same over a raw row-major block; out receives one new expression
// handle per output position.
ZELK_API void zelk_array_vector_sum(const void* data, int32_t kind, const uint64_t* shape, uint64_t ndim,
                                    int32_t axis, zelk::ExprImpl** out);

// Concatenation along an axis and rectangular views (per leading axis k < n:
// start[k]..stop[k]-1 kept, or fixed at start[k] and dropped when
// is_index[k] is non-zero; later axes kept whole).
ZELK_API zelk::ArrayVar* zelk_array_var_concat(const zelk::ArrayVar* a, const zelk::ArrayVar* b, int32_t axis);
ZELK_API zelk::ArrayInt* zelk_array_int_concat(const zelk::ArrayInt* a, const zelk::ArrayInt* b, int32_t axis);
ZELK_API zelk::ArrayTerm* zelk_array_term_concat(const zelk::ArrayTerm* a, const zelk::ArrayTerm* b, int32_t axis);
ZELK_API zelk::ArrayExpr* zelk_array_expr_concat(const zelk::ArrayExpr* a, const zelk::ArrayExpr* b, int32_t axis);
ZELK_API zelk::ArrayVar* zelk_array_var_view(const zelk::ArrayVar* a, const uint64_t* start, const uint64_t* stop,
                                            const uint8_t* is_index, uint64_t n);
ZELK_API zelk::ArrayInt* zelk_array_int_view(const zelk::ArrayInt* a, const uint64_t* start, const uint64_t* stop,
                                            const uint8_t* is_index, uint64_t n);
ZELK_API zelk::ArrayTerm* zelk_array_term_view(const zelk::ArrayTerm* a, const uint64_t* start, const uint64_t* stop,
                                              const uint8_t* is_index, uint64_t n);
ZELK_API zelk::ArrayExpr* zelk_array_expr_view(const zelk::ArrayExpr* a, const uint64_t* start, const uint64_t* stop,
                                              const uint8_t* is_index, uint64_t n);
// Slice i of the first axis; null for a 0-D array.
ZELK_API zelk::ArrayVar* zelk_array_var_subarray(const zelk::ArrayVar* a, uint64_t i);
ZELK_API zelk::ArrayInt* zelk_array_int_subarray(const zelk::ArrayInt* a, uint64_t i);
ZELK_API zelk::ArrayTerm* zelk_array_term_subarray(const zelk::ArrayTerm* a, uint64_t i);
ZELK_API zelk::ArrayExpr* zelk_array_expr_subarray(const zelk::ArrayExpr* a, uint64_t i);

// Conversions: one-hot rows along an axis (negative axis from the end) to
// the position of their single 1 or -1, null for a 0-D array or a bad axis;
// every element clamped to 32 bits into out; a parallel deep copy; a
// solution's values of literals; the terms c[i] * x[i].
ZELK_API zelk::ArrayInt* zelk_array_int_onehot_to_int(const zelk::ArrayInt* a, int32_t axis);
ZELK_API void zelk_array_int_to_ints(const zelk::ArrayInt* a, int32_t* out);
ZELK_API zelk::ArrayExpr* zelk_array_expr_from_expr(const zelk::ArrayExpr* a);
ZELK_API zelk::ArrayInt* zelk_array_int_from_sol(const zelk::SolImpl* s, const zelk::ArrayVar* x);
ZELK_API zelk::ArrayTerm* zelk_array_int_coeffvec_mul_var(const zelk::ArrayInt* c, const zelk::ArrayVar* x);
// Replaces, in place, every literal equal to keys[j] by *values[j] (the later
// pair of a repeated key holds); elements become plain expressions.
ZELK_API void zelk_array_expr_replace(zelk::ArrayExpr* a, const uint32_t* keys, const zelk::ExprImpl* const* values,
                                      uint64_t n);

// Integer-variable elements (kind tag = record index) and penalty elements
// (kind tag = stored body index | bit 31).
ZELK_API zelk::ExprImpl* zelk_varintelem_create(const char* name, zelk_int_in min, zelk_int_in max);
ZELK_API zelk::ExprImpl* zelk_varintelem_create_with_vars(const char* name, zelk_int_in min, zelk_int_in max,
                                                          zelk_coeff_array_in coeffs, const uint32_t* vars,
                                                          uint64_t n);
ZELK_API zelk::ExprImpl* zelk_varintelem_replace_expr(zelk::ExprImpl* e, const zelk::ExprImpl* value);
ZELK_API zelk::ExprImpl* zelk_varintelem_clone(const zelk::ExprImpl* e);
ZELK_API void zelk_varintelem_destroy(zelk::ExprImpl* e);
ZELK_API uint64_t zelk_varintelem_var_count(const zelk::ExprImpl* e);
ZELK_API uint32_t zelk_varintelem_var(const zelk::ExprImpl* e, uint64_t i);
ZELK_API zelk::ExprImpl* zelk_exprexprelem_create(const zelk::ExprImpl* penalty, const zelk::ExprImpl* body);
ZELK_API const zelk::ExprImpl* zelk_exprexprelem_get_body(const zelk::ExprImpl* e);
ZELK_API zelk::ExprImpl* zelk_exprexprelem_clone(const zelk::ExprImpl* e);
ZELK_API void zelk_exprexprelem_destroy(zelk::ExprImpl* e);
ZELK_API zelk::ExprImpl* zelk_array_varint_get_expr(const zelk::ArrayExpr* a, uint64_t i);
ZELK_API zelk::ExprImpl* zelk_array_exprexpr_get_penalty(const zelk::ArrayExpr* a, uint64_t i);

// Range constraints: penalties zero exactly on [l, u]. An empty range given
// by the caller is fatal; an element that cannot reach its range gets a
// positive constant penalty.
ZELK_API zelk::ExprImpl* zelk_between(const zelk::ExprImpl* f, zelk_int_in l, zelk_int_in u);
// One-sided penalties of f <= c and f >= c: the other bound is f's own reach
// (neg_sum, pos_sum); a bound f cannot reach gives the constant penalty of
// its squared distance from the reachable range.
ZELK_API zelk::ExprImpl* zelk_expr_le_int(const zelk::ExprImpl* f, zelk_int_in c);
ZELK_API zelk::ExprImpl* zelk_expr_ge_int(const zelk::ExprImpl* f, zelk_int_in c);
ZELK_API void zelk_array_between(const void* elements, int32_t kind, zelk_int_in l, zelk_int_in u,
                                 zelk::ExprImpl** out, uint64_t n);
ZELK_API zelk::ArrayExpr* zelk_array_int_between(const zelk::ArrayInt* a, zelk_int_in l, zelk_int_in u);
ZELK_API zelk::ArrayExpr* zelk_array_var_between(const zelk::ArrayVar* a, zelk_int_in l, zelk_int_in u);
ZELK_API zelk::ArrayExpr* zelk_array_term_between(const zelk::ArrayTerm* a, zelk_int_in l, zelk_int_in u);
ZELK_API zelk::ArrayExpr* zelk_array_expr_between(const zelk::ArrayExpr* a, zelk_int_in l, zelk_int_in u);
ZELK_API zelk::ArrayExpr* zelk_array_int_ge_int(const zelk::ArrayInt* a, zelk_int_in c);
ZELK_API zelk::ArrayExpr* zelk_array_var_ge_int(const zelk::ArrayVar* a, zelk_int_in c);
ZELK_API zelk::ArrayExpr* zelk_array_term_ge_int(const zelk::ArrayTerm* a, zelk_int_in c);
ZELK_API zelk::ArrayExpr* zelk_array_expr_ge_int(const zelk::ArrayExpr* a, zelk_int_in c);
ZELK_API zelk::ArrayExpr* zelk_array_int_le_int(const zelk::ArrayInt* a, zelk_int_in c);
ZELK_API zelk::ArrayExpr* zelk_array_var_le_int(const zelk::ArrayVar* a, zelk_int_in c);
ZELK_API zelk::ArrayExpr* zelk_array_term_le_int(const zelk::ArrayTerm* a, zelk_int_in c);
ZELK_API zelk::ArrayExpr* zelk_array_expr_le_int(const zelk::ArrayExpr* a, zelk_int_in c);
// Bounds per element from integer arrays of the same shape; a null bound
// array stands for the element's own reach.
ZELK_API zelk::ArrayExpr* zelk_array_int_between_array_int(const zelk::ArrayInt* a, const zelk::ArrayInt* lower,
                                                           const zelk::ArrayInt* upper);
ZELK_API zelk::ArrayExpr* zelk_array_var_between_array_int(const zelk::ArrayVar* a, const zelk::ArrayInt* lower,
                                                           const zelk::ArrayInt* upper);
ZELK_API zelk::ArrayExpr* zelk_array_term_between_array_int(const zelk::ArrayTerm* a, const zelk::ArrayInt* lower,
                                                            const zelk::ArrayInt* upper);
ZELK_API zelk::ArrayExpr* zelk_array_expr_between_array_int(const zelk::ArrayExpr* a, const zelk::ArrayInt* lower,
                                                            const zelk::ArrayInt* upper);
ZELK_API zelk::ArrayExpr* zelk_array_int_ge_array_int(const zelk::ArrayInt* a, const zelk::ArrayInt* lower);
ZELK_API zelk::ArrayExpr* zelk_array_var_ge_array_int(const zelk::ArrayVar* a, const zelk::ArrayInt* lower);
ZELK_API zelk::ArrayExpr* zelk_array_term_ge_array_int(const zelk::ArrayTerm* a, const zelk::ArrayInt* lower);
ZELK_API zelk::ArrayExpr* zelk_array_expr_ge_array_int(const zelk::ArrayExpr* a, const zelk::ArrayInt* lower);
ZELK_API zelk::ArrayExpr* zelk_array_int_le_array_int(const zelk::ArrayInt* a, const zelk::ArrayInt* upper);
ZELK_API zelk::ArrayExpr* zelk_array_var_le_array_int(const zelk::ArrayVar* a, const zelk::ArrayInt* upper);
ZELK_API zelk::ArrayExpr* zelk_array_term_le_array_int(const zelk::ArrayTerm* a, const zelk::ArrayInt* upper);
ZELK_API zelk::ArrayExpr* zelk_array_expr_le_array_int(const zelk::ArrayExpr* a, const zelk::ArrayInt* upper);

// Equality constraints: penalty (a[i] - c)^2 with body a[i]; the array forms
// require equal shapes.
ZELK_API zelk::ArrayExpr* zelk_array_int_eq_int(const zelk::ArrayInt* a, zelk_int_in c);
ZELK_API zelk::ArrayExpr* zelk_array_var_eq_int(const zelk::ArrayVar* a, zelk_int_in c);
ZELK_API zelk::ArrayExpr* zelk_array_term_eq_int(const zelk::ArrayTerm* a, zelk_int_in c);
ZELK_API zelk::ArrayExpr* zelk_array_expr_eq_int(const zelk::ArrayExpr* a, zelk_int_in c);
ZELK_API zelk::ArrayExpr* zelk_array_var_eq_array_int(const zelk::ArrayVar* a, const zelk::ArrayInt* c);
ZELK_API zelk::ArrayExpr* zelk_array_term_eq_array_int(const zelk::ArrayTerm* a, const zelk::ArrayInt* c);
ZELK_API zelk::ArrayExpr* zelk_array_expr_eq_array_int(const zelk::ArrayExpr* a, const zelk::ArrayInt* c);
// The penalty (f - c)^2 of f == c as a plain expression.
ZELK_API zelk::ExprImpl* zelk_expr_eq_int(const zelk::ExprImpl* f, zelk_int_in c);

// What the range and equality functions refuse, asked first: each _check
// function takes the arguments of the function it is named after and returns
// the text of that function's refusal, or null when it would build the
// penalties. Besides empty ranges, shapes and unknown variables, a build
// refuses a penalty it cannot hold exactly: values beyond the energy width,
// coefficients beyond the coefficient width where that is narrower, values
// that are not exact in doubles in the floating-point builds. The text lives
// in thread-local storage until the next check on the same thread.
ZELK_API const char* zelk_between_check(const zelk::ExprImpl* f, zelk_int_in l, zelk_int_in u);
ZELK_API const char* zelk_expr_le_int_check(const zelk::ExprImpl* f, zelk_int_in c);
ZELK_API const char* zelk_expr_ge_int_check(const zelk::ExprImpl* f, zelk_int_in c);
ZELK_API const char* zelk_expr_eq_int_check(const zelk::ExprImpl* f, zelk_int_in c);
ZELK_API const char* zelk_array_between_check(const void* elements, int32_t kind, zelk_int_in l, zelk_int_in u,
                                              uint64_t n);
#define ZELK_DECLARE_RANGE_CHECKS(kind, Array)                                                                      \
  ZELK_API const char* zelk_array_##kind##_between_check(const zelk::Array* a, zelk_int_in l, zelk_int_in u);        \
  ZELK_API const char* zelk_array_##kind##_ge_int_check(const zelk::Array* a, zelk_int_in c);                        \
  ZELK_API const char* zelk_array_##kind##_le_int_check(const zelk::Array* a, zelk_int_in c);                        \
  ZELK_API const char* zelk_array_##kind##_between_array_int_check(const zelk::Array* a, const zelk::ArrayInt* lower, \
                                                                   const zelk::ArrayInt* upper);                     \
  ZELK_API const char* zelk_array_##kind##_ge_array_int_check(const zelk::Array* a, const zelk::ArrayInt* lower);    \
  ZELK_API const char* zelk_array_##kind##_le_array_int_check(const zelk::Array* a, const zelk::ArrayInt* upper);    \
  ZELK_API const char* zelk_array_##kind##_eq_int_check(const zelk::Array* a, zelk_int_in c);
ZELK_DECLARE_RANGE_CHECKS(int, ArrayInt)
ZELK_DECLARE_RANGE_CHECKS(var, ArrayVar)
ZELK_DECLARE_RANGE_CHECKS(term, ArrayTerm)
ZELK_DECLARE_RANGE_CHECKS(expr, ArrayExpr)
#undef ZELK_DECLARE_RANGE_CHECKS
ZELK_API const char* zelk_array_var_eq_array_int_check(const zelk::ArrayVar* a, const zelk::ArrayInt* c);
ZELK_API const char* zelk_array_term_eq_array_int_check(const zelk::ArrayTerm* a, const zelk::ArrayInt* c);
ZELK_API const char* zelk_array_expr_eq_array_int_check(const zelk::ArrayExpr* a, const zelk::ArrayInt* c);

// Tensor contraction: one label group per input (type tags 0 var, 1 int,
// 2 term, 3 expr), "->" and the output labels, or an implicit output of the
// labels that occur once, in byte order. The result is an expression array
// when expr_output is non-zero, else an integer array (all inputs integer
// arrays). out_dim must equal the number of output axes.
ZELK_API void* zelk_einsum(const char* subscript, int32_t n_inputs, const int32_t* tags, const void* const* inputs,
                           int32_t expr_output, uint64_t out_dim);
