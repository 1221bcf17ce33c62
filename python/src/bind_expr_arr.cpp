// ExprArr: N-dimensional arrays of expressions. Indexing, views, slicing,
// element assignment and the arithmetic operators, each one core call over
// the whole array where the core offers one.
#include "arrays.hpp"

namespace zelkpy {
namespace {

using zelk::ArrayExpr;
using zelk::Expr;
using zelk::ExprImpl;
using zelk::Term;
using zelk::Var;

void need_dims(const ExprArr& a) {
  if (a.shape.empty()) throw std::runtime_error("ExprArr: 0-D");
}
// shape[0] exists only after need_dims has passed, hence the order. The IndexError past the end is
// also what stops Python when it iterates an object through __getitem__.
void need_index(const ExprArr& a, uint64_t i) {
  need_dims(a);
  if (i >= a.shape[0]) throw nb::index_error("ExprArr index");
}

std::string shape_text(const char* cls, const Shape& s) {
  std::string t = std::string(cls) + "(shape=[";
  for (size_t k = 0; k < s.size(); ++k) t += (k ? "," : "") + std::to_string(s[k]);
  return t + "])";
}

// The view shares a's store and copies no element; only the bookkeeping is new, counted in
// elements. For shape [2,3,4] with row_stride 12, row 1 gets shape [3,4], offset 12, total 12 and
// row_stride 4, and row 2 of that view starts at 12 + 2 * 4 = 20. The caller has checked i
// already.
ExprArr view_of(const ExprArr& a, uint64_t i) {
  ExprArr v;
  v.store = a.store;
  v.view = true;
  v.shape.assign(a.shape.begin() + 1, a.shape.end());
  v.offset = a.offset + i * a.row_stride;
  v.total = product(v.shape);
  v.row_stride = product(v.shape, 1);
  return v;
}

ExprArr slice_of(const ExprArr& a, nb::slice s) {
  need_dims(a);
  const auto [start, n] = slice_range(s, a.shape[0], "ExprArr: slice step != 1 not supported");
  // Rows lie next to each other, so the slice is one contiguous run. For shape [4,3] and a[1:3],
  // start is 1, n is 2 and the stride is 3, which gives 6 elements from position 3. Adding
  // a.offset makes this hold for views too.
  const uint64_t count = n * a.row_stride, first = a.offset + start * a.row_stride;
  std::vector<const ExprImpl*> elems(count);
  // These are references into a's store, gathered so that the new array can be created from all of
  // them in one call.
  for (uint64_t k = 0; k < count; ++k) elems[k] = zelk::zelk_array_expr_ref(a.data(), first + k);
  Shape shape = a.shape;
  shape[0] = n;
  ExprArr r = wrap_exprarr(zelk::zelk_array_expr_create_data(elems.data(), shape.data(), shape.size()));
  return r;
}

void set_item(const ExprArr& a, uint64_t i, nb::handle value) {
  // Python runs a[i] += x as __getitem__, then __iadd__, then __setitem__ with the result. This
  // function is that last step, so it has to accept the view or reference that the first step
  // handed out.
  need_index(a, i);
  if (a.shape.size() >= 2) {
    if (nb::isinstance<ExprArr>(value)) return;  // write-back after an in-place operator on a[i]
    throw std::runtime_error("ExprArr[i] = ... only supports no-op chained assignment");
  }
  // With one axis left, neighbouring elements are one position apart, so the index is added to the
  // offset without a stride.
  const uint64_t at = a.offset + i;
  if (nb::isinstance<ExprRef>(value)) return;  // the reference already changed the element
  if (nb::isinstance<Expr>(value)) {
    zelk::zelk_array_expr_set(a.data(), at, nb::cast<const Expr&>(value).get());
  } else if (nb::isinstance<Var>(value)) {
    zelk::zelk_array_expr_set(a.data(), at, var_expr(nb::cast<Var>(value)).get());
  } else if (nb::isinstance<Term>(value)) {
    zelk::zelk_array_expr_set(a.data(), at, Expr(nb::cast<const Term&>(value)).get());
  } else {
    zelk::zelk_array_expr_set(a.data(), at, Expr(scalar_in_body(value, [] { return std::string("ExprArr[i] = value: the value"); }, "an Expr, Var, Term")).get());
  }
}

// The core call f(a, s) with a scalar operand, once a's view check passed.
template <class T, class F>
ExprArr with_scalar(const ExprArr& a, const char* msg, const T& x, F f) {
  // f receives the array handle and no offset, so it works on the whole store. need_owned refuses
  // a view with msg, since the operation would otherwise reach rows outside it.
  ArrayExpr* h = a.need_owned(msg);
  // The core call is made inside the callback, so whatever form pass_scalar gives x is still alive
  // while f uses it.
  return pass_scalar(x, [&](auto s) { return wrap_exprarr(f(h, s)); });
}
template <class T, class F>
void in_place(const ExprArr& a, const char* msg, const T& x, F f) {
  // a is const only as a wrapper: f changes the elements in the shared store, and views taken
  // earlier see the change.
  ArrayExpr* h = a.need_owned(msg);
  pass_scalar(x, [&](auto s) { f(h, s); });
}

// Only the number of elements is compared, not the shape. An array of shape [2,3] accepts a flat
// operand of 6 and refuses one of 5, which would run out before the last element.
void need_count(uint64_t have, uint64_t need, const char* what) {
  if (have < need) throw std::runtime_error(std::string(what) + ": operand has fewer elements than the array");
}

template <class F>
ExprArr with_var_array(const ExprArr& a, const char* msg, const VarArr& v, F f) {
  ArrayExpr* h = a.need_owned(msg);
  need_count(v.count(), a.total, msg);
  // The hold is a named local so that its handle outlives the core call. It is made after both
  // checks, so a refused operand costs no conversion.
  VarHold hold(v);
  return wrap_exprarr(f(h, hold.handle));
}
template <class F>
ExprArr with_int_array(const ExprArr& a, const char* msg, const IntArr& c, F f) {
  ArrayExpr* h = a.need_owned(msg);
  need_count(product(c.shape), a.total, msg);
  IntArrHold hold = hold_intarr(c);
  return wrap_exprarr(f(h, hold.handle));
}

ExprArr elementwise_copy(const ExprArr& a, const char* msg, bool negate) {
  a.need_owned(msg);
  // z owns the new array until release passes it to the wrapper, so an exception in the loop frees
  // it.
  zelk::TempExprArray z(zelk::zelk_array_expr_create_zero(a.shape.data(), a.shape.size()));
  const zelk::BigRecord minus_one{cpp_int(-1)};
  for (uint64_t k = 0; k < a.total; ++k) {
    // k is used without an offset because need_owned has already refused views. The element read
    // is a copy of its own, so negating it does not change a.
    Expr e = Expr::adopt(zelk::zelk_array_expr_get(a.data(), k));
    if (negate) zelk::zelk_expr_imul_int(e.get(), minus_one.in());
    zelk::zelk_array_expr_set(z.get(), k, e.get());
  }
  return wrap_exprarr(z.release());
}

ExprArr add_arrays(const ExprArr& a, const ExprArr& b, bool sub) {
  // Unlike the variable and integer arrays, two expression arrays must agree in shape: [2,3] and
  // [6] are refused although both hold 6 elements.
  if (a.shape != b.shape)
    throw std::runtime_error(sub ? "ExprArr - ExprArr: shape mismatch" : "ExprArr + ExprArr: shape mismatch");
  const char* msg = sub ? "ExprArr - ExprArr: sub-view not supported" : "ExprArr + ExprArr: sub-view not supported";
  ArrayExpr* x = a.need_owned(msg);
  ArrayExpr* y = b.need_owned(msg);
  return wrap_exprarr(sub ? zelk::zelk_array_expr_sub_array_expr(x, y) : zelk::zelk_array_expr_add_array_expr(x, y));
}

// s - a as (-a) + s: a negated copy of a, then the core's sum of it and s.
template <class S, class Plus>
ArrayExpr* negated_plus(ArrayExpr* h, S s, Plus plus) {
  const zelk::BigRecord minus_one{cpp_int(-1)};
  // The negated copy is temporary and freed on return, while h is only read. For s = 5 and an
  // element 2x + 1 the copy holds -2x - 1, and adding 5 gives -2x + 4.
  zelk::TempExprArray neg(zelk::zelk_array_expr_mul_int(h, minus_one.in()));
  return plus(neg.get(), s);
}

// a op s, the reflected s op a and the in-place a op= s for one kind of
// scalar s (T, `kind` in messages). s + a and s * a are a + s and a * s, the
// same polynomials; s - a is (-a) + s.
template <class T, class Add, class Sub, class Mul, class AddEq, class SubEq, class MulEq>
void def_scalar_ops(nb::class_<ExprArr>& c, const std::string& kind, Add add, Sub sub, Mul mul, AddEq add_eq,
                    SubEq sub_eq, MulEq mul_eq) {
  // The message is captured as a std::string by value, because it is put together here and the
  // returned lambda runs long after this function has ended.
  auto binary = [](const std::string& msg, auto f) {
    return [msg, f](const ExprArr& a, T x) { return with_scalar(a, msg.c_str(), x, f); };
  };
  // A plain pointer is enough here, since the messages given to it are string literals and last
  // for the whole program. Returning self.h keeps the name on the left of += bound to the same
  // object.
  auto inplace = [](const char* msg, auto f) {
    return [msg, f](nb::pointer_and_handle<ExprArr> self, T x) {
      in_place(*self.p, msg, x, f);
      return nb::borrow(self.h);
    };
  };
  const std::string view = ": sub-view not supported";
  c.def("__iadd__", inplace("ExprArr.__iadd__: sub-view not supported", add_eq), kOperator);
  c.def("__isub__", inplace("ExprArr.__isub__: sub-view not supported", sub_eq), kOperator);
  c.def("__imul__", inplace("ExprArr.__imul__: sub-view not supported", mul_eq), kOperator);
  c.def("__add__", binary("ExprArr + " + kind + view, add), kOperator);
  c.def("__radd__", binary(kind + " + ExprArr" + view, add), kOperator);
  c.def("__sub__", binary("ExprArr - " + kind + view, sub), kOperator);
  c.def("__rsub__", binary(kind + " - ExprArr" + view, [add](ArrayExpr* h, auto s) { return negated_plus(h, s, add); }),
        kOperator);
  c.def("__mul__", binary("ExprArr * " + kind + view, mul), kOperator);
  c.def("__rmul__", binary(kind + " * ExprArr" + view, mul), kOperator);
}

// a op b and the reflected b op a for an array operand b of class B, paired
// with a's elements by row-major position; `with` checks and holds b.
template <class B, class With, class Add, class Sub, class Mul>
void def_array_ops(nb::class_<ExprArr>& c, const std::string& kind, With with, Add add, Sub sub, Mul mul) {
  // The checks differ by operand kind, so they stay in with, and this wrapper only fixes the
  // message and the core call. b is paired by position, so its rank need not match that of a.
  auto binary = [with](const std::string& msg, auto f) {
    return [with, msg, f](const ExprArr& a, const B& b) { return with(a, msg.c_str(), b, f); };
  };
  const std::string view = ": sub-view not supported";
  c.def("__add__", binary("ExprArr + " + kind + view, add), kOperator);
  c.def("__radd__", binary(kind + " + ExprArr" + view, add), kOperator);
  c.def("__sub__", binary("ExprArr - " + kind + view, sub), kOperator);
  c.def("__rsub__", binary(kind + " - ExprArr" + view, [add](ArrayExpr* h, auto o) { return negated_plus(h, o, add); }),
        kOperator);
  c.def("__mul__", binary("ExprArr * " + kind + view, mul), kOperator);
  c.def("__rmul__", binary(kind + " * ExprArr" + view, mul), kOperator);
}

}  // namespace

Expr sum_exprarr(const ExprArr& a) {
  // A whole array is summed by the core in one call; a view element by element.
  if (!a.view) return Expr::adopt(zelk::zelk_array_expr_sum(a.data()));
  // The sum starts as the expression 0, which is also the result for an empty view. A view is one
  // contiguous run, so offset + k reaches each of its elements whatever its number of axes.
  Expr s;
  for (uint64_t k = 0; k < a.total; ++k) {
    Expr e = Expr::adopt(zelk::zelk_array_expr_get(a.data(), a.offset + k));
    zelk::zelk_expr_iadd_expr(s.get(), e.get());
  }
  return s;
}

void register_expr_arr(nb::module_& m) {
  nb::class_<ExprArr> c(m, "ExprArr", nb::dynamic_attr(),
                         "An N-dimensional array of expressions: arithmetic element by element, comparisons give "
                         "arrays of penalties; a[i] is a view of a row, or an element reference for one axis.");
  c.def_prop_ro("shape", [](const ExprArr& a) { return nb::cast(a.shape); }, "The extents, as a list.");
  c.def_prop_ro("ndim", [](const ExprArr& a) { return a.shape.size(); }, "The number of axes.");
  c.def_prop_ro("total", [](const ExprArr& a) { return a.total; }, "The number of elements.");
  c.def_prop_ro("size", [](const ExprArr& a) { return a.total; }, "The number of elements.");
  c.def("__len__", [](const ExprArr& a) { return a.shape.empty() ? 0u : uint32_t(a.shape[0]); });
  c.def("__bool__", [](nb::handle self) {
    refuse_pending_truth(self, "ExprArr", "arr", "_array_between(arr, lo, hi)");
    const ExprArr& a = nb::cast<const ExprArr&>(self);
    return !a.shape.empty() && a.shape[0] != 0;  // what the length alone would say
  });
  c.def("__str__", [](const ExprArr& a) { return shape_text("ExprArr", a.shape); });
  c.def("__getitem__", [](nb::pointer_and_handle<ExprArr> self, uint64_t i) -> nb::object {
    const ExprArr& a = *self.p;
    need_index(a, i);
    // The reference points into the array's core storage, so it also holds the Python object and
    // keeps that storage alive after the name a is gone. A view needs no such hold because it
    // shares the store itself.
    if (a.shape.size() == 1) return nb::cast(ExprRef{a.data(), a.offset + i, nb::borrow(self.h)});
    return nb::cast(view_of(a, i));
  }, nb::arg("index"), "Row i: a view of one axis fewer, or an element reference for one axis; a slice is a copy.");
  c.def("__getitem__", [](const ExprArr& a, nb::slice s) { return slice_of(a, s); }, nb::arg("index"));
  c.def("__setitem__", [](const ExprArr& a, uint64_t i, nb::handle v) { set_item(a, i, v); });
  c.def("_get_element", [](const ExprArr& a, uint64_t i) {
    // i is checked against the total and not the first extent, because it counts through all axes:
    // for shape [2,3], i = 5 is a[1][2]. In a view it counts from the view's first element.
    if (i >= a.total) throw nb::index_error("ExprArr index");
    return Expr::adopt(zelk::zelk_array_expr_get(a.data(), a.offset + i));
  }, nb::arg("i"), "A copy of element i in row-major order.");
  c.def("_sum", &sum_exprarr, "The sum of every element.");

  // In-place operators: the elements change, the object is returned.
#define ZELK_EXPRARR_INPLACE_VAR(name, D, fn, msg, nohandle)                                  \
  c.def(name, [](nb::pointer_and_handle<ExprArr> self, const D& v) {                          \
    ArrayExpr* h = self.p->need_owned(msg);                                                   \
    if (!v.handle) throw std::runtime_error(nohandle);                                        \
    need_count(v.count(), self.p->total, msg);                                                \
    zelk::fn(h, v.handle.get());                                                              \
    return nb::borrow(self.h);                                                                \
  }, kOperator);
  // These four take the operand's handle directly, without the VarHold that a + v goes through, so
  // an operand without a handle is refused. All checks run before the core call, so a refusal
  // leaves the array unchanged.
  ZELK_EXPRARR_INPLACE_VAR("__iadd__", VarArr1D, zelk_array_expr_add_eq_array_var, "ExprArr.__iadd__: sub-view not supported",
                           "ExprArr.__iadd__: var sub-view not supported")
  ZELK_EXPRARR_INPLACE_VAR("__iadd__", VarArr2D, zelk_array_expr_add_eq_array_var, "ExprArr.__iadd__: sub-view not supported",
                           "ExprArr.__iadd__: sub-view not supported")
  ZELK_EXPRARR_INPLACE_VAR("__isub__", VarArr1D, zelk_array_expr_sub_eq_array_var, "ExprArr.__isub__: sub-view not supported",
                           "ExprArr.__isub__: sub-view not supported")
  ZELK_EXPRARR_INPLACE_VAR("__isub__", VarArr2D, zelk_array_expr_sub_eq_array_var, "ExprArr.__isub__: sub-view not supported",
                           "ExprArr.__isub__: sub-view not supported")
#undef ZELK_EXPRARR_INPLACE_VAR

  c.def("__add__", [](const ExprArr& a, const ExprArr& b) { return add_arrays(a, b, false); }, kOperator);
  c.def("__sub__", [](const ExprArr& a, const ExprArr& b) { return add_arrays(a, b, true); }, kOperator);

// kind is pasted into six core function names: int gives zelk_array_expr_add_int, sub_int and
// mul_int for new arrays and the add_eq_int, sub_eq_int and mul_eq_int forms for in-place changes.
// T is the parameter type of the bound lambdas.
#define ZELK_EXPRARR_SCALAR_OPS(T, kind, label)                                                            \
  def_scalar_ops<T>(c, label, ZELK_CALL2(zelk_array_expr_add_##kind), ZELK_CALL2(zelk_array_expr_sub_##kind), \
                    ZELK_CALL2(zelk_array_expr_mul_##kind), ZELK_CALL2(zelk_array_expr_add_eq_##kind),       \
                    ZELK_CALL2(zelk_array_expr_sub_eq_##kind), ZELK_CALL2(zelk_array_expr_mul_eq_##kind));
  ZELK_EXPRARR_SCALAR_OPS(const cpp_int&, int, "int")
  ZELK_EXPRARR_SCALAR_OPS(Var, var, "Var")
  ZELK_EXPRARR_SCALAR_OPS(const Term&, term, "Term")
  ZELK_EXPRARR_SCALAR_OPS(const Expr&, expr, "Expr")
#undef ZELK_EXPRARR_SCALAR_OPS

  // Variable arrays and integer arrays, in either order.
  auto vars = [](const ExprArr& a, const char* msg, const VarArr& v, auto f) { return with_var_array(a, msg, v, f); };
  // vars and ints wrap the two function templates in generic lambdas, because a template by itself
  // cannot be passed as the with argument.
  auto ints = [](const ExprArr& a, const char* msg, const IntArr& b, auto f) { return with_int_array(a, msg, b, f); };
  const auto add_vars = ZELK_CALL2(zelk_array_expr_add_array_var);
  const auto sub_vars = ZELK_CALL2(zelk_array_expr_sub_array_var);
  const auto mul_vars = ZELK_CALL2(zelk_array_expr_mul_array_var);
  // Each rank has its own Python type and so needs its own registration; all five share the same
  // checks and core calls.
  def_array_ops<VarArr1D>(c, "var array", vars, add_vars, sub_vars, mul_vars);
  def_array_ops<VarArr2D>(c, "var array", vars, add_vars, sub_vars, mul_vars);
  def_array_ops<VarArr3D>(c, "var array", vars, add_vars, sub_vars, mul_vars);
  def_array_ops<VarArr4D>(c, "var array", vars, add_vars, sub_vars, mul_vars);
  def_array_ops<VarArrND>(c, "var array", vars, add_vars, sub_vars, mul_vars);
  def_array_ops<IntArr>(c, "_IntArr", ints, ZELK_CALL2(zelk_array_expr_add_array_int),
                        ZELK_CALL2(zelk_array_expr_sub_array_int), ZELK_CALL2(zelk_array_expr_mul_array_int));
  c.def("__neg__", [](const ExprArr& a) { return elementwise_copy(a, "ExprArr.__neg__: sub-view not supported", true); });
  c.def("__pos__", [](const ExprArr& a) { return elementwise_copy(a, "ExprArr.__pos__: sub-view not supported", false); });
  def_compare(c);
  def_no_inequality(c, "ExprArr");
}

}  // namespace zelkpy
