// C functions that answer questions about coefficients without changing
// anything.
#include <string>

#include "boundary.hpp"
#include "fatal.hpp"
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

// The encoding of an integer variable over [min, max], as zelk_varintelem_create
// makes it: the range at the energy width, refused where the build cannot
// encode it (the count is then -1).
int64_t zelk_comp_coeffs_count(zelk_int_in min, zelk_int_in max) {
  const zelk::VarIntRange range = zelk::varint_range(zelk::energy_from_c(min), zelk::energy_from_c(max));
  if (range.problem) return -1;
  int64_t count = 0;
  zelk::for_each_encoding_coeff(range.min, range.max, coeff_t(1), [&](const coeff_t&) { ++count; });
  return count;
}

void zelk_comp_coeffs(zelk_int_in min, zelk_int_in max, zelk_coeff_array_out out) {
  const zelk::VarIntRange range = zelk::varint_range(zelk::energy_from_c(min), zelk::energy_from_c(max));
  if (range.problem) zelk::fatal(std::string(__func__) + ": " + *range.problem);
  uint64_t k = 0;
  zelk::for_each_encoding_coeff(range.min, range.max, coeff_t(1),
                                [&](const coeff_t& c) { zelk::store_c_at(out, k++, c); });
}

const char* zelk_comp_coeffs_check(zelk_int_in min, zelk_int_in max) {
  thread_local std::string text;
  zelk::VarIntRange range = zelk::varint_range(zelk::energy_from_c(min), zelk::energy_from_c(max));
  if (!range.problem) return nullptr;
  text = std::move(*range.problem);
  return text.c_str();
}

// The type code of the solver plug-ins this build loads.
const char* zelk_expr_solver_type(const ExprImpl*) { return ZELK_PLUGIN_TYPE_CODE; }
