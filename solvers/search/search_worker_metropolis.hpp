// The Metropolis worker: single-variable Metropolis sampling from the
// all-zero assignment, the inverse temperature rising geometrically over the
// slice from beta_lo to beta_hi. An uphill candidate of delta d is accepted
// with probability exp(-beta d) (never when beta d >= 30, without a draw);
// improvements below the walk's saved state reach the host at a limited
// rate, and the saved state goes to the host and the sample pool at the end.
#pragma once
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "search_single_flip.hpp"
#include "search_stop_gate.hpp"
#include "search_values.hpp"
#include "search_worker_stats.hpp"

namespace zelk::search {

// exp(-beta d) for the small integer deltas, computed as the acceptance test
// computes it, so a look-up gives the same decision; entries of beta d >= 30
// reject without a draw. Thresholds are in units of the 24-bit draw.
class AcceptTable {
 public:
  static constexpr int kSize = 256;
  void set(double beta) {
    for (int d = 1; d < kSize; ++d) {
      const double z = double(d) * beta;
      threshold_[d] = z >= 30.0 ? -1.0 : std::exp(-z) * 16777216.0;
    }
  }
  double threshold(int d) const { return threshold_[d]; }

 private:
  double threshold_[kSize] = {};
};

// st: the walk's assignment, at all zeros.
template <class C, class E, class Host>
void run_metropolis_worker(const BasicDeltaModel<C, E>& m, DeltaState<C, E>& st, Host& host, uint64_t index,
                           uint64_t threads, double beta_min, double beta_max, WorkerStats* stats = nullptr) {
  const uint32_t n = m.var_count_;
  if (n == 0) return;
  WorkerClock timing(*stats_or(stats), WorkerKind::metropolis);
  const uint32_t words = st.word_count_;
  CandidateOrder order(n, index, threads);
  Taus88& rng = order.rng();
  const WalkClock clock(host.slice_deadline(), words);
  const double beta_lo = std::max(beta_min, 1e-30);
  const double range = std::log(std::max(beta_max, beta_lo) / beta_lo);
  double beta = beta_lo;
  AcceptTable table;
  Bits snapshot(words, 0);
  E snapshot_energy = st.energy_;
  E known = host.slice_energy();
  double last_report = -1e18, last_snapshot = -1e18;
  uint64_t proposals = 0, flips = 0;
  StopGate gate(1024, true);  // the first test before the first candidate

  for (;; ++proposals) {
    if (gate.open()) {
      gate.rearm();
      const double now = search_seconds();
      if (host.stop(now)) break;
      const double u = clock.fraction(now);
      beta = beta_lo * std::exp(u > 1.0 ? range : u * range);
      if constexpr (is_native_integer_v<E>) table.set(beta);
    }
    gate.step();
    const uint32_t b = order.next();
    const E d = st.delta_[b];
    if (E(0) < d) {
      double threshold;
      if constexpr (is_native_integer_v<E>) {
        if (d < AcceptTable::kSize) {
          threshold = table.threshold(int(d));
        } else {
          const double z = double(d) * beta;
          threshold = z >= 30.0 ? -1.0 : std::exp(-z) * 16777216.0;
        }
      } else {
        const double z = to_double(d) * beta;
        threshold = z >= 30.0 ? -1.0 : std::exp(-z) * 16777216.0;
      }
      if (threshold < 0.0) continue;
      if (!(double(draw_below(rng, 1u << 24)) < threshold)) continue;
    }
    st.flip(b);
    gate.flip(flip_work(m, b));
    ++flips;
    if (st.energy_ < snapshot_energy) {
      const double now = search_seconds();
      if (now - last_snapshot >= clock.min_interval) {
        std::copy(st.bits_.begin(), st.bits_.end(), snapshot.begin());
        snapshot_energy = st.energy_;
        last_snapshot = now;
      }
      if (st.energy_ < known && now - last_report >= clock.min_interval) {
        known = host.publish(st.energy_, st.bits_.data(), flips);
        last_report = now;
      }
    }
  }
  host.final_offer(snapshot_energy, snapshot.data());
  host.insert_sa(snapshot.data());
  timing.finish(proposals, flips);
}

// ... on an assignment of its own, made from the zero deltas.
template <class C, class E, class Host>
void run_metropolis_worker(const BasicDeltaModel<C, E>& m, const E* zero_deltas, int direct, Host& host,
                           uint64_t index, uint64_t threads, double beta_min, double beta_max,
                           WorkerStats* stats = nullptr) {
  DeltaState<C, E> st(m, zero_deltas, direct);
  run_metropolis_worker(m, st, host, index, threads, beta_min, beta_max, stats);
}

}  // namespace zelk::search
