// In-place arithmetic of expression, integer and term arrays.
#include <stdexcept>

#include "array_arith_defs.hpp"

ZELK_ARRAY_INPLACE_ROWS(ZELK_ARRAY_DEFINE_INPLACE)

void zelk_array_term_mul_eq_int(zelk::ArrayTerm* a, zelk_int_in c) {
  const zelk::coeff_t k = zelk::coeff_from_c(c);
  zelk::update_each(*a, [&k](zelk::TermImpl& t, uint64_t) { t.coeff *= k; });
}

void zelk_array_int_div_eq_int(zelk::ArrayInt* a, zelk_int_in d) {
  const zelk::energy_t divisor = zelk::energy_from_c(d);
  if (a->size == 0) return;
  // Tested once here, so that no worker thread meets the zero divisor and no
  // element is divided before the error.
  if (divisor == 0) throw std::overflow_error("Integer Division by zero.");
  // Each element is divided at the divisor's (energy) width, truncating
  // toward zero (a fixed-width MIN / -1 wraps to MIN); the quotient keeps the
  // element's width.
  zelk::update_each(*a, [&divisor](zelk::coeff_t& c, uint64_t) { c = zelk::coeff_t(zelk::energy_t(c) / divisor); });
}
