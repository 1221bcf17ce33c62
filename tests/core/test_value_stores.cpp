// The integer-variable and penalty stores, the integer encoding builders and
// the C functions that read an integer variable's record.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "algebra_test_util.hpp"
#include "penalty_store.hpp"
#include "var_registry.hpp"
#include "varint_store.hpp"
#include "zelk/core_api.h"
#include "zelk/varint_api.h"

namespace zelk {
namespace {

using test::Big;

// An integer-variable element as its creator builds it.
ExprImpl varint_element(const char* name, long min, long max) {
  // Filled by make_varint in step: coeffs[k] belongs to vars[k], and both go on to build the
  // expression.
  std::vector<coeff_t> coeffs;
  std::vector<vindex_t> vars;
  const int32_t index = make_varint(VarIntSet::instance(), name, min, max, coeffs, vars);
  ExprImpl e = encoded_int_expr(min, coeffs.data(), vars.data(), coeffs.size());
  // The attribute is the only link from the expression to its record. Without it the record
  // readers would see a plain expression.
  e.attr = index;
  return e;
}

TEST(ValueStores, MakeVarintEncodesTheRangeWithNamedVariables) {
  // Coefficients double from 1 while they fit, and the last one takes the rest of the range. For
  // 0..10 that is 1 + 2 + 4 = 7, then 3, so the sum with every variable set is exactly max - min.
  struct Case {
    long min, max;
    std::vector<long> coeffs;
  };
  const std::vector<Case> cases = {
      {0, 5, {1, 2, 2}}, {3, 4, {1}}, {-3, 4, {1, 2, 4}}, {0, 10, {1, 2, 4, 3}}, {0, 8, {1, 2, 4, 1}},
      {2, 2, {}},        {5, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max));
    const uint64_t vars_before = VarRegistry::instance().count();
    const uint64_t records_before = VarIntSet::instance().size();
    const ExprImpl e = varint_element("iv", c.min, c.max);
    // A record is added even for 2..2 and 5..1, which need no variables, and its index is the old
    // size of the set.
    ASSERT_EQ(VarIntSet::instance().size(), records_before + 1);
    EXPECT_EQ(uint64_t(e.attr), records_before);
    const VarIntRecord& r = varint_record_of(e);
    EXPECT_EQ(r.min, c.min);
    EXPECT_EQ(r.max, c.max);
    EXPECT_EQ(r.element_index, 0u);
    ASSERT_EQ(r.count, c.coeffs.size());
    EXPECT_EQ(VarRegistry::instance().count(), vars_before + c.coeffs.size());
    // The element reads min + c_k * x_k, the first term in the head slot.
    EXPECT_EQ(e.constant, c.min);
    ASSERT_EQ(e.term_count(), c.coeffs.size());
    for (uint64_t k = 0; k < r.count; ++k) {
      EXPECT_EQ(r.coeffs[k], c.coeffs[k]);
      // The variables are registered one after another, so their ids run on from the earlier count
      // in the order of the coefficients.
      EXPECT_EQ(r.vars[k], vars_before + k);
      EXPECT_EQ(e.term_at(k).coeff, c.coeffs[k]);
      EXPECT_TRUE(e.term_at(k).vars == VarArray(r.vars[k]));
    }
    // A single variable carries the plain name; with two or more, each name gets its index in
    // brackets.
    if (r.count == 1) {
      EXPECT_STREQ(zelk_var_str(r.vars[0]), "iv");
    } else if (r.count > 1) {
      EXPECT_STREQ(zelk_var_str(r.vars[1]), "iv[1]");
    }
  }
}

TEST(ValueStores, MakeIntVarExprAddsNoRecord) {
  const uint64_t records_before = VarIntSet::instance().size();
  const vindex_t first = vindex_t(VarRegistry::instance().count());
  // The range 1..4 spans 3, so the coefficients are 1 and 2 on top of the constant 1.
  const ExprImpl e = make_int_var_expr("aux", 1, 4, 1);
  EXPECT_EQ(VarIntSet::instance().size(), records_before);
  test::expect_positions(e, 1, {test::make_term(1, {first}), test::make_term(2, {first + 1})});
  EXPECT_STREQ(zelk_var_str(first), "aux[0]");
  // A first coefficient other than 1 scales the steps; an empty range gives
  // the constant alone and creates nothing.
  EXPECT_EQ(encoding_coeffs(0, 10, 3), (std::vector<coeff_t>{3, 6, 1}));
  const uint64_t vars_before = VarRegistry::instance().count();
  const ExprImpl empty = make_int_var_expr("aux", 7, 7, 1);
  EXPECT_EQ(empty.constant, 7);
  EXPECT_EQ(empty.term_count(), 0u);
  EXPECT_EQ(VarRegistry::instance().count(), vars_before);
}

TEST(ValueStores, ReadersOfTheRecord) {
  const ExprImpl e = varint_element("rd", -3, 4);
  Big out;
  zelk_varintelem_min(&e, &out.r);
  EXPECT_EQ(out.value(), -3);
  zelk_varintelem_max(&e, &out.r);
  EXPECT_EQ(out.value(), 4);
  // The range -3..4 spans 7 and is encoded as 1, 2, 4, so index 2 reads 4.
  zelk_varintelem_coeff(&e, 2, &out.r);
  EXPECT_EQ(out.value(), 4);

  const ExprImpl five = varint_element("dc", 0, 5);
  const VarIntRecord& r = varint_record_of(five);
  struct Case {
    long value;
    std::vector<long> bits;
  };
  // The coefficients are 1, 2, 2. The value 3 takes the last 2, skips the middle one because only
  // 1 is left, and takes the first: 1, 0, 1. Values outside the range end at its limits, so -2
  // gives no bits and 9 gives every bit.
  for (const Case& c : std::vector<Case>{{3, {1, 0, 1}}, {5, {1, 1, 1}}, {0, {0, 0, 0}}, {-2, {0, 0, 0}}, {9, {1, 1, 1}}}) {
    SCOPED_TRACE(c.value);
    std::vector<uint32_t> vars(3, 0);
    test::BigArray bits(3);
    const Big value(c.value);
    // The return value is the number of variables, and both output arrays need room for that many
    // entries.
    ASSERT_EQ(zelk_varintelem_decompose(&five, &value.r, vars.data(), bits.data()), 3u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(vars[k], r.vars[k]);
      EXPECT_EQ(bits.value(k), c.bits[k]);
    }
  }
}

TEST(ValueStoresDeathTest, ReadersStopOnValuesThatAreNoVarInt) {
  ExprImpl e = varint_element("gone", 0, 3);
  Big out;
  ExprImpl plain = e;
  const Big one(1);
  // Adding a constant makes the copy a plain expression, while e itself stays a VarInt for the
  // index check at the end.
  zelk_expr_iadd_int(&plain, &one.r);
  EXPECT_DEATH(zelk_varintelem_min(&plain, &out.r),
               "zelk: VarInt accessor called on a value that is not a VarInt \\(plain Expr or ExprExpr\\)\\.");
  ExprImpl penalty;
  // Penalty expressions use the same attribute with negative tags, so the sign tells them apart
  // from integer variables.
  penalty.attr = exprexpr_tag(0);
  EXPECT_DEATH(zelk_varintelem_max(&penalty, &out.r), "zelk: VarInt accessor called on a value that is not a VarInt");
  ExprImpl stale;
  // The current size is one past the last record, so the tag has the form of a VarInt but names no
  // record.
  stale.attr = int32_t(VarIntSet::instance().size());
  EXPECT_DEATH(zelk_varintelem_coeff(&stale, 0, &out.r),
               "zelk: VarInt accessor called on a value that is no longer a VarInt \\(e\\.g\\. after vi \\+= 1, "
               "vi\\.sqr\\(\\)\\)\\.");
  // The range 0..3 is encoded as 1 and 2, so index 2 is the first one out of range.
  EXPECT_DEATH(zelk_varintelem_coeff(&e, 2, &out.r), "zelk: VarInt coefficient index out of range");
}

TEST(ValueStoresDeathTest, StoresStopAtTheirIndexLimit) {
  // The real limits: every record index is a non-negative tag, and no body
  // index can make the tag -1 of a plain expression.
  EXPECT_EQ(VarIntSet::kMaxRecords, uint64_t{1} << 31);
  EXPECT_EQ(ExprExprSet::kMaxBodies, 0x7FFFFFFFu);
  // Tags count up from the lowest int32_t: body 0 gets 0x80000000, and the last permitted body,
  // 0x7FFFFFFE, gets 0xFFFFFFFE, which is -2. One more body would reach -1.
  EXPECT_EQ(exprexpr_tag(int32_t(ExprExprSet::kMaxBodies - 1)), -2);
  EXPECT_EQ(exprexpr_tag(0), int32_t(0x80000000u));

  // The same checks on sets of their own with a small limit.
  VarIntSet small_ints(2);
  const coeff_t c = 1;
  const vindex_t v = 0;
  EXPECT_EQ(small_ints.add(0, 0, 0, 1, &c, &v, 1), 0);
  EXPECT_EQ(small_ints.add(0, 1, 0, 1, &c, &v, 1), 1);
  EXPECT_DEATH(small_ints.add(0, 2, 0, 1, &c, &v, 1), "zelk: VarIntSet: index overflow");

  ExprExprSet small_bodies(2);
  EXPECT_EQ(small_bodies.add(new ExprImpl()), 0);
  // The set takes a raw pointer or a unique_ptr; either way it owns the body from then on.
  EXPECT_EQ(small_bodies.add(std::make_unique<ExprImpl>(vindex_t{3})), 1);
  EXPECT_DEATH(small_bodies.add(new ExprImpl()), "zelk: ExprExprSet: index overflow");
  // The rejected add happened in the child process, so the parent still counts two bodies.
  EXPECT_EQ(small_bodies.size(), 2u);
}

TEST(ValueStores, EntriesStayPutAndReadableWhileOtherThreadsAdd) {
  ExprExprSet bodies;
  VarIntSet ints;
  // This reference is taken before any growth and used again after 4000 more adds, so entries must
  // never move once they are stored.
  const ExprImpl& first = bodies.body(bodies.add(new ExprImpl(vindex_t{7})));
  std::atomic<bool> done{false};
  // Threads only count mismatches here; the main thread checks the total after joining them.
  std::atomic<uint64_t> bad{0};
  // A reader checks every visible entry while two writers append.
  std::thread reader([&] {
    while (!done.load()) {
      // The size is read first and then bounds the loop, so an entry must be complete before the
      // size that includes it becomes visible.
      const uint64_t n = ints.size();
      for (uint64_t i = 0; i < n; ++i) {
        // The writers store the same number as element index and as variable, so a half-written
        // entry shows up as a mismatch.
        if (ints[i].count != 1 || ints[i].vars[0] != ints[i].element_index) bad.fetch_add(1);
      }
      const uint64_t m = bodies.size();
      for (uint64_t i = 0; i < m; ++i) {
        if (bodies.body(i).term_count() != 1) bad.fetch_add(1);
      }
    }
  });
  std::vector<int32_t> got[2];
  auto writer = [&](int w) {
    for (int k = 0; k < 2000; ++k) {
      const coeff_t c = 1;
      // Writer 0 uses the even numbers and writer 1 the odd ones, so no two entries carry the same
      // value.
      const vindex_t v = vindex_t(2 * k + w);
      // Each writer appends to its own list, which needs no lock; only the two stores are shared.
      got[w].push_back(ints.add(0, v, 0, 1, &c, &v, 1));
      bodies.add(new ExprImpl(v));
    }
  };
  std::thread w0(writer, 0), w1(writer, 1);
  w0.join();
  w1.join();
  // Set after both writers have finished, so the reader keeps checking for as long as entries are
  // added.
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0u);
  EXPECT_EQ(&first, &bodies.body(0));
  EXPECT_TRUE(first.head.vars == VarArray(7));
  // Distinct indices, together exactly 0 .. 3999, each in increasing order.
  std::vector<bool> seen(4000, false);
  for (const auto& list : got) {
    for (size_t k = 0; k < list.size(); ++k) {
      // The lists hold 4000 indices together. If none repeats and each is below 4000, every index
      // from 0 to 3999 has been given out once.
      ASSERT_FALSE(seen[list[k]]);
      seen[list[k]] = true;
      if (k > 0) {
        EXPECT_GT(list[k], list[k - 1]);
      }
      EXPECT_EQ(ints[list[k]].element_index, ints[list[k]].vars[0]);
    }
  }
  EXPECT_EQ(ints.size(), 4000u);
}

}  // namespace
}  // namespace zelk
