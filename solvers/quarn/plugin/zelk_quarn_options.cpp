/*
 * Turns the caller's key/value text pairs into fields of Options. parse_params walks the pair
 * array and looks up each key in the constant table kRules, whose entry converts the value text
 * and writes the field. A refused value leaves through refuse_option. Pairs take effect in array
 * order, so a later pair overrides an earlier one, and rules that touch the same fields depend on
 * that order. The two result-list rules also read word_count and var_count, which must be set
 * before parsing.
 */
#include "zelk_quarn_options.hpp"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "energy_dispatch.hpp"
#include "option_text.hpp"

namespace zelk::quarn {

namespace {

using plugin::refuse_option;

int32_t count_at_least(const char* key, const char* value, int32_t least) {
  const int32_t v = plugin::text_to_int32(key, value);
  // The bound is inclusive: with least = -1, as for iba_threads, -1 passes and -2 is refused.
  if (v < least) refuse_option(std::string(key) + " out of range: " + value);
  return v;
}

// A duration: a number, not negative, and positive when the text is (a text
// without a number, or a tiny one read as 0, would mean "no limit" for the
// time limit and "no fixed phases" for the phase duration).
double seconds_value(const char* key, const char* value) { return plugin::text_to_seconds(key, value); }

// The machine's memory in bytes (0 when unknown).
uint64_t machine_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  // sysconf reports failure as -1, so the signs are tested before the casts; a cast -1 would look
  // like an enormous memory.
  return pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : 0;
}

// A bounded result list of v solutions must fit the machine's memory: each
// entry holds its words, its energy, its time and a hash.
uint64_t list_capacity(const char* key, const char* value, const Options& o) {
  const uint64_t v = plugin::text_to_uint64(key, value);
  // Floating point keeps the product with v below from wrapping, as a 64-bit integer product could
  // for a huge v. For 1000 variables word_count is 16, so an entry counts 128 bytes of words plus
  // the energy and 64 more.
  const long double per_entry = 8.0L * o.word_count + sizeof(energy_t) + 64.0L;
  const uint64_t memory = machine_memory();
  // Zero means an unbounded list and has no size to check; unknown memory skips the check too.
  if (v != 0 && memory != 0 && per_entry * (long double)v > (long double)memory) {
    refuse_option(std::string(key) + " too large: " + value + " solutions of " + std::to_string(o.var_count) +
                  " variables need more than the machine's " + std::to_string(memory >> 20) + " MiB");
  }
  return v;
}

energy_t target_value(const char* value) {
  const auto v = plugin::text_to_integer(value);
  if (!v) refuse_option(std::string("target_energy is not a number: ") + value);
#if ZELK_ENERGY_BITS != 0
  // The comparison is made in the wide type, before narrowing, so an oversized number is refused
  // instead of being cut to a different target.
  if (*v < plugin::widen(std::numeric_limits<energy_t>::min()) ||
      *v > plugin::widen(std::numeric_limits<energy_t>::max())) {
    refuse_option(std::string("target_energy out of range: ") + value);
  }
#endif
  return plugin::narrow<energy_t>(*v);
}

// One rule per recognised key, applied to the value text.
struct KeyRule {
  const char* key;
  // The key is passed along so that one function can serve several keys and still name the right
  // one in its error.
  void (*apply)(Options& o, const char* key, const char* value);
};

// The member pointer is a template argument, so each field gets its own plain function that fits
// KeyRule::apply without any captured state.
template <auto Member>
void int32_rule(Options& o, const char* key, const char* value) {
  o.*Member = plugin::text_to_int32(key, value);
}
template <auto Member, int32_t Least>
void count_rule(Options& o, const char* key, const char* value) {
  o.*Member = count_at_least(key, value, Least);
}
template <auto Member>
void double_rule(Options& o, const char*, const char* value) {
  o.*Member = plugin::text_to_double(value);
}
template <auto Member>
void seconds_rule(Options& o, const char* key, const char* value) {
  o.*Member = seconds_value(key, value);
}
template <auto Member>
void flag_rule(Options& o, const char*, const char* value) {
  o.*Member = plugin::text_is_true(value);
}

void topk_rule(Options& o, const char* key, const char* value) {
  const uint64_t v = list_capacity(key, value, o);
  o.best_energy_mode = 0;
  if (v == 0) {
    o.topk_sols = ~uint64_t(0);
  } else {
    o.topk_sols = v;
    // Only ever raises the capacity: from the default 10, topk_sols = 50 makes it 50, but a later
    // top_sols_capacity = 20 sets it back to 20. The clamp matters above 32 bits: 5000000000
    // becomes 4294967295, where a bare cast would give 705032704.
    if (o.top_sols_capacity < v) o.top_sols_capacity = static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu));
  }
}

// Shares topk_sols and best_energy_mode with topk_rule, so whichever of the two keys comes last
// decides both.
void best_energy_rule(Options& o, const char* key, const char* value) {
  const uint64_t v = list_capacity(key, value, o);
  o.best_energy_mode = 1;
  o.topk_sols = v == 0 ? ~uint64_t(0) : v;
  o.top_sols_capacity = std::max<uint32_t>(o.top_sols_capacity, 10000);
}

const KeyRule kRules[] = {
    // Kept as a float: a positive limit must not round to 0 ("no limit").
    {"time_limit",
     [](Options& o, const char* k, const char* v) { o.time_limit = plugin::seconds_to_float(seconds_value(k, v)); }},
    {"target_energy", [](Options& o, const char*, const char* v) { o.target_energy = target_value(v); }},
    {"top_sols_capacity",
     [](Options& o, const char* k, const char* v) { o.top_sols_capacity = uint32_t(count_at_least(k, v, 1)); }},
    {"solpool_capacity", count_rule<&Options::solpool_capacity, 1>},
    {"solpool_per_device", count_rule<&Options::solpool_per_device, 0>},
    {"block_count", count_rule<&Options::block_count, 0>},
    {"thread_count", count_rule<&Options::thread_count, 0>},
    {"verbose", int32_rule<&Options::verbose>},
    {"enable_default_callback", flag_rule<&Options::enable_default_callback>},
    {"topk_sols", topk_rule},
    {"best_energy_sols", best_energy_rule},
    {"phase_duration", seconds_rule<&Options::phase_duration>},
    {"max_phases", count_rule<&Options::max_phases, 0>},
    {"gpu_sa", int32_rule<&Options::gpu_sa>},
    {"strategy", int32_rule<&Options::strategy>},
    {"cpu_enable", flag_rule<&Options::cpu_enable>},
    {"cpu_thread_count", count_rule<&Options::cpu_thread_count, 0>},
    {"base_time", seconds_rule<&Options::base_time>},
    {"iba_threads", count_rule<&Options::iba_threads, -1>},
    {"sa_threads", count_rule<&Options::sa_threads, -1>},
    {"iba_steps", count_rule<&Options::iba_steps, 0>},
    {"iba_dt", double_rule<&Options::iba_dt>},
    {"iba_c0_scale", double_rule<&Options::iba_c0_scale>},
    {"iba_warm", double_rule<&Options::iba_warm>},
    {"iba_warm_eps", double_rule<&Options::iba_warm_eps>},
    {"iba_hubo", int32_rule<&Options::iba_hubo>},
    {"gpu_engine", int32_rule<&Options::gpu_engine>},
    // The device choice is made when the solver is created.
    {"gpu", [](Options&, const char*, const char*) {}},
};

}  // namespace

void Options::parse_params(const Params& params) {
  if (!params.pairs) return;
  // The array has no length; an entry with a null key must end it.
  for (const ParamPair* p = params.pairs; p->key; ++p) {
    // Rules build std::string messages from the value, which must not be done with a null pointer.
    const char* value = p->value ? p->value : "";
    const KeyRule* rule = nullptr;
    for (const KeyRule& r : kRules) {
      if (std::strcmp(p->key, r.key) == 0) {
        rule = &r;
        break;
      }
    }
    if (!rule) plugin::unknown_parameter(p->key, value);
    // Fields set by earlier pairs stay changed when a later value throws.
    rule->apply(*this, p->key, value);
  }
}

}  // namespace zelk::quarn
