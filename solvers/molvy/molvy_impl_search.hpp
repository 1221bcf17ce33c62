// Construction of the solver, the IBA gate, the search driver with its rounds
// of time slices, and the time slice itself.
#pragma once
#include <cstdlib>
#include <iostream>

#include "molvy_impl_workers.hpp"

namespace zelk::molvy {

template <class C, class E>
MolvyImpl<C, E>::MolvyImpl(const void* context, uint32_t n, uint32_t slots, const E* constant,
                           const uint64_t* term_counts, const uint32_t* const* literals,
                           const C* const* coefficients)
    : ctx(context), model(n, slots, constant, term_counts, literals, coefficients) {
  var_count = n;
  word_count = (n + 63) / 64;
  thread_count = default_thread_count();
  for (uint32_t i = 0; i < slots; ++i) {
    term_count += term_counts[i];
    total_var_count += uint64_t(i + 1) * term_counts[i];
  }
  is_hubo = model.hi_degree_count_ != 0;
  if (n > 1 && (!model.quad_neighbor_.empty() || is_hubo)) build_iba_ising_();
  zero_deltas_.resize(n);
  delta_model_detail::dm_par_for(n, [&](uint64_t v) { zero_deltas_[v] = zero_delta_at(model, uint32_t(v)); });
  key_plan_ = search::plan_for(model);
}

template <class C, class E>
void MolvyImpl<C, E>::build_iba_ising_() {
  const uint32_t n = var_count;
  ising_h.assign(n, 0.0);
  iba_quad.resize(model.quad_coeff_.size());
  std::vector<double> partial(delta_model_detail::dm_chunk_count(n), 0.0);
  delta_model_detail::dm_par_for_chunks(n, [&](uint64_t chunk, uint64_t begin, uint64_t end) {
    for (uint64_t i = begin; i < end; ++i) {
      double h = -0.5 * to_double(model.linear_[i]);
      for (uint64_t k = model.quad_offset_[i]; k < model.quad_offset_[i + 1]; ++k) {
        iba_quad[k] = to_double(model.quad_coeff_[k]);
        const double q = 0.25 * iba_quad[k];
        h -= q;
        partial[chunk] += q * q;
      }
      ising_h[i] = h;
    }
  });
  double w = 0, v = 0;
  for (double p : partial) w += p;
  iba_hi.resize(model.hi_degree_count_);
  for (uint32_t k = 0; k < model.hi_degree_count_; ++k) {
    const uint32_t d = k + 3;
    const uint64_t g = model.term_count(d - 1);
    iba_hi[k].resize(g);
    for (uint64_t t = 0; t < g; ++t) {
      iba_hi[k][t] = to_double(model.term_coeff(d, t));
      const double c = 0.5 * iba_hi[k][t];
      w += d * c * c;
    }
    v += double(d) * d * double(g);
  }
  if (w > 0) {
    w /= (double(n) - 1) * double(n);
    iba_c0_base = 0.5 / (std::sqrt(w) * std::sqrt(double(n)));
    iba_ops_per_step = 2.0 * double(model.quad_neighbor_.size()) + v;
    iba_capable = true;
  } else {
    ising_h.clear();
    iba_quad.clear();
    iba_hi.clear();
  }
}

template <class C, class E>
void MolvyImpl<C, E>::configure_iba_() {
  const bool debug = std::getenv("ZELK_IBA_DEBUG") != nullptr;
  iba_enabled = false;
  if (!iba_capable) {
    if (debug) std::cerr << "[IBA_DEBUG] MOLVY: skipped (not structurally IBA-capable)\n";
    return;
  }
  const MolvyOptions<E>& o = *options;
  if (is_hubo && o.iba_hubo == 0) {
    if (debug) std::cerr << "[IBA_DEBUG] MOLVY: skipped (HUBO, iba_hubo=0)\n";
    return;
  }
  const double threshold = o.time_limit > 0 ? 0.1 * o.time_limit : 1e29;
  const double ops_per_replica = double(o.iba_steps) * iba_ops_per_step;
  const double est = ops_per_replica / 3e8;
  if (est > threshold) {
    if (debug) {
      std::cerr << "[IBA_DEBUG] MOLVY: skipped by COST GATE. ops_per_step=" << iba_ops_per_step
                << " steps=" << o.iba_steps << " ops_per_replica=" << ops_per_replica << " est_seconds=" << est
                << " threshold_seconds=" << threshold << "\n";
    }
    return;
  }
  iba_enabled = true;
  iba_c0 = o.iba_c0_scale * iba_c0_base;
  if (debug) {
    std::cerr << "[IBA_DEBUG] MOLVY: IBA ENABLED. ops_per_step=" << iba_ops_per_step << " est_seconds=" << est
              << "\n";
  }
}

// A target of the build's energy type, brought into E: clamped at E's bounds
// (a narrower E is used only for models whose energies stay inside it).
template <class E>
E clamp_target(const BuildEnergy& t) {
  if constexpr (std::is_same_v<E, BuildEnergy>) {
    return t;
  } else {
    const BuildEnergy lo = convert_int<BuildEnergy>(std::numeric_limits<E>::min());
    const BuildEnergy hi = convert_int<BuildEnergy>(std::numeric_limits<E>::max());
    return convert_int<E>(t < lo ? lo : t > hi ? hi : t);
  }
}

template <class C, class E>
std::vector<MolvyListEntry> MolvyImpl<C, E>::search(SolOutRefs* out, const MolvySettings& st,
                                                    const uint64_t* hint_words) {
  auto o = std::make_unique<MolvyOptions<E>>();
  o->best_holder = std::make_shared<MolvySolHolder<E>>(var_count, model.energy_all_zero_);
  o->time_limit = st.time_limit;
  if (st.target_text) o->target_energy = clamp_target<E>(parse_target<BuildEnergy>(*st.target_text, ZELK_ENERGY_BITS));
  o->base_time = st.base_time;
  o->enable_default_callback = st.enable_default_callback;
  o->iba_dt = st.iba_dt;
  o->iba_steps = st.iba_steps;
  o->iba_c0_scale = st.iba_c0_scale;
  o->iba_hubo = st.iba_hubo;
  o->iba_warm = st.iba_warm;
  o->iba_warm_eps = st.iba_warm_eps;
  o->best_sols = std::make_shared<MolvyBestSols<E>>(word_count, st.list_capacity, st.best_energy_mode);
  std::optional<Bits> given_hint;
  if (hint_words) {
    given_hint.emplace(hint_words, hint_words + word_count);
  } else if (st.hint_text) {
    given_hint = parse_hint_text(*st.hint_text, var_count);
  }
  if (o->target_energy && !(*o->target_energy < model.energy_all_zero_)) o->target_reached = true;
  options = std::move(o);
  MolvyOptions<E>& opt = *options;

  thread_count = st.thread_count ? uint64_t(*st.thread_count) : default_thread_count();
  thread_count_explicit = st.thread_count.has_value();
  sa_threads = st.sa_threads;
  iba_threads = st.iba_threads;
  metro_threads = st.metro_threads;
  metro_beta_min = st.metro_beta_min;
  metro_beta_max = st.metro_beta_max;
  metro_prob_init = st.metro_prob_init;
  metro_prob_final = st.metro_prob_final;
  {
    std::lock_guard<std::mutex> lock(hint_mutex);
    hint_set = given_hint.has_value();
    hint = given_hint ? std::move(*given_hint) : Bits();
  }
  configure_iba_();

  // A model without variables has one solution, the constant.
  if (var_count == 0) opt.best_sols->insert(model.energy_all_zero_, nullptr, 0.0);
  for (uint32_t k = 0; var_count != 0; ++k) {
    if (opt.time_limit != 0 && molvy_elapsed() > opt.start_time + opt.time_limit) break;
    if (opt.target_energy && !(*opt.target_energy < opt.best_holder->current_energy())) break;
    const double slice = std::ldexp(opt.base_time, int(round_slice_exponent(k)));
    time_limited_search(slice, false);
    time_limited_search(slice, true);
  }

  const auto [best_energy, best_bits] = opt.best_holder->snapshot();
  plugin::store_plugin_energy(out->energy, best_energy);
  std::copy(best_bits.begin(), best_bits.end(), out->bits);
  *out->tts = opt.best_holder->current_tts();
  flip_count = opt.flip_total;
  std::vector<MolvyListEntry> result;
  for (auto& e : opt.best_sols->entries()) {
    result.push_back(MolvyListEntry{convert_int<BuildEnergy>(e.energy), std::move(e.bits), e.tts});
  }
  return result;
}

template <class C, class E>
void MolvyImpl<C, E>::time_limited_search(double slice, bool resume) {
  MolvyOptions<E>& o = *options;
  o.slice_deadline = molvy_elapsed() + slice;
  o.slice_over = false;
  if (should_stop_now()) return;
  if (resume) {
    auto [e, bits] = o.best_holder->snapshot();
    o.slice_holder = std::make_shared<MolvySolHolder<E>>(var_count, e, std::move(bits));
  } else {
    o.slice_holder = std::make_shared<MolvySolHolder<E>>(var_count, model.energy_all_zero_);
  }
  if (!thread_count_explicit && thread_count > 16 && model_bytes() > 4194304) thread_count = 16;
  const ThreadSplit split = split_threads(thread_count, iba_enabled, iba_threads, sa_threads, metro_threads);
  last_split = split;
  if (split.metro > 0 && (metro_beta_min <= 0 || metro_beta_max <= 0)) calibrate_metro_();

  std::vector<std::thread> threads;
  threads.reserve(thread_count);
  uint64_t next_iba = 0, next_move = 0, next_descent = 0, next_metro = 0;
  try {
    for (uint64_t i = 0; i < thread_count; ++i) {
      std::function<void()> body;
      switch (worker_kind_at(split, i)) {
        case WorkerKind::iba:
          body = [this, j = next_iba++] { iba_thread(this, j); };
          break;
        case WorkerKind::move: {
          const uint64_t moves = split.alternating ? (thread_count - split.iba) / 2 : split.move;
          body = [this, j = next_move++, moves] { move_thread(this, j, moves); };
          break;
        }
        case WorkerKind::descent:
          body = [this, j = next_descent++] { escape_descent_thread(this, j); };
          break;
        case WorkerKind::metro:
          body = [this, j = next_metro++] { metropolis_thread(this, j); };
          break;
      }
      threads.push_back(start_thread(std::move(body)));
    }
  } catch (...) {
    // The started workers must end before the failure leaves the slice.
    o.slice_deadline = molvy_elapsed();
    o.halt = true;
    for (std::thread& t : threads) t.join();
    throw;
  }
  for (std::thread& t : threads) t.join();
}

template <class C, class E>
void MolvyImpl<C, E>::calibrate_metro_() {
  const uint32_t n = var_count;
  Bits x(word_count, 0);
  for (uint32_t v = 0; v < n; ++v) {
    if (thread_rng_below(2) != 0) toggle_bit(x.data(), v);
  }
  std::vector<double> kept;
  const uint32_t samples = std::min<uint32_t>(n, 4096);
  for (uint32_t t = 0; t < samples; ++t) {
    const uint32_t v = n <= 4096 ? t : thread_rng_below(n);
    const double d = to_double(scratch_flip_delta(x.data(), v));
    if (d > 1e-12) kept.push_back(d);
  }
  double typical = 1, small = 1;
  if (!kept.empty()) {
    std::sort(kept.begin(), kept.end());
    typical = kept[kept.size() / 2];
    small = std::max(kept[0], typical / 10000);
    if (!(small > 0)) small = typical;
  }
  const double p_init = metro_prob_init > 0 ? metro_prob_init : 0.8;
  const double p_final = metro_prob_final > 0 ? metro_prob_final : 0.001;
  if (metro_beta_min <= 0) metro_beta_min = -std::log(p_init) / typical;
  if (metro_beta_max <= 0) metro_beta_max = -std::log(p_final) / small;
  if (metro_beta_min > metro_beta_max) metro_beta_max = 10 * metro_beta_min;
}

}  // namespace zelk::molvy
