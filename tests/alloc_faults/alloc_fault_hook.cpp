#include "alloc_fault_hook.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "worker_pool.hpp"

namespace {

// Allocations left before the next one fails; negative: never fail.
std::atomic<long> g_allocations_left{-1};

void* counted_allocation(std::size_t bytes) {
  if (g_allocations_left.load(std::memory_order_relaxed) >= 0 &&
      g_allocations_left.fetch_sub(1, std::memory_order_relaxed) == 0) {
    throw std::bad_alloc();
  }
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t bytes) { return counted_allocation(bytes); }
void* operator new[](std::size_t bytes) { return counted_allocation(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace zelk::test {

bool run_with_failing_allocation(long k, const std::function<void()>& op) {
  bool thrown = false;
  g_allocations_left.store(k);
  try {
    op();
  } catch (const std::bad_alloc&) {
    thrown = true;
  }
  g_allocations_left.store(-1);
  return thrown;
}

void expect_failures_reach_the_caller(const std::function<void()>& op, const std::vector<long>& fail_after) {
  // The pool's workers are started before any failure is armed: the pool
  // leaves out a worker whose start fails, which would hide that failure.
  WorkerPool::instance();
  for (long k : fail_after) {
    SCOPED_TRACE("failing allocation " + std::to_string(k));
    // The k-th allocation can land on the start of an operation's own
    // thread, which the operation absorbs by running that thread's chunks on
    // the caller. Thread starts interleave differently from run to run, so a
    // run that absorbed the failure is tried again; a failure that is really
    // lost is lost on every try.
    bool thrown = false;
    for (int attempt = 0; attempt < 5 && !thrown; ++attempt) thrown = run_with_failing_allocation(k, op);
    EXPECT_TRUE(thrown);
  }
}

}  // namespace zelk::test
