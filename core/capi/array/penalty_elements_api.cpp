// C functions that create, copy and read integer-variable elements and
// penalty elements.
#include <memory>
#include <string>
#include <vector>

#include "array.hpp"
#include "boundary.hpp"
#include "fatal.hpp"
#include "penalty_store.hpp"
#include "var_registry.hpp"
#include "varint_store.hpp"
#include "zelk/array_api.h"

using zelk::ArrayExpr;
using zelk::coeff_t;
using zelk::ExprImpl;
using zelk::vindex_t;

// The range of an integer variable is a range of values: energy width. A
// range the build cannot encode is refused (varint_range).
ExprImpl* zelk_varintelem_create(const char* name, zelk_int_in min, zelk_int_in max) {
  const zelk::VarIntRange range = zelk::varint_range(zelk::energy_from_c(min), zelk::energy_from_c(max));
  // Comes before make_varint, so a refused range adds no variable and no record.
  if (range.problem) zelk::fatal(std::string(__func__) + ": " + *range.problem);
  // The record and the expression both use the bounds that varint_range returned, so they describe
  // the same range.
  const zelk::energy_t& lo = range.min;
  const zelk::energy_t& hi = range.max;
  std::vector<coeff_t> coeffs;
  std::vector<vindex_t> vars;
  // Fills coeffs and vars, so it has to run before encoded_int_expr reads them.
  const int32_t record = zelk::make_varint(zelk::VarIntSet::instance(), name, lo, hi, coeffs, vars);
  auto* e = new ExprImpl(zelk::encoded_int_expr(lo, coeffs.data(), vars.data(), coeffs.size()));
  // Links the expression to its stored record; without it the element would count as a plain
  // expression.
  e->attr = record;
  return e;
}

ExprImpl* zelk_varintelem_create_with_vars(const char* name, zelk_int_in min, zelk_int_in max,
                                           zelk_coeff_array_in coeffs, const uint32_t* vars, uint64_t n) {
  const zelk::energy_t lo = zelk::energy_from_c(min);
  const zelk::energy_t hi = zelk::energy_from_c(max);
  std::vector<coeff_t> list;
  list.reserve(n);
  for (uint64_t k = 0; k < n; ++k) list.push_back(zelk::coeff_from_c_at(coeffs, k));
  // Built before the name and the record are added, so a failure here leaves both stores
  // unchanged.
  auto e = std::make_unique<ExprImpl>(zelk::encoded_int_expr(lo, list.data(), vars, n));
  // Null and 0 register the name without variables of its own, since the caller supplies them.
  const uint64_t name_index = zelk::VarRegistry::instance().add_varint_name(name, nullptr, 0);
  e->attr = zelk::VarIntSet::instance().add(name_index, 0, lo, hi, list.data(), vars, n);
  return e.release();
}

ExprImpl* zelk_varintelem_replace_expr(ExprImpl* e, const ExprImpl* value) {
  // The assignment below overwrites attr too. Saving it keeps e tied to its own record while its
  // value changes.
  const int32_t tag = e->attr;
  *e = *value;
  e->attr = tag;
  return e;
}

ExprImpl* zelk_varintelem_clone(const ExprImpl* e) { return new ExprImpl(*e); }

void zelk_varintelem_destroy(ExprImpl* e) { delete e; }

uint64_t zelk_varintelem_var_count(const ExprImpl* e) { return zelk::varint_record_of(*e).count; }

uint32_t zelk_varintelem_var(const ExprImpl* e, uint64_t i) {
  const zelk::VarIntRecord& record = zelk::varint_record_of(*e);
  if (i >= record.count) {
    zelk::fatal("zelk_varintelem_var: index " + std::to_string(i) + " out of range for " +
                std::to_string(record.count) + " variables");
  }
  return record.vars[i];
}

ExprImpl* zelk_exprexprelem_create(const ExprImpl* penalty, const ExprImpl* body) {
  auto element = std::make_unique<ExprImpl>(*penalty);
  // The store owns a copy of the body, and the element itself holds the penalty. Neither depends
  // on the arguments afterwards.
  const int32_t index = zelk::ExprExprSet::instance().add(std::make_unique<ExprImpl>(*body));
  element->attr = zelk::exprexpr_tag(index);
  return element.release();
}

const ExprImpl* zelk_exprexprelem_get_body(const ExprImpl* e) {
  const uint32_t tag = static_cast<uint32_t>(e->attr);
  // Body tags have the high bit set. An attr of 5 is below the limit and is refused, and so is -1,
  // which reads as 0xFFFFFFFF; 0x80000003 passes and gives index 3.
  if (tag < 0x80000000u || tag == 0xFFFFFFFFu) {
    zelk::fatal("ExprExpr body access on a value that is not an ExprExpr (plain Expr or VarInt).");
  }
  const zelk::ExprExprSet& bodies = zelk::ExprExprSet::instance();
  const uint64_t index = tag & 0x7FFFFFFFu;
  // A set high bit does not prove that the body exists, so the index is checked before the store
  // is read.
  if (index >= bodies.size()) {
    zelk::fatal("ExprExpr body access on a value that is no longer an ExprExpr (e.g. after ee += 1, ee.sqr()).");
  }
  // Points into the store, so the caller must not destroy it.
  return &bodies.body(index);
}

ExprImpl* zelk_exprexprelem_clone(const ExprImpl* e) { return new ExprImpl(*e); }

void zelk_exprexprelem_destroy(ExprImpl* e) { delete e; }

// A plain copy of element i: the value of an integer-variable element, the
// penalty of a penalty element.
ExprImpl* zelk_array_varint_get_expr(const ArrayExpr* a, uint64_t i) {
  auto* e = new ExprImpl(a->at(i, __func__));
  // The copy brought the element's attr along; -1 cuts its link to the variable record.
  e->attr = -1;
  return e;
}

ExprImpl* zelk_array_exprexpr_get_penalty(const ArrayExpr* a, uint64_t i) {
  auto* e = new ExprImpl(a->at(i, __func__));
  // With the tag cleared, zelk_exprexprelem_get_body refuses this copy.
  e->attr = -1;
  return e;
}
