// Range and equality constraints turned into penalty expressions: zero
// exactly where the constraint holds (for some value of the auxiliary
// variables), positive elsewhere. Nothing is simplified.
#pragma once
#include "array.hpp"
#include "expr.hpp"

namespace zelk {

// Penalty of l <= f <= u, with d = u - l: d = 0 gives (f - l)^2; d = 1
// gives (f - l)(f - u); d >= 2 gives (f - a)(f - a - 1) over a new integer
// a = l + sum c_k y_k in [l, u - 1] on fresh variables named "{s" N "}". An
// empty range (u < l) is fatal: no assignment could satisfy it. Bounds are
// values of f, so they have the energy width, like its constant.
ExprImpl between_penalty(const ExprImpl& f, const energy_t& l, const energy_t& u);

// The checks the range functions make before building anything: an empty
// range given by the caller (u < l) is fatal, and so is a literal of a
// variable at or above registered (the registry's count when the call
// began). The auxiliary variables of a penalty take the next free indices,
// so such a literal would silently become one of them. who names the C
// function in the message.
void refuse_empty_range(const energy_t& l, const energy_t& u);
void refuse_foreign_literals(const ExprImpl& f, uint64_t registered, const char* who);

// Penalty of lo <= f <= hi where one bound is f's own reach (one_sided): an
// f that cannot reach the other bound gets the constant (lo - hi)^2, its
// squared distance from the range; otherwise between_penalty.
ExprImpl bounded_penalty(const ExprImpl& f, const energy_t& lo, const energy_t& hi, bool one_sided);

// The largest and smallest value f can reach, bounded from its binary normal
// form: constant plus the positive (or the negative) coefficients, summed at
// the energy width.
energy_t expr_max_value(const ExprImpl& f);
energy_t expr_min_value(const ExprImpl& f);

// The element of a penalty array: the penalty as value, the body stored in
// the process-wide body set and named by the tag.
ExprImpl penalty_element(ExprImpl&& penalty, ExprImpl&& body);

// One bound of an array range constraint: one value for every element, one
// integer array element per element (sign-extended), or (neither) the reach
// of the element itself.
struct RangeBound {
  const energy_t* value = nullptr;
  const ArrayInt* per_element = nullptr;
  const char* mismatch = nullptr;  // message when per_element's shape differs
};

// Expression array of a's shape whose element i is the penalty element of
// lower_i <= a[i] <= upper_i with body a[i]. Built in flat order on the
// calling thread, so auxiliary variables are numbered in element order. A
// range that is empty although both bounds are given is fatal; an element
// whose reach lies outside its range gets the constant penalty (distance)^2.
template <class T>
ArrayExpr* array_range_constraint(const ArrayImpl<T>& a, RangeBound lower, RangeBound upper, const char* who);

// Expression array of a's shape whose element i is the penalty element of
// a[i] == c_i, penalty (a[i] - c_i)^2, c_i = *value or per_element[i]; the
// per-element form requires equal shapes. Through the parallel loop.
template <class T>
ArrayExpr* array_equality_constraint(const ArrayImpl<T>& a, const energy_t* value, const ArrayInt* per_element);

#define ZELK_RANGE_PENALTY_EXTERN(T)                                                                         \
  extern template ArrayExpr* array_range_constraint<T>(const ArrayImpl<T>&, RangeBound, RangeBound, const char*); \
  extern template ArrayExpr* array_equality_constraint<T>(const ArrayImpl<T>&, const energy_t*, const ArrayInt*);
ZELK_RANGE_PENALTY_EXTERN(vindex_t)
ZELK_RANGE_PENALTY_EXTERN(coeff_t)
ZELK_RANGE_PENALTY_EXTERN(TermImpl)
ZELK_RANGE_PENALTY_EXTERN(ExprImpl)
#undef ZELK_RANGE_PENALTY_EXTERN

}  // namespace zelk
