// Text of arrays, constant-filled expression arrays and named variable arrays.
#include <gtest/gtest.h>

#include <string>

#include "array_ops/array_ops_fixture.hpp"
#include "var_registry.hpp"

namespace zelk::test {
namespace {

TEST(ArrayText, NestedBracesPerAxisWithElementTexts) {
  const Vars& v = Vars::get();
  const uint64_t shape22[] = {2, 2};
  ArrayVar* named = zelk_array_var_create_named("tx", shape22, 2);
  EXPECT_EQ(text(named), "{{tx[0][0],tx[0][1]},{tx[1][0],tx[1][1]}}");
  EXPECT_EQ(text(int_array({1, -2, 3})), "{1,-2,3}");
  EXPECT_EQ(text(int_array({}, {0})), "{}");
  EXPECT_EQ(text(int_array({}, {2, 0})), "{{},{}}");
  // A zero constant is left out when terms follow it, but an expression with no terms still prints
  // 0.
  EXPECT_EQ(text(expr_array({expr(0, {term(1, {v.x})}), expr(1, {term(1, {v.x})}), expr(0)})), "{x,1 +x,0}");
  EXPECT_EQ(text(term_array({term(3, {v.x, v.y}), term(-1, {v.x}), term(5)})), "{3*x*y,-x,5}");
  // An index that belongs to no registered variable prints as a question mark instead of failing.
  EXPECT_EQ(text(var_array({neg(v.x), 0x7FFFFFF0u})), "{~x,?}");
  // An array without axes prints {} just like one of extent zero, so this text cannot tell the two
  // apart.
  EXPECT_EQ(text(zelk_array_int_create(nullptr, 0)), "{}");
}

TEST(ArrayText, EachFunctionKeepsItsOwnThreadLocalText) {
  ArrayInt* a = int_array({1});
  ArrayInt* b = int_array({2});
  ArrayVar* c = var_array({Vars::get().x});
  const char* first = zelk_array_int_str(a);
  zelk_array_var_str(c);
  EXPECT_STREQ(first, "{1}");
  zelk_array_int_str(b);
  // The second call on an integer array overwrote the storage that first points to, while the
  // variable array's call did not. A caller that keeps a text must copy it before calling the same
  // function again.
  EXPECT_STREQ(first, "{2}");
  zelk_array_int_destroy(a);
  zelk_array_int_destroy(b);
  zelk_array_var_destroy(c);
}

TEST(ArrayCreate, ConstantAndLiteralFills) {
  const Vars& v = Vars::get();
  const uint64_t shape[] = {2, 3};
  Int five(5), zero(0);
  EXPECT_EQ(text(zelk_array_expr_create_constant_int(shape, 2, &five)), "{{5,5,5},{5,5,5}}");
  // With one dimension just the leading extent, 2, is read from shape.
  EXPECT_EQ(text(zelk_array_expr_create_constant_int(shape, 1, &zero)), "{0,0}");
  EXPECT_EQ(text(zelk_array_expr_create_constant_var(shape, 1, neg(v.x))), "{~x,~x}");
  ArrayExpr* one = zelk_array_expr_create_constant_int(nullptr, 0, &five);
  EXPECT_EQ(zelk_array_expr_size(one), 1u);
  // The std::string makes this compare characters; two plain char pointers would be compared as
  // addresses.
  EXPECT_EQ(zelk_expr_str(&one->data[0]), std::string("5"));
  EXPECT_EQ(one->data[0].attr, -1);
  zelk_array_expr_destroy(one);
}

TEST(ArrayCreate, NamedArraysAreConsecutiveBlocksPrintedByIndex) {
  const uint64_t shape[] = {2, 3};
  ArrayVar* a = zelk_array_var_create_named("nx", shape, 2);
  ArrayVar* b = zelk_array_var_create_named("ny", shape, 2);
  const uint32_t first = a->data[0];
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(a->data[i], first + i);
  // The last axis varies fastest: flat index 5 is 1 * 3 + 2, hence row 1, column 2.
  EXPECT_EQ(std::string(zelk_var_str(a->data[5])), "nx[1][2]");
  // Holds only while no other variable is created between the two calls above.
  EXPECT_EQ(b->data[0], first + 6);
  ArrayVar* auto1 = zelk_array_var_create_unnamed(shape, 1);
  ArrayVar* auto2 = zelk_array_var_create_named("", shape, 1);
  const std::string name1 = zelk_var_str(auto1->data[0]);
  const std::string name2 = zelk_var_str(auto2->data[0]);
  EXPECT_EQ(name1.front(), '{');
  EXPECT_NE(name1, name2);
  const uint64_t none[] = {0};
  // Counted right before the call, because an array with an extent of zero must register no
  // variable.
  const uint64_t before = zelk_var_count();
  ArrayVar* empty = zelk_array_var_create_named("nz", none, 1);
  EXPECT_EQ(zelk_array_var_size(empty), 0u);
  EXPECT_EQ(zelk_var_count(), before);
  ArrayVar* single = zelk_array_var_create_named("ns", nullptr, 0);
  EXPECT_EQ(zelk_array_var_size(single), 1u);
  for (ArrayVar* x : {a, b, auto1, auto2, empty, single}) zelk_array_var_destroy(x);
}

}  // namespace
}  // namespace zelk::test
