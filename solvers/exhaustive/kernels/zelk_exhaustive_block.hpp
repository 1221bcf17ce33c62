// The exhaustive search kernel's arguments and body, one block of `x.count`
// threads per chunk, written against the execution interface (gpu_exec.hpp)
// so that the same code runs on the device and, in the tests, as host
// threads: every thread walks its share, the thread bests meet in
// block-shared slots, and thread 0 publishes the block best once. Variant 3
// runs variant (block mod 3).
#pragma once
#include <cstdint>

#include "zelk_exhaustive_walk.hpp"

namespace zelk::exhaustive_cuda {

// The kernel's arguments, one record per launch.
template <class C, class E>
struct KernelArgs {
  uint32_t n = 0;
  uint32_t words = 0;
  ExDeviceModel<C, E> dm;
  ExResults<E> results;
  const uint32_t* order = nullptr;
  uint32_t suffix_bits = 0;
  uint32_t first_chunk = 0;
  uint32_t variant = 0;
  uint64_t* clocks = nullptr;  // one per block, or null
};

// The block's shared slots: thread t leaves its best in slot t mod 64, the
// threads of one group of 64 at a time, each group merged into what the one
// before left.
template <class E>
struct ExBlockShared {
  ThreadBest<E> slots[kThreadsPerBlock];
  E bound;
};

template <class X, class C, class E>
ZELK_EX_HD void exhaustive_block(X& x, const KernelArgs<C, E>& a) {
  const uint64_t start = x.clock();
  const uint32_t b = x.block, tid = x.tid;
  const uint32_t variant = a.variant == 3 ? b % 3 : a.variant;
  ExBlockShared<E>& sh = x.template shared<ExBlockShared<E>>();
  // The global best as the block starts, read under the lock that other
  // blocks lower it under.
  if (tid == 0) {
    ex_lock(x, a.results.lock);
    sh.bound = *a.results.global_best;
    ex_unlock(x, a.results.lock);
  }
  x.sync();
  const E bound = sh.bound;
  E* area = variant == 1 ? reinterpret_cast<E*>(x.dynamic_shared()) : nullptr;
  const ThreadBest<E> mine =
      ex_thread_walk(a.dm, a.order, a.n, a.suffix_bits, a.first_chunk + b, tid, x.count, variant, area, bound);
  for (uint32_t group = 0; group < x.count; group += kThreadsPerBlock) {
    if (tid >= group && tid - group < kThreadsPerBlock) {
      ThreadBest<E>& slot = sh.slots[tid - group];
      if (group == 0 || (mine.found && (!slot.found || mine.energy < slot.energy))) slot = mine;
    }
    x.sync();
  }
  if (tid == 0) {
    const uint32_t used = x.count < kThreadsPerBlock ? x.count : kThreadsPerBlock;
    ex_publish(x, a.results, b, a.words, ex_merge(sh.slots, used));
    if (a.clocks) a.clocks[b] = x.clock() - start;
  }
}

}  // namespace zelk::exhaustive_cuda
