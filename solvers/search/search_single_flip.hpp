// What the two single-flip walkers (the annealing or descent worker and the
// Metropolis worker) have in common: a plain assignment with exact deltas
// kept by each flip (no selection structures), the order in which they
// look at candidates, and the slice clock they read at every stop test.
//
// Hosts of these walkers give them:
//   bool stop(double now)            the search's stop test at time now
//   E slice_energy()                 the slice best's energy
//   E publish(e, bits, flips)        offers a state that beats the known
//                                    slice best; returns the new known value
//   void final_offer(e, bits)        the offers at the walker's end
//   void insert_sa(bits)             into the annealing sample pool
//   double slice_deadline()
#pragma once
#include <algorithm>
#include <cstdint>

#include "delta_state.hpp"
#include "search_clock.hpp"
#include "search_random.hpp"

namespace zelk::search {

inline constexpr uint32_t kNone = 0xFFFFFFFFu;

// Candidates: workers with an odd index draw them at random, even ones sweep
// from their own offset (index x n / threads), wrapping around.
class CandidateOrder {
 public:
  CandidateOrder(uint32_t n, uint64_t index, uint64_t threads)
      : n_(n), random_(index % 2 == 1), pos_(index * n / (threads ? threads : 1)), rng_(fresh_taus88()) {
    if (n_ != 0) pos_ %= n_;
  }
  uint32_t next() {
    if (random_) return draw_below(rng_, n_);
    const auto v = static_cast<uint32_t>(pos_);
    if (++pos_ == n_) pos_ = 0;
    return v;
  }
  Taus88& rng() { return rng_; }

 private:
  uint32_t n_;
  bool random_;
  uint64_t pos_;
  Taus88 rng_;
};

// The slice as a walker sees it: its start, its length and the least time
// between two reports or two snapshots (one second per 5e7 solution words).
struct WalkClock {
  double t0, length, min_interval;
  WalkClock(double deadline, uint32_t words)
      : t0(search_seconds()), length(std::max(deadline - t0, 1e-9)), min_interval(double(words) / 5e7) {}
  // Elapsed fraction of the slice.
  double fraction(double now) const { return (now - t0) / length; }
};

}  // namespace zelk::search
