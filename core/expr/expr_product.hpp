// Size tests that send the pair stage of a product and the rows of a square to
// threads of their own (ExprImpl::mul, ExprImpl::sqr).
#pragma once
#include <cstdint>

namespace zelk::detail {

// The pair stage of a product of |a| * |b| = pairs term products.
bool product_stage_is_large(uint64_t pairs) noexcept;
// The rows of the square of an expression of n terms: n * (n - 1) > 19,999.
bool square_rows_are_large(uint64_t n) noexcept;

}  // namespace zelk::detail
