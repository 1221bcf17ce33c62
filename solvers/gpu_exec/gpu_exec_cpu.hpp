// The execution interface on the CPU: one block is one std::thread per GPU
// thread, synchronised by a std::barrier, with its block-shared objects and
// dynamic shared area in host memory. Kernel bodies run here unchanged, so a
// missing barrier or a race on shared memory shows as a wrong result or under
// ThreadSanitizer.
#pragma once
#include <barrier>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gpu_exec.hpp"
#include "thread_group.hpp"

namespace zelk::gpu_exec {

// What the threads of one block share.
class CpuBlock {
 public:
  CpuBlock(uint32_t threads, std::size_t dynamic_bytes)
      : barrier_(std::ptrdiff_t(threads)), dynamic_(dynamic_bytes, 0) {}
  CpuBlock(const CpuBlock&) = delete;
  CpuBlock& operator=(const CpuBlock&) = delete;

  void sync() { barrier_.arrive_and_wait(); }
  unsigned char* dynamic_shared() { return dynamic_.empty() ? nullptr : dynamic_.data(); }
  // A fresh block: every shared object zero again, the dynamic area resized
  // and zero. Only while no thread of the block runs.
  void reset(std::size_t dynamic_bytes) {
    std::lock_guard<std::mutex> lock(m_);
    for (auto& o : objects_) std::memset(static_cast<void*>(o.data.get()), 0, o.bytes);
    dynamic_.assign(dynamic_bytes, 0);
  }
  uint64_t* min_slots() { return min_slots_; }

  // The block's object of one type, made zeroed by the first thread asking.
  void* object(const void* key, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(m_);
    for (auto& o : objects_) {
      if (o.key == key) return o.data.get();
    }
    const std::size_t units = (bytes + sizeof(Storage) - 1) / sizeof(Storage);
    objects_.push_back({key, std::make_unique<Storage[]>(units), units * sizeof(Storage)});
    return objects_.back().data.get();
  }

 private:
  struct alignas(16) Storage {
    unsigned char b[16];
  };
  struct Object {
    const void* key;
    std::unique_ptr<Storage[]> data;  // value-initialised: zero
    std::size_t bytes;
  };
  std::barrier<> barrier_;
  std::vector<unsigned char> dynamic_;
  uint64_t min_slots_[3] = {0, 0, 0};
  std::mutex m_;
  std::vector<Object> objects_;
};

// One GPU thread of a CPU block.
class CpuExec : public HostMemoryOps {
 public:
  CpuExec(CpuBlock& b, uint32_t thread, uint32_t threads, uint32_t block_index)
      : tid(thread), count(threads), block(block_index), b_(b) {}
  // Passed by reference only: the call count of min_u64 must stay one.
  CpuExec(const CpuExec&) = delete;
  CpuExec& operator=(const CpuExec&) = delete;
  const uint32_t tid;
  const uint32_t count;
  const uint32_t block;

  void sync() { b_.sync(); }
  // One barrier a call over three slots used in turn: call k lowers slot
  // k mod 3 and thread 0 clears slot k + 1 mod 3 for the next call (its last
  // readers, of call k - 2, are all past call k - 1's barrier).
  uint64_t min_u64(uint64_t v) {
    uint64_t* slots = b_.min_slots();
    if (calls_ == 0) {
      if (tid == 0) __atomic_store_n(&slots[0], ~uint64_t(0), __ATOMIC_RELAXED);
      sync();
    }
    uint64_t& slot = slots[calls_ % 3];
    if (tid == 0) __atomic_store_n(&slots[(calls_ + 1) % 3], ~uint64_t(0), __ATOMIC_RELAXED);
    ++calls_;
    uint64_t cur = __atomic_load_n(&slot, __ATOMIC_RELAXED);
    while (v < cur && !__atomic_compare_exchange_n(&slot, &cur, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
    sync();
    return __atomic_load_n(&slot, __ATOMIC_RELAXED);
  }
  bool stop_requested(const uint32_t* word) {
    return min_u64(tid == 0 && load_volatile_u32(word) != 0 ? 0 : 1) == 0;
  }
  void pause() { std::this_thread::yield(); }
  unsigned char* dynamic_shared() { return b_.dynamic_shared(); }
  template <class T>
  T& shared() {
    static const char key = 0;
    return *static_cast<T*>(b_.object(&key, sizeof(T)));
  }

 private:
  CpuBlock& b_;
  uint64_t calls_ = 0;
};

// Runs body(x) on `threads` threads of each of `blocks` blocks and returns
// when all have ended; the first exception of a thread is rethrown. Blocks
// run in waves of `wave` blocks at once (0: all at once, as persistent
// kernels need every block resident). A thread that throws would leave its
// block's barrier short, so bodies used here must not throw between
// barriers.
template <class Body>
void run_grid(uint32_t blocks, uint32_t threads, std::size_t dynamic_bytes, Body body, uint32_t wave = 0) {
  if (wave == 0 || wave > blocks) wave = blocks;
  for (uint32_t first = 0; first < blocks; first += wave) {
    const uint32_t last = blocks - first < wave ? blocks : first + wave;
    std::vector<std::unique_ptr<CpuBlock>> shared;
    for (uint32_t b = first; b < last; ++b) shared.push_back(std::make_unique<CpuBlock>(threads, dynamic_bytes));
    ThreadGroup group;
    for (uint32_t b = first; b < last; ++b) {
      for (uint32_t t = 0; t < threads; ++t) {
        group.start([&body, blk = shared[b - first].get(), t, threads, b] {
          CpuExec x(*blk, t, threads, b);
          body(x);
        });
      }
    }
    group.join();
  }
}

// A grid of host threads kept between launches: `wave` blocks of `threads`
// threads each, started once. run() hands every block of a launch to one of
// the wave's block slots in turn; a slot's threads meet at its barrier
// between blocks. As on a device, a block finds in its shared memory what
// the slot's block before left there (zero at the first).
class CpuGrid {
 public:
  using Body = std::function<void(CpuExec&)>;

  CpuGrid(uint32_t threads, uint32_t wave) : threads_(threads) {
    for (uint32_t w = 0; w < wave; ++w) slots_.push_back(std::make_unique<CpuBlock>(threads, 0));
    try {
      for (uint32_t w = 0; w < wave; ++w) {
        for (uint32_t t = 0; t < threads; ++t) workers_.emplace_back([this, w, t] { work(w, t); });
      }
    } catch (...) {
      shut_down();
      throw;
    }
  }
  CpuGrid(const CpuGrid&) = delete;
  CpuGrid& operator=(const CpuGrid&) = delete;
  ~CpuGrid() { shut_down(); }

  uint32_t threads() const { return threads_; }

  // Runs body(x) for every thread of `blocks` blocks; returns when all are
  // done and rethrows the first exception of a thread (a body must not throw
  // between barriers: its block's other threads would wait for it).
  void run(uint32_t blocks, std::size_t dynamic_bytes, Body body) {
    std::unique_lock<std::mutex> lock(m_);
    for (auto& s : slots_) s->reset(dynamic_bytes);
    body_ = std::move(body);
    blocks_ = blocks;
    dynamic_bytes_ = dynamic_bytes;
    busy_ = uint32_t(workers_.size());
    ++generation_;
    start_cv_.notify_all();
    done_cv_.wait(lock, [this] { return busy_ == 0; });
    body_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  void work(uint32_t w, uint32_t t) {
    uint64_t seen = 0;
    for (;;) {
      Body* body = nullptr;
      uint32_t blocks = 0;
      {
        std::unique_lock<std::mutex> lock(m_);
        start_cv_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        body = &body_;
        blocks = blocks_;
      }
      CpuBlock& slot = *slots_[w];
      for (uint32_t b = w; b < blocks; b += uint32_t(slots_.size())) {
        CpuExec x(slot, t, threads_, b);
        try {
          (*body)(x);
        } catch (...) {
          std::lock_guard<std::mutex> lock(m_);
          if (!failure_) failure_ = std::current_exception();
        }
        slot.sync();  // the block's shared memory is the next block's
      }
      std::lock_guard<std::mutex> lock(m_);
      if (--busy_ == 0) done_cv_.notify_all();
    }
  }
  void shut_down() noexcept {
    {
      std::lock_guard<std::mutex> lock(m_);
      quit_ = true;
    }
    start_cv_.notify_all();
    for (auto& t : workers_) {
      if (t.joinable()) t.join();
    }
    workers_.clear();
  }

  const uint32_t threads_;
  std::vector<std::unique_ptr<CpuBlock>> slots_;
  std::vector<std::thread> workers_;
  std::mutex m_;
  std::condition_variable start_cv_, done_cv_;
  uint64_t generation_ = 0;
  bool quit_ = false;
  Body body_;
  uint32_t blocks_ = 0;
  std::size_t dynamic_bytes_ = 0;
  uint32_t busy_ = 0;
  std::exception_ptr failure_;
};

}  // namespace zelk::gpu_exec
