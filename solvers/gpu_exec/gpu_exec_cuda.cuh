// The execution interface on a CUDA device (see gpu_exec.hpp). Compiled by
// the CUDA compiler only. The members are host-device so that kernel bodies,
// which are host-device templates, may call them; their host halves are
// never run.
#pragma once
#include <cuda/atomic>

#include <cstdint>

#include "gpu_exec.hpp"

#if defined(__CUDA_ARCH__)
#define ZELK_ON_DEVICE(...) __VA_ARGS__
#else
#define ZELK_ON_DEVICE(...)
#endif

namespace zelk::gpu_exec {

struct CudaExec {
  uint32_t tid = 0;
  uint32_t count = 1;
  uint32_t block = 0;
  uint32_t calls = 0;  // min_u64 calls so far, alike in every thread

  __device__ CudaExec() : tid(threadIdx.x), count(blockDim.x), block(blockIdx.x) {}
  // Passed by reference only: the call count of min_u64 must stay one.
  CudaExec(const CudaExec&) = delete;
  CudaExec& operator=(const CudaExec&) = delete;

  ZELK_EXEC_HD void sync() { ZELK_ON_DEVICE(__syncthreads();) }
  // One barrier a call over three slots used in turn: call k lowers slot
  // k mod 3 and thread 0 clears slot k + 1 mod 3 for the next call (its last
  // readers, of call k - 2, are all past call k - 1's barrier).
  ZELK_EXEC_HD uint64_t min_u64(uint64_t v) {
#if defined(__CUDA_ARCH__)
    __shared__ unsigned long long slots[3];
    if (calls == 0) {
      if (tid == 0) slots[0] = ~0ull;
      __syncthreads();
    }
    unsigned long long* slot = &slots[calls % 3];
    if (tid == 0) slots[(calls + 1) % 3] = ~0ull;
    ++calls;
    atomicMin(slot, static_cast<unsigned long long>(v));
    __syncthreads();
    return *reinterpret_cast<volatile unsigned long long*>(slot);
#else
    return v;
#endif
  }
  ZELK_EXEC_HD bool stop_requested(const uint32_t* word) {
    return min_u64(tid == 0 && load_volatile_u32(word) != 0 ? 0 : 1) == 0;
  }
  ZELK_EXEC_HD unsigned char* dynamic_shared() {
#if defined(__CUDA_ARCH__)
    extern __shared__ __align__(16) unsigned char dynamic_area[];
    return dynamic_area;
#else
    return nullptr;
#endif
  }
  template <class T>
  ZELK_EXEC_HD T& shared() {
#if defined(__CUDA_ARCH__)
    __shared__ __align__(16) unsigned char storage[sizeof(T)];
    return *reinterpret_cast<T*>(storage);
#else
    return *static_cast<T*>(nullptr);
#endif
  }

  ZELK_EXEC_HD static uint64_t fetch_add_u64(uint64_t* p, uint64_t v) {
#if defined(__CUDA_ARCH__)
    return atomicAdd(reinterpret_cast<unsigned long long*>(p), static_cast<unsigned long long>(v));
#else
    return HostMemoryOps::fetch_add_u64(p, v);
#endif
  }
  ZELK_EXEC_HD static uint32_t cas_u32(uint32_t* p, uint32_t expected, uint32_t desired) {
#if defined(__CUDA_ARCH__)
    return atomicCAS(p, expected, desired);
#else
    return HostMemoryOps::cas_u32(p, expected, desired);
#endif
  }
  ZELK_EXEC_HD static uint32_t exchange_u32(uint32_t* p, uint32_t v) {
#if defined(__CUDA_ARCH__)
    return atomicExch(p, v);
#else
    return HostMemoryOps::exchange_u32(p, v);
#endif
  }
  ZELK_EXEC_HD static void fence_device() { ZELK_ON_DEVICE(__threadfence();) }
  ZELK_EXEC_HD static void fence_system() { ZELK_ON_DEVICE(__threadfence_system();) }
  ZELK_EXEC_HD static uint32_t load_volatile_u32(const uint32_t* p) {
    return *reinterpret_cast<const volatile uint32_t*>(p);
  }
  // An acquire at system scope: the records the host wrote before the
  // sequence word are read after it, never from a stale cache line.
  ZELK_EXEC_HD static uint64_t load_acquire_u64(const uint64_t* p) {
#if defined(__CUDA_ARCH__)
    cuda::atomic_ref<uint64_t, cuda::thread_scope_system> ref(*const_cast<uint64_t*>(p));
    return ref.load(cuda::memory_order_acquire);
#else
    return HostMemoryOps::load_acquire_u64(p);
#endif
  }
  ZELK_EXEC_HD static void store_release_u64(uint64_t* p, uint64_t v) {
#if defined(__CUDA_ARCH__)
    cuda::atomic_ref<uint64_t, cuda::thread_scope_system> ref(*p);
    ref.store(v, cuda::memory_order_release);
#else
    HostMemoryOps::store_release_u64(p, v);
#endif
  }
  ZELK_EXEC_HD static void pause() { ZELK_ON_DEVICE(__nanosleep(1000);) }
  ZELK_EXEC_HD static uint64_t clock() {
#if defined(__CUDA_ARCH__)
    return uint64_t(clock64());
#else
    return 0;
#endif
  }
};

}  // namespace zelk::gpu_exec

#undef ZELK_ON_DEVICE
