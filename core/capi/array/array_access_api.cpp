// C functions that read, write and destroy arrays of the four kinds.
#include "array.hpp"
#include "boundary.hpp"
#include "zelk/array_api.h"

using zelk::ArrayExpr;
using zelk::ArrayInt;
using zelk::ArrayTerm;
using zelk::ArrayVar;
using zelk::ExprImpl;
using zelk::TermImpl;

// The accessors every kind has, stamped once per kind.
#define ZELK_ARRAY_SHARED_ACCESSORS(kind, Array)                                                         \
  void zelk_array_##kind##_destroy(Array* a) { delete a; }                                               \
  uint64_t zelk_array_##kind##_size(const Array* a) { return a->count(); }                              \
  uint64_t zelk_array_##kind##_ndim(const Array* a) { return a->ndim(); }                               \
  const uint64_t* zelk_array_##kind##_shape(const Array* a) { return a->shape.data(); }                 \
  uint64_t zelk_array_##kind##_shape_at(const Array* a, uint64_t k) { return a->extent_at(k, __func__); }

// Each row expands to five functions for one kind. Because __func__ is taken inside the generated
// body, a message from shape_at names that kind's own function. The shape pointer is borrowed from
// the array and must not be used after destroy.
ZELK_ARRAY_SHARED_ACCESSORS(var, ArrayVar)
ZELK_ARRAY_SHARED_ACCESSORS(int, ArrayInt)
ZELK_ARRAY_SHARED_ACCESSORS(term, ArrayTerm)
ZELK_ARRAY_SHARED_ACCESSORS(expr, ArrayExpr)
#undef ZELK_ARRAY_SHARED_ACCESSORS

uint32_t zelk_array_var_get(const ArrayVar* a, uint64_t i) { return a->at(i, __func__); }

// The accessor yields a reference to the element, so the assignment writes into the array itself.
void zelk_array_var_set(ArrayVar* a, uint64_t i, uint32_t v) { a->at(i, __func__) = v; }

// This hands out the array's own elements, not a copy, so later calls of zelk_array_var_set show
// through the pointer.
const uint32_t* zelk_array_var_data(const ArrayVar* a) { return a->data; }

void zelk_array_int_get(const ArrayInt* a, uint64_t i, zelk_int_out out) { zelk::store_c(out, a->at(i, __func__)); }

void zelk_array_int_set(ArrayInt* a, uint64_t i, zelk_int_in v) { a->at(i, __func__) = zelk::coeff_from_c(v); }

// The caller receives a separate heap copy and owns it; later changes to the array do not reach
// it.
TermImpl* zelk_array_term_get(const ArrayTerm* a, uint64_t i) { return new TermImpl(a->at(i, __func__)); }

// The element takes a copy of *t, and t itself stays with the caller.
void zelk_array_term_set(ArrayTerm* a, uint64_t i, const TermImpl* t) { a->at(i, __func__) = *t; }

ExprImpl* zelk_array_expr_get(const ArrayExpr* a, uint64_t i) { return new ExprImpl(a->at(i, __func__)); }

void zelk_array_expr_set(ArrayExpr* a, uint64_t i, const ExprImpl* e) { a->at(i, __func__) = *e; }

// Unlike zelk_array_expr_get, this gives the address of the element inside the array: writes
// through it change the array, and the caller must neither delete it nor keep it after the array
// is destroyed.
ExprImpl* zelk_array_expr_ref(ArrayExpr* a, uint64_t i) { return &a->at(i, __func__); }
