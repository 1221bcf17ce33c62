// Degree reduction: every term of three or more literals is replaced by a
// quadratic expression over its literals and fresh auxiliary variables whose
// minimum over the auxiliaries equals the term's value.
#pragma once
#include <cstdint>
#include <string>

#include "expr.hpp"

namespace zelk {

// The next number of the process-wide counter that names auxiliary
// variables: "{r" n "}" for degree reduction, "{s" n "}" for range penalties.
uint32_t next_aux_number() noexcept;
// "{" + kind + n + "}" with the next number of that counter.
std::string aux_var_name(char kind);

ExprImpl reduce_term(const TermImpl& t);
// Binary normal form of degree at most 2 with no negated literal. A
// fixed-width build refuses (fatal error kReductionOverflow) a reduction
// whose result would not hold its values or coefficients; see
// zelk/reduction_fit.hpp.
ExprImpl expr_reduce(const ExprImpl& e);
// kReductionOverflow where expr_reduce(e) refuses e, else null.
const char* expr_reduce_problem(const ExprImpl& e);

inline constexpr const char* kReductionOverflow =
    "Degree reduction does not fit this build's widths: the reduced expression's values or coefficients would wrap";

}  // namespace zelk
