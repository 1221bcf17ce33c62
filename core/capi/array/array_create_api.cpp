// C functions that create arrays of the four kinds: zero-filled, from caller
// data, filled with one constant or literal, and copies.
#include "array_create.hpp"
#include "boundary.hpp"
#include "zelk/array_api.h"

using zelk::ArrayExpr;
using zelk::ArrayInt;
using zelk::ArrayTerm;
using zelk::ArrayVar;
using zelk::ExprImpl;
using zelk::TermImpl;

// Zero-filled creation and whole copies, which every kind has.
#define ZELK_ARRAY_CREATE_AND_CLONE(kind, Array, T)                                   \
  Array* zelk_array_##kind##_create(const uint64_t* shape, uint64_t ndim) {           \
    return zelk::array_create_zero<T>(shape, ndim, __func__);                         \
  }                                                                                   \
  Array* zelk_array_##kind##_clone(const Array* a) { return zelk::array_clone(*a); }

ZELK_ARRAY_CREATE_AND_CLONE(var, ArrayVar, zelk::vindex_t)
ZELK_ARRAY_CREATE_AND_CLONE(int, ArrayInt, zelk::coeff_t)
ZELK_ARRAY_CREATE_AND_CLONE(term, ArrayTerm, TermImpl)
ZELK_ARRAY_CREATE_AND_CLONE(expr, ArrayExpr, ExprImpl)
#undef ZELK_ARRAY_CREATE_AND_CLONE

// The int and expr kinds also have a second name for the zero array and the
// copy of a trailing sub-block.
#define ZELK_ARRAY_ZERO_AND_SUBVIEW(kind, Array, T)                                      \
  Array* zelk_array_##kind##_create_zero(const uint64_t* shape, uint64_t ndim) {         \
    return zelk::array_create_zero<T>(shape, ndim, __func__);                            \
  }                                                                                      \
  Array* zelk_array_##kind##_clone_subview(const Array* a, uint64_t offset, uint64_t k) { \
    return zelk::array_clone_subview(*a, offset, k, __func__);                           \
  }

ZELK_ARRAY_ZERO_AND_SUBVIEW(int, ArrayInt, zelk::coeff_t)
ZELK_ARRAY_ZERO_AND_SUBVIEW(expr, ArrayExpr, ExprImpl)
#undef ZELK_ARRAY_ZERO_AND_SUBVIEW

// Creation from caller data: element i is a copy of item i, for every
// element of the shape (nothing is read for a shape of no elements).
ArrayVar* zelk_array_var_create_data(const uint32_t* data, const uint64_t* shape, uint64_t ndim) {
  return zelk::array_fill(zelk::array_shell<zelk::vindex_t>(shape, ndim, __func__), false,
                          [data](uint64_t i) { return data[i]; });
}

ArrayInt* zelk_array_int_create_data(zelk_coeff_array_in data, const uint64_t* shape, uint64_t ndim) {
  return zelk::array_fill(zelk::array_shell<zelk::coeff_t>(shape, ndim, __func__), false,
                          [data](uint64_t i) { return zelk::coeff_from_c_at(data, i); });
}

ArrayTerm* zelk_array_term_create_data(const TermImpl* const* data, const uint64_t* shape, uint64_t ndim) {
  return zelk::array_fill(zelk::array_shell<TermImpl>(shape, ndim, __func__), false,
                          [data](uint64_t i) -> const TermImpl& { return *data[i]; });
}

ArrayExpr* zelk_array_expr_create_data(const ExprImpl* const* data, const uint64_t* shape, uint64_t ndim) {
  return zelk::array_fill(zelk::array_shell<ExprImpl>(shape, ndim, __func__), false,
                          [data](uint64_t i) -> const ExprImpl& { return *data[i]; });
}

// The two fills build every element through the parallel loop; the value is
// converted once.
ArrayExpr* zelk_array_expr_create_constant_int(const uint64_t* shape, uint64_t ndim, zelk_int_in value) {
  auto a = zelk::array_shell<ExprImpl>(shape, ndim, __func__);
  const zelk::energy_t constant = zelk::energy_from_c(value);
  return zelk::array_fill(std::move(a), true, [&](uint64_t) {
    ExprImpl e;
    e.constant = constant;
    return e;
  });
}

ArrayExpr* zelk_array_expr_create_constant_var(const uint64_t* shape, uint64_t ndim, uint32_t literal) {
  return zelk::array_fill(zelk::array_shell<ExprImpl>(shape, ndim, __func__), true,
                          [literal](uint64_t) { return ExprImpl(literal); });
}
