// The solver object behind the plug-in's handle: the incremental energy model
// on the engine's arithmetic (the build's own types, or narrower native
// integers for arbitrary-precision models whose energies fit), an optional
// GPU runner, and the search that turns parameters into a result list.
#pragma once
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delta_model.hpp"
#include "energy_dispatch.hpp"
#include "exhaustive_cpu_impl_params.hpp"
#include "exhaustive_cpu_impl_search.hpp"
#include "option_text.hpp"
#include "zelk/plugin_abi.h"
#include "zelk/value_types.h"

namespace zelk::exhaustive {

// The result list returned by a search: independent of the solver.
struct ExhaustiveSolList {
  energy_t best_energy;
  double best_time = 0;
  uint32_t words = 0;
  std::vector<uint64_t> bits;  // one word per solution (n <= 62)
  std::vector<energy_t> energies;
  std::vector<double> times;
};

struct SearchOutcome {
  energy_t best_energy;
  uint64_t best_bits = 0;
  double best_time = 0;
  std::unique_ptr<ExhaustiveSolList> list;  // null when nothing was kept
  uint32_t cpu_chunks = 0;
  uint32_t gpu_chunks = 0;
};

// Called on each strict improvement, in the build's energy type.
using ImprovedFn = std::function<void(const energy_t& energy, const uint64_t* bits, double seconds)>;

class EngineBase {
 public:
  virtual ~EngineBase() = default;
  // `stop` is the caller's stop byte or null (see Settings::external_stop).
  virtual SearchOutcome search(const SearchParams& params, const ImprovedFn& improved, unsigned threads,
                               const uint8_t* stop = nullptr) = 0;
};

// Bytes of physical memory, 0 when unknown.
inline uint64_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : 0;
}

// Refuses what cannot be enumerated: more than 62 variables, or a list mode
// whose kept solutions (all 2^n, or k of them) would not fit in memory.
template <class E>
void check_feasible(uint32_t n, const SearchParams& p, uint64_t memory_bytes) {
  if (n > kMaxVars) {
    plugin::refuse_option("ExhaustiveSolver: " + std::to_string(n) + " variables are too many to enumerate (at most " +
                          std::to_string(kMaxVars) + ")");
  }
  if (p.mode != Mode::topk) return;
  const uint64_t all = uint64_t{1} << n;
  const uint64_t entries = p.k == 0 || p.k > all ? all : p.k;
  // The kept vector and the list made from it.
  const long double per_entry = sizeof(KeptSolution<E>) + sizeof(energy_t) + 2 * sizeof(uint64_t);
  const long double need = per_entry * (long double)entries;
  if (memory_bytes > 0 && need > (long double)memory_bytes) {
    plugin::refuse_option("ExhaustiveSolver: keeping " + std::to_string(entries) + " solutions needs about " +
                          std::to_string(uint64_t(need / (1024.0L * 1024.0L))) + " MiB, more than the " +
                          std::to_string(memory_bytes >> 20) + " MiB of memory");
  }
}

template <class E>
energy_t to_build_energy(const E& e) {
  if constexpr (std::is_same_v<E, energy_t>) {
    return e;
  } else {
    return energy_t(plugin::widen(e));
  }
}

// One engine: the model on coefficient type C and energy type E.
template <class C, class E>
class Engine final : public EngineBase {
 public:
  using Model = BasicDeltaModel<C, E>;

  // `narrowed` holds converted copies of the constant and coefficients when
  // the engine's types are narrower than the build's; the model points into it.
  Engine(uint32_t n, uint32_t slots, const E* constant, const uint64_t* counts, const uint32_t* const* literals,
         const C* const* coeffs, std::unique_ptr<plugin::NarrowModel<C>> narrowed = nullptr)
      : narrowed_(std::move(narrowed)),
        model_(n, slots, constant_of(narrowed_.get(), constant), counts, literals,
               narrowed_ ? narrowed_->coeff_ptrs.data() : coeffs) {}

  const Model& model() const { return model_; }

  // Narrowed copies exist only for engines with equal coefficient and energy
  // types (the native engines of the arbitrary-precision build).
  static const E* constant_of(const plugin::NarrowModel<C>* narrowed, const E* constant) {
    if constexpr (std::is_same_v<C, E>) {
      if (narrowed) return &narrowed->constant;
    }
    return constant;
  }
  // The GPU runner that searches of this engine use, or null.
  void set_gpu(std::unique_ptr<GpuRunner<E>> gpu) { gpu_ = std::move(gpu); }

  SearchOutcome search(const SearchParams& p, const ImprovedFn& improved, unsigned threads,
                       const uint8_t* stop = nullptr) override {
    const uint32_t n = model_.var_count_;
    check_feasible<E>(n, p, physical_memory_bytes());
    typename SearchAlgorithm<Model>::Settings s;
    s.mode = p.mode;
    s.k = p.k;
    s.verbose = p.verbose;
    s.default_callback = p.default_callback;
    s.threads = threads;
    s.external_stop = stop;
    if (p.target) {
      // A narrowed engine's energies lie far inside its range: clamping an
      // outlying target keeps its meaning.
      s.target = energy_from_integer<E>(*p.target, narrowed_ != nullptr);
      if (!s.target) {
        plugin::refuse_option("ExhaustiveSolver: target_energy " + p.target->str() +
                              " is outside the range of the energy type");
      }
    }
    typename SearchAlgorithm<Model>::Improved on_improved;
    if (improved) {
      on_improved = [&](const E& e, const uint64_t* bits, double seconds) { improved(to_build_energy(e), bits, seconds); };
    }
    SearchAlgorithm<Model> alg(model_, std::move(s), on_improved, gpu_.get());
    alg.search();

    SearchOutcome out;
    out.best_energy = to_build_energy(alg.best_energy());
    out.best_bits = alg.best_bits();
    out.best_time = alg.best_time();
    out.cpu_chunks = alg.cpu_chunks();
    out.gpu_chunks = alg.total_chunks() > out.cpu_chunks ? alg.total_chunks() - out.cpu_chunks : 0;
    auto& kept = alg.kept();
    if (!kept.empty()) {
      auto list = std::make_unique<ExhaustiveSolList>();
      list->best_energy = out.best_energy;
      list->best_time = out.best_time;
      list->words = (n + 63) / 64;
      list->bits.reserve(kept.size());
      list->energies.reserve(kept.size());
      list->times.reserve(kept.size());
      for (auto& k : kept) {
        list->bits.push_back(k.bits);
        list->energies.push_back(to_build_energy(k.energy));
        list->times.push_back(k.time);
      }
      kept.clear();
      kept.shrink_to_fit();
      out.list = std::move(list);
    }
    return out;
  }

 private:
  std::unique_ptr<plugin::NarrowModel<C>> narrowed_;
  Model model_;
  std::unique_ptr<GpuRunner<E>> gpu_;
};

}  // namespace zelk::exhaustive
