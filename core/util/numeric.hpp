// Literal encoding shared by terms, models and plug-ins, over the build's
// value types.
#pragma once
#include <cstdint>

#include "zelk/value_types.h"

namespace zelk {

// A literal: variable index in bits 0..30, bit 31 set for the negated
// variable (1 - x). kNoVar marks an empty slot or the end of a list.
inline constexpr vindex_t kNoVar = 0xFFFFFFFFu;
inline constexpr vindex_t kNegBit = 0x80000000u;

inline constexpr vindex_t var_of(vindex_t literal) { return literal & ~kNegBit; }
// Sort key of a literal: rotated left by one, so a variable's plain literal
// sorts just before its negation and variables sort by index.
inline constexpr uint32_t literal_key(vindex_t literal) {
  return (literal << 1) | (literal >> 31);
}

}  // namespace zelk
