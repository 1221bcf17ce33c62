// An allocation that fails inside the threads of a sum or a contraction, or
// inside a constraint loop, reaches the caller as std::bad_alloc with
// everything built so far released (the sanitizer build checks for leaks).
// Runs with four configured threads, so the threaded paths are taken.
#include <gtest/gtest.h>

#include <vector>

#include "alloc_fault_hook.hpp"
#include "array_whole/whole_testing.hpp"
#include "einsum.hpp"
#include "worker_pool.hpp"

namespace zelk::test {
namespace {

// Coefficients beyond the inline size of the big integer, so that products
// and copies allocate.
Own<ArrayInt> big_ints(uint64_t n) {
  std::vector<Big> values;
  for (uint64_t i = 0; i < n; ++i) values.push_back((Big(1) << 200) + i);
  return int_array(values, {n});
}

TEST(WholeAllocFaults, ThreadsOfSumsAndContraction) {
  ASSERT_GE(detail::num_threads(), 2u);
  const uint64_t n = 120000;
  Own<ArrayVar> x = var_array({n}, "af");
  Own<ArrayInt> c = big_ints(n);
  const int32_t vi[2] = {0, 1};
  const void* xc[2] = {x.get(), c.get()};
  ASSERT_TRUE(einsum_splits(1, n, detail::num_threads()));
  // Split contraction with its merge, and the per-element path.
  expect_failures_reach_the_caller([&] { zelk_array_expr_destroy(static_cast<ArrayExpr*>(zelk_einsum("i,i->", 2, vi, xc, 1, 0))); },
                                   {0, 5, 300, 9000});
  expect_failures_reach_the_caller([&] { zelk_array_expr_destroy(static_cast<ArrayExpr*>(zelk_einsum("i,i->i", 2, vi, xc, 1, 1))); },
                                   {0, 10, 20000});
  const int32_t ii[2] = {1, 1};
  const void* cc[2] = {c.get(), c.get()};
  expect_failures_reach_the_caller([&] { zelk_array_int_destroy(static_cast<ArrayInt*>(zelk_einsum("i,i->", 2, ii, cc, 0, 0))); },
                                   {0, 7, 2000});
  // Pair by pair: the integer pair into an intermediate, then the last pass
  // split over threads; the intermediate goes with the failure.
  const int32_t iiv[3] = {1, 1, 0};
  const void* ccx[3] = {c.get(), c.get(), x.get()};
  expect_failures_reach_the_caller(
      [&] {
        void* r = einsum("i,i,i->", 3, iiv, ccx, true, 0, EinsumOrder::pairwise);
        zelk_array_expr_destroy(static_cast<ArrayExpr*>(r));
      },
      {0, 4, 3000, 150000});

  // Whole sums on threads of their own, and the raw axis sum.
  std::vector<ExprImpl> es;
  for (uint64_t i = 0; i < n; ++i) {
    ExprImpl e;
    e.constant = energy_t(Big(1) << 300);
    e.iadd_term_move(TermImpl(coeff_t(Big(1) << 300), VarArray(x->data[i])));
    es.push_back(std::move(e));
  }
  Own<ArrayExpr> a = expr_array(es, {n});
  std::vector<const ExprImpl*> handles;
  for (const ExprImpl& e : es) handles.push_back(&e);
  expect_failures_reach_the_caller([&] { zelk_expr_destroy(zelk_array_expr_sum(a.get())); }, {0, 40, 700});
  expect_failures_reach_the_caller([&] { zelk_expr_destroy(zelk_array_sum(handles.data(), n)); }, {1, 900});
  const uint64_t shape[2] = {2, n / 2};
  std::vector<ExprImpl*> out(2, nullptr);
  expect_failures_reach_the_caller([&] { zelk_array_vector_sum(handles.data(), 0, shape, 2, 1, out.data()); },
                                   {0, 1, 2, 600});
  EXPECT_EQ(out[0], nullptr);
}

TEST(WholeAllocFaults, ConstraintLoops) {
  Own<ArrayVar> x = var_array({300}, "ac");
  const Record lo{Big(0)}, hi{(Big(1) << 100)};
  expect_failures_reach_the_caller([&] { zelk_array_expr_destroy(zelk_array_var_between(x.get(), &lo.r, &hi.r)); },
                                   {0, 4, 500});
  const Record one{Big(1) << 90};
  Own<ArrayVar> y = var_array({12000}, "ad");
  expect_failures_reach_the_caller([&] { zelk_array_expr_destroy(zelk_array_var_eq_int(y.get(), &one.r)); },
                                   {0, 11, 5000});
}

}  // namespace
}  // namespace zelk::test
