// The frame every element-wise array operation is built on:
//
// - ElemKind<T>: what the C functions know of an element type: its kind name
//   and how a scalar of that kind crosses the C boundary.
// - Operands: ArrayOperand (element i of a second array, its element count
//   checked once per call), ScalarOperand (one caller object, read in place)
//   and OwnedScalar (one value held by the call: converted integers, literals,
//   and copies of scalars that must not change while the loop runs).
//   Each is called with the flat index and returns the element to use.
// - build_like<R>(a, make): a new array of a's shape whose element i is
//   make(i), reserved once, constructed in place through the parallel loop,
//   size set last; an exception from any element, on any thread, reaches the
//   caller after the loop has stopped and nothing built is left behind.
// - update_each(a, step): step(a.data[i], i) for every element through the
//   parallel loop; an exception reaches the caller after the loop has stopped.
//
// Element loops nest safely: an element operation that would start a pool loop
// of its own runs it serially while the array loop holds the pool.
#pragma once
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "array.hpp"
#include "array_create.hpp"
#include "boundary.hpp"
#include "fatal.hpp"
#include "worker_pool.hpp"

namespace zelk {

template <class T>
struct ElemKind;
template <>
struct ElemKind<vindex_t> {
  static constexpr const char* name = "var";
  using CScalar = uint32_t;
};
template <>
struct ElemKind<coeff_t> {
  static constexpr const char* name = "int";
  using CScalar = zelk_int_in;
};
template <>
struct ElemKind<TermImpl> {
  static constexpr const char* name = "term";
  using CScalar = const TermImpl*;
};
template <>
struct ElemKind<ExprImpl> {
  static constexpr const char* name = "expr";
  using CScalar = const ExprImpl*;
};

template <class T>
inline constexpr bool is_expr_v = std::is_same_v<T, ExprImpl>;
template <class T>
inline constexpr bool is_term_v = std::is_same_v<T, TermImpl>;
template <class T>
inline constexpr bool is_var_v = std::is_same_v<T, vindex_t>;
// Integers are int-array elements (coefficients) or integer scalars of the
// C functions, which keep the energy width until they become a coefficient.
template <class T>
inline constexpr bool is_int_v = std::is_same_v<T, coeff_t> || std::is_same_v<T, energy_t>;

// Element i of a second array, paired with the first by flat index.
template <class T>
class ArrayOperand {
 public:
  using Elem = T;
  // A second operand that holds fewer than `needed` elements is refused here,
  // before anything is read, with a message naming who.
  ArrayOperand(const ArrayImpl<T>& b, uint64_t needed, const char* who) : data_(b.data) {
    if (b.size < needed) {
      fatal(std::string(who) + ": the second operand has fewer elements (" + std::to_string(b.size) +
            ") than the first (" + std::to_string(needed) + ")");
    }
  }
  const T& operator()(uint64_t i) const noexcept { return data_[i]; }

 private:
  const T* data_;
};

// One caller-owned object, the same for every element.
template <class T>
class ScalarOperand {
 public:
  using Elem = T;
  explicit ScalarOperand(const T& v) noexcept : p_(&v) {}
  const T& operator()(uint64_t) const noexcept { return *p_; }

 private:
  const T* p_;
};

// One value held by the call, the same for every element.
template <class T>
class OwnedScalar {
 public:
  using Elem = T;
  explicit OwnedScalar(T v) : v_(std::move(v)) {}
  const T& operator()(uint64_t) const noexcept { return v_; }

 private:
  T v_;
};

// The scalar of a C function as an operand: integers are converted once, per
// call, at the energy width (an element rule narrows one that becomes a
// coefficient); terms and expressions are read where they are.
template <class T>
auto scalar_from_c(typename ElemKind<T>::CScalar s) {
  if constexpr (is_int_v<T>) {
    return OwnedScalar<energy_t>(energy_from_c(s));
  } else if constexpr (is_var_v<T>) {
    return OwnedScalar<T>(s);
  } else {
    return ScalarOperand<T>(*s);
  }
}

// The same, but terms and expressions are copied first: for operations that
// change an array in place while every element reads the scalar, which may
// itself be (part of) an element of that array.
template <class T>
auto scalar_copy_from_c(typename ElemKind<T>::CScalar s) {
  if constexpr (is_int_v<T>) {
    return OwnedScalar<energy_t>(energy_from_c(s));
  } else if constexpr (is_var_v<T>) {
    return OwnedScalar<T>(s);
  } else {
    return OwnedScalar<T>(T(*s));
  }
}

// A new array with a's shape and strides whose element i is make(i).
template <class R, class T, class Make>
ArrayImpl<R>* build_like(const ArrayImpl<T>& a, Make&& make) {
  return array_fill(array_shell_like<R>(a), true, std::forward<Make>(make));
}

// step(a.data[i], i) for every element of a, through the parallel loop.
template <class T, class Step>
void update_each(ArrayImpl<T>& a, Step&& step) {
  // size is the product of the extents for every finished array.
  const uint64_t n = a.size;
  T* data = a.data;
  detail::par_for_impl(n, n, [&](uint64_t i) { step(data[i], i); });
}

}  // namespace zelk
