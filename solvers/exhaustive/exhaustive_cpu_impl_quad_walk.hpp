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
// E(high, 0) + sum_{p<L} g_p f_p + T(g), where T(g) holds the couplings among
// the low positions. Walking g in Gray-code order, each assignment then costs
// one add of a field and one add of a table entry; only flips of the high
// positions touch the fields. Blocks are used for models without terms of
// degree 3 or more.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "exhaustive_cpu_impl_arith.hpp"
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

  // The plain-form matrix over order positions, shared by all copies.
  struct Matrix {
    uint32_t n = 0;
    std::vector<U> j;  // n x n, row q = the couplings of position q
    std::vector<U> h;  // n
    // The low block: L positions, per step j of its Gray code (state
    // g = j ^ (j >> 1)): T(g), the variable bits of g, and the position that
    // step j flips with its new value (j >= 1).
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
    uint32_t low = 0;
    bool blocks = false;  // no term of degree 3 or more
    std::vector<U> table;
    std::vector<uint64_t> low_bits;
    std::vector<uint8_t> step_pos;
    std::vector<uint8_t> step_up;
    std::vector<U> step_mask;  // 0 when the step sets its position, all ones when it clears it
  };
  static constexpr uint32_t kLowBits = 8;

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
    m->blocks = m->hi.empty();
    m->low = n < kLowBits ? n : kLowBits;
    const uint32_t steps = 1u << m->low;
    m->table.resize(steps);
    m->low_bits.resize(steps);
    m->step_pos.resize(steps);
    m->step_up.resize(steps);
    m->step_mask.assign(steps, U(0));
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
      if (j > 0) {
        m->step_pos[j] = uint8_t(__builtin_ctz(j));
        m->step_up[j] = uint8_t((g >> m->step_pos[j]) & 1u);
        m->step_mask[j] = m->step_up[j] ? U(0) : ~U(0);
      }
    }
    return m;
  }

  QuadWalk(const Model& dm, const std::vector<uint32_t>& order, std::shared_ptr<const Matrix> matrix)
      : m_(std::move(matrix)), order_(order.data()), n_(dm.var_count_), energy_(U(dm.energy_all_zero_)), f_(m_->h) {}

  E energy() const noexcept { return E(energy_); }
  uint32_t low_bits() const noexcept { return m_->low; }
  bool blocks() const noexcept { return m_->blocks; }
  // Whether every low position is 0 (a block starts there).
  bool at_block_start() const noexcept { return (pos_bits_ & ((uint64_t{1} << m_->low) - 1)) == 0; }

  // The lowest energy of the block and its assignment (the first of equal
  // ones), without branches in the loop.
  void best_of_low_block(E& best, uint64_t& best_bits) const {
    const Matrix& m = *m_;
    const U base = energy_;
    const U* f = f_.data();
    const uint32_t steps = 1u << m.low;
    U s = 0;
    E lo = E(base + m.table[0]);
    uint32_t at = 0;
    for (uint32_t j = 1; j < steps; ++j) {
      const U mask = m.step_mask[j];
      s += (f[m.step_pos[j]] ^ mask) - mask;  // +f or -f
      const E e = E(base + s + m.table[j]);
      at = e < lo ? j : at;
      lo = e < lo ? e : lo;
    }
    best = lo;
    best_bits = bits_ | m.low_bits[at];
  }

  // Visits the 2^L assignments of the low positions, the others as they are;
  // the walk must be at a block start and stays there.
  template <class Visit>
  void visit_low_block(Visit&& visit) const {
    const Matrix& m = *m_;
    const U base = energy_;
    const U* f = f_.data();
    const uint32_t steps = 1u << m.low;
    U s = 0;
    visit(E(base + m.table[0]), bits_);
    for (uint32_t j = 1; j < steps; ++j) {
      const U fq = f[m.step_pos[j]];
      s += m.step_up[j] ? fq : U(0) - fq;
      visit(E(base + s + m.table[j]), bits_ | m.low_bits[j]);
    }
  }
  uint64_t bits() const noexcept { return bits_; }

  void flip(uint32_t q) {
    const uint32_t n = n_;
    const bool rising = !((pos_bits_ >> q) & 1u);
    energy_ += rising ? f_[q] : U(0) - f_[q];
    if (!m_->blocks) energy_ += hi_delta(order_[q], rising);
    const U* row = m_->j.data() + std::size_t(q) * n;
    U* f = f_.data();
    if (rising) {
      for (uint32_t p = 0; p < n; ++p) f[p] += row[p];
    } else {
      for (uint32_t p = 0; p < n; ++p) f[p] -= row[p];
    }
    pos_bits_ ^= uint64_t{1} << q;
    bits_ ^= uint64_t{1} << order_[q];
  }

 private:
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
  uint64_t pos_bits_ = 0;
  uint64_t bits_ = 0;
};

}  // namespace zelk::exhaustive
