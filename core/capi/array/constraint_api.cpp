// C functions of range and equality constraints on expressions and arrays.
#include <memory>
#include <vector>

#include "array_sums.hpp"
#include "boundary.hpp"
#include "range_penalty.hpp"
#include "var_registry.hpp"
#include "zelk/array_api.h"

using zelk::ArrayExpr;
using zelk::ArrayInt;
using zelk::ArrayTerm;
using zelk::ArrayVar;
using zelk::energy_t;
using zelk::ExprImpl;
using zelk::RangeBound;

namespace {

constexpr const char* kLowerMismatch = "Array range constraint: lower-bound array shape mismatch";
constexpr const char* kUpperMismatch = "Array range constraint: upper-bound array shape mismatch";

RangeBound given(const energy_t& v) { return RangeBound{&v, nullptr, nullptr}; }
RangeBound own_reach() { return RangeBound{}; }
RangeBound per_element(const ArrayInt* b, const char* mismatch) { return RangeBound{nullptr, b, mismatch}; }

}  // namespace

ExprImpl* zelk_between(const ExprImpl* f, zelk_int_in l, zelk_int_in u) {
  zelk::refuse_foreign_literals(*f, zelk::VarRegistry::instance().count(), __func__);
  return new ExprImpl(zelk::between_penalty(*f, zelk::energy_from_c(l), zelk::energy_from_c(u)));
}

ExprImpl* zelk_expr_le_int(const ExprImpl* f, zelk_int_in c) {
  zelk::refuse_foreign_literals(*f, zelk::VarRegistry::instance().count(), __func__);
  return new ExprImpl(zelk::bounded_penalty(*f, zelk::expr_min_value(*f), zelk::energy_from_c(c), true));
}

ExprImpl* zelk_expr_ge_int(const ExprImpl* f, zelk_int_in c) {
  zelk::refuse_foreign_literals(*f, zelk::VarRegistry::instance().count(), __func__);
  return new ExprImpl(zelk::bounded_penalty(*f, zelk::energy_from_c(c), zelk::expr_max_value(*f), true));
}

void zelk_array_between(const void* elements, int32_t kind, zelk_int_in l, zelk_int_in u, ExprImpl** out,
                        uint64_t n) {
  const zelk::RawKind k = zelk::checked_raw_kind(kind, __func__);
  const energy_t lo = zelk::energy_from_c(l);
  const energy_t hi = zelk::energy_from_c(u);
  // Refused like every other range function, also when there is no element.
  zelk::refuse_empty_range(lo, hi);
  // Every element is read and checked before any penalty registers its
  // auxiliary variables.
  const uint64_t registered = zelk::VarRegistry::instance().count();
  std::vector<ExprImpl> fs(n);
  for (uint64_t i = 0; i < n; ++i) {
    switch (k) {
      case zelk::RawKind::Expr: fs[i] = ExprImpl(*static_cast<const ExprImpl* const*>(elements)[i]); break;
      case zelk::RawKind::Var: fs[i] = ExprImpl(static_cast<const zelk::vindex_t*>(elements)[i]); break;
      case zelk::RawKind::Term: fs[i] = ExprImpl(static_cast<const zelk::TermImpl*>(elements)[i]); break;
    }
    zelk::refuse_foreign_literals(fs[i], registered, __func__);
  }
  // Built aside: out is written only once every penalty exists.
  std::vector<std::unique_ptr<ExprImpl>> built;
  built.reserve(n);
  for (uint64_t i = 0; i < n; ++i) built.push_back(std::make_unique<ExprImpl>(zelk::between_penalty(fs[i], lo, hi)));
  for (uint64_t i = 0; i < n; ++i) out[i] = built[i].release();
}

// The range functions of one element kind.
#define ZELK_RANGE_FAMILY(kind, Array)                                                                        \
  ArrayExpr* zelk_array_##kind##_between(const Array* a, zelk_int_in l, zelk_int_in u) {                     \
    const energy_t lo = zelk::energy_from_c(l), hi = zelk::energy_from_c(u);                                  \
    return zelk::array_range_constraint(*a, given(lo), given(hi), __func__);                                 \
  }                                                                                                           \
  ArrayExpr* zelk_array_##kind##_ge_int(const Array* a, zelk_int_in c) {                                     \
    const energy_t lo = zelk::energy_from_c(c);                                                               \
    return zelk::array_range_constraint(*a, given(lo), own_reach(), __func__);                               \
  }                                                                                                           \
  ArrayExpr* zelk_array_##kind##_le_int(const Array* a, zelk_int_in c) {                                     \
    const energy_t hi = zelk::energy_from_c(c);                                                               \
    return zelk::array_range_constraint(*a, own_reach(), given(hi), __func__);                               \
  }                                                                                                           \
  ArrayExpr* zelk_array_##kind##_between_array_int(const Array* a, const ArrayInt* lower, const ArrayInt* upper) { \
    return zelk::array_range_constraint(*a, per_element(lower, kLowerMismatch), per_element(upper, kUpperMismatch), \
                                        __func__);                                                            \
  }                                                                                                           \
  ArrayExpr* zelk_array_##kind##_ge_array_int(const Array* a, const ArrayInt* lower) {                       \
    return zelk::array_range_constraint(*a, per_element(lower, kLowerMismatch), own_reach(), __func__);      \
  }                                                                                                           \
  ArrayExpr* zelk_array_##kind##_le_array_int(const Array* a, const ArrayInt* upper) {                       \
    return zelk::array_range_constraint(*a, own_reach(), per_element(upper, kUpperMismatch), __func__);      \
  }                                                                                                           \
  ArrayExpr* zelk_array_##kind##_eq_int(const Array* a, zelk_int_in c) {                                     \
    const energy_t v = zelk::energy_from_c(c);                                                              \
    return zelk::array_equality_constraint(*a, &v, nullptr);                                                 \
  }

ZELK_RANGE_FAMILY(int, ArrayInt)
ZELK_RANGE_FAMILY(var, ArrayVar)
ZELK_RANGE_FAMILY(term, ArrayTerm)
ZELK_RANGE_FAMILY(expr, ArrayExpr)
#undef ZELK_RANGE_FAMILY

// Equality against an integer array: every kind but int.
#define ZELK_EQ_ARRAY_INT(kind, Array)                                         \
  ArrayExpr* zelk_array_##kind##_eq_array_int(const Array* a, const ArrayInt* c) { \
    return zelk::array_equality_constraint(*a, nullptr, c);                    \
  }
ZELK_EQ_ARRAY_INT(var, ArrayVar)
ZELK_EQ_ARRAY_INT(term, ArrayTerm)
ZELK_EQ_ARRAY_INT(expr, ArrayExpr)
#undef ZELK_EQ_ARRAY_INT
