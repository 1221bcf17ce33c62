// Plans of range and equality penalties: which form a constraint's penalty
// takes, what it is built from, and whether this build can hold it exactly.
//
// The arbitrary-precision build always can. A fixed-width build computes
// modulo 2^bits, which gives every value that fits the width exactly; so the
// plan bounds the penalty's values by the range of the expression's values
// and refuses a penalty that could leave the energy width. Where coefficients
// are narrower than energies, a coefficient is sign-extended into every
// energy, so each coefficient of the penalty's binary normal form must fit
// the coefficient width too: the penalty is built from the expression's
// binary normal form and all its coefficients are bounded. A floating-point
// build computes in doubles: the expression's values lie on a grid of a power
// of two (at most 1), the bounds are rounded onto it, the auxiliary integer
// steps along it, and the plan refuses a penalty that is not an integer of at
// most 53 bits in units of the grid, where doubles stop being exact.
#pragma once
#include <optional>
#include <string>

#include "expr.hpp"

namespace zelk {

enum class PenaltyForm {
  Constant,  // the expression cannot reach a one-sided bound: (distance)^2
  Square,    // (f - lo)^2
  Product,   // (f - lo)(f - hi), hi = lo + step
  Slack,     // (f - a)(f - a - step), a = lo + sum c_k y_k over [lo, hi - step]
};

class PenaltyPlan {
 public:
  PenaltyForm form = PenaltyForm::Constant;
  energy_t lo{}, hi{};   // bounds on the grid of the expression's values
  energy_t step{1};      // that grid: 1 except in the floating-point builds
  energy_t constant{};   // the Constant form's value
  std::optional<std::string> problem;  // why the build cannot hold the penalty

  explicit PenaltyPlan(const ExprImpl& f) : f_(&f) {}
  // What the penalty is built from: the expression, or its binary normal form.
  const ExprImpl& source() const { return merged_ ? *merged_ : *f_; }
  void build_from(ExprImpl&& merged) { merged_.emplace(std::move(merged)); }

 private:
  const ExprImpl* f_;
  std::optional<ExprImpl> merged_;
};

// The penalty of lo <= f <= hi. A null bound stands for f's own reach on that
// side (the least or largest value of its binary normal form); then a given
// bound that f cannot reach gives the Constant form. With both bounds given
// the range must not be empty (the caller refuses that first).
PenaltyPlan plan_range_penalty(const ExprImpl& f, const energy_t* lo, const energy_t* hi);

// The penalty (f - c)^2 of f == c.
PenaltyPlan plan_equality_penalty(const ExprImpl& f, const energy_t& c);

// The planned penalty, nothing simplified. A plan with a problem ends the
// process with who, ": ", "element " and the index for an array element
// (element >= 0), ": " and the problem.
ExprImpl build_penalty(const PenaltyPlan& plan, const char* who, int64_t element = -1);

}  // namespace zelk
