// An allocation that fails while an array is built, element by element on the
// calling thread or in the pool's loop: std::bad_alloc reaches the caller,
// the source is unchanged and nothing leaks (the sanitizer build checks).
#include <gtest/gtest.h>

#include <vector>

#include "alloc_fault_hook.hpp"
#include "array_create.hpp"
#include "core/array_test_kinds.hpp"
#include "penalty_element.hpp"
#include "zelk/array_api.h"

namespace zelk::test {
namespace {

// Coefficients beyond the inline size of the big integer, so that every copy
// allocates.
ArrayExpr* big_expr_array(uint64_t n) {
  const uint64_t shape[] = {n};
  ArrayExpr* a = zelk_array_expr_create(shape, 1);
  for (uint64_t i = 0; i < n; ++i) {
    ExprImpl& e = a->data[i];
    // Adding i gives each element its own constant, so a later check also notices elements that
    // were swapped or overwritten by a neighbour's value.
    e.constant = energy_t(Big(1) << 300) + i;
    e.iadd_term_move(TermImpl(coeff_t(Big(1) << 200), VarArray(vindex_t(i))));
    e.iadd_term_move(TermImpl(coeff_t(-(Big(1) << 250)), VarArray(vindex_t(i + 1))));
  }
  return a;
}

// Compares the constants and term counts only, not the coefficients. A failed ASSERT leaves this
// helper, not the test that called it.
void expect_unchanged(const ArrayExpr* a) {
  for (uint64_t i = 0; i < a->size; ++i) {
    ASSERT_EQ(Big(a->data[i].constant), (Big(1) << 300) + i);
    ASSERT_EQ(a->data[i].term_count(), 2u);
  }
}

TEST(ArrayAllocFaults, CopiesPassTheFailureOn) {
  ArrayExpr* small = big_expr_array(50);
  // The number is how many allocations succeed first, so 0 fails the very first one. Each element
  // copies three big values, so 50 elements need at least 150 allocations and 140 still falls
  // inside the copy. The destroy runs only if the clone succeeds, so such a try does not leak.
  expect_failures_reach_the_caller([&] { zelk_array_expr_destroy(zelk_array_expr_clone(small)); }, {0, 3, 40, 140});
  expect_failures_reach_the_caller([&] { zelk_array_expr_destroy(zelk_array_expr_clone_subview(small, 10, 0)); },
                                   {0, 2});
  // The handles are gathered outside the operation, so growing this vector uses up none of the
  // counted allocations.
  std::vector<const ExprImpl*> handles;
  for (uint64_t i = 0; i < small->size; ++i) handles.push_back(small->data + i);
  const uint64_t shape[] = {5, 10};
  expect_failures_reach_the_caller(
      [&] { zelk_array_expr_destroy(zelk_array_expr_create_data(handles.data(), shape, 2)); }, {2, 77});
  expect_unchanged(small);

  ArrayExpr* large = big_expr_array(20000);  // the pool's loop
  // 20000 elements with three big values each make at least 60,000 allocations, which puts 50,000
  // late in the loop.
  expect_failures_reach_the_caller([&] { zelk_array_expr_destroy(array_clone(*large, true)); }, {0, 9'000, 50'000});
  expect_unchanged(large);
  zelk_array_expr_destroy(small);
  zelk_array_expr_destroy(large);
}

TEST(ArrayAllocFaults, ConstantFillAndIntDataPassTheFailureOn) {
  const Record big(Big(1) << 500);
  const uint64_t shape[] = {20000};
  expect_failures_reach_the_caller(
      [&] { zelk_array_expr_destroy(zelk_array_expr_create_constant_int(shape, 1, &big.r)); }, {5, 12'000});
  // The 30 records are plain copies that share the limbs of big, which must outlive the call.
  std::vector<abi_bigint> records(30, big.r);
  const uint64_t int_shape[] = {30};
  expect_failures_reach_the_caller([&] { zelk_array_int_destroy(zelk_array_int_create_data(records.data(), int_shape, 1)); },
                                   {4, 20});
}

TEST(ArrayAllocFaults, PenaltyElementKeepsItsArgumentsWhenTheBodyCannotBeStored) {
  ArrayExpr slots;
  // The slot is reserved before the failure is armed, so allocation 0 falls within
  // make_exprexpr_elem.
  slots.reserve(1);
  ExprImpl penalty(vindex_t(3));
  ExprImpl body(vindex_t(4));
  expect_failures_reach_the_caller([&] { make_exprexpr_elem(slots.data, std::move(penalty), std::move(body)); },
                                   {0});
  // std::move is only a cast, so both arguments must still hold their single term, a zero constant
  // and the plain mark -1.
  EXPECT_EQ(expr_value(penalty), (ExprValue{0, {TermValue{1, {3}}}, -1}));
  EXPECT_EQ(expr_value(body), (ExprValue{0, {TermValue{1, {4}}}, -1}));
}

}  // namespace
}  // namespace zelk::test
