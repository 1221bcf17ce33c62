// The C function that creates an array of integer variables over one range.
#include <string>
#include <vector>

#include "array_create.hpp"
#include "boundary.hpp"
#include "fatal.hpp"
#include "var_registry.hpp"
#include "varint_store.hpp"
#include "zelk/array_api.h"

using zelk::ArrayExpr;
using zelk::coeff_t;
using zelk::ExprImpl;
using zelk::vindex_t;

// Element i is min + c0 x(i,0) + c1 x(i,1) + ... over row i of one variable
// block of shape (shape..., n), n the number of encoding coefficients of
// [min, max]; its attr names its own record in VarIntSet (element index i).
ArrayExpr* zelk_array_varint_create_uniform(const char* name, const uint64_t* shape, uint64_t ndim,
                                            zelk_int_in min, zelk_int_in max) {
  const zelk::VarIntRange range = zelk::varint_range(zelk::energy_from_c(min), zelk::energy_from_c(max));
  if (range.problem) zelk::fatal(std::string(__func__) + ": " + *range.problem);
  const zelk::energy_t& lo = range.min;
  const zelk::energy_t& hi = range.max;
  // The shape is checked and the block allocated before anything is
  // registered.
  auto a = zelk::array_shell<ExprImpl>(shape, ndim, __func__);
  const uint64_t count = a->count();
  const std::vector<coeff_t> coeffs = zelk::encoding_coeffs(lo, hi, coeff_t(1));
  const uint64_t n = coeffs.size();

  // Like a variable block, a null or empty name takes an automatic one, the
  // same for the name record and the block.
  const std::string own_name = zelk::is_unnamed(name) ? zelk::auto_var_name() : std::string(name);
  name = own_name.c_str();
  zelk::VarRegistry& registry = zelk::VarRegistry::instance();
  const uint64_t name_index = registry.add_varint_name(name, shape, ndim);
  vindex_t first = 0;
  if (count != 0 && n != 0) {
    std::vector<uint64_t> block_shape(shape, shape + ndim);
    block_shape.push_back(n);
    first = registry.add_var_block(name, block_shape.data(), block_shape.size());
  }

  zelk::VarIntSet& set = zelk::VarIntSet::instance();
  std::vector<vindex_t> vars(n);
  return zelk::array_fill(std::move(a), false, [&](uint64_t i) {
    // The block holds count * n < 2^31 variables, so these indices fit.
    for (uint64_t k = 0; k < n; ++k) vars[k] = static_cast<vindex_t>(first + i * n + k);
    const int32_t record = set.add(name_index, i, lo, hi, coeffs.data(), vars.data(), n);
    ExprImpl e = zelk::encoded_int_expr(lo, coeffs.data(), vars.data(), n);
    e.attr = record;
    return e;
  });
}
