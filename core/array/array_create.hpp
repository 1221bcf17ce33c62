// Building new arrays: an empty shell of a shape, filled element by element,
// and the copies every array creator and array operation starts from.
#pragma once
#include <cstdint>
#include <memory>
#include <utility>

#include "array.hpp"
#include "construct_slots.hpp"

namespace zelk {

// A new array of the shape whose block holds exactly its element count, none
// constructed yet (size 0). A shape too large for 64 bits is fatal, naming who.
template <class T>
std::unique_ptr<ArrayImpl<T>> array_shell(const uint64_t* shape, uint64_t n_dims, const char* who) {
  auto a = std::make_unique<ArrayImpl<T>>();
  const uint64_t n = a->set_shape(shape, n_dims, who);
  if (a->capacity < n) a->reserve(n);
  return a;
}

// A new array with the shape and strides of src, block reserved as above.
template <class T, class U>
std::unique_ptr<ArrayImpl<T>> array_shell_like(const ArrayImpl<U>& src) {
  auto a = std::make_unique<ArrayImpl<T>>();
  a->shape = src.shape;
  a->strides = src.strides;
  const uint64_t n = src.count();
  if (a->capacity < n) a->reserve(n);
  return a;
}

// Constructs every element of a shell as make(i) and sets size; through the
// parallel loop from its threshold on when parallel is set, else on the
// calling thread. On an exception nothing stays constructed and the shell is
// released with it.
template <class T, class Make>
ArrayImpl<T>* array_fill(std::unique_ptr<ArrayImpl<T>> a, bool parallel, Make&& make) {
  const uint64_t n = a->count();
  detail::construct_slots(a->data, n, parallel ? n : 0, make);
  a->size = n;
  return a.release();
}

// Every element zero: literal 0, integer 0, the zero term, the empty plain
// expression.
template <class T>
ArrayImpl<T>* array_create_zero(const uint64_t* shape, uint64_t n_dims, const char* who);

// Copy of a: shape, strides and every element (expressions keep their attr).
// The C clone functions copy on the calling thread; parallel selects the
// parallel element copy (for large arrays) of the whole-array copy
// operations, inside which each expression copy runs its own loop serially.
template <class T>
ArrayImpl<T>* array_clone(const ArrayImpl<T>& a, bool parallel = false);

// The trailing sub-block of a: the last k extents as shape, element j a copy
// of a's element offset + j. k above ndim or a block reaching past a's
// elements is fatal, naming who.
template <class T>
ArrayImpl<T>* array_clone_subview(const ArrayImpl<T>& a, uint64_t offset, uint64_t k, const char* who);

#define ZELK_ARRAY_CREATE_EXTERN(T)                                                              \
  extern template ArrayImpl<T>* array_create_zero<T>(const uint64_t*, uint64_t, const char*);   \
  extern template ArrayImpl<T>* array_clone<T>(const ArrayImpl<T>&, bool);                      \
  extern template ArrayImpl<T>* array_clone_subview<T>(const ArrayImpl<T>&, uint64_t, uint64_t, \
                                                       const char*);
ZELK_ARRAY_CREATE_EXTERN(vindex_t)
ZELK_ARRAY_CREATE_EXTERN(coeff_t)
ZELK_ARRAY_CREATE_EXTERN(TermImpl)
ZELK_ARRAY_CREATE_EXTERN(ExprImpl)
#undef ZELK_ARRAY_CREATE_EXTERN

}  // namespace zelk
