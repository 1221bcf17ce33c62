// Plain simulated annealing of the GPU search, per block, for the device and
// the host tests. The plain-SA work space has no delta rows: every proposal
// computes its flip delta from the device copy of the model, so energies stay
// exact without them.
//
// A target is served in sweeps (`round_iter` of them, kSaSweeps when 0) of n
// steps each. The temperature falls geometrically from t0 to t1 over the
// first (1 - cold_fraction) of the sweeps and stays at t1 for the rest (the
// host passes 0.25: a quarter of the sweeps at the cold end). In one step
// every thread of the block proposes one random variable and accepts it by
// the Metropolis rule; the block flips one accepted proposal, picked at
// random among them (a block-wide minimum of random keys), so with one thread
// it is ordinary annealing. The best assignment seen is then descended to a
// local minimum (cyclic first improvement) and published. The sweeps, the
// move to the target and the final descent look at the host's stop word
// every kStopPollSteps steps; a stop publishes the best seen so far (its
// energy is exact, it may not be a local minimum).
#pragma once
#include <cmath>
#include <cstdint>

#include "quarn_kernel_logic.hpp"

namespace zelk::quarn::kernel {

inline constexpr uint32_t kSaSweeps = 64;

template <class C, class E>
struct SaState {
  uint64_t* bits = nullptr;
  uint64_t* best = nullptr;
  uint32_t words = 0;
  E energy{};
  E best_energy{};
  uint64_t flips = 0;
};

// Block b's rows of the work space (cleared at creation: the all-zero
// assignment).
template <class C, class E>
ZELK_HD SaState<C, E> sa_state(const BlockWorkSpace<C, E>& ws, uint32_t block) {
  const uint32_t W = (ws.model.var_count + 63) / 64;
  SaState<C, E> s;
  s.bits = ws.bits_a + std::size_t(block) * W;
  s.best = ws.bits_b + std::size_t(block) * W;
  s.words = W;
  s.energy = s.best_energy = ws.model.energy_all_zero;
  return s;
}

template <class C, class E>
ZELK_HD void sa_flip(const DeviceDeltaModel<C, E>& m, SaState<C, E>& s, uint32_t v) {
  s.energy = wrap_add(s.energy, flip_delta(m, s.bits, v));
  toggle(s.bits, v);
  ++s.flips;
}

// Moves to `target`, one exact flip per differing bit (thread 0 alone);
// false when the stop word ended the move.
template <class X, class C, class E>
ZELK_HD bool sa_move_to(X& x, const DeviceDeltaModel<C, E>& m, SaState<C, E>& s, const uint64_t* target,
                        const uint32_t* stop = nullptr) {
  uint64_t step = 0;
  return for_each_difference(s.bits, target, s.words, m.var_count, [&](uint32_t v) {
    sa_flip(m, s, v);
    return poll_stop_alone(x, stop, step++);
  });
}

// Cyclic first-improvement descent to a local minimum (thread 0 alone); the
// block's best is then updated. False when the stop word ended it first.
template <class X, class C, class E>
ZELK_HD bool sa_descend(X& x, const DeviceDeltaModel<C, E>& m, SaState<C, E>& s, const uint32_t* stop = nullptr) {
  const uint32_t n = m.var_count;
  uint32_t v = 0, quiet = 0;
  bool stopped = false;
  for (uint64_t step = 0; quiet < n; ++step) {
    if (flip_delta(m, s.bits, v) < E(0)) {
      sa_flip(m, s, v);
      quiet = 0;
    } else {
      ++quiet;
    }
    v = v + 1 == n ? 0 : v + 1;
    if ((stopped = poll_stop_alone(x, stop, step))) break;
  }
  keep_if_best(s);
  return !stopped;
}

// Temperature of sweep k of `total`: t0 at sweep 0, geometric down to t1 at
// the last sweep of the warm part, t1 for the cold_fraction at the end.
ZELK_HD inline double sa_temperature(uint32_t k, uint32_t total, double t0, double t1, float cold_fraction) {
  const float cold = cold_fraction < 0.0f ? 0.0f : (cold_fraction > 1.0f ? 1.0f : cold_fraction);
  const uint32_t warm = uint32_t(double(total) * (1.0 - double(cold)));
  if (k >= warm) return t1;
  if (warm == 1 || !(t0 > 0.0) || !(t1 > 0.0)) return k == 0 ? t0 : t1;
  return t0 * pow(t1 / t0, double(k) / double(warm - 1));
}

// Metropolis acceptance of an energy change at temperature t.
template <class E>
ZELK_HD bool sa_accept(E delta, double t, uint32_t& rng) {
  if (!(E(0) < delta)) return true;
  if (!(t > 0.0)) return false;
  return double(uniform01(rng)) < exp(-to_float64(delta) / t);
}

// Serves ticket q of block b's slot, every thread of the block taking part
// (see the top of the file).
template <class C, class E, class Ops>
ZELK_HD void block_serve_sa_target(const SaKernelArgs<C, E>& a, uint32_t b, SaState<C, E>& s, uint32_t& rng,
                                   uint64_t q, Ops& ops) {
  const DeviceDeltaModel<C, E>& m = a.ws.model;
  const uint32_t n = m.var_count;
  const uint32_t* stop = stop_word_of(a.ws.control);
  const uint64_t before = s.flips;
  if (ops.tid == 0) {
    take_target(a.vars, a.ws, b, q);
    sa_move_to(ops, m, s, taken_bits(a.vars, a.ws, b), stop);
    s.best_energy = s.energy;
    for (uint32_t w = 0; w < s.words; ++w) s.best[w] = s.bits[w];
  }
  ops.sync();
  const i128 bound = a.ws.targets.block_attrs[b].target_energy;
  const uint32_t sweeps = a.vars.round_iter != 0 ? a.vars.round_iter : kSaSweeps;
  const uint64_t none = ~uint64_t(0);
  bool stopped = false;
  for (uint32_t sweep = 0; sweep < sweeps && !stopped; ++sweep) {
    if (ops.stop_requested(stop)) break;
    if (ops.min_u64(ops.tid == 0 && bound_reached(s.best_energy, bound) ? 0 : 1) == 0) break;
    const double t = sa_temperature(sweep, sweeps, a.t0, a.t1, a.cold_fraction);
    for (uint32_t k = 0; k < n && !stopped; ++k) {
      const uint32_t v = next_random(rng) % n;
      const bool accept = sa_accept(flip_delta(m, s.bits, v), t, rng);
      const uint64_t key = accept ? (uint64_t(next_random(rng)) << 32) | v : none;
      const uint64_t chosen = ops.min_u64(key);
      if (chosen != none && ops.tid == 0) {
        sa_flip(m, s, uint32_t(chosen));
        keep_if_best(s);
      }
      ops.sync();
      stopped = poll_stop(ops, stop, k);
    }
  }
  if (ops.tid == 0) {
    sa_move_to(ops, m, s, s.best, stop);
    sa_descend(ops, m, s, stop);
    publish_best(ops, a.vars, a.ws, b, s.best_energy, s.best, s.flips, s.flips - before, false);
  }
  ops.sync();
}

}  // namespace zelk::quarn::kernel
