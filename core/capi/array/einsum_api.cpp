// The C function of tensor contraction.
#include "einsum.hpp"
#include "zelk/array_api.h"

// Forwards a tensor contraction to zelk::einsum, with any nonzero expr_output taken as true, and
// returns its untyped result pointer.
void* zelk_einsum(const char* subscript, int32_t n_inputs, const int32_t* tags, const void* const* inputs,
                  int32_t expr_output, uint64_t out_dim) {
  return zelk::einsum(subscript, n_inputs, tags, inputs, expr_output != 0, out_dim);
}
