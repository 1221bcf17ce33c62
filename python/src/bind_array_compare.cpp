// Comparisons of arrays: == gives equality penalties, <= and >= one-sided
// range penalties that remember their operands for chained bounds.
#include "arrays.hpp"

namespace zelkpy {
namespace {

using zelk::ArrayExpr;
using zelk::ArrayInt;

// A bound as a whole core int array (a list converted, a sub-array copied);
// its shape must be the compared array's.
struct BoundArray {
  // Filled only for a bound given as a list, as hold is only for an integer array. Whichever of
  // the two is filled keeps the array behind handle alive.
  zelk::TempIntArray temp;
  IntArrHold hold;
  // A plain pointer that owns nothing, so it is valid only while this struct lives: callers keep
  // the BoundArray in a local until the core call has returned.
  ArrayInt* handle = nullptr;
};
// Whatever is not a list goes straight to the IntArr cast, so the type must be settled before the
// call: by the overload's signature in __eq__, by is_bound_array in compare. op is the text that
// starts the error message.
BoundArray bound_array(nb::handle b, const Shape& shape, const std::string& op) {
  BoundArray r;
  Shape bshape;
  if (nb::isinstance<nb::list>(b)) {
    r.temp = int_array_from_list(b, op.c_str());
    r.handle = r.temp.get();
  } else {
    const IntArr& c = nb::cast<const IntArr&>(b);
    r.hold = hold_intarr(c);
    r.handle = r.hold.handle;
  }
  // The shape is read back from the core array, so lists and integer arrays share one test. The
  // number of axes and the extents must agree, with no broadcasting: {6} or {1, 3} is refused
  // against {2, 3}.
  for (uint64_t k = 0; k < zelk::zelk_array_int_ndim(r.handle); ++k) bshape.push_back(zelk::zelk_array_int_shape_at(r.handle, k));
  if (bshape != shape) throw std::runtime_error(op + ": shape mismatch");
  return r;
}

// Other sequences, a tuple for instance, are not bounds here; compare turns them into a TypeError.
bool is_bound_array(nb::handle b) { return nb::isinstance<nb::list>(b) || nb::isinstance<IntArr>(b); }

// A single-number bound: an int, and in the floating-point builds a float too.
bool is_scalar_bound(nb::handle b) { return PyLong_Check(b.ptr()) || (ZELK_FLOAT_COEFFS && PyFloat_Check(b.ptr())); }

// One comparison: f_int(handle, scalar) or f_arr(handle, int array), each
// after its core check (check_int, check_arr), whose refusal is an
// OverflowError: the build cannot hold the penalties exactly.
template <class H, class FI, class FA, class CI, class CA>
ArrayExpr* compare(H h, const Shape& shape, nb::handle bound, const std::string& op, FI f_int, FA f_arr, CI check_int,
                   CA check_arr) {
  // A Python bool is a subclass of int, so it passes as a scalar as well.
  if (is_scalar_bound(bound)) {
    // One record serves both the check and the build, so the value that was checked is the value
    // that gets built. The lambda delays putting the message together until scalar_in_body asks
    // for it.
    zelk::BigRecord r(scalar_in_body(bound, [&] { return op + ": the bound"; }));
    refuse_overflow([&] { return check_int(h, r.in()); }, op + " int");
    return f_int(h, r.in());
  }
  // Must come before bound_array, whose branch for non-lists casts to IntArr without a test of its
  // own.
  if (!is_bound_array(bound)) throw nb::type_error((op + " bound must be int, list, or integer array").c_str());
  BoundArray b = bound_array(bound, shape, op);
  // The suffix names the kind of bound in the error: op "VarArr1D <=" with a list becomes
  // "VarArr1D <= list".
  refuse_overflow([&] { return check_arr(h, b.handle); },
                  op + (nb::isinstance<nb::list>(bound) ? " list" : " coeff_array"));
  return f_arr(h, b.handle);
}

// Wraps the penalties as a Python object and hangs the operands on it: after x <= 5 the result
// carries _chain_body = x and _chain_hi = 5, after x >= 2 it carries _chain_lo = 2. The attributes
// refer to the caller's own objects, not to the converted core array, and keep them alive as long
// as the result.
nb::object chained(ExprArr&& r, nb::handle body, nb::handle bound, bool upper) {
  nb::object o = nb::cast(std::move(r));
  o.attr("_chain_body") = body;
  o.attr(upper ? "_chain_hi" : "_chain_lo") = bound;
  return o;
}

// Adds the comparisons to one variable-array class R. cls only prefixes the error texts; it is
// copied into name, which the lambdas capture by value because they outlive this call.
template <class R>
void def_var_compare(nb::class_<R>& c, const char* cls) {
  const std::string name = cls;
  c.def("__eq__", [name](const R& a, const cpp_int& k) {
    // Equality needs the array's own core handle and refuses an array that has none. The <= and >=
    // below take their handle from a VarHold instead and make no such test.
    if (!a.handle) throw std::runtime_error(name + " == int: sub-view not supported");
    zelk::BigRecord r(k);
    refuse_overflow([&] { return zelk::zelk_array_var_eq_int_check(a.handle.get(), r.in()); }, name + " == int");
    return wrap_exprarr(zelk::zelk_array_var_eq_int(a.handle.get(), r.in()));
  });
  c.def("__eq__", [name](const R& a, nb::list l) {
    if (!a.handle) throw std::runtime_error(name + " == list: sub-view not supported");
    BoundArray b = bound_array(l, a.shape, name + " == list");
    refuse_overflow([&] { return zelk::zelk_array_var_eq_array_int_check(a.handle.get(), b.handle); }, name + " == list");
    return wrap_exprarr(zelk::zelk_array_var_eq_array_int(a.handle.get(), b.handle));
  });
  c.def("__eq__", [name](const R& a, const IntArr& l) {
    if (!a.handle) throw std::runtime_error(name + " == coeff_array: sub-view not supported");
    // bound_array takes a Python object, so the typed argument is wrapped again; that way the list
    // and array overloads share its shape test.
    BoundArray b = bound_array(nb::cast(l), a.shape, name + " == coeff_array");
    refuse_overflow([&] { return zelk::zelk_array_var_eq_array_int_check(a.handle.get(), b.handle); },
                    name + " == coeff_array");
    return wrap_exprarr(zelk::zelk_array_var_eq_array_int(a.handle.get(), b.handle));
  });
  // pointer_and_handle gives both the C++ array for the core calls and the Python object that
  // chained stores as _chain_body.
  c.def("__le__", [name](nb::pointer_and_handle<R> self, nb::handle bound) {
    VarHold h(*self.p);
    // compare expects the calls in this order: build from an int, build from an array, check for
    // an int, check for an array. h stays in scope until compare is done, since it may own the
    // array behind h.handle.
    ExprArr r = wrap_exprarr(compare(h.handle, self.p->shape, bound, name + " <=", ZELK_CALL2(zelk_array_var_le_int),
                                     ZELK_CALL2(zelk_array_var_le_array_int), ZELK_CALL2(zelk_array_var_le_int_check),
                                     ZELK_CALL2(zelk_array_var_le_array_int_check)));
    return chained(std::move(r), self.h, bound, true);
  }, nb::arg("bound"),
        "The penalties of arr[i] <= bound (an int, a list or an integer array); OverflowError where this build "
        "cannot hold one exactly. A two-sided bound is _array_between(arr, lo, hi): lo <= arr <= hi is not one "
        "in Python.");
  c.def("__ge__", [name](nb::pointer_and_handle<R> self, nb::handle bound) {
    VarHold h(*self.p);
    ExprArr r = wrap_exprarr(compare(h.handle, self.p->shape, bound, name + " >=", ZELK_CALL2(zelk_array_var_ge_int),
                                     ZELK_CALL2(zelk_array_var_ge_array_int), ZELK_CALL2(zelk_array_var_ge_int_check),
                                     ZELK_CALL2(zelk_array_var_ge_array_int_check)));
    // false stores the bound as _chain_lo, the lower side.
    return chained(std::move(r), self.h, bound, false);
  }, nb::arg("bound"), "The penalties of arr[i] >= bound (see __le__).");
}

}  // namespace

// The same set for expression arrays, with one difference: <= and >= also ask need_owned for the
// handle, so a sub-view is refused there too, before a list or array bound is converted.
void def_compare(nb::class_<ExprArr>& e) {
  e.def("__eq__", [](const ExprArr& a, const cpp_int& k) {
    zelk::BigRecord r(k);
    ArrayExpr* h = a.need_owned("ExprArr == int: sub-view not supported");
    refuse_overflow([&] { return zelk::zelk_array_expr_eq_int_check(h, r.in()); }, "ExprArr == int");
    return wrap_exprarr(zelk::zelk_array_expr_eq_int(h, r.in()));
  });
  e.def("__eq__", [](const ExprArr& a, nb::list l) {
    ArrayExpr* h = a.need_owned("ExprArr == list: sub-view not supported");
    BoundArray b = bound_array(l, a.shape, "ExprArr == list");
    refuse_overflow([&] { return zelk::zelk_array_expr_eq_array_int_check(h, b.handle); }, "ExprArr == list");
    return wrap_exprarr(zelk::zelk_array_expr_eq_array_int(h, b.handle));
  });
  e.def("__eq__", [](const ExprArr& a, const IntArr& l) {
    ArrayExpr* h = a.need_owned("ExprArr == coeff_array: sub-view not supported");
    BoundArray b = bound_array(nb::cast(l), a.shape, "ExprArr == coeff_array");
    refuse_overflow([&] { return zelk::zelk_array_expr_eq_array_int_check(h, b.handle); }, "ExprArr == coeff_array");
    return wrap_exprarr(zelk::zelk_array_expr_eq_array_int(h, b.handle));
  });
  e.def("__le__", [](nb::pointer_and_handle<ExprArr> self, nb::handle bound) {
    ArrayExpr* h = self.p->need_owned("ExprArr <=: sub-view not supported");
    ExprArr r = wrap_exprarr(compare(h, self.p->shape, bound, "ExprArr <=", ZELK_CALL2(zelk_array_expr_le_int),
                                     ZELK_CALL2(zelk_array_expr_le_array_int), ZELK_CALL2(zelk_array_expr_le_int_check),
                                     ZELK_CALL2(zelk_array_expr_le_array_int_check)));
    return chained(std::move(r), self.h, bound, true);
  }, nb::arg("bound"),
        "The penalties of arr[i] <= bound (an int, a list or an integer array); OverflowError where this build "
        "cannot hold one exactly. A two-sided bound is _array_between(arr, lo, hi): lo <= arr <= hi is not one "
        "in Python.");
  e.def("__ge__", [](nb::pointer_and_handle<ExprArr> self, nb::handle bound) {
    ArrayExpr* h = self.p->need_owned("ExprArr >=: sub-view not supported");
    ExprArr r = wrap_exprarr(compare(h, self.p->shape, bound, "ExprArr >=", ZELK_CALL2(zelk_array_expr_ge_int),
                                     ZELK_CALL2(zelk_array_expr_ge_array_int), ZELK_CALL2(zelk_array_expr_ge_int_check),
                                     ZELK_CALL2(zelk_array_expr_ge_array_int_check)));
    return chained(std::move(r), self.h, bound, false);
  }, nb::arg("bound"), "The penalties of arr[i] >= bound (see __le__).");
}

// The array kinds differ here only in the class they register on and in the name shown in errors.
void def_compare(nb::class_<VarArr1D>& c) { def_var_compare(c, "VarArr1D"); }
void def_compare(nb::class_<VarArr2D>& c) { def_var_compare(c, "VarArr2D"); }
void def_compare(nb::class_<VarArr3D>& c) { def_var_compare(c, "VarArr3D"); }
void def_compare(nb::class_<VarArr4D>& c) { def_var_compare(c, "VarArr4D"); }
void def_compare(nb::class_<VarArrND>& c) { def_var_compare(c, "VarArrND"); }

}  // namespace zelkpy
