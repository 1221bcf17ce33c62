// Range penalties of expressions and arrays: zero exactly on the range,
// positive outside, exact terms, auxiliary-variable names, and the refusal
// of ranges that nothing can satisfy.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "range_penalty.hpp"
#include "whole_testing.hpp"

namespace zelk::test {
namespace {

// For every assignment of f's variables: the smallest value of p over the
// values of its other (auxiliary) variables, checked against the range.
void expect_zero_exactly_on_range(const ExprImpl& f, const ExprImpl& p, const Big& l, const Big& u) {
  // Variables are split by membership in f, so an f without variables turns all variables of p
  // into auxiliary ones, and the check becomes one on the minimum of p alone.
  const std::set<vindex_t> main = vars_of(f);
  std::vector<vindex_t> aux;
  for (vindex_t v : vars_of(p)) {
    if (main.count(v) == 0) aux.push_back(v);
  }
  for_each_assignment({main.begin(), main.end()}, [&](const std::map<vindex_t, int>& assignment) {
    const Big fv = value_under(f, assignment);
    // A negative value stands for nothing seen yet. That works because a penalty may not be
    // negative: a negative pv already fails the expectation in the loop.
    Big best = -1;
    std::map<vindex_t, int> full = assignment;
    // The map full is shared by the auxiliary assignments: they overwrite the auxiliary entries,
    // while the bits of f's variables stay as the outer loop set them.
    for_each_assignment(aux, [&](const std::map<vindex_t, int>& a) {
      for (const auto& [v, bit] : a) full[v] = bit;
      const Big pv = value_under(p, full);
      EXPECT_GE(pv, 0) << "f = " << fv;
      if (best < 0 || pv < best) best = pv;
    });
    // Inside the range some choice of the auxiliary bits must reach 0. Outside, even the smallest
    // value over those choices must be positive, so that no choice can hide a violation.
    if (l <= fv && fv <= u) {
      EXPECT_EQ(best, 0) << "f = " << fv << " in [" << l << ", " << u << "]";
    } else {
      EXPECT_GT(best, 0) << "f = " << fv << " outside [" << l << ", " << u << "]";
    }
  });
}

TEST(RangePenalty, ZeroExactlyOnTheRangeForEveryWidth) {
  Own<ArrayVar> x = var_array({3}, "rp");
  // f = x0 + 2 x1 - 3 ~x2 + 1 takes every value in -2..4.
  ExprImpl f;
  // The ends of the reach: all three variables at 0 give 1 - 3 = -2, and all three at 1 give 1 + 1
  // + 2 = 4.
  f.constant = 1;
  f.iadd_var(x->data[0]);
  f.iadd_term_move(TermImpl(coeff_t(2), VarArray(x->data[1])));
  f.iadd_term_move(TermImpl(coeff_t(-3), VarArray(x->data[2] | kNegBit)));
  for (int width : {0, 1, 2, 5, 10}) {
    // The starts place ranges below, across and above the reach: [-4, -3] and [5, 5] touch no
    // value of f, while [-4, 6] covers all of -2..4.
    for (int l : {-4, -2, 0, 3, 5}) {
      SCOPED_TRACE(::testing::Message() << "[" << l << ", " << l + width << "]");
      const Record lo{Big(l)}, hi{Big(l + width)};
      auto p = own(zelk_between(&f, &lo.r, &hi.r));
      // A single expression comes back untagged. The array functions differ: their elements have
      // an attr below -1 and a body that can be read.
      EXPECT_EQ(p->attr, -1);
      expect_zero_exactly_on_range(f, *p, l, l + width);
    }
  }
}

// A death test runs the call in a child process, so this process and its registry stay as they
// were. The expected message is a regular expression, hence the escaped brackets, and may match
// just a part of the output.
TEST(RangePenalty, EmptyRangeIsRefused) {
  const ExprImpl f = var_expr(zelk_new_var("e"));
  const Record five{Big(5)}, three{Big(3)};
  EXPECT_DEATH(zelk_between(&f, &five.r, &three.r), "zelk: Range constraint: empty range \\[5, 3\\]");
  ExprImpl* out[1] = {nullptr};
  const uint32_t ids[1] = {zelk_new_var("e2")};
  EXPECT_DEATH(zelk_array_between(ids, 1, &five.r, &three.r, out, 1), "empty range");
  // Also with no element at all, like every other range function.
  EXPECT_DEATH(zelk_array_between(ids, 1, &five.r, &three.r, out, 0), "zelk: Range constraint: empty range \\[5, 3\\]");
  Own<ArrayVar> a = var_array({2}, "e3");
  EXPECT_DEATH(zelk_array_var_between(a.get(), &five.r, &three.r), "empty range");
  // Bounds are paired by element: [1, 2] is fine and [4, 3] is empty, so the message has to name
  // the second pair, which shows that the check goes past the first.
  Own<ArrayInt> lo = int_array({1, 4}, {2}), hi = int_array({2, 3}, {2});
  EXPECT_DEATH(zelk_array_var_between_array_int(a.get(), lo.get(), hi.get()), "empty range \\[4, 3\\]");
}

// A literal beyond the registry would become one of the auxiliary variables
// that the penalty registers next: every range function refuses it before
// registering anything.
TEST(RangePenalty, LiteralsOfUnregisteredVariablesAreRefused) {
  Own<ArrayVar> known = var_array({2}, "fl");
  // Indices are handed out in order from the current count. With 10 variables registered, foreign
  // is 12, which a penalty with three new variables would take as its third (10, 11, 12).
  const uint32_t foreign = static_cast<uint32_t>(zelk_var_count()) + 2;
  // The first element is registered and the second is not, so looking at the first alone would
  // miss it. The negation bit must also be masked off before the index is compared with the count.
  const uint32_t lits[2] = {known->data[0], foreign | kNegBit};
  const uint64_t shape[1] = {2};
  Own<ArrayVar> vars = own(zelk_array_var_create_data(lits, shape, 1));
  const TermImpl t0(coeff_t(2), VarArray(known->data[1])), t1(coeff_t(1), VarArray(foreign));
  const TermImpl* term_handles[2] = {&t0, &t1};
  Own<ArrayTerm> terms = own(zelk_array_term_create_data(term_handles, shape, 1));
  ExprImpl e1 = var_expr(known->data[0]);
  e1.iadd_var(foreign);
  Own<ArrayExpr> exprs = expr_array({var_expr(known->data[1]), e1}, {2});
  Own<ArrayInt> bounds = int_array({-5, -5}, {2});
  const Record lo{Big(-5)}, hi{Big(3)};
  const ExprImpl* expr_handles[2] = {&exprs->data[0], &exprs->data[1]};
  // A death test re-run from the start (threadsafe style) registers fewer
  // variables before it, so the index is matched as a number.
  const std::string id = "\\(index=[0-9]+\\)";
  // The function's name is put in front of this in the loop below, so an entry point that works
  // through another function must still report its own name.
  const std::string message = ": element uses a variable that is not in the variable registry " + id;
  struct Case {
    const char* function;
    std::function<void()> call;
  };
  ExprImpl* out[2] = {nullptr, nullptr};
  // zelk_array_between comes three times, once for each kind of element block: 1 for literals, 0
  // for pointers to expressions, 2 for terms stored one after the other.
  const Case cases[] = {
      {"zelk_array_var_ge_int", [&] { zelk_array_var_ge_int(vars.get(), &lo.r); }},
      {"zelk_array_var_le_int", [&] { zelk_array_var_le_int(vars.get(), &hi.r); }},
      {"zelk_array_var_between", [&] { zelk_array_var_between(vars.get(), &lo.r, &hi.r); }},
      {"zelk_array_var_ge_array_int", [&] { zelk_array_var_ge_array_int(vars.get(), bounds.get()); }},
      {"zelk_array_term_between", [&] { zelk_array_term_between(terms.get(), &lo.r, &hi.r); }},
      {"zelk_array_term_between_array_int",
       [&] { zelk_array_term_between_array_int(terms.get(), bounds.get(), nullptr); }},
      {"zelk_array_expr_le_int", [&] { zelk_array_expr_le_int(exprs.get(), &hi.r); }},
      {"zelk_array_expr_le_array_int", [&] { zelk_array_expr_le_array_int(exprs.get(), bounds.get()); }},
      {"zelk_array_between", [&] { zelk_array_between(lits, 1, &lo.r, &hi.r, out, 2); }},
      {"zelk_array_between", [&] { zelk_array_between(expr_handles, 0, &lo.r, &hi.r, out, 2); }},
      {"zelk_array_between", [&] { zelk_array_between(terms->data, 2, &lo.r, &hi.r, out, 2); }},
      {"zelk_between", [&] { zelk_between(&e1, &lo.r, &hi.r); }},
      {"zelk_expr_ge_int", [&] { zelk_expr_ge_int(&e1, &lo.r); }},
      {"zelk_expr_le_int", [&] { zelk_expr_le_int(&e1, &hi.r); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_DEATH(c.call(), std::string("zelk: ") + c.function + message);
  }
}

TEST(RangePenalty, ExactTermsOfTheSmallForms) {
  const uint32_t x = zelk_new_var("t");
  const ExprImpl f = var_expr(x);
  const Record zero{Big(0)}, one{Big(1)};
  const uint64_t vars_before = zelk_var_count();
  // [0, 0]: (x)^2, the literal written twice.
  auto square = own(zelk_between(&f, &zero.r, &zero.r));
  EXPECT_EQ(value_of(square.get()), (ExprValue{0, {{1, {x, x}}}, -1}));
  // [0, 1]: x (x - 1): the constant times x, then x x.
  auto product = own(zelk_between(&f, &zero.r, &one.r));
  // Both values of x give 0: nothing at x = 0, and -1 + 1 at x = 1. The product x x is kept as
  // written and not shortened to x.
  EXPECT_EQ(value_of(product.get()), (ExprValue{0, {{-1, {x}}, {1, {x, x}}}, -1}));
  EXPECT_EQ(zelk_var_count(), vars_before);
}

TEST(RangePenalty, AuxiliaryIntegersAreNamedFromTheSharedCounter) {
  const uint32_t x = zelk_new_var("n");
  const ExprImpl f = var_expr(x);
  const Record zero{Big(0)}, two{Big(2)}, five{Big(5)};
  // [0, 5]: a block {sN} of three variables with coefficients 1, 2, 1.
  const uint64_t before = zelk_var_count();
  auto wide = own(zelk_between(&f, &zero.r, &five.r));
  ASSERT_EQ(zelk_var_count(), before + 3);
  const std::string first = zelk_var_str(static_cast<uint32_t>(before));
  ASSERT_EQ(first.rfind("{s", 0), 0u) << first;
  // For {s12}[0] the brace closes at position 4, so two characters from position 2 give 12. The
  // number depends on what ran before, so it is read from the name and not assumed.
  const std::string n = first.substr(2, first.find('}') - 2);
  EXPECT_EQ(first, "{s" + n + "}[0]");
  EXPECT_EQ(std::string(zelk_var_str(static_cast<uint32_t>(before + 2))), "{s" + n + "}[2]");
  // x is 0 or 1, both inside [0, 5], so this confirms that a zero can be reached. Values outside a
  // range are covered by the width test above.
  expect_zero_exactly_on_range(f, *wide, 0, 5);
  // [0, 2]: the next number, one plain variable.
  auto narrow = own(zelk_between(&f, &zero.r, &two.r));
  ASSERT_EQ(zelk_var_count(), before + 4);
  // A lone variable is named without an index. The number counts integers, not variables: the
  // block of three above used up one number.
  EXPECT_EQ(std::string(zelk_var_str(static_cast<uint32_t>(before + 3))), "{s" + std::to_string(std::stoul(n) + 1) + "}");
}

TEST(RangePenalty, RawElementBlocks) {
  Own<ArrayVar> x = var_array({2}, "raw");
  const Record zero{Big(0)}, one{Big(1)};
  ExprImpl* out[2] = {nullptr, nullptr};
  // The expressions written to out belong to the caller, which destroys them before the slots are
  // used again.
  zelk_array_between(x->data, 1, &zero.r, &one.r, out, 2);
  for (int i = 0; i < 2; ++i) {
    const uint32_t v = x->data[i];
    EXPECT_EQ(value_of(out[i]), (ExprValue{0, {{-1, {v}}, {1, {v, v}}}, -1}));
    zelk_expr_destroy(out[i]);
  }
  zelk_array_between(x->data, 1, &zero.r, &one.r, nullptr, 0);  // n = 0 writes nothing
  const ExprImpl e = var_expr(x->data[0]);
  const ExprImpl* handles[1] = {&e};
  zelk_array_between(handles, 0, &zero.r, &one.r, out, 1);
  EXPECT_EQ(value_of(out[0]).terms.size(), 2u);
  zelk_expr_destroy(out[0]);
  const TermImpl terms[1] = {TermImpl(coeff_t(3), VarArray(x->data[1]))};
  zelk_array_between(terms, 2, &zero.r, &zero.r, out, 1);
  // This is (3 x)^2 for the range [0, 0]: the coefficient is squared to 9 and the literal is
  // written twice.
  EXPECT_EQ(value_of(out[0]), (ExprValue{0, {{9, {x->data[1], x->data[1]}}}, -1}));
  zelk_expr_destroy(out[0]);
  EXPECT_DEATH(zelk_array_between(x->data, 3, &zero.r, &one.r, out, 2), "zelk: zelk_array_between: unknown element kind code 3");
}

TEST(RangePenalty, IntegerArraysAgainstOneBound) {
  Own<ArrayInt> a = int_array({3, 7}, {2});
  const Record c{Big(5)};
  auto ge = own(zelk_array_int_ge_int(a.get(), &c.r));
  auto le = own(zelk_array_int_le_int(a.get(), &c.r));
  ASSERT_EQ(ge->shape, (std::vector<uint64_t>{2}));
  // 3 >= 5 cannot hold: the squared distance, not a penalty that is 0.
  EXPECT_EQ(value_of(&ge->data[0]).constant, 4);
  EXPECT_TRUE(value_of(&ge->data[0]).terms.empty());
  EXPECT_EQ(value_of(&le->data[1]).constant, 4);
  EXPECT_TRUE(value_of(&le->data[1]).terms.empty());
  // 7 >= 5 and 3 <= 5 hold: minimum 0 over the auxiliary integer.
  expect_zero_exactly_on_range(ExprImpl(), ge->data[1], 0, 0);
  // An empty f has the value 0, which lies in [0, 0], so the helper asks that the minimum over all
  // variables of the penalty is 0.
  expect_zero_exactly_on_range(ExprImpl(), le->data[0], 0, 0);
  for (const ArrayExpr* r : {ge.get(), le.get()}) {
    for (uint64_t i = 0; i < 2; ++i) {
      // An attr below -1 marks an element that carries a body next to its penalty. The body is the
      // plain integer, whether or not the bound holds.
      EXPECT_LT(r->data[i].attr, -1);
      EXPECT_EQ(value_of(zelk_exprexprelem_get_body(&r->data[i])), (ExprValue{i == 0 ? 3 : 7, {}, -1}));
    }
  }
  // A bound equal to the element or one below it: constant 0, no variable.
  const Record seven{Big(7)}, six{Big(6)};
  Own<ArrayInt> b = int_array({7}, {1});
  const uint64_t vars_before = zelk_var_count();
  for (const Record* bound : {&seven, &six}) {
    auto r = own(zelk_array_int_ge_int(b.get(), &bound->r));
    auto penalty = own(zelk_array_exprexpr_get_penalty(r.get(), 0));
    auto simple = own(zelk_expr_simplify(penalty.get()));
    EXPECT_EQ(value_of(simple.get()), (ExprValue{0, {}, -1}));
  }
  EXPECT_EQ(zelk_var_count(), vars_before);
}

TEST(RangePenalty, VariableArraysAgainstTheirReach) {
  Own<ArrayVar> x = var_array({2}, "reach");
  struct Case {
    bool ge;
    long bound;
    Big lo, hi;         // the range every element gets
    long unreachable;   // constant penalty when the range lies beyond reach, else -1
  };
  // The side without a bound is closed by the reach 0..1 of a variable. x >= 2 is missed by 1 at
  // best and costs 1, x >= 3 by 2 and costs 4, x <= -1 by 1 and costs 1.
  const Case cases[] = {
      {true, 1, 1, 1, -1}, {true, 0, 0, 1, -1}, {true, 2, 0, 0, 1}, {false, -1, 0, 0, 1}, {false, 0, 0, 0, -1},
      {true, 3, 0, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.ge ? ">= " : "<= ") << c.bound);
    const Record b{Big(c.bound)};
    auto r = own(c.ge ? zelk_array_var_ge_int(x.get(), &b.r) : zelk_array_var_le_int(x.get(), &b.r));
    for (uint64_t i = 0; i < 2; ++i) {
      const ExprImpl& e = r->data[i];
      EXPECT_EQ(value_of(zelk_exprexprelem_get_body(&e)), (ExprValue{0, {{1, {x->data[i]}}}, -1}));
      if (c.unreachable >= 0) {
        // The element's own attr is passed in as the expected one, so the comparison rests on the
        // constant and on the absence of terms.
        EXPECT_EQ(value_of(&e), (ExprValue{c.unreachable, {}, e.attr}));
      } else {
        const Big l = c.ge ? Big(c.bound) : Big(0);
        const Big u = c.ge ? Big(1) : Big(c.bound);
        expect_zero_exactly_on_range(var_expr(x->data[i]), e, l, u);
      }
    }
  }
}

TEST(RangePenalty, BoundArraysAndTheReachOfExpressions) {
  Own<ArrayVar> x = var_array({2}, "be");
  // 5 + 2 x0 - 3 x1 reaches [2, 7].
  ExprImpl f;
  f.constant = 5;
  f.iadd_term_move(TermImpl(coeff_t(2), VarArray(x->data[0])));
  f.iadd_term_move(TermImpl(coeff_t(-3), VarArray(x->data[1])));
  Own<ArrayExpr> a = expr_array({f}, {});
  // A null bound array leaves that side to the reach of the element. The values of f are 2, 4, 5
  // and 7, so none of them may be penalised.
  auto full = own(zelk_array_expr_between_array_int(a.get(), nullptr, nullptr));
  ASSERT_EQ(full->ndim(), 0u);
  expect_zero_exactly_on_range(f, full->data[0], 2, 7);
  Own<ArrayInt> eight = int_array({8}, {}), three = int_array({3}, {});
  auto above = own(zelk_array_expr_ge_array_int(a.get(), eight.get()));
  EXPECT_EQ(value_of(&above->data[0]).constant, 1);
  auto below = own(zelk_array_expr_le_array_int(a.get(), three.get()));
  // The open side is filled with the smallest value of f, 2, so among 2, 4, 5 and 7 just the first
  // is free of a penalty.
  expect_zero_exactly_on_range(f, below->data[0], 2, 3);
  auto both = own(zelk_array_expr_between_array_int(a.get(), three.get(), eight.get()));
  expect_zero_exactly_on_range(f, both->data[0], 3, 8);

  // Integer elements: [c - 3, c] over a new integer, [c + 1, c] a constant.
  Own<ArrayInt> c = int_array({10}, {1}), lower = int_array({7}, {1}), higher = int_array({11}, {1});
  auto within = own(zelk_array_int_ge_array_int(c.get(), lower.get()));
  expect_zero_exactly_on_range(ExprImpl(), within->data[0], 0, 0);
  auto beyond = own(zelk_array_int_ge_array_int(c.get(), higher.get()));
  EXPECT_EQ(value_of(&beyond->data[0]).constant, 1);
}

TEST(RangePenalty, BoundArrayShapesAreChecked) {
  Own<ArrayVar> x = var_array({2, 3}, "sh");
  // Both bound arrays have six elements, so comparing sizes would not tell {3, 2} from {2, 3}; the
  // extents themselves must be compared.
  Own<ArrayInt> wrong = int_array(std::vector<Big>(6, 0), {3, 2});
  Own<ArrayInt> right = int_array(std::vector<Big>(6, 1), {2, 3});
  EXPECT_DEATH(zelk_array_var_between_array_int(x.get(), wrong.get(), wrong.get()),
               "zelk: Array range constraint: lower-bound array shape mismatch");
  // The values would give the empty range [1, 0]. The shape message has to win, so shapes are
  // checked before values.
  EXPECT_DEATH(zelk_array_var_between_array_int(x.get(), right.get(), wrong.get()),
               "zelk: Array range constraint: upper-bound array shape mismatch");
  EXPECT_DEATH(zelk_array_var_le_array_int(x.get(), wrong.get()), "upper-bound array shape mismatch");
  EXPECT_DEATH(zelk_array_var_ge_array_int(x.get(), wrong.get()), "lower-bound array shape mismatch");
}

TEST(RangePenalty, ArrayShapesTagsAndElementOrder) {
  // A 0-D source and an empty one.
  const Record zero{Big(0)}, nine{Big(9)};
  Own<ArrayVar> scalar = var_array({}, "zd");
  auto r0 = own(zelk_array_var_between(scalar.get(), &zero.r, &nine.r));
  EXPECT_EQ(r0->ndim(), 0u);
  EXPECT_EQ(r0->size, 1u);
  Own<ArrayVar> empty = var_array({2, 0}, "ze");
  auto r1 = own(zelk_array_var_between(empty.get(), &zero.r, &nine.r));
  EXPECT_EQ(r1->shape, (std::vector<uint64_t>{2, 0}));
  EXPECT_EQ(r1->size, 0u);

  // Integer-variable elements keep their tag in the body; auxiliary
  // integers are made in element order.
  const Record lo{Big(0)}, hi{Big(3)};
  const uint64_t shape[1] = {3};
  auto iv = own(zelk_array_varint_create_uniform("ivb", shape, 1, &lo.r, &hi.r));
  const uint64_t before = zelk_var_count();
  // [0, 9] takes four new variables for an element, so with before = 20 the blocks start at 20, 24
  // and 28. The range is not cut to the reach 0..3 of the elements.
  auto r2 = own(zelk_array_expr_between(iv.get(), &zero.r, &nine.r));
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(zelk_exprexprelem_get_body(&r2->data[i])->attr, iv->data[i].attr);
    EXPECT_LT(r2->data[i].attr, -1);
    const std::set<vindex_t> aux = vars_of(r2->data[i]);
    EXPECT_TRUE(aux.count(static_cast<vindex_t>(before + 4 * i)) == 1) << i;
  }
}

TEST(RangePenalty, TermArrays) {
  Own<ArrayVar> x = var_array({2}, "ta");
  const TermImpl t0(coeff_t(3), VarArray(x->data[0]));
  // This term is -2 at x0 = 1, x1 = 0 and 0 otherwise. With >= -1 the reach supplies the upper
  // end: 3 for the first term and 0 for this one.
  TermImpl t1(coeff_t(-2), VarArray(x->data[0]));
  t1.vars.add(x->data[1] | kNegBit);
  const TermImpl* handles[2] = {&t0, &t1};
  const uint64_t shape[1] = {2};
  auto terms = own(zelk_array_term_create_data(handles, shape, 1));
  const Record c{Big(-1)};
  auto r = own(zelk_array_term_ge_int(terms.get(), &c.r));
  expect_zero_exactly_on_range(ExprImpl(t0), r->data[0], -1, 3);
  expect_zero_exactly_on_range(ExprImpl(t1), r->data[1], -1, 0);
}

}  // namespace
}  // namespace zelk::test
