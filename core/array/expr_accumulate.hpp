// Accumulating many expressions into one. ExprImpl::iadd_expr grows the term
// array to exactly the size it needs, which moves every term again on each
// addition of a long run; these helpers size the array once, or grow it
// geometrically, so every term moves O(1) times.
#pragma once
#include <algorithm>
#include <cstdint>
#include <utility>

#include "expr.hpp"

namespace zelk {

// Room in acc's term array for `more` further terms; grows to at least
// twice the capacity.
inline void reserve_more(ExprImpl& acc, uint64_t more) {
  const uint64_t need = acc.count + more;
  if (acc.capacity < need) acc.reserve_terms(std::max(need, acc.capacity * 2));
}

// acc += p, p's terms moved in order (head first); p is left without terms.
inline void add_moved(ExprImpl& acc, ExprImpl&& p) {
  acc.constant += p.constant;
  reserve_more(acc, p.term_count());
  if (!p.head_empty()) acc.iadd_term_move(std::move(p.head));
  for (uint64_t i = 0; i < p.count; ++i) acc.iadd_term_move(std::move(p.terms[i]));
}

}  // namespace zelk
