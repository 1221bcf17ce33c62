// The process-wide variable registry through its C functions: indices, names,
// blocks, automatic names, reset and the 31-bit index limit. The registry is
// shared by every test of the process, so indices are taken relative to
// zelk_var_count() or after zelk_var_reset().
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/c_client.hpp"
#include "var_registry.hpp"

namespace {

using zelk_test::kNeg;

// Number inside an automatic name "{n}".
unsigned auto_number(const std::string& name) {
  // The return value 2 means both the number and the character after it were read, so "{12"
  // without its brace fails here. Text behind the brace is not looked at: "{7}[1]" also gives 7.
  // On a mismatch n may stay 0 and the caller goes on with it, so the first failure printed is the
  // one to read.
  unsigned n = 0;
  char close = 0;
  EXPECT_EQ(std::sscanf(name.c_str(), "{%u%c", &n, &close), 2) << name;
  EXPECT_EQ(close, '}') << name;
  return n;
}

// Expected indices are offsets from base because earlier tests of the process may have left
// variables behind. The negated form of an index is the same index with the kNeg bit set, and its
// text is the plain name behind "~".
TEST(VarRegistry, NamedVariablesTakeConsecutiveIndices) {
  const uint64_t base = zelk_var_count();
  const uint32_t x = zelk_new_var("x");
  const uint32_t y = zelk_new_var("y");
  const uint32_t again = zelk_new_var("x");  // names need not be unique
  EXPECT_EQ(x, base);
  EXPECT_EQ(y, base + 1);
  EXPECT_EQ(again, base + 2);
  EXPECT_EQ(zelk_var_count(), base + 3);
  EXPECT_STREQ(zelk_var_str(x), "x");
  EXPECT_STREQ(zelk_var_str(x | kNeg), "~x");
  EXPECT_STREQ(zelk_var_str(y), "y");
  EXPECT_STREQ(zelk_var_str(again | kNeg), "~x");
}

TEST(VarRegistry, UnnamedCreationsAndDrawsShareOneCounter) {
  const std::string a = zelk_var_str(zelk_new_var(nullptr));
  // n anchors the whole chain: the drawn name is n + 1, the "" variable n + 2, and the two blocks
  // n + 3 and n + 4. The chain holds only while no other thread draws an automatic name during the
  // test.
  const unsigned n = auto_number(a);
  EXPECT_EQ(auto_number(zelk_auto_var_name()), n + 1);
  // The drawn number is used up: the next unnamed variable skips it.
  EXPECT_EQ(auto_number(zelk_var_str(zelk_new_var(""))), n + 2);
  const uint64_t extents[] = {2};
  const uint32_t block = zelk_new_var_array("", extents, 1);
  EXPECT_EQ(std::string(zelk_var_str(block + 1)), "{" + std::to_string(n + 3) + "}[1]");
  // The first block has two members but used up a single number, so this one gets n + 4 and not n
  // + 5. A null name and an empty name are treated alike.
  const uint32_t block2 = zelk_new_var_array(nullptr, extents, 1);
  EXPECT_EQ(std::string(zelk_var_str(block2 | kNeg)), "~{" + std::to_string(n + 4) + "}[0]");
}

TEST(VarRegistry, BlockMembersPrintTheirRowMajorPosition) {
  struct Case {
    const char* name;
    std::vector<uint64_t> extents;
    uint64_t member;
    const char* text;
    const char* negated;
  };
  // The last extent varies fastest. Member 13 of {2, 3, 4} is 1 * 12 + 0 * 4 + 1, hence
  // r[1][0][1], and the last member 23 is 1 * 12 + 2 * 4 + 3. The names repeat on purpose, since
  // each case creates a new block.
  const Case cases[] = {
      {"q", {2, 3}, 0, "q[0][0]", "~q[0][0]"},
      {"q", {2, 3}, 4, "q[1][1]", "~q[1][1]"},
      {"q", {2, 3}, 5, "q[1][2]", "~q[1][2]"},
      {"r", {2, 3, 4}, 13, "r[1][0][1]", "~r[1][0][1]"},
      {"r", {2, 3, 4}, 23, "r[1][2][3]", "~r[1][2][3]"},
      {"s", {7}, 6, "s[6]", "~s[6]"},
      {"solo", {}, 0, "solo", "~solo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const uint64_t base = zelk_var_count();
    // Starting at 1 makes the product for no extents 1: "solo" is a block of a single variable,
    // printed without brackets.
    uint64_t members = 1;
    for (uint64_t e : c.extents) members *= e;
    const uint32_t first = zelk_new_var_array(c.name, c.extents.data(), c.extents.size());
    EXPECT_EQ(first, base);
    EXPECT_EQ(zelk_var_count(), base + members);
    const uint32_t v = static_cast<uint32_t>(first + c.member);
    EXPECT_STREQ(zelk_var_str(v), c.text);
    EXPECT_STREQ(zelk_var_str(v | kNeg), c.negated);
    // A single variable created next follows the block and keeps its own name.
    const uint32_t after = zelk_new_var("after");
    EXPECT_EQ(after, base + members);
    EXPECT_STREQ(zelk_var_str(after), "after");
  }
}

// The value returned for an empty block is the current count, an index that belongs to no member
// of that block. It must not be used as a variable, as the next creation takes it over.
TEST(VarRegistry, BlockWithAZeroExtentAddsNoVariable) {
  const uint64_t base = zelk_var_count();
  const uint64_t empty[] = {3, 0};
  EXPECT_EQ(zelk_new_var_array("none", empty, 2), base);
  // A zero extent makes the product 0 whatever follows: no overflow.
  const uint64_t huge_but_empty[] = {0, uint64_t{1} << 40, uint64_t{1} << 40};
  EXPECT_EQ(zelk_new_var_array("none2", huge_but_empty, 3), base);
  // Also where the 0 comes after extents whose product does not fit 64 bits.
  const uint64_t empty_last[] = {uint64_t{1} << 40, uint64_t{1} << 40, 0};
  EXPECT_EQ(zelk_new_var_array(nullptr, empty_last, 3), base);
  EXPECT_EQ(zelk_var_count(), base);
  // The next variable takes index base and prints its own name, so an empty block leaves neither
  // an index nor a name behind.
  const uint32_t v = zelk_new_var("v");
  EXPECT_EQ(v, base);
  EXPECT_STREQ(zelk_var_str(v), "v");
}

// The count is the first index not yet handed out. A negated unknown index prints "?" and not
// "~?", and the same text comes back for 0x7FFFFFFF, which is 2^31 - 1 and lies just past the
// largest index that can be registered.
TEST(VarRegistry, UnregisteredIndicesPrintAsQuestionMark) {
  const uint32_t next = static_cast<uint32_t>(zelk_var_count());
  EXPECT_STREQ(zelk_var_str(next), "?");
  EXPECT_STREQ(zelk_var_str(next | kNeg), "?");
  EXPECT_STREQ(zelk_var_str(0x7FFFFFFFu), "?");
}

TEST(VarRegistry, ResetForgetsVariablesButNotTheAutomaticCounter) {
  const uint32_t x = zelk_new_var("x");
  const uint64_t extents[] = {4};
  const uint32_t block = zelk_new_var_array("b", extents, 1);
  const unsigned drawn = auto_number(zelk_auto_var_name());
  // After this call x and block are stale numbers: they print "?" until new variables reuse the
  // same indices, as "fresh" does with index 0.
  zelk_var_reset();
  EXPECT_EQ(zelk_var_count(), 0u);
  EXPECT_STREQ(zelk_var_str(x), "?");
  EXPECT_STREQ(zelk_var_str(block + 3), "?");
  EXPECT_STREQ(zelk_var_str((block + 3) | kNeg), "?");
  EXPECT_EQ(zelk_new_var("fresh"), 0u);
  EXPECT_STREQ(zelk_var_str(0), "fresh");
  // The counter goes on at drawn + 1, so an automatic name kept from before the reset cannot
  // collide with one made after it.
  EXPECT_EQ(auto_number(zelk_auto_var_name()), drawn + 1);
}

TEST(VarRegistry, AutomaticNamesDrawnConcurrentlyAreDistinct) {
  constexpr int kThreads = 8;
  constexpr int kDraws = 4000;
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&names, t] {
      // Each thread appends to its own inner vector and the outer one is never resized here, which
      // is why no lock is needed. t is captured by value because the loop changes it while threads
      // are starting.
      for (int i = 0; i < kDraws; ++i) names[t].emplace_back(zelk_auto_var_name());
    });
  }
  for (std::thread& th : threads) th.join();
  std::set<unsigned> numbers;
  for (const auto& list : names)
    for (const std::string& name : list) numbers.insert(auto_number(name));
  // The set drops duplicates, so it holds 8 * 4000 = 32000 numbers only if no two draws returned
  // the same one.
  EXPECT_EQ(numbers.size(), size_t{kThreads} * kDraws);
}

TEST(VarRegistry, ConcurrentUnnamedCreationsGetDistinctIndicesAndNames) {
  constexpr int kThreads = 8;
  constexpr int kVars = 2000;
  const uint64_t base = zelk_var_count();
  std::vector<std::vector<uint32_t>> indices(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&indices, t] {
      for (int i = 0; i < kVars; ++i) indices[t].push_back(zelk_new_var(nullptr));
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(zelk_var_count(), base + uint64_t{kThreads} * kVars);
  std::set<uint32_t> seen_indices;
  std::set<std::string> seen_names;
  for (const auto& list : indices) {
    for (uint32_t v : list) {
      seen_indices.insert(v);
      seen_names.insert(zelk_var_str(v));
    }
  }
  // 16000 distinct indices whose smallest is base and whose largest is base + 15999 leave no room
  // for a gap, so together these three checks prove a contiguous run.
  EXPECT_EQ(seen_indices.size(), size_t{kThreads} * kVars);
  EXPECT_EQ(*seen_indices.begin(), base);
  EXPECT_EQ(*seen_indices.rbegin(), base + kThreads * kVars - 1);
  EXPECT_EQ(seen_names.size(), size_t{kThreads} * kVars);
}

// The threadsafe style runs the test binary anew for each death statement and does not just fork.
// That matters here because tests of this process start threads, and a fork copies only the
// calling one.
class VarRegistryDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// None of these allocates: the counts are refused before any name is stored.
TEST_F(VarRegistryDeathTest, BlocksPastTheIndexLimitAreRefused) {
  // The product 2^32 fits 64 bits without wrapping, so this case is caught by the index limit and
  // not by the overflow check of the multiplication.
  const uint64_t past_limit[] = {uint64_t{1} << 16, uint64_t{1} << 16};  // 2^32 members
  EXPECT_DEATH(zelk_new_var_array("big", past_limit, 2), "zelk: VarRegistry: index overflow");
  // Products past 64 bits would wrap to 0 and to 2 members without the check.
  const uint64_t wraps_to_zero[] = {uint64_t{1} << 40, uint64_t{1} << 40};
  EXPECT_DEATH(zelk_new_var_array("huge", wraps_to_zero, 2), "zelk: VarRegistry: index overflow");
  const uint64_t wraps_to_two[] = {(uint64_t{1} << 63) + 1, 2};
  EXPECT_DEATH(zelk_new_var_array("wrap", wraps_to_two, 2), "zelk: VarRegistry: index overflow");
  // At most 2^31 - 1 variables: the negation of index 2^31 - 1 would be the
  // end-of-list mark 0xFFFFFFFF.
  const uint64_t all_indices[] = {uint64_t{1} << 31};
  // The reset is part of the death statement and so happens in the child process; the registry of
  // the parent keeps its variables. Starting from 0, 2^31 members are exactly one too many.
  EXPECT_DEATH(
      {
        zelk_var_reset();
        zelk_new_var_array("all", all_indices, 1);
      },
      "zelk: VarRegistry: index overflow");
  const uint64_t rest[] = {(uint64_t{1} << 31) - 1};
  // The block alone would just fit with 2^31 - 1 members. The variable before it brings the total
  // to 2^31, so the limit has to be tested on count plus members.
  EXPECT_DEATH(
      {
        zelk_var_reset();
        zelk_new_var("first");
        zelk_new_var_array("rest", rest, 1);
      },
      "zelk: VarRegistry: index overflow");
}

// Here 2^33 * 2^33 is 2^66, which would wrap to 0 in 64 bits. Names of integer variables go
// through a different call but are refused with the same message.
TEST_F(VarRegistryDeathTest, IntegerVariableNamesWithOverflowingExtentsAreRefused) {
  const uint64_t overflows_64_bits[] = {uint64_t{1} << 33, uint64_t{1} << 33};
  EXPECT_DEATH(zelk::VarRegistry::instance().add_varint_name("n", overflows_64_bits, 2),
               "zelk: VarRegistry: index overflow");
}

}  // namespace
