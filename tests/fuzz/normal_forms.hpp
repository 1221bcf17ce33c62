// Checks of the shapes of the normal forms and of degree reduction, shared
// by the scalar and the array operations.
#pragma once
#include <string>

#include "fuzz_state.hpp"

namespace zelk_fuzz {

// Merged: no zero coefficient, no literal-free term, no two terms over the
// same literal list.
void check_merged(const RefPoly& p, const std::string& op);
// Binary normal form: merged, degree-1 and -2 terms without negated
// literals, no variable twice in a term, terms ordered by degree.
void check_binary_form(const RefPoly& p, const std::string& op);
// Spin normal form: merged, no variable twice in a term, no negated literal.
void check_spin_form(const RefPoly& p, const std::string& op);
// Degree reduction of input, whose binary normal form (as the library gives
// it) is binary, gave reduced, the new variables numbered from first_aux on:
// a binary form of degree at most 2 that is, modulo the width, the sum the
// reduction builds (each term of degree k >= 3 with coefficient c replaced
// by c y (S - (k - 1)) for c < 0, else by c (S - a)(S - a - 1) / 2 over a
// new integer a of [0, k - 2] with coefficients 2, 4, ... capped by what
// remains); and whose minimum over the new variables is the input's value on
// every assignment of its own (in a fixed width, which the reduction then
// fits, as residues). Returns the number of new variables.
uint32_t check_reduction(const RefPoly& input, const RefPoly& binary, const RefPoly& reduced, uint32_t first_aux,
                         const std::string& op);

// Whether the build refuses to reduce an expression of this binary normal
// form: in a fixed width, when it has a term of degree 3 or more and the
// reduced values may leave the width, that is when the constant plus the
// negative coefficients, or the constant plus the positive coefficients
// plus the most every reduced term can add (c (k(k - 1)/2 - 1) for c > 0,
// |c| (k - 1) for c < 0), does not fit.
bool reduction_refused(const RefPoly& binary);
inline constexpr const char* kReductionRefusal = "Degree reduction does not fit this build's widths";

}  // namespace zelk_fuzz
