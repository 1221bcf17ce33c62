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
// Every thread of a block runs this code with the same arguments, through an
// execution object `x` (see gpu_exec.hpp). The scalars of a block's state
// (energy, best energy, counts) are kept by every thread alike; the arrays
// are shared. The argmin scans are spread over the threads (each scans
// variables tid, tid + count, ... and the block takes the minimum); a flip
// has every thread bring the deltas of its own variables up to date (the
// owner of variable u is thread u mod count). Moves, descents and walks look
// at the host's stop word every kStopPollSteps flips, so a time limit ends a
// long search of one target. On the host, `SerialOps` is a block of one
// thread.
#pragma once
#include <cstdint>

#include "gpu_exec.hpp"
#include "quarn_device_records.hpp"
#include "quarn_hd.hpp"
#include "wrap_arith.hpp"

namespace zelk::quarn::kernel {

using gpu_exec::wrap_add;
using gpu_exec::wrap_neg;
using gpu_exec::wrap_sub;

// Flips between two looks at the stop word inside a move, descent or walk.
inline constexpr uint32_t kStopPollSteps = 256;

using model_hd::bit_of;
using model_hd::literal_true;
ZELK_HD inline void toggle(uint64_t* bits, uint32_t v) { bits[v >> 6] ^= uint64_t(1) << (v & 63); }

// The terms of degree 3 or more that hold a variable, and flip deltas, read
// from the device copy of the model as the host reads its own.
using zelk::flip_delta;
using zelk::for_each_hi_term;

// One block's state: views into the work space's per-block arrays, and the
// scalars every thread keeps alike.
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

// A block of one thread, for the host; its stop test is the given function.
template <class Stop>
struct SerialOps : gpu_exec::HostMemoryOps {
  Stop stop_test;
  uint32_t tid = 0;
  uint32_t count = 1;
  void sync() {}
  uint64_t min_u64(uint64_t v) { return v; }
  bool stop_requested(const uint32_t*) { return stop_test(); }
  bool stop() { return stop_test(); }
  void pause() {}
};
template <class Stop>
SerialOps<Stop> serial_ops(Stop stop) {
  return SerialOps<Stop>{{}, stop};
}
// One thread that never stops, for the single-block entry points below.
struct NeverStop {
  bool operator()() const { return false; }
};
using SerialBlock = SerialOps<NeverStop>;

// The host's stop word in the control block.
ZELK_HD inline const uint32_t* stop_word_of(const uint8_t* control) {
  return reinterpret_cast<const uint32_t*>(control + kControlStopOffset);
}
// A uniform look at the stop word every kStopPollSteps steps (never without
// a word).
template <class X>
ZELK_HD bool poll_stop(X& x, const uint32_t* stop, uint64_t step) {
  return stop != nullptr && step % kStopPollSteps == kStopPollSteps - 1 && x.stop_requested(stop);
}
// The same for code one thread runs alone while the block's others wait at
// a barrier: the thread reads the word itself, without the block's
// agreement.
template <class X>
ZELK_HD bool poll_stop_alone(X& x, const uint32_t* stop, uint64_t step) {
  return stop != nullptr && step % kStopPollSteps == kStopPollSteps - 1 && x.load_volatile_u32(stop) != 0;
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
  return model_hd::as_double(v);
}

// True when a target's bound is set and `energy` has reached it.
template <class E>
ZELK_HD bool bound_reached(E energy, i128 bound) {
  return bound != kI128Max && i128(energy) <= bound;
}

// The lowest (value, index) over the block, ties by index, among the threads
// with `has`; `none` when no thread has one. Values are ordered through
// unsigned keys, 64 bits a round.
template <class X, class E>
ZELK_HD uint32_t block_argmin(X& x, bool has, E value, uint32_t index, uint32_t none) {
  constexpr uint64_t kNone = ~uint64_t(0);
  if constexpr (sizeof(E) <= 4) {
    const uint64_t key = (uint64_t(uint32_t(int32_t(value)) ^ 0x80000000u) << 32) | index;
    const uint64_t low = x.min_u64(has ? key : kNone);
    return low == kNone ? none : uint32_t(low);
  } else {
    bool mine = has;
    if constexpr (sizeof(E) > 8) {
      const uint64_t high = uint64_t(uint64_t((unsigned __int128)(value) >> 64) ^ (uint64_t(1) << 63));
      const uint64_t low_high = x.min_u64(mine ? high : kNone);
      mine = mine && high == low_high;
      const uint64_t lo = uint64_t((unsigned __int128)(value));
      const uint64_t low_lo = x.min_u64(mine ? lo : kNone);
      mine = mine && lo == low_lo;
    } else {
      const uint64_t key = uint64_t(int64_t(value)) ^ (uint64_t(1) << 63);
      const uint64_t low = x.min_u64(mine ? key : kNone);
      mine = mine && key == low;
    }
    const uint64_t at = x.min_u64(mine ? index : kNone);
    return at == kNone ? none : uint32_t(at);
  }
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

// The all-zero assignment with its deltas, the block's threads sharing the
// words and the variables: the words are cleared before any delta reads
// them, and the deltas are complete when it returns.
template <class X, class C, class E>
ZELK_HD void block_reset(X& x, const DeviceDeltaModel<C, E>& m, BlockState<C, E>& s) {
  for (uint32_t w = x.tid; w < s.words; w += x.count) s.bits[w] = s.best[w] = 0;
  x.sync();
  for (uint32_t v = x.tid; v < m.var_count; v += x.count) s.deltas[v] = flip_delta(m, s.bits, v);
  s.energy = s.best_energy = m.energy_all_zero;
  x.sync();
}
// The same on one thread of the host (thread `tid` of `count` doing its
// share, for tests that play every thread in turn).
template <class C, class E>
ZELK_HD void block_reset(const DeviceDeltaModel<C, E>& m, BlockState<C, E>& s, uint32_t tid, uint32_t count) {
  for (uint32_t w = tid; w < s.words; w += count) s.bits[w] = s.best[w] = 0;
  for (uint32_t v = tid; v < m.var_count; v += count) s.deltas[v] = flip_delta(m, s.bits, v);
  s.energy = s.best_energy = m.energy_all_zero;
}

// Flips v and brings every delta it changed up to date: every thread adds
// the flip's delta to its energy, thread 0 turns the bit, and the owner of
// each changed variable recomputes its delta.
template <class X, class C, class E>
ZELK_HD void block_flip(X& x, const DeviceDeltaModel<C, E>& m, BlockState<C, E>& s, uint32_t v) {
  const E d = s.deltas[v];
  s.energy = wrap_add(s.energy, d);
  x.sync();  // every thread has read deltas[v] and is done with the old bits
  if (x.tid == 0) toggle(s.bits, v);
  x.sync();
  const uint32_t tid = x.tid, count = x.count;
  if (v % count == tid) s.deltas[v] = m.hi_degree_count > 0 ? flip_delta(m, s.bits, v) : wrap_neg(d);
  for (uint64_t k = m.quad_offset[v]; k < m.quad_offset[v + 1]; ++k) {
    const uint32_t u = m.quad_neighbor[k] & 0x7FFFFFFFu;
    if (u % count == tid) s.deltas[u] = flip_delta(m, s.bits, u);
  }
  if (m.hi_degree_count > 0) {
    for_each_hi_term(m, v, [&](uint32_t deg, const uint32_t* lits, C, uint32_t p, bool) {
      for (uint32_t j = 0; j < deg; ++j) {
        const uint32_t u = lits[j] & 0x7FFFFFFFu;
        if (j != p && u % count == tid) s.deltas[u] = flip_delta(m, s.bits, u);
      }
    });
  }
  x.sync();
  ++s.flips;
}
#if !defined(__CUDACC__)  // host tests only
template <class C, class E>
void block_flip(const DeviceDeltaModel<C, E>& m, BlockState<C, E>& s, uint32_t v) {
  SerialBlock x{};
  block_flip(x, m, s, v);
}
#endif

// A block state's best := its current assignment when that is lower (any
// state with bits, best, words, energy and best_energy); the words are
// copied by the threads in turn.
template <class X, class State>
ZELK_HD void keep_if_best(X& x, State& s) {
  if (s.energy < s.best_energy) {
    s.best_energy = s.energy;
    for (uint32_t w = x.tid; w < s.words; w += x.count) s.best[w] = s.bits[w];
  }
  x.sync();
}
// One thread alone, as in code that thread 0 runs by itself.
struct SoloThread {
  static constexpr uint32_t tid = 0;
  static constexpr uint32_t count = 1;
  ZELK_HD void sync() {}
};
template <class State>
ZELK_HD void keep_if_best(State& s) {
  SoloThread x;
  keep_if_best(x, s);
}

// flip(v) for every variable v < n where `bits` differs from `target`, in
// ascending order (each word's differences are taken before its flips, so
// flip may change `bits`); flip returns true to stop the walk. False when a
// flip stopped it.
template <class Flip>
ZELK_HD bool for_each_difference(const uint64_t* bits, const uint64_t* target, uint32_t words, uint32_t n,
                                 Flip&& flip) {
  for (uint32_t w = 0; w < words; ++w) {
    uint64_t diff = bits[w] ^ target[w];
    while (diff != 0) {
      uint32_t b = 0;
      while (((diff >> b) & 1u) == 0) ++b;
      diff &= diff - 1;
      if (w * 64 + b < n && flip(w * 64 + b)) return false;
    }
  }
  return true;
}

// Moves the block's assignment to `target`, one exact flip per differing
// bit; false when the stop word ended the move.
template <class X, class C, class E>
ZELK_HD bool block_move_to(X& x, const DeviceDeltaModel<C, E>& m, BlockState<C, E>& s, const uint64_t* target,
                           const uint32_t* stop = nullptr) {
  uint64_t step = 0;
  return for_each_difference(s.bits, target, s.words, m.var_count, [&](uint32_t v) {
    block_flip(x, m, s, v);
    return poll_stop(x, stop, step++);
  });
}

// Greedy descent to a local minimum (also below a target's bound: the
// result is always a local minimum): strategy 0 flips the most negative
// delta, strategy 1 the next negative one in cyclic order. False when the
// stop word ended it first.
template <class X, class C, class E>
ZELK_HD bool block_descend(X& x, const DeviceDeltaModel<C, E>& m, BlockState<C, E>& s, uint32_t strategy,
                           const uint32_t* stop = nullptr) {
  const uint32_t n = m.var_count;
  const uint32_t tid = x.tid, count = x.count;
  bool stopped = false;
  uint32_t from = 0;  // strategy 1: the scan position
  for (uint64_t step = 0;; ++step) {
    uint32_t v = n;
    if (strategy == 1) {
      // The first negative delta at or after `from`, cyclically: the lowest
      // distance over the block.
      uint64_t best = ~uint64_t(0);
      for (uint32_t u = tid; u < n; u += count) {
        if (s.deltas[u] < E(0)) {
          const uint64_t dist = u >= from ? u - from : u + n - from;
          if (dist < best) best = dist;
        }
      }
      const uint64_t dist = x.min_u64(best);
      if (dist != ~uint64_t(0)) v = uint32_t((from + dist) % n);
    } else {
      uint32_t arg = n;
      for (uint32_t u = tid; u < n; u += count) {
        if (arg == n || s.deltas[u] < s.deltas[arg]) arg = u;
      }
      const uint32_t low = block_argmin(x, arg != n, arg != n ? s.deltas[arg] : E(0), arg, n);
      if (low != n && s.deltas[low] < E(0)) v = low;
    }
    if (v == n) break;
    block_flip(x, m, s, v);
    from = v + 1 == n ? 0 : v + 1;
    if (poll_stop(x, stop, step)) {
      stopped = true;
      break;
    }
  }
  keep_if_best(x, s);
  return !stopped;
}

// `steps` tabu moves: the lowest delta among the variables not flipped in
// the last `tenure` moves, uphill too; a descent follows every new best.
// Ends early at the bound or on the stop word (false).
template <class X, class C, class E>
ZELK_HD bool block_tabu_walk(X& x, const DeviceDeltaModel<C, E>& m, BlockState<C, E>& s, uint32_t steps,
                             uint32_t strategy, i128 bound = kI128Max, const uint32_t* stop = nullptr) {
  const uint32_t n = m.var_count;
  if (s.tenure >= n) return true;  // every variable would be tabu
  const uint32_t tid = x.tid, count = x.count;
  for (uint32_t step = 0; step < steps && !bound_reached(s.best_energy, bound); ++step) {
    uint32_t arg = n;
    for (uint32_t v = tid; v < n; v += count) {
      if (s.tabu_flags[v] == 0 && (arg == n || s.deltas[v] < s.deltas[arg])) arg = v;
    }
    arg = block_argmin(x, arg != n, arg != n ? s.deltas[arg] : E(0), arg, n);
    if (arg == n) break;
    block_flip(x, m, s, arg);
    if (tid == 0) {
      const uint32_t h = *s.tabu_head;
      const int32_t old = s.tabu_list[h];
      if (old >= 0) s.tabu_flags[old] = 0;
      s.tabu_list[h] = int32_t(arg);
      s.tabu_flags[arg] = 1;
      *s.tabu_head = h + 1 == s.tenure ? 0 : h + 1;
    }
    x.sync();
    if (s.energy < s.best_energy && !block_descend(x, m, s, strategy, stop)) return false;
    if (poll_stop(x, stop, step)) return false;
  }
  return true;
}

// Moves to the target and takes it as the block's best so far; false on the
// stop word.
template <class X, class C, class E>
ZELK_HD bool block_start_at(X& x, const DeviceDeltaModel<C, E>& m, BlockState<C, E>& s, const uint64_t* target,
                            const uint32_t* stop = nullptr) {
  const bool moved = block_move_to(x, m, s, target, stop);
  s.best_energy = s.energy;
  for (uint32_t w = x.tid; w < s.words; w += x.count) s.best[w] = s.bits[w];
  x.sync();
  return moved;
}

// One target: move there, descend, walk. The block's best of this target
// ends in s.best / s.best_energy, also when the stop word cut it short.
template <class X, class C, class E>
ZELK_HD void block_search_target(X& x, const DeviceDeltaModel<C, E>& m, BlockState<C, E>& s, const uint64_t* target,
                                 uint32_t strategy, uint32_t steps, i128 bound = kI128Max,
                                 const uint32_t* stop = nullptr) {
  if (!block_start_at(x, m, s, target, stop)) return;
  if (!block_descend(x, m, s, strategy, stop)) return;
  block_tabu_walk(x, m, s, steps, strategy, bound, stop);
}
#if !defined(__CUDACC__)  // host tests only
template <class C, class E>
void block_search_target(const DeviceDeltaModel<C, E>& m, BlockState<C, E>& s, const uint64_t* target,
                         uint32_t strategy, uint32_t steps, i128 bound = kI128Max) {
  SerialBlock x{};
  block_search_target(x, m, s, target, strategy, steps, bound);
}
#endif

ZELK_HD inline uint64_t fetch_add(uint64_t* p, uint64_t v) {
#if defined(__CUDA_ARCH__)
  return atomicAdd(reinterpret_cast<unsigned long long*>(p), static_cast<unsigned long long>(v));
#else
  return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
#endif
}

// Claims the next result entry and fills it; the sequence word is written
// last, after a system fence and as a release, so the host never reads a
// half-written entry.
template <class X>
ZELK_HD uint64_t ring_publish(X& x, const DeviceToHostQueue& q, uint32_t capacity, uint32_t words,
                              const DeviceToHostAttr& record, const uint64_t* bits) {
  const uint64_t r = x.fetch_add_u64(q.counter, 1) + 1;
  const uint64_t e = (r - 1) % capacity;
  q.attrs[e] = record;
  for (uint32_t w = 0; w < words; ++w) q.bits[e * words + w] = bits[w];
  x.fence_system();
  x.store_release_u64(q.seq + e, r);
  return r;
}
#if !defined(__CUDACC__)  // host tests only
inline uint64_t ring_publish(const DeviceToHostQueue& q, uint32_t capacity, uint32_t words,
                             const DeviceToHostAttr& record, const uint64_t* bits) {
  SerialBlock x{};
  return ring_publish(x, q, capacity, words, record, bits);
}
#endif

// Target record q of slot a sits in entry a*D + (q-1) mod D once the slot's
// published word has reached q.
ZELK_HD inline uint64_t target_entry(uint32_t slot, uint64_t q, uint32_t depth) {
  return uint64_t(slot) * depth + (q - 1) % depth;
}
// The published word is read with acquire ordering: once it shows ticket q,
// the record and words the host wrote before it are what the block reads
// (entries are reused, a stale cached copy would be an old target).
template <class X>
ZELK_HD bool target_ready(X& x, const HostToDeviceQueue& q, uint32_t slot, uint64_t seq) {
  return x.load_acquire_u64(q.published + slot) >= seq;
}
#if !defined(__CUDACC__)  // host tests only
inline bool target_ready(const HostToDeviceQueue& q, uint32_t slot, uint64_t seq) {
  SerialBlock x{};
  return target_ready(x, q, slot, seq);
}
#endif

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
// it made for that target to the device total (one thread).
template <class X, class C, class E>
ZELK_HD void publish_best(X& x, const DeviceVars& vars, const BlockWorkSpace<C, E>& ws, uint32_t b, E best_energy,
                          const uint64_t* best, uint64_t flips_total, uint64_t flips_made, bool iba_sample) {
  const uint32_t slot = b % vars.slots;
  DeviceToHostAttr r =
      result_record(best_energy, best, vars.word_count, flips_total, ws.targets.block_attrs[b], slot, b);
  r.iba_sample = uint8_t(iba_sample);
  ring_publish(x, ws.results, vars.queue_capacity, vars.word_count, r, best);
  x.fetch_add_u64(ws.flip_count, flips_made);
}

// Tabu walk length of one target: `round_iter`, or 2n when it is 0.
ZELK_HD inline uint32_t walk_steps(const DeviceVars& vars) {
  return vars.round_iter != 0 ? vars.round_iter : 2 * vars.var_count;
}

// Serves ticket q of block b's slot with the tabu search, every thread of
// the block taking part: thread 0 takes the target, the block searches from
// it, thread 0 publishes the block's best (also when the stop word cut the
// search short: its energy is exact).
template <class X, class C, class E>
ZELK_HD void block_serve_target(X& x, const DeviceVars& vars, const BlockWorkSpace<C, E>& ws, uint32_t b,
                                BlockState<C, E>& s, uint64_t q) {
  if (x.tid == 0) take_target(vars, ws, b, q);
  x.sync();
  const HostToDeviceAttr& attr = ws.targets.block_attrs[b];
  const uint64_t before = s.flips;
  block_search_target(x, ws.model, s, taken_bits(vars, ws, b), attr.strategy & 1u, walk_steps(vars),
                      attr.target_energy, stop_word_of(ws.control));
  ++s.served;
  if (x.tid == 0) publish_best(x, vars, ws, b, s.best_energy, s.best, s.flips, s.flips - before, false);
  x.sync();
}
#if !defined(__CUDACC__)  // host tests only
template <class C, class E>
void block_serve_target(const DeviceVars& vars, const BlockWorkSpace<C, E>& ws, uint32_t b, BlockState<C, E>& s,
                        uint64_t q) {
  SerialBlock x{};
  block_serve_target(x, vars, ws, b, s, q);
}
#endif

// The block's target loop: thread 0 takes the slot's tickets and waits for
// each one to be published, the block serves it; ends on the stop word.
template <class X, class Serve>
ZELK_HD void serve_targets(X& x, const DeviceVars& vars, const HostToDeviceQueue& targets, const uint8_t* control,
                           Serve&& serve) {
  const uint32_t slot = x.block % vars.slots;
  const uint32_t* stop = stop_word_of(control);
  for (;;) {
    uint64_t q = ~uint64_t(0);
    if (x.tid == 0) {
      q = 0;
      if (x.load_volatile_u32(stop) == 0) {
        q = x.fetch_add_u64(targets.taken + slot, 1) + 1;
        while (!target_ready(x, targets, slot, q)) {
          if (x.load_volatile_u32(stop) != 0) {
            q = 0;
            break;
          }
          x.pause();
        }
      }
    }
    q = x.min_u64(q);  // thread 0's ticket for every thread; 0: stop
    if (q == 0) return;
    serve(q);
  }
}

}  // namespace zelk::quarn::kernel
