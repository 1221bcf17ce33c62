// Python int <-> arbitrary-precision coefficient. Only int and its subclasses
// are accepted (bool refused, as its text does not parse); the value goes
// through its decimal text, so any size crosses exactly.
#pragma once
#include <nanobind/nanobind.h>

#include <type_traits>

#include "zelk/front_values.hpp"

namespace nanobind::detail {

// An object that is not an int but stands for one (integer scalars of array
// libraries): it has __index__ and is no float. Its int value, a new
// reference, or null.
inline PyObject* index_value(PyObject* o) {
  if (PyLong_Check(o) || PyFloat_Check(o) || !PyIndex_Check(o)) return nullptr;
  PyObject* v = PyNumber_Index(o);
  if (!v) PyErr_Clear();
  return v;
}

// Calls parse(text, length) on the UTF-8 text of str(o); a failure of either
// step clears the Python error and refuses the object.
template <class F>
bool with_int_text(PyObject* o, F&& parse) {
  PyObject* text = PyObject_Str(o);
  if (!text) {
    PyErr_Clear();
    return false;
  }
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(text, &len);
  const bool ok = s ? parse(s, len) : (PyErr_Clear(), false);
  Py_DECREF(text);
  return ok;
}

#if ZELK_HAS_CPP_INT && !ZELK_FLOAT_COEFFS
template <>
struct type_caster<zelk::cpp_int> {
  NB_TYPE_CASTER(zelk::cpp_int, const_name("int"))

  bool from_python(handle src, uint8_t flags, cleanup_list* cleanup) noexcept {
    PyObject* o = src.ptr();
    if (PyObject* v = index_value(o)) {
      const bool ok = from_python(handle(v), flags, cleanup);
      Py_DECREF(v);
      return ok;
    }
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
    return with_int_text(o, [&](const char* s, Py_ssize_t len) {
      try {
        value = zelk::cpp_int(std::string(s, static_cast<size_t>(len)));
        return true;
      } catch (...) {
        return false;
      }
    });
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

#endif

// Python int <-> signed 128-bit: through the decimal text, modulo 2^128 (no
// range check); bool is refused because its text is not a numeral.
template <>
struct type_caster<__int128> {
  NB_TYPE_CASTER(__int128, const_name("int"))

  bool from_python(handle src, uint8_t flags, cleanup_list* cleanup) noexcept {
    PyObject* o = src.ptr();
    if (PyObject* v = index_value(o)) {
      const bool ok = from_python(handle(v), flags, cleanup);
      Py_DECREF(v);
      return ok;
    }
    if (!PyLong_Check(o)) return false;
    return with_int_text(o, [&](const char* s, Py_ssize_t len) {
      unsigned __int128 v = 0;
      Py_ssize_t i = 0;
      const bool negative = len > 0 && s[0] == '-';
      if (len > 0 && (s[0] == '-' || s[0] == '+')) ++i;
      if (i == len) return false;
      for (; i < len; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + unsigned(s[i] - '0');
      }
      value = static_cast<__int128>(negative ? (unsigned __int128)0 - v : v);
      return true;
    });
  }

  static handle from_cpp(__int128 v, rv_policy, cleanup_list*) noexcept {
    const std::string text = zelk::int128_text(v);
    return PyLong_FromString(text.c_str(), nullptr, 10);
  }
};

// The native integers of every other parameter (indices, counts, axes,
// exponents, and the scalars of the 64-bit builds): an int, and in the
// converting pass an int subclass (bool among them) or an object with
// __index__; never a float or a str, which the binding library's own
// conversion would take.
template <class T>
struct index_int_caster {
  NB_TYPE_CASTER(T, const_name("int"))

  static bool load(PyObject* o, T* out) noexcept {
    if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) == 8) return load_i64(o, 0, reinterpret_cast<int64_t*>(out));
      else return load_i32(o, 0, reinterpret_cast<int32_t*>(out));
    } else {
      if constexpr (sizeof(T) == 8) return load_u64(o, 0, reinterpret_cast<uint64_t*>(out));
      else return load_u32(o, 0, reinterpret_cast<uint32_t*>(out));
    }
  }

  bool from_python(handle src, uint8_t flags, cleanup_list*) noexcept {
    PyObject* o = src.ptr();
    if (PyLong_CheckExact(o)) return load(o, &value);
    if (!(flags & uint8_t(cast_flags::convert)) || PyFloat_Check(o) || !(PyLong_Check(o) || PyIndex_Check(o)))
      return false;
    PyObject* v = PyNumber_Index(o);
    if (!v) {
      PyErr_Clear();
      return false;
    }
    const bool ok = load(v, &value);
    Py_DECREF(v);
    return ok;
  }

  static handle from_cpp(T v, rv_policy, cleanup_list*) noexcept {
    if constexpr (std::is_signed_v<T>) return PyLong_FromLongLong(static_cast<long long>(v));
    else return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v));
  }
};
template <> struct type_caster<int> : index_int_caster<int> {};
template <> struct type_caster<unsigned int> : index_int_caster<unsigned int> {};
template <> struct type_caster<long> : index_int_caster<long> {};
template <> struct type_caster<unsigned long> : index_int_caster<unsigned long> {};
template <> struct type_caster<long long> : index_int_caster<long long> {};
template <> struct type_caster<unsigned long long> : index_int_caster<unsigned long long> {};

}  // namespace nanobind::detail

namespace nanobind::detail {

// A fixed-width coefficient crosses as the module's scalar: in as its low
// bits, out sign-extended.
template <int Bits>
struct type_caster<zelk::fixed_int<Bits>> {
  NB_TYPE_CASTER(zelk::fixed_int<Bits>, const_name("int"))

  bool from_python(handle src, uint8_t flags, cleanup_list* cleanup) noexcept {
    make_caster<zelk::scalar_t> inner;
    if (!inner.from_python(src, flags, cleanup)) return false;
    value = zelk::fixed_int<Bits>(inner.value);
    return true;
  }
  static handle from_cpp(zelk::fixed_int<Bits> v, rv_policy p, cleanup_list* c) noexcept {
    return make_caster<typename zelk::fixed_int<Bits>::sint>::from_cpp(v.v, p, c);
  }
};

}  // namespace nanobind::detail
