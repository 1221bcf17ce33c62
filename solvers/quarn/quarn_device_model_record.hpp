// The device copy of a DeltaModel as the kernels receive it: counts, the two
// trivial energies and device pointers to the model's arrays (null when an
// array is empty). Trivially copyable; passed by value to every launch.
#pragma once
#include <cstdint>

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

}  // namespace zelk
