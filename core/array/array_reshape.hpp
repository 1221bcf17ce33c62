// New arrays made of copies of elements of existing ones: concatenation along
// an axis, rectangular views with indexed axes dropped, and the slice at one
// index of the first axis. Results share no storage with their sources.
#pragma once
#include <cstdint>

#include "array.hpp"

namespace zelk {

// a and b joined along axis: for every combination of the axes before it,
// a's slab then b's. Both need the same number of axes (at least one) and
// the same extent on every axis but `axis`; otherwise the call is a fatal
// error naming who.
template <class T>
ArrayImpl<T>* array_concat(const ArrayImpl<T>& a, const ArrayImpl<T>& b, int32_t axis, const char* who);

// The part of s given per leading axis k < n by start[k], stop[k] and
// is_index[k]: a kept axis (flag 0) holds start..stop-1, an indexed axis
// (flag non-zero) is fixed at start and dropped. Axes from n on are kept
// whole. n above ndim, stop below start, stop past the extent or an index at
// or past it is fatal.
template <class T>
ArrayImpl<T>* array_view(const ArrayImpl<T>& s, const uint64_t* start, const uint64_t* stop, const uint8_t* is_index,
                         uint64_t n, const char* who);

// Slice i of the first axis: null for a 0-D array, a 0-D array holding
// element i for one axis, else the array of the remaining axes. An index at
// or past the first extent is fatal.
template <class T>
ArrayImpl<T>* array_subarray(const ArrayImpl<T>& a, uint64_t i, const char* who);

#define ZELK_ARRAY_RESHAPE_EXTERN(T)                                                                    \
  extern template ArrayImpl<T>* array_concat<T>(const ArrayImpl<T>&, const ArrayImpl<T>&, int32_t,      \
                                                const char*);                                           \
  extern template ArrayImpl<T>* array_view<T>(const ArrayImpl<T>&, const uint64_t*, const uint64_t*,    \
                                              const uint8_t*, uint64_t, const char*);                   \
  extern template ArrayImpl<T>* array_subarray<T>(const ArrayImpl<T>&, uint64_t, const char*);
ZELK_ARRAY_RESHAPE_EXTERN(vindex_t)
ZELK_ARRAY_RESHAPE_EXTERN(coeff_t)
ZELK_ARRAY_RESHAPE_EXTERN(TermImpl)
ZELK_ARRAY_RESHAPE_EXTERN(ExprImpl)
#undef ZELK_ARRAY_RESHAPE_EXTERN

// The axis as an index below ndim, or a fatal error naming who. Shared by
// every operation that takes an axis.
uint64_t checked_axis(int32_t axis, uint64_t ndim, const char* who);

}  // namespace zelk
