// Member definitions of PowerSolverImpl (included by quarn_power_solver.hpp).
#pragma once
#include <algorithm>
#include <string>

#include "core_handle.hpp"
#include "search_metro_calibration.hpp"

namespace zelk::quarn {

template <class C, class E>
void PowerSolverImpl<C, E>::configure_iba_for_search_(const Options& o) {
  iba_enabled_.store(false);
  const auto c0 = search::iba_gate(driver_.ising(), "QUARN-CPU", o.iba_steps, o.iba_c0_scale, double(o.time_limit),
                                   o.iba_hubo != 0);
  if (!c0) return;
  iba_c0_ = *c0;
  iba_enabled_.store(true);
}

// Once per engine: the range, once calibrated, is kept. The model's delta
// scale is sampled under the search's stop test (false when it held).
template <class C, class E>
bool PowerSolverImpl<C, E>::calibrate_metro_beta_(const Run& run) {
  if (metro_beta_lo_ > 0.0 && metro_beta_hi_ > 0.0) return true;
  const search::MetroScale* scale = driver_.metro_scale(run);
  if (!scale) return false;
  metro_beta_lo_ = metro_beta_hi_ = 0.0;
  search::metro_betas_from(*scale, metro_beta_lo_, metro_beta_hi_);
  return true;
}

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

template <class C, class E>
PowerBestSols<E>* PowerSolverImpl<C, E>::search_options(PowerSol<E>& box, KeyValue** info, const Options& options,
                                                         const std::optional<E>& target,
                                                         const SharedSearch* shared) {
  const Model& m = *model_;
  const uint32_t n = m.var_count_;
  const uint32_t words = (n + 63) / 64;
  const uint32_t threads = search::bulk_thread_count(m, options.cpu_thread_count);
  last_threads_ = threads;
  last_threads_asked_ = static_cast<uint32_t>(std::max(options.cpu_thread_count, 0));
  driver_.stats().clear();

  Run run;
  run.start_time = seconds_now();
  run.time_limit = double(options.time_limit);
  run.base_time = options.base_time;
  run.stop = external_stop_;
  if (shared && shared->sa_pool) run.sa_pool = shared->sa_pool;
  if (shared && shared->iba_pool) run.iba_pool = shared->iba_pool;
  run.best_holder = shared && shared->best ? shared->best : std::make_shared<Tracker>(n, m.energy_all_zero_, run.start_time);
  run.best_holder->watch_target(target);
  run.reporter.emplace(quarn_callback_slot(), ctx_, true, options.enable_default_callback);

  // The start event, on this thread, also for a solver made without a
  // context; its reply is not used.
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
  run.list = list.get();
  configure_iba_for_search_(options);

  driver_.run_rounds(run, [&](double slice, bool resume) { time_limited_search(run, options, threads, slice, resume); });

  run.best_holder->notify_held(*run.reporter);
  run.best_holder->copy_best(box.energy, box.bits);
  box.tts = run.best_holder->best_tts();
  // The list always holds the returned best, also when the search ended
  // before a worker offered it (the list ignores an entry it holds already).
  if (list && n > 0) list->insert(box.energy, box.bits.data(), box.tts);
  flip_count_ = run.flip_total;
  if (info) *info = build_info_kv();
  if (list && list->count() == 0) list.reset();
  return list.release();
}

template <class C, class E>
void PowerSolverImpl<C, E>::time_limited_search(Run& run, const Options& options, uint32_t threads, double slice,
                                                bool resume) {
  search::SliceParams p;
  p.threads = threads;
  p.split = thread_split(threads, options);
  // A stop while the Metropolis range is sampled ends the slice unstarted.
  if (p.split.metro > 0 && !calibrate_metro_beta_(run)) return;
  p.iba = search::iba_params_of(options, iba_c0_);
  p.beta_lo = metro_beta_lo_;
  p.beta_hi = metro_beta_hi_;
  driver_.run_slice(run, slice, resume, p);
}

}  // namespace zelk::quarn
