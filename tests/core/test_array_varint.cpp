// Arrays of integer variables over one range, and the penalty-element writer.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "array_create.hpp"
#include "array_test_kinds.hpp"
#include "penalty_element.hpp"
#include "penalty_store.hpp"
#include "var_registry.hpp"
#include "varint_store.hpp"

namespace zelk::test {
namespace {

// Integer-variable name records added so far, read by adding a probe.
uint64_t next_varint_name_position() { return VarRegistry::instance().add_varint_name("probe", nullptr, 0); }

// The two records live until the call returns, and the caller destroys the array. A call adds to
// registries shared by the whole process, so the tests compare against positions and counts taken
// just before it, not against fixed numbers.
ArrayExpr* varint_array(const char* name, const std::vector<uint64_t>& shape, const Big& min, const Big& max) {
  const Record lo(min), hi(max);
  return zelk_array_varint_create_uniform(name, shape.data(), shape.size(), &lo.r, &hi.r);
}

TEST(ArrayVarint, ElementsUseConsecutiveRowsOfOneBlock) {
  struct Case {
    std::vector<uint64_t> shape;
    Big min, max;
    std::vector<Big> coeffs;
  };
  // A range of 2^70 + 4: the powers 1 .. 2^69, then the remainder 5.
  std::vector<Big> wide;
  for (int k = 0; k < 70; ++k) wide.push_back(Big(1) << k);
  wide.push_back(5);
  // The coefficients add up to max - min, so an element runs from min with its variables at 0 to
  // max with them at 1. For 0..10 they are 1, 2, 4 and then the rest 3 instead of 8; for -3..4 the
  // width 7 is exactly 1 + 2 + 4.
  const Case cases[] = {
      {{2}, 0, 10, {1, 2, 4, 3}},
      {{}, -3, 4, {1, 2, 4}},
      {{2, 3}, 5, 6, {1}},
      {{3}, -(Big(1) << 70), 4, wide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.min << ".." << c.max);
    // Asking for the position adds a probe record itself, so the array's own name record lands one
    // place further on.
    const uint64_t name_position = next_varint_name_position() + 1;
    const uint64_t records_before = VarIntSet::instance().size();
    const uint64_t n = c.coeffs.size();
    ArrayExpr* a = varint_array("iv", c.shape, c.min, c.max);
    EXPECT_EQ(a->shape, c.shape);
    const uint64_t count = zelk_array_expr_size(a);
    ASSERT_EQ(a->size, count);

    const VarRegistry::Block& block = VarRegistry::instance().blocks().back();
    std::vector<uint64_t> block_shape = c.shape;
    // The block has one dimension more than the array, for the n variables of an element: shape
    // {2} over 0..10 gives the block {2, 4}.
    block_shape.push_back(n);
    EXPECT_EQ(block.shape, block_shape);
    EXPECT_EQ(block.name, "~iv");
    ASSERT_EQ(VarIntSet::instance().size(), records_before + count);

    for (uint64_t i = 0; i < count; ++i) {
      const ExprImpl& e = a->data[i];
      // attr is the position of the element's record in VarIntSet, so it counts up from the number
      // of records there before the call.
      EXPECT_EQ(uint64_t(e.attr), records_before + i);
      const VarIntRecord& r = varint_record_of(e);
      EXPECT_EQ(r.name_index, name_position);
      EXPECT_EQ(r.element_index, i);
      EXPECT_EQ(Big(r.min), c.min);
      EXPECT_EQ(Big(r.max), c.max);
      ExprValue expected{c.min, {}, e.attr};
      for (uint64_t k = 0; k < n; ++k) {
        // Row i starts i * n variables into the block: with n = 4, element 1 and k = 2 use
        // first_index + 6.
        const vindex_t x = static_cast<vindex_t>(block.first_index + i * n + k);
        expected.terms.push_back(TermValue{c.coeffs[k], {x}});
        EXPECT_EQ(r.vars[k], x);
        EXPECT_EQ(Big(r.coeffs[k]), c.coeffs[k]);
      }
      EXPECT_EQ(expr_value(e), expected) << i;
    }
    // Copies still read as integer variables.
    ArrayExpr* copy = zelk_array_expr_clone(a);
    // The addresses are compared, not the contents: a copied mark has to lead to the same record
    // and not to an equal duplicate. count - 1 is a valid index because no shape in this table is
    // empty.
    EXPECT_EQ(&varint_record_of(copy->data[count - 1]), &varint_record_of(a->data[count - 1]));
    zelk_array_expr_destroy(copy);
    zelk_array_expr_destroy(a);
  }
}

TEST(ArrayVarint, UnnamedArraysTakeOneAutomaticName) {
  // Like an unnamed variable block: one automatic name, drawn once, for the
  // block and its members.
  // Appended, not "{" + text: GCC 12 warns falsely (-Wrestrict) on a literal
  // put in front of a temporary string.
  const auto braced = [](uint32_t k) {
    std::string text = "{";
    text += std::to_string(k);
    return text += '}';
  };
  // Null and the empty string both count as unnamed. The cast gives the two list entries one type;
  // a bare nullptr beside a string literal would not compile here.
  for (const char* unnamed : {static_cast<const char*>(nullptr), ""}) {
    const std::string drawn = zelk_auto_var_name();  // "{n}": the array gets {n+1}
    // substr(1) drops the opening brace and stoul stops at the closing one, so "{12}" gives 12.
    const uint32_t n = static_cast<uint32_t>(std::stoul(drawn.substr(1)));
    const std::string expected = braced(n + 1);
    ArrayExpr* a = varint_array(unnamed, {2}, 0, 3);
    const VarRegistry::Block& block = VarRegistry::instance().blocks().back();
    EXPECT_EQ(block.name, "~" + expected);
    // The range 0..3 takes the coefficients 1 and 2, two variables per element, so variable 3 of
    // the block is the second one of element 1. Its printed name lacks the "~" that the block's
    // name carries.
    EXPECT_EQ(zelk_var_str(static_cast<vindex_t>(block.first_index + 3)), expected + "[1][1]");
    // The array used up one number, n + 1. A name drawn per element or per variable would push
    // this draw beyond n + 2.
    EXPECT_EQ(std::string(zelk_auto_var_name()), braced(n + 2));
    zelk_array_expr_destroy(a);
  }
}

TEST(ArrayVarint, EmptyRangesAndShapesCreateNoVariables) {
  struct Case {
    std::vector<uint64_t> shape;
    Big min, max;
    uint64_t records;
  };
  // With min equal to or above max, as in 4..-1, an element is the constant min without variables
  // but still gets its own record. A shape with an extent of 0 adds no records, whatever its
  // range.
  const Case cases[] = {{{3}, 4, 4, 3}, {{2}, 4, -1, 2}, {{0}, 0, 10, 0}, {{2, 0}, 0, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.min << ".." << c.max);
    const uint64_t name_position = next_varint_name_position();
    const uint64_t vars_before = VarRegistry::instance().count();
    const uint64_t blocks_before = VarRegistry::instance().blocks().size();
    const uint64_t records_before = VarIntSet::instance().size();
    ArrayExpr* a = varint_array("none", c.shape, c.min, c.max);
    EXPECT_EQ(VarRegistry::instance().count(), vars_before);
    EXPECT_EQ(VarRegistry::instance().blocks().size(), blocks_before);
    EXPECT_EQ(VarIntSet::instance().size(), records_before + c.records);
    EXPECT_EQ(next_varint_name_position(), name_position + 2);  // the array's name record, then this probe
    for (uint64_t i = 0; i < a->size; ++i) {
      EXPECT_EQ(expr_value(a->data[i]), (ExprValue{c.min, {}, int32_t(records_before + i)}));
      EXPECT_EQ(varint_record_of(a->data[i]).count, 0u);
    }
    zelk_array_expr_destroy(a);
  }
}

TEST(ArrayVarint, BadShapeIsFatalBeforeAnythingIsRegistered) {
  const std::vector<uint64_t> huge = {uint64_t{1} << 40, uint64_t{1} << 40};
  EXPECT_DEATH(varint_array("iv", huge, 0, 3),
               "zelk: zelk_array_varint_create_uniform: shape overflows the 64-bit element count");
}

TEST(PenaltyElement, WritesThePenaltyAndStoresTheBody) {
  ArrayExpr a;
  a.reserve(1);
  ExprImpl penalty = make_expr(ExprKind::sample(4));
  const ExprValue body_value = ExprKind::sample(3);  // an integer-variable mark, kept by the body
  ExprImpl body = make_expr(body_value);
  // Read before the call, because the call moves out of penalty and leaves it zero.
  ExprValue expected = expr_value(penalty);
  make_exprexpr_elem(a.data, std::move(penalty), std::move(body));
  a.size = 1;
  const uint32_t tag = static_cast<uint32_t>(a.data[0].attr);
  ASSERT_NE(tag & kNegBit, 0u);
  // The body's index depends on how many bodies were stored earlier, so attr is taken from the
  // result. Its two parts are checked separately: bit 31 above, and the index by looking up the
  // body below.
  expected.attr = a.data[0].attr;
  EXPECT_EQ(expr_value(a.data[0]), expected);
  EXPECT_EQ(expr_value(ExprExprSet::instance().body(tag & ~kNegBit)), body_value);
  EXPECT_EQ(expr_value(penalty), ExprKind::zero());
  EXPECT_EQ(expr_value(body), ExprKind::zero());
}

TEST(PenaltyElement, ElementsOfOneParallelLoopGetDistinctBodies) {
  const uint64_t n = 20000;
  const uint64_t shape[] = {n};
  // The shell has room for n elements but none are built yet. Each step of the loop fills its own
  // slot, and size is set once the loop is done, so the threads do not share a counter in the
  // array.
  auto a = array_shell<ExprImpl>(shape, 1, "test");
  detail::par_for_impl(n, n, [&](uint64_t i) {
    ExprImpl body;
    // The body's constant and the element's variable both carry i, so a body that ended up with
    // another element would show.
    body.constant = energy_t(i);
    make_exprexpr_elem(a->data + i, ExprImpl(vindex_t(i)), std::move(body));
  });
  a->size = n;
  std::set<int32_t> tags;
  for (uint64_t i = 0; i < n; ++i) {
    tags.insert(a->data[i].attr);
    const uint32_t index = static_cast<uint32_t>(a->data[i].attr) & ~kNegBit;
    ASSERT_EQ(ExprExprSet::instance().body(index).constant, energy_t(i));
    ASSERT_EQ(a->data[i].head.vars.slot[0], vindex_t(i));
  }
  // A set drops repeats, so n entries mean that no two elements share a tag.
  EXPECT_EQ(tags.size(), n);
}

}  // namespace
}  // namespace zelk::test
