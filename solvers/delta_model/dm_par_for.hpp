// The plug-ins' own parallel loops. They start fresh threads per call (the
// plug-ins have no pool of their own and must not use the core's), cut the
// range into min(4T, count) chunks claimed through an atomic counter, and run
// serially below 1000 items or with fewer than 2 threads. An exception thrown
// by any chunk stops the remaining chunks and is rethrown on the caller.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zelk::delta_model_detail {

// Test hook: a non-zero value replaces the thread count of the process.
inline std::atomic<unsigned> dm_thread_override{0};

// Upper bound in bytes of the per-chunk counter matrix of one counting sort of
// the model build. Fewer chunks are used when the matrix would be larger; the
// result is the same.
inline std::atomic<std::size_t> counter_matrix_budget{std::size_t(64) << 20};

// ZELK_NUM_THREADS when it holds an integer >= 1 (leading blanks and a sign
// allowed, the leading number read as a signed 32-bit value), else the
// hardware concurrency, else 1. Read once per process.
inline unsigned dm_num_threads_from_env() {
  if (const char* text = std::getenv("ZELK_NUM_THREADS")) {
    const auto value = static_cast<int32_t>(std::strtol(text, nullptr, 10));
    if (value >= 1) return static_cast<unsigned>(value);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : hw;
}

inline unsigned dm_num_threads() {
  static const unsigned from_env = dm_num_threads_from_env();
  const unsigned forced = dm_thread_override.load(std::memory_order_relaxed);
  return forced != 0 ? forced : from_env;
}

// Runs task(k) for k = 0 .. tasks-1 on `threads` new threads that claim task
// numbers from an atomic counter; the caller only joins them. The first
// exception ends the claiming and is rethrown here after all threads joined.
template <class Task>
void dm_run_tasks(uint64_t tasks, unsigned threads, Task&& task) {
  std::atomic<uint64_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex error_mutex;
  auto run = [&] {
    try {
      for (;;) {
        if (failed.load(std::memory_order_relaxed)) return;
        const uint64_t k = next.fetch_add(1, std::memory_order_relaxed);
        if (k >= tasks) return;
        task(k);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(error_mutex);
      if (!error) error = std::current_exception();
      failed.store(true, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads);
  try {
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(run);
  } catch (...) {
    // Thread creation failed: the started threads drain the remaining tasks.
    for (auto& t : pool) t.join();
    throw;
  }
  for (auto& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

// body(i) for i in [0, count).
template <class Body>
void dm_par_for(uint64_t count, Body&& body) {
  const unsigned threads = dm_num_threads();
  if (threads < 2 || count < 1000) {
    for (uint64_t i = 0; i < count; ++i) body(i);
    return;
  }
  const uint64_t chunks = std::min<uint64_t>(uint64_t(4) * threads, count);
  const uint64_t size = (count + chunks - 1) / chunks;
  dm_run_tasks(chunks, threads, [&](uint64_t k) {
    const uint64_t end = std::min(k * size + size, count);
    for (uint64_t i = k * size; i < end; ++i) body(i);
  });
}

// body(chunk, begin, end) once per non-empty chunk of a fixed chunking of
// [0, count) into `chunks` pieces; serial unless count > 999 and T > 1.
template <class Body>
void dm_par_for_fixed_chunks(uint64_t count, uint64_t chunks, Body&& body) {
  if (chunks == 0) chunks = 1;
  const uint64_t size = count == 0 ? 0 : (count + chunks - 1) / chunks;
  auto one = [&](uint64_t k) {
    const uint64_t begin = k * size;
    const uint64_t end = std::min(begin + size, count);
    if (begin < end) body(k, begin, end);
  };
  const unsigned threads = dm_num_threads();
  if (count > 999 && threads > 1) {
    dm_run_tasks(chunks, threads, one);
  } else {
    for (uint64_t k = 0; k < chunks; ++k) one(k);
  }
}

// The chunk count of dm_par_for_chunks: min(4T, count), at least 1.
inline uint64_t dm_chunk_count(uint64_t count) {
  const uint64_t chunks = std::min<uint64_t>(uint64_t(4) * dm_num_threads(), count);
  return chunks == 0 ? 1 : chunks;
}

// body(chunk, begin, end) over min(4T, count) chunks; the chunking is the same
// whether the chunks run serially or in parallel.
template <class Body>
void dm_par_for_chunks(uint64_t count, Body&& body) {
  dm_par_for_fixed_chunks(count, dm_chunk_count(count), body);
}

}  // namespace zelk::delta_model_detail
