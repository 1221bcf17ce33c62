// The exhaustive search kernel and the backend over the CUDA runtime, for the
// build's coefficient and energy types. The kernel's body is the shared
// host/device code of zelk_exhaustive_block.hpp over the CUDA execution
// interface.
#include <cuda_runtime.h>

#include <cstdint>

#include "gpu_exec_cuda.cuh"
#include "zelk/value_types.h"
#include "zelk_exhaustive_backend.hpp"
#include "zelk_exhaustive_block.hpp"

namespace zelk::exhaustive_cuda {

namespace {

using Coeff = coeff_t;
using Energy = energy_t;

// One block of 64 threads per chunk (see zelk_exhaustive_block.hpp).
template <class C, class E>
__global__ void __launch_bounds__(kThreadsPerBlock) exhaustive_search_kernel(KernelArgs<C, E> a) {
  gpu_exec::CudaExec x;
  exhaustive_block(x, a);
}

template <class C, class E>
class CudaBackend final : public Backend<C, E> {
 public:
  int device_count(int* count) override { return int(cudaGetDeviceCount(count)); }
  int device_info(int device, DeviceInfo* info) override {
    cudaDeviceProp p{};
    const cudaError_t r = cudaGetDeviceProperties(&p, device);
    if (r != cudaSuccess) return int(r);
    info->name = p.name;
    info->multiprocessors = p.multiProcessorCount;
    info->max_shared_per_block = p.sharedMemPerBlockOptin;
    return 0;
  }
  int set_device(int device) override { return int(cudaSetDevice(device)); }
  uint32_t block_threads() override { return kThreadsPerBlock; }
  int occupancy(int* blocks, std::size_t shared_bytes) override {
    return int(cudaOccupancyMaxActiveBlocksPerMultiprocessor(blocks, exhaustive_search_kernel<C, E>,
                                                             int(kThreadsPerBlock), shared_bytes));
  }
  int static_shared(std::size_t* bytes) override {
    cudaFuncAttributes attr{};
    const cudaError_t r = cudaFuncGetAttributes(&attr, exhaustive_search_kernel<C, E>);
    *bytes = attr.sharedSizeBytes;
    return int(r);
  }
  int allow_shared(std::size_t bytes) override {
    return int(cudaFuncSetAttribute(exhaustive_search_kernel<C, E>, cudaFuncAttributeMaxDynamicSharedMemorySize,
                                    int(bytes)));
  }
  int stream_create(Stream* stream) override {
    cudaStream_t s = nullptr;
    const cudaError_t r = cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking);
    *stream = s;
    return int(r);
  }
  int stream_destroy(Stream stream) override { return int(cudaStreamDestroy(cudaStream_t(stream))); }
  int stream_sync(Stream stream) override { return int(cudaStreamSynchronize(cudaStream_t(stream))); }
  int alloc(void** ptr, std::size_t bytes, Stream) override { return int(cudaMalloc(ptr, bytes)); }
  int release(void* ptr) override { return int(cudaFree(ptr)); }
  int to_device(void* dst, const void* src, std::size_t bytes, Stream stream) override {
    return int(cudaMemcpyAsync(dst, src, bytes, cudaMemcpyHostToDevice, cudaStream_t(stream)));
  }
  int to_host(void* dst, const void* src, std::size_t bytes, Stream stream) override {
    return int(cudaMemcpyAsync(dst, src, bytes, cudaMemcpyDeviceToHost, cudaStream_t(stream)));
  }
  int fill_zero(void* dst, std::size_t bytes, Stream stream) override {
    return int(cudaMemsetAsync(dst, 0, bytes, cudaStream_t(stream)));
  }
  int launch(const KernelArgs<C, E>& args, uint32_t blocks, uint32_t threads, std::size_t shared_bytes,
             Stream stream) override {
    if (blocks == 0) return 0;
    exhaustive_search_kernel<C, E><<<blocks, threads, shared_bytes, cudaStream_t(stream)>>>(args);
    return int(cudaGetLastError());
  }
  std::string error_text(int code) override { return cudaGetErrorString(cudaError_t(code)); }
};

}  // namespace

template <>
Backend<Coeff, Energy>& cuda_backend<Coeff, Energy>() {
  static CudaBackend<Coeff, Energy> backend;
  return backend;
}

}  // namespace zelk::exhaustive_cuda
