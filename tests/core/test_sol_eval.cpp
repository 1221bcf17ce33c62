/*
 * Exercises solutions, which pair a model with one bit per variable and a stored energy, through
 * the C interface. A solution is made from a model or straight from an expression, its bits are
 * set through literals, and the energy has to be computed again before it can be read. The same
 * expressions are also evaluated without a solution, from raw bit words with a model and from a
 * map of integer values. Big integers leave the library in records whose limbs the caller frees,
 * and misuse is expected to end the process with a fixed message.
 */
#include <gtest/gtest.h>

#include <random>

#include "boundary.hpp"
#include "eval.hpp"
#include "poly_testing.hpp"
#include "simplify_binary.hpp"
#include "sol.hpp"
#include "zelk/core_api.h"
#include "zelk/model_api.h"

namespace zelk {
namespace {

using testing::make_expr;
using testing::make_term;

// Owns an out-record and reads it back.
struct Out {
  // The null start matters for both ends of the record's life: a call that fills it finds no old
  // limbs, and freeing a record that was never filled does nothing. One Out may be passed to
  // several calls in a row.
  abi_bigint r{0, 0, nullptr};
  ~Out() { std::free(r.limbs); }
  // Lets a test write &out where the C functions expect a pointer to the record itself.
  abi_bigint* operator&() { return &r; }
  boost::multiprecision::cpp_int value() const { return from_abi_bigint(&r); }
};

// Ten variables shared by the suite, with v(i) as the plain literal and n(i) as its negation. Bit
// k of a test mask stands for v(k).
class SolEval : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vars_ = testing::fresh_vars(10); }
  static std::vector<vindex_t> vars_;
  vindex_t v(int i) const { return vars_[i]; }
  vindex_t n(int i) const { return vars_[i] | kNegBit; }
};
std::vector<vindex_t> SolEval::vars_;

TEST_F(SolEval, EnergyFollowsTheBitsOfRandomExpressions) {
  std::mt19937_64 rng(29);
  for (int round = 0; round < 20; ++round) {
    const ExprImpl e = testing::random_expr(rng, vars_, 30, 5);
    SolImpl* s = zelk_sol_create_from_expr(&e);
    for (int trial = 0; trial < 40; ++trial) {
      const uint64_t mask = rng() & 1023;
      for (int k = 0; k < 10; ++k) {
        // Simplification can remove a variable from the model, and setting one that is absent
        // aborts, so each variable is looked up first.
        if (zelk_sol_has(s, v(k))) zelk_sol_set(s, v(k), (mask >> k) & 1);
      }
      // Variables the model dropped take no part in the value.
      uint64_t effective = 0;
      for (int k = 0; k < 10; ++k) {
        // Keeps just the mask bits of variables the model has. If mask is 5 and v(2) was dropped,
        // effective is 1.
        if (zelk_sol_has(s, v(k))) effective |= mask & (uint64_t{1} << k);
      }
      const energy_t expected = testing::binary_value(expr_simplify_as_binary(e), vars_, effective);
      Out energy, model_value, expr_value;
      // Three routes have to agree: the energy computed by the solution, the model evaluated on
      // the solution's raw words, and the original expression evaluated through the solution. The
      // last is compared with the unsimplified expression.
      zelk_sol_compute_energy(s, &energy);
      zelk_model_eval(zelk_sol_model(s), zelk_sol_bits(s), &model_value);
      zelk_sol_eval_expr(s, &e, &expr_value);
      ASSERT_EQ(energy.value(), expected);
      ASSERT_EQ(model_value.value(), expected);
      ASSERT_EQ(expr_value.value(), testing::binary_value(e, vars_, effective));
    }
    zelk_sol_destroy(s);
  }
}

TEST_F(SolEval, NegatedDegreeThreeTermAndLiteralAccess) {
  // (1 - x)*y*z with coefficient 5 and constant 2.
  const ExprImpl e = make_expr(2, {make_term(5, {n(0), v(1), v(2)})});
  ModelHandle* m = zelk_model_create(&e);
  SolImpl* s = zelk_sol_create(m);
  zelk_model_destroy(m);  // the solution keeps the model
  Out out;
  // A new solution has all bits 0 and a valid energy, so it can be read without computing: 2 +
  // 5*(1 - 0)*0*0 = 2.
  zelk_sol_energy(s, &out);
  EXPECT_EQ(out.value(), 2);
  EXPECT_EQ(zelk_sol_tts(s), -1.0);
  EXPECT_EQ(zelk_sol_scale(s), 1.0);
  EXPECT_EQ(zelk_sol_get(s, n(0)), 1u);
  zelk_sol_set(s, v(1), 1);
  zelk_sol_set(s, n(2), 0);  // stores 1
  // Setting bits marks the stored energy as stale. It is valid again only after the computation
  // below, which gives 2 + 5*1*1*1 = 7.
  EXPECT_EQ(zelk_sol_energy_valid(s), 0);
  EXPECT_EQ(zelk_sol_get(s, v(2)), 1u);
  zelk_sol_compute_energy(s, &out);
  EXPECT_EQ(out.value(), 7);
  EXPECT_EQ(zelk_sol_energy_valid(s), 1);
  // Both values leave v(1) at 1: writing 0 to ~v(1) stores 1, and 2 behaves like 0. The write of 1
  // after the loop clears the variable.
  for (uint32_t value : {0u, 2u}) {
    zelk_sol_set(s, n(1), value);
    EXPECT_EQ(zelk_sol_get(s, v(1)), 1u) << value;
  }
  zelk_sol_set(s, n(1), 1);
  EXPECT_EQ(zelk_sol_get(s, v(1)), 0u);
  // A stored energy is kept until the bits change.
  const abi_bigint forty = to_abi_bigint(40);
  // The bits now give 2 + 5*1*0*1 = 2, so reading 40 below shows that computing is skipped while
  // the stored energy counts as valid.
  zelk_sol_set_energy(s, &forty);
  // The limbs are released before the energy is read back, so the solution has to hold its own
  // copy of the number.
  std::free(forty.limbs);
  zelk_sol_compute_energy(s, &out);
  EXPECT_EQ(out.value(), 40);

  SolImpl* c = zelk_sol_clone(s);
  EXPECT_EQ(c->bits, s->bits);
  // A clone has its own bits but shares the model. Original and clone are destroyed separately,
  // and each gives up its own share.
  EXPECT_EQ(c->model.get(), s->model.get());
  zelk_sol_destroy(s);
  zelk_sol_destroy(c);
  zelk_sol_destroy(nullptr);
}

TEST_F(SolEval, Failures) {
  // In this style the child process runs the test again from the start up to the death statement,
  // which suits a program that may already have threads running. What the child changes never
  // reaches the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ExprImpl e = make_expr(0, {make_term(1, {v(0), v(1)})});
  SolImpl* s = zelk_sol_create_from_expr(&e);
  EXPECT_DEATH(zelk_sol_get(s, v(5)), "zelk: Sol::get: variable not in model \\(index=[0-9]+\\)");
  EXPECT_DEATH(zelk_sol_set(s, n(5), 1), "zelk: Sol::set: variable not in model \\(index=[0-9]+\\)");
  // A successful write makes the energy stale, which the next two statements need to provoke their
  // aborts.
  zelk_sol_set(s, v(0), 1);
  Out out;
  EXPECT_DEATH(zelk_sol_energy(s, &out),
               "zelk: Sol::energy\\(\\): energy is invalid \\(variable changed after last computation\\)\\. "
               "Call comp_energy\\(\\) first\\.");
  EXPECT_DEATH(zelk_sol_energy_int(s, &out), "zelk: Sol::energy_int\\(\\): energy is invalid\\. Call comp_energy\\(\\) first\\.");
  // Copying from a solution with a variable this model lacks.
  const ExprImpl wider = make_expr(0, {make_term(1, {v(0)}), make_term(1, {v(3)})});
  SolImpl* w = zelk_sol_create_from_expr(&wider);
  EXPECT_DEATH(zelk_sol_set_from_sol(s, w), "zelk: Sol::set: variable not in model \\(index=[0-9]+\\)");
  // After the bits were moved out, reads are refused instead of running past
  // the empty vector.
  zelk_u64_vector rec{nullptr, nullptr, nullptr};
  // The record takes over the buffer of the bit vector and leaves the solution without words. The
  // caller then owns the buffer and gives it back with ::operator delete.
  zelk_sol_steal_bits(s, &rec);
  EXPECT_DEATH(zelk_sol_get(s, v(0)), "zelk: Sol::get: the solution holds no bit words");
  ::operator delete(rec.first);
  zelk_sol_destroy(s);
  zelk_sol_destroy(w);
}

TEST_F(SolEval, WordsTextAndCopies) {
  std::vector<vindex_t> many = testing::fresh_vars(65);
  ExprImpl e;
  // 64 variables fill exactly one 64-bit word, and the 65th opens a second one. The first solution
  // keeps its own model, so extending e afterwards does not alter it.
  for (int i = 0; i < 64; ++i) e.iadd_var(many[i]);
  SolImpl* s64 = zelk_sol_create_from_expr(&e);
  EXPECT_EQ(s64->bits.size(), 1u);
  e.iadd_var(many[64]);
  SolImpl* s65 = zelk_sol_create_from_expr(&e);
  EXPECT_EQ(s65->bits.size(), 2u);
  zelk_sol_set(s64, many[3], 1);
  // This direction works because the wider model contains every variable of the narrower one.
  zelk_sol_set_from_sol(s65, s64);
  EXPECT_EQ(zelk_sol_get(s65, many[3]), 1u);
  zelk_sol_set(s65, many[64], 1);
  EXPECT_EQ(zelk_sol_model_var(s65, 64), many[64]);

  zelk_u64_vector rec{nullptr, nullptr, nullptr};
  rec.first = static_cast<uint64_t*>(::operator new(8));  // released by the steal
  zelk_sol_steal_bits(s65, &rec);
  ASSERT_EQ(rec.last - rec.first, 2);
  // Position 3 is bit 3 of the first word, and position 64 is bit 0 of the second.
  EXPECT_EQ(rec.first[0], uint64_t{1} << 3);
  EXPECT_EQ(rec.first[1], 1u);
  EXPECT_TRUE(s65->bits.empty());
  ::operator delete(rec.first);
  zelk_sol_destroy(s64);
  zelk_sol_destroy(s65);

  // Text: position order, energy printed even when stale.
  const vindex_t b = zelk_new_var("b_sol"), a = zelk_new_var("a_sol");
  const ExprImpl ab = make_expr(-3, {make_term(1, {a}), make_term(2, {b})});
  SolImpl* s = zelk_sol_create_from_expr(&ab);
  zelk_sol_set(s, b, 1);
  // b_sol was created first and so comes first, although the expression lists a_sol first. The
  // energy still reads -3, the value for all bits 0; computing it again would give -3 + 2 = -1.
  EXPECT_STREQ(zelk_sol_str(s), "-3:{{b_sol,1},{a_sol,0}}");
  zelk_sol_destroy(s);
  const ExprImpl constant = make_expr(4, {});
  SolImpl* empty = zelk_sol_create_from_expr(&constant);
  EXPECT_STREQ(zelk_sol_str(empty), "4:{}");
  zelk_sol_destroy(empty);
}

TEST_F(SolEval, EvaluationWithModelAndMap) {
  const ExprImpl xy = make_expr(0, {make_term(1, {v(0), v(1)})});
  ModelHandle* m = zelk_model_create(&xy);
  const uint64_t bits[1] = {1};  // x = 1, y = 0
  struct Case {
    ExprImpl e;
    long expected;
  };
  // With x = 1 and y = 0 the first two rows give 1 + 3*1*0 = 1 and 3*1*(1 - 0) = 3. In the last
  // row a literal whose variable the model lacks makes its whole term 0, even when negated, so
  // just the 6 remains.
  Case cases[] = {
      {make_expr(1, {make_term(3, {v(0), v(1)})}), 1},
      {make_expr(0, {make_term(3, {v(0), n(1)})}), 3},
      {make_expr(0, {make_term(2, {n(0)})}), 0},
      {make_expr(0, {make_term(4, {v(0), n(7)}), make_term(5, {n(7)}), make_term(6, {})}), 6},  // v7 not in model
  };
  for (const Case& c : cases) {
    Out out;
    zelk_expr_eval_with_model(&c.e, m, bits, &out);
    EXPECT_EQ(out.value(), c.expected);
  }
  const ExprImpl constant = make_expr(9, {make_term(1, {})});
  ModelHandle* empty = zelk_model_create(&constant);
  Out out;
  zelk_expr_eval_with_model(&cases[1].e, empty, bits, &out);
  EXPECT_EQ(out.value(), 0);
  // A model without variables reads no bit words, so a null pointer is accepted here.
  zelk_model_eval(empty, nullptr, &out);
  EXPECT_EQ(out.value(), 10);  // a term without variables counts in the model's constant
  zelk_model_destroy(empty);
  zelk_model_destroy(m);

  // Map: any integer values, later entries win.
  const ExprImpl e = make_expr(1, {make_term(2, {v(0)}), make_term(2, {n(0)}), make_term(3, {v(0), v(1)})});
  const uint32_t keys[3] = {v(0), v(1), v(0)};
  const abi_bigint values[3] = {to_abi_bigint(7), to_abi_bigint(-2), to_abi_bigint(3)};
  const abi_bigint* ptrs[3] = {&values[0], &values[1], &values[2]};
  // The later entry sets v(0) to 3 in place of 7, and v(1) is -2. For integers ~x still means 1 -
  // x, so the terms are 1, 2*3 = 6, 2*(1 - 3) = -4 and 3*3*(-2) = -18.
  zelk_expr_eval_map(&e, keys, ptrs, 3, &out);
  EXPECT_EQ(out.value(), 1 + 6 - 4 - 18);
  for (const abi_bigint& r : values) std::free(r.limbs);
}

TEST_F(SolEval, MapEvaluationFailuresAndLargeInput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ExprImpl e = make_expr(0, {make_term(1, {v(1)}), make_term(0, {v(0)})});
  const abi_bigint one = to_abi_bigint(1);
  const abi_bigint* ptr = &one;
  const uint32_t key = v(1);
  Out out;
  // The missing variable sits in a zero term: still an error.
  EXPECT_DEATH(zelk_expr_eval_map(&e, &key, &ptr, 1, &out), "^zelk: eval: variable not found in mapping\n$");
  const uint32_t negated_key = n(0);
  EXPECT_DEATH(zelk_expr_eval_map(&e, &negated_key, &ptr, 1, &out), "zelk: eval: mapping key 0 is a negated literal");

  // Threaded evaluation equals the serial sum.
  std::mt19937_64 rng(31);
  const ExprImpl small = testing::random_expr(rng, vars_, 300, 5);
  const ExprImpl large = testing::repeated(small, 50);
  ValueMap map;
  // The values cycle through -1, 0, 1 and 2, so negated literals, read as 1 - x, take values from
  // -1 to 2 as well.
  for (int k = 0; k < 10; ++k) map[v(k)] = coeff_t(k % 4 - 1);
  EXPECT_EQ(expr_value_on_map(large, map), expr_value_on_map(testing::scaled(small, 50), map));
  std::free(one.limbs);
}

}  // namespace
}  // namespace zelk
