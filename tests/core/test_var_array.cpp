// VarArray, the literal list of a term: order, sort, growth of the tail,
// appending, copies, and lists made from raw caller data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "core/c_client.hpp"
#include "term.hpp"
#include "var_array.hpp"

namespace {

using zelk::VarArray;
using zelk_test::kEnd;
using zelk_test::kNeg;

// Builds the list through add, so the tail in each test comes from the same growth steps that the
// class uses itself.
VarArray list_of(std::initializer_list<uint32_t> literals) {
  VarArray v;
  for (uint32_t x : literals) v.add(x);
  return v;
}

// Reads by index up to the degree, so callers compare the literals without caring whether one sits
// in a slot or in the tail.
std::vector<uint32_t> contents(const VarArray& v) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < v.degree(); ++i) out.push_back(v[i]);
  return out;
}

std::vector<uint32_t> iota(uint32_t from, uint32_t n) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < n; ++i) out.push_back(from + i);
  return out;
}

TEST(VarArray, OrderIsByDegreeThenLiteralKey) {
  struct Case {
    VarArray a, b;
    bool less, greater;
  };
  const Case cases[] = {
      {list_of({3}), list_of({1, 2}), true, false},                  // shorter first
      {list_of({1, 5}), list_of({2, 0}), true, false},               // first difference decides
      {list_of({4}), list_of({4 | kNeg}), true, false},              // plain before negated
      {list_of({4 | kNeg}), list_of({5}), true, false},              // then the next variable
      {list_of({1, 2, 3, 9}), list_of({1, 2, 3, 9 | kNeg}), true, false},  // tails compared too
      {list_of({1, 2, 3}), list_of({1, 2, 3}), false, false},        // equal lists
      {VarArray(), VarArray(), false, false},
  };
  // Both directions are checked: for equal lists neither may be less, which sorting with this
  // order depends on.
  for (const Case& c : cases) {
    EXPECT_EQ(c.a < c.b, c.less);
    EXPECT_EQ(c.b < c.a, c.greater);
  }
}

TEST(VarArray, EqualityComparesEveryLiteralWithItsNegationBit) {
  EXPECT_TRUE(list_of({1, 2, 3, 4}) == list_of({1, 2, 3, 4}));
  EXPECT_FALSE(list_of({1, 2, 3, 4}) == list_of({1, 2, 3, 4 | kNeg}));
  EXPECT_FALSE(list_of({1, 2, 3}) == list_of({1, 2, 3, 4}));
  EXPECT_FALSE(list_of({1, 2}) == list_of({2, 1}));
  EXPECT_TRUE(VarArray() == VarArray());
}

// The negated form of a variable follows directly after its plain form, so 2, 2, 2 negated, 7 is
// in order. Duplicates stay, as the degree must not change.
TEST(VarArray, SortOrdersByLiteralKeyKeepingDuplicates) {
  struct Case {
    std::vector<uint32_t> in, out;
  };
  const Case cases[] = {
      {{2 | kNeg, 7, 2, 0}, {0, 2, 2 | kNeg, 7}},
      {{5, 3}, {3, 5}},
      {{3 | kNeg, 3}, {3, 3 | kNeg}},
      {{4}, {4}},
      {{}, {}},
      {{9, 8, 7, 6, 5, 4, 3}, {3, 4, 5, 6, 7, 8, 9}},
      {{1, 1, 0, 1 | kNeg, 0}, {0, 0, 1, 1, 1 | kNeg}},
  };
  for (const Case& c : cases) {
    VarArray v;
    for (uint32_t x : c.in) v.add(x);
    v.sort();
    EXPECT_EQ(contents(v), c.out);
  }
}

// The first two literals live in the slots of the list itself, so memory for a tail is needed only
// from the third on.
TEST(VarArray, ListsOfDegreeTwoOrLessKeepNoTail) {
  EXPECT_EQ(list_of({}).tail, nullptr);
  EXPECT_EQ(list_of({1}).tail, nullptr);
  EXPECT_EQ(list_of({1, 2}).tail, nullptr);
  EXPECT_NE(list_of({1, 2, 3}).tail, nullptr);
}

// Every growth step, and a copy taken at each one, keeps the literals; the
// sanitizer build checks that no step writes or reads past an allocation.
TEST(VarArray, GrowingOneLiteralAtATimeKeepsEveryLiteral) {
  VarArray v;
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < 12; ++i) {
    v.add(100 + i);
    expected.push_back(100 + i);
    ASSERT_EQ(contents(v), expected);
    VarArray copy(v);
    EXPECT_EQ(contents(copy), expected);
    copy.add(7);  // growing the copy must stay within its own allocation
    // The list holds i + 1 literals after this round's add, and the copy has one more.
    EXPECT_EQ(copy.degree(), i + 2);
    // The target starts with a tail of its own, which the assignment must replace. In the first
    // two rounds the source has no tail, so the old one must also disappear from the result.
    VarArray assigned = list_of({1, 2, 3, 4, 5});
    assigned = v;
    EXPECT_EQ(contents(assigned), expected);
  }
}

TEST(VarArray, AppendConcatenatesForEveryLengthPair) {
  // Lengths 0 to 6 on both sides cover an append that stays in the slots, one that begins the tail
  // and one that extends it. With 1 + 3, one literal fills the second slot and two go into a new
  // tail.
  for (uint32_t m = 0; m <= 6; ++m) {
    for (uint32_t d = 0; d <= 6; ++d) {
      SCOPED_TRACE(testing::Message() << m << " + " << d);
      VarArray a, b;
      std::vector<uint32_t> expected = iota(10, m);
      for (uint32_t x : expected) a.add(x);
      for (uint32_t x : iota(50, d)) {
        b.add(x);
        expected.push_back(x);
      }
      a.append(b);
      EXPECT_EQ(contents(a), expected);
      // The source must come out unchanged, since append only reads it.
      EXPECT_EQ(contents(b), iota(50, d));
      a.add(99);  // the appended tail leaves room by the pair rule
      expected.push_back(99);
      EXPECT_EQ(contents(a), expected);
    }
  }
}

TEST(VarArray, AppendToItselfDoublesTheList) {
  for (uint32_t m = 1; m <= 5; ++m) {
    VarArray a;
    for (uint32_t x : iota(1, m)) a.add(x);
    // The list is both source and target, so its length and literals must be taken as they were
    // before it grows: 1, 2, 3 becomes 1, 2, 3, 1, 2, 3 and then stops.
    a.append(a);
    std::vector<uint32_t> expected = iota(1, m);
    for (uint32_t x : iota(1, m)) expected.push_back(x);
    EXPECT_EQ(contents(a), expected);
  }
}

TEST(VarArray, RawListsIgnoreWhatFollowsTheFirstEmptySlot) {
  // Copy: the caller keeps its tail. Take: the list owns or frees it.
  struct Case {
    zelk::VarBase2 base;
    std::vector<uint32_t> tail;  // literals; an end mark is added
    std::vector<uint32_t> literals;
  };
  const Case cases[] = {
      {{kEnd, 5}, {6, 7}, {}},
      {{4, kEnd}, {6, 7}, {4}},
      {{4, 5}, {}, {4, 5}},
      {{4, 5}, {6}, {4, 5, 6}},
      {{4, 5}, {6, 7}, {4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    uint32_t* caller_tail = zelk_test::exact_tail(c.tail);
    // The copy must come before the take, because after the take the caller's tail belongs to the
    // list or is already freed.
    VarArray copied = VarArray::from_raw_copy(c.base, caller_tail);
    EXPECT_EQ(contents(copied), c.literals);
    EXPECT_NE(copied.tail, caller_tail);
    // Ownership passes even when the tail is not used, as with an empty slot in front of it; that
    // is why the test has no free of its own.
    VarArray taken = VarArray::from_raw_take(c.base, caller_tail);
    EXPECT_EQ(contents(taken), c.literals);
    EXPECT_EQ(taken.tail != nullptr, c.literals.size() > 2);  // unused tails are freed
    // Adding to a shortened list must continue right after its last valid literal. For the base
    // with an empty first slot, the ignored 5 must not come back: the degree becomes 1.
    taken.add(1);
    copied.add(1);
    EXPECT_EQ(taken.degree(), c.literals.size() + 1);
    EXPECT_EQ(copied.degree(), c.literals.size() + 1);
  }
  // Without a tail pointer, two filled slots are the complete list, both for taking and for
  // copying.
  EXPECT_EQ(VarArray::from_raw_take({1, 2}, nullptr).degree(), 2u);
  EXPECT_EQ(VarArray::from_raw_copy({1, 2}, nullptr).degree(), 2u);
}

TEST(TermImpl, ProductConcatenatesLiteralsAndMultipliesCoefficients) {
  // One factor has no tail and the other has one, so the product must start a tail: 1, 2 in the
  // slots, then 2, 3, 4. The coefficient is 3 * -4 = -12.
  const zelk::TermImpl a(zelk::coeff_t(3), list_of({1, 2}));
  const zelk::TermImpl b(zelk::coeff_t(-4), list_of({2, 3, 4}));
  const zelk::TermImpl p(a, b);
  EXPECT_EQ(p.coeff, -12);
  EXPECT_EQ(contents(p.vars), (std::vector<uint32_t>{1, 2, 2, 3, 4}));
}

TEST(TermImpl, MovingLeavesTheSourceWithoutLiterals) {
  zelk::TermImpl source(zelk::coeff_t(5), list_of({1, 2, 3, 4}));
  zelk::TermImpl moved(std::move(source));
  EXPECT_EQ(moved.degree(), 4u);
  EXPECT_EQ(source.degree(), 0u);
  // The moved term now owns the tail. If the source kept the pointer, both destructors would free
  // the same memory.
  EXPECT_EQ(source.vars.tail, nullptr);
  zelk::TermImpl assigned;
  assigned = std::move(moved);
  EXPECT_EQ(contents(assigned.vars), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(moved.degree(), 0u);
  // Moving a term into itself keeps it whole.
  zelk::TermImpl& same = assigned;
  // Source and target are the same object here. Freeing the old tail or emptying the source
  // without noticing that would lose the four literals.
  assigned = std::move(same);
  EXPECT_EQ(contents(assigned.vars), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(assigned.coeff, 5);
}

}  // namespace
