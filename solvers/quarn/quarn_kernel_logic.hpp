// The per-block logic of the search kernel, written once for the device and
// the host (where the tests run it against DeltaModel energies).
//
// A block owns one assignment (bits), its exact flip deltas, a best copy and
// a tabu ring. For each target it takes from its slot's queue it moves from
// its current assignment to the target's bits flip by flip (so the energy is
// always exact), descends greedily by the target's strategy (0: steepest
// descent, 1: cyclic first-improvement), walks `steps` tabu moves (the best
// non-tabu flip, also uphill) with a descent after every improvement, and
// publishes its best assignment into the result ring. A target whose energy
// bound is not the largest 128-bit value ends its walk once the block's best
// reaches the bound.
//
// Code that every thread of a block runs takes an `Ops` object: its thread
// index and count, a block barrier, a block-wide minimum and a uniform stop
// test. On the device it wraps shared memory and __syncthreads; on the host
// (`SerialOps`) a block is one thread.
#pragma once
#include <cstdint>

#include "quarn_device_records.hpp"
#include "quarn_hd.hpp"

namespace zelk::quarn::kernel {

ZELK_HD inline bool bit_of(const uint64_t* bits, uint32_t v) { return ((bits[v >> 6] >> (v & 63)) & 1u) != 0; }
ZELK_HD inline void toggle(uint64_t* bits, uint32_t v) { bits[v >> 6] ^= uint64_t(1) << (v & 63); }
ZELK_HD inline bool literal_true(const uint64_t* bits, uint32_t lit) {
  return bit_of(bits, lit & 0x7FFFFFFFu) != ((lit & 0x80000000u) != 0);
}

// Terms of degree 3 or more that hold variable v: f(degree, literals, coeff,
// position of v, negated occurrence).
template <class C, class E, class F>
ZELK_HD void for_each_hi_term(const DeviceDeltaModel<C, E>& m, uint32_t v, F&& f) {
  for (uint32_t k = 0; k < m.hi_degree_count; ++k) {
    const uint64_t* off = m.hi_offset_by_degree[k];
    const uint16_t* pos = m.hi_position_by_degree[k];
    const uint32_t* term = m.hi_term_by_degree[k];
    const uint32_t d = k + 3;
    for (uint64_t e = off[2 * uint64_t(v)]; e < off[2 * uint64_t(v) + 2]; ++e) {
      const uint64_t t = term[e];
      f(d, m.hi_literals + m.hi_literal_base[k] + t * d, m.hi_coeffs[m.hi_term_base[k] + t], uint32_t(pos[e] & 0x7FFFu),
        (pos[e] & 0x8000u) != 0);
    }
  }
}

// E(x with v flipped) - E(x) from the device copy of the model.
template <class C, class E>
ZELK_HD E flip_delta(const DeviceDeltaModel<C, E>& m, const uint64_t* bits, uint32_t v) {
  E sum = E(m.linear[v]);
  for (uint64_t k = m.quad_offset[v]; k < m.quad_offset[v + 1]; ++k) {
    if (literal_true(bits, m.quad_neighbor[k])) sum += E(m.quad_coeff[k]);
  }
  const bool x = bit_of(bits, v);
  E delta = x ? E(-sum) : sum;
  for_each_hi_term(m, v, [&](uint32_t d, const uint32_t* lits, C c, uint32_t p, bool neg) {
    for (uint32_t j = 0; j < d; ++j) {
      if (j != p && !literal_true(bits, lits[j])) return;
    }
    if (neg == x) {
      delta += E(c);
    } else {
      delta -= E(c);
    }
  });
  return delta;
}

// One block's state, views into the work space's per-block arrays.
template <class C, class E>
struct BlockState {
  uint64_t* bits = nullptr;
  uint64_t* best = nullptr;
  E* deltas = nullptr;
  int32_t* tabu_list = nullptr;
  uint32_t* tabu_head = nullptr;
  uint8_t* tabu_flags = nullptr;
  uint32_t tenure = 0;
  uint32_t words = 0;
  E energy{};
  E best_energy{};
  uint64_t flips = 0;
  uint64_t served = 0;  // targets served so far
};

// A block of one thread, for the host.
template <class Stop>
struct SerialOps {
  Stop stop_test;
  uint32_t tid = 0;
  uint32_t count = 1;
  void sync() {}
  uint64_t min_u64(uint64_t v) { return v; }
  bool stop() { return stop_test(); }
};
template <class Stop>
SerialOps<Stop> serial_ops(Stop stop) {
  return SerialOps<Stop>{stop};
}

// A 32-bit xorshift step over a thread's generator state (never 0).
ZELK_HD inline uint32_t next_random(uint32_t& state) {
  uint32_t x = state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  state = x;
  return x;
}
// Uniform in [0, 1) with 24 bits.
ZELK_HD inline float uniform01(uint32_t& state) { return float(next_random(state) >> 8) * (1.0f / 16777216.0f); }

// Coefficients and energies as doubles, 128-bit values through their halves
// (no device conversion of 128-bit integers is relied on).
template <class T>
ZELK_HD double to_float64(T v) {
  if constexpr (sizeof(T) > 8) {
    const bool neg = v < T(0);
    const unsigned __int128 u = neg ? (unsigned __int128)0 - (unsigned __int128)v : (unsigned __int128)v;
    const double d = double(uint64_t(u >> 64)) * 18446744073709551616.0 + double(uint64_t(u));
    return neg ? -d : d;
  } else {
    return double(v);
  }
}

// True when a target's bound is set and `energy` has reached it.
template <class E>
ZELK_HD bool bound_reached(E energy, i128 bound) {
  return bound != kI128Max && i128(energy) <= bound;
}

template <class C, class E>
ZELK_HD BlockState<C, E> block_state(const BlockWorkSpace<C, E>& ws, uint32_t block) {
  const uint32_t n = ws.model.var_count, W = (n + 63) / 64;
  BlockState<C, E> s;
  s.bits = ws.bits_a + std::size_t(block) * W;
  s.best = ws.bits_b + std::size_t(block) * W;
  s.deltas = ws.deltas + std::size_t(block) * n;
  s.tenure = ws.tabu.tenure;
  s.tabu_list = ws.tabu.list + std::size_t(block) * ws.tabu.tenure;
  s.tabu_head = ws.tabu.head + block;
  s.tabu_flags = ws.tabu.flags + std::size_t(block) * n;
  s.words = W;
  return s;
}

// The all-zero assignment with its deltas; threads tid, tid + count, ...
// share the variables.
template <class C, class E>
ZELK_HD void block_reset(const DeviceDeltaModel<C, E>& m, BlockState<C, E>& s, uint32_t tid, uint32_t count) {
  for (uint32_t w = tid; w < s.words; w += count) s.bits[w] = s.best[w] = 0;
  for (uint32_t v = tid; v < m.var_count; v += count) s.deltas[v] = flip_delta(m, s.bits, v);
  s.energy = s.best_energy = m.energy_all_zero;
}

// Flips v and brings every delta it changed up to date.
template <class C, class E>
ZELK_HD void block_flip(const DeviceDeltaModel<C, E>& m, BlockState<C, E>& s, uint32_t v) {
  s.energy += s.deltas[v];
  toggle(s.bits, v);
  s.deltas[v] = E(-s.deltas[v]);
  for (uint64_t k = m.quad_offset[v]; k < m.quad_offset[v + 1]; ++k) {
    const uint32_t u = m.quad_neighbor[k] & 0x7FFFFFFFu;
    s.deltas[u] = flip_delta(m, s.bits, u);
  }
  if (m.hi_degree_count > 0) {
    s.deltas[v] = flip_delta(m, s.bits, v);
    for_each_hi_term(m, v, [&](uint32_t d, const uint32_t* lits, C, uint32_t p, bool) {
      for (uint32_t j = 0; j < d; ++j) {
        if (j != p) s.deltas[lits[j] & 0x7FFFFFFFu] = flip_delta(m, s.bits, lits[j] & 0x7FFFFFFFu);
      }
    });
  }
  ++s.flips;
}

// A block state's best := its current assignment when that is lower (any
// state with bits, best, words, energy and best_energy).
template <class State>
ZELK_HD void keep_if_best(State& s) {
  if (s.energy < s.best_energy) {
    s.best_energy = s.energy;
    for (uint32_t w = 0; w < s.words; ++w) s.best[w] = s.bits[w];
  }
}

// flip(v) for every variable v < n where `bits` differs from `target`, in
// ascending order (each word's differences are taken before its flips).
template <class Flip>
ZELK_HD void for_each_difference(const uint64_t* bits, const uint64_t* target, uint32_t words, uint32_t n,
                                 Flip&& flip) {
  for (uint32_t w = 0; w < words; ++w) {
    uint64_t diff = bits[w] ^ target[w];
    while (diff != 0) {
      uint32_t b = 0;
      while (((diff >> b) & 1u) == 0) ++b;
      diff &= diff - 1;
      if (w * 64 + b < n) flip(w * 64 + b);
    }
  }
}

// Moves the block's assignment to `target`, one exact flip per differing bit.
template <class C, class E>
ZELK_HD void block_move_to(const DeviceDeltaModel<C, E>& m, BlockState<C, E>& s, const uint64_t* target) {
  for_each_difference(s.bits, target, s.words, m.var_count, [&](uint32_t v) { block_flip(m, s, v); });
}

// Greedy descent to a local minimum: strategy 0 flips the most negative
// delta, strategy 1 the next negative one in cyclic order.
template <class C, class E>
ZELK_HD void block_descend(const DeviceDeltaModel<C, E>& m, BlockState<C, E>& s, uint32_t strategy) {
  const uint32_t n = m.var_count;
  if (strategy == 1) {
    uint32_t v = 0, quiet = 0;
    while (quiet < n) {
      if (s.deltas[v] < E(0)) {
        block_flip(m, s, v);
        quiet = 0;
      } else {
        ++quiet;
      }
      v = v + 1 == n ? 0 : v + 1;
    }
  } else {
    for (;;) {
      uint32_t arg = 0;
      for (uint32_t v = 1; v < n; ++v) {
        if (s.deltas[v] < s.deltas[arg]) arg = v;
      }
      if (!(s.deltas[arg] < E(0))) break;
      block_flip(m, s, arg);
    }
  }
  keep_if_best(s);
}

// `steps` tabu moves: the lowest delta among the variables not flipped in
// the last `tenure` moves, uphill too; a descent follows every new best.
template <class C, class E>
ZELK_HD void block_tabu_walk(const DeviceDeltaModel<C, E>& m, BlockState<C, E>& s, uint32_t steps,
                             uint32_t strategy, i128 bound = kI128Max) {
  const uint32_t n = m.var_count;
  if (s.tenure >= n) return;  // every variable would be tabu
  for (uint32_t step = 0; step < steps && !bound_reached(s.best_energy, bound); ++step) {
    uint32_t arg = n;
    for (uint32_t v = 0; v < n; ++v) {
      if (s.tabu_flags[v] == 0 && (arg == n || s.deltas[v] < s.deltas[arg])) arg = v;
    }
    block_flip(m, s, arg);
    const uint32_t h = *s.tabu_head;
    const int32_t old = s.tabu_list[h];
    if (old >= 0) s.tabu_flags[old] = 0;
    s.tabu_list[h] = int32_t(arg);
    s.tabu_flags[arg] = 1;
    *s.tabu_head = h + 1 == s.tenure ? 0 : h + 1;
    if (s.energy < s.best_energy) block_descend(m, s, strategy);
  }
}

// Moves to the target and takes it as the block's best so far.
template <class C, class E>
ZELK_HD void block_start_at(const DeviceDeltaModel<C, E>& m, BlockState<C, E>& s, const uint64_t* target) {
  block_move_to(m, s, target);
  s.best_energy = s.energy;
  for (uint32_t w = 0; w < s.words; ++w) s.best[w] = s.bits[w];
}

// One target: move there, descend, walk. The block's best of this target
// ends in s.best / s.best_energy.
template <class C, class E>
ZELK_HD void block_search_target(const DeviceDeltaModel<C, E>& m, BlockState<C, E>& s, const uint64_t* target,
                                 uint32_t strategy, uint32_t steps, i128 bound = kI128Max) {
  block_start_at(m, s, target);
  block_descend(m, s, strategy);
  block_tabu_walk(m, s, steps, strategy, bound);
}

ZELK_HD inline uint64_t fetch_add(uint64_t* p, uint64_t v) {
#if defined(__CUDA_ARCH__)
  return atomicAdd(reinterpret_cast<unsigned long long*>(p), static_cast<unsigned long long>(v));
#else
  return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
#endif
}
ZELK_HD inline void publish_fence() {
#if defined(__CUDA_ARCH__)
  __threadfence_system();
#else
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
#endif
}
ZELK_HD inline uint64_t load_word(const uint64_t* p) {
#if defined(__CUDA_ARCH__)
  return *reinterpret_cast<const volatile uint64_t*>(p);
#else
  return __atomic_load_n(p, __ATOMIC_ACQUIRE);
#endif
}
ZELK_HD inline void store_word(uint64_t* p, uint64_t v) {
#if defined(__CUDA_ARCH__)
  *reinterpret_cast<volatile uint64_t*>(p) = v;
#else
  __atomic_store_n(p, v, __ATOMIC_RELEASE);
#endif
}

// Claims the next result entry and fills it; the sequence word is written
// last, after a fence, so the host never reads a half-written entry.
ZELK_HD inline uint64_t ring_publish(const DeviceToHostQueue& q, uint32_t capacity, uint32_t words,
                                     const DeviceToHostAttr& record, const uint64_t* bits) {
  const uint64_t r = fetch_add(q.counter, 1) + 1;
  const uint64_t e = (r - 1) % capacity;
  q.attrs[e] = record;
  for (uint32_t w = 0; w < words; ++w) q.bits[e * words + w] = bits[w];
  publish_fence();
  store_word(q.seq + e, r);
  return r;
}

// Target record q of slot a sits in entry a*D + (q-1) mod D once the slot's
// published word has reached q.
ZELK_HD inline uint64_t target_entry(uint32_t slot, uint64_t q, uint32_t depth) {
  return uint64_t(slot) * depth + (q - 1) % depth;
}
ZELK_HD inline bool target_ready(const HostToDeviceQueue& q, uint32_t slot, uint64_t seq) {
  return load_word(q.published + slot) >= seq;
}

template <class E>
ZELK_HD uint32_t popcount_of(const uint64_t* bits, uint32_t words) {
  uint32_t c = 0;
  for (uint32_t w = 0; w < words; ++w) {
    uint64_t x = bits[w];
    while (x) {
      x &= x - 1;
      ++c;
    }
  }
  return c;
}

// The result record of a block's best (energy, words) for the target it
// worked on; device_value is the block's flip count so far.
template <class E>
ZELK_HD DeviceToHostAttr result_record(E best_energy, const uint64_t* best, uint32_t words, uint64_t flips,
                                       const HostToDeviceAttr& target, uint32_t slot, uint32_t block) {
  DeviceToHostAttr r{};
  r.id = target.id;
  r.energy = i128(best_energy);
  r.device_value = flips;
  r.popcount = popcount_of<E>(best, words);
  r.ga_type = target.ga_type;
  r.strategy = target.strategy;
  r.slot = slot;
  r.phase = target.phase;
  r.device_flag = uint8_t(block == 0);
  return r;
}

// Copies ticket q of block b's slot (published, the caller has waited for
// it) into the block's own record and words, which the block then reads.
template <class C, class E>
ZELK_HD const HostToDeviceAttr& take_target(const DeviceVars& vars, const BlockWorkSpace<C, E>& ws, uint32_t b,
                                            uint64_t q) {
  const uint32_t W = vars.word_count;
  HostToDeviceAttr* attr = ws.targets.block_attrs + b;
  uint64_t* bits = ws.targets.block_bits + std::size_t(b) * W;
  const uint64_t e = target_entry(b % vars.slots, q, vars.queue_depth);
  *attr = ws.targets.attrs[e];
  for (uint32_t w = 0; w < W; ++w) bits[w] = ws.targets.bits[e * W + w];
  return *attr;
}
template <class C, class E>
ZELK_HD const uint64_t* taken_bits(const DeviceVars& vars, const BlockWorkSpace<C, E>& ws, uint32_t b) {
  return ws.targets.block_bits + std::size_t(b) * vars.word_count;
}

// Publishes a block's best for the target in its record and adds the flips
// it made for that target to the device total.
template <class C, class E>
ZELK_HD void publish_best(const DeviceVars& vars, const BlockWorkSpace<C, E>& ws, uint32_t b, E best_energy,
                          const uint64_t* best, uint64_t flips_total, uint64_t flips_made, bool iba_sample) {
  const uint32_t slot = b % vars.slots;
  DeviceToHostAttr r =
      result_record(best_energy, best, vars.word_count, flips_total, ws.targets.block_attrs[b], slot, b);
  r.iba_sample = uint8_t(iba_sample);
  ring_publish(ws.results, vars.queue_capacity, vars.word_count, r, best);
  fetch_add(ws.flip_count, flips_made);
}

// Tabu walk length of one target: `round_iter`, or 2n when it is 0.
ZELK_HD inline uint32_t walk_steps(const DeviceVars& vars) {
  return vars.round_iter != 0 ? vars.round_iter : 2 * vars.var_count;
}

// Serves ticket q of block b's slot with the tabu search (one thread):
// takes the target, searches from it and publishes the block's best.
template <class C, class E>
ZELK_HD void block_serve_target(const DeviceVars& vars, const BlockWorkSpace<C, E>& ws, uint32_t b,
                                BlockState<C, E>& s, uint64_t q) {
  const HostToDeviceAttr& attr = take_target(vars, ws, b, q);
  const uint64_t before = s.flips;
  block_search_target(ws.model, s, taken_bits(vars, ws, b), attr.strategy & 1u, walk_steps(vars),
                      attr.target_energy);
  ++s.served;
  publish_best(vars, ws, b, s.best_energy, s.best, s.flips, s.flips - before, false);
}

}  // namespace zelk::quarn::kernel
