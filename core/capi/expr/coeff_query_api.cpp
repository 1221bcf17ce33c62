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

namespace {

// Euclid over the magnitudes. Fixed widths work on unsigned magnitudes, since
// the most negative value has no signed one; their result is at most
// 2^(bits-1), reached only when every value is 0 or the most negative one.
// That divisor does not fit the signed width, so the largest one that does,
// 2^(bits-2), takes its place: the result is never negative.
template <class E>
E gcd_of_values(const ExprImpl& e) {
  if constexpr (zelk::is_fixed_int_v<E>) {
    using U = typename E::uint;
    auto magnitude = [](const E& v) { return v < E(0) ? U(U(0) - v.bits_u()) : v.bits_u(); };
    U g = magnitude(e.constant);
    e.for_each_term([&](const zelk::TermImpl& t) { g = zelk::gcd_of(g, magnitude(E(t.coeff))); });
    const U top = U(1) << (E::bits - 1);
    return E::from_bits(g == top ? U(top >> 1) : g);
  } else {
    E g = zelk::magnitude(e.constant);
    e.for_each_term([&](const zelk::TermImpl& t) { g = zelk::gcd_of(std::move(g), zelk::magnitude(E(t.coeff))); });
    return g;
  }
}

}  // namespace

void zelk_expr_gcd(const ExprImpl* e, zelk_int_out out) { zelk::store_c(out, gcd_of_values<energy_t>(*e)); }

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
