// C functions that sum, join, view and slice arrays of the four kinds.
#include "array_reshape.hpp"
#include "array_sums.hpp"
#include "zelk/array_api.h"

using zelk::ArrayExpr;
using zelk::ArrayInt;
using zelk::ArrayTerm;
using zelk::ArrayVar;
using zelk::ExprImpl;

// The sum is a new heap expression that the caller must free. Summing along an axis yields an
// expression array for every kind, since a sum of variables or terms is in general neither;
// joining, viewing and taking a subarray keep the kind of the input.
#define ZELK_ARRAY_RESHAPE_FAMILY(kind, Array)                                                              \
  ExprImpl* zelk_array_##kind##_sum(const Array* a) { return new ExprImpl(zelk::array_total(*a)); }          \
  ArrayExpr* zelk_array_##kind##_vector_sum(const Array* a, int32_t axis) {                                 \
    return zelk::array_vector_sum(*a, axis, __func__);                                                       \
  }                                                                                                          \
  Array* zelk_array_##kind##_concat(const Array* a, const Array* b, int32_t axis) {                          \
    return zelk::array_concat(*a, *b, axis, __func__);                                                       \
  }                                                                                                          \
  Array* zelk_array_##kind##_view(const Array* a, const uint64_t* start, const uint64_t* stop,               \
                                  const uint8_t* is_index, uint64_t n) {                                     \
    return zelk::array_view(*a, start, stop, is_index, n, __func__);                                         \
  }                                                                                                          \
  Array* zelk_array_##kind##_subarray(const Array* a, uint64_t i) { return zelk::array_subarray(*a, i, __func__); }

ZELK_ARRAY_RESHAPE_FAMILY(var, ArrayVar)
ZELK_ARRAY_RESHAPE_FAMILY(int, ArrayInt)
ZELK_ARRAY_RESHAPE_FAMILY(term, ArrayTerm)
ZELK_ARRAY_RESHAPE_FAMILY(expr, ArrayExpr)
#undef ZELK_ARRAY_RESHAPE_FAMILY

ExprImpl* zelk_array_sum(const ExprImpl* const* handles, uint64_t n) {
  // The handles are read through const pointers, and the total becomes a new heap expression that
  // belongs to the caller.
  return new ExprImpl(zelk::expr_list_sum(handles, n));
}

// Works on raw element data instead of an array object. The void pointer carries no type, so kind
// must match what data really points to, and shape and ndim must describe its layout. Results are
// delivered through out rather than as a returned array, so the caller has to supply that storage.
void zelk_array_vector_sum(const void* data, int32_t kind, const uint64_t* shape, uint64_t ndim, int32_t axis,
                           ExprImpl** out) {
  zelk::raw_vector_sum(data, kind, shape, ndim, axis, out, __func__);
}
