// The heuristic portfolio solver: one object per model, searching in rounds
// of time slices with four kinds of workers that share the best solution, a
// result list and sample pools. The driver and the workers are the shared
// search layer's; this solver gives them its rules (thread count and split,
// a report of every new best, its result list). Written once over the
// coefficient type C and the energy type E of the incremental model it
// searches.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "delta_model.hpp"
#include "molvy_impl_params.hpp"
#include "molvy_impl_records.hpp"
#include "molvy_impl_rng.hpp"
#include "molvy_impl_state.hpp"
#include "molvy_impl_types.hpp"
#include "search_driver.hpp"

namespace zelk::molvy {

// The process-wide progress callback slot (empty at load time).
inline std::atomic<MolvyCallback>& molvy_callback_slot() {
  static std::atomic<MolvyCallback> slot{nullptr};
  return slot;
}

// A list entry as it leaves the search, in the build's energy type.
struct MolvyListEntry {
  BuildEnergy energy;
  Bits bits;
  double tts;
};

// Options and run state of one search: the driver's run record (holders,
// pools, stop conditions, reports) and this solver's own settings.
template <class E>
struct MolvyOptions : search::SearchRun<E> {
  std::optional<E> target_energy;
  bool enable_default_callback = false;
  double iba_dt = 0.3;
  int32_t iba_steps = 10000;
  double iba_c0_scale = 1.0;
  int32_t iba_hubo = 0;
  double iba_warm = 0.0;
  double iba_warm_eps = 0.2;
  std::shared_ptr<MolvyBestSols<E>> best_sols;
};

// What every build's exported functions see of a solver, whatever arithmetic
// its workers use.
class MolvySolverBase {
 public:
  virtual ~MolvySolverBase() = default;
  // Writes the best solution into out and returns the result list entries.
  virtual std::vector<MolvyListEntry> search(SolOutRefs* out, const MolvySettings& settings,
                                             const uint64_t* hint) = 0;
  // A non-zero byte behind `stop` ends every later search as at its time
  // limit; null detaches it.
  void set_external_stop(const uint8_t* stop) { external_stop.store(stop); }
  uint32_t var_count = 0;
  uint32_t word_count = 0;
  uint64_t term_count = 0;
  uint64_t total_var_count = 0;
  uint64_t flip_count = 0;
  std::atomic<const uint8_t*> external_stop{nullptr};
  // Set while a search runs: a search of the same solver entered meanwhile
  // (from a progress callback) is refused.
  std::atomic<bool> searching{false};
};

// Marks a solver as searching for the guard's life; a search of a solver
// that is searching already (entered from a progress callback) is refused.
class SearchGuard {
 public:
  explicit SearchGuard(MolvySolverBase& s) : flag_(s.searching) {
    if (flag_.exchange(true)) {
      throw std::invalid_argument(
          "zelk: Molvy: a search of this solver is already running (a progress callback may not start another "
          "search of the same solver)");
    }
  }
  ~SearchGuard() { flag_.store(false); }
  SearchGuard(const SearchGuard&) = delete;
  SearchGuard& operator=(const SearchGuard&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// The solver's recording rules: every new best is reported, and enters the
// result list with its time to solution; the state then enters with the
// best's time.
inline constexpr search::RecordRules kPortfolioRecordRules{0, false, search::ListFeed::best_time,
                                                           "SolDeltaImpl::pos_min: Unexpected error"};
inline constexpr search::DriverRules kPortfolioDriverRules{
    kPortfolioRecordRules, search::MoveRules{true, 0}, 0, 0, false, false, false};

template <class C, class E>
class MolvyImpl : public MolvySolverBase {
 public:
  using Model = BasicDeltaModel<C, E>;
  using Driver = search::SearchDriver<SolDeltaImpl<C, E>>;

  MolvyImpl(const void* ctx, uint32_t n, uint32_t slots, const E* constant, const uint64_t* term_counts,
            const uint32_t* const* literals, const C* const* coefficients);

  std::vector<MolvyListEntry> search(SolOutRefs* out, const MolvySettings& settings,
                                     const uint64_t* hint) override;

  // One time slice; returns when its workers have ended.
  void time_limited_search(double slice, bool resume);
  // The Metropolis range where the caller gave none; false when the
  // search's stop held while the model's delta scale was sampled.
  bool calibrate_metro_();

  // What the workers' states of the current search record into: the best
  // and slice holders, the result list when it keeps solutions; they stop on
  // the caller's stop byte too.
  search::RecordSettings<E> record_settings() const {
    search::RecordSettings<E> s = Driver::record_settings(*options, kPortfolioRecordRules);
    s.sols = options->best_sols && options->best_sols->keeps_solutions() ? options->best_sols.get() : nullptr;
    s.stop = external_stop.load();
    return s;
  }

  // Flip delta of v at `bits`, from scratch.
  E scratch_flip_delta(const uint64_t* bits, uint32_t v) const { return flip_delta_at(model, bits, v); }

  // The flip deltas of the all-zero assignment and how the workers' states
  // keep them ordered, found once per solver.
  const std::vector<E>& zero_deltas() const { return driver_.zero_deltas(); }
  const search::KeyPlan& key_plan() const { return driver_.key_plan(); }
  // What each worker kind did in the last search.
  const search::WorkerStats& worker_stats() const { return driver_.stats(); }

  // The hint of the current search, taken by its first move worker.
  search::PendingHint& hint() { return driver_.hint(); }

  const void* ctx;
  Model model;
  uint64_t thread_count = 4;
  bool thread_count_explicit = false;
  int64_t sa_threads = -1;
  int64_t iba_threads = -1;
  std::vector<double> ising_h;
  double iba_c0_base = 0, iba_c0 = 0, iba_ops_per_step = 0;
  bool is_hubo = false, iba_capable = false, iba_enabled = false;
  int64_t metro_threads = -1;
  double metro_beta_min = 0, metro_beta_max = 0, metro_prob_init = 0, metro_prob_final = 0;
  std::unique_ptr<MolvyOptions<E>> options;
  // Starts one worker thread; replaceable so that a failing start can be
  // exercised.
  search::WorkerRunner::StartThread start_thread = [](std::function<void()> body) {
    return std::thread(std::move(body));
  };

 private:
  void configure_iba_();

  Driver driver_;
};

inline uint64_t default_thread_count() { return std::max<uint64_t>(4, std::thread::hardware_concurrency()); }

}  // namespace zelk::molvy
