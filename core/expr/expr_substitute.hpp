// Substitution of expressions for literals, term by term, by expanding
// products. Nothing is merged.
#pragma once
#include <cstdint>
#include <unordered_map>

#include "expr.hpp"

namespace zelk {

// Literal -> replacement. A key matches only the literal with the same 32
// bits: a plain key leaves the negated literal alone and vice versa. The
// expressions are borrowed and only read.
using ReplaceMap = std::unordered_map<vindex_t, const ExprImpl*>;

// The map of n pairs; of two pairs with the same key the later one holds.
ReplaceMap make_replace_map(const vindex_t* keys, const ExprImpl* const* values, uint64_t n);

// t.coeff times, for each literal in list order, its replacement or the
// literal itself, multiplied left to right.
ExprImpl replace_term(const ReplaceMap& map, const TermImpl& t);

// e with its literals replaced. Above 9,999 terms and with two or more threads
// the terms are shared out among `threads` threads of their own; the result
// then has the same constant and the same terms as the serial path, with the
// terms of each replaced term together and in order.
ExprImpl replace_expr(const ExprImpl& e, const ReplaceMap& map, uint32_t threads);

}  // namespace zelk
