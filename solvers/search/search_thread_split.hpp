// How the threads of a time slice are divided among the worker kinds, under
// either engine's rules, and which kind thread i of a slice runs. Both
// engines start, in this order, the IBA workers, then (unless the move and
// annealing workers interleave) the move, annealing and Metropolis workers;
// they differ in the shares.
//
// Also the thread count of a large model: a model whose search arrays take
// more than 4 MiB runs on at most 16 threads unless the caller asked for a
// count (the rules of when differ between the engines).
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>

#include "delta_model.hpp"
#include "search_worker_stats.hpp"

namespace zelk::search {

struct SliceSplit {
  uint64_t iba = 0, move = 0, anneal = 0, metro = 0;
  // The non-IBA threads alternate: even annealing, odd move.
  bool interleaved = false;
};

// The kind of thread i.
inline WorkerKind role_at(const SliceSplit& s, uint64_t i) {
  if (i < s.iba) return WorkerKind::iba;
  const uint64_t j = i - s.iba;
  if (s.interleaved) return j % 2 == 0 ? WorkerKind::anneal : WorkerKind::move;
  if (j < s.move) return WorkerKind::move;
  if (j < s.move + s.anneal) return WorkerKind::anneal;
  return WorkerKind::metropolis;
}

// A negative setting other than -1 compares as a huge unsigned count.
inline uint64_t capped(int64_t setting, uint64_t count) { return std::min(static_cast<uint64_t>(setting), count); }

// The bulk search's split of T threads: IBA a quarter (or "iba_threads");
// interleaved without IBA and with "sa_threads" at -1 (half the threads,
// at least one, move); otherwise a third of the rest (or "sa_threads") is
// the annealing share and the rest move. Metropolis workers take half of a
// share of two or more, one of a share of one, or `metro_env` of it
// (ZELK_POWER_METRO, a signed 32-bit value compared unsigned). Metropolis
// workers end the interleaving.
inline SliceSplit bulk_split(uint32_t threads, bool iba_enabled, int32_t iba_threads, int32_t sa_threads,
                             std::optional<int32_t> metro_env) {
  SliceSplit s;
  if (iba_enabled) s.iba = iba_threads == -1 ? threads / 4 : std::min(static_cast<uint32_t>(iba_threads), threads);
  const uint32_t rest = threads - static_cast<uint32_t>(s.iba);
  uint32_t share = 0;
  s.interleaved = sa_threads == -1 && s.iba == 0;
  if (s.interleaved) {
    s.move = std::max(threads / 2, 1u);
    share = threads - std::min(static_cast<uint32_t>(s.move), threads);
  } else {
    share = sa_threads == -1 ? rest / 3 : std::min(static_cast<uint32_t>(sa_threads), rest);
    s.move = rest - share;
  }
  if (metro_env) {
    s.metro = std::min(static_cast<uint32_t>(*metro_env), share);
  } else {
    s.metro = share >= 2 ? share / 2 : share;
  }
  s.anneal = share - s.metro;
  if (s.metro > 0) s.interleaved = false;
  return s;
}

// ZELK_POWER_METRO when set: strtol, truncated to 32 bits (no number: 0).
inline std::optional<int32_t> metro_switch() {
  const char* text = std::getenv("ZELK_POWER_METRO");
  if (!text) return std::nullopt;
  return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

// The heuristic solver's split of `count` threads: IBA a quarter (or
// "iba_threads"); of the rest S the annealing share is S - S/2 without IBA,
// S/3 with, or "sa_threads"; half of a share above one are Metropolis
// workers, all of a share of one, or "metro_threads" (taken from the move
// share beyond the annealing share). The non-IBA threads interleave when
// there are neither Metropolis nor IBA workers and "sa_threads" is -1.
inline SliceSplit portfolio_split(uint64_t count, bool iba_enabled, int64_t iba_threads, int64_t sa_threads,
                                  int64_t metro_threads) {
  SliceSplit t;
  t.iba = !iba_enabled ? 0 : iba_threads == -1 ? count / 4 : capped(iba_threads, count);
  const uint64_t s = count - t.iba;
  const uint64_t w = sa_threads == -1 ? (t.iba == 0 ? s - s / 2 : s / 3) : capped(sa_threads, s);
  t.move = s - w;
  if (metro_threads == -1) {
    t.metro = w <= 1 ? w : w / 2;
    t.anneal = w - t.metro;
  } else {
    t.metro = capped(metro_threads, s);
    if (t.metro <= w) {
      t.anneal = w - t.metro;
    } else {
      t.anneal = 0;
      t.move -= std::min(t.metro - w, t.move);
    }
  }
  if (t.metro == 0 && t.iba == 0 && sa_threads == -1) t.interleaved = true;
  return t;
}

// The walk-length count a move worker is given: the move share, or half of
// the non-IBA threads (at least one) when they interleave.
inline uint64_t move_count(const SliceSplit& s, uint64_t threads) {
  return s.interleaved ? std::max<uint64_t>((threads - s.iba) / 2, 1) : s.move;
}

inline constexpr uint64_t kLargeModelBytes = uint64_t(4) << 20;
inline constexpr uint32_t kLargeModelThreads = 16;

// Bytes of the arrays every flip reads: quadratic neighbours and
// coefficients, higher-degree term indices and positions.
template <class C, class E>
uint64_t search_array_bytes(const BasicDeltaModel<C, E>& m) {
  return m.quad_neighbor_.size() * 4 + m.quad_coeff_.size() * sizeof(C) + m.hi_term_.size() * 4 +
         m.hi_position_.size() * 2;
}

// The bulk search's worker count: the asked count (at most the machine's
// threads), else the machine's threads raised to at least 4 and lowered to
// 16 for a large model; never more than the model's variables.
template <class C, class E>
uint32_t bulk_thread_count(const BasicDeltaModel<C, E>& m, int32_t asked) {
  const uint32_t machine = std::max(std::thread::hardware_concurrency(), 1u);
  uint32_t t;
  if (asked != 0) {
    t = std::min(static_cast<uint32_t>(asked), machine);
  } else {
    t = std::max(machine, 4u);
    if (search_array_bytes(m) > kLargeModelBytes) t = std::min(t, kLargeModelThreads);
  }
  return std::min(t, std::max(m.var_count_, 1u));
}

// The heuristic solver's: a count not asked for above 16 drops to 16 for a
// large model.
template <class C, class E>
uint64_t portfolio_thread_count(const BasicDeltaModel<C, E>& m, uint64_t count, bool asked) {
  if (!asked && count > kLargeModelThreads && search_array_bytes(m) > kLargeModelBytes) return kLargeModelThreads;
  return count;
}

}  // namespace zelk::search
