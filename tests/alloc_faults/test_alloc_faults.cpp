// An allocation that fails while a product, square or substitution builds its
// result, on the calling thread, in the pool's loop or on the operation's own
// threads: std::bad_alloc reaches the caller, the operands are unchanged, and
// nothing leaks (the sanitizer build checks leaks and frees).
#include <gtest/gtest.h>

#include <vector>

#include "alloc_fault_hook.hpp"
#include "core/algebra_test_util.hpp"
#include "expr_substitute.hpp"
#include "worker_pool.hpp"
#include "zelk/expr_algebra_api.h"

namespace zelk {
namespace {

using test::expect_failures_reach_the_caller;

// Coefficients beyond the inline size of the big integer, so that every
// coefficient product allocates.
ExprImpl big_expr(uint64_t n, vindex_t base) {
  ExprImpl e = test::numbered_expr(n, 0, base);
  const coeff_t scale = coeff_t(1) << 200;
  e.constant = energy_t(scale) + 1;
  for (uint64_t i = 0; i < e.term_count(); ++i) e.term_at(i).coeff *= scale;
  return e;
}

TEST(AllocFaults, ProductsAndSquaresPassTheFailureOn) {
  const ExprImpl a = big_expr(120, 0), b = big_expr(130, 500);  // 15,600 pairs: own threads
  const ExprImpl a_copy = a, b_copy = b;
  expect_failures_reach_the_caller([&] { a.mul(b); }, {0, 50, 200, 5'000, 15'000});
  const ExprImpl s = big_expr(200, 0);  // 200 * 199 > 19,999: rows on own threads
  expect_failures_reach_the_caller([&] { s.sqr(); }, {0, 100, 10'000});
  const ExprImpl long_expr = big_expr(12'000, 0);  // the pool loop
  const TermImpl t = test::make_term(coeff_t(1) << 300, {7, 8, 9});
  expect_failures_reach_the_caller([&] { long_expr.mul_term(t); }, {10, 6'000});
  test::expect_same_terms(a, a_copy);
  test::expect_same_terms(b, b_copy);

  // An in-place product leaves its target as it was.
  ExprImpl target = a;
  expect_failures_reach_the_caller([&] { zelk_expr_imul_expr(&target, &b); }, {3'000});
  test::expect_same_terms(target, a_copy);
}

TEST(AllocFaults, SubstitutionPassesTheFailureOnFromItsThreads) {
  const ExprImpl e = big_expr(12'000, 0);
  const ExprImpl y1 = big_expr(3, 900);
  const vindex_t keys[] = {1, 2};
  const ExprImpl* values[] = {&y1, &y1};
  const ReplaceMap map = make_replace_map(keys, values, 2);
  expect_failures_reach_the_caller([&] { replace_expr(e, map, 4); }, {0, 1'000, 20'000});
  expect_failures_reach_the_caller([&] { replace_expr(e, map, 1); }, {1'000});
  // With no failure the result is complete.
  const ExprImpl done = replace_expr(e, map, 4);
  EXPECT_GT(done.term_count(), e.term_count());
}

}  // namespace
}  // namespace zelk
