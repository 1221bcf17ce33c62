/*
 * Turns range and equality constraints on one expression, or on each element of an array, into
 * penalty expressions that are 0 where the constraint can be met. A constraint can be handled in
 * two ways: the building functions end the process through fatal when it is refused, while the
 * functions returning a Problem hand back the reason and build nothing. Both ways take their
 * verdict from the same plans, made by plan_range_penalty and plan_equality_penalty, and
 * build_penalty then carries a plan out. The array functions check shapes first, plan element by
 * element, and pair each finished penalty with the expression it came from.
 */
#include "range_penalty.hpp"

#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "array_create.hpp"
#include "array_frame.hpp"
#include "element_kind.hpp"
#include "fatal.hpp"
#include "penalty_element.hpp"
#include "penalty_fit.hpp"
#include "text.hpp"
#include "var_registry.hpp"

namespace zelk {

namespace {

void refuse(const Problem& problem) {
  if (problem) fatal(*problem);
}

// Valid indices run from 0 to registered - 1: with 3 registered, index 2 passes and index 3 is
// refused. var_of drops the negation bit, so a negated literal is judged by its variable.
Problem foreign_literal_problem(vindex_t literal, uint64_t registered, const char* who) {
  if (var_of(literal) < registered) return std::nullopt;
  return std::string(who) + ": element uses a variable that is not in the variable registry (index=" +
         std::to_string(var_of(literal)) + ")";
}

Problem foreign_term_problem(const TermImpl& t, uint64_t registered, const char* who) {
  for (uint32_t d = 0; d < t.degree(); ++d) {
    if (Problem p = foreign_literal_problem(t.vars[d], registered, who)) return p;
  }
  return std::nullopt;
}

// The same check on one array element of any kind; integers have no literals.
template <class T>
Problem foreign_element_problem(const T& x, uint64_t registered, const char* who) {
  if constexpr (std::is_same_v<T, vindex_t>) {
    return foreign_literal_problem(x, registered, who);
  } else if constexpr (std::is_same_v<T, TermImpl>) {
    return foreign_term_problem(x, registered, who);
  } else if constexpr (std::is_same_v<T, ExprImpl>) {
    // The overload for a whole expression sits in the enclosing namespace, where the one-literal
    // overload above hides it from ordinary lookup. Argument-dependent lookup still finds it when
    // the template is instantiated.
    return foreign_literal_problem(x, registered, who);
  } else {
    return std::nullopt;
  }
}

// The bounds of element i of an array range constraint: pointers to its
// values, null for the element's own reach.
struct ElementBounds {
  energy_t lo_value{}, hi_value{};
  const energy_t* lo = nullptr;
  const energy_t* hi = nullptr;
};
// A scalar bound takes precedence over a per-element one. With neither, out keeps its null, which
// the plan reads as the element's own reach on that side.
void bound_at(const RangeBound& b, uint64_t i, energy_t& value, const energy_t*& out) {
  if (b.value != nullptr) {
    out = b.value;
  } else if (b.per_element != nullptr) {
    value = energy_t(b.per_element->data[i]);
    out = &value;
  }
}
ElementBounds bounds_at(const RangeBound& lower, const RangeBound& upper, uint64_t i) {
  ElementBounds b;
  bound_at(lower, i, b.lo_value, b.lo);
  bound_at(upper, i, b.hi_value, b.hi);
  return b;
}

// What refuses an array range constraint before any element is built: a
// bound array of another shape, an empty range of the two scalar bounds, a
// literal outside the registry.
template <class T>
Problem array_range_precheck(const ArrayImpl<T>& a, const RangeBound& lower, const RangeBound& upper,
                             uint64_t registered, const char* who) {
  // Equal shapes must be settled first, because bound_at later indexes the bound array with the
  // positions of a.
  for (const RangeBound* b : {&lower, &upper}) {
    if (b->per_element != nullptr && b->per_element->shape != a.shape) return std::string(b->mismatch);
  }
  // Only two scalars can be compared once for the whole array. A range with a per-element side is
  // checked when its element is reached.
  if (lower.value != nullptr && upper.value != nullptr) {
    if (Problem p = empty_range_problem(*lower.value, *upper.value)) return p;
  }
  for (uint64_t i = 0; i < a.size; ++i) {
    if (Problem p = foreign_element_problem(a.data[i], registered, who)) return p;
  }
  return std::nullopt;
}

// The plan of element i's penalty, or why there is none.
PenaltyPlan element_range_plan(const ExprImpl& f, const ElementBounds& b) {
  // An empty range is stored as the plan's problem, so the caller has one field to test. The other
  // fields of such a plan keep their defaults and must not be used.
  if (b.lo != nullptr && b.hi != nullptr) {
    if (Problem p = empty_range_problem(*b.lo, *b.hi)) {
      PenaltyPlan refused(f);
      refused.problem = std::move(p);
      return refused;
    }
  }
  return plan_range_penalty(f, b.lo, b.hi);
}

}  // namespace

// Equal bounds are accepted: [4, 4] is planned as a square. In floating-point builds a NaN bound
// compares false here and passes on to the plan, which reports it as not finite.
Problem empty_range_problem(const energy_t& l, const energy_t& u) {
  if (!(u < l)) return std::nullopt;
  return "Range constraint: empty range [" + decimal_text(l) + ", " + decimal_text(u) +
         "]: the upper bound is below the lower bound";
}

Problem foreign_literal_problem(const ExprImpl& f, uint64_t registered, const char* who) {
  Problem found;
  // The walk does not stop at the first hit, so the guard keeps the first problem from being
  // overwritten by a later term.
  f.for_each_term([&](const TermImpl& t) {
    if (!found) found = foreign_term_problem(t, registered, who);
  });
  return found;
}

void refuse_empty_range(const energy_t& l, const energy_t& u) { refuse(empty_range_problem(l, u)); }

std::string element_text(uint64_t i) { return "element " + std::to_string(i); }

void refuse_foreign_literals(const ExprImpl& f, uint64_t registered, const char* who) {
  refuse(foreign_literal_problem(f, registered, who));
}

ExprImpl range_penalty(const ExprImpl& f, const energy_t* lo, const energy_t* hi, const char* who, int64_t element) {
  // This must precede planning, which takes an upper bound below the lower one as a sign that f
  // cannot reach the given bound. A range of [5, 3] would otherwise become the constant penalty (5
  // - 3)^2 = 4.
  if (lo != nullptr && hi != nullptr) refuse_empty_range(*lo, *hi);
  // With integer values, 1 <= f <= 2 becomes (f - 1)(f - 2): 0 at f = 1 and f = 2, and 3 * 2 = 6
  // at f = 4. A wider range needs an auxiliary integer, which is created in build_penalty and not
  // while planning.
  return build_penalty(plan_range_penalty(f, lo, hi), who, element);
}

// Reports the first problem found, in the order foreign literal, empty range, penalty that does
// not fit. range_penalty makes no literal check of its own; refuse_foreign_literals is the
// counterpart that ends the process.
Problem range_penalty_problem(const ExprImpl& f, const energy_t* lo, const energy_t* hi, uint64_t registered,
                              const char* who) {
  if (Problem p = foreign_literal_problem(f, registered, who)) return p;
  if (lo != nullptr && hi != nullptr) {
    if (Problem p = empty_range_problem(*lo, *hi)) return p;
  }
  return plan_range_penalty(f, lo, hi).problem;
}

ExprImpl equality_penalty(const ExprImpl& f, const energy_t& c, const char* who) {
  return build_penalty(plan_equality_penalty(f, c), who);
}

Problem equality_penalty_problem(const ExprImpl& f, const energy_t& c) { return plan_equality_penalty(f, c).problem; }

ExprImpl penalty_element(ExprImpl&& penalty, ExprImpl&& body) {
  // The shared element writer fills raw slots; this one is on the stack.
  alignas(ExprImpl) unsigned char raw[sizeof(ExprImpl)];
  // The storage is plain bytes, so if make_exprexpr_elem throws, no destructor runs on the
  // unconstructed slot.
  auto* slot = reinterpret_cast<ExprImpl*>(raw);
  make_exprexpr_elem(slot, std::move(penalty), std::move(body));
  // The object was created in the byte buffer after slot was formed, so launder is needed to get a
  // pointer through which it may be used.
  ExprImpl* built = std::launder(slot);
  ExprImpl element(std::move(*built));
  // The buffer does not destroy what it holds, so the moved-from object is destroyed by hand.
  built->~ExprImpl();
  return element;
}

template <class T>
ArrayExpr* array_range_constraint(const ArrayImpl<T>& a, RangeBound lower, RangeBound upper, const char* who) {
  refuse(array_range_precheck(a, lower, upper, VarRegistry::instance().count(), who));
  return array_fill(array_shell_like<ExprImpl>(a), false, [&](uint64_t i) {
    ExprImpl f = element_as_expr(a.data[i]);
    const ElementBounds b = bounds_at(lower, upper, i);
    if (b.lo != nullptr && b.hi != nullptr) refuse_empty_range(*b.lo, *b.hi);
    // The plan keeps a pointer to f, so the penalty has to be finished before f is moved into the
    // element below.
    ExprImpl penalty = build_penalty(plan_range_penalty(f, b.lo, b.hi), who, static_cast<int64_t>(i));
    return penalty_element(std::move(penalty), std::move(f));
  });
}

// Elements are tried in ascending order and the lowest failing index is reported. Only plans are
// made, so no auxiliary integer is created and no body is registered.
template <class T>
Problem array_range_problem(const ArrayImpl<T>& a, RangeBound lower, RangeBound upper, const char* who) {
  if (Problem p = array_range_precheck(a, lower, upper, VarRegistry::instance().count(), who)) return p;
  for (uint64_t i = 0; i < a.size; ++i) {
    const ExprImpl f = element_as_expr(a.data[i]);
    const PenaltyPlan plan = element_range_plan(f, bounds_at(lower, upper, i));
    if (plan.problem) return element_text(i) + ": " + *plan.problem;
  }
  return std::nullopt;
}

// When value is null, per_element must be given, since it is then read for each element; when both
// are given, value is used. An element that evaluates to 5 against a target of 3 has the penalty
// (5 - 3)^2 = 4.
template <class T>
ArrayExpr* array_equality_constraint(const ArrayImpl<T>& a, const energy_t* value, const ArrayInt* per_element,
                                     const char* who) {
  if (per_element != nullptr && per_element->shape != a.shape) fatal("Array == Array<int>: shape mismatch");
  return build_like<ExprImpl>(a, [&](uint64_t i) {
    ExprImpl body = element_as_expr(a.data[i]);
    const energy_t c = value != nullptr ? *value : energy_t(per_element->data[i]);
    ExprImpl penalty = build_penalty(plan_equality_penalty(body, c), who, static_cast<int64_t>(i));
    return penalty_element(std::move(penalty), std::move(body));
  });
}

template <class T>
Problem array_equality_problem(const ArrayImpl<T>& a, const energy_t* value, const ArrayInt* per_element) {
  if (per_element != nullptr && per_element->shape != a.shape) return std::string("Array == Array<int>: shape mismatch");
  for (uint64_t i = 0; i < a.size; ++i) {
    const ExprImpl body = element_as_expr(a.data[i]);
    const energy_t c = value != nullptr ? *value : energy_t(per_element->data[i]);
    const PenaltyPlan plan = plan_equality_penalty(body, c);
    if (plan.problem) return element_text(i) + ": " + *plan.problem;
  }
  return std::nullopt;
}

// The array templates are defined in this source file, so other files can link only against the
// element types instantiated here. A new type with literals also needs its own branch in
// foreign_element_problem, whose last branch accepts everything.
#define ZELK_RANGE_PENALTY_INSTANTIATE(T)                                                                  \
  template ArrayExpr* array_range_constraint<T>(const ArrayImpl<T>&, RangeBound, RangeBound, const char*); \
  template Problem array_range_problem<T>(const ArrayImpl<T>&, RangeBound, RangeBound, const char*);       \
  template ArrayExpr* array_equality_constraint<T>(const ArrayImpl<T>&, const energy_t*, const ArrayInt*,  \
                                                   const char*);                                           \
  template Problem array_equality_problem<T>(const ArrayImpl<T>&, const energy_t*, const ArrayInt*);
ZELK_RANGE_PENALTY_INSTANTIATE(vindex_t)
ZELK_RANGE_PENALTY_INSTANTIATE(coeff_t)
ZELK_RANGE_PENALTY_INSTANTIATE(TermImpl)
ZELK_RANGE_PENALTY_INSTANTIATE(ExprImpl)
#undef ZELK_RANGE_PENALTY_INSTANTIATE

}  // namespace zelk
