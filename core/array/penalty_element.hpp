// Writing one penalty element into a result array.
#pragma once
#include "expr.hpp"

namespace zelk {

// Constructs the raw expression slot from penalty and registers body in the
// process-wide ExprExprSet, which keeps it; the slot's attr becomes the
// body's index with bit 31 set. Both arguments are left empty plain
// expressions. Safe from several threads of one parallel loop; if the body
// cannot be stored the exception leaves the slot unconstructed.
void make_exprexpr_elem(ExprImpl* slot, ExprImpl&& penalty, ExprImpl&& body);

}  // namespace zelk
