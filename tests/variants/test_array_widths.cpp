// The widths of array routines: integer scalars arrive at the energy width
// and keep it while they are values (constants, bounds, divisors, sums) and
// are narrowed only where they become a coefficient; coefficients widen by
// sign extension. Every expectation is computed from the build's widths, so
// the builds with two different widths show where the narrowing happens.
#include <gtest/gtest.h>

#include <stdexcept>

#include "variant_client.hpp"

using namespace variant_test;

namespace {

constexpr __int128 pow2(int k) { return static_cast<__int128>(static_cast<unsigned __int128>(1) << k); }
constexpr bool kMixed = kFixedWidth && kCoeffBits < kEnergyBits;
// Coefficient width of the wrap cases: 32 where coefficients have no width.
constexpr int kCoeffWidth = kFixedWidth ? kCoeffBits : 32;

// Products and negations of the test values, wrapped modulo 2^128 (the
// at_*_width helpers then reduce them to the build's width).
__int128 wrap_mul(__int128 a, __int128 b) {
  return static_cast<__int128>(static_cast<unsigned __int128>(a) * static_cast<unsigned __int128>(b));
}
__int128 wrap_neg(__int128 a) { return static_cast<__int128>(0 - static_cast<unsigned __int128>(a)); }

class ArrayWidths : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = zelk_new_var("x");
    y_ = zelk_new_var("y");
  }
  uint32_t x_ = 0;
  uint32_t y_ = 0;
  // The most negative and the largest coefficient.
  const __int128 cmin_ = pow2(kCoeffWidth - 1) < 0 ? pow2(kCoeffWidth - 1) : -pow2(kCoeffWidth - 1);
  const __int128 cmax_ = wrap_neg(cmin_ + 1);
  // A value past the coefficient width where the energy width is wider; an
  // ordinary value elsewhere.
  const __int128 wide_ = (kMixed ? pow2(kCoeffBits) : pow2(20)) + 5;
  // The same for a bound, whose penalty squares it: past the coefficient
  // width, but its square within the energies.
  const __int128 bound_ = (kMixed ? pow2(kCoeffBits - 1) : pow2(10)) + 5;
};

TEST_F(ArrayWidths, ScalarIntegersAreValuesUntilTheyBecomeCoefficients) {
  auto xs = var_array({x_});
  {
    ArrayPtr<zelk::ArrayExpr> r(zelk_array_var_add_int(xs.get(), In(wide_)));
    ExprPtr e = element_of(r.get(), 0);
    EXPECT_TRUE(constant_of(e.get()) == at_energy_width(wide_));
    EXPECT_TRUE(coeff_at(e.get(), 0) == 1);
  }
  {
    // -c is negated at the energy width: the most negative coefficient
    // becomes its magnitude where energies are wider, itself where not.
    ArrayPtr<zelk::ArrayExpr> r(zelk_array_var_sub_int(xs.get(), In(cmin_)));
    ExprPtr e = element_of(r.get(), 0);
    EXPECT_TRUE(constant_of(e.get()) == at_energy_width(wrap_neg(cmin_)));
  }
  {
    // -t of a term is negated at the coefficient width.
    TermPtr t = term_of(cmin_, {y_});
    ArrayPtr<zelk::ArrayExpr> r(zelk_array_var_sub_term(xs.get(), t.get()));
    ExprPtr e = element_of(r.get(), 0);
    ASSERT_EQ(zelk_expr_term_count(e.get()), 2u);
    EXPECT_TRUE(coeff_at(e.get(), 1) == at_coeff_width(wrap_neg(cmin_)));
  }
  {
    ArrayPtr<zelk::ArrayTerm> r(zelk_array_var_mul_int(xs.get(), In(wide_)));
    TermPtr t(zelk_array_term_get(r.get(), 0));
    EXPECT_TRUE(term_coeff(t.get()) == at_coeff_width(wide_));
  }

  // 1 + x times the scalar: the constant keeps the energy width, the
  // coefficient the low bits; the same in place, and in place added.
  ExprPtr one_x(zelk_expr_create_add_var_int(x_, In(1)));
  auto es = expr_array({one_x.get()});
  {
    ArrayPtr<zelk::ArrayExpr> r(zelk_array_expr_mul_int(es.get(), In(wide_)));
    ExprPtr e = element_of(r.get(), 0);
    EXPECT_TRUE(constant_of(e.get()) == at_energy_width(wide_));
    EXPECT_TRUE(coeff_at(e.get(), 0) == at_coeff_width(wide_));
  }
  zelk_array_expr_add_eq_int(es.get(), In(wide_));
  zelk_array_expr_mul_eq_int(es.get(), In(2));
  ExprPtr e = element_of(es.get(), 0);
  EXPECT_TRUE(constant_of(e.get()) == at_energy_width(2 * (wide_ + 1)));
  EXPECT_TRUE(coeff_at(e.get(), 0) == 2);

  // Coefficient products wrap at the coefficient width: 2^(w/2) squared.
  const int half = kCoeffWidth / 2;
  TermPtr a = term_of(pow2(half), {x_});
  TermPtr b = term_of(pow2(half), {y_});
  auto as = term_array({a.get()});
  auto bs = term_array({b.get()});
  ArrayPtr<zelk::ArrayTerm> p(zelk_array_term_mul_array_term(as.get(), bs.get()));
  TermPtr pt(zelk_array_term_get(p.get(), 0));
  EXPECT_TRUE(term_coeff(pt.get()) == (kFixedWidth ? 0 : pow2(2 * half)));
}

TEST_F(ArrayWidths, BoundsReachesAndSumsHaveTheEnergyWidth) {
  // l <= 0 <= l + 1 for the constant 0: (0 - l)(0 - l - 1) = l (l + 1).
  ExprPtr zero(zelk_expr_create_int(In(0)));
  ExprPtr between(zelk_between(zero.get(), In(bound_), In(bound_ + 1)));
  EXPECT_TRUE(constant_of(between.get()) == at_energy_width(wrap_mul(bound_, bound_ + 1)));

  // An int element compared with a value: (5 - c)^2.
  CoeffData five{5};
  auto ints = int_array(five, 1);
  ArrayPtr<zelk::ArrayExpr> eq(zelk_array_int_eq_int(ints.get(), In(bound_)));
  ExprPtr penalty = element_of(eq.get(), 0);
  EXPECT_TRUE(constant_of(penalty.get()) == at_energy_width(wrap_mul(5 - bound_, 5 - bound_)));

  // The sum of two largest coefficients, sign-extended and added.
  CoeffData two_max{cmax_, cmax_};
  auto maxes = int_array(two_max, 2);
  ExprPtr sum(zelk_array_int_sum(maxes.get()));
  const Wide reach = at_energy_width(wrap_mul(2, cmax_));
  EXPECT_TRUE(constant_of(sum.get()) == reach);

  // f >= 0 for f = cmax x + cmax y: its own upper reach is that sum, and the
  // range up to it a real one (an auxiliary integer) where the build holds
  // the penalty; the others refuse it (the reach passes the energies, or the
  // penalty squares it past them or past exact doubles).
  TermPtr tx = term_of(cmax_, {x_});
  TermPtr ty = term_of(cmax_, {y_});
  ExprPtr f(zelk_expr_create_term(tx.get(), 0));
  zelk_expr_iadd_term(f.get(), ty.get());
  auto fs = expr_array({f.get()});
  const char* refused = zelk_array_expr_ge_int_check(fs.get(), In(0));
  if (kArbitrary) {
    ASSERT_EQ(refused, nullptr);
    ArrayPtr<zelk::ArrayExpr> ge(zelk_array_expr_ge_int(fs.get(), In(0)));
    ExprPtr ge_penalty = element_of(ge.get(), 0);
    EXPECT_GT(zelk_expr_term_count(ge_penalty.get()), 0u);
  } else {
    EXPECT_NE(refused, nullptr);
  }

  // An integer variable's range keeps the energy width.
  ExprPtr v(zelk_varintelem_create("n", In(wide_ - 10), In(wide_)));
  Out hi;
  zelk_varintelem_max(v.get(), hi);
  EXPECT_TRUE(hi.value() == at_energy_width(wide_));
}

TEST_F(ArrayWidths, DivisorsHaveTheEnergyWidth) {
  ExprPtr twice(zelk_expr_create_int(In(2 * wide_)));
  auto es = expr_array({twice.get()});
  ArrayPtr<zelk::ArrayExpr> q(zelk_array_expr_div_int(es.get(), In(wide_)));
  ExprPtr e = element_of(q.get(), 0);
  EXPECT_TRUE(constant_of(e.get()) == 2);

  // 2^w is a divisor where energies are wider than coefficients, and 0
  // where they are not.
  if constexpr (kFixedWidth && kCoeffBits < 128) {
    CoeffData five{5};
    auto ints = int_array(five, 1);
    if constexpr (kMixed) {
      zelk_array_int_div_eq_int(ints.get(), In(pow2(kCoeffBits)));
      Out element;
      zelk_array_int_get(ints.get(), 0, element);
      EXPECT_TRUE(element.value() == 0);
    } else {
      EXPECT_THROW(zelk_array_int_div_eq_int(ints.get(), In(pow2(kCoeffBits))), std::overflow_error);
    }
  }
}

using ArrayWidthsDeathTest = ArrayWidths;

TEST_F(ArrayWidthsDeathTest, TermCoefficientsAreDividedAtTheEnergyWidth) {
  if constexpr (!kFixedWidth || kCoeffBits == 128) GTEST_SKIP() << "no divisor past the coefficient width";
  TermPtr t = term_of(3, {x_});
  auto ts = term_array({t.get()});
  const char* expected = kMixed ? "indivisible coefficient" : "division by zero";
  EXPECT_DEATH(zelk_array_term_div_eq_int(ts.get(), In(pow2(kCoeffBits))), expected);
}

// The square of 3 + 2x + 5y, term by term, in every build.
TEST_F(ArrayWidths, SquaresKeepTheirTermOrder) {
  ExprPtr f(zelk_expr_create_int(In(3)));
  TermPtr tx = term_of(2, {x_});
  TermPtr ty = term_of(5, {y_});
  zelk_expr_iadd_term(f.get(), tx.get());
  zelk_expr_iadd_term(f.get(), ty.get());
  auto fs = expr_array({f.get()});
  ArrayPtr<zelk::ArrayExpr> s(zelk_array_expr_sqr(fs.get()));
  ExprPtr e = element_of(s.get(), 0);
  EXPECT_TRUE(constant_of(e.get()) == 9);
  struct Expected {
    __int128 coeff;
    std::vector<uint32_t> literals;
  };
  const std::vector<Expected> terms = {
      {4, {x_, x_}}, {12, {x_}}, {20, {x_, y_}}, {25, {y_, y_}}, {30, {y_}},
  };
  ASSERT_EQ(zelk_expr_term_count(e.get()), terms.size());
  for (uint64_t i = 0; i < terms.size(); ++i) {
    const zelk::TermImpl* t = zelk_expr_term_at(e.get(), i);
    EXPECT_TRUE(coeff_at(e.get(), i) == terms[i].coeff) << "term " << i;
    ASSERT_EQ(zelk_term_degree(t), terms[i].literals.size()) << "term " << i;
    for (uint32_t k = 0; k < terms[i].literals.size(); ++k) EXPECT_EQ(zelk_term_var_at(t, k), terms[i].literals[k]);
  }
}

}  // namespace
