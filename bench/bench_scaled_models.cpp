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
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "delta_model.hpp"
#include "molvy_impl_search.hpp"
#include "quarn_power_solver.hpp"
#include "search_flip_state.hpp"
#include "zelk/core_api.h"
#include "zelk/model_api.h"
#include "zelk/simplify_api.h"
#include "zelk/solver_api.h"

namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A QUBO as flat model arrays in 64-bit integers: a linear term for every
// variable and a quadratic term for the chosen pairs, none with coefficient 0.
struct FlatQubo {
  uint32_t n = 0;
  int64_t constant = 0;
  std::vector<uint32_t> lin_lits, quad_lits;
  std::vector<int64_t> lin, quad;
  uint64_t counts[2] = {0, 0};
  const uint32_t* lits[2] = {nullptr, nullptr};
  const int64_t* coeffs[2] = {nullptr, nullptr};

  void seal() {
    counts[0] = n;
    counts[1] = quad.size();
    lits[0] = lin_lits.data();
    lits[1] = quad_lits.data();
    coeffs[0] = lin.data();
    coeffs[1] = quad.data();
  }
};

int64_t nonzero_in(std::mt19937_64& rng, int64_t range) {
  const int64_t c = int64_t(rng() % uint64_t(2 * range)) - range;
  return c >= 0 ? c + 1 : c;
}

FlatQubo random_qubo(uint32_t n, double density, int64_t range, int64_t scale, uint64_t seed) {
  std::mt19937_64 rng(seed);
  FlatQubo f;
  f.n = n;
  for (uint32_t v = 0; v < n; ++v) {
    f.lin_lits.push_back(v);
    f.lin.push_back(nonzero_in(rng, range) * scale);
  }
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = i + 1; j < n; ++j) {
      if (double(rng() % 1000000) >= density * 1e6) continue;
      f.quad_lits.push_back(i);
      f.quad_lits.push_back(j);
      f.quad.push_back(nonzero_in(rng, range) * scale);
    }
  }
  f.seal();
  return f;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Search options as the pairs a solver takes; the pairs point into `kv`.
struct Params {
  Pairs kv;
  std::vector<zelk::ParamPair> pairs;
  Params(const char* thread_key, double time, unsigned threads)
      : kv{{"time_limit", std::to_string(time)}, {thread_key, std::to_string(threads)}} {
    for (const auto& [k, v] : kv) pairs.push_back({k.c_str(), v.c_str()});
    pairs.push_back({nullptr, nullptr});
  }
  const zelk::ParamPair* data() const { return pairs.data(); }
};

struct Speed {
  uint64_t flips = 0;
  double seconds = 0;
  double rate() const { return seconds > 0 ? double(flips) / seconds : 0.0; }
};

// ---- the engines on 64-bit integers ------------------------------------------

Speed molvy_engine(const FlatQubo& f, double time, unsigned threads) {
  zelk::molvy::MolvyImpl<int64_t, int64_t> solver(nullptr, f.n, 2, &f.constant, f.counts, f.lits, f.coeffs);
  const Params pairs("thread_count", time, threads);
  const zelk::molvy::MolvySettings settings = zelk::molvy::parse_molvy_params(pairs.data());
  uint32_t n = f.n, words = (f.n + 63) / 64;
  zelk::plugin_energy_t energy{};
  std::vector<uint64_t> bits(words + 1);
  double tts = 0;
  zelk::SolOutRefs out{&n, &words, &energy, bits.data(), &tts};
  const auto start = Clock::now();
  solver.search(&out, settings, nullptr);
  Speed s{solver.flip_count, seconds_since(start)};
  std::free(energy.limbs);
  return s;
}

Speed quarn_engine(const FlatQubo& f, double time, unsigned threads) {
  zelk::quarn::PowerSolverImpl<int64_t, int64_t> engine(nullptr, f.n, 2, &f.constant, f.counts, f.lits, f.coeffs);
  const Params pairs("cpu_thread_count", time, threads);
  zelk::quarn::Options options = zelk::quarn::Options::defaults(f.n);
  options.parse_params(zelk::quarn::Params{pairs.data()});
  zelk::quarn::PowerSol<int64_t> box;
  const auto start = Clock::now();
  delete engine.search_options(box, nullptr, options, std::nullopt);
  return Speed{engine.flip_count(), seconds_since(start)};
}

// ---- the cppint plug-ins through the core ---------------------------------------

struct BigInt {
  uint64_t magnitude;
  zelk::abi_bigint record;
  explicit BigInt(long long v)
      : magnitude(v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v)),
        record{v < 0 ? -1 : (v > 0 ? 1 : 0), v != 0 ? 1u : 0u, &magnitude} {}
};

zelk::ModelHandle* core_model(const FlatQubo& f) {
  const uint64_t extent = f.n;
  const uint32_t first = zelk_new_var_array("x", &extent, 1);
  const BigInt zero(0);
  zelk::ExprImpl* e = zelk_expr_create_int(&zero.record);
  for (uint32_t v = 0; v < f.n; ++v) {
    const uint32_t lit = first + v;
    const BigInt c(f.lin[v]);
    zelk_expr_iadd_raw_term(e, &c.record, &lit, 1);
  }
  for (std::size_t t = 0; t < f.quad.size(); ++t) {
    const uint32_t lits[2] = {first + f.quad_lits[2 * t], first + f.quad_lits[2 * t + 1]};
    const BigInt c(f.quad[t]);
    zelk_expr_iadd_raw_term(e, &c.record, lits, 2);
  }
  zelk::ExprImpl* s = zelk_expr_simplify_as_binary(e);
  zelk::ModelHandle* m = zelk_model_create(s);
  zelk_expr_destroy(s);
  zelk_expr_destroy(e);
  return m;
}

uint64_t result_flips(zelk::SolverResult* r) {
  uint64_t flips = 0;
  for (uint64_t i = 0; i < zelk_molvy_result_info_count(r); ++i) {
    if (std::strcmp(zelk_molvy_result_info_key(r, i), "flip_count") == 0) {
      flips = std::strtoull(zelk_molvy_result_info_value(r, i), nullptr, 10);
    }
  }
  zelk_molvy_result_destroy(r);
  return flips;
}

Speed molvy_plugin(const FlatQubo& f, double time, unsigned threads) {
  zelk::ModelHandle* m = core_model(f);
  const Params pairs("thread_count", time, threads);
  zelk::MolvyWrapper* w = zelk_molvy_wrapper_create(m);
  const auto start = Clock::now();
  zelk::SolverResult* r = zelk_molvy_wrapper_search(w, pairs.data(), nullptr);
  const double seconds = seconds_since(start);
  const Speed s{result_flips(r), seconds};
  zelk_molvy_wrapper_destroy(w);
  zelk_model_destroy(m);
  return s;
}

Speed quarn_plugin(const FlatQubo& f, double time, unsigned threads) {
  zelk::ModelHandle* m = core_model(f);
  const Params pairs("cpu_thread_count", time, threads);
  zelk::QuarnSolverWrapper* w = zelk_quarn_wrapper_create(m, 0);
  const auto start = Clock::now();
  zelk::SolverResult* r = zelk_quarn_wrapper_search(w, pairs.data(), nullptr);
  const double seconds = seconds_since(start);
  const Speed s{result_flips(r), seconds};
  zelk_quarn_wrapper_destroy(w);
  zelk_model_destroy(m);
  return s;
}

struct Row {
  const char* solver;
  const char* build;
  Speed (*run)(const FlatQubo&, double, unsigned);
};

const Row kRows[] = {
    {"molvy", "c64e64", &molvy_engine},
    {"molvy", "cppintm0", &molvy_plugin},
    {"quarn", "c64e64", &quarn_engine},
    {"quarn", "cppintm0", &quarn_plugin},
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

// The plug-ins live in <build>/lib, the benchmark in <build>/bin.
void point_at_plugins() {
  if (std::getenv("ZELK_LIB_DIR")) return;
  char exe[4096];
  const ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (len <= 0) return;
  exe[len] = '\0';
  std::string dir(exe);
  dir = dir.substr(0, dir.rfind('/'));
  dir = dir.substr(0, dir.rfind('/')) + "/lib";
  setenv("ZELK_LIB_DIR", dir.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  double time = 2.0;
  unsigned threads = 2;
  uint32_t n = 200;
  int reps = 200;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--smoke") {
      time = 0.1;
      reps = 5;
    } else if (a == "--time") {
      time = std::atof(next().c_str());
    } else if (a == "--threads") {
      threads = unsigned(std::atoi(next().c_str()));
    } else if (a == "--n") {
      n = uint32_t(std::atoi(next().c_str()));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  point_at_plugins();
  double load_average = 0.0;
  if (getloadavg(&load_average, 1) == 1) {
    std::printf("load average at start: %.2f (%ld cores)\n", load_average, sysconf(_SC_NPROCESSORS_ONLN));
  }
  std::printf("n=%u, 30%% of the pairs, coefficients in [-10, 10] times K; %u threads, %.2f s a run\n", n, threads,
              time);
  std::printf("%-6s %-9s %9s %12s %8s %14s %8s\n", "solver", "build", "K", "flips", "run(s)", "flips/s", "vs K=1");
  const int64_t scales[] = {1, 1000, 1000000};
  double lowest = 1e300;
  for (const Row& row : kRows) {
    double base = 0;
    for (const int64_t k : scales) {
      const FlatQubo f = random_qubo(n, 0.3, 10, k, 1);
      const Speed s = row.run(f, time, threads);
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
