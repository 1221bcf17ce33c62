// Accumulating many expressions into one with their terms sized in advance
// or moved rather than copied.
#pragma once
#include <cstdint>
#include <utility>

#include "expr.hpp"

namespace zelk {

// Room in acc's term array for `more` further terms (geometric growth).
inline void reserve_more(ExprImpl& acc, uint64_t more) { acc.ensure_capacity(acc.count + more); }

}  // namespace zelk
