// Nanoseconds per produced term of the expression product, the square and
// substitution, at 1 thread and at all cores. The thread count is fixed per
// process, so the program runs itself twice with ZELK_NUM_THREADS set in the
// child's environment and prints both figures and the speed-up.
//
//   bench_expr_algebra [--smoke]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_child.hpp"
#include "expr.hpp"
#include "expr_substitute.hpp"
#include "worker_pool.hpp"


namespace {

using zelk::ExprImpl;
using zelk::TermImpl;
using zelk::vindex_t;

struct Sizes {
  uint64_t product_terms;  // terms of each factor
  uint64_t square_terms;
  uint64_t replace_terms;
  int repeats;
};

// n terms of degree 1 or 2 over `vars` variables with small coefficients.
ExprImpl sample_expr(uint64_t n, vindex_t vars, vindex_t base) {
  ExprImpl e;
  for (uint64_t i = 0; i < n; ++i) {
    TermImpl t(zelk::coeff_t(long(i % 17) - 8 == 0 ? 1 : long(i % 17) - 8));
    t.vars.add(base + vindex_t(i % vars));
    if (i % 2 == 1) t.vars.add(base + vindex_t((i * 7) % vars));
    e.iadd_term_move(std::move(t));
  }
  return e;
}

// Best time of `repeats` runs of make(), in nanoseconds per produced term.
template <class Make>
double ns_per_term(int repeats, Make&& make) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    ExprImpl result = make();
    const auto stop = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
    best = std::min(best, ns / double(std::max<uint64_t>(result.term_count(), 1)));
  }
  return best;
}

// The child: runs every case with the process's configured thread count and
// prints "name value" lines.
int run_cases(const Sizes& s) {
  zelk::WorkerPool::instance();  // workers started outside the timings
  const ExprImpl a = sample_expr(s.product_terms, 1000, 0);
  const ExprImpl b = sample_expr(s.product_terms, 1000, 1000);
  std::printf("product %.3f\n", ns_per_term(s.repeats, [&] { return a.mul(b); }));
  const ExprImpl q = sample_expr(s.square_terms, 1000, 0);
  std::printf("square %.3f\n", ns_per_term(s.repeats, [&] { return q.sqr(); }));

  // Every tenth variable is replaced by a two-term expression.
  const ExprImpl e = sample_expr(s.replace_terms, 1000, 0);
  std::vector<ExprImpl> values;
  std::vector<vindex_t> keys;
  for (vindex_t v = 0; v < 1000; v += 10) {
    ExprImpl r;
    r.constant = 1;
    r.iadd_var(5000 + v);
    r.iadd_var(6000 + v);
    values.push_back(std::move(r));
    keys.push_back(v);
  }
  std::vector<const ExprImpl*> pointers;
  for (const ExprImpl& v : values) pointers.push_back(&v);
  const zelk::ReplaceMap map = zelk::make_replace_map(keys.data(), pointers.data(), keys.size());
  const uint32_t threads = zelk::detail::num_threads();
  std::printf("replace %.3f\n", ns_per_term(s.repeats, [&] { return zelk::replace_expr(e, map, threads); }));
  return 0;
}

// Runs this program again with ZELK_NUM_THREADS=threads and returns its
// "name value" lines.
std::map<std::string, double> run_child(unsigned threads, bool smoke) {
  std::vector<std::string> args = {"/proc/self/exe", "--child"};
  if (smoke) args.push_back("--smoke");
  const zelk_bench::ChildRun run = zelk_bench::run_self(args, std::to_string(threads));
  const std::string& output = run.output;
  std::map<std::string, double> figures;
  size_t pos = 0;
  while (pos < output.size()) {
    const size_t end = output.find('\n', pos);
    const std::string line = output.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    const size_t space = line.find(' ');
    if (space != std::string::npos) figures[line.substr(0, space)] = std::stod(line.substr(space + 1));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false, child = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
    if (std::strcmp(argv[i], "--child") == 0) child = true;
  }
  const Sizes sizes = smoke ? Sizes{120, 150, 20'000, 1} : Sizes{3'000, 3'000, 1'000'000, 3};
  if (child) return run_cases(sizes);

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto one = run_child(1, smoke);
  const auto all = run_child(cores, smoke);
  std::printf("expression algebra, ns per produced term (best of %d)\n", sizes.repeats);
  std::printf("  product %llu x %llu terms, square of %llu terms, replace in %llu terms\n",
              (unsigned long long)sizes.product_terms, (unsigned long long)sizes.product_terms,
              (unsigned long long)sizes.square_terms, (unsigned long long)sizes.replace_terms);
  std::printf("  %-8s %12s %12s %9s\n", "case", "1 thread", (std::to_string(cores) + " threads").c_str(), "speed-up");
  bool complete = true;
  for (const char* name : {"product", "square", "replace"}) {
    const auto a = one.find(name), b = all.find(name);
    if (a == one.end() || b == all.end()) {
      complete = false;
      continue;
    }
    std::printf("  %-8s %12.2f %12.2f %8.2fx\n", name, a->second, b->second, a->second / b->second);
  }
  return complete ? 0 : 1;
}
