// The bifurcation dynamics' view of a model (IBA): the Ising field of every
// variable, the couplings as doubles, the coupling scale and the cost of one
// step, computed once per solver; and the per-search gate that lets the
// dynamics run only where one replica costs at most a tenth of the time
// limit (estimated at 3e8 operations a second).
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <vector>

#include "delta_model.hpp"
#include "search_values.hpp"

namespace zelk::search {

struct IsingFields {
  std::vector<double> h;                   // per variable
  std::vector<double> w;                   // 0.25 x quadratic entry, per adjacency entry
  std::vector<std::vector<double>> hi;     // per degree >= 3: each term's coefficient
  double c0_base = 0.0;
  double ops_per_step = 0.0;
  bool is_hubo = false;
  bool capable = false;
};

// h_i = -0.5 linear_i - 0.25 (sum of row i); S = sum over entries of (q/4)^2
// plus d (c/2)^2 per term of degree d >= 3; c0 = 0.5 / (sqrt(n) sqrt(S /
// ((n - 1) n))); cost = 2 x entries + d^2 x terms of degree d. Not capable
// below 2 variables, without couplings, or with S = 0.
template <class C, class E>
IsingFields build_ising_fields(const BasicDeltaModel<C, E>& m) {
  IsingFields f;
  const uint32_t n = m.var_count_;
  f.is_hubo = m.hi_degree_count_ != 0;
  if (n < 2 || (m.quad_neighbor_.empty() && !f.is_hubo)) return f;
  f.h.assign(n, 0.0);
  f.w.resize(m.quad_coeff_.size());
  std::vector<double> partial(delta_model_detail::dm_chunk_count(n), 0.0);
  delta_model_detail::dm_par_for_chunks(n, [&](uint64_t chunk, uint64_t begin, uint64_t end) {
    for (uint64_t i = begin; i < end; ++i) f.h[i] = ising_field(m, uint32_t(i), partial[chunk], f.w.data());
  });
  double total = 0.0, ops_hi = 0.0;
  for (double p : partial) total += p;
  f.hi.resize(m.hi_degree_count_);
  for (uint32_t k = 0; k < m.hi_degree_count_; ++k) {
    const uint32_t d = k + 3;
    const uint64_t g = m.term_count(d - 1);
    f.hi[k].resize(g);
    for (uint64_t t = 0; t < g; ++t) {
      f.hi[k][t] = model_hd::as_double(m.term_coeff(d, t));
      total += ising_term_weight(d, f.hi[k][t]);
    }
    ops_hi += double(d) * d * double(g);
  }
  if (!(total > 0.0)) return IsingFields{{}, {}, {}, 0.0, 0.0, f.is_hubo, false};
  f.c0_base = ising_coupling_scale(total, n);
  f.ops_per_step = 2.0 * double(m.quad_neighbor_.size()) + ops_hi;
  f.capable = true;
  return f;
}

// The coupling scale of the coming search, or nothing when IBA stays off.
// Writes the gate's lines to standard error, prefixed with `who`, when
// ZELK_IBA_DEBUG is set.
inline std::optional<double> iba_gate(const IsingFields& f, const char* who, int64_t steps, double c0_scale,
                                      double time_limit, bool hubo_allowed) {
  const bool debug = std::getenv("ZELK_IBA_DEBUG") != nullptr;
  if (!f.capable) {
    if (debug) std::cerr << "[IBA_DEBUG] " << who << ": skipped (not structurally IBA-capable)\n";
    return std::nullopt;
  }
  if (f.is_hubo && !hubo_allowed) {
    if (debug) std::cerr << "[IBA_DEBUG] " << who << ": skipped (HUBO, iba_hubo=0)\n";
    return std::nullopt;
  }
  const double ops = double(steps) * f.ops_per_step;
  const double estimate = ops / 3e8;
  const double threshold = time_limit > 0.0 ? 0.1 * time_limit : 1e29;
  if (estimate > threshold) {
    if (debug) {
      std::cerr << "[IBA_DEBUG] " << who << ": skipped by COST GATE. ops_per_step=" << f.ops_per_step
                << " steps=" << steps << " ops_per_replica=" << ops << " est_seconds=" << estimate
                << " threshold_seconds=" << threshold << "\n";
    }
    return std::nullopt;
  }
  if (debug) {
    std::cerr << "[IBA_DEBUG] " << who << ": IBA ENABLED. ops_per_step=" << f.ops_per_step
              << " est_seconds=" << estimate << "\n";
  }
  return f.c0_base * c0_scale;
}

}  // namespace zelk::search
