/*
 * Runs a greedy descent for CPU and GPU solvers alike and exports the CPU entries. A hint is
 * parked in the solver under a mutex until the next search takes it as its start. That search
 * reports through the process-wide callback, descends on a worker thread, joins it, and then fills
 * the out-record and, if asked, a list of solutions. The callback must be registered before the
 * search for its start event to be delivered.
 */
#include "quarn_standin.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <type_traits>

#include "zelk/c_types.h"

using standin::Sol;

namespace quarn_standin {

zelk::QuarnCallback g_callback = nullptr;

namespace {

// Returns the callback's reply, or -1.0 when none is registered. The search keeps the reply to the
// timer event for its info.
double send(const Solver* s, const standin::cpp_int& energy, const uint64_t* bits, unsigned long event,
            double seconds) {
  if (!g_callback) return -1.0;
  return standin::with_energy_record(
      energy, [&](const zelk::abi_bigint* e) { return g_callback(s->model.ctx, e, bits, event, seconds); });
}

void write_sol(const Sol& sol, zelk::QuarnSolOut* out, uint32_t n) {
  standin::store_energy(&out->energy, sol.energy);
  // Rounds up to whole words: n = 64 needs 1, n = 65 needs 2 and n = 0 none. The solution must
  // hold at least that many, since n comes from the caller and not from the model.
  const uint32_t words = (n + 63) / 64;
  if (words > 0) std::copy(sol.bits.begin(), sol.bits.begin() + words, out->bits);
  out->tts = sol.tts;
}

// Gives lower-case digits without prefix or padding, so 10 becomes "a".
std::string hex(uint64_t word) {
  std::ostringstream text;
  text << std::hex << word;
  return text.str();
}

}  // namespace

// Copies the bits under the lock because a hint may arrive from another thread while a search is
// picking one up. A second hint before that replaces the first.
void install_hint(Solver* s, const uint64_t* bits) {
  std::lock_guard<std::mutex> lock(s->hint_mutex);
  s->hint.assign(bits, bits + s->model.words());
  s->hint_pending = true;
}

void* search(Solver* s, zelk::QuarnSolOut* out, uint32_t n, const zelk::ParamPair* params, const uint64_t* hint) {
  // Applies when the parameters name no time_limit.
  double time_limit = 10.0;
  uint64_t topk = 0;
  for (const auto& [key, value] : standin::read_params(params)) {
    if (key == "time_limit") {
      time_limit = std::stod(value);
    } else if (key == "topk_sols") {
      topk = std::stoull(value);
    } else if (key != "target_energy" && key != "gpu" && key != "cpu_enable") {
      std::fprintf(stderr, "zelk: Unknown parameter: %s=%s\n", key.c_str(), value.c_str());
      std::abort();
    }
  }
  // The argument goes through the same slot, so it replaces a hint that was still pending.
  if (hint) install_hint(s, hint);
  std::vector<uint64_t> start_bits(s->model.words(), 0);
  bool hinted = false;
  {
    // Clearing the flag makes a hint serve one search. The lock is dropped before the descent, so
    // a hint installed meanwhile does not block and waits for the next search.
    std::lock_guard<std::mutex> lock(s->hint_mutex);
    if (s->hint_pending) {
      start_bits = s->hint;
      s->hint_pending = false;
      hinted = true;
    }
  }
  const auto clock = std::chrono::steady_clock::now();
  const standin::cpp_int start_energy = s->model.energy(start_bits);
  // Event 0 carries the start assignment. The descent then reports the same assignment again as
  // its first best, under event 1.
  send(s, start_energy, start_bits.data(), 0, 0.0);
  double timer_reply = 0;
  if (s->gpu) timer_reply = send(s, start_energy, nullptr, 2, standin::seconds_since(clock));

  bool stopped = false;
  uint64_t flips = 0;
  std::vector<Sol> bests;
  // The worker writes bests, flips and stopped by reference, so nothing here may read them before
  // the join. Callbacks for new bests arrive on this thread, not on the caller's.
  std::thread worker([&] {
    bests = standin::descend(
        s->model, start_bits,
        [&] {
          // Another thread may raise the flag, hence the atomic load. The result is latched, so
          // "stopped" in the info tells a stop from a time-out.
          if (s->stop && __atomic_load_n(s->stop, __ATOMIC_ACQUIRE) != 0) stopped = true;
          return stopped || standin::seconds_since(clock) > time_limit;
        },
        [&](const Sol& best) { send(s, best.energy, best.bits.data(), 1, best.tts); }, flips);
  });
  worker.join();

  write_sol(bests.back(), out, n);
  // The info is newly allocated for each search and handed over with out. Its "hint" shows just
  // the first word of the start in hexadecimal, or "none". On the CPU road timer_reply stays 0.
  out->info = standin::make_info({{"flip_count", std::to_string(flips)},
                                  {"var_count", std::to_string(s->model.n)},
                                  {"term_count", std::to_string(s->model.term_count())},
                                  {"mode", s->gpu ? "GPU" : "CPU"},
                                  {"gpu_count", s->gpu ? "1" : "0"},
                                  {"hint", hinted ? hex(start_bits.empty() ? 0 : start_bits[0]) : "none"},
                                  {"stopped", stopped ? "1" : "0"},
                                  {"timer_reply", std::to_string(timer_reply)},
                                  {"loaded_from", standin::self_path()}});
  if (topk == 0) return nullptr;
  // The descent lists falling energies, so reversing puts the lowest first before the cut to topk.
  std::reverse(bests.begin(), bests.end());
  bests.resize(std::min<uint64_t>(topk, bests.size()));
  auto* list = new List;
  list->entries = std::move(bests);
  return list;
}

// Copies the entry under the lock and writes it out after release, so the lock is held briefly. It
// leaves out->info alone; an index past the end throws.
void list_get(void* list, size_t i, zelk::QuarnSolOut* out, uint32_t n) {
  auto* l = static_cast<List*>(list);
  Sol copy;
  {
    std::lock_guard<std::mutex> lock(l->mutex);
    copy = l->entries.at(i);
  }
  write_sol(copy, out, n);
}

}  // namespace quarn_standin

using quarn_standin::List;
using quarn_standin::Solver;

// The false marks a CPU solver, which sends no timer event.
ZELK_API void* zelk_quarn_cpu_solver_create(const void* ctx, uint32_t n, uint32_t slots, const void* constant,
                                            const uint64_t* counts, const uint32_t* const* literals,
                                            const void* const* coeffs) {
  return new Solver(standin::Model(ctx, n, slots, constant, counts, literals, coeffs), false);
}

ZELK_API void zelk_quarn_cpu_solver_destroy(void* s) { delete static_cast<Solver*>(s); }

ZELK_API void* zelk_quarn_cpu_solver_search(void* s, zelk::QuarnSolOut* out, uint32_t n,
                                            const zelk::ParamPair* params, const uint64_t* hint) {
  return quarn_standin::search(static_cast<Solver*>(s), out, n, params, hint);
}

ZELK_API void zelk_quarn_cpu_register_callback(zelk::QuarnCallback callback) { quarn_standin::g_callback = callback; }

ZELK_API size_t zelk_quarn_cpu_sol_list_count(void* list) {
  // This test must come first, since the mutex lives inside the list.
  if (!list) return 0;
  auto* l = static_cast<List*>(list);
  std::lock_guard<std::mutex> lock(l->mutex);
  return l->entries.size();
}

ZELK_API void zelk_quarn_cpu_sol_list_get(void* list, size_t i, zelk::QuarnSolOut* out, uint32_t n) {
  quarn_standin::list_get(list, i, out, n);
}

ZELK_API void zelk_quarn_cpu_sol_list_destroy(void* list) { delete static_cast<List*>(list); }

ZELK_API void zelk_quarn_cpu_hint_solution(void* s, const uint64_t* bits) {
  quarn_standin::install_hint(static_cast<Solver*>(s), bits);
}

ZELK_API void zelk_quarn_cpu_solver_set_external_stop(void* s, const uint8_t* stop) {
  static_cast<Solver*>(s)->stop = stop;
}

static_assert(std::is_same_v<decltype(&zelk_quarn_cpu_solver_create), zelk::QuarnCpuCreateFn>);
static_assert(std::is_same_v<decltype(&zelk_quarn_cpu_solver_search), zelk::QuarnSearchFn>);
static_assert(std::is_same_v<decltype(&zelk_quarn_cpu_sol_list_get), zelk::QuarnListGetFn>);
static_assert(std::is_same_v<decltype(&zelk_quarn_cpu_solver_set_external_stop), zelk::QuarnSetExternalStopFn>);
