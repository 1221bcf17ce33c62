#include "spin.hpp"

#include <algorithm>

#include "simplify.hpp"
#include "simplify_binary.hpp"

namespace zelk {

namespace {

// constant + coeff * l: the factor a literal becomes in a conversion.
ExprImpl linear_factor(long constant, long coeff, vindex_t literal) {
  ExprImpl f{TermImpl(coeff_t(coeff), VarArray(literal))};
  f.constant = constant;
  return f;
}

// Replaces every literal l of every term by the factor (constant + coeff * l)
// and sums the products; c * 2^(D - k) scaling is left to `scale_term`.
template <class ScaleTerm>
ExprImpl expand_literals(const ExprImpl& e, long constant, long coeff, ScaleTerm&& scale_term) {
  ExprImpl r;
  e.for_each_term([&](const TermImpl& term) {
    ExprImpl t;
    t.constant = energy_t(term.coeff);
    const uint32_t k = term.degree();
    for (uint32_t j = 0; j < k; ++j) t = t.mul(linear_factor(constant, coeff, term.vars[j]));
    scale_term(t, k);
    r.iadd_expr(t);
  });
  return r;
}

template <class T>
T power_of_two(uint32_t n) {
  T p(1);
  for (uint32_t i = 0; i < n; ++i) p *= 2;
  return p;
}

template <class Keep>
energy_t signed_sum(const ExprImpl& e, Keep&& keep) {
  const ExprImpl f = expr_simplify_as_binary(e);
  energy_t v = f.constant;
  f.for_each_term([&](const TermImpl& t) {
    if (keep(t.coeff)) v += energy_t(t.coeff);
  });
  return v;
}

}  // namespace

ExprImpl binary_to_spin(const ExprImpl& e) {
  uint32_t D = 0;
  e.for_each_term([&](const TermImpl& t) { D = std::max(D, t.degree()); });
  ExprImpl r = expand_literals(e, 1, 1, [&](ExprImpl& t, uint32_t k) {
    if (D > k) t.imul_int(power_of_two<energy_t>(D - k));
  });
  r.constant += e.constant * power_of_two<energy_t>(D);
  return expr_simplify_as_spin(r);
}

ExprImpl spin_to_binary(const ExprImpl& e) {
  ExprImpl r = expand_literals(e, -1, 2, [](ExprImpl&, uint32_t) {});
  r.constant += e.constant;
  return expr_simplify_as_binary(r);
}

energy_t binary_pos_sum(const ExprImpl& e) {
  return signed_sum(e, [](const term_coeff_t& c) { return c > 0; });
}

energy_t binary_neg_sum(const ExprImpl& e) {
  return signed_sum(e, [](const term_coeff_t& c) { return c < 0; });
}

}  // namespace zelk
