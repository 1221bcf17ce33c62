// The device backend of a plug-in built without CUDA: it finds no device and
// refuses every device operation.
#include "quarn_gpu_backend.hpp"

namespace zelk::quarn {

namespace {

constexpr int kNoDevice = 100;  // the runtime's "no CUDA-capable device"

class NoDeviceBackend final : public GpuBackend {
 public:
  // Sets the count as well as failing, so a caller that ignores the code still sees zero devices;
  // count must point to writable memory.
  int device_count(int* count) override {
    *count = 0;
    return kNoDevice;
  }
  int device_info(int, GpuDeviceInfo*) override { return kNoDevice; }
  int set_device(int) override { return kNoDevice; }
  int device_sync() override { return kNoDevice; }
  int mem_info(std::size_t*, std::size_t*) override { return kNoDevice; }
  // The output handle stays unwritten, as in event_create, alloc and host_alloc, so test the code
  // before using it.
  int stream_create(GpuStream*) override { return kNoDevice; }
  int stream_destroy(GpuStream) override { return kNoDevice; }
  int stream_sync(GpuStream) override { return kNoDevice; }
  int event_create(GpuEvent*) override { return kNoDevice; }
  int event_destroy(GpuEvent) override { return kNoDevice; }
  int event_record(GpuEvent, GpuStream) override { return kNoDevice; }
  int event_query(GpuEvent) override { return kNoDevice; }
  int alloc(void**, std::size_t, GpuStream) override { return kNoDevice; }
  int release(void*) override { return kNoDevice; }
  // A byte count, not a status: returning kNoDevice here would read as 100 bytes held.
  std::size_t allocated_bytes(int) override { return 0; }
  int host_alloc(void**, std::size_t) override { return kNoDevice; }
  int host_release(void*) override { return kNoDevice; }
  int to_device(void*, const void*, std::size_t, GpuStream) override { return kNoDevice; }
  int to_host(void*, const void*, std::size_t, GpuStream) override { return kNoDevice; }
  int fill(void*, int, std::size_t, GpuStream) override { return kNoDevice; }
  int launch(const GpuLaunch&, GpuStream) override { return kNoDevice; }
  std::string error_text(int) override { return "no CUDA-capable device is detected"; }
};

}  // namespace

GpuBackend& gpu_backend() {
  // Built on the first call, with initialisation safe across threads; callers share this one
  // object and must not delete it.
  static NoDeviceBackend backend;
  return backend;
}

}  // namespace zelk::quarn
