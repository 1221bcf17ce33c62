// Python int <-> arbitrary-precision coefficient. Only int and its subclasses
// are accepted (bool refused, as its text does not parse); the value goes
// through its decimal text, so any size crosses exactly.
#pragma once
#include <nanobind/nanobind.h>

#include "zelk/front_values.hpp"

namespace nanobind::detail {

template <>
struct type_caster<zelk::cpp_int> {
  NB_TYPE_CASTER(zelk::cpp_int, const_name("int"))

  bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
    PyObject* o = src.ptr();
    if (!PyLong_Check(o) || PyBool_Check(o)) return false;
    if (PyLong_CheckExact(o)) {  // fast path, same value as the text
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
      if (!overflow && !(v == -1 && PyErr_Occurred())) {
        value = v;
        return true;
      }
      PyErr_Clear();
    }
    PyObject* text = PyObject_Str(o);
    if (!text) {
      PyErr_Clear();
      return false;
    }
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(text, &len);
    bool ok = false;
    if (!s) {
      PyErr_Clear();
    } else {
      try {
        value = zelk::cpp_int(std::string(s, static_cast<size_t>(len)));
        ok = true;
      } catch (...) {
      }
    }
    Py_DECREF(text);
    return ok;
  }

  static handle from_cpp(const zelk::cpp_int& v, rv_policy, cleanup_list*) noexcept {
    if (v >= LLONG_MIN && v <= LLONG_MAX) return PyLong_FromLongLong(static_cast<long long>(v));
    try {
      return PyLong_FromString(v.str().c_str(), nullptr, 10);
    } catch (...) {
      PyErr_SetString(PyExc_MemoryError, "integer conversion");
      return handle();
    }
  }
};

}  // namespace nanobind::detail
