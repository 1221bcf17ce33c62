// Module functions over arrays: construction (var, var_array, expr, array,
// _make_expr_array, _make_varint_array), whole-array functions (sum,
// vector_sum, sqr, simplify, onehot_to_int, _array_between), evaluation under
// a solution, concat and einsum.
#include <map>

#include "arrays.hpp"

namespace zelkpy {
namespace {

using zelk::ArrayExpr;
using zelk::ArrayVar;
using zelk::Expr;
using zelk::ExprImpl;
using zelk::Sol;
using zelk::Term;
using zelk::Var;

// Reads one extent as an unsigned 64-bit number; a negative or larger int fails the cast and is
// refused. k is the axis position, used only in the message: a bad second extent of expr() is
// reported as "expr(): extent 1".
uint64_t extent_of(nb::handle h, const char* who, size_t k) {
  uint64_t v = 0;
  if (!nb::try_cast<uint64_t>(h, v)) refuse_value(std::string(who) + ": extent " + std::to_string(k), "a non-negative int", h);
  return v;
}

// The length of s before the push is the position of the extent being read, which gives extent_of
// its axis number. The poll lets a signal interrupt a long sequence.
Shape shape_of(nb::handle seq, const char* who) {
  Shape s;
  SignalPoll poll;
  for (nb::handle h : seq) {
    poll();
    s.push_back(extent_of(h, who, s.size()));
  }
  return s;
}

// Creates the variables and picks the Python class by the number of axes: {3, 4} becomes a
// VarArr2D, five axes or more a VarArrND. The count and the registry room are tested first, so a
// refused request never reaches the core's create call.
nb::object named_vars(const std::string& name, Shape shape) {
  need_registry_room(checked_count(shape, "var()"), "var()");
  VarArr r = var_record<VarArr>(zelk::zelk_array_var_create_named(c_text(name, "var()"), shape.data(), shape.size()));
  switch (shape.size()) {
    case 1: return nb::cast(VarArr1D{std::move(r)});
    case 2: return nb::cast(VarArr2D{std::move(r)});
    case 3: return nb::cast(VarArr3D{std::move(r)});
    case 4: return nb::cast(VarArr4D{std::move(r)});
    default: return nb::cast(VarArrND{std::move(r)});
  }
}

// Builds an integer array from nested values. walk_values yields the shape it found and the flat
// list of values; a given shape replaces the found one and only has to hold the same number of
// values. So array([1, 2, 3, 4], shape=(2, 2)) is accepted, while shape=3 is a ValueError.
IntArr int_array(nb::sequence values, nb::handle shape_arg) {
  Shape found;
  std::vector<cpp_int> leaves;
  walk_values(values, found, leaves, false, "array()");
  Shape shape;
  if (shape_arg.is_none()) {
    shape = found;
  } else if (PyLong_Check(shape_arg.ptr())) {
    // A bare int is the shape of a one-axis array, so shape=4 means the same as shape=(4,).
    shape = {extent_of(shape_arg, "array()", 0)};
  } else {
    shape = shape_of(shape_arg, "array()");
  }
  // A shape without axes, such as shape=(), falls back to one axis that holds the values in order.
  if (shape.empty()) shape = {leaves.size()};
  if (checked_count(shape, "array()") != leaves.size())
    throw nb::value_error("array: the number of values does not match the shape");
  return intarr_from_values(leaves, shape);
}

// Sums an array in one of two ways. The core sums it in one call if it has a handle and is not a
// regular array whose base carries the kNegated bit. Otherwise the literals are added one by one
// through lit(k), which needs no handle and so covers sub-views too.
Expr sum_vars(const VarArr& a) {
  if (a.handle && (!a.regular || !(a.base & zelk::kNegated)))
    return Expr::adopt(zelk::zelk_array_var_sum(a.handle.get()));
  Expr s;
  for (uint64_t k = 0; k < a.count(); ++k) zelk::zelk_expr_iadd_var(s.get(), a.lit(k));
  return s;
}

// Turns an axis counted from the end into one counted from the front and returns it in [0, ndim).
// With three axes, -1 becomes 2, while -4 becomes -1 and is refused, as is 3. With no axes at all,
// whatever is passed is refused.
int32_t normal_axis(int32_t axis, size_t ndim, const char* what) {
  if (axis < 0) axis += int32_t(ndim);
  if (axis < 0 || size_t(axis) >= ndim) throw nb::value_error((std::string(what) + ": axis out of range").c_str());
  return axis;
}

// The axis is settled before the core call, which therefore sees only a non-negative one within
// the shape.
ExprArr vector_sum_vars(const VarArr& a, int32_t axis) {
  axis = normal_axis(axis, a.shape.size(), "vector_sum()");
  VarHold h(a);
  return wrap_exprarr(zelk::zelk_array_var_vector_sum(h.handle, axis));
}

// Runs a core call that maps a whole expression array to a new one. msg is the refusal text for a
// sub-view, and the new array passes straight to wrap_exprarr.
template <class F>
ExprArr whole(const ExprArr& a, const char* msg, F f) {
  return wrap_exprarr(f(a.need_owned(msg)));
}

// Squares element by element into a zero array of the same shape, replacing each slot. The source
// is read at k with no offset, which is right only because need_owned has refused sub-views;
// eval_exprs, which accepts them, adds a.offset. z frees the partly filled array if a step throws,
// and release() hands over the finished one.
ExprArr sqr_array(const ExprArr& a) {
  a.need_owned("sqr(arr): sub-view not supported");
  zelk::TempExprArray z(zelk::zelk_array_expr_create_zero(a.shape.data(), a.shape.size()));
  for (uint64_t k = 0; k < a.total; ++k) {
    Expr e = Expr::adopt(zelk::zelk_array_expr_get(a.data(), k));
    Expr q = Expr::adopt(zelk::zelk_expr_sqr(e.get()));
    zelk::zelk_array_expr_set(z.get(), k, q.get());
  }
  return wrap_exprarr(z.release());
}

// As in vector_sum_vars, the axis is made non-negative first. h has to outlive the core call
// because it may own the array behind its handle.
IntArr onehot(const IntArr& a, int32_t axis) {
  axis = normal_axis(axis, a.shape.size(), "onehot_to_int()");
  IntArrHold h = hold_intarr(a);
  return wrap_intarr(zelk::zelk_array_int_onehot_to_int(h.handle, axis));
}

// A bound of _array_between: none, a list, or an integer array of the shape.
struct Bound {
  zelk::TempIntArray temp;
  IntArrHold hold;
  // Null stands for an open side. need_ranges skips its test then, and the core calls receive the
  // null as it is.
  zelk::ArrayInt* handle = nullptr;
};
// None returns before the shape test, since there is no array to ask for its shape. A bound of
// another type is a TypeError, a bound of another shape a RuntimeError.
Bound between_bound(nb::handle b, const Shape& shape) {
  Bound r;
  if (b.is_none()) return r;
  if (nb::isinstance<nb::list>(b)) {
    r.temp = int_array_from_list(b, "_array_between()");
    r.handle = r.temp.get();
  } else if (nb::isinstance<IntArr>(b)) {
    r.hold = hold_intarr(nb::cast<const IntArr&>(b));
    r.handle = r.hold.handle;
  } else {
    throw nb::type_error("_array_between: bound must be None, list, or integer array");
  }
  Shape s;
  for (uint64_t k = 0; k < zelk::zelk_array_int_ndim(r.handle); ++k) s.push_back(zelk::zelk_array_int_shape_at(r.handle, k));
  if (s != shape) throw std::runtime_error("_array_between: bound shape mismatch");
  return r;
}

// The core ends the process on an element whose two given bounds cross.
void need_ranges(const Bound& lo, const Bound& hi, uint64_t n) {
  // With one side open there is no pair of bounds that could cross.
  if (!lo.handle || !hi.handle) return;
  for (uint64_t i = 0; i < n; ++i) {
    const auto l = ZELK_READ_INT(zelk_array_int_get, lo.handle, i), h = ZELK_READ_INT(zelk_array_int_get, hi.handle, i);
    // Equal bounds pass, so lo 3 with hi 3 is accepted while lo 4 with hi 3 raises. The index in
    // the message is the flat position, not one index per axis.
    if (h < l) throw nb::value_error((empty_range_message(l, h) + " (element " + std::to_string(i) + ")").c_str());
  }
}

// Works through count() and lit(k) rather than the core handle, so a sub-view needs no copy. The
// result has the shape of a.
IntArr eval_vars(const Sol& s, const VarArr& a) {
  std::vector<cpp_int> values(a.count());
  for (uint64_t k = 0; k < values.size(); ++k) values[k] = literal_value(s, Var(a.lit(k)));
  return intarr_from_values(values, a.shape);
}
// An int array holds coefficients: a value of the energy width beyond them
// (c32e64, c64e128) is refused rather than cut to its low bits.
IntArr eval_exprs(const Sol& s, const ExprArr& a) {
  std::vector<cpp_int> values(a.total);
  for (uint64_t k = 0; k < a.total; ++k) {
    // a.data() is indexed from the start of the underlying array, so a sub-view has to add its
    // offset: with offset 6, element 2 is read from slot 8.
    const zelk::result_t v = eval_expr(s, Expr::adopt(zelk::zelk_array_expr_get(a.data(), a.offset + k)));
    // One value that does not fit fails the whole call; no partly filled array is returned. The
    // message gives the value in full, taken before any narrowing.
    if (!fits_coeff(v)) {
      PyErr_SetString(PyExc_OverflowError,
                      ("Sol(ExprArr): the value of element " + std::to_string(k) + ", " + zelk::scalar_text(v) +
                       ", does not fit the " + std::to_string(ZELK_COEFF_BITS) +
                       "-bit elements of an int array; evaluate the element alone (sol(arr[i])) for its exact value")
                          .c_str());
      // python_error takes over the Python error that is set at this moment, so PyErr_SetString
      // has to come first.
      throw nb::python_error();
    }
    // Loses nothing, because fits_coeff has just accepted v.
    values[k] = static_cast<cpp_int>(v);
  }
  return intarr_from_values(values, a.shape);
}

// ---------------------------------------------------------------- concat

struct Operand {
  // The array to join. It lies in temp if one had to be made, and temp stays empty if handle
  // points into an array that the Python item owns; the end of concat_seq relies on that
  // difference.
  ArrayExpr* handle = nullptr;
  zelk::TempExprArray temp;
};

// Turns variables into expressions by adding the variable array to a zero array of the same shape.
// The result belongs to the caller, and v is left to its owner.
ArrayExpr* exprs_of_vars(ArrayVar* v) {
  Shape s(zelk::zelk_array_var_ndim(v));
  for (uint64_t k = 0; k < s.size(); ++k) s[k] = zelk::zelk_array_var_shape_at(v, k);
  zelk::TempExprArray z(zelk::zelk_array_expr_create_zero(s.data(), s.size()));
  zelk::zelk_array_expr_add_eq_array_var(z.get(), v);
  return z.release();
}

// Gives a scalar the shape {1}. In concat it therefore joins only with one-axis arrays, along axis
// 0. The caller owns the result.
ArrayExpr* scalar_array(const Expr& e) {
  const uint64_t one = 1;
  zelk::TempExprArray z(zelk::zelk_array_expr_create_zero(&one, 1));
  zelk::zelk_array_expr_set(z.get(), 0, e.get());
  return z.release();
}

// Makes an expression array of one concat item. k is its position in the sequence, used in the
// error for an int that is out of range.
Operand concat_operand(nb::handle item, size_t k) {
  Operand o;
  if (nb::isinstance<ExprArr>(item)) {
    ExprArrHold h = hold_exprarr(nb::cast<const ExprArr&>(item));
    o.handle = h.handle;
    // temp moves along with the handle: if hold_exprarr had to make a copy, that copy would
    // otherwise be freed with h and leave o.handle dangling.
    o.temp = std::move(h.temp);
    return o;
  }
  if (const VarArr* v = as_var_array(item)) {
    VarHold h(*v);
    // exprs_of_vars builds a new array, so the hold on the variables may end with this block.
    o.temp.reset(exprs_of_vars(h.handle));
  } else if (nb::isinstance<Var>(item)) {
    o.temp.reset(scalar_array(var_expr(nb::cast<Var>(item))));
  } else if (nb::isinstance<Term>(item)) {
    o.temp.reset(scalar_array(Expr(nb::cast<const Term&>(item))));
  } else if (nb::isinstance<Expr>(item)) {
    o.temp.reset(scalar_array(nb::cast<const Expr&>(item)));
  } else if (PyLong_Check(item.ptr())) {
    // The range is that of int64_t: 2**63 - 1 is read, 2**63 is refused.
    int64_t v = 0;
    if (!nb::try_cast<int64_t>(item, v))
      refuse_value("concat(): item " + std::to_string(k), "an int within the signed 64-bit range", item);
    o.temp.reset(scalar_array(Expr(cpp_int(v))));
  } else if (PyFloat_Check(item.ptr())) {
#if ZELK_FLOAT_COEFFS
    o.temp.reset(scalar_array(Expr(cpp_int(PyFloat_AS_DOUBLE(item.ptr())))));
#else
    throw std::runtime_error("concat(): float scalar requires the double frontend");
#endif
  } else {
    throw std::runtime_error("concat(): unsupported element type");
  }
  // Reached by the branches that built an array in temp; an ExprArr has returned above.
  o.handle = o.temp.get();
  return o;
}

// Tests what a join needs before the core sees it. Shapes {2, 3} and {4, 3} join along axis 0 into
// {6, 3} but not along axis 1, where 2 and 4 differ off the axis. Unlike normal_axis, this does
// not count a negative axis from the end but refuses it. The test of the number of axes comes
// first because the later ones index b by the axes of a.
template <class GetShape>
void check_join(const Shape& a, const Shape& b, int32_t axis) {
  if (a.size() != b.size()) throw std::runtime_error("concat(): operands differ in their number of axes");
  if (axis < 0 || size_t(axis) >= a.size()) throw std::runtime_error("concat(): axis out of range");
  for (size_t k = 0; k < a.size(); ++k)
    if (k != size_t(axis) && a[k] != b[k]) throw std::runtime_error("concat(): extents differ off the axis");
  // Written as a subtraction because the sum a[axis] + b[axis] would itself wrap around.
  if (b[axis] > UINT64_MAX - a[axis]) throw std::runtime_error("concat(): the joined extent overflows 64 bits");
}
// Reads the shape from the core handle, since the running result of concat_seq is a bare core
// array with no Shape stored beside it.
Shape expr_shape(const ArrayExpr* h) {
  Shape s(zelk::zelk_array_expr_ndim(h));
  for (uint64_t k = 0; k < s.size(); ++k) s[k] = zelk::zelk_array_expr_shape_at(h, k);
  return s;
}
Shape var_shape(const ArrayVar* h) {
  Shape s(zelk::zelk_array_var_ndim(h));
  for (uint64_t k = 0; k < s.size(); ++k) s[k] = zelk::zelk_array_var_shape_at(h, k);
  return s;
}

// Joins the items from left to right into acc. If they are all variable arrays, the joins run on
// variables and only the final array is turned into expressions; otherwise an item is made an
// expression array just before its join. With a single item no join runs, so axis is not looked
// at.
ExprArr concat_seq(nb::sequence seq, int32_t axis) {
  // Owned references: a sequence may make its items on access and drop them
  // at once, while the joins below read them later.
  std::vector<nb::object> items;
  SignalPoll poll;
  for (nb::handle h : seq) {
    poll();
    items.push_back(nb::borrow(h));
  }
  if (items.empty()) throw std::runtime_error("concat(): empty sequence");
  // One item of another kind is enough to send the whole sequence down the expression path.
  bool all_vars = true;
  for (const nb::object& h : items) all_vars = all_vars && as_var_array(h);
  // Each join copies the whole array joined so far, so the joins check
  // signals at every step.
  if (all_vars) {
    VarHold acc(*as_var_array(items[0]));
    for (size_t k = 1; k < items.size(); ++k) {
      poll.now();
      VarHold next(*as_var_array(items[k]));
      check_join<void>(var_shape(acc.handle), var_shape(next.handle), axis);
      VarHold joined;
      joined.temp.reset(zelk::zelk_array_var_concat(acc.handle, next.handle, axis));
      joined.handle = joined.temp.get();
      // Only now may the old acc go: the core call above read it, and this assignment replaces it,
      // dropping a temporary it may have owned.
      acc = std::move(joined);
    }
    return wrap_exprarr(exprs_of_vars(acc.handle));
  }
  Operand acc = concat_operand(items[0], 0);
  for (size_t k = 1; k < items.size(); ++k) {
    poll.now();
    // Items are converted one at a time, so an unsupported type late in the sequence is reported
    // only after the earlier joins have run.
    Operand next = concat_operand(items[k], k);
    check_join<void>(expr_shape(acc.handle), expr_shape(next.handle), axis);
    Operand joined;
    joined.temp.reset(zelk::zelk_array_expr_concat(acc.handle, next.handle, axis));
    joined.handle = joined.temp.get();
    acc = std::move(joined);
  }
  // temp is empty only for a single item that lent its own array. That array still belongs to the
  // Python object, so the result has to be a clone; after a join, temp is set and can be given
  // away.
  if (!acc.temp) return wrap_exprarr(zelk::zelk_array_expr_clone(acc.handle));
  return wrap_exprarr(acc.temp.release());
}

// Joins two variable arrays of one kind and keeps that kind, where concat_seq would give an
// ExprArr. The holds provide core handles for a and b and must last until the core call has
// returned.
template <class R>
R concat_two(const R& a, const R& b, int32_t axis) {
  VarHold ha(a), hb(b);
  check_join<void>(a.shape, b.shape, axis);
  return R{var_record<VarArr>(zelk::zelk_array_var_concat(ha.handle, hb.handle, axis))};
}

// ---------------------------------------------------------------- einsum

// A subscript read as the core reads it (blanks skipped, a "->" after the
// last input group starts the output labels), checked against the operands
// before the core sees it: the core ends the process on every mismatch.
struct Subscript {
  // One string of labels per operand, with blanks removed: "ij, jk->ik" gives "ij" and "jk", and
  // output "ik".
  std::vector<std::string> groups;
  std::string output;
  // Tells "ij->", which asks for no output axes, from plain "ij", whose output is worked out as
  // "ij". An empty output alone could not show the difference.
  bool explicit_output = false;

  static bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

  // Starts with one empty group, so a subscript without a comma still has a group for its single
  // operand.
  Subscript(const std::string& s, size_t operands) : groups(1) {
    for (size_t p = 0; p < s.size(); ++p) {
      const char c = s[p];
      if (blank(c)) continue;
      if (c == ',') {
        groups.emplace_back();
        continue;
      }
      // The bound on p + 1 keeps the look ahead inside the string. A '-' that is not followed by
      // '>' is taken as an ordinary label.
      if (c == '-' && p + 1 < s.size() && s[p + 1] == '>') {
        explicit_output = true;
        for (size_t q = p + 2; q < s.size(); ++q)
          if (!blank(s[q])) output += s[q];
        // The inner loop has consumed the rest as output labels, commas included, so the outer
        // loop must not read it again.
        break;
      }
      groups.back() += c;
    }
    // check() relies on this: it indexes the shapes, one per operand, by group number.
    if (groups.size() != operands)
      fail("the subscript has " + std::to_string(groups.size()) + " input group(s) for " + std::to_string(operands) +
           " operand(s)");
    if (!explicit_output) {
      // numpy's rule, as the core applies it: the labels that occur once, in
      // ascending character order.
      std::map<char, int> seen;
      for (const std::string& g : groups)
        for (char c : g) ++seen[c];
      // For "ij,jk" the counts are i 1, j 2, k 1, so the output is "ik". "ba" gives "ab", a
      // transpose, and "ii" gives no labels, a scalar.
      for (const auto& [c, n] : seen)
        if (n == 1) output += c;
    }
  }

  [[noreturn]] static void fail(const std::string& why) { throw nb::value_error(("einsum(): " + why).c_str()); }

  // Every group names one label per axis of its operand, one label has one
  // extent, every output label occurs once and in some input, and the
  // contraction count fits 64 bits.
  void check(const std::vector<Shape>& shapes) const {
    // Maps a label to the extent it was first seen with.
    std::map<char, uint64_t> extent;
    for (size_t j = 0; j < groups.size(); ++j) {
      // Must pass before the loop below, which reads one label for each axis of the operand.
      if (groups[j].size() != shapes[j].size())
        fail("operand " + std::to_string(j) + " has " + std::to_string(shapes[j].size()) + " axes but its labels '" +
             groups[j] + "' name " + std::to_string(groups[j].size()));
      for (size_t k = 0; k < shapes[j].size(); ++k) {
        // emplace leaves an existing entry alone and returns it, so later uses are compared with
        // the first. For "ij,jk" with shapes {2, 3} and {5, 4}, j is first 3 and then 5, and the
        // call is refused. An extent of 1 is not stretched to match.
        const auto [it, fresh] = extent.emplace(groups[j][k], shapes[j][k]);
        if (!fresh && it->second != shapes[j][k])
          fail(std::string("label '") + groups[j][k] + "' has the extents " + std::to_string(it->second) + " and " +
               std::to_string(shapes[j][k]));
      }
    }
    for (size_t k = 0; k < output.size(); ++k) {
      // find gives the first position of the label; if that is not k, the label already stood
      // further left.
      if (output.find(output[k]) != k) fail(std::string("output label '") + output[k] + "' occurs more than once");
      if (!extent.count(output[k])) fail(std::string("output label '") + output[k] + "' is in no input");
    }
    // Multiplies the extents of the labels summed away: for "ij,jk->ik" only that of j. The
    // product is kept in 128 bits and multiplied further only while it fits 64, so it cannot wrap;
    // two summed labels of 2^32 give 2^64, which is refused. A zero extent makes the true count 0
    // however large the others are, so empty is tracked apart and lifts the refusal.
    unsigned __int128 tuples = 1;
    bool empty = false;
    for (const auto& [c, n] : extent) {
      if (output.find(c) != std::string::npos) continue;
      empty = empty || n == 0;
      if (!empty && tuples <= UINT64_MAX) tuples *= n;
    }
    if (!empty && tuples > UINT64_MAX) fail("the contraction count overflows 64 bits");
  }
};

// Collects a tag, an untyped pointer and a shape per operand, checks the subscript against the
// shapes, and then makes a single core call. Sub-views of variable and expression arrays are
// refused, while integer arrays go through hold_intarr.
nb::object einsum(const std::string& subscript, nb::args operands) {
  if (operands.size() == 0) throw std::runtime_error("einsum: no input arrays");
  // Tells the core what each untyped pointer in inputs is: 0 for a variable array, 1 for an
  // integer array, 3 for an expression array. Tag, pointer and shape are pushed together so that
  // the vectors stay in step.
  std::vector<int32_t> tags;
  std::vector<const void*> inputs;
  std::vector<IntArrHold> int_holds;
  std::vector<Shape> shapes;
  // Room for the largest possible number of holds, so that adding one never moves the earlier
  // ones. They must last until zelk_einsum has returned, since inputs has only bare pointers.
  int_holds.reserve(operands.size());
  // One variable or expression operand makes the result an expression array; with integer arrays
  // alone it is an integer array.
  bool expr_out = false;
  SignalPoll poll;
  for (nb::handle op : operands) {
    poll();
    if (const VarArr* v = as_var_array(op)) {
      if (!v->handle) throw std::runtime_error("einsum: sub-view input not supported");
      tags.push_back(0);
      inputs.push_back(v->handle.get());
      shapes.push_back(v->shape);
      expr_out = true;
    } else if (nb::isinstance<ExprArr>(op)) {
      const ExprArr& e = nb::cast<const ExprArr&>(op);
      if (e.view) throw std::runtime_error("einsum: sub-view input not supported");
      tags.push_back(3);
      inputs.push_back(e.data());
      shapes.push_back(e.shape);
      expr_out = true;
    } else if (nb::isinstance<IntArr>(op)) {
      int_holds.push_back(hold_intarr(nb::cast<const IntArr&>(op)));
      tags.push_back(1);
      inputs.push_back(int_holds.back().handle);
      shapes.push_back(nb::cast<const IntArr&>(op).shape);
    } else {
      throw std::runtime_error("einsum: unsupported input type");
    }
  }
  const Subscript parsed(subscript, operands.size());
  parsed.check(shapes);
  const uint64_t out_dim = parsed.output.size();
  // The core gets the original text and reads it again; out_dim comes from the parsed copy, so
  // both readings have to agree on the output labels. The type behind r follows from the expr_out
  // flag, which is why the casts below branch on that same flag.
  void* r = zelk::zelk_einsum(subscript.c_str(), int32_t(tags.size()), tags.data(), inputs.data(), expr_out ? 1 : 0,
                              out_dim);
  if (expr_out) {
    ExprArr a = wrap_exprarr(static_cast<ArrayExpr*>(r));
    if (out_dim) return nb::cast(std::move(a));
    // With no output axes the single result is in slot 0. It is taken out as an Expr, and the
    // array around it goes away with a.
    return nb::cast(Expr::adopt(zelk::zelk_array_expr_get(a.data(), 0)));
  }
  IntArr a = wrap_intarr(static_cast<zelk::ArrayInt*>(r));
  if (out_dim) return nb::cast(std::move(a));
  return nb::cast(intarr_get(a, 0));
}

}  // namespace

void register_array_sums(nb::module_& m) {
  m.def("sum", [](const VarArr1D& a) { return sum_vars(a); }, nb::arg("arr"),
        "The sum of every element of an array (of an iterable: its items), nothing merged.");
  m.def("sum", [](const VarArr2D& a) { return sum_vars(a); }, nb::arg("arr"));
  m.def("sum", [](const VarArr3D& a) { return sum_vars(a); }, nb::arg("arr"));
  m.def("sum", [](const VarArr4D& a) { return sum_vars(a); }, nb::arg("arr"));
  m.def("sum", [](const VarArrND& a) { return sum_vars(a); }, nb::arg("arr"));
  m.def("sum", &sum_exprarr, nb::arg("arr"));
}

void register_array_functions(nb::module_& m) {
  m.def("var", [](const std::string& name, uint64_t n) { return named_vars(name, {n}); }, nb::arg("name"), nb::arg("n0"));
  m.def("var", [](const std::string& name, uint64_t n, uint64_t k) { return named_vars(name, {n, k}); }, nb::arg("name"),
        nb::arg("n0"), nb::arg("n1"));
  m.def("var", [](const std::string& name, uint64_t n, uint64_t k, uint64_t l) { return named_vars(name, {n, k, l}); },
        nb::arg("name"), nb::arg("n0"), nb::arg("n1"), nb::arg("n2"));
  m.def("var", [](const std::string& name, uint64_t n, uint64_t k, uint64_t l, uint64_t p) {
    return named_vars(name, {n, k, l, p});
  }, nb::arg("name"), nb::arg("n0"), nb::arg("n1"), nb::arg("n2"), nb::arg("n3"));
  // Five or more axes: the first five are typed arguments, the rest come in more. s already has
  // five entries, so the first extra extent is reported as extent 5.
  m.def("var", [](const std::string& name, uint64_t n, uint64_t k, uint64_t l, uint64_t p, uint64_t q, nb::args more) {
    Shape s{n, k, l, p, q};
    SignalPoll poll;
    for (nb::handle h : more) {
      poll();
      s.push_back(extent_of(h, "var()", s.size()));
    }
    return named_vars(name, s);
  }, nb::arg("name"), nb::arg("n0"), nb::arg("n1"), nb::arg("n2"), nb::arg("n3"), nb::arg("n4"), nb::arg("more"));
  m.def("var_array", [](const std::string& name, uint64_t n, uint64_t k) { return named_vars(name, {n, k}); },
        nb::arg("name"), nb::arg("n0"), nb::arg("n1"), "A two-axis array of new binary variables, as var(name, n0, n1).");
  m.def("expr", [](nb::args dims) {
    const Shape s = shape_of(dims, "expr()");
    // Called only for its refusal; the count itself is not needed here.
    checked_count(s, "expr()");
    return wrap_exprarr(zelk::zelk_array_expr_create_zero(s.data(), s.size()));
  }, nb::arg("extents"));
  m.def("array", &int_array, nb::arg("values"), nb::arg("shape") = nb::none(),
        "An integer array of the values (a nested sequence of ints; shape taken from it unless given).");
  m.def("_make_expr_array", [](nb::sequence values, nb::sequence shape_arg) {
    const Shape shape = shape_of(shape_arg, "_make_expr_array()");
    std::vector<const ExprImpl*> handles;
    std::vector<nb::object> held;  // keeps each item, and so its handle, alive until the core has copied it
    SignalPoll poll;
    for (nb::handle h : values) {
      poll();
      // Tested before the cast below, which expects an Expr, so that another type gets this
      // message.
      if (!nb::isinstance<Expr>(h)) throw nb::type_error("_make_expr_array: items must be Expr objects");
      held.push_back(nb::borrow(h));
      handles.push_back(nb::cast<const Expr&>(h).get());
    }
    if (handles.size() != checked_count(shape, "_make_expr_array()"))
      throw nb::value_error("_make_expr_array: the number of values does not match the shape");
    return wrap_exprarr(zelk::zelk_array_expr_create_data(handles.data(), shape.data(), shape.size()));
  }, nb::arg("values"), nb::arg("shape"), "An ExprArr of the given shape holding copies of the Exprs in values, in order.");
  m.def("_make_varint_array", [](const std::string& name, nb::sequence shape_arg, const cpp_int& lo, const cpp_int& hi) {
    const Shape shape = shape_of(shape_arg, "_make_varint_array()");
    zelk::BigRecord l(lo), h(hi);
    const uint64_t n = checked_count(shape, "_make_varint_array()");
    refuse_overflow([&] { return zelk::zelk_comp_coeffs_check(l.in(), h.in()); }, "_make_varint_array()");
    // The number of coefficients for the range [lo, hi], asked for only after the check above has
    // accepted that range.
    const uint64_t bits = uint64_t(zelk::zelk_comp_coeffs_count(l.in(), h.in()));
    uint64_t total = 0;
    // The registry needs room for n times bits: 6 elements with 3 coefficients each ask for 18. On
    // overflow the builtin leaves a wrapped, possibly small product, so total is set to the
    // largest count instead.
    if (__builtin_mul_overflow(n, bits, &total)) total = UINT64_MAX;
    need_registry_room(total, "_make_varint_array()");
    return wrap_exprarr(zelk::zelk_array_varint_create_uniform(c_text(name, "_make_varint_array()"), shape.data(), shape.size(), l.in(), h.in()));
  }, nb::arg("name"), nb::arg("shape"), nb::arg("lo"), nb::arg("hi"),
        "An ExprArr of the given shape whose elements are integer variables over [lo, hi].");

  // With one axis there is nothing to choose: the axis argument is ignored, even one out of range,
  // and the result is a plain Expr.
  m.def("vector_sum", [](const VarArr1D& a, int32_t) { return sum_vars(a); }, nb::arg("arr"), nb::arg("axis") = -1,
        "The sums of arr along axis (negative counts from the end): an array of one axis fewer, an Expr for one axis.");
  m.def("vector_sum", [](const VarArr2D& a, int32_t axis) { return vector_sum_vars(a, axis); }, nb::arg("arr"), nb::arg("axis") = -1);
  m.def("vector_sum", [](const VarArr3D& a, int32_t axis) { return vector_sum_vars(a, axis); }, nb::arg("arr"), nb::arg("axis") = -1);
  m.def("vector_sum", [](const VarArr4D& a, int32_t axis) { return vector_sum_vars(a, axis); }, nb::arg("arr"), nb::arg("axis") = -1);
  m.def("vector_sum", [](const VarArrND& a, int32_t axis) {
    if (!a.handle) throw std::runtime_error("vector_sum() on a sub-view is not supported");
    return vector_sum_vars(a, axis);
  }, nb::arg("arr"), nb::arg("axis") = -1);
  m.def("vector_sum", [](const ExprArr& a, int32_t axis) {
    ArrayExpr* h = a.need_owned("vector_sum() on a sub-view is not supported (materialize the sub-view first)");
    return wrap_exprarr(zelk::zelk_array_expr_vector_sum(h, normal_axis(axis, a.shape.size(), "vector_sum()")));
  }, nb::arg("arr"), nb::arg("axis") = -1);
  m.def("sqr", &sqr_array, nb::arg("x"));
  m.def("simplify", [](const ExprArr& a) {
    return whole(a, "simplify(arr): sub-view not yet supported", [](auto h) { return zelk::zelk_array_expr_simplify(h); });
  }, nb::arg("x"));
  m.def("simplify_as_binary", [](const ExprArr& a) {
    return whole(a, "simplify_as_binary(arr): sub-view not yet supported", [](auto h) { return zelk::zelk_array_expr_simplify_as_binary(h); });
  }, nb::arg("x"));
  m.def("simplify_as_spin", [](const ExprArr& a) {
    return whole(a, "simplify_as_spin(arr): sub-view not yet supported", [](auto h) { return zelk::zelk_array_expr_simplify_as_spin(h); });
  }, nb::arg("x"));
  m.def("onehot_to_int", &onehot, nb::arg("arr"), nb::arg("axis") = -1,
        "For each one-hot vector of arr along axis, the position of its 1 (-1 where it is not exactly one 1).");
  // The steps build on each other: the bounds must have the shape of a before need_ranges reads
  // a.total elements of them, and crossed or unrepresentable bounds must be refused before the
  // last call builds the penalties. l and u own what their handles point at, so they stay alive
  // through it.
  m.def("_array_between", [](const ExprArr& a, nb::handle lo, nb::handle hi) {
    ArrayExpr* h = a.need_owned("_array_between: sub-view not supported");
    Bound l = between_bound(lo, a.shape), u = between_bound(hi, a.shape);
    need_ranges(l, u, a.total);
    refuse_overflow([&] { return zelk::zelk_array_expr_between_array_int_check(h, l.handle, u.handle); },
                    "_array_between()");
    return wrap_exprarr(zelk::zelk_array_expr_between_array_int(h, l.handle, u.handle));
  }, nb::arg("arr"), nb::arg("lo").none(), nb::arg("hi").none(),
        "The bounds lo[i] <= arr[i] <= hi[i] as an ExprArr of penalties; lo and hi are lists or integer arrays of "
        "arr's shape, None for an open side. ValueError where hi[i] < lo[i]; OverflowError where this build "
        "cannot hold a penalty exactly.");

  // For concat(a, b) with two variable arrays this overload does not match, because b is no int
  // for axis; the call then falls to the pair overloads below.
  m.def("concat", &concat_seq, nb::arg("seq"), nb::arg("axis") = 0,
        "The arrays (and scalars) of seq joined along axis, as an ExprArr; two variable arrays a, b as one of their kind.");
  m.def("concat", [](const VarArr2D& a, const VarArr2D& b, int32_t axis) { return concat_two(a, b, axis); },
        nb::arg("a"), nb::arg("b"), nb::arg("axis") = 0);
  // One-axis arrays can join only along axis 0, so the axis passed in is ignored.
  m.def("concat", [](const VarArr1D& a, const VarArr1D& b, int32_t) { return concat_two(a, b, 0); },
        nb::arg("a"), nb::arg("b"), nb::arg("axis") = 0);
  m.def("einsum", &einsum, nb::arg("subscript"), nb::arg("operands"),
        "Einstein summation over variable, integer and expression arrays, as numpy.einsum: 'ij,jk->ik'; without "
        "'->' the output is the labels that occur once, in order. An Expr or int for no output axes.");
}

// Sol is looked up as an attribute of the module, so it must have been registered before this
// runs.
void register_array_eval(nb::module_& m) {
  nb::object cls = m.attr("Sol");
// Adds one __call__ overload to the existing class object. cpp_function_def with an explicit scope
// is used because only the Python object is at hand here, not the nb::class_ that defined it.
#define ZELK_SOL_EVAL(T, fn)                                                                       \
  nb::cpp_function_def([](const Sol& s, const T& a) { return fn(s, a); }, nb::scope(cls), \
                       nb::name("__call__"), nb::is_method(), nb::arg("x"));
  // The variable kinds share eval_vars, which takes them as VarArr; both functions return an
  // integer array of the argument's shape.
  ZELK_SOL_EVAL(VarArr1D, eval_vars)
  ZELK_SOL_EVAL(VarArr2D, eval_vars)
  ZELK_SOL_EVAL(VarArr3D, eval_vars)
  ZELK_SOL_EVAL(VarArr4D, eval_vars)
  ZELK_SOL_EVAL(VarArrND, eval_vars)
  ZELK_SOL_EVAL(ExprArr, eval_exprs)
#undef ZELK_SOL_EVAL
}

}  // namespace zelkpy
