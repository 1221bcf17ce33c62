// Arrays of new variables registered as one block.
#include "array_arith_defs.hpp"
#include "zelk/core_api.h"

zelk::ArrayVar* zelk_array_var_create_named(const char* name, const uint64_t* shape, uint64_t ndim) {
  // The shape is checked and the block allocated before anything is
  // registered.
  auto a = zelk::array_shell<zelk::vindex_t>(shape, ndim, __func__);
  const zelk::vindex_t first = zelk_new_var_array(name, shape, ndim);
  return zelk::array_fill(std::move(a), false,
                          [first](uint64_t i) { return static_cast<zelk::vindex_t>(first + i); });
}

zelk::ArrayVar* zelk_array_var_create_unnamed(const uint64_t* shape, uint64_t ndim) {
  return zelk_array_var_create_named(nullptr, shape, ndim);
}
