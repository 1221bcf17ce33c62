#include "array.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

#include "fatal.hpp"
#include "large_pages.hpp"
#include "memory_trim.hpp"
#include "var_array.hpp"

namespace zelk {

template <class T>
ArrayImpl<T>::~ArrayImpl() {
  uint64_t terms = 0;
  if constexpr (!std::is_trivially_destructible_v<T>) {
    for (uint64_t i = 0; i < size; ++i) {
      if constexpr (std::is_same_v<T, ExprImpl>) terms += data[i].term_count();
      data[i].~T();
    }
  }
  std::free(data);
  trim_after_release(terms);
}

template <class T>
uint64_t ArrayImpl<T>::count() const noexcept {
  uint64_t n = 1;
  for (uint64_t extent : shape) n *= extent;
  return n;
}

template <class T>
T& ArrayImpl<T>::at(uint64_t i, const char* who) {
  // size counts the constructed elements, so no unbuilt slot is handed out.
  if (i >= size) fatal(std::string(who) + ": index " + std::to_string(i) + " out of range for size " + std::to_string(size));
  return data[i];
}

template <class T>
uint64_t ArrayImpl<T>::extent_at(uint64_t k, const char* who) const {
  if (k >= shape.size()) {
    fatal(std::string(who) + ": dimension " + std::to_string(k) + " out of range for ndim " +
          std::to_string(shape.size()));
  }
  return shape[k];
}

template <class T>
void ArrayImpl<T>::reserve(uint64_t n) {
  if (n < size) fatal("ArrayImpl::reserve: " + std::to_string(n) + " slots cannot hold " + std::to_string(size) + " elements");
  if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
  const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(T);
  if constexpr (std::is_trivially_copyable_v<T>) {
    data = static_cast<T*>(checked_realloc(data, bytes));
    // Large blocks are filled by many threads at once: huge pages save most
    // of the page faults of the first touch.
    detail::advise_huge_pages(data, bytes);
  } else {
    T* block = static_cast<T*>(checked_malloc(bytes));
    detail::advise_huge_pages(block, bytes);
    for (uint64_t i = 0; i < size; ++i) {
      ::new (static_cast<void*>(block + i)) T(std::move(data[i]));
      data[i].~T();
    }
    std::free(data);
    data = block;
  }
  capacity = n;
}

template <class T>
uint64_t ArrayImpl<T>::set_shape(const uint64_t* extents, uint64_t n_dims, const char* who) {
  // The strides are the running product from the last extent backwards; the
  // whole product, checked the same way, is the element count. A shape with an
  // extent 0 has no elements whatever its other extents and wherever the 0
  // stands: there a stride too large for 64 bits addresses nothing and is
  // stored as 0, like the strides in front of a zero extent.
  const bool empty = std::find(extents, extents + n_dims, uint64_t(0)) != extents + n_dims;
  std::vector<uint64_t> new_strides(n_dims);
  uint64_t product = 1;
  for (uint64_t k = n_dims; k-- > 0;) {
    new_strides[k] = product;
    if (__builtin_mul_overflow(product, extents[k], &product)) {
      if (!empty) fatal(std::string(who) + ": shape overflows the 64-bit element count");
      product = 0;
    }
  }
  shape.assign(extents, extents + n_dims);
  strides = std::move(new_strides);
  return empty ? 0 : product;
}

template struct ArrayImpl<vindex_t>;
template struct ArrayImpl<coeff_t>;
template struct ArrayImpl<TermImpl>;
template struct ArrayImpl<ExprImpl>;

}  // namespace zelk
