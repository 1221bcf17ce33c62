// Coefficient queries: the gcd of an expression, the encoding coefficients of
// an integer range at the C boundary, the build's type code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algebra_test_util.hpp"
#include "zelk/expr_algebra_api.h"

namespace zelk {
namespace {

using test::Big;
using test::make_expr;

// Runs tables of small cases through three C calls and compares the answers with values worked out
// by hand. Wide integers cross the boundary as records: Big holds one and BigArray several, and
// value() gives back a number to compare. In the range test the count call has to come first,
// because its answer sizes the buffer that the second call fills.
constexpr vindex_t x = 0, y = 1;

TEST(CoeffQueries, GcdOfConstantAndCoefficients) {
  struct Case {
    std::string name;
    ExprImpl e;
    coeff_t gcd;
  };
  std::vector<Case> cases;
  cases.push_back({"4x+6y+3", make_expr(3, {{4, {x}}, {6, {y}}}), 1});
  cases.push_back({"4x-6y+2", make_expr(2, {{4, {x}}, {-6, {y}}}), 2});
  cases.push_back({"-8", make_expr(-8, {}), 8});
  cases.push_back({"0", ExprImpl(), 0});
  cases.push_back({"6x", make_expr(0, {{6, {x}}}), 6});
  cases.push_back({"-6x+0y", make_expr(0, {{-6, {x}}, {0, {y}}}), 6});
  // The last argument leaves the head slot empty, so both coefficients come from the array; signs
  // drop out and gcd(9, 12) is 3.
  cases.push_back({"[_,-9x,12y]", make_expr(0, {{-9, {x}}, {12, {y}}}, true), 3});
  const coeff_t p = coeff_t(1) << 90;
  cases.push_back({"2^91 x + 3*2^90 y - 2^90", make_expr(0, {}), p});
  cases.back().e.constant = -p;
  cases.back().e.iadd_term_move(test::make_term(2 * p, {x}));
  cases.back().e.iadd_term_move(test::make_term(3 * p, {y}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 77 is no case's gcd, so a call that writes nothing fails, even for the zero expression,
    // whose gcd is 0.
    Big out(coeff_t(77));
    zelk_expr_gcd(&c.e, &out.r);
    EXPECT_EQ(out.value(), c.gcd);
  }
}

TEST(CoeffQueries, EncodingCoefficientsOfARange) {
  const coeff_t two70 = coeff_t(1) << 70;
  struct Case {
    coeff_t min, max;
    std::vector<coeff_t> coeffs;
  };
  // Powers of two are taken while their sum fits in max - min, then the remainder if there is one:
  // for 0..5, 1 + 2 = 3 leaves 2. A one-point or reversed range has no coefficients.
  std::vector<Case> cases = {
      {0, 5, {1, 2, 2}}, {-3, 4, {1, 2, 4}}, {0, 8, {1, 2, 4, 1}}, {0, 1, {1}}, {0, 7, {1, 2, 4}},
      {7, 7, {}},        {5, 1, {}},
  };
  // Beyond 64 bits: 2^0 .. 2^69 and then 1; and a range across zero.
  Case wide{0, two70, {}};
  for (int k = 0; k < 70; ++k) wide.coeffs.push_back(coeff_t(1) << k);
  wide.coeffs.push_back(1);
  cases.push_back(wide);
  // The width is 2^66 - 1, the sum of 66 powers of two, so no remainder follows.
  Case across{-(coeff_t(1) << 65), (coeff_t(1) << 65) - 1, {}};
  for (int k = 0; k < 66; ++k) across.coeffs.push_back(coeff_t(1) << k);
  cases.push_back(across);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.min.str() + ".." + c.max.str());
    const Big min(c.min), max(c.max);
    const int64_t count = zelk_comp_coeffs_count(&min.r, &max.r);
    ASSERT_EQ(count, int64_t(c.coeffs.size()));
    // One spare record that must stay untouched; the others are overwritten.
    test::BigArray out(uint64_t(count) + 1);
    for (auto& record : out.r) record = to_abi_bigint(coeff_t(-1));
    zelk_comp_coeffs(&min.r, &max.r, out.data());
    for (int64_t k = 0; k < count; ++k) EXPECT_EQ(out.value(k), c.coeffs[k]) << "k = " << k;
    EXPECT_EQ(out.value(count), -1);
  }
}

TEST(CoeffQueries, SolverTypeIsTheBuildsTypeCode) {
  const ExprImpl a, b = make_expr(3, {{1, {x}}});
  EXPECT_STREQ(zelk_expr_solver_type(&a), "cppint");
  EXPECT_EQ(zelk_expr_solver_type(&a), zelk_expr_solver_type(&b));
}

}  // namespace
}  // namespace zelk
