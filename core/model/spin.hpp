// Conversion between binary variables (0, 1) and spin variables (-1, +1) of
// the same index, s = 2x - 1, and the bounds given by the signed coefficient
// sums of the binary normal form.
#pragma once
#include "expr.hpp"

namespace zelk {

// 2^D times e with every x replaced by (1 + s)/2, D the highest term degree
// (repeats counted), in spin normal form.
ExprImpl binary_to_spin(const ExprImpl& e);
// e with every s replaced by 2x - 1, in binary normal form.
ExprImpl spin_to_binary(const ExprImpl& e);
// Constant plus the positive (upper bound) or negative (lower bound)
// coefficients of the binary normal form.
energy_t binary_pos_sum(const ExprImpl& e);
energy_t binary_neg_sum(const ExprImpl& e);

}  // namespace zelk
