// The CPU engine of the bulk-search solver. A search is a sequence of rounds;
// each round runs a time slice twice (from scratch, then resumed from the best
// so far) with a fresh set of worker threads: IBA (bifurcation dynamics
// polished by local search), move (kicks, greedy descent, tabu walks and
// restarts), annealing and Metropolis workers. They all report into the
// search's tracker, the slice's tracker, the result list and two sample pools.
//
// The driver and the workers are the shared search layer's; this engine
// gives them its rules: its thread count and split, its reports (a start
// event; best-updated events at most every 100 flips of a worker, held-back
// bests delivered later) and its result list. Written once for every
// coefficient/energy pair; the arbitrary-precision plug-in runs it on 64- or
// 128-bit integers whenever the model's energies fit.
#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "delta_model.hpp"
#include "info_list.hpp"
#include "quarn_power_solver_flat_sol.hpp"
#include "search_driver.hpp"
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
using ThreadSplit = search::SliceSplit;

inline constexpr search::DriverRules kBulkDriverRules{
    kBulkRecordRules, search::MoveRules{false, 100}, 1, 100, true, true, true};

template <class C, class E>
class PowerSolverImpl {
 public:
  using Model = BasicDeltaModel<C, E>;
  using Tracker = BestSolTracker<E>;

  // Builds its own model from the flat arrays (borrowed; they must outlive
  // the engine).
  PowerSolverImpl(const void* ctx, uint32_t n, uint32_t slots, const E* constant, const uint64_t* counts,
                  const uint32_t* const* literals, const C* const* coeffs)
      : ctx_(ctx),
        own_model_(std::make_unique<Model>(n, slots, constant, counts, literals, coeffs)),
        model_(own_model_.get()),
        driver_(*model_, kBulkDriverRules) {}
  // Searches a model owned by the caller (it must outlive the engine).
  PowerSolverImpl(const void* ctx, const Model& borrowed)
      : ctx_(ctx), model_(&borrowed), driver_(*model_, kBulkDriverRules) {}

  const Model& model() const { return *model_; }
  uint64_t flip_count() const { return flip_count_; }
  // What each worker kind did in the last search.
  const search::WorkerStats& worker_stats() const { return driver_.stats(); }

  // Waits for the first move worker that restarts, also in a later search.
  void hint_solution(const uint64_t* bits) {
    driver_.hint().set(search::Bits(bits, bits + (model_->var_count_ + 63) / 64));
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
  ThreadSplit thread_split(uint32_t threads, const Options& options) const {
    return search::bulk_split(threads, iba_enabled_.load(), options.iba_threads, options.sa_threads,
                              search::metro_switch());
  }
  static double slice_length(double base_time, uint64_t round) { return search::slice_length(base_time, round); }
  void configure_iba_for_search_(const Options& options);
  KeyValue* build_info_kv() const;

  bool iba_capable() const { return driver_.ising().capable; }
  bool iba_enabled() const { return iba_enabled_.load(); }
  double metro_beta_lo() const { return metro_beta_lo_; }
  double metro_beta_hi() const { return metro_beta_hi_; }

 private:
  using Run = search::SearchRun<E>;
  void time_limited_search(Run& run, const Options& options, uint32_t threads, double slice, bool resume);
  bool calibrate_metro_beta_(const Run& run);

  const void* ctx_;
  std::unique_ptr<Model> own_model_;
  const Model* model_;
  search::SearchDriver<FlatSolDelta<C, E>> driver_;
  uint64_t flip_count_ = 0;
  uint32_t last_threads_ = 0, last_threads_asked_ = 0;
  const uint8_t* external_stop_ = nullptr;
  double iba_c0_ = 0.0;
  std::atomic<bool> iba_enabled_{false};
  double metro_beta_lo_ = 0.0;
  double metro_beta_hi_ = 0.0;
};

}  // namespace zelk::quarn

#include "quarn_power_solver_impl.hpp"
