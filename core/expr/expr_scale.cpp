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

void ExprImpl::imul_int(const coeff_t& k) {
  constant *= energy_t(k);
  for_each_coeff(*this, [&](coeff_t& c) { c *= k; });
}

void ExprImpl::idiv_int(const coeff_t& k) {
  if (k == 0) fatal("Division by zero");
  const energy_t divisor(k);
  energy_t quotient = constant / divisor;
  if (quotient * divisor != constant) fatal("Indivisible division in Expr constant");
  constant = std::move(quotient);
  // Every term is visited; one that does not divide keeps its coefficient.
  std::atomic<bool> indivisible{false};
  for_each_coeff(*this, [&](coeff_t& c) {
    coeff_t q = c / k;
    if (q * k == c) {
      c = std::move(q);
    } else {
      indivisible.store(true, std::memory_order_relaxed);
    }
  });
  if (indivisible.load()) fatal("Indivisible division in Expr term");
}

void ExprImpl::negate() {
  constant = -constant;
  for_each_coeff(*this, [](coeff_t& c) { c = -c; });
}

}  // namespace zelk
