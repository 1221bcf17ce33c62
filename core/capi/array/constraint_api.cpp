// C functions of range and equality constraints on expressions and arrays,
// and their _check twins: the same arguments, and the text of what the
// function would refuse (null when it builds), in thread-local storage valid
// until the next check call on the thread.
#include <memory>
#include <string>
#include <vector>

#include "array_sums.hpp"
#include "boundary.hpp"
#include "fatal.hpp"
#include "penalty_fit.hpp"
#include "range_penalty.hpp"
#include "var_registry.hpp"
#include "zelk/array_api.h"

using zelk::ArrayExpr;
using zelk::ArrayInt;
using zelk::ArrayTerm;
using zelk::ArrayVar;
using zelk::energy_t;
using zelk::ExprImpl;
using zelk::Problem;
using zelk::RangeBound;

namespace {

// Turns range and equality constraints into penalty expressions, for one expression, for a raw
// buffer of elements or for a typed array. Bounds arrive in the C integer form and become energy_t
// locals; the array functions wrap them in RangeBound values before handing them on. A builder
// passes them to a penalty or constraint function, while its _check twin passes the same bounds to
// the matching problem function and returns the text through problem_text. Range building can
// register auxiliary variables, so the literal checks made here run first. The typed array
// functions are generated by two macros, one block for each element kind.
constexpr const char* kLowerMismatch = "Array range constraint: lower-bound array shape mismatch";
// Carried in the third member of RangeBound, so the shared array code can say which side has the
// wrong shape.
constexpr const char* kUpperMismatch = "Array range constraint: upper-bound array shape mismatch";

// Stores the address of v, not its value, so v has to outlive the bound. The callers keep lo and
// hi as named locals for the whole call.
RangeBound given(const energy_t& v) { return RangeBound{&v, nullptr, nullptr}; }
// Stands for a side on which the caller gave no bound: the ge functions pass it as the upper side,
// the le functions as the lower side.
RangeBound own_reach() { return RangeBound{}; }
// Here b supplies a separate bound for each element, in place of the one value that given()
// applies to the whole array.
RangeBound per_element(const ArrayInt* b, const char* mismatch) { return RangeBound{nullptr, b, mismatch}; }

// One buffer per thread serves all the checks here. A null result alone means that there is no
// problem: an empty text would still give a non-null pointer. When there is no problem the buffer
// is left as it was. The parameter is taken by value so that its text can be moved out.
const char* problem_text(Problem problem) {
  thread_local std::string text;
  if (!problem) return nullptr;
  text = std::move(*problem);
  return text.c_str();
}

// A snapshot of the registry size, which serves as the limit in the foreign-literal checks. It has
// to be taken before a penalty is built, since auxiliary variables raise the count.
uint64_t registered() { return zelk::VarRegistry::instance().count(); }

// What zelk_array_between checks before any penalty: the kind code, the
// range (also when there is no element), and every element, read into fs as
// an expression, for a literal outside the registry.
Problem raw_between_problem(const void* elements, int32_t kind, const energy_t& lo, const energy_t& hi, uint64_t n,
                            std::vector<ExprImpl>& fs, const char* who) {
  // The kind comes first because the switch below has no default: an unknown code that got through
  // would leave default expressions in fs and the elements unread.
  if (Problem p = zelk::raw_kind_problem(kind, who)) return p;
  if (Problem p = zelk::empty_range_problem(lo, hi)) return p;
  const uint64_t known = registered();
  // Sized once, so that fs[i] can be assigned by index. With n equal to 0 the loop is skipped and
  // elements is not read.
  fs.resize(n);
  for (uint64_t i = 0; i < n; ++i) {
    // The kind also fixes the memory layout of elements. Expr is an array of pointers and needs
    // one more dereference; Var and Term are packed values. For i = 2, Expr follows the third
    // pointer, while Var reads the third index directly.
    switch (static_cast<zelk::RawKind>(kind)) {
      case zelk::RawKind::Expr: fs[i] = ExprImpl(*static_cast<const ExprImpl* const*>(elements)[i]); break;
      case zelk::RawKind::Var: fs[i] = ExprImpl(static_cast<const zelk::vindex_t*>(elements)[i]); break;
      case zelk::RawKind::Term: fs[i] = ExprImpl(static_cast<const zelk::TermImpl*>(elements)[i]); break;
    }
    // Stops at the first foreign literal. The entries of fs after it are still default
    // expressions, so callers may use fs only when no problem is returned.
    if (Problem p = zelk::foreign_literal_problem(fs[i], known, who)) return p;
  }
  return std::nullopt;
}

}  // namespace

ExprImpl* zelk_between(const ExprImpl* f, zelk_int_in l, zelk_int_in u) {
  // Comes before range_penalty, which can register auxiliary variables and so raise the limit that
  // the literals are compared with.
  zelk::refuse_foreign_literals(*f, registered(), __func__);
  const energy_t lo = zelk::energy_from_c(l), hi = zelk::energy_from_c(u);
  // The bounds go in by address because a null pointer means that the side is absent. The caller
  // owns the returned expression.
  return new ExprImpl(zelk::range_penalty(*f, &lo, &hi, __func__));
}

const char* zelk_between_check(const ExprImpl* f, zelk_int_in l, zelk_int_in u) {
  const energy_t lo = zelk::energy_from_c(l), hi = zelk::energy_from_c(u);
  // The builder's name is spelled out, since __func__ would give the name of the check here. Keep
  // the two in step when renaming, or the text will name the wrong function.
  return problem_text(zelk::range_penalty_problem(*f, &lo, &hi, registered(), "zelk_between"));
}

ExprImpl* zelk_expr_le_int(const ExprImpl* f, zelk_int_in c) {
  zelk::refuse_foreign_literals(*f, registered(), __func__);
  const energy_t hi = zelk::energy_from_c(c);
  // Null leaves the lower side without a bound, which differs from a bound of 0: that would be
  // passed as the address of a zero.
  return new ExprImpl(zelk::range_penalty(*f, nullptr, &hi, __func__));
}

const char* zelk_expr_le_int_check(const ExprImpl* f, zelk_int_in c) {
  const energy_t hi = zelk::energy_from_c(c);
  return problem_text(zelk::range_penalty_problem(*f, nullptr, &hi, registered(), "zelk_expr_le_int"));
}

ExprImpl* zelk_expr_ge_int(const ExprImpl* f, zelk_int_in c) {
  zelk::refuse_foreign_literals(*f, registered(), __func__);
  const energy_t lo = zelk::energy_from_c(c);
  // The mirror image of zelk_expr_le_int: lo is the one bound and the upper side is null.
  return new ExprImpl(zelk::range_penalty(*f, &lo, nullptr, __func__));
}

const char* zelk_expr_ge_int_check(const ExprImpl* f, zelk_int_in c) {
  const energy_t lo = zelk::energy_from_c(c);
  return problem_text(zelk::range_penalty_problem(*f, &lo, nullptr, registered(), "zelk_expr_ge_int"));
}

ExprImpl* zelk_expr_eq_int(const ExprImpl* f, zelk_int_in c) {
  // An equality needs its target, so it goes in by value, where the range functions pass addresses
  // that may be null.
  return new ExprImpl(zelk::equality_penalty(*f, zelk::energy_from_c(c), __func__));
}

const char* zelk_expr_eq_int_check(const ExprImpl* f, zelk_int_in c) {
  return problem_text(zelk::equality_penalty_problem(*f, zelk::energy_from_c(c)));
}

void zelk_array_between(const void* elements, int32_t kind, zelk_int_in l, zelk_int_in u, ExprImpl** out,
                        uint64_t n) {
  const energy_t lo = zelk::energy_from_c(l);
  const energy_t hi = zelk::energy_from_c(u);
  // Every element is read and checked before any penalty registers its
  // auxiliary variables.
  std::vector<ExprImpl> fs;
  // Fills fs as well as checking it, so the loop below works on the expressions that were checked
  // and does not read elements again.
  if (Problem p = raw_between_problem(elements, kind, lo, hi, n, fs, __func__)) zelk::fatal(*p);
  // Built aside: out is written only once every penalty exists.
  std::vector<std::unique_ptr<ExprImpl>> built;
  // The unique_ptr entries free the penalties made so far if a later one throws.
  built.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    // The index goes along so that a failure can be tied to its element. Elements are built in
    // ascending order, and so are any auxiliary variables they register.
    built.push_back(std::make_unique<ExprImpl>(zelk::range_penalty(fs[i], &lo, &hi, __func__, static_cast<int64_t>(i))));
  }
  // Releasing a pointer cannot fail, so out receives all n results or none. Each one is a separate
  // heap object that the caller has to destroy. With n equal to 0, out is not touched.
  for (uint64_t i = 0; i < n; ++i) out[i] = built[i].release();
}

const char* zelk_array_between_check(const void* elements, int32_t kind, zelk_int_in l, zelk_int_in u, uint64_t n) {
  const energy_t lo = zelk::energy_from_c(l), hi = zelk::energy_from_c(u);
  std::vector<ExprImpl> fs;
  // Runs the same helper as the builder and under the builder's name, so a refusal at this stage
  // has the same text from both.
  if (Problem p = raw_between_problem(elements, kind, lo, hi, n, fs, "zelk_array_between")) {
    return problem_text(std::move(p));
  }
  for (uint64_t i = 0; i < n; ++i) {
    // Works out the plan only, so no penalty expression is made. A plan depends on the element and
    // the two bounds, and the first element that fails decides the text.
    const zelk::PenaltyPlan plan = zelk::plan_range_penalty(fs[i], &lo, &hi);
    // The plan's text does not say which element it concerns, so the element is put in front,
    // followed by a colon.
    if (plan.problem) return problem_text(zelk::element_text(i) + ": " + *plan.problem);
  }
  return nullptr;
}

// The range functions of one element kind, each with its check.
#define ZELK_RANGE_FAMILY(kind, Array)                                                                        \
  ArrayExpr* zelk_array_##kind##_between(const Array* a, zelk_int_in l, zelk_int_in u) {                     \
    const energy_t lo = zelk::energy_from_c(l), hi = zelk::energy_from_c(u);                                  \
    return zelk::array_range_constraint(*a, given(lo), given(hi), __func__);                                 \
  }                                                                                                           \
  const char* zelk_array_##kind##_between_check(const Array* a, zelk_int_in l, zelk_int_in u) {              \
    const energy_t lo = zelk::energy_from_c(l), hi = zelk::energy_from_c(u);                                  \
    return problem_text(                                                                                      \
        zelk::array_range_problem(*a, given(lo), given(hi), "zelk_array_" #kind "_between"));                 \
  }                                                                                                           \
  ArrayExpr* zelk_array_##kind##_ge_int(const Array* a, zelk_int_in c) {                                     \
    const energy_t lo = zelk::energy_from_c(c);                                                               \
    return zelk::array_range_constraint(*a, given(lo), own_reach(), __func__);                               \
  }                                                                                                           \
  const char* zelk_array_##kind##_ge_int_check(const Array* a, zelk_int_in c) {                              \
    const energy_t lo = zelk::energy_from_c(c);                                                               \
    return problem_text(                                                                                      \
        zelk::array_range_problem(*a, given(lo), own_reach(), "zelk_array_" #kind "_ge_int"));                \
  }                                                                                                           \
  ArrayExpr* zelk_array_##kind##_le_int(const Array* a, zelk_int_in c) {                                     \
    const energy_t hi = zelk::energy_from_c(c);                                                               \
    return zelk::array_range_constraint(*a, own_reach(), given(hi), __func__);                               \
  }                                                                                                           \
  const char* zelk_array_##kind##_le_int_check(const Array* a, zelk_int_in c) {                              \
    const energy_t hi = zelk::energy_from_c(c);                                                               \
    return problem_text(                                                                                      \
        zelk::array_range_problem(*a, own_reach(), given(hi), "zelk_array_" #kind "_le_int"));                \
  }                                                                                                           \
  ArrayExpr* zelk_array_##kind##_between_array_int(const Array* a, const ArrayInt* lower, const ArrayInt* upper) { \
    return zelk::array_range_constraint(*a, per_element(lower, kLowerMismatch), per_element(upper, kUpperMismatch), \
                                        __func__);                                                            \
  }                                                                                                           \
  const char* zelk_array_##kind##_between_array_int_check(const Array* a, const ArrayInt* lower,             \
                                                          const ArrayInt* upper) {                           \
    return problem_text(                                                                                      \
        zelk::array_range_problem(*a, per_element(lower, kLowerMismatch), per_element(upper, kUpperMismatch), \
                                  "zelk_array_" #kind "_between_array_int"));                                \
  }                                                                                                           \
  ArrayExpr* zelk_array_##kind##_ge_array_int(const Array* a, const ArrayInt* lower) {                       \
    return zelk::array_range_constraint(*a, per_element(lower, kLowerMismatch), own_reach(), __func__);      \
  }                                                                                                           \
  const char* zelk_array_##kind##_ge_array_int_check(const Array* a, const ArrayInt* lower) {                \
    return problem_text(zelk::array_range_problem(*a, per_element(lower, kLowerMismatch), own_reach(),        \
                                                    "zelk_array_" #kind "_ge_array_int"));     \
  }                                                                                                           \
  ArrayExpr* zelk_array_##kind##_le_array_int(const Array* a, const ArrayInt* upper) {                       \
    return zelk::array_range_constraint(*a, own_reach(), per_element(upper, kUpperMismatch), __func__);      \
  }                                                                                                           \
  const char* zelk_array_##kind##_le_array_int_check(const Array* a, const ArrayInt* upper) {                \
    return problem_text(zelk::array_range_problem(*a, own_reach(), per_element(upper, kUpperMismatch),        \
                                                    "zelk_array_" #kind "_le_array_int"));     \
  }                                                                                                           \
  ArrayExpr* zelk_array_##kind##_eq_int(const Array* a, zelk_int_in c) {                                     \
    const energy_t v = zelk::energy_from_c(c);                                                                \
    return zelk::array_equality_constraint(*a, &v, nullptr, __func__);                                       \
  }                                                                                                           \
  const char* zelk_array_##kind##_eq_int_check(const Array* a, zelk_int_in c) {                              \
    const energy_t v = zelk::energy_from_c(c);                                                                \
    return problem_text(zelk::array_equality_problem(*a, &v, nullptr));                                      \
  }

// Each use defines fourteen functions: seven builders and their checks. The kind token is pasted
// into the function names and also turned into a string for the checks, so with kind int the
// literal reads zelk_array_int_between, just what __func__ gives inside the builder. The second
// argument must be the array type that belongs to the kind. A function renamed in the macro needs
// the string in its check changed too.
ZELK_RANGE_FAMILY(int, ArrayInt)
ZELK_RANGE_FAMILY(var, ArrayVar)
ZELK_RANGE_FAMILY(term, ArrayTerm)
ZELK_RANGE_FAMILY(expr, ArrayExpr)
#undef ZELK_RANGE_FAMILY

// Equality against an integer array: every kind but int.
#define ZELK_EQ_ARRAY_INT(kind, Array)                                                          \
  ArrayExpr* zelk_array_##kind##_eq_array_int(const Array* a, const ArrayInt* c) {              \
    return zelk::array_equality_constraint(*a, nullptr, c, __func__);                           \
  }                                                                                             \
  const char* zelk_array_##kind##_eq_array_int_check(const Array* a, const ArrayInt* c) {       \
    return problem_text(zelk::array_equality_problem(*a, nullptr, c));                          \
  }
ZELK_EQ_ARRAY_INT(var, ArrayVar)
ZELK_EQ_ARRAY_INT(term, ArrayTerm)
ZELK_EQ_ARRAY_INT(expr, ArrayExpr)
#undef ZELK_EQ_ARRAY_INT
