// The device operations of the exhaustive GPU host, behind an interface: the
// CUDA runtime in the plug-in, a fake over host memory in the tests. Calls
// return the runtime's status code (0 = success).
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "zelk_exhaustive_block.hpp"

namespace zelk::exhaustive_cuda {

using Stream = void*;

// The runtime's code for a device that is busy or unavailable.
inline constexpr int kDevicesUnavailable = 46;

struct DeviceInfo {
  std::string name;
  int multiprocessors = 0;
  std::size_t max_shared_per_block = 0;  // opt-in limit of shared memory, static and dynamic
};

template <class C, class E>
class Backend {
 public:
  virtual ~Backend() = default;
  virtual int device_count(int* count) = 0;
  virtual int device_info(int device, DeviceInfo* info) = 0;
  virtual int set_device(int device) = 0;
  // Threads per block the kernel is launched with (a power of two).
  virtual uint32_t block_threads() = 0;
  // Resident blocks per multiprocessor for the kernel at that block size.
  virtual int occupancy(int* blocks, std::size_t shared_bytes) = 0;
  // The kernel's static shared memory, which counts against the same limit
  // as the dynamic area of a launch.
  virtual int static_shared(std::size_t* bytes) = 0;
  // Lets launches of the kernel use `bytes` of dynamic shared memory (needed
  // above 48 KiB).
  virtual int allow_shared(std::size_t bytes) = 0;
  virtual int stream_create(Stream* stream) = 0;
  virtual int stream_destroy(Stream stream) = 0;
  virtual int stream_sync(Stream stream) = 0;
  virtual int alloc(void** ptr, std::size_t bytes, Stream stream) = 0;
  virtual int release(void* ptr) = 0;
  virtual int to_device(void* dst, const void* src, std::size_t bytes, Stream stream) = 0;
  virtual int to_host(void* dst, const void* src, std::size_t bytes, Stream stream) = 0;
  virtual int fill_zero(void* dst, std::size_t bytes, Stream stream) = 0;
  // `blocks` blocks of `threads` threads with `shared_bytes` of dynamic shared
  // memory each.
  virtual int launch(const KernelArgs<C, E>& args, uint32_t blocks, uint32_t threads, std::size_t shared_bytes,
                     Stream stream) = 0;
  virtual std::string error_text(int code) = 0;
};

// The process-wide backend over the CUDA runtime, made for the build's
// types by the kernel source.
template <class C, class E>
Backend<C, E>& cuda_backend();

// A failed device call: the message names the runtime's error and the call.
class DeviceError : public std::runtime_error {
 public:
  DeviceError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

template <class C, class E>
void check(Backend<C, E>& be, int code, int line) {
  if (code == 0) return;
  if (code == kDevicesUnavailable) {
    throw DeviceError(code,
                      "ExhaustiveSolver: GPU Device Busy \xe2\x80\x94 a required GPU is busy or unavailable (another "
                      "process is using it; in Exclusive_Process compute mode only one process per GPU is "
                      "permitted). Free the GPU and retry.");
  }
  throw DeviceError(code, "CUDA Error: " + be.error_text(code) + " at solvers/zelk_exhaustive:" + std::to_string(line));
}

}  // namespace zelk::exhaustive_cuda

#define ZELK_EX_CHECK(be, call) ::zelk::exhaustive_cuda::check((be), (call), __LINE__)
