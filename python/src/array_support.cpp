// Helpers shared by the array bindings: wrapping core results, holds of
// views and variable arrays, nested-sequence walks and slice adjustment.
#include "arrays.hpp"

namespace zelkpy {

// Builds the tail of a refusal message. An object whose class comes from another build of this
// module can carry the same class name, so in that case the answer names both modules instead of
// the object's text.
std::string described(nb::handle o) {
  nb::handle type = nb::handle((PyObject*)Py_TYPE(o.ptr()));
  const std::string name = nb::cast<std::string>(nb::str(type.attr("__qualname__")));
  std::string module;
  if (nb::hasattr(type, "__module__")) module = nb::cast<std::string>(nb::str(type.attr("__module__")));
  if (module.rfind("_zelkpy_", 0) == 0 && module != module_name())
    return "a " + name + " of the module " + module + " (objects of two module builds do not mix; this is " +
           module_name() + ")";
  // The module's own objects by their text (a Var by its name), others by
  // their repr.
  std::string text;
  if (PyObject* r = module == module_name() ? PyObject_Str(o.ptr()) : PyObject_Repr(o.ptr())) {
    Py_ssize_t n = 0;
    if (const char* s = PyUnicode_AsUTF8AndSize(r, &n)) text.assign(s, size_t(n));
    Py_DECREF(r);
  }
  // A failed str or repr, or text that cannot be encoded as UTF-8, leaves a Python error pending.
  // It is dropped so that the caller's own exception is the one reported, and the bare class name
  // is returned.
  PyErr_Clear();
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text.empty() ? name : name + " (" + text + ")";
}

void refuse_value(const std::string& where, const std::string& expected, nb::handle got) {
  throw std::runtime_error(where + " must be " + expected + ", got " + described(got));
}

uint64_t checked_count(const Shape& s, const char* who) {
  // Zeros are looked for before multiplying, so the shape {2^40, 2^40, 0} counts 0 elements
  // instead of being refused for the overflow of its first two extents.
  for (uint64_t e : s)
    if (e == 0) return 0;
  uint64_t n = 1;
  for (uint64_t e : s)
    if (__builtin_mul_overflow(n, e, &n))
      throw nb::value_error((std::string(who) + ": the shape holds more than 2^64 elements").c_str());
  return n;
}

void need_registry_room(uint64_t count, const char* who) {
  constexpr uint64_t kLimit = (uint64_t{1} << 31) - 1;  // the registry's variable limit
  const uint64_t used = zelk::zelk_var_count();
  // Compared by subtraction because used + count could wrap for a huge count. With 2147483640
  // variables in use, 7 more pass and 8 are refused.
  if (count > kLimit - used)
    throw nb::value_error((std::string(who) + ": " + std::to_string(count) +
                           " new variables would pass the variable registry's limit of " + std::to_string(kLimit) +
                           " (" + std::to_string(used) + " in use)")
                              .c_str());
}

ExprArr wrap_exprarr(zelk::ArrayExpr* h) {
  ExprArr a;
  a.store = zelk::SharedExprArray(h);
  const uint64_t nd = zelk::zelk_array_expr_ndim(h);
  for (uint64_t k = 0; k < nd; ++k) a.shape.push_back(zelk::zelk_array_expr_shape_at(h, k));
  a.total = product(a.shape);
  // Elements per step along the first axis: shape {2, 3, 4} has total 24 and row_stride 12, and a
  // one-axis array has 1.
  a.row_stride = product(a.shape, 1);
  return a;
}

// For an owning wrapper the hold only borrows the handle, so the wrapper must outlive it. A view's
// elements lie in one run, so offset 12 with total 12 copies elements 12 to 23.
ExprArrHold hold_exprarr(const ExprArr& a) {
  ExprArrHold hold;
  if (!a.view) {
    hold.handle = a.data();
    return hold;
  }
  std::vector<const zelk::ExprImpl*> elems(a.total);
  for (uint64_t k = 0; k < a.total; ++k) elems[k] = zelk::zelk_array_expr_ref(a.data(), a.offset + k);
  hold.temp.reset(zelk::zelk_array_expr_create_data(elems.data(), a.shape.data(), a.shape.size()));
  hold.handle = hold.temp.get();
  return hold;
}

IntArr wrap_intarr(zelk::ArrayInt* h) {
  IntArr a;
  a.store = zelk::SharedIntArray(h);
  const uint64_t nd = zelk::zelk_array_int_ndim(h);
  for (uint64_t k = 0; k < nd; ++k) a.shape.push_back(zelk::zelk_array_int_shape_at(h, k));
  return a;
}

// The index counts from the start of the wrapper's own run, not of the root array, and is not
// checked against the shape here.
cpp_int intarr_get(const IntArr& a, uint64_t i) { return ZELK_READ_INT(zelk_array_int_get, a.handle(), a.offset + i); }

// The core receives the shape but no number of values, so values must hold product(shape) entries
// in row-major order.
zelk::ArrayInt* new_int_array(const std::vector<cpp_int>& values, const Shape& shape) {
  std::vector<zelk::BigRecord> recs;
  recs.reserve(values.size());
  for (const cpp_int& v : values) recs.emplace_back(v);
  std::vector<std::remove_cv_t<std::remove_pointer_t<zelk_coeff_array_in>>> flat(recs.size());
  for (size_t k = 0; k < recs.size(); ++k) flat[k] = zelk::array_entry(recs[k]);
  return zelk::zelk_array_int_create_data(flat.data(), shape.data(), shape.size());
}

IntArr intarr_from_values(const std::vector<cpp_int>& values, const Shape& shape) {
  IntArr a = wrap_intarr(new_int_array(values, shape));
  a.shape = shape;
  return a;
}

IntArrHold hold_intarr(const IntArr& a) {
  IntArrHold hold;
  if (!a.is_view) {
    hold.handle = a.handle();
    return hold;
  }
  std::vector<cpp_int> values(product(a.shape));
  for (uint64_t k = 0; k < values.size(); ++k) values[k] = intarr_get(a, k);
  hold.temp.reset(new_int_array(values, a.shape));
  hold.handle = hold.temp.get();
  return hold;
}

// Borrows the record's core array if it has one, so the record must outlive the hold. Otherwise
// the literals are generated: base 5 with shape {2, 2} gives 5, 6, 7, 8.
VarHold::VarHold(const VarArr& a) {
  if (a.handle) {
    handle = a.handle.get();
    return;
  }
  const uint64_t n = a.count();
  std::vector<uint32_t> words(n);
  for (uint64_t k = 0; k < n; ++k) words[k] = uint32_t(a.base + k);
  temp.reset(zelk::zelk_array_var_create_data(words.data(), a.shape.data(), a.shape.size()));
  handle = temp.get();
}

// The pointer refers to the record inside the Python object and is valid only while that object
// lives.
const VarArr* as_var_array(nb::handle obj) {
  if (nb::isinstance<VarArr1D>(obj)) return &nb::cast<const VarArr1D&>(obj);
  if (nb::isinstance<VarArr2D>(obj)) return &nb::cast<const VarArr2D&>(obj);
  if (nb::isinstance<VarArr3D>(obj)) return &nb::cast<const VarArr3D&>(obj);
  if (nb::isinstance<VarArr4D>(obj)) return &nb::cast<const VarArr4D&>(obj);
  if (nb::isinstance<VarArrND>(obj)) return &nb::cast<const VarArrND&>(obj);
  return nullptr;
}

bool is_module_array(nb::handle obj) { return nb::isinstance<ExprArr>(obj) || as_var_array(obj) != nullptr; }

VarHold var_hold_from_object(nb::handle obj) {
  const VarArr* a = as_var_array(obj);
  return a ? VarHold(*a) : VarHold();
}

// Takes ownership of t, which is released on return. The result is a zero array of the same shape
// with the terms added, owned by the caller.
zelk::ArrayExpr* promote_terms(zelk::ArrayTerm* t) {
  zelk::TempTermArray terms(t);
  Shape s(zelk::zelk_array_term_ndim(t));
  for (uint64_t k = 0; k < s.size(); ++k) s[k] = zelk::zelk_array_term_shape_at(t, k);
  zelk::TempExprArray z(zelk::zelk_array_expr_create_zero(s.data(), s.size()));
  zelk::zelk_array_expr_add_eq_array_term(z.get(), t);
  return z.release();
}

namespace {
// Depth-first walk in which the first path down fixes the shape and later rows must match it. [[1,
// 2], [3, 4]] gives shape {2, 2} and leaves 1, 2, 3, 4, while [[1, 2], [3]] is ragged.
struct ValueWalk {
  bool lists_only;
  Shape& shape;
  std::vector<cpp_int>& out;
  const char* who;
  size_t leaf_depth = SIZE_MAX;
  std::vector<Py_ssize_t> at;  // the position being visited
  SignalPoll poll;

  [[noreturn]] static void ragged() { throw nb::value_error("array: ragged nested sequence (rows differ in length)"); }

  std::string position() const {
    std::string p = std::string(who) + ": the element at [";
    for (size_t k = 0; k < at.size(); ++k) p += (k ? ", " : "") + std::to_string(at[k]);
    return p + "]";
  }

  void visit(nb::handle node, size_t depth) {
    // Strings count as leaves because an item of a string is again a string, and the recursion
    // would not end.
    const bool nested = lists_only ? nb::isinstance<nb::list>(node)
                                   : (PySequence_Check(node.ptr()) && !nb::isinstance<nb::str>(node));
    if (!nested) {
      if (leaf_depth == SIZE_MAX) leaf_depth = depth;
      // The comparison with shape.size() catches a leaf beside an empty list: [[], 1] has shape
      // {2, 0} when 1 arrives at depth 1.
      if (depth != leaf_depth || depth != shape.size()) ragged();
      out.push_back(scalar_in_body(node, [&] { return position(); }));
      return;
    }
    const Py_ssize_t len = PySequence_Size(node.ptr());
    if (len < 0) throw nb::python_error();
    // Refuses a sequence at or below the depth of known leaves, as in [1, [2]]. Until the first
    // leaf, leaf_depth is SIZE_MAX and nothing is refused here.
    if (depth >= leaf_depth) ragged();
    if (depth == shape.size()) {
      shape.push_back(uint64_t(len));
    } else if (shape[depth] != uint64_t(len)) {
      ragged();
    }
    at.push_back(0);
    for (Py_ssize_t k = 0; k < len; ++k) {
      poll();
      // The length was read before the loop, so a list that shrinks during the walk ends here with
      // Python's IndexError.
      nb::object item = nb::steal(PySequence_GetItem(node.ptr(), k));
      if (!item) throw nb::python_error();
      at.back() = k;
      visit(item, depth + 1);
    }
    at.pop_back();
  }
};
}  // namespace

// The shape must arrive empty, since the walk extends it. A bare scalar leaves it empty and adds
// one value.
void walk_values(nb::handle node, Shape& shape, std::vector<cpp_int>& out, bool lists_only, const char* who) {
  ValueWalk w{lists_only, shape, out, who, SIZE_MAX, {}, {}};
  w.visit(node, 0);
}

zelk::TempIntArray int_array_from_list(nb::handle list, const char* who) {
  Shape shape;
  std::vector<cpp_int> values;
  walk_values(list, shape, values, true, who);
  if (product(shape) != values.size()) throw nb::value_error("array: ragged nested sequence (rows differ in length)");
  return zelk::TempIntArray(new_int_array(values, shape));
}

std::pair<uint64_t, uint64_t> slice_range(nb::handle s, uint64_t n, const char* message) {
  Py_ssize_t start, stop, step;
  if (PySlice_Unpack(s.ptr(), &start, &stop, &step) < 0) throw nb::python_error();
  // Resolves negative bounds and clamps to n: with n = 10, [-3:] gives {7, 3}, [8:20] gives {8, 2}
  // and [5:2] gives {5, 0}.
  const Py_ssize_t count = PySlice_AdjustIndices(Py_ssize_t(n), &start, &stop, step);
  if (step != 1) throw std::runtime_error(message);
  return {uint64_t(start), uint64_t(count)};
}

}  // namespace zelkpy
