// _VarArr1D to _VarArr4D and _VarArrND: arrays of consecutive variables.
// Indexing and slicing are arithmetic on the first literal; operations that
// need a core array materialise the record (VarHold).
#include <nanobind/stl/shared_ptr.h>

#include "arrays.hpp"

namespace zelkpy {
namespace {

using zelk::ArrayExpr;
using zelk::Expr;
using zelk::Term;
using zelk::Var;

// Names for error messages, spelled without the leading underscore of the Python classes. The
// primary template has no body, so each record type used with the templates below needs its own
// specialisation.
template <class R> constexpr const char* cls_name();
template <> constexpr const char* cls_name<VarArr1D>() { return "VarArr1D"; }
template <> constexpr const char* cls_name<VarArr2D>() { return "VarArr2D"; }
template <> constexpr const char* cls_name<VarArr3D>() { return "VarArr3D"; }
template <> constexpr const char* cls_name<VarArr4D>() { return "VarArr4D"; }
template <> constexpr const char* cls_name<VarArrND>() { return "VarArrND"; }

std::string msg(const char* cls, const char* rest) { return std::string(cls) + rest; }

// The Python object of a record with n axes.
nb::object var_object(VarArr&& r) {
  // The number of axes alone picks the wrapper. Five or more axes, and also none, end in VarArrND,
  // which is why item and slice test for an empty shape before reading shape[0].
  switch (r.shape.size()) {
    case 1: return nb::cast(VarArr1D{std::move(r)});
    case 2: return nb::cast(VarArr2D{std::move(r)});
    case 3: return nb::cast(VarArr3D{std::move(r)});
    case 4: return nb::cast(VarArr4D{std::move(r)});
    default: return nb::cast(VarArrND{std::move(r)});
  }
}

// A record over a new core array of the given literals.
VarArr from_words(const std::vector<uint32_t>& words, const Shape& shape) {
  // The core gets bare pointers and only the number of axes, so words must hold exactly the
  // product of the extents, in row-major order. The callers here size it that way.
  return var_record<VarArr>(zelk::zelk_array_var_create_data(words.data(), shape.data(), shape.size()));
}

// Drops the first axis. With shape (2, 3, 4) and i = 1, a row spans r = 12 literals, so the result
// starts at base + 12 and has shape (3, 4); no core array is needed for that.
template <class R>
nb::object item(const R& a, uint64_t i) {
  if (a.shape.empty()) throw std::runtime_error("VarArrND: empty shape");
  // This has to be an IndexError: Python iterates a class without __iter__ by calling __getitem__
  // with 0, 1, ... until that exception, and of the classes here only _VarArr1D gets an __iter__.
  if (i >= a.shape[0]) throw nb::index_error((std::string(cls_name<R>()) + " index out of range").c_str());
  const uint64_t r = product(a.shape, 1);
  if (a.shape.size() == 1) return nb::cast(Var(a.lit(i)));
  Shape rest(a.shape.begin() + 1, a.shape.end());
  // The literals of an irregular array do not follow from base by counting, so the row has to come
  // from the core array behind the handle.
  if (!a.regular) return var_object(var_record<VarArr>(zelk::zelk_array_var_subarray(a.handle.get(), i)));
  return var_object(var_record<VarArr>(uint32_t(a.base + i * r), std::move(rest)));
}

// Cuts along the first axis only, so the number of axes and the class R stay the same. With shape
// (5, 3), the slice 1:4 gives start = 1, count = 3 and r = 3: the result starts at base + 3 and
// has shape (3, 3).
template <class R>
R slice(const R& a, nb::slice s) {
  if (a.shape.empty()) throw std::runtime_error("VarArrND: empty shape");
  const std::string m = msg(cls_name<R>(), ": slice step != 1 not supported");
  const auto [start, count] = slice_range(s, a.shape[0], m.c_str());
  const uint64_t r = product(a.shape, 1);
  Shape shape = a.shape;
  shape[0] = count;
  // Only a record without a core array and with more than one axis stays pure arithmetic.
  // Everything else, one-axis slices included, has its literals copied below. The shape is moved
  // from only on the path that returns, so it is still intact for from_words.
  if (!a.handle && shape.size() > 1) return R{var_record<VarArr>(uint32_t(a.base + start * r), std::move(shape))};
  std::vector<uint32_t> words(count * r);
  for (uint64_t k = 0; k < words.size(); ++k) words[k] = a.lit(start * r + k);
  return R{from_words(words, shape)};
}

// Element, part of a row, or part of a column, by which of the two entries is an int. Positions
// are row-major: with shape (3, 4), [1, 2] is literal 1 * 4 + 2 = 6.
nb::object tuple_item(const VarArr2D& a, nb::tuple t) {
  if (t.size() != 2) throw std::runtime_error("VarArr2D: only 2-tuple indexing");
  const uint64_t d0 = a.shape[0], d1 = a.shape[1];
  // Subclasses of int pass, bool among them. An object that only offers __index__ does not, and
  // ends at the final error.
  auto is_int = [](nb::handle h) { return PyLong_Check(h.ptr()); };
  auto is_slice = [](nb::handle h) { return Py_TYPE(h.ptr()) == &PySlice_Type; };
  // Negative numbers do not convert to uint64_t, so they are refused rather than counted from the
  // end. refuse_value does not return, so v is set whenever it is compared with n.
  auto index = [](nb::handle h, uint64_t n) {
    uint64_t v;
    if (!nb::try_cast<uint64_t>(h, v)) refuse_value("_VarArr2D[i, j]: an index", "a non-negative int", h);
    if (v >= n) throw nb::index_error("VarArr2D index out of range");
    return v;
  };
  if (is_int(t[0]) && is_int(t[1])) {
    const uint64_t i = index(t[0], d0), j = index(t[1], d1);
    return nb::cast(Var(a.lit(i * d1 + j)));
  }
  // Neighbouring literals of one row: with shape (3, 4), [1, 1:3] has start = 1 and e = 2 and
  // takes literals 5 and 6.
  if (is_int(t[0]) && is_slice(t[1])) {
    const uint64_t i = index(t[0], d0);
    const auto [start, e] = slice_range(t[1], d1, "VarArr2D: step != 1 not supported");
    std::vector<uint32_t> words(e);
    for (uint64_t k = 0; k < e; ++k) words[k] = a.lit(i * d1 + start + k);
    return nb::cast(VarArr1D{from_words(words, {e})});
  }
  // One literal from each selected row, d1 apart: with shape (3, 4), [0:2, 1] takes literals 1 and
  // 5. They are not consecutive, so a base and a shape could not describe them.
  if (is_slice(t[0]) && is_int(t[1])) {
    const auto [start, c] = slice_range(t[0], d0, "VarArr2D: step != 1 not supported");
    const uint64_t j = index(t[1], d1);
    std::vector<uint32_t> words(c);
    for (uint64_t k = 0; k < c; ++k) words[k] = a.lit((start + k) * d1 + j);
    return nb::cast(VarArr1D{from_words(words, {c})});
  }
  // Two slices land here, as does any entry that is neither an int nor a slice.
  throw std::runtime_error("VarArr2D: this 2-tuple index form not supported");
}

// Without a core array, flipping the negation bit of the first literal complements the whole
// array, since the others are counted from it; a second inversion restores it. With a core array,
// the core has to build the inverted one.
template <class R>
R invert(const R& a) {
  if (a.handle) return R{var_record<VarArr>(zelk::zelk_array_var_invert(a.handle.get()))};
  return R{var_record<VarArr>(a.base ^ zelk::kNegated, a.shape)};
}

// Materialise, call the core, release the hold, wrap (promoting term arrays).
template <class F>
ExprArr on_hold(const VarArr& a, F f) {
  // A local, so that the handle stays valid while f runs and until the result is wrapped, and is
  // given back on an exception too.
  VarHold hold(a);
  auto* r = f(hold.handle);
  // The pointer type that f returns depends on the core function it calls. Deciding at compile
  // time lets one helper serve both kinds, and callers always get an ExprArr.
  if constexpr (std::is_same_v<decltype(r), zelk::ArrayTerm*>) {
    return wrap_exprarr(promote_terms(r));
  } else {
    return wrap_exprarr(r);
  }
}


template <class R>
void def_common(nb::class_<R>& c) {
  if constexpr (std::is_same_v<R, VarArrND>) {
    c.def_prop_ro("shape", [](const R& a) { return nb::cast(a.shape); }, "The extents.");
  } else {
    c.def_prop_ro("shape", [](const R& a) { return nb::tuple(nb::cast(a.shape)); }, "The extents.");
  }
  c.def_prop_ro("ndim", [](const R& a) { return a.shape.size(); }, "The number of axes.");
  c.def_prop_ro("size", [](const R& a) { return a.count(); }, "The number of variables.");
  c.def_prop_ro("total", [](const R& a) { return a.count(); }, "The number of variables.");
  // The first extent, not the number of variables: shape (2, 3) has length 2 and size 6.
  c.def("__len__", [](const R& a) { return a.shape.empty() ? 0u : uint32_t(a.shape[0]); });
  c.def("__getitem__", [](const R& a, uint64_t i) { return item(a, i); }, nb::arg("index"),
        "Row i: a variable array of one axis fewer, or a Var for one axis; a slice keeps the axes.");
  c.def("__getitem__", [](const R& a, nb::slice s) { return slice(a, s); }, nb::arg("index"));
}

// x op s and the reflected s op x for one kind of scalar s (T): s + x and
// s * x are x + s and x * s, the same polynomials; s - x is (-x) + s.
template <class T, class R, class Add, class Sub, class Mul, class Plus>
void def_scalar_ops(nb::class_<R>& c, Add add, Sub sub, Mul mul, Plus plus) {
  // Wraps a core function f(handle, scalar) as a method. pass_scalar supplies the form s that the
  // core takes and on_hold the handle h; f runs inside both callbacks, while both are available.
  auto op = [](auto f) {
    return [f](const R& a, T x) {
      return pass_scalar(x, [&](auto s) { return on_hold(a, [&](auto h) { return f(h, s); }); });
    };
  };
  // This is the arithmetic negative, not the complement that ~ gives. Negating yields an
  // expression array, so plus must be the zelk_array_expr_add function of the kind, while add, sub
  // and mul take the variable array itself. neg is a temporary that must last until plus has
  // returned.
  auto negated_plus = [plus](auto h, auto s) {
    zelk::TempExprArray neg(zelk::zelk_array_var_negate(h));
    return plus(neg.get(), s);
  };
  c.def("__add__", op(add), kOperator);
  c.def("__radd__", op(add), kOperator);
  c.def("__sub__", op(sub), kOperator);
  c.def("__rsub__", op(negated_plus), kOperator);
  c.def("__mul__", op(mul), kOperator);
  c.def("__rmul__", op(mul), kOperator);
}

template <class R>
void def_scalar_arith(nb::class_<R>& c) {
// The kind is pasted into four core function names, so each kind listed below needs all four
// functions to exist.
#define ZELK_VARARR_SCALAR_OPS(T, kind)                                                                        \
  def_scalar_ops<T>(c, ZELK_CALL2(zelk_array_var_add_##kind), ZELK_CALL2(zelk_array_var_sub_##kind),             \
                    ZELK_CALL2(zelk_array_var_mul_##kind), ZELK_CALL2(zelk_array_expr_add_##kind));
  ZELK_VARARR_SCALAR_OPS(const cpp_int&, int)
  ZELK_VARARR_SCALAR_OPS(Var, var)
  ZELK_VARARR_SCALAR_OPS(const Term&, term)
  ZELK_VARARR_SCALAR_OPS(const Expr&, expr)
#undef ZELK_VARARR_SCALAR_OPS
}

// Compares totals, not shapes: a (2, 3) variable array passes with an integer array of 6 elements
// in any shape.
void need_same_count(uint64_t a, uint64_t b, const std::string& what) {
  if (a != b) throw std::runtime_error(what + ": element count mismatch");
}

template <class R>
void def_array_arith(nb::class_<R>& c) {
  const bool one = std::is_same_v<R, VarArr1D>;
  // Static, because the lambdas below use these strings without capturing them and run long after
  // this function has returned. Each R has its own set.
  static const std::string n = cls_name<R>();
  static const std::string tail = one ? ": length mismatch" : ": shape mismatch";
  static const std::string add_m = n + " + " + n + tail, sub_m = n + " - " + n + tail, mul_m = n + " * " + n + tail;
  // The shapes must be identical, as nothing is broadcast: (1, 3) + (2, 3) is refused. hb is
  // declared outside on_hold so that both handles are valid during the core call.
  c.def("__add__", [](const R& a, const R& b) {
    if (a.shape != b.shape) throw std::runtime_error(add_m);
    VarHold hb(b);
    return on_hold(a, [&](auto h) { return zelk::zelk_array_var_add_array_var(h, hb.handle); });
  }, kOperator);
  c.def("__sub__", [](const R& a, const R& b) {
    if (a.shape != b.shape) throw std::runtime_error(sub_m);
    VarHold hb(b);
    return on_hold(a, [&](auto h) { return zelk::zelk_array_var_sub_array_var(h, hb.handle); });
  }, kOperator);
  c.def("__mul__", [](const R& a, const R& b) {
    if (a.shape != b.shape) throw std::runtime_error(mul_m);
    VarHold hb(b);
    return on_hold(a, [&](auto h) { return zelk::zelk_array_var_mul_array_var(h, hb.handle); });
  }, kOperator);
// The reflected forms pass the integers first, which matters for ints - a. The unused order sits
// in a discarded branch of a generic lambda, so it need not fit the parameter types of fn.
#define ZELK_VARARR_INTS(name, fn, reflected)                                                   \
  c.def(name, [](const R& a, const IntArr& b) {                                                 \
    need_same_count(a.count(), product(b.shape), n + " " name " _IntArr");                      \
    IntArrHold hb = hold_intarr(b);                                                             \
    return on_hold(a, [&](auto h) {                                                             \
      if constexpr (reflected) return zelk::fn(hb.handle, h); else return zelk::fn(h, hb.handle); \
    });                                                                                         \
  }, kOperator);
  ZELK_VARARR_INTS("__add__", zelk_array_var_add_array_int, false)
  ZELK_VARARR_INTS("__sub__", zelk_array_var_sub_array_int, false)
  ZELK_VARARR_INTS("__mul__", zelk_array_var_mul_array_int, false)
  ZELK_VARARR_INTS("__radd__", zelk_array_int_add_array_var, true)
  ZELK_VARARR_INTS("__rsub__", zelk_array_int_sub_array_var, true)
  ZELK_VARARR_INTS("__rmul__", zelk_array_int_mul_array_var, true)
#undef ZELK_VARARR_INTS
}

// a * s and s * a of a _VarArr1D and a Python sequence: a list of products.
// The module's arrays are sequences too, but the operators between arrays
// take them (or refuse the pair).
nb::list sequence_product(const VarArr1D& a, nb::handle s, bool reflected) {
  // Passes the call on to the remaining overloads instead of failing; if none takes the pair,
  // kOperator turns that into NotImplemented.
  if (is_module_array(s)) throw nb::next_overload();
  nb::list out;
  const uint64_t n = a.count();
  uint64_t i = 0;
  SignalPoll poll;
  for (nb::handle itm : s) {
    // The shorter side sets the length: three variables and five items give three products, and
    // two items give two.
    if (i >= n) break;
    poll();
    // i already points past the current item from here on, hence the i - 1 in the message below.
    const uint32_t lit = a.lit(i++);
    // Only in this branch does reflected matter: it puts the literal of the left operand first in
    // the term.
    if (nb::isinstance<Var>(itm)) {
      const uint32_t v = nb::cast<Var>(itm).word;
      Term t(1);
      t.vars.append(reflected ? v : lit);
      t.vars.append(reflected ? lit : v);
      out.append(nb::cast(std::move(t)));
    } else if (nb::isinstance<Term>(itm)) {
      out.append(nb::cast(term_mul(nb::cast<const Term&>(itm), Var(lit))));
    } else if (nb::isinstance<Expr>(itm)) {
      out.append(nb::cast(nb::cast<const Expr&>(itm) * Var(lit)));
    } else {
      // Anything else must convert to the module's scalar, which becomes the coefficient: 2
      // against x gives the term 2 * x. The message is built only when the conversion is refused.
      Term t(scalar_in_body(itm, [&] { return "_VarArr1D * sequence: item " + std::to_string(i - 1); }, "a Var, Term, Expr"));
      t.vars.append(lit);
      out.append(nb::cast(std::move(t)));
    }
  }
  return out;
}

}  // namespace

// The order of the calls matters within a class: nanobind tries the overloads of one name in the
// order they were registered.
void register_var_arr(nb::module_& m) {
  constexpr const char* kVarArrDoc =
      "An array of binary variables (var(name, n0, ...)): indexing gives variables or sub-arrays, arithmetic gives "
      "ExprArr, comparisons arrays of penalties.";
  nb::class_<VarArr1D> c1(m, "_VarArr1D", kVarArrDoc);
  nb::class_<VarArr2D> c2(m, "_VarArr2D", kVarArrDoc);
  nb::class_<VarArr3D> c3(m, "_VarArr3D", kVarArrDoc);
  nb::class_<VarArr4D> c4(m, "_VarArr4D", kVarArrDoc);
  nb::class_<VarArrND> cn(m, "_VarArrND", kVarArrDoc);
  def_common(c1);
  // Builds all the Var objects first and iterates over that list, so the iterator does not depend
  // on the array.
  c1.def("__iter__", [](const VarArr1D& a) {
    nb::list l;
    for (uint64_t k = 0; k < a.count(); ++k) l.append(nb::cast(Var(a.lit(k))));
    return nb::iter(l);
  });
  def_common(c2);
  c2.def("__getitem__", &tuple_item, nb::arg("index"));
  c2.def("sum", [](const VarArr2D& a, int32_t axis) {
    // -1 becomes 1 and -2 becomes 0; -3 becomes -1 and is refused.
    if (axis < 0) axis += 2;
    if (axis < 0 || axis > 1) throw nb::value_error("VarArr2D.sum: axis out of range");
    return on_hold(a, [&](auto h) { return zelk::zelk_array_var_vector_sum(h, axis); });
  }, nb::arg("axis") = -1, "The sums along axis (negative counts from the end), as an ExprArr.");
  def_common(c3);
  def_common(c4);
  def_common(cn);
  c1.def("__invert__", &invert<VarArr1D>);
  c2.def("__invert__", &invert<VarArr2D>);
  c3.def("__invert__", &invert<VarArr3D>);
  c4.def("__invert__", &invert<VarArr4D>);
  def_array_arith(c1);
  def_scalar_arith(c1);
  def_array_arith(c2);
  def_scalar_arith(c2);
  def_array_arith(c3);
  def_scalar_arith(c3);
  def_array_arith(c4);
  def_scalar_arith(c4);
  def_array_arith(cn);
  def_scalar_arith(cn);
  def_compare(c1);
  def_compare(c2);
  def_compare(c3);
  def_compare(c4);
  def_compare(cn);
  // The lambda behind __ne__ keeps only the pointer to the name, so it must be a string that lives
  // as long as the module, such as a literal.
  def_no_inequality(c1, "_VarArr1D");
  def_no_inequality(c2, "_VarArr2D");
  def_no_inequality(c3, "_VarArr3D");
  def_no_inequality(c4, "_VarArr4D");
  def_no_inequality(cn, "_VarArrND");
  // Registered after the array and scalar overloads of *, so those get the operand first within a
  // pass.
  c1.def("__mul__", [](const VarArr1D& a, nb::sequence s) { return sequence_product(a, s, false); }, kOperator);
  c1.def("__rmul__", [](const VarArr1D& a, nb::sequence s) { return sequence_product(a, s, true); }, kOperator);
}

}  // namespace zelkpy
