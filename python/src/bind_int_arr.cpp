// _IntArr: N-dimensional arrays of exact integers (coefficients, bounds,
// values under a solution). Read-only; sub-arrays share their root's array.
#include "arrays.hpp"

namespace zelkpy {
namespace {

// Both subscript paths call this first, because they go on to read shape[0], which a 0-D array
// does not have.
void need_dims(const IntArr& a) {
  if (a.shape.empty()) throw std::runtime_error("_IntArr: 0-D not subscriptable");
}

nb::object item(const IntArr& a, uint64_t i) {
  need_dims(a);
  // The class registers no __iter__, so a Python for loop calls __getitem__ with 0, 1, 2, ... and
  // relies on this IndexError to stop.
  if (i >= a.shape[0]) throw nb::index_error("_IntArr index out of range");
  if (a.shape.size() == 1) return nb::cast(intarr_get(a, i));
  IntArr s;
  s.store = a.store;
  s.shape.assign(a.shape.begin() + 1, a.shape.end());
  // One step along the first axis skips a whole sub-array. For shape (2, 3, 4) and i = 1, the view
  // has shape (3, 4) and starts 12 elements after a's own offset.
  s.offset = a.offset + i * product(s.shape);
  s.is_view = true;
  return nb::cast(std::move(s));
}

IntArr slice(const IntArr& a, nb::slice sl) {
  need_dims(a);
  const auto [start, n] = slice_range(sl, a.shape[0], "_IntArr: slice step != 1 not supported");
  const uint64_t row = product(a.shape, 1);
  // Rows are contiguous, so the slice is one flat run. For shape (4, 3) and a[1:3], start is 1, n
  // is 2 and row is 3, so the elements 3 to 8 are read.
  std::vector<cpp_int> values(n * row);
  for (uint64_t k = 0; k < values.size(); ++k) values[k] = intarr_get(a, start * row + k);
  Shape shape = a.shape;
  shape[0] = n;
  return intarr_from_values(values, shape);
}

}  // namespace

void register_int_arr(nb::module_& m) {
  nb::class_<IntArr> c(m, "_IntArr",
                       "An N-dimensional array of integers (coefficients, bounds, values under a solution); read-only.");
  c.def_prop_ro("shape", [](const IntArr& a) { return nb::cast(a.shape); }, "The extents, as a list.");
  c.def_prop_ro("ndim", [](const IntArr& a) { return a.shape.size(); }, "The number of axes.");
  c.def_prop_ro("size", [](const IntArr& a) { return product(a.shape); }, "The number of elements.");
  c.def_prop_ro("total", [](const IntArr& a) { return product(a.shape); }, "The number of elements.");
  // A 0-D array has length 0 here, while subscripting it raises.
  c.def("__len__", [](const IntArr& a) { return a.shape.empty() ? 0u : uint32_t(a.shape[0]); });
  c.def("__getitem__", &item, nb::arg("index"), "Row i: a sub-array of one axis fewer, or an element; a slice is a copy.");
  c.def("__getitem__", &slice, nb::arg("index"));
}

}  // namespace zelkpy
