// C functions that return simplified, converted and reduced copies of
// expressions and expression arrays.
#include <memory>

#include "array_create.hpp"
#include "boundary.hpp"
#include "degree_reduction.hpp"
#include "fatal.hpp"
#include "penalty_store.hpp"
#include "simplify.hpp"
#include "simplify_binary.hpp"
#include "spin.hpp"
#include "zelk/simplify_api.h"

using zelk::ArrayExpr;
using zelk::ExprImpl;

namespace {

using Simplifier = ExprImpl (*)(const ExprImpl&);

// A simplified copy. An integer variable keeps its tag; a penalty element's
// body is simplified the same way and registered as a new body.
template <Simplifier S>
ExprImpl* simplified(const ExprImpl* e) {
  // Owned by a unique_ptr so that an exception while the body is simplified or registered does not
  // leak the copy.
  auto result = std::make_unique<ExprImpl>(S(*e));
  // Plain expressions (-1) and integer variables (0 and up) end here. A penalty tag has bit 31 set
  // and so reads as a negative number: body 5 is 0x80000005, far below -1.
  if (e->attr >= -1) {
    result->attr = e->attr;
    return result.release();
  }
  zelk::ExprExprSet& bodies = zelk::ExprExprSet::instance();
  // Clearing bit 31 leaves the body's index, so 0x80000005 gives 5.
  const uint64_t i = static_cast<uint32_t>(e->attr) & 0x7FFFFFFFu;
  // The index comes from the expression, not from the store, so it is checked before any body is
  // read.
  if (i >= bodies.size()) {
    zelk::fatal("ExprExpr body access on a value that is no longer an ExprExpr (e.g. after ee += 1, ee.sqr()).");
  }
  // The simplified body is complete before add is called, and the old entry is only read, so other
  // expressions tagged with it are not redirected.
  auto body = std::make_unique<ExprImpl>(S(bodies.body(i)));
  // The stored body is itself a plain expression; only the outer result carries the penalty tag.
  body->attr = -1;
  // The copy refers to the newly added body, not to the one that e names.
  result->attr = zelk::exprexpr_tag(bodies.add(std::move(body)));
  return result.release();
}

// Runs S on each element directly, without the tag and body handling of simplified. The flag
// passed to array_fill is true here, unlike in zelk_array_expr_reduce, which needs its elements
// done in index order.
template <Simplifier S>
ArrayExpr* simplified_array(const ArrayExpr* a) {
  return zelk::array_fill(zelk::array_shell_like<ExprImpl>(*a), true,
                          [&](uint64_t i) { return S(a->data[i]); });
}

}  // namespace

ExprImpl* zelk_expr_simplify(const ExprImpl* e) { return simplified<zelk::expr_simplify>(e); }
ExprImpl* zelk_expr_simplify_as_spin(const ExprImpl* e) { return simplified<zelk::expr_simplify_as_spin>(e); }
ExprImpl* zelk_expr_simplify_as_binary(const ExprImpl* e) { return simplified<zelk::expr_simplify_as_binary>(e); }

ArrayExpr* zelk_array_expr_simplify(const ArrayExpr* a) { return simplified_array<zelk::expr_simplify>(a); }
ArrayExpr* zelk_array_expr_simplify_as_spin(const ArrayExpr* a) {
  return simplified_array<zelk::expr_simplify_as_spin>(a);
}
ArrayExpr* zelk_array_expr_simplify_as_binary(const ArrayExpr* a) {
  return simplified_array<zelk::expr_simplify_as_binary>(a);
}

// The conversions return a new expression for the caller to own, with whatever attr the conversion
// gave it; no tag is carried over here.
ExprImpl* zelk_expr_binary_to_spin(const ExprImpl* e) { return new ExprImpl(zelk::binary_to_spin(*e)); }
ExprImpl* zelk_expr_spin_to_binary(const ExprImpl* e) { return new ExprImpl(zelk::spin_to_binary(*e)); }
void zelk_expr_pos_sum(const ExprImpl* e, zelk_int_out out) { zelk::store_c(out, zelk::binary_pos_sum(*e)); }
void zelk_expr_neg_sum(const ExprImpl* e, zelk_int_out out) { zelk::store_c(out, zelk::binary_neg_sum(*e)); }

ExprImpl* zelk_expr_reduce(const ExprImpl* e) { return new ExprImpl(zelk::expr_reduce(*e)); }
const char* zelk_expr_reduce_check(const ExprImpl* e) { return zelk::expr_reduce_problem(*e); }

ArrayExpr* zelk_array_expr_reduce(const ArrayExpr* a) {
  // One element after the other, so auxiliary numbers rise with the index.
  return zelk::array_fill(zelk::array_shell_like<ExprImpl>(*a), false,
                          [&](uint64_t i) { return zelk::expr_reduce(a->data[i]); });
}
