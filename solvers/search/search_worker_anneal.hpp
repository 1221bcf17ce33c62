// The annealing worker of the bulk search, which the heuristic solver calls
// its descent worker: a first-improvement descent from the all-zero
// assignment that flips every improving candidate at once and otherwise
// remembers the least worsening candidate outside a ring of its last seven
// forced moves. After `patience` candidates in a row without an improvement
// it makes that forced move. The patience grows over the slice from
// min(n, 32) candidates to n, so the walk moves freely early and only leaves
// true local minima late. Improvements reach the host at a limited rate; the
// walk's last local minimum (or its final state) goes to the sample pool.
#pragma once
#include <cmath>
#include <cstdint>

#include "search_single_flip.hpp"
#include "search_stop_gate.hpp"
#include "search_values.hpp"
#include "search_worker_stats.hpp"

namespace zelk::search {

// Candidates without improvement before a forced move at the fraction t of
// the slice: from min(n, 32) up to n.
inline uint32_t anneal_patience(uint32_t n, double t) {
  const double k = n < 32 ? double(n) : 32.0;
  const double g = std::log(double(n) / k);
  const auto p = static_cast<uint32_t>(static_cast<int32_t>(k * std::exp(t > 1.0 ? g : t * g)));
  return std::min(n, std::max(1u, p));
}

// st: the walk's assignment, at all zeros.
template <class C, class E, class Host>
void run_anneal_worker(const BasicDeltaModel<C, E>& m, DeltaState<C, E>& st, Host& host, uint64_t index,
                       uint64_t threads, WorkerStats* stats = nullptr) {
  const uint32_t n = m.var_count_;
  if (n == 0) return;
  WorkerClock timing(*stats_or(stats), WorkerKind::anneal);
  const uint32_t words = st.word_count_;
  CandidateOrder order(n, index, threads);
  const WalkClock clock(host.slice_deadline(), words);
  E walk_best = st.energy_;
  bool at_walk_min = true, snapshot_valid = false;
  Bits snapshot;
  E snapshot_energy = st.energy_;
  uint32_t patience = 1;
  bool has_candidate = false;
  uint32_t candidate = 0;
  E candidate_delta{};
  uint32_t stale = 0;
  uint32_t ring[7] = {kNone, kNone, kNone, kNone, kNone, kNone, kNone};
  unsigned ring_at = 0;
  E known = host.slice_energy();
  double last_report = -1e18, last_snapshot = -1e18;
  uint64_t proposals = 0, flips = 0;
  StopGate gate(1024, true);  // the first test before the first candidate
  auto in_ring = [&](uint32_t v) {
    for (uint32_t r : ring) {
      if (r == v) return true;
    }
    return false;
  };

  for (;; ++proposals) {
    if (gate.open()) {
      gate.rearm();
      const double now = search_seconds();
      if (host.stop(now)) break;
      patience = anneal_patience(n, clock.fraction(now));
      known = host.slice_energy();
    }
    gate.step();
    const uint32_t b = order.next();
    const E d = st.delta_[b];
    if (d < 0) {
      st.flip(b);
      gate.flip(flip_work(m, b));
      ++flips;
      if (st.energy_ < walk_best) {
        if (st.energy_ < known) {
          const double now = search_seconds();
          if (now - last_report >= clock.min_interval) {
            known = host.publish(st.energy_, st.bits_.data(), flips);
            last_report = now;
          }
        }
        walk_best = st.energy_;
        at_walk_min = true;
      }
      has_candidate = false;
      stale = 0;
      continue;
    }
    ++stale;
    if ((!has_candidate || d < candidate_delta) && !in_ring(b)) {
      has_candidate = true;
      candidate = b;
      candidate_delta = d;
    }
    if (stale < patience) continue;
    if (!has_candidate) {
      stale = 0;
      continue;
    }
    // A forced move; the walk's minimum is saved first when it is left uphill.
    if (at_walk_min && E(0) < candidate_delta) {
      const double now = search_seconds();
      if (now - last_snapshot >= clock.min_interval) {
        snapshot.assign(st.bits_.begin(), st.bits_.end());
        snapshot_energy = st.energy_;
        snapshot_valid = true;
        last_snapshot = now;
      }
      at_walk_min = false;
    }
    st.flip(candidate);
    gate.flip(flip_work(m, candidate));
    ++flips;
    ring[ring_at] = candidate;
    ring_at = (ring_at + 1) % 7;
    has_candidate = false;
    stale = 0;
  }
  if (at_walk_min || !snapshot_valid) {
    host.insert_sa(st.bits_.data());
  } else {
    host.final_offer(snapshot_energy, snapshot.data());
    host.insert_sa(snapshot.data());
  }
  host.final_offer(st.energy_, st.bits_.data());
  timing.finish(proposals, flips);
}

// ... on an assignment of its own, made from the zero deltas.
template <class C, class E, class Host>
void run_anneal_worker(const BasicDeltaModel<C, E>& m, const E* zero_deltas, int direct, Host& host, uint64_t index,
                       uint64_t threads, WorkerStats* stats = nullptr) {
  DeltaState<C, E> st(m, zero_deltas, direct);
  run_anneal_worker(m, st, host, index, threads, stats);
}

}  // namespace zelk::search
