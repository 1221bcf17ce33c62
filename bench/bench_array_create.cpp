// Creating and copying arrays, in nanoseconds per element: the constant and
// literal fills of expression arrays (parallel loop from 10^4 elements), the
// serial copy of an expression array (zelk_array_expr_clone) against the
// parallel element copy, and the block copy of a literal array. Runs with the
// thread count of ZELK_NUM_THREADS (default: every core).
//
//   bench_array_create           10^4 to 10^6 elements, best of 5
//   bench_array_create --smoke   10^4 elements, one repetition
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "array_create.hpp"
#include "worker_pool.hpp"
#include "zelk/array_api.h"
#include "zelk/core_api.h"

namespace {

// Best of reps timings of f(), in nanoseconds per element.
template <class F>
double best_ns_per_element(int reps, uint64_t n, F&& f) {
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, s);
  }
  return best * 1e9 / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const int reps = smoke ? 1 : 5;
  const std::vector<uint64_t> sizes = smoke ? std::vector<uint64_t>{10'000}
                                            : std::vector<uint64_t>{10'000, 100'000, 1'000'000};
  uint64_t magnitude = 123456789;
  const zelk::abi_bigint value{1, 1, &magnitude};

  std::printf("threads %u\n", zelk::detail::num_threads());
  std::printf("%10s %10s %10s %10s %10s %10s\n", "elements", "fill_int", "fill_var", "clone", "par_copy",
              "var_clone");
  for (uint64_t n : sizes) {
    const uint64_t shape[] = {n};
    const double fill_int = best_ns_per_element(
        reps, n, [&] { zelk_array_expr_destroy(zelk_array_expr_create_constant_int(shape, 1, &value)); });
    const double fill_var = best_ns_per_element(
        reps, n, [&] { zelk_array_expr_destroy(zelk_array_expr_create_constant_var(shape, 1, 7)); });
    zelk::ArrayExpr* source = zelk_array_expr_create_constant_var(shape, 1, 7);
    for (uint64_t i = 0; i < n; ++i) zelk_expr_iadd_var(zelk_array_expr_ref(source, i), uint32_t(i % 1000));
    const double clone = best_ns_per_element(reps, n, [&] { zelk_array_expr_destroy(zelk_array_expr_clone(source)); });
    const double par_copy =
        best_ns_per_element(reps, n, [&] { zelk_array_expr_destroy(zelk::array_clone(*source, true)); });
    zelk_array_expr_destroy(source);
    zelk::ArrayVar* vars = zelk_array_var_create(shape, 1);
    const double var_clone = best_ns_per_element(reps, n, [&] { zelk_array_var_destroy(zelk_array_var_clone(vars)); });
    zelk_array_var_destroy(vars);
    std::printf("%10llu %10.1f %10.1f %10.1f %10.1f %10.2f\n", static_cast<unsigned long long>(n), fill_int, fill_var,
                clone, par_copy, var_clone);
  }
  return 0;
}
