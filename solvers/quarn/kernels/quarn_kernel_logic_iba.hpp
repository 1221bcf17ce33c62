// The bifurcation-dynamics (IBA) engine of the GPU search, per block, for
// the device and the host tests.
//
// Every variable is a spin with a position x in [-1, 1] and a momentum y.
// The field h of a variable and the coupling sum S of the model are those of
// the CPU engine: h_i = -linear_i / 2 - sum over row i of q / 4, S = the sum
// of the squared quarter couplings over every adjacency entry plus
// d * (c / 2)^2 for every term of degree d >= 3. The force on i under spins
// sigma is h_i - sum over row i of q / 4 * sigma_j, and, for every term of
// degree >= 3 whose other literals are on, -c / 2 for a plain and +c / 2
// for a negated occurrence of i: that is -1/2 of the energy change of
// setting x_i from 0 to 1. A run of `steps` steps pumps with a = 1 - s /
// (steps - 1): y += dt (c0 f - a x), then x += dt y, stopped at +-1 with y :=
// 0; all forces of a step use the spins of the step before.
#pragma once
#include <cmath>
#include <cstdint>

#include "quarn_kernel_logic.hpp"

namespace zelk::quarn::kernel {

// Spread of a warm start around the target's spins (the CPU engine's
// default warm-start spread).
inline constexpr float kIbaWarmEps = 0.2f;
// Steps between two looks at the stop word.
inline constexpr int32_t kIbaStopEvery = 256;

// d * (c / 2)^2 of term t of degree >= 3, numbered across the degrees (the
// coefficient block is concatenated in that order).
template <class C, class E>
ZELK_HD double iba_term_weight(const DeviceDeltaModel<C, E>& m, uint32_t t) {
  uint32_t k = 0;
  while (k + 1 < m.hi_degree_count && m.hi_term_base32[k + 1] <= t) ++k;
  return ising_term_weight(k + 3, to_float64(m.hi_coeffs[t]));
}

// The share of thread `index` of `count` (grid-wide): the field of its
// variables into h, and its part of S as the result.
template <class C, class E>
ZELK_HD double iba_field_share(const DeviceDeltaModel<C, E>& m, float* h, uint64_t index, uint64_t count) {
  double sum = 0.0;
  for (uint64_t i = index; i < m.var_count; i += count) h[i] = float(ising_field(m, uint32_t(i), sum));
  for (uint64_t t = index; t < m.hi_term_total; t += count) sum += iba_term_weight(m, uint32_t(t));
  return sum;
}

// The coupling scale of the dynamics, from S as the CPU engine derives it,
// times `scale`.
inline double iba_coupling_scale(double sum, uint32_t n, double scale) { return ising_coupling_scale(sum, n) * scale; }

// Force on variable i under `spins` (see the top of the file).
template <class C, class E>
ZELK_HD float iba_force(const DeviceDeltaModel<C, E>& m, const float* h, const int8_t* spins, uint32_t i) {
  float f = h[i];
  for (uint64_t k = m.quad_offset[i]; k < m.quad_offset[i + 1]; ++k) {
    f -= 0.25f * float(to_float64(m.quad_coeff[k])) * float(spins[m.quad_neighbor[k] & 0x7FFFFFFFu]);
  }
  for_each_hi_term(m, i, [&](uint32_t d, const uint32_t* lits, C c, uint32_t p, bool neg) {
    for (uint32_t j = 0; j < d; ++j) {
      if (j == p) continue;
      const bool on = (spins[lits[j] & 0x7FFFFFFFu] > 0) != ((lits[j] & 0x80000000u) != 0);
      if (!on) return;
    }
    const float half = 0.5f * float(to_float64(c));
    f += neg ? half : -half;
  });
  return f;
}

// One block's dynamics arrays.
struct IbaBlock {
  float* x = nullptr;
  float* y = nullptr;
  int8_t* spins = nullptr;
  uint64_t* bits = nullptr;  // the rounded assignment
};

template <class C, class E>
ZELK_HD IbaBlock iba_block(const EngineKernelArgs<C, E>& a, uint32_t b) {
  const std::size_t n = a.vars.var_count;
  return IbaBlock{a.x + b * n, a.y + b * n, a.spins + b * n, a.block_bits + std::size_t(b) * a.vars.word_count};
}

// One replica from `start`'s spins (warm start, spread kIbaWarmEps), run by
// every thread of the block; its rounded assignment ends in ib.bits. False
// when the stop word ended it.
template <class C, class E, class Ops>
ZELK_HD bool iba_run(const DeviceDeltaModel<C, E>& m, const float* h, float c0, float dt, int32_t steps,
                     const IbaBlock& ib, const uint64_t* start, uint32_t& rng, Ops& ops, const uint32_t* stop) {
  const uint32_t n = m.var_count;
  if (steps < 2) steps = 2;
  for (uint32_t i = ops.tid; i < n; i += ops.count) {
    const float base = bit_of(start, i) ? kIbaWarmEps : -kIbaWarmEps;
    ib.x[i] = (uniform01(rng) * 0.2f - 0.1f) * kIbaWarmEps + base;
    ib.y[i] = uniform01(rng) * 0.2f - 0.1f;
    ib.spins[i] = ib.x[i] >= 0.0f ? 1 : -1;
  }
  ops.sync();
  for (int32_t s = 0; s < steps; ++s) {
    if (s % kIbaStopEvery == 0 && ops.stop_requested(stop)) return false;
    const float a = 1.0f - float(s) / float(steps - 1);
    for (uint32_t i = ops.tid; i < n; i += ops.count) {
      ib.y[i] += dt * (c0 * iba_force(m, h, ib.spins, i) - a * ib.x[i]);
    }
    ops.sync();
    for (uint32_t i = ops.tid; i < n; i += ops.count) {
      const float next = ib.x[i] + dt * ib.y[i];
      if (next > 1.0f) {
        ib.x[i] = 1.0f;
        ib.y[i] = 0.0f;
      } else if (next < -1.0f) {
        ib.x[i] = -1.0f;
        ib.y[i] = 0.0f;
      } else {
        ib.x[i] = next;
      }
      ib.spins[i] = ib.x[i] >= 0.0f ? 1 : -1;
    }
    ops.sync();
  }
  const uint32_t words = (n + 63) / 64;
  for (uint32_t w = ops.tid; w < words; w += ops.count) {
    uint64_t word = 0;
    for (uint32_t v = w * 64; v < n && v < w * 64 + 64; ++v) {
      if (ib.spins[v] > 0) word |= uint64_t(1) << (v & 63);
    }
    ib.bits[w] = word;
  }
  ops.sync();
  return true;
}

// Whether block b serves its next target with the dynamics: always in mode
// 2, every other target in mode 3 (even blocks begin with the dynamics, so
// half the blocks run each engine at any time), never in mode 1.
ZELK_HD inline bool serves_with_iba(int32_t mode, uint32_t b, uint64_t served) {
  return mode == kEngineAllIba || (mode == kEngineHybrid && ((b + served) & 1u) == 0);
}

// Serves ticket q of block b's slot by the engine kernel's mode, every
// thread of the block taking part. Through the dynamics: thread 0 takes the
// target, the block moves there and descends (the block's best so far), runs
// one replica warm-started at the target, moves to the rounded spins and
// descends again, and thread 0 publishes the better local minimum, marked as
// an IBA sample. Otherwise the block runs the tabu search. The stop word cuts
// any of these steps short; what was found so far is still published.
template <class C, class E, class Ops>
ZELK_HD void block_serve_engine_target(const EngineKernelArgs<C, E>& a, uint32_t b, BlockState<C, E>& s,
                                       uint32_t& rng, uint64_t q, Ops& ops) {
  const DeviceDeltaModel<C, E>& m = a.ws.model;
  if (!serves_with_iba(a.mode, b, s.served)) {
    block_serve_target(ops, a.vars, a.ws, b, s, q);
    return;
  }
  const uint64_t before = s.flips;
  if (ops.tid == 0) take_target(a.vars, a.ws, b, q);
  ops.sync();
  const uint32_t strategy = a.ws.targets.block_attrs[b].strategy & 1u;
  const uint32_t* stop = stop_word_of(a.ws.control);
  const uint64_t* target = taken_bits(a.vars, a.ws, b);
  bool going = block_start_at(ops, m, s, target, stop) && block_descend(ops, m, s, strategy, stop);
  const IbaBlock ib = iba_block(a, b);
  going = going && iba_run(m, a.h, a.c0, a.dt, a.steps, ib, target, rng, ops, stop);
  if (going && block_move_to(ops, m, s, ib.bits, stop)) block_descend(ops, m, s, strategy, stop);
  if (ops.tid == 0) publish_best(ops, a.vars, a.ws, b, s.best_energy, s.best, s.flips, s.flips - before, true);
  ++s.served;
  ops.sync();
}

}  // namespace zelk::quarn::kernel
