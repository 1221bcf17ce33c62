// Accumulating many expressions into one with their terms sized in advance
// or moved rather than copied.
#pragma once
#include <cstdint>
#include <utility>

#include "expr.hpp"

namespace zelk {

// Room in acc's term array for `more` further terms (geometric growth).
inline void reserve_more(ExprImpl& acc, uint64_t more) { acc.ensure_capacity(acc.count + more); }

// acc += p, p's terms moved in order (head first); p is left without terms.
inline void add_moved(ExprImpl& acc, ExprImpl&& p) {
  acc.constant += p.constant;
  reserve_more(acc, p.term_count());
  if (!p.head_empty()) acc.iadd_term_move(std::move(p.head));
  for (uint64_t i = 0; i < p.count; ++i) acc.iadd_term_move(std::move(p.terms[i]));
}

}  // namespace zelk
