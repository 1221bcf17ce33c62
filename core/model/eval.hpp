// Values of expressions for given variable values: from bit words over a
// model's positions, or from a map of variable values.
#pragma once
#include <unordered_map>

#include "expr.hpp"
#include "model.hpp"

namespace zelk {

using ValueMap = std::unordered_map<uint32_t, energy_t>;  // values at the energy width

// e's value for bits over m's positions; a term naming a variable outside the
// model adds nothing.
energy_t expr_value_on_bits(const ExprImpl& e, const ModelImpl& m, const uint64_t* bits);

// e's value under the map; aborts when a literal's variable has no entry.
energy_t expr_value_on_map(const ExprImpl& e, const ValueMap& values);

}  // namespace zelk
