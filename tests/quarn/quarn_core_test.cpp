// The CPU bulk-search plug-in driven through the core's C functions, as a
// client calls it: real quarn_cppint.so, no stand-in.
#include <atomic>
#include <mutex>
#include <thread>

#include "plugin_test_util.hpp"

namespace {

using namespace solver_test;

struct Events {
  std::mutex mutex;
  std::vector<std::pair<unsigned, long long>> seen;  // (event, energy)
  std::vector<long long> model_energies;             // the model's energy of each event's bits
  static double callback(void* user, zelk::SolImpl* sol, unsigned event) {
    auto* self = static_cast<Events*>(user);
    Sol owned(sol);
    const long long e = read_energy([&](zelk::abi_bigint* out) { zelk_sol_energy(sol, out); });
    const long long m = model_energy(zelk_sol_model(sol), zelk_sol_bits(sol));
    std::lock_guard<std::mutex> lock(self->mutex);
    self->seen.emplace_back(event, e);
    self->model_energies.push_back(m);
    return 0.0;
  }
};

Result search(zelk::QuarnSolverWrapper* w, std::vector<zelk::ParamPair> pairs, const uint64_t* hint = nullptr) {
  pairs.push_back({nullptr, nullptr});
  return Result(zelk_quarn_wrapper_search(w, pairs.data(), hint));
}

long long best_energy(const zelk::SolverResult* r) {
  return read_energy([&](zelk::abi_bigint* out) { zelk_molvy_result_energy(r, out); });
}

// A random quadratic model over n variables whose optimum is found quickly.
Model random_qubo(uint32_t n, unsigned seed) {
  std::vector<TermSpec> terms;
  uint32_t s = seed;
  auto next = [&] { return s = s * 1103515245u + 12345u, (s >> 8) % 1000; };
  for (uint32_t i = 0; i < n; ++i) {
    terms.push_back({static_cast<long long>(next() % 21) - 10, {i}});
    for (uint32_t j = i + 1; j < n; ++j) {
      if (next() % 3 == 0) terms.push_back({static_cast<long long>(next() % 21) - 10, {i, j}});
    }
  }
  return make_model(n, 7, terms);
}

TEST(QuarnCpu, SolvesSmallModelsToTheOptimumWithConsistentResults) {
  for (unsigned seed : {1u, 2u, 3u}) {
    Model m = random_qubo(14, seed);
    zelk::QuarnSolverWrapper* w = zelk_quarn_wrapper_create(m.get(), 0);
    Events events;
    zelk_quarn_wrapper_set_callback(w, &Events::callback, &events);
    Result r = search(w, {{"time_limit", "0.3"}, {"topk_sols", "5"}, {"cpu_thread_count", "4"}});
    const long long best = best_energy(r.get());
    EXPECT_EQ(best, brute_force_min(m.get()));
    EXPECT_EQ(best, model_energy(m.get(), zelk_molvy_result_bits(r.get())));
    // Top-k: ascending, each entry's energy is its bits' energy.
    const uint64_t k = zelk_molvy_result_topk_count(r.get());
    ASSERT_GE(k, 1u);
    EXPECT_LE(k, 5u);
    EXPECT_EQ(read_energy([&](zelk::abi_bigint* out) { zelk_molvy_result_topk_energy(r.get(), 0, out); }), best);
    long long last = best;
    for (uint64_t i = 0; i < k; ++i) {
      const long long e = read_energy([&](zelk::abi_bigint* out) { zelk_molvy_result_topk_energy(r.get(), i, out); });
      EXPECT_EQ(e, model_energy(m.get(), zelk_molvy_result_topk_bits(r.get(), i)));
      EXPECT_GE(e, last);
      last = e;
    }
    // Events: one start, then strictly decreasing bests, each the energy of its bits.
    ASSERT_FALSE(events.seen.empty());
    EXPECT_EQ(events.seen[0].first, 0u);
    for (std::size_t i = 0; i < events.seen.size(); ++i) {
      EXPECT_EQ(events.seen[i].second, events.model_energies[i]);
      if (i > 0) {
        EXPECT_EQ(events.seen[i].first, 1u);
        EXPECT_LT(events.seen[i].second, events.seen[i - 1].second);
      }
    }
    const Info info = info_of(r.get());
    EXPECT_EQ(value_of(info, "mode"), "CPU");
    EXPECT_EQ(value_of(info, "gpu_count"), "0");
    EXPECT_EQ(value_of(info, "var_count"), "14");
    zelk_quarn_wrapper_destroy(w);
  }
}

TEST(QuarnCpu, TargetStopsTheSearchEarly) {
  Model m = random_qubo(16, 9);
  zelk::QuarnSolverWrapper* w = zelk_quarn_wrapper_create(m.get(), 0);
  const std::string target = std::to_string(brute_force_min(m.get()) + 0);
  const auto start = std::chrono::steady_clock::now();
  Result r = search(w, {{"time_limit", "30"}, {"target_energy", target.c_str()}});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LE(best_energy(r.get()), std::stoll(target));
  EXPECT_LT(seconds, 20.0);
  zelk_quarn_wrapper_destroy(w);
}

// A stop requested before the search still runs it, without rounds: the
// all-zero assignment comes back at once.
TEST(QuarnCpu, StopRequestBeforeTheSearch) {
  Model m = random_qubo(20, 4);
  zelk::QuarnSolverWrapper* w = zelk_quarn_wrapper_create(m.get(), 0);
  // The wrapper clears the flag when a search starts; stop from the start event.
  struct Stopper {
    zelk::QuarnSolverWrapper* w;
    static double cb(void* user, zelk::SolImpl* sol, unsigned event) {
      Sol owned(sol);
      if (event == 0) zelk_quarn_wrapper_terminate(static_cast<Stopper*>(user)->w);
      return 0.0;
    }
  } stopper{w};
  zelk_quarn_wrapper_set_callback(w, &Stopper::cb, &stopper);
  Result r = search(w, {{"time_limit", "30"}});
  const uint64_t zeros[1] = {0};
  EXPECT_EQ(best_energy(r.get()), model_energy(m.get(), zeros));
  EXPECT_EQ(zelk_molvy_result_bits(r.get())[0], 0u);
  zelk_quarn_wrapper_destroy(w);
}

TEST(QuarnCpu, ModelsWithNoAndOneVariable) {
  {
    Model m = make_model(0, 42, {});
    zelk::QuarnSolverWrapper* w = zelk_quarn_wrapper_create(m.get(), 0);
    const auto start = std::chrono::steady_clock::now();
    Result r = search(w, {{"time_limit", "30"}});
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    EXPECT_EQ(best_energy(r.get()), 42);
    zelk_quarn_wrapper_destroy(w);
  }
  {
    Model m = make_model(1, 3, {{-5, {0}}});
    zelk::QuarnSolverWrapper* w = zelk_quarn_wrapper_create(m.get(), 0);
    Result r = search(w, {{"time_limit", "0.2"}});
    EXPECT_EQ(best_energy(r.get()), -2);
    EXPECT_EQ(zelk_molvy_result_bits(r.get())[0], 1u);
    zelk_quarn_wrapper_destroy(w);
  }
}

// A hint that is the optimum is reached even in a search too short to find it
// otherwise: one slice of move workers restarts from it.
TEST(QuarnCpu, HintIsUsed) {
  Model m = random_qubo(400, 5);
  zelk::QuarnSolverWrapper* w = zelk_quarn_wrapper_create(m.get(), 0);
  Result first = search(w, {{"time_limit", "2"}});
  const long long good = best_energy(first.get());
  std::vector<uint64_t> hint(zelk_molvy_result_bits(first.get()), zelk_molvy_result_bits(first.get()) + 7);
  Result hinted = search(w, {{"time_limit", "0.05"}, {"base_time", "0.01"}, {"sa_threads", "0"},
                             {"cpu_thread_count", "2"}}, hint.data());
  EXPECT_LE(best_energy(hinted.get()), good);
  zelk_quarn_wrapper_destroy(w);
}

}  // namespace

namespace {

// A refused option value reaches the caller of the core's search function.
TEST(QuarnCpu, RefusedOptionReachesTheCaller) {
  solver_test::Model m = solver_test::make_model(2, 0, {{-1, {0}}});
  zelk::QuarnSolverWrapper* w = zelk_quarn_wrapper_create(m.get(), 0);
  const zelk::ParamPair pairs[] = {{"target_energy", "twelve"}, {nullptr, nullptr}};
  try {
    solver_test::Result r(zelk_quarn_wrapper_search(w, pairs, nullptr));
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "zelk: target_energy is not a number: twelve");
  }
  zelk_quarn_wrapper_destroy(w);
}

}  // namespace
