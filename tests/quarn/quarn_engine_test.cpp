// The CPU engine through its own objects: searches checked by invariants, the
// three energy widths of the arbitrary-precision build, the schedule and
// thread split, the delta heaps and tabu list, the trackers, and the failure
// paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <iostream>
#include <mutex>
#include <sstream>
#include <set>
#include <stdexcept>

#include "random_model.hpp"
#include "zelk_quarn_cpu.hpp"

extern "C" uint64_t zelk_hash(size_t word_count, const uint64_t* words);

namespace {

using boost::multiprecision::cpp_int;
using zelk::plugin::EnergyWidth;
using zelk::quarn::CpuSolver;
using Flat = zelk_test::FlatModel<cpp_int, cpp_int>;

std::unique_ptr<CpuSolver> solver_for(const Flat& f, std::optional<EnergyWidth> width = std::nullopt,
                                      const void* ctx = nullptr) {
  return zelk::quarn::make_cpu_solver(ctx, f.n, f.slots(), &f.constant, f.counts.data(), f.lit_ptrs.data(),
                                      reinterpret_cast<const void* const*>(f.coeff_ptrs.data()), width);
}

struct Outcome {
  cpp_int energy;
  std::vector<uint64_t> bits;
  double tts;
  std::vector<std::pair<std::string, std::string>> info;
  std::vector<cpp_int> list;
};

Outcome run(CpuSolver& s, uint32_t n, std::vector<std::pair<const char*, const char*>> kv,
            const uint64_t* hint = nullptr) {
  std::vector<zelk::ParamPair> pairs;
  for (auto& [k, v] : kv) pairs.push_back({k, v});
  pairs.push_back({nullptr, nullptr});
  Outcome o;
  o.bits.assign((n + 63) / 64 + 1, 0);
  zelk::QuarnSolOut out{};
  out.bits = o.bits.data();
  auto* list = s.search(&out, n, pairs.data(), hint);
  o.energy = zelk::from_abi_bigint(&out.energy);
  std::free(out.energy.limbs);
  o.tts = out.tts;
  for (zelk::KeyValue* e = out.info; e && e->key; ++e) o.info.emplace_back(e->key, e->value);
  zelk::plugin::free_info_list(out.info);
  if (list) {
    for (std::size_t i = 0; i < list->count(); ++i) {
      zelk::QuarnSolOut entry{};
      std::vector<uint64_t> b((n + 63) / 64 + 1);
      entry.bits = b.data();
      list->get(i, &entry, n);
      o.list.push_back(zelk::from_abi_bigint(&entry.energy));
      std::free(entry.energy.limbs);
    }
    zelk::QuarnSolOut past{};
    EXPECT_THROW(list->get(list->count(), &past, n), std::out_of_range);
    delete list;
  }
  return o;
}

cpp_int brute_min(const Flat& f) {
  cpp_int best = 0;
  for (uint64_t x = 0; x < (uint64_t(1) << f.n); ++x) {
    const cpp_int e = f.energy({x});
    if (x == 0 || e < best) best = e;
  }
  return best;
}

std::string info(const Outcome& o, const std::string& key) {
  for (const auto& kv : o.info) {
    if (kv.first == key) return kv.second;
  }
  return "(missing)";
}

// The 64-bit, 128-bit and cpp_int engines find the same optimum of the same
// models (higher degrees and negated literals included), and each returned
// energy is the model's energy of the returned bits.
TEST(QuarnEngine, ThreeWidthsReturnIdenticalEnergies) {
  for (unsigned seed = 0; seed < 4; ++seed) {
    const Flat f = zelk_test::random_model<cpp_int, cpp_int>(12, 4, 40, true, 50 + seed);
    const cpp_int optimum = brute_min(f);
    for (EnergyWidth w : {EnergyWidth::bits64, EnergyWidth::bits128, EnergyWidth::arbitrary}) {
      auto s = solver_for(f, w);
      const Outcome o = run(*s, f.n, {{"time_limit", "0.3"}, {"cpu_thread_count", "4"}, {"topk_sols", "3"},
                                      {"iba_hubo", "1"}});
      EXPECT_EQ(o.energy, optimum) << "seed " << seed << " width " << int(w);
      EXPECT_EQ(o.energy, f.energy(std::vector<uint64_t>(o.bits.begin(), o.bits.begin() + 1)));
      // The list holds what the local-search workers found, in ascending order.
      for (std::size_t i = 0; i < o.list.size(); ++i) EXPECT_GE(o.list[i], i ? o.list[i - 1] : optimum);
    }
  }
}

TEST(QuarnEngine, WidthFollowsTheEnergyBound) {
  Flat f;
  f.n = 2;
  f.add_term({0}, cpp_int(1) << 61);
  f.add_term({0, 1}, -(cpp_int(1) << 61));
  f.seal();
  EXPECT_EQ(solver_for(f)->energy_bits(), 64);
  f.coeffs[1][0] = -(cpp_int(1) << 100);
  f.seal();
  auto s128 = solver_for(f);
  EXPECT_EQ(s128->energy_bits(), 128);
  EXPECT_EQ(run(*s128, 2, {{"time_limit", "0.2"}}).energy, (cpp_int(1) << 61) - (cpp_int(1) << 100));
  f.coeffs[1][0] = -(cpp_int(1) << 130);
  f.seal();
  auto big = solver_for(f);
  EXPECT_EQ(big->energy_bits(), 0);
  EXPECT_EQ(run(*big, 2, {{"time_limit", "0.2"}}).energy, (cpp_int(1) << 61) - (cpp_int(1) << 130));
  // A target beyond the 64-bit range still stops the narrowed search at once.
  f.coeffs[1][0] = -(cpp_int(1) << 61);
  f.seal();
  auto s64 = solver_for(f);
  const auto start = std::chrono::steady_clock::now();
  run(*s64, 2, {{"time_limit", "20"}, {"target_energy", "99999999999999999999999"}});
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}

TEST(QuarnEngine, InformationList) {
  Flat f;
  f.n = 3;
  f.add_term({0, 1}, 1);
  f.add_term({1, 2}, 1);
  f.add_term({0, 1, 2}, -1);
  f.seal();
  auto s = solver_for(f);
  const Outcome o = run(*s, 3, {{"time_limit", "0.1"}, {"cpu_thread_count", "2"}, {"sa_threads", "0"}});
  EXPECT_EQ(info(o, "term_count"), "6");
  EXPECT_EQ(info(o, "mode"), "CPU");
  EXPECT_EQ(info(o, "var_count"), "3");
  EXPECT_NE(info(o, "flip_count"), "0");
  EXPECT_NE(info(o, "version"), "(missing)");
}

// An exception on a worker thread (here from the progress callback) stops the
// search and reaches the caller's thread.
TEST(QuarnEngine, WorkerExceptionReachesTheCaller) {
  const Flat f = zelk_test::random_model<cpp_int, cpp_int>(200, 2, 800, false, 3);
  static int ctx = 0;
  zelk::quarn::quarn_callback_slot().store(
      +[](const void*, const void*, const uint64_t*, unsigned long event, double) -> double {
        if (event == 1) throw std::runtime_error("callback failed");
        return 0;
      });
  auto s = solver_for(f, std::nullopt, &ctx);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(run(*s, f.n, {{"time_limit", "20"}, {"cpu_thread_count", "4"}}), std::runtime_error);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  zelk::quarn::quarn_callback_slot().store(nullptr);
}

// A 12-variable model whose minimum, -16 x scale, every search finds within
// its first few flips and never betters.
Flat early_minimum_model(const cpp_int& scale) {
  Flat f;
  f.n = 12;
  for (uint32_t v = 0; v < 8; ++v) f.add_term({v}, -2 * scale);
  for (uint32_t v = 8; v < 12; ++v) f.add_term({v}, 3 * scale);
  f.add_term({0, 8}, scale);
  f.add_term({9, 10}, -scale);
  f.seal();
  return f;
}

// What the progress callback heard; it sets `stop` once it hears `stop_at`.
struct Heard {
  std::mutex mutex;
  std::vector<cpp_int> bests;
  uint8_t* stop = nullptr;
  cpp_int stop_at;
};
Heard g_heard;

double record_best(const void*, const void* energy, const uint64_t*, unsigned long event, double) {
  if (event != 1) return 0;
  const cpp_int e = zelk::from_abi_bigint(static_cast<const zelk::abi_bigint*>(energy));
  std::lock_guard<std::mutex> lock(g_heard.mutex);
  g_heard.bests.push_back(e);
  if (g_heard.stop && e == g_heard.stop_at) __atomic_store_n(g_heard.stop, uint8_t(1), __ATOMIC_RELAXED);
  return 0;
}

// Every best a search keeps reaches the callback and the progress line, also
// one found within the first flips of a worker and never bettered (single
// walker on one thread; IBA, move and Metropolis workers on four), on each
// energy width at a coefficient scale near its limit; a callback that stops
// the search there ends it.
TEST(QuarnEngine, EarlyBestReachesTheCallback) {
  struct Row {
    EnergyWidth width;
    cpp_int scale;
  };
  static int ctx = 0;
  zelk::quarn::quarn_callback_slot().store(&record_best);
  for (const Row& r : {Row{EnergyWidth::bits64, cpp_int(1) << 57}, Row{EnergyWidth::bits128, cpp_int(1) << 121},
                       Row{EnergyWidth::arbitrary, cpp_int(1) << 200}}) {
    const Flat f = early_minimum_model(r.scale);
    const cpp_int minimum = -16 * r.scale;
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string("width ") + std::to_string(int(r.width)) + ", threads " + threads);
      g_heard.bests.clear();
      auto s = solver_for(f, r.width, &ctx);
      std::ostringstream captured;
      std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
      const Outcome o =
          run(*s, f.n, {{"time_limit", "0.3"}, {"cpu_thread_count", threads}, {"enable_default_callback", "1"}});
      std::cout.rdbuf(old);
      EXPECT_EQ(o.energy, minimum);
      ASSERT_FALSE(g_heard.bests.empty());
      EXPECT_EQ(g_heard.bests.back(), minimum);
      EXPECT_TRUE(std::is_sorted(g_heard.bests.rbegin(), g_heard.bests.rend()));
      EXPECT_NE(captured.str().find("s Energy = " + minimum.str() + "\n"), std::string::npos) << captured.str();
    }
  }
  const Flat f = early_minimum_model(1);
  auto s = solver_for(f, std::nullopt, &ctx);
  uint8_t stop = 0;
  s->set_external_stop(&stop);
  g_heard.bests.clear();
  g_heard.stop = &stop;
  g_heard.stop_at = -16;
  const auto start = std::chrono::steady_clock::now();
  const Outcome o = run(*s, f.n, {{"time_limit", "20"}, {"cpu_thread_count", "4"}});
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  EXPECT_EQ(o.energy, -16);
  g_heard.stop = nullptr;
  zelk::quarn::quarn_callback_slot().store(nullptr);
}

// The progress line leaves the standard output stream's format as it was.
TEST(QuarnEngine, ProgressLineKeepsStreamFlags) {
  const Flat f = zelk_test::random_model<cpp_int, cpp_int>(600, 2, 3000, false, 8);
  auto s = solver_for(f);
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  std::cout << std::hex;
  const auto flags = std::cout.flags();
  const char fill = std::cout.fill();
  run(*s, f.n, {{"time_limit", "0.5"}, {"enable_default_callback", "1"}, {"cpu_thread_count", "2"}});
  EXPECT_EQ(std::cout.flags(), flags);
  EXPECT_EQ(std::cout.fill(), fill);
  std::cout << std::dec;
  std::cout.rdbuf(old);
  EXPECT_EQ(captured.str().rfind("TTS = ", 0), 0u) << captured.str();
  EXPECT_NE(captured.str().find("s Energy = "), std::string::npos);
}

TEST(QuarnEngine, HashNeedsNoSearch) {
  EXPECT_EQ(zelk_hash(0, nullptr), 0x2D06800538D394C2ull);
  const uint64_t a[2] = {1, 2}, b[2] = {1, 3};
  EXPECT_EQ(zelk_hash(2, a), zelk_hash(2, a));
  EXPECT_NE(zelk_hash(2, a), zelk_hash(2, b));
}

// ---- schedule and split ------------------------------------------------------

using Engine = zelk::quarn::PowerSolverImpl<int64_t, int64_t>;

TEST(QuarnSchedule, SliceLengthsRunAsSawTooth) {
  const double expected[] = {0.1, 0.1, 0.2, 0.1, 0.2, 0.4, 0.1, 0.2, 0.4, 0.8};
  for (uint64_t k = 0; k < 10; ++k) EXPECT_DOUBLE_EQ(Engine::slice_length(0.1, k), expected[k]) << k;
}

TEST(QuarnSchedule, ThreadSplit) {
  const auto f = zelk_test::random_model<int64_t, int64_t>(10, 1, 5, false, 1);
  Engine e(nullptr, f.n, f.slots(), &f.constant, f.counts.data(), f.lit_ptrs.data(), f.coeff_ptrs.data());
  const auto o = zelk::quarn::Options::defaults(10);
  struct Row {
    uint32_t t, move, anneal, metro;
    bool interleaved;
  };
  unsetenv("ZELK_POWER_METRO");
  for (const Row& r : {Row{1, 1, 0, 0, true}, Row{2, 1, 0, 1, false}, Row{3, 1, 1, 1, false}, Row{8, 4, 2, 2, false}}) {
    const auto s = e.thread_split(r.t, o);
    EXPECT_EQ(s.move, r.move) << r.t;
    EXPECT_EQ(s.anneal, r.anneal) << r.t;
    EXPECT_EQ(s.metro, r.metro) << r.t;
    EXPECT_EQ(s.interleaved, r.interleaved) << r.t;
  }
  setenv("ZELK_POWER_METRO", "0", 1);
  EXPECT_TRUE(e.thread_split(8, o).interleaved);
  setenv("ZELK_POWER_METRO", "-1", 1);
  EXPECT_EQ(e.thread_split(8, o).metro, 4u);
  unsetenv("ZELK_POWER_METRO");
  auto sa = o;
  sa.sa_threads = 100;
  EXPECT_EQ(e.thread_split(8, sa).move, 0u);
}

// ---- flip-delta state, heaps, tabu -----------------------------------------------

using State = zelk::quarn::FlatSolDelta<int64_t, int64_t>;

struct StateFixture {
  zelk_test::FlatModel<int64_t, int64_t> f;
  std::unique_ptr<zelk::BasicDeltaModel<int64_t, int64_t>> m;
  std::vector<int64_t> zero;
  double deadline = 1e300;
  zelk::quarn::FlatSolSettings<int64_t> settings;
  explicit StateFixture(zelk_test::FlatModel<int64_t, int64_t> model) : f(std::move(model)) {
    m = std::make_unique<zelk::BasicDeltaModel<int64_t, int64_t>>(f.n, f.slots(), &f.constant, f.counts.data(),
                                                                  f.lit_ptrs.data(), f.coeff_ptrs.data());
    for (uint32_t v = 0; v < f.n; ++v) zero.push_back(zelk::zero_delta_at(*m, v));
    settings.best = std::make_shared<zelk::quarn::BestSolTracker<int64_t>>(f.n, m->energy_all_zero_, 0.0);
    settings.slice_best = std::make_shared<zelk::quarn::BestSolTracker<int64_t>>(f.n, m->energy_all_zero_, 0.0);
    settings.slice_deadline = &deadline;
  }
};

TEST(FlatSolDelta, RandomFlipsKeepHeapsAndDeltasExact) {
  StateFixture fx(zelk_test::random_model<int64_t, int64_t>(60, 4, 240, true, 21, 2));
  State st(*fx.m, fx.settings, fx.zero);
  std::mt19937 rng(5);
  for (int step = 0; step < 400; ++step) {
    st.flip(rng() % 60);
    const std::vector<uint64_t> bits(st.bits(), st.bits() + 1);
    ASSERT_EQ(st.energy(), fx.f.energy(bits));
    int64_t least = 0;
    uint32_t least_var = 0;
    for (uint32_t v = 0; v < 60; ++v) {
      const int64_t d = fx.f.delta(bits, v);
      ASSERT_EQ(st.delta(v), d);
      ASSERT_EQ(st.neg_heap().contains(v), d < 0);
      ASSERT_EQ(st.pos_heap().contains(v), d > 0);
      if (d < least) {
        least = d;
        least_var = v;
      }
    }
    if (least < 0) {
      ASSERT_EQ(st.neg_heap().first(), least_var);  // smallest index on ties
    }
  }
  // Descent ends where no flip improves; moving to the complement flips each
  // variable once and ends there.
  st.greedy();
  EXPECT_TRUE(st.neg_heap().empty());
  EXPECT_EQ(st.greedy(), 0u);
  std::vector<uint64_t> target(1, ~st.bits()[0] & ((uint64_t(1) << 60) - 1));
  const uint64_t before = st.flip_count();
  st.move_to_bitarray(target.data());
  EXPECT_EQ(st.flip_count() - before, 60u);
  EXPECT_EQ(st.bits()[0], target[0]);
}

TEST(FlatSolDelta, TabuQueueOfRecentFlips) {
  StateFixture fx(zelk_test::random_model<int64_t, int64_t>(5, 2, 8, false, 2));
  State st(*fx.m, fx.settings, fx.zero);
  ASSERT_EQ(st.tabu_tenure(), 2u);
  st.flip(0), st.flip(1), st.flip(0);
  EXPECT_EQ(st.tabu_list(), (std::vector<uint32_t>{1, 0}));
  st.flip(2);
  EXPECT_EQ(st.tabu_list(), (std::vector<uint32_t>{0, 2}));
  EXPECT_FALSE(st.is_tabu(1));
}

// ---- trackers and pools -----------------------------------------------------------

TEST(Trackers, BestTopKAndNotifications) {
  zelk::quarn::BestSolTracker<int64_t> t(64, 100, 0.0);
  uint64_t bits = 0;
  EXPECT_FALSE(t.set_if_better(100, &bits));  // equal is not better, but enters the top-k
  EXPECT_EQ(t.topk().size(), 1u);
  std::vector<int64_t> notified;
  for (int64_t e = 11; e >= 1; --e) {
    bits = uint64_t(e);
    t.set_if_better(e, &bits, [&](int64_t energy, const uint64_t*, double) { notified.push_back(energy); });
  }
  const auto top = t.topk();
  ASSERT_EQ(top.size(), 10u);
  EXPECT_EQ(top.front().energy, 1);
  EXPECT_EQ(top.back().energy, 10);
  EXPECT_EQ(notified.size(), 11u);
  EXPECT_EQ(notified.back(), 1);
  bits = 1;
  t.try_insert_topk(1, &bits, 0.0);  // already there
  EXPECT_EQ(t.topk().size(), 10u);
}

// A best taken silently is delivered once, and only while nothing lower was
// notified since.
TEST(Trackers, HeldBackBestIsDeliveredOnce) {
  zelk::quarn::BestSolTracker<int64_t> t(64, 0, 0.0);
  std::vector<int64_t> heard;
  auto notify = [&](int64_t e, const uint64_t*, double) { heard.push_back(e); };
  uint64_t bits = 1;
  EXPECT_FALSE(t.notify_held(notify));  // nothing held back
  t.set_if_better(-3, &bits);
  bits = 2;
  t.set_if_better(-5, &bits);
  EXPECT_TRUE(t.holds_back());
  EXPECT_TRUE(t.notify_held(notify));
  EXPECT_FALSE(t.notify_held(notify));
  EXPECT_EQ(heard, (std::vector<int64_t>{-5}));
  bits = 3;
  t.set_if_better(-6, &bits);
  bits = 4;
  t.set_if_better(-7, &bits, notify);  // notified: the held -6 is past
  EXPECT_FALSE(t.notify_held(notify));
  EXPECT_EQ(heard, (std::vector<int64_t>{-5, -7}));
}

TEST(Trackers, ResultListAndSamplePool) {
  zelk::quarn::PowerBestSols<int64_t> best_only(~uint64_t(0), 1, 1);
  const uint64_t a = 1, b = 2, c = 3, d = 4;
  best_only.insert(5, &a, 0), best_only.insert(5, &b, 0), best_only.insert(4, &c, 0), best_only.insert(5, &d, 0);
  ASSERT_EQ(best_only.count(), 1u);
  EXPECT_EQ(best_only.at(0).energy, 4);

  zelk::quarn::PowerSAPool pool;
  for (uint64_t i = 0; i < 34; ++i) pool.insert(&i, 1);
  const uint64_t known = 5;
  pool.insert(&known, 1);  // known: ignored
  EXPECT_EQ(pool.size(), 32u);
  std::vector<uint64_t> sample;
  std::set<uint64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(pool.pick(sample));
    seen.insert(sample[0]);
  }
  EXPECT_FALSE(seen.count(0));  // overwritten by the 33rd sample
  EXPECT_FALSE(seen.count(1));  // and by the 34th
  EXPECT_TRUE(seen.count(2) && seen.count(32) && seen.count(33));
}

}  // namespace

namespace {

// One coefficient near the top of the width beside many small ones, on the
// 64- and 128-bit engines: the worst-case delta range is far too wide for
// key buckets (its storage estimate once wrapped around and passed the
// budget, and the search failed to allocate its rows); the search runs and
// reaches the minimum.
TEST(QuarnEngine, WideCoefficientRangeReachesTheMinimum) {
  for (const auto& [n, shift] : {std::pair{330u, 60}, {850u, 59}}) {
    Flat f;
    f.n = n;
    f.add_term({0}, cpp_int(1) << shift);
    for (uint32_t v = 1; v < n; ++v) f.add_term({v}, cpp_int(-1));
    f.seal();
    const std::string minimum = std::to_string(1 - int64_t(n));
    for (EnergyWidth w : {EnergyWidth::bits64, EnergyWidth::bits128}) {
      auto s = solver_for(f, w);
      const Outcome o =
          run(*s, n, {{"time_limit", "10"}, {"cpu_thread_count", "2"}, {"target_energy", minimum.c_str()}});
      EXPECT_EQ(o.energy, cpp_int(minimum)) << n << " variables, 2^" << shift << ", width " << int(w);
    }
  }
}

// The worker count stays within the model's variables and the machine's
// threads; the information list says how many ran and how many were asked.
TEST(QuarnEngine, ThreadCountCappedAtTheModelAndTheMachine) {
  Flat f;
  f.n = 2;
  f.add_term({0, 1}, -1);
  f.seal();
  auto s = solver_for(f);
  const auto start = std::chrono::steady_clock::now();
  const Outcome o = run(*s, 2, {{"time_limit", "0.3"}, {"cpu_thread_count", "1000000000"}});
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  EXPECT_EQ(o.energy, -1);
  EXPECT_EQ(info(o, "cpu_thread_count"), "2");
  EXPECT_EQ(info(o, "cpu_thread_count_asked"), "1000000000");
  const Flat wide = zelk_test::random_model<cpp_int, cpp_int>(100, 2, 300, false, 4);
  auto w = solver_for(wide);
  const Outcome ok = run(*w, wide.n, {{"time_limit", "0.1"}, {"cpu_thread_count", "1"}});
  EXPECT_EQ(info(ok, "cpu_thread_count"), "1");
  EXPECT_EQ(info(ok, "cpu_thread_count_asked"), "(missing)");
}

// With time limit 0 (no limit) a search still ends once the caller's stop
// byte is set, with a valid result.
TEST(QuarnEngine, NoTimeLimitEndsOnTheStopByte) {
  const Flat f = zelk_test::random_model<cpp_int, cpp_int>(300, 3, 1200, true, 6);
  auto s = solver_for(f);
  uint8_t stop = 0;
  s->set_external_stop(&stop);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    __atomic_store_n(&stop, uint8_t(1), __ATOMIC_RELAXED);
  });
  const auto start = std::chrono::steady_clock::now();
  const Outcome o = run(*s, f.n, {{"time_limit", "0"}, {"cpu_thread_count", "4"}, {"iba_hubo", "1"}});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stopper.join();
  EXPECT_LT(seconds, 20.0);
  EXPECT_EQ(o.energy, f.energy(std::vector<uint64_t>(o.bits.begin(), o.bits.begin() + (f.n + 63) / 64)));
}

// A search entered from the progress callback of the same solver's search is
// refused with a "zelk: " message; the running search is not disturbed.
CpuSolver* g_solver = nullptr;
std::string g_refusal;
TEST(QuarnEngine, SearchEnteredFromItsOwnCallbackIsRefused) {
  const Flat f = zelk_test::random_model<cpp_int, cpp_int>(40, 2, 120, false, 9);
  static int ctx = 0;
  auto s = solver_for(f, std::nullopt, &ctx);
  g_solver = s.get();
  g_refusal.clear();
  zelk::quarn::quarn_callback_slot().store(
      +[](const void*, const void*, const uint64_t*, unsigned long event, double) -> double {
        if (event != 0) return 0;
        try {
          const zelk::ParamPair pairs[] = {{"time_limit", "0.1"}, {nullptr, nullptr}};
          std::vector<uint64_t> bits(2);
          zelk::QuarnSolOut out{};
          out.bits = bits.data();
          delete g_solver->search(&out, 40, pairs, nullptr);
          g_refusal = "accepted";
        } catch (const std::invalid_argument& e) {
          g_refusal = e.what();
        }
        return 0;
      });
  const Outcome o = run(*s, f.n, {{"time_limit", "0.2"}, {"cpu_thread_count", "2"}});
  zelk::quarn::quarn_callback_slot().store(nullptr);
  EXPECT_EQ(g_refusal.rfind("zelk: ", 0), 0u) << g_refusal;
  EXPECT_EQ(o.energy, f.energy(std::vector<uint64_t>(o.bits.begin(), o.bits.begin() + 1)));
  // The next search of the solver is accepted.
  EXPECT_NO_THROW(run(*s, f.n, {{"time_limit", "0.05"}}));
}

}  // namespace
