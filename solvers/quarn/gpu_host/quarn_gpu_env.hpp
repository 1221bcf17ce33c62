// Environment switches of the GPU engine. They are diagnostics and
// experiments (turn a stage of the pipeline off, sleep in the host loop, ...)
// and are read once per process, on first use, so a running search never
// sees them change. ZELK_IBA_DEBUG is the exception: host threads read it
// when they start (`iba_debug_enabled`).
#pragma once
#include <cstdint>
#include <cstdlib>

namespace zelk::quarn {

struct GpuEnvSwitches {
  bool no_kernel = false;      // ZELK_GPU_NO_KERNEL: enqueue targets, launch nothing, skip the host loop
  bool early_exit = false;     // ZELK_GPU_EARLY_EXIT: targets carry the best known energy as their bound
  bool drain_off = false;      // ZELK_GPU_DRAIN_OFF: the host loop does not run
  bool drain_discard = false;  // ZELK_GPU_DRAIN_DISCARD: results are taken but not filed
  bool cheap_target = false;   // ZELK_GPU_CHEAP_TARGET: every new target is uniformly random
  bool no_setbest = false;     // ZELK_GPU_NO_SETBEST: no new-best report from the pools
  bool no_insert = false;      // ZELK_GPU_NO_INSERT: a phase pool with more than 2 elements takes nothing
  bool no_topsol = false;      // ZELK_GPU_NO_TOPSOL: results never reach the top pool
  bool no_freq = false;        // ZELK_GPU_NO_FREQ: the frequency table is not updated
  uint64_t host_sleep_us = 0;  // ZELK_HOST_SLEEP_US: sleep per host-loop iteration, 0 = poll
  uint32_t freq_stride = 16;   // ZELK_FREQ_STRIDE: unset 16, 0 counts as 1
};

// Reads the switches from the environment as it is now (tests call this
// directly; the engine uses the cached `gpu_env()`).
inline GpuEnvSwitches read_gpu_env() {
  auto set = [](const char* name) { return std::getenv(name) != nullptr; };
  GpuEnvSwitches s;
  s.no_kernel = set("ZELK_GPU_NO_KERNEL");
  s.early_exit = set("ZELK_GPU_EARLY_EXIT");
  s.drain_off = set("ZELK_GPU_DRAIN_OFF");
  s.drain_discard = set("ZELK_GPU_DRAIN_DISCARD");
  s.cheap_target = set("ZELK_GPU_CHEAP_TARGET");
  s.no_setbest = set("ZELK_GPU_NO_SETBEST");
  s.no_insert = set("ZELK_GPU_NO_INSERT");
  s.no_topsol = set("ZELK_GPU_NO_TOPSOL");
  s.no_freq = set("ZELK_GPU_NO_FREQ");
  if (const char* text = std::getenv("ZELK_HOST_SLEEP_US")) s.host_sleep_us = std::strtoull(text, nullptr, 10);
  if (const char* text = std::getenv("ZELK_FREQ_STRIDE")) {
    const unsigned long v = std::strtoul(text, nullptr, 10);
    s.freq_stride = v == 0 ? 1u : uint32_t(v);
  }
  return s;
}

// The process-wide copy, read on first use (thread-safe static init).
inline const GpuEnvSwitches& gpu_env() {
  static const GpuEnvSwitches switches = read_gpu_env();
  return switches;
}

inline bool iba_debug_enabled() { return std::getenv("ZELK_IBA_DEBUG") != nullptr; }

}  // namespace zelk::quarn
