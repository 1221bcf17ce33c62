// A device backend over host memory: "device" buffers are heap blocks, every
// stream operation completes at once (or, with `hold_copies`, host-to-device
// copies wait until a later event of theirs is queried or a stream is
// synchronised, as asynchronous copies from pinned memory do), an event
// recorded on the stream of the last launch completes when the test says so
// (as does the null event), any other event at once, and a launch runs a
// test-given function. Copies of one aligned 4- or
// 8-byte word are atomic (release stores, acquire loads), as the protocol
// words the host and the kernels share need to be on the host. Failures can be injected per
// operation; live allocations are tracked so tests can check that everything
// made is released.
#pragma once
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quarn_gpu_backend.hpp"

namespace quarn_gpu_test {

using namespace zelk::quarn;

class FakeGpuBackend final : public GpuBackend {
 public:
  int devices = 1;
  GpuDeviceInfo info{"fake device", 4, 2048, 1024};
  // Returns a non-zero status to make the named operation fail.
  std::function<int(const std::string& op)> fail = [](const std::string&) { return 0; };
  std::function<int(const GpuLaunch&)> on_launch = [](const GpuLaunch&) { return 0; };
  std::function<void()> on_device_sync = [] {};
  std::atomic<bool> kernel_done{false};

  std::mutex m;
  std::set<void*> live;       // device allocations
  std::set<void*> live_host;  // pinned host allocations
  std::size_t allocations = 0;

  int device_count(int* count) override {
    *count = devices;
    return fail("device_count");
  }
  int device_info(int, GpuDeviceInfo* out) override {
    *out = info;
    return fail("device_info");
  }
  int set_device(int device) override {
    current_device() = device;
    return fail("set_device");
  }
  static int& current_device() {
    static thread_local int device = 0;
    return device;
  }
  int device_sync() override {
    on_device_sync();
    return fail("device_sync");
  }
  std::size_t free_memory = std::size_t(1) << 30;
  std::size_t total_memory = std::size_t(2) << 30;
  int mem_info(std::size_t* free_bytes, std::size_t* total_bytes) override {
    *free_bytes = free_memory;
    *total_bytes = total_memory;
    return fail("mem_info");
  }
  int stream_create(GpuStream* s) override {
    if (int r = fail("stream_create")) return r;
    *s = new int(0);
    return 0;
  }
  int stream_destroy(GpuStream s) override {
    delete static_cast<int*>(s);
    return 0;
  }
  int stream_sync(GpuStream) override {
    run_held(held_.size());
    return fail("stream_sync");
  }
  int event_create(GpuEvent* e) override {
    *e = new int(0);
    return fail("event_create");
  }
  int event_destroy(GpuEvent e) override {
    delete static_cast<int*>(e);
    return 0;
  }
  int event_record(GpuEvent e, GpuStream s) override {
    if (int r = fail("event_record")) return r;
    if (!e) return 0;
    std::lock_guard<std::mutex> lock(copy_m_);
    *static_cast<int*>(e) = s != nullptr && s == launch_stream ? 2 : 1;
    marks_[e] = held_.size();
    return 0;
  }
  int event_query(GpuEvent e) override {
    if (!e || *static_cast<int*>(e) != 1) return kernel_done.load() ? 0 : kGpuNotReady;
    std::size_t upto = 0;
    {
      std::lock_guard<std::mutex> lock(copy_m_);
      upto = marks_[e];
    }
    run_held(upto);
    return 0;
  }
  GpuStream launch_stream = nullptr;
  // Held host-to-device copies and the copies made so far while holding:
  // (destination, bytes as they were copied).
  bool hold_copies = false;
  std::vector<std::pair<void*, std::vector<unsigned char>>> copies_made;
  int alloc(void** p, std::size_t bytes, GpuStream) override {
    if (int r = fail("alloc")) return r;
    *p = std::calloc(1, bytes);
    std::lock_guard<std::mutex> lock(m);
    live.insert(*p);
    sizes[*p] = {current_device(), bytes};
    ++allocations;
    return 0;
  }
  int release(void* p) override {
    std::lock_guard<std::mutex> lock(m);
    if (!live.erase(p)) return 1;  // double free or a foreign pointer
    sizes.erase(p);
    std::free(p);
    return 0;
  }
  std::map<void*, std::pair<int, std::size_t>> sizes;
  std::size_t last_allocated = 0;  // the last answer of allocated_bytes
  std::size_t allocated_bytes(int device) override {
    std::lock_guard<std::mutex> lock(m);
    std::size_t total = 0;
    for (const auto& [p, a] : sizes) {
      if (a.first == device) total += a.second;
    }
    return last_allocated = total;
  }
  int host_alloc(void** p, std::size_t bytes) override {
    if (int r = fail("host_alloc")) return r;
    *p = std::malloc(bytes);
    std::lock_guard<std::mutex> lock(m);
    live_host.insert(*p);
    return 0;
  }
  int host_release(void* p) override {
    std::lock_guard<std::mutex> lock(m);
    live_host.erase(p);
    std::free(p);
    return 0;
  }
  // Sees every host-to-device copy before it is made.
  std::function<void(void* dst, const void* src, std::size_t bytes)> on_to_device = [](void*, const void*,
                                                                                       std::size_t) {};
  int to_device(void* dst, const void* src, std::size_t bytes, GpuStream) override {
    if (int r = fail("to_device")) return r;
    on_to_device(dst, src, bytes);
    if (hold_copies) {
      std::lock_guard<std::mutex> lock(copy_m_);
      held_.push_back({dst, src, bytes});
      return 0;
    }
    copy(dst, src, bytes);
    return 0;
  }
  // Makes the held copies before position `upto` (reading their sources now).
  void run_held(std::size_t upto) {
    std::lock_guard<std::mutex> lock(copy_m_);
    for (; done_ < upto && done_ < held_.size(); ++done_) {
      const Held& h = held_[done_];
      copy(h.dst, h.src, h.bytes);
      const auto* p = static_cast<const unsigned char*>(h.src);
      copies_made.push_back({h.dst, std::vector<unsigned char>(p, p + h.bytes)});
    }
  }
  int to_host(void* dst, const void* src, std::size_t bytes, GpuStream) override {
    if (int r = fail("to_host")) return r;
    copy(dst, src, bytes);
    return 0;
  }
  static void copy(void* dst, const void* src, std::size_t bytes) {
    const bool aligned = (reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src)) % bytes == 0;
    if (bytes == 8 && aligned) {
      __atomic_store_n(static_cast<uint64_t*>(dst), __atomic_load_n(static_cast<const uint64_t*>(src), __ATOMIC_ACQUIRE),
                       __ATOMIC_RELEASE);
    } else if (bytes == 4 && aligned) {
      __atomic_store_n(static_cast<uint32_t*>(dst), __atomic_load_n(static_cast<const uint32_t*>(src), __ATOMIC_ACQUIRE),
                       __ATOMIC_RELEASE);
    } else {
      std::memcpy(dst, src, bytes);
    }
  }
  int fill(void* dst, int byte, std::size_t bytes, GpuStream) override {
    if (int r = fail("fill")) return r;
    std::memset(dst, byte, bytes);
    return 0;
  }
  int launch(const GpuLaunch& l, GpuStream s) override {
    if (int r = fail("launch")) return r;
    launch_stream = s;
    return on_launch(l);
  }
  std::string error_text(int code) override { return "fake error " + std::to_string(code); }

 private:
  struct Held {
    void* dst;
    const void* src;
    std::size_t bytes;
  };
  std::mutex copy_m_;
  std::vector<Held> held_;
  std::size_t done_ = 0;
  std::map<GpuEvent, std::size_t> marks_;

 public:
};

}  // namespace quarn_gpu_test
