// Joining the partial sums of a split sum: the partials' terms are moved, in
// partial order (each partial's head first), into a term array of the
// target sized once; the target's head slot stays empty and its constant
// becomes the sum of the partials' constants. The placement of every term
// depends only on the term counts, never on thread timing.
#pragma once
#include <cstdint>
#include <vector>

#include "expr.hpp"

namespace zelk {

// target must have no terms. The moves run on one thread per partial when
// threads >= 2 and at least 10,000 terms move, else on the calling thread.
void merge_partials_into(ExprImpl& target, std::vector<ExprImpl>& partials, uint32_t threads);

}  // namespace zelk
