// Sorting and comparison of literal lists, shared by the growable and the
// fixed-capacity VarArray: any list with degree() and operator[].
#pragma once
#include <cstdint>
#include <utility>

#include "numeric.hpp"

namespace zelk::detail {

// Stable insertion sort of the first d literals by literal key.
template <class List>
void sort_literals(List& list, uint32_t d) noexcept {
  for (uint32_t i = 1; i < d; ++i) {
    const vindex_t x = list[i];
    const uint32_t key = literal_key(x);
    uint32_t j = i;
    while (j > 0 && literal_key(list[j - 1]) > key) {
      list[j] = list[j - 1];
      --j;
    }
    list[j] = x;
  }
}

template <class List>
bool literals_equal(const List& a, const List& b) noexcept {
  const uint32_t d = a.degree();
  if (d != b.degree()) return false;
  for (uint32_t i = 0; i < d; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A shorter list is smaller; equal degrees compare by literal key.
template <class List>
bool literals_less(const List& a, const List& b) noexcept {
  const uint32_t d = a.degree();
  const uint32_t e = b.degree();
  if (d != e) return d < e;
  for (uint32_t i = 0; i < d; ++i) {
    const uint32_t x = literal_key(a[i]);
    const uint32_t y = literal_key(b[i]);
    if (x != y) return x < y;
  }
  return false;
}

}  // namespace zelk::detail
