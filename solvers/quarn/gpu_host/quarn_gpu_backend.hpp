// The device operations of the bulk-search GPU host, behind an interface: the
// CUDA runtime in the plug-in, a fake over host memory and host threads in the
// tests, and a backend without devices when the plug-in is built without CUDA.
// Calls return the runtime's status code (0 = success).
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelk::quarn {

using GpuStream = void*;
using GpuEvent = void*;

// The runtime's code for a device that is busy or unavailable.
inline constexpr int kGpuDevicesUnavailable = 46;
// The runtime's code for a query whose work has not completed yet.
inline constexpr int kGpuNotReady = 600;

struct GpuDeviceInfo {
  std::string name;
  int multiprocessors = 0;
  int max_threads_per_sm = 0;
  int max_threads_per_block = 0;
};

// The kernels a host thread may launch.
enum class GpuKernel : uint8_t { search, engine, sa, build_iba_h };

// One launch: the kernel, its grid and the address of its argument record
// (the record type belongs to the kernel, see quarn_device_records.hpp).
struct GpuLaunch {
  GpuKernel kernel = GpuKernel::search;
  uint32_t blocks = 0;
  uint32_t threads = 0;
  std::size_t shared_bytes = 0;
  const void* args = nullptr;
};

class GpuBackend {
 public:
  virtual ~GpuBackend() = default;
  virtual int device_count(int* count) = 0;
  virtual int device_info(int device, GpuDeviceInfo* info) = 0;
  virtual int set_device(int device) = 0;
  virtual int device_sync() = 0;
  virtual int mem_info(std::size_t* free_bytes, std::size_t* total_bytes) = 0;
  virtual int stream_create(GpuStream* stream) = 0;
  virtual int stream_destroy(GpuStream stream) = 0;
  virtual int stream_sync(GpuStream stream) = 0;
  virtual int event_create(GpuEvent* event) = 0;
  virtual int event_destroy(GpuEvent event) = 0;
  virtual int event_record(GpuEvent event, GpuStream stream) = 0;
  // 0 when the work before the event has completed, kGpuNotReady while it
  // runs, another code on failure.
  virtual int event_query(GpuEvent event) = 0;
  virtual int alloc(void** ptr, std::size_t bytes, GpuStream stream) = 0;
  virtual int release(void* ptr) = 0;
  // Bytes of device memory this process holds on `device` through the
  // backend's alloc (other processes' memory is not counted).
  virtual std::size_t allocated_bytes(int device) = 0;
  virtual int host_alloc(void** ptr, std::size_t bytes) = 0;  // pinned host memory
  virtual int host_release(void* ptr) = 0;
  virtual int to_device(void* dst, const void* src, std::size_t bytes, GpuStream stream) = 0;
  virtual int to_host(void* dst, const void* src, std::size_t bytes, GpuStream stream) = 0;
  virtual int fill(void* dst, int byte, std::size_t bytes, GpuStream stream) = 0;
  // Launches and checks the launch (the runtime's last error).
  virtual int launch(const GpuLaunch& launch, GpuStream stream) = 0;
  virtual std::string error_text(int code) = 0;
};

// The process-wide backend: the CUDA runtime when the plug-in has device
// code, else a backend that finds no device.
GpuBackend& gpu_backend();

// A failed device call. The message keeps the runtime's "CUDA Error: " text;
// the plug-in turns it into an error at its C boundary instead of ending the
// process.
class GpuError : public std::runtime_error {
 public:
  GpuError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

inline void gpu_check(GpuBackend& be, int code, const char* what) {
  if (code == 0) return;
  if (code == kGpuDevicesUnavailable) {
    throw GpuError(code,
                   "QUARN: GPU Device Busy \xe2\x80\x94 a required GPU is busy or unavailable (another process is "
                   "using it; in Exclusive_Process compute mode only one process per GPU is permitted). Free the "
                   "GPU and retry.");
  }
  throw GpuError(code, "CUDA Error: " + be.error_text(code) + " in " + what);
}

// Device arrays made by one set-up step, all released when the step fails
// before finish().
class DeviceScope {
 public:
  DeviceScope(GpuBackend& be, GpuStream stream) : be_(be), stream_(stream) {}
  DeviceScope(const DeviceScope&) = delete;
  DeviceScope& operator=(const DeviceScope&) = delete;
  ~DeviceScope() {
    if (kept_) return;
    for (void* p : made_) be_.release(p);
  }
  template <class T>
  T* alloc(std::size_t count) {
    if (count == 0) return nullptr;
    void* p = nullptr;
    gpu_check(be_, be_.alloc(&p, count * sizeof(T), stream_), "alloc");
    made_.push_back(p);
    return static_cast<T*>(p);
  }
  // Allocates and sets every byte to `byte`.
  template <class T>
  T* filled(std::size_t count, int byte = 0) {
    T* p = alloc<T>(count);
    if (p) gpu_check(be_, be_.fill(p, byte, count * sizeof(T), stream_), "fill");
    return p;
  }
  template <class T>
  T* copy(const T* src, std::size_t count) {
    T* p = alloc<T>(count);
    if (p) gpu_check(be_, be_.to_device(p, src, count * sizeof(T), stream_), "to_device");
    return p;
  }
  // Waits for the stream; from then on the arrays belong to the caller.
  void finish() {
    gpu_check(be_, be_.stream_sync(stream_), "stream_sync");
    kept_ = true;
  }

 private:
  GpuBackend& be_;
  GpuStream stream_;
  std::vector<void*> made_;
  bool kept_ = false;
};

}  // namespace zelk::quarn

#define ZELK_GPU_CHECK(be, call) ::zelk::quarn::gpu_check((be), (call), #call)
