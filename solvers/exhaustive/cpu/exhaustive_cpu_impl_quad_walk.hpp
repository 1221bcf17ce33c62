// A faster walk for fixed-width energies. The linear and quadratic part is
// rewritten in plain form over order positions, E2(x) = E0 + sum h_p x_p +
// sum_{p<q} J_pq x_p x_q (negated literals folded in), and the walk keeps the
// local field f_p = h_p + sum_q J_pq x_q of every position. Flipping position
// q changes that part by (1 - 2 x_q) f_q and adds or subtracts row q of J to
// every field: one dense, branch-free loop that the compiler vectorises,
// instead of a signed update per neighbour. Terms of degree 3 and more add
// their change at the flipped variable, read from the current assignment.
// Results equal those of SolDelta.
//
// The lowest L order positions are enumerated in blocks: with the other
// positions fixed and the low ones 0, the energy of low pattern g is
// E(high, 0) + sum_{p<L} g_p F_p + T(g) - T(0), where F_p is the field of p
// and T(g) holds what the low positions contribute together: the couplings
// among them and the terms of degree 3 and more with two or more low
// literals (BlockTerms keeps both shares current as high positions flip).
// Walking g in Gray-code order, each assignment then costs one add of a field
// and one add of a table entry; only flips of the high positions touch the
// fields and the table.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "exhaustive_cpu_impl_arith.hpp"
#include "exhaustive_cpu_impl_block_terms.hpp"
#include "exhaustive_cpu_impl_walk.hpp"

namespace zelk::exhaustive {

// Whether a model can use QuadWalk: fixed-width energies and a dense matrix
// of modest size.
template <class Model>
bool quad_walk_fits(const Model& dm) {
  return is_fixed_width_v<model_energy_t<Model>> && dm.var_count_ <= 64;
}

template <class Model>
class QuadWalk {
 public:
  using E = model_energy_t<Model>;
  using U = typename unsigned_of<E>::type;
  static constexpr uint32_t kLowBits = kBlockBits;

  // The plain-form matrix over order positions, shared by all copies.
  struct Matrix {
    uint32_t n = 0;
    std::vector<U> j;  // n x n, row q = the couplings of position q
    std::vector<U> h;  // n
    // Per variable v, its occurrences in terms of degree 3 and more: the
    // other literals as masks of variables that must be 1 and must be 0 for
    // the term to follow v's literal, the coefficient, v's own negation.
    struct HiEntry {
      uint64_t need_one;
      uint64_t need_zero;
      U coeff;
      bool negated;
    };
    std::vector<uint64_t> hi_start;  // n + 1
    std::vector<HiEntry> hi;
    BlockTerms<U> block_terms;
    // The low block: L positions, per step j of its Gray code (state
    // g = j ^ (j >> 1)): T(g) at the all-zero assignment, the variable bits
    // of g, and the change that step j makes (j >= 1) as 2 p + 1 when it sets
    // position p, 2 p when it clears it; per state g, its step.
    uint32_t low = 0;
    std::vector<U> table;
    std::vector<uint64_t> low_bits;
    std::vector<uint8_t> step_code;
    std::vector<uint8_t> step_of;
  };

  static std::shared_ptr<const Matrix> make_matrix(const Model& dm, const std::vector<uint32_t>& order) {
    auto m = std::make_shared<Matrix>();
    const uint32_t n = dm.var_count_;
    m->n = n;
    m->j.assign(std::size_t(n) * n, U(0));
    m->h.assign(n, U(0));
    std::vector<uint32_t> pos(n);
    for (uint32_t p = 0; p < n; ++p) pos[order[p]] = p;
    for (uint32_t u = 0; u < n; ++u) m->h[pos[u]] += U(E(dm.linear_[u]));
    // Quadratic terms c * l_a * l_b, read from the model's term arrays, with
    // l = s x + z (s = -1, z = 1 for a negated literal, else s = 1, z = 0):
    // J_ab += c s_a s_b, h_a += c s_a z_b, h_b += c z_a s_b; the constant
    // c z_a z_b is part of the all-zero energy already.
    const uint64_t terms = dm.slot_count_ >= 2 ? dm.term_counts_[1] : 0;
    for (uint64_t t = 0; t < terms; ++t) {
      const uint32_t a = dm.term_vars_[1][2 * t], b = dm.term_vars_[1][2 * t + 1];
      const bool na = a >> 31, nb = b >> 31;
      const U c = U(E(dm.term_coeffs_[1][t]));
      const uint32_t pa = pos[a & 0x7FFFFFFFu], pb = pos[b & 0x7FFFFFFFu];
      const U coupling = na != nb ? U(0) - c : c;
      m->j[std::size_t(pa) * n + pb] += coupling;
      m->j[std::size_t(pb) * n + pa] += coupling;
      if (nb) m->h[pa] += na ? U(0) - c : c;
      if (na) m->h[pb] += nb ? U(0) - c : c;
    }
    m->hi_start.assign(std::size_t(n) + 1, 0);
    for (uint32_t v = 0; v < n; ++v) {
      for (uint32_t k = 0; k < dm.hi_degree_count_; ++k) {
        const uint32_t deg = k + 3;
        const uint64_t* off = dm.hi_offset_by_degree_[k];
        for (uint64_t e = off[2 * v]; e < off[2 * v + 2]; ++e) {
          const uint32_t t = dm.hi_term_by_degree_[k][e];
          const uint16_t pw = dm.hi_position_by_degree_[k][e];
          const uint32_t* tl = dm.term_vars_[deg - 1] + uint64_t(t) * deg;
          typename Matrix::HiEntry h{0, 0, U(E(dm.term_coeffs_[deg - 1][t])), bool(pw & 0x8000u)};
          for (uint32_t i = 0; i < deg; ++i) {
            if (i == (pw & 0x7FFFu)) continue;
            (tl[i] >> 31 ? h.need_zero : h.need_one) |= uint64_t{1} << (tl[i] & 0x7FFFFFFFu);
          }
          m->hi.push_back(h);
        }
      }
      m->hi_start[v + 1] = m->hi.size();
    }
    m->low = n < kLowBits ? n : kLowBits;
    const uint32_t steps = 1u << m->low;
    m->table.resize(steps);
    m->low_bits.resize(steps);
    m->step_code.assign(steps, 0);
    m->step_of.resize(steps);
    for (uint32_t j = 0; j < steps; ++j) {
      const uint32_t g = j ^ (j >> 1);
      U t = 0;
      uint64_t b = 0;
      for (uint32_t p = 0; p < m->low; ++p) {
        if (!((g >> p) & 1u)) continue;
        b |= uint64_t{1} << order[p];
        for (uint32_t r = p + 1; r < m->low; ++r) {
          if ((g >> r) & 1u) t += m->j[std::size_t(p) * n + r];
        }
      }
      m->table[j] = t;
      m->low_bits[j] = b;
      m->step_of[g] = uint8_t(j);
      if (j > 0) {
        const uint32_t p = uint32_t(__builtin_ctz(j));
        m->step_code[j] = uint8_t(2 * p + ((g >> p) & 1u));
      }
    }
    m->block_terms.template build<E>(dm, pos, m->low, m->step_of.data(), m->table.data());
    return m;
  }

  QuadWalk(const Model& dm, const std::vector<uint32_t>& order, std::shared_ptr<const Matrix> matrix)
      : m_(std::move(matrix)),
        order_(order.data()),
        n_(dm.var_count_),
        energy_(U(dm.energy_all_zero_)),
        f_(m_->h),
        f_low_(m_->block_terms.field0) {
    if (m_->block_terms.moves_table) table_ = m_->table;
  }

  E energy() const noexcept { return E(energy_); }
  uint32_t low_bits() const noexcept { return m_->low; }
  // Whether every low position is 0 (a block starts there).
  bool at_block_start() const noexcept { return (pos_bits_ & ((uint64_t{1} << m_->low) - 1)) == 0; }

  // The lowest energy of the block, without branches in the loop. Odd and
  // even steps keep separate minima, so that the two compare chains overlap.
  E lowest_of_low_block() const {
    const Matrix& m = *m_;
    const U* table = table_data();
    std::array<U, 2 * kLowBits> change;
    block_changes(change);
    const uint8_t* code = m.step_code.data();
    const uint32_t steps = 1u << m.low;
    U s = energy_ - table[0];
    E lo_even = E(energy_), lo_odd = lo_even;
    uint32_t j = 1;
    for (; j + 1 < steps; j += 2) {
      s += change[code[j]];
      const E odd = E(s + table[j]);
      s += change[code[j + 1]];
      const E even = E(s + table[j + 1]);
      lo_odd = odd < lo_odd ? odd : lo_odd;
      lo_even = even < lo_even ? even : lo_even;
    }
    if (j < steps) {
      s += change[code[j]];
      const E odd = E(s + table[j]);
      lo_odd = odd < lo_odd ? odd : lo_odd;
    }
    return lo_odd < lo_even ? lo_odd : lo_even;
  }

  // The first assignment of the block, in walk order, whose energy is e
  // (one of the block's energies).
  uint64_t first_of_low_block_at(const E& e) const {
    uint64_t at = 0;
    bool found = false;
    visit_low_block([&](const E& v, uint64_t bits) {
      if (!found && v == e) {
        at = bits;
        found = true;
      }
    });
    return at;
  }

  // Visits the 2^L assignments of the low positions, the others as they are;
  // the walk must be at a block start and stays there.
  template <class Visit>
  void visit_low_block(Visit&& visit) const {
    const Matrix& m = *m_;
    const U* table = table_data();
    std::array<U, 2 * kLowBits> change;
    block_changes(change);
    const uint32_t steps = 1u << m.low;
    U s = energy_ - table[0];
    visit(E(energy_), bits_);
    for (uint32_t j = 1; j < steps; ++j) {
      s += change[m.step_code[j]];
      visit(E(s + table[j]), bits_ | m.low_bits[j]);
    }
  }
  uint64_t bits() const noexcept { return bits_; }

  void flip(uint32_t q) {
    const Matrix& m = *m_;
    const uint32_t n = n_;
    const uint32_t v = order_[q];
    const bool rising = !((pos_bits_ >> q) & 1u);
    energy_ += rising ? f_[q] : U(0) - f_[q];
    if (!m.hi.empty()) {
      energy_ += hi_delta(v, rising);
      if (q >= m.low) m.block_terms.flip(q, bits_, rising, f_low_, table_.data(), m.step_of.data());
    }
    const U* row = m.j.data() + std::size_t(q) * n;
    U* f = f_.data();
    if (rising) {
      for (uint32_t p = 0; p < n; ++p) f[p] += row[p];
    } else {
      for (uint32_t p = 0; p < n; ++p) f[p] -= row[p];
    }
    pos_bits_ ^= uint64_t{1} << q;
    bits_ ^= uint64_t{1} << v;
  }

 private:
  const U* table_data() const noexcept { return table_.empty() ? m_->table.data() : table_.data(); }

  // What each step code adds in the current block: the field of the low
  // position with the low ones 0 (the quadratic field and the share of the
  // terms of degree 3 and more), or its negation.
  void block_changes(std::array<U, 2 * kLowBits>& change) const noexcept {
    for (uint32_t p = 0; p < kLowBits; ++p) {
      const U f = p < m_->low ? f_[p] + f_low_[p] : U(0);
      change[2 * p] = U(0) - f;
      change[2 * p + 1] = f;
    }
  }

  // The change of the terms of degree 3 and more when variable v flips: a
  // term whose other literals are all true follows v's literal.
  U hi_delta(uint32_t v, bool rising) const {
    const Matrix& m = *m_;
    U d = 0;
    const uint64_t x = bits_;
    for (uint64_t e = m.hi_start[v]; e < m.hi_start[v + 1]; ++e) {
      const auto& h = m.hi[e];
      const bool live = (x & h.need_one) == h.need_one && (x & h.need_zero) == 0;
      const U c = rising != h.negated ? h.coeff : U(0) - h.coeff;
      d += live ? c : U(0);
    }
    return d;
  }

  std::shared_ptr<const Matrix> m_;
  const uint32_t* order_;
  uint32_t n_;
  U energy_;
  std::vector<U> f_;
  std::array<U, kLowBits> f_low_;  // the low fields' share of higher-degree terms
  std::vector<U> table_;           // the block table, when high flips change it
  uint64_t pos_bits_ = 0;
  uint64_t bits_ = 0;
};

}  // namespace zelk::exhaustive
