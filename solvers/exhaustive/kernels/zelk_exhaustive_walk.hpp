// The per-chunk walk of the GPU kernel, written once for the device and the
// host (the host runs it in the tests and in the fake device).
//
// Design. One block of T threads (T a power of two; the device launches 64)
// covers one chunk: the assignments whose order positions s + i (s = the
// chunk's suffix bits, s = n - f) hold bit i of c ^ (c >> 1) and whose
// positions 0 .. s - 1 take every value. Thread t of the block fixes the top
// b = min(log2 T, s) of those free positions to the Gray code of t and walks
// the remaining s - b positions in Gray-code order on its own, so the threads
// of a block never synchronise inside the walk. Each thread starts from the
// all-zero state, flips its prefix bits in, then keeps its best energy and
// assignment; the block merges the thread bests and publishes the block best
// once, under a lock word, when it is below the global best, naming itself
// the winner of the launch. Assignments fit one word (the search refuses
// n > 62), kept in variable numbering.
//
// Variants (same results, different memory use):
//   0  flip deltas in a per-thread local array (registers / local memory);
//   1  flip deltas in the dynamic shared memory of the launch, n x T energies,
//      laid out variable-major so the threads of a warp hit distinct banks;
//   2  no stored deltas: the delta of the flipped variable is evaluated from
//      the current assignment at every step.
#pragma once
#include <cstdint>

#include "exhaustive_cpu_impl_arith.hpp"
#include "gpu_exec.hpp"

namespace zelk::exhaustive_cuda {

using exhaustive::add_signed;
using exhaustive::add_to;
using exhaustive::negated;
using exhaustive::sub_from;

inline constexpr uint32_t kThreadsPerBlock = 64;
// Room of the per-thread local delta array: every walked model has at most 62.
inline constexpr uint32_t kLocalDeltas = 64;

// The device copy of the incremental energy model: counts, the two trivial
// energies and pointers to its tables (device memory on a GPU).
template <class C, class E>
struct ExDeviceModel {
  uint32_t var_count = 0;
  uint32_t slot_count = 0;
  E energy_all_zero{};
  E energy_all_one{};
  const C* linear = nullptr;
  const uint64_t* quad_offset = nullptr;
  const uint32_t* quad_neighbor = nullptr;
  const C* quad_coeff = nullptr;
  uint32_t hi_degree_count = 0;
  const uint64_t* const* hi_offset_by_degree = nullptr;
  const uint16_t* const* hi_position_by_degree = nullptr;
  const uint32_t* const* hi_term_by_degree = nullptr;
  const uint16_t* const* hi_negated_count_by_degree = nullptr;
  uint32_t hi_term_total = 0;
  const uint32_t* hi_literals = nullptr;   // degrees >= 3 concatenated
  const C* hi_coeffs = nullptr;            // the same
  const uint64_t* hi_literal_base = nullptr;  // per degree: start in hi_literals
  const uint64_t* hi_term_base = nullptr;     // per degree: start in hi_coeffs
};

template <class E>
struct ThreadBest {
  E energy;
  uint64_t bits;
  bool found;
};

ZELK_EX_HD inline bool ex_bit(uint64_t bits, uint32_t v) { return (bits >> v) & 1u; }
ZELK_EX_HD inline bool ex_literal(uint64_t bits, uint32_t lit) { return ex_bit(bits, lit & 0x7FFFFFFFu) != (lit >> 31); }
ZELK_EX_HD inline uint32_t ex_gray(uint32_t c) { return c ^ (c >> 1); }
ZELK_EX_HD inline uint32_t ex_ctz(uint64_t j) {
#if defined(__CUDA_ARCH__)
  return uint32_t(__ffsll((long long)j) - 1);
#else
  return uint32_t(__builtin_ctzll(j));
#endif
}

// Flip delta of variable v at the all-zero assignment.
template <class C, class E>
ZELK_EX_HD E ex_zero_delta(const ExDeviceModel<C, E>& m, uint32_t v) {
  E d = E(m.linear[v]);
  for (uint64_t e = m.quad_offset[v]; e < m.quad_offset[v + 1]; ++e) {
    if (m.quad_neighbor[e] >> 31) add_to(d, m.quad_coeff[e]);
  }
  for (uint32_t k = 0; k < m.hi_degree_count; ++k) {
    const uint32_t deg = k + 3;
    const uint64_t* off = m.hi_offset_by_degree[k];
    const uint16_t* pos = m.hi_position_by_degree[k];
    const uint32_t* term = m.hi_term_by_degree[k];
    const uint16_t* cnt = m.hi_negated_count_by_degree[k];
    const C* coeffs = m.hi_coeffs + m.hi_term_base[k];
    for (uint64_t e = off[2 * v]; e < off[2 * v + 2]; ++e) {
      const uint32_t t = term[e];
      if (pos[e] & 0x8000u) {
        if (cnt[t] == deg) sub_from(d, coeffs[t]);
      } else if (cnt[t] == deg - 1) {
        add_to(d, coeffs[t]);
      }
    }
  }
  return d;
}

// Calls visit(degree, position, negated, literals, coefficient) for every
// occurrence of variable v in a term of degree 3 or more.
template <class C, class E, class Visit>
ZELK_EX_HD void ex_for_each_hi(const ExDeviceModel<C, E>& m, uint32_t v, Visit&& visit) {
  for (uint32_t k = 0; k < m.hi_degree_count; ++k) {
    const uint32_t deg = k + 3;
    const uint64_t* off = m.hi_offset_by_degree[k];
    const uint16_t* pos = m.hi_position_by_degree[k];
    const uint32_t* term = m.hi_term_by_degree[k];
    const C* coeffs = m.hi_coeffs + m.hi_term_base[k];
    const uint32_t* lits = m.hi_literals + m.hi_literal_base[k];
    for (uint64_t e = off[2 * v]; e < off[2 * v + 2]; ++e) {
      const uint32_t t = term[e];
      visit(deg, uint32_t(pos[e] & 0x7FFFu), bool(pos[e] & 0x8000u), lits + uint64_t(t) * deg, coeffs[t]);
    }
  }
}

// Flip delta of variable v at assignment x, evaluated from the tables.
template <class C, class E>
ZELK_EX_HD E ex_delta_at(const ExDeviceModel<C, E>& m, uint64_t x, uint32_t v) {
  const bool rising = !ex_bit(x, v);
  E d = E(m.linear[v]);
  for (uint64_t e = m.quad_offset[v]; e < m.quad_offset[v + 1]; ++e) {
    if (ex_literal(x, m.quad_neighbor[e])) add_to(d, m.quad_coeff[e]);
  }
  if (!rising) d = negated(d);
  ex_for_each_hi(m, v, [&](uint32_t deg, uint32_t p, bool neg, const uint32_t* tl, const C& c) {
    bool others = true;
    for (uint32_t i = 0; i < deg && others; ++i) {
      if (i != p && !ex_literal(x, tl[i])) others = false;
    }
    // The term is live: its value follows v's literal.
    if (others) add_signed(d, c, rising != neg);
  });
  return d;
}

// Per-thread flip deltas: a local array, or a column of the shared area.
template <class E>
struct LocalDeltas {
  E d[kLocalDeltas];
  ZELK_EX_HD E& operator[](uint32_t v) { return d[v]; }
};
template <class E>
struct SharedDeltas {
  E* base;
  uint32_t stride;
  ZELK_EX_HD E& operator[](uint32_t v) { return base[uint64_t(v) * stride]; }
};

// Flips variable v of x with stored deltas: energy and every delta the flip
// changes are updated.
template <class C, class E, class Deltas>
ZELK_EX_HD void ex_flip_stored(const ExDeviceModel<C, E>& m, Deltas& delta, uint64_t& x, E& energy, uint32_t v) {
  add_to(energy, delta[v]);
  const bool rising = !ex_bit(x, v);
  for (uint64_t e = m.quad_offset[v]; e < m.quad_offset[v + 1]; ++e) {
    const uint32_t lit = m.quad_neighbor[e];
    add_signed(delta[lit & 0x7FFFFFFFu], m.quad_coeff[e], rising != ex_literal(x, lit));
  }
  ex_for_each_hi(m, v, [&](uint32_t deg, uint32_t p, bool neg, const uint32_t* tl, const C& c) {
    uint32_t false_count = 0, false_var = 0;
    for (uint32_t i = 0; i < deg && false_count < 2; ++i) {
      if (i == p) continue;
      if (!ex_literal(x, tl[i])) {
        if (false_count == 0) false_var = tl[i] & 0x7FFFFFFFu;
        ++false_count;
      }
    }
    if (false_count >= 2) return;
    const bool s_plus = rising != neg;  // v's literal rises
    if (false_count == 0) {
      for (uint32_t i = 0; i < deg; ++i) {
        if (i != p) add_signed(delta[tl[i] & 0x7FFFFFFFu], c, !s_plus);
      }
    } else {
      add_signed(delta[false_var], c, s_plus);
    }
  });
  delta[v] = negated(delta[v]);
  x ^= uint64_t{1} << v;
}

// log2 of a power-of-two block size.
ZELK_EX_HD inline uint32_t ex_log2(uint32_t threads) {
  uint32_t b = 0;
  while ((2u << b) <= threads) ++b;
  return b;
}

// The walk of thread `tid` of `threads` in chunk `chunk`: every assignment of
// its share, the best one strictly below `bound` kept. `shared` is the
// variant-1 area (n x threads energies) or null.
template <class C, class E>
ZELK_EX_HD ThreadBest<E> ex_thread_walk(const ExDeviceModel<C, E>& m, const uint32_t* order, uint32_t n,
                                        uint32_t suffix_bits, uint32_t chunk, uint32_t tid, uint32_t threads,
                                        uint32_t variant, E* shared, E bound) {
  ThreadBest<E> best{bound, 0, false};
  const uint32_t thread_bits = ex_log2(threads);
  const uint32_t b = suffix_bits < thread_bits ? suffix_bits : thread_bits;
  if (tid >= (1u << b)) return best;
  const uint32_t walk_bits = suffix_bits - b;

  // Start assignment: the chunk prefix at positions s + i, the thread prefix
  // at positions s - b + i.
  uint64_t x = 0;
  const uint32_t gc = ex_gray(chunk), gt = ex_gray(tid);
  for (uint32_t i = 0; suffix_bits + i < n; ++i) {
    if ((gc >> i) & 1u) x |= uint64_t{1} << order[suffix_bits + i];
  }
  for (uint32_t i = 0; i < b; ++i) {
    if ((gt >> i) & 1u) x |= uint64_t{1} << order[walk_bits + i];
  }

  auto consider = [&](const E& e, uint64_t bits) {
    if (e < best.energy) {
      best.energy = e;
      best.bits = bits;
      best.found = true;
    }
  };
  const uint64_t steps = uint64_t{1} << walk_bits;

  auto walk_stored = [&](auto& delta) {
    uint64_t cur = 0;
    E energy = m.energy_all_zero;
    for (uint32_t v = 0; v < n; ++v) delta[v] = ex_zero_delta(m, v);
    for (uint32_t v = 0; v < n; ++v) {
      if (ex_bit(x, v)) ex_flip_stored(m, delta, cur, energy, v);
    }
    consider(energy, cur);
    for (uint64_t j = 1; j < steps; ++j) {
      ex_flip_stored(m, delta, cur, energy, order[ex_ctz(j)]);
      consider(energy, cur);
    }
  };

  if (variant == 2) {
    uint64_t cur = 0;
    E energy = m.energy_all_zero;
    for (uint32_t v = 0; v < n; ++v) {
      if (ex_bit(x, v)) {
        add_to(energy, ex_delta_at(m, cur, v));
        cur ^= uint64_t{1} << v;
      }
    }
    consider(energy, cur);
    for (uint64_t j = 1; j < steps; ++j) {
      const uint32_t v = order[ex_ctz(j)];
      add_to(energy, ex_delta_at(m, cur, v));
      cur ^= uint64_t{1} << v;
      consider(energy, cur);
    }
  } else if (variant == 1 && shared) {
    SharedDeltas<E> d{shared + tid, threads};
    walk_stored(d);
  } else {
    LocalDeltas<E> d;
    walk_stored(d);
  }
  return best;
}
// The walk of a thread of the device's 64-thread block.
template <class C, class E>
ZELK_EX_HD ThreadBest<E> ex_thread_walk(const ExDeviceModel<C, E>& m, const uint32_t* order, uint32_t n,
                                        uint32_t suffix_bits, uint32_t chunk, uint32_t tid, uint32_t variant,
                                        E* shared, E bound) {
  return ex_thread_walk(m, order, n, suffix_bits, chunk, tid, kThreadsPerBlock, variant, shared, bound);
}

// The first best of the lowest energy among a block's thread bests.
template <class E>
ZELK_EX_HD ThreadBest<E> ex_merge(const ThreadBest<E>* bests, uint32_t count) {
  ThreadBest<E> out = bests[0];
  for (uint32_t i = 1; i < count; ++i) {
    if (bests[i].found && (!out.found || bests[i].energy < out.energy)) out = bests[i];
  }
  return out;
}

// The part of the per-device work space the kernel writes its results into.
template <class E>
struct ExResults {
  E* global_best;       // one energy
  E* block_best;        // one per block
  uint64_t* best_bits;  // words per block
  uint32_t* lock;       // one word, 0 = free
  uint32_t* winner;     // one word: the block that last lowered the global best
};

template <class X>
ZELK_EX_HD inline void ex_lock(X& x, uint32_t* word) {
  while (x.cas_u32(word, 0u, 1u) != 0u) {
  }
  x.fence_device();
}
template <class X>
ZELK_EX_HD inline void ex_unlock(X& x, uint32_t* word) {
  x.fence_device();
  x.exchange_u32(word, 0u);
}

// Publishes a block best: when below the global best, lowers it, stores
// energy and assignment in the block's result slot and names the block the
// winner, all under the lock, so the host reads the assignment of exactly the
// energy it reads.
template <class X, class E>
ZELK_EX_HD void ex_publish(X& x, const ExResults<E>& r, uint32_t block, uint32_t words, const ThreadBest<E>& best) {
  if (!best.found) return;
  ex_lock(x, r.lock);
  if (best.energy < *r.global_best) {
    *r.global_best = best.energy;
    r.block_best[block] = best.energy;
    for (uint32_t w = 0; w < words; ++w) r.best_bits[uint64_t(block) * words + w] = w == 0 ? best.bits : 0;
    *r.winner = block;
  }
  ex_unlock(x, r.lock);
}

}  // namespace zelk::exhaustive_cuda
