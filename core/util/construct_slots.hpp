// Exception-safe construction of a block of raw slots through the parallel
// loop, shared by expression term arrays and array element blocks.
#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>

#include "worker_pool.hpp"

namespace zelk::detail {

// Constructs slots [0, n) of raw storage as T(make(i)) through the parallel
// loop (size selects serial or parallel work). If any construction throws, the
// remaining slots are built as T() instead, every slot is destroyed again and
// the first exception is rethrown, so no slot is left half-built or destroyed
// unconstructed. T() must not throw.
template <class T, class Make>
void construct_slots(T* slots, uint64_t n, uint64_t size, Make&& make) {
  std::atomic<bool> failed{false};
  std::exception_ptr first;
  std::mutex first_mutex;
  par_for_impl(n, size, [&](uint64_t i) {
    if (!failed.load(std::memory_order_relaxed)) {
      try {
        ::new (static_cast<void*>(slots + i)) T(make(i));
        return;
      } catch (...) {
        std::lock_guard<std::mutex> lock(first_mutex);
        if (!first) first = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
    ::new (static_cast<void*>(slots + i)) T();
  });
  if (first) {
    for (uint64_t i = 0; i < n; ++i) slots[i].~T();
    std::rethrow_exception(first);
  }
}

}  // namespace zelk::detail
