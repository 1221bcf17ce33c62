// Construction of the solver, the IBA gate, a search (its options and run
// record, then the driver's rounds) and each time slice's threads, split and
// Metropolis range.
#pragma once
#include <algorithm>
#include <limits>

#include "molvy_impl.hpp"
#include "search_metro_calibration.hpp"

namespace zelk::molvy {

template <class C, class E>
MolvyImpl<C, E>::MolvyImpl(const void* context, uint32_t n, uint32_t slots, const E* constant,
                           const uint64_t* term_counts, const uint32_t* const* literals,
                           const C* const* coefficients)
    : ctx(context),
      model(n, slots, constant, term_counts, literals, coefficients),
      driver_(model, kPortfolioDriverRules) {
  var_count = n;
  word_count = (n + 63) / 64;
  thread_count = default_thread_count();
  for (uint32_t i = 0; i < slots; ++i) {
    term_count += term_counts[i];
    total_var_count += uint64_t(i + 1) * term_counts[i];
  }
  is_hubo = model.hi_degree_count_ != 0;
  const search::IsingFields& ising = driver_.ising();
  iba_capable = ising.capable;
  if (iba_capable) {
    ising_h = ising.h;
    iba_c0_base = ising.c0_base;
    iba_ops_per_step = ising.ops_per_step;
  }
}

template <class C, class E>
void MolvyImpl<C, E>::configure_iba_() {
  const MolvyOptions<E>& o = *options;
  const auto c0 =
      search::iba_gate(driver_.ising(), "MOLVY", o.iba_steps, o.iba_c0_scale, o.time_limit, o.iba_hubo != 0);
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
  o->best_holder->watch_target(o->target_energy);
  o->list = o->best_sols->keeps_solutions() ? o->best_sols.get() : nullptr;
  o->stop = external_stop.load();
  o->reporter.emplace(molvy_callback_slot(), ctx, false, o->enable_default_callback);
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
  if (given_hint) {
    hint().set(std::move(*given_hint));
  } else {
    hint().clear();
  }
  configure_iba_();

  driver_.stats().clear();
  // The all-zero start is a solution the search met: the lists hold it too
  // (for a model without variables it is the only one, the constant).
  {
    const Bits zeros(word_count, 0);
    opt.best_sols->insert(model.energy_all_zero_, zeros.data(), 0.0);
  }
  driver_.run_rounds(opt, [this](double slice, bool resume) { time_limited_search(slice, resume); });

  const auto [best_energy, best_bits] = opt.best_holder->snapshot();
  plugin::store_plugin_energy(out->energy, best_energy);
  std::copy(best_bits.begin(), best_bits.end(), out->bits);
  *out->tts = opt.best_holder->best_tts();
  flip_count = opt.flip_total;
  std::vector<MolvyListEntry> result;
  for (auto& e : opt.best_sols->entries()) {
    result.push_back(MolvyListEntry{convert_int<BuildEnergy>(e.energy), std::move(e.bits), e.tts});
  }
  return result;
}

template <class C, class E>
void MolvyImpl<C, E>::time_limited_search(double slice, bool resume) {
  thread_count = search::portfolio_thread_count(model, thread_count, thread_count_explicit);
  search::SliceParams p;
  p.threads = thread_count;
  p.split = search::portfolio_split(thread_count, iba_enabled, iba_threads, sa_threads, metro_threads);
  // A stop while the Metropolis range is sampled ends the slice unstarted.
  if (p.split.metro > 0 && (metro_beta_min <= 0 || metro_beta_max <= 0) && !calibrate_metro_()) return;
  p.iba = search::iba_params_of(*options, iba_c0);
  p.beta_lo = metro_beta_min;
  p.beta_hi = metro_beta_max;
  p.start_thread = &start_thread;
  driver_.run_slice(*options, slice, resume, p);
}

// The range from the model's delta scale, which the driver samples once per
// solver.
template <class C, class E>
bool MolvyImpl<C, E>::calibrate_metro_() {
  const search::MetroScale* scale = driver_.metro_scale(*options);
  if (!scale) return false;
  search::metro_betas_from(*scale, metro_beta_min, metro_beta_max, metro_prob_init, metro_prob_final);
  return true;
}

}  // namespace zelk::molvy
