// The search driver of both CPU engines: rounds of time slices of growing
// length, each run twice (from scratch, then from the best so far), every
// slice a fresh set of worker threads that share the search's records. The
// driver holds what lives as long as the engine (the model's key plan, Ising
// fields, zero deltas and Metropolis delta scale, the waiting hint, the
// workers' states, the worker statistics) and runs the workers with the
// search's stop test, reports and pools.
//
// What an engine decides itself, from the shared rules in
// search_thread_split.hpp, search_ising.hpp and search_metro_calibration.hpp:
// the threads and their split, the IBA gate and the Metropolis range. Where
// the engines' rules differ the driver takes them from DriverRules.
#pragma once
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "delta_model.hpp"
#include "search_best_holder.hpp"
#include "search_hint.hpp"
#include "search_ising.hpp"
#include "search_metro_calibration.hpp"
#include "search_progress.hpp"
#include "search_runner.hpp"
#include "search_sample_pool.hpp"
#include "search_schedule.hpp"
#include "search_thread_split.hpp"
#include "search_worker_anneal.hpp"
#include "search_worker_iba.hpp"
#include "search_worker_metropolis.hpp"
#include "search_worker_move.hpp"
#include "search_worker_state.hpp"
#include "search_worker_stats.hpp"

namespace zelk::search {

struct DriverRules {
  RecordRules record;
  MoveRules move;
  uint32_t kl_check_offset = 0;  // see FlipState::kl_pass
  // The annealing and Metropolis workers: flips between two notifying
  // reports (0: every report notifies), whether their slice ends at its
  // deadline also with a base time of 0, whether their last offers notify.
  uint64_t walker_notify_gap = 0;
  bool walker_deadline_always = false;
  bool walker_final_notifies = false;
  // The "[round] ..." line on standard error after each slice under
  // ZELK_POWER_DEBUG.
  bool slice_debug_line = false;
};

// The records and stop conditions of one search, shared by its workers.
template <class E>
struct SearchRun {
  double start_time = search_seconds();
  double time_limit = 10.0;  // seconds from start_time; 0: none
  double base_time = 0.1;    // 0: slices without deadline
  const uint8_t* stop = nullptr;  // the caller's stop byte
  std::shared_ptr<BestHolder<E>> best_holder;   // of the search; its target ends the search
  std::shared_ptr<BestHolder<E>> slice_holder;  // of the current slice
  SolutionList<E>* list = nullptr;              // the result list, if any
  std::shared_ptr<SamplePool> sa_pool = std::make_shared<SamplePool>();
  std::shared_ptr<SamplePool> iba_pool = std::make_shared<SamplePool>();
  std::optional<ProgressReporter<E>> reporter;  // none: no notifications
  // Written by the search's own thread between slices only.
  double slice_deadline = 0;
  // Set when the workers of a slice must end at once (one of them failed,
  // or a thread could not be started).
  std::atomic<bool> halt{false};
  uint64_t flip_total = 0;  // flips of the IBA and move workers
  std::mutex flip_mutex;

  void add_flips(uint64_t flips) {
    std::lock_guard<std::mutex> lock(flip_mutex);
    flip_total += flips;
  }
};

// The workers of one slice: how many, their kinds, and what they are given.
struct SliceParams {
  uint64_t threads = 0;
  SliceSplit split;
  IbaParams iba;
  double beta_lo = 0.0, beta_hi = 0.0;
  // How a thread is made (null: a std::thread).
  const WorkerRunner::StartThread* start_thread = nullptr;
};

// The IBA workers' parameters from an engine's options (fields iba_steps,
// iba_dt, iba_warm, iba_warm_eps) and the search's coupling scale.
template <class Options>
IbaParams iba_params_of(const Options& o, double c0) {
  IbaParams p;
  p.steps = o.iba_steps;
  p.dt = o.iba_dt;
  p.warm = o.iba_warm;
  p.warm_eps = o.iba_warm_eps;
  p.c0 = c0;
  return p;
}

// State: the engine's worker state, a WorkerState<C, E>.
template <class State>
class SearchDriver {
 public:
  using Model = typename State::Model;
  using C = typename State::Coeff;
  using E = typename State::Energy;

  // The model's zero deltas are computed here, once per engine, on the
  // plug-in's own threads.
  SearchDriver(const Model& m, const DriverRules& rules)
      : model_(m), rules_(rules), plan_(plan_for(m)), ising_(build_ising_fields(m)) {
    compute_zero_deltas(delta_model_detail::dm_num_threads());
  }

  const Model& model() const { return model_; }
  const DriverRules& rules() const { return rules_; }
  const KeyPlan& key_plan() const { return plan_; }
  const IsingFields& ising() const { return ising_; }
  PendingHint& hint() { return hint_; }
  WorkerStats& stats() { return stats_; }
  const WorkerStats& stats() const { return stats_; }

  // The flip deltas of the all-zero assignment, computed on `threads`
  // threads (8 chunks per thread).
  const std::vector<E>& zero_deltas() const { return zero_deltas_; }
  void compute_zero_deltas(uint32_t threads) {
    const uint64_t n = model_.var_count_;
    zero_deltas_.assign(n, E(0));
    if (threads < 2) {
      for (uint64_t v = 0; v < n; ++v) zero_deltas_[v] = zero_delta_at(model_, static_cast<uint32_t>(v));
      return;
    }
    const uint64_t chunks = uint64_t(8) * threads;
    delta_model_detail::dm_run_tasks(chunks, threads, [&](uint64_t k) {
      for (uint64_t v = k * n / chunks; v < (k + 1) * n / chunks; ++v) {
        zero_deltas_[v] = zero_delta_at(model_, static_cast<uint32_t>(v));
      }
    });
  }

  // The search-wide stop test: the caller's stop byte, a halt, the target
  // reached, the time limit passed.
  static bool stopped(const SearchRun<E>& run, double now) { return search_stopped(record_settings(run), now); }

  // The Metropolis workers' delta scale of the model, sampled on the first
  // call that completes (the search's stop test is asked while sampling:
  // null when it held).
  const MetroScale* metro_scale(const SearchRun<E>& run) {
    if (!metro_scale_) metro_scale_ = sample_metro_scale(model_, [&run] { return stopped(run, search_seconds()); });
    return metro_scale_ ? &*metro_scale_ : nullptr;
  }

  // What a worker's state records into and stops on.
  static RecordSettings<E> record_settings(const SearchRun<E>& run, const RecordRules& rules = {}) {
    RecordSettings<E> s;
    s.best = run.best_holder;
    s.slice_best = run.slice_holder;
    s.sols = run.list;
    s.reporter = run.reporter ? &*run.reporter : nullptr;
    s.rules = rules;
    s.time_limit = run.time_limit;
    s.start_time = run.start_time;
    s.slice_deadline = &run.slice_deadline;
    s.base_time = run.base_time;
    s.stop = run.stop;
    s.abort = &run.halt;
    return s;
  }

  // Rounds k = 0, 1, ... while the search is not stopped: slices of
  // base_time x 2^e(k) seconds, each run by slice(length, resume) twice.
  template <class Slice>
  void run_rounds(const SearchRun<E>& run, Slice&& slice) {
    if (model_.var_count_ == 0) return;
    for (uint64_t k = 0; !stopped(run, search_seconds()); ++k) {
      const double length = slice_length(run.base_time, k);
      slice(length, false);
      slice(length, true);
    }
  }

  // One slice: its deadline, its best (fresh, or a copy of the search's best
  // to resume from), its workers started and joined. A best that the
  // workers held back reaches the reporter before the slice returns.
  void run_slice(SearchRun<E>& run, double length, bool resume, const SliceParams& p) {
    const uint32_t n = model_.var_count_;
    run.slice_deadline = search_seconds() + length;
    if (stopped(run, search_seconds())) return;
    if (resume) {
      auto [e, bits] = run.best_holder->snapshot();
      run.slice_holder = std::make_shared<BestHolder<E>>(n, e, run.start_time, 0);
      run.slice_holder->seed_bits(bits.data());
    } else {
      run.slice_holder = std::make_shared<BestHolder<E>>(n, model_.energy_all_zero_, run.start_time, 0);
    }
    if (slots_.size() < p.threads) slots_.resize(p.threads);
    const RecordSettings<E> settings = record_settings(run, rules_.record);
    {
      WorkerRunner runner(run.halt, p.start_thread ? *p.start_thread : WorkerRunner::StartThread());
      runner.reserve(p.threads);
      const uint64_t moves = move_count(p.split, p.threads);
      uint64_t next[kWorkerKinds] = {};
      for (uint64_t i = 0; i < p.threads; ++i) {
        const WorkerKind kind = role_at(p.split, i);
        const uint64_t index = next[unsigned(kind)]++;
        runner.start([this, &run, &p, settings, kind, index, moves, slot = i] {
          run_worker(run, settings, p, kind, index, moves, slot);
        });
      }
      runner.join();
    }
    if (rules_.record.deliver_held && run.reporter) run.best_holder->notify_held(*run.reporter);
    if (rules_.slice_debug_line && std::getenv("ZELK_POWER_DEBUG")) {
      std::fprintf(stderr, "[round] dur=%.2f resume=%d tl_best=%lld all_best=%lld pool=%zu\n", length,
                   resume ? 1 : 0, saturated_int64(run.slice_holder->energy()),
                   saturated_int64(run.best_holder->energy()), run.sa_pool->size());
    }
  }

 private:
  // The search's shared objects as the local-search workers see them.
  struct StateHost {
    SearchDriver& d;
    SearchRun<E>& run;
    BestHolder<E>& slice;
    bool take_hint(Bits& out) { return d.hint_.take(out); }
    bool pick_sa(Bits& b) { return run.sa_pool->pick(b); }
    bool pick_iba(Bits& b) { return run.iba_pool->pick(b); }
    void slice_bits(Bits& b) { slice.copy_bits(b); }
    E slice_energy() { return slice.energy(); }
    void insert_iba(const uint64_t* bits, uint32_t words) { run.iba_pool->insert(bits, words); }
    void add_flips(uint64_t flips) { run.add_flips(flips); }
  };

  // ... and as the annealing and Metropolis workers see them: a state that
  // beats the slice's best goes to it and then to the search's best.
  struct WalkerHost {
    const DriverRules& rules;
    SearchRun<E>& run;
    const RecordSettings<E>& s;
    BestHolder<E>& slice;
    uint64_t last_notify_flips = 0;

    bool stop(double now) {
      if (rules.record.deliver_held && s.reporter) s.best->notify_held(*s.reporter);
      if (search_stopped(s, now)) return true;
      return (rules.walker_deadline_always || s.base_time != 0.0) && now >= run.slice_deadline;
    }
    double slice_deadline() const { return run.slice_deadline; }
    E slice_energy() const { return slice.energy(); }
    E publish(const E& e, const uint64_t* bits, uint64_t flips) {
      if (!slice.set_if_better(e, bits)) return slice.energy();
      bool notify = true;
      if (rules.walker_notify_gap != 0) {
        notify = flips - last_notify_flips >= rules.walker_notify_gap;
        if (notify) last_notify_flips = flips;
      }
      offer_best(s, e, bits, notify);
      return e;
    }
    void final_offer(const E& e, const uint64_t* bits) {
      slice.set_if_better(e, bits);
      offer_best(s, e, bits, rules.walker_final_notifies);
    }
    void insert_sa(const uint64_t* bits) { run.sa_pool->insert(bits, slice.word_count()); }
  };

  // What a thread of a slice keeps between slices and searches (fresh
  // memory is dear): the state of a local-search worker (with the arrays of
  // the IBA dynamics) or the assignment of a single-flip walker, whichever
  // its last worker was.
  struct Slot {
    std::unique_ptr<State> state;
    std::unique_ptr<IbaArrays> iba;
    std::unique_ptr<DeltaState<C, E>> walk;
  };

  // The state of slot i, back at the all-zero assignment; null when a stop
  // ended its set-up early.
  State* state_for(std::size_t slot, const RecordSettings<E>& settings) {
    Slot& s = slots_[slot];
    s.walk.reset();
    if (!s.state) {
      s.state = std::make_unique<State>(model_, settings, zero_deltas_.data(), plan_);
      return s.state->ready() ? s.state.get() : nullptr;
    }
    return s.state->reset(settings, zero_deltas_.data()) ? s.state.get() : nullptr;
  }
  // The walker assignment of slot i at all zeros; null when host.stop ended
  // its set-up early.
  template <class Host>
  DeltaState<C, E>* walk_for(std::size_t slot, Host& host) {
    Slot& s = slots_[slot];
    s.state.reset();
    s.iba.reset();
    using Walk = DeltaState<C, E>;
    if (!s.walk) s.walk = std::make_unique<Walk>(model_, plan_.direct, typename Walk::Unprepared{});
    const bool ready = s.walk->reset(zero_deltas_.data(), [&host] { return host.stop(search_seconds()); });
    return ready ? s.walk.get() : nullptr;
  }

  void run_worker(SearchRun<E>& run, const RecordSettings<E>& settings, const SliceParams& p, WorkerKind kind,
                  uint64_t index, uint64_t moves, std::size_t slot) {
    BestHolder<E>& slice = *settings.slice_best;
    if (kind == WorkerKind::iba || kind == WorkerKind::move) {
      if (model_.var_count_ == 0) return;
      State* st = state_for(slot, settings);
      // A stop that holds already leaves the worker unstarted (and a hint
      // waiting for a later slice).
      if (!st || st->stop_test_now()) return;
      StateHost host{*this, run, slice};
      if (kind == WorkerKind::iba) {
        IbaParams iba = p.iba;
        iba.kl_check_offset = rules_.kl_check_offset;
        auto& arrays = slots_[slot].iba;
        if (!arrays) arrays = std::make_unique<IbaArrays>();
        run_iba_worker(*st, host, model_, ising_, iba, index, &stats_, arrays.get());
      } else {
        slots_[slot].iba.reset();
        run_move_worker(*st, host, index, moves, rules_.move, &stats_);
      }
      return;
    }
    if (model_.var_count_ == 0) return;
    WalkerHost host{rules_, run, settings, slice};
    DeltaState<C, E>* walk = walk_for(slot, host);
    if (!walk) return;
    if (kind == WorkerKind::anneal) {
      run_anneal_worker(model_, *walk, host, index, p.threads, &stats_);
    } else {
      run_metropolis_worker(model_, *walk, host, index, p.threads, p.beta_lo, p.beta_hi, &stats_);
    }
  }

  const Model& model_;
  const DriverRules rules_;
  const KeyPlan plan_;
  const IsingFields ising_;
  std::vector<E> zero_deltas_;
  std::optional<MetroScale> metro_scale_;
  PendingHint hint_;
  WorkerStats stats_;
  std::vector<Slot> slots_;
};

}  // namespace zelk::search
