// The CPU engine of the bulk-search solver. A search is a sequence of rounds;
// each round runs a time slice twice (from scratch, then resumed from the best
// so far) with a fresh set of worker threads: IBA (bifurcation dynamics
// polished by local search), move (kicks, greedy descent, tabu walks and
// restarts), annealing and Metropolis workers. They all report into the
// search's tracker, the slice's tracker, the result list and two sample pools.
//
// The workers are the shared search layer's; this engine gives them its
// reports, stop conditions and thread split. Written once for every
// coefficient/energy pair; the arbitrary-precision plug-in runs it on 64- or
// 128-bit integers whenever the model's energies fit.
#pragma once
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "delta_model.hpp"
#include "info_list.hpp"
#include "quarn_power_solver_flat_sol.hpp"
#include "search_ising.hpp"
#include "search_worker_stats.hpp"
#include "zelk_quarn_options.hpp"

namespace zelk::quarn {

// Result box of one CPU search.
template <class E>
struct PowerSol {
  E energy{};
  std::vector<uint64_t> bits;
  double tts = 0.0;
};

// The thread kinds of one slice.
struct ThreadSplit {
  uint32_t iba = 0, move = 0, anneal = 0, metro = 0;
  bool interleaved = false;
};

template <class C, class E>
class PowerSolverImpl {
 public:
  using Model = BasicDeltaModel<C, E>;
  using Tracker = BestSolTracker<E>;

  struct SearchContext {
    explicit SearchContext(const Options& o) : options(o) {}
    const Options& options;
    std::optional<E> target;
    uint64_t thread_cap = 0;
    uint32_t threads = 0;  // worker threads of every slice
    std::shared_ptr<Tracker> best;
    std::shared_ptr<PowerSAPool> sa_pool;
    std::shared_ptr<PowerSAPool> iba_pool;
    double start_time = 0.0;
    double slice_deadline = 0.0;
    uint64_t total_flips = 0;
    std::mutex flips_mutex;
    const uint8_t* stop_flag = nullptr;
    std::atomic<bool> failed{false};  // a worker threw: every worker stops

    bool should_stop() const {
      if (stop_flag && __atomic_load_n(stop_flag, __ATOMIC_RELAXED) != 0) return true;
      if (failed.load(std::memory_order_relaxed)) return true;
      if (target && !(*target < best->energy())) return true;
      return options.time_limit != 0.0f && seconds_now() > double(options.time_limit) + start_time;
    }
  };

  // Builds its own model from the flat arrays (borrowed; they must outlive
  // the engine).
  PowerSolverImpl(const void* ctx, uint32_t n, uint32_t slots, const E* constant, const uint64_t* counts,
                  const uint32_t* const* literals, const C* const* coeffs)
      : ctx_(ctx),
        own_model_(std::make_unique<Model>(n, slots, constant, counts, literals, coeffs)),
        model_(own_model_.get()),
        plan_(search::plan_for(*model_)) {
    build_iba_ising_();
  }
  // Searches a model owned by the caller (it must outlive the engine).
  PowerSolverImpl(const void* ctx, const Model& borrowed)
      : ctx_(ctx), model_(&borrowed), plan_(search::plan_for(*model_)) {
    build_iba_ising_();
  }

  const Model& model() const { return *model_; }
  uint64_t flip_count() const { return flip_count_; }
  // What each worker kind did in the last search.
  const search::WorkerStats& worker_stats() const { return stats_; }

  void hint_solution(const uint64_t* bits) {
    std::lock_guard<std::mutex> lock(hint_mutex_);
    hint_bits_.assign(bits, bits + (model_->var_count_ + 63) / 64);
    hint_pending_.store(true);
  }
  void set_external_stop(const uint8_t* stop) { external_stop_ = stop; }

  // What a search running beside the GPU devices shares with them: it
  // reports into their tracker and sample pools, sends no start event (the
  // GPU search sends it) and makes no result list.
  struct SharedSearch {
    std::shared_ptr<Tracker> best;
    std::shared_ptr<PowerSAPool> sa_pool;
    std::shared_ptr<PowerSAPool> iba_pool;
  };

  // One complete search on the calling thread. Returns the result list when
  // one was asked for and holds an entry (the caller owns it).
  PowerBestSols<E>* search_options(PowerSol<E>& box, KeyValue** info, const Options& options,
                                   const std::optional<E>& target, const SharedSearch* shared = nullptr);

  // ---- pieces exposed for the tests ------------------------------------------
  ThreadSplit thread_split(uint32_t threads, const Options& options) const;
  // Worker threads of a slice: the option's count (at most the machine's
  // threads), or the machine's threads raised to at least 4 and lowered to
  // the cap; never more than the model's variables.
  uint32_t thread_count(const Options& options, uint64_t cap) const;
  static double slice_length(double base_time, uint64_t round);
  uint64_t thread_cap() const;
  void configure_iba_for_search_(const Options& options);
  void calibrate_metro_beta_();
  void compute_initial_zero_delta_par(std::vector<E>& out, uint32_t threads) const;
  KeyValue* build_info_kv() const;

  bool iba_capable() const { return ising_.capable; }
  bool iba_enabled() const { return iba_enabled_.load(); }
  double metro_beta_lo() const { return metro_beta_lo_; }
  double metro_beta_hi() const { return metro_beta_hi_; }

 private:
  void build_iba_ising_() { ising_ = search::build_ising_fields(*model_); }
  // The best-updated notification of a search: progress line and callback.
  auto best_updated(const SearchContext& ctx) const {
    return [this, print = ctx.options.enable_default_callback](const E& energy, const uint64_t* bits, double tts) {
      fire_best_updated(ctx_, energy, bits, tts, print);
    };
  }
  void time_limited_search(SearchContext& ctx, double slice, bool resume, PowerBestSols<E>* list,
                           const std::vector<E>& zero_deltas);
  FlatSolSettings<E> settings_for(SearchContext& ctx, const std::shared_ptr<Tracker>& slice_tracker,
                                  PowerBestSols<E>* list) const;
  FlatSolDelta<C, E>& state_for(std::size_t slot, const FlatSolSettings<E>& s, const std::vector<E>& zero_deltas);

  void iba_worker(SearchContext& ctx, uint64_t index, std::shared_ptr<Tracker> slice, PowerBestSols<E>* list,
                  const std::vector<E>& zero_deltas, std::size_t slot);
  void move_worker(SearchContext& ctx, uint64_t index, uint64_t count, std::shared_ptr<Tracker> slice,
                   PowerBestSols<E>* list, const std::vector<E>& zero_deltas, std::size_t slot);
  void single_search_sa(SearchContext& ctx, uint64_t index, std::shared_ptr<Tracker> slice,
                        const std::vector<E>& zero_deltas);
  void single_search_metropolis(SearchContext& ctx, uint64_t index, std::shared_ptr<Tracker> slice,
                                const std::vector<E>& zero_deltas);

  struct MoveHost;
  struct IbaHost;
  struct WalkHost;

  const void* ctx_;
  std::unique_ptr<Model> own_model_;
  const Model* model_;
  search::KeyPlan plan_;  // how the workers' states keep their deltas ordered
  std::vector<uint64_t> hint_bits_;
  std::atomic<bool> hint_pending_{false};
  std::mutex hint_mutex_;
  uint64_t flip_count_ = 0;
  uint32_t last_threads_ = 0, last_threads_asked_ = 0;
  const uint8_t* external_stop_ = nullptr;
  search::IsingFields ising_;
  double iba_c0_ = 0.0;
  std::atomic<bool> iba_enabled_{false};
  double metro_beta_lo_ = 0.0;
  double metro_beta_hi_ = 0.0;
  search::WorkerStats stats_;
  // Worker states kept across slices and searches (fresh memory is dear).
  std::vector<std::unique_ptr<FlatSolDelta<C, E>>> state_cache_;
};

}  // namespace zelk::quarn

#include "quarn_power_solver_impl.hpp"
