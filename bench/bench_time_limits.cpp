// Time limits on models whose steps are costly or whose set-up is long:
// every solver and worker mix must return within time_limit + max(50 ms,
// 10 %). Four models: a dense cubic one (every triple of 300 variables,
// 4.5 M terms), a dense quadratic one (every pair of 2,500 variables, 3.1 M
// terms) and a chain of 5 M variables, with coefficients in [-9, 9] and with
// unit ones (the search states keep the one on heaps, the other on key
// buckets). Each is searched by the heuristic solver and the bulk search
// through their plug-ins' own C entry points (the search call alone is timed;
// the plug-in's solver object, with its search model, is made before), once
// per worker mix. Prints per model, solver and mix the time limit, the time
// the search call took and, when it took longer than allowed, by how much.
//
//   bench_time_limits [--smoke] [--type c64e64|cppint] [--threads T]
//                     [--models cubic,quadratic,chain,unit-chain]
//                     [--solvers molvy,quarn]
//                     [--mixes default,metropolis,anneal,sa,move,iba]
//                     [--limit S] [--scale-bits B] [--lib DIR]
//
// --type picks the plug-in builds (the arbitrary-precision ones search on
// native integers when the model's energies fit; --scale-bits B multiplies
// every coefficient by 2^B, so that --type cppint --scale-bits 110 runs on
// arbitrary precision). The IBA mix runs with a limit of 10 x the others' (at
// least 1 s) and 2 steps a replica, so that its cost gate lets the dynamics
// run on the dense models.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "zelk/abi_bigint.h"

#ifndef ZELK_BENCH_LIB_DIR
#define ZELK_BENCH_LIB_DIR "lib"
#endif

namespace {

using boost::multiprecision::cpp_int;
using Clock = std::chrono::steady_clock;

struct Pair {
  const char* key;
  const char* value;
};
struct KeyValue {
  char* key;
  char* value;
};
// The out-records of the two plug-ins, with the build's energy field.
template <class PE>
struct alignas(16) QuarnOut {
  PE energy;
  uint64_t* bits;
  double tts;
  KeyValue* info;
};
template <class PE>
struct MolvyOut {
  uint32_t* var_count;
  uint32_t* word_count;
  PE* energy;
  uint64_t* bits;
  double* tts;
};

void free_info(KeyValue* info) {
  if (!info) return;
  for (KeyValue* kv = info; kv->key; ++kv) {
    std::free(kv->key);
    std::free(kv->value);
  }
  std::free(info);
}

// ---- models -------------------------------------------------------------------

// Flat model arrays as a plug-in is created from them: per degree slot s the
// terms of s + 1 literals.
template <class C>
struct Flat {
  std::string name;
  uint32_t n = 0;
  C constant = 0;
  std::vector<std::vector<uint32_t>> lits;
  std::vector<std::vector<C>> coeffs;
  std::vector<uint64_t> counts;
  std::vector<const uint32_t*> lit_ptrs;
  std::vector<const void*> coeff_ptrs;

  void seal() {
    counts.clear();
    lit_ptrs.clear();
    coeff_ptrs.clear();
    for (std::size_t s = 0; s < coeffs.size(); ++s) {
      counts.push_back(coeffs[s].size());
      lit_ptrs.push_back(lits[s].data());
      coeff_ptrs.push_back(coeffs[s].data());
    }
  }
  uint64_t terms() const {
    uint64_t t = 0;
    for (uint64_t c : counts) t += c;
    return t;
  }
};

// A non-zero coefficient in [-9, 9], times 2^scale_bits.
template <class C>
C coefficient(std::mt19937_64& rng, unsigned scale_bits) {
  int v = int(rng() % 18) - 9;
  if (v >= 0) ++v;
  return C(v) * (C(1) << scale_bits);
}

template <class C>
Flat<C> dense_cubic(uint32_t n, unsigned scale_bits) {
  Flat<C> f;
  f.name = "cubic n=" + std::to_string(n);
  f.n = n;
  f.lits.resize(3);
  f.coeffs.resize(3);
  std::mt19937_64 rng(1);
  for (uint32_t i = 0; i < n; ++i) {
    f.lits[0].push_back(i);
    f.coeffs[0].push_back(coefficient<C>(rng, scale_bits));
  }
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = i + 1; j < n; ++j) {
      for (uint32_t k = j + 1; k < n; ++k) {
        f.lits[2].insert(f.lits[2].end(), {i, j, k});
        f.coeffs[2].push_back(coefficient<C>(rng, scale_bits));
      }
    }
  }
  f.seal();
  return f;
}

template <class C>
Flat<C> dense_quadratic(uint32_t n, unsigned scale_bits) {
  Flat<C> f;
  f.name = "quadratic n=" + std::to_string(n);
  f.n = n;
  f.lits.resize(2);
  f.coeffs.resize(2);
  std::mt19937_64 rng(2);
  for (uint32_t i = 0; i < n; ++i) {
    f.lits[0].push_back(i);
    f.coeffs[0].push_back(coefficient<C>(rng, scale_bits));
  }
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = i + 1; j < n; ++j) {
      f.lits[1].insert(f.lits[1].end(), {i, j});
      f.coeffs[1].push_back(coefficient<C>(rng, scale_bits));
    }
  }
  f.seal();
  return f;
}

// Coefficients in [-9, 9], or +-1 with `unit` (a range of deltas small enough
// for the searches' key buckets, where the wider one takes heaps).
template <class C>
Flat<C> chain(uint32_t n, unsigned scale_bits, bool unit = false) {
  Flat<C> f;
  f.name = (unit ? "unit chain n=" : "chain n=") + std::to_string(n);
  f.n = n;
  f.lits.resize(2);
  f.coeffs.resize(2);
  std::mt19937_64 rng(3);
  auto draw = [&] { return unit ? C(rng() % 2 ? 1 : -1) * (C(1) << scale_bits) : coefficient<C>(rng, scale_bits); };
  for (uint32_t i = 0; i < n; ++i) {
    f.lits[0].push_back(i);
    f.coeffs[0].push_back(draw());
  }
  for (uint32_t i = 0; i + 1 < n; ++i) {
    f.lits[1].insert(f.lits[1].end(), {i, i + 1});
    f.coeffs[1].push_back(draw());
  }
  f.seal();
  return f;
}

// ---- plug-ins -------------------------------------------------------------------

void* open_or_die(const std::string& path, int flags) {
  void* lib = dlopen(path.c_str(), flags);
  if (!lib) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), dlerror());
    std::exit(1);
  }
  return lib;
}
template <class T>
T sym(void* lib, const char* name) {
  void* f = dlsym(lib, name);
  if (!f) {
    std::fprintf(stderr, "missing entry point %s\n", name);
    std::exit(1);
  }
  return reinterpret_cast<T>(f);
}

using Create = void* (*)(const void*, uint32_t, uint32_t, const void*, const uint64_t*, const uint32_t* const*,
                         const void* const*);
using Destroy = void (*)(void*);
using ListDestroy = void (*)(void*);
using MolvySearch = void* (*)(void*, void*, const Pair*, const uint64_t*);
using QuarnSearch = void* (*)(void*, void*, uint32_t, const Pair*, const uint64_t*);

// The energy field of the build's out-records, released after a search.
template <class PE>
void release_energy(PE&) {}
template <>
void release_energy<zelk::abi_bigint>(zelk::abi_bigint& e) {
  std::free(e.limbs);
  e.limbs = nullptr;
}

// One solver of a plug-in over one model: search(pairs) returns the seconds
// the search call took.
struct Solver {
  std::function<double(const std::vector<Pair>&)> search;
  std::function<void()> destroy;
};

template <class PE, class C>
Solver make_molvy(void* lib, const Flat<C>& f) {
  auto create = sym<Create>(lib, "zelk_molvy_create");
  auto search = sym<MolvySearch>(lib, "zelk_molvy_search");
  auto destroy = sym<Destroy>(lib, "zelk_molvy_destroy");
  auto list_destroy = sym<ListDestroy>(lib, "zelk_molvy_sol_list_destroy");
  void* s = create(nullptr, f.n, uint32_t(f.counts.size()), &f.constant, f.counts.data(), f.lit_ptrs.data(),
                   f.coeff_ptrs.data());
  const uint32_t n = f.n;
  return {[=](const std::vector<Pair>& pairs) {
            uint32_t vars = n, words = (n + 63) / 64;
            PE energy{};
            std::vector<uint64_t> bits(words + 1, 0);
            double tts = 0.0;
            MolvyOut<PE> out{&vars, &words, &energy, bits.data(), &tts};
            const auto start = Clock::now();
            void* list = search(s, &out, pairs.data(), nullptr);
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            if (list) list_destroy(list);
            release_energy(energy);
            return took;
          },
          [=] { destroy(s); }};
}

template <class PE, class C>
Solver make_quarn(void* lib, const Flat<C>& f) {
  auto create = sym<Create>(lib, "zelk_quarn_cpu_solver_create");
  auto search = sym<QuarnSearch>(lib, "zelk_quarn_cpu_solver_search");
  auto destroy = sym<Destroy>(lib, "zelk_quarn_cpu_solver_destroy");
  auto list_destroy = sym<ListDestroy>(lib, "zelk_quarn_cpu_sol_list_destroy");
  void* s = create(nullptr, f.n, uint32_t(f.counts.size()), &f.constant, f.counts.data(), f.lit_ptrs.data(),
                   f.coeff_ptrs.data());
  const uint32_t n = f.n;
  return {[=](const std::vector<Pair>& pairs) {
            std::vector<uint64_t> bits((n + 63) / 64 + 1, 0);
            QuarnOut<PE> out{};
            out.bits = bits.data();
            const auto start = Clock::now();
            void* list = search(s, &out, n, pairs.data(), nullptr);
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            if (list) list_destroy(list);
            free_info(out.info);
            release_energy(out.energy);
            return took;
          },
          [=] { destroy(s); }};
}

// ---- worker mixes -----------------------------------------------------------------

struct Mix {
  std::string name;
  // Key/value pairs per solver ("threads" stands for the solver's own key).
  std::vector<std::pair<std::string, std::string>> molvy, quarn;
  const char* metro_env;  // the bulk search's Metropolis count (ZELK_POWER_METRO), or null
  bool long_limit;        // runs with the IBA limit
};

std::vector<Mix> mixes(unsigned threads) {
  const std::string t = std::to_string(threads);
  static std::string metro_all;
  metro_all = t;
  return {
      {"default", {}, {}, nullptr, false},
      // Every thread a Metropolis worker.
      {"metropolis", {{"metro_threads", t}}, {{"sa_threads", t}}, metro_all.c_str(), false},
      // Every thread an annealing (descent) worker.
      {"anneal", {{"sa_threads", t}, {"metro_threads", "0"}}, {{"sa_threads", t}}, "0", false},
      // The annealing share set to every thread: half annealing, half Metropolis.
      {"sa", {{"sa_threads", t}}, {{"sa_threads", t}}, nullptr, false},
      // Every thread a move worker.
      {"move", {{"sa_threads", "0"}}, {{"sa_threads", "0"}}, nullptr, false},
      // Every thread an IBA worker, when the cost gate lets the dynamics run.
      {"iba",
       {{"iba_threads", t}, {"iba_hubo", "1"}, {"iba_steps", "2"}},
       {{"iba_threads", t}, {"iba_hubo", "1"}, {"iba_steps", "2"}},
       nullptr,
       true},
  };
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}
bool chosen(const std::vector<std::string>& list, const std::string& name) {
  return list.empty() || std::find(list.begin(), list.end(), name) != list.end();
}

struct Options {
  bool smoke = false;
  std::string type = "c64e64";
  unsigned threads = 4;
  std::vector<std::string> models, solvers, mixes;
  double limit = 0.3;
  unsigned scale_bits = 0;
  std::string lib = ZELK_BENCH_LIB_DIR;
};

// The allowance past the time limit: max(50 ms, 10 %).
double allowance(double limit) { return std::max(0.05, 0.1 * limit); }

template <class C, class PE>
int run(const Options& o) {
  // The plug-ins read their system strings from a core open in the process.
  setenv("ZELK_LIB_DIR", o.lib.c_str(), 0);
  open_or_die(o.lib + "/zelk_cppintm0.so", RTLD_NOW | RTLD_GLOBAL);
  void* molvy = chosen(o.solvers, "molvy") ? open_or_die(o.lib + "/molvy_" + o.type + ".so", RTLD_NOW | RTLD_LOCAL)
                                           : nullptr;
  void* quarn = chosen(o.solvers, "quarn") ? open_or_die(o.lib + "/quarn_" + o.type + ".so", RTLD_NOW | RTLD_LOCAL)
                                           : nullptr;

  struct ModelRow {
    const char* key;
    std::function<Flat<C>()> build;
  };
  const unsigned b = o.scale_bits;
  const std::vector<ModelRow> models = {
      {"cubic", [&] { return dense_cubic<C>(o.smoke ? 40 : 300, b); }},
      {"quadratic", [&] { return dense_quadratic<C>(o.smoke ? 200 : 2500, b); }},
      {"chain", [&] { return chain<C>(o.smoke ? 20000 : 5000000, b); }},
      {"unit-chain", [&] { return chain<C>(o.smoke ? 20000 : 5000000, b, true); }},
  };
  const double limit = o.smoke ? 0.05 : o.limit;
  const double iba_limit = o.smoke ? 0.2 : std::max(1.0, 10.0 * o.limit);

  std::printf("type %s, %u threads, coefficients x 2^%u; allowance max(50 ms, 10 %%) past the limit\n",
              o.type.c_str(), o.threads, b);
  std::printf("%-20s %-6s %-11s %8s %10s %9s\n", "model", "solver", "mix", "limit_s", "returned_s", "late_ms");
  int late = 0;
  for (const ModelRow& row : models) {
    if (!chosen(o.models, row.key)) continue;
    const auto built = Clock::now();
    const Flat<C> f = row.build();
    std::vector<std::pair<const char*, Solver>> solvers;
    if (molvy) solvers.emplace_back("molvy", make_molvy<PE>(molvy, f));
    if (quarn) solvers.emplace_back("quarn", make_quarn<PE>(quarn, f));
    std::printf("# %s: %llu terms, model and solvers made in %.2f s\n", f.name.c_str(),
                static_cast<unsigned long long>(f.terms()),
                std::chrono::duration<double>(Clock::now() - built).count());
    for (const Mix& mix : mixes(o.threads)) {
      if (!chosen(o.mixes, mix.name)) continue;
      const double l = mix.long_limit ? iba_limit : limit;
      for (auto& [name, solver] : solvers) {
        const bool is_quarn = std::strcmp(name, "quarn") == 0;
        std::vector<std::pair<std::string, std::string>> kv = {
            {"time_limit", std::to_string(l)}, {is_quarn ? "cpu_thread_count" : "thread_count", std::to_string(o.threads)}};
        const auto& extra = is_quarn ? mix.quarn : mix.molvy;
        kv.insert(kv.end(), extra.begin(), extra.end());
        std::vector<Pair> pairs;
        for (const auto& [k, v] : kv) pairs.push_back({k.c_str(), v.c_str()});
        pairs.push_back({nullptr, nullptr});
        if (is_quarn && mix.metro_env) setenv("ZELK_POWER_METRO", mix.metro_env, 1);
        const double took = solver.search(pairs);
        if (is_quarn && mix.metro_env) unsetenv("ZELK_POWER_METRO");
        const double over = took - l - allowance(l);
        late += over > 0.0;
        std::printf("%-20s %-6s %-11s %8.3f %10.3f %9s\n", f.name.c_str(), name, mix.name.c_str(), l, took,
                    over > 0.0 ? std::to_string(int(over * 1000.0 + 0.5)).c_str() : "-");
        std::fflush(stdout);
      }
    }
    for (auto& entry : solvers) entry.second.destroy();
  }
  std::printf("%d search%s past the allowance%s\n", late, late == 1 ? "" : "es",
              o.smoke ? " (smoke sizes: not a measurement)" : "");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--smoke") {
      o.smoke = true;
    } else if (a == "--type") {
      o.type = next();
    } else if (a == "--threads") {
      o.threads = unsigned(std::max(1, std::atoi(next().c_str())));
    } else if (a == "--models") {
      o.models = split(next());
    } else if (a == "--solvers") {
      o.solvers = split(next());
    } else if (a == "--mixes") {
      o.mixes = split(next());
    } else if (a == "--limit") {
      o.limit = std::atof(next().c_str());
    } else if (a == "--scale-bits") {
      o.scale_bits = unsigned(std::atoi(next().c_str()));
    } else if (a == "--lib") {
      o.lib = next();
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (o.type == "c64e64") {
    // Coefficients of 2^30 and more would take the dense models' energies
    // past 64 bits.
    if (o.scale_bits > 24) {
      std::fprintf(stderr, "--scale-bits above 24 needs --type cppint\n");
      return 2;
    }
    return run<int64_t, int64_t>(o);
  }
  if (o.type == "cppint") return run<cpp_int, zelk::abi_bigint>(o);
  std::fprintf(stderr, "--type is c64e64 or cppint\n");
  return 2;
}
