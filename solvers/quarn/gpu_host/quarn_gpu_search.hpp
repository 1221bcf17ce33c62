// The device half of a GPU search: one host thread per device prepares its
// device (streams, work space, the engine's field, queues, initial targets),
// launches one kernel (plain annealing, the bifurcation engine or the tabu
// search), runs the host loop and releases everything it made. A device
// failure never ends the process: the thread stops the others and the
// first failure is rethrown on the caller after every thread has joined.
#pragma once
#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "delta_model.hpp"
#include "quarn_device_model.hpp"
#include "quarn_gpu_env.hpp"
#include "quarn_host_loop.hpp"
#include "quarn_kernel_logic_iba.hpp"
#include "thread_group.hpp"
#include "zelk_quarn_options.hpp"

namespace zelk::quarn {

struct GpuSearchConfig {
  uint32_t slots_per_device = 0;  // 0: the least l with l * devices >= 8
  int32_t thread_count = 0;
  int32_t block_count = 0;
  int32_t strategy = 2;
  int32_t verbose = 0;
  uint32_t solpool_capacity = 100;
  int32_t gpu_sa = 0;      // 1: the plain annealing kernel
  int32_t gpu_engine = 0;  // engine mode request, see choose_engine
  int32_t iba_hubo = 0;    // 0: no bifurcation engine on models of degree 3 or more
  double iba_c0_scale = 1.0;
  double iba_dt = 0.3;
  int32_t iba_steps = 10000;
  double t_hot = 2.0;  // plain annealing from t_hot down to t_cold
  double t_cold = 1.0;
  GpuEnvSwitches env = gpu_env();
  HostLoopConfig loop;
};

struct GpuSearchStats {
  uint64_t flips = 0;
  uint64_t results = 0;
  uint64_t dropped = 0;
  uint64_t mem_used = 0;  // bytes of device 0's memory this process holds at shutdown
};

// The engine of a device search: mode 1 (tabu search), 2 (every target
// through the bifurcation dynamics) or 3 (both); need_iba when the field of
// the dynamics is to be built.
struct EngineChoice {
  int32_t mode = kEngineSolDelta;
  bool need_iba = false;
};

inline EngineChoice choose_engine(uint32_t var_count, bool plain_sa, bool hubo, int32_t gpu_engine,
                                  int32_t iba_hubo) {
  if (var_count < 2 || plain_sa || (hubo && iba_hubo == 0)) return {kEngineSolDelta, false};
  if (hubo) return {gpu_engine == 2 ? kEngineAllIba : kEngineHybrid, true};
  if (gpu_engine == 0 || gpu_engine == 3) return {kEngineHybrid, true};
  if (gpu_engine == 2) return {kEngineAllIba, true};
  return {kEngineSolDelta, false};
}

// Temperatures (t_hot, t_cold) of the plain annealing kernel: t_cold = 1 /
// ln(10 n); t_hot from the mean positive linear coefficient of 20000 random
// draws, taken as an uphill step accepted with probability 0.8, at least
// 2 t_cold. A model without variables keeps (2, 1): it never reaches a
// device.
template <class C, class E>
std::pair<double, double> sa_temperatures(const BasicDeltaModel<C, E>& m) {
  const uint32_t n = m.var_count_;
  if (n == 0) return {2.0, 1.0};
  const double cold = 1.0 / std::log(10.0 * double(n));
  double sum = 0.0;
  uint64_t count = 0;
  for (int i = 0; i < 20000; ++i) {
    const C c = m.linear_[thread_rng_below(n)];
    if (C(0) < c) {
      sum += kernel::to_float64(c);
      ++count;
    }
  }
  const double estimate = count > 0 ? (sum / double(count)) / 0.22314355131420976 : 4.481420117724549;
  return {std::max(2.0 * cold, estimate), cold};
}

// The engine options of a search, and the annealing temperatures when the
// plain annealing kernel is asked for.
template <class C, class E>
void apply_engine_options(GpuSearchConfig& cfg, const Options& o, const BasicDeltaModel<C, E>& m) {
  cfg.gpu_sa = o.gpu_sa;
  cfg.gpu_engine = o.gpu_engine;
  cfg.iba_hubo = o.iba_hubo;
  cfg.iba_c0_scale = o.iba_c0_scale;
  cfg.iba_dt = o.iba_dt;
  cfg.iba_steps = o.iba_steps;
  if (o.gpu_sa == 1) std::tie(cfg.t_hot, cfg.t_cold) = sa_temperatures(m);
}

// The device arrays of the bifurcation engine, released in every case
// (results ignored, as at shutdown).
class IbaField {
 public:
  explicit IbaField(GpuBackend& be) : be_(be) {}
  IbaField(const IbaField&) = delete;
  IbaField& operator=(const IbaField&) = delete;
  ~IbaField() {
    for (void* p : {static_cast<void*>(buf.x), static_cast<void*>(buf.y), static_cast<void*>(buf.spins),
                    static_cast<void*>(buf.bits), static_cast<void*>(buf.h), static_cast<void*>(buf.sum)}) {
      if (p) be_.release(p);
    }
  }
  // Allocates the six arrays, builds h and S on the device and returns the
  // coupling scale (0: no couplings, the dynamics cannot run). S is freed.
  template <class C, class E>
  double build(const DeviceDeltaModel<C, E>& model, const LaunchShape& shape, GpuStream stream, double c0_scale) {
    const std::size_t B = shape.blocks, n = shape.var_count, W = shape.word_count;
    buf.x = alloc<float>(B * n, stream);
    buf.y = alloc<float>(B * n, stream);
    buf.spins = alloc<int8_t>(B * n, stream);
    buf.bits = alloc<uint64_t>(B * W, stream);
    buf.h = alloc<float>(n, stream);
    buf.sum = alloc<double>(1, stream);
    ZELK_GPU_CHECK(be_, be_.fill(buf.sum, 0, sizeof(double), stream));
    IbaFieldArgs<C, E> args{model, buf.h, buf.sum};
    const uint32_t blocks = uint32_t(std::min<std::size_t>((n + 255) / 256, 1024));
    ZELK_GPU_CHECK(be_, be_.launch(GpuLaunch{GpuKernel::build_iba_h, blocks, 256, 2048, &args}, stream));
    double sum = 0.0;
    ZELK_GPU_CHECK(be_, be_.to_host(&sum, buf.sum, sizeof sum, stream));
    ZELK_GPU_CHECK(be_, be_.stream_sync(stream));
    be_.release(buf.sum);
    buf.sum = nullptr;
    return kernel::iba_coupling_scale(sum, shape.var_count, c0_scale);
  }
  IbaBuffers buf;

 private:
  template <class T>
  T* alloc(std::size_t count, GpuStream stream) {
    void* p = nullptr;
    ZELK_GPU_CHECK(be_, be_.alloc(&p, count * sizeof(T), stream));
    return static_cast<T*>(p);
  }
  GpuBackend& be_;
};

inline uint32_t slots_per_device(uint32_t requested, uint32_t devices) {
  if (devices == 0) return 0;
  if (requested != 0) return requested;
  uint32_t l = 1;
  while (l * devices < 8) ++l;
  return l;
}

// Streams and an event of one host thread, released in every case.
class HostThreadStreams {
 public:
  explicit HostThreadStreams(GpuBackend& be) : be_(be) {
    for (GpuStream* s : {&main, &targets, &results, &control}) ZELK_GPU_CHECK(be, be.stream_create(s));
    ZELK_GPU_CHECK(be, be.event_create(&kernel_done));
  }
  HostThreadStreams(const HostThreadStreams&) = delete;
  HostThreadStreams& operator=(const HostThreadStreams&) = delete;
  ~HostThreadStreams() {
    for (GpuStream s : {main, targets, results, control}) {
      if (s) {
        be_.stream_sync(s);
        be_.stream_destroy(s);
      }
    }
    if (kernel_done) be_.event_destroy(kernel_done);
  }
  GpuStream main = nullptr, targets = nullptr, results = nullptr, control = nullptr;
  GpuEvent kernel_done = nullptr;

 private:
  GpuBackend& be_;
};

// One device's whole search on the calling thread.
template <class C, class E>
GpuSearchStats run_device(GpuBackend& be, uint32_t device, const DeviceDeltaModel<C, E>& model, uint32_t slots,
                          TargetSources& sources, const GpuSearchConfig& cfg) {
  ZELK_GPU_CHECK(be, be.set_device(int(device)));
  GpuDeviceInfo info;
  ZELK_GPU_CHECK(be, be.device_info(int(device), &info));
  const bool plain_sa = cfg.gpu_sa == 1;
  std::size_t free_bytes = 0, total_bytes = 0;
  if (plain_sa) ZELK_GPU_CHECK(be, be.mem_info(&free_bytes, &total_bytes));
  const LaunchShape shape =
      make_launch_shape(model.var_count, slots, cfg.thread_count, cfg.block_count, info, plain_sa, free_bytes);
  if (plain_sa && cfg.verbose != 0) {
    std::cerr << "[QUARN] GPU plain-SA mode: device " << device << " blocks=" << shape.blocks
              << " threads=" << shape.threads << std::endl;
  }
  HostThreadStreams streams(be);
  std::vector<uint32_t> states(std::size_t(shape.blocks) * shape.threads);
  for (auto& s : states) {
    s = taus88_next();
    if (s == 0) s = 0x9E3779B9u;
  }
  BlockWorkSpace<C, E> ws = create_workspace(be, model, shape, plain_sa, streams.main, states);
  struct Release {
    GpuBackend& be;
    BlockWorkSpace<C, E>& ws;
    ~Release() { destroy_workspace(be, ws); }
  } release{be, ws};

  // Engine choice, and the field of the dynamics when it may run.
  const bool hubo = model.hi_degree_count != 0;
  EngineChoice engine = choose_engine(shape.var_count, plain_sa, hubo, cfg.gpu_engine, cfg.iba_hubo);
  if (iba_debug_enabled()) {
    std::cerr << "[IBA_DEBUG] QUARN-GPU dev" << device << ": hubo=" << int(hubo) << " iba_hubo=" << cfg.iba_hubo
              << " gpu_mode=" << engine.mode << " need_iba=" << int(engine.need_iba)
              << " (mode1=SolDelta,2=allIBA,3=hybrid)\n";
  }
  IbaField iba(be);
  float c0 = 0.0f;
  if (engine.need_iba) {
    c0 = float(iba.build(model, shape, streams.main, cfg.iba_c0_scale));
    if (!(c0 > 0.0f)) engine.mode = kEngineSolDelta;
  }
  const bool use_iba = engine.need_iba && engine.mode != kEngineSolDelta;

  TargetQueueHost targets(be, ws.targets, shape);
  ResultQueueHost results(be, ws.results, shape);
  HostLoopConfig loop = cfg.loop;
  loop.first_slot = device * slots;
  if (device != 0) loop.on_timer = nullptr;  // timer events come from device 0 only
  // Initial targets: every slot's ring filled, flips accumulating; with the
  // early-exit switch they carry the all-zero energy as their bound.
  std::vector<uint64_t> bits(shape.word_count, 0);
  const uint32_t rounds = shape.queue_depth;
  const uint32_t flips = (2 * shape.blocks) / rounds + 1;
  for (uint32_t r = 0; r < rounds; ++r) {
    for (uint32_t a = 0; a < slots; ++a) {
      for (uint32_t f = 0; f < flips; ++f) {
        const uint32_t v = thread_rng_below(shape.var_count);
        bits[v / 64] ^= uint64_t(1) << (v % 64);
      }
      HostToDeviceAttr rec = empty_target(0);
      rec.ga_type = uint8_t(GAType::Init);
      rec.strategy = cfg.strategy == 0 || cfg.strategy == 1 ? uint32_t(cfg.strategy) : (taus88_next() & 1u);
      if (cfg.env.early_exit) rec.target_energy = i128(model.energy_all_zero);
      targets.enqueue(a, rec, bits.data(), streams.targets);
    }
  }
  ZELK_GPU_CHECK(be, be.stream_sync(streams.targets));
  const DeviceVars vars =
      make_device_vars(shape, int32_t(device), loop.first_slot, info, cfg.verbose, float(loop.time_limit), cfg.strategy);
  if (cfg.verbose != 0) {
    std::cout << "Kernel launch: blocks=" << shape.blocks << " threads=" << shape.threads
              << " solpool_per_device=" << slots << " time_limit=" << double(float(loop.time_limit))
              << " var_count=" << shape.var_count << " size64=" << shape.word_count << std::endl;
  }
  // On a failure while the kernel runs it is stopped and waited for before
  // its arrays are freed (this guard ends before the arrays' owners).
  struct StopGuard {
    GpuBackend& be;
    const BlockWorkSpace<C, E>& ws;
    bool armed = false;
    ~StopGuard() {
      if (!armed) return;
      static const uint32_t one = 1;
      be.to_device(ws.control + kControlStopOffset, &one, sizeof one, nullptr);
      be.device_sync();
    }
  } stop_guard{be, ws};
  SearchKernelArgs<C, E> search_args{vars, ws};
  EngineKernelArgs<C, E> engine_args{vars, ws, engine.mode, iba.buf.h, c0, float(cfg.iba_dt), cfg.iba_steps,
                                     iba.buf.x, iba.buf.y, iba.buf.spins, iba.buf.bits};
  SaKernelArgs<C, E> sa_args{vars, ws, cfg.t_hot, cfg.t_cold, 0.25f};
  if (!cfg.env.no_kernel) {
    const GpuLaunch launch = plain_sa  ? GpuLaunch{GpuKernel::sa, shape.blocks, shape.threads, 0, &sa_args}
                             : use_iba ? GpuLaunch{GpuKernel::engine, shape.blocks, shape.threads, 0, &engine_args}
                                       : GpuLaunch{GpuKernel::search, shape.blocks, shape.threads, 0, &search_args};
    ZELK_GPU_CHECK(be, be.launch(launch, streams.main));
    stop_guard.armed = true;
  }
  ZELK_GPU_CHECK(be, be.event_record(streams.kernel_done, streams.main));
  HostLoopStats st;
  if (!cfg.env.no_kernel) {
    st = run_host_loop(be, ws, shape, targets, results, sources, streams.kernel_done, streams.results,
                       streams.targets, streams.control, loop);
    stop_guard.armed = false;  // the loop has stopped the kernel and waited
  } else {
    request_kernel_stop(be, ws, streams.control);
    ZELK_GPU_CHECK(be, be.stream_sync(streams.control));
    ZELK_GPU_CHECK(be, be.device_sync());
  }
  if (cfg.verbose != 0) {
    // Without a kernel the event, recorded on the idle stream, has completed.
    const bool kernel_ended = cfg.env.no_kernel ? be.event_query(streams.kernel_done) == 0 : st.kernel_finished;
    std::cout << "Host loop finished: iterations=" << st.iterations << " kernel_terminated=" << int(kernel_ended)
              << " host_terminated=" << int(sources.timer.stopped()) << " elapsed=" << sources.timer.seconds()
              << "s" << std::endl;
  }
  GpuSearchStats out{0, st.results, st.dropped, 0};
  ZELK_GPU_CHECK(be, be.to_host(&out.flips, ws.flip_count, sizeof out.flips, streams.main));
  ZELK_GPU_CHECK(be, be.stream_sync(streams.main));
  // This process's allocations only: the device's total less its free
  // memory would count every other process on it too.
  if (device == 0) out.mem_used = be.allocated_bytes(0);
  return out;
}

// Runs every device's host thread and joins them; the first failure, or a
// thread that cannot be started, is rethrown after all have ended (the
// others are stopped through the clock).
template <class C, class E>
GpuSearchStats run_devices(GpuBackend& be, const std::vector<DeviceDeltaModel<C, E>>& models, uint32_t slots,
                           TargetSources& sources, const GpuSearchConfig& cfg) {
  std::mutex m;
  GpuSearchStats total;
  gpu_exec::ThreadGroup group([&sources] { sources.timer.request_stop(); });
  for (uint32_t d = 0; d < models.size(); ++d) {
    group.start([&, d] {
      const GpuSearchStats s = run_device(be, d, models[d], slots, sources, cfg);
      std::lock_guard<std::mutex> lock(m);
      total.flips += s.flips;
      total.results += s.results;
      total.dropped += s.dropped;
      total.mem_used += s.mem_used;
    });
  }
  group.join();
  return total;
}

}  // namespace zelk::quarn
