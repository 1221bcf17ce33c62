/*
 * Turns a key/value list into SearchParams in two steps. The loop stores the target and the flags
 * directly but only notes which result modes are asked for. The mode is chosen after the last
 * pair, so the order of different mode keys does not matter.
 */
#include "exhaustive_cpu_impl_params.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "option_text.hpp"

namespace zelk::exhaustive {

SearchParams parse_params(const ParamPair* params) {
  SearchParams p;
  bool best_energy = false, all = false, topk = false;
  int k = 0;
  // The list carries no length: an entry with a null key ends it.
  for (const ParamPair* e = params; e && e->key; ++e) {
    const char* key = e->key;
    const char* value = e->value ? e->value : "";
    if (std::strcmp(key, "target_energy") == 0) {
      p.target = plugin::text_to_integer(value);
      if (!p.target) plugin::refuse_option(std::string("ExhaustiveSolver: target_energy '") + value + "' is not an integer");
    } else if (std::strcmp(key, "verbose") == 0) {
      p.verbose = plugin::text_is_true(value);
    } else if (std::strcmp(key, "enable_default_callback") == 0) {
      p.default_callback = plugin::text_is_true(value);
    } else if (std::strcmp(key, "topk_sols") == 0) {
      k = std::stoi(value);
      topk = true;
    } else if (std::strcmp(key, "best_energy_sols") == 0) {
      best_energy = true;
    } else if (std::strcmp(key, "all_sols") == 0) {
      all = plugin::text_is_true(value);
    } else {
      std::fprintf(stderr, "zelk: ExhaustiveSolver: unknown parameter '%s'\n", key);
      std::fflush(stderr);
      std::abort();
    }
  }
  // best_energy_sols wins over a true all_sols, which wins over topk_sols: topk_sols 5 with
  // all_sols true gives k = 0, not 5. With none of them, Mode::best stays.
  if (best_energy) {
    p.mode = Mode::best_energy;
  } else if (all) {
    p.mode = Mode::topk;
    p.k = 0;
  } else if (topk) {
    p.mode = Mode::topk;
    p.k = uint64_t(int64_t(k));  // a negative k wraps to a huge count: keep all
  }
  return p;
}

}  // namespace zelk::exhaustive
