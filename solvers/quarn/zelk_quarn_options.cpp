/*
 * Reads a search's settings from key and value texts into the typed fields of an Options object.
 * The pairs are applied one by one in the order given, each value passing through a text reader
 * and, for some keys, a range check before it is stored. Fields that no pair names keep what they
 * held, and a repeated key overwrites its earlier value. Order also matters between
 * top_sols_capacity, topk_sols and best_energy_sols, which write some of the same fields.
 */
#include "zelk_quarn_options.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "energy_dispatch.hpp"
#include "option_text.hpp"

namespace zelk::quarn {

namespace {

using plugin::refuse_option;

int32_t count_at_least(const char* key, const char* value, int32_t least) {
  const int32_t v = plugin::text_to_int32(value);
  if (v < least) refuse_option(std::string(key) + " out of range: " + value);
  return v;
}

// The negated test also refuses NaN, which a plain v < 0.0 would let through.
double seconds_value(const char* key, const char* value) {
  const double v = plugin::text_to_double(value);
  if (!(v >= 0.0)) refuse_option(std::string(key) + " out of range: " + value);
  return v;
}

energy_t target_value(const char* value) {
  const auto v = plugin::text_to_integer(value);
  if (!v) refuse_option(std::string("target_energy is not a number: ") + value);
#if ZELK_ENERGY_BITS != 0
  // The bounds are compared in the wide type before narrowing, so the narrow call below only gets
  // numbers that energy_t can hold.
  if (*v < plugin::widen(std::numeric_limits<energy_t>::min()) ||
      *v > plugin::widen(std::numeric_limits<energy_t>::max())) {
    refuse_option(std::string("target_energy out of range: ") + value);
  }
#endif
  return plugin::narrow<energy_t>(*v);
}

}  // namespace

void Options::parse_params(const Params& params) {
  if (!params.pairs) return;
  // The array has no length: a pair with a null key ends it. A null value is read as empty text.
  for (const ParamPair* p = params.pairs; p->key; ++p) {
    const char* key = p->key;
    const char* value = p->value ? p->value : "";
    auto is = [key](const char* name) { return std::strcmp(key, name) == 0; };
    if (is("time_limit")) {
      time_limit = static_cast<float>(seconds_value(key, value));
    } else if (is("target_energy")) {
      target_energy = target_value(value);
    } else if (is("top_sols_capacity")) {
      top_sols_capacity = static_cast<uint32_t>(count_at_least(key, value, 1));
    } else if (is("solpool_capacity")) {
      solpool_capacity = count_at_least(key, value, 1);
    } else if (is("solpool_per_device")) {
      solpool_per_device = count_at_least(key, value, 0);
    } else if (is("block_count")) {
      block_count = count_at_least(key, value, 0);
    } else if (is("thread_count")) {
      thread_count = count_at_least(key, value, 0);
    } else if (is("verbose")) {
      verbose = plugin::text_to_int32(value);
    } else if (is("enable_default_callback")) {
      enable_default_callback = plugin::text_is_true(value);
    } else if (is("topk_sols")) {
      const uint64_t v = plugin::text_to_uint64(value);
      best_energy_mode = 0;
      // Zero asks for no limit and leaves the capacity as it is.
      if (v == 0) {
        topk_sols = ~uint64_t(0);
      } else {
        topk_sols = v;
        // The capacity is only ever raised here: with 100 set, a count of 500 makes it 500 and a
        // count of 50 keeps 100. The clamp stops a count above 32 bits from wrapping in the cast.
        if (top_sols_capacity < v) top_sols_capacity = static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu));
      }
    } else if (is("best_energy_sols")) {
      const uint64_t v = plugin::text_to_uint64(value);
      best_energy_mode = 1;
      topk_sols = v == 0 ? ~uint64_t(0) : v;
      // Raises a smaller capacity to 10000 whatever the count; a larger one stays.
      top_sols_capacity = std::max<uint32_t>(top_sols_capacity, 10000);
    } else if (is("phase_duration")) {
      phase_duration = seconds_value(key, value);
    } else if (is("max_phases")) {
      max_phases = count_at_least(key, value, 0);
    } else if (is("gpu_sa")) {
      gpu_sa = plugin::text_to_int32(value);
    } else if (is("strategy")) {
      strategy = plugin::text_to_int32(value);
    } else if (is("cpu_enable")) {
      cpu_enable = plugin::text_is_true(value);
    } else if (is("cpu_thread_count")) {
      cpu_thread_count = count_at_least(key, value, 0);
    } else if (is("base_time")) {
      base_time = seconds_value(key, value);
    } else if (is("iba_threads")) {
      // Here and for sa_threads -1 is accepted too, while -2 is refused.
      iba_threads = count_at_least(key, value, -1);
    } else if (is("sa_threads")) {
      sa_threads = count_at_least(key, value, -1);
    } else if (is("iba_steps")) {
      iba_steps = count_at_least(key, value, 0);
    } else if (is("iba_dt")) {
      iba_dt = plugin::text_to_double(value);
    } else if (is("iba_c0_scale")) {
      iba_c0_scale = plugin::text_to_double(value);
    } else if (is("iba_warm")) {
      iba_warm = plugin::text_to_double(value);
    } else if (is("iba_warm_eps")) {
      iba_warm_eps = plugin::text_to_double(value);
    } else if (is("iba_hubo")) {
      iba_hubo = plugin::text_to_int32(value);
    } else if (is("gpu_engine")) {
      gpu_engine = plugin::text_to_int32(value);
    } else if (is("gpu")) {
      // The device choice is made when the solver is created.
    } else {
      // Reached only by keys that match no name above; the empty gpu branch keeps that key from
      // landing here.
      plugin::unknown_parameter(key, value);
    }
  }
}

}  // namespace zelk::quarn
