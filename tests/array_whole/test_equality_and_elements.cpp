// Equality constraints on arrays, and the integer-variable and penalty
// elements with their accessors.
#include <gtest/gtest.h>

#include <string>

#include "whole_testing.hpp"

namespace zelk::test {
namespace {

// A tag (`attr`) of -1 marks a plain expression, below -1 a penalty element, and 0 or more an
// integer variable; the checks below rely on these ranges.
TEST(Equality, ScalarFormsPerKind) {
  const Record five{Big(5)}, one{Big(1)};
  Own<ArrayInt> ints = int_array({2, 5}, {2});
  auto r = own(zelk_array_int_eq_int(ints.get(), &five.r));
  // The penalty is the squared difference: (2 - 5)^2 = 9 here and (5 - 5)^2 = 0 for the next
  // element. The expected tag is copied from the result, so this compares just the constant and
  // the terms.
  EXPECT_EQ(value_of(&r->data[0]), (ExprValue{9, {}, r->data[0].attr}));
  EXPECT_EQ(value_of(&r->data[1]), (ExprValue{0, {}, r->data[1].attr}));
  // The body is the left-hand side as given, 2, and not the difference 2 - 5.
  EXPECT_EQ(value_of(zelk_exprexprelem_get_body(&r->data[0])), (ExprValue{2, {}, -1}));

  Own<ArrayVar> x = var_array({1}, "eq");
  auto v = own(zelk_array_var_eq_int(x.get(), &one.r));
  const uint32_t id = x->data[0];
  // (-1 + x)^2: value 1 at x = 0 and 0 at x = 1.
  EXPECT_EQ(value_under(v->data[0], {{id, 0}}), 1);
  EXPECT_EQ(value_under(v->data[0], {{id, 1}}), 0);
  EXPECT_EQ(value_of(zelk_exprexprelem_get_body(&v->data[0])), (ExprValue{0, {{1, {id}}}, -1}));
  // Extracting the penalty drops the tag, so the copy has no link to a body and asking it for one
  // ends the process.
  auto penalty = own(zelk_array_exprexpr_get_penalty(v.get(), 0));
  EXPECT_EQ(penalty->attr, -1);
  EXPECT_DEATH(zelk_exprexprelem_get_body(penalty.get()), "not an ExprExpr");

  const TermImpl t(coeff_t(2), VarArray(id));
  const TermImpl* th[1] = {&t};
  const uint64_t shape[1] = {1};
  auto terms = own(zelk_array_term_create_data(th, shape, 1));
  auto tr = own(zelk_array_term_eq_int(terms.get(), &one.r));
  // (2x - 1)^2 is 1 for x = 1 and also for x = 0, so a coefficient lost on the way into the
  // penalty would show up here as a 0.
  EXPECT_EQ(value_under(tr->data[0], {{id, 1}}), 1);
  EXPECT_EQ(value_under(tr->data[0], {{id, 0}}), 1);

  // Integer-variable elements keep their tag in the body.
  const Record lo{Big(0)}, hi{Big(6)};
  auto iv = own(zelk_array_varint_create_uniform("eqv", shape, 1, &lo.r, &hi.r));
  auto er = own(zelk_array_expr_eq_int(iv.get(), &five.r));
  EXPECT_LT(er->data[0].attr, -1);
  EXPECT_EQ(zelk_exprexprelem_get_body(&er->data[0])->attr, iv->data[0].attr);
}

// The operands must agree in shape, not just in element count.
TEST(Equality, ArrayFormsCheckShapes) {
  Own<ArrayVar> x = var_array({2, 3}, "eqa");
  Own<ArrayInt> c = int_array({0, 1, 2, 0, 1, 2}, {2, 3});
  auto r = own(zelk_array_var_eq_array_int(x.get(), c.get()));
  ASSERT_EQ(r->shape, x->shape);
  for (uint64_t i = 0; i < 6; ++i) {
    for (int bit : {0, 1}) {
      // The integer array repeats 0, 1, 2 along its rows, so element i is compared with i % 3. For
      // i = 5 and bit 0 the penalty is (0 - 2)^2 = 4.
      const Big d = bit - Big(i % 3);
      EXPECT_EQ(value_under(r->data[i], {{x->data[i], bit}}), d * d);
    }
  }
  std::vector<ExprImpl> es(6);
  Own<ArrayExpr> e = expr_array(es, {2, 3});
  // Both arrays hold six elements like the left side, so a check of the sizes alone would let them
  // through.
  Own<ArrayInt> wrong = int_array(std::vector<Big>(6, 0), {3, 2});
  Own<ArrayInt> flat = int_array(std::vector<Big>(6, 0), {6});
  EXPECT_DEATH(zelk_array_expr_eq_array_int(e.get(), wrong.get()), "zelk: Array == Array<int>: shape mismatch");
  EXPECT_DEATH(zelk_array_expr_eq_array_int(e.get(), flat.get()), "shape mismatch");
  // A shape without axes still holds one element, here (0 - 3)^2 = 9, whereas an extent of 0
  // further down gives an empty result and no error.
  Own<ArrayExpr> e0 = expr_array({ExprImpl()}, {});
  Own<ArrayInt> c0 = int_array({3}, {});
  auto r0 = own(zelk_array_expr_eq_array_int(e0.get(), c0.get()));
  EXPECT_EQ(value_of(&r0->data[0]).constant, 9);
  Own<ArrayVar> none = var_array({0}, "eqn");
  Own<ArrayInt> cn = int_array({}, {0});
  EXPECT_EQ(own(zelk_array_var_eq_array_int(none.get(), cn.get()))->size, 0u);
}

TEST(Equality, LargeArraysRegisterEveryBodyOnce) {
  // Through the parallel loop: every element a penalty element with its own
  // body, whatever order the bodies were stored in.
  Own<ArrayVar> x = var_array({12000}, "eqbig");
  const Record one{Big(1)};
  auto r = own(zelk_array_var_eq_int(x.get(), &one.r));
  // A set drops duplicates, so its size equals the element count only if no two elements share a
  // tag.
  std::set<int32_t> tags;
  for (uint64_t i = 0; i < r->size; ++i) {
    tags.insert(r->data[i].attr);
    // Distinct tags alone would not reveal bodies swapped between elements, so each body must also
    // name the variable at its own index.
    ASSERT_EQ(value_of(zelk_exprexprelem_get_body(&r->data[i])), (ExprValue{0, {{1, {x->data[i]}}}, -1}));
  }
  EXPECT_EQ(tags.size(), r->size);
}

TEST(Elements, IntegerVariables) {
  struct Case {
    long min, max;
    std::vector<long> coeffs;
  };
  // Coefficients double until the rest of the range is smaller: 0..10 takes 1, 2, 4 and then 10 -
  // 7 = 3, so the sum never exceeds the maximum. A range of one value, or a maximum below the
  // minimum, needs no variables and leaves the constant at the minimum.
  const Case cases[] = {{0, 10, {1, 2, 4, 3}}, {3, 4, {1}}, {5, 5, {}}, {5, 2, {}}, {-3, 4, {1, 2, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.min << ".." << c.max);
    const Record lo{Big(c.min)}, hi{Big(c.max)};
    // New variables are expected to get consecutive ids from this count, so nothing else may
    // create one before the element does.
    const uint64_t before = zelk_var_count();
    auto e = own(zelk_varintelem_create("iv", &lo.r, &hi.r));
    ASSERT_GE(e->attr, 0);
    ASSERT_EQ(zelk_varintelem_var_count(e.get()), c.coeffs.size());
    ExprValue expected{c.min, {}, e->attr};
    for (uint64_t k = 0; k < c.coeffs.size(); ++k) {
      const uint32_t v = zelk_varintelem_var(e.get(), k);
      EXPECT_EQ(v, before + k);
      expected.terms.push_back({c.coeffs[k], {v}});
    }
    EXPECT_EQ(value_of(e.get()), expected);
    // A lone variable carries the bare name; with several, the index is appended.
    if (c.coeffs.size() == 1) {
      EXPECT_EQ(std::string(zelk_var_str(zelk_varintelem_var(e.get(), 0))), "iv");
    }
    if (c.coeffs.size() > 1) {
      EXPECT_EQ(std::string(zelk_var_str(zelk_varintelem_var(e.get(), 1))), "iv[1]");
    }
    // The count itself is the first invalid index; for elements without variables that is already
    // index 0.
    EXPECT_DEATH(zelk_varintelem_var(e.get(), c.coeffs.size()), "zelk: zelk_varintelem_var: index");
  }
}

TEST(Elements, IntegerVariableWithGivenVariablesCloneAndReplace) {
  const uint32_t a = zelk_new_var("ga"), b = zelk_new_var("gb");
  const Record lo{Big(1)}, hi{Big(6)}, c0{Big(2)}, c1{Big(3)};
  const abi_bigint coeffs[2] = {c0.r, c1.r};
  // The order b, a differs from the order of creation, which shows that variables stay paired with
  // their coefficients as passed: 1 + 2b + 3a.
  const uint32_t vars[2] = {b, a};
  const uint64_t before = zelk_var_count();
  auto e = own(zelk_varintelem_create_with_vars("given", &lo.r, &hi.r, coeffs, vars, 2));
  EXPECT_EQ(zelk_var_count(), before);
  EXPECT_EQ(value_of(e.get()), (ExprValue{1, {{2, {b}}, {3, {a}}}, e->attr}));
  EXPECT_EQ(zelk_varintelem_var(e.get(), 0), b);
  auto copy = own(zelk_varintelem_clone(e.get()));
  EXPECT_EQ(copy->attr, e->attr);
  const ExprImpl x = var_expr(a);
  // Replacing swaps the constant and terms in place and returns the same handle, but keeps the
  // tag. The variable count therefore stays 2 although the new expression has one term: it is
  // looked up through the tag, not counted from the terms.
  EXPECT_EQ(zelk_varintelem_replace_expr(copy.get(), &x), copy.get());
  EXPECT_EQ(value_of(copy.get()), (ExprValue{0, {{1, {a}}}, e->attr}));
  EXPECT_EQ(zelk_varintelem_var_count(copy.get()), 2u);
  zelk_varintelem_destroy(nullptr);
  zelk_exprexprelem_destroy(nullptr);
}

TEST(Elements, PenaltyElementsShareTheirStoredBody) {
  const uint32_t x = zelk_new_var("pb");
  ExprImpl penalty = var_expr(x);
  penalty.constant = 4;
  const ExprImpl body = var_expr(x);
  const ExprValue penalty_before = value_of(&penalty);
  auto e = own(zelk_exprexprelem_create(&penalty, &body));
  EXPECT_EQ(value_of(&penalty), penalty_before);
  EXPECT_LT(e->attr, -1);
  const ExprImpl* stored = zelk_exprexprelem_get_body(e.get());
  EXPECT_EQ(value_of(stored), value_of(&body));
  // Repeated lookups and clones yield the same pointer, since the body is found through the tag
  // and not copied per element.
  EXPECT_EQ(zelk_exprexprelem_get_body(e.get()), stored);
  auto copy = own(zelk_exprexprelem_clone(e.get()));
  EXPECT_EQ(zelk_exprexprelem_get_body(copy.get()), stored);

  // Arrays: copies of elements as plain expressions, with checked indices.
  Own<ArrayExpr> a = expr_array({*e}, {1});
  // The accessor also accepts an array holding a penalty element; the copy keeps the terms and
  // loses the tag.
  auto plain = own(zelk_array_varint_get_expr(a.get(), 0));
  EXPECT_EQ(plain->attr, -1);
  EXPECT_EQ(value_of(plain.get()).terms, value_of(e.get()).terms);
  EXPECT_DEATH(zelk_array_varint_get_expr(a.get(), 1), "zelk: zelk_array_varint_get_expr: index 1 out of range");
  EXPECT_DEATH(zelk_array_exprexpr_get_penalty(a.get(), 5), "index 5 out of range");
}

TEST(Elements, WrongKindsEndTheProcess) {
  const ExprImpl plain;
  const Record lo{Big(0)}, hi{Big(3)};
  auto iv = own(zelk_varintelem_create("wk", &lo.r, &hi.r));
  ExprImpl penalty;
  auto pe = own(zelk_exprexprelem_create(&penalty, &plain));
  const char* not_varint = "zelk: VarInt accessor called on a value that is not a VarInt \\(plain Expr or ExprExpr\\)\\.";
  EXPECT_DEATH(zelk_varintelem_var_count(&plain), not_varint);
  EXPECT_DEATH(zelk_varintelem_var(pe.get(), 0), not_varint);
  const char* not_penalty = "zelk: ExprExpr body access on a value that is not an ExprExpr \\(plain Expr or VarInt\\)\\.";
  EXPECT_DEATH(zelk_exprexprelem_get_body(&plain), not_penalty);
  EXPECT_DEATH(zelk_exprexprelem_get_body(iv.get()), not_penalty);
  ExprImpl stale;
  // As a signed 32-bit value this is -16, inside the penalty range, so it passes the test of kind
  // and fails at the lookup of the body, with a different message. The large positive tag below
  // does the same for integer variables.
  stale.attr = static_cast<int32_t>(0xFFFFFFF0u);
  EXPECT_DEATH(zelk_exprexprelem_get_body(&stale), "no longer an ExprExpr");
  stale.attr = 0x7FFFFFF0;
  EXPECT_DEATH(zelk_varintelem_var_count(&stale), "no longer a VarInt");
}

}  // namespace
}  // namespace zelk::test
