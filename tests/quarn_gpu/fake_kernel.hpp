// The kernels on the fake device: the field kernel runs at its launch; the
// search, engine and annealing kernels run until the stop word is set, and a
// device synchronisation waits for them. By default every block serves its
// slot's tickets in turn with the kernel's block code, one thread per block,
// on one host thread; with `threaded` the kernels' own bodies run on one host
// thread per GPU thread of the launch (all blocks at once).
#pragma once
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_gpu_backend.hpp"
#include "gpu_exec_cpu.hpp"
#include "quarn_kernel_bodies.hpp"

namespace quarn_gpu_test {

template <class C, class E>
class FakeKernel {
 public:
  explicit FakeKernel(FakeGpuBackend& be) : be_(be) {
    be.on_launch = [this](const GpuLaunch& l) { return launch(l); };
    be.on_device_sync = [this] {
      if (thread_.joinable()) thread_.join();
    };
  }
  ~FakeKernel() {
    if (!thread_.joinable()) return;
    __atomic_store_n(stop_word(), 1u, __ATOMIC_RELEASE);
    thread_.join();
  }
  // The kernels launched so far, in order.
  std::vector<GpuKernel> launched() {
    std::lock_guard<std::mutex> lock(m_);
    return launched_;
  }
  // The arguments of the last engine / annealing launch.
  EngineKernelArgs<C, E> engine_args{};
  SaKernelArgs<C, E> sa_args{};
  bool threaded = false;

 private:
  uint32_t* stop_word() { return reinterpret_cast<uint32_t*>(control_ + kControlStopOffset); }
  bool stopped() { return __atomic_load_n(stop_word(), __ATOMIC_ACQUIRE) != 0; }

  int launch(const GpuLaunch& l) {
    namespace k = zelk::quarn::kernel;
    {
      std::lock_guard<std::mutex> lock(m_);
      launched_.push_back(l.kernel);
    }
    auto stop = [this] { return stopped(); };
    if (threaded && l.kernel != GpuKernel::build_iba_h) return launch_threaded(l);
    switch (l.kernel) {
      case GpuKernel::build_iba_h: {
        const auto& a = *static_cast<const IbaFieldArgs<C, E>*>(l.args);
        *a.sum += k::iba_field_share(a.model, a.h, 0, 1);
        return 0;
      }
      case GpuKernel::search: {
        const auto a = *static_cast<const SearchKernelArgs<C, E>*>(l.args);
        start(a.vars, a.ws, l.blocks, [a](uint32_t b) {
          auto s = k::block_state(a.ws, b);
          k::block_reset(a.ws.model, s, 0, 1);
          return [a, b, s](uint64_t q) mutable { k::block_serve_target(a.vars, a.ws, b, s, q); };
        });
        return 0;
      }
      case GpuKernel::engine: {
        const auto a = engine_args = *static_cast<const EngineKernelArgs<C, E>*>(l.args);
        start(a.vars, a.ws, l.blocks, [a, stop, threads = l.threads](uint32_t b) {
          auto s = k::block_state(a.ws, b);
          k::block_reset(a.ws.model, s, 0, 1);
          return [a, b, s, stop, rng = a.ws.random[b * threads]](uint64_t q) mutable {
            auto ops = k::serial_ops(stop);
            k::block_serve_engine_target(a, b, s, rng, q, ops);
          };
        });
        return 0;
      }
      case GpuKernel::sa: {
        const auto a = sa_args = *static_cast<const SaKernelArgs<C, E>*>(l.args);
        start(a.vars, a.ws, l.blocks, [a, stop, threads = l.threads](uint32_t b) {
          return [a, b, stop, s = k::sa_state(a.ws, b), rng = a.ws.random[b * threads]](uint64_t q) mutable {
            auto ops = k::serial_ops(stop);
            k::block_serve_sa_target(a, b, s, rng, q, ops);
          };
        });
        return 0;
      }
    }
    return 1;
  }

  // The kernel's body on l.blocks x l.threads host threads.
  int launch_threaded(const GpuLaunch& l) {
    namespace k = zelk::quarn::kernel;
    using zelk::gpu_exec::CpuExec;
    std::function<void(CpuExec&)> body;
    switch (l.kernel) {
      case GpuKernel::search: {
        const auto a = *static_cast<const SearchKernelArgs<C, E>*>(l.args);
        control_ = a.ws.control;
        body = [a](CpuExec& x) { k::search_kernel_body(x, a.vars, a.ws); };
        break;
      }
      case GpuKernel::engine: {
        const auto a = engine_args = *static_cast<const EngineKernelArgs<C, E>*>(l.args);
        control_ = a.ws.control;
        body = [a](CpuExec& x) { k::engine_kernel_body(x, a); };
        break;
      }
      case GpuKernel::sa: {
        const auto a = sa_args = *static_cast<const SaKernelArgs<C, E>*>(l.args);
        control_ = a.ws.control;
        body = [a](CpuExec& x) { k::sa_kernel_body(x, a); };
        break;
      }
      default:
        return 1;
    }
    thread_ = std::thread([this, body, blocks = l.blocks, threads = l.threads] {
      zelk::gpu_exec::run_grid(blocks, threads, 0, body);
      be_.kernel_done = true;
    });
    return 0;
  }

  // make_block(b) gives block b's server of one ticket.
  template <class C2, class E2, class MakeBlock>
  void start(const DeviceVars& vars, const BlockWorkSpace<C2, E2>& ws, uint32_t blocks, MakeBlock make_block) {
    control_ = ws.control;
    thread_ = std::thread([this, vars, targets = ws.targets, blocks, make_block] {
      namespace k = zelk::quarn::kernel;
      using Server = decltype(make_block(0u));
      std::vector<Server> servers;
      for (uint32_t b = 0; b < blocks; ++b) servers.push_back(make_block(b));
      std::vector<uint64_t> tickets(blocks, 0);
      while (!stopped()) {
        for (uint32_t b = 0; b < blocks && !stopped(); ++b) {
          const uint32_t slot = b % vars.slots;
          if (tickets[b] == 0) tickets[b] = k::fetch_add(targets.taken + slot, 1) + 1;
          if (!k::target_ready(targets, slot, tickets[b])) continue;
          servers[b](tickets[b]);
          tickets[b] = 0;
        }
        std::this_thread::yield();
      }
      be_.kernel_done = true;
    });
  }

  FakeGpuBackend& be_;
  uint8_t* control_ = nullptr;
  std::thread thread_;
  std::mutex m_;
  std::vector<GpuKernel> launched_;
};

}  // namespace quarn_gpu_test
