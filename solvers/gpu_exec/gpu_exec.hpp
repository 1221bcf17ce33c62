// The execution interface the GPU kernel bodies are written against, and its
// one-thread host form.
//
// A kernel body is a function template over an execution object `x` that
// gives it everything it needs of the machine:
//   x.tid, x.count, x.block         thread index, block size, block index
//   x.sync()                        block barrier (orders the block's memory)
//   x.min_u64(v)                    block-wide minimum, every thread gets it
//   x.stop_requested(word)          a uniform test of a host-written stop
//                                   word (thread 0 reads, the block agrees)
//   x.shared<T>()                   one T per block and type, uninitialised
//                                   as on a device
//   x.dynamic_shared()              the launch's dynamic shared area
//   x.fetch_add_u64 / cas_u32 / exchange_u32     device-wide atomics
//   x.fence_device() / fence_system()            memory fences
//   x.load_volatile_u32 / load_acquire_u64 / store_release_u64
//                                   the loads and stores of the host-device
//                                   ring protocol (the host writes the
//                                   records, then a sequence word)
//   x.pause()                       a short back-off while polling
//   x.clock()                       a cycle counter (0 where there is none)
// Implementations: CUDA (gpu_exec_cuda.cuh), a block of std::threads with a
// std::barrier (gpu_exec_cpu.hpp), and SerialExec below, a block of one
// thread for host-side unit tests of single-block logic.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__CUDACC__)
#define ZELK_EXEC_HD __host__ __device__
#else
#define ZELK_EXEC_HD
#endif

namespace zelk::gpu_exec {

// The host's atomics and fences, shared by the host implementations.
struct HostMemoryOps {
  static uint64_t fetch_add_u64(uint64_t* p, uint64_t v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
  static uint32_t cas_u32(uint32_t* p, uint32_t expected, uint32_t desired) {
    __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    return expected;
  }
  static uint32_t exchange_u32(uint32_t* p, uint32_t v) { return __atomic_exchange_n(p, v, __ATOMIC_ACQ_REL); }
  // Every word the host side of a protocol shares is an atomic here (release
  // stores, acquire loads, acquire-release exchanges), which already order
  // the plain accesses around them; a fence would add nothing (and the
  // thread sanitizer does not model fences).
  static void fence_device() {}
  static void fence_system() {}
  static uint32_t load_volatile_u32(const uint32_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
  static uint64_t load_acquire_u64(const uint64_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
  static void store_release_u64(uint64_t* p, uint64_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
  static uint64_t clock() { return 0; }
};

// A block of one thread: barriers are no-ops and reductions return their
// argument. Block-shared objects live in the object itself.
class SerialExec : public HostMemoryOps {
 public:
  static constexpr uint32_t tid = 0;
  static constexpr uint32_t count = 1;
  uint32_t block = 0;

  explicit SerialExec(uint32_t block_index = 0, unsigned char* dynamic = nullptr)
      : block(block_index), dynamic_(dynamic) {}
  SerialExec(const SerialExec&) = delete;
  SerialExec& operator=(const SerialExec&) = delete;
  ~SerialExec() {
    for (Slot* s = slots_; s;) {
      Slot* next = s->next;
      ::operator delete(s->data, std::align_val_t(alignof(std::max_align_t) * 2));
      delete s;
      s = next;
    }
  }

  void sync() {}
  uint64_t min_u64(uint64_t v) { return v; }
  bool stop_requested(const uint32_t* word) { return load_volatile_u32(word) != 0; }
  void pause() {}
  unsigned char* dynamic_shared() { return dynamic_; }
  template <class T>
  T& shared() {
    static const char key = 0;
    for (Slot* s = slots_; s; s = s->next) {
      if (s->key == &key) return *static_cast<T*>(s->data);
    }
    void* p = ::operator new(sizeof(T), std::align_val_t(alignof(std::max_align_t) * 2));
    __builtin_memset(p, 0, sizeof(T));
    slots_ = new Slot{&key, p, slots_};
    return *static_cast<T*>(p);
  }

 private:
  struct Slot {
    const void* key;
    void* data;
    Slot* next;
  };
  unsigned char* dynamic_;
  Slot* slots_ = nullptr;
};

}  // namespace zelk::gpu_exec
