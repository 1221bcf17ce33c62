// Member definitions of PowerSolverImpl (included by quarn_power_solver.hpp).
#pragma once
#include <algorithm>

#include "core_handle.hpp"
#include "search_metro_calibration.hpp"
#include "search_runner.hpp"
#include "search_schedule.hpp"
#include "search_worker_anneal.hpp"
#include "search_worker_iba.hpp"
#include "search_worker_metropolis.hpp"
#include "search_worker_move.hpp"

namespace zelk::quarn {

// ---- schedule and thread split ---------------------------------------------

template <class C, class E>
double PowerSolverImpl<C, E>::slice_length(double base_time, uint64_t round) {
  return base_time * std::ldexp(1.0, static_cast<int>(search::round_slice_exponent(round)));
}

template <class C, class E>
uint64_t PowerSolverImpl<C, E>::thread_cap() const {
  // Sums the byte sizes of the model's four large arrays. Above 4 MiB the automatic thread count
  // is capped at 16; at exactly 4 MiB or less the result is 0, which thread_count reads as no cap.
  const Model& m = *model_;
  const uint64_t bytes = m.quad_neighbor_.size() * 4 + m.quad_coeff_.size() * sizeof(C) + m.hi_term_.size() * 4 +
                         m.hi_position_.size() * 2;
  return bytes > (uint64_t(4) << 20) ? 16 : 0;
}

// An explicit count is bounded by the machine and ignores the cap; a negative one wraps to a huge
// unsigned value and so means all machine threads. The automatic choice uses at least 4 threads
// even on a smaller machine, then applies the cap. Both are limited to one thread per variable but
// stay at 1 or more: automatic on a 2-thread machine gives 4, or 3 for a model of three variables.
template <class C, class E>
uint32_t PowerSolverImpl<C, E>::thread_count(const Options& o, uint64_t cap) const {
  const uint32_t machine = std::max(std::thread::hardware_concurrency(), 1u);
  uint32_t t;
  if (o.cpu_thread_count != 0) {
    t = std::min(static_cast<uint32_t>(o.cpu_thread_count), machine);
  } else {
    t = std::max(machine, 4u);
    if (cap != 0 && cap < t) t = static_cast<uint32_t>(cap);
  }
  return std::min(t, std::max(model_->var_count_, 1u));
}

// Divides the threads among the four worker kinds; an option of -1 means an automatic share. With
// 16 threads, the IBA gate open, automatic options and no environment override: 4 IBA, 12 left, a
// third of them (4) for the walkers, 8 move workers, and the 4 walkers split into 2 Metropolis and
// 2 annealing. The result depends on iba_enabled_, so configure_iba_for_search_ has to run first.
template <class C, class E>
ThreadSplit PowerSolverImpl<C, E>::thread_split(uint32_t threads, const Options& o) const {
  ThreadSplit s;
  if (iba_enabled_.load()) {
    s.iba = o.iba_threads == -1 ? threads / 4 : std::min(static_cast<uint32_t>(o.iba_threads), threads);
  }
  const uint32_t rest = threads - s.iba;
  uint32_t share = 0;
  s.interleaved = o.sa_threads == -1 && s.iba == 0;
  if (s.interleaved) {
    s.move = std::max(threads / 2, 1u);
    share = threads - std::min(s.move, threads);
  } else {
    share = o.sa_threads == -1 ? rest / 3 : std::min(static_cast<uint32_t>(o.sa_threads), rest);
    s.move = rest - share;
  }
  // The variable is read again for every slice. Text that is not a number parses as 0 and turns
  // Metropolis off, while a negative number wraps to a large unsigned value and claims the whole
  // share.
  if (const char* text = std::getenv("ZELK_POWER_METRO")) {
    const auto value = static_cast<uint32_t>(static_cast<int32_t>(std::strtol(text, nullptr, 10)));
    s.metro = std::min(value, share);
  } else {
    // An odd share favours annealing: 5 gives 2 Metropolis and 3 annealing workers. A share of 1
    // goes to Metropolis.
    s.metro = share >= 2 ? share / 2 : share;
  }
  s.anneal = share - s.metro;
  // The interleaved layout in time_limited_search knows only move and annealing workers, so it
  // must be off for any Metropolis worker to start.
  if (s.metro > 0) s.interleaved = false;
  return s;
}

// ---- parameters of the workers -----------------------------------------------

template <class C, class E>
void PowerSolverImpl<C, E>::compute_initial_zero_delta_par(std::vector<E>& out, uint32_t threads) const {
  const Model& m = *model_;
  const uint64_t n = m.var_count_;
  out.assign(n, E(0));
  if (threads < 2) {
    for (uint64_t v = 0; v < n; ++v) out[v] = zero_delta_at(m, static_cast<uint32_t>(v));
    return;
  }
  // Eight chunks per thread even out variables of unequal cost. The bounds k*n/chunks meet without
  // gap or overlap, so tasks write disjoint elements and need no lock. For n = 10 and 16 chunks,
  // chunk 0 is empty, chunk 1 covers variable 0 and chunk 15 covers variable 9.
  const uint64_t chunks = uint64_t(8) * threads;
  delta_model_detail::dm_run_tasks(chunks, threads, [&](uint64_t k) {
    for (uint64_t v = k * n / chunks; v < (k + 1) * n / chunks; ++v) out[v] = zero_delta_at(m, static_cast<uint32_t>(v));
  });
}

template <class C, class E>
void PowerSolverImpl<C, E>::configure_iba_for_search_(const Options& o) {
  // Lowered first so that a gate opened by an earlier search on this solver does not carry over.
  // The flag is raised again only after iba_c0_ is stored, because a raised flag lets thread_split
  // start workers that use that value.
  iba_enabled_.store(false);
  const auto c0 = search::iba_gate(ising_, "QUARN-CPU", o.iba_steps, o.iba_c0_scale, double(o.time_limit),
                                   o.iba_hubo != 0);
  if (!c0) return;
  iba_c0_ = *c0;
  iba_enabled_.store(true);
}

template <class C, class E>
void PowerSolverImpl<C, E>::calibrate_metro_beta_() {
  // Called before every slice with Metropolis workers, but the betas are kept once both are
  // positive. Otherwise both are zeroed and the calibration runs again. It happens before the
  // threads start, so the workers read the two values without a lock.
  if (metro_beta_lo_ > 0.0 && metro_beta_hi_ > 0.0) return;
  metro_beta_lo_ = metro_beta_hi_ = 0.0;
  search::calibrate_betas(*model_, metro_beta_lo_, metro_beta_hi_);
}

// Reports the members left by the latest search, so search_options must have stored flip_count_
// and last_threads_ before calling it.
template <class C, class E>
KeyValue* PowerSolverImpl<C, E>::build_info_kv() const {
  using plugin::core_const_str;
  plugin::InfoPairs pairs = {{"flip_count", std::to_string(flip_count_)},
                             {"var_count", std::to_string(model_->var_count_)},
                             {"term_count", std::to_string(model_->reported_term_count())},
                             {"version", core_const_str("version")},
                             {"mode", "CPU"},
                             {"gpu_count", "0"},
                             {"cpu_name", core_const_str("cpu_name")},
                             {"cpu_threads", core_const_str("cpu_threads")},
                             {"total_ram", core_const_str("total_ram")},
                             {"hostname", core_const_str("hostname")},
                             {"cpu_thread_count", std::to_string(last_threads_)}};
  // An asked count above the machine's threads or the model's variables.
  if (last_threads_asked_ > last_threads_) pairs.emplace_back("cpu_thread_count_asked", std::to_string(last_threads_asked_));
  return plugin::make_info_list(pairs);
}

// ---- search -------------------------------------------------------------------

template <class C, class E>
PowerBestSols<E>* PowerSolverImpl<C, E>::search_options(PowerSol<E>& box, KeyValue** info, const Options& options,
                                                         const std::optional<E>& target,
                                                         const SharedSearch* shared) {
  const Model& m = *model_;
  const uint32_t n = m.var_count_;
  // One bit per variable, rounded up to whole words: 64 variables take 1 word, 65 take 2, none
  // take 0.
  const uint32_t words = (n + 63) / 64;
  SearchContext ctx(options);
  ctx.target = target;
  ctx.thread_cap = thread_cap();
  ctx.threads = thread_count(options, ctx.thread_cap);
  last_threads_ = ctx.threads;
  // Negative requests are recorded as 0, which keeps the asked count out of the info list.
  last_threads_asked_ = static_cast<uint32_t>(std::max(options.cpu_thread_count, 0));
  stats_.clear();
  std::vector<E> zero_deltas;
  // Done before start_time is taken, so times to solution do not include this preparation.
  compute_initial_zero_delta_par(zero_deltas, ctx.threads);

  ctx.start_time = seconds_now();
  ctx.stop_flag = external_stop_;
  // A shared search may bring its own pools and tracker, letting several engines exchange samples
  // and one best. Whatever it leaves out is created here for this search alone.
  ctx.sa_pool = shared && shared->sa_pool ? shared->sa_pool : std::make_shared<PowerSAPool>();
  ctx.iba_pool = shared && shared->iba_pool ? shared->iba_pool : std::make_shared<PowerSAPool>();
  // The tracker starts from the all-zero assignment and its energy, so a valid answer exists even
  // if the search stops before a worker reports.
  ctx.best = shared && shared->best ? shared->best : std::make_shared<Tracker>(n, m.energy_all_zero_, ctx.start_time);

  // Under a shared search this engine does not send the opening event. Otherwise the callback
  // first sees the all-zero assignment, before any worker can report an improvement.
  QuarnCallback cb = shared ? nullptr : quarn_callback_slot().load(std::memory_order_acquire);
  if (cb) {
    const std::vector<uint64_t> zeros(words, 0);
    plugin::with_plugin_energy(m.energy_all_zero_, [&](const void* e) {
      return cb(ctx_, e, n == 0 ? nullptr : zeros.data(), 0, 0.0);
    });
  }

  std::unique_ptr<PowerBestSols<E>> list;
  // The list stays null when no top-k was asked for or the search is shared. PowerBestSols::insert
  // needs a capacity of at least 1, which the first condition guarantees.
  if (options.topk_sols != 0 && !shared) {
    list = std::make_unique<PowerBestSols<E>>(options.topk_sols, static_cast<uint32_t>(options.best_energy_mode), words);
  }
  configure_iba_for_search_(options);

  // A model without variables has nothing to search: its constant is the answer.
  if (n > 0) {
    // Each round runs two slices of equal length: one whose slice best starts at the all-zero
    // assignment, then one that starts from the best of the whole search.
    for (uint64_t k = 0; !ctx.should_stop(); ++k) {
      const double slice = slice_length(options.base_time, k);
      time_limited_search(ctx, slice, false, list.get(), zero_deltas);
      time_limited_search(ctx, slice, true, list.get(), zero_deltas);
    }
  }

  ctx.best->notify_held(best_updated(ctx));
  ctx.best->copy_best(box.energy, box.bits);
  box.tts = ctx.best->best_tts();
  // The list always holds the returned best, also when the search ended
  // before a worker offered it (the list ignores an entry it holds already).
  if (list && n > 0) list->insert(box.energy, box.bits.data(), box.tts);
  // Must precede build_info_kv, which reads flip_count_.
  flip_count_ = ctx.total_flips;
  if (info) *info = build_info_kv();
  // An empty list, as with a model without variables, is dropped and the caller gets null.
  // Otherwise release() hands ownership to the caller.
  if (list && list->count() == 0) list.reset();
  return list.release();
}

template <class C, class E>
FlatSolSettings<E> PowerSolverImpl<C, E>::settings_for(SearchContext& ctx,
                                                        const std::shared_ptr<Tracker>& slice_tracker,
                                                        PowerBestSols<E>* list) const {
  // slice_deadline and abort are pointers into ctx, so settings must not be used after that
  // context is gone. Cached states outlive a search, which is why state_for gives them new
  // settings before each use.
  FlatSolSettings<E> s;
  s.best = ctx.best;
  s.slice_best = slice_tracker;
  s.ctx = ctx_;
  s.time_limit = ctx.options.time_limit;
  s.start_time = ctx.start_time;
  s.slice_deadline = &ctx.slice_deadline;
  s.base_time = ctx.options.base_time;
  s.target = ctx.target;
  s.sols = list;
  s.print = ctx.options.enable_default_callback;
  s.stop = ctx.stop_flag;
  s.abort = &ctx.failed;
  return s;
}

template <class C, class E>
FlatSolDelta<C, E>& PowerSolverImpl<C, E>::state_for(std::size_t slot, const FlatSolSettings<E>& s,
                                                      const std::vector<E>& zero_deltas) {
  // The slot is the worker's thread index, so no two running workers share an entry and no lock is
  // needed. The state is built on first use and only reset in later slices, which saves
  // constructing it again.
  auto& cached = state_cache_[slot];
  if (!cached) {
    cached = std::make_unique<FlatSolDelta<C, E>>(*model_, s, zero_deltas, plan_);
  } else {
    cached->reset(s, zero_deltas);
  }
  return *cached;
}

template <class C, class E>
void PowerSolverImpl<C, E>::time_limited_search(SearchContext& ctx, double slice, bool resume, PowerBestSols<E>* list,
                                                const std::vector<E>& zero_deltas) {
  const Model& m = *model_;
  // Set before any worker starts, since the walkers and the delta states read the deadline from
  // ctx while they run.
  ctx.slice_deadline = seconds_now() + slice;
  if (ctx.should_stop()) return;
  std::shared_ptr<Tracker> slice_tracker;
  // The slice has its own tracker, so workers can improve on the slice's best even while it is
  // worse than the best of the whole search. When resuming, energy and bits are copied together
  // under one lock, so the seed is a matching pair.
  if (resume) {
    E e;
    std::vector<uint64_t> bits;
    ctx.best->copy_best(e, bits);
    slice_tracker = std::make_shared<Tracker>(m.var_count_, e, ctx.start_time, 0);
    slice_tracker->seed_bits(bits.data());
  } else {
    slice_tracker = std::make_shared<Tracker>(m.var_count_, m.energy_all_zero_, ctx.start_time, 0);
  }
  const uint32_t threads = ctx.threads;
  const ThreadSplit split = thread_split(threads, ctx.options);
  if (split.metro > 0) calibrate_metro_beta_();
  // Grown here and never inside a worker: a resize during the slice would move entries that other
  // threads are using.
  if (state_cache_.size() < threads) state_cache_.resize(threads);

  {
    search::WorkerRunner runner(ctx.failed);
    runner.reserve(threads);
    uint64_t move_index = 0, sa_index = 0, metro_index = 0;
    for (uint32_t i = 0; i < threads; ++i) {
      // The kinds occupy consecutive index ranges unless interleaved. With 4 IBA, 8 move, 2
      // annealing and 2 Metropolis workers, threads 0-3, 4-11, 12-13 and 14-15 take them in that
      // order. Testing the IBA range first also keeps the unsigned i - split.iba from wrapping.
      if (i < split.iba) {
        runner.start([=, this, &ctx, &zero_deltas] { iba_worker(ctx, i, slice_tracker, list, zero_deltas, i); });
      } else if (split.interleaved ? (i % 2 == 1) : (i - split.iba < split.move)) {
        const uint64_t index = move_index++;
        const uint64_t count = split.move;
        // ctx and zero_deltas are captured by reference and must outlive the threads, which the
        // join below ensures. The slice tracker is captured as a shared pointer, and each worker
        // keeps its own copy.
        runner.start([=, this, &ctx, &zero_deltas] {
          move_worker(ctx, index, count, slice_tracker, list, zero_deltas, i);
        });
      } else if (!split.interleaved && i - split.iba >= split.move + split.anneal) {
        const uint64_t index = metro_index++;
        runner.start([=, this, &ctx, &zero_deltas] { single_search_metropolis(ctx, index, slice_tracker, zero_deltas); });
      } else {
        const uint64_t index = sa_index++;
        runner.start([=, this, &ctx, &zero_deltas] { single_search_sa(ctx, index, slice_tracker, zero_deltas); });
      }
    }
    runner.join();
  }
  // A best the workers held back and none delivered reaches the callback
  // before the next slice.
  ctx.best->notify_held(best_updated(ctx));

  if (std::getenv("ZELK_POWER_DEBUG")) {
    std::fprintf(stderr, "[round] dur=%.2f resume=%d tl_best=%lld all_best=%lld pool=%zu\n", slice, resume ? 1 : 0,
                 saturated_int64(slice_tracker->energy()), saturated_int64(ctx.best->energy()), ctx.sa_pool->size());
  }
}

// ---- workers --------------------------------------------------------------------

// The shared objects as the local-search workers see them.
template <class C, class E>
struct PowerSolverImpl<C, E>::MoveHost {
  PowerSolverImpl& engine;
  SearchContext& ctx;
  Tracker& slice;
  bool take_hint(search::Bits& out) {
    std::lock_guard<std::mutex> lock(engine.hint_mutex_);
    // Checked under the lock, so a pending hint goes to exactly one worker; the others get false
    // and go on with their usual starting points.
    if (!engine.hint_pending_.load()) return false;
    out = std::move(engine.hint_bits_);
    engine.hint_bits_.clear();
    engine.hint_pending_.store(false);
    return true;
  }
  bool pick_sa(search::Bits& b) { return ctx.sa_pool->pick(b); }
  bool pick_iba(search::Bits& b) { return ctx.iba_pool->pick(b); }
  void slice_bits(search::Bits& b) { slice.copy_bits(b); }
  E slice_energy() { return slice.energy(); }
  void insert_iba(const uint64_t* bits, uint32_t words) { ctx.iba_pool->insert(bits, words); }
  void add_flips(uint64_t flips) {
    std::lock_guard<std::mutex> lock(ctx.flips_mutex);
    ctx.total_flips += flips;
  }
};

// ... and as the single-flip walkers see them: reports to the slice tracker,
// then to the search's tracker, with a best-updated event at most every 100
// flips.
template <class C, class E>
struct PowerSolverImpl<C, E>::WalkHost {
  PowerSolverImpl& engine;
  SearchContext& ctx;
  Tracker& slice;
  // Flip count at this worker's last notified report. Each worker has its own host, so the
  // 100-flip spacing is counted per worker.
  uint64_t last_cb_flips = 0;

  // Also delivers a best held back by the 100-flip rule (of any worker).
  bool stop(double now) {
    ctx.best->notify_held(notification());
    return ctx.should_stop() || now >= ctx.slice_deadline;
  }
  double slice_deadline() const { return ctx.slice_deadline; }
  E slice_energy() const { return slice.energy(); }
  E publish(const E& e, const uint64_t* bits, uint64_t flips) {
    // A report that does not beat the slice's best returns that best, so the walker learns the
    // energy it has to beat; an accepted one returns its own energy.
    if (!slice.set_if_better(e, bits)) return slice.energy();
    // Close reports are still recorded, only without an immediate event. If the last event was at
    // 250 flips, an improvement at 300 is stored quietly, while one at 350 notifies and moves the
    // mark to 350.
    if (flips - last_cb_flips < 100) {
      ctx.best->set_if_better(e, bits);
    } else {
      notify_best(e, bits);
      last_cb_flips = flips;
    }
    return e;
  }
  // Skips the 100-flip rule and offers to the search's tracker even if the slice refuses the
  // entry.
  void final_offer(const E& e, const uint64_t* bits) {
    slice.set_if_better(e, bits);
    notify_best(e, bits);
  }
  void insert_sa(const uint64_t* bits) { ctx.sa_pool->insert(bits, slice.word_count()); }
  void notify_best(const E& e, const uint64_t* bits) { ctx.best->set_if_better(e, bits, notification()); }
  auto notification() const { return engine.best_updated(ctx); }
};

template <class C, class E>
void PowerSolverImpl<C, E>::iba_worker(SearchContext& ctx, uint64_t index, std::shared_ptr<Tracker> slice,
                                       PowerBestSols<E>* list, const std::vector<E>& zero_deltas, std::size_t slot) {
  // Through its settings the state also receives the result list, unlike the walkers below.
  FlatSolDelta<C, E>& st = state_for(slot, settings_for(ctx, slice, list), zero_deltas);
  MoveHost host{*this, ctx, *slice};
  search::IbaParams p;
  p.steps = ctx.options.iba_steps;
  p.dt = ctx.options.iba_dt;
  p.warm = ctx.options.iba_warm;
  p.warm_eps = ctx.options.iba_warm_eps;
  // Holds a value from this search's gate, because IBA workers are started only when the gate was
  // open.
  p.c0 = iba_c0_;
  p.kl_check_offset = 1;
  search::run_iba_worker(st, host, *model_, ising_, p, index, &stats_);
}

template <class C, class E>
void PowerSolverImpl<C, E>::move_worker(SearchContext& ctx, uint64_t index, uint64_t count,
                                        std::shared_ptr<Tracker> slice, PowerBestSols<E>* list,
                                        const std::vector<E>& zero_deltas, std::size_t slot) {
  if (model_->var_count_ == 0) return;
  FlatSolDelta<C, E>& st = state_for(slot, settings_for(ctx, slice, list), zero_deltas);
  MoveHost host{*this, ctx, *slice};
  search::run_move_worker(st, host, index, count, search::MoveRules{false, 100}, &stats_);
}

template <class C, class E>
void PowerSolverImpl<C, E>::single_search_sa(SearchContext& ctx, uint64_t index, std::shared_ptr<Tracker> slice,
                                             const std::vector<E>& zero_deltas) {
  // The walkers use no cached state and get no result list. Their findings go to the two trackers,
  // and a best found here enters the list at the latest in the closing insert of search_options.
  WalkHost host{*this, ctx, *slice};
  search::run_anneal_worker(*model_, zero_deltas.data(), plan_.direct, host, index, ctx.threads, &stats_);
}

template <class C, class E>
void PowerSolverImpl<C, E>::single_search_metropolis(SearchContext& ctx, uint64_t index,
                                                     std::shared_ptr<Tracker> slice,
                                                     const std::vector<E>& zero_deltas) {
  WalkHost host{*this, ctx, *slice};
  // Relies on time_limited_search having calibrated both betas before it started the threads.
  search::run_metropolis_worker(*model_, zero_deltas.data(), plan_.direct, host, index, ctx.threads, metro_beta_lo_,
                                metro_beta_hi_, &stats_);
}

}  // namespace zelk::quarn
