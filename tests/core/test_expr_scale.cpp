// Scaling, exact division and negation in place, and the C functions of the
// multiplicative algebra (kind tag reset, operands, aliasing).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "algebra_test_util.hpp"
#include "zelk/core_api.h"
#include "zelk/expr_algebra_api.h"

namespace zelk {
namespace {

using test::Big;
using test::make_expr;
using test::make_term;

constexpr vindex_t x = 0, y = 1, z = 2;

TEST(ExprScale, MultiplyDivideAndNegateKeepEveryTermInPlace) {
  // By 0 the array terms stay with coefficient 0 and the head reads empty.
  ExprImpl e = make_expr(5, {{2, {x}}, {3, {y, z}}});
  e.imul_int(0);
  test::expect_positions(e, 0, {make_term(0, {x}), make_term(0, {y, z})});
  EXPECT_EQ(e.term_count(), 1u);

  struct Case {
    long k;
    long constant;
    std::vector<long> coeffs;
  };
  for (const Case& c : std::vector<Case>{{2, 3, {3, 2}}, {-2, -3, {-3, -2}}, {1, 6, {6, 4}}}) {
    SCOPED_TRACE(c.k);
    ExprImpl d = make_expr(6, {{6, {x}}, {4, {y}}});
    d.idiv_int(c.k);
    test::expect_positions(d, c.constant, {make_term(c.coeffs[0], {x}), make_term(c.coeffs[1], {y})});
    d.imul_int(c.k);
    test::expect_positions(d, 6, {make_term(6, {x}), make_term(4, {y})});
  }
  // Quotients truncate toward zero: -6 / 4 does not divide.
  ExprImpl big = make_expr(0, {{-8, {x}}});
  big.idiv_int(-4);
  EXPECT_EQ(big.head.coeff, 2);

  // Large arrays go through the parallel loop; the empty head is left alone.
  ExprImpl large = test::numbered_expr(20'000, -9);
  large.head.coeff = 0;
  const ExprImpl before = large;
  large.negate();
  EXPECT_EQ(large.constant, 9);
  ASSERT_EQ(large.count, before.count);
  for (uint64_t i = 0; i < large.count; ++i) ASSERT_EQ(large.terms[i].coeff, -before.terms[i].coeff);
  large.negate();
  test::expect_same_terms(large, before);
  large.imul_int(6);
  large.idiv_int(-3);
  for (uint64_t i = 0; i < large.count; ++i) ASSERT_EQ(large.terms[i].coeff, -2 * before.terms[i].coeff);
}

TEST(ExprScaleDeathTest, IndivisibleDivisionStops) {
  ExprImpl constant_fails = make_expr(3, {{5, {x}}});
  EXPECT_DEATH(constant_fails.idiv_int(2), "zelk: Indivisible division in Expr constant");
  ExprImpl term_fails = make_expr(4, {{6, {x}}, {4, {y}}});
  EXPECT_DEATH(term_fails.idiv_int(4), "zelk: Indivisible division in Expr term");
  ExprImpl large = test::numbered_expr(20'000, 0);
  EXPECT_DEATH(large.idiv_int(7), "zelk: Indivisible division in Expr term");
  ExprImpl empty;
  EXPECT_DEATH(empty.idiv_int(0), "zelk: Division by zero");
  const Big zero(0);
  EXPECT_DEATH(zelk_expr_idiv_int(&term_fails, &zero.r), "zelk: Division by zero");
}

TEST(ExprAlgebraApi, InPlaceFunctionsMakeTheValuePlain) {
  const Big two(2);
  const ExprImpl b = make_expr(1, {{1, {y}}});
  const std::vector<std::pair<std::string, std::function<void(ExprImpl*)>>> ops = {
      {"imul_expr", [&](ExprImpl* e) { zelk_expr_imul_expr(e, &b); }},
      {"imul_int", [&](ExprImpl* e) { zelk_expr_imul_int(e, &two.r); }},
      {"idiv_int", [&](ExprImpl* e) { zelk_expr_idiv_int(e, &two.r); }},
      {"imul_term_direct", [&](ExprImpl* e) { zelk_expr_imul_term_direct(e, &two.r, VarBase2{z, kNoVar}, nullptr); }},
      {"imul_var", [&](ExprImpl* e) { zelk_expr_imul_var(e, z); }},
      {"negate", [&](ExprImpl* e) { zelk_expr_negate(e); }},
      {"iadd_terms_bulk", [&](ExprImpl* e) { zelk_expr_iadd_terms_bulk(e, &two.r, 0, nullptr, nullptr, nullptr); }},
  };
  for (int32_t tag : {5, int32_t(0x80000003u)}) {
    for (const auto& [name, op] : ops) {
      SCOPED_TRACE(name);
      ExprImpl e = make_expr(4, {{2, {x}}});
      e.attr = tag;
      op(&e);
      EXPECT_EQ(e.attr, -1);
    }
  }
}

TEST(ExprAlgebraApi, ResultsAndOperands) {
  const Big three(3);
  ExprImpl e = make_expr(2, {{1, {x}}});
  e.attr = 4;
  // A scaled clone is plain and leaves its source alone.
  ExprImpl* scaled = zelk_expr_clone_mul_int(&e, &three.r);
  test::expect_positions(*scaled, 6, {make_term(3, {x})});
  EXPECT_EQ(e.attr, 4);
  EXPECT_EQ(e.head.coeff, 1);
  zelk_expr_destroy(scaled);

  // e *= e is e * e by the product's own order.
  ExprImpl square_source = e;
  zelk_expr_imul_expr(&e, &e);
  test::expect_positions(e, 4, {make_term(2, {x}), make_term(2, {x}), make_term(1, {x, x})});

  ExprImpl* product = zelk_expr_mul_expr(&square_source, &square_source);
  test::expect_same_terms(*product, e);
  ExprImpl* square = zelk_expr_sqr(&square_source);
  test::expect_positions(*square, 4, {make_term(1, {x, x}), make_term(4, {x})});
  zelk_expr_destroy(product);
  zelk_expr_destroy(square);

  // The raw literal list of a term: two inline slots and a tail ended by the
  // end mark; the caller keeps its tail.
  ExprImpl f = make_expr(1, {{2, {x}}});
  const uint32_t tail[] = {z | kNegBit, kNoVar};
  zelk_expr_imul_term_direct(&f, &three.r, VarBase2{y, z}, tail);
  test::expect_positions(f, 0, {make_term(3, {y, z, z | kNegBit}), make_term(6, {x, y, z, z | kNegBit})});
  EXPECT_EQ(tail[0], z | kNegBit);
}

}  // namespace
}  // namespace zelk
