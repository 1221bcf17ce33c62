// Speed and memory of constraints built from whole-array operations and of
// tensor contraction:
//  - "onehot": a one-hot constraint on every row and every column of an
//    n x n variable array (the assignment constraints of a TSP model, n = 50,
//    100, 200): row and column sums along an axis, equality penalties, the
//    sum of all penalties, then binary simplification and model compilation;
//  - "einsum-int" and "einsum-var": the matrix product ij,jk->ik of a 300 x 300
//    integer array with itself (integer result) and of a 300 x 300 variable
//    array with it (expression result).
// Each case runs in a child process with ZELK_NUM_THREADS=1 and =8, so that the
// thread count is fixed before first use and the peak memory is the case's
// own. --smoke runs tiny sizes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_child.hpp"
#include "boundary.hpp"
#include "zelk/array_api.h"
#include "zelk/core_api.h"
#include "zelk/model_api.h"
#include "zelk/simplify_api.h"


namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Writes the final term count to the parent through stdout's last line.
int run_onehot(uint64_t n) {
  const uint64_t shape[2] = {n, n};
  auto start = Clock::now();
  zelk::ArrayVar* x = zelk_array_var_create_named("x", shape, 2);
  zelk::abi_bigint one = zelk::to_abi_bigint(1);
  zelk::ExprImpl* parts[2];
  double phase[3] = {0, 0, 0};  // axis sums, equality penalties, sums of the penalties
  for (int32_t axis = 0; axis < 2; ++axis) {
    auto t = Clock::now();
    zelk::ArrayExpr* sums = zelk_array_var_vector_sum(x, axis);
    phase[0] += seconds_since(t);
    t = Clock::now();
    zelk::ArrayExpr* penalties = zelk_array_expr_eq_int(sums, &one);
    phase[1] += seconds_since(t);
    t = Clock::now();
    parts[axis] = zelk_array_expr_sum(penalties);
    phase[2] += seconds_since(t);
    zelk_array_expr_destroy(penalties);
    zelk_array_expr_destroy(sums);
  }
  auto t = Clock::now();
  zelk::ExprImpl* total = zelk_array_sum(parts, 2);
  phase[2] += seconds_since(t);
  const double build_s = seconds_since(start);
  start = Clock::now();
  zelk::ExprImpl* simple = zelk_expr_simplify_as_binary(total);
  const double simplify_s = seconds_since(start);
  start = Clock::now();
  zelk::ModelHandle* model = zelk_model_create(simple);
  const double model_s = seconds_since(start);
  const uint64_t raw_terms = zelk_expr_term_count(total);
  const uint64_t final_terms = zelk_expr_term_count(simple);
  std::printf("onehot     n=%-4llu ZELK_NUM_THREADS=%-2s: build %.3fs, simplify %.3fs, model %.3fs, total %.3fs;"
              " %llu raw terms, %llu final terms, %.1f ns per final term\n",
              static_cast<unsigned long long>(n), std::getenv("ZELK_NUM_THREADS"), build_s, simplify_s, model_s,
              build_s + simplify_s + model_s, static_cast<unsigned long long>(raw_terms),
              static_cast<unsigned long long>(final_terms),
              (build_s + simplify_s + model_s) * 1e9 / static_cast<double>(final_terms));
  std::printf("           build phases: axis sums %.3fs, equality penalties %.3fs, sums of penalties %.3fs\n", phase[0],
              phase[1], phase[2]);
  std::printf("terms %llu\n", static_cast<unsigned long long>(final_terms));
  zelk_model_destroy(model);
  zelk_expr_destroy(simple);
  zelk_expr_destroy(total);
  for (zelk::ExprImpl* p : parts) zelk_expr_destroy(p);
  zelk_array_var_destroy(x);
  std::free(one.limbs);
  return 0;
}

int run_einsum(uint64_t n, bool variables) {
  const uint64_t shape[2] = {n, n};
  std::vector<zelk::abi_bigint> values(n * n);
  for (uint64_t i = 0; i < n * n; ++i) values[i] = zelk::to_abi_bigint(static_cast<long>(i % 17) - 8);
  zelk::ArrayInt* b = zelk_array_int_create_data(values.data(), shape, 2);
  for (zelk::abi_bigint& v : values) std::free(v.limbs);
  zelk::ArrayVar* x = zelk_array_var_create_named("x", shape, 2);
  const int32_t tags[2] = {variables ? 0 : 1, 1};
  const void* inputs[2] = {variables ? static_cast<const void*>(x) : static_cast<const void*>(b), b};
  const auto start = Clock::now();
  void* r = zelk_einsum("ij,jk->ik", 2, tags, inputs, variables ? 1 : 0, 2);
  const double s = seconds_since(start);
  uint64_t terms = 0;
  if (variables) {
    auto* e = static_cast<zelk::ArrayExpr*>(r);
    for (uint64_t i = 0; i < n * n; ++i) terms += zelk_expr_term_count(zelk_array_expr_ref(e, i));
    zelk_array_expr_destroy(e);
  } else {
    terms = n * n * n;  // products summed
    zelk_array_int_destroy(static_cast<zelk::ArrayInt*>(r));
  }
  std::printf("einsum-%s n=%-4llu ZELK_NUM_THREADS=%-2s: %.3fs, %llu %s, %.1f ns each\n", variables ? "var" : "int",
              static_cast<unsigned long long>(n), std::getenv("ZELK_NUM_THREADS"), s,
              static_cast<unsigned long long>(terms), variables ? "terms" : "products",
              s * 1e9 / static_cast<double>(terms));
  std::printf("terms %llu\n", static_cast<unsigned long long>(terms));
  zelk_array_var_destroy(x);
  zelk_array_int_destroy(b);
  return 0;
}

// Runs this program again for one case and thread count; reports the
// child's peak resident memory per final term.
bool spawn_case(const char* name, uint64_t n, const std::string& threads) {
  const zelk_bench::ChildRun run = zelk_bench::run_self({"bench_constraints", "--case", name, std::to_string(n)}, threads);
  const std::string& output = run.output;
  if (!run.ok) {
    std::fprintf(stderr, "case %s n=%llu with %s threads failed\n", name, static_cast<unsigned long long>(n),
                 threads.c_str());
    return false;
  }
  const size_t mark = output.rfind("terms ");
  const double terms = mark == std::string::npos ? 1.0 : std::strtod(output.c_str() + mark + 6, nullptr);
  std::fwrite(output.data(), 1, mark == std::string::npos ? output.size() : mark, stdout);
  std::printf("           peak memory %.1f MB, %.1f bytes per term\n",
              static_cast<double>(run.peak_rss_kb) / 1024.0,
              static_cast<double>(run.peak_rss_kb) * 1024.0 / (terms > 0 ? terms : 1.0));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--case") == 0) {
    const uint64_t n = std::strtoull(argv[3], nullptr, 10);
    if (std::strcmp(argv[2], "onehot") == 0) return run_onehot(n);
    return run_einsum(n, std::strcmp(argv[2], "einsum-var") == 0);
  }
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  struct Case {
    const char* name;
    uint64_t n;
  };
  std::vector<Case> cases;
  for (uint64_t n : smoke ? std::vector<uint64_t>{8} : std::vector<uint64_t>{50, 100, 200}) cases.push_back({"onehot", n});
  cases.push_back({"einsum-int", smoke ? 12u : 300u});
  cases.push_back({"einsum-var", smoke ? 12u : 300u});
  bool ok = true;
  for (const Case& c : cases) {
    for (const char* threads : {"1", "8"}) ok = spawn_case(c.name, c.n, threads) && ok;
  }
  return ok ? 0 : 1;
}
