// The search kernel on a host thread for the fake device: each block serves
// its slot's tickets with the kernel's own block code until the stop word is
// set; a device synchronisation waits for it.
#pragma once
#include <thread>
#include <vector>

#include "fake_gpu_backend.hpp"
#include "quarn_kernel_logic.hpp"

namespace quarn_gpu_test {

template <class C, class E>
class FakeKernel {
 public:
  explicit FakeKernel(FakeGpuBackend& be) : be_(be) {
    be.on_launch = [this](const GpuLaunch& l) {
      a_ = *static_cast<const SearchKernelArgs<C, E>*>(l.args);
      thread_ = std::thread([this, blocks = l.blocks] { run(blocks); });
      return 0;
    };
    be.on_device_sync = [this] {
      if (thread_.joinable()) thread_.join();
    };
  }
  ~FakeKernel() {
    if (!thread_.joinable()) return;
    __atomic_store_n(&stop_word(), 1u, __ATOMIC_RELEASE);
    thread_.join();
  }

 private:
  uint32_t& stop_word() { return *reinterpret_cast<uint32_t*>(a_.ws.control + kControlStopOffset); }
  bool stopped() { return __atomic_load_n(&stop_word(), __ATOMIC_ACQUIRE) != 0; }
  void run(uint32_t blocks) {
    namespace k = zelk::quarn::kernel;
    std::vector<k::BlockState<C, E>> states;
    std::vector<uint64_t> tickets(blocks, 0);
    for (uint32_t b = 0; b < blocks; ++b) {
      states.push_back(k::block_state(a_.ws, b));
      k::block_reset(a_.ws.model, states.back(), 0, 1);
    }
    while (!stopped()) {
      for (uint32_t b = 0; b < blocks && !stopped(); ++b) {
        const uint32_t slot = b % a_.vars.slots;
        if (tickets[b] == 0) tickets[b] = k::fetch_add(a_.ws.targets.taken + slot, 1) + 1;
        if (!k::target_ready(a_.ws.targets, slot, tickets[b])) continue;
        k::block_serve_target(a_.vars, a_.ws, b, states[b], tickets[b]);
        tickets[b] = 0;
      }
      std::this_thread::yield();
    }
    be_.kernel_done = true;
  }
  FakeGpuBackend& be_;
  SearchKernelArgs<C, E> a_;
  std::thread thread_;
};


}  // namespace quarn_gpu_test
