// Construction of the solver, the IBA gate, the search driver with its rounds
// of time slices, and the time slice itself.
#pragma once
#include <cstdlib>
#include <iostream>

#include "molvy_impl_workers.hpp"
#include "search_metro_calibration.hpp"
#include "search_runner.hpp"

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
  ising_ = search::build_ising_fields(model);
  iba_capable = ising_.capable;
  if (iba_capable) {
    ising_h = ising_.h;
    iba_c0_base = ising_.c0_base;
    iba_ops_per_step = ising_.ops_per_step;
  }
  zero_deltas_.resize(n);
  delta_model_detail::dm_par_for(n, [&](uint64_t v) { zero_deltas_[v] = zero_delta_at(model, uint32_t(v)); });
  key_plan_ = search::plan_for(model);
}

template <class C, class E>
void MolvyImpl<C, E>::configure_iba_() {
  const MolvyOptions<E>& o = *options;
  const auto c0 = search::iba_gate(ising_, "MOLVY", o.iba_steps, o.iba_c0_scale, o.time_limit, o.iba_hubo != 0);
  iba_enabled = c0.has_value();
  if (c0) iba_c0 = *c0;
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
  const SearchGuard guard(*this);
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

  stats_.clear();
  // The all-zero start is a solution the search met: the lists hold it too
  // (for a model without variables it is the only one, the constant).
  {
    const Bits zeros(word_count, 0);
    opt.best_sols->insert(model.energy_all_zero_, zeros.data(), 0.0);
  }
  for (uint32_t k = 0; var_count != 0; ++k) {
    if (opt.time_limit != 0 && molvy_elapsed() > opt.start_time + opt.time_limit) break;
    if (opt.target_energy && !(*opt.target_energy < opt.best_holder->current_energy())) break;
    if (const uint8_t* stop = external_stop.load(); stop && __atomic_load_n(stop, __ATOMIC_RELAXED) != 0) break;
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
  if (should_stop_now()) return;
  if (resume) {
    auto [e, bits] = o.best_holder->snapshot();
    o.slice_holder = std::make_shared<MolvySolHolder<E>>(var_count, e, bits);
  } else {
    o.slice_holder = std::make_shared<MolvySolHolder<E>>(var_count, model.energy_all_zero_);
  }
  if (!thread_count_explicit && thread_count > 16 && model_bytes() > 4194304) thread_count = 16;
  const ThreadSplit split = split_threads(thread_count, iba_enabled, iba_threads, sa_threads, metro_threads);
  last_split = split;
  if (split.metro > 0 && (metro_beta_min <= 0 || metro_beta_max <= 0)) calibrate_metro_();

  // A failing worker or thread start halts the others; the failure leaves
  // once all have been joined.
  search::WorkerRunner runner(o.halt, start_thread);
  runner.reserve(thread_count);
  uint64_t next_iba = 0, next_move = 0, next_descent = 0, next_metro = 0;
  for (uint64_t i = 0; i < thread_count; ++i) {
    switch (worker_kind_at(split, i)) {
      case WorkerKind::iba:
        runner.start([this, j = next_iba++] { iba_thread(this, j); });
        break;
      case WorkerKind::move: {
        const uint64_t moves = split.alternating ? (thread_count - split.iba) / 2 : split.move;
        runner.start([this, j = next_move++, moves] { move_thread(this, j, moves); });
        break;
      }
      case WorkerKind::descent:
        runner.start([this, j = next_descent++] { escape_descent_thread(this, j); });
        break;
      case WorkerKind::metro:
        runner.start([this, j = next_metro++] { metropolis_thread(this, j); });
        break;
    }
  }
  runner.join();
}

template <class C, class E>
void MolvyImpl<C, E>::calibrate_metro_() {
  search::calibrate_betas(model, metro_beta_min, metro_beta_max, metro_prob_init, metro_prob_final);
}

}  // namespace zelk::molvy
