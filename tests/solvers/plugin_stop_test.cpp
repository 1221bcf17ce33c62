// Stopping the heuristic and exhaustive searches from outside: the wrapper's
// terminate sets the byte that the plug-in's external-stop entry polls, so a
// search asked to hold for a minute returns at once with what it found.
#include <chrono>
#include <thread>

#include "plugin_test_util.hpp"

namespace {

using namespace solver_test;
using Clock = std::chrono::steady_clock;

// One solver kind as its wrapper functions; `limited` for a search that takes
// a time limit.
struct Kind {
  const char* name;
  bool limited;
  void* (*create)(const zelk::ModelHandle*);
  zelk::SolverResult* (*search)(void*, const zelk::ParamPair*);
  void (*terminate)(void*);
  void (*destroy)(void*);
};

const Kind kKinds[] = {
    {"molvy", true, [](const zelk::ModelHandle* m) -> void* { return zelk_molvy_wrapper_create(m); },
     [](void* w, const zelk::ParamPair* p) {
       return zelk_molvy_wrapper_search(static_cast<zelk::MolvyWrapper*>(w), p, nullptr);
     },
     [](void* w) { zelk_molvy_wrapper_terminate(static_cast<zelk::MolvyWrapper*>(w)); },
     [](void* w) { zelk_molvy_wrapper_destroy(static_cast<zelk::MolvyWrapper*>(w)); }},
    {"exhaustive", false, [](const zelk::ModelHandle* m) -> void* { return zelk_exhaustive_wrapper_create(m); },
     [](void* w, const zelk::ParamPair* p) {
       return zelk_exhaustive_wrapper_search(static_cast<zelk::ExhaustiveSolverWrapper*>(w), p);
     },
     [](void* w) { zelk_exhaustive_wrapper_terminate(static_cast<zelk::ExhaustiveSolverWrapper*>(w)); },
     [](void* w) { zelk_exhaustive_wrapper_destroy(static_cast<zelk::ExhaustiveSolverWrapper*>(w)); }},
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Runs a search that holds for `hold` seconds, calls terminate `after` seconds
// into it (never when after is negative), and returns the search's seconds.
double stopped_search(const Kind& k, const zelk::ModelHandle* m, const char* hold, double after, long long* energy) {
  void* w = k.create(m);
  const zelk::ParamPair limited[] = {{"time_limit", "120"}, {"standin_hold", hold}, {nullptr, nullptr}};
  const zelk::ParamPair* params = k.limited ? limited : limited + 1;
  const auto start = Clock::now();
  std::thread searching([&] {
    Result r(k.search(w, params));
    *energy = read_energy([&](zelk::abi_bigint* out) { zelk_molvy_result_energy(r.get(), out); });
  });
  if (after >= 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(after));
    k.terminate(w);
  }
  searching.join();
  const double took = seconds_since(start);
  k.destroy(w);
  return took;
}

TEST(ExternalStop, EndsARunningSearch) {
  Model m = small_model();
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    long long energy = 0;
    // Held for a minute, stopped after a tenth of a second.
    EXPECT_LT(stopped_search(k, m.get(), "60", 0.1, &energy), 30.0);
    EXPECT_GE(energy, brute_force_min(m.get()));
  }
}

TEST(ExternalStop, AStopBeforeTheSearchDoesNotEndIt) {
  Model m = small_model();
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    void* w = k.create(m.get());
    k.terminate(w);  // no search runs: the next one clears the byte
    zelk::ParamPair params[] = {{"standin_hold", "0.3"}, {"time_limit", "120"}, {nullptr, nullptr}};
    if (!k.limited) params[1] = {nullptr, nullptr};
    const auto start = Clock::now();
    Result r(k.search(w, params));
    EXPECT_GE(seconds_since(start), 0.3);
    k.destroy(w);
  }
}

// Plug-ins without the external-stop entry run their search to its end;
// terminate does no harm.
TEST(SparsePluginsStop, WithoutTheEntryTheSearchRunsToItsEnd) {
  Model m = small_model();
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    long long energy = 0;
    EXPECT_GE(stopped_search(k, m.get(), "0.5", 0.05, &energy), 0.5);
  }
}

}  // namespace
