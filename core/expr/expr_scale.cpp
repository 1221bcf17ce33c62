// Scaling of an expression in place: multiplication and exact division by an
// integer, negation. Terms are never removed, also when they become 0.
#include <atomic>

#include "expr.hpp"
#include "fatal.hpp"
#include "worker_pool.hpp"

namespace zelk {

namespace {

// Calls f on the head coefficient when the head is present, then on every
// coefficient of the term array through the parallel loop.
template <class F>
void for_each_coeff(ExprImpl& e, F&& f) {
  if (!e.head_empty()) f(e.head.coeff);
  detail::par_for_impl(e.count, e.count, [&](uint64_t i) { f(e.terms[i].coeff); });
}

}  // namespace

void ExprImpl::imul_int(const energy_t& k) {
  constant *= k;
  const coeff_t low(k);
  for_each_coeff(*this, [&](term_coeff_t& c) { c *= low; });
}

void ExprImpl::idiv_int(const energy_t& k) {
  if (k == 0) fatal("Division by zero");
  if (!divide_exact(constant, k)) fatal("Indivisible division in Expr constant");
  // Every term is visited; one that does not divide keeps its coefficient.
  std::atomic<bool> indivisible{false};
  for_each_coeff(*this, [&](term_coeff_t& c) {
    energy_t q(c);
    if (divide_exact(q, k)) {
      c = coeff_t(std::move(q));
    } else {
      indivisible.store(true, std::memory_order_seq_cst);
    }
  });
  if (indivisible.load()) fatal("Indivisible division in Expr term");
}

void ExprImpl::negate() {
  constant = -constant;
  for_each_coeff(*this, [](term_coeff_t& c) { c = -c; });
}

}  // namespace zelk
