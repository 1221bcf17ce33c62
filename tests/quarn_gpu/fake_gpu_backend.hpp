// A device backend over host memory: "device" buffers are heap blocks, every
// stream operation completes at once, an event completes when the test says
// so, and a launch runs a test-given function. Copies of one aligned 4- or
// 8-byte word are atomic (release stores, acquire loads), as the protocol
// words the host and the kernels share need to be on the host. Failures can be injected per
// operation; live allocations are tracked so tests can check that everything
// made is released.
#pragma once
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>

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
  int set_device(int) override { return fail("set_device"); }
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
  int stream_sync(GpuStream) override { return fail("stream_sync"); }
  int event_create(GpuEvent* e) override {
    *e = new int(0);
    return fail("event_create");
  }
  int event_destroy(GpuEvent e) override {
    delete static_cast<int*>(e);
    return 0;
  }
  int event_record(GpuEvent, GpuStream) override { return fail("event_record"); }
  int event_query(GpuEvent) override { return kernel_done.load() ? 0 : kGpuNotReady; }
  int alloc(void** p, std::size_t bytes, GpuStream) override {
    if (int r = fail("alloc")) return r;
    *p = std::calloc(1, bytes);
    std::lock_guard<std::mutex> lock(m);
    live.insert(*p);
    ++allocations;
    return 0;
  }
  int release(void* p) override {
    std::lock_guard<std::mutex> lock(m);
    if (!live.erase(p)) return 1;  // double free or a foreign pointer
    std::free(p);
    return 0;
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
    copy(dst, src, bytes);
    return 0;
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
  int launch(const GpuLaunch& l, GpuStream) override {
    if (int r = fail("launch")) return r;
    return on_launch(l);
  }
  std::string error_text(int code) override { return "fake error " + std::to_string(code); }
};

}  // namespace quarn_gpu_test
