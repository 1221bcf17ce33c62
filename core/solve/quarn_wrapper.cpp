// The bulk-search solver wrapper: CPU engine or GPU-capable solver, progress
// events forwarded to a user callback, hints and an external stop.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "fatal.hpp"
#include "profile_clock.hpp"
#include "search_records.hpp"
#include "sol.hpp"
#include "solver_wrappers.hpp"

namespace zelk {

namespace {

// Registered once per entry group; serves every wrapper, told apart by the
// context, which is the wrapper itself.
double quarn_progress_callback(const void* ctx, const void* energy, const uint64_t* bits, unsigned long event,
                               double seconds) {
  // The context is the `this` pointer given to the create call, so the wrapper must outlive every
  // event.
  const auto* w = static_cast<const QuarnSolverWrapper*>(ctx);
  if (!w || !w->callback) return -1.0;
  // An event without bit words (the timer) still gets a full set of zero
  // words, so that reading the solution never runs past its bits.
  const uint32_t words = w->model->word_count();
  std::vector<uint64_t> copy = bits ? std::vector<uint64_t>(bits, bits + words) : std::vector<uint64_t>(words, 0);
  // The solution gets its own copy of the bits and shares the model handle. Nothing here deletes
  // it, so it passes to the user callback.
  auto* sol = new SolImpl(w->model, std::move(copy), energy_from_plugin_ptr(energy), seconds);
  return w->callback(w->user_data, sol, static_cast<unsigned>(event));
}

// One flag per entry group, because each group has its own register_callback. A process that uses
// both must register with both.
bool g_gpu_registered = false;
bool g_cpu_registered = false;

// The GPU entries a GPU-mode wrapper calls; a library that exports the
// solver's create entry without them cannot be driven.
std::optional<std::string> gpu_group_problem(const QuarnGroup& g) {
  // Lists only the entries that are called without a null test. The callback registration, hint
  // and external stop entries are tested where they are used, so a library may lack them.
  const std::pair<bool, const char*> needed[] = {
      {g.solver_destroy != nullptr, "zelk_quarn_solver_destroy"},
      {g.solver_search != nullptr, "zelk_quarn_solver_search"},
      {g.sol_list_count != nullptr, "zelk_quarn_sol_list_count"},
      {g.sol_list_get != nullptr, "zelk_quarn_sol_list_get"},
      {g.sol_list_destroy != nullptr, "zelk_quarn_sol_list_destroy"},
  };
  for (const auto& [bound, name] : needed) {
    if (!bound) return std::string("QuarnSolver: symbol not found: ") + name;
  }
  return std::nullopt;
}

// Shared by choose_quarn_devices, which ends the process on a problem, and quarn_wrapper_problem,
// which returns it. Only an explicit request for at least one device can fail; zero and negative
// requests can fall back.
std::optional<std::string> choice_problem(int gpu_request, bool device_present, bool gpu_group_bound) {
  if (gpu_request >= 1 && !(device_present && gpu_group_bound)) {
    return std::string("QuarnSolver: GPU mode requested but no GPU available");
  }
  return std::nullopt;
}

// What the plug-in offers: a usable device, and the GPU entry group.
struct QuarnOffer {
  bool device_present;
  bool gpu_group_bound;
};
// A device counts as present only if the library can also create a GPU solver. A group without
// solver_search counts as unbound.
QuarnOffer offer_of(const QuarnTable& t) {
  return {t.gpu_device_count() >= 1 && t.gpu_solver_create != nullptr,
          t.gpu_solver_create != nullptr && t.gpu.solver_search != nullptr};
}

}  // namespace

// With the GPU group bound, a device present and fixed-width energies, a request of 2 gives {true,
// 2}, -1 gives {true, 0xFFFFFFFF} and 0 gives {true, 0}. The last still uses the GPU-capable
// solver, but with no devices.
QuarnDeviceChoice choose_quarn_devices(int gpu_request, bool device_present, bool gpu_group_bound) {
  if (const auto problem = choice_problem(gpu_request, device_present, gpu_group_bound)) fatal(*problem);
  if (gpu_request >= 1) return {true, static_cast<uint32_t>(gpu_request)};
  // The arbitrary-precision build takes the CPU engine unless devices were asked for explicitly,
  // as that case has returned above.
  if (ZELK_ENERGY_BITS == 0 || !gpu_group_bound) return {false, 0};
  if (gpu_request < 0 && device_present) return {true, 0xFFFFFFFFu};
  return {true, 0};
}

// flat is read from the model, so the model member has to be initialised before it.
QuarnSolverWrapper::QuarnSolverWrapper(ModelHandle m, int gpu_request) : model(std::move(m)), flat(model->flat()) {
  ProfileClock clock("  [Wrap] ");
  clock.mark("enter (after model copy)");
  table = &load_quarn_plugin();
  clock.mark("quarn_dispatch()");
  const QuarnOffer offer = offer_of(*table);
  clock.mark("gpu_count + has_gpu (CUDA init)");
  const QuarnDeviceChoice choice = choose_quarn_devices(gpu_request, offer.device_present, offer.gpu_group_bound);
  gpu = choice.gpu;
  clock.mark("set tv_ptrs + ca_ptrs (no copy)");

  const auto* coeffs = reinterpret_cast<const void* const*>(flat.coeffs);
  if (gpu) {
    // Checked before the create call, so a solver is never made that could not be searched or
    // destroyed afterwards.
    if (const auto problem = gpu_group_problem(table->gpu)) fatal(*problem);
    if (table->gpu.register_callback) {
      // Registration comes before the create call, so the callback is in place by the time a
      // solver exists.
      once_per_process(g_gpu_registered, [&] { table->gpu.register_callback(&quarn_progress_callback); });
    }
    handle = table->gpu_solver_create(this, flat.var_count, flat.degree_slots, flat.constant, flat.term_counts,
                                      flat.literals, coeffs, choice.devices);
  } else {
    once_per_process(g_cpu_registered, [&] { table->cpu.register_callback(&quarn_progress_callback); });
    handle = table->cpu_solver_create(this, flat.var_count, flat.degree_slots, flat.constant, flat.term_counts,
                                      flat.literals, coeffs);
  }
  if (group().solver_set_external_stop) group().solver_set_external_stop(handle, &terminate);
  clock.mark("gpu/cpu_create (DeltaModel + DeviceDeltaModel)");
}

// Runs the constructor's checks in the same order without creating a solver. A nullopt means that
// these checks would pass for the same request.
std::optional<std::string> quarn_wrapper_problem(int gpu_request) {
  if (auto problem = quarn_plugin_problem()) return problem;
  // Cannot end the process here, because the call above has just bound the table. That call has
  // also released plugin_mutex, which this one takes again.
  const QuarnTable& table = load_quarn_plugin();
  const QuarnOffer offer = offer_of(table);
  if (auto problem = choice_problem(gpu_request, offer.device_present, offer.gpu_group_bound)) return problem;
  // choice_problem has passed for the same arguments, so the fatal branch inside
  // choose_quarn_devices cannot be taken.
  if (choose_quarn_devices(gpu_request, offer.device_present, offer.gpu_group_bound).gpu) {
    return gpu_group_problem(table.gpu);
  }
  return std::nullopt;
}

QuarnSolverWrapper::~QuarnSolverWrapper() {
  if (handle) group().solver_destroy(handle);
}

SolverResult* QuarnSolverWrapper::search(const ParamPair* pairs, const uint64_t* hint) {
  std::atomic_ref<uint8_t>(terminate).store(0);
  const QuarnGroup& g = group();
  const uint32_t n = flat.var_count;
  ParamCopy params(pairs);
  // The caller states a target energy in unscaled units, while the plug-in works on the scaled
  // model.
  params.scale_target(model->scale);
  QuarnOutRecord best(n);
  const auto start = std::chrono::steady_clock::now();
  // Both entry groups take the hint as fifth argument (null when absent).
  PluginList list(g.solver_search(handle, best.out(), n, params.data(), hint), g.sol_list_destroy);
  const double run_time = seconds_since(start);
  // Moves the info list out of the record now, but its entries are added only after run_time
  // below. The owner frees the list when the function returns.
  const OwnedInfoList info = best.take_info();

  std::unique_ptr<SolverResult> result = result_from(best, model->scale);
  if (list.get()) {
    const std::size_t count = g.sol_list_count(list.get());
    for (std::size_t i = 0; i < count; ++i) {
      // A fresh record per entry, so the energy and info the plug-in allocated for one solution
      // are freed before the next is fetched.
      QuarnOutRecord entry(n);
      g.sol_list_get(list.get(), i, entry.out(), n);
      add_topk(*result, entry);
    }
    // Returns the list to the plug-in as soon as its entries are copied into the result.
    list.reset();
  }
  add_run_time(*result, run_time);
  add_info_list(*result, info.get());
  sysinfo::append_system_info(*result);
  return result.release();
}

void QuarnSolverWrapper::hint(const uint64_t* bits, std::size_t word_count) {
  // The plug-in receives only a pointer, so the length has to be checked here. A null or short
  // hint is ignored without an error, and words beyond the model's count are not mentioned to the
  // plug-in.
  if (!bits || word_count < model->word_count()) return;
  if (group().hint_solution) group().hint_solution(handle, bits);
}

void QuarnSolverWrapper::request_stop() noexcept { std::atomic_ref<uint8_t>(terminate).store(1); }

}  // namespace zelk
