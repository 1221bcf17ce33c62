// C functions that build many terms in one call, and substitution.
#include <memory>
#include <new>

#include "boundary.hpp"
#include "construct_slots.hpp"
#include "expr.hpp"
#include "expr_substitute.hpp"
#include "zelk/expr_algebra_api.h"

using zelk::ExprImpl;
using zelk::TermImpl;

void zelk_expr_iadd_terms_bulk(ExprImpl* e, zelk_int_in constant, uint64_t n, zelk_coeff_array_in coeffs,
                               const uint32_t* degrees, const uint32_t* literals) {
  e->attr = -1;
  e->constant += zelk::energy_from_c(constant);
  if (n == 0) return;
  // Where the literals of each term start, all computed before any term.
  const auto offsets = std::make_unique<uint64_t[]>(n + 1);
  offsets[0] = 0;
  for (uint64_t j = 0; j < n; ++j) offsets[j + 1] = offsets[j] + degrees[j];
  const uint64_t c = e->count;
  e->ensure_capacity(c + n);
  // The new terms always go to the array, also when the head slot is empty.
  zelk::detail::construct_slots(e->terms + c, n, n, [&](uint64_t j) {
    TermImpl t(zelk::term_coeff_from_c_at(coeffs, j));
    for (uint64_t p = offsets[j]; p < offsets[j + 1]; ++p) t.vars.add(literals[p]);
    return t;
  });
  e->count = c + n;
}

ExprImpl* zelk_expr_create_from_bulk(zelk_int_in constant, uint64_t n, zelk_coeff_array_in coeffs,
                                     const uint32_t* degrees, const uint32_t* literals) {
  auto e = std::make_unique<ExprImpl>();
  zelk_expr_iadd_terms_bulk(e.get(), constant, n, coeffs, degrees, literals);
  return e.release();
}

ExprImpl* zelk_expr_replace(const ExprImpl* e, const uint32_t* keys, const ExprImpl* const* values, uint64_t n) {
  const zelk::ReplaceMap map = zelk::make_replace_map(keys, values, n);
  return new ExprImpl(zelk::replace_expr(*e, map, zelk::detail::num_threads()));
}
