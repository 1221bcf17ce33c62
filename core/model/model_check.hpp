// What model compilation refuses, as text a caller can report before it
// compiles: the same tests the compiler makes before it ends the process.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "expr.hpp"

namespace zelk {

// Why compilation refuses term t, or nothing: a term of degree 1 or more must
// not exceed `max_degree` (the degree of the expression's last term), must
// hold no negated literal at degree 1 or 2, must list its variables in
// strictly ascending order and may name only the `registry_size` variables
// the registry holds.
std::optional<std::string> model_term_problem(const TermImpl& t, uint32_t max_degree, uint64_t registry_size);

// The degree of e's last term (0 without terms): the number of degree slots
// of its model, since simplified input is ordered by degree.
uint32_t model_degree_slots(const ExprImpl& e);

// The scale a model of e is compiled at without one given: 1, or in the
// floating-point builds automatic_model_scale (the process ends when there
// is none).
double creation_scale(const ExprImpl& e);

// The first problem of e's terms in numbering order, or nothing.
std::optional<std::string> model_input_problem(const ExprImpl& e);

// The constant a model of e keeps: e's constant plus the coefficients of its
// terms without variables, in term order.
energy_t model_constant_of(const ExprImpl& e);

#if ZELK_FLOAT_COEFFS
// The scale zelk_model_create compiles e at: the power of two 2^k nearest 1
// at which the constant and every coefficient become integers exactly while
// |constant| + sum |coefficient| stays below 2^(bits-2) of the model's
// integers, so that every energy and every difference of two fits. Nothing
// when no such scale exists; `problem` then says why.
std::optional<double> automatic_model_scale(const ExprImpl& e, std::string* problem);
// Why compiling e at the given scale would fail (a scale that is not a
// positive finite number, a scaled value outside the model's integers).
std::optional<std::string> scaled_model_problem(const ExprImpl& e, double scale);
#endif

}  // namespace zelk
