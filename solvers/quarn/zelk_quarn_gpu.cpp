// The GPU-capable family of the bulk-search entry points. Device failures
// never end the process: they become GpuError (std::runtime_error) at the C
// boundary, and a solver that finds no device searches on the CPU.
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "info_list.hpp"
#include "quarn_callback.hpp"
#include "quarn_gpu_backend.hpp"
#include "quarn_export.hpp"
#include "zelk_quarn_cpu.hpp"
#include "zelk_quarn_options.hpp"

namespace zelk::quarn {

namespace {

// Devices present, 0 when the runtime cannot tell.
uint32_t devices_present() {
  int count = 0;
  if (gpu_backend().device_count(&count) != 0 || count < 0) return 0;
  return uint32_t(count);
}

// Cached properties of every device present, built once.
class DeviceRegistry {
 public:
  static DeviceRegistry& instance() {
    static DeviceRegistry registry;
    return registry;
  }
  int count() const { return int(infos_.size()); }
  // Null for an index that names no device.
  const GpuDeviceInfo* info(int dev) const {
    return dev >= 0 && dev < count() ? &infos_[std::size_t(dev)] : nullptr;
  }

 private:
  DeviceRegistry() {
    const uint32_t n = devices_present();
    for (uint32_t i = 0; i < n; ++i) {
      GpuDeviceInfo info;
      if (gpu_backend().device_info(int(i), &info) != 0) break;
      infos_.push_back(info);
    }
  }
  std::vector<GpuDeviceInfo> infos_;
};

}  // namespace

// Number of devices a solver uses: 0 asks nothing, 0xFFFFFFFF takes every
// device present, more than present is refused.
uint32_t solver_device_count(uint32_t requested, uint32_t present) {
  if (requested == 0) return 0;
  if (requested == 0xFFFFFFFFu) return present;
  if (requested > present) {
    throw std::invalid_argument("Requested device count " + std::to_string(requested) +
                                " exceeds available device count " + std::to_string(present) + ".");
  }
  return requested;
}

// The solver behind the GPU family. The device search driver is not part of
// this build yet, so every search runs the CPU engine; the device count
// rule and the GPU family's information list apply as for a GPU search.
class QuarnSolver {
 public:
  QuarnSolver(const void* ctx, uint32_t n, uint32_t slots, const void* constant, const uint64_t* counts,
              const uint32_t* const* literals, const void* const* coeffs, uint32_t devices)
      : device_count_(solver_device_count(devices, devices == 0 ? 0 : devices_present())),
        cpu_(make_cpu_solver(ctx, n, slots, constant, counts, literals, coeffs)) {}

  PowerSolList* search(QuarnSolOut* out, uint32_t n, const ParamPair* params, const uint64_t* hint) {
    Options options = Options::defaults(n);
    options.parse_params(Params{params});
    if (device_count_ == 0 && !options.cpu_enable) {
      throw std::invalid_argument(
          "zelk: QuarnSolver: both GPU and CPU are disabled (gpu=0 or no GPU available, with cpu_enable=0). Use "
          "gpu>=1 (or default) for GPU search, or cpu_enable=1 for CPU search.");
    }
    out->info = nullptr;
    PowerSolList* list = cpu_->search(out, n, params, hint, true);
    out->info = gpu_info(out->info);
    return list;
  }
  void hint_solution(const uint64_t* bits) { cpu_->hint_solution(bits); }
  void set_external_stop(const uint8_t* stop) { cpu_->set_external_stop(stop); }

 private:
  // The CPU engine's list recast with the GPU family's keys.
  KeyValue* gpu_info(KeyValue* cpu) const {
    std::map<std::string, std::string> v;
    for (KeyValue* kv = cpu; kv && kv->key; ++kv) v[kv->key] = kv->value ? kv->value : "";
    plugin::free_info_list(cpu);
    const std::string flips = v.count("flip_count") ? v["flip_count"] : "0";
    return plugin::make_info_list({{"var_count", v["var_count"]},
                                   {"term_count", v["term_count"]},
                                   {"version", v["version"]},
                                   {"mode", "CPU"},
                                   {"gpu_count", "0"},
                                   {"cpu_name", v["cpu_name"]},
                                   {"cpu_threads", v["cpu_threads"]},
                                   {"total_ram", v["total_ram"]},
                                   {"hostname", v["hostname"]},
                                   {"gpu_mem_used_mb", "0"},
                                   {"total_flip_count", flips},
                                   {"gpu_flip_count", "0"},
                                   {"cpu_flip_count", flips},
                                   {"delta_mode", "atomic"}});
  }

  uint32_t device_count_;
  std::unique_ptr<CpuSolver> cpu_;
};

}  // namespace zelk::quarn

using zelk::quarn::PowerSolList;
using zelk::quarn::QuarnSolver;

ZELK_API int zelk_quarn_gpu_device_count(void) { return int(zelk::quarn::devices_present()); }
ZELK_API int zelk_quarn_init(void) { return zelk::quarn::DeviceRegistry::instance().count(); }
// A bad index is refused with the texts of a build without devices.
ZELK_API const char* zelk_quarn_device_prop_name(int dev) {
  const auto* info = zelk::quarn::DeviceRegistry::instance().info(dev);
  return info ? info->name.c_str() : "(no GPU)";
}
ZELK_API int zelk_quarn_device_prop_multiProcessorCount(int dev) {
  const auto* info = zelk::quarn::DeviceRegistry::instance().info(dev);
  return info ? info->multiprocessors : 0;
}

ZELK_API void* zelk_quarn_solver_create(const void* ctx, uint32_t n, uint32_t slots, const void* constant,
                                        const uint64_t* counts, const uint32_t* const* literals,
                                        const void* const* coeffs, uint32_t devices) {
  return new QuarnSolver(ctx, n, slots, constant, counts, literals, coeffs, devices);
}
ZELK_API void zelk_quarn_solver_destroy(void* solver) { delete static_cast<QuarnSolver*>(solver); }
ZELK_API void* zelk_quarn_solver_search(void* solver, zelk::QuarnSolOut* out, uint32_t n,
                                        const zelk::ParamPair* params, const uint64_t* hint) {
  return static_cast<QuarnSolver*>(solver)->search(out, n, params, hint);
}
ZELK_API void zelk_quarn_solver_set_external_stop(void* solver, const uint8_t* stop) {
  static_cast<QuarnSolver*>(solver)->set_external_stop(stop);
}
// The hint reaches the engine under its own mutex; with no search running it
// is kept for the next one.
ZELK_API void zelk_quarn_hint_solution(void* solver, const uint64_t* bits) {
  if (solver) static_cast<QuarnSolver*>(solver)->hint_solution(bits);
}
ZELK_API void zelk_quarn_register_callback(zelk::QuarnCallback callback) {
  zelk::quarn::quarn_callback_slot().store(callback, std::memory_order_release);
}
ZELK_API size_t zelk_quarn_sol_list_count(void* list) {
  return list ? static_cast<PowerSolList*>(list)->count() : 0;
}
// std::out_of_range past the end.
ZELK_API void zelk_quarn_sol_list_get(void* list, size_t index, zelk::QuarnSolOut* out, uint32_t n) {
  static_cast<PowerSolList*>(list)->get(index, out, n);
}
ZELK_API void zelk_quarn_sol_list_destroy(void* list) { delete static_cast<PowerSolList*>(list); }
