/*
 * Compiles expressions into models and checks the numbering of variables, the arrays kept per
 * degree, the constant and the energies computed from them. Expressions are either simplified to
 * binary form first or built by hand where the exact terms matter, as in the death tests.
 * Compilation gives the used variables dense positions in rising id order, and energies are read
 * from bit words indexed by those positions, not by ids. Variable ids come from one process-wide
 * registry, so the test that resets it does so only inside a death test's child process.
 */
#include "model.hpp"

#include <gtest/gtest.h>

#include <random>

#include "boundary.hpp"
#include "poly_testing.hpp"
#include "simplify_binary.hpp"
#include "zelk/core_api.h"
#include "zelk/model_api.h"

namespace zelk {
namespace {

using testing::make_expr;
using testing::make_term;

// Ten registered variables shared by the whole suite. v(i) is the plain literal and n(i) the
// negated one. The tests count on ids rising with i, since both the expected positions and the
// sorted order inside a term follow the ids.
class Model : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vars_ = testing::fresh_vars(10); }
  static std::vector<vindex_t> vars_;
  vindex_t v(int i) const { return vars_[i]; }
  vindex_t n(int i) const { return vars_[i] | kNegBit; }
};
std::vector<vindex_t> Model::vars_;

// Bit words over model positions for an assignment of the fixture's variables.
std::vector<uint64_t> bits_for(const ModelImpl& m, const std::vector<vindex_t>& vars, uint64_t mask) {
  // The extra word keeps the vector from being empty when the model has no variables.
  std::vector<uint64_t> bits(m.word_count() + 1, 0);
  for (size_t k = 0; k < vars.size(); ++k) {
    // Bit k of mask belongs to vars[k] and moves to the bit of its model position; position 70 is
    // bit 6 of word 1. Variables the model does not use have a negative position and are skipped.
    const int32_t p = m.position_of(vars[k]);
    if (p >= 0 && ((mask >> k) & 1)) bits[p / 64] |= uint64_t{1} << (p % 64);
  }
  return bits;
}

TEST_F(Model, ArraysOfASmallExpression) {
  // x1*x3 + x7 -> positions 0, 1, 2 for ids of x1, x3, x7.
  const ExprImpl e = expr_simplify_as_binary(make_expr(4, {make_term(2, {v(3), v(1)}), make_term(5, {v(7)})}));
  const ModelImpl m(e);
  EXPECT_EQ(m.vars, (std::vector<vindex_t>{v(1), v(3), v(7)}));
  EXPECT_EQ(m.max_degree, 2u);
  EXPECT_EQ(m.term_count, (std::vector<uint64_t>{1, 1}));
  // Outer index is degree - 1, so entry 0 holds x7 at position 2 and entry 1 holds the pair x1, x3
  // at positions 0, 1, already sorted although the input listed x3 first.
  EXPECT_EQ(m.term_vars[0], (std::vector<uint32_t>{2}));
  EXPECT_EQ(m.term_vars[1], (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(m.coeff_array[0][0], 5);
  EXPECT_EQ(m.coeff_array[1][0], 2);
  EXPECT_EQ(m.constant, 4);
  // The index map has one entry per registered id, used or not; unused ids such as x2 hold -1.
  EXPECT_EQ(m.index_map.size(), VarRegistry::instance().count());
  EXPECT_EQ(m.index_map[v(3)], 1);
  EXPECT_EQ(m.index_map[v(2)], -1);
  const FlatModel f = m.flat();
  EXPECT_EQ(f.var_count, 3u);
  EXPECT_EQ(f.degree_slots, 2u);
  // The flat view points into the model's own arrays, so it must not outlive the model.
  EXPECT_EQ(f.literals[1], m.term_vars[1].data());
  EXPECT_EQ(*f.coeffs[0], 5);
  EXPECT_EQ(*f.constant, 4);
}

TEST_F(Model, ConstantOnlyModel) {
  const ModelImpl m(make_expr(-3, {}));
  EXPECT_EQ(m.max_degree, 0u);
  EXPECT_EQ(m.var_count(), 0u);
  // With no map at all, position_of must still answer -1 for a registered id, and energy must
  // return the constant without touching the bit pointer.
  EXPECT_TRUE(m.index_map.empty());
  EXPECT_EQ(m.position_of(v(0)), -1);
  EXPECT_EQ(m.energy(nullptr), -3);
}

TEST_F(Model, EnergyEqualsExpressionOnEveryAssignment) {
  std::mt19937_64 rng(17);
  for (int round = 0; round < 30; ++round) {
    const ExprImpl e = testing::random_expr(rng, vars_, 30, 5);
    const ModelImpl m(expr_simplify_as_binary(e));
    // 1024 = 2^10 covers all assignments of the ten variables. The reference value comes from the
    // expression before simplification, so a mistake in simplifying or in compiling fails here.
    for (uint64_t mask = 0; mask < 1024; ++mask) {
      const std::vector<uint64_t> bits = bits_for(m, vars_, mask);
      ASSERT_EQ(m.energy(bits.data()), testing::binary_value(e, vars_, mask));
    }
  }
}

TEST_F(Model, NegatedLiteralsSurviveInHighDegree) {
  const ExprImpl negated = make_expr(0, {make_term(5, {n(0), v(1), v(2)})});
  const ExprImpl plain_expr = make_expr(0, {make_term(5, {v(0), v(1), v(2)})});
  ModelHandle* h = zelk_model_create(&negated);
  EXPECT_EQ(zelk_model_has_negated_literals(h), 1);
  // Degree 3 keeps the negation: the stored entry is position 0 with kNegBit set, so readers must
  // mask the bit off before using it as a position. The C function takes the degree itself, not
  // degree - 1.
  EXPECT_EQ(zelk_model_term_vars(h, 3)[0], 0u | kNegBit);
  ModelHandle* plain = zelk_model_create(&plain_expr);
  EXPECT_EQ(zelk_model_has_negated_literals(plain), 0);
  zelk_model_destroy(plain);
  zelk_model_destroy(h);
}

TEST_F(Model, LargeExpressionsCompileLikeSmallOnes) {
  // Same terms in the same order: positions and arrays must not depend on
  // whether the phases ran in parallel.
  std::mt19937_64 rng(23);
  std::vector<vindex_t> many = testing::fresh_vars(12000);
  std::uniform_int_distribution<size_t> pick(0, many.size() - 1);
  for (uint64_t size : {9999ull, 10000ull, 30000ull}) {
    ExprImpl e;
    for (uint64_t i = 0; i < size; ++i) {
      vindex_t a = many[pick(rng)], b = many[pick(rng)];
      // Equal picks are dropped and the rest sorted, so every term has two distinct variables in
      // rising order. The coefficient runs from -3 to 3, with 0 replaced by 1 so that no term
      // vanishes by itself.
      if (a == b) continue;
      const long c = static_cast<long>(i % 7) - 3;
      e.iadd_term_move(make_term(c == 0 ? 1 : c, {std::min(a, b), std::max(a, b)}));
    }
    const ExprImpl s = expr_simplify_as_binary(e);
    const ModelImpl m(s);
    // Reference: position = rank of the id among the used ids.
    std::vector<vindex_t> used;
    s.for_each_term([&](const TermImpl& t) {
      for (uint32_t j = 0; j < t.degree(); ++j) used.push_back(t.vars[j]);
    });
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    ASSERT_EQ(m.vars, used);
    // Running index of the next term per degree, since the model numbers terms separately within
    // each degree.
    uint64_t slot[3] = {0, 0, 0};
    bool same = true;
    s.for_each_term([&](const TermImpl& t) {
      const uint32_t g = t.degree();
      const uint64_t k = slot[g]++;
      same = same && m.coeff_array[g - 1][k] == t.coeff;
      // Term k of degree g fills entries k * g to k * g + g - 1; for g = 2, k = 3 these are 6 and
      // 7. Going back through m.vars turns each position into the id it came from.
      for (uint32_t j = 0; j < g; ++j) same = same && m.vars[m.term_vars[g - 1][k * g + j]] == t.vars[j];
    });
    EXPECT_TRUE(same) << size;
    EXPECT_EQ(m.term_count[0], slot[1]);
    EXPECT_EQ(m.term_count[1], slot[2]);
  }
}

TEST_F(Model, RejectsInputNotInBinaryForm) {
  // Compilation may start threads, and forking a process that has threads is fragile. In this
  // style the child runs the test binary afresh up to the death statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    ExprImpl e;
    const char* message;
  };
  // EXPECT_DEATH takes a regular expression, so the literal parentheses are escaped.
  const char* negated = "zelk: Model: expression not simplified as binary \\(negated literal in degree 1-2 term\\)";
  const char* unsorted = "zelk: Model: expression not simplified as binary \\(unsorted/duplicate vars\\)";
  const char* order = "zelk: Model: expression not simplified as binary \\(terms not ordered by degree\\)";
  Case cases[] = {
      {make_expr(0, {make_term(1, {n(0)})}), negated},
      {make_expr(0, {make_term(1, {v(0), n(1)})}), negated},
      {make_expr(0, {make_term(1, {v(1), v(0)})}), unsorted},
      {make_expr(0, {make_term(1, {v(0), v(0)})}), unsorted},
      // A degree drop would count terms beyond the counter table.
      {make_expr(0, {make_term(1, {v(0), v(1), v(2)}), make_term(1, {v(3)})}), order},
      {make_expr(0, {make_term(1, {v(0), v(1)}), make_term(1, {v(4)})}), order},
  };
  for (const Case& c : cases) EXPECT_DEATH(ModelImpl m(c.e), c.message);
}

TEST_F(Model, RejectsVariablesBeyondTheRegistry) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An expression kept across a registry reset names ids the registry no
  // longer holds.
  const vindex_t beyond = static_cast<vindex_t>(VarRegistry::instance().count() + 5);
  EXPECT_DEATH(ModelImpl m(make_expr(0, {make_term(1, {v(0), beyond})})),
               "zelk: Model: expression uses a variable that is not in the variable registry \\(index=");
  // The block runs in the child process, so the reset does not take away the registry entries that
  // the other tests still use.
  EXPECT_DEATH(
      {
        const ExprImpl e = make_expr(0, {make_term(1, {v(0)}), make_term(2, {v(1)})});
        zelk_var_reset();
        ModelImpl m(e);
      },
      "zelk: Model: expression uses a variable that is not in the variable registry");
}

TEST_F(Model, ReportsOneFailureAcrossChunks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ExprImpl e;
  // Every term is in falling order, so all chunks find an error, possibly at the same time.
  for (int i = 0; i < 40000; ++i) e.iadd_term_move(make_term(1, {v(i % 3 + 1), v(0)}));
  // Anchored at both ends: stderr must hold exactly one message, and a second chunk reporting too
  // would break the match.
  EXPECT_DEATH(ModelImpl m(e), "^zelk: Model: expression not simplified as binary \\(unsorted/duplicate vars\\)\\. "
                               "Call simplify_as_binary\\(\\) first\\.\n$");
}

TEST_F(Model, TermsWithoutVariablesJoinTheConstant) {
  // In the head slot, and spread over the chunks of a large term array that
  // is compiled in parallel.
  ExprImpl small = make_expr(5, {make_term(3, {}), make_term(2, {v(0)})});
  EXPECT_EQ(ModelImpl(small).constant, 8);
  ExprImpl large;
  large.constant = -1;
  // Every third term is a plain 2, giving 10000 of them and a constant of -1 + 20000 = 19999. The
  // other 20000 are single variables.
  for (int i = 0; i < 30000; ++i) large.iadd_term_move(i % 3 == 0 ? make_term(2, {}) : make_term(1, {v(i % 2)}));
  // Degree 0 terms sit in the middle of the degree order; a later degree-1
  // term keeps the expression ordered.
  large.iadd_term_move(make_term(1, {v(1)}));
  const ModelImpl m(large);
  EXPECT_EQ(m.constant, -1 + 2 * 10000);
  // Constant terms get no degree slot, so only degree 1 is listed: 20000 terms plus the one added
  // last. Repeated variables are counted one by one, not merged.
  EXPECT_EQ(m.term_count, (std::vector<uint64_t>{20001}));
  const std::vector<uint64_t> zero(m.word_count() + 1, 0);
  EXPECT_EQ(m.energy(zero.data()), testing::binary_value(large, vars_, 0));
}

TEST_F(Model, ProfileLines) {
  const ExprImpl e = make_expr(1, {make_term(1, {v(0)})});
  // Compiles once with stderr captured and counts the profile lines; the model itself is thrown
  // away.
  auto lines_printed = [](const ExprImpl& x) {
    ::testing::internal::CaptureStderr();
    ModelImpl m(x);
    const std::string out = ::testing::internal::GetCapturedStderr();
    size_t count = 0;
    for (size_t p = out.find("  [Model] "); p != std::string::npos; p = out.find("  [Model] ", p + 1)) ++count;
    return count;
  };
  unsetenv("ZELK_MODEL_PROFILE");
  EXPECT_EQ(lines_printed(e), 0u);
  // The same process gets 0 lines before this and 5 after, so the setting has to take effect
  // without a restart.
  setenv("ZELK_MODEL_PROFILE", "1", 1);
  EXPECT_EQ(lines_printed(e), 5u);
  // The phase labels in order, each "  [Model] <label>: <seconds>s".
  ::testing::internal::CaptureStderr();
  { ModelImpl m(e); }
  const std::string printed = ::testing::internal::GetCapturedStderr();
  const char* labels[] = {"Phase 1a (parallel count + validate + var_flags)",
                          "Phase 1b (merge counts + allocate flat arrays)", "Phase 1c (parallel fill flat arrays)",
                          "Phase 2 (parallel prefix-sum var_flags scan + dense index_map)",
                          "Phase 3 (parallel remap)"};
  // Each label must begin exactly where the previous line ended, and the last line must end the
  // output, so nothing may be printed before, between or after the phases.
  size_t at = 0;
  for (const char* label : labels) {
    const std::string head = std::string("  [Model] ") + label + ": ";
    ASSERT_EQ(printed.compare(at, head.size(), head), 0) << printed;
    const size_t end = printed.find("s\n", at + head.size());
    ASSERT_NE(end, std::string::npos);
    const std::string seconds = printed.substr(at + head.size(), end - at - head.size());
    EXPECT_NO_THROW((void)std::stod(seconds)) << seconds;
    at = end + 2;
  }
  EXPECT_EQ(at, printed.size());
  // A constant-only model has no arrays to fill or ids to remap and prints just two lines.
  EXPECT_EQ(lines_printed(make_expr(2, {})), 2u);
  unsetenv("ZELK_MODEL_PROFILE");
}

TEST_F(Model, CFunctions) {
  const ExprImpl e = expr_simplify_as_binary(make_expr(-2, {make_term(3, {v(4)}), make_term(-7, {v(2), v(4)})}));
  ModelHandle* m = zelk_model_create_scaled(&e, 2.5);
  ModelHandle* c = zelk_model_clone(m);
  zelk_model_destroy(m);  // the clone keeps the model
  // The scale of 2.5 given at creation is not applied: it reads back as 1 and the coefficients
  // below are unchanged.
  EXPECT_EQ(zelk_model_scale(c), 1.0);
  EXPECT_EQ(zelk_model_var_count(c), 2u);
  EXPECT_EQ(zelk_model_var(c, 1), v(4));
  // The negation bit is ignored in the lookup, and an id far outside the index map answers 0
  // instead of reading past it.
  EXPECT_EQ(zelk_model_has(c, n(4)), 1);
  EXPECT_EQ(zelk_model_has(c, v(3)), 0);
  EXPECT_EQ(zelk_model_has(c, 0x7FFFFFF0u), 0);
  EXPECT_EQ(zelk_model_max_degree(c), 2u);
  // No array exists for degree 0, so its count is 0 and its pointers are null.
  EXPECT_EQ(zelk_model_term_count(c, 0), 0u);
  EXPECT_EQ(zelk_model_term_count(c, 2), 1u);
  EXPECT_EQ(zelk_model_term_vars(c, 0), nullptr);
  EXPECT_EQ(zelk_model_coeff_array(c, 0), nullptr);
  // Starts with no limb storage and is reused for both reads, then released once with free by the
  // caller.
  abi_bigint out{0, 0, nullptr};
  zelk_model_coeff_at(c, 2, 0, &out);
  EXPECT_EQ(from_abi_bigint(&out), -7);
  zelk_model_constant(c, &out);
  EXPECT_EQ(from_abi_bigint(&out), -2);
  std::free(out.limbs);
  zelk_model_destroy(c);
  // Destroying a null handle is allowed.
  zelk_model_destroy(nullptr);
}

}  // namespace
}  // namespace zelk
