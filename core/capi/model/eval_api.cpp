// C functions that evaluate expressions and models.
#include <string>

#include "boundary.hpp"
#include "eval.hpp"
#include "fatal.hpp"
#include "sol.hpp"
#include "zelk/model_api.h"

using zelk::ExprImpl;
using zelk::ModelHandle;
using zelk::SolImpl;

// Evaluates expressions and compiled models for an assignment given as packed bits, as a solution
// or as a map from variable to value. Expression values are written as they are, while model
// energies are converted with the scale stored beside them.
void zelk_expr_eval_with_model(const ExprImpl* e, const ModelHandle* m, const uint64_t* bits,
                               zelk_int_out out) {
  zelk::store_c(out, zelk::expr_value_on_bits(*e, **m, bits));
}

void zelk_sol_eval_expr(const SolImpl* s, const ExprImpl* e, zelk_int_out out) {
  // Checked first because the next line reads the raw words, which zelk_sol_steal_bits may have
  // taken away.
  s->require_bits("Sol::eval");
  zelk::store_c(out, zelk::expr_value_on_bits(*e, *s->model, s->bits.data()));
}

void zelk_model_eval(const ModelHandle* m, const uint64_t* bits, zelk_int_out out) {
  zelk::store_model_c(out, (*m)->energy(bits), (*m)->scale);
}

void zelk_sol_compute_energy(SolImpl* s, zelk_int_out out) {
  // The energy is computed only while the cached one is stale. The flag is set after the
  // computation, so an exception there leaves it false.
  if (!s->energy_valid) {
    s->energy = s->compute_energy();
    s->energy_valid = true;
  }
  zelk::store_model_c(out, s->energy, s->scale);
}

void zelk_expr_eval_map(const ExprImpl* e, const uint32_t* variables, const zelk_int_in* values,
                        uint64_t n, zelk_int_out out) {
  zelk::ValueMap map;
  map.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    // Lookups use the variable index, so a negated key could never match.
    if (variables[i] & zelk::kNegBit) {
      zelk::fatal("eval: mapping key " + std::to_string(i) + " is a negated literal (index=" +
                  std::to_string(zelk::var_of(variables[i])) + "); map the plain variable instead");
    }
    // A repeated key keeps its last value: keys 3, 3 with values 0, 1 evaluate variable 3 as 1.
    map.insert_or_assign(variables[i], zelk::energy_from_c(values[i]));
  }
  zelk::store_c(out, zelk::expr_value_on_map(*e, map));
}
