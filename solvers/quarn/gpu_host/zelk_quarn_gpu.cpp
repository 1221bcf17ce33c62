// The GPU-capable family of the bulk-search entry points. Device failures
// never end the process: they become GpuError (std::runtime_error) at the C
// boundary, and a solver that finds no device searches on the CPU.
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <atomic>
#include <cstring>
#include <limits>
#include <thread>

#include <iostream>

#include "core_handle.hpp"
#include "info_list.hpp"
#include "plugin_energy_io.hpp"
#include "quarn_best_report.hpp"
#include "quarn_callback.hpp"
#include "quarn_export.hpp"
#include "quarn_gpu_backend.hpp"
#include "quarn_gpu_search.hpp"
#include "quarn_power_solver.hpp"
#include "quarn_verbose.hpp"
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

// The solver behind the GPU family: the CPU engine (on the solver's model),
// and with devices one host thread per device beside it (the model uploaded
// once per device at creation). Without a device every search runs on the CPU.
class QuarnSolver {
 public:
  using Model = BasicDeltaModel<coeff_t, energy_t>;
  using Engine = PowerSolverImpl<coeff_t, energy_t>;

  QuarnSolver(const void* ctx, uint32_t n, uint32_t slots, const void* constant, const uint64_t* counts,
              const uint32_t* const* literals, const void* const* coeffs, uint32_t devices)
      : ctx_(ctx), device_count_(solver_device_count(devices, devices == 0 ? 0 : devices_present())),
        model_(std::make_unique<Model>(n, slots, static_cast<const energy_t*>(constant), counts, literals,
                                       reinterpret_cast<const coeff_t* const*>(coeffs))),
        engine_(std::make_unique<Engine>(ctx, *model_)) {
    if (device_count_ == 0 || n == 0) {
      device_count_ = 0;  // a model without variables is answered on the host
      return;
    }
    try {
      GpuBackend& be = gpu_backend();
      for (uint32_t d = 0; d < device_count_; ++d) {
        ZELK_GPU_CHECK(be, be.set_device(int(d)));
        GpuStream stream = nullptr;
        ZELK_GPU_CHECK(be, be.stream_create(&stream));
        try {
          device_models_.push_back(device_model_create(*model_, be, stream));
        } catch (...) {
          be.stream_destroy(stream);
          throw;
        }
        be.stream_destroy(stream);
      }
    } catch (...) {
      release_devices();
      throw;
    }
    // The model never changes: its sorted term list serves every search.
    terms_ = SortedTermList::from_model(*model_);
  }
  ~QuarnSolver() { release_devices(); }

  PowerSolList* search(QuarnSolOut* out, uint32_t n, const ParamPair* params, const uint64_t* hint) {
    // One search at a time per solver: a progress callback (or another
    // thread) that starts a second one would share the running search's
    // engine, pools and devices.
    if (searching_.exchange(true)) {
      throw std::invalid_argument(
          "zelk: QuarnSolver: a search of this solver is already running (a progress callback may not start "
          "another search of the same solver)");
    }
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag.store(false); }
    } done{searching_};
    Options options = Options::defaults(n);
    options.parse_params(Params{params});
    if (device_count_ == 0 && !options.cpu_enable) {
      throw std::invalid_argument(
          "zelk: QuarnSolver: both GPU and CPU are disabled (gpu=0 or no GPU available, with cpu_enable=0). Use "
          "gpu>=1 (or default) for GPU search, or cpu_enable=1 for CPU search.");
    }
    out->info = nullptr;
    if (hint) engine_->hint_solution(hint);
    if (device_count_ == 0) {
      PowerSol<energy_t> box;
      PowerBestSols<energy_t>* list = engine_->search_options(box, nullptr, options, options.target_energy);
      write_box(out, box.energy, box.bits.data(), box.tts);
      out->info = info_list(engine_->flip_count(), GpuSearchStats{});
      return list;
    }
    return search_with_devices(out, n, hint, options);
  }
  // The CPU engine takes the hint under its own mutex; a running device
  // search takes it under the running-search mutex, so a hint that meets the
  // end of a search never reaches released state.
  void hint_solution(const uint64_t* bits) {
    engine_->hint_solution(bits);
    std::lock_guard<std::mutex> lock(running_mutex_);
    if (running_hints_) running_hints_->set(bits, (model_->var_count_ + 63) / 64);
  }
  void set_external_stop(const uint8_t* stop) {
    external_stop_ = stop;
    engine_->set_external_stop(stop);
  }

 private:
  // Devices and the CPU engine together; the search ends for all when one
  // side ends (target, time limit, the caller's stop byte). Both report into
  // one tracker, whose top-k list gives the result.
  PowerSolList* search_with_devices(QuarnSolOut* out, uint32_t n, const uint64_t* hint, const Options& options) {
    const uint32_t words = (n + 63) / 64;
    const uint32_t slots = slots_per_device(uint32_t(options.solpool_per_device), device_count_);
    SolPool top(options.top_sols_capacity);
    SolPools pools(top, slots * device_count_, n, uint32_t(options.solpool_capacity));
    HintBox hints;
    if (hint) hints.set(hint, words);
    {
      std::lock_guard<std::mutex> lock(running_mutex_);
      running_hints_ = &hints;
    }
    struct Unpublish {
      QuarnSolver& s;
      ~Unpublish() {
        std::lock_guard<std::mutex> lock(s.running_mutex_);
        s.running_hints_ = nullptr;
      }
    } unpublish{*this};
    HostTimer timer(options.phase_duration, uint32_t(options.max_phases));
    TargetSources sources{pools, timer, hints, options.strategy, &terms_, i128(model_->energy_all_zero_)};
    GpuSearchConfig cfg;
    cfg.slots_per_device = slots;
    cfg.thread_count = options.thread_count;
    cfg.block_count = options.block_count;
    cfg.strategy = options.strategy;
    cfg.verbose = options.verbose;
    cfg.solpool_capacity = uint32_t(options.solpool_capacity);
    apply_engine_options(cfg, options, *model_);
    cfg.loop.target_energy = options.target_energy ? i128(*options.target_energy) : kI128Min;
    cfg.loop.time_limit = options.time_limit;
    cfg.loop.external_stop = external_stop_;
    cfg.loop.verbose = options.verbose;
    const void* ctx = ctx_;

    // The start event, before any search work; its reply above 0 sets the
    // timer interval.
    cfg.loop.timer_interval = options.timer_interval;
    if (QuarnCallback cb = quarn_callback_slot().load(std::memory_order_acquire)) {
      const std::vector<uint64_t> zeros(words, 0);
      const double r = plugin::with_plugin_energy(model_->energy_all_zero_, [&](const void* e) {
        return cb(ctx, e, words ? zeros.data() : nullptr, 0, 0.0);
      });
      if (r > 0.0) cfg.loop.timer_interval = r;
    }
    cfg.loop.on_timer = [ctx](i128 best, double t) {
      QuarnCallback cb = quarn_callback_slot().load(std::memory_order_acquire);
      if (!cb) return -1.0;
      const energy_t e = best == kI128Max ? std::numeric_limits<energy_t>::max() : energy_t(best);
      return plugin::with_plugin_energy(e, [&](const void* p) { return cb(ctx, p, nullptr, 2, t); });
    };

    // The CPU engine's tracker and sample pools, shared with the devices.
    SamplePools samples;
    if (options.cpu_enable) {
      pools.cpu_best = std::make_shared<CpuTracker>(n, model_->energy_all_zero_, seconds_now());
      pools.cpu_best->set_topk_capacity(options.top_sols_capacity);
      samples.sa.store(std::make_shared<PowerSAPool>());
      samples.iba.store(std::make_shared<PowerSAPool>());
      pools.samples = &samples;
    }
    BestReporter reporter(ctx, options.enable_default_callback, pools.cpu_best);
    cfg.loop.on_new_best = [&reporter](const PoolElement& e) { reporter.report(e.energy, e.bits.data(), e.tts); };

    // The CPU engine runs beside the devices until they end, or ends them.
    uint8_t cpu_stop = 0;
    std::exception_ptr cpu_failure;
    std::thread cpu;
    if (options.cpu_enable) {
      engine_->set_external_stop(&cpu_stop);
      cpu = std::thread([&, shared = Engine::SharedSearch{pools.cpu_best, samples.sa.load(), samples.iba.load()}] {
        try {
          PowerSol<energy_t> box;
          delete engine_->search_options(box, nullptr, options, options.target_energy, &shared);
        } catch (...) {
          cpu_failure = std::current_exception();
        }
        timer.request_stop();
      });
    }
    std::exception_ptr device_failure;
    GpuSearchStats stats;
    try {
      stats = run_devices(gpu_backend(), device_models_, slots, sources, cfg);
    } catch (...) {
      device_failure = std::current_exception();
    }
    __atomic_store_n(&cpu_stop, uint8_t(1), __ATOMIC_RELAXED);
    if (cpu.joinable()) cpu.join();
    engine_->set_external_stop(external_stop_);
    samples.sa.store(nullptr);
    samples.iba.store(nullptr);
    if (device_failure || cpu_failure) std::rethrow_exception(device_failure ? device_failure : cpu_failure);

    if (options.verbose != 0) verbose_statistics(std::cout, pools, options.verbose);
    const std::vector<ResultEntry> source = result_source(pools);
    if (!source.empty()) {
      write_box(out, source.front().energy, source.front().bits.data(), source.front().tts);
    } else if (pools.cpu_best) {
      energy_t e;
      std::vector<uint64_t> bits;
      double tts = 0.0;
      pools.cpu_best->copy_best(e, bits, &tts);
      write_box(out, e, bits.data(), tts);
    } else {
      // Nothing kept: the all-zero assignment with its real energy.
      const std::vector<uint64_t> zeros(words, 0);
      write_box(out, model_->energy_all_zero_, zeros.data(), 0.0);
    }
    PowerSolList* list = nullptr;
    if (options.topk_sols != 0) list = result_list(source, options, words);
    out->info = info_list(options.cpu_enable ? engine_->flip_count() : 0, stats);  // not the last CPU search's
    return list;
  }

  struct ResultEntry {
    energy_t energy;
    std::vector<uint64_t> bits;
    double tts;
  };
  // The tracker's top-k list while the CPU engine took part and it holds
  // anything, else the top pool, in order.
  static std::vector<ResultEntry> result_source(SolPools& pools) {
    std::vector<ResultEntry> out;
    if (pools.cpu_best) {
      for (auto& e : pools.cpu_best->topk()) out.push_back(ResultEntry{e.energy, std::move(e.bits), e.tts});
    }
    if (out.empty()) {
      for (auto& e : pools.top().snapshot()) out.push_back(ResultEntry{energy_t(e.energy), std::move(e.bits), e.tts});
    }
    return out;
  }
  // The first "topk_sols" entries, or with "best_energy_sols" those tied
  // with the first; null when there are none.
  static PowerSolList* result_list(const std::vector<ResultEntry>& source, const Options& options, uint32_t words) {
    if (source.empty()) return nullptr;
    auto list = std::make_unique<PowerBestSols<energy_t>>(options.topk_sols, uint32_t(options.best_energy_mode), words);
    for (std::size_t i = 0; i < source.size() && i < options.topk_sols; ++i) {
      if (options.best_energy_mode == 1 && source[i].energy != source.front().energy) break;
      list->insert(source[i].energy, source[i].bits.data(), source[i].tts);
    }
    return list.release();
  }

  void write_box(QuarnSolOut* out, const energy_t& energy, const uint64_t* bits, double tts) const {
    plugin::store_plugin_energy(&out->energy, energy);
    out->tts = tts;
    const uint32_t words = (model_->var_count_ + 63) / 64;
    if (words > 0) std::memcpy(out->bits, bits, words * sizeof(uint64_t));
  }

  void release_devices() noexcept {
    GpuBackend& be = gpu_backend();
    for (uint32_t d = 0; d < device_models_.size(); ++d) {
      if (be.set_device(int(d)) == 0) device_model_destroy(be, device_models_[d]);
    }
    device_models_.clear();
  }

  KeyValue* info_list(uint64_t cpu_flips, const GpuSearchStats& gpu) const {
    using plugin::core_const_str;
    std::vector<std::pair<std::string, std::string>> kv = {
        {"var_count", std::to_string(model_->var_count_)},
        {"term_count", std::to_string(model_->reported_term_count())},
        {"version", core_const_str("version")},
        {"mode", device_count_ ? "GPU" : "CPU"},
        {"gpu_count", std::to_string(device_count_)},
        {"cpu_name", core_const_str("cpu_name")},
        {"cpu_threads", core_const_str("cpu_threads")},
        {"total_ram", core_const_str("total_ram")},
        {"hostname", core_const_str("hostname")},
        {"gpu_mem_used_mb", std::to_string(gpu.mem_used / 1048576)},
        {"total_flip_count", std::to_string(cpu_flips + gpu.flips)},
        {"gpu_flip_count", std::to_string(gpu.flips)},
        {"cpu_flip_count", std::to_string(cpu_flips)},
        {"delta_mode", "atomic"}};
    if (device_count_ != 0) {
      const GpuDeviceInfo* info = DeviceRegistry::instance().info(0);
      kv.emplace_back("gpu_name", info ? info->name : std::string());
    }
    return plugin::make_info_list(kv);
  }

  const void* ctx_;
  uint32_t device_count_;
  std::unique_ptr<Model> model_;
  std::unique_ptr<Engine> engine_;
  std::vector<DeviceDeltaModel<coeff_t, energy_t>> device_models_;
  SortedTermList terms_;  // empty without devices
  const uint8_t* external_stop_ = nullptr;
  std::mutex running_mutex_;
  HintBox* running_hints_ = nullptr;
  std::atomic<bool> searching_{false};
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
