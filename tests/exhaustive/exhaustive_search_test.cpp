// The search driver: every result mode against brute force, on the serial,
// the task and the chunk path; the recording rules; parameters; refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "exhaustive_cpu_impl_params.hpp"
#include "exhaustive_cpu_impl_search.hpp"
#include "exhaustive_cpu_impl_solver.hpp"
#include "exhaustive_test_models.hpp"
#include "thread_group.hpp"

namespace exhaustive_test {
namespace {

using zelk::exhaustive::Mode;
using Search = zelk::exhaustive::SearchAlgorithm<Model>;

// In Mode::topk a k of 0 keeps every assignment, while any other k bounds the length of the list.
Search::Settings settings(Mode mode, uint64_t k = 0, unsigned threads = 3) {
  Search::Settings s;
  s.mode = mode;
  s.k = k;
  s.threads = threads;
  return s;
}

// (energy, assignment) of every assignment in the result order.
std::vector<std::pair<E, uint64_t>> sorted_all(const TestModel& m) {
  // Pairs compare by energy first and then by assignment number, so equal energies stand in
  // ascending order of bits. A test that compares a whole list with this one therefore demands
  // that order from the search too.
  const auto e = all_energies(m);
  std::vector<std::pair<E, uint64_t>> all;
  for (uint64_t x = 0; x < e.size(); ++x) all.push_back({e[x], x});
  std::sort(all.begin(), all.end());
  return all;
}

std::vector<std::pair<E, uint64_t>> kept_of(Search& s) {
  std::vector<std::pair<E, uint64_t>> out;
  for (const auto& k : s.kept()) out.push_back({k.energy, k.bits});
  return out;
}

// n = 12 runs on the calling thread, 18 on tasks; degrees 2 and 3, negated
// literals in both.
class SearchModes : public ::testing::TestWithParam<std::pair<uint32_t, uint32_t>> {};

TEST_P(SearchModes, EveryModeMatchesBruteForce) {
  const auto [n, degree] = GetParam();
  const TestModel m = random_test_model(n, degree, n + degree, 4 * n);
  const auto all = sorted_all(m);
  {
    // Several assignments may share the minimum, so only the energy is compared with brute force.
    // Evaluating best_bits() afresh in the flat model then shows that the reported assignment
    // really has the reported energy.
    Search s(*m.dm, settings(Mode::best));
    s.search();
    EXPECT_EQ(s.best_energy(), all[0].first);
    EXPECT_EQ(m.energy(s.best_bits()), all[0].first);
    EXPECT_TRUE(s.kept().empty());
  }
  {
    Search s(*m.dm, settings(Mode::topk, 0));
    s.search();
    EXPECT_EQ(kept_of(s), all);
  }
  for (uint64_t k : {1ull, 5ull, 37ull}) {
    Search s(*m.dm, settings(Mode::topk, k));
    s.search();
    const auto got = kept_of(s);
    ASSERT_EQ(got.size(), k);
    // The k lowest energies; among equal energies any assignments may stay.
    for (uint64_t i = 0; i < k; ++i) {
      EXPECT_EQ(got[i].first, all[i].first);
      EXPECT_EQ(m.energy(got[i].second), got[i].first);
    }
  }
  {
    Search s(*m.dm, settings(Mode::best_energy));
    s.search();
    std::vector<std::pair<E, uint64_t>> optima;
    for (const auto& a : all) {
      if (a.first == all[0].first) optima.push_back(a);
    }
    EXPECT_EQ(kept_of(s), optima);
  }
}

INSTANTIATE_TEST_SUITE_P(SerialAndTasks, SearchModes,
                         ::testing::Values(std::make_pair(12u, 3u), std::make_pair(18u, 3u), std::make_pair(12u, 2u),
                                           std::make_pair(18u, 2u)));

TEST(Search, BestEnergyModeKeepsEveryOptimum) {
  // x0 xor x1 style: energy -1 when exactly one of x0, x1 is set; x2 free.
  Flat f;
  f.n = 3;
  f.add_term({0}, -1);
  f.add_term({1}, -1);
  f.add_term({0, 1}, 2);
  f.add_term({2}, 0 + 1);
  f.seal();
  const TestModel m(std::move(f));
  Search s(*m.dm, settings(Mode::best_energy));
  s.search();
  // Setting x2 adds 1, so assignments 1 and 2 have energy -1 while 5 and 6 have 0, and 3 has -1 -
  // 1 + 2 = 0. Exactly two entries must remain, in ascending order of bits.
  EXPECT_EQ(kept_of(s), (std::vector<std::pair<E, uint64_t>>{{-1, 1}, {-1, 2}}));
}

// Calls record() directly, without search(), from eight threads that each step from 100 down to
// -50 under their own assignment number. An improvement must clear the entries it beats without
// losing an equal one that arrives at the same moment, so eight entries of energy -50 have to
// remain.
TEST(Search, ConcurrentBestEnergyRecordsNeverLoseTheOptimum) {
  const TestModel m = random_test_model(4, 2, 1);
  for (int round = 0; round < 20; ++round) {
    Search s(*m.dm, settings(Mode::best_energy));
    // Many threads record descending energies; the three optima come last.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&s, t] {
        for (E e = 100; e >= -50; --e) s.record(e, uint64_t(t));
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(s.kept().size(), 8u);
    for (const auto& k : s.kept()) EXPECT_EQ(k.energy, -50);
    EXPECT_EQ(s.best_energy(), -50);
  }
}

// An entry of equal energy does not push out one already held, even though 3 is the smaller
// assignment number. Which tied assignments survive in a bounded list thus depends on arrival
// order, so the top-k checks above compare energies and not bits.
TEST(Search, TopOneKeepsTheFirstOfEqualOptima) {
  const TestModel m = random_test_model(4, 2, 1);
  Search s(*m.dm, settings(Mode::topk, 1));
  s.record(-5, 7);
  s.record(-5, 3);
  ASSERT_EQ(s.kept().size(), 1u);
  EXPECT_EQ(s.kept()[0].bits, 7u);
}

// The target is the energy of the all-zero assignment, so the best mode is done at its starting
// point: the assignment stays 0 and the time is exactly 0.0. The list search gets the same target
// yet must go on to the true minimum and fill all three places.
TEST(Search, TargetStopsTheBestModeOnlyAndIsIgnoredByLists) {
  const TestModel m = random_test_model(18, 2, 4);
  const auto all = sorted_all(m);
  auto s1 = settings(Mode::best);
  s1.target = m.dm->energy_all_zero_;  // met at once
  Search met(*m.dm, s1);
  met.search();
  EXPECT_EQ(met.best_bits(), 0u);
  EXPECT_EQ(met.best_time(), 0.0);
  EXPECT_EQ(m.energy(met.best_bits()), met.best_energy());

  auto s2 = settings(Mode::topk, 3);
  s2.target = m.dm->energy_all_zero_;
  Search list(*m.dm, s2);
  list.search();
  ASSERT_EQ(list.kept().size(), 3u);
  EXPECT_EQ(list.kept()[0].energy, all[0].first);
}

TEST(Search, ChunkCountsOfTheTaskPath) {
  for (uint32_t n : {16u, 17u}) {
    const TestModel m = random_test_model(n, 2, n);
    Search s(*m.dm, settings(Mode::best));
    s.search();
    // At 16 variables the search is serial and counts no chunks; at 17 it is split into 256.
    // Without a GPU the CPU workers take all of them, so both counters must agree.
    EXPECT_EQ(s.cpu_chunks(), n < 17 ? 0u : 256u);
    EXPECT_EQ(s.total_chunks(), n < 17 ? 0u : 256u);
  }
}

TEST(Search, ModelWithoutVariablesRecordsTheEmptyAssignment) {
  Flat f;
  f.n = 0;
  f.constant = 42;
  f.seal();
  const TestModel m(std::move(f));
  Search s(*m.dm, settings(Mode::topk, 0));
  s.search();
  ASSERT_EQ(s.kept().size(), 1u);
  EXPECT_EQ(s.kept()[0].energy, 42);
  EXPECT_EQ(s.best_energy(), 42);
}

// The caller's stop byte, set from another thread, ends a 40-variable search
// (hours of enumeration) in every mode with the best found so far, which is
// the energy of its assignment. The bound on the time is far above what the
// polling needs, so load cannot fail the test.
TEST(Search, StopByteEndsALongSearchInEveryMode) {
  const TestModel m = random_test_model(40, 3, 40);
  for (Mode mode : {Mode::best, Mode::topk, Mode::best_energy}) {
    uint8_t stop = 0;
    auto st = settings(mode, 5, 4);
    st.external_stop = &stop;
    Search s(*m.dm, st);
    std::thread stopper([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // The search may read the byte while it is being written, so the store has to be atomic.
      // Relaxed order is enough because no other data is handed over with it.
      __atomic_store_n(&stop, uint8_t(1), __ATOMIC_RELAXED);
    });
    const auto start = std::chrono::steady_clock::now();
    s.search();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stopper.join();
    EXPECT_LT(seconds, 20.0);
    EXPECT_EQ(m.energy(s.best_bits()), s.best_energy());
    EXPECT_LE(s.best_energy(), m.dm->energy_all_zero_);
    for (const auto& k : s.kept()) EXPECT_EQ(m.energy(k.bits), k.energy);
  }
}

// A worker that throws halts the other workers in the list modes too (they
// used to walk every remaining task first), and the failure reaches the
// caller; a thread that cannot be started does the same instead of ending
// the process.
TEST(Search, WorkerFailuresAndRefusedThreadsHaltTheSearch) {
  const TestModel m = random_test_model(26, 2, 6);
  {
    std::atomic<bool> thrown{false};  // only the first report fails
    Search s(*m.dm, settings(Mode::topk, 3, 4), [&thrown](const E&, const uint64_t*, double) {
      // exchange() lets exactly one report throw while the others return normally, so the
      // remaining workers must stop because the search halts them and not through failures of
      // their own.
      if (!thrown.exchange(true)) throw std::runtime_error("callback failed");
    });
    EXPECT_THROW(s.search(), std::runtime_error);
    EXPECT_LT(s.cpu_chunks(), 64u);
  }
  for (uint64_t nth : {1u, 3u}) {
    Search s(*m.dm, settings(Mode::topk, 3, 4));
    auto& fail_at = zelk::gpu_exec::thread_start_failure_at();
    // The start to refuse is given as a running count, hence the present count plus nth. With nth
    // = 1 the first new thread is refused, with nth = 3 one that comes after two successful
    // starts. The value goes back to 0 below so that later searches are not affected.
    fail_at = zelk::gpu_exec::thread_starts().load() + nth;
    EXPECT_THROW(s.search(), std::system_error);
    fail_at = 0;
    EXPECT_LT(s.cpu_chunks(), 64u);
  }
}

using zelk::ParamPair;
using zelk::exhaustive::parse_params;

TEST(Params, ModesAndValues) {
  // The rows pin down how keys combine. best_energy_sols selects its mode even with the value "0";
  // all_sols ignores "yes" but with "true" overrides topk_sols. Of two topk_sols the later wins, "
  // 9x" reads as 9, and -1 wraps to the largest uint64_t.
  struct Case {
    std::vector<ParamPair> pairs;
    Mode mode;
    uint64_t k;
  } cases[] = {
      {{}, Mode::best, 0},
      {{{"best_energy_sols", "0"}}, Mode::best_energy, 0},
      {{{"all_sols", "yes"}}, Mode::best, 0},
      {{{"all_sols", "true"}, {"topk_sols", "4"}}, Mode::topk, 0},
      {{{"topk_sols", "4"}}, Mode::topk, 4},
      {{{"topk_sols", "4"}, {"topk_sols", " 9x"}}, Mode::topk, 9},
      {{{"topk_sols", "-1"}}, Mode::topk, ~uint64_t{0}},
      {{{"best_energy_sols", ""}, {"all_sols", "1"}}, Mode::best_energy, 0},
  };
  for (auto& c : cases) {
    // parse_params gets a bare pointer without a length, so the null pair has to be in place to
    // mark the end of the list.
    c.pairs.push_back({nullptr, nullptr});
    const auto p = parse_params(c.pairs.data());
    EXPECT_EQ(int(p.mode), int(c.mode));
    EXPECT_EQ(p.k, c.k);
  }
  EXPECT_EQ(int(parse_params(nullptr).mode), int(Mode::best));
  const ParamPair flags[] = {{"verbose", "1"}, {"enable_default_callback", "true"}, {nullptr, nullptr}};
  const auto p = parse_params(flags);
  EXPECT_TRUE(p.verbose);
  EXPECT_TRUE(p.default_callback);
}

TEST(Params, TargetMustBeAWholeInteger) {
  for (const char* good : {"12", "-7", "+3", " 5 "}) {
    const ParamPair pairs[] = {{"target_energy", good}, {nullptr, nullptr}};
    EXPECT_TRUE(parse_params(pairs).target.has_value()) << good;
  }
  for (const char* bad : {"12abc", "-", "abc", ""}) {
    const ParamPair pairs[] = {{"target_energy", bad}, {nullptr, nullptr}};
    EXPECT_THROW(parse_params(pairs), std::invalid_argument) << bad;
  }
  // Thirty digits do not fit 64 bits, so the parser must keep the target at full width. Whether it
  // fits the energy type is decided later, in Engine::search.
  const ParamPair big[] = {{"target_energy", "123456789012345678901234567890"}, {nullptr, nullptr}};
  EXPECT_EQ(parse_params(big).target->str(), "123456789012345678901234567890");
}

TEST(Params, TopkWithoutANumberRaisesTheConversionErrors) {
  const ParamPair none[] = {{"topk_sols", "x"}, {nullptr, nullptr}};
  EXPECT_THROW(parse_params(none), std::invalid_argument);
  // This value would fit 64 bits, so the out_of_range shows that the number passes through a
  // narrower type before it becomes k.
  const ParamPair huge[] = {{"topk_sols", "99999999999"}, {nullptr, nullptr}};
  EXPECT_THROW(parse_params(huge), std::out_of_range);
}

TEST(ParamsDeathTest, UnknownKeyEndsTheProcess) {
  const ParamPair pairs[] = {{"time_limit", "1"}, {nullptr, nullptr}};
  EXPECT_DEATH(parse_params(pairs), "zelk: ExhaustiveSolver: unknown parameter 'time_limit'");
}

TEST(Feasibility, TooManyVariablesAndListsBeyondMemoryAreRefused) {
  using zelk::exhaustive::check_feasible;
  zelk::exhaustive::SearchParams best, all, top;
  all.mode = Mode::topk;
  top.mode = Mode::topk;
  top.k = 1000;
  const uint64_t gib = uint64_t{1} << 30;
  // The last argument is the memory in bytes. The best mode is bound by the variable limit of 62
  // alone, while keeping everything takes 2^n entries, and 2^40 of them cannot fit 2^30 bytes even
  // at one byte each.
  EXPECT_NO_THROW(check_feasible<E>(62, best, gib));
  EXPECT_THROW(check_feasible<E>(63, best, gib), std::invalid_argument);
  EXPECT_NO_THROW(check_feasible<E>(20, all, gib));
  EXPECT_THROW(check_feasible<E>(40, all, gib), std::invalid_argument);
  EXPECT_NO_THROW(check_feasible<E>(60, top, gib));  // k bounds the list
}

TEST(Feasibility, TargetOutsideTheEnergyRangeIsRefused) {
  const TestModel m = random_test_model(5, 2, 2);
  zelk::exhaustive::Engine<C, E> engine(m.flat.n, m.flat.slots(), &m.flat.constant, m.flat.counts.data(),
                                        m.flat.lit_ptrs.data(), m.flat.coeff_ptrs.data());
  zelk::exhaustive::SearchParams p;
  // The shift is done on a cpp_int because 1 << 70 would overflow a built-in integer. The result
  // lies outside int64_t, the energy type here, whereas -3 fits.
  p.target = boost::multiprecision::cpp_int(1) << 70;
  EXPECT_THROW(engine.search(p, {}, 1), std::invalid_argument);
  p.target = -3;
  EXPECT_NO_THROW(engine.search(p, {}, 1));
}

}  // namespace
}  // namespace exhaustive_test
