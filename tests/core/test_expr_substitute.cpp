// Bulk term construction and substitution of expressions for literals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "algebra_test_util.hpp"
#include "expr_substitute.hpp"
#include "zelk/core_api.h"
#include "zelk/expr_algebra_api.h"

namespace zelk {
namespace {

using test::Big;
using test::make_expr;
using test::make_term;

constexpr vindex_t x = 0, y = 1, z = 2, w = 3;
// Literals here are bare ids that no registry has handed out. nx differs from x only in the
// kNegBit bit, so the two are separate keys in a substitution map.
constexpr vindex_t nx = x | kNegBit;

// The terms of e as sorted text keys: equal vectors mean equal multisets.
std::vector<std::string> term_multiset(const ExprImpl& e) {
  // A key is the coefficient, a colon, then each literal followed by a comma, so -2 times w and z
  // reads "-2:3,2,". The comma keeps literals 1, 2 apart from 12. Literal order inside a term
  // still counts; only the order of the terms is lost in the sort, and repeated terms stay
  // repeated.
  std::vector<std::string> keys;
  e.for_each_term([&](const TermImpl& t) {
    std::string key = t.coeff.str() + ":";
    for (uint32_t i = 0; i < t.degree(); ++i) key += std::to_string(t.vars[i]) + ",";
    keys.push_back(std::move(key));
  });
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(ExprBulk, AppendsEveryTermToTheArrayInOrder) {
  // 2^100 does not fit a machine word, so the bulk path must also carry coefficients of several
  // limbs.
  const coeff_t huge = coeff_t(1) << 100;
  test::BigArray coeffs{4, 2, -3, 0, huge, 2};
  const std::vector<uint32_t> degrees = {0, 1, 2, 1, 5, 1};
  // One flat list for all terms: term j takes the next degrees[j] entries. The degrees add up to
  // 10, so the split is nothing, x, (y, ~x), z, (x, y, z, w, ~x), x.
  const std::vector<uint32_t> literals = {x, y, nx, z, x, y, z, w, nx, x};
  ExprImpl e = make_expr(1, {{9, {w}}});
  e.attr = 2;
  const Big constant(10);
  zelk_expr_iadd_terms_bulk(&e, &constant.r, coeffs.r.size(), coeffs.data(), degrees.data(), literals.data());
  EXPECT_EQ(e.attr, -1);
  // Nothing is merged: 2x given twice stays twice; coefficient 0 is kept.
  test::expect_positions(e, 11,
                         {make_term(9, {w}), make_term(4, {}), make_term(2, {x}), make_term(-3, {y, nx}),
                          make_term(0, {z}), make_term(huge, {x, y, z, w, nx}), make_term(2, {x})});
  // The array is grown to exactly the size needed, with no spare room. The given constant is
  // added, 1 + 10 = 11, while the degree-0 term 4 stays a term.
  EXPECT_EQ(e.capacity, e.count);

  const Big seven(7);
  test::BigArray two_three{2, 3};
  const uint32_t ones[] = {1, 1};
  const uint32_t xy[] = {x, y};
  ExprImpl* made = zelk_expr_create_from_bulk(&seven.r, 2, two_three.data(), ones, xy);
  // A created expression leaves its head slot empty and puts even the first bulk term in the
  // array.
  EXPECT_TRUE(made->head_empty());
  test::expect_positions(*made, 7, {TermImpl(), make_term(2, {x}), make_term(3, {y})});
  zelk_expr_destroy(made);

  // Many terms are built by the parallel loop.
  const uint64_t n = 30'000;
  test::BigArray many;
  std::vector<uint32_t> many_degrees, many_literals;
  // Term j has coefficient j - 5, degree j % 4 and literals j, j + 1 and so on; j = 7 gives 2 with
  // literals 7, 8, 9. Each term's place in the literal list depends on the degrees before it, so a
  // wrong starting offset shows up as a wrong literal. Term 5 has coefficient 0 and must still be
  // counted.
  for (uint64_t j = 0; j < n; ++j) {
    many.push_back(coeff_t(j) - 5);
    many_degrees.push_back(uint32_t(j % 4));
    for (uint32_t k = 0; k < j % 4; ++k) many_literals.push_back(uint32_t(j + k));
  }
  const Big zero(0);
  ExprImpl* bulk = zelk_expr_create_from_bulk(&zero.r, n, many.data(), many_degrees.data(), many_literals.data());
  ASSERT_EQ(bulk->count, n);
  for (uint64_t j = 0; j < n; ++j) {
    const TermImpl& t = bulk->terms[j];
    ASSERT_EQ(t.coeff, coeff_t(j) - 5);
    ASSERT_EQ(t.degree(), j % 4);
    for (uint32_t k = 0; k < j % 4; ++k) ASSERT_EQ(t.vars[k], j + k);
  }
  zelk_expr_destroy(bulk);
}

TEST(ExprReplace, ReplacesLiteralsTermByTerm) {
  const ExprImpl y1 = make_expr(1, {{1, {y}}});
  const ExprImpl three = make_expr(3, {});
  const ExprImpl minus_w = make_expr(0, {{-1, {w}}});
  struct Case {
    std::string name;
    ExprImpl e;
    std::vector<std::pair<vindex_t, const ExprImpl*>> pairs;
    long constant;
    std::vector<TermImpl> expected;
  };
  std::vector<Case> cases;
  cases.push_back({"3xz, x->y+1", make_expr(0, {{3, {x, z}}}), {{x, &y1}}, 0,
                   {make_term(3, {z}), make_term(3, {y, z})}});
  // A key matches the exact literal, so replacing x leaves ~x alone; to change ~x it must be a key
  // itself, as in the next case.
  cases.push_back({"~x kept", make_expr(0, {{2, {nx}}}), {{x, &y1}}, 0, {make_term(2, {nx})}});
  cases.push_back({"~x replaced", make_expr(0, {{2, {nx, z}}, {1, {x}}}), {{nx, &minus_w}}, 0,
                   {make_term(-2, {w, z}), make_term(1, {x})}});
  cases.push_back({"later pair wins", make_expr(0, {{5, {x, y}}}), {{x, &y1}, {x, &three}}, 0,
                   {make_term(15, {y})}});
  // Both factors are replaced: 2(1 + y)(1 + y) gives 2, 2y, 2y and 2yy. The equal terms are not
  // merged and yy is not reduced to y.
  cases.push_back({"x twice", make_expr(0, {{2, {x, x}}}), {{x, &y1}}, 2,
                   {make_term(2, {y}), make_term(2, {y}), make_term(2, {y, y})}});
  // Without pairs: degree-0 terms go to the constant, zero terms vanish.
  cases.push_back({"empty map", make_expr(1, {{4, {}}, {0, {x}}, {2, {x, nx}}}), {}, 5, {make_term(2, {x, nx})}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> keys;
    std::vector<const ExprImpl*> values;
    for (const auto& [k, v] : c.pairs) {
      keys.push_back(k);
      values.push_back(v);
    }
    // A tag other than -1 lets the checks below tell apart the source, which keeps it, and the
    // result, which must be plain.
    c.e.attr = 3;
    ExprImpl* r = zelk_expr_replace(&c.e, keys.data(), values.data(), keys.size());
    EXPECT_EQ(c.e.attr, 3);
    ExprImpl expected;
    expected.constant = c.constant;
    for (TermImpl& t : c.expected) expected.iadd_term_move(std::move(t));
    test::expect_same_terms(*r, expected);
    EXPECT_EQ(r->attr, -1);
    zelk_expr_destroy(r);
  }
}

TEST(ExprReplace, OwnThreadsGiveTheSerialTermsAsAMultiset) {
  const ExprImpl y1 = make_expr(1, {{1, {y}}, {-2, {z}}});
  const ExprImpl wide = test::numbered_expr(12, 2, 1000);
  const vindex_t keys[] = {x, y, 7 | kNegBit};
  const ExprImpl* values[] = {&y1, &wide, &y1};
  const ReplaceMap map = make_replace_map(keys, values, 3);
  for (uint64_t n : {9'999u, 10'000u}) {
    SCOPED_TRACE(n);
    ExprImpl e = test::numbered_expr(n, 5, 0, 40);
    // A term without literals goes to the constant, so the threaded runs have to bring such a
    // contribution into their total as well.
    e.iadd_term_move(make_term(3, {}));
    // One thread gives the reference. With more threads only the set of terms is promised, not
    // their order, so the sorted keys are compared; the keys leave out the constant, which is
    // therefore checked separately.
    const ExprImpl serial = replace_expr(e, map, 1);
    for (uint32_t threads : {2u, 5u}) {
      const ExprImpl parallel = replace_expr(e, map, threads);
      ASSERT_EQ(parallel.constant, serial.constant);
      ASSERT_EQ(term_multiset(parallel), term_multiset(serial));
    }
  }
}

}  // namespace
}  // namespace zelk
