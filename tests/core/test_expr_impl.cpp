// ExprImpl internals: the head slot, growth of the term array, copies and
// moves, the parallel copy of large expressions and exception safety of
// presized construction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "construct_slots.hpp"
#include "expr.hpp"
#include "presized_terms.hpp"

namespace {

using zelk::coeff_t;
using zelk::ExprImpl;
using zelk::TermImpl;
using zelk::VarArray;

TermImpl term(long c, std::initializer_list<uint32_t> literals) {
  TermImpl t{coeff_t(c)};
  for (uint32_t x : literals) t.vars.add(x);
  return t;
}

// Term i of the large test expressions: degrees 0 to 5 (tails from degree 3),
// small and multi-limb coefficients.
TermImpl sample_term(uint64_t i) {
  TermImpl t{coeff_t(static_cast<long>(i % 97) - 48)};
  if (i % 5 == 0) t.coeff <<= 100;
  for (uint64_t k = 0; k < i % 6; ++k) t.vars.add(static_cast<uint32_t>((i * 7 + k) % 1000));
  return t;
}

ExprImpl sample_expr(uint64_t terms) {
  ExprImpl e;
  e.constant = 12345;
  for (uint64_t i = 0; i < terms; ++i) {
    TermImpl t = sample_term(i);
    if (i == 0) t.coeff = 1;  // a non-zero head
    e.iadd_term_move(std::move(t));
  }
  return e;
}

void expect_same_terms(const ExprImpl& a, const ExprImpl& b) {
  ASSERT_EQ(a.term_count(), b.term_count());
  EXPECT_EQ(a.constant, b.constant);
  for (uint64_t i = 0; i < a.term_count(); ++i) {
    const TermImpl& s = a.term_at(i);
    const TermImpl& t = b.term_at(i);
    if (s.coeff != t.coeff || !(s.vars == t.vars)) {
      ADD_FAILURE() << "term " << i << " differs";
      return;
    }
  }
}

TEST(ExprImpl, TermsFillTheEmptyHeadFirst) {
  ExprImpl e;
  e.iadd_term(term(0, {1}));
  EXPECT_EQ(e.term_count(), 0u);  // the zero term sits in the empty head
  e.iadd_term(term(3, {1}));
  EXPECT_EQ(e.term_count(), 1u);
  EXPECT_EQ(e.capacity, 0u);
  EXPECT_EQ(e.terms, nullptr);
  e.iadd_term(term(0, {1}));  // the head is full: a zero array term counts
  EXPECT_EQ(e.term_count(), 2u);
  EXPECT_EQ(e.count, 1u);
}

TEST(ExprImpl, TermArrayGrowsToFourThenDoubles) {
  ExprImpl e(uint32_t{1});
  const uint64_t expected_capacity[] = {4, 4, 4, 4, 8, 8, 8, 8, 16};
  for (uint64_t capacity : expected_capacity) {
    e.iadd_var(2);
    EXPECT_EQ(e.capacity, capacity);
  }
  EXPECT_EQ(e.term_count(), 10u);
}

TEST(ExprImpl, AddingAnExpressionWithAnEmptyHeadAppendsToTheArray) {
  ExprImpl b;
  b.iadd_term(term(5, {9}));
  b.iadd_term(term(2, {1}));
  b.iadd_term(term(3, {2}));
  b.head.coeff = 0;  // as a producing operation may leave it
  ExprImpl e;
  e.iadd_expr(b);
  EXPECT_TRUE(e.head_empty());
  ASSERT_EQ(e.count, 2u);
  EXPECT_EQ(e.terms[0].coeff, 2);
  EXPECT_EQ(e.terms[1].coeff, 3);
  EXPECT_EQ(e.terms[1].vars[0], 2u);
}

TEST(ExprImpl, AddingAnExpressionReallocatesOnceToTheExactSum) {
  ExprImpl e(uint32_t{1});
  for (int i = 0; i < 3; ++i) e.iadd_var(2);  // capacity 4, count 3
  const ExprImpl b = sample_expr(11);         // head and 10 array terms
  e.iadd_expr(b);
  EXPECT_EQ(e.count, 14u);
  EXPECT_EQ(e.capacity, 14u);
  EXPECT_EQ(e.constant, 12345);
}

TEST(ExprImpl, CopiesAreExactlySizedAndKeepTheKindTag) {
  ExprImpl e = sample_expr(6);  // array: capacity 8, count 5
  ASSERT_EQ(e.capacity, 8u);
  e.attr = 3;
  const ExprImpl copy(e);
  EXPECT_EQ(copy.capacity, 5u);
  EXPECT_EQ(copy.attr, 3);
  expect_same_terms(copy, e);

  // Assignment keeps a large enough array and replaces a small one.
  ExprImpl big = sample_expr(40);
  const uint64_t big_capacity = big.capacity;
  big = e;
  EXPECT_EQ(big.capacity, big_capacity);
  EXPECT_EQ(big.attr, 3);
  expect_same_terms(big, e);
  ExprImpl small(uint32_t{4});
  small = big;
  EXPECT_EQ(small.capacity, 5u);
  expect_same_terms(small, e);
  small = small;  // self-assignment leaves it alone
  expect_same_terms(small, e);
}

TEST(ExprImpl, MovesTakeEverythingAndLeaveAnEmptyPlainSource) {
  ExprImpl e = sample_expr(20);
  e.attr = 5;
  const ExprImpl reference(e);
  ExprImpl moved(std::move(e));
  EXPECT_EQ(moved.attr, 5);
  expect_same_terms(moved, reference);
  EXPECT_EQ(e.terms, nullptr);
  EXPECT_EQ(e.count, 0u);
  EXPECT_EQ(e.capacity, 0u);
  EXPECT_EQ(e.head.vars.degree(), 0u);
  EXPECT_EQ(e.attr, -1);

  ExprImpl assigned = sample_expr(3);
  assigned = std::move(moved);
  EXPECT_EQ(assigned.attr, 5);
  expect_same_terms(assigned, reference);
  EXPECT_EQ(moved.terms, nullptr);
  EXPECT_EQ(moved.attr, -1);
}

// Array counts on both sides of the parallel threshold (10,000): the copy is
// made serially below it and in parallel from it on; both must match.
TEST(ExprImpl, CopiesAroundTheParallelThresholdAreIdentical) {
  for (uint64_t n : {9999u, 10000u, 10001u, 10002u, 65537u}) {
    SCOPED_TRACE(n);
    ExprImpl e = sample_expr(n);
    e.attr = 2;
    const ExprImpl copy(e);
    EXPECT_EQ(copy.attr, 2);
    EXPECT_EQ(copy.capacity, copy.count);
    expect_same_terms(copy, e);
    const ExprImpl copy_of_copy(copy);
    expect_same_terms(copy_of_copy, e);
  }
}

// A result presized to n terms, term i = make(i), built in one parallel stage.
template <class Make>
ExprImpl presized_result(uint64_t n, Make&& make) {
  zelk::PresizedTerms out(n);
  out.fill(0, n, make);
  return std::move(out).finish(zelk::energy_t(0));
}

TEST(ExprImpl, PresizedResultsHoldEveryPosition) {
  for (uint64_t n : {1u, 2u, 500u, 30000u}) {
    const ExprImpl e = presized_result(n, [](uint64_t i) { return sample_term(i); });
    ASSERT_EQ(e.term_count(), n);  // sample_term(0) is non-zero: it is the head
    EXPECT_EQ(e.count, n - 1);
    for (uint64_t i = 0; i < n; ++i) {
      const TermImpl expected = sample_term(i);
      if (e.term_at(i).coeff != expected.coeff || !(e.term_at(i).vars == expected.vars)) {
        ADD_FAILURE() << "term " << i << " differs";
        break;
      }
    }
  }
}

// Builds term i unless i is one of the failing positions, where it throws as
// an exhausted allocation would. Every term has a tail, so a term that was
// built and not destroyed shows up in the leak check.
struct FailingMaker {
  uint64_t fail_from;
  uint64_t fail_every;  // 0: only fail_from fails
  TermImpl operator()(uint64_t i) const {
    if (i == fail_from || (fail_every && i > fail_from && i % fail_every == 0)) throw std::bad_alloc();
    return term(static_cast<long>(i) + 1, {1, 2, 3, static_cast<uint32_t>(i)});
  }
};

TEST(ExprImpl, PresizedResultsPassAnExceptionOnAndFreeWhatWasBuilt) {
  constexpr uint64_t n = 50000;
  const FailingMaker makers[] = {{0, 0}, {1, 0}, {n / 2, 0}, {n - 1, 0}, {777, 1000}};
  for (const FailingMaker& make : makers) {
    SCOPED_TRACE(make.fail_from);
    ExprImpl e;
    EXPECT_THROW(e = presized_result(n, make), std::bad_alloc);
    EXPECT_EQ(e.term_count(), 0u);
    e.iadd_var(5);  // still a usable expression
    EXPECT_EQ(e.term_count(), 1u);
  }
}

// On raw storage: slots that were never built hold garbage, so destroying one
// would free a wild pointer.
TEST(ExprImpl, ConstructTermsDestroysOnlyBuiltSlotsOnFailure) {
  constexpr uint64_t n = 40000;
  for (uint64_t fail_at : {uint64_t{0}, uint64_t{12345}, n - 1}) {
    SCOPED_TRACE(fail_at);
    void* raw = std::malloc(n * sizeof(TermImpl));
    std::memset(raw, 0xA5, n * sizeof(TermImpl));
    auto* slots = static_cast<TermImpl*>(raw);
    EXPECT_THROW(zelk::detail::construct_slots(slots, n, n, FailingMaker{fail_at, 0}), std::bad_alloc);
    std::free(raw);
  }
  // Any exception type arrives unchanged.
  void* raw = std::malloc(n * sizeof(TermImpl));
  auto* slots = static_cast<TermImpl*>(raw);
  EXPECT_THROW(zelk::detail::construct_slots(slots, n, n,
                                             [](uint64_t i) -> TermImpl {
                                               if (i == 30000) throw std::runtime_error("make failed");
                                               return term(1, {1, 2, 3});
                                             }),
               std::runtime_error);
  std::free(raw);
}

}  // namespace
