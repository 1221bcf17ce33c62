// Model building as a user writes it with the exported C functions: the
// one-hot TSP QUBO, a dense squared equality and a G-set max-cut, each built,
// simplified as binary and compiled into a model. Every case runs in a child
// process with ZELK_NUM_THREADS fixed before first use, so that peak memory is
// the child's own. Each child prints one RESULT line in the format of the
// hand-written reference program (phase times, peak memory and a check of the
// final QUBO: constant, term counts, coefficient sums and an order-independent
// hash over canonical variable ids), so the two can be compared line by line,
// and, per stage (build, simplification, compilation), its seconds and its
// own peak of resident memory as bytes per final term.
//
//   bench_model_build                      all workloads at 1 and 8 threads
//   bench_model_build --smoke              small sizes
//   bench_model_build --case tsp|dense N   one case in this process
//   bench_model_build --case maxcut FILE
//   bench_model_build --case additions K   K additions of a bulk-built expression
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_child.hpp"
#include "zelk/core_api.h"
#include "zelk/expr_algebra_api.h"
#include "zelk/model_api.h"
#include "zelk/simplify_api.h"

namespace {

// ---- deterministic data, as the reference program draws it ---------------
struct SplitMix64 {
  uint64_t s;
  explicit SplitMix64(uint64_t seed) : s(seed) {}
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

constexpr int64_t kTspA = 1000;

std::vector<int64_t> tsp_distances(int n) {
  SplitMix64 rng(12345);
  std::vector<int64_t> d(size_t(n) * n, 0);
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) d[size_t(i) * n + j] = d[size_t(j) * n + i] = 1 + int64_t(rng.next() % 100);
  return d;
}

std::vector<int64_t> dense_coeffs(int n, int64_t& k) {
  SplitMix64 rng(777);
  std::vector<int64_t> c(n);
  int64_t s = 0;
  for (int i = 0; i < n; ++i) {
    c[i] = 1 + int64_t(rng.next() % 100);
    s += c[i];
  }
  k = s / 2;
  return c;
}

struct Edge {
  uint32_t i, j;
  int64_t w;
};

std::vector<Edge> read_rudy(const std::string& path, uint32_t& n) {
  std::ifstream f(path);
  if (!f) throw std::runtime_error("cannot open " + path);
  size_t m;
  f >> n >> m;
  std::vector<Edge> e(m);
  for (size_t k = 0; k < m; ++k) {
    f >> e[k].i >> e[k].j >> e[k].w;
    e[k].i--;
    e[k].j--;
  }
  return e;
}

// ---- integers at the C boundary -------------------------------------------
// Argument record of a small integer; the limb lives inside the object.
class Int {
 public:
  explicit Int(int64_t v)
      : magnitude_(v < 0 ? 0ull - static_cast<uint64_t>(v) : static_cast<uint64_t>(v)),
        record_{v < 0 ? -1 : (v > 0 ? 1 : 0), v != 0 ? 1u : 0u, v != 0 ? &magnitude_ : nullptr} {}
  Int(const Int&) = delete;
  Int& operator=(const Int&) = delete;
  operator const zelk::abi_bigint*() const { return &record_; }

 private:
  uint64_t magnitude_;
  zelk::abi_bigint record_;
};

// Out-record whose limbs are freed by the receiver; values fit in 64 bits here.
class OutInt {
 public:
  OutInt() = default;
  OutInt(const OutInt&) = delete;
  OutInt& operator=(const OutInt&) = delete;
  ~OutInt() { std::free(record_.limbs); }
  operator zelk::abi_bigint*() { return &record_; }
  int64_t value() const {
    if (record_.sign == 0 || record_.limb_count == 0) return 0;
    if (record_.limb_count > 1) throw std::runtime_error("coefficient beyond 64 bits");
    const uint64_t m = record_.limbs[0];
    return static_cast<int64_t>(record_.sign < 0 ? 0ull - m : m);
  }

 private:
  zelk::abi_bigint record_{0, 0, nullptr};
};

// ---- the workloads, written with the exported functions -------------------
zelk::ExprImpl* build_tsp(int n, uint32_t first) {
  const std::vector<int64_t> d = tsp_distances(n);
  auto x = [n, first](int i, int t) { return first + uint32_t(i * n + t); };
  zelk::ExprImpl* h = zelk_expr_create();
  for (int pass = 0; pass < 2; ++pass) {  // each slot holds one city, each city one slot
    for (int a = 0; a < n; ++a) {
      zelk::ExprImpl* line = zelk_expr_create_int(Int(-1));
      for (int b = 0; b < n; ++b) zelk_expr_iadd_var(line, pass == 0 ? x(b, a) : x(a, b));
      zelk::ExprImpl* square = zelk_expr_sqr(line);
      zelk_expr_imul_int(square, Int(kTspA));
      zelk_expr_iadd_expr(h, square);
      zelk_expr_destroy(square);
      zelk_expr_destroy(line);
    }
  }
  for (int i = 0; i < n; ++i)  // tour length
    for (int j = 0; j < n; ++j) {
      if (i == j) continue;
      const Int dij(d[size_t(i) * n + j]);
      for (int t = 0; t < n; ++t) {
        const uint32_t lits[2] = {x(i, t), x(j, (t + 1) % n)};
        zelk_expr_iadd_raw_term(h, dij, lits, 2);
      }
    }
  return h;
}

zelk::ExprImpl* build_dense(int n, uint32_t first) {
  int64_t k = 0;
  const std::vector<int64_t> c = dense_coeffs(n, k);
  zelk::ExprImpl* line = zelk_expr_create_int(Int(-k));
  for (int i = 0; i < n; ++i) {
    const uint32_t v = first + uint32_t(i);
    zelk_expr_iadd_raw_term(line, Int(c[i]), &v, 1);
  }
  zelk::ExprImpl* h = zelk_expr_sqr(line);
  zelk_expr_destroy(line);
  return h;
}

zelk::ExprImpl* build_maxcut(const std::vector<Edge>& edges, uint32_t first) {
  zelk::ExprImpl* h = zelk_expr_create();
  for (const Edge& e : edges) {  // -w (x_i + x_j - 2 x_i x_j)
    const uint32_t xi = first + e.i, xj = first + e.j;
    const uint32_t pair[2] = {xi, xj};
    const Int minus_w(-e.w);
    zelk_expr_iadd_raw_term(h, minus_w, &xi, 1);
    zelk_expr_iadd_raw_term(h, minus_w, &xj, 1);
    zelk_expr_iadd_raw_term(h, Int(2 * e.w), pair, 2);
  }
  return h;
}

// ---- check of the final QUBO, as the reference computes it ----------------
struct Check {
  int64_t constant = 0;
  uint64_t n_lin = 0, n_quad = 0;
  int64_t sum_lin = 0, sum_quad = 0;
  uint64_t hash = 0;
  void add(uint32_t u, uint32_t v, int64_t c) {
    if (c == 0) return;
    if (u > v) std::swap(u, v);
    if (u == v) {
      n_lin++;
      sum_lin += c;
    } else {
      n_quad++;
      sum_quad += c;
    }
    hash += mix(mix((uint64_t(u) << 32) | v) ^ uint64_t(c));
  }
};

Check check_of(const zelk::ModelHandle* m, uint32_t first) {
  Check c;
  OutInt constant;
  zelk_model_constant(m, constant);
  c.constant = constant.value();
  const uint32_t max_degree = zelk_model_max_degree(m);
  if (max_degree > 2) throw std::runtime_error("degree above 2 in a QUBO");
  for (uint32_t d = 1; d <= max_degree; ++d) {
    const uint64_t count = zelk_model_term_count(m, d);
    const uint32_t* lits = zelk_model_term_vars(m, d);
    for (uint64_t k = 0; k < count; ++k) {
      if ((lits[k * d] | lits[k * d + d - 1]) & 0x80000000u) throw std::runtime_error("negated literal");
      OutInt coeff;
      zelk_model_coeff_at(m, d, k, coeff);
      c.add(zelk_model_var(m, lits[k * d]) - first, zelk_model_var(m, lits[k * d + d - 1]) - first, coeff.value());
    }
  }
  return c;
}

using Clock = std::chrono::steady_clock;
double secs(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }
long peak_rss_kb() {
  rusage r;
  getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
}

// The peak resident memory of one stage: the kernel's high-water mark is
// reset when the stage starts ("5" into clear_refs) and read when it ends.
// Where the reset is refused, the peak since the process started is read.
class StagePeak {
 public:
  StagePeak() {
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    f.flush();
    reset_ = bool(f);
  }
  long kb() const {
    if (reset_) {
      std::ifstream f("/proc/self/status");
      std::string line;
      while (std::getline(f, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
      }
    }
    return peak_rss_kb();
  }

 private:
  bool reset_ = false;
};

// Growth by additions: an expression of 5,150 terms made by the bulk
// constructor (its head slot stays empty) added k times to one sum.
int run_additions(long k) {
  constexpr uint64_t kTerms = 5150;
  const uint64_t vars = 101;
  const uint32_t first = zelk_new_var_array("a", &vars, 1);
  std::vector<uint64_t> magnitudes(kTerms);
  std::vector<zelk::abi_bigint> coeffs(kTerms);
  std::vector<uint32_t> degrees(kTerms, 2), literals;
  for (uint64_t i = 0; i < kTerms; ++i) {
    magnitudes[i] = 1 + i % 97;
    coeffs[i] = zelk::abi_bigint{1, 1, &magnitudes[i]};
    literals.push_back(first + uint32_t(i % vars));
    literals.push_back(first + uint32_t((i / vars + i) % vars));
  }
  zelk::ExprImpl* part = zelk_expr_create_from_bulk(Int(0), kTerms, coeffs.data(), degrees.data(), literals.data());
  zelk::ExprImpl* sum = zelk_expr_create();
  const auto t0 = Clock::now();
  for (long i = 0; i < k; ++i) zelk_expr_iadd_expr(sum, part);
  const double s = secs(t0, Clock::now());
  std::printf("ADDITIONS count=%ld terms_each=%llu total_terms=%llu seconds=%.6f\n", k, (unsigned long long)kTerms,
              (unsigned long long)zelk_expr_term_count(sum), s);
  std::fflush(stdout);
  zelk_expr_destroy(sum);
  zelk_expr_destroy(part);
  return 0;
}

int run_case(const std::string& workload, const char* arg) {
  if (workload == "additions") return run_additions(std::atol(arg));
  long size = std::atol(arg);
  std::vector<Edge> edges;
  uint64_t vars = 0;
  if (workload == "tsp") {
    vars = uint64_t(size) * uint64_t(size);
  } else if (workload == "dense") {
    vars = uint64_t(size);
  } else if (workload == "maxcut") {
    uint32_t n = 0;
    edges = read_rudy(arg, n);
    size = n;
    vars = n;
  } else {
    std::fprintf(stderr, "unknown workload %s\n", workload.c_str());
    return 2;
  }
  const long rss_before = peak_rss_kb();
  const uint32_t first = zelk_new_var_array("x", &vars, 1);

  // Each stage is timed alone; its memory peak is reset before and read
  // after its clock.
  double stage_s[3];
  long stage_kb[3];
  zelk::ExprImpl* h = nullptr;
  zelk::ExprImpl* s = nullptr;
  zelk::ModelHandle* m = nullptr;
  const auto stage = [&](int k, auto&& run) {
    const StagePeak meter;
    const auto start = Clock::now();
    run();
    stage_s[k] = secs(start, Clock::now());
    stage_kb[k] = meter.kb();
  };
  stage(0, [&] {
    h = workload == "tsp" ? build_tsp(int(size), first)
        : workload == "dense" ? build_dense(int(size), first)
                              : build_maxcut(edges, first);
  });
  stage(1, [&] { s = zelk_expr_simplify_as_binary(h); });
  stage(2, [&] { m = zelk_model_create(s); });
  const long peak = std::max({stage_kb[0], stage_kb[1], stage_kb[2]});

  const Check c = check_of(m, first);
  const uint64_t final_terms = c.n_lin + c.n_quad;
  const auto per_term = [final_terms](long kb) {
    return final_terms ? double(kb) * 1024.0 / double(final_terms) : 0.0;
  };
  const char* threads = std::getenv("ZELK_NUM_THREADS");
  std::printf(
      "RESULT peer=zelk workload=%s size=%ld build_s=%.6f merge_s=%.6f flat_s=%.6f total_s=%.6f "
      "rss_before_kb=%ld peak_rss_kb=%ld threads=%s const=%lld n_lin=%llu n_quad=%llu sum_lin=%lld "
      "sum_quad=%lld hash=%016llx bytes_per_term=%.1f build_peak_kb=%ld merge_peak_kb=%ld flat_peak_kb=%ld "
      "build_bpt=%.1f merge_bpt=%.1f flat_bpt=%.1f\n",
      workload.c_str(), size, stage_s[0], stage_s[1], stage_s[2], stage_s[0] + stage_s[1] + stage_s[2], rss_before,
      peak,
      threads ? threads : "default", (long long)c.constant, (unsigned long long)c.n_lin,
      (unsigned long long)c.n_quad, (long long)c.sum_lin, (long long)c.sum_quad, (unsigned long long)c.hash,
      per_term(peak), stage_kb[0], stage_kb[1], stage_kb[2], per_term(stage_kb[0]), per_term(stage_kb[1]),
      per_term(stage_kb[2]));
  std::fflush(stdout);
  zelk_model_destroy(m);
  zelk_expr_destroy(s);
  zelk_expr_destroy(h);
  return 0;
}

// Runs this program again for one case with a fixed thread count.
bool spawn_case(const std::string& workload, const std::string& arg, const std::string& threads) {
  const zelk_bench::ChildRun run = zelk_bench::run_self({"bench_model_build", "--case", workload, arg}, threads);
  std::fwrite(run.output.data(), 1, run.output.size(), stdout);
  std::fflush(stdout);
  if (!run.ok) {
    std::fprintf(stderr, "case %s %s with %s threads failed\n", workload.c_str(), arg.c_str(), threads.c_str());
  }
  return run.ok;
}

// The G-set folder of the shared benchmark data, found from the working
// folder or from the program's own folder.
std::string gset_file(const char* name) {
  for (const char* base : {"../shared/bench-data/gset/", "../../shared/bench-data/gset/",
                           "../../../shared/bench-data/gset/", "/work/shared/bench-data/gset/"}) {
    const std::string path = std::string(base) + name;
    if (std::ifstream(path)) return path;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::strcmp(argv[1], "--case") == 0) return run_case(argv[2], argv[3]);
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    struct Case {
      std::string workload, arg;
    };
    std::vector<Case> cases = {{"tsp", smoke ? "10" : "100"}, {"dense", smoke ? "200" : "3000"},
                               {"additions", smoke ? "10" : "200"}};
    const std::string g22 = gset_file(smoke ? "G11" : "G22");
    if (!g22.empty()) cases.push_back({"maxcut", g22});
    bool ok = true;
    for (const Case& c : cases) {
      for (const char* threads : {"1", "8"}) ok = spawn_case(c.workload, c.arg, threads) && ok;
    }
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_model_build: %s\n", e.what());
    return 1;
  }
}
