// Negation, inversion and squaring of arrays: one operand, a new result.
#include "array_arith_defs.hpp"

namespace zelk {
namespace {

// The negation of one element, as a plain expression.
template <class T>
ExprImpl negated(const T& x) {
  // Starting from an empty expression means that adding a variable, integer or term leaves exactly
  // that element.
  ExprImpl e;
  if constexpr (is_expr_v<T>) {
    e = plain_copy(x);
  } else {
    add_into(e, x);
  }
  // The sign changes on the local copy, so the operand array stays as it was.
  e.negate();
  return e;
}

}  // namespace
}  // namespace zelk

#define ZELK_ARRAY_DEFINE_NEGATE(kind)                                                             \
  zelk::ArrayExpr* zelk_array_##kind##_negate(const ZELK_ARRAY_T(kind) * a) {                     \
    using T = zelk::elem_of_t<ZELK_ARRAY_T(kind)>;                                                 \
    const T* data = a->data;                                                                       \
    return zelk::build_like<zelk::ExprImpl>(*a, [data](uint64_t i) { return zelk::negated(data[i]); }); \
  }
ZELK_ARRAY_KIND_ROWS(ZELK_ARRAY_DEFINE_NEGATE)
#undef ZELK_ARRAY_DEFINE_NEGATE

zelk::ArrayVar* zelk_array_var_invert(const zelk::ArrayVar* a) {
  // Inversion flips the negation bit of each literal, so the result is still a variable array and
  // a second inversion restores the input. It differs from negation: for x = 1, the inverse reads
  // 0 while the negated expression is -1.
  const zelk::vindex_t* data = a->data;
  return zelk::build_like<zelk::vindex_t>(*a, [data](uint64_t i) { return data[i] ^ zelk::kNegBit; });
}

// Each element is multiplied by itself, not by its neighbours, and the result has the shape of the
// operand.
zelk::ArrayExpr* zelk_array_expr_sqr(const zelk::ArrayExpr* a) {
  const zelk::ExprImpl* data = a->data;
  return zelk::build_like<zelk::ExprImpl>(*a, [data](uint64_t i) { return data[i].sqr(); });
}
