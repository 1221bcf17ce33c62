// The device copy of a DeltaModel as the kernels receive it: counts, the two
// trivial energies and device pointers to the model's arrays (null when an
// array is empty). Trivially copyable; passed by value to every launch.
#pragma once
#include <cstdint>

#include "delta_model_hd.hpp"

namespace zelk {

template <class C, class E>
struct DeviceDeltaModel {
  uint32_t var_count = 0;
  uint32_t slot_count = 0;
  E energy_all_zero{};
  E energy_all_one{};
  C* linear = nullptr;
  uint64_t* quad_offset = nullptr;
  uint32_t* quad_neighbor = nullptr;
  C* quad_coeff = nullptr;
  uint32_t hi_degree_count = 0;
  uint64_t** hi_offset_by_degree = nullptr;
  uint16_t** hi_position_by_degree = nullptr;
  uint32_t** hi_term_by_degree = nullptr;
  uint16_t** hi_negated_count_by_degree = nullptr;
  uint32_t hi_term_total = 0;
  uint32_t* hi_term_base32 = nullptr;
  uint32_t* hi_literals = nullptr;
  C* hi_coeffs = nullptr;
  uint64_t* hi_literal_base = nullptr;
  uint64_t* hi_term_base = nullptr;
};

// The device copy as the reading functions shared with the host see it: the
// literals and coefficients of the higher degrees are concatenated by degree.
template <class C, class E>
struct ModelAccess<DeviceDeltaModel<C, E>> {
  using M = DeviceDeltaModel<C, E>;
  using Energy = E;
  ZELK_EXEC_HD static C linear(const M& m, uint32_t v) { return m.linear[v]; }
  ZELK_EXEC_HD static uint64_t row_begin(const M& m, uint32_t v) { return m.quad_offset[v]; }
  ZELK_EXEC_HD static uint64_t row_end(const M& m, uint32_t v) { return m.quad_offset[v + 1]; }
  ZELK_EXEC_HD static uint32_t neighbor(const M& m, uint64_t i) { return m.quad_neighbor[i]; }
  ZELK_EXEC_HD static C quad(const M& m, uint64_t i) { return m.quad_coeff[i]; }
  ZELK_EXEC_HD static uint32_t hi_degrees(const M& m) { return m.hi_degree_count; }
  ZELK_EXEC_HD static const uint64_t* hi_offsets(const M& m, uint32_t k) { return m.hi_offset_by_degree[k]; }
  ZELK_EXEC_HD static const uint16_t* hi_positions(const M& m, uint32_t k) { return m.hi_position_by_degree[k]; }
  ZELK_EXEC_HD static const uint32_t* hi_terms(const M& m, uint32_t k) { return m.hi_term_by_degree[k]; }
  ZELK_EXEC_HD static const uint32_t* hi_literals(const M& m, uint32_t k, uint64_t t) {
    return m.hi_literals + m.hi_literal_base[k] + t * (k + 3);
  }
  ZELK_EXEC_HD static C hi_coeff(const M& m, uint32_t k, uint64_t t) { return m.hi_coeffs[m.hi_term_base[k] + t]; }
};

}  // namespace zelk
