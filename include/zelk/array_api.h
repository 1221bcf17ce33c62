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
