// Products and squares of expressions: exact term order, presized results,
// and the same result on the calling thread and on the operations' own
// threads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algebra_test_util.hpp"
#include "expr_product.hpp"
#include "own_threads.hpp"

namespace zelk {
namespace {

using test::make_expr;
using test::make_term;
using Positions = std::vector<TermImpl>;

// Checks products and squares position by position, since the order of the terms is part of the
// result and zero products keep their places. Small cases compare with lists written by hand. The
// reference functions build the same lists with plain loops, and the product table checks them
// against the hand-written ones. Larger inputs, too long to write out, then rely on these
// references on both sides of the sizes where the work moves to several threads. The constant is
// passed separately because it takes no position.
constexpr vindex_t x = 0, y = 1, z = 2, w = 3;
constexpr vindex_t nx = x | kNegBit, nz = z | kNegBit;

// The positions of a * b as the product defines them, built one by one.
Positions reference_mul(const ExprImpl& a, const ExprImpl& b) {
  Positions p;
  // A zero constant contributes no positions at all, not a row of zero terms. The order is a's
  // constant times b, then b's constant times a, then the pairs.
  if (a.constant != 0) b.for_each_term([&](const TermImpl& t) { p.emplace_back(t, coeff_t(a.constant)); });
  if (b.constant != 0) a.for_each_term([&](const TermImpl& t) { p.emplace_back(t, coeff_t(b.constant)); });
  // a's terms form the outer loop and a's literals come first in each product, so (x+2)(y+3) ends
  // in x*y and (y+3)(x+2) in y*x.
  a.for_each_term([&](const TermImpl& s) { b.for_each_term([&](const TermImpl& t) { p.emplace_back(s, t); }); });
  return p;
}

// One term per unordered pair: e_i * e_i, 2 c0 e_i, then 2 e_i e_j for j > i.
Positions reference_sqr(const ExprImpl& e) {
  Positions p;
  const uint64_t n = e.term_count();
  for (uint64_t i = 0; i < n; ++i) {
    p.emplace_back(e.term_at(i), e.term_at(i));
    // Sits between the square and the pairs of its row. For 2x - 3~x + 5, row 0 is 4*x*x, 20*x,
    // -12*x*~x and row 1 is 9*~x*~x, -30*~x.
    if (e.constant != 0) p.emplace_back(e.term_at(i), coeff_t(e.constant * 2));
    for (uint64_t j = i + 1; j < n; ++j) {
      p.emplace_back(e.term_at(i), e.term_at(j));
      // Stands for both e_i e_j and e_j e_i, so the coefficient doubles: 2 * (2 * -3) = -12 for 2x
      // and -3~x.
      p.back().coeff *= 2;
    }
  }
  return p;
}

struct ProductCase {
  std::string name;
  ExprImpl a, b;
  long constant;
  Positions expected;
};

TEST(ExprProduct, TermOrderOfSmallProducts) {
  std::vector<ProductCase> cases;
  cases.push_back({"(x+2)(y+3)", make_expr(2, {{1, {x}}}), make_expr(3, {{1, {y}}}), 6,
                   {make_term(2, {y}), make_term(3, {x}), make_term(1, {x, y})}});
  cases.push_back({"(y+3)(x+2)", make_expr(3, {{1, {y}}}), make_expr(2, {{1, {x}}}), 6,
                   {make_term(3, {x}), make_term(2, {y}), make_term(1, {y, x})}});
  cases.push_back({"x*x", make_expr(0, {{1, {x}}}), make_expr(0, {{1, {x}}}), 0, {make_term(1, {x, x})}});
  cases.push_back({"x*~x", make_expr(0, {{1, {x}}}), make_expr(0, {{1, {nx}}}), 0, {make_term(1, {x, nx})}});
  cases.push_back({"0*(x+2)", ExprImpl(), make_expr(2, {{1, {x}}}), 0, {}});
  cases.push_back({"5*(2x+3y+1)", make_expr(5, {}), make_expr(1, {{2, {x}}, {3, {y}}}), 5,
                   {make_term(10, {x}), make_term(15, {y})}});
  // A zero coefficient stays a term of its own.
  cases.push_back({"(3x+0y)(z+1)", make_expr(0, {{3, {x}}, {0, {y}}}), make_expr(1, {{1, {z}}}), 0,
                   {make_term(3, {x}), make_term(0, {y}), make_term(3, {x, z}), make_term(0, {y, z})}});
  // Operands whose head slot is empty read from their array.
  cases.push_back({"[_,2x,3y]*~z", make_expr(0, {{2, {x}}, {3, {y}}}, true), make_expr(0, {{1, {nz}}}), 0,
                   {make_term(2, {x, nz}), make_term(3, {y, nz})}});
  // A zero product in position 0 leaves the result's head slot empty.
  cases.push_back({"[_,0x,2y]*z", make_expr(0, {{0, {x}}, {2, {y}}}, true), make_expr(0, {{1, {z}}}), 0,
                   {make_term(0, {x, z}), make_term(2, {y, z})}});
  // Three literals on the left already need a tail, so the product must extend it: -2 * 3 = -6 and
  // -2 * 1 = -2.
  cases.push_back({"xyz*(~w+y)", make_expr(0, {{-2, {x, y, z}}}), make_expr(0, {{3, {w | kNegBit}}, {1, {y}}}), 0,
                   {make_term(-6, {x, y, z, w | kNegBit}), make_term(-2, {x, y, z, y})}});
  for (const ProductCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies taken before the calls, to show that mul leaves both operands as they were.
    const ExprImpl a_before = c.a, b_before = c.b;
    test::expect_positions(c.a.mul(c.b), c.constant, c.expected);
    // The same product against the loop-built list, which ties reference_mul to the hand-written
    // order before larger tests depend on it.
    test::expect_positions(c.a.mul(c.b), c.a.constant * c.b.constant, reference_mul(c.a, c.b));
    test::expect_same_terms(c.a, a_before);
    test::expect_same_terms(c.b, b_before);
  }
  // There are two positions, but 0*x*z sits in the head, where a zero is not counted as a term.
  const ExprImpl zero_head = make_expr(0, {{0, {x}}, {2, {y}}}, true).mul(make_expr(0, {{1, {z}}}));
  EXPECT_EQ(zero_head.term_count(), 1u);
}

TEST(ExprProduct, SquaresAndProductsWithATermOrALiteral) {
  struct Case {
    std::string name;
    ExprImpl result;
    long constant;
    Positions expected;
  };
  std::vector<Case> cases;
  cases.push_back({"sqr(x+y)", make_expr(0, {{1, {x}}, {1, {y}}}).sqr(), 0,
                   {make_term(1, {x, x}), make_term(2, {x, y}), make_term(1, {y, y})}});
  cases.push_back({"sqr(x+1)", make_expr(1, {{1, {x}}}).sqr(), 1, {make_term(1, {x, x}), make_term(2, {x})}});
  cases.push_back({"sqr(-4)", make_expr(-4, {}).sqr(), 16, {}});
  cases.push_back({"sqr(2x-3~x+5)", make_expr(5, {{2, {x}}, {-3, {nx}}}).sqr(), 25,
                   {make_term(4, {x, x}), make_term(20, {x}), make_term(-12, {x, nx}), make_term(9, {nx, nx}),
                    make_term(-30, {nx})}});
  // The empty head is skipped while the zero term in the array still pairs with every term after
  // it, which gives two zero positions before 4*y*y.
  cases.push_back({"sqr([_,0x,2y])", make_expr(0, {{0, {x}}, {2, {y}}}, true).sqr(), 0,
                   {make_term(0, {x, x}), make_term(0, {x, y}), make_term(4, {y, y})}});
  cases.push_back({"(3+2y)*x", make_expr(3, {{2, {y}}}).mul_var(x), 0, {make_term(3, {x}), make_term(2, {y, x})}});
  cases.push_back({"xyz*~w", make_expr(0, {{1, {x, y, z}}}).mul_var(w | kNegBit), 0,
                   {make_term(1, {x, y, z, w | kNegBit})}});
  cases.push_back({"5*t", make_expr(5, {}).mul_term(make_term(-2, {x, y, z})), 0, {make_term(-10, {x, y, z})}});
  // The constant becomes a term of its own in front, 1 * 4 = 4, followed by 2 * 4 and 3 * 4; the
  // result has constant 0.
  cases.push_back({"(1+[_,2x,3y])*~z", make_expr(1, {{2, {x}}, {3, {y}}}, true).mul_term(make_term(4, {nz})), 0,
                   {make_term(4, {nz}), make_term(8, {x, nz}), make_term(12, {y, nz})}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::expect_positions(c.result, c.constant, c.expected);
  }
}

TEST(ExprProduct, OwnThreadsGiveTheSerialResultAroundEachThreshold) {
  EXPECT_FALSE(detail::product_stage_is_large(9'999));
  EXPECT_TRUE(detail::product_stage_is_large(10'000));
  // The measure is n * (n - 1), twice the number of pairs, so the limit lies near 10,000 pairs:
  // 141 terms have 9,870 and 142 have 10,011.
  EXPECT_FALSE(detail::square_rows_are_large(141));  // 141 * 140 = 19,740
  EXPECT_TRUE(detail::square_rows_are_large(142));   // 142 * 141 = 20,022
  EXPECT_FALSE(detail::square_rows_are_large(0));
  // The square of 2^40 does not fit in 64 bits, so a plain multiplication would wrap and could
  // call this small.
  EXPECT_TRUE(detail::square_rows_are_large(uint64_t{1} << 40));
  // With true, 15 is cut to 8 while 3 and 1 pass through; with false even 15 gives 1.
  EXPECT_EQ(detail::own_threads_capped(15, true), 8u);
  EXPECT_EQ(detail::own_threads_capped(3, true), 3u);
  EXPECT_EQ(detail::own_threads_capped(1, true), 1u);
  EXPECT_EQ(detail::own_threads_capped(15, false), 1u);

  // Pair counts just below and above the threshold, rows over either operand
  // (the longer one), constants on both sides.
  const std::vector<std::pair<uint64_t, uint64_t>> sizes = {{99, 101}, {100, 100}, {50, 200}, {200, 50}, {1, 10'000}};
  for (const auto& [n, m] : sizes) {
    SCOPED_TRACE(std::to_string(n) + "x" + std::to_string(m));
    const ExprImpl a = test::numbered_expr(n, 3, 0);
    const ExprImpl b = test::numbered_expr(m, -2, 100);
    // Both constants are non-zero, so their rows come before the pairs: 99 by 101 terms give 101 +
    // 99 + 9,999 = 10,199 positions.
    test::expect_positions(a.mul(b), a.constant * b.constant, reference_mul(a, b));
  }
  for (uint64_t n : {141u, 142u, 400u}) {
    SCOPED_TRACE(n);
    const ExprImpl e = test::numbered_expr(n, 7);
    test::expect_positions(e.sqr(), e.constant * e.constant, reference_sqr(e));
    // Without a constant each row is one position shorter, so every later row starts elsewhere:
    // 142 terms fill 10,153 positions instead of 10,295.
    const ExprImpl plain = test::numbered_expr(n, 0);
    test::expect_positions(plain.sqr(), 0, reference_sqr(plain));
  }
  // The linear stages at the pool loop's threshold.
  for (uint64_t n : {9'999u, 10'000u}) {
    SCOPED_TRACE(n);
    const ExprImpl e = test::numbered_expr(n, 4);
    const TermImpl t = make_term(-3, {w, nz});
    // Position 0 is the constant's product, 4 * -3 = -12 for the term and 4*w for the literal, so
    // each list has n + 1 entries.
    Positions with_term{TermImpl(t, coeff_t(4))}, with_var{make_term(4, {w})};
    for (uint64_t i = 0; i < n; ++i) {
      with_term.emplace_back(e.term_at(i), t);
      with_var.push_back(e.term_at(i));
      // w goes after the literals already there, the order mul_var must keep.
      with_var.back().vars.add(w);
    }
    test::expect_positions(e.mul_term(t), 0, with_term);
    test::expect_positions(e.mul_var(w), 0, with_var);
  }
}

}  // namespace
}  // namespace zelk
