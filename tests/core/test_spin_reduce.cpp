/*
 * Covers conversion between binary and spin expressions, bounds on their sums, and reduction to
 * degree 2 with auxiliary variables. It also covers simplification of expressions tagged with a
 * penalty body and of whole arrays. Conversions and reductions are checked against fixed results
 * and by evaluating both sides on many assignments. Reduction registers new variables in a
 * process-wide registry, so these tests note its count first and work out the auxiliary indices
 * from it; nothing else may register a variable in between. Penalty bodies live in another shared
 * store, and its size before and after a call shows what was added.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "array.hpp"
#include "boundary.hpp"
#include "degree_reduction.hpp"
#include "penalty_store.hpp"
#include "poly_testing.hpp"
#include "simplify.hpp"
#include "simplify_binary.hpp"
#include "spin.hpp"
#include "zelk/array_api.h"
#include "zelk/core_api.h"
#include "zelk/simplify_api.h"

namespace zelk {
namespace {

using testing::dump;
using testing::make_expr;
using testing::make_term;

// Ten variables shared by the suite; v(i) is the plain literal and n(i) the negated one. They are
// registered before any test notes the registry count, so auxiliary variables get higher indices.
class SpinReduce : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vars_ = testing::fresh_vars(10); }
  static std::vector<vindex_t> vars_;
  vindex_t v(int i) const { return vars_[i]; }
  vindex_t n(int i) const { return vars_[i] | kNegBit; }
};
std::vector<vindex_t> SpinReduce::vars_;

uint32_t max_degree_of(const ExprImpl& e) {
  // Stays 0 for an expression without terms. Terms are counted as stored, before any merging, and
  // the conversion test takes its power of two from this degree.
  uint32_t d = 0;
  e.for_each_term([&](const TermImpl& t) { d = std::max(d, t.degree()); });
  return d;
}

TEST_F(SpinReduce, ConversionsOfDocumentedExpressions) {
  const vindex_t x = v(0), y = v(1);
  struct Case {
    const char* what;
    ExprImpl (*convert)(const ExprImpl&);
    ExprImpl input;
    ExprImpl expected;
  };
  // To stay in integers, the spin conversion returns 2^D times the input, D being its highest
  // degree. For x*y + x, D is 2 and x = (s + 1)/2, so 4*(x*y + x) = (s + 1)*(t + 1) + 2*(s + 1) =
  // 3 + 3*s + t + s*t. The way back puts s = 2*x - 1 and needs no factor: s*t = 4*x*y - 2*x - 2*y
  // + 1.
  Case cases[] = {
      {"x to spin", binary_to_spin, make_expr(0, {make_term(1, {x})}), make_expr(1, {make_term(1, {x})})},
      {"3 to spin", binary_to_spin, make_expr(3, {}), make_expr(3, {})},
      {"x*y + x to spin", binary_to_spin, make_expr(0, {make_term(1, {x, y}), make_term(1, {x})}),
       make_expr(3, {make_term(3, {x}), make_term(1, {y}), make_term(1, {x, y})})},
      {"~x to spin", binary_to_spin, make_expr(0, {make_term(1, {n(0)})}), make_expr(1, {make_term(-1, {x})})},
      {"s to binary", spin_to_binary, make_expr(0, {make_term(1, {x})}), make_expr(-1, {make_term(2, {x})})},
      {"s*t to binary", spin_to_binary, make_expr(0, {make_term(1, {x, y})}),
       make_expr(1, {make_term(-2, {x}), make_term(-2, {y}), make_term(4, {x, y})})},
      {"~s to binary", spin_to_binary, make_expr(0, {make_term(1, {n(0)})}), make_expr(1, {make_term(-2, {x})})},
      {"constant to binary", spin_to_binary, make_expr(-4, {}), make_expr(-4, {})},
  };
  for (Case& c : cases) EXPECT_EQ(dump(c.convert(c.input)), dump(c.expected)) << c.what;
}

TEST_F(SpinReduce, ConversionsKeepTheValue) {
  std::mt19937_64 rng(41);
  for (int round = 0; round < 30; ++round) {
    const ExprImpl e = testing::random_expr(rng, vars_, 12, 4);
    // D has to come from the unsimplified input, since that degree sets the factor of the
    // conversion. A cubic input, for instance, comes back multiplied by 8.
    const uint32_t D = max_degree_of(e);
    const ExprImpl spin = binary_to_spin(e);
    const energy_t scale = energy_t(1) << D;
    // x = 1 exactly where s = +1, so one mask reads both ways.
    for (uint64_t mask = 0; mask < 1024; mask += 7) {
      ASSERT_EQ(testing::spin_value(spin, vars_, mask), scale * testing::binary_value(e, vars_, mask)) << dump(e);
    }
    // Converting back does not remove the factor, so the round trip still equals scale times the
    // original.
    const ExprImpl back = spin_to_binary(spin);
    for (uint64_t mask = 0; mask < 1024; mask += 5) {
      ASSERT_EQ(testing::binary_value(back, vars_, mask), scale * testing::binary_value(e, vars_, mask));
    }
    // Without negated literals the binary normal form is reached exactly (it
    // keeps negations in degree 3 and more, the round trip expands them).
    ExprImpl plain = e;
    for (uint64_t i = 0; i < plain.term_count(); ++i) {
      TermImpl& t = plain.term_at(i);
      // Clearing the negation bit turns ~x into x and leaves the degree as it was. The result is a
      // different expression, which is why it is compared only with its own simplified form.
      for (uint32_t j = 0; j < t.degree(); ++j) t.vars[j] &= ~kNegBit;
    }
    const uint32_t Dp = max_degree_of(plain);
    EXPECT_EQ(dump(spin_to_binary(binary_to_spin(plain))), dump(expr_simplify_as_binary(testing::scaled(plain, 1L << Dp))));
  }
}

TEST_F(SpinReduce, BoundSums) {
  const ExprImpl e = make_expr(3, {make_term(2, {v(0)}), make_term(-5, {v(1), v(2)}), make_term(-1, {v(1)})});
  abi_bigint out = to_abi_bigint(123);  // old limbs are released by the call
  // The positive bound is the constant plus the positive coefficients, 3 + 2 = 5. The negative one
  // is the constant plus the negative coefficients, 3 - 5 - 1 = -3.
  zelk_expr_pos_sum(&e, &out);
  EXPECT_EQ(from_abi_bigint(&out), 5);
  zelk_expr_neg_sum(&e, &out);
  EXPECT_EQ(from_abi_bigint(&out), -3);
  // Like terms are merged before summing. Taken separately, the +2 would give a bound of 2, but
  // the two terms cancel and the answer is 0.
  const ExprImpl zero = make_expr(0, {make_term(-2, {v(0)}), make_term(2, {v(0)})});
  zelk_expr_pos_sum(&zero, &out);
  EXPECT_EQ(out.sign, 0);
  std::free(out.limbs);
}

// Values of e for every assignment of vars (mask over vars) minimised over
// every assignment of aux.
energy_t min_over_aux(const ExprImpl& e, const std::vector<vindex_t>& vars, uint64_t mask,
                      const std::vector<vindex_t>& aux) {
  // The auxiliary variables follow the given ones, so their bits start at position vars.size().
  // With six variables and a = 1, the extra bit is bit 6. The mask must not use bits from there
  // on.
  std::vector<vindex_t> all = vars;
  all.insert(all.end(), aux.begin(), aux.end());
  energy_t best = 0;
  for (uint64_t a = 0; a < (uint64_t{1} << aux.size()); ++a) {
    const energy_t value = testing::binary_value(e, all, mask | (a << vars.size()));
    // The first value seeds the minimum, because a start of 0 would win over results that are all
    // positive. With no auxiliary variables the loop runs once and returns the plain value.
    if (a == 0 || value < best) best = value;
  }
  return best;
}

TEST_F(SpinReduce, ReductionMinimumEqualsTheInputEverywhere) {
  std::mt19937_64 rng(43);
  const std::vector<vindex_t> six(vars_.begin(), vars_.begin() + 6);
  int checked = 0;
  for (int round = 0; round < 25; ++round) {
    const ExprImpl e = testing::random_expr(rng, six, 6, 5);
    const uint64_t before = VarRegistry::instance().count();
    const ExprImpl r = expr_reduce(e);
    std::vector<vindex_t> aux;
    // New variables get consecutive indices, so everything registered between the two counts
    // belongs to this reduction.
    for (uint64_t id = before; id < VarRegistry::instance().count(); ++id) aux.push_back(static_cast<vindex_t>(id));
    // Each of the 64 masks costs 2^aux evaluations, so rounds with more than ten auxiliary
    // variables are skipped. The count after the loop makes sure that enough rounds were really
    // checked.
    if (aux.size() > 10) continue;
    ++checked;
    r.for_each_term([&](const TermImpl& t) {
      EXPECT_LE(t.degree(), 2u);
      for (uint32_t j = 0; j < t.degree(); ++j) EXPECT_EQ(t.vars[j] & kNegBit, 0u);
    });
    for (uint64_t mask = 0; mask < 64; ++mask) {
      // The reduction has to match the input for every assignment once the auxiliary variables are
      // minimised away, not just at the overall minimum.
      ASSERT_EQ(min_over_aux(r, six, mask, aux), testing::binary_value(e, six, mask)) << dump(e);
    }
  }
  EXPECT_GE(checked, 15);
}

TEST_F(SpinReduce, ReductionOfDocumentedTerms) {
  const vindex_t x = v(0), y = v(1), z = v(2);
  // Degree 2 or less: no new variable, the binary normal form.
  const ExprImpl quadratic = make_expr(1, {make_term(2, {y, x}), make_term(1, {n(2)})});
  const uint64_t before = VarRegistry::instance().count();
  EXPECT_EQ(dump(expr_reduce(quadratic)), dump(expr_simplify_as_binary(quadratic)));
  EXPECT_EQ(VarRegistry::instance().count(), before);

  // The next variable to be registered gets the current count as its index, so the expected
  // results can name it before the reduction runs.
  const vindex_t w = static_cast<vindex_t>(before);
  // The expected form is w*(2 - x - y - z). Its minimum over w is -1 when all three are 1 and 0
  // otherwise, which equals -x*y*z.
  EXPECT_EQ(dump(expr_reduce(make_expr(0, {make_term(-1, {x, y, z})}))),
            dump(make_expr(0, {make_term(2, {w}), make_term(-1, {x, w}), make_term(-1, {y, w}),
                               make_term(-1, {z, w})})));
  const vindex_t r = w + 1;
  // With all three at 1 the expected form is 3 - 2*r, with minimum 1. With two at 1 it is 1 - r,
  // with minimum 0, so the minimum equals x*y*z.
  EXPECT_EQ(dump(expr_reduce(make_expr(0, {make_term(1, {x, y, z})}))),
            dump(make_expr(0, {make_term(1, {r}), make_term(1, {x, y}), make_term(1, {x, z}), make_term(-1, {x, r}),
                               make_term(1, {y, z}), make_term(-1, {y, r}), make_term(-1, {z, r})})));
  // Consecutive auxiliary numbers, single variable and block names.
  const std::string first = zelk_var_str(w);
  // The number in the name is counted apart from the registry index and depends on what ran
  // earlier, so it is read from the text. Skipping two characters passes the opening "{r", and
  // parsing stops at the closing brace.
  const uint32_t number = static_cast<uint32_t>(std::stoul(first.substr(2)));
  EXPECT_EQ(first, "{r" + std::to_string(number) + "}");
  EXPECT_EQ(std::string(zelk_var_str(r)), "{r" + std::to_string(number + 1) + "}");
  expr_reduce(make_expr(0, {make_term(1, {v(0), v(1), v(2), v(3)})}));
  EXPECT_EQ(VarRegistry::instance().count(), r + 2u);  // degree 4: one variable
  expr_reduce(make_expr(0, {make_term(1, {v(0), v(1), v(2), v(3), v(4)})}));
  EXPECT_EQ(VarRegistry::instance().count(), r + 4u);  // degree 5: a block of two
  // The degree 4 term used number + 2. The block of two then shares the single number + 3, and the
  // suffix tells its members apart.
  EXPECT_EQ(std::string(zelk_var_str(r + 3)), "{r" + std::to_string(number + 3) + "}[1]");
}

TEST_F(SpinReduce, PenaltyElementsGetANewSimplifiedBody) {
  ExprExprSet& bodies = ExprExprSet::instance();
  const int32_t index = bodies.add(std::make_unique<ExprImpl>(make_expr(0, {make_term(1, {v(1), v(0)}), make_term(1, {v(0), v(1)})})));
  ExprImpl element = make_expr(0, {make_term(3, {v(2), v(2)})});
  // The tag in attr links the expression to its body in the store. The body was stored unmerged on
  // purpose, as x*y twice.
  element.attr = exprexpr_tag(index);
  const uint64_t size = bodies.size();
  ExprImpl* r = zelk_expr_simplify_as_binary(&element);
  ASSERT_EQ(bodies.size(), size + 1);
  // The simplified body is appended, so its index is the size noted before the call, and the
  // result is tagged with that index.
  EXPECT_EQ(r->attr, exprexpr_tag(static_cast<int32_t>(size)));
  EXPECT_EQ(dump(*r), dump(make_expr(0, {make_term(3, {v(2)})})));
  EXPECT_EQ(dump(bodies.body(size)), dump(make_expr(0, {make_term(2, {v(0), v(1)})})));
  EXPECT_EQ(bodies.body(size).attr, -1);
  zelk_expr_destroy(r);
  // Another simplification of the same element appends yet another body; nothing is reused.
  ExprImpl* again = zelk_expr_simplify(&element);
  EXPECT_EQ(bodies.size(), size + 2);
  zelk_expr_destroy(again);
}

TEST_F(SpinReduce, StalePenaltyElementAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ExprImpl element = make_expr(0, {make_term(1, {v(0)})});
  // This index lies far beyond the stored bodies. The lookup has to abort with a message and not
  // read outside the store.
  element.attr = exprexpr_tag(0x7FFFFFF0);
  EXPECT_DEATH(zelk_expr_simplify(&element),
               "zelk: ExprExpr body access on a value that is no longer an ExprExpr \\(e\\.g\\. after ee \\+= 1, ee\\.sqr\\(\\)\\)\\.");
}

TEST_F(SpinReduce, ArrayForms) {
  const uint64_t shape[2] = {2, 3};
  ArrayExpr* a = zelk_array_expr_create_zero(shape, 2);
  for (uint64_t i = 0; i < 6; ++i) {
    ExprImpl e = make_expr(static_cast<long>(i), {make_term(1, {v(1), v(0), v(2)}), make_term(1, {n(static_cast<int>(i))})});
    e.attr = 3;  // arrays keep no integer tag
    zelk_array_expr_set(a, i, &e);
    // Written straight into the element, past the setter, so that the simplifiers really receive a
    // tagged element and must return it with -1.
    a->data[i].attr = 3;
  }
  for (auto fn : {zelk_array_expr_simplify, zelk_array_expr_simplify_as_spin, zelk_array_expr_simplify_as_binary}) {
    ArrayExpr* r = fn(a);
    ASSERT_EQ(r->size, 6u);
    EXPECT_EQ(r->shape, a->shape);
    EXPECT_EQ(r->strides, a->strides);
    for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ(r->data[i].attr, -1);
    zelk_array_expr_destroy(r);
  }
  ArrayExpr* b = zelk_array_expr_simplify_as_binary(a);
  EXPECT_EQ(dump(b->data[4]), dump(expr_simplify_as_binary(a->data[4])));
  zelk_array_expr_destroy(b);

  // Reduction runs in flat order: auxiliary numbers rise with the index.
  const uint64_t before = VarRegistry::instance().count();
  ArrayExpr* reduced = zelk_array_expr_reduce(a);
  ASSERT_EQ(reduced->size, 6u);
  // Each element contains one cubic term, and that costs one auxiliary variable, so six elements
  // add six. Element i must contain the variable with index before + i, which fails if elements
  // are reduced out of order.
  EXPECT_EQ(VarRegistry::instance().count(), before + 6);
  for (uint64_t i = 0; i < 6; ++i) EXPECT_TRUE(zelk_expr_has(&reduced->data[i], static_cast<uint32_t>(before + i)));
  zelk_array_expr_destroy(reduced);
  zelk_array_expr_destroy(a);

  // 0-D: one element; an extent 0: an empty array of the same shape.
  ArrayExpr* scalar = zelk_array_expr_create_zero(nullptr, 0);
  ArrayExpr* s = zelk_array_expr_simplify(scalar);
  EXPECT_EQ(s->size, 1u);
  EXPECT_TRUE(s->shape.empty());
  ArrayExpr* sr = zelk_array_expr_reduce(scalar);
  EXPECT_EQ(sr->size, 1u);
  const uint64_t empty_shape[2] = {3, 0};
  ArrayExpr* empty = zelk_array_expr_create_zero(empty_shape, 2);
  ArrayExpr* e = zelk_array_expr_simplify(empty);
  EXPECT_EQ(e->size, 0u);
  EXPECT_EQ(e->shape, (std::vector<uint64_t>{3, 0}));
  for (ArrayExpr* x : {scalar, s, sr, empty, e}) zelk_array_expr_destroy(x);
}

TEST_F(SpinReduce, LargeArraysSimplifyEveryElementInTheParallelLoop) {
  // 10,000 elements run the element loop on the pool; one element of 10,000
  // terms or more starts the loops of its own simplification from inside it.
  std::mt19937_64 rng(43);
  const uint64_t shape[1] = {10000};
  ArrayExpr* a = zelk_array_expr_create_zero(shape, 1);
  for (uint64_t i = 0; i < 10000; i += 37) a->data[i] = testing::random_expr(rng, vars_, 8, 4);
  const ExprImpl small = testing::random_expr(rng, vars_, 300, 5);
  // 5000 is not a multiple of 37, so this slot is not one of those filled above and the sampled
  // comparison below passes over it. It gets a check of its own.
  a->data[5000] = testing::repeated(small, 40);
  ASSERT_GE(a->data[5000].term_count(), 10000u);
  struct Row {
    ArrayExpr* (*array_fn)(const ArrayExpr*);
    ExprImpl (*element_fn)(const ExprImpl&);
  };
  const Row rows[] = {{zelk_array_expr_simplify, expr_simplify},
                      {zelk_array_expr_simplify_as_spin, expr_simplify_as_spin},
                      {zelk_array_expr_simplify_as_binary, expr_simplify_as_binary}};
  for (const Row& row : rows) {
    ArrayExpr* r = row.array_fn(a);
    ASSERT_EQ(r->size, 10000u);
    for (uint64_t i = 0; i < 10000; i += 37) ASSERT_EQ(dump(r->data[i]), dump(row.element_fn(a->data[i]))) << i;
    // The reference comes from the scaled small expression, which stays below the threaded size.
    // An error in the nested loops therefore cannot appear on both sides.
    EXPECT_EQ(dump(r->data[5000]), dump(row.element_fn(testing::scaled(small, 40))));
    zelk_array_expr_destroy(r);
  }
  zelk_array_expr_destroy(a);
}

}  // namespace
}  // namespace zelk
