// The loop of operations that start threads of their own instead of using the
// worker pool (the pair stage of a product, the rows of a square, the chunks of
// substitution). The calling thread starts the threads and joins them; they
// claim chunks of the index range from an atomic counter.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "worker_pool.hpp"

namespace zelk::detail {

// Threads of the product and square stages: the configured count capped at 8,
// or 1 (the calling thread alone) when the stage is small.
inline uint32_t own_threads_capped(uint32_t configured, bool large) noexcept {
  if (!large || configured < 2) return 1;
  return std::min<uint32_t>(configured, 8);
}

// How [0, n) is cut for `threads` threads: min(4 * threads, n) chunks of
// ceil(n / chunks) indices, the last ones shorter.
struct OwnThreadChunks {
  uint64_t chunks;
  uint64_t chunk_size;
};
inline OwnThreadChunks own_thread_chunks(uint64_t n, uint32_t threads) noexcept {
  if (n == 0) return {0, 0};
  const uint64_t chunks = std::min<uint64_t>(uint64_t{4} * std::max<uint32_t>(threads, 1), n);
  return {chunks, n / chunks + (n % chunks != 0 ? 1 : 0)};
}

// Calls rows(k, begin, end) on disjoint ranges covering [0, n), k being the
// number of the thread that runs the range (0 when serial). With threads < 2
// the whole range runs on the calling thread as rows(0, 0, n). Otherwise
// `threads` new threads claim chunks until none is left. The first exception
// thrown by rows stops further claiming and is rethrown on the calling thread
// once every started thread has been joined. A thread that cannot be started
// is left out and the calling thread claims chunks in its place, so the work
// is done even when no thread could be started. Threads started from inside a
// parallel loop's body run any loop of their own serially, like the body.
template <class Rows>
void run_on_own_threads(uint64_t n, uint32_t threads, Rows&& rows) {
  if (n == 0) return;
  if (threads < 2) {
    rows(uint32_t{0}, uint64_t{0}, n);
    return;
  }
  const OwnThreadChunks plan = own_thread_chunks(n, threads);
  std::atomic<uint64_t> next{0};
  std::exception_ptr error;
  std::mutex error_mutex;
  auto claim = [&](uint32_t k) noexcept {
    try {
      for (;;) {
        const uint64_t c = next.fetch_add(1, std::memory_order_relaxed);
        if (c >= plan.chunks) return;
        const uint64_t begin = c * plan.chunk_size;
        if (begin >= n) continue;
        const uint64_t end = n - begin > plan.chunk_size ? begin + plan.chunk_size : n;
        rows(k, begin, end);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(error_mutex);
      if (!error) error = std::current_exception();
      next.store(plan.chunks, std::memory_order_relaxed);
    }
  };
  // Threads started from a loop body count as part of that body.
  const bool nested = in_loop_body();
  // Outside any parallel loop, the pool's resident workers and the caller
  // serve as the threads when there are enough of them, so that operations
  // repeated in a caller's loop do not start and join threads each time.
  // Each participant takes whole thread numbers, one at a time, and claims
  // chunks under that number; the result is the same as with new threads.
  if (!nested && threads <= WorkerPool::instance().worker_count() + 1) {
    using Claim = decltype(claim);
    const LoopPlan plan{true, threads, threads - 1, 0, threads, 1};
    run_plan(
        threads, plan,
        [](void* c, uint64_t begin, uint64_t end) {
          for (uint64_t k = begin; k < end; ++k) (*static_cast<Claim*>(c))(static_cast<uint32_t>(k));
        },
        &claim);
    if (error) std::rethrow_exception(error);
    return;
  }
  auto thread_main = [&claim, nested](uint32_t k) noexcept {
    if (nested) mark_in_loop_body();
    claim(k);
  };
  std::vector<std::thread> started;
  uint32_t missing = 0;
  try {
    started.reserve(threads);
  } catch (...) {
    missing = threads;
  }
  for (uint32_t k = 0; k < threads && missing == 0; ++k) {
    try {
      started.emplace_back(thread_main, k);
    } catch (...) {
      missing = threads - k;
    }
  }
  // Stand in for the threads that could not be started, under the number of
  // the first of them.
  if (missing != 0) claim(threads - missing);
  for (std::thread& t : started) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace zelk::detail
