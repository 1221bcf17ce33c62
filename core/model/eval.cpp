/*
 * Computes an expression's value as its constant plus, for each term, the coefficient times the
 * product of its literals. The bit path looks variables up through the model's positions and drops
 * a term at its first 0 literal. The map path multiplies full energy values, and splits large
 * expressions over threads whose partial sums are added at the end.
 */
#include "eval.hpp"

#include <algorithm>

#include "fatal.hpp"
#include "own_threads.hpp"
#include "worker_pool.hpp"

namespace zelk {

namespace {

// 1 when every literal of t is 1 under bits; 0 when one is 0 or names a
// variable the model does not hold.
bool term_value_on_bits(const TermImpl& t, const ModelImpl& m, const uint64_t* bits) {
  const uint32_t d = t.degree();
  for (uint32_t j = 0; j < d; ++j) {
    const vindex_t literal = t.vars[j];
    const int32_t p = m.position_of(literal);
    if (p < 0) return false;
    // Bit 31 of the literal flips the variable's bit: a negated literal over a 1 gives 1 ^ 1 = 0,
    // which makes the product 0.
    if ((bit_at(bits, static_cast<uint32_t>(p)) ^ (literal >> 31)) == 0) return false;
  }
  return true;
}

energy_t eval_term_map(const TermImpl& t, const ValueMap& values) {
  const uint32_t d = t.degree();
  energy_t v(t.coeff);
  for (uint32_t j = 0; j < d; ++j) {
    const vindex_t literal = t.vars[j];
    const auto it = values.find(var_of(literal));
    // The loop does not stop at a zero factor, so a missing variable aborts even where the product
    // is already 0.
    if (it == values.end()) fatal("eval: variable not found in mapping");
    if (literal & kNegBit) {
      // Map values need not be 0 or 1: a negated literal over 3 multiplies by -2.
      v *= energy_t(1) - it->second;
    } else {
      v *= it->second;
    }
  }
  return v;
}

}  // namespace

energy_t expr_value_on_bits(const ExprImpl& e, const ModelImpl& m, const uint64_t* bits) {
  energy_t v = e.constant;
  e.for_each_term([&](const TermImpl& t) {
    if (t.coeff == 0) return;
    if (term_value_on_bits(t, m, bits)) v += energy_t(t.coeff);
  });
  return v;
}

energy_t expr_value_on_map(const ExprImpl& e, const ValueMap& values) {
  const uint64_t N = e.term_count();
  const uint32_t T = detail::num_threads();
  energy_t v = e.constant;
  if (T < 2 || N < detail::kParallelMinSize) {
    for (uint64_t i = 0; i < N; ++i) v += eval_term_map(e.term_at(i), values);
    return v;
  }
  std::vector<energy_t> partial(T);
  detail::run_on_own_threads(N, T, [&](uint32_t worker, uint64_t begin, uint64_t end) {
    energy_t sum{};
    for (uint64_t i = begin; i < end; ++i) sum += eval_term_map(e.term_at(i), values);
    partial[worker] += sum;
  });
  for (const energy_t& p : partial) v += p;
  return v;
}

}  // namespace zelk
