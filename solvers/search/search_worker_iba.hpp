// The IBA worker: discrete bifurcation dynamics on Ising spins, each replica
// polished by exact local search. Every variable has a position and a
// momentum; the positions are driven by the couplings seen through the signs
// of the positions and by a pumping term that fades from 1 to 0 over the
// replica's steps, so that they settle at +-1. The sign pattern at the end
// of a replica is walked to on the worker's search state, descended greedily
// and improved by up to 32 KL passes; the result goes to the IBA sample pool.
//
// The host gives the worker:
//   bool pick_sa(Bits&)               a warm start from the annealing pool
//   void insert_iba(bits, words)      the polished replica
//   void add_flips(uint64_t)          the state's flips, at the worker's end
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "chunked_pass.hpp"
#include "delta_model.hpp"
#include "lazy_vector.hpp"
#include "search_ising.hpp"
#include "search_random.hpp"
#include "search_stop_gate.hpp"
#include "search_values.hpp"
#include "search_worker_stats.hpp"

namespace zelk::search {

struct IbaParams {
  int64_t steps = 10000;   // at least 2 are run
  double dt = 0.3;
  double warm = 0.0;       // share of replicas warm-started from a sample
  double warm_eps = 0.2;
  double c0 = 0.0;         // the search's coupling scale
  uint32_t kl_check_offset = 0;  // see FlipState::kl_pass
};

// Steps between two stop tests: about 1e7 operations, at most 1024 steps.
inline int64_t iba_check_interval(double ops_per_step) {
  if (!(ops_per_step > 1.0)) return 1024;
  return std::clamp<int64_t>(static_cast<int64_t>(1e7 / ops_per_step), 1, 1024);
}

// The dynamics' positions, momenta and spins, one each per variable: kept by
// the driver between slices (on a model of millions of variables, making
// and releasing them costs tens of milliseconds). Every entry is written
// before it is read: positions and momenta by a replica's initial point,
// spins at each step.
struct IbaArrays {
  lazy_vector<double> x, y;
  lazy_vector<int8_t> sigma;
};

// arrays: the driver's, or null for arrays of the worker's own.
template <class State, class Host, class C, class E>
void run_iba_worker(State& st, Host& host, const BasicDeltaModel<C, E>& m, const IsingFields& f,
                    const IbaParams& p, uint64_t index, WorkerStats* stats = nullptr, IbaArrays* arrays = nullptr) {
  const uint32_t n = m.var_count_;
  const uint32_t words = word_count_of(n);
  WorkerClock timing(*stats_or(stats), WorkerKind::iba);
  const uint64_t flips_at_start = st.flip_count();
  const int64_t steps = std::max<int64_t>(p.steps, 2);
  const int64_t check_every = iba_check_interval(f.ops_per_step);
  // A step that alone reads more entries than a stop gate allows is cut into
  // parts with a stop test between them (a stop discards the replica anyway).
  const bool test_within_steps = f.ops_per_step > double(StopGate::kBudget);
  StopGate gate;
  IbaArrays own;
  IbaArrays& kept = arrays ? *arrays : own;
  kept.x.resize(n);
  kept.y.resize(n);
  kept.sigma.resize(n);
  double* const x = kept.x.data();
  double* const y = kept.y.data();
  int8_t* const sigma = kept.sigma.data();
  Bits bits(words, 0);
  Uniform53 uniform(index);
  uint64_t steps_run = 0;
  const uint32_t* nb = m.quad_neighbor_.data();

  // The initial point of a large model is drawn in chunks with a stop test
  // between them; a stop there ends the worker as one inside the dynamics.
  auto stop = [&st] { return st.stop_test_now(); };
  while (!st.stop_test_now()) {
    bool drawn;
    if (p.warm > 0.0 && p.warm > uniform() && host.pick_sa(bits)) {
      drawn = chunked_pass(n, stop, [&](uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; ++i) {
          const double base = bit_of(bits.data(), uint32_t(i)) ? p.warm_eps : -p.warm_eps;
          x[i] = (uniform() * 0.2 - 0.1) * p.warm_eps + base;
          y[i] = uniform() * 0.2 - 0.1;
        }
      });
    } else {
      drawn = chunked_pass(n, stop, [&](uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; ++i) {
          x[i] = uniform() * 0.2 - 0.1;
          y[i] = uniform() * 0.2 - 0.1;
        }
      });
    }
    if (!drawn) break;
    bool stopped = false;
    for (int64_t s = 0; s < steps; ++s) {
      if (s % check_every == 0) {
        gate.rearm();
        if ((stopped = st.stop_test_now())) break;
      }
      ++steps_run;
      const double a = 1.0 - double(s) / double(steps - 1);
      for (uint32_t i = 0; i < n; ++i) sigma[i] = x[i] >= 0.0 ? 1 : -1;
      for (uint32_t i = 0; i < n; ++i) {
        if (test_within_steps) {
          if (gate.open()) {
            gate.rearm();
            if ((stopped = st.stop_test_now())) break;
          }
          gate.flip(flip_work(m, i));
        }
        double force = f.h[i];
        for (uint64_t k = m.quad_offset_[i]; k < m.quad_offset_[i + 1]; ++k) {
          force -= f.w[k] * sigma[nb[k] & 0x7FFFFFFFu];
        }
        if (f.is_hubo) {
          // A term pushes while every other literal is on under the spins.
          delta_model_detail::for_each_hi_occurrence(m, i, [&](uint32_t d, uint32_t t, uint32_t pos, bool neg) {
            const uint32_t* lits = m.term_literals(d, t);
            for (uint32_t j = 0; j < d; ++j) {
              if (j == pos) continue;
              if ((sigma[lits[j] & 0x7FFFFFFFu] > 0) == ((lits[j] >> 31) != 0)) return;
            }
            const double half = 0.5 * f.hi[d - 3][t];
            force += neg ? half : -half;
          });
        }
        y[i] += p.dt * (p.c0 * force - a * x[i]);
      }
      if (stopped) break;
      for (uint32_t i = 0; i < n; ++i) {
        const double next = x[i] + p.dt * y[i];
        if (next > 1.0) {
          x[i] = 1.0;
          y[i] = 0.0;
        } else if (next < -1.0) {
          x[i] = -1.0;
          y[i] = 0.0;
        } else {
          x[i] = next;
        }
      }
    }
    if (stopped || st.stop_test_now()) break;
    std::fill(bits.begin(), bits.end(), 0);
    for (uint32_t i = 0; i < n; ++i) {
      if (x[i] >= 0.0) toggle_bit(bits.data(), i);
    }
    st.move_to(bits.data());
    st.greedy();
    for (int pass = 0; pass < 32; ++pass) {
      if (st.stop_test_now() || n == 0) break;
      if (!(st.kl_pass(n, p.kl_check_offset) < E(0))) break;
      st.record_flip();
    }
    host.insert_iba(st.bits(), words);
  }
  host.add_flips(st.flip_count());
  timing.finish(steps_run * n, st.flip_count() - flips_at_start);
}

}  // namespace zelk::search
