// Sub-block copies, constant and literal fills, element references and what
// element copies keep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "array_create.hpp"
#include "array_test_kinds.hpp"

namespace zelk::test {
namespace {

// Element i holds 1000 * i - 3, so element 0 is -3 and element 4 is 3997. The values differ from
// one another, which makes a copy that starts at a wrong offset visible. Callers pass n as the
// product of the extents and destroy the returned array.
ArrayInt* int_range(const std::vector<uint64_t>& shape, uint64_t n) {
  std::vector<Big> values;
  for (uint64_t i = 0; i < n; ++i) values.push_back(Big(i) * 1000 - 3);
  return IntKind::create_data(values, shape.data(), shape.size());
}

// k counts the trailing dimensions to keep and offset is the flat index of the block's first
// element. In a {3, 4} array, offset 4 with k 1 is the second row, elements 4 to 7; k 0 gives a
// 0-D array of one element, and k 2 at offset 0 copies the whole array.
TEST(ArraySubview, TrailingBlocksOfIntArrays) {
  ArrayInt* a = int_range({3, 4}, 12);
  struct Case {
    uint64_t offset, k;
    std::vector<uint64_t> shape;
  };
  const Case cases[] = {{4, 1, {4}}, {4, 0, {}}, {0, 2, {3, 4}}, {11, 0, {}}, {8, 1, {4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " k " << c.k);
    ArrayInt* sub = zelk_array_int_clone_subview(a, c.offset, c.k);
    EXPECT_EQ(sub->shape, c.shape);
    const uint64_t n = zelk_array_int_size(sub);
    EXPECT_EQ(sub->size, n);
    // The 0-D blocks have no strides, and back() on an empty vector is undefined.
    if (!c.shape.empty()) {
      EXPECT_EQ(sub->strides.back(), 1u);
    }
    for (uint64_t j = 0; j < n; ++j) EXPECT_EQ(IntKind::get(sub, j), IntKind::get(a, c.offset + j));
    // Independent of its source.
    IntKind::set(sub, 0, 77);
    // The expected value is worked out afresh from the formula in int_range: offset 4 must still
    // read 4 * 1000 - 3 = 3997 after 77 went into the copy.
    EXPECT_EQ(IntKind::get(a, c.offset), Big(c.offset) * 1000 - 3);
    zelk_array_int_destroy(sub);
  }
  zelk_array_int_destroy(a);
}

TEST(ArraySubview, ExprBlocksKeepMarkedElements) {
  std::vector<ExprValue> values;
  for (uint64_t i = 0; i < 6; ++i) values.push_back(ExprKind::sample(i));
  const uint64_t shape[] = {2, 3};
  ArrayExpr* a = ExprKind::create_data(values, shape, 2);
  // Offset 3 with one trailing dimension is the second row of the 2 x 3 array, so element j of the
  // row has to equal values[3 + j].
  ArrayExpr* row = zelk_array_expr_clone_subview(a, 3, 1);
  ASSERT_EQ(zelk_array_expr_size(row), 3u);
  for (uint64_t j = 0; j < 3; ++j) EXPECT_EQ(ExprKind::get(row, j), values[3 + j]);
  EXPECT_EQ(ExprKind::get(row, 0).attr, 3);  // an integer-variable mark survives
  zelk_array_expr_destroy(row);
  zelk_array_expr_destroy(a);
}

// EXPECT_DEATH runs its statement in a child process, so the fatal exits leave both arrays alive
// in this one and they still have to be destroyed at the end.
TEST(ArraySubview, BadBoundsAreFatal) {
  ArrayInt* a = int_range({3, 4}, 12);
  EXPECT_DEATH(zelk_array_int_clone_subview(a, 0, 3),
               "zelk: zelk_array_int_clone_subview: 3 trailing dimensions requested of an array of 2");
  // Offset 9 is a valid index by itself, but the block is one row of 4 and 9 + 4 = 13 exceeds 12.
  // The whole block has to be checked, not just its start.
  EXPECT_DEATH(zelk_array_int_clone_subview(a, 9, 1),
               "zelk: zelk_array_int_clone_subview: block of 4 elements at offset 9 out of range for size 12");
  // UINT64_MAX + 1 wraps to 0, so a check written as offset + block > size would let this offset
  // pass.
  EXPECT_DEATH(zelk_array_int_clone_subview(a, UINT64_MAX, 0),
               "zelk: zelk_array_int_clone_subview: block of 1 elements at offset 18446744073709551615 out of "
               "range for size 12");
  // A 0-D array has one element, at index 0, so offset 1 is the first offset out of range.
  ArrayExpr* e = zelk_array_expr_create(nullptr, 0);
  EXPECT_DEATH(zelk_array_expr_clone_subview(e, 1, 0),
               "zelk: zelk_array_expr_clone_subview: block of 1 elements at offset 1 out of range for size 1");
  zelk_array_expr_destroy(e);
  zelk_array_int_destroy(a);
}

// Sizes on both sides of the parallel loop's threshold.
const std::vector<std::vector<uint64_t>> kFillShapes = {{}, {0, 5}, {7}, {100, 120}};

TEST(ArrayFill, ConstantIntFillsEveryElement) {
  // This value needs more than 64 bits, so a fill that kept just the low word or lost the sign
  // would fail the comparison.
  const Big value = -(Big(1) << 90) + 17;
  const Record r(value);
  for (const auto& shape : kFillShapes) {
    ArrayExpr* a = zelk_array_expr_create_constant_int(shape.data(), shape.size(), &r.r);
    const uint64_t n = zelk_array_expr_size(a);
    // The loop reads a->data directly, without the range check of the get function, so a wrong
    // size has to stop the test first. The shapes give 1, 0, 7 and 12000 elements.
    ASSERT_EQ(a->size, n);
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(expr_value(a->data[i]), (ExprValue{value, {}, -1})) << i;
    zelk_array_expr_destroy(a);
  }
}

TEST(ArrayFill, ConstantVarFillsEveryElementWithOneTimesTheLiteral) {
  const uint32_t literal = 42 | kNegBit;
  // An expression with constant 0, one term of coefficient 1 over the literal with its kNegBit
  // intact, and attr -1, the value an unmarked element has.
  const ExprValue expected{0, {TermValue{1, {literal}}}, -1};
  for (const auto& shape : kFillShapes) {
    ArrayExpr* a = zelk_array_expr_create_constant_var(shape.data(), shape.size(), literal);
    const uint64_t n = zelk_array_expr_size(a);
    ASSERT_EQ(a->size, n);
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(expr_value(a->data[i]), expected) << i;
    zelk_array_expr_destroy(a);
  }
}

TEST(ArrayFill, ParallelCopyMatchesSourceAndKeepsMarks) {
  const uint64_t shape[] = {20000};
  ArrayExpr* a = zelk_array_expr_create(shape, 1);
  // Writes 21 of the 20000 elements, at 0, 997 and so on up to 19940, and leaves the others zero,
  // so the comparison below covers filled and untouched elements alike.
  for (uint64_t i = 0; i < 20000; i += 997) ExprKind::set(a, i, ExprKind::sample(i));
  ArrayExpr* copy = array_clone(*a, true);
  EXPECT_EQ(copy->shape, a->shape);
  EXPECT_EQ(copy->strides, a->strides);
  ASSERT_EQ(copy->size, 20000u);
  for (uint64_t i = 0; i < 20000; ++i) ASSERT_EQ(expr_value(copy->data[i]), expr_value(a->data[i])) << i;
  zelk_array_expr_destroy(a);
  zelk_array_expr_destroy(copy);
}

TEST(ArrayElements, ExprRefChangesTheStoredElement) {
  const uint64_t shape[] = {3};
  ArrayExpr* a = zelk_array_expr_create(shape, 1);
  ExprImpl* ref = zelk_array_expr_ref(a, 1);
  // The reference is an address inside the element block, not a copy. A change made through it
  // therefore shows in the array, and the caller must not destroy it.
  EXPECT_EQ(ref, a->data + 1);
  zelk_expr_iadd_var(ref, 9);
  EXPECT_EQ(ExprKind::get(a, 1), (ExprValue{0, {TermValue{1, {9}}}, -1}));
  EXPECT_EQ(ExprKind::get(a, 0), ExprKind::zero());
  EXPECT_DEATH(zelk_array_expr_ref(a, 3), "zelk: zelk_array_expr_ref: index 3 out of range for size 3");
  zelk_array_expr_destroy(a);
}

TEST(ArrayElements, ExprSetAndGetKeepMarksAndSelfStoreIsHarmless) {
  const uint64_t shape[] = {2};
  ArrayExpr* a = zelk_array_expr_create(shape, 1);
  const ExprValue penalty = ExprKind::sample(5);  // attr with bit 31 set
  // A set bit 31 makes attr negative, but so does -1, which means no mark. The two checks make
  // sure that sample(5) really carries a penalty mark; without one the round trip would not show
  // that marks are kept.
  ASSERT_LT(penalty.attr, 0);
  ASSERT_NE(penalty.attr, -1);
  ExprKind::set(a, 0, penalty);
  EXPECT_EQ(ExprKind::get(a, 0), penalty);
  // Source and target are the same element here, so a set that cleared the target before copying
  // would lose the value.
  zelk_array_expr_set(a, 0, zelk_array_expr_ref(a, 0));
  EXPECT_EQ(ExprKind::get(a, 0), penalty);
  // A shorter value reuses the element, a longer one replaces its term array.
  ExprKind::set(a, 0, ExprKind::sample(1));
  EXPECT_EQ(ExprKind::get(a, 0), ExprKind::sample(1));
  ExprKind::set(a, 0, ExprKind::sample(11));
  EXPECT_EQ(ExprKind::get(a, 0), ExprKind::sample(11));
  zelk_array_expr_destroy(a);
}

TEST(ArrayElements, TermGetSetRoundTripKeepsLiteralOrderAndNegation) {
  const uint64_t shape[] = {2};
  ArrayTerm* a = zelk_array_term_create(shape, 1);
  // The literals are unsorted and variable 7 occurs both plain and negated, so sorting, merging or
  // cancelling on the way in or out would change the value.
  const TermValue v{-5, {7 | kNegBit, 3, 7, 1 | kNegBit, 2}};
  TermKind::set(a, 0, v);
  TermImpl* t = zelk_array_term_get(a, 0);
  zelk_array_term_set(a, 1, t);
  // The term returned by get belongs to the caller, while set copies from it: element 1 is read
  // after this destroy and must still equal v.
  zelk_term_destroy(t);
  EXPECT_EQ(TermKind::get(a, 1), v);
  zelk_array_term_set(a, 1, &a->data[1]);
  EXPECT_EQ(TermKind::get(a, 1), v);
  zelk_array_term_destroy(a);
}

TEST(ArrayElements, VarDataIsTheElementBlock) {
  const uint32_t words[] = {5, 6 | kNegBit, 7};
  const uint64_t shape[] = {3};
  ArrayVar* a = zelk_array_var_create_data(words, shape, 1);
  const uint32_t* data = zelk_array_var_data(a);
  ASSERT_NE(data, nullptr);
  // The data pointer was taken before this write and is read after it, so set has to change the
  // element in place for data[2] to become 8.
  zelk_array_var_set(a, 2, 8);
  EXPECT_EQ(data[0], 5u);
  EXPECT_EQ(data[1], 6u | kNegBit);
  EXPECT_EQ(data[2], 8u);
  zelk_array_var_destroy(a);
  // No elements, no block; and nothing is read from the caller's data.
  const uint64_t empty[] = {4, 0};
  ArrayVar* b = zelk_array_var_create_data(nullptr, empty, 2);
  EXPECT_EQ(zelk_array_var_data(b), nullptr);
  zelk_array_var_destroy(b);
}

TEST(ArrayElements, ZeroAliasesMatchPlainCreation) {
  const uint64_t shape[] = {2, 2};
  ArrayInt* i = zelk_array_int_create_zero(shape, 2);
  ArrayExpr* e = zelk_array_expr_create_zero(shape, 2);
  for (uint64_t k = 0; k < 4; ++k) {
    EXPECT_EQ(IntKind::get(i, k), 0);
    EXPECT_EQ(ExprKind::get(e, k), ExprKind::zero());
  }
  zelk_array_int_destroy(i);
  zelk_array_expr_destroy(e);
}

}  // namespace
}  // namespace zelk::test
