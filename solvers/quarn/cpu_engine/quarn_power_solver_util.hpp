// Small building blocks of the CPU bulk-search engine, under the names the
// engine and the GPU host use: they are the shared search layer's generator,
// clock, energy texts and snapshot cell, plus a thread-join guard.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "search_clock.hpp"
#include "search_random.hpp"
#include "search_snapshot.hpp"
#include "search_values.hpp"

namespace zelk::quarn {

using search::bits_hash;
using search::energy_text;
using search::saturated_int64;
using search::SnapshotCell;
using search::Taus88;
using search::thread_rng_below;
using search::thread_rng_below64;
using search::TimePoint;
using search::to_double;

inline Taus88& thread_rng() { return search::thread_taus88(); }
inline uint32_t taus88_next() { return thread_rng().step(); }
inline uint64_t taus88_next64() { return thread_rng().next64(); }
inline uint32_t rng_below(Taus88& g, uint32_t bound) { return search::below(g, bound); }

inline TimePoint time() { return search::search_time(); }
inline double seconds_now() { return search::search_seconds(); }

// Joins threads on scope exit after raising the stop flags.
struct ThreadJoinGuard {
  std::vector<std::thread>* threads = nullptr;
  std::thread* thread = nullptr;
  std::atomic<bool>* stop_a = nullptr;
  std::atomic<bool>* stop_b = nullptr;
  ~ThreadJoinGuard() {
    if (stop_b) stop_b->store(true);
    if (stop_a) stop_a->store(true);
    if (threads) {
      for (auto& t : *threads) {
        if (t.joinable()) t.join();
      }
    }
    if (thread && thread->joinable()) thread->join();
  }
};

}  // namespace zelk::quarn
