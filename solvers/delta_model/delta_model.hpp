// The search-side form of a compiled model, built once per solver object from
// the flat model arrays and read concurrently by every search thread:
//
//  - the energies of the all-zero and the all-one assignment;
//  - per variable its linear coefficient, its quadratic row (compressed sparse
//    rows) and, per degree of 3 or more, its incidence lists;
//  - the flip delta of every variable in the all-one assignment.
//
// The coefficient and energy types are template parameters; each plug-in build
// uses the pair of its type code (`DeltaModel`). The constructor is compiled
// once per type pair in the object library zelk_delta_model_<code>; the flat
// arrays are borrowed and must outlive the model.
#pragma once
#include <cstdint>
#include <vector>

#include "dm_par_for.hpp"
#include "huge_page_allocator.hpp"

namespace zelk {

template <class Coeff, class Energy>
class BasicDeltaModel {
 public:
  using coeff_type = Coeff;
  using energy_type = Energy;
  static constexpr uint32_t kNegBit = 0x80000000u;
  static constexpr uint16_t kPosNegBit = 0x8000u;

  // n variables, `slots` degree slots (slot s holds terms of s+1 literals),
  // per slot term_counts[s] terms with literals term_vars[s][t*(s+1) + j] and
  // coefficient term_coeffs[s][t]. Throws std::runtime_error when a degree of
  // 3 or more holds more than 2^32 - 1 terms.
  BasicDeltaModel(uint32_t n, uint32_t slots, const Energy* constant, const uint64_t* term_counts,
                  const uint32_t* const* term_vars, const Coeff* const* term_coeffs);
  BasicDeltaModel(const BasicDeltaModel&) = delete;
  BasicDeltaModel& operator=(const BasicDeltaModel&) = delete;

  uint32_t var_count_ = 0;
  uint32_t slot_count_ = 0;
  Energy constant_{};
  Energy energy_all_zero_{};
  Energy energy_all_one_{};
  flat_vector<Coeff> linear_;
  flat_vector<uint64_t> quad_offset_;
  flat_vector<uint32_t> quad_neighbor_;
  flat_vector<Coeff> quad_coeff_;
  uint32_t hi_degree_count_ = 0;
  flat_vector<uint64_t> hi_offset_;
  flat_vector<uint16_t> hi_position_;
  flat_vector<uint32_t> hi_term_;
  flat_vector<uint16_t> hi_negated_count_;
  std::vector<const uint64_t*> hi_offset_by_degree_;
  std::vector<const uint16_t*> hi_position_by_degree_;
  std::vector<const uint32_t*> hi_term_by_degree_;
  std::vector<const uint16_t*> hi_negated_count_by_degree_;
  const uint64_t* term_counts_ = nullptr;
  const uint32_t* const* term_vars_ = nullptr;
  const Coeff* const* term_coeffs_ = nullptr;
  flat_vector<Energy> coeff_sum_;
  bool has_negated_hi_ = false;

  // Convenience views over the tables above.
  static uint32_t var_of(uint32_t literal) { return literal & ~kNegBit; }
  static bool negated(uint32_t literal) { return (literal & kNegBit) != 0; }
  uint64_t term_count(uint32_t slot) const { return slot < slot_count_ ? term_counts_[slot] : 0; }
  // Literals and coefficient of term t of degree d (d >= 1).
  const uint32_t* term_literals(uint32_t d, uint64_t t) const { return term_vars_[d - 1] + t * d; }
  const Coeff& term_coeff(uint32_t d, uint64_t t) const { return term_coeffs_[d - 1][t]; }
  // Terms counted as the search reports them: the n linear coefficients, the
  // quadratic terms and the terms of every higher degree.
  uint64_t reported_term_count() const {
    uint64_t total = var_count_;
    for (uint32_t s = 1; s < slot_count_; ++s) total += term_counts_[s];
    return total;
  }
};

// Energy of an assignment (bit i of word i/64 = x_i), evaluated term by term
// from the flat arrays.
template <class C, class E>
E energy_of(const BasicDeltaModel<C, E>& m, const uint64_t* bits);

// Flip delta of variable v in the given assignment: E(x with v flipped) - E(x).
template <class C, class E>
E flip_delta_at(const BasicDeltaModel<C, E>& m, const uint64_t* bits, uint32_t v);

// Flip delta of variable v in the all-zero assignment.
template <class C, class E>
E zero_delta_at(const BasicDeltaModel<C, E>& m, uint32_t v);

}  // namespace zelk

#include "delta_model_eval.hpp"
