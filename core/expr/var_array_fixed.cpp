#include "var_array.hpp"

#if ZELK_MAXDEG > 0
#include <string>

#include "literal_order.hpp"

namespace zelk {

void throw_push_capacity() {
  throw std::runtime_error("VarArray: degree exceeds MAXDEG capacity (" + std::to_string(kMaxDeg) + ")");
}

void throw_append_capacity() { throw std::runtime_error("VarArray::append: degree exceeds MAXDEG capacity"); }

VarArray VarArray::from_raw_copy(VarBase2 base, const vindex_t* raw_tail) {
  VarArray list;
  if (base.slot0 == kNoVar) return list;
  list.slot[0] = base.slot0;
  if (base.slot1 == kNoVar) return list;
  list.slot[1] = base.slot1;
  if (!raw_tail) return list;
  // The tail ends at kNoVar; a literal that finds no free slot is an error,
  // never silently dropped.
  for (uint32_t i = 0; raw_tail[i] != kNoVar; ++i) {
    if (2 + i >= kMaxDeg) throw_push_capacity();
    list.slot[2 + i] = raw_tail[i];
  }
  return list;
}

VarArray VarArray::from_raw_take(VarBase2 base, vindex_t* raw_tail) {
  struct FreeTail {
    vindex_t* p;
    ~FreeTail() { std::free(p); }
  } owned{raw_tail};
  return from_raw_copy(base, raw_tail);
}

// Insertion sort: for two literals exactly one swap when out of order.
void VarArray::sort() noexcept { detail::sort_literals(*this, degree()); }

bool VarArray::operator==(const VarArray& other) const noexcept { return detail::literals_equal(*this, other); }

bool VarArray::operator<(const VarArray& other) const noexcept { return detail::literals_less(*this, other); }

}  // namespace zelk

#endif
