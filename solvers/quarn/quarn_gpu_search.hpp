// The device half of a GPU search: one host thread per device prepares its
// device (streams, work space, queues, initial targets), launches the search
// kernel once, runs the host loop and releases everything it made. A device
// failure never ends the process: the thread stops the others and the
// first failure is rethrown on the caller after every thread has joined.
#pragma once
#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "delta_model.hpp"
#include "quarn_device_model.hpp"
#include "quarn_host_loop.hpp"

namespace zelk::quarn {

struct GpuSearchConfig {
  uint32_t slots_per_device = 0;  // 0: the least l with l * devices >= 8
  int32_t thread_count = 0;
  int32_t block_count = 0;
  int32_t strategy = 2;
  int32_t verbose = 0;
  uint32_t solpool_capacity = 100;
  HostLoopConfig loop;
};

struct GpuSearchStats {
  uint64_t flips = 0;
  uint64_t results = 0;
  uint64_t dropped = 0;
  uint64_t mem_used = 0;  // bytes of device 0's memory in use at its shutdown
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
  const LaunchShape shape = make_launch_shape(model.var_count, slots, cfg.thread_count, cfg.block_count, info);
  HostThreadStreams streams(be);
  std::vector<uint32_t> states(std::size_t(shape.blocks) * shape.threads);
  for (auto& s : states) {
    s = taus88_next();
    if (s == 0) s = 0x9E3779B9u;
  }
  BlockWorkSpace<C, E> ws = create_workspace(be, model, shape, false, streams.main, states);
  // On a failure after the launch the kernel is stopped and waited for
  // before its arrays are freed.
  struct Release {
    GpuBackend& be;
    BlockWorkSpace<C, E>& ws;
    bool kernel_running = false;
    ~Release() {
      if (kernel_running) {
        static const uint32_t one = 1;
        be.to_device(ws.control + kControlStopOffset, &one, sizeof one, nullptr);
        be.device_sync();
      }
      destroy_workspace(be, ws);
    }
  } release{be, ws};

  TargetQueueHost targets(be, ws.targets, shape);
  ResultQueueHost results(be, ws.results, shape);
  HostLoopConfig loop = cfg.loop;
  loop.first_slot = device * slots;
  if (device != 0) loop.on_timer = nullptr;  // timer events come from device 0 only
  // Initial targets: every slot's ring filled, flips accumulating.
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
      targets.enqueue(a, rec, bits.data(), streams.targets);
    }
  }
  ZELK_GPU_CHECK(be, be.stream_sync(streams.targets));
  SearchKernelArgs<C, E> args{
      make_device_vars(shape, int32_t(device), loop.first_slot, info, cfg.verbose, float(loop.time_limit), cfg.strategy),
      ws};
  ZELK_GPU_CHECK(be, be.launch(GpuLaunch{GpuKernel::search, shape.blocks, shape.threads, 0, &args}, streams.main));
  release.kernel_running = true;
  ZELK_GPU_CHECK(be, be.event_record(streams.kernel_done, streams.main));
  const HostLoopStats st = run_host_loop(be, ws, shape, targets, results, sources, streams.kernel_done,
                                         streams.results, streams.targets, streams.control, loop);
  release.kernel_running = false;  // the loop has stopped it and waited
  uint64_t device_flips = 0;
  ZELK_GPU_CHECK(be, be.to_host(&device_flips, ws.flip_count, sizeof device_flips, streams.main));
  ZELK_GPU_CHECK(be, be.stream_sync(streams.main));
  return GpuSearchStats{device_flips, st.results, st.dropped};
}

// Runs every device's host thread and joins them; the first failure is
// rethrown after all have ended (the others are stopped through the clock).
template <class C, class E>
GpuSearchStats run_devices(GpuBackend& be, const std::vector<DeviceDeltaModel<C, E>>& models, uint32_t slots,
                           TargetSources& sources, const GpuSearchConfig& cfg) {
  std::mutex m;
  std::exception_ptr failure;
  GpuSearchStats total;
  std::vector<std::thread> threads;
  for (uint32_t d = 0; d < models.size(); ++d) {
    threads.emplace_back([&, d] {
      try {
        const GpuSearchStats s = run_device(be, d, models[d], slots, sources, cfg);
        std::lock_guard<std::mutex> lock(m);
        total.flips += s.flips;
        total.results += s.results;
        total.dropped += s.dropped;
      } catch (...) {
        std::lock_guard<std::mutex> lock(m);
        if (!failure) failure = std::current_exception();
        sources.timer.request_stop();
      }
    });
  }
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  return total;
}

}  // namespace zelk::quarn
