// Search parameters of the heuristic solver and the pure schedules built on
// them: the walk length of the move workers, the escape window of the
// descent workers.
#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "molvy_impl_types.hpp"
#include "zelk/plugin_abi.h"

namespace zelk::molvy {

struct MolvySettings {
  double time_limit = 10.0;
  std::optional<std::string> target_text;
  std::optional<std::string> hint_text;
  int64_t sa_threads = -1;
  std::optional<int64_t> thread_count;
  bool enable_default_callback = false;
  uint64_t list_capacity = 0;
  bool best_energy_mode = false;
  double base_time = 0.1;
  int64_t iba_threads = -1;
  int32_t iba_steps = 10000;
  double iba_dt = 0.3;
  double iba_c0_scale = 1.0;
  int32_t iba_hubo = 0;
  double iba_warm = 0.0;
  double iba_warm_eps = 0.2;
  int64_t metro_threads = -1;
  double metro_beta_min = 0, metro_beta_max = 0, metro_prob_init = 0, metro_prob_final = 0;
};

// Applies the pairs in order (a later pair overrides an earlier one). An
// unknown key ends the process; a malformed value throws the conversion's
// error; a thread count below 1 or a time limit that is negative, NaN, or 0
// without a target throws std::invalid_argument.
MolvySettings parse_molvy_params(const ParamPair* params);

// Decimal integer as the standard signed conversion reads it: leading blanks,
// an optional sign, at least one digit; reading stops at the first other
// character. No digit: std::invalid_argument with `name`.
cpp_int parse_decimal_prefix(const std::string& text, const char* name);
// The whole text (blanks around it allowed) must be one decimal integer.
cpp_int parse_decimal_strict(const std::string& text);

// "target_energy" in the energy type E of a build of `energy_bits` (0 for
// arbitrary precision): exact in the arbitrary-precision build, the standard
// 64-bit reading for the fixed widths (out of range throws), saturated to
// the 32-bit range in the 32-bit build.
template <class E>
E parse_target(const std::string& text, int energy_bits) {
  if (energy_bits == 0) return convert_int<E>(parse_decimal_strict(text));
  cpp_int v = parse_decimal_prefix(text, energy_bits == 128 ? "target_energy" : "stoll");
  const int width = energy_bits == 128 ? 127 : 63;
  const cpp_int hi = (cpp_int(1) << width) - 1, lo = -(cpp_int(1) << width);
  if (v > hi || v < lo) throw std::out_of_range(energy_bits == 128 ? "target_energy" : "stoll");
  if (energy_bits == 32) v = std::clamp(v, cpp_int(INT32_MIN), cpp_int(INT32_MAX));
  return convert_int<E>(v);
}

// A hint given as a parameter: either one '0' or '1' per variable, or the
// text of a solution ("E:{{x,1},{y,0}}"), whose entries give the bits in
// variable order. Any other count of bits throws std::invalid_argument.
Bits parse_hint_text(const std::string& text, uint32_t var_count);

// PosMin flips per walk of move worker `index` of `count`: from 100 for the
// first to about n / 2 for the last, geometrically between.
uint64_t move_walk_length(uint32_t n, uint64_t index, uint64_t count);

// Evaluations without improvement before a descent worker escapes, at the
// fraction t of its slice: from min(n, 32) up to n.
uint32_t descent_window(uint32_t n, double t);

}  // namespace zelk::molvy
