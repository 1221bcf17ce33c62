// Element-wise array arithmetic, in elements per second: literal + literal
// (zelk_array_var_add_array_var), expression x integer (zelk_array_expr_mul_int),
// expression + expression (zelk_array_expr_add_array_expr) and the square of
// an expression array (zelk_array_expr_sqr), each expression being x_i + 3.
// The thread count is fixed for the life of a process, so every count runs in
// a child process of its own with ZELK_NUM_THREADS set; the parent prints one
// table per count and the speed-up of the largest count over one thread.
//
//   bench_array_ops           10^4 to 10^7 elements, 1 and 8 threads
//   bench_array_ops --smoke   10^4 elements, one repetition
//   bench_array_ops --child N [--smoke]   one thread count (used by the parent)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench_child.hpp"
#include "worker_pool.hpp"
#include "zelk/array_api.h"
#include "zelk/core_api.h"

namespace {

const char* const kOps[] = {"var+var", "expr*int", "expr+expr", "sqr"};

// Best of reps timings of the operation f alone; its result is released
// after the clock stops.
template <class F>
double best_seconds(int reps, F&& f) {
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    const auto start = std::chrono::steady_clock::now();
    zelk::ArrayExpr* result = f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    zelk_array_expr_destroy(result);
  }
  return best;
}

std::vector<uint64_t> sizes(bool smoke) {
  if (smoke) return {10'000};
  return {10'000, 100'000, 1'000'000, 10'000'000};
}

// One thread count: lines "<op> <elements> <elements per second>".
int run_child(bool smoke) {
  uint64_t magnitude = 3;
  const zelk::abi_bigint three{1, 1, &magnitude};
  for (uint64_t n : sizes(smoke)) {
    const int reps = smoke ? 1 : (n >= 10'000'000 ? 1 : 3);
    const uint64_t shape[] = {n};
    zelk::ArrayVar* v = zelk_array_var_create_named("b", shape, 1);
    zelk::ArrayExpr* e = zelk_array_var_add_int(v, &three);
    const double secs[] = {
        best_seconds(reps, [&] { return zelk_array_var_add_array_var(v, v); }),
        best_seconds(reps, [&] { return zelk_array_expr_mul_int(e, &three); }),
        best_seconds(reps, [&] { return zelk_array_expr_add_array_expr(e, e); }),
        best_seconds(reps, [&] { return zelk_array_expr_sqr(e); }),
    };
    for (int k = 0; k < 4; ++k) std::printf("%s %llu %.6g\n", kOps[k], (unsigned long long)n, n / secs[k]);
    std::fflush(stdout);
    zelk_array_expr_destroy(e);
    zelk_array_var_destroy(v);
  }
  return 0;
}

// Runs this program with --child for one thread count and returns its lines.
std::string run_count(const char* self, unsigned threads, bool smoke) {
  const std::string count = std::to_string(threads);
  std::vector<std::string> args = {self, "--child", count};
  if (smoke) args.push_back("--smoke");
  const zelk_bench::ChildRun run = zelk_bench::run_self(args, count);
  return run.ok ? run.output : "";
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  for (int i = 1; i < argc; ++i) smoke = smoke || std::strcmp(argv[i], "--smoke") == 0;
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return run_child(smoke);

  const unsigned counts[] = {1, 8};
  // (thread count, op, elements) -> elements per second
  std::map<std::pair<unsigned, std::string>, std::map<uint64_t, double>> rate;
  for (unsigned t : counts) {
    const std::string out = run_count("/proc/self/exe", t, smoke);
    if (out.empty()) {
      std::fprintf(stderr, "bench_array_ops: the run with %u threads failed\n", t);
      return 1;
    }
    char op[32];
    unsigned long long n;
    double eps;
    for (const char* p = out.c_str(); std::sscanf(p, "%31s %llu %lf", op, &n, &eps) == 3;) {
      rate[{t, op}][n] = eps;
      p = std::strchr(p, '\n');
      if (!p) break;
      ++p;
    }
  }
  for (unsigned t : counts) {
    std::printf("threads %u: million elements per second\n%10s", t, "elements");
    for (const char* op : kOps) std::printf(" %10s", op);
    std::printf("\n");
    for (uint64_t n : sizes(smoke)) {
      std::printf("%10llu", (unsigned long long)n);
      for (const char* op : kOps) std::printf(" %10.2f", rate[{t, op}][n] / 1e6);
      std::printf("\n");
    }
  }
  std::printf("speed-up of %u threads over 1\n%10s", counts[1], "elements");
  for (const char* op : kOps) std::printf(" %10s", op);
  std::printf("\n");
  for (uint64_t n : sizes(smoke)) {
    std::printf("%10llu", (unsigned long long)n);
    for (const char* op : kOps) std::printf(" %10.2f", rate[{counts[1], op}][n] / rate[{1, op}][n]);
    std::printf("\n");
  }
  return 0;
}
