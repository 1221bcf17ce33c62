// Random expressions through the C functions against an exact reference:
// sums, differences, products, squares, scaling and simplification must give
// the same value as the reference polynomial on every assignment. The
// coefficients are kept small, so no fixed width wraps, and the degrees
// within the term capacity.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "variant_client.hpp"

using namespace variant_test;

namespace {

constexpr uint32_t kNegBit = 0x80000000u;
constexpr uint32_t kVars = 4;

struct RefTerm {
  __int128 c;
  std::vector<uint32_t> literals;
};
struct RefExpr {
  __int128 constant = 0;
  std::vector<RefTerm> terms;
};

// Value on the assignment `mask` (bit k is variable k of vars); a negated
// literal reads 1 - x.
__int128 value_of(const RefExpr& e, const std::vector<uint32_t>& vars, uint32_t mask) {
  __int128 v = e.constant;
  for (const RefTerm& t : e.terms) {
    __int128 p = t.c;
    for (uint32_t l : t.literals) {
      uint32_t k = 0;
      while (vars[k] != (l & ~kNegBit)) ++k;
      const uint32_t x = (mask >> k) & 1;
      p *= (l & kNegBit) ? 1 - x : x;
    }
    v += p;
  }
  return v;
}

RefExpr random_ref(std::mt19937_64& rng, const std::vector<uint32_t>& vars, uint32_t max_degree) {
  std::uniform_int_distribution<int> coeff(-6, 6), count(0, 5), pick(0, kVars - 1), third(0, 2);
  std::uniform_int_distribution<uint32_t> degree(0, max_degree);
  RefExpr e;
  e.constant = coeff(rng);
  for (int i = count(rng); i > 0; --i) {
    RefTerm t{coeff(rng), {}};
    for (uint32_t d = degree(rng); d > 0; --d) t.literals.push_back(vars[pick(rng)] | (third(rng) == 0 ? kNegBit : 0));
    e.terms.push_back(t);
  }
  return e;
}

ExprPtr to_core(const RefExpr& r) {
  ExprPtr e(zelk_expr_create_int(In(r.constant)));
  for (const RefTerm& t : r.terms) {
    zelk_expr_iadd_raw_term(e.get(), In(t.c), t.literals.data(), static_cast<uint32_t>(t.literals.size()));
  }
  return e;
}

Wide core_value(const zelk::ExprImpl* e, const std::vector<uint32_t>& vars, uint32_t mask) {
  std::vector<std::unique_ptr<In>> values;
  std::vector<zelk_int_in> args;
  for (uint32_t k = 0; k < kVars; ++k) {
    values.push_back(std::make_unique<In>((mask >> k) & 1));
    args.push_back(*values.back());
  }
  Out out;
  zelk_expr_eval_map(e, vars.data(), args.data(), kVars, out);
  return out.value();
}

TEST(Differential, ExpressionArithmeticMatchesTheExactReference) {
  std::vector<uint32_t> vars;
  for (uint32_t k = 0; k < kVars; ++k) vars.push_back(zelk_new_var("d"));
  // Operand degrees such that every product fits the capacity.
  const uint32_t half = kCapacity == 0 ? 3 : kCapacity / 2;
  std::mt19937_64 rng(15);
  for (int round = 0; round < 60; ++round) {
    const RefExpr a = random_ref(rng, vars, half);
    const RefExpr b = random_ref(rng, vars, half);
    const __int128 k = static_cast<int>(rng() % 13) - 6;
    ExprPtr ea = to_core(a), eb = to_core(b);
    ExprPtr sum(zelk_expr_clone_add_expr(ea.get(), eb.get()));
    ExprPtr diff(zelk_expr_clone_sub_expr(ea.get(), eb.get()));
    ExprPtr prod(zelk_expr_mul_expr(ea.get(), eb.get()));
    ExprPtr square(zelk_expr_sqr(ea.get()));
    ExprPtr scaled(zelk_expr_clone_mul_int(ea.get(), In(k)));
    ExprPtr simplified(zelk_expr_simplify_as_binary(prod.get()));
    for (uint32_t mask = 0; mask < (1u << kVars); ++mask) {
      const __int128 va = value_of(a, vars, mask), vb = value_of(b, vars, mask);
      SCOPED_TRACE(::testing::Message() << "round " << round << " mask " << mask);
      EXPECT_TRUE(core_value(sum.get(), vars, mask) == at_energy_width(va + vb));
      EXPECT_TRUE(core_value(diff.get(), vars, mask) == at_energy_width(va - vb));
      EXPECT_TRUE(core_value(prod.get(), vars, mask) == at_energy_width(va * vb));
      EXPECT_TRUE(core_value(square.get(), vars, mask) == at_energy_width(va * va));
      EXPECT_TRUE(core_value(scaled.get(), vars, mask) == at_energy_width(va * k));
      EXPECT_TRUE(core_value(simplified.get(), vars, mask) == at_energy_width(va * vb));
    }
  }
}

}  // namespace
