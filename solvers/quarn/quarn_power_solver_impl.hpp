// Member definitions of PowerSolverImpl (included by quarn_power_solver.hpp).
#pragma once
#include <algorithm>

#include "core_handle.hpp"

namespace zelk::quarn {

// ---- schedule and thread split ---------------------------------------------

template <class C, class E>
double PowerSolverImpl<C, E>::slice_length(double base_time, uint64_t round) {
  const double k1 = static_cast<double>(round + 1);
  const uint64_t m = static_cast<uint64_t>(std::ceil((std::sqrt(8.0 * k1 + 1.0) - 1.0) / 2.0));
  const uint32_t tri = static_cast<uint32_t>(m * (m - 1) / 2);
  uint64_t e = static_cast<uint32_t>(round) - tri;
  if (e > 63) e = 63;
  return base_time * std::ldexp(1.0, static_cast<int>(e));
}

template <class C, class E>
uint64_t PowerSolverImpl<C, E>::thread_cap() const {
  const Model& m = *model_;
  const uint64_t bytes = m.quad_neighbor_.size() * 4 + m.quad_coeff_.size() * sizeof(C) + m.hi_term_.size() * 4 +
                         m.hi_position_.size() * 2;
  return bytes > (uint64_t(4) << 20) ? 16 : 0;
}

template <class C, class E>
uint32_t PowerSolverImpl<C, E>::thread_count(const Options& o, uint64_t cap) const {
  if (o.cpu_thread_count != 0) return static_cast<uint32_t>(o.cpu_thread_count);
  uint32_t t = std::max(std::thread::hardware_concurrency(), 4u);
  if (cap != 0 && cap < t) t = static_cast<uint32_t>(cap);
  return t;
}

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
  if (const char* text = std::getenv("ZELK_POWER_METRO")) {
    const auto value = static_cast<uint32_t>(static_cast<int32_t>(std::strtol(text, nullptr, 10)));
    s.metro = std::min(value, share);
  } else {
    s.metro = share >= 2 ? share / 2 : share;
  }
  s.anneal = share - s.metro;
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
  const uint64_t chunks = uint64_t(8) * threads;
  delta_model_detail::dm_run_tasks(chunks, threads, [&](uint64_t k) {
    for (uint64_t v = k * n / chunks; v < (k + 1) * n / chunks; ++v) out[v] = zero_delta_at(m, static_cast<uint32_t>(v));
  });
}

template <class C, class E>
void PowerSolverImpl<C, E>::build_iba_ising_() {
  const Model& m = *model_;
  const uint32_t n = m.var_count_;
  is_hubo_ = m.hi_degree_count_ != 0;
  if (n < 2 || (m.quad_neighbor_.empty() && !is_hubo_)) return;
  iba_h_.assign(n, 0.0);
  iba_w_.resize(m.quad_coeff_.size());
  const unsigned threads = delta_model_detail::dm_num_threads();
  std::vector<double> sums(4 * threads + 1, 0.0);
  delta_model_detail::dm_par_for_chunks(n, [&](uint64_t c, uint64_t begin, uint64_t end) {
    for (uint64_t i = begin; i < end; ++i) {
      double h = -0.5 * to_double(m.linear_[i]);
      for (uint64_t k = m.quad_offset_[i]; k < m.quad_offset_[i + 1]; ++k) {
        const double w = 0.25 * to_double(m.quad_coeff_[k]);
        iba_w_[k] = w;
        h -= w;
        sums[c] += w * w;
      }
      iba_h_[i] = h;
    }
  });
  double total = 0.0;
  for (double s : sums) total += s;
  double ops_hi = 0.0;
  for (uint32_t k = 0; k < m.hi_degree_count_; ++k) {
    const uint32_t d = k + 3;
    const uint64_t g = m.term_counts_[d - 1];
    for (uint64_t t = 0; t < g; ++t) {
      const double half = 0.5 * to_double(m.term_coeff(d, t));
      total += d * half * half;
    }
    ops_hi += double(d) * d * double(g);
  }
  if (!(total > 0.0)) {
    iba_h_.clear();
    iba_w_.clear();
    return;
  }
  iba_c0_base_ = 0.5 / (std::sqrt(double(n)) * std::sqrt(total / ((double(n) - 1.0) * double(n))));
  iba_capable_ = true;
  iba_ops_per_step_ = 2.0 * double(m.quad_neighbor_.size()) + ops_hi;
}

template <class C, class E>
void PowerSolverImpl<C, E>::configure_iba_for_search_(const Options& o) {
  iba_enabled_.store(false);
  const bool debug = std::getenv("ZELK_IBA_DEBUG") != nullptr;
  if (!iba_capable_) {
    if (debug) std::cerr << "[IBA_DEBUG] QUARN-CPU: skipped (not structurally IBA-capable)\n";
    return;
  }
  if (is_hubo_ && o.iba_hubo == 0) {
    if (debug) std::cerr << "[IBA_DEBUG] QUARN-CPU: skipped (HUBO, iba_hubo=0)\n";
    return;
  }
  const double ops = double(o.iba_steps) * iba_ops_per_step_;
  const double estimate = ops / 3e8;
  const double threshold = o.time_limit > 0.0f ? 0.1 * double(o.time_limit) : 1e29;
  if (estimate > threshold) {
    if (debug) {
      std::cerr << "[IBA_DEBUG] QUARN-CPU: skipped by COST GATE. ops_per_step=" << iba_ops_per_step_
                << " steps=" << o.iba_steps << " ops_per_replica=" << ops << " est_seconds=" << estimate
                << " threshold_seconds=" << threshold << "\n";
    }
    return;
  }
  iba_enabled_.store(true);
  iba_c0_ = iba_c0_base_ * o.iba_c0_scale;
  if (debug) {
    std::cerr << "[IBA_DEBUG] QUARN-CPU: IBA ENABLED. ops_per_step=" << iba_ops_per_step_
              << " est_seconds=" << estimate << "\n";
  }
}

template <class C, class E>
void PowerSolverImpl<C, E>::calibrate_metro_beta_() {
  if (metro_beta_lo_ > 0.0 && metro_beta_hi_ > 0.0) return;
  constexpr double kLo = 0.2231435513142097, kHi = 6.907755278982137;
  const Model& m = *model_;
  const uint32_t n = m.var_count_;
  metro_beta_lo_ = kLo;
  metro_beta_hi_ = kHi;
  if (n == 0) return;
  std::vector<uint64_t> x((n + 63) / 64, 0);
  for (uint32_t i = 0; i < n; ++i) {
    if (thread_rng_below(2)) x[i >> 6] |= uint64_t(1) << (i & 63);
  }
  const uint32_t samples = std::min<uint32_t>(n, 4096);
  std::vector<double> kept;
  kept.reserve(samples);
  for (uint32_t j = 0; j < samples; ++j) {
    const uint32_t b = n <= 4096 ? j : thread_rng_below(n);
    const double d = to_double(flip_delta_at(m, x.data(), b));
    if (d > 1e-12) kept.push_back(d);
  }
  if (kept.empty()) return;
  std::sort(kept.begin(), kept.end());
  const double median = kept[kept.size() / 2];
  const double minimum = kept.front();
  metro_beta_lo_ = kLo / median;
  double f = std::max(median / 10000.0, minimum);
  if (f <= 0.0) f = median;
  const double hi = kHi / f;
  metro_beta_hi_ = metro_beta_lo_ > hi ? 10.0 * metro_beta_lo_ : hi;
}

template <class C, class E>
KeyValue* PowerSolverImpl<C, E>::build_info_kv() const {
  using plugin::core_const_str;
  return plugin::make_info_list({{"flip_count", std::to_string(flip_count_)},
                                 {"var_count", std::to_string(model_->var_count_)},
                                 {"term_count", std::to_string(model_->reported_term_count())},
                                 {"version", core_const_str("version")},
                                 {"mode", "CPU"},
                                 {"gpu_count", "0"},
                                 {"cpu_name", core_const_str("cpu_name")},
                                 {"cpu_threads", core_const_str("cpu_threads")},
                                 {"total_ram", core_const_str("total_ram")},
                                 {"hostname", core_const_str("hostname")}});
}

// ---- search -------------------------------------------------------------------

template <class C, class E>
PowerBestSols<E>* PowerSolverImpl<C, E>::search_options(PowerSol<E>& box, KeyValue** info, const Options& options,
                                                         const std::optional<E>& target,
                                                         const SharedSearch* shared) {
  const Model& m = *model_;
  const uint32_t n = m.var_count_;
  const uint32_t words = (n + 63) / 64;
  SearchContext ctx(options);
  ctx.target = target;
  ctx.thread_cap = thread_cap();
  const uint32_t threads = thread_count(options, ctx.thread_cap);
  std::vector<E> zero_deltas;
  compute_initial_zero_delta_par(zero_deltas, threads);

  ctx.start_time = seconds_now();
  ctx.stop_flag = external_stop_;
  ctx.sa_pool = shared && shared->sa_pool ? shared->sa_pool : std::make_shared<PowerSAPool>();
  ctx.iba_pool = shared && shared->iba_pool ? shared->iba_pool : std::make_shared<PowerSAPool>();
  ctx.best = shared && shared->best ? shared->best : std::make_shared<Tracker>(n, m.energy_all_zero_, ctx.start_time);

  QuarnCallback cb = shared ? nullptr : quarn_callback_slot().load(std::memory_order_acquire);
  if (cb) {
    const std::vector<uint64_t> zeros(words, 0);
    plugin::with_plugin_energy(m.energy_all_zero_, [&](const void* e) {
      return cb(ctx_, e, n == 0 ? nullptr : zeros.data(), 0, 0.0);
    });
  }

  std::unique_ptr<PowerBestSols<E>> list;
  if (options.topk_sols != 0 && !shared) {
    list = std::make_unique<PowerBestSols<E>>(options.topk_sols, static_cast<uint32_t>(options.best_energy_mode), words);
  }
  configure_iba_for_search_(options);

  // A model without variables has nothing to search: its constant is the answer.
  if (n > 0) {
    for (uint64_t k = 0; !ctx.should_stop(); ++k) {
      const double slice = slice_length(options.base_time, k);
      time_limited_search(ctx, slice, false, list.get(), zero_deltas);
      time_limited_search(ctx, slice, true, list.get(), zero_deltas);
    }
  }

  ctx.best->copy_best(box.energy, box.bits);
  box.tts = ctx.best->best_tts();
  // The list always holds the returned best, also when the search ended
  // before a worker offered it (the list ignores an entry it holds already).
  if (list && n > 0) list->insert(box.energy, box.bits.data(), box.tts);
  flip_count_ = ctx.total_flips;
  if (info) *info = build_info_kv();
  if (list && list->count() == 0) list.reset();
  return list.release();
}

template <class C, class E>
FlatSolSettings<E> PowerSolverImpl<C, E>::settings_for(SearchContext& ctx,
                                                        const std::shared_ptr<Tracker>& slice_tracker,
                                                        PowerBestSols<E>* list) const {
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
  ctx.slice_deadline = seconds_now() + slice;
  if (ctx.should_stop()) return;
  std::shared_ptr<Tracker> slice_tracker;
  if (resume) {
    E e;
    std::vector<uint64_t> bits;
    ctx.best->copy_best(e, bits);
    slice_tracker = std::make_shared<Tracker>(m.var_count_, e, ctx.start_time);
    slice_tracker->seed_bits(bits.data());
  } else {
    slice_tracker = std::make_shared<Tracker>(m.var_count_, m.energy_all_zero_, ctx.start_time);
  }
  const uint32_t threads = thread_count(ctx.options, ctx.thread_cap);
  const ThreadSplit split = thread_split(threads, ctx.options);
  if (split.metro > 0) calibrate_metro_beta_();
  if (state_cache_.size() < threads) state_cache_.resize(threads);

  std::exception_ptr error;
  std::mutex error_mutex;
  auto guarded = [&](auto body) {
    return [&, body]() mutable {
      try {
        body();
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (!error) error = std::current_exception();
        ctx.failed.store(true);
      }
    };
  };
  std::vector<std::thread> workers;
  workers.reserve(threads);
  {
    ThreadJoinGuard join{&workers, nullptr, nullptr, nullptr};
    uint64_t move_index = 0, sa_index = 0, metro_index = 0;
    try {
      for (uint32_t i = 0; i < threads; ++i) {
        if (i < split.iba) {
          workers.emplace_back(guarded([=, this, &ctx, &zero_deltas] {
            iba_worker(ctx, i, slice_tracker, list, zero_deltas, i);
          }));
        } else if (split.interleaved ? (i % 2 == 1) : (i - split.iba < split.move)) {
          const uint64_t index = move_index++;
          const uint64_t count = split.move;
          workers.emplace_back(guarded([=, this, &ctx, &zero_deltas] {
            move_worker(ctx, index, count, slice_tracker, list, zero_deltas, i);
          }));
        } else if (!split.interleaved && i - split.iba >= split.move + split.anneal) {
          const uint64_t index = metro_index++;
          workers.emplace_back(guarded([=, this, &ctx] { single_search_metropolis(ctx, index, slice_tracker, threads); }));
        } else {
          const uint64_t index = sa_index++;
          workers.emplace_back(guarded([=, this, &ctx] { single_search_sa(ctx, index, slice_tracker, threads); }));
        }
      }
    } catch (...) {
      ctx.failed.store(true);  // the started workers stop; the guard joins them
      throw;
    }
  }
  if (error) std::rethrow_exception(error);

  if (std::getenv("ZELK_POWER_DEBUG")) {
    std::fprintf(stderr, "[round] dur=%.2f resume=%d tl_best=%lld all_best=%lld pool=%zu\n", slice, resume ? 1 : 0,
                 saturated_int64(slice_tracker->energy()), saturated_int64(ctx.best->energy()), ctx.sa_pool->size());
  }
}

// ---- workers --------------------------------------------------------------------

template <class C, class E>
void PowerSolverImpl<C, E>::iba_worker(SearchContext& ctx, uint64_t index, std::shared_ptr<Tracker> slice,
                                       PowerBestSols<E>* list, const std::vector<E>& zero_deltas, std::size_t slot) {
  const Model& m = *model_;
  const uint32_t n = m.var_count_;
  const uint32_t words = (n + 63) / 64;
  FlatSolDelta<C, E>& st = state_for(slot, settings_for(ctx, slice, list), zero_deltas);
  const Options& o = ctx.options;
  const int steps = std::max(o.iba_steps, 2);
  const double dt = o.iba_dt, warm = o.iba_warm, eps = o.iba_warm_eps, c0 = iba_c0_;
  int check_every = 1024;
  if (iba_ops_per_step_ > 1.0) check_every = std::clamp(static_cast<int>(1e7 / iba_ops_per_step_), 1, 1024);
  std::vector<double> x(n, 0.0), y(n, 0.0);
  std::vector<int8_t> sigma(n, 1);
  std::vector<uint64_t> bits(words, 0);
  std::random_device device("default");
  std::mt19937 gen(static_cast<uint32_t>((index + 1) * 0x9E3779B9ull) ^ static_cast<uint32_t>(device()));
  auto uniform = [&] {
    const uint64_t a = gen() >> 5, b = gen() >> 6;
    return (double(a) * 67108864.0 + double(b)) * (1.0 / 9007199254740992.0);
  };

  while (!st.should_stop(true)) {
    if (warm > 0.0 && warm > uniform() && ctx.sa_pool->pick(bits)) {
      for (uint32_t i = 0; i < n; ++i) {
        const double base = delta_model_detail::bit_at(bits.data(), i) ? eps : -eps;
        x[i] = (uniform() * 0.2 - 0.1) * eps + base;
        y[i] = uniform() * 0.2 - 0.1;
      }
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        x[i] = uniform() * 0.2 - 0.1;
        y[i] = uniform() * 0.2 - 0.1;
      }
    }
    bool stopped = false;
    for (int s = 0; s < steps; ++s) {
      if (s % check_every == 0 && st.should_stop(true)) {
        stopped = true;
        break;
      }
      const double a = 1.0 - double(s) / double(steps - 1);
      for (uint32_t i = 0; i < n; ++i) sigma[i] = x[i] >= 0.0 ? 1 : -1;
      for (uint32_t i = 0; i < n; ++i) {
        double f = iba_h_[i];
        for (uint64_t k = m.quad_offset_[i]; k < m.quad_offset_[i + 1]; ++k) {
          f -= iba_w_[k] * sigma[m.quad_neighbor_[k] & 0x7FFFFFFFu];
        }
        if (is_hubo_) {
          delta_model_detail::for_each_hi_occurrence(m, i, [&](uint32_t d, uint32_t t, uint32_t p, bool neg) {
            const uint32_t* lits = m.term_literals(d, t);
            for (uint32_t j = 0; j < d; ++j) {
              if (j == p) continue;
              const bool on = (sigma[lits[j] & 0x7FFFFFFFu] > 0) != ((lits[j] >> 31) != 0);
              if (!on) return;
            }
            const double half = 0.5 * to_double(m.term_coeff(d, t));
            f += neg ? half : -half;
          });
        }
        y[i] += dt * (c0 * f - a * x[i]);
      }
      for (uint32_t i = 0; i < n; ++i) {
        const double next = x[i] + dt * y[i];
        if (next > 1.0) {
          x[i] = 1.0;
          y[i] = 0.0;
        } else if (next < -1.0) {
          x[i] = -1.0;
          y[i] = 0.0;
        } else {
          x[i] = next;
        }
      }
    }
    if (stopped || st.should_stop(true)) break;
    std::fill(bits.begin(), bits.end(), 0);
    for (uint32_t i = 0; i < n; ++i) {
      if (x[i] >= 0.0) bits[i >> 6] |= uint64_t(1) << (i & 63);
    }
    st.move_to_bitarray(bits.data());
    st.greedy();
    for (int pass = 0; pass < 32; ++pass) {
      if (st.should_stop(true) || !st.kl_pass(n)) break;
    }
    ctx.iba_pool->insert(st.bits(), words);
  }
  std::lock_guard<std::mutex> lock(ctx.flips_mutex);
  ctx.total_flips += st.flip_count();
}

template <class C, class E>
void PowerSolverImpl<C, E>::move_worker(SearchContext& ctx, uint64_t index, uint64_t count,
                                        std::shared_ptr<Tracker> slice, PowerBestSols<E>* list,
                                        const std::vector<E>& zero_deltas, std::size_t slot) {
  const uint32_t n = model_->var_count_;
  if (n == 0) return;
  const uint64_t s0 = n / 2 >= 100 ? n / 2 : 100;
  uint64_t walk = s0;
  if (count > 1) {
    walk = static_cast<uint64_t>(100.0 * std::pow(std::pow(double(s0) / 100.0, 1.0 / double(count - 1)), double(index)));
    walk = std::max<uint64_t>(walk, 100);
  }
  FlatSolDelta<C, E>& st = state_for(slot, settings_for(ctx, slice, list), zero_deltas);
  if (index % 2 == 1) st.set_all_one();
  uint64_t kick = 1;
  const uint64_t kick_mod = walk / 2 + 1;
  E remembered = slice->energy();
  std::vector<uint64_t> sample;

  auto restart = [&] {
    {
      std::unique_lock<std::mutex> lock(hint_mutex_);
      if (hint_pending_.load()) {
        std::vector<uint64_t> hint = std::move(hint_bits_);
        hint_bits_.clear();
        hint_pending_.store(false);
        lock.unlock();
        st.move_to_bitarray(hint.data());
        return;
      }
    }
    const uint32_t r = search::below(st.rng(), 3);
    PowerSAPool* pool = r == 0 ? ctx.sa_pool.get() : r == 1 ? ctx.iba_pool.get() : nullptr;
    if (pool && pool->pick(sample)) {
      st.move_to_bitarray(sample.data());
    } else {
      st.move_to(*slice);
    }
  };

  while (!st.should_stop(true)) {
    st.kick(kick);
    st.greedy();
    st.walk(walk);
    st.greedy();
    restart();
    st.kick(kick);
    st.greedy();
    st.walk(walk);
    st.greedy();
    const E now = slice->energy();
    if (now != remembered) {
      kick = 1;
    } else {
      kick = (kick + 1) % kick_mod;
      if (kick == 0) kick = 1;
    }
    remembered = now;
  }
  std::lock_guard<std::mutex> lock(ctx.flips_mutex);
  ctx.total_flips += st.flip_count();
}

// State shared by the two single-flip walkers: the assignment and its energy,
// the slice clock, the candidate order (odd workers draw at random, even ones
// sweep from their own offset), a saved snapshot, and the reports: the slice
// tracker first, then the search's tracker with a best-updated event at most
// every 100 flips.
template <class E>
struct SingleFlipWalk {
  uint32_t n, words;
  std::vector<uint64_t> bits, snapshot;
  E energy, snapshot_energy;
  double t0, length, min_interval;
  bool random_order;
  uint64_t pos;
  Taus88& rng = thread_rng();
  const void* engine_ctx;
  bool print;
  BestSolTracker<E>& slice;
  BestSolTracker<E>& best;
  E tracker_copy;
  double last_report = -1e18, last_snapshot = -1e18;
  uint64_t flips = 0, last_cb_flips = 0;

  template <class Ctx>
  SingleFlipWalk(uint32_t n_, const E& start, const Ctx& ctx, uint64_t index, uint32_t threads, const void* engine,
                 BestSolTracker<E>& slice_tracker)
      : n(n_),
        words((n_ + 63) / 64),
        bits(words, 0),
        snapshot(words, 0),
        energy(start),
        snapshot_energy(start),
        t0(seconds_now()),
        length(std::max(ctx.slice_deadline - t0, 1e-9)),
        min_interval(double(words) / 5e7),
        random_order(index % 2 == 1),
        pos(index * n_ / threads),
        engine_ctx(engine),
        print(ctx.options.enable_default_callback),
        slice(slice_tracker),
        best(*ctx.best),
        tracker_copy(slice_tracker.energy()) {}

  // Every 1024 candidates: false when the walk must stop, else the elapsed
  // fraction of the slice in u.
  template <class Ctx>
  bool keep_going(const Ctx& ctx, double& u) const {
    const double now = seconds_now();
    if (ctx.should_stop() || now >= ctx.slice_deadline) return false;
    u = (now - t0) / length;
    return true;
  }
  uint32_t next_candidate() {
    if (random_order) return rng_below(rng, n);
    const auto b = static_cast<uint32_t>(pos);
    pos = (pos + 1) % n;
    return b;
  }
  void flip(uint32_t v, const E& delta) {
    bits[v >> 6] ^= uint64_t(1) << (v & 63);
    energy += delta;
    ++flips;
  }
  bool take_snapshot(double now) {
    if (now - last_snapshot < min_interval) return false;
    snapshot = bits;
    snapshot_energy = energy;
    last_snapshot = now;
    return true;
  }
  void to_best_notifying(const E& e, const uint64_t* b) {
    best.set_if_better(e, b, [this](const E& energy_, const uint64_t* bits_, double tts) {
      fire_best_updated(engine_ctx, energy_, bits_, tts, print);
    });
  }
  // Reports the current assignment when it beats the last known slice best
  // and the last report is old enough.
  void maybe_report(double now) {
    if (energy < tracker_copy && now - last_report >= min_interval) report(now);
  }
  void report(double now) {
    if (slice.set_if_better(energy, bits.data())) {
      if (flips - last_cb_flips < 100) {
        best.set_if_better(energy, bits.data());
      } else {
        to_best_notifying(energy, bits.data());
        last_cb_flips = flips;
      }
      tracker_copy = energy;
    } else {
      tracker_copy = slice.energy();
    }
    last_report = now;
  }
};

template <class C, class E>
void PowerSolverImpl<C, E>::single_search_sa(SearchContext& ctx, uint64_t index, std::shared_ptr<Tracker> slice,
                                             uint32_t threads) {
  const Model& m = *model_;
  const uint32_t n = m.var_count_;
  if (n == 0) return;
  SingleFlipWalk<E> w(n, m.energy_all_zero_, ctx, index, threads, ctx_, *slice);
  E walk_best = w.energy;
  bool at_walk_min = true, snapshot_valid = false;
  // Patience: from K = min(n, 32) non-improving candidates early in the slice
  // to n at its end.
  const double k0 = n < 32 ? double(n) : 32.0;
  const double g = std::log(double(n) / k0);
  uint32_t patience = static_cast<uint32_t>(k0);
  bool has_candidate = false;
  uint32_t candidate = 0;
  E candidate_delta{};
  uint32_t stale = 0;
  int64_t ring[7] = {-1, -1, -1, -1, -1, -1, -1};
  unsigned ring_at = 0;
  auto in_ring = [&](uint32_t v) {
    for (int64_t r : ring) {
      if (r == int64_t(v)) return true;
    }
    return false;
  };

  for (uint64_t step = 0;; ++step) {
    if (step % 1024 == 0) {
      double u = 0.0;
      if (!w.keep_going(ctx, u)) break;
      patience = static_cast<uint32_t>(
          std::min<double>(n, std::max(1.0, double(int(k0 * std::exp(u > 1.0 ? g : u * g))))));
      w.tracker_copy = slice->energy();
    }
    const uint32_t b = w.next_candidate();
    const E d = flip_delta_at(m, w.bits.data(), b);
    if (d < E(0)) {
      w.flip(b, d);
      if (w.energy < walk_best) {
        if (w.energy < w.tracker_copy) w.maybe_report(seconds_now());
        walk_best = w.energy;
        at_walk_min = true;
      }
      has_candidate = false;
      stale = 0;
      continue;
    }
    ++stale;
    if ((!has_candidate || d < candidate_delta) && !in_ring(b)) {
      has_candidate = true;
      candidate = b;
      candidate_delta = d;
    }
    if (stale < patience) continue;
    if (!has_candidate) {
      stale = 0;
      continue;
    }
    // Forced move to the least-bad candidate outside the tabu ring; the walk's
    // minimum is saved first when it is left uphill.
    if (at_walk_min && E(0) < candidate_delta) {
      if (w.take_snapshot(seconds_now())) snapshot_valid = true;
      at_walk_min = false;
    }
    w.flip(candidate, candidate_delta);
    ring[ring_at] = candidate;
    ring_at = (ring_at + 1) % 7;
    has_candidate = false;
    stale = 0;
  }
  if (at_walk_min || !snapshot_valid) {
    ctx.sa_pool->insert(w.bits.data(), w.words);
  } else {
    slice->set_if_better(w.snapshot_energy, w.snapshot.data());
    w.to_best_notifying(w.snapshot_energy, w.snapshot.data());
    ctx.sa_pool->insert(w.snapshot.data(), w.words);
  }
  slice->set_if_better(w.energy, w.bits.data());
  w.to_best_notifying(w.energy, w.bits.data());
}

template <class C, class E>
void PowerSolverImpl<C, E>::single_search_metropolis(SearchContext& ctx, uint64_t index,
                                                     std::shared_ptr<Tracker> slice, uint32_t threads) {
  const Model& m = *model_;
  const uint32_t n = m.var_count_;
  if (n == 0) return;
  SingleFlipWalk<E> w(n, m.energy_all_zero_, ctx, index, threads, ctx_, *slice);
  const double beta_lo = std::max(metro_beta_lo_, 1e-30);
  const double range = std::log(std::max(metro_beta_hi_, beta_lo) / beta_lo);
  double beta = beta_lo;
  // Quadratic part of every variable's delta, kept up to date by the flips.
  std::vector<E> field(n, E(0));
  for (uint32_t v = 0; v < n; ++v) {
    for (uint64_t k = m.quad_offset_[v]; k < m.quad_offset_[v + 1]; ++k) {
      if (m.quad_neighbor_[k] & 0x80000000u) field[v] += m.quad_coeff_[k];
    }
  }
  for (uint64_t step = 0;; ++step) {
    if (step % 1024 == 0) {
      double u = 0.0;
      if (!w.keep_going(ctx, u)) break;
      beta = beta_lo * std::exp(u > 1.0 ? range : u * range);
    }
    const uint32_t b = w.next_candidate();
    const bool x = delta_model_detail::bit_at(w.bits.data(), b);
    E sum = m.linear_[b];
    sum += field[b];
    E d = x ? E(-sum) : sum;
    add_hi_flip_delta(m, w.bits.data(), b, d);
    if (E(0) < d) {
      const double z = to_double(d) * beta;
      if (z >= 30.0) continue;
      const uint32_t r = rng_below(w.rng, 1u << 24);
      if (std::exp(-z) <= double(r) * (1.0 / 16777216.0)) continue;
    }
    // Accepted: the neighbours' fields follow the flipped literal.
    for (uint64_t k = m.quad_offset_[b]; k < m.quad_offset_[b + 1]; ++k) {
      const uint32_t j = m.quad_neighbor_[k];
      const bool plus = (!x) != ((j & 0x80000000u) != 0);
      if (plus) {
        field[j & 0x7FFFFFFFu] += m.quad_coeff_[k];
      } else {
        field[j & 0x7FFFFFFFu] -= m.quad_coeff_[k];
      }
    }
    w.flip(b, d);
    if (w.energy < w.snapshot_energy) {
      const double now = seconds_now();
      w.take_snapshot(now);
      w.maybe_report(now);
    }
  }
  slice->set_if_better(w.snapshot_energy, w.snapshot.data());
  w.to_best_notifying(w.snapshot_energy, w.snapshot.data());
  ctx.sa_pool->insert(w.snapshot.data(), w.words);
}

}  // namespace zelk::quarn
