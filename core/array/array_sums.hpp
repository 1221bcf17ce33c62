// Sums of array elements into expressions: along one axis (one expression
// per line of the axis), over a raw row-major block given by element kind,
// and over whole arrays or lists of expressions. Sums only append: like
// terms are never merged and every result is a plain expression.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "array.hpp"

namespace zelk {

// Raw element kinds of the block operations (raw axis sums, raw range
// constraints).
enum class RawKind : int32_t { Expr = 0, Var = 1, Term = 2 };
// The kind for a code, or a fatal error naming who for a code outside 0..2;
// the problem form tells that error, or nothing.
RawKind checked_raw_kind(int32_t code, const char* who);
std::optional<std::string> raw_kind_problem(int32_t code, const char* who);

// Expression array of a's axes without `axis`, element o the sum of the line
// through o along the axis, in axis order. A 0-D array or an axis outside
// [0, ndim) is fatal.
template <class T>
ArrayExpr* array_vector_sum(const ArrayImpl<T>& a, int32_t axis, const char* who);

// The same over a raw block: out[o] receives a new expression handle for
// each of the D outputs. Nothing is written to out unless every output was
// built.
void raw_vector_sum(const void* data, int32_t kind, const uint64_t* shape, uint64_t ndim, int32_t axis,
                    ExprImpl** out, const char* who);

// The sum of every element in flat order.
template <class T>
ExprImpl array_total(const ArrayImpl<T>& a);

// The sum of n expressions in order; from 10,000 items on, with two or more
// configured threads, the items are cut into one contiguous range per thread
// and the partial sums are joined in order: the result holds the same
// constant and the same terms in the same order as the serial sum.
ExprImpl expr_list_sum(const ExprImpl* const* items, uint64_t n);

#define ZELK_ARRAY_SUMS_EXTERN(T)                                                     \
  extern template ArrayExpr* array_vector_sum<T>(const ArrayImpl<T>&, int32_t, const char*); \
  extern template ExprImpl array_total<T>(const ArrayImpl<T>&);
ZELK_ARRAY_SUMS_EXTERN(vindex_t)
ZELK_ARRAY_SUMS_EXTERN(coeff_t)
ZELK_ARRAY_SUMS_EXTERN(TermImpl)
ZELK_ARRAY_SUMS_EXTERN(ExprImpl)
#undef ZELK_ARRAY_SUMS_EXTERN

}  // namespace zelk
