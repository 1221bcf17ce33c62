// What the workers of a search did, per worker kind: candidates looked at,
// flips made, and the time the workers of that kind ran. Kept for the
// benchmarks (the flip rate of each worker kind), not reported to callers.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "search_clock.hpp"

namespace zelk::search {

// anneal: the annealing worker of the bulk search, the descent worker of the
// heuristic solver.
enum class WorkerKind : unsigned { iba = 0, move = 1, anneal = 2, metropolis = 3 };
inline constexpr unsigned kWorkerKinds = 4;

struct WorkerTotals {
  uint64_t workers = 0, proposals = 0, flips = 0, nanoseconds = 0;
  // Flips per second of one worker of this kind.
  double flip_rate() const { return nanoseconds ? double(flips) * 1e9 / double(nanoseconds) : 0.0; }
  double proposal_rate() const { return nanoseconds ? double(proposals) * 1e9 / double(nanoseconds) : 0.0; }
};

class WorkerStats {
 public:
  void add(WorkerKind kind, uint64_t proposals, uint64_t flips, int64_t nanoseconds) {
    Cell& c = cells_[unsigned(kind)];
    c.workers.fetch_add(1, std::memory_order_relaxed);
    c.proposals.fetch_add(proposals, std::memory_order_relaxed);
    c.flips.fetch_add(flips, std::memory_order_relaxed);
    c.nanoseconds.fetch_add(uint64_t(nanoseconds > 0 ? nanoseconds : 0), std::memory_order_relaxed);
  }
  void clear() {
    for (Cell& c : cells_) c.workers = c.proposals = c.flips = c.nanoseconds = 0;
  }
  WorkerTotals totals(WorkerKind kind) const {
    const Cell& c = cells_[unsigned(kind)];
    return {c.workers.load(), c.proposals.load(), c.flips.load(), c.nanoseconds.load()};
  }

 private:
  struct Cell {
    std::atomic<uint64_t> workers{0}, proposals{0}, flips{0}, nanoseconds{0};
  };
  std::array<Cell, kWorkerKinds> cells_;
};

// The given statistics, or a shared sink when there are none.
inline WorkerStats* stats_or(WorkerStats* stats) {
  static WorkerStats sink;
  return stats ? stats : &sink;
}

// Times one worker and adds its counts when it ends.
class WorkerClock {
 public:
  WorkerClock(WorkerStats& stats, WorkerKind kind) : stats_(stats), kind_(kind), start_(search_time().nanoseconds) {}
  void finish(uint64_t proposals, uint64_t flips) {
    stats_.add(kind_, proposals, flips, search_time().nanoseconds - start_);
  }

 private:
  WorkerStats& stats_;
  WorkerKind kind_;
  int64_t start_;
};

}  // namespace zelk::search
