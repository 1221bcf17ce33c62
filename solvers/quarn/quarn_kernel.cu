// The bulk-search kernels and the CUDA runtime backend of the plug-in.
//
// Kernel design (search_kernel): one block is one search thread group. Block
// b serves queue slot b mod S: it takes the slot's target records in
// sequence (a per-slot atomic ticket on `taken`, then a wait until the
// slot's `published` word reaches the ticket), moves its own assignment to
// the target's bits flip by flip through the device copy of the model (exact
// deltas in the work space's per-block delta row), descends by the target's
// strategy, walks tabu moves (`round_iter` steps, or 2n when 0) and writes
// its best into the next entry of the result ring (ticket on `counter`,
// record and bits first, the entry's sequence word last after a system
// fence). It adds its flips to `flip_count` and ends when the host writes
// the stop word into the control block. Thread 0 of a block runs the walk
// (the per-step logic lives in quarn_kernel_logic.hpp, shared with the host
// tests); all threads of the block share the delta reset.
#include <cuda_runtime.h>

#include "quarn_gpu_backend.hpp"
#include "quarn_kernel_logic.hpp"
#include "zelk/value_types.h"

namespace zelk::quarn {

namespace {

using Coeff = coeff_t;
using Energy = energy_t;

__device__ bool stop_requested(const uint8_t* control) {
  return *reinterpret_cast<const volatile uint32_t*>(control + kControlStopOffset) != 0;
}

template <class C, class E>
__global__ void search_kernel(DeviceVars vars, BlockWorkSpace<C, E> ws) {
  const uint32_t b = blockIdx.x, tid = threadIdx.x;
  const uint32_t slot = b % vars.slots;
  kernel::BlockState<C, E> s = kernel::block_state(ws, b);
  kernel::block_reset(ws.model, s, tid, blockDim.x);
  __syncthreads();
  if (tid != 0) return;
  while (!stop_requested(ws.control)) {
    const uint64_t q = kernel::fetch_add(ws.targets.taken + slot, 1) + 1;
    while (!kernel::target_ready(ws.targets, slot, q)) {
      if (stop_requested(ws.control)) return;
      __nanosleep(1000);
    }
    kernel::block_serve_target(vars, ws, b, s, q);
  }
}

class CudaBackend final : public GpuBackend {
 public:
  int device_count(int* count) override { return int(cudaGetDeviceCount(count)); }
  int device_info(int device, GpuDeviceInfo* info) override {
    cudaDeviceProp p{};
    const cudaError_t r = cudaGetDeviceProperties(&p, device);
    if (r != cudaSuccess) return int(r);
    info->name = p.name;
    info->multiprocessors = p.multiProcessorCount;
    info->max_threads_per_sm = p.maxThreadsPerMultiProcessor;
    info->max_threads_per_block = p.maxThreadsPerBlock;
    return 0;
  }
  int set_device(int device) override { return int(cudaSetDevice(device)); }
  int device_sync() override { return int(cudaDeviceSynchronize()); }
  int mem_info(std::size_t* free_bytes, std::size_t* total_bytes) override {
    return int(cudaMemGetInfo(free_bytes, total_bytes));
  }
  int stream_create(GpuStream* stream) override {
    cudaStream_t s = nullptr;
    const cudaError_t r = cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking);
    *stream = s;
    return int(r);
  }
  int stream_destroy(GpuStream stream) override { return int(cudaStreamDestroy(cudaStream_t(stream))); }
  int stream_sync(GpuStream stream) override { return int(cudaStreamSynchronize(cudaStream_t(stream))); }
  int event_create(GpuEvent* event) override {
    cudaEvent_t e = nullptr;
    const cudaError_t r = cudaEventCreateWithFlags(&e, cudaEventDisableTiming);
    *event = e;
    return int(r);
  }
  int event_destroy(GpuEvent event) override { return int(cudaEventDestroy(cudaEvent_t(event))); }
  int event_record(GpuEvent event, GpuStream stream) override {
    return int(cudaEventRecord(cudaEvent_t(event), cudaStream_t(stream)));
  }
  int event_query(GpuEvent event) override { return int(cudaEventQuery(cudaEvent_t(event))); }
  int alloc(void** ptr, std::size_t bytes, GpuStream stream) override {
    return int(cudaMallocAsync(ptr, bytes, cudaStream_t(stream)));
  }
  int release(void* ptr) override { return int(cudaFree(ptr)); }
  int host_alloc(void** ptr, std::size_t bytes) override { return int(cudaMallocHost(ptr, bytes)); }
  int host_release(void* ptr) override { return int(cudaFreeHost(ptr)); }
  int to_device(void* dst, const void* src, std::size_t bytes, GpuStream stream) override {
    return int(cudaMemcpyAsync(dst, src, bytes, cudaMemcpyHostToDevice, cudaStream_t(stream)));
  }
  int to_host(void* dst, const void* src, std::size_t bytes, GpuStream stream) override {
    return int(cudaMemcpyAsync(dst, src, bytes, cudaMemcpyDeviceToHost, cudaStream_t(stream)));
  }
  int fill(void* dst, int byte, std::size_t bytes, GpuStream stream) override {
    return int(cudaMemsetAsync(dst, byte, bytes, cudaStream_t(stream)));
  }
  int launch(const GpuLaunch& l, GpuStream stream) override {
    if (l.kernel != GpuKernel::search) return int(cudaErrorNotSupported);
    // Configurations the device cannot run are refused before launching.
    if (l.blocks == 0 || l.threads == 0) return int(cudaErrorInvalidConfiguration);
    const auto& a = *static_cast<const SearchKernelArgs<Coeff, Energy>*>(l.args);
    search_kernel<Coeff, Energy><<<l.blocks, l.threads, l.shared_bytes, cudaStream_t(stream)>>>(a.vars, a.ws);
    return int(cudaGetLastError());
  }
  std::string error_text(int code) override { return cudaGetErrorString(cudaError_t(code)); }
};

}  // namespace

GpuBackend& gpu_backend() {
  static CudaBackend backend;
  return backend;
}

}  // namespace zelk::quarn
