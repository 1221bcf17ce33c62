// C functions that answer questions about coefficients without changing
// anything.
#include "boundary.hpp"
#include "expr.hpp"
#include "varint_store.hpp"
#include "zelk/build_config.hpp"
#include "zelk/expr_algebra_api.h"

using zelk::coeff_t;
using zelk::energy_t;
using zelk::ExprImpl;

void zelk_expr_gcd(const ExprImpl* e, zelk_int_out out) {
  energy_t g = zelk::magnitude(e->constant);
  e->for_each_term(
      [&](const zelk::TermImpl& t) { g = zelk::gcd_of(std::move(g), zelk::magnitude(energy_t(t.coeff))); });
  zelk::store_c(out, g);
}

int64_t zelk_comp_coeffs_count(zelk_int_in min, zelk_int_in max) {
  int64_t count = 0;
  zelk::for_each_encoding_coeff(zelk::coeff_from_c(min), zelk::coeff_from_c(max), coeff_t(1),
                                [&](const coeff_t&) { ++count; });
  return count;
}

void zelk_comp_coeffs(zelk_int_in min, zelk_int_in max, zelk_coeff_array_out out) {
  uint64_t k = 0;
  zelk::for_each_encoding_coeff(zelk::coeff_from_c(min), zelk::coeff_from_c(max), coeff_t(1),
                                [&](const coeff_t& c) { zelk::store_c_at(out, k++, c); });
}

// The type code of the solver plug-ins this build loads.
const char* zelk_expr_solver_type(const ExprImpl*) { return ZELK_PLUGIN_TYPE_CODE; }
