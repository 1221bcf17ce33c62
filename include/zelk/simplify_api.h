// Exported C functions that simplify, convert, bound and reduce expressions.
// Each returns a new handle owned by the caller; the argument is not changed.
#pragma once
#include <stdint.h>

#include "zelk/c_types.h"

namespace zelk {
struct ExprImpl;
}  // namespace zelk

ZELK_API zelk::ExprImpl* zelk_expr_simplify(const zelk::ExprImpl* e);
ZELK_API zelk::ExprImpl* zelk_expr_simplify_as_spin(const zelk::ExprImpl* e);
ZELK_API zelk::ExprImpl* zelk_expr_simplify_as_binary(const zelk::ExprImpl* e);
