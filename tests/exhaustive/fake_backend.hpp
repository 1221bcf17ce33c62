// A device backend over host memory: "device" buffers are heap blocks, every
// stream operation completes at once, and a launch runs the kernel's block
// code on the host: by default every thread's walk in turn on the calling
// thread, or with `threads_per_block` set the kernel's body itself on one host
// thread per GPU thread, each block's dynamic shared area exactly the
// launch's size with guard bytes behind it (a launch whose kernel writes
// past its area fails, as on a device under a memory checker). Failures can
// be injected per operation; live allocations are tracked so tests can check
// that everything made is released.
#pragma once
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gpu_exec_cpu.hpp"
#include "zelk_exhaustive_backend.hpp"
#include "zelk_exhaustive_block.hpp"

namespace exhaustive_test {

using namespace zelk::exhaustive_cuda;

template <class C, class E>
class FakeBackend final : public Backend<C, E> {
 public:
  int devices = 1;
  int multiprocessors = 2;
  int resident_blocks = 2;
  std::size_t max_shared = 96 * 1024;
  std::size_t static_bytes = 0;  // the kernel's static shared memory
  // Threads of a block on the host (a power of two; 0: the walks of the
  // device's 64 in turn), and blocks run at once.
  uint32_t threads_per_block = 0;
  uint32_t blocks_at_once = 1;
  // Block clocks per variant: the host should settle on the cheapest.
  uint64_t variant_clocks[3] = {30, 10, 20};
  // Returns a non-zero status to make the named operation fail.
  std::function<int(const std::string& op)> fail = [](const std::string&) { return 0; };

  std::mutex m;
  std::set<void*> live;
  std::vector<uint32_t> variants;         // per launch
  std::vector<uint32_t> launch_threads;    // per launch
  std::vector<std::size_t> launch_shared;  // per launch
  std::vector<uint32_t> chunks_launched;   // every chunk of every launch
  std::size_t allowed_shared = 0;

  int device_count(int* count) override {
    *count = devices;
    return fail("device_count");
  }
  int device_info(int device, DeviceInfo* info) override {
    info->name = "fake " + std::to_string(device);
    info->multiprocessors = multiprocessors;
    info->max_shared_per_block = max_shared;
    return fail("device_info");
  }
  int set_device(int) override { return fail("set_device"); }
  uint32_t block_threads() override { return threads_per_block ? threads_per_block : kThreadsPerBlock; }
  int occupancy(int* blocks, std::size_t) override {
    *blocks = resident_blocks;
    return fail("occupancy");
  }
  int static_shared(std::size_t* bytes) override {
    *bytes = static_bytes;
    return fail("static_shared");
  }
  int allow_shared(std::size_t bytes) override {
    allowed_shared = bytes;
    return fail("allow_shared");
  }
  int stream_create(Stream* s) override {
    if (int r = fail("stream_create")) return r;
    *s = new int(0);
    return 0;
  }
  int stream_destroy(Stream s) override {
    delete static_cast<int*>(s);
    return 0;
  }
  int stream_sync(Stream) override { return fail("stream_sync"); }
  int alloc(void** p, std::size_t bytes, Stream) override {
    if (int r = fail("alloc")) return r;
    *p = std::calloc(1, bytes);
    std::lock_guard<std::mutex> lock(m);
    live.insert(*p);
    return 0;
  }
  int release(void* p) override {
    {
      std::lock_guard<std::mutex> lock(m);
      live.erase(p);
    }
    std::free(p);
    return 0;
  }
  int to_device(void* dst, const void* src, std::size_t bytes, Stream) override {
    std::memcpy(dst, src, bytes);
    return fail("to_device");
  }
  int to_host(void* dst, const void* src, std::size_t bytes, Stream) override {
    std::memcpy(dst, src, bytes);
    return fail("to_host");
  }
  int fill_zero(void* dst, std::size_t bytes, Stream) override {
    std::memset(dst, 0, bytes);
    return 0;
  }
  int launch(const KernelArgs<C, E>& a, uint32_t blocks, uint32_t threads, std::size_t shared_bytes,
             Stream) override {
    if (int r = fail("launch")) return r;
    std::lock_guard<std::mutex> serial(launch_m_);  // devices share the host grid
    {
      std::lock_guard<std::mutex> lock(m);
      variants.push_back(a.variant);
      launch_threads.push_back(threads);
      launch_shared.push_back(shared_bytes);
      for (uint32_t b = 0; b < blocks; ++b) chunks_launched.push_back(a.first_chunk + b);
    }
    if (threads_per_block == 0) {
      serial_launch(a, blocks, shared_bytes);
    } else {
      if (!grid_ || grid_->threads() != threads) {
        grid_.reset();
        grid_ = std::make_unique<zelk::gpu_exec::CpuGrid>(threads, blocks_at_once);
      }
      // One area per block, each followed by guard bytes.
      const std::size_t row = shared_bytes + kGuardBytes;
      std::vector<unsigned char> areas(std::size_t(blocks) * row, kGuard);
      for (uint32_t b = 0; b < blocks; ++b) std::memset(areas.data() + b * row, 0, shared_bytes);
      grid_->run(blocks, 0, [&](zelk::gpu_exec::CpuExec& x) {
        GuardedExec g(x, shared_bytes ? areas.data() + std::size_t(x.block) * row : nullptr);
        exhaustive_block(g, a);
      });
      for (uint32_t b = 0; b < blocks; ++b) {
        for (std::size_t i = 0; i < kGuardBytes; ++i) {
          if (areas[b * row + shared_bytes + i] != kGuard) return kIllegalAddress;
        }
      }
    }
    if (a.clocks) {
      for (uint32_t b = 0; b < blocks; ++b) a.clocks[b] = variant_clocks[a.variant == 3 ? b % 3 : a.variant];
    }
    return 0;
  }
  std::string error_text(int code) override { return "fake error " + std::to_string(code); }

  void serial_launch(const KernelArgs<C, E>& a, uint32_t blocks, std::size_t shared_bytes) {
    std::vector<E> shared(shared_bytes / sizeof(E));
    const E bound = *a.results.global_best;
    zelk::gpu_exec::SerialExec x;
    for (uint32_t b = 0; b < blocks; ++b) {
      const uint32_t variant = a.variant == 3 ? b % 3 : a.variant;
      ThreadBest<E> bests[kThreadsPerBlock];
      for (uint32_t t = 0; t < kThreadsPerBlock; ++t) {
        bests[t] = ex_thread_walk(a.dm, a.order, a.n, a.suffix_bits, a.first_chunk + b, t, variant,
                                  variant == 1 && !shared.empty() ? shared.data() : nullptr, bound);
      }
      ex_publish(x, a.results, b, a.words, ex_merge(bests, kThreadsPerBlock));
    }
  }

  // The runtime's code for an access outside the memory a kernel was given.
  static constexpr int kIllegalAddress = 700;
  static constexpr std::size_t kGuardBytes = 64;
  static constexpr unsigned char kGuard = 0xA5;

  // A GPU thread of a host block whose dynamic shared area is the fake's own.
  struct GuardedExec : zelk::gpu_exec::HostMemoryOps {
    GuardedExec(zelk::gpu_exec::CpuExec& exec, unsigned char* dynamic)
        : tid(exec.tid), count(exec.count), block(exec.block), x(exec), area(dynamic) {}
    const uint32_t tid, count, block;
    zelk::gpu_exec::CpuExec& x;
    unsigned char* area;
    void sync() { x.sync(); }
    template <class T>
    T& shared() {
      return x.template shared<T>();
    }
    unsigned char* dynamic_shared() { return area; }
  };

  // Host threads of the launches, kept between them (one grid per device
  // thread would be needed for launches from several threads at once).
  std::unique_ptr<zelk::gpu_exec::CpuGrid> grid_;
  std::mutex launch_m_;

  std::size_t live_count() {
    std::lock_guard<std::mutex> lock(m);
    return live.size();
  }
};

}  // namespace exhaustive_test
