// The literals of a term in the fixed-capacity builds: exactly kMaxDeg inline
// slots, nothing on the heap. Literals occupy slots 0..d-1 in the order they
// were added; the first kNoVar slot ends the list, and a full list has no end
// mark, so every reader stops at the capacity. Lengthening a list past the
// capacity throws std::runtime_error before any slot is written.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "checked_alloc.hpp"
#include "numeric.hpp"
#include "zelk/c_types.h"

namespace zelk {

inline constexpr uint32_t kMaxDeg = ZELK_MAXDEG;
static_assert(kMaxDeg >= 2, "a fixed list holds at least two literals");

// The capacity errors: one literal added to a full list, a list appended.
[[noreturn]] void throw_push_capacity();
[[noreturn]] void throw_append_capacity();

class VarArray {
 public:
  vindex_t slot[kMaxDeg];

  VarArray() noexcept {
    for (uint32_t i = 0; i < kMaxDeg; ++i) slot[i] = kNoVar;
  }
  explicit VarArray(vindex_t x) noexcept : VarArray() { slot[0] = x; }

  // Lists given at the C boundary as two slots and a tail ended by kNoVar
  // (or null). Literals past the capacity throw the push error. _take frees
  // the tail, which the callee owns, also when it throws.
  static VarArray from_raw_copy(VarBase2 base, const vindex_t* raw_tail);
  static VarArray from_raw_take(VarBase2 base, vindex_t* raw_tail);

  uint32_t degree() const noexcept {
    uint32_t d = 0;
    while (d < kMaxDeg && slot[d] != kNoVar) ++d;
    return d;
  }
  bool empty() const noexcept { return slot[0] == kNoVar; }
  vindex_t operator[](uint32_t i) const noexcept { return slot[i]; }
  vindex_t& operator[](uint32_t i) noexcept { return slot[i]; }
  // The literals after the two inline slots, as the C boundary hands them
  // out: null below degree 3; ended by kNoVar only when the list is not full.
  const vindex_t* tail_view() const noexcept { return degree() > 2 ? slot + 2 : nullptr; }

  // Appends one literal at the first empty slot.
  void add(vindex_t x) {
    const uint32_t d = degree();
    if (d == kMaxDeg) throw_push_capacity();
    slot[d] = x;
  }
  // Appends every literal of other, in order (other may be *this).
  void append(const VarArray& other) {
    const uint32_t m = degree();
    const uint32_t d = other.degree();
    if (m + d > kMaxDeg) throw_append_capacity();
    const VarArray copy = other;
    for (uint32_t i = 0; i < d; ++i) slot[m + i] = copy.slot[i];
  }
  // Keeps the first k literals.
  void truncate(uint32_t k) noexcept {
    for (uint32_t i = k; i < kMaxDeg; ++i) slot[i] = kNoVar;
  }
  void sort() noexcept;
  void clear() noexcept { truncate(0); }

  bool operator==(const VarArray& other) const noexcept;
  bool operator<(const VarArray& other) const noexcept;
};

}  // namespace zelk
