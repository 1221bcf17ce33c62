#include "memory_trim.hpp"

#include <malloc.h>

#include <cstdlib>

#include "worker_pool.hpp"

namespace zelk {

namespace {

// glibc's default trim threshold. glibc raises its threshold to twice the
// largest mapped block freed so far (term arrays of a few million terms are
// such blocks), after which no arena of a pool worker is ever shrunk again.
constexpr int kTrimThresholdBytes = 128 << 10;

// A block below the mapping threshold and at least the size from which a free
// consolidates its arena: freeing it makes the allocator shrink the free top
// of the calling thread's arena, which malloc_trim leaves alone in the arenas
// of threads other than the main one.
void trim_own_arena(void*) noexcept {
  // volatile: a block that is only freed again would be optimised away.
  void* volatile p = std::malloc(std::size_t(96) << 10);
  std::free(p);
}

}  // namespace

void trim_after_release(uint64_t terms) noexcept {
  if (terms < kTrimTermThreshold) return;
  malloc_trim(0);
  // The pool's workers allocate in arenas of their own: the literal tails of
  // large copies and products are built there. Inside a loop body the pool
  // is busy, and a process that never ran a parallel loop has no workers.
  if (detail::in_loop_body() || !WorkerPool::running()) return;
  mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
  WorkerPool::instance().run_on_all(trim_own_arena, nullptr);
}

}  // namespace zelk
