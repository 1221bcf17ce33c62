// Text of arrays: nested braces per axis, elements in row-major order.
#include <string>

#include "array_arith_defs.hpp"
#include "text.hpp"
#include "var_registry.hpp"

namespace zelk {
namespace {

template <class T>
void append_element(std::string& out, const T& x) {
  if constexpr (is_var_v<T>) {
    out += VarRegistry::instance().name_of(x);
  } else if constexpr (is_int_v<T>) {
    append_decimal(out, x);
  } else if constexpr (is_term_v<T>) {
    out += term_to_str(x);
  } else {
    out += expr_to_str(x);
  }
}

// The part of a below flat offset at axis k.
template <class T>
void append_block(std::string& out, const ArrayImpl<T>& a, uint64_t offset, uint64_t k) {
  if (k == a.ndim()) {
    append_element(out, a.data[offset]);
    return;
  }
  out += '{';
  for (uint64_t i = 0; i < a.shape[k]; ++i) {
    if (i != 0) out += ',';
    append_block(out, a, offset + i * a.strides[k], k + 1);
  }
  out += '}';
}

// An array with no axes reads "{}" whatever its one element holds.
template <class T>
const char* array_text(std::string& out, const ArrayImpl<T>& a) {
  out.clear();
  if (a.ndim() == 0) {
    out = "{}";
  } else {
    append_block(out, a, 0, 0);
  }
  return out.c_str();
}

}  // namespace
}  // namespace zelk

// Each function has its own thread-local text.
#define ZELK_ARRAY_DEFINE_STR(kind)                          \
  const char* zelk_array_##kind##_str(const ZELK_ARRAY_T(kind) * a) { \
    thread_local std::string text;                           \
    return zelk::array_text(text, *a);                       \
  }
ZELK_ARRAY_KIND_ROWS(ZELK_ARRAY_DEFINE_STR)
#undef ZELK_ARRAY_DEFINE_STR
