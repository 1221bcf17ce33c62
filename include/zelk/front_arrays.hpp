// Array part of the header-inline front end: forwarding functions for the
// core's array C functions (resolved on first call, as in front_calls.hpp) and
// shared owners of core arrays, so that a sub-array or view keeps the array it
// reads alive and the array is released with the last of them.
#pragma once
#include <memory>

#include "zelk/front_calls.hpp"

namespace zelk {

// Makes the core's array functions callable from the inline front end and ties each array handle
// to an owner that destroys it. The list below is expanded once into forwarding functions, and the
// small destroy functions in detail call such forwarders. Those destroy functions are then
// template arguments of two kinds of owner: SharedArray for arrays that several records read, and
// UniqueArray for a result needed during one operation. A raw handle should enter one owner right
// after the core returns it, and later users should copy or borrow from that owner.
#define ZELK_ARRAY_FUNCTIONS(X)                                                                         \
  X(zelk_array_var_destroy) X(zelk_array_var_size) X(zelk_array_var_ndim) X(zelk_array_var_shape_at)     \
  X(zelk_array_var_get) X(zelk_array_var_data) X(zelk_array_var_create_data) X(zelk_array_var_clone)     \
  X(zelk_array_var_create_named) X(zelk_array_var_invert) X(zelk_array_var_sum)                          \
  X(zelk_array_var_vector_sum) X(zelk_array_var_concat) X(zelk_array_var_subarray)                       \
  X(zelk_array_int_size) X(zelk_array_int_ndim) X(zelk_array_int_shape_at) X(zelk_array_int_get)         \
  X(zelk_array_int_clone_subview) X(zelk_array_int_onehot_to_int)                                        \
  X(zelk_array_term_destroy) X(zelk_array_term_ndim) X(zelk_array_term_shape_at)                         \
  X(zelk_array_expr_size) X(zelk_array_expr_sum) X(zelk_array_expr_ndim) X(zelk_array_expr_shape_at)                            \
  X(zelk_array_expr_create_zero) X(zelk_array_expr_create_data) X(zelk_array_expr_clone)                 \
  X(zelk_array_expr_clone_subview) X(zelk_array_varint_create_uniform) X(zelk_array_expr_vector_sum)     \
  X(zelk_array_expr_simplify) X(zelk_array_expr_simplify_as_binary) X(zelk_array_expr_simplify_as_spin)  \
  X(zelk_array_expr_concat) X(zelk_array_expr_between_array_int) X(zelk_einsum)                          \
  X(zelk_array_expr_add_array_expr) X(zelk_array_expr_sub_array_expr)                                    \
  X(zelk_array_expr_add_int) X(zelk_array_expr_sub_int) X(zelk_array_expr_mul_int)                       \
  X(zelk_array_expr_add_var) X(zelk_array_expr_sub_var) X(zelk_array_expr_mul_var)                       \
  X(zelk_array_expr_add_term) X(zelk_array_expr_sub_term) X(zelk_array_expr_mul_term)                    \
  X(zelk_array_expr_add_expr) X(zelk_array_expr_sub_expr) X(zelk_array_expr_mul_expr)                    \
  X(zelk_array_expr_add_array_var) X(zelk_array_expr_sub_array_var) X(zelk_array_expr_mul_array_var)     \
  X(zelk_array_expr_add_array_int) X(zelk_array_expr_sub_array_int) X(zelk_array_expr_mul_array_int)     \
  X(zelk_array_expr_add_eq_array_var) X(zelk_array_expr_sub_eq_array_var)                                \
  X(zelk_array_expr_add_eq_array_term)                                                                   \
  X(zelk_array_expr_add_eq_int) X(zelk_array_expr_sub_eq_int) X(zelk_array_expr_mul_eq_int)              \
  X(zelk_array_expr_add_eq_var) X(zelk_array_expr_sub_eq_var) X(zelk_array_expr_mul_eq_var)              \
  X(zelk_array_expr_add_eq_term) X(zelk_array_expr_sub_eq_term) X(zelk_array_expr_mul_eq_term)           \
  X(zelk_array_expr_add_eq_expr) X(zelk_array_expr_sub_eq_expr) X(zelk_array_expr_mul_eq_expr)           \
  X(zelk_array_var_add_int) X(zelk_array_var_sub_int) X(zelk_array_var_mul_int)                          \
  X(zelk_array_var_add_var) X(zelk_array_var_sub_var) X(zelk_array_var_mul_var)                          \
  X(zelk_array_var_add_term) X(zelk_array_var_sub_term) X(zelk_array_var_mul_term)                       \
  X(zelk_array_var_add_expr) X(zelk_array_var_sub_expr) X(zelk_array_var_mul_expr)                       \
  X(zelk_array_var_add_array_var) X(zelk_array_var_sub_array_var) X(zelk_array_var_mul_array_var)        \
  X(zelk_array_var_add_array_int) X(zelk_array_var_sub_array_int) X(zelk_array_var_mul_array_int)        \
  X(zelk_array_int_add_array_var) X(zelk_array_int_sub_array_var) X(zelk_array_int_mul_array_var)        \
  X(zelk_array_var_negate)                                                                               \
  X(zelk_array_expr_eq_int) X(zelk_array_expr_le_int) X(zelk_array_expr_ge_int)                          \
  X(zelk_array_expr_eq_array_int) X(zelk_array_expr_le_array_int) X(zelk_array_expr_ge_array_int)        \
  X(zelk_array_var_eq_int) X(zelk_array_var_le_int) X(zelk_array_var_ge_int)                             \
  X(zelk_array_var_eq_array_int) X(zelk_array_var_le_array_int) X(zelk_array_var_ge_array_int)        \
  X(zelk_array_expr_between_array_int_check)                                                            \
  X(zelk_array_expr_eq_int_check) X(zelk_array_expr_le_int_check) X(zelk_array_expr_ge_int_check)       \
  X(zelk_array_expr_eq_array_int_check) X(zelk_array_expr_le_array_int_check)                           \
  X(zelk_array_expr_ge_array_int_check)                                                                 \
  X(zelk_array_var_eq_int_check) X(zelk_array_var_le_int_check) X(zelk_array_var_ge_int_check)          \
  X(zelk_array_var_eq_array_int_check) X(zelk_array_var_le_array_int_check)                             \
  X(zelk_array_var_ge_array_int_check)

// Expanding the list inside namespace zelk gives the forwarders that namespace, and it must happen
// before detail, whose functions name them with the zelk:: prefix. A function that the front end
// is to call needs its name in the list once. The destroy functions for integer and expression
// arrays are not in it; they come in through front_calls.hpp.
ZELK_ARRAY_FUNCTIONS(ZELK_FORWARD)

// One core array shared by the records that read it; destroyed with the last.
template <class A, void (*Destroy)(A*)>
struct SharedArray {
  // Copying a SharedArray copies this pointer and raises its count. With an array and two views of
  // it the count is 3; dropping the array first leaves 2, and the core array is destroyed only
  // when the last view goes.
  std::shared_ptr<A> p;
  // Holds no handle and no count, so its destruction never calls Destroy.
  SharedArray() = default;
  // Takes ownership of h, so wrap each raw handle once. Two SharedArrays built from the same h
  // would each start a count of 1 and destroy it twice; copy the first instead. A null h still
  // gets a count, and shared_ptr then runs the deleter on null at the end, unlike a
  // default-constructed owner or a unique_ptr, which skip it. If allocating the count throws,
  // shared_ptr runs the deleter on h, so the handle does not leak.
  explicit SharedArray(A* h) : p(h, [](A* a) { Destroy(a); }) {}
  // Lends the handle without raising the count. The pointer is good only while some owner lives,
  // so a view must store the SharedArray and not this result.
  A* get() const { return p.get(); }
  // False for a default-constructed owner and for one built from null. Being explicit, it works in
  // a condition but does not turn an owner into an integer by accident.
  explicit operator bool() const { return bool(p); }
};

namespace detail {
// A plain function with this exact signature can be a template argument, so the destroy call
// becomes part of the owner's type. In UniqueArray, integral_constant converts to that function
// pointer when unique_ptr calls its deleter, so no pointer to the function has to be stored in
// each owner.
inline void var_array_destroy(ArrayVar* a) { zelk::zelk_array_var_destroy(a); }
// The element type and the destroy function are given separately to the owner templates, but the
// signature void (*)(A*) makes a mismatched pair, such as ArrayInt with the variable version, fail
// to compile.
inline void int_array_destroy(ArrayInt* a) { zelk::zelk_array_int_destroy(a); }
inline void expr_array_destroy(ArrayExpr* a) { zelk::zelk_array_expr_destroy(a); }
// Used by TempTermArray only: term arrays have a sole owner here and no shared alias, so one that
// views must keep alive would need a new SharedArray alias with this function.
inline void term_array_destroy(ArrayTerm* a) { zelk::zelk_array_term_destroy(a); }
}  // namespace detail

using SharedVarArray = SharedArray<ArrayVar, detail::var_array_destroy>;
using SharedIntArray = SharedArray<ArrayInt, detail::int_array_destroy>;
using SharedExprArray = SharedArray<ArrayExpr, detail::expr_array_destroy>;

// Sole owner of a core array for the length of one operation.
template <class A, void (*Destroy)(A*)>
using UniqueArray = std::unique_ptr<A, std::integral_constant<void (*)(A*), Destroy>>;
using TempVarArray = UniqueArray<ArrayVar, detail::var_array_destroy>;
using TempIntArray = UniqueArray<ArrayInt, detail::int_array_destroy>;
using TempExprArray = UniqueArray<ArrayExpr, detail::expr_array_destroy>;
using TempTermArray = UniqueArray<ArrayTerm, detail::term_array_destroy>;

}  // namespace zelk
