// _ExprRef: a reference to one element of an expression array, edited in
// place by the augmented operators and copied out by everything else.
#include "bindings.hpp"

namespace zelkpy {
namespace {

using zelk::Expr;
using zelk::ExprImpl;
using zelk::Term;
using zelk::Var;

// These overloads give product_of a whole Expr for each operand type the binary macro is expanded
// with. Sums and differences skip them, since add_to and sub_from accept a Var, a Term or an
// integer directly.
Expr as_expr(const Expr& e) { return e; }
Expr as_expr(Var v) { return var_expr(v); }
Expr as_expr(const Term& t) { return Expr(t); }

// A copy of the element combined with x; the array is left as it is.
template <class T>
Expr sum_of(const ExprRef& r, const T& x) {
  // add_to changes its target in place, so it must get the copy's handle and not r.place(), which
  // would change the array.
  Expr e = r.copy();
  add_to(e.get(), x);
  return e;
}
template <class T>
Expr difference_of(const ExprRef& r, const T& x) {
  Expr e = r.copy();
  sub_from(e.get(), x);
  return e;
}
Expr product_of(const ExprRef& r, const Expr& x) {
  // The temporary from r.copy() lives to the end of the full expression, so its handle stays valid
  // during the core call. The result is a new handle, which adopt takes over.
  return Expr::adopt(zelk::zelk_expr_mul_expr(r.copy().get(), x.get()));
}
// An integer factor is multiplied into the copy in place, so no constant expression has to be
// built and no polynomial product formed as in product_of.
Expr scaled(const ExprRef& r, const cpp_int& n) {
  Expr e = r.copy();
  zelk::BigRecord k(n);
  zelk::zelk_expr_imul_int(e.get(), k.in());
  return e;
}

}  // namespace

void register_expr_ref(nb::module_& m) {
  nb::class_<ExprRef> c(m, "_ExprRef",
                        "A reference to one element of an ExprArr: augmented operators change the element, "
                        "everything else reads a copy.");
// These write through r.place() and return r by value, so Python gets another _ExprRef onto the
// same element. For a[i] += x, Python then hands that reference to the array's __setitem__.
#define ZELK_REF_OPS(T)                                                                               \
  c.def("__iadd__", [](const ExprRef& r, T x) { add_to(r.place(), x); return r; }, kOperator);   \
  c.def("__isub__", [](const ExprRef& r, T x) { sub_from(r.place(), x); return r; }, kOperator);
  ZELK_REF_OPS(const Expr&)
  ZELK_REF_OPS(Var)
  ZELK_REF_OPS(const Term&)
  ZELK_REF_OPS(const cpp_int&)
#undef ZELK_REF_OPS
  c.def("__add__", [](const ExprRef& r, const ExprRef& o) { return sum_of(r, o.copy()); }, kOperator);
  // The right-hand element is copied out before the subtraction starts, so a reference minus
  // itself works on two separate expressions. Taking ExprRef directly also lets nanobind match
  // this overload in its first pass, before it tries implicit conversions.
  c.def("__sub__", [](const ExprRef& r, const ExprRef& o) { return difference_of(r, o.copy()); }, kOperator);
  c.def("__mul__", [](const ExprRef& r, const ExprRef& o) { return product_of(r, o.copy()); }, kOperator);
// The three operand kinds expanded below share one pattern. Integers are registered separately
// because their product goes through scaled instead of as_expr.
#define ZELK_REF_BINARY(T)                                                                               \
  c.def("__add__", [](const ExprRef& r, T x) { return sum_of(r, x); }, kOperator);                     \
  c.def("__sub__", [](const ExprRef& r, T x) { return difference_of(r, x); }, kOperator);              \
  c.def("__mul__", [](const ExprRef& r, T x) { return product_of(r, as_expr(x)); }, kOperator);
  ZELK_REF_BINARY(const Expr&)
  ZELK_REF_BINARY(Var)
  ZELK_REF_BINARY(const Term&)
#undef ZELK_REF_BINARY
  c.def("__add__", [](const ExprRef& r, const cpp_int& n) { return sum_of(r, n); }, kOperator);
  c.def("__sub__", [](const ExprRef& r, const cpp_int& n) { return difference_of(r, n); }, kOperator);
  c.def("__mul__", [](const ExprRef& r, const cpp_int& n) { return scaled(r, n); }, kOperator);
  c.def("__radd__", [](const ExprRef& r, const cpp_int& n) { return sum_of(r, n); }, kOperator);
  c.def("__rsub__", [](const ExprRef& r, const cpp_int& n) {
    // Subtraction does not commute, so the result starts as the constant n and the element is
    // taken from it: 5 - (2x + 1) starts at 5 and becomes 4 - 2x.
    Expr e(n);
    sub_from(e.get(), r.copy());
    return e;
  }, kOperator);
  c.def("__rmul__", [](const ExprRef& r, const cpp_int& n) { return scaled(r, n); }, kOperator);
  // The element on the left, as in ref * x: the same polynomial.
  c.def("__rmul__", [](const ExprRef& r, Var x) { return product_of(r, var_expr(x)); }, kOperator);
  c.def("__rmul__", [](const ExprRef& r, const Term& t) { return product_of(r, Expr(t)); }, kOperator);
  c.def("__neg__", [](const ExprRef& r) { Expr e = r.copy(); zelk::zelk_expr_negate(e.get()); return e; });
  c.def("__pos__", [](const ExprRef& r) { return r.copy(); });
  c.def("read", [](const ExprRef& r) { return r.copy(); }, "A copy of the element.");
  // r can be const here because the reference itself does not change, only the slot that its array
  // and index name.
  c.def("write", [](const ExprRef& r, const Expr& e) { zelk::zelk_array_expr_set(r.array, r.index, e.get()); },
        nb::arg("value"), "Stores a copy of value as the element.");
  c.def_prop_ro("constant", [](const ExprRef& r) { return ZELK_READ_INT(zelk_expr_constant, r.copy().get()); },
                "The element's constant.");
  // The element is copied for this one number, so code that reads several properties of a large
  // element does better to call read() once and ask the result.
  c.def_prop_ro("max_degree", [](const ExprRef& r) { return zelk::zelk_expr_max_degree(r.copy().get()); },
                "The element's largest term degree.");
  c.def("term_count", [](const ExprRef& r) { return size_t(zelk::zelk_expr_term_count(r.copy().get())); },
        "The element's number of terms; with a degree, of that degree.");
  c.def("term_count", [](const ExprRef& r, uint32_t d) { return size_t(zelk::zelk_expr_term_count_degree(r.copy().get(), d)); },
        nb::arg("degree"));
  c.def("__str__", [](const ExprRef& r) { return text(zelk::zelk_expr_str(r.copy().get())); });
  // Lets a _ExprRef be passed where a bound function takes an Expr. nanobind does this by calling
  // Expr's Python constructor with the reference, so Expr must have an __init__ that accepts one.
  nb::implicitly_convertible<ExprRef, Expr>();
}

}  // namespace zelkpy
