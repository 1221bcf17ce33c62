// Parameters, the round schedule, the thread split and the per-worker
// schedules as tables.
#include <gtest/gtest.h>

#include <cmath>

#include "molvy_impl_params.hpp"
#include "search_schedule.hpp"
#include "search_thread_split.hpp"

namespace {

using namespace zelk::molvy;
using zelk::search::round_slice_exponent;

// The shared split under Molvy's names: the annealing workers are its
// descent workers, and interleaved move and descent workers alternate.
struct ThreadSplit {
  uint64_t iba = 0, move = 0, descent = 0, metro = 0;
  // Set when descent and move workers take turns in start order, as in DMDM, instead of standing
  // in blocks.
  bool alternating = false;
};
// Asks the shared split and renames its fields: anneal becomes descent and interleaved becomes
// alternating. A setting of -1 leaves that share at its default.
ThreadSplit split_threads(uint64_t count, bool iba_enabled, int64_t iba_threads, int64_t sa_threads,
                          int64_t metro_threads) {
  const zelk::search::SliceSplit s =
      zelk::search::portfolio_split(count, iba_enabled, iba_threads, sa_threads, metro_threads);
  return ThreadSplit{s.iba, s.move, s.anneal, s.metro, s.interleaved};
}
// The role of thread i as one letter: I for IBA, M for move, D for
// descent, T for Metropolis.
char role_letter(const ThreadSplit& split, uint64_t i) {
  using zelk::search::WorkerKind;
  // The fields are filled by position. The four counts have one type, so a swapped pair would
  // compile and give wrong roles.
  const zelk::search::SliceSplit s{split.iba, split.move, split.descent, split.metro, split.alternating};
  switch (zelk::search::role_at(s, i)) {
    case WorkerKind::iba:
      return 'I';
    case WorkerKind::move:
      return 'M';
    case WorkerKind::anneal:
      return 'D';
    case WorkerKind::metropolis:
      return 'T';
  }
  // Reached only for a kind outside the four cases; the question mark then makes the comparison of
  // role strings fail.
  return '?';
}

// Builds the null-terminated pair array that the parser reads, so that a test can write its
// parameters as a plain list. The array lives only until the return.
MolvySettings parse(std::vector<std::pair<const char*, const char*>> kv) {
  std::vector<zelk::ParamPair> pairs;
  for (auto [k, v] : kv) pairs.push_back({k, v});
  pairs.push_back({nullptr, nullptr});
  return parse_molvy_params(pairs.data());
}

TEST(MolvyRounds, SliceExponentsRunInGrowingRows) {
  // The rows are 0, then 0 1, then 0 1 2, and so on, each one longer than the last.
  const uint32_t expected[] = {0, 0, 1, 0, 1, 2, 0, 1, 2, 3, 0};
  for (uint32_t k = 0; k < std::size(expected); ++k) EXPECT_EQ(round_slice_exponent(k), expected[k]) << k;
  // Row r starts at index r(r + 1) / 2. Row 446 starts at 99681, so index 100000 is place 319 in
  // it, which the cap brings down to 63.
  EXPECT_EQ(round_slice_exponent(100000), 63u) << "capped";
}

TEST(MolvyThreadSplit, CountsPerWorkerKind) {
  struct Case {
    const char* name;
    uint64_t count;
    bool iba;
    int64_t iba_threads, sa_threads, metro_threads;
    ThreadSplit expected;
  };
  // The expected counts stand in the order IBA, move, descent, Metropolis, and in each row they
  // add up to the thread count. With 8 threads and IBA on that is 2 + 4 + 1 + 1; a request for 100
  // IBA threads is cut to the 8 there are and leaves none for the others.
  const Case cases[] = {
      {"4 threads, defaults", 4, false, -1, -1, -1, {0, 2, 1, 1, false}},
      {"8 threads, IBA on", 8, true, -1, -1, -1, {2, 4, 1, 1, false}},
      {"one thread", 1, false, -1, -1, -1, {0, 0, 0, 1, false}},
      {"no Metropolis alternates", 4, false, -1, -1, 0, {0, 2, 2, 0, true}},
      {"extra Metropolis from the move share", 4, false, -1, -1, 3, {0, 1, 0, 3, false}},
      {"sa_threads 0", 4, false, -1, 0, -1, {0, 4, 0, 0, false}},
      {"iba_threads above the count", 8, true, 100, -1, -1, {8, 0, 0, 0, false}},
      {"negative setting acts as huge", 4, false, -1, -5, -1, {0, 0, 2, 2, false}},
  };
  for (const Case& c : cases) {
    const ThreadSplit t = split_threads(c.count, c.iba, c.iba_threads, c.sa_threads, c.metro_threads);
    // Tuples give a comparison of all five fields at once without an equality operator on the
    // struct.
    EXPECT_EQ(std::make_tuple(t.iba, t.move, t.descent, t.metro, t.alternating),
              std::make_tuple(c.expected.iba, c.expected.move, c.expected.descent, c.expected.metro,
                              c.expected.alternating))
        << c.name;
  }
}

TEST(MolvyThreadSplit, RolesInStartOrder) {
  auto roles = [](const ThreadSplit& s, uint64_t count) {
    std::string r;
    for (uint64_t i = 0; i < count; ++i) r += role_letter(s, i);
    return r;
  };
  // Without alternation the kinds stand in blocks, in the order IBA, move, descent, Metropolis.
  EXPECT_EQ(roles(split_threads(8, true, -1, -1, -1), 8), "IIMMMMDT");
  EXPECT_EQ(roles(split_threads(4, false, -1, -1, 0), 4), "DMDM");
  EXPECT_EQ(roles(split_threads(1, false, -1, -1, -1), 1), "T");
}

TEST(MolvyWorkerSchedules, MoveWalkLengthAndDescentWindow) {
  // Expected lengths for 1000 variables and four workers: each is about 1.71 times the one before,
  // from a tenth of the variables to just under half.
  const uint64_t walks[] = {100, 170, 292, 499};
  for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(move_walk_length(1000, i, 4), walks[i]) << i;
  EXPECT_EQ(move_walk_length(150, 1, 2), 100u);
  EXPECT_EQ(move_walk_length(10, 0, 1), 5u);
  EXPECT_EQ(descent_window(20, 0.0), 20u);
  EXPECT_EQ(descent_window(20, 1.0), 20u);
  // At 3200 variables the window grows by equal factors: a hundredth at progress 0, ten times that
  // at one half, and all variables at 1. Progress beyond 1 counts as 1, while a model of 20
  // variables has its full window from the start.
  EXPECT_EQ(descent_window(3200, 0.0), 32u);
  EXPECT_EQ(descent_window(3200, 0.5), 320u);
  EXPECT_EQ(descent_window(3200, 1.0), 3200u);
  EXPECT_EQ(descent_window(3200, 7.0), 3200u);
}

TEST(MolvyParams, ValuesAndListModes) {
  // An empty list still carries its terminator, so these three lines read the defaults.
  EXPECT_EQ(parse({}).time_limit, 10.0);
  EXPECT_EQ(parse({}).base_time, 0.1);
  EXPECT_EQ(parse({}).list_capacity, 0u);
  // The match is exact and case matters: other text leaves the callback off and raises no error.
  for (auto [text, on] : {std::pair{"1", true}, {"true", true}, {"True", false}, {"yes", false}}) {
    EXPECT_EQ(parse({{"enable_default_callback", text}}).enable_default_callback, on) << text;
  }
  // With both list parameters given, the best-energy mode wins and brings its own capacity, 2 and
  // not 3.
  const MolvySettings both = parse({{"topk_sols", "3"}, {"best_energy_sols", "2"}});
  EXPECT_TRUE(both.best_energy_mode);
  EXPECT_EQ(both.list_capacity, 2u);
  // An empty value still turns the mode on, with a capacity of 0.
  const MolvySettings empty = parse({{"best_energy_sols", ""}});
  EXPECT_TRUE(empty.best_energy_mode);
  EXPECT_EQ(empty.list_capacity, 0u);
  // When a key is repeated, the last value counts.
  const MolvySettings later = parse({{"time_limit", "1"}, {"time_limit", "2.5"}, {"thread_count", "3"}});
  EXPECT_EQ(later.time_limit, 2.5);
  EXPECT_EQ(later.thread_count, 3);
  EXPECT_EQ(parse({{"hint", "0101"}}).hint_text, "0101") << "a hint is a parameter, not an abort";
}

// A positive time limit or base time stays positive: 0 means "no limit" and
// "no slice deadline".
TEST(MolvyParams, PositiveDurationsStayPositive) {
  // 1e-400 is below the smallest positive double and would round to 0 in a plain conversion, which
  // would turn a very short limit into none.
  for (const char* text : {"1e-50", "1e-400", "4.9e-324", " 1e-320"}) {
    const MolvySettings s = parse({{"time_limit", text}, {"base_time", text}});
    EXPECT_GT(s.time_limit, 0.0) << text;
    EXPECT_GT(s.base_time, 0.0) << text;
  }
  EXPECT_THROW(parse({{"time_limit", "1e400"}}), std::out_of_range);
  // A negative value too small for a double is reported as out of range, whereas a plain -1 is
  // refused below as an invalid argument.
  EXPECT_THROW(parse({{"time_limit", "-1e-400"}}), std::out_of_range);
}

TEST(MolvyParams, RefusedValues) {
  using Pairs = std::vector<std::pair<const char*, const char*>>;
  const Pairs refused[] = {
      {{"thread_count", "0"}},
      {{"thread_count", "-2"}},
      {{"time_limit", "nan"}},
      {{"time_limit", "-1"}},
      {{"time_limit", "0"}},
  };
  for (const Pairs& p : refused) {
    // The exception is caught by hand because its message is inspected as well as its type.
    try {
      parse(p);
      ADD_FAILURE() << p[0].first << "=" << p[0].second << " accepted";
    } catch (const std::invalid_argument& e) {
      // A search from the right limited to position 0 is a prefix test: it gives 0 only if the
      // message begins with the text.
      EXPECT_EQ(std::string(e.what()).rfind("zelk: ", 0), 0u) << e.what();
    }
  }
  // The same time limit of 0 is refused in the table above, where no target energy stands beside
  // it to end the search.
  EXPECT_NO_THROW(parse({{"time_limit", "0"}, {"target_energy", "-3"}}));
  EXPECT_THROW(parse({{"time_limit", "abc"}}), std::invalid_argument);
  // A well-formed number that does not fit 32 bits is a range error, not an invalid argument.
  EXPECT_THROW(parse({{"iba_steps", "99999999999"}}), std::out_of_range);
}

TEST(MolvyParamsDeathTest, UnknownKeyEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(parse({{"bogus", "1"}}), "zelk: Molvy: Unknown parameter: bogus");
}

TEST(MolvyTarget, ReadingPerEnergyWidth) {
  EXPECT_EQ(parse_target<cpp_int>(" -7 ", 0), -7);
  EXPECT_EQ(parse_target<cpp_int>("123456789012345678901234567890", 0), cpp_int("123456789012345678901234567890"));
  // For cpp_int the whole text must be a number, so trailing letters are refused; the 64-bit
  // reading below takes 12 from the same "12abc".
  for (const char* bad : {"", "abc", "12abc", "-", "1.5"}) {
    EXPECT_THROW(parse_target<cpp_int>(bad, 0), std::invalid_argument) << bad;
  }
  EXPECT_EQ(parse_target<int64_t>("12abc", 64), 12);
  EXPECT_EQ(parse_target<int64_t>("+5", 64), 5);
  EXPECT_THROW(parse_target<int64_t>("abc", 64), std::invalid_argument);
  // This is 2^63, one above the largest 64-bit value.
  EXPECT_THROW(parse_target<int64_t>("9223372036854775808", 64), std::out_of_range);
  // The 32-bit build saturates instead of keeping the low bits.
  EXPECT_EQ(parse_target<int32_t>("4294967296", 32), INT32_MAX);
  // One below the smallest 32-bit value. Its low 32 bits alone would read as 2147483647, the
  // opposite end of the range.
  EXPECT_EQ(parse_target<int32_t>("-2147483649", 32), INT32_MIN);
  EXPECT_EQ(parse_target<int32_t>("12xy", 32), 12);
  // The 128-bit reading refuses text without digits instead of reading 0.
  for (const char* bad : {"", "abc", "-", "x1"}) {
    EXPECT_THROW(parse_target<__int128>(bad, 128), std::invalid_argument) << bad;
  }
  EXPECT_EQ(parse_target<__int128>(" 7", 128), 7);
  // The smallest value is built as -(2^127 - 1) - 1 because 2^127 itself does not fit a signed
  // 128-bit integer.
  EXPECT_EQ(parse_target<__int128>("-170141183460469231731687303715884105728", 128),
            -static_cast<__int128>((static_cast<unsigned __int128>(1) << 127) - 1) - 1);
  EXPECT_THROW(parse_target<__int128>("170141183460469231731687303715884105728", 128), std::out_of_range);
}

TEST(MolvyHint, BitsFromPlainTextAndSolutionText) {
  // Character i sets bit i, so the text reads from the lowest bit up: "1101" sets bits 0, 1 and 3,
  // which is 0b1011.
  EXPECT_EQ(parse_hint_text("1101", 4), (Bits{0b1011}));
  // Only the values count, in the order written: 1, 0, 1. The comma inside y[0,1] belongs to the
  // name and must not split the entry.
  EXPECT_EQ(parse_hint_text("-3:{{x,1},{y[0,1],0},{z,1}}", 3), (Bits{0b101}));
  // Seventy ones fill one 64-bit word and leave six bits, 0x3F, in the next.
  EXPECT_EQ(parse_hint_text(std::string(70, '1'), 70), (Bits{~uint64_t{0}, 0x3F}));
  // Against four variables these have too few digits, a character that is neither 0 nor 1, a
  // single value, and nothing at all.
  for (const char* bad : {"110", "11a1", "0:{{x,1}}", ""}) {
    EXPECT_THROW(parse_hint_text(bad, 4), std::invalid_argument) << bad;
  }
}

}  // namespace
