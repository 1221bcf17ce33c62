// The two CPU engines run directly on a flat QUBO in 64-bit integers (as the
// c64e64 plug-ins run them), for the benchmarks that measure the engines
// without a plug-in in between. Needs the engines' sources (see
// zelk_bench_with_engines in CMakeLists.txt).
#pragma once
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "bench_qubo.hpp"
#include "molvy_impl_search.hpp"
#include "quarn_power_solver.hpp"
#include "search_worker_stats.hpp"

namespace zelk_bench {

// What one engine search did: the time the search took (the engine's
// creation and the reading of its options left out), the flips it counted and
// what the workers of each kind did.
struct EngineRun {
  double seconds = 0.0;
  uint64_t flips = 0;
  std::array<zelk::search::WorkerTotals, zelk::search::kWorkerKinds> kinds{};

  const zelk::search::WorkerTotals& totals(zelk::search::WorkerKind kind) const { return kinds[unsigned(kind)]; }
};

inline void read_worker_stats(const zelk::search::WorkerStats& stats, EngineRun& run) {
  for (unsigned k = 0; k < zelk::search::kWorkerKinds; ++k) {
    run.kinds[k] = stats.totals(zelk::search::WorkerKind(k));
  }
}

// One search of the heuristic solver's engine with the given options.
inline EngineRun molvy_engine_search(const FlatQubo& f, const Pairs& kv) {
  zelk::molvy::MolvyImpl<int64_t, int64_t> solver(nullptr, f.n, 2, &f.constant, f.counts, f.lits, f.coeffs);
  const auto pairs = param_pairs(kv);
  const zelk::molvy::MolvySettings settings = zelk::molvy::parse_molvy_params(pairs.data());
  uint32_t n = f.n, words = (f.n + 63) / 64;
  zelk::plugin_energy_t energy{};
  std::vector<uint64_t> bits(words + 1);
  double tts = 0;
  zelk::SolOutRefs out{&n, &words, &energy, bits.data(), &tts};
  EngineRun run;
  const auto start = Clock::now();
  solver.search(&out, settings, nullptr);
  run.seconds = seconds_since(start);
  run.flips = solver.flip_count;
  std::free(energy.limbs);
  read_worker_stats(solver.worker_stats(), run);
  return run;
}

// One search of the bulk search's CPU engine with the given options.
inline EngineRun quarn_engine_search(const FlatQubo& f, const Pairs& kv) {
  zelk::quarn::PowerSolverImpl<int64_t, int64_t> engine(nullptr, f.n, 2, &f.constant, f.counts, f.lits, f.coeffs);
  const auto pairs = param_pairs(kv);
  zelk::quarn::Options options = zelk::quarn::Options::defaults(f.n);
  options.parse_params(zelk::quarn::Params{pairs.data()});
  zelk::quarn::PowerSol<int64_t> box;
  EngineRun run;
  const auto start = Clock::now();
  delete engine.search_options(box, nullptr, options, std::nullopt);
  run.seconds = seconds_since(start);
  run.flips = engine.flip_count();
  read_worker_stats(engine.worker_stats(), run);
  return run;
}

}  // namespace zelk_bench
