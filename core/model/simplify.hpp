// Term merging and simplification: bringing an expression into normal form
// (like terms merged, no zero terms, literal-free terms folded into the
// constant, terms in literal-list order).
#pragma once
#include <cstdint>
#include <vector>

#include "expr.hpp"

namespace zelk {

// Sorts terms by literal list, merges equal lists, drops zero sums and adds
// literal-free terms to constant. The vector is sorted in place and its terms
// are moved out; the caller discards it afterwards.
ExprImpl merge_terms(std::vector<TermImpl>& terms, energy_t constant);

// Like terms merged; literal lists sorted, repeats and negations kept.
ExprImpl expr_simplify(const ExprImpl& e);
// Variables read as spins: s*s = 1, a negated literal stands for -s.
ExprImpl expr_simplify_as_spin(const ExprImpl& e);

namespace detail {

// Merges an already sorted vector, cutting it into `chunks` contiguous
// chunks that are merged independently and joined at their borders. Any chunk
// count gives the same result as one chunk (the serial merge).
ExprImpl merge_sorted_terms(std::vector<TermImpl>& terms, energy_t constant, uint32_t chunks);

// Keeps the first k literals of v and closes the list after them.
void truncate_literals(VarArray& v, uint32_t k) noexcept;

}  // namespace detail

}  // namespace zelk
