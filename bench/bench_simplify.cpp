// Speed and memory of binary simplification and model compilation on large
// random expressions: a quadratic one of 10^7 terms and a cubic one of 10^6
// terms (10^4 and 10^3 with --smoke). Each case runs in a child process, once
// with ZELK_NUM_THREADS=1 and once with one thread per core, so the thread
// count is fixed before first use and the child's peak memory is its own.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_child.hpp"
#include "expr.hpp"
#include "model.hpp"
#include "presized_terms.hpp"
#include "simplify_binary.hpp"
#include "var_registry.hpp"

namespace {

constexpr uint64_t kVars = 100000;

uint64_t mix(uint64_t x) {  // splitmix64 step: a reproducible value per index
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Term i: coefficient in [-100, 100] and `degree` random literals in random
// order, a quarter of them negated.
zelk::ExprImpl random_expr(uint64_t terms, uint32_t degree, zelk::vindex_t first) {
  zelk::PresizedTerms out(terms);
  out.fill(0, terms, [&](uint64_t i) {
    uint64_t h = mix(i * 7919 + degree);
    zelk::TermImpl t{zelk::coeff_t(static_cast<long>(h % 201) - 100)};
    for (uint32_t j = 0; j < degree; ++j) {
      h = mix(h);
      const zelk::vindex_t var = first + static_cast<zelk::vindex_t>(h % kVars);
      t.vars.add(var | (((h >> 40) & 3) == 0 ? zelk::kNegBit : 0));
    }
    return t;
  });
  return std::move(out).finish(zelk::energy_t(7));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run_case(const char* name, uint64_t terms, uint32_t degree) {
  const uint64_t extent = kVars;
  const zelk::vindex_t first = zelk::VarRegistry::instance().add_var_block("x", &extent, 1);
  const zelk::ExprImpl e = random_expr(terms, degree, first);
  auto start = std::chrono::steady_clock::now();
  const zelk::ExprImpl s = zelk::expr_simplify_as_binary(e);
  const double simplify_s = seconds_since(start);
  start = std::chrono::steady_clock::now();
  const zelk::ModelImpl m(s);
  const double model_s = seconds_since(start);
  std::printf("%-9s %9llu terms, ZELK_NUM_THREADS=%-3s: simplify_as_binary %8.1f ns/term, model %7.1f ns/term"
              " (%llu terms, %u variables after simplification)\n",
              name, static_cast<unsigned long long>(terms), std::getenv("ZELK_NUM_THREADS"),
              simplify_s * 1e9 / static_cast<double>(terms), model_s * 1e9 / static_cast<double>(terms),
              static_cast<unsigned long long>(s.term_count()), m.var_count());
  std::fflush(stdout);
  return 0;
}

// Runs this program again as a child for one case and thread count, and
// reports the child's peak resident memory per input term.
bool spawn_case(const char* self, const char* name, uint64_t terms, uint32_t degree, const std::string& threads) {
  const zelk_bench::ChildRun run =
      zelk_bench::run_self({self, "--case", name, std::to_string(terms), std::to_string(degree)}, threads);
  std::fwrite(run.output.data(), 1, run.output.size(), stdout);
  if (!run.ok) {
    std::fprintf(stderr, "case %s with %s threads failed\n", name, threads.c_str());
    return false;
  }
  std::printf("%-9s %9llu terms, ZELK_NUM_THREADS=%-3s: peak memory %.1f bytes/term\n", name,
              static_cast<unsigned long long>(terms), threads.c_str(),
              static_cast<double>(run.peak_rss_kb) * 1024.0 / static_cast<double>(terms));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--case") == 0) {
    return run_case(argv[2], std::strtoull(argv[3], nullptr, 10), static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
  }
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const std::string all = std::to_string(cores > 0 ? cores : 1);
  struct Case {
    const char* name;
    uint64_t terms;
    uint32_t degree;
  };
  const Case cases[] = {{"quadratic", smoke ? 10000u : 10000000u, 2}, {"cubic", smoke ? 1000u : 1000000u, 3}};
  bool ok = true;
  for (const Case& c : cases) {
    for (const std::string& threads : {std::string("1"), all}) ok = spawn_case(argv[0], c.name, c.terms, c.degree, threads) && ok;
  }
  return ok ? 0 : 1;
}
