// C functions that return simplified copies of expressions.
#include "simplify.hpp"
#include "simplify_binary.hpp"
#include "zelk/simplify_api.h"

using zelk::ExprImpl;

namespace {

// A simplified copy that keeps an integer variable's tag.
template <ExprImpl (*Simplify)(const ExprImpl&)>
ExprImpl* simplified(const ExprImpl* e) {
  auto* result = new ExprImpl(Simplify(*e));
  result->attr = e->attr >= -1 ? e->attr : -1;
  return result;
}

}  // namespace

ExprImpl* zelk_expr_simplify(const ExprImpl* e) { return simplified<zelk::expr_simplify>(e); }
ExprImpl* zelk_expr_simplify_as_spin(const ExprImpl* e) { return simplified<zelk::expr_simplify_as_spin>(e); }
ExprImpl* zelk_expr_simplify_as_binary(const ExprImpl* e) {
  return simplified<zelk::expr_simplify_as_binary>(e);
}
