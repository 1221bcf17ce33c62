// Exported C functions of the core library that read the record of an
// integer-variable element (an expression handle whose kind tag names a
// record). On any other expression they end the process.
#pragma once
#include <stdint.h>

#include "zelk/c_types.h"

namespace zelk {
struct ExprImpl;
}  // namespace zelk

ZELK_API void zelk_varintelem_min(const zelk::ExprImpl* e, zelk_int_out out);
ZELK_API void zelk_varintelem_max(const zelk::ExprImpl* e, zelk_int_out out);
ZELK_API void zelk_varintelem_coeff(const zelk::ExprImpl* e, uint64_t i, zelk_coeff_array_out out);
// Writes the record's variables and the bits of value's encoding into the two
// arrays of count entries and returns count.
ZELK_API uint64_t zelk_varintelem_decompose(const zelk::ExprImpl* e, zelk_int_in value, uint32_t* vars,
                                            zelk_coeff_array_out bits);
