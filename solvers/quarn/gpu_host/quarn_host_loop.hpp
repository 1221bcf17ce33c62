// The loop of one device's host thread while its kernel runs: take each
// reported result, file it into the pools, answer it with a new target on
// the same slot, and stop on the kernel's end, the phase clock's stop, the
// target energy (reached by the pools or by the CPU engine's tracker), the
// caller's stop byte or the time limit (enforced here, not only on the
// device). At the end the stop word goes to the device and every result
// still in the ring is taken before the loop returns. The pools' switches
// (ZELK_HOST_SLEEP_US, ZELK_GPU_DRAIN_OFF, ZELK_GPU_DRAIN_DISCARD) shape it.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <thread>

#include "quarn_targets.hpp"
#include "quarn_verbose.hpp"

namespace zelk::quarn {

struct HostLoopConfig {
  uint32_t first_slot = 0;   // global index of the device's slot 0
  i128 target_energy = kI128Min;  // kI128Min: no target
  double time_limit = 0.0;   // seconds of the clock, 0 = none
  const uint8_t* external_stop = nullptr;
  // Called after the pools' mutexes are released, for a new best.
  std::function<void(const PoolElement&)> on_new_best;
  std::function<void(uint32_t)> sleep_us = ResultQueueHost::default_sleep;
  // Timer events (device 0's thread only): every `timer_interval` seconds of
  // the clock, on_timer(top pool's best energy or kI128Max, seconds). A
  // result above 0 becomes the interval, 0 ends the events.
  double timer_interval = 0.0;
  std::function<double(i128, double)> on_timer;
  int32_t verbose = 0;  // not 0: a status line per new phase-pool best on standard output
};

struct HostLoopStats {
  uint64_t results = 0;     // results taken, the final drain included
  uint64_t iterations = 0;  // results taken while the loop ran
  uint64_t dropped = 0;
  bool kernel_finished = false;  // the kernel had ended before the loop left
  bool host_stopped = false;
};

template <class C, class E>
HostLoopStats run_host_loop(GpuBackend& be, const BlockWorkSpace<C, E>& ws, const LaunchShape& shape,
                            TargetQueueHost& targets, ResultQueueHost& results, TargetSources& sources,
                            GpuEvent kernel_done, GpuStream result_stream, GpuStream target_stream,
                            GpuStream control_stream, const HostLoopConfig& cfg) {
  HostLoopStats st;
  const GpuEnvSwitches& env = sources.pools.env();
  SolPools& pools = sources.pools;
  auto file = [&]() {
    const DeviceToHostAttr& r = results.record();
    ++st.results;
    if (!result_is_valid(r, shape.slots)) {
      ++st.dropped;
      return;
    }
    if (env.drain_discard) return;
    const uint32_t global = r.slot + cfg.first_slot;
    const SolPools::Filed filed = pools.insert_solpool(global, r, results.bits(), cfg.target_energy);
    if (filed.top.target_reached) sources.timer.request_stop();
    if (filed.top.new_best && !env.no_setbest && cfg.on_new_best) {
      cfg.on_new_best(PoolElement::from_result(r, results.bits(), shape.word_count));
    }
    if (filed.phase_best && cfg.verbose != 0) {
      verbose_print(std::cout, pools, sources.timer, filed.top.new_best, global, r.phase);
    }
    // The CPU engine reached the target: its best joins the top pool and
    // the search ends.
    if (pools.cpu_best && cfg.target_energy != kI128Min && i128(pools.cpu_best->energy()) <= cfg.target_energy) {
      energy_t e;
      std::vector<uint64_t> bits;
      double tts = 0.0;
      pools.cpu_best->copy_best(e, bits, &tts);
      pools.top().insert_from_host(i128(e), bits.data(), shape.word_count, tts, sources.timer.seconds(),
                                   cfg.target_energy);
      sources.timer.request_stop();
    }
  };
  auto should_stop = [&]() {
    if (cfg.external_stop && __atomic_load_n(cfg.external_stop, __ATOMIC_RELAXED) != 0) sources.timer.request_stop();
    if (cfg.time_limit > 0.0 && sources.timer.seconds() >= cfg.time_limit) sources.timer.request_stop();
    return sources.timer.stopped();
  };
  double interval = cfg.on_timer ? cfg.timer_interval : 0.0;
  double last_timer = 0.0;
  auto timer_event = [&]() {
    if (!(interval > 0.0)) return;
    const double t = sources.timer.seconds();
    if (t - last_timer < interval) return;
    last_timer = t;
    const double r = cfg.on_timer(sources.pools.top().best_energy(), t);
    if (r > 0.0) {
      interval = r;
    } else if (r == 0.0) {
      interval = -1.0;
    }
  };
  while (!env.drain_off && !should_stop()) {
    if (env.host_sleep_us >= 1) std::this_thread::sleep_for(std::chrono::microseconds(env.host_sleep_us));
    if (!results.next(kernel_done, result_stream, cfg.sleep_us, should_stop)) {
      st.kernel_finished = !sources.timer.stopped();
      break;
    }
    ++st.iterations;
    file();
    if (should_stop()) break;
    timer_event();
    const DeviceToHostAttr& r = results.record();
    if (r.slot < shape.slots) {
      const uint32_t phase = sources.timer.phase();
      Target t = generate_target(sources, r.slot + cfg.first_slot, phase);
      targets.enqueue(r.slot, t.attr, t.bits.data(), target_stream);
    }
  }
  st.host_stopped = sources.timer.stopped();
  request_kernel_stop(be, ws, control_stream);
  ZELK_GPU_CHECK(be, be.stream_sync(control_stream));
  ZELK_GPU_CHECK(be, be.device_sync());
  // The device has ended its work: whatever the kernel wrote is still filed
  // (one read per entry, without waiting on the event again).
  // With the drain switched off nothing is taken from the ring at all.
  const auto no_wait = [] { return true; };
  while (!env.drain_off && results.next(kernel_done, result_stream, cfg.sleep_us, no_wait)) file();
  return st;
}

}  // namespace zelk::quarn
