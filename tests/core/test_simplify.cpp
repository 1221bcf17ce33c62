/*
 * Checks the plain, spin and binary simplifiers in two ways: against fixed expected results, and
 * by evaluating random expressions before and after simplification. The value tests go through
 * helpers that first assert the shape of a result, then compare energies over sampled or
 * exhaustive assignments. Other tests compare two routes to one answer through their dump text:
 * one merge chunk against many, a large repeated input against a scaled small one, and the
 * quadratic route against the general one. Random engines have fixed seeds, so a failing round can
 * be repeated. The fixture's variables are created once and shared by the tests, which build their
 * own expressions on top of them.
 */
#include "simplify.hpp"

#include <gtest/gtest.h>

#include <random>

#include "poly_testing.hpp"
#include "simplify_binary.hpp"
#include "zelk/core_api.h"
#include "zelk/simplify_api.h"

namespace zelk {
namespace {

using testing::dump;
using testing::make_expr;
using testing::make_term;

// The normal form every simplifier returns.
void expect_normal_form(const ExprImpl& r) {
  // The C++ simplifiers are expected to return the tag -1. The C functions tested further down
  // hand back the tag of their input instead.
  EXPECT_EQ(r.attr, -1);
  const TermImpl* previous = nullptr;
  r.for_each_term([&](const TermImpl& t) {
    EXPECT_NE(t.coeff, 0) << dump(r);
    EXPECT_GT(t.degree(), 0u) << dump(r);
    // Strictly increasing variable lists prove two things at once: the terms are ordered, and no
    // list occurs twice, so all like terms have been merged.
    if (previous) {
      EXPECT_TRUE(previous->vars < t.vars) << dump(r);
    }
    previous = &t;
  });
  // A result that has terms must use its head slot. Inputs may have an empty head, as the
  // quadratic test shows, but a normal form may not.
  if (r.count > 0) {
    EXPECT_FALSE(r.head_empty());
  }
}

// Binary normal form: also sorted distinct variables in each term and no
// negated literal in degree 1 or 2.
void expect_binary_form(const ExprImpl& r) {
  expect_normal_form(r);
  r.for_each_term([&](const TermImpl& t) {
    for (uint32_t j = 0; j < t.degree(); ++j) {
      // Degree 1 and 2 terms must have their negations expanded, as in 3*~x = 3 - 3*x. From degree
      // 3 on, negated literals may stay.
      if (t.degree() <= 2) {
        EXPECT_EQ(t.vars[j] & kNegBit, 0u) << dump(r);
      }
      // Comparing with the negation bit stripped makes this strict order reject x*x as well as
      // x*~x. Binary form has to fold the first to x and drop the second.
      if (j > 0) {
        EXPECT_LT(var_of(t.vars[j - 1]), var_of(t.vars[j])) << dump(r);
      }
    }
  });
}

// Holds ten variables that are registered once for the whole suite. v(i) gives the plain literal
// and n(i) the same variable with the negation bit set. Tests use the position i as a bit number
// in assignment masks, so the order of vars_ matters.
class Simplify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vars_ = testing::fresh_vars(10); }
  static std::vector<vindex_t> vars_;
  vindex_t v(int i) const { return vars_[i]; }
  vindex_t n(int i) const { return vars_[i] | kNegBit; }
};
std::vector<vindex_t> Simplify::vars_;

TEST_F(Simplify, PlainMergeKeepsValueAndNormalForm) {
  // ~x is an independent literal here, so each literal gets its own value.
  std::mt19937_64 rng(7);
  // The range goes beyond 0 and 1 on purpose. With x = 2 the product x*x is 4, so a plain merge
  // that wrongly folded it to x would change the value.
  std::uniform_int_distribution<long> value(-3, 3);
  for (int round = 0; round < 30; ++round) {
    const ExprImpl e = testing::random_expr(rng, vars_, 60, 5);
    const ExprImpl r = expr_simplify(e);
    expect_normal_form(r);
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<long> plain(10), neg(10);
      // Independent draws catch a rewrite of negated literals. With plain 2 and neg 3, replacing
      // ~x by 1 - x would give -1 where 3 is expected.
      for (int k = 0; k < 10; ++k) plain[k] = value(rng), neg[k] = value(rng);
      auto eval = [&](const ExprImpl& x) {
        energy_t s = x.constant;
        x.for_each_term([&](const TermImpl& t) {
          coeff_t p(t.coeff);
          for (uint32_t j = 0; j < t.degree(); ++j) {
            // The distance from the first variable serves as the array position. This needs the
            // suite's ten variables to have consecutive indices, otherwise k would run outside
            // plain and neg.
            const int k = static_cast<int>(var_of(t.vars[j]) - vars_[0]);
            p *= (t.vars[j] & kNegBit) ? neg[k] : plain[k];
          }
          s += p;
        });
        return s;
      };
      ASSERT_EQ(eval(r), eval(e)) << dump(e);
    }
  }
}

TEST_F(Simplify, SpinAndBinaryKeepTheValueOnEveryAssignment) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 40; ++round) {
    const ExprImpl e = testing::random_expr(rng, vars_, 40, 5);
    const ExprImpl spin = expr_simplify_as_spin(e);
    const ExprImpl binary = expr_simplify_as_binary(e);
    expect_normal_form(spin);
    expect_binary_form(binary);
    // Spin form must have no negated literal and no repeated variable in terms of every degree,
    // since ~s becomes -s and s*s becomes 1. That is stricter than the binary form, so it is
    // checked here and not in a shared helper.
    spin.for_each_term([&](const TermImpl& t) {
      for (uint32_t j = 0; j < t.degree(); ++j) {
        EXPECT_EQ(t.vars[j] & kNegBit, 0u);
        if (j > 0) {
          EXPECT_LT(t.vars[j - 1], t.vars[j]);
        }
      }
    });
    // Ten variables have 2^10 = 1024 assignments, so the check is exhaustive. The same mask is
    // read once as spins and once as bits.
    for (uint64_t mask = 0; mask < 1024; ++mask) {
      ASSERT_EQ(testing::spin_value(spin, vars_, mask), testing::spin_value(e, vars_, mask)) << dump(e);
      ASSERT_EQ(testing::binary_value(binary, vars_, mask), testing::binary_value(e, vars_, mask))
          << dump(e);
    }
  }
}

TEST_F(Simplify, DocumentedResults) {
  // One row is an input, the function to run on it and the exact result. The comparison is on dump
  // text, so the expected terms are written in normal order: lower degree first, then by variable
  // index.
  struct Case {
    const char* what;
    ExprImpl (*simplify)(const ExprImpl&);
    ExprImpl input;
    ExprImpl expected;
  };
  const vindex_t x = v(0), y = v(1);
  const vindex_t nx = n(0), ny = n(1), nz = n(2);
  // Two rows traced: 4*~s*~s with constant 1 is 4*(-s)*(-s) = 4, which joins the constant and
  // gives 5. 2*~x*~y in binary is 2*(1 - x)*(1 - y) = 2 - 2*x - 2*y + 2*x*y. The row ~z*~x*~y has
  // degree 3, so it keeps its negations and is only sorted.
  Case cases[] = {
      {"constant only", expr_simplify, make_expr(4, {}), make_expr(4, {})},
      {"x*y + y*x", expr_simplify, make_expr(0, {make_term(1, {x, y}), make_term(1, {y, x})}),
       make_expr(0, {make_term(2, {x, y})})},
      {"x*y - y*x", expr_simplify, make_expr(3, {make_term(1, {x, y}), make_term(-1, {y, x})}), make_expr(3, {})},
      {"literal-free and zero terms", expr_simplify,
       make_expr(1, {make_term(5, {}), make_term(2, {x}), make_term(0, {y})}), make_expr(6, {make_term(2, {x})})},
      {"order by degree then index", expr_simplify,
       make_expr(5, {make_term(1, {v(3), v(1)}), make_term(2, {v(2)}), make_term(-1, {v(0)})}),
       make_expr(5, {make_term(-1, {v(0)}), make_term(2, {v(2)}), make_term(1, {v(1), v(3)})})},
      {"x*x stays, x and ~x differ", expr_simplify, make_expr(0, {make_term(1, {x, x}), make_term(1, {nx}), make_term(1, {x})}),
       make_expr(0, {make_term(1, {x}), make_term(1, {nx}), make_term(1, {x, x})})},
      {"spin s*s*t", expr_simplify_as_spin, make_expr(0, {make_term(3, {x, x, y})}), make_expr(0, {make_term(3, {y})})},
      {"spin ~s*t", expr_simplify_as_spin, make_expr(0, {make_term(1, {nx, y})}), make_expr(0, {make_term(-1, {x, y})})},
      {"spin ~s*~s", expr_simplify_as_spin, make_expr(1, {make_term(4, {nx, nx})}), make_expr(5, {})},
      {"spin s*s*s", expr_simplify_as_spin, make_expr(0, {make_term(2, {x, x, x})}), make_expr(0, {make_term(2, {x})})},
      {"binary 3*~x", expr_simplify_as_binary, make_expr(0, {make_term(3, {nx})}), make_expr(3, {make_term(-3, {x})})},
      {"binary x*x, x*~x", expr_simplify_as_binary, make_expr(0, {make_term(1, {x, x}), make_term(4, {x, nx})}),
       make_expr(0, {make_term(1, {x})})},
      {"binary 2*~x*~y", expr_simplify_as_binary, make_expr(0, {make_term(2, {nx, ny})}),
       make_expr(2, {make_term(-2, {x}), make_term(-2, {y}), make_term(2, {x, y})})},
      {"binary x*~y", expr_simplify_as_binary, make_expr(0, {make_term(1, {x, ny})}),
       make_expr(0, {make_term(1, {x}), make_term(-1, {x, y})})},
      {"binary ~x*y", expr_simplify_as_binary, make_expr(0, {make_term(1, {nx, y})}),
       make_expr(0, {make_term(1, {y}), make_term(-1, {x, y})})},
      {"binary 5*x*x*y", expr_simplify_as_binary, make_expr(0, {make_term(5, {x, x, y})}),
       make_expr(0, {make_term(5, {x, y})})},
      {"binary x*y*~x", expr_simplify_as_binary, make_expr(0, {make_term(5, {x, y, nx})}), make_expr(0, {})},
      {"binary ~z*~x*~y sorted", expr_simplify_as_binary, make_expr(0, {make_term(1, {nz, nx, ny})}),
       make_expr(0, {make_term(1, {nx, ny, nz})})},
      {"binary ~x*~x*y", expr_simplify_as_binary, make_expr(0, {make_term(1, {nx, nx, y})}),
       make_expr(0, {make_term(1, {y}), make_term(-1, {x, y})})},
      {"binary ~x*~x*~x", expr_simplify_as_binary, make_expr(0, {make_term(1, {nx, nx, nx})}),
       make_expr(1, {make_term(-1, {x})})},
      {"binary ~x + x", expr_simplify_as_binary, make_expr(0, {make_term(1, {nx}), make_term(1, {x})}), make_expr(1, {})},
  };
  for (Case& c : cases) {
    EXPECT_EQ(dump(c.simplify(c.input)), dump(c.expected)) << c.what;
  }
}

// A sorted vector with long runs of equal lists, zero coefficients and
// literal-free terms, so chunk borders fall inside runs, chunks merge to
// nothing and sums across a border return to 0.
std::vector<TermImpl> sorted_runs(std::mt19937_64& rng, uint64_t n, const std::vector<vindex_t>& vars) {
  std::vector<TermImpl> terms;
  // pick draws positions 0 to 9, so vars must hold at least ten entries. kind 0 produces a term
  // without literals, and coeff can be 0.
  std::uniform_int_distribution<int> len(1, 3000), coeff(-2, 2), pick(0, 9), kind(0, 3);
  while (terms.size() < n) {
    TermImpl proto{coeff_t(0)};
    const int k = kind(rng);
    // The same variable may be drawn twice, which gives lists such as x*x. Sorting each list
    // afterwards makes equal products compare equal, so they end up next to each other.
    for (int j = 0; j < k; ++j) proto.vars.add(vars[pick(rng)]);
    proto.vars.sort();
    const int run = len(rng);
    for (int r = 0; r < run && terms.size() < n; ++r) terms.emplace_back(coeff_t(coeff(rng)), proto.vars);
    // A run that cancels: +1 then -1.
    terms.emplace_back(coeff_t(1), proto.vars);
    terms.emplace_back(coeff_t(-1), proto.vars);
  }
  // The pair added after each run can push the size up to two past n, so the surplus is cut off
  // here. The cut may split the last +1 and -1, which is harmless because the serial merge sees
  // the same terms.
  terms.resize(n);
  // The merge expects equal lists side by side. Different rounds can draw the same list, hence the
  // sort over the whole vector. The order inside a run is left open, because only the sum of its
  // coefficients counts.
  std::sort(terms.begin(), terms.end(), [](const TermImpl& a, const TermImpl& b) { return a.vars < b.vars; });
  return terms;
}

TEST_F(Simplify, ChunkedMergeEqualsSerialMerge) {
  std::mt19937_64 rng(3);
  // Size 5 with 8 or 64 chunks asks for more chunks than there are terms. The three sizes around
  // 10,000 sit on the border that the large-input test uses for the threaded paths.
  for (uint64_t size : {5ull, 9999ull, 10000ull, 10001ull, 40000ull}) {
    const std::vector<TermImpl> base = sorted_runs(rng, size, vars_);
    std::vector<TermImpl> serial_in = base;
    // A single chunk gives the reference. Every call works on its own copy of base, so nothing a
    // merge does to its vector can leak into the next comparison.
    const std::string serial = dump(detail::merge_sorted_terms(serial_in, 7, 1));
    for (uint32_t chunks : {2u, 3u, 8u, 64u}) {
      std::vector<TermImpl> in = base;
      EXPECT_EQ(dump(detail::merge_sorted_terms(in, 7, chunks)), serial) << size << " terms, " << chunks << " chunks";
    }
  }
  // Runs that span many chunks, with a chunk that cancels to nothing.
  std::vector<TermImpl> spanning;
  // These loops build 30 + 10 + 10 + 1 = 51 terms, already in sorted order. The v(1) run sums to
  // five times +1 and five times -1, and the v(2) run is all zeros, so only 30*v(0) and -30*v(3)
  // survive. With 51 chunks there is a chunk for each term.
  for (int i = 0; i < 30; ++i) spanning.emplace_back(coeff_t(1), VarArray(v(0)));
  for (int i = 0; i < 10; ++i) spanning.emplace_back(coeff_t(i % 2 ? -1 : 1), VarArray(v(1)));
  for (int i = 0; i < 10; ++i) spanning.emplace_back(coeff_t(0), VarArray(v(2)));
  spanning.emplace_back(coeff_t(-30), VarArray(v(3)));
  for (uint32_t chunks : {1u, 4u, 10u, 51u}) {
    std::vector<TermImpl> in = spanning;
    EXPECT_EQ(dump(detail::merge_sorted_terms(in, 0, chunks)),
              dump(make_expr(0, {make_term(30, {v(0)}), make_term(-30, {v(3)})})))
        << chunks;
  }
}

TEST_F(Simplify, LargeInputsGiveTheSmallInputResult) {
  // Repeating a small expression k times gives k times its coefficients; the
  // large form goes through the threaded paths, the scaled one does not.
  std::mt19937_64 rng(5);
  const ExprImpl small = testing::random_expr(rng, vars_, 400, 5);
  const ExprImpl large = testing::repeated(small, 40);
  // Guards the purpose of the test: with fewer than 250 terms in small, 40 copies would stay below
  // 10,000 and the threaded paths would go untested.
  ASSERT_GE(large.term_count(), 10000u);
  const ExprImpl reference = testing::scaled(small, 40);
  EXPECT_EQ(dump(expr_simplify(large)), dump(expr_simplify(reference)));
  EXPECT_EQ(dump(expr_simplify_as_spin(large)), dump(expr_simplify_as_spin(reference)));
  EXPECT_EQ(dump(expr_simplify_as_binary(large)), dump(expr_simplify_as_binary(reference)));
}

TEST_F(Simplify, CFunctionsKeepIntegerTagAndLeaveInputAlone) {
  ExprImpl e = make_expr(2, {make_term(1, {v(1), v(0)}), make_term(1, {n(2)})});
  const std::string before = dump(e);
  // -1 is the value of an untagged expression, while 0 and 5 are real tags. Having 0 in the list
  // catches code that takes it for no tag.
  for (int32_t attr : {-1, 0, 5}) {
    e.attr = attr;
    for (auto fn : {zelk_expr_simplify, zelk_expr_simplify_as_spin, zelk_expr_simplify_as_binary}) {
      ExprImpl* r = fn(&e);
      EXPECT_EQ(r->attr, attr);
      // Each call returns a new expression that belongs to the caller, so it is destroyed inside
      // the loop.
      zelk_expr_destroy(r);
    }
  }
  // By now e.attr is 5, whereas the text was taken before the loop. The comparison therefore
  // covers constant and terms and depends on dump leaving the tag out.
  EXPECT_EQ(dump(e), before);
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// Quadratic and lower expressions are merged through compact sort keys; a
// zero-coefficient cubic term sends the same expression through the general
// path, which must give exactly the same result.
TEST_F(Simplify, QuadraticFastPathEqualsGeneralPath) {
  std::mt19937_64 rng(11);
  // 2^70 + 1 does not fit in 64 bits, and its low 64 bits are just 1. A path that cut the
  // coefficient short would give a visibly different sum.
  const coeff_t big = (coeff_t(1) << 70) + 1;
  const coeff_t edge = coeff_t(1) << 29;  // around the largest coefficient a sort key holds
  for (uint32_t terms : {0u, 1u, 7u, 300u, 9999u, 10000u, 25000u, 120000u}) {
    ExprImpl e = testing::random_expr(rng, vars_, terms, 2);
    // Large coefficients are read back from the terms, small ones travel in
    // the keys; sums cross between the two.
    for (uint64_t i = 0; i < e.term_count(); ++i) {
      // The three conditions overlap. Index 1 is scaled by big alone, index 2 by edge and index 5
      // by 2*edge, while index 16 meets all three and ends up scaled by big * 2^59.
      if (i % 3 == 1) e.term_at(i).coeff *= big;
      if (i % 7 == 2) e.term_at(i).coeff *= edge;
      if (i % 11 == 5) e.term_at(i).coeff *= 2 * edge;
    }
    ExprImpl general = e;
    // A term with coefficient 0 adds nothing to the value, so both expressions must simplify to
    // the same text even though the degree 3 term changes the route.
    general.iadd_term_move(make_term(0, {v(0), v(1), v(2)}));
    ExprImpl plain = e, plain_general = general;
    EXPECT_EQ(dump(expr_simplify_as_binary(e)), dump(expr_simplify_as_binary(general))) << terms << " terms";
    EXPECT_EQ(dump(expr_simplify(plain)), dump(expr_simplify(plain_general))) << terms << " terms";
    EXPECT_EQ(dump(expr_simplify_as_spin(e)), dump(expr_simplify_as_spin(general))) << terms << " terms";
  }
  // Every rewrite rule of degree 1 and 2, with an empty head slot.
  ExprImpl rules;
  rules.constant = 3;
  // Some rows traced: 3*~a*~a gives 3 - 3*a, 5*a*~a vanishes, and 7*a*~b gives 7*a - 7*a*b.
  // 13*~v5*~v6 expands to 13 - 13*v5 - 13*v6 + 13*v5*v6, whose product then cancels against the
  // last row, -13*v6*v5.
  for (const TermImpl& t : {make_term(2, {n(0)}), make_term(3, {n(1), n(1)}), make_term(5, {v(1), n(1)}),
                            make_term(7, {v(2), n(3)}), make_term(11, {n(4), v(2)}), make_term(13, {n(5), n(6)}),
                            make_term(4, {v(7), v(7)}), make_term(6, {}), make_term(0, {v(8)}),
                            make_term(-13, {v(6), v(5)})}) {
    rules.iadd_term(t);
  }
  rules.head = TermImpl{};
  ExprImpl rules_general = rules;
  rules_general.iadd_term_move(make_term(0, {v(0), v(1), v(2)}));
  EXPECT_EQ(dump(expr_simplify_as_binary(rules)), dump(expr_simplify_as_binary(rules_general)));
}

}  // namespace
}  // namespace zelk
