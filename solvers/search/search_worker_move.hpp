// The move worker: an iterated tabu search on one search state. Each cycle
// kicks (random flips), descends greedily, walks a fixed number of tabu-guided
// flips and descends again, restarts towards a pooled sample or the slice's
// best, and runs the same block once more; the kick grows while the slice's
// best stays put and falls back to 1 when it moves. Workers of one slice walk
// from 100 flips (the first) to about half the variable count (the last),
// geometrically between, and even-numbered workers start at all zeros,
// odd-numbered ones at all ones.
//
// The host gives the worker its search's shared objects:
//   bool take_hint(Bits&)            the waiting hint, taken at most once
//   bool pick_sa(Bits&), pick_iba(Bits&)   a sample of a pool, if any
//   void slice_bits(Bits&)           the slice best's bits
//   E slice_energy()                 the slice best's energy
//   void add_flips(uint64_t)         the worker's flips, counted at its end
#pragma once
#include <cmath>
#include <cstdint>

#include "search_random.hpp"
#include "search_values.hpp"
#include "search_worker_stats.hpp"

namespace zelk::search {

struct MoveRules {
  // The hint is walked to when the worker starts (else at a restart).
  bool hint_at_start = false;
  // The walk of a slice's only move worker: n / 2, raised to this floor.
  uint64_t single_walk_floor = 0;
};

// Flips per walk of worker `index` of `count`: 100 for the first, n / 2 for
// the last (at least 100 when several walk), the nested powers in double
// precision truncated.
inline uint64_t move_walk_length(uint32_t n, uint64_t index, uint64_t count, uint64_t single_walk_floor) {
  const uint64_t half = n / 2;
  if (count <= 1) return half >= single_walk_floor ? half : single_walk_floor;
  const double base = double(half >= 100 ? half : 100) / 100.0;
  const double step = std::pow(base, 1.0 / static_cast<double>(count - 1));
  const double length = std::pow(step, static_cast<double>(index)) * 100.0;
  const auto walk = static_cast<uint64_t>(length);
  return walk >= 100 ? walk : 100;
}

template <class State, class Host>
void run_move_worker(State& st, Host& host, uint64_t index, uint64_t count, const MoveRules& rules,
                     WorkerStats* stats = nullptr) {
  const uint32_t n = st.var_count();
  if (n == 0) return;
  WorkerClock clock_(*stats_or(stats), WorkerKind::move);
  const uint64_t flips_at_start = st.flip_count();
  const uint64_t walk = move_walk_length(n, index, count, rules.single_walk_floor);
  const uint64_t kick_mod = walk / 2 + 1;
  uint64_t kick = 1;
  auto remembered = host.slice_energy();
  // A stop during the move to all ones leaves the state unready: the worker
  // ends there (and leaves a hint for a later slice).
  if (index % 2 == 1 && !st.set_all_one()) {
    host.add_flips(st.flip_count());
    clock_.finish(0, 0);
    return;
  }
  Bits target;
  if (rules.hint_at_start && host.take_hint(target)) st.move_to(target.data());

  auto block = [&] {
    st.kick(kick);
    st.greedy();
    st.walk(walk);
    st.greedy();
  };
  while (!st.stop_test_now()) {
    block();
    if (!rules.hint_at_start && host.take_hint(target)) {
      st.move_to(target.data());
    } else {
      const uint32_t r = draw_below(st.rng(), 3);
      const bool sampled = (r == 0 && host.pick_sa(target)) || (r == 1 && host.pick_iba(target));
      if (!sampled) host.slice_bits(target);
      st.move_to(target.data());
    }
    block();
    const auto now = host.slice_energy();
    if (now != remembered) {
      kick = 1;
    } else {
      kick = (kick + 1) % kick_mod;
      if (kick == 0) kick = 1;
    }
    remembered = now;
  }
  const uint64_t flips = st.flip_count() - flips_at_start;
  host.add_flips(st.flip_count());
  clock_.finish(flips, flips);
}

}  // namespace zelk::search
