// Range and equality constraints turned into penalty expressions: zero
// exactly where the constraint holds (for some value of the auxiliary
// variables), positive elsewhere. Nothing is simplified.
//
// Every function that builds penalties has a twin that tells, as text, why
// the builder would refuse (nothing when it would build): callers that must
// not end the process ask first.
#pragma once
#include <optional>
#include <string>

#include "array.hpp"
#include "expr.hpp"

namespace zelk {

using Problem = std::optional<std::string>;

// The checks the range functions make before building anything: an empty
// range given by the caller (u < l), and a literal of a variable at or above
// registered (the registry's count when the call began): the auxiliary
// variables of a penalty take the next free indices, so such a literal would
// silently become one of them. who names the C function in the message. The
// refuse_ forms end the process with the problem.
Problem empty_range_problem(const energy_t& l, const energy_t& u);
Problem foreign_literal_problem(const ExprImpl& f, uint64_t registered, const char* who);
void refuse_empty_range(const energy_t& l, const energy_t& u);
// "element i": how the messages of array constraints name an element.
std::string element_text(uint64_t i);
void refuse_foreign_literals(const ExprImpl& f, uint64_t registered, const char* who);

// Penalty of lo <= f <= hi, a null bound standing for f's own reach on that
// side (its least or largest value): with d = hi - lo, d = 0 gives
// (f - lo)^2; d = 1 gives (f - lo)(f - hi); d >= 2 gives (f - a)(f - a - 1)
// over a new integer a = lo + sum c_k y_k in [lo, hi - 1] on fresh variables
// named "{s" N "}". A given bound that f cannot reach gives the constant
// (distance)^2. Both bounds given, the range must not be empty. Bounds are
// values of f, so they have the energy width, like its constant. The
// floating-point builds round the bounds onto the grid of f's values and
// step along it. A penalty the build cannot hold ends the process with who
// (and the element index, when element >= 0) and the reason. The problem
// twin also checks f's literals.
ExprImpl range_penalty(const ExprImpl& f, const energy_t* lo, const energy_t* hi, const char* who,
                       int64_t element = -1);
Problem range_penalty_problem(const ExprImpl& f, const energy_t* lo, const energy_t* hi, uint64_t registered,
                              const char* who);

// Penalty (f - c)^2 of f == c.
ExprImpl equality_penalty(const ExprImpl& f, const energy_t& c, const char* who);
Problem equality_penalty_problem(const ExprImpl& f, const energy_t& c);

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
template <class T>
Problem array_range_problem(const ArrayImpl<T>& a, RangeBound lower, RangeBound upper, const char* who);

// Expression array of a's shape whose element i is the penalty element of
// a[i] == c_i, penalty (a[i] - c_i)^2, c_i = *value or per_element[i]; the
// per-element form requires equal shapes. Through the parallel loop.
template <class T>
ArrayExpr* array_equality_constraint(const ArrayImpl<T>& a, const energy_t* value, const ArrayInt* per_element,
                                     const char* who);
template <class T>
Problem array_equality_problem(const ArrayImpl<T>& a, const energy_t* value, const ArrayInt* per_element);

#define ZELK_RANGE_PENALTY_EXTERN(T)                                                                              \
  extern template ArrayExpr* array_range_constraint<T>(const ArrayImpl<T>&, RangeBound, RangeBound, const char*); \
  extern template Problem array_range_problem<T>(const ArrayImpl<T>&, RangeBound, RangeBound, const char*);       \
  extern template ArrayExpr* array_equality_constraint<T>(const ArrayImpl<T>&, const energy_t*, const ArrayInt*,  \
                                                          const char*);                                           \
  extern template Problem array_equality_problem<T>(const ArrayImpl<T>&, const energy_t*, const ArrayInt*);
ZELK_RANGE_PENALTY_EXTERN(vindex_t)
ZELK_RANGE_PENALTY_EXTERN(coeff_t)
ZELK_RANGE_PENALTY_EXTERN(TermImpl)
ZELK_RANGE_PENALTY_EXTERN(ExprImpl)
#undef ZELK_RANGE_PENALTY_EXTERN

}  // namespace zelk
