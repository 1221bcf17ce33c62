// Definitions of the element-wise arithmetic C functions, generated from the
// rows of zelk/array_arith_table.h. A source file defines the rows of one
// first-operand kind: it sets ZELK_ARRAY_ROWS_FOR_<kind> to
// ZELK_ARRAY_DEFINE_BINARY before including this header, so the families
// compile in parallel.
#pragma once
#include "element_rules.hpp"
#include "zelk/array_api.h"

namespace zelk {

namespace ops {
using add = OpAdd;
using sub = OpSub;
using mul = OpMul;
}  // namespace ops

template <class Array>
struct elem_of;
template <class T>
struct elem_of<ArrayImpl<T>> {
  using type = T;
};
template <class Array>
using elem_of_t = typename elem_of<Array>::type;

}  // namespace zelk

// The result kind of a row is checked by the conversion of the returned
// pointer: a row whose rule builds another element type does not compile.
#define ZELK_ARRAY_DEFINE_BINARY(a, op, b, result)                                                             \
  ZELK_ARRAY_T(result) * zelk_array_##a##_##op##_array_##b(const ZELK_ARRAY_T(a) * x, const ZELK_ARRAY_T(b) * y) { \
    return zelk::array_binary<zelk::ops::op>(*x, zelk::ArrayOperand(*y, x->size, __func__));                 \
  }                                                                                                            \
  ZELK_ARRAY_T(result) * zelk_array_##a##_##op##_##b(const ZELK_ARRAY_T(a) * x, ZELK_ARRAY_SCALAR_T(b) s) {     \
    return zelk::array_binary<zelk::ops::op>(*x, zelk::scalar_from_c<zelk::elem_of_t<ZELK_ARRAY_T(b)>>(s));  \
  }

// In place: a scalar term or expression is copied once first, since it may be
// part of the array being changed; an array operand that is the target itself
// is read element by element, each element before its own change.
#define ZELK_ARRAY_DEFINE_INPLACE(a, op, b)                                                              \
  void zelk_array_##a##_##op##_eq_array_##b(ZELK_ARRAY_T(a) * x, const ZELK_ARRAY_T(b) * y) {           \
    zelk::array_binary_eq<zelk::ops::op>(*x, zelk::ArrayOperand(*y, x->size, __func__));                \
  }                                                                                                     \
  void zelk_array_##a##_##op##_eq_##b(ZELK_ARRAY_T(a) * x, ZELK_ARRAY_SCALAR_T(b) s) {                   \
    zelk::array_binary_eq<zelk::ops::op>(*x, zelk::scalar_copy_from_c<zelk::elem_of_t<ZELK_ARRAY_T(b)>>(s)); \
  }

#ifndef ZELK_ARRAY_ROWS_FOR_var
#define ZELK_ARRAY_ROWS_FOR_var(...)
#endif
#ifndef ZELK_ARRAY_ROWS_FOR_int
#define ZELK_ARRAY_ROWS_FOR_int(...)
#endif
#ifndef ZELK_ARRAY_ROWS_FOR_term
#define ZELK_ARRAY_ROWS_FOR_term(...)
#endif
#ifndef ZELK_ARRAY_ROWS_FOR_expr
#define ZELK_ARRAY_ROWS_FOR_expr(...)
#endif
#define ZELK_ARRAY_ROW_BY_KIND(a, op, b, result) ZELK_ARRAY_ROWS_FOR_##a(a, op, b, result)
