// C functions that read an integer variable's record.
#include "boundary.hpp"
#include "fatal.hpp"
#include "varint_store.hpp"
#include "zelk/varint_api.h"

using zelk::ExprImpl;
using zelk::VarIntRecord;

void zelk_varintelem_min(const ExprImpl* e, zelk_int_out out) { zelk::store_c(out, zelk::varint_record_of(*e).min); }

void zelk_varintelem_max(const ExprImpl* e, zelk_int_out out) { zelk::store_c(out, zelk::varint_record_of(*e).max); }

void zelk_varintelem_coeff(const ExprImpl* e, uint64_t i, zelk_coeff_array_out out) {
  const VarIntRecord& record = zelk::varint_record_of(*e);
  if (i >= record.count) zelk::fatal("VarInt coefficient index out of range");
  zelk::store_c_at(out, 0, record.coeffs[i]);
}

uint64_t zelk_varintelem_decompose(const ExprImpl* e, zelk_int_in value, uint32_t* vars,
                                   zelk_coeff_array_out bits) {
  const VarIntRecord& record = zelk::varint_record_of(*e);
  // Greedy from the largest position down; values outside [min, max] give
  // all zeros (below) or all ones (above).
  zelk::energy_t v = zelk::energy_from_c(value) - record.min;
  for (uint64_t i = record.count; i-- > 0;) {
    const bool bit = v >= zelk::energy_t(record.coeffs[i]);
    if (bit) v -= zelk::energy_t(record.coeffs[i]);
    vars[i] = record.vars[i];
    zelk::store_c_at(bits, i, zelk::coeff_t(bit ? 1 : 0));
  }
  return record.count;
}
