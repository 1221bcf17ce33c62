#include "var_array.hpp"

#include "literal_order.hpp"

#if ZELK_MAXDEG == 0

namespace zelk {

namespace {

vindex_t* alloc_tail(uint32_t n_literals) {
  return static_cast<vindex_t*>(checked_malloc(VarArray::tail_slots(n_literals) * sizeof(vindex_t)));
}

uint32_t raw_tail_length(const vindex_t* raw_tail) {
  uint32_t n = 0;
  while (raw_tail[n] != kNoVar) ++n;
  return n;
}

}  // namespace

void VarArray::copy_from(const VarArray& other) {
  slot[0] = other.slot[0];
  slot[1] = other.slot[1];
  tail = nullptr;
  if (other.tail && slot[0] != kNoVar && slot[1] != kNoVar) {
    // Copy only what the source's literals and end mark occupy; the spare
    // slot of an odd allocation is set to the end mark too.
    const uint32_t n = other.tail_length();
    const uint32_t slots = tail_slots(n);
    tail = alloc_tail(n);
    std::memcpy(tail, other.tail, (n + 1) * sizeof(vindex_t));
    if (slots > n + 1) tail[n + 1] = kNoVar;
  }
}

VarArray VarArray::from_raw_copy(VarBase2 base, const vindex_t* raw_tail) {
  VarArray list;
  list.slot[0] = base.slot0;
  list.slot[1] = base.slot0 == kNoVar ? kNoVar : base.slot1;
  if (raw_tail && list.slot[1] != kNoVar) {
    const uint32_t n = raw_tail_length(raw_tail);
    if (n > 0) {
      list.tail = alloc_tail(n);
      std::memcpy(list.tail, raw_tail, (n + 1) * sizeof(vindex_t));
      if (tail_slots(n) > n + 1) list.tail[n + 1] = kNoVar;
    }
  }
  return list;
}

VarArray VarArray::from_raw_take(VarBase2 base, vindex_t* raw_tail) {
  VarArray list;
  list.slot[0] = base.slot0;
  list.slot[1] = base.slot0 == kNoVar ? kNoVar : base.slot1;
  if (!raw_tail) return list;
  const uint32_t n = list.slot[1] != kNoVar ? raw_tail_length(raw_tail) : 0;
  if (n == 0) {
    std::free(raw_tail);
    return list;
  }
  // The caller's block may be exactly n + 1 slots; give it the even size that
  // later appends and copies rely on.
  const uint32_t slots = tail_slots(n);
  list.tail = static_cast<vindex_t*>(checked_realloc(raw_tail, slots * sizeof(vindex_t)));
  if (slots > n + 1) list.tail[n + 1] = kNoVar;
  return list;
}

void VarArray::push_back(vindex_t x) {
  if (!tail) {
    tail = alloc_tail(1);
    tail[0] = x;
    tail[1] = kNoVar;
    return;
  }
  const uint32_t n = tail_length();
  if (n + 2 > tail_slots(n)) {  // n odd: the allocation is full
    tail = static_cast<vindex_t*>(checked_realloc(tail, (n + 3) * sizeof(vindex_t)));
    tail[n + 2] = kNoVar;
  }
  tail[n] = x;
  tail[n + 1] = kNoVar;
}

void VarArray::append(const VarArray& other) {
  const uint32_t d = other.degree();
  if (d == 0) return;
  const uint32_t m = degree();
  const uint32_t total = m + d;
  // Read other's literals before anything is reallocated (other may be *this).
  if (total > 2) {
    vindex_t* new_tail = alloc_tail(total - 2);
    uint32_t pos = m;
    for (uint32_t i = 0; i < d; ++i, ++pos) {
      const vindex_t x = other[i];
      if (pos >= 2) new_tail[pos - 2] = x;
    }
    for (uint32_t i = 2; i < m; ++i) new_tail[i - 2] = tail[i - 2];
    uint32_t inline_pos = m;
    for (uint32_t i = 0; inline_pos < 2 && i < d; ++i, ++inline_pos) slot[inline_pos] = other[i];
    new_tail[total - 2] = kNoVar;
    if (tail_slots(total - 2) > total - 1) new_tail[total - 1] = kNoVar;
    std::free(tail);
    tail = new_tail;
  } else {
    for (uint32_t i = 0; i < d; ++i) slot[m + i] = other[i];
  }
}

void VarArray::truncate(uint32_t k) noexcept {
  if (k > 2) {
    tail[k - 2] = kNoVar;
    return;
  }
  release();
  if (k < 2) slot[1] = kNoVar;
  if (k < 1) slot[0] = kNoVar;
}

// Insertion sort: for two literals exactly one swap when out of order.
void VarArray::sort() noexcept { detail::sort_literals(*this, degree()); }

bool VarArray::operator==(const VarArray& other) const noexcept { return detail::literals_equal(*this, other); }

bool VarArray::operator<(const VarArray& other) const noexcept { return detail::literals_less(*this, other); }

}  // namespace zelk

#endif
