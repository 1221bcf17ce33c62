// Search options as a table of parameter texts.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "energy_dispatch.hpp"
#include "option_text.hpp"
#include "zelk_quarn_options.hpp"

namespace {

using zelk::quarn::Options;
using boost::multiprecision::cpp_int;

// Puts the pairs, in the order given, over the defaults for a 70-variable model. The order matters
// because a later parameter can overwrite what an earlier one set. A refusal thrown by
// parse_params passes straight through, which the tests of refused values rely on.
Options parse(std::vector<std::pair<const char*, const char*>> kv) {
  std::vector<zelk::ParamPair> pairs;
  for (auto& [k, v] : kv) pairs.push_back({k, v});
  // The list travels as a bare pointer without a count, so this null pair marks its end.
  pairs.push_back({nullptr, nullptr});
  Options o = Options::defaults(70);
  o.parse_params(zelk::quarn::Params{pairs.data()});
  return o;
}

TEST(QuarnOptions, Defaults) {
  const Options o = parse({});
  // 70 variables need (70 + 63) / 64 = 2 words of 64 bits.
  EXPECT_EQ(o.word_count, 2u);
  EXPECT_FALSE(o.has_target_energy());
  // Leaving topk_sols out differs from passing "0": the default is 0, while the text "0" is stored
  // as ~uint64_t(0), as the table below checks.
  EXPECT_EQ(o.topk_sols, 0u);
  EXPECT_EQ(o.time_limit, 10.0f);
  EXPECT_EQ(o.top_sols_capacity, 10u);
  // Compared with a double, so this would fail if the value passed through a float; time_limit
  // above is a float.
  EXPECT_EQ(o.base_time, 0.1);
  EXPECT_EQ(o.iba_threads, -1);
}

struct Case {
  std::vector<std::pair<const char*, const char*>> pairs;
  std::function<bool(const Options&)> holds;
  const char* what;
};

TEST(QuarnOptions, Table) {
  // Written as a string because the value lies beyond even 128 bits (about 1.7e38), so a parser
  // going through a built-in integer or a double would be caught.
  const cpp_int forty_digits("-1234567890123456789012345678901234567890");
  // The capacity rows depend on order. A topk_sols of 5 leaves the capacity at 10 and 50 raises it
  // to 50; a top_sols_capacity of 3 holds only when it comes after topk_sols.
  const std::vector<Case> cases = {
      {{{"topk_sols", "5"}}, [](const Options& o) { return o.topk_sols == 5 && o.top_sols_capacity == 10; }, "topk 5"},
      {{{"topk_sols", "50"}}, [](const Options& o) { return o.top_sols_capacity == 50 && o.best_energy_mode == 0; }, "topk 50"},
      {{{"topk_sols", "0"}}, [](const Options& o) { return o.topk_sols == ~uint64_t(0) && o.top_sols_capacity == 10; }, "topk 0"},
      {{{"best_energy_sols", "0"}},
       [](const Options& o) { return o.best_energy_mode == 1 && o.topk_sols == ~uint64_t(0) && o.top_sols_capacity == 10000; },
       "best energy sols"},
      {{{"topk_sols", "50"}, {"top_sols_capacity", "3"}}, [](const Options& o) { return o.top_sols_capacity == 3; }, "capacity after"},
      {{{"top_sols_capacity", "3"}, {"topk_sols", "50"}}, [](const Options& o) { return o.top_sols_capacity == 50; }, "capacity before"},
      {{{"cpu_enable", "TRUE"}}, [](const Options& o) { return !o.cpu_enable; }, "TRUE is not true"},
      {{{"cpu_enable", "1"}}, [](const Options& o) { return o.cpu_enable; }, "1"},
      {{{"enable_default_callback", "true"}}, [](const Options& o) { return o.enable_default_callback; }, "callback"},
      {{{"enable_default_callback", "yes"}}, [](const Options& o) { return !o.enable_default_callback; }, "yes"},
      {{{"target_energy", "-12"}}, [](const Options& o) { return o.target_energy == -12; }, "target -12"},
      {{{"target_energy", "+12"}}, [](const Options& o) { return o.target_energy == 12; }, "leading plus"},
      {{{"target_energy", "  7 "}}, [](const Options& o) { return o.target_energy == 7; }, "blanks"},
      {{{"target_energy", "0"}}, [](const Options& o) { return o.has_target_energy() && *o.target_energy == 0; }, "target 0"},
      {{{"target_energy", "-1234567890123456789012345678901234567890"}},
       [&](const Options& o) { return o.target_energy == forty_digits; }, "40 digits exact"},
      {{{"time_limit", "1e-3"}}, [](const Options& o) { return o.time_limit == 0.001f; }, "time 1e-3"},
      {{{"gpu", "anything"}}, [](const Options& o) { return o.time_limit == 10.0f; }, "gpu ignored"},
      {{{"iba_steps", "12abc"}, {"sa_threads", "-1"}}, [](const Options& o) { return o.iba_steps == 12 && o.sa_threads == -1; },
       "C rules for counts"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.holds(parse(c.pairs))) << c.what;
  }
}

TEST(QuarnOptions, RefusedValues) {
  // Each pair is tried alone. The value -1 can be legal where -2 is not: the table above accepts
  // sa_threads=-1. Cut to its low 32 bits, -4294967296 would pass as 0.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {"target_energy", "abc"},   {"target_energy", ""},       {"target_energy", "-"},
      {"target_energy", "12abc"}, {"cpu_thread_count", "-2"},  {"top_sols_capacity", "0"},
      {"solpool_capacity", "-1"}, {"topk_sols", "-5"},         {"sa_threads", "-2"},
      {"iba_steps", "-1"},        {"time_limit", "-1"},        {"base_time", "-0.5"},
      // Not a number: a time limit read as 0 would never end the search.
      {"time_limit", "abc"},      {"time_limit", ""},          {"time_limit", "None"},
      {"time_limit", "nan"},      {"base_time", "x"},
      // Beyond 32 bits: no longer cut to the low bits (4294967297 threads = 1).
      {"cpu_thread_count", "4294967297"}, {"verbose", "-4294967296"}, {"iba_steps", "99999999999"},
      // A list that could never fit in memory; a count beyond 64 bits.
      {"topk_sols", "1000000000000000000"}, {"best_energy_sols", "99999999999999999999"},
  };
  for (const auto& kv : refused) {
    try {
      parse({kv});
      // Reached only if parse did not throw; it records the failure and lets the loop go on to the
      // remaining pairs.
      ADD_FAILURE() << kv.first << "=" << kv.second << " accepted";
    } catch (const std::invalid_argument& e) {
      // rfind from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(std::string(e.what()).rfind("zelk: ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(kv.first), std::string::npos) << "names the parameter: " << e.what();
    }
  }
  // Still numbers under the C rules: a trailing text is ignored, the
  // largest 32-bit counts and 0 (no limit) are kept.
  EXPECT_EQ(parse({{"time_limit", "2.5s"}}).time_limit, 2.5f);
  EXPECT_EQ(parse({{"time_limit", "0"}}).time_limit, 0.0f);
  // Parsing keeps the count as asked; the cap to the model and the machine shows up only when a
  // search runs.
  EXPECT_EQ(parse({{"cpu_thread_count", "2147483647"}}).cpu_thread_count, 2147483647);
  EXPECT_EQ(parse({{"topk_sols", "1000"}}).topk_sols, 1000u);
}

// A positive duration stays positive: 0 is "no limit" (time limit) or "no
// fixed phases" (phase duration), and the time limit is kept as a float.
TEST(QuarnOptions, PositiveDurationsStayPositive) {
  // 1e-50 fits a double but is below the smallest float, 1e-400 underflows a double too, and
  // 1.4e-45 and 1e-320 are subnormal as float and double.
  for (const char* text : {"1e-50", "1e-400", "1.4e-45", "  1e-320"}) {
    const Options o = parse({{"time_limit", text}, {"base_time", text}, {"phase_duration", text}});
    EXPECT_GT(o.time_limit, 0.0f) << text;
    // The bound lies just above the smallest normal float, about 1.18e-38, so a result raised to
    // that value passes as well as a subnormal one.
    EXPECT_LE(o.time_limit, 1.2e-38f) << text;
    EXPECT_GT(o.base_time, 0.0) << text;
    EXPECT_GT(o.phase_duration, 0.0) << text;
  }
  // Beyond the float range: no longer a narrowing of an out-of-range value.
  EXPECT_EQ(parse({{"time_limit", "1e300"}}).time_limit, std::numeric_limits<float>::infinity());
  EXPECT_EQ(parse({{"time_limit", "-0"}}).time_limit, 0.0f);
  for (const char* key : {"time_limit", "base_time", "phase_duration"}) {
    // As a double, -1e-400 rounds to -0, which compares equal to zero, yet it must be refused
    // while the text "-0" above is accepted. A check of the converted value for less than zero
    // would miss it.
    for (const char* text : {"-1e-400", "-1e-310"}) {
      EXPECT_THROW(parse({{key, text}}), std::invalid_argument) << key << "=" << text << ": a negative duration";
    }
  }
}

TEST(QuarnOptionsDeathTest, UnknownKeyEndsTheProcess) {
  // This style runs the test binary afresh for the child process instead of only forking, which
  // matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Keys are case-sensitive, and an unknown one ends the process, whereas a bad value throws
  // something the caller can catch.
  EXPECT_DEATH(parse({{"Time_limit", "5"}}), "zelk: Unknown parameter: Time_limit=5");
}

TEST(EnergyDispatch, BoundsWidthsAndConversions) {
  using namespace zelk::plugin;
  // The limits are inclusive: a bound of exactly 2^62 still gets 64 bits, and one more moves to
  // 128.
  EXPECT_EQ(width_for_bound(cpp_int(1) << 62), EnergyWidth::bits64);
  EXPECT_EQ(width_for_bound((cpp_int(1) << 62) + 1), EnergyWidth::bits128);
  EXPECT_EQ(width_for_bound((cpp_int(1) << 126) + 1), EnergyWidth::arbitrary);
  const cpp_int constant = -5;
  const cpp_int c0[2] = {3, -4}, c1[1] = {7};
  const cpp_int* coeffs[2] = {c0, c1};
  const uint64_t counts[2] = {2, 1};
  // The bound adds magnitudes, constant included: 5 + 3 + 4 + 7 = 19. A signed sum would give 1.
  EXPECT_EQ(energy_bound(2, &constant, counts, coeffs), 19);
  // -2^127 has no positive counterpart in __int128, so a conversion that negates a signed
  // magnitude would overflow there.
  const cpp_int min128 = -(cpp_int(1) << 127), max128 = (cpp_int(1) << 127) - 1;
  for (const cpp_int& v : {cpp_int(0), cpp_int(-1), min128, max128, cpp_int("-98765432109876543210")}) {
    EXPECT_EQ(widen(narrow<__int128>(v)), v);
  }
  EXPECT_EQ(widen(narrow<int64_t>(cpp_int(INT64_MIN))), cpp_int(INT64_MIN));
}

}  // namespace
