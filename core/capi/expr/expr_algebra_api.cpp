// C functions over the products, scaling, negation and squares of expressions.
#include "boundary.hpp"
#include "expr.hpp"
#include "zelk/expr_algebra_api.h"

using zelk::ExprImpl;
using zelk::TermImpl;

ExprImpl* zelk_expr_mul_expr(const ExprImpl* a, const ExprImpl* b) { return new ExprImpl(a->mul(*b)); }

void zelk_expr_imul_expr(ExprImpl* e, const ExprImpl* b) {
  e->attr = -1;
  // Built apart first: b may be e, and e stays as it was if the product fails.
  ExprImpl product = e->mul(*b);
  *e = std::move(product);
}

void zelk_expr_imul_int(ExprImpl* e, zelk_int_in k) {
  e->attr = -1;
  e->imul_int(zelk::energy_from_c(k));
}

ExprImpl* zelk_expr_clone_mul_int(const ExprImpl* e, zelk_int_in k) {
  auto* copy = new ExprImpl(*e);
  copy->attr = -1;
  copy->imul_int(zelk::energy_from_c(k));
  return copy;
}

void zelk_expr_idiv_int(ExprImpl* e, zelk_int_in k) {
  e->attr = -1;
  e->idiv_int(zelk::energy_from_c(k));
}

void zelk_expr_imul_term_direct(ExprImpl* e, zelk_int_in c, zelk::VarBase2 base, const uint32_t* tail) {
  e->attr = -1;
  const TermImpl t(zelk::term_coeff_from_c(c), zelk::VarArray::from_raw_copy(base, tail));
  ExprImpl product = e->mul_term(t);
  *e = std::move(product);
}

void zelk_expr_imul_var(ExprImpl* e, uint32_t x) {
  e->attr = -1;
  ExprImpl product = e->mul_var(x);
  *e = std::move(product);
}

void zelk_expr_negate(ExprImpl* e) {
  e->attr = -1;
  e->negate();
}

ExprImpl* zelk_expr_sqr(const ExprImpl* e) { return new ExprImpl(e->sqr()); }
