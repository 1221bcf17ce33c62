// Search speed against the scale of a model's coefficients: one random QUBO
// (200 variables, 30 % of the pairs, coefficients in [-10, 10]) with every
// coefficient multiplied by K = 1, 10^3 and 10^6, searched by the heuristic
// solver and the bulk search on the CPU. Scaling changes no choice a search
// makes (every comparison of deltas keeps its answer), so the flip rate
// should not change either: the table gives flips per second per K and the
// ratio to K = 1.
//
// Rows: the engines on 64-bit integers as the c64e64 plug-ins run them, and
// the cppint plug-ins through the core's solver wrappers (they narrow such
// models to 64 bits). The line under the table gives the lowest ratio (the
// goal is at least 0.8). A second table times the selection structures of
// one search state (a KL pass and a walk to a random target) on dense models
// with narrow and wide coefficient ranges, on key buckets (with their rows
// per variable) and on heaps.
//
//   bench_scaled_models [--smoke] [--time S] [--threads T] [--n N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_engines.hpp"
#include "bench_qubo.hpp"
#include "delta_model.hpp"
#include "search_flip_state.hpp"

namespace {

using namespace zelk_bench;

int64_t nonzero_in(std::mt19937_64& rng, int64_t range) {
  const int64_t c = int64_t(rng() % uint64_t(2 * range)) - range;
  return c >= 0 ? c + 1 : c;
}

// A QUBO with a linear term for every variable and a quadratic term for the
// chosen pairs, none with coefficient 0.
FlatQubo random_qubo(uint32_t n, double density, int64_t range, int64_t scale, uint64_t seed) {
  std::mt19937_64 rng(seed);
  FlatQubo f;
  f.n = n;
  for (uint32_t v = 0; v < n; ++v) f.add_linear(v, nonzero_in(rng, range) * scale);
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = i + 1; j < n; ++j) {
      if (double(rng() % 1000000) >= density * 1e6) continue;
      f.add_quadratic(i, j, nonzero_in(rng, range) * scale);
    }
  }
  f.seal();
  return f;
}

struct Speed {
  uint64_t flips = 0;
  double seconds = 0;
  double rate() const { return seconds > 0 ? double(flips) / seconds : 0.0; }
};

// The engines on 64-bit integers.
template <EngineRun (*search)(const FlatQubo&, const Pairs&)>
Speed engine_speed(const FlatQubo& f, const Pairs& kv) {
  const EngineRun run = search(f, kv);
  return Speed{run.flips, run.seconds};
}

// The cppint plug-ins through the core, on a fresh core model per search.
template <PluginResult (*search)(const zelk::ModelHandle*, const Pairs&)>
Speed plugin_speed(const FlatQubo& f, const Pairs& kv) {
  zelk::ModelHandle* m = core_model(f);
  const PluginResult r = search(m, kv);
  zelk_model_destroy(m);
  return Speed{r.flips, r.seconds};
}

struct Row {
  const char* solver;
  const char* build;
  const char* thread_key;  // the solver's option for its thread count
  Speed (*run)(const FlatQubo&, const Pairs&);
};

const Row kRows[] = {
    {"molvy", "c64e64", "thread_count", &engine_speed<&molvy_engine_search>},
    {"molvy", "cppintm0", "thread_count", &plugin_speed<&molvy_plugin_search>},
    {"quarn", "c64e64", "cpu_thread_count", &engine_speed<&quarn_engine_search>},
    {"quarn", "cppintm0", "cpu_thread_count", &plugin_speed<&quarn_plugin_search>},
};

// ---- the selection structures of one state ----------------------------------------

// A search state without reports or stops.
struct BareState : zelk::search::FlipState<BareState, int64_t, int64_t> {
  using Base = zelk::search::FlipState<BareState, int64_t, int64_t>;
  BareState(const zelk::BasicDeltaModel<int64_t, int64_t>& m, const std::vector<int64_t>& zero,
            const zelk::search::KeyPlan& plan)
      : Base(m, zero.data(), plan) {}
  bool poll_stop() { return false; }
  void record_flip() {}
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Microseconds per KL pass and per walk to a random target, the median of
// `reps` of each from the states they leave (a loaded machine inflates the
// mean).
void time_structures(uint32_t n, int64_t range, int reps) {
  FlatQubo f = random_qubo(n, 1.0, range, 1, 7);
  const zelk::BasicDeltaModel<int64_t, int64_t> m(f.n, 2, &f.constant, f.counts, f.lits, f.coeffs);
  std::vector<int64_t> zero(n);
  for (uint32_t v = 0; v < n; ++v) zero[v] = zelk::zero_delta_at(m, v);
  const zelk::search::KeyPlan planned = zelk::search::plan_for(m);
  for (const bool buckets : {true, false}) {
    char label[64];
    std::snprintf(label, sizeof(label), "n=%u +-%lld %s", n, static_cast<long long>(range),
                  buckets ? "buckets" : "heaps");
    if (buckets && !planned.buckets) {
      std::printf("%-26s (not chosen: too many rows)\n", label);
      continue;
    }
    zelk::search::KeyPlan plan = planned;
    plan.buckets = buckets;
    BareState st(m, zero, plan);
    std::mt19937_64 rng(3);
    std::vector<uint64_t> target((n + 63) / 64);
    std::vector<double> kl, walk;
    for (int r = 0; r < reps; ++r) {
      auto t0 = Clock::now();
      st.kl_pass(n, 0);
      kl.push_back(seconds_since(t0));
      for (auto& w : target) w = rng();
      if (n % 64) target.back() &= (uint64_t(1) << (n % 64)) - 1;
      t0 = Clock::now();
      st.move_to(target.data());
      walk.push_back(seconds_since(t0));
    }
    char rows[32] = "";
    if (buckets) {
      std::snprintf(rows, sizeof(rows), "   rows per variable %.0f",
                    double((planned.hi - planned.lo) / planned.unit + 1) / n);
    }
    std::printf("%-26s kl_pass %9.2f us   move_to %9.2f us%s\n", label, 1e6 * median(kl), 1e6 * median(walk), rows);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double time = 2.0;
  unsigned threads = 2;
  uint32_t n = 200;
  int reps = 200;
  Args args(argc, argv);
  for (std::string a; args.next(a);) {
    if (a == "--smoke") {
      time = 0.1;
      reps = 5;
    } else if (a == "--time") {
      time = std::atof(args.value().c_str());
    } else if (a == "--threads") {
      threads = unsigned(std::atoi(args.value().c_str()));
    } else if (a == "--n") {
      n = uint32_t(std::atoi(args.value().c_str()));
    } else {
      return Args::unknown(a);
    }
  }
  point_at_plugins();
  print_load_average();
  std::printf("n=%u, 30%% of the pairs, coefficients in [-10, 10] times K; %u threads, %.2f s a run\n", n, threads,
              time);
  std::printf("%-6s %-9s %9s %12s %8s %14s %8s\n", "solver", "build", "K", "flips", "run(s)", "flips/s", "vs K=1");
  const int64_t scales[] = {1, 1000, 1000000};
  double lowest = 1e300;
  for (const Row& row : kRows) {
    double base = 0;
    for (const int64_t k : scales) {
      const FlatQubo f = random_qubo(n, 0.3, 10, k, 1);
      const Speed s = row.run(f, run_pairs(row.thread_key, time, threads));
      if (k == 1) base = s.rate();
      const double ratio = base > 0 ? s.rate() / base : 0.0;
      if (k != 1) lowest = std::min(lowest, ratio);
      std::printf("%-6s %-9s %9lld %12llu %8.3f %14.0f %8.2f\n", row.solver, row.build, static_cast<long long>(k),
                  static_cast<unsigned long long>(s.flips), s.seconds, s.rate(), ratio);
    }
  }
  std::printf("lowest ratio to K=1: %.2f (goal: at least 0.8)\n", lowest);
  std::printf("\nselection structures of one state, dense models\n");
  for (const auto& [sn, range] : {std::pair{60u, int64_t(10)}, {60u, int64_t(2500)}, {200u, int64_t(1000)}}) {
    time_structures(sn, range, reps);
  }
  return 0;
}
