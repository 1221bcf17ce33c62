// Creation, copies, reads and writes of all four array kinds over a table of
// shapes: 0-D, extents of 0, 1-D and 3-D.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "array_test_kinds.hpp"

namespace zelk::test {
namespace {

// A shape together with what its array has to report: count is the product of the extents, 1 for
// no dimensions, and strides holds the row-major step of each dimension.
struct ShapeCase {
  std::vector<uint64_t> shape;
  uint64_t count;
  std::vector<uint64_t> strides;
};

// A stride is the product of the extents after its dimension: {2, 3, 4} gives 3 * 4 = 12, then 4,
// then 1. For {0, 2^40, 2^40} the leading product 2^80 is a multiple of 2^64, so the 64-bit stride
// is 0. The table is built on the first call and then shared.
const std::vector<ShapeCase>& shape_cases() {
  static const std::vector<ShapeCase> cases = {
      {{}, 1, {}},
      {{0}, 0, {1}},
      {{2, 0, 3}, 0, {0, 3, 1}},
      // An extent 0 empties the array wherever it stands, also beside extents
      // whose product does not fit 64 bits.
      {{0, uint64_t{1} << 40, uint64_t{1} << 40}, 0, {0, uint64_t{1} << 40, 1}},
      {{uint64_t{1} << 40, uint64_t{1} << 40, 0}, 0, {0, 0, 1}},
      {{6}, 6, {1}},
      {{2, 3, 4}, 24, {12, 4, 1}},
  };
  return cases;
}

// The fixture holds no state. Each typed test below is built once for every type in Kinds and
// reaches the array through static functions of Kind, so a further kind has to offer the same
// functions.
template <class Kind>
class ArrayKindTest : public ::testing::Test {};

using Kinds = ::testing::Types<VarKind, IntKind, TermKind, ExprKind>;
TYPED_TEST_SUITE(ArrayKindTest, Kinds);

template <class Kind>
void expect_shape(const typename Kind::Array* a, const ShapeCase& c) {
  // A failed ASSERT returns from this helper, not from the calling test. It guards the loop below,
  // which reads both shapes dimension by dimension.
  ASSERT_EQ(Kind::ndim(a), c.shape.size());
  EXPECT_EQ(Kind::size(a), c.count);
  EXPECT_EQ(a->size, c.count);
  EXPECT_EQ(a->strides, c.strides);
  for (uint64_t k = 0; k < c.shape.size(); ++k) {
    EXPECT_EQ(Kind::shape_at(a, k), c.shape[k]);
    EXPECT_EQ(Kind::shape(a)[k], c.shape[k]);
  }
  // An array without elements must not hold a block, and one with elements gets room for exactly
  // its count, with no spare capacity.
  if (c.count == 0) {
    EXPECT_EQ(a->capacity, 0u);
    EXPECT_EQ(a->data, nullptr);
  } else {
    EXPECT_EQ(a->capacity, c.count);
  }
}

TYPED_TEST(ArrayKindTest, CreateWriteCloneRead) {
  using Kind = TypeParam;
  for (const ShapeCase& c : shape_cases()) {
    SCOPED_TRACE(::testing::Message() << "ndim " << c.shape.size() << " count " << c.count);
    // For the 0-D case the vector is empty and data() may be null, so create must cope with a null
    // shape when the number of dimensions is 0.
    auto* a = Kind::create(c.shape.data(), c.shape.size());
    expect_shape<Kind>(a, c);
    for (uint64_t i = 0; i < c.count; ++i) EXPECT_EQ(Kind::get(a, i), Kind::zero()) << i;

    for (uint64_t i = 0; i < c.count; ++i) Kind::set(a, i, Kind::sample(i));
    auto* copy = Kind::clone(a);
    expect_shape<Kind>(copy, c);

    // The copy owns its elements: overwriting and then destroying the source
    // leaves it as it was.
    for (uint64_t i = 0; i < c.count; ++i) Kind::set(a, i, Kind::sample(i + 5));
    for (uint64_t i = 0; i < c.count; ++i) EXPECT_EQ(Kind::get(a, i), Kind::sample(i + 5)) << i;
    Kind::destroy(a);
    for (uint64_t i = 0; i < c.count; ++i) EXPECT_EQ(Kind::get(copy, i), Kind::sample(i)) << i;
    Kind::destroy(copy);
  }
}

TYPED_TEST(ArrayKindTest, CreateFromDataCopiesItems) {
  using Kind = TypeParam;
  for (const ShapeCase& c : shape_cases()) {
    SCOPED_TRACE(::testing::Message() << "ndim " << c.shape.size() << " count " << c.count);
    std::vector<typename Kind::Value> values;
    for (uint64_t i = 0; i < c.count; ++i) values.push_back(Kind::sample(i));
    auto* a = Kind::create_data(values, c.shape.data(), c.shape.size());  // caller's items freed inside
    expect_shape<Kind>(a, c);
    for (uint64_t i = 0; i < c.count; ++i) EXPECT_EQ(Kind::get(a, i), values[i]) << i;
    Kind::destroy(a);
  }
}

TYPED_TEST(ArrayKindTest, BadIndexDimensionAndShapeAreFatal) {
  using Kind = TypeParam;
  const uint64_t shape[] = {2, 3};
  auto* a = Kind::create(shape, 2);
  // The expected text names the very function called, for example zelk_array_ plus the kind's name
  // plus _get. EXPECT_DEATH looks for it as a regular expression in the child's error output.
  const std::string fn = std::string("zelk: zelk_array_") + Kind::name;
  EXPECT_DEATH(Kind::get(a, 6), fn + "_get: index 6 out of range for size 6");
  EXPECT_DEATH(Kind::set(a, 7, Kind::sample(1)), fn + "_set: index 7 out of range for size 6");
  EXPECT_DEATH(Kind::shape_at(a, 2), fn + "_shape_at: dimension 2 out of range for ndim 2");
  // The product overflows although the first two extents alone would fit.
  const uint64_t huge[] = {uint64_t{1} << 32, 3, uint64_t{1} << 32};
  // 2^32 * 3 fits, but the last factor makes it 3 * 2^64, which wraps to 0; an unchecked product
  // would pass for an empty array.
  EXPECT_DEATH(Kind::create(huge, 3), fn + "_create: shape overflows the 64-bit element count");
  const std::vector<typename Kind::Value> none;
  // The list of values is empty, so the shape has to be refused before an item is read.
  EXPECT_DEATH(Kind::create_data(none, huge, 3), fn + "_create_data: shape overflows the 64-bit element count");
  Kind::destroy(a);
}

TYPED_TEST(ArrayKindTest, DestroyAcceptsNull) { TypeParam::destroy(nullptr); }

}  // namespace
}  // namespace zelk::test
