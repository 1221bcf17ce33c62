// The bulk-search kernels and the CUDA runtime backend of the plug-in.
//
// Kernel design. One block is one search thread group. Block b serves queue
// slot b mod S: thread 0 takes the slot's target records in sequence (a
// per-slot atomic ticket on `taken`, then a wait until the slot's
// `published` word reaches the ticket), copies the record and its words into
// the block's own entry (`block_attrs`, `block_bits`) and the whole block
// serves it; the block's best goes into the next entry of the result ring
// (ticket on `counter`, record and words first, the entry's sequence word
// last after a system fence), its flips into `flip_count`. A block ends when
// the host writes the stop word into the control block. Energies are exact
// throughout: every flip goes through the device copy of the model. The
// kernels' bodies (quarn_kernel_bodies.hpp, over quarn_kernel_logic*.hpp) are
// written against the execution interface and shared with the host tests,
// which run them as host threads.
//
// - search_kernel: the block moves its assignment to the target flip by flip
//   (exact deltas in the block's delta row, each thread updating the deltas
//   of its own variables), descends by the target's strategy (0 steepest,
//   1 cyclic), walks tabu moves (`round_iter` steps, or 2n; the argmin scan
//   spread over the threads) and publishes its best. The stop word is looked
//   at every few hundred flips, so a time limit holds inside one target.
// - engine_kernel, mode 2 ("allIBA"): every target goes through the
//   bifurcation dynamics: the block descends from the target, runs one
//   replica warm-started at the target's spins (x, y, spins of the block,
//   `steps` steps of size dt with coupling scale c0 and the field h),
//   descends from the rounded spins and publishes the better local minimum
//   as an IBA sample. Mode 3 ("hybrid"): each block alternates per target
//   between the dynamics and the tabu search, even blocks beginning with the
//   dynamics, so half the blocks run each engine at any time. Mode 1 is the
//   tabu search alone.
// - sa_kernel: plain annealing without delta rows (deltas from the model),
//   temperatures geometric from t0 to t1 over the first 1 - f of the sweeps
//   and t1 for the last f (the host passes f = 0.25); every thread proposes a
//   variable per step, one accepted proposal is flipped; the best seen is
//   descended and published.
// - build_iba_h_kernel: grid-stride over variables (field h) and terms of
//   degree >= 3, the squared couplings summed per block in shared memory and
//   added to S with one atomic add per block.
#include <cuda_runtime.h>

#include <mutex>
#include <unordered_map>
#include <utility>

#include "gpu_exec_cuda.cuh"
#include "quarn_gpu_backend.hpp"
#include "quarn_kernel_bodies.hpp"
#include "zelk/value_types.h"

namespace zelk::quarn {

namespace {

using Coeff = coeff_t;
using Energy = energy_t;

// Every block size a device accepts must launch: the register budget of the
// search kernels is set for the largest block.
constexpr int kMaxBlockThreads = 1024;
constexpr uint32_t kFieldThreads = 256;

template <class C, class E>
__global__ void __launch_bounds__(kMaxBlockThreads) search_kernel(DeviceVars vars, BlockWorkSpace<C, E> ws) {
  gpu_exec::CudaExec x;
  kernel::search_kernel_body(x, vars, ws);
}

template <class C, class E>
__global__ void __launch_bounds__(kMaxBlockThreads)
    engine_kernel(DeviceVars vars, BlockWorkSpace<C, E> ws, int mode, const float* h, float c0, float dt, int steps,
                  float* x, float* y, signed char* spins, uint64_t* block_bits) {
  const EngineKernelArgs<C, E> a{vars, ws, mode, h, c0, dt, steps, x, y, reinterpret_cast<int8_t*>(spins), block_bits};
  gpu_exec::CudaExec ex;
  kernel::engine_kernel_body(ex, a);
}

template <class C, class E>
__global__ void __launch_bounds__(kMaxBlockThreads)
    sa_kernel(DeviceVars vars, BlockWorkSpace<C, E> ws, double t0, double t1, float cold_fraction) {
  const SaKernelArgs<C, E> a{vars, ws, t0, t1, cold_fraction};
  gpu_exec::CudaExec x;
  kernel::sa_kernel_body(x, a);
}

// Field h of every variable and the sum S (added to *sum, which the host
// cleared); launched with 256 threads and 256 doubles of shared memory.
template <class C, class E>
__global__ void __launch_bounds__(kFieldThreads)
    build_iba_h_kernel(DeviceDeltaModel<C, E> model, float* h, double* sum) {
  extern __shared__ double partial[];
  const uint64_t index = uint64_t(blockIdx.x) * blockDim.x + threadIdx.x;
  partial[threadIdx.x] = kernel::iba_field_share(model, h, index, uint64_t(gridDim.x) * blockDim.x);
  __syncthreads();
  for (uint32_t half = blockDim.x / 2; half > 0; half /= 2) {
    if (threadIdx.x < half) partial[threadIdx.x] += partial[threadIdx.x + half];
    __syncthreads();
  }
  if (threadIdx.x == 0) atomicAdd(sum, partial[0]);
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
    const cudaError_t r = cudaMallocAsync(ptr, bytes, cudaStream_t(stream));
    int device = 0;
    if (r == cudaSuccess && cudaGetDevice(&device) == cudaSuccess) {
      std::lock_guard<std::mutex> lock(m_);
      sizes_[*ptr] = {device, bytes};
    }
    return int(r);
  }
  int release(void* ptr) override {
    {
      std::lock_guard<std::mutex> lock(m_);
      sizes_.erase(ptr);
    }
    return int(cudaFree(ptr));
  }
  std::size_t allocated_bytes(int device) override {
    std::lock_guard<std::mutex> lock(m_);
    std::size_t total = 0;
    for (const auto& [p, a] : sizes_) {
      if (a.first == device) total += a.second;
    }
    return total;
  }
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
    // Configurations the device cannot run are refused before launching.
    if (l.blocks == 0 || l.threads == 0) return int(cudaErrorInvalidConfiguration);
    const cudaStream_t st = cudaStream_t(stream);
    switch (l.kernel) {
      case GpuKernel::search: {
        const auto& a = *static_cast<const SearchKernelArgs<Coeff, Energy>*>(l.args);
        search_kernel<Coeff, Energy><<<l.blocks, l.threads, l.shared_bytes, st>>>(a.vars, a.ws);
        break;
      }
      case GpuKernel::engine: {
        const auto& a = *static_cast<const EngineKernelArgs<Coeff, Energy>*>(l.args);
        engine_kernel<Coeff, Energy>
            <<<l.blocks, l.threads, l.shared_bytes, st>>>(a.vars, a.ws, a.mode, a.h, a.c0, a.dt, a.steps, a.x, a.y,
                                                          reinterpret_cast<signed char*>(a.spins), a.block_bits);
        break;
      }
      case GpuKernel::sa: {
        const auto& a = *static_cast<const SaKernelArgs<Coeff, Energy>*>(l.args);
        sa_kernel<Coeff, Energy>
            <<<l.blocks, l.threads, l.shared_bytes, st>>>(a.vars, a.ws, a.t0, a.t1, a.cold_fraction);
        break;
      }
      case GpuKernel::build_iba_h: {
        // The reduction pairs halves of a power-of-two block of at most
        // kFieldThreads threads, one double of shared memory each.
        if ((l.threads & (l.threads - 1)) != 0 || l.threads > kFieldThreads ||
            l.shared_bytes < l.threads * sizeof(double)) {
          return int(cudaErrorInvalidConfiguration);
        }
        const auto& a = *static_cast<const IbaFieldArgs<Coeff, Energy>*>(l.args);
        build_iba_h_kernel<Coeff, Energy><<<l.blocks, l.threads, l.shared_bytes, st>>>(a.model, a.h, a.sum);
        break;
      }
      default:
        return int(cudaErrorInvalidValue);
    }
    return int(cudaGetLastError());
  }
  std::string error_text(int code) override { return cudaGetErrorString(cudaError_t(code)); }

 private:
  // This process's allocations: pointer -> (device, bytes).
  std::mutex m_;
  std::unordered_map<void*, std::pair<int, std::size_t>> sizes_;
};

}  // namespace

GpuBackend& gpu_backend() {
  static CudaBackend backend;
  return backend;
}

}  // namespace zelk::quarn
