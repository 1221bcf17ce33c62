// The heuristic portfolio solver: one object per model, searching in rounds
// of time slices with four kinds of workers that share the best solution, a
// result list and sample pools. The workers are the shared search layer's;
// this solver gives them its reports, stop test and thread split. Written
// once over the coefficient type C and the energy type E of the incremental
// model it searches.
#pragma once
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "delta_model.hpp"
#include "molvy_impl_heap.hpp"
#include "molvy_impl_params.hpp"
#include "molvy_impl_records.hpp"
#include "molvy_impl_rng.hpp"
#include "molvy_impl_types.hpp"
#include "plugin_energy_io.hpp"
#include "search_flip_state.hpp"
#include "search_ising.hpp"
#include "search_worker_stats.hpp"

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

// Options and run state of one search.
template <class E>
struct MolvyOptions {
  double time_limit = 10.0;
  std::optional<E> target_energy;
  double base_time = 0.1;
  bool enable_default_callback = false;
  double iba_dt = 0.3;
  int32_t iba_steps = 10000;
  double iba_c0_scale = 1.0;
  int32_t iba_hubo = 0;
  double iba_warm = 0.0;
  double iba_warm_eps = 0.2;
  std::shared_ptr<MolvySolHolder<E>> best_holder;
  std::shared_ptr<MolvySolHolder<E>> slice_holder;
  std::shared_ptr<MolvyBestSols<E>> best_sols;
  std::shared_ptr<MolvySAPool> sa_pool = std::make_shared<MolvySAPool>();
  std::shared_ptr<MolvySAPool> iba_pool = std::make_shared<MolvySAPool>();
  double start_time = molvy_elapsed();
  // Written by the search's own thread between slices only.
  double slice_deadline = 0;
  // Set when the workers of a slice must end at once (one of them failed, or
  // a thread could not be started).
  std::atomic<bool> halt{false};
  // Set once the best holder is at or below the target, so that the stop
  // test needs no lock.
  std::atomic<bool> target_reached{false};
  uint64_t flip_total = 0;
  std::mutex flip_mutex;
  std::mutex report_mutex;
  std::optional<E> last_printed_energy;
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

template <class C, class E>
class MolvyImpl : public MolvySolverBase {
 public:
  using Model = BasicDeltaModel<C, E>;

  MolvyImpl(const void* ctx, uint32_t n, uint32_t slots, const E* constant, const uint64_t* term_counts,
            const uint32_t* const* literals, const C* const* coefficients);

  std::vector<MolvyListEntry> search(SolOutRefs* out, const MolvySettings& settings,
                                     const uint64_t* hint) override;

  // One time slice; returns when its workers have ended.
  void time_limited_search(double slice, bool resume);
  void calibrate_metro_();

  // The stop test of the workers: the search halted, the target reached, the
  // caller's stop byte set, the time limit passed, or (with slices of
  // non-zero length) the slice deadline passed.
  bool should_stop_at(double now) const {
    const MolvyOptions<E>& o = *options;
    if (o.halt.load(std::memory_order_relaxed) || o.target_reached.load(std::memory_order_relaxed)) return true;
    if (const uint8_t* stop = external_stop.load(std::memory_order_relaxed);
        stop && __atomic_load_n(stop, __ATOMIC_RELAXED) != 0) {
      return true;
    }
    return (o.time_limit != 0 && now > o.start_time + o.time_limit) || (o.base_time != 0 && now >= o.slice_deadline);
  }
  bool should_stop_now() const { return should_stop_at(molvy_elapsed()); }

  // A new best: the report line and the progress callback, in strictly
  // decreasing energy order (the best holder's notification order).
  void report_best(const E& e, const uint64_t* bits, double tts) {
    MolvyOptions<E>& o = *options;
    std::lock_guard<std::mutex> lock(o.report_mutex);
    if (o.enable_default_callback && (!o.last_printed_energy || e < *o.last_printed_energy)) {
      const std::ios_base::fmtflags flags = std::cout.flags();
      const std::streamsize precision = std::cout.precision();
      const char fill = std::cout.fill();
      std::cout << std::fixed << std::setprecision(3) << std::setfill('0') << "TTS = " << tts
                << "s Energy = " << to_decimal(e) << std::endl;
      std::cout.flags(flags);
      std::cout.precision(precision);
      std::cout.fill(fill);
      o.last_printed_energy = e;
    }
    if (MolvyCallback cb = molvy_callback_slot().load()) {
      plugin::with_plugin_energy(e, [&](const void* energy) { cb(ctx, energy, bits, 1, tts); });
    }
  }

  // Offers a solution to the best holder; an improvement is reported (when
  // asked) and always goes into the result list, so the list holds the best.
  bool offer_best(const E& e, const uint64_t* bits, bool report) {
    MolvyOptions<E>& o = *options;
    std::optional<double> tts;
    if (report) {
      tts = o.best_holder->offer(e, bits, [this](const E& energy, const uint64_t* b, double t) { report_best(energy, b, t); });
    } else {
      tts = o.best_holder->offer(e, bits);
    }
    if (!tts) return false;
    if (o.target_energy && !(*o.target_energy < e)) o.target_reached = true;
    o.best_sols->insert(e, bits, *tts);
    return true;
  }
  // Offers to the slice holder, and on success to the best holder.
  bool offer_slice_then_best(const E& e, const uint64_t* bits, bool report) {
    if (!options->slice_holder->set_if_better(e, bits).first) return false;
    offer_best(e, bits, report);
    return true;
  }

  // Flip delta of v at `bits`, from scratch.
  E scratch_flip_delta(const uint64_t* bits, uint32_t v) const { return flip_delta_at(model, bits, v); }

  // The flip deltas of the all-zero assignment and how the workers' states
  // keep them ordered, found once per solver.
  const std::vector<E>& zero_deltas() const { return zero_deltas_; }
  const search::KeyPlan& key_plan() const { return key_plan_; }
  const search::IsingFields& ising() const { return ising_; }
  // What each worker kind did in the last search.
  const search::WorkerStats& worker_stats() const { return stats_; }
  search::WorkerStats& worker_stats() { return stats_; }

  uint64_t model_bytes() const {
    return model.quad_neighbor_.size() * 4 + model.quad_coeff_.size() * sizeof(C) + model.hi_term_.size() * 4 +
           model.hi_position_.size() * 2;
  }

  void add_flips(uint64_t flips) {
    std::lock_guard<std::mutex> lock(options->flip_mutex);
    options->flip_total += flips;
  }
  // The hint, taken once per search by the first move worker.
  std::optional<Bits> take_hint() {
    std::lock_guard<std::mutex> lock(hint_mutex);
    if (!hint_set) return std::nullopt;
    hint_set = false;
    return std::move(hint);
  }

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
  Bits hint;
  bool hint_set = false;
  std::mutex hint_mutex;
  // Starts one worker thread; replaceable so that a failing start can be
  // exercised.
  std::function<std::thread(std::function<void()>)> start_thread = [](std::function<void()> body) {
    return std::thread(std::move(body));
  };
  // Split of the last slice, for inspection.
  ThreadSplit last_split;

 private:
  void configure_iba_();

  std::vector<E> zero_deltas_;
  search::KeyPlan key_plan_;
  search::IsingFields ising_;
  search::WorkerStats stats_;
};

inline uint64_t default_thread_count() { return std::max<uint64_t>(4, std::thread::hardware_concurrency()); }

}  // namespace zelk::molvy
