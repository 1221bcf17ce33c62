// Search options of the bulk-search plug-in, read from the caller's key/value
// pairs.
#pragma once
#include <cstdint>
#include <optional>

#include "zelk/plugin_abi.h"
#include "zelk/value_types.h"

namespace zelk::quarn {

// The caller's pair array, not copied.
struct Params {
  const ParamPair* pairs = nullptr;
};

struct Options {
  uint32_t var_count = 0;
  uint32_t word_count = 0;
  std::optional<energy_t> target_energy;  // empty: no target
  int32_t block_count = 0;
  int32_t thread_count = 0;
  int32_t solpool_per_device = 0;
  uint32_t top_sols_capacity = 10;
  int32_t solpool_capacity = 100;
  int32_t verbose = 0;
  float time_limit = 10.0f;
  double timer_interval = 0.0;
  uint64_t topk_sols = 0;
  int32_t best_energy_mode = 0;
  int32_t strategy = 2;
  bool cpu_enable = true;
  int32_t cpu_thread_count = 0;
  double base_time = 0.1;
  bool enable_default_callback = false;
  double phase_duration = 0.0;
  int32_t max_phases = 0;
  int32_t gpu_sa = 0;
  int32_t iba_threads = -1;
  int32_t sa_threads = -1;
  double iba_dt = 0.3;
  int32_t iba_steps = 10000;
  double iba_c0_scale = 1.0;
  double iba_warm = 0.0;
  double iba_warm_eps = 0.2;
  int32_t iba_hubo = 0;
  int32_t gpu_engine = 0;

  static Options defaults(uint32_t n) {
    Options o;
    o.var_count = n;
    o.word_count = (n + 63) / 64;
    return o;
  }
  bool has_target_energy() const { return target_energy.has_value(); }

  // Applies the pairs in order. An unknown key ends the process; a value out
  // of range throws std::invalid_argument ("zelk: ...").
  void parse_params(const Params& params);
};

}  // namespace zelk::quarn
