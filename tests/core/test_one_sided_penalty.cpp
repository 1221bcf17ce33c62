// One-sided range penalties of a single expression: the other bound is the
// expression's own reach; a bound it cannot reach gives the constant penalty
// of the squared distance, as the array comparisons do.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "algebra_test_util.hpp"
#include "poly_testing.hpp"
#include "range_penalty.hpp"
#include "zelk/array_api.h"
#include "zelk/core_api.h"

namespace zelk {
namespace {

struct ExprDeleter {
  void operator()(ExprImpl* e) const { zelk_expr_destroy(e); }
};
using Owned = std::unique_ptr<ExprImpl, ExprDeleter>;

// The least value of a penalty over its auxiliary variables (those not in
// vars), with vars set by mask.
energy_t min_over_aux(const ExprImpl& p, const std::vector<vindex_t>& vars, uint64_t mask) {
  std::vector<vindex_t> all = vars;
  p.for_each_term([&](const TermImpl& t) {
    for (uint32_t j = 0; j < t.degree(); ++j)
      if (std::find(all.begin(), all.end(), var_of(t.vars[j])) == all.end()) all.push_back(var_of(t.vars[j]));
  });
  const uint64_t aux = all.size() - vars.size();
  energy_t best = 0;
  for (uint64_t a = 0; a < (uint64_t{1} << aux); ++a) {
    const energy_t v = testing::binary_value(p, all, mask | (a << vars.size()));
    if (a == 0 || v < best) best = v;
  }
  return best;
}

TEST(OneSidedPenalty, UnreachableBoundsGiveTheSquaredDistance) {
  const std::vector<vindex_t> v = testing::fresh_vars(2);
  const ExprImpl f = testing::make_expr(0, {testing::make_term(1, {v[0]}), testing::make_term(1, {v[1]})});  // 0..2
  struct Case {
    bool upper;
    long bound;
    long constant;
  };
  for (const Case& c : {Case{true, -1, 1}, Case{true, -4, 16}, Case{false, 5, 9}, Case{false, 3, 1}}) {
    SCOPED_TRACE(std::to_string(c.bound));
    const test::Big bound{coeff_t(c.bound)};
    Owned p(c.upper ? zelk_expr_le_int(&f, &bound.r) : zelk_expr_ge_int(&f, &bound.r));
    EXPECT_EQ(p->term_count(), 0u);
    EXPECT_EQ(p->constant, energy_t(c.constant));
  }
}

TEST(OneSidedPenalty, ReachableBoundsAreTheRangeFromTheReach) {
  const std::vector<vindex_t> v = testing::fresh_vars(3);
  const ExprImpl f = testing::make_expr(
      1, {testing::make_term(2, {v[0]}), testing::make_term(-3, {v[1]}), testing::make_term(1, {v[2]})});  // -2..4
  for (long bound : {-2, -1, 0, 3, 4}) {
    SCOPED_TRACE(bound);
    const test::Big b{coeff_t(bound)};
    Owned le(zelk_expr_le_int(&f, &b.r)), ge(zelk_expr_ge_int(&f, &b.r));
    // Zero is reachable exactly on the assignments that meet the bound.
    for (uint64_t mask = 0; mask < 8; ++mask) {
      const energy_t value = testing::binary_value(f, v, mask);
      EXPECT_EQ(min_over_aux(*le, v, mask) == 0, value <= bound) << mask;
      EXPECT_EQ(min_over_aux(*ge, v, mask) == 0, value >= bound) << mask;
    }
  }
}

}  // namespace
}  // namespace zelk
