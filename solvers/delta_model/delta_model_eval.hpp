// Energies and flip deltas read from a DeltaModel (included by delta_model.hpp).
#pragma once
#include <cstdint>

namespace zelk {

namespace delta_model_detail {

inline bool bit_at(const uint64_t* bits, uint32_t v) { return ((bits[v >> 6] >> (v & 63)) & 1u) != 0; }
// Value of a literal (bit 31 = negated) in an assignment.
inline bool literal_true(const uint64_t* bits, uint32_t literal) {
  return bit_at(bits, literal & 0x7FFFFFFFu) != ((literal & 0x80000000u) != 0);
}

template <class E>
int sign_of(const E& v) {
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
    const uint64_t end = off[2 * uint64_t(v) + 2];
    for (uint64_t e = off[2 * uint64_t(v)]; e < end; ++e) {
      f(k + 3, term[e], uint32_t(pos[e] & 0x7FFFu), (pos[e] & 0x8000u) != 0);
    }
  }
}

// True when every literal of the term except the one at position p is true.
inline bool others_true(const uint64_t* bits, const uint32_t* lits, uint32_t d, uint32_t p) {
  for (uint32_t j = 0; j < d; ++j) {
    if (j != p && !literal_true(bits, lits[j])) return false;
  }
  return true;
}

}  // namespace delta_model_detail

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
      for (uint32_t j = 0; j < d && on; ++j) on = literal_true(bits, lits[t * d + j]);
      if (on) e += coeffs[t];
    }
  }
  return e;
}

// Adds the part of v's flip delta that comes from terms of degree 3 or more.
template <class C, class E>
void add_hi_flip_delta(const BasicDeltaModel<C, E>& m, const uint64_t* bits, uint32_t v, E& delta) {
  using namespace delta_model_detail;
  if (m.hi_degree_count_ == 0) return;
  const bool x = bit_at(bits, v);
  for_each_hi_occurrence(m, v, [&](uint32_t d, uint32_t t, uint32_t p, bool neg) {
    if (!others_true(bits, m.term_literals(d, t), d, p)) return;
    // The occurrence becomes true when plain and x = 0, or negated and x = 1.
    if (neg == x) {
      delta += m.term_coeff(d, t);
    } else {
      delta -= m.term_coeff(d, t);
    }
  });
}

template <class C, class E>
E flip_delta_at(const BasicDeltaModel<C, E>& m, const uint64_t* bits, uint32_t v) {
  using namespace delta_model_detail;
  E sum = m.linear_[v];
  for (uint64_t k = m.quad_offset_[v]; k < m.quad_offset_[v + 1]; ++k) {
    if (literal_true(bits, m.quad_neighbor_[k])) sum += m.quad_coeff_[k];
  }
  const bool x = bit_at(bits, v);
  E delta = x ? E(-sum) : sum;
  add_hi_flip_delta(m, bits, v, delta);
  return delta;
}

template <class C, class E>
E zero_delta_at(const BasicDeltaModel<C, E>& m, uint32_t v) {
  E delta = m.linear_[v];
  for (uint64_t k = m.quad_offset_[v]; k < m.quad_offset_[v + 1]; ++k) {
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
        if (negs[t] == d) delta -= m.term_coeff(d, t);
      } else if (negs[t] == d - 1) {
        delta += m.term_coeff(d, t);
      }
    }
  }
  return delta;
}

}  // namespace zelk
