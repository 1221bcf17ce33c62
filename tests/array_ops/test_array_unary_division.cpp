// Negation, inversion and squaring; integer, term and expression division with
// their refusals.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "array_ops/array_ops_fixture.hpp"

namespace zelk::test {
namespace {

TEST(ArrayUnary, NegationInversionAndSquareByText) {
  const Vars& v = Vars::get();
  ArrayVar* lits = var_array({v.x, neg(v.y)});
  ArrayInt* ints = int_array({3, 0, -7});
  ArrayTerm* terms = term_array({term(3, {v.x, neg(v.z)}), term(0, {v.y})});
  ArrayExpr* exprs = expr_array({expr(4, {term(-2, {v.x, v.y})}), expr(1, {term(1, {v.x})}),
                                 expr(0, {term(1, {v.x}), term(1, {v.y})}), expr(-3)});
  EXPECT_EQ(text(zelk_array_var_negate(lits)), "{-x,-~y}");
  EXPECT_EQ(text(zelk_array_int_negate(ints)), "{-3,0,7}");
  // Negating a term with coefficient 0 drops its variables and leaves a plain 0, whereas the
  // division tests below expect 0*z to keep its variable.
  EXPECT_EQ(text(zelk_array_term_negate(terms)), "{-3*x*~z,0}");
  EXPECT_EQ(text(zelk_array_expr_negate(exprs)), "{-4 +2*x*y,-1 -x,-x -y,3}");
  EXPECT_EQ(text(zelk_array_var_invert(lits)), "{~x,y}");
  // Products keep repeated variables, so x*x is not reduced to x. For 4 -2*x*y the constant is 4 *
  // 4 = 16, the term squared gives 4*x*y*x*y, and the mixed part is 2 * 4 * -2 = -16. For x +y the
  // two equal cross products merge into 2*x*y.
  EXPECT_EQ(text(zelk_array_expr_sqr(exprs)),
            "{16 +4*x*y*x*y -16*x*y,1 +x*x +2*x,x*x +2*x*y +y*y,9}");
  // Inverting twice restores every literal; index 0 becomes bit 31 alone.
  ArrayVar* zero = var_array({0});
  // Index 0 shows that inversion flips a bit: an arithmetic negation would leave 0 as it is.
  ArrayVar* once = zelk_array_var_invert(zero);
  EXPECT_EQ(once->data[0], 0x80000000u);
  ArrayVar* twice = zelk_array_var_invert(once);
  EXPECT_EQ(twice->data[0], 0u);
  for (ArrayVar* a : {zero, once, twice}) zelk_array_var_destroy(a);
  EXPECT_EQ(text(lits), "{x,~y}");  // the operand is unchanged
  zelk_array_int_destroy(ints);
  zelk_array_term_destroy(terms);
  zelk_array_expr_destroy(exprs);
}

// A result takes its operand's axes even when there is nothing to compute. An empty one holds a
// null data pointer, so code that walks these arrays has to go by size and not expect storage.
TEST(ArrayUnary, ZeroDimensionalAndEmptyOperandsKeepTheirShape) {
  const Vars& v = Vars::get();
  const uint64_t empty_shape[] = {2, 0, 3};
  ArrayExpr* empty = zelk_array_expr_create(empty_shape, 3);
  ArrayExpr* squared = zelk_array_expr_sqr(empty);
  EXPECT_EQ(zelk_array_expr_ndim(squared), 3u);
  EXPECT_EQ(zelk_array_expr_size(squared), 0u);
  EXPECT_EQ(squared->data, nullptr);
  // Printing stops at the zero extent: the two rows appear, and the inner extent of 3 leaves no
  // trace.
  EXPECT_EQ(text(squared), "{{},{}}");
  zelk_array_expr_destroy(empty);
  ArrayVar* no_literals = zelk_array_var_create(empty_shape, 3);
  ArrayVar* inverted = zelk_array_var_invert(no_literals);
  EXPECT_EQ(zelk_array_var_data(inverted), nullptr);
  EXPECT_EQ(inverted->capacity, 0u);
  zelk_array_var_destroy(inverted);
  zelk_array_var_destroy(no_literals);

  // A null shape with zero dimensions means exactly one element, unlike the empty arrays above.
  ArrayVar* scalar = zelk_array_var_create_data(&v.x, nullptr, 0);
  ArrayExpr* sum = zelk_array_var_add_var(scalar, v.y);
  EXPECT_EQ(zelk_array_expr_ndim(sum), 0u);
  EXPECT_EQ(zelk_array_expr_size(sum), 1u);
  // The element is printed by itself because the text of an array without axes need not show it.
  EXPECT_EQ(zelk_expr_str(&sum->data[0]), std::string("x +y"));
  zelk_array_expr_destroy(sum);
  zelk_array_var_destroy(scalar);
}

// Truncation differs from rounding down for negative quotients: -7 / 2 gives -3 and not -4, and -1
// / 2 gives 0 and not -1. The last case divides 2 to the power of 90, which no 64-bit integer can
// hold.
TEST(ArrayDivision, IntegerDivisionTruncatesTowardZero) {
  struct Case {
    std::vector<Big> values;
    Big divisor;
    const char* expected;
  };
  const Case cases[] = {
      {{7, -7, 6, -1, 1}, 2, "{3,-3,3,0,0}"},
      {{7, -7}, -2, "{-3,3}"},
      {{Big(1) << 90, 0}, -1, "{-1237940039285380274899124224,0}"},
  };
  for (const Case& c : cases) {
    ArrayInt* a = int_array(c.values);
    Int d(c.divisor);
    zelk_array_int_div_eq_int(a, &d);
    EXPECT_EQ(text(a), c.expected) << c.divisor;
  }
}

TEST(ArrayDivision, IntegerDivisionByZeroThrowsBeforeAnyElementChanges) {
  Int zero(0);
  // The sizes cover both ways of running the loop: 9,999 elements stay on the calling thread,
  // while large arrays go to the worker pool. The exception has to reach the caller from either
  // one.
  for (uint64_t n : {uint64_t{1}, uint64_t{9'999}, uint64_t{10'000}, uint64_t{50'000}}) {
    const uint64_t shape[] = {n};
    Int seven(7);
    ArrayInt* a = zelk_array_int_create(shape, 1);
    zelk_array_int_add_eq_int(a, &seven);
    try {
      zelk_array_int_div_eq_int(a, &zero);
      // ADD_FAILURE records the failure without leaving the test, so the check of the elements
      // below still runs.
      ADD_FAILURE() << "no error for " << n << " elements";
    } catch (const std::overflow_error& e) {
      EXPECT_STREQ(e.what(), "Integer Division by zero.");
    }
    // Folded into one flag so that a failure is reported once per size and not once per element.
    bool unchanged = true;
    for (uint64_t i = 0; i < n; ++i) unchanged = unchanged && a->data[i] == 7;
    EXPECT_TRUE(unchanged) << n;
    zelk_array_int_destroy(a);
  }
  const uint64_t empty_shape[] = {0};
  ArrayInt* empty = zelk_array_int_create(empty_shape, 1);
  // With no element to divide, a zero divisor goes unnoticed here. Term and expression arrays
  // differ: they refuse it even when empty, as the death test below shows.
  EXPECT_NO_THROW(zelk_array_int_div_eq_int(empty, &zero));
  zelk_array_int_destroy(empty);
}

TEST(ArrayDivision, TermAndExpressionDivisionIsExact) {
  const Vars& v = Vars::get();
  ArrayTerm* terms = term_array({term(6, {v.x}), term(-4, {v.y}), term(0, {v.z})});
  Int two(2), minus_two(-2), minus_one(-1);
  EXPECT_EQ(text(zelk_array_term_div_int(terms, &two)), "{3*x,-2*y,0*z}");
  EXPECT_EQ(text(zelk_array_term_div_int(terms, &minus_two)), "{-3*x,2*y,0*z}");
  // This starts from the coefficients 6, -4 and 0, which also shows that the two
  // zelk_array_term_div_int calls left their operand alone.
  zelk_array_term_div_eq_int(terms, &minus_one);
  EXPECT_EQ(text(terms), "{-6*x,4*y,0*z}");

  // The second element holds a term with coefficient 0, and division must keep it in place: -6, 0
  // and 6 divided by 2 give -3, 0 and 3.
  ArrayExpr* exprs = expr_array({expr(4, {term(2, {v.x})}), bulk_expr(-6, {term(0, {v.y}), term(6, {v.z})})});
  EXPECT_EQ(text(zelk_array_expr_div_int(exprs, &two)), "{2 +x,-3 +0*y +3*z}");
  zelk_array_expr_div_eq_int(exprs, &minus_two);
  EXPECT_EQ(text(exprs), "{-2 -x,3 +0*y -3*z}");

  // Divided integer-variable elements are plain expressions.
  const uint64_t shape[] = {2};
  Int lo(2), hi(4);
  ArrayExpr* varints = zelk_array_varint_create_uniform("vd", shape, 1, &lo, &hi);
  Int one(1);
  // Dividing by 1 changes no value, yet attr must still be reset to -1, so the reset does not
  // depend on the divisor.
  zelk_array_expr_div_eq_int(varints, &one);
  EXPECT_EQ(attrs(varints), (std::vector<int32_t>{-1, -1}));
}

TEST(ArrayDivisionDeathTest, RefusalsEndTheProcessWithTheOperatorsMessage) {
  // In this style the child process runs the test again from its start up to the dying statement,
  // instead of continuing from a fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Vars& v = Vars::get();
  Int zero(0), two(2);
  const uint64_t empty_shape[] = {0};
  // Empty arrays prove that the divisor is checked before any element is visited.
  ArrayTerm* no_terms = zelk_array_term_create(empty_shape, 1);
  ArrayExpr* no_exprs = zelk_array_expr_create(empty_shape, 1);
  // The first coefficient, 6, is divisible by 2 and the second, 3, is not, so the refusal comes
  // from a later element. With divisor zero the same array must report the zero, not the
  // indivisible coefficient.
  ArrayTerm* odd_term = term_array({term(6, {v.x}), term(3, {v.y})});
  ArrayExpr* odd_constant = expr_array({expr(3, {term(2, {v.x})})});
  ArrayExpr* odd_coeff = expr_array({expr(4, {term(3, {v.x})})});
  EXPECT_DEATH(zelk_array_term_div_eq_int(no_terms, &zero), "zelk: Array<Term> /=: division by zero\n");
  EXPECT_DEATH(zelk_array_term_div_int(odd_term, &zero), "zelk: Array<Term> /=: division by zero\n");
  EXPECT_DEATH(zelk_array_term_div_eq_int(odd_term, &two), "zelk: Array<Term> /=: indivisible coefficient\n");
  EXPECT_DEATH(zelk_array_term_div_int(odd_term, &two), "zelk: Array<Term> /=: indivisible coefficient\n");
  EXPECT_DEATH(zelk_array_expr_div_eq_int(no_exprs, &zero), "zelk: Array<Expr> /=: division by zero\n");
  EXPECT_DEATH(zelk_array_expr_div_int(odd_coeff, &zero), "zelk: Array<Expr> /=: division by zero\n");
  // Constant and terms have separate messages: here the constant 3 fails although the coefficient
  // 2 divides, and in the next check the constant 4 passes and the coefficient 3 fails.
  EXPECT_DEATH(zelk_array_expr_div_eq_int(odd_constant, &two), "zelk: Indivisible division in Expr constant\n");
  EXPECT_DEATH(zelk_array_expr_div_int(odd_coeff, &two), "zelk: Indivisible division in Expr term\n");
  // The deaths happened in child processes, so this process still owns all five arrays.
  zelk_array_term_destroy(no_terms);
  zelk_array_expr_destroy(no_exprs);
  zelk_array_term_destroy(odd_term);
  zelk_array_expr_destroy(odd_constant);
  zelk_array_expr_destroy(odd_coeff);
}

}  // namespace
}  // namespace zelk::test
