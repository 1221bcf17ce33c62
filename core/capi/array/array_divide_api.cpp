// Exact division of term and expression arrays by one integer, in place and
// into a copy. Refusals end the process with the operator's message.
#include <atomic>

#include "array_arith_defs.hpp"

void zelk_array_term_div_eq_int(zelk::ArrayTerm* a, zelk_int_in d) {
  const zelk::energy_t divisor = zelk::energy_from_c(d);
  if (divisor == 0) zelk::fatal("Array<Term> /=: division by zero");
  // Every element is visited; an indivisible one keeps its coefficient and
  // the process ends after the loop. Each coefficient is divided at the
  // divisor's (energy) width and the quotient stored at its own.
  std::atomic<bool> indivisible{false};
  zelk::update_each(*a, [&](zelk::TermImpl& t, uint64_t) {
    zelk::energy_t q(t.coeff);
    if (zelk::divide_exact(q, divisor)) {
      t.coeff = zelk::coeff_t(std::move(q));
    } else {
      indivisible.store(true, std::memory_order_relaxed);
    }
  });
  if (indivisible.load()) zelk::fatal("Array<Term> /=: indivisible coefficient");
}

zelk::ArrayTerm* zelk_array_term_div_int(const zelk::ArrayTerm* a, zelk_int_in d) {
  zelk::ArrayTerm* copy = zelk::array_clone(*a, true);
  zelk_array_term_div_eq_int(copy, d);
  return copy;
}

void zelk_array_expr_div_eq_int(zelk::ArrayExpr* a, zelk_int_in d) {
  const zelk::energy_t divisor = zelk::energy_from_c(d);
  if (divisor == 0) zelk::fatal("Array<Expr> /=: division by zero");
  zelk::update_each(*a, [&divisor](zelk::ExprImpl& e, uint64_t) {
    e.idiv_int(divisor);
    e.attr = -1;
  });
}

zelk::ArrayExpr* zelk_array_expr_div_int(const zelk::ArrayExpr* a, zelk_int_in d) {
  zelk::ArrayExpr* copy = zelk::array_clone(*a, true);
  zelk_array_expr_div_eq_int(copy, d);
  return copy;
}
