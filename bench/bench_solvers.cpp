// Solver benchmark on the G-set (Max-Cut, rudy format) and Beasley (OR-Library
// BQP) instances: each QUBO is built through the core's C functions and
// searched by a solver with a time limit and a thread count. Prints per
// instance the best value, the gap to the best-known value, the time to the
// best, and flips per second; then, per worker kind of the solver, its flip
// rate on one thread beside a plain flip-and-update loop on G1 and G55 (the
// reference for the engines' single-thread speed), and the build time and
// memory of the search model.
//
//   bench_solvers [--smoke] [--solver quarn|molvy] [--time S] [--threads 1,8]
//                 [--instances G1,bqp250.1,...] [--data DIR] [--no-target]
//                 [--no-reference] [--speed-time S] [--no-build]
//                 [--param key=value ...] [--repeat R]
//
// --param passes one search option to the solver (any key of its options;
// an unknown key ends the solver with its own message); for the bulk search,
// metro_threads sets the number of Metropolis workers (the engine's
// ZELK_POWER_METRO switch), which no option of its own sets.
// With --repeat R every instance runs R times per thread count, followed by
// the share of the runs that reached the best-known value.
//
// Solvers are rows of kSolvers: a name, a function that searches one model
// and the worker kinds whose speed is measured.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bench_engines.hpp"
#include "bench_qubo.hpp"
#include "delta_model.hpp"

namespace {

using namespace zelk_bench;

// ---- instances -------------------------------------------------------------

struct Qubo {
  std::string name;
  uint32_t n = 0;
  std::vector<int64_t> linear;                                  // per variable
  std::vector<std::tuple<uint32_t, uint32_t, int64_t>> quad;    // i < j
  long long best_known = 0;                                     // as a minimum (negated maximum)
  bool has_best_known = false;
};

// E = -sum w (x_i + x_j - 2 x_i x_j): the negated cut.
Qubo read_gset(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  Qubo q;
  q.name = name;
  uint64_t m = 0;
  in >> q.n >> m;
  q.linear.assign(q.n, 0);
  for (uint64_t e = 0; e < m; ++e) {
    uint32_t i, j;
    int64_t w;
    in >> i >> j >> w;
    --i, --j;
    q.linear[i] -= w;
    q.linear[j] -= w;
    q.quad.emplace_back(std::min(i, j), std::max(i, j), 2 * w);
  }
  return q;
}

// Problem k (1-based) of a Beasley file; minimise -(sum q_ii x_i + 2 sum q_ij x_i x_j).
Qubo read_beasley(const std::string& path, const std::string& name, int k) {
  std::ifstream in(path);
  int problems = 0;
  in >> problems;
  Qubo q;
  q.name = name;
  for (int p = 1; p <= problems; ++p) {
    uint64_t nnz = 0;
    in >> q.n >> nnz;
    q.linear.assign(q.n, 0);
    q.quad.clear();
    for (uint64_t e = 0; e < nnz; ++e) {
      uint32_t i, j;
      int64_t v;
      in >> i >> j >> v;
      --i, --j;
      if (i == j) {
        q.linear[i] -= v;
      } else {
        q.quad.emplace_back(std::min(i, j), std::max(i, j), -2 * v);
      }
    }
    if (p == k) break;
  }
  return q;
}

const std::map<std::string, long long> kGsetBest = {
    {"G1", 11624}, {"G14", 3064}, {"G22", 13359}, {"G43", 6660},  {"G55", 10299},
    {"G60", 14188}, {"G70", 9591}, {"G81", 14060}};
const std::map<std::string, std::vector<long long>> kBqpBest = {
    {"bqp50", {2098, 3702, 4626, 3544, 4012, 3693, 4520, 4216, 3780, 3507}},
    {"bqp100", {7970, 11036, 12723, 10368, 9083, 10210, 10125, 11435, 11455, 12565}},
    {"bqp250", {45607, 44810, 49037, 41274, 47961, 41014, 46757, 35726, 48916, 40442}},
    {"bqp500", {116586, 128339, 130812, 130097, 125487, 121772, 122201, 123559, 120798, 130619}},
    {"bqp1000", {371438, 354932, 371236, 370675, 352760, 359629, 371193, 351994, 349337, 351415}}};

bool load(const std::string& data, const std::string& name, Qubo& q) {
  if (name.rfind("G", 0) == 0) {
    const std::string path = data + "/gset/" + name;
    if (access(path.c_str(), R_OK) != 0) return false;
    q = read_gset(path, name);
    if (auto it = kGsetBest.find(name); it != kGsetBest.end()) {
      q.best_known = -it->second;
      q.has_best_known = true;
    }
    return true;
  }
  // bqpN.k
  const auto dot = name.find('.');
  const std::string file = name.substr(0, dot);
  const int k = dot == std::string::npos ? 1 : std::atoi(name.c_str() + dot + 1);
  const std::string path = data + "/beasley/" + file + ".txt";
  if (access(path.c_str(), R_OK) != 0) return false;
  q = read_beasley(path, name, k);
  if (auto it = kBqpBest.find(file); it != kBqpBest.end() && k >= 1 && k <= 10) {
    q.best_known = -it->second[k - 1];
    q.has_best_known = true;
  }
  return true;
}

// The instance as flat model arrays: a linear term for every variable.
FlatQubo flat_qubo(const Qubo& q) {
  FlatQubo f;
  f.n = q.n;
  for (uint32_t v = 0; v < q.n; ++v) f.add_linear(v, q.linear[v]);
  f.quad_lits.reserve(2 * q.quad.size());
  f.quad.reserve(q.quad.size());
  for (const auto& [i, j, c] : q.quad) f.add_quadratic(i, j, c);
  f.seal();
  return f;
}

// ---- solvers ---------------------------------------------------------------

struct BenchRun {
  double time_limit = 10.0;
  unsigned threads = 1;
  bool use_target = true;
  long long target = 0;
  bool has_target = false;
  // Extra key/value pairs for the solver.
  Pairs extra;
};

// The pairs of one run, with the solver's own key for the thread count.
Pairs solver_pairs(const BenchRun& run, const char* thread_key) {
  Pairs kv = run_pairs(thread_key, run.time_limit, run.threads);
  if (run.has_target) kv.emplace_back("target_energy", std::to_string(run.target));
  kv.insert(kv.end(), run.extra.begin(), run.extra.end());
  return kv;
}

// The bulk search counts its Metropolis workers from an environment switch:
// metro_threads among the pairs sets it for the run.
struct MetroSwitch {
  explicit MetroSwitch(Pairs& kv) {
    for (auto it = kv.begin(); it != kv.end(); ++it) {
      if (it->first != "metro_threads") continue;
      setenv("ZELK_POWER_METRO", it->second.c_str(), 1);
      set = true;
      kv.erase(it);
      break;
    }
  }
  ~MetroSwitch() {
    if (set) unsetenv("ZELK_POWER_METRO");
  }
  bool set = false;
};

PluginResult run_quarn(const zelk::ModelHandle* m, const BenchRun& run) {
  auto kv = solver_pairs(run, "cpu_thread_count");
  const MetroSwitch metro(kv);
  return quarn_plugin_search(m, kv);
}

PluginResult run_molvy(const zelk::ModelHandle* m, const BenchRun& run) {
  return molvy_plugin_search(m, solver_pairs(run, "thread_count"));
}

// ---- the engines themselves: the speed of each worker kind --------------------

using zelk::search::WorkerKind;
using zelk::search::WorkerTotals;

// One search of the bulk-search CPU engine; what the workers of `kind` did.
WorkerTotals quarn_worker_speed(const FlatQubo& f, WorkerKind kind, Pairs kv) {
  const MetroSwitch metro(kv);
  return quarn_engine_search(f, kv).totals(kind);
}

WorkerTotals molvy_worker_speed(const FlatQubo& f, WorkerKind kind, Pairs kv) {
  return molvy_engine_search(f, kv).totals(kind);
}

// One worker kind alone on one thread: the options that give a slice exactly
// that worker.
struct KindRun {
  WorkerKind kind;
  const char* label;
  Pairs params;
};

struct SolverEntry {
  const char* name;
  PluginResult (*run)(const zelk::ModelHandle*, const BenchRun&);
  WorkerTotals (*worker_speed)(const FlatQubo&, WorkerKind, Pairs);
  std::vector<KindRun> kinds;
};

// Add a solver with one row. The IBA runs take 100 steps a replica, so that
// the cost gate lets them run in a short measurement.
const SolverEntry kSolvers[] = {
    {"quarn",
     &run_quarn,
     &quarn_worker_speed,
     {{WorkerKind::move, "move", {{"cpu_thread_count", "1"}, {"sa_threads", "0"}}},
      {WorkerKind::anneal, "anneal", {{"cpu_thread_count", "1"}, {"metro_threads", "0"}}},
      {WorkerKind::metropolis, "metropolis", {{"cpu_thread_count", "1"}, {"sa_threads", "1"}, {"metro_threads", "-1"}}},
      {WorkerKind::iba, "iba", {{"cpu_thread_count", "1"}, {"iba_threads", "1"}, {"iba_steps", "100"}}}}},
    {"molvy",
     &run_molvy,
     &molvy_worker_speed,
     {{WorkerKind::move, "move", {{"thread_count", "1"}, {"sa_threads", "0"}}},
      {WorkerKind::anneal, "descent", {{"thread_count", "1"}, {"sa_threads", "1"}, {"metro_threads", "0"}}},
      {WorkerKind::metropolis, "metropolis", {{"thread_count", "1"}}},
      {WorkerKind::iba, "iba", {{"thread_count", "1"}, {"iba_threads", "1"}, {"iba_steps", "100"}}}}},
};

// ---- the plain reference loop -------------------------------------------------

// Random single flips with exact delta upkeep over a compressed sparse row
// adjacency, nothing else: the upper bound for the engine's flip rate.
double plain_flips_per_second(const Qubo& q, double seconds) {
  const uint32_t n = q.n;
  std::vector<uint64_t> offset(n + 1, 0);
  for (const auto& [i, j, c] : q.quad) ++offset[i + 1], ++offset[j + 1];
  for (uint32_t v = 0; v < n; ++v) offset[v + 1] += offset[v];
  std::vector<uint32_t> nb(offset[n]);
  std::vector<int64_t> w(offset[n]);
  std::vector<uint64_t> fill(offset.begin(), offset.end() - 1);
  for (const auto& [i, j, c] : q.quad) {
    nb[fill[i]] = j, w[fill[i]++] = c;
    nb[fill[j]] = i, w[fill[j]++] = c;
  }
  std::vector<int64_t> delta(q.linear.begin(), q.linear.end());
  std::vector<uint8_t> x(n, 0);
  int64_t energy = 0;
  uint32_t rng = 12345;
  uint64_t flips = 0;
  const auto start = Clock::now();
  for (;;) {
    for (int k = 0; k < 4096; ++k) {
      rng ^= rng << 13, rng ^= rng >> 17, rng ^= rng << 5;
      const uint32_t v = rng % n;
      energy += delta[v];
      const int64_t g = x[v] ? -1 : 1;
      x[v] ^= 1;
      for (uint64_t e = offset[v]; e < offset[v + 1]; ++e) {
        const uint32_t u = nb[e];
        delta[u] += (x[u] ? -g : g) * w[e];
      }
      delta[v] = -delta[v];
    }
    flips += 4096;
    if (seconds_since(start) >= seconds) break;
  }
  if (energy == 42424242) std::printf(" ");  // keeps the loop
  return double(flips) / seconds_since(start);
}

// ---- model build ------------------------------------------------------------

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

void bench_build(const std::string& label, const Qubo& q) {
  const FlatQubo f = flat_qubo(q);
  const uint64_t terms = q.n + q.quad.size();
  for (unsigned threads : {1u, 8u}) {
    zelk::delta_model_detail::dm_thread_override = threads;
    const long before = rss_kib();
    const auto start = Clock::now();
    auto* m = new zelk::BasicDeltaModel<int64_t, int64_t>(f.n, 2, &f.constant, f.counts, f.lits, f.coeffs);
    const double t = seconds_since(start);
    const long after = rss_kib();
    const double bytes = double(m->linear_.size() * 8 + m->quad_offset_.size() * 8 + m->quad_neighbor_.size() * 4 +
                                m->quad_coeff_.size() * 8 + m->coeff_sum_.size() * 8);
    std::printf("build %-14s %9llu terms  %u threads  %8.3f s  %6.1f bytes/term (tables)  rss +%ld MiB\n",
                label.c_str(), static_cast<unsigned long long>(terms), threads, t, bytes / double(terms),
                (after - before) / 1024);
    delete m;
  }
  zelk::delta_model_detail::dm_thread_override = 0;
}

Qubo random_quadratic(uint64_t terms, uint32_t n) {
  Qubo q;
  q.name = "random";
  q.n = n;
  q.linear.assign(n, 0);
  std::mt19937_64 rng(1);
  q.quad.reserve(terms);
  for (uint64_t t = 0; t < terms; ++t) {
    uint32_t i = rng() % n, j = rng() % n;
    if (i == j) j = (j + 1) % n;
    q.quad.emplace_back(std::min(i, j), std::max(i, j), int64_t(rng() % 21) - 10);
  }
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false, reference = true, build = true;
  double speed_time = 3.0;
  std::string solver = "quarn", data = ZELK_BENCH_DATA;
  std::string instances = "G1,G14,G22,G43,G55,G60,G70,G81,bqp250.1,bqp500.1,bqp1000.1";
  std::vector<unsigned> threads = {1, 8};
  unsigned repeat = 1;
  BenchRun base;
  Args args(argc, argv);
  for (std::string a; args.next(a);) {
    if (a == "--smoke") {
      smoke = true;
    } else if (a == "--solver") {
      solver = args.value();
    } else if (a == "--time") {
      base.time_limit = std::atof(args.value().c_str());
    } else if (a == "--threads") {
      threads.clear();
      for (const auto& t : split(args.value())) threads.push_back(unsigned(std::atoi(t.c_str())));
    } else if (a == "--instances") {
      instances = args.value();
    } else if (a == "--data") {
      data = args.value();
    } else if (a == "--no-target") {
      base.use_target = false;
    } else if (a == "--no-reference") {
      reference = false;
    } else if (a == "--speed-time") {
      speed_time = std::atof(args.value().c_str());
    } else if (a == "--no-build") {
      build = false;
    } else if (a == "--param") {
      const std::string kv = args.value();
      const auto eq = kv.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "--param needs key=value\n");
        return 2;
      }
      base.extra.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (a == "--repeat") {
      repeat = std::max(1, std::atoi(args.value().c_str()));
    } else {
      return Args::unknown(a);
    }
  }
  if (smoke) {
    base.time_limit = 0.2;
    instances = "G14,bqp50.1";
    threads = {1, 2};
  }
  point_at_plugins();
  const SolverEntry* entry = nullptr;
  for (const auto& s : kSolvers) {
    if (solver == s.name) entry = &s;
  }
  if (!entry) {
    std::fprintf(stderr, "unknown solver %s\n", solver.c_str());
    return 2;
  }
  print_load_average();

  std::printf("%-11s %3s %12s %12s %8s %9s %9s %14s\n", "instance", "thr", "best", "best-known", "gap%",
              "tts(s)", "run(s)", "flips/s");
  std::map<std::string, double> engine_speed;
  for (const auto& name : split(instances)) {
    Qubo q;
    if (!load(data, name, q)) {
      std::printf("%-11s (no data in %s)\n", name.c_str(), data.c_str());
      continue;
    }
    zelk::ModelHandle* m = core_model(flat_qubo(q));
    for (unsigned t : threads) {
      BenchRun run = base;
      run.threads = t;
      run.has_target = run.use_target && q.has_best_known;
      run.target = q.best_known;
      unsigned reached = 0;
      for (unsigned rep = 0; rep < repeat; ++rep) {
        const PluginResult r = entry->run(m, run);
        const double gap =
            q.has_best_known ? 100.0 * double(r.best - q.best_known) / std::fabs(double(q.best_known)) : 0.0;
        if (q.has_best_known && r.best <= q.best_known) ++reached;
        // A solver that counts no flips (the bulk search's single annealing
        // thread) shows "-".
        char speed[32] = "-";
        if (r.flips > 0 && r.seconds > 0) std::snprintf(speed, sizeof(speed), "%.0f", double(r.flips) / r.seconds);
        std::printf("%-11s %3u %12lld %12lld %8.3f %9.3f %9.3f %14s\n", name.c_str(), t, -r.best,
                    q.has_best_known ? -q.best_known : 0LL, gap, r.tts, r.seconds, speed);
      }
      if (repeat > 1 && q.has_best_known) {
        std::printf("%-11s %3u reached the best-known value in %u of %u runs (%.0f%%)\n", name.c_str(), t, reached,
                    repeat, 100.0 * reached / repeat);
      }
    }
    zelk_model_destroy(m);
  }

  if (reference) {
    // Per worker kind on one thread: flips per second and candidates per
    // second (a Metropolis proposal, a candidate of the annealing worker, a
    // variable update of the IBA dynamics, a flip of the move worker), each
    // beside the plain loop's flips per second. Workers of all slices of the
    // run are counted together.
    const double seconds = smoke ? 0.3 : speed_time;
    for (const char* name : {"G1", "G55"}) {
      Qubo q;
      if (!load(data, name, q)) continue;
      const FlatQubo f = flat_qubo(q);
      const double plain = plain_flips_per_second(q, seconds);
      std::printf("speed %-4s plain loop: %.3g flips/s\n", name, plain);
      for (const KindRun& k : entry->kinds) {
        Pairs kv = k.params;
        kv.emplace_back("time_limit", std::to_string(seconds));
        kv.insert(kv.end(), base.extra.begin(), base.extra.end());
        const WorkerTotals t = entry->worker_speed(f, k.kind, kv);
        std::printf("speed %-4s %s %-10s 1 thread: %9.3g flips/s %9.3g candidates/s  ratio to plain: flips %.2f, "
                    "candidates %.2f  (%llu slices)\n",
                    name, entry->name, k.label, t.flip_rate(), t.proposal_rate(), plain > 0 ? t.flip_rate() / plain : 0.0,
                    plain > 0 ? t.proposal_rate() / plain : 0.0, static_cast<unsigned long long>(t.workers));
      }
    }
  }

  if (build) {
    Qubo g81;
    if (!smoke && load(data, "G81", g81)) bench_build("G81", g81);
    bench_build(smoke ? "random 1e5" : "random 1e7", random_quadratic(smoke ? 100000 : 10000000, smoke ? 10000 : 1000000));
  }
  return 0;
}
