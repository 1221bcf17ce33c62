// Building and copying expressions through the C functions, in nanoseconds per
// term: repeated addition of a term (zelk_expr_iadd_term) and of a variable
// (zelk_expr_iadd_var), and the copy of the built expression (zelk_expr_clone),
// for 10^4 to 10^7 terms.
//
// The worker thread count is fixed per process by ZELK_NUM_THREADS, so the
// program runs each measurement in a fresh copy of itself, once with one
// thread and once with every core, and prints both figures side by side:
// per-term costs that stay flat show linear growth, and the copy columns show
// the speed-up of the parallel copy.
//
//   bench_expr           full run
//   bench_expr --smoke   10^4 terms, one repetition
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_child.hpp"
#include "worker_pool.hpp"
#include "zelk/core_api.h"


namespace {

constexpr const char* kChildFlag = "--child";

struct Figures {
  double iadd_term_ns = 0;
  double iadd_var_ns = 0;
  double clone_ns = 0;
  unsigned clone_threads = 0;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of reps runs of f(), which returns the seconds it measured itself.
template <class F>
double best_of(int reps, F&& f) {
  double best = 1e300;
  for (int r = 0; r < reps; ++r) best = std::min(best, f());
  return best;
}

// One measurement process: n terms, ZELK_NUM_THREADS as given by the parent.
Figures measure(uint64_t n, int reps) {
  constexpr uint32_t kVars = 1000;
  std::vector<uint32_t> vars(kVars);
  for (uint32_t& v : vars) v = zelk_new_var(nullptr);

  uint64_t three = 3;
  const zelk::abi_bigint coeff{1, 1, &three};
  zelk::TermImpl* term = zelk_term_create_var_var(&coeff, vars[0], vars[1]);

  Figures f;
  zelk::ExprImpl* built = nullptr;
  f.iadd_term_ns = best_of(reps, [&] {
    zelk_expr_destroy(built);
    built = zelk_expr_create();
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < n; ++i) zelk_expr_iadd_term(built, term);
    return seconds_since(start);
  });
  f.iadd_var_ns = best_of(reps, [&] {
    zelk::ExprImpl* e = zelk_expr_create();
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < n; ++i) zelk_expr_iadd_var(e, vars[i % kVars]);
    const double s = seconds_since(start);
    zelk_expr_destroy(e);
    return s;
  });
  f.clone_ns = best_of(reps, [&] {
    const auto start = std::chrono::steady_clock::now();
    zelk::ExprImpl* copy = zelk_expr_clone(built);
    const double s = seconds_since(start);
    if (zelk_expr_term_count(copy) != n) {
      std::fprintf(stderr, "bench_expr: copy has %lu terms, expected %lu\n",
                   static_cast<unsigned long>(zelk_expr_term_count(copy)), static_cast<unsigned long>(n));
      std::exit(1);
    }
    zelk_expr_destroy(copy);
    return s;
  });
  const double per_term = 1e9 / static_cast<double>(n);
  f.iadd_term_ns *= per_term;
  f.iadd_var_ns *= per_term;
  f.clone_ns *= per_term;
  // The copy's loop covers the array, which holds every term but the head.
  f.clone_threads = n - 1 >= zelk::detail::kParallelMinSize ? zelk::detail::threads_for(n - 1) : 1;
  zelk_expr_destroy(built);
  zelk_term_destroy(term);
  return f;
}

int run_child(int argc, char** argv) {
  if (argc != 4) return 2;
  const uint64_t n = std::strtoull(argv[2], nullptr, 10);
  const int reps = std::atoi(argv[3]);
  const Figures f = measure(n, reps);
  std::printf("%.3f %.3f %.3f %u\n", f.iadd_term_ns, f.iadd_var_ns, f.clone_ns, f.clone_threads);
  return 0;
}

// Runs this program again as a measurement child with the given thread count
// and reads its one line of figures. No shell is involved.
bool run_measurement(uint64_t n, int reps, unsigned threads, Figures& out) {
  const zelk_bench::ChildRun run =
      zelk_bench::run_self({"/proc/self/exe", kChildFlag, std::to_string(n), std::to_string(reps)}, std::to_string(threads));
  const std::string& text = run.output;
  if (!run.ok) {
    std::fprintf(stderr, "bench_expr: measurement of %lu terms with %u threads failed\n",
                 static_cast<unsigned long>(n), threads);
    return false;
  }
  return std::sscanf(text.c_str(), "%lf %lf %lf %u", &out.iadd_term_ns, &out.iadd_var_ns, &out.clone_ns,
                     &out.clone_threads) == 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0) return run_child(argc, argv);
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  if (argc > 1 && !smoke) {
    std::fprintf(stderr, "usage: %s [--smoke]\n", argv[0]);
    return 2;
  }
  const std::vector<uint64_t> sizes =
      smoke ? std::vector<uint64_t>{10000} : std::vector<uint64_t>{10000, 100000, 1000000, 10000000};
  const unsigned all = std::max(1u, std::thread::hardware_concurrency());

  std::printf("ns per term; 1 thread vs ZELK_NUM_THREADS=%u (the copy uses the threads shown)\n", all);
  std::printf("%10s | %9s %9s | %9s %9s | %9s %9s %7s %8s\n", "terms", "iadd_term", "(all)", "iadd_var",
              "(all)", "clone", "(all)", "threads", "speed-up");
  for (uint64_t n : sizes) {
    const int reps = smoke ? 1 : (n <= 100000 ? 20 : (n <= 1000000 ? 5 : 2));
    Figures one, many;
    if (!run_measurement(n, reps, 1, one) || !run_measurement(n, reps, all, many)) return 1;
    std::printf("%10lu | %9.2f %9.2f | %9.2f %9.2f | %9.2f %9.2f %7u %7.2fx\n", static_cast<unsigned long>(n),
                one.iadd_term_ns, many.iadd_term_ns, one.iadd_var_ns, many.iadd_var_ns, one.clone_ns,
                many.clone_ns, many.clone_threads, one.clone_ns / many.clone_ns);
  }
  return 0;
}
