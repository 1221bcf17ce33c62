// Binary simplification: the normal form that model compilation requires.
// x*x = x, x*~x = 0, and ~x = 1 - x in terms of degree 1 or 2; terms of
// degree 3 or more keep their negated literals.
#pragma once
#include <vector>

#include "expr.hpp"

namespace zelk {

ExprImpl expr_simplify_as_binary(const ExprImpl& e);

namespace detail {

// A linear term produced by expanding a negated literal.
struct ExtraTerm1 {
  term_coeff_t coeff;
  vindex_t var;  // always a plain variable
};

// What rewriting a group of terms adds besides the rewritten terms.
struct BinaryAccumulator {
  std::vector<ExtraTerm1> extras;
  energy_t constant{};
};

// Rewrites one term in place by the binary rules.
void rewrite_binary_term(TermImpl& t, BinaryAccumulator& acc);

}  // namespace detail

}  // namespace zelk
