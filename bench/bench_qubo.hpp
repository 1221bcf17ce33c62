// What the solver benchmarks share when they drive the core's C functions: a
// QUBO as flat 64-bit model arrays, the core model built from it, a search of
// the heuristic solver or the bulk search through the core's wrappers (which
// load the plug-ins), the figures read from its result, and the pieces of
// their command lines.
#pragma once
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "zelk/core_api.h"
#include "zelk/model_api.h"
#include "zelk/simplify_api.h"
#include "zelk/solver_api.h"

namespace zelk_bench {

using Clock = std::chrono::steady_clock;
inline double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// ---- search options ---------------------------------------------------------

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The pairs as the null-ended array a solver takes; it points into `kv`,
// which must outlive it.
inline std::vector<zelk::ParamPair> param_pairs(const Pairs& kv) {
  std::vector<zelk::ParamPair> pairs;
  for (const auto& [k, v] : kv) pairs.push_back({k.c_str(), v.c_str()});
  pairs.push_back({nullptr, nullptr});
  return pairs;
}

// A time limit and a thread count, under the solver's own key for the threads.
inline Pairs run_pairs(const char* thread_key, double time_limit, unsigned threads) {
  return {{"time_limit", std::to_string(time_limit)}, {thread_key, std::to_string(threads)}};
}

// ---- integers of the core ----------------------------------------------------

// A 64-bit integer as the core's big-integer record (one limb at most).
struct BigInt {
  uint64_t magnitude;
  zelk::abi_bigint record;
  explicit BigInt(long long v)
      : magnitude(v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v)),
        record{v < 0 ? -1 : (v > 0 ? 1 : 0), v != 0 ? 1u : 0u, &magnitude} {}
};

// The integer `write` puts into a fresh record, whose limbs it then releases;
// its low 64 bits with the sign, wrapped as two's complement.
template <class Write>
long long read_int(Write&& write) {
  zelk::abi_bigint out{0, 0, nullptr};
  write(&out);
  const uint64_t magnitude = out.limb_count ? out.limbs[0] : 0;
  std::free(out.limbs);
  return static_cast<long long>(out.sign < 0 ? 0 - magnitude : magnitude);
}

// The binary model of an expression; simplifies it and releases it.
inline zelk::ModelHandle* model_of(zelk::ExprImpl* e) {
  zelk::ExprImpl* s = zelk_expr_simplify_as_binary(e);
  zelk::ModelHandle* m = zelk_model_create(s);
  zelk_expr_destroy(s);
  zelk_expr_destroy(e);
  return m;
}

// ---- the flat QUBO -------------------------------------------------------------

// A QUBO as the flat model arrays an engine is created from, in 64-bit
// integers: linear terms (one literal each) and quadratic terms (two). Add
// the terms, then seal() points the arrays at them. Moving keeps the arrays
// valid; a copy would not, so there is none.
struct FlatQubo {
  uint32_t n = 0;
  int64_t constant = 0;
  std::vector<uint32_t> lin_lits, quad_lits;
  std::vector<int64_t> lin, quad;
  uint64_t counts[2] = {0, 0};
  const uint32_t* lits[2] = {nullptr, nullptr};
  const int64_t* coeffs[2] = {nullptr, nullptr};

  FlatQubo() = default;
  FlatQubo(FlatQubo&&) = default;
  FlatQubo& operator=(FlatQubo&&) = default;
  FlatQubo(const FlatQubo&) = delete;
  FlatQubo& operator=(const FlatQubo&) = delete;

  void add_linear(uint32_t v, int64_t c) {
    lin_lits.push_back(v);
    lin.push_back(c);
  }
  void add_quadratic(uint32_t i, uint32_t j, int64_t c) {
    quad_lits.push_back(i);
    quad_lits.push_back(j);
    quad.push_back(c);
  }
  void seal() {
    counts[0] = lin.size();
    counts[1] = quad.size();
    lits[0] = lin_lits.data();
    lits[1] = quad_lits.data();
    coeffs[0] = lin.data();
    coeffs[1] = quad.data();
  }
};

// The same QUBO as a core model over a variable array "x" of n variables;
// linear terms with coefficient 0 are left out.
inline zelk::ModelHandle* core_model(const FlatQubo& f) {
  const uint64_t extent = f.n;
  const uint32_t first = zelk_new_var_array("x", &extent, 1);
  const BigInt zero(0);
  zelk::ExprImpl* e = zelk_expr_create_int(&zero.record);
  for (std::size_t t = 0; t < f.lin.size(); ++t) {
    if (f.lin[t] == 0) continue;
    const uint32_t lit = first + f.lin_lits[t];
    const BigInt c(f.lin[t]);
    zelk_expr_iadd_raw_term(e, &c.record, &lit, 1);
  }
  for (std::size_t t = 0; t < f.quad.size(); ++t) {
    const uint32_t lits[2] = {first + f.quad_lits[2 * t], first + f.quad_lits[2 * t + 1]};
    const BigInt c(f.quad[t]);
    zelk_expr_iadd_raw_term(e, &c.record, lits, 2);
  }
  return model_of(e);
}

// ---- searches through the core's wrappers ---------------------------------------

// What one search through a wrapper found: the best energy, the time to it,
// the time the search call took and the flips the solver counted (0 when it
// counts none).
struct PluginResult {
  long long best = 0;
  double tts = 0.0;
  double seconds = 0.0;
  uint64_t flips = 0;
};

// The value of one info key of a result, or "" without it.
inline std::string result_info(const zelk::SolverResult* r, const char* key) {
  for (uint64_t i = 0; i < zelk_molvy_result_info_count(r); ++i) {
    if (std::strcmp(zelk_molvy_result_info_key(r, i), key) == 0) return zelk_molvy_result_info_value(r, i);
  }
  return "";
}

// Reads and releases a result.
inline PluginResult take_result(zelk::SolverResult* r, double seconds) {
  PluginResult out;
  out.seconds = seconds;
  out.best = read_int([&](zelk::abi_bigint* e) { zelk_molvy_result_energy(r, e); });
  out.tts = zelk_molvy_result_tts(r);
  out.flips = std::strtoull(result_info(r, "flip_count").c_str(), nullptr, 10);
  zelk_molvy_result_destroy(r);
  return out;
}

// One search through a wrapper made for it, destroyed after it; only the
// search call is timed.
template <class Wrapper>
PluginResult wrapper_search(Wrapper* w,
                            zelk::SolverResult* (*search)(Wrapper*, const zelk::ParamPair*, const uint64_t*),
                            void (*destroy)(Wrapper*), const Pairs& kv) {
  const auto pairs = param_pairs(kv);
  const auto start = Clock::now();
  zelk::SolverResult* r = search(w, pairs.data(), nullptr);
  const PluginResult out = take_result(r, seconds_since(start));
  destroy(w);
  return out;
}

// One search of the heuristic solver.
inline PluginResult molvy_plugin_search(const zelk::ModelHandle* m, const Pairs& kv) {
  return wrapper_search(zelk_molvy_wrapper_create(m), &zelk_molvy_wrapper_search, &zelk_molvy_wrapper_destroy, kv);
}

// One search of the bulk search on the CPU.
inline PluginResult quarn_plugin_search(const zelk::ModelHandle* m, const Pairs& kv) {
  return wrapper_search(zelk_quarn_wrapper_create(m, 0), &zelk_quarn_wrapper_search, &zelk_quarn_wrapper_destroy,
                        kv);
}

// The plug-ins live in <build>/lib, the benchmark in <build>/bin; a
// ZELK_LIB_DIR already set is kept.
inline void point_at_plugins() {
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

// ---- the command line -------------------------------------------------------------

// The load average when the benchmark starts, for reading its figures.
inline void print_load_average() {
  double load_average = 0.0;
  if (getloadavg(&load_average, 1) == 1) {
    std::printf("load average at start: %.2f (%ld cores)\n", load_average, sysconf(_SC_NPROCESSORS_ONLN));
  }
}

// The items of a comma-separated list, empty ones left out.
inline std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// Walks a command line: next() gives each argument in turn, value() the one
// after it ("" at the end).
class Args {
 public:
  Args(int argc, char** argv) : argc_(argc), argv_(argv) {}
  bool next(std::string& arg) {
    if (++i_ >= argc_) return false;
    arg = argv_[i_];
    return true;
  }
  std::string value() { return i_ + 1 < argc_ ? argv_[++i_] : ""; }
  // Reports an argument no benchmark option matched; the exit status to end with.
  static int unknown(const std::string& arg) {
    std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
    return 2;
  }

 private:
  int argc_;
  char** argv_;
  int i_ = 0;
};

}  // namespace zelk_bench
