// The literals of a term: two inline slots and a malloc-allocated tail that
// holds the third and later literals followed by one kNoVar end mark. The tail
// is allocated in pairs of slots, so most growth steps need no reallocation,
// and terms of degree <= 2 never allocate.
#pragma once
#include "zelk/build_config.hpp"
#ifndef ZELK_MAXDEG
#error "term storage depends on the build's capacity: this source belongs to the per-build layer"
#endif
#if ZELK_MAXDEG > 0
#include "var_array_fixed.hpp"
#else
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "checked_alloc.hpp"
#include "numeric.hpp"
#include "zelk/c_types.h"

namespace zelk {

class VarArray {
 public:
  vindex_t slot[2] = {kNoVar, kNoVar};
  vindex_t* tail = nullptr;

  VarArray() noexcept = default;
  explicit VarArray(vindex_t x) noexcept : slot{x, kNoVar} {}
  VarArray(const VarArray& other) { copy_from(other); }
  VarArray(VarArray&& other) noexcept : slot{other.slot[0], other.slot[1]}, tail(other.tail) {
    other.tail = nullptr;
  }
  VarArray& operator=(const VarArray& other) {
    if (this != &other) {
      release();
      copy_from(other);
    }
    return *this;
  }
  VarArray& operator=(VarArray&& other) noexcept {
    if (this != &other) {
      std::free(tail);
      slot[0] = other.slot[0];
      slot[1] = other.slot[1];
      tail = other.tail;
      other.tail = nullptr;
    }
    return *this;
  }
  ~VarArray() {
    if (tail) std::free(tail);  // most lists have none: no call at all
  }

  // A list made from caller-provided raw slots and tail: a copy of the tail
  // (by its real length) is taken; the caller keeps its own.
  static VarArray from_raw_copy(VarBase2 base, const vindex_t* raw_tail);
  // The same, taking over a malloc-allocated tail whose allocation size is not
  // known: it is resized to the list's own layout, or freed when unused.
  static VarArray from_raw_take(VarBase2 base, vindex_t* raw_tail);

  uint32_t degree() const noexcept {
    if (slot[0] == kNoVar) return 0;
    if (slot[1] == kNoVar) return 1;
    return 2 + tail_length();
  }
  bool empty() const noexcept { return slot[0] == kNoVar; }
  // Literal i (i below the degree): slot i for i < 2, else tail[i - 2].
  vindex_t operator[](uint32_t i) const noexcept { return i < 2 ? slot[i] : tail[i - 2]; }
  vindex_t& operator[](uint32_t i) noexcept { return i < 2 ? slot[i] : tail[i - 2]; }

  // Appends one literal: slot 0, slot 1, then the tail.
  void add(vindex_t x) {
    if (slot[0] == kNoVar) {
      slot[0] = x;
    } else if (slot[1] == kNoVar) {
      slot[1] = x;
    } else {
      push_back(x);
    }
  }
  // Appends one literal to the tail; both inline slots must be filled.
  void push_back(vindex_t x);
  // Appends every literal of other, in order.
  void append(const VarArray& other);
  // Sorts the literals by literal key (insertion sort, duplicates kept).
  void sort() noexcept;
  // Leaves the list empty, freeing the tail.
  void clear() noexcept {
    release();
    slot[0] = slot[1] = kNoVar;
  }
  // Keeps the first k literals (k at most the degree).
  void truncate(uint32_t k) noexcept;
  // The literals after the two inline slots, ended by kNoVar, or null.
  const vindex_t* tail_view() const noexcept { return tail; }

  bool operator==(const VarArray& other) const noexcept;
  bool operator<(const VarArray& other) const noexcept;

  // Slots a tail of n literals occupies: n + 1 rounded up to even.
  static constexpr uint32_t tail_slots(uint32_t n) noexcept { return (n + 2) & ~1u; }

 private:
  uint32_t tail_length() const noexcept {
    if (!tail) return 0;
    uint32_t n = 0;
    while (tail[n] != kNoVar) ++n;
    return n;
  }
  void release() noexcept {
    std::free(tail);
    tail = nullptr;
  }
  void copy_from(const VarArray& other);
};

}  // namespace zelk
#endif
