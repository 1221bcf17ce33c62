// N-dimensional row-major arrays of literals, integers, terms and expressions:
// the object behind every array handle of the C functions.
//
// An array is sized once: its creator stores the shape, reserves exactly the
// element count, constructs every element in place and only then sets size.
// Element (c0, ..., cn-1) lives at flat index sum(ck * strides[k]).
#pragma once
#include <cstdint>
#include <vector>

#include "expr.hpp"
#include "numeric.hpp"
#include "term.hpp"

namespace zelk {

template <class T>
struct ArrayImpl {
  std::vector<uint64_t> shape;    // one extent per dimension; empty for 0-D
  std::vector<uint64_t> strides;  // row-major strides of shape, in elements
  uint64_t capacity = 0;          // element slots allocated in data
  uint64_t size = 0;              // constructed elements, slots [0, size)
  T* data = nullptr;              // malloc-allocated; null while capacity is 0

  ArrayImpl() noexcept = default;
  ArrayImpl(const ArrayImpl&) = delete;
  ArrayImpl& operator=(const ArrayImpl&) = delete;
  ~ArrayImpl();

  uint64_t ndim() const noexcept { return shape.size(); }
  // Product of the extents (1 for 0-D): the element count of a built array.
  uint64_t count() const noexcept;

  // Element i and extent k, checked: an index at or past the size,
  // or a dimension at or past ndim, is a fatal error naming who.
  T& at(uint64_t i, const char* who);
  const T& at(uint64_t i, const char* who) const { return const_cast<ArrayImpl*>(this)->at(i, who); }
  uint64_t extent_at(uint64_t k, const char* who) const;

  // Grows the block to exactly n slots (n >= size), moving the constructed
  // elements; capacity becomes n, size is unchanged. Literal blocks are
  // realloc'ed, the others are moved into a new block.
  void reserve(uint64_t n);
  // Stores the extents and their row-major strides and returns the element
  // count. A shape whose running product of extents does not fit 64 bits is a
  // fatal error naming who.
  uint64_t set_shape(const uint64_t* extents, uint64_t n_dims, const char* who = "ArrayImpl::set_shape");
};

extern template struct ArrayImpl<vindex_t>;
extern template struct ArrayImpl<coeff_t>;
extern template struct ArrayImpl<TermImpl>;
extern template struct ArrayImpl<ExprImpl>;

// The four handle kinds of the C functions.
using ArrayVar = ArrayImpl<vindex_t>;
using ArrayInt = ArrayImpl<coeff_t>;
using ArrayTerm = ArrayImpl<TermImpl>;
using ArrayExpr = ArrayImpl<ExprImpl>;

}  // namespace zelk
