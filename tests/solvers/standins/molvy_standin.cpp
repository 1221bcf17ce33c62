// Stand-in for the heuristic solver plug-in: a greedy single-flip descent
// from the hint (or from all zeros) within the time limit.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "standin_common.hpp"
#include "zelk/c_types.h"

using standin::cpp_int;
using standin::Sol;

namespace {

struct MolvySolver {
  explicit MolvySolver(standin::Model m) : model(std::move(m)) {}
  standin::Model model;
  // Restarted at zero by each search, so it counts the flips of the latest one.
  uint64_t flips = 0;
  // The latest search's parameters as one text, which zelk_molvy_get_info returns under "params".
  std::string params_seen;
  const uint8_t* stop = nullptr;  // the core's external stop, when it set one
  bool stopped = false;           // whether it ended the last search
};

struct SolList {
  std::vector<Sol> entries;
};

// Shared by all solvers in the process; while it is null, searches run without reporting.
zelk::MolvyCallback g_callback = nullptr;

void write_sol(const Sol& s, zelk::SolOutRefs* out) {
  standin::store_energy(out->energy, s.energy);
  std::copy(s.bits.begin(), s.bits.end(), out->bits);
  *out->tts = s.tts;
}

// A key outside this list aborts the search. Of those listed, time_limit, topk_sols and
// standin_hold steer it; the others are accepted and merely show up in the "params" text.
const char* const kKnownKeys[] = {
    "time_limit",     "target_energy", "sa_threads",   "thread_count",   "enable_default_callback",
    "topk_sols",      "best_energy_sols", "base_time", "iba_threads",    "iba_steps",
    "iba_dt",         "iba_c0_scale",  "iba_hubo",     "iba_warm",       "iba_warm_eps",
    "metro_threads",  "metro_beta_min", "metro_beta_max", "metro_prob_init", "metro_prob_final", "standin_hold"};

}  // namespace

ZELK_API void* zelk_molvy_create(const void* ctx, uint32_t n, uint32_t slots, const void* constant,
                                 const uint64_t* counts, const uint32_t* const* literals,
                                 const void* const* coeffs) {
  return new MolvySolver(standin::Model(ctx, n, slots, constant, counts, literals, coeffs));
}

ZELK_API void zelk_molvy_destroy(void* solver) { delete static_cast<MolvySolver*>(solver); }

// Checks the parameters, descends from the start assignment, optionally waits, then writes the
// last and lowest solution to out. A list is returned when topk_sols is above zero; otherwise the
// result is null.
ZELK_API void* zelk_molvy_search(void* handle, zelk::SolOutRefs* out, const zelk::ParamPair* params,
                                 const uint64_t* hint) {
  auto* solver = static_cast<MolvySolver*>(handle);
  const auto& m = solver->model;
  const standin::Pairs pairs = standin::read_params(params);
  // Without a time_limit the limit is 0 seconds, so the descent ends at about its first stop
  // check, typically with just the start assignment.
  double time_limit = 0, hold = 0;
  uint64_t topk = 0;
  for (const auto& [key, value] : pairs) {
    // key is a std::string, so this compares characters and not pointers.
    if (std::none_of(std::begin(kKnownKeys), std::end(kKnownKeys), [&](const char* k) { return key == k; })) {
      std::fprintf(stderr, "zelk: Molvy: Unknown parameter: %s\n", key.c_str());
      std::abort();
    }
    if (key == "time_limit") time_limit = std::stod(value);
    if (key == "standin_hold") hold = std::stod(value);
    if (key == "topk_sols") topk = std::stoull(value);
  }
  solver->params_seen = standin::joined(pairs);

  std::vector<uint64_t> start_bits(m.words(), 0);
  // The hint must hold m.words() words. It is copied, so the descent never changes the caller's
  // array.
  if (hint) std::copy(hint, hint + m.words(), start_bits.begin());
  const auto start = std::chrono::steady_clock::now();
  solver->flips = 0;
  solver->stopped = false;
  std::vector<Sol> bests = standin::descend(
      m, start_bits,
      [&] {
        // The flag is latched: once a raised stop has been seen, stopped stays true even if the
        // flag is cleared later. Running out of time does not set it.
        solver->stopped = solver->stopped || standin::stop_asked(solver->stop);
        return solver->stopped || standin::seconds_since(start) > time_limit;
      },
      [&](const Sol& s) {
        // The descent also reports its start assignment, so a registered callback is called at
        // least once per search.
        if (!g_callback) return;
        standin::with_energy_record(s.energy, [&](const zelk::abi_bigint* e) {
          return g_callback(m.ctx, e, s.bits.data(), 1, s.tts);
        });
      },
      solver->flips);
  // The wait is cut to what is left of the time limit: with a limit of 2 s, 0.5 s used and a hold
  // of 5 s, it lasts 1.5 s. A negative remainder means no wait, but the stop flag is still read
  // once.
  if (!solver->stopped) solver->stopped = standin::hold(std::min(hold, time_limit - standin::seconds_since(start)), solver->stop);
  // descend records the start before anything else, so bests has at least one entry, and its last
  // entry has the lowest energy.
  write_sol(bests.back(), out);
  if (topk == 0) return nullptr;
  // Puts the lowest energy first: bests of 5, 2, -8 with topk 2 become -8, 2. These are the steps
  // of one descent, not the lowest solutions of the model.
  std::reverse(bests.begin(), bests.end());
  bests.resize(std::min<uint64_t>(topk, bests.size()));
  return new SolList{std::move(bests)};
}

ZELK_API size_t zelk_molvy_sol_list_count(void* list) {
  return list ? static_cast<SolList*>(list)->entries.size() : 0;
}

// i must be below the count; at() throws for anything larger.
ZELK_API void zelk_molvy_sol_list_get(void* list, size_t i, zelk::SolOutRefs* out) {
  write_sol(static_cast<SolList*>(list)->entries.at(i), out);
}

ZELK_API void zelk_molvy_sol_list_destroy(void* list) { delete static_cast<SolList*>(list); }

ZELK_API void zelk_molvy_register_callback(zelk::MolvyCallback callback) { g_callback = callback; }

// The flip count and parameters describe the latest search; before the first one they are 0 and an
// empty text.
ZELK_API zelk::KeyValue* zelk_molvy_get_info(void* handle) {
  const auto* solver = static_cast<MolvySolver*>(handle);
  const auto& m = solver->model;
  standin::Pairs info = {{"flip_count", std::to_string(solver->flips)},
                         {"var_count", std::to_string(m.n)},
                         {"term_count", std::to_string(m.term_count())},
                         {"total_var_count", std::to_string(m.n)}};
  // These values are asked of the core by name, and const_str answers "(no core)" when its
  // function cannot be found.
  for (const char* key : {"version", "cpu_name", "cpu_threads", "total_ram", "hostname"}) {
    info.emplace_back(key, standin::const_str(key));
  }
  info.emplace_back("params", solver->params_seen);
  info.emplace_back("loaded_from", standin::self_path());
  return standin::make_info(info);
}

ZELK_API void zelk_molvy_free_info(zelk::KeyValue* info) { standin::free_info(info); }

ZELK_API void zelk_molvy_set_external_stop(void* solver, const uint8_t* stop) {
  static_cast<MolvySolver*>(solver)->stop = stop;
}

// The core reaches these entries through function pointers, so a signature that drifts from the
// pointer type has to stop the build here.
static_assert(std::is_same_v<decltype(&zelk_molvy_create), zelk::MolvyCreateFn>);
static_assert(std::is_same_v<decltype(&zelk_molvy_search), zelk::MolvySearchFn>);
static_assert(std::is_same_v<decltype(&zelk_molvy_sol_list_get), zelk::MolvyListGetFn>);
static_assert(std::is_same_v<decltype(&zelk_molvy_register_callback), zelk::MolvyRegisterCallbackFn>);
static_assert(std::is_same_v<decltype(&zelk_molvy_set_external_stop), zelk::MolvySetExternalStopFn>);
