// Records behind the Python array classes and the helpers the array bindings
// share: wrapping core results, materialising variable arrays, reading
// integer operands.
#pragma once
#include <nanobind/stl/vector.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "bindings.hpp"
#include "zelk/front_arrays.hpp"

namespace zelkpy {

using Shape = std::vector<uint64_t>;

// A core function as a callable of two arguments.
#define ZELK_CALL2(fn) [](auto x, auto y) { return zelk::fn(x, y); }

// The element count of a shape for a new core array: the core ends the
// process on a count beyond 64 bits (an extent 0 makes any shape empty).
uint64_t checked_count(const Shape& s, const char* who);
// Room in the variable registry for `count` new variables; the core ends the
// process at its limit.
void need_registry_room(uint64_t count, const char* who);

inline uint64_t product(const Shape& s, size_t from = 0) {
  uint64_t p = 1;
  for (size_t k = from; k < s.size(); ++k) p *= s[k];
  return p;
}

// An ExprArr: an owning wrapper (view false) or a view into a run of the same
// core array. Views share the core array, so it lives as long as any of them.
struct ExprArr {
  zelk::SharedExprArray store;
  bool view = false;
  Shape shape;
  uint64_t offset = 0;
  uint64_t row_stride = 1;
  uint64_t total = 1;

  zelk::ArrayExpr* data() const { return store.get(); }
  zelk::ArrayExpr* owned() const { return view ? nullptr : store.get(); }
  // The owned handle, or the operation's refusal of a view.
  zelk::ArrayExpr* need_owned(const char* message) const {
    if (view) throw std::runtime_error(message);
    return store.get();
  }
};

// A new core expression array wrapped as an owning ExprArr.
ExprArr wrap_exprarr(zelk::ArrayExpr* h);
// A whole core array holding the wrapper's elements: its own, or a copy of a
// view's run (with the view's shape) that the caller owns.
struct ExprArrHold {
  zelk::ArrayExpr* handle = nullptr;
  zelk::TempExprArray temp;
};
ExprArrHold hold_exprarr(const ExprArr& a);

// _IntArr: a core int array, or a sub-array (view) that shares its root's.
struct IntArr {
  zelk::SharedIntArray store;
  Shape shape;
  uint64_t offset = 0;
  bool is_view = false;
  zelk::ArrayInt* handle() const { return store.get(); }
};
IntArr wrap_intarr(zelk::ArrayInt* h);
// A whole core int array of the wrapper's elements; a sub-array is copied.
struct IntArrHold {
  zelk::ArrayInt* handle = nullptr;
  zelk::TempIntArray temp;
};
IntArrHold hold_intarr(const IntArr& a);
zelk::ArrayInt* new_int_array(const std::vector<cpp_int>& values, const Shape& shape);
IntArr intarr_from_values(const std::vector<cpp_int>& values, const Shape& shape);
cpp_int intarr_get(const IntArr& a, uint64_t i);

// Variable arrays. Element k is base + k unless the record holds a core array
// whose literals are not consecutive from base (a column, a join of two
// blocks); then every element is read from that array.
struct VarArr {
  uint32_t base = 0;
  Shape shape;
  zelk::SharedVarArray handle;
  bool regular = true;

  uint64_t count() const { return product(shape); }
  uint32_t lit(uint64_t k) const {
    return regular ? uint32_t(base + k) : zelk::zelk_array_var_get(handle.get(), k);
  }
};
// One class per number of axes; ND holds five or more.
struct VarArr1D : VarArr {};
struct VarArr2D : VarArr {};
struct VarArr3D : VarArr {};
struct VarArr4D : VarArr {};
struct VarArrND : VarArr {};

// A record over a new core var array of the given shape (taken from the core
// when shape is empty and the array has axes).
template <class R>
R var_record(zelk::ArrayVar* h) {
  R r;
  const uint64_t nd = zelk::zelk_array_var_ndim(h);
  for (uint64_t k = 0; k < nd; ++k) r.shape.push_back(zelk::zelk_array_var_shape_at(h, k));
  r.handle = zelk::SharedVarArray(h);
  const uint64_t n = product(r.shape);
  const uint32_t* d = zelk::zelk_array_var_data(h);
  r.base = n ? d[0] : 0;
  for (uint64_t k = 0; k < n && r.regular; ++k) r.regular = d[k] == uint32_t(r.base + k);
  return r;
}
template <class R>
R var_record(uint32_t base, Shape shape) {
  R r;
  r.base = base;
  r.shape = std::move(shape);
  return r;
}

// A core var array of a record's literals: its own (borrowed) or a new one.
struct VarHold {
  zelk::ArrayVar* handle = nullptr;
  zelk::TempVarArray temp;
  explicit VarHold(const VarArr& a);
  VarHold() = default;
  bool owns() const { return bool(temp); }
};
// The hold of a Python variable-array object; no handle when obj is none.
VarHold var_hold_from_object(nb::handle obj);
const VarArr* as_var_array(nb::handle obj);
// An ExprArr or a variable array (the module's arrays of expressions).
bool is_module_array(nb::handle obj);

// Sum of an ExprArr's elements in order: constants added, terms appended.
zelk::Expr sum_exprarr(const ExprArr& a);

// A Term as a core term for the length of one call.
struct TermArg {
  zelk::TermImpl* t;
  explicit TermArg(const zelk::Term& term) : t(term.to_impl()) {}
  ~TermArg() { zelk::zelk_term_destroy(t); }
  TermArg(const TermArg&) = delete;
  TermArg& operator=(const TermArg&) = delete;
};

// A scalar operand handed to f as the core's array functions take it (a Term
// as a core term for the length of the call).
template <class F>
auto pass_scalar(const cpp_int& n, F&& f) {
  zelk::BigRecord r(n);
  return f(r.in());
}
template <class F>
auto pass_scalar(zelk::Var v, F&& f) {
  return f(v.word);
}
template <class F>
auto pass_scalar(const zelk::Term& t, F&& f) {
  TermArg s(t);
  return f(s.t);
}
template <class F>
auto pass_scalar(const zelk::Expr& e, F&& f) {
  return f(e.get());
}

// The terms of a term array promoted to an expression array.
zelk::ArrayExpr* promote_terms(zelk::ArrayTerm* t);

// A temporary core int array from a nested Python list of ints; `who`
// names the function in messages.
zelk::TempIntArray int_array_from_list(nb::handle list, const char* who);

// The walk of a nested sequence: shape and row-major leaves; ragged nesting
// raises ValueError, a leaf that is no scalar TypeError naming `who` and the
// leaf's position.
void walk_values(nb::handle node, Shape& shape, std::vector<cpp_int>& out, bool lists_only, const char* who);

// Python slice adjusted to extent n: start and count; a step other than 1
// raises message.
std::pair<uint64_t, uint64_t> slice_range(nb::handle s, uint64_t n, const char* message);

void register_expr_arr(nb::module_& m);
void register_int_arr(nb::module_& m);
void register_var_arr(nb::module_& m);
void register_array_functions(nb::module_& m);  // after the scalar functions
void register_array_sums(nb::module_& m);       // before sum(iterable)
void register_array_eval(nb::module_& m);       // Sol(array), after Sol
// Comparison operators of the array classes.
void def_compare(nb::class_<ExprArr>& c);
void def_compare(nb::class_<VarArr1D>& c);
void def_compare(nb::class_<VarArr2D>& c);
void def_compare(nb::class_<VarArr3D>& c);
void def_compare(nb::class_<VarArr4D>& c);
void def_compare(nb::class_<VarArrND>& c);

}  // namespace zelkpy
