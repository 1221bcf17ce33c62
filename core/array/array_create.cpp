/*
 * Builds new arrays that are all zero, or that copy a whole array or one contiguous block of it.
 * Each routine first gets a shell whose slots are reserved but not constructed, then fills the
 * slots and sets size last. A unique_ptr owns the array until the finished pointer is released to
 * the caller.
 */
#include "array_create.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "fatal.hpp"

namespace zelk {

template <class T>
ArrayImpl<T>* array_create_zero(const uint64_t* shape, uint64_t n_dims, const char* who) {
  return array_fill(array_shell<T>(shape, n_dims, who), false, [](uint64_t) { return T(); });
}

template <class T>
ArrayImpl<T>* array_clone(const ArrayImpl<T>& a, bool parallel) {
  auto copy = array_shell_like<T>(a);
  if constexpr (std::is_trivially_copyable_v<T>) {
    // An array without elements may have null data, which memcpy must not receive even for zero
    // bytes.
    if (a.size != 0) std::memcpy(copy->data, a.data, a.size * sizeof(T));
    copy->size = a.size;
    return copy.release();
  } else {
    return array_fill(std::move(copy), parallel, [&](uint64_t i) -> const T& { return a.data[i]; });
  }
}

template <class T>
ArrayImpl<T>* array_clone_subview(const ArrayImpl<T>& a, uint64_t offset, uint64_t k, const char* who) {
  const uint64_t n_dims = a.ndim();
  if (k > n_dims) {
    fatal(std::string(who) + ": " + std::to_string(k) + " trailing dimensions requested of an array of " +
          std::to_string(n_dims));
  }
  const uint64_t* trailing = a.shape.data() + (n_dims - k);
  // An empty source may have trailing extents whose product does not fit 64
  // bits; such a block is out of range as well (unless it is empty itself).
  const bool empty_block = std::find(trailing, trailing + k, uint64_t(0)) != trailing + k;
  // Starting at 1 makes k = 0 a block of one element, returned as a 0-D array.
  uint64_t n = 1;
  bool too_large = false;
  for (uint64_t d = 0; d < k && !empty_block; ++d) too_large |= __builtin_mul_overflow(n, trailing[d], &n);
  if (empty_block) n = 0;
  const uint64_t available = a.count();
  // Testing offset first keeps available - offset from wrapping. For shape {2, 3, 4} and k = 2, n
  // is 12 of 24 elements: offset 12 passes, offset 13 fails because 12 > 11.
  if (too_large || offset > available || n > available - offset) {
    fatal(std::string(who) + ": block of " + (too_large ? std::string("over 2^64") : std::to_string(n)) + " elements at offset " + std::to_string(offset) +
          " out of range for size " + std::to_string(available));
  }
  auto block = array_shell<T>(trailing, k, who);
  return array_fill(std::move(block), false, [&](uint64_t j) -> const T& { return a.data[offset + j]; });
}

#define ZELK_ARRAY_CREATE_INSTANTIATE(T)                                                  \
  template ArrayImpl<T>* array_create_zero<T>(const uint64_t*, uint64_t, const char*);   \
  template ArrayImpl<T>* array_clone<T>(const ArrayImpl<T>&, bool);                      \
  template ArrayImpl<T>* array_clone_subview<T>(const ArrayImpl<T>&, uint64_t, uint64_t, \
                                                const char*);
ZELK_ARRAY_CREATE_INSTANTIATE(vindex_t)
ZELK_ARRAY_CREATE_INSTANTIATE(coeff_t)
ZELK_ARRAY_CREATE_INSTANTIATE(TermImpl)
ZELK_ARRAY_CREATE_INSTANTIATE(ExprImpl)
#undef ZELK_ARRAY_CREATE_INSTANTIATE

}  // namespace zelk
