// One element of any array kind read as an expression, for the operations
// that treat every kind alike (sums along an axis, constraints).
#pragma once
#include "array_frame.hpp"
#include "expr.hpp"

namespace zelk {

// A literal x is 0 + 1*x (its term in the head slot), an integer a
// constant, a term the expression of that one term, an expression a deep
// copy that keeps its attr.
template <class T>
ExprImpl element_as_expr(const T& x) {
  if constexpr (is_int_v<T>) {
    ExprImpl e;
    e.constant = energy_t(x);
    return e;
  } else {
    return ExprImpl(x);
  }
}

}  // namespace zelk
