// Upload and release of the device copy of a DeltaModel, through a
// GpuBackend, every call checked.
#pragma once
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "delta_model.hpp"
#include "quarn_device_model_record.hpp"
#include "quarn_gpu_backend.hpp"

namespace zelk {

// Uploads `model` to the backend's current device on `stream` and returns
// after the stream has drained. A model with more than 2^32 - 1 terms of
// degree 3 or more in all is refused (std::length_error); a failed device
// call throws GpuError after everything made so far is released.
template <class C, class E>
DeviceDeltaModel<C, E> device_model_create(const BasicDeltaModel<C, E>& model, quarn::GpuBackend& be,
                                           quarn::GpuStream stream);
// Frees every device array of the record (on the record's device) and
// clears it.
template <class C, class E>
void device_model_destroy(quarn::GpuBackend& be, DeviceDeltaModel<C, E>& d);


template <class C, class E>
DeviceDeltaModel<C, E> device_model_create(const BasicDeltaModel<C, E>& m, quarn::GpuBackend& be,
                                           quarn::GpuStream stream) {
  static_assert(std::is_trivially_copyable_v<DeviceDeltaModel<C, E>>, "the record is passed by value to kernels");
  const uint32_t n = m.var_count_;
  const uint32_t hd = m.hi_degree_count_;
  // The device indexes terms of degree >= 3 with 32-bit sums: refuse before
  // anything is allocated.
  uint64_t hi_total = 0;
  for (uint32_t k = 0; k < hd; ++k) hi_total += m.term_counts_[k + 2];
  if (hi_total > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("QUARN: the device copy holds at most 4294967295 terms of degree 3 or more, the model has " +
                            std::to_string(hi_total));
  }

  quarn::DeviceScope up(be, stream);
  DeviceDeltaModel<C, E> d;
  d.var_count = n;
  d.slot_count = m.slot_count_;
  d.hi_degree_count = hd;
  d.energy_all_zero = m.energy_all_zero_;
  d.energy_all_one = m.energy_all_one_;
  d.linear = up.copy(m.linear_.data(), n);
  const uint64_t zero = 0;
  d.quad_offset = up.copy(n > 0 ? m.quad_offset_.data() : &zero, std::size_t(n) + 1);
  const uint64_t quad = n > 0 ? m.quad_offset_[n] : 0;
  d.quad_neighbor = up.copy(m.quad_neighbor_.data(), quad);
  d.quad_coeff = up.copy(m.quad_coeff_.data(), quad);
  if (hd > 0) {
    std::vector<uint64_t*> offsets(hd);
    std::vector<uint16_t*> positions(hd);
    std::vector<uint32_t*> terms(hd);
    std::vector<uint16_t*> negated(hd);
    std::vector<uint32_t> base32(hd);
    std::vector<uint64_t> literal_base(hd), term_base(hd);
    std::vector<uint32_t> literals;
    std::vector<C> coeffs;
    uint64_t lit_sum = 0, term_sum = 0;
    for (uint32_t k = 0; k < hd; ++k) {
      const uint32_t degree = k + 3;
      const uint64_t count = m.term_counts_[k + 2];
      const uint64_t* off = m.hi_offset_by_degree_[k];
      const uint64_t entries = off[2 * uint64_t(n)];
      offsets[k] = up.copy(off, 2 * std::size_t(n) + 1);
      positions[k] = up.copy(m.hi_position_by_degree_[k], entries);
      terms[k] = up.copy(m.hi_term_by_degree_[k], entries);
      negated[k] = up.copy(m.hi_negated_count_by_degree_[k], uint32_t(count));
      base32[k] = uint32_t(term_sum);
      literal_base[k] = lit_sum;
      term_base[k] = term_sum;
      literals.insert(literals.end(), m.term_vars_[k + 2], m.term_vars_[k + 2] + count * degree);
      coeffs.insert(coeffs.end(), m.term_coeffs_[k + 2], m.term_coeffs_[k + 2] + count);
      lit_sum += count * degree;
      term_sum += count;
    }
    d.hi_offset_by_degree = up.copy(offsets.data(), hd);
    d.hi_position_by_degree = up.copy(positions.data(), hd);
    d.hi_term_by_degree = up.copy(terms.data(), hd);
    d.hi_negated_count_by_degree = up.copy(negated.data(), hd);
    d.hi_term_total = uint32_t(term_sum);
    d.hi_term_base32 = up.copy(base32.data(), hd);
    d.hi_literal_base = up.copy(literal_base.data(), hd);
    d.hi_term_base = up.copy(term_base.data(), hd);
    d.hi_literals = up.copy(literals.data(), literals.size());
    d.hi_coeffs = up.copy(coeffs.data(), coeffs.size());
  }
  up.finish();
  return d;
}

template <class C, class E>
void device_model_destroy(quarn::GpuBackend& be, DeviceDeltaModel<C, E>& d) {
  std::vector<void*> frees = {d.linear, d.quad_offset, d.quad_neighbor, d.quad_coeff};
  if (d.hi_degree_count > 0) {
    // The per-degree pointer tables live on the device: read them back first.
    auto gather = [&](auto** table) {
      if (!table) return;
      std::vector<void*> host(d.hi_degree_count);
      if (be.to_host(host.data(), table, d.hi_degree_count * sizeof(void*), nullptr) == 0 &&
          be.stream_sync(nullptr) == 0) {
        for (void* p : host) frees.push_back(p);
      }
      frees.push_back(table);
    };
    gather(d.hi_offset_by_degree);
    gather(d.hi_position_by_degree);
    gather(d.hi_term_by_degree);
    gather(d.hi_negated_count_by_degree);
    frees.push_back(d.hi_term_base32);
  }
  for (void* p : {static_cast<void*>(d.hi_literal_base), static_cast<void*>(d.hi_term_base),
                  static_cast<void*>(d.hi_literals), static_cast<void*>(d.hi_coeffs)}) {
    frees.push_back(p);
  }
  for (void* p : frees) {
    if (p) be.release(p);
  }
  d = DeviceDeltaModel<C, E>{};
}

}  // namespace zelk
