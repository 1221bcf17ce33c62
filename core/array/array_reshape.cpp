/*
 * Joins two arrays along an axis, cuts views and takes subarrays; each result is a new array
 * holding copies, not a window into its source. Arguments are checked before the shell is
 * allocated, then array_fill passes flat output indices to a lambda that maps them back to source
 * elements. Joins and views may fill in parallel, so their lambdas only read shared data.
 */
#include "array_reshape.hpp"

#include <string>
#include <vector>

#include "array_create.hpp"
#include "fatal.hpp"

namespace zelk {

// Axes do not count from the end: a negative one is refused, and a 0-D array has no valid axis.
uint64_t checked_axis(int32_t axis, uint64_t ndim, const char* who) {
  if (axis < 0 || static_cast<uint64_t>(axis) >= ndim) {
    fatal(std::string(who) + ": axis " + std::to_string(axis) + " out of range for an array of " +
          std::to_string(ndim) + " dimensions");
  }
  return static_cast<uint64_t>(axis);
}

template <class T>
ArrayImpl<T>* array_concat(const ArrayImpl<T>& a, const ArrayImpl<T>& b, int32_t axis, const char* who) {
  const uint64_t ax = checked_axis(axis, a.ndim(), who);
  if (b.ndim() != a.ndim()) {
    fatal(std::string(who) + ": arrays of " + std::to_string(a.ndim()) + " and " + std::to_string(b.ndim()) +
          " dimensions");
  }
  for (uint64_t k = 0; k < a.ndim(); ++k) {
    if (k != ax && a.shape[k] != b.shape[k]) {
      fatal(std::string(who) + ": extents " + std::to_string(a.shape[k]) + " and " + std::to_string(b.shape[k]) +
            " differ on dimension " + std::to_string(k));
    }
  }
  std::vector<uint64_t> shape = a.shape;
  // Compared by subtraction, since the sum itself could wrap and pass for a small extent.
  if (b.shape[ax] > UINT64_MAX - a.shape[ax]) fatal(std::string(who) + ": joined extent overflows 64 bits");
  shape[ax] = a.shape[ax] + b.shape[ax];
  auto r = array_shell<T>(shape.data(), shape.size(), who);
  // Block lengths of the two slabs in one output block.
  const uint64_t inner = a.strides[ax];
  const uint64_t run_a = inner * a.shape[ax];
  const uint64_t run_b = inner * b.shape[ax];
  const uint64_t block = run_a + run_b;
  return array_fill(std::move(r), true, [&](uint64_t i) -> const T& {
    // Shapes {2, 3} and {2, 2} joined on axis 1 give block 5: i = 8 has q = 1 and p = 3, so
    // b.data[2] is read. A zero block means an empty result, for which this never runs.
    const uint64_t q = i / block;
    const uint64_t p = i % block;
    return p < run_a ? a.data[q * run_a + p] : b.data[q * run_b + (p - run_a)];
  });
}

template <class T>
ArrayImpl<T>* array_view(const ArrayImpl<T>& s, const uint64_t* start, const uint64_t* stop, const uint8_t* is_index,
                         uint64_t n, const char* who) {
  const uint64_t nd = s.ndim();
  if (n > nd) fatal(std::string(who) + ": " + std::to_string(n) + " bounds for an array of " + std::to_string(nd) + " dimensions");
  uint64_t base = 0;
  std::vector<uint64_t> shape;
  std::vector<uint64_t> source_axis;
  for (uint64_t k = 0; k < nd; ++k) {
    const uint64_t extent = s.shape[k];
    // Dimensions without bounds are kept whole; they start at 0, so base stays as it is.
    if (k >= n) {
      shape.push_back(extent);
      source_axis.push_back(k);
      continue;
    }
    if (is_index[k] != 0) {
      if (start[k] >= extent) {
        fatal(std::string(who) + ": index " + std::to_string(start[k]) + " out of range for extent " +
              std::to_string(extent) + " of dimension " + std::to_string(k));
      }
    } else {
      // Equal start and stop are accepted and make the result empty.
      if (stop[k] < start[k] || stop[k] > extent) {
        fatal(std::string(who) + ": bounds " + std::to_string(start[k]) + ".." + std::to_string(stop[k]) +
              " out of range for extent " + std::to_string(extent) + " of dimension " + std::to_string(k));
      }
      shape.push_back(stop[k] - start[k]);
      source_axis.push_back(k);
    }
    base += start[k] * s.strides[k];
  }
  auto r = array_shell<T>(shape.data(), shape.size(), who);
  // The reference survives the move below: only the unique_ptr changes hands, the array itself
  // stays in place.
  const std::vector<uint64_t>& rs = r->strides;
  const uint64_t m = shape.size();
  return array_fill(std::move(r), true, [&](uint64_t i) -> const T& {
    uint64_t offset = base;
    uint64_t rem = i;
    for (uint64_t d = 0; d < m; ++d) {
      // Dividing by the result stride recovers coordinate d, which then steps along its source
      // dimension. Shape {3, 4} with index 1 and range 1..3 has base 5, so i = 1 reads offset 6,
      // element (1, 2).
      offset += (rem / rs[d]) * s.strides[source_axis[d]];
      rem %= rs[d];
    }
    return s.data[offset];
  });
}

template <class T>
ArrayImpl<T>* array_subarray(const ArrayImpl<T>& a, uint64_t i, const char* who) {
  // With no leading dimension to index, the caller gets null here instead of a fatal error.
  if (a.ndim() == 0) return nullptr;
  if (i >= a.shape[0]) {
    fatal(std::string(who) + ": index " + std::to_string(i) + " out of range for extent " + std::to_string(a.shape[0]));
  }
  auto r = array_shell<T>(a.shape.data() + 1, a.ndim() - 1, who);
  const uint64_t offset = i * a.strides[0];
  return array_fill(std::move(r), false, [&](uint64_t j) -> const T& { return a.data[offset + j]; });
}

#define ZELK_ARRAY_RESHAPE_INSTANTIATE(T)                                                                       \
  template ArrayImpl<T>* array_concat<T>(const ArrayImpl<T>&, const ArrayImpl<T>&, int32_t, const char*);       \
  template ArrayImpl<T>* array_view<T>(const ArrayImpl<T>&, const uint64_t*, const uint64_t*, const uint8_t*,   \
                                       uint64_t, const char*);                                                  \
  template ArrayImpl<T>* array_subarray<T>(const ArrayImpl<T>&, uint64_t, const char*);
ZELK_ARRAY_RESHAPE_INSTANTIATE(vindex_t)
ZELK_ARRAY_RESHAPE_INSTANTIATE(coeff_t)
ZELK_ARRAY_RESHAPE_INSTANTIATE(TermImpl)
ZELK_ARRAY_RESHAPE_INSTANTIATE(ExprImpl)
#undef ZELK_ARRAY_RESHAPE_INSTANTIATE

}  // namespace zelk
