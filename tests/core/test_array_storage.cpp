// The array object itself: field order, row-major strides and growth of the
// element block.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "array.hpp"
#include "array_test_kinds.hpp"

namespace zelk::test {
namespace {

TEST(ArrayStorage, FieldsAreInDeclaredOrderAndStartEmpty) {
  ArrayExpr a;
  // The addresses are compared as byte pointers within one object. This fixes the order of the
  // fields but not their offsets.
  const auto* shape = reinterpret_cast<const char*>(&a.shape);
  const auto* strides = reinterpret_cast<const char*>(&a.strides);
  const auto* capacity = reinterpret_cast<const char*>(&a.capacity);
  const auto* size = reinterpret_cast<const char*>(&a.size);
  const auto* data = reinterpret_cast<const char*>(&a.data);
  EXPECT_LT(shape, strides);
  EXPECT_LT(strides, capacity);
  EXPECT_LT(capacity, size);
  EXPECT_LT(size, data);
  EXPECT_TRUE(a.shape.empty() && a.strides.empty());
  EXPECT_EQ(a.capacity, 0u);
  EXPECT_EQ(a.size, 0u);
  EXPECT_EQ(a.data, nullptr);
}

TEST(ArrayStorage, SetShapeStoresRowMajorStrides) {
  struct Case {
    std::vector<uint64_t> shape;
    std::vector<uint64_t> strides;
    uint64_t count;
  };
  // For {4, 3, 2, 5} the strides are 3 * 2 * 5 = 30, 2 * 5 = 10, 5 and 1, and the count is 4 * 30
  // = 120. An extent of 1 repeats the stride after it, as in {3, 1, 7}.
  const Case cases[] = {
      {{}, {}, 1},
      {{5}, {1}, 5},
      {{2, 0, 3}, {0, 3, 1}, 0},
      {{4, 3, 2, 5}, {30, 10, 5, 1}, 120},
      {{3, 1, 7}, {7, 7, 1}, 21},
  };
  for (const Case& c : cases) {
    ArrayInt a;
    EXPECT_EQ(a.set_shape(c.shape.data(), c.shape.size()), c.count);
    EXPECT_EQ(a.shape, c.shape);
    EXPECT_EQ(a.strides, c.strides);
    EXPECT_EQ(a.count(), c.count);
  }
  // Storing a new shape replaces both vectors.
  ArrayInt a;
  const uint64_t first[] = {2, 3, 4};
  const uint64_t second[] = {6};
  a.set_shape(first, 3);
  // Going from three dimensions to one exposes leftovers: appending would leave the strides {12,
  // 4, 1, 1}.
  a.set_shape(second, 1);
  EXPECT_EQ(a.strides, std::vector<uint64_t>{1});
  EXPECT_EQ(a.ndim(), 1u);
}

TEST(ArrayStorage, SetShapeWithAZeroExtentNeverOverflows) {
  // The stride of the leading dimension would not fit 64 bits, but no element
  // is ever addressed through it; without the 0 the shape is refused.
  const uint64_t empty[] = {0, uint64_t{1} << 33, uint64_t{1} << 33};
  ArrayVar a;
  EXPECT_EQ(a.set_shape(empty, 3, "caller"), 0u);
  EXPECT_EQ(a.strides, (std::vector<uint64_t>{0, uint64_t{1} << 33, 1}));
  const uint64_t full[] = {1, uint64_t{1} << 33, uint64_t{1} << 33};
  // With 1 in place of 0 the product is 2^66, which is refused. The last argument is the function
  // name that the message reports.
  EXPECT_DEATH(a.set_shape(full, 3, "caller"), "zelk: caller: shape overflows the 64-bit element count");
}

TEST(ArrayStorage, ReserveMovesExpressionsWithoutCopyingTheirTerms) {
  ArrayExpr a;
  a.reserve(2);
  // reserve supplies room without changing size, so the elements are built in place and size is
  // set by hand afterwards. The next reserve carries over the elements that size counts.
  for (uint64_t i = 0; i < 2; ++i) new (a.data + i) ExprImpl(make_expr(ExprKind::sample(i + 3)));
  a.size = 2;
  const TermImpl* terms0 = a.data[0].terms;
  const uint32_t* tail0 = a.data[0].head.vars.tail;
  // Two null pointers would also compare equal after the growth, so the sample has to own a term
  // block for the check to mean anything. Equal values alone would not tell a move from a deep
  // copy.
  ASSERT_NE(terms0, nullptr);
  a.reserve(5);
  EXPECT_EQ(a.capacity, 5u);
  EXPECT_EQ(a.size, 2u);
  EXPECT_EQ(a.data[0].terms, terms0);
  EXPECT_EQ(a.data[0].head.vars.tail, tail0);
  for (uint64_t i = 0; i < 2; ++i) EXPECT_EQ(expr_value(a.data[i]), ExprKind::sample(i + 3));
}

TEST(ArrayStorage, ReserveKeepsLiteralsIntegersAndTerms) {
  ArrayVar v;
  v.reserve(3);
  // Literals are plain 32-bit words and can be assigned. The integers and terms below need
  // placement new, because their fresh blocks hold no objects yet.
  for (uint32_t i = 0; i < 3; ++i) v.data[i] = VarKind::sample(i);
  v.size = 3;
  v.reserve(100);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(v.data[i], VarKind::sample(i));

  ArrayInt n;
  n.reserve(1);
  new (n.data) coeff_t(sample_int(3));
  n.size = 1;
  n.reserve(4);
  EXPECT_EQ(Big(n.data[0]), sample_int(3));

  ArrayTerm t;
  t.reserve(1);
  new (t.data) TermImpl(make_term(TermKind::sample(4)));
  t.size = 1;
  t.reserve(2);
  EXPECT_EQ(term_value(t.data[0]), TermKind::sample(4));
}

TEST(ArrayStorage, BlocksTooLargeToAddressRaiseBadAlloc) {
  ArrayExpr a;
  EXPECT_THROW(a.reserve(UINT64_MAX / 2), std::bad_alloc);
  // The failed reserve must leave the array as it was, still empty.
  EXPECT_EQ(a.capacity, 0u);
  // 2^62 elements fit the 64-bit element count, so the shape check passes. Their size in bytes
  // does not fit, and the failure comes as an exception instead of a fatal exit.
  const uint64_t shape[] = {uint64_t{1} << 40, uint64_t{1} << 22};
  EXPECT_THROW(zelk_array_expr_create(shape, 2), std::bad_alloc);
}

}  // namespace
}  // namespace zelk::test
