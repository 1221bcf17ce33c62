// Fixed term capacity: literal lists past the capacity raise one of two
// exceptions (never an abort, never a silent drop), at the C boundary and
// from inside parallel loops, and readers stop at the capacity.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "variant_client.hpp"

using namespace variant_test;

namespace {

const std::string kPush = "VarArray: degree exceeds MAXDEG capacity (" + std::to_string(kCapacity) + ")";
const std::string kAppend = "VarArray::append: degree exceeds MAXDEG capacity";

// The message of the runtime_error that f throws ("" when none).
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

class Capacity : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kCapacity == 0) GTEST_SKIP() << "growable literal lists: no capacity in this build";
    for (uint32_t i = 0; i < kCapacity + 2; ++i) v_.push_back(zelk_new_var("v"));
  }
  // A term of the first n variables.
  TermPtr full(uint32_t n) {
    TermPtr t = term_of(1, {});
    for (uint32_t i = 0; i < n; ++i) zelk_term_mul_var(t.get(), v_[i]);
    return t;
  }
  std::vector<uint32_t> v_;
};

TEST_F(Capacity, PushAndAppendRaiseTheirMessagesAndLeaveTheTerm) {
  TermPtr t = full(kCapacity);
  EXPECT_EQ(error_of([&] { zelk_term_mul_var(t.get(), v_.back()); }), kPush);
  EXPECT_EQ(zelk_term_degree(t.get()), kCapacity);

  TermPtr one = full(1);
  EXPECT_EQ(error_of([&] { TermPtr p(zelk_term_mul_term(t.get(), one.get())); }), kAppend);
  // A full term times a term without literals is still full, not an error.
  TermPtr none = term_of(3, {});
  TermPtr p(zelk_term_mul_term(t.get(), none.get()));
  EXPECT_EQ(zelk_term_degree(p.get()), kCapacity);
}

TEST_F(Capacity, CountedListsAtTheBoundary) {
  std::vector<uint32_t> literals(v_.begin(), v_.begin() + kCapacity + 1);
  EXPECT_EQ(error_of([&] { ExprPtr e(zelk_expr_create_raw_term(In(1), literals.data(), kCapacity + 1, In(0))); }),
            kPush);
  ExprPtr e(zelk_expr_create_raw_term(In(1), literals.data(), kCapacity, In(0)));
  EXPECT_EQ(zelk_expr_max_degree(e.get()), kCapacity);
}

// Tails longer than the capacity allows are refused, not cut short.
TEST_F(Capacity, TailsPastTheCapacityRaiseThePushError) {
  const zelk::VarBase2 base{v_[0], v_[1]};
  std::vector<uint32_t> fits(v_.begin() + 2, v_.begin() + kCapacity);
  fits.push_back(kEnd);
  TermPtr t(zelk_term_create_vararray(In(2), base, fits.data()));
  EXPECT_EQ(zelk_term_degree(t.get()), kCapacity);

  std::vector<uint32_t> too_long(v_.begin() + 2, v_.begin() + kCapacity + 1);
  too_long.push_back(kEnd);
  EXPECT_EQ(error_of([&] { TermPtr u(zelk_term_create_vararray(In(2), base, too_long.data())); }), kPush);

  // The move family owns the tail: it is freed also when the call throws
  // (the leak checker of the sanitizer build sees a lost tail).
  ExprPtr e(zelk_expr_create());
  auto* owned = static_cast<uint32_t*>(std::malloc(too_long.size() * sizeof(uint32_t)));
  std::copy(too_long.begin(), too_long.end(), owned);
  EXPECT_EQ(error_of([&] { zelk_expr_iadd_move_term(e.get(), In(1), base, owned); }), kPush);
  EXPECT_EQ(zelk_expr_term_count(e.get()), 0u);
}

TEST_F(Capacity, TermDataHandsOutTheInlineTail) {
  std::vector<uint32_t> literals(v_.begin(), v_.begin() + kCapacity);
  ExprPtr e(zelk_expr_create_raw_term(In(1), literals.data(), kCapacity, In(0)));
  zelk_expr_iadd_raw_term(e.get(), In(1), literals.data(), 2);
  Out c;
  zelk::VarBase2 base{};
  const uint32_t* tail = nullptr;
  zelk_expr_term_at_data(e.get(), 1, c, &base, &tail);
  EXPECT_EQ(tail, nullptr);
  zelk_expr_term_at_data(e.get(), 0, c, &base, &tail);
  EXPECT_EQ(base.slot0, v_[0]);
  EXPECT_EQ(base.slot1, v_[1]);
  if (kCapacity > 2) {
    ASSERT_NE(tail, nullptr);
    for (uint32_t i = 0; i + 2 < kCapacity; ++i) EXPECT_EQ(tail[i], v_[i + 2]);
  }
}

TEST_F(Capacity, ProductsAndSquaresOfExpressions) {
  // Constant-only expression times a full term: the constant's part copies
  // the literals and fits.
  TermPtr t = full(kCapacity);
  ExprPtr c(zelk_expr_create_int(In(3)));
  ExprPtr ct(zelk_expr_create_term(t.get(), 0));
  ExprPtr p(zelk_expr_mul_expr(c.get(), ct.get()));
  EXPECT_EQ(zelk_expr_max_degree(p.get()), kCapacity);
  // One literal on the left and the product fails, the target unchanged.
  ExprPtr x(zelk_expr_create_add_var_int(v_[0], In(3)));
  EXPECT_EQ(error_of([&] { zelk_expr_imul_expr(x.get(), ct.get()); }), kAppend);
  EXPECT_EQ(zelk_expr_term_count(x.get()), 1u);
  EXPECT_TRUE(constant_of(x.get()) == 3);
  EXPECT_EQ(error_of([&] { zelk_expr_imul_var(ct.get(), v_.back()); }), kPush);

  // A term of more than half the capacity cannot be squared; half can.
  TermPtr half = full(kCapacity / 2);
  ExprPtr h(zelk_expr_create_term(half.get(), 0));
  ExprPtr s(zelk_expr_sqr(h.get()));
  EXPECT_EQ(zelk_expr_max_degree(s.get()), kCapacity);
  TermPtr more = full(kCapacity / 2 + 1);
  ExprPtr m(zelk_expr_create_term(more.get(), 0));
  EXPECT_EQ(error_of([&] { ExprPtr q(zelk_expr_sqr(m.get())); }), kAppend);
}

// A product large enough to run on the worker pool: the term that overflows
// lies deep in the list, and its exception reaches the caller after the
// loop has stopped.
TEST_F(Capacity, ErrorsInsideParallelLoopsReachTheCaller) {
  ExprPtr big(zelk_expr_create());
  for (int i = 0; i < 30000; ++i) zelk_expr_iadd_var(big.get(), v_[i % 2]);
  TermPtr t = full(kCapacity);
  zelk_expr_iadd_term(big.get(), t.get());
  EXPECT_EQ(error_of([&] { zelk_expr_imul_var(big.get(), v_.back()); }), kPush);
  EXPECT_EQ(zelk_expr_term_count(big.get()), 30001u);
  TermPtr one = full(1);
  ExprPtr e1(zelk_expr_create_term(one.get(), 0));
  EXPECT_EQ(error_of([&] { ExprPtr q(zelk_expr_mul_expr(big.get(), e1.get())); }), kAppend);
  // Squaring on threads of its own (k (k - 1) > 19,999).
  ExprPtr sq(zelk_expr_create());
  for (int i = 0; i < 200; ++i) zelk_expr_iadd_var(sq.get(), v_[i % 2]);
  zelk_expr_iadd_term(sq.get(), t.get());
  EXPECT_EQ(error_of([&] { ExprPtr q(zelk_expr_sqr(sq.get())); }), kAppend);
}

// Array element routines check the capacity before they write a term: a new
// array is not returned, an in-place one keeps the failing element and
// those after it (on the serial path), and a loop on the worker pool hands
// the error to the caller.
TEST_F(Capacity, ArrayElementsRaiseBeforeTheyAreWritten) {
  const uint32_t last = v_.back();
  auto xs = var_array({last});
  TermPtr t = full(kCapacity);
  EXPECT_EQ(error_of([&] { ArrayPtr<zelk::ArrayTerm> r(zelk_array_var_mul_term(xs.get(), t.get())); }), kPush);
  // One literal short: the term's literals first, the variable last.
  TermPtr short_one = full(kCapacity - 1);
  ArrayPtr<zelk::ArrayTerm> r(zelk_array_var_mul_term(xs.get(), short_one.get()));
  TermPtr p(zelk_array_term_get(r.get(), 0));
  ASSERT_EQ(zelk_term_degree(p.get()), kCapacity);
  for (uint32_t i = 0; i + 1 < kCapacity; ++i) EXPECT_EQ(zelk_term_var_at(p.get(), i), v_[i]);
  EXPECT_EQ(zelk_term_var_at(p.get(), kCapacity - 1), last);

  // Squares: a term of more than half the capacity fails, half doubles.
  TermPtr more = full(kCapacity / 2 + 1);
  TermPtr half = full(kCapacity / 2);
  ExprPtr m(zelk_expr_create_term(more.get(), 0));
  ExprPtr h(zelk_expr_create_term(half.get(), 0));
  auto ms = expr_array({m.get()});
  EXPECT_EQ(error_of([&] { ArrayPtr<zelk::ArrayExpr> q(zelk_array_expr_sqr(ms.get())); }), kAppend);
  auto hs = expr_array({h.get()});
  ArrayPtr<zelk::ArrayExpr> sq(zelk_array_expr_sqr(hs.get()));
  ExprPtr s = element_of(sq.get(), 0);
  const zelk::TermImpl* st = zelk_expr_term_at(s.get(), 0);
  ASSERT_EQ(zelk_term_degree(st), kCapacity);
  const uint32_t h_degree = kCapacity / 2;
  for (uint32_t i = 0; i < kCapacity; ++i) EXPECT_EQ(zelk_term_var_at(st, i), v_[i < h_degree ? i : i - h_degree]);

  // In place: the element before the full one is multiplied, the full one
  // and the next are left as they were.
  ExprPtr x(zelk_expr_create_var(v_[0]));
  ExprPtr f(zelk_expr_create_term(t.get(), 0));
  auto es = expr_array({x.get(), f.get(), x.get()});
  EXPECT_EQ(error_of([&] { zelk_array_expr_mul_eq_var(es.get(), last); }), kPush);
  EXPECT_EQ(zelk_expr_max_degree(element_of(es.get(), 0).get()), 2u);
  EXPECT_EQ(zelk_expr_max_degree(element_of(es.get(), 1).get()), kCapacity);
  EXPECT_EQ(zelk_expr_max_degree(element_of(es.get(), 2).get()), 1u);

  // Enough elements for the worker pool, the full one last.
  std::vector<const zelk::ExprImpl*> many(12000, x.get());
  many.back() = f.get();
  auto big = expr_array(many);
  EXPECT_EQ(error_of([&] { ArrayPtr<zelk::ArrayExpr> q(zelk_array_expr_mul_var(big.get(), last)); }), kPush);
}

TEST_F(Capacity, SimplificationAndModelsWorkOnFullTerms) {
  // Repeated literals are dropped by binary simplification, freeing slots.
  TermPtr t = full(kCapacity);
  ExprPtr e(zelk_expr_create_term(t.get(), 0));
  ExprPtr s(zelk_expr_simplify_as_binary(e.get()));
  ModelPtr m(zelk_model_create(s.get()));
  EXPECT_EQ(zelk_model_max_degree(m.get()), kCapacity);
  EXPECT_EQ(zelk_model_term_count(m.get(), kCapacity), 1u);
}

}  // namespace
