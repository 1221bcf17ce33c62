// The C functions over terms, used as a client would: handles created with
// integer records, read back, multiplied, divided and destroyed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/c_client.hpp"

namespace {

using namespace zelk_test;
using Lits = std::vector<uint32_t>;

// Runs the creation functions from zero to two literals. Slots fill from the left, and reading
// stops at the first empty one, so the degree follows from the slots alone.
TEST(TermApi, CreationFunctionsFillSlotsInOrder) {
  TermPtr constant(zelk_term_create(CInt(-9)));
  EXPECT_EQ(zelk_term_degree(constant.get()), 0u);
  EXPECT_EQ(coeff_of(constant.get()), -9);

  TermPtr one(zelk_term_create_var(CInt(4), 7));
  EXPECT_EQ(literals_of(one.get()), (Lits{7}));

  // The negation bit is part of the literal, so variable 8 negated must come back with the bit
  // still set, in the slot where it was given.
  TermPtr two(zelk_term_create_var_var(CInt(2), 7, 8 | kNeg));
  EXPECT_EQ(literals_of(two.get()), (Lits{7, 8 | kNeg}));
  EXPECT_EQ(coeff_of(two.get()), 2);

  // An empty first slot lets the second literal take slot 0.
  TermPtr shifted(zelk_term_create_var_var(CInt(2), kEnd, 8));
  EXPECT_EQ(literals_of(shifted.get()), (Lits{8}));
}

TEST(TermApi, MultiplyingByLiteralsGrowsTheList) {
  TermPtr t(zelk_term_create_var_var(CInt(1), 1, 2));
  Lits expected{1, 2};
  // The first two literals already fill the inline slots, so 3 starts the tail and the loop goes
  // on to degree 7. Checking after each step shows which growth step lost a literal.
  for (uint32_t x : {3u, 4u, 5u | kNeg, 6u, 7u}) {
    zelk_term_mul_var(t.get(), x);
    expected.push_back(x);
    EXPECT_EQ(literals_of(t.get()), expected);
  }
  TermPtr copy(zelk_term_clone(t.get()));
  // Destroying the source before reading the clone proves that the clone owns its tail. A shared
  // tail would be read here after it was freed.
  t.reset();
  EXPECT_EQ(literals_of(copy.get()), expected);
}

TEST(TermApi, TermProductsKeepLeftLiteralsFirst) {
  TermPtr xy = make_term(3, {1, 2});
  TermPtr yz = make_term(-5, {2, 3});
  // Literals are joined, not merged: the shared variable 2 stays twice, giving 1, 2, 2, 3, and the
  // coefficient is 3 * -5 = -15.
  TermPtr p(zelk_term_mul_term(xy.get(), yz.get()));
  EXPECT_EQ(literals_of(p.get()), (Lits{1, 2, 2, 3}));
  EXPECT_EQ(coeff_of(p.get()), -15);
  EXPECT_EQ(literals_of(xy.get()), (Lits{1, 2}));

  // In place: a grows, b is unchanged; a product of a term with itself works.
  EXPECT_EQ(zelk_term_mul_term_move(xy.get(), yz.get()), xy.get());
  EXPECT_EQ(literals_of(xy.get()), (Lits{1, 2, 2, 3}));
  EXPECT_EQ(literals_of(yz.get()), (Lits{2, 3}));
  // Source and target are one term here, so its four literals must be appended once although the
  // list grows meanwhile. The coefficient -15 is squared to 225.
  zelk_term_mul_term_move(xy.get(), xy.get());
  EXPECT_EQ(literals_of(xy.get()), (Lits{1, 2, 2, 3, 1, 2, 2, 3}));
  EXPECT_EQ(coeff_of(xy.get()), 225);
}

TEST(TermApi, CoefficientArithmetic) {
  // One term goes through the whole chain: 6 / 3 = 2, 2 * -7 = -14, -14 / -2 = 7, then negated to
  // -7. The literal list must stay as it was.
  TermPtr t = make_term(6, {1});
  zelk_term_div_coeff(t.get(), CInt(3));
  EXPECT_EQ(coeff_of(t.get()), 2);
  zelk_term_mul_coeff(t.get(), CInt(-7));
  EXPECT_EQ(coeff_of(t.get()), -14);
  zelk_term_div_coeff(t.get(), CInt(-2));
  EXPECT_EQ(coeff_of(t.get()), 7);
  zelk_term_negate(t.get());
  EXPECT_EQ(coeff_of(t.get()), -7);
  EXPECT_EQ(literals_of(t.get()), (Lits{1}));

  TermPtr zero = make_term(0, {1});
  OutInt c;
  // A zero coefficient is written with sign 0, no limbs and a null limb pointer, so a reader must
  // check the count before following the pointer.
  zelk_term_coeff(zero.get(), c);
  EXPECT_EQ(c.record().sign, 0);
  EXPECT_EQ(c.record().limb_count, 0u);
  EXPECT_EQ(c.record().limbs, nullptr);
  zelk_term_div_coeff(zero.get(), CInt(5));
  EXPECT_EQ(coeff_of(zero.get()), 0);
}

class TermApiDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style starts the test program anew for each death check instead of only
  // forking, so threads of the parent cannot disturb the child.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TermApiDeathTest, InexactOrZeroDivisionEndsTheProcess) {
  TermPtr t = make_term(6, {1});
  // 6 / 4 leaves a remainder of 2. Division of a coefficient must be exact, and the process ends
  // rather than round.
  EXPECT_DEATH(zelk_term_div_coeff(t.get(), CInt(4)), "zelk: Indivisible division in Term");
  EXPECT_DEATH(zelk_term_div_coeff(t.get(), CInt(0)), "zelk: Division by zero");
  TermPtr odd = make_term(-7, {1});
  EXPECT_DEATH(zelk_term_div_coeff(odd.get(), CInt(2)), "zelk: Indivisible division in Term");
  // The fatal calls ran in child processes, so the parent's term still holds 6.
  EXPECT_EQ(coeff_of(t.get()), 6);
}

// The caller's tail may be allocated with exactly its literals and end mark
// (an odd number of slots); the term copies it by that length and keeps its
// own, evenly sized allocation for later growth.
TEST(TermApi, VarArrayCreationCopiesTheCallersTailByItsLength) {
  for (uint32_t n = 0; n <= 6; ++n) {
    SCOPED_TRACE(n);
    Lits tail_literals;
    for (uint32_t i = 0; i < n; ++i) tail_literals.push_back(20 + i);
    uint32_t* tail = exact_tail(tail_literals);
    TermPtr t(zelk_term_create_vararray(CInt(3), zelk::VarBase2{10, 11}, tail));
    // Freed before the first read, so a term that had kept the caller's pointer instead of copying
    // would fail below.
    std::free(tail);
    Lits expected{10, 11};
    expected.insert(expected.end(), tail_literals.begin(), tail_literals.end());
    EXPECT_EQ(literals_of(t.get()), expected);
    for (uint32_t x : {90u, 91u, 92u}) {
      zelk_term_mul_var(t.get(), x);
      expected.push_back(x);
    }
    TermPtr copy(zelk_term_clone(t.get()));
    // Growing the clone must leave the original at its old length, which the next check reads
    // before 93 is added to the expected list.
    zelk_term_mul_var(copy.get(), 93);
    EXPECT_EQ(literals_of(t.get()), expected);
    expected.push_back(93);
    EXPECT_EQ(literals_of(copy.get()), expected);
  }
}

TEST(TermApi, VarArrayCreationIgnoresSlotsAfterTheFirstEmptyOne) {
  const uint32_t tail[] = {30, 31, kEnd};
  TermPtr one(zelk_term_create_vararray(CInt(1), zelk::VarBase2{10, kEnd}, tail));
  EXPECT_EQ(literals_of(one.get()), (Lits{10}));
  // An empty first slot ends the list at once: neither 11 nor the tail counts, and the term is a
  // constant.
  TermPtr none(zelk_term_create_vararray(CInt(1), zelk::VarBase2{kEnd, 11}, tail));
  EXPECT_EQ(zelk_term_degree(none.get()), 0u);
  // With both slots filled the tail would be read next; a null tail means that the list ends after
  // 10 and 11.
  TermPtr two(zelk_term_create_vararray(CInt(1), zelk::VarBase2{10, 11}, nullptr));
  EXPECT_EQ(literals_of(two.get()), (Lits{10, 11}));
}

TEST(TermApi, DestroyAcceptsNull) { zelk_term_destroy(nullptr); }

}  // namespace
