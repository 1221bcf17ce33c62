// Element-wise sums, differences and products whose first operand is a
// term array, with a second array or one scalar.
#define ZELK_ARRAY_ROWS_FOR_term ZELK_ARRAY_DEFINE_BINARY
#include "array_arith_defs.hpp"

ZELK_ARRAY_BINARY_ROWS(ZELK_ARRAY_ROW_BY_KIND)
