// The order in which a contraction of several inputs is split into pairs:
// greedy, one pair at a time, the pair after which the estimated work left
// is least (of equals, the one with the smallest intermediate), for as long
// as that work stays well below one pass over everything. The estimates
// count index tuples and the product terms they build, from the operands'
// extents and their average terms per element.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "einsum.hpp"

namespace zelk {

// What the estimates know of one operand.
struct EinsumOperandEstimate {
  std::vector<EinsumLabel> labels;  // one per axis; a repeated label is a diagonal
  // Average number of terms an element contributes to a product (its terms,
  // plus 1 for a constant other than 0); for an integer array the share of
  // elements other than 0; 1 for a variable array.
  double density = 1;
  bool integer = false;  // an integer array: two of them contract to one
};

struct EinsumPair {
  size_t a = 0, b = 0;  // a < b
  // The labels the intermediate keeps, ascending: those of a and b that
  // another operand or the output still needs. The others are summed over.
  std::vector<EinsumLabel> kept;
};

// The next pair to contract, or nothing when the remaining operands are best
// contracted in one pass: fewer than three of them, too little work to gain
// from pairs, or no pair after which the estimated work left (the pair and
// one pass over the rest) is at most half of one pass now. With `forced`, a
// pair whenever three or more operands remain.
std::optional<EinsumPair> einsum_next_pair(const std::vector<EinsumOperandEstimate>& ops,
                                           const std::map<EinsumLabel, uint64_t>& extent_of,
                                           const std::vector<EinsumLabel>& output_labels, bool forced);

// Estimated cost of contracting the operands in one pass: a step per
// operand for every index tuple of all their labels, and a larger one for
// every product term built (one step per product of integers only).
double einsum_one_pass_work(const std::vector<const EinsumOperandEstimate*>& ops,
                            const std::map<EinsumLabel, uint64_t>& extent_of);

}  // namespace zelk
