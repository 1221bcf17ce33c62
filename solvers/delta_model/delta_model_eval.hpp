// Energies and flip deltas read from a DeltaModel (included by delta_model.hpp).
#pragma once
#include <cstdint>

#include "delta_model_hd.hpp"

namespace zelk {

// The DeltaModel as the reading functions shared with the device see it.
template <class C, class E>
struct ModelAccess<BasicDeltaModel<C, E>> {
  using M = BasicDeltaModel<C, E>;
  using Energy = E;
  static const C& linear(const M& m, uint32_t v) { return m.linear_[v]; }
  static uint64_t row_begin(const M& m, uint32_t v) { return m.quad_offset_[v]; }
  // A row ends where the next one begins, so quad_offset_ needs one entry more than there are
  // variables.
  static uint64_t row_end(const M& m, uint32_t v) { return m.quad_offset_[v + 1]; }
  // The entry is a literal, not a bare index: bit 31 marks a negated neighbour, so mask it off
  // before indexing by variable.
  static uint32_t neighbor(const M& m, uint64_t i) { return m.quad_neighbor_[i]; }
  static const C& quad(const M& m, uint64_t i) { return m.quad_coeff_[i]; }
  static uint32_t hi_degrees(const M& m) { return m.hi_degree_count_; }
  static const uint64_t* hi_offsets(const M& m, uint32_t k) { return m.hi_offset_by_degree_[k]; }
  static const uint16_t* hi_positions(const M& m, uint32_t k) { return m.hi_position_by_degree_[k]; }
  static const uint32_t* hi_terms(const M& m, uint32_t k) { return m.hi_term_by_degree_[k]; }
  // Degree slot k holds the terms of degree k + 3, hence the shift here and in hi_coeff.
  static const uint32_t* hi_literals(const M& m, uint32_t k, uint64_t t) { return m.term_literals(k + 3, t); }
  static const C& hi_coeff(const M& m, uint32_t k, uint64_t t) { return m.term_coeff(k + 3, t); }
};

namespace delta_model_detail {

inline bool bit_at(const uint64_t* bits, uint32_t v) { return model_hd::bit_of(bits, v); }
using model_hd::literal_true;

template <class E>
int sign_of(const E& v) {
  // Energies of a class type with a sign() member use it; built-in integers, which have no
  // members, fall through to the comparisons.
  if constexpr (requires { v.sign(); }) {
    return v.sign();
  } else {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
  }
}
template <class E>
bool is_zero(const E& v) {
  if constexpr (requires { v.is_zero(); }) {
    return v.is_zero();
  } else {
    return v == 0;
  }
}

// Calls f(d, term t, position p, negated occurrence) for every occurrence of
// variable v in a term of degree 3 or more, plain occurrences first.
template <class Model, class F>
void for_each_hi_occurrence(const Model& m, uint32_t v, F&& f) {
  for (uint32_t k = 0; k < m.hi_degree_count_; ++k) {
    const uint64_t* off = m.hi_offset_by_degree_[k];
    const uint16_t* pos = m.hi_position_by_degree_[k];
    const uint32_t* term = m.hi_term_by_degree_[k];
    // Each variable owns two consecutive offset ranges, so its occurrences run from off[2v] to
    // off[2v + 2]. Widening v first keeps the index from wrapping at 32 bits.
    const uint64_t end = off[2 * uint64_t(v) + 2];
    for (uint64_t e = off[2 * uint64_t(v)]; e < end; ++e) {
      // Bit 15 is the negation flag and the low 15 bits the position: 0x8002 is a negated
      // occurrence at position 2.
      f(k + 3, term[e], uint32_t(pos[e] & 0x7FFFu), (pos[e] & 0x8000u) != 0);
    }
  }
}

}  // namespace delta_model_detail

// Evaluates every term from scratch, so its cost grows with the whole model, whereas a flip delta
// reads only the terms of one variable.
template <class C, class E>
E energy_of(const BasicDeltaModel<C, E>& m, const uint64_t* bits) {
  using delta_model_detail::literal_true;
  E e = m.constant_;
  for (uint32_t s = 0; s < m.slot_count_; ++s) {
    const uint32_t d = s + 1;
    const uint64_t count = m.term_counts_[s];
    const uint32_t* lits = m.term_vars_[s];
    const C* coeffs = m.term_coeffs_[s];
    for (uint64_t t = 0; t < count; ++t) {
      bool on = true;
      // Literals lie d per term without gaps, so term t starts at t * d; the scan stops at the
      // first false literal.
      for (uint32_t j = 0; j < d && on; ++j) on = literal_true(bits, lits[t * d + j]);
      if (on) e += coeffs[t];
    }
  }
  return e;
}

template <class C, class E>
E flip_delta_at(const BasicDeltaModel<C, E>& m, const uint64_t* bits, uint32_t v) {
  return flip_delta(m, bits, v);
}

// Equals flip_delta_at on the all-zero assignment but needs no bits: there a literal is true
// exactly when it is negated, so stored negation counts replace the scan of each term's literals.
template <class C, class E>
E zero_delta_at(const BasicDeltaModel<C, E>& m, uint32_t v) {
  E delta = m.linear_[v];
  for (uint64_t k = m.quad_offset_[v]; k < m.quad_offset_[v + 1]; ++k) {
    // With all variables at 0, only a negated neighbour lets the pair's coefficient count.
    if (m.quad_neighbor_[k] & 0x80000000u) delta += m.quad_coeff_[k];
  }
  for (uint32_t k = 0; k < m.hi_degree_count_; ++k) {
    const uint32_t d = k + 3;
    const uint64_t* off = m.hi_offset_by_degree_[k];
    const uint16_t* pos = m.hi_position_by_degree_[k];
    const uint32_t* term = m.hi_term_by_degree_[k];
    const uint16_t* negs = m.hi_negated_count_by_degree_[k];
    for (uint64_t e = off[2 * uint64_t(v)]; e < off[2 * uint64_t(v) + 2]; ++e) {
      const uint32_t t = term[e];
      if (pos[e] & 0x8000u) {
        // The term holds at zero only if all d literals are negated; raising v then breaks it and
        // its coefficient is lost.
        if (negs[t] == d) delta -= m.term_coeff(d, t);
      } else if (negs[t] == d - 1) {
        // v's own literal is plain, so the other d - 1 must all be negated. For d = 3 with two
        // negated literals, raising v completes the term and adds its coefficient; with one,
        // another plain literal keeps it false.
        delta += m.term_coeff(d, t);
      }
    }
  }
  return delta;
}

}  // namespace zelk
