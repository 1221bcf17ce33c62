// Searches checked by invariants: the returned energy is the model's energy
// of the returned bits, the list holds distinct solutions in energy order and
// contains the best, a target stops early; each worker kind alone; failures.
#include <atomic>
#include <chrono>
#include <system_error>

#include "molvy_test_util.hpp"

namespace {

using namespace molvy_test;
using Params = std::vector<std::pair<std::string, std::string>>;

template <class C, class E>
void expect_invariants(const Solver<C, E>& s, const Outcome& o) {
  EXPECT_EQ(o.energy, s.energy_of(o.bits));
  EXPECT_GE(o.tts, 0);
  ASSERT_FALSE(o.list.empty());
  // The list starts with the best energy. Two optima of one energy found by
  // racing workers may stand in either order, so its front need not hold the
  // bits returned as the best.
  EXPECT_EQ(cpp_int(o.list.front().energy), o.energy) << "the list starts with the best";
  std::set<Bits> distinct;
  for (std::size_t i = 0; i < o.list.size(); ++i) {
    EXPECT_EQ(cpp_int(o.list[i].energy), s.energy_of(o.list[i].bits));
    if (i > 0) {
      EXPECT_LE(o.list[i - 1].energy, o.list[i].energy);
    }
    EXPECT_TRUE(distinct.insert(o.list[i].bits).second) << "duplicate entry " << i;
  }
}

// Each worker kind alone, selected through the thread-split parameters.
const std::pair<const char*, Params> kKinds[] = {
    {"move", {{"sa_threads", "0"}}},
    {"descent", {{"sa_threads", "2"}, {"metro_threads", "0"}}},
    {"metropolis", {{"sa_threads", "2"}, {"metro_threads", "2"}}},
    {"iba", {{"iba_threads", "2"}}},
    {"portfolio", {}},
};

template <class C, class E>
void each_kind_reaches_the_optimum(uint32_t degree, unsigned seed) {
  Solver<C, E> s(zelk_test::random_model<C, E>(14, degree, 60, true, seed));
  const cpp_int optimum = brute_force_min(s.m);
  for (const auto& [kind, split] : kKinds) {
    Params p = split;
    p.insert(p.end(), {{"thread_count", "2"}, {"time_limit", "5"}, {"topk_sols", "6"}, {"iba_hubo", "1"},
                       {"target_energy", optimum.str()}, {"base_time", "0.01"}});
    const Outcome o = s.search(p);
    EXPECT_EQ(o.energy, optimum) << kind;
    expect_invariants(s, o);
  }
}

TEST(MolvySearch, EachWorkerKindReachesTheOptimum) {
  each_kind_reaches_the_optimum<int64_t, int64_t>(2, 21);
  each_kind_reaches_the_optimum<cpp_int, cpp_int>(3, 22);
}

TEST(MolvySearch, TimeLimitedPortfolioKeepsTheInvariants) {
  Solver<int64_t, int64_t> s(zelk_test::random_model<int64_t, int64_t>(200, 3, 900, true, 5));
  for (const char* list : {"topk_sols", "best_energy_sols"}) {
    const Outcome o = s.search({{"time_limit", "0.3"}, {list, "10"}, {"thread_count", "4"}, {"iba_hubo", "1"}});
    expect_invariants(s, o);
    if (std::string(list) == "best_energy_sols") {
      for (const auto& e : o.list) EXPECT_EQ(cpp_int(e.energy), o.energy);
    }
  }
}

TEST(MolvySearch, TargetAtOrAboveTheStartEndsAtOnce) {
  Solver<int64_t, int64_t> s(zelk_test::random_model<int64_t, int64_t>(30, 2, 80, true, 9));
  const int64_t start = s.s->model.energy_all_zero_;
  const auto t0 = std::chrono::steady_clock::now();
  const Outcome o = s.search({{"time_limit", "30"}, {"target_energy", std::to_string(start)}});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(o.energy, start);
  EXPECT_EQ(o.bits, Bits{0});
  EXPECT_EQ(o.tts, 0);
  EXPECT_TRUE(o.list.empty());
}

TEST(MolvySearch, ModelWithoutVariablesReturnsItsConstant) {
  zelk_test::FlatModel<int64_t, int64_t> m;
  m.constant = -4;
  m.seal();
  Solver<int64_t, int64_t> s(m);
  const Outcome o = s.search({{"time_limit", "30"}, {"topk_sols", "3"}});
  EXPECT_EQ(o.energy, -4);
  EXPECT_TRUE(o.bits.empty());
  ASSERT_EQ(o.list.size(), 1u);
  EXPECT_EQ(o.list[0].energy, -4);
}

TEST(MolvySearch, HintParameterStartsTheFirstMoveWorker) {
  // One move worker and an optimum that a target makes the first state kept.
  Solver<int64_t, int64_t> s(zelk_test::random_model<int64_t, int64_t>(12, 2, 50, true, 13));
  const cpp_int optimum = brute_force_min(s.m);
  Bits best;
  for (uint64_t x = 0; x < 4096; ++x) {
    if (s.energy_of(Bits{x}) == optimum) best = Bits{x};
  }
  std::string text;
  for (uint32_t v = 0; v < 12; ++v) text += (best[0] >> v) & 1 ? '1' : '0';
  const Outcome o = s.search({{"hint", text}, {"thread_count", "1"}, {"sa_threads", "0"},
                              {"target_energy", optimum.str()}, {"time_limit", "5"}});
  EXPECT_EQ(o.energy, optimum);
  EXPECT_FALSE(s.s->hint().pending()) << "the hint is taken once";
  EXPECT_THROW(s.search({{"hint", "101"}}), std::invalid_argument);
}

TEST(MolvySearch, ThreadThatCannotStartStopsTheSliceAndRethrows) {
  Solver<int64_t, int64_t> s(zelk_test::random_model<int64_t, int64_t>(50, 2, 200, true, 17));
  std::atomic<int> started{0};
  s.s->start_thread = [&](std::function<void()> body) {
    if (++started == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(s.search({{"time_limit", "30"}, {"thread_count", "4"}, {"base_time", "0"}}), std::system_error);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "the started workers were stopped";
  s.s->start_thread = [](std::function<void()> body) { return std::thread(std::move(body)); };
  expect_invariants(s, s.search({{"time_limit", "0.1"}, {"topk_sols", "2"}}));
}

std::vector<cpp_int> g_reported;
std::mutex g_reported_mutex;
double record_report(const void*, const void* energy, const uint64_t*, unsigned long event, double) {
  std::lock_guard<std::mutex> lock(g_reported_mutex);
  EXPECT_EQ(event, 1u);
  g_reported.push_back(zelk::from_abi_bigint(static_cast<const zelk::abi_bigint*>(energy)));
  return 0;
}

TEST(MolvySearch, ReportsOnlyImproveAndPrintingRestoresTheStream) {
  Solver<int64_t, int64_t> s(zelk_test::random_model<int64_t, int64_t>(300, 2, 1500, true, 19));
  zelk::molvy::molvy_callback_slot().store(&record_report);
  g_reported.clear();
  std::cout << std::hex << std::setfill('*') << std::setprecision(9);
  const auto flags = std::cout.flags();
  testing::internal::CaptureStdout();
  const Outcome o = s.search({{"time_limit", "0.3"}, {"thread_count", "8"}, {"enable_default_callback", "1"}});
  const std::string printed = testing::internal::GetCapturedStdout();
  zelk::molvy::molvy_callback_slot().store(nullptr);
  EXPECT_EQ(std::cout.flags(), flags);
  EXPECT_EQ(std::cout.fill(), '*');
  EXPECT_EQ(std::cout.precision(), 9);
  std::cout << std::dec << std::setfill(' ') << std::setprecision(6);
  ASSERT_FALSE(g_reported.empty());
  for (std::size_t i = 1; i < g_reported.size(); ++i) EXPECT_LT(g_reported[i], g_reported[i - 1]);
  EXPECT_EQ(g_reported.back(), o.energy) << "the last report is the result";
  const std::string last_line = "s Energy = " + o.energy.str() + "\n";
  EXPECT_EQ(printed.substr(printed.size() - last_line.size()), last_line);
  EXPECT_EQ(printed.rfind("TTS = ", 0), 0u);
  EXPECT_NE(printed.find('.'), std::string::npos);
}

TEST(MolvySearch, IbaGateLines) {
  setenv("ZELK_IBA_DEBUG", "1", 1);
  zelk_test::FlatModel<int64_t, int64_t> linear;
  linear.n = 3;
  linear.add_term({0}, -1);
  linear.add_term({1}, 2);
  linear.seal();
  Solver<int64_t, int64_t> a(linear);
  testing::internal::CaptureStderr();
  a.search({{"time_limit", "0.05"}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[IBA_DEBUG] MOLVY: skipped (not structurally IBA-capable)\n");
  Solver<int64_t, int64_t> b(zelk_test::random_model<int64_t, int64_t>(20, 2, 60, false, 3));
  testing::internal::CaptureStderr();
  b.search({{"time_limit", "0.05"}, {"iba_steps", "1000000000"}});
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[IBA_DEBUG] MOLVY: skipped by COST GATE.", 0), 0u);
  EXPECT_FALSE(b.s->iba_enabled);
  testing::internal::CaptureStderr();
  b.search({{"time_limit", "0.05"}});
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("[IBA_DEBUG] MOLVY: IBA ENABLED.", 0), 0u);
  unsetenv("ZELK_IBA_DEBUG");
}

TEST(MolvySearch, IsingFieldsOfTwoVariables) {
  zelk_test::FlatModel<int64_t, int64_t> m;
  m.n = 2;
  m.add_term({0}, 3);
  m.add_term({1}, -5);
  m.add_term({0, 1}, 8);
  m.seal();
  Solver<int64_t, int64_t> s(m);
  ASSERT_TRUE(s.s->iba_capable);
  EXPECT_EQ(s.s->ising_h, (std::vector<double>{-0.5 * 3 - 0.25 * 8, 0.5 * 5 - 0.25 * 8}));
  EXPECT_DOUBLE_EQ(s.s->iba_c0_base, 0.5 / (2.0 * std::sqrt(2.0)));
  EXPECT_EQ(s.s->iba_ops_per_step, 4);
}

TEST(MolvySearch, CalibrationWithoutUsableDeltasUsesTheDefaults) {
  zelk_test::FlatModel<int64_t, int64_t> m;
  m.n = 3;
  m.seal();
  Solver<int64_t, int64_t> s(m);
  prepare_run_state(*s.s);
  s.s->calibrate_metro_();
  EXPECT_NEAR(s.s->metro_beta_min, -std::log(0.8), 1e-12);
  EXPECT_NEAR(s.s->metro_beta_max, -std::log(0.001), 1e-12);
}

// The model's delta scale behind the Metropolis range is sampled once per
// solver: later searches derive the same range from it (each once sampled
// anew at a random assignment), with their own acceptance probabilities.
TEST(MolvySearch, TheMetropolisRangeIsSampledOncePerSolver) {
  Solver<int64_t, int64_t> s(zelk_test::random_model<int64_t, int64_t>(3000, 2, 12000, false, 31, 1000));
  const std::vector<std::pair<std::string, std::string>> metro = {
      {"time_limit", "0.02"}, {"thread_count", "1"}, {"metro_threads", "1"}};
  s.search(metro);
  const double lo = s.s->metro_beta_min, hi = s.s->metro_beta_max;
  ASSERT_GT(lo, 0.0);
  ASSERT_GT(hi, lo);
  for (int again = 0; again < 3; ++again) {
    s.search(metro);
    EXPECT_EQ(s.s->metro_beta_min, lo);
    EXPECT_EQ(s.s->metro_beta_max, hi);
  }
  auto halves = metro;
  halves.push_back({"metro_prob_init", "0.5"});
  s.search(halves);
  EXPECT_NEAR(s.s->metro_beta_min, lo * std::log(0.5) / std::log(0.8), 1e-12 * lo);
  EXPECT_EQ(s.s->metro_beta_max, hi);
}

}  // namespace

namespace {

using namespace molvy_test;

// An exception on a worker thread (here from the progress callback) stops
// the slice's other workers and reaches the caller's thread; the solver
// searches again afterwards.
TEST(MolvySearch, WorkerExceptionReachesTheCaller) {
  Solver<int64_t, int64_t> s(zelk_test::random_model<int64_t, int64_t>(200, 2, 800, true, 23));
  zelk::molvy::molvy_callback_slot().store(
      +[](const void*, const void*, const uint64_t*, unsigned long, double) -> double {
        throw std::runtime_error("callback failed");
      });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(s.search({{"time_limit", "30"}, {"thread_count", "4"}}), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  zelk::molvy::molvy_callback_slot().store(nullptr);
  expect_invariants(s, s.search({{"time_limit", "0.1"}, {"topk_sols", "2"}}));
}

// A search entered while the same solver is searching (from its progress
// callback) is refused; the running search goes on undisturbed.
Solver<int64_t, int64_t>* g_reentered = nullptr;
std::string g_refusal;
TEST(MolvySearch, SearchEnteredFromItsOwnCallbackIsRefused) {
  Solver<int64_t, int64_t> s(zelk_test::random_model<int64_t, int64_t>(60, 2, 200, true, 29));
  g_reentered = &s;
  g_refusal.clear();
  zelk::molvy::molvy_callback_slot().store(
      +[](const void*, const void*, const uint64_t*, unsigned long, double) -> double {
        if (!g_refusal.empty()) return 0;
        try {
          g_reentered->search({{"time_limit", "0.1"}});
          g_refusal = "accepted";
        } catch (const std::invalid_argument& e) {
          g_refusal = e.what();
        }
        return 0;
      });
  const Outcome o = s.search({{"time_limit", "0.3"}, {"thread_count", "2"}, {"topk_sols", "3"}});
  zelk::molvy::molvy_callback_slot().store(nullptr);
  EXPECT_EQ(g_refusal.rfind("zelk: ", 0), 0u) << g_refusal;
  expect_invariants(s, o);
}

// When the all-zero start is the optimum, both list kinds hold it.
TEST(MolvySearch, AllZeroOptimumEntersTheLists) {
  zelk_test::FlatModel<int64_t, int64_t> m;
  m.n = 6;
  for (uint32_t v = 0; v < 6; ++v) m.add_term({v}, 1);
  m.seal();
  Solver<int64_t, int64_t> s(m);
  for (const char* list : {"topk_sols", "best_energy_sols"}) {
    const Outcome o = s.search({{"time_limit", "0.2"}, {list, "3"}, {"thread_count", "2"}});
    EXPECT_EQ(o.energy, 0) << list;
    ASSERT_FALSE(o.list.empty()) << list;
    EXPECT_EQ(o.list.front().energy, 0) << list;
    EXPECT_EQ(o.list.front().bits, Bits{0}) << list;
    expect_invariants(s, o);
  }
}

// One coefficient near the top of the width beside many small ones: the
// worst-case delta range is far too wide for key buckets (its storage
// estimate once wrapped around and passed the budget, and the search failed
// to allocate its rows); the search runs and reaches the minimum.
template <class C, class E>
void wide_range_reaches_the_minimum(uint32_t n, int shift) {
  zelk_test::FlatModel<C, E> m;
  m.n = n;
  m.add_term({0}, C(1) << shift);
  for (uint32_t v = 1; v < n; ++v) m.add_term({v}, C(-1));
  m.seal();
  Solver<C, E> s(m);
  const std::string minimum = std::to_string(1 - int64_t(n));
  const Outcome o = s.search({{"time_limit", "10"}, {"thread_count", "2"}, {"target_energy", minimum}});
  EXPECT_EQ(o.energy, cpp_int(minimum)) << n << " variables, 2^" << shift;
}

TEST(MolvySearch, WideCoefficientRangeReachesTheMinimum) {
  wide_range_reaches_the_minimum<int64_t, int64_t>(330, 60);
  wide_range_reaches_the_minimum<int64_t, int64_t>(850, 59);
  wide_range_reaches_the_minimum<__int128, __int128>(850, 59);
}

}  // namespace

namespace {

using namespace molvy_test;

// A thread that cannot start while the started workers test the slice
// deadline (slices of non-zero length): they are halted and joined without
// the deadline being written under them (a race a thread sanitizer sees).
TEST(MolvySearch, ThreadThatCannotStartHaltsWorkersThatReadTheDeadline) {
  Solver<int64_t, int64_t> s(zelk_test::random_model<int64_t, int64_t>(50, 2, 200, true, 31));
  std::atomic<int> started{0};
  s.s->start_thread = [&](std::function<void()> body) {
    if (++started == 3) {
      // The started workers are well into their slice when the failure comes.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  };
  EXPECT_THROW(s.search({{"time_limit", "30"}, {"thread_count", "4"}, {"base_time", "20"}}), std::system_error);
  s.s->start_thread = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

}  // namespace
