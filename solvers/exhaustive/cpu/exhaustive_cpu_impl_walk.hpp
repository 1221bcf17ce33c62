// SolDelta: the state of one enumeration walk on the CPU. It holds an
// assignment, its energy and the flip delta of every variable, and updates
// them in time proportional to the flipped variable's neighbourhood, so a walk
// in Gray-code order costs a few table reads per visited assignment.
//
// The walk reads the shared incremental energy model read-only. Assignments
// fit one 64-bit word: the search refuses models above 62 variables.
#pragma once
#include <cassert>
#include <cstdint>
#include <vector>

#include "delta_model.hpp"
#include "exhaustive_cpu_impl_arith.hpp"

namespace zelk::exhaustive {

template <class Model>
using model_energy_t = std::remove_cvref_t<decltype(std::declval<const Model&>().energy_all_zero_)>;

template <class Model>
class SolDelta {
 public:
  using E = model_energy_t<Model>;

  SolDelta(const Model& dm, const std::vector<uint32_t>& var_order)
      : dm_(&dm), order_(var_order.data()), n_(dm.var_count_), energy_(dm.energy_all_zero_), delta_(n_) {
    counters_.assign(dm.hi_negated_count_.begin(), dm.hi_negated_count_.end());
    for (uint32_t j = 0; j < n_; ++j) delta_[j] = zero_delta_at(dm, j);
  }

  const E& energy() const noexcept { return energy_; }
  uint64_t bits() const noexcept { return bits_; }
  const E& delta(uint32_t v) const noexcept { return delta_[v]; }

  // Flips the variable at order position q.
  void flip(uint32_t q) {
    assert(q < n_);
    const uint32_t v = order_[q];
    const Model& dm = *dm_;
    add_to(energy_, delta_[v]);
    const bool rising = !((bits_ >> v) & 1u);  // v becomes 1

    for (uint64_t e = dm.quad_offset_[v]; e < dm.quad_offset_[v + 1]; ++e) {
      const uint32_t lit = dm.quad_neighbor_[e];
      const uint32_t w = lit & 0x7FFFFFFFu;
      const bool lw = ((bits_ >> w) & 1u) ^ (lit >> 31);
      // delta[w] changes by a * c * (1 - 2 L_w).
      add_signed(delta_[w], dm.quad_coeff_[e], rising != lw);
    }

    for (uint32_t k = 0; k < dm.hi_degree_count_; ++k) {
      const uint32_t deg = k + 3;
      const uint64_t* off = dm.hi_offset_by_degree_[k];
      if (off[2 * v] == off[2 * v + 2]) continue;
      const uint16_t* pos = dm.hi_position_by_degree_[k];
      const uint32_t* term = dm.hi_term_by_degree_[k];
      uint16_t* counters = counters_.data() + hi_base(dm, k);
      const auto* coeffs = dm.term_coeffs_[deg - 1];
      const uint32_t* lits = dm.term_vars_[deg - 1];
      for (uint64_t e = off[2 * v]; e < off[2 * v + 2]; ++e) {
        const uint32_t t = term[e];
        const bool neg = pos[e] & 0x8000u;
        const uint32_t p = pos[e] & 0x7FFFu;
        const uint32_t lv = uint32_t(((bits_ >> v) & 1u) ^ neg);
        const uint32_t old = counters[t];
        counters[t] = uint16_t(rising != neg ? old + 1 : old - 1);
        const uint32_t others = old - lv;
        if (others + 2 < deg) continue;
        // s = (change of v's literal) * coefficient; the literal rises when
        // the variable rises and the literal is plain, or falls and negated.
        const bool s_plus = rising != neg;
        const uint32_t* tl = lits + uint64_t(t) * deg;
        if (others == deg - 1) {
          for (uint32_t i = 0; i < deg; ++i) {
            if (i == p) continue;
            add_signed(delta_[tl[i] & 0x7FFFFFFFu], coeffs[t], !s_plus);
          }
        } else {
          for (uint32_t i = 0; i < deg; ++i) {
            if (i == p) continue;
            const uint32_t y = tl[i] & 0x7FFFFFFFu;
            const bool ly = ((bits_ >> y) & 1u) ^ (tl[i] >> 31);
            if (!ly) {
              add_signed(delta_[y], coeffs[t], s_plus);
              break;
            }
          }
        }
      }
    }
    delta_[v] = negated(delta_[v]);
    bits_ ^= uint64_t{1} << v;
  }

  // Visits every assignment of order positions 0..k reachable by the
  // binary-reflected Gray code from the current one (the current one is not
  // visited): 2^(k+1) - 1 flips. `visit(walk)` returns false to stop.
  template <class Visit>
  bool enumerate(int k, Visit&& visit) {
    if (k < 0) return true;
    const uint64_t steps = uint64_t{1} << (k + 1);
    for (uint64_t j = 1; j < steps; ++j) {
      flip(uint32_t(__builtin_ctzll(j)));
      if (!visit(*this)) return false;
    }
    return true;
  }

 private:
  static uint64_t hi_base(const Model& dm, uint32_t k) {
    return uint64_t(dm.hi_negated_count_by_degree_[k] - dm.hi_negated_count_.data());
  }

  const Model* dm_;
  const uint32_t* order_;
  uint32_t n_;
  uint64_t bits_ = 0;
  E energy_;
  std::vector<E> delta_;
  std::vector<uint16_t> counters_;
};

}  // namespace zelk::exhaustive
