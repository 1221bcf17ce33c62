// C functions that create, change, copy, read and destroy expressions.
#include <memory>
#include <string>

#include "boundary.hpp"
#include "expr.hpp"
#include "memory_trim.hpp"
#include "text.hpp"
#include "zelk/core_api.h"

using zelk::coeff_t;
using zelk::ExprImpl;
using zelk::TermImpl;
using zelk::VarArray;

namespace {

// Builds expressions from integers, variables and terms, changes them in place or through copies,
// and reads them back for C callers. Creation functions mostly hold the new object in a unique_ptr
// until the last step succeeds, then release it to the caller. Changing functions set attr to -1
// first, because a changed value no longer stands for the tagged element it may have come from.
// Literals given as raw arrays pass through raw_term, and term handles given up by the caller pass
// through consume, so both end up as ordinary terms added to the expression.
TermImpl raw_term(zelk_int_in c, const uint32_t* literals, uint32_t n) {
  TermImpl t(zelk::term_coeff_from_c(c));
  for (uint32_t i = 0; i < n; ++i) t.vars.add(literals[i]);
  return t;
}

// Takes a consumed term handle's content and destroys the handle.
TermImpl consume(TermImpl* t) {
  // The content has to be moved out before the delete. The caller's handle is dead once this
  // returns.
  TermImpl content(std::move(*t));
  delete t;
  return content;
}

// Base of the clone_add and clone_sub functions: they change this copy, so e keeps both its value
// and its tag.
ExprImpl* clone_plain(const ExprImpl* e) {
  auto* copy = new ExprImpl(*e);
  copy->attr = -1;
  return copy;
}

}  // namespace

ExprImpl* zelk_expr_create(void) { return new ExprImpl(); }

ExprImpl* zelk_expr_create_int(zelk_int_in k) {
  // Owned until returned, so a failing step (a capacity error) frees it.
  auto e = std::make_unique<ExprImpl>();
  e->constant = zelk::energy_from_c(k);
  return e.release();
}

ExprImpl* zelk_expr_create_var(uint32_t x) { return new ExprImpl(x); }

ExprImpl* zelk_expr_create_term(TermImpl* t, int32_t move) {
  auto e = std::make_unique<ExprImpl>();
  // A nonzero move gives t up and destroys it. With 0 the term is only read and stays the
  // caller's.
  if (move) {
    e->iadd_term_move(consume(t));
  } else {
    e->iadd_term(*t);
  }
  return e.release();
}

ExprImpl* zelk_expr_create_raw_term(zelk_int_in c, const uint32_t* literals, uint32_t n, zelk_int_in k) {
  auto e = std::make_unique<ExprImpl>();
  e->constant = zelk::energy_from_c(k);
  e->iadd_term_move(raw_term(c, literals, n));
  return e.release();
}

ExprImpl* zelk_expr_create_move_term(zelk_int_in c, zelk::VarBase2 base, uint32_t* tail, zelk_int_in k) {
  auto e = std::make_unique<ExprImpl>();
  e->constant = zelk::energy_from_c(k);
  e->iadd_term_move(TermImpl(zelk::term_coeff_from_c(c), VarArray::from_raw_take(base, tail)));
  return e.release();
}

ExprImpl* zelk_expr_create_add_raw_terms(zelk_int_in c, const uint32_t* literals, uint32_t n, zelk_int_in d,
                                         const uint32_t* literals2, uint32_t m) {
  auto e = std::make_unique<ExprImpl>();
  e->iadd_term_move(raw_term(c, literals, n));
  e->iadd_term_move(raw_term(d, literals2, m));
  return e.release();
}

ExprImpl* zelk_expr_create_add_term_term(const TermImpl* a, const TermImpl* b) {
  auto e = std::make_unique<ExprImpl>();
  e->iadd_term(*a);
  e->iadd_term(*b);
  return e.release();
}

ExprImpl* zelk_expr_create_add_term_term_mm(TermImpl* a, TermImpl* b) {
  auto e = std::make_unique<ExprImpl>();
  // The two handles must be distinct, since a is deleted before b is read.
  e->iadd_term_move(consume(a));
  e->iadd_term_move(consume(b));
  return e.release();
}

ExprImpl* zelk_expr_create_add_term_term_ml(TermImpl* a, const TermImpl* b) {
  auto e = std::make_unique<ExprImpl>();
  // Here b is read after a has been deleted, so it must not be the same handle. It stays the
  // caller's.
  e->iadd_term_move(consume(a));
  e->iadd_term(*b);
  return e.release();
}

ExprImpl* zelk_expr_create_sub_term_term(const TermImpl* a, const TermImpl* b) {
  auto e = std::make_unique<ExprImpl>();
  e->iadd_term(*a);
  e->isub_term(*b);
  return e.release();
}

ExprImpl* zelk_expr_create_add_var_var(uint32_t x, uint32_t y) {
  auto e = std::make_unique<ExprImpl>();
  e->iadd_var(x);
  e->iadd_var(y);
  return e.release();
}

ExprImpl* zelk_expr_create_add_term_var(const TermImpl* t, uint32_t x) {
  auto e = std::make_unique<ExprImpl>();
  e->iadd_term(*t);
  e->iadd_var(x);
  return e.release();
}

ExprImpl* zelk_expr_create_add_var_int(uint32_t x, zelk_int_in k) {
  auto e = std::make_unique<ExprImpl>();
  e->iadd_var(x);
  // Added, not assigned, so that any constant left by iadd_var is kept.
  e->constant += zelk::energy_from_c(k);
  return e.release();
}

ExprImpl* zelk_expr_create_sub_int_var(zelk_int_in k, uint32_t x) {
  auto e = std::make_unique<ExprImpl>();
  // Assigning is enough here: the expression is new, and the subtraction comes after it.
  e->constant = zelk::energy_from_c(k);
  e->isub_var(x);
  return e.release();
}

ExprImpl* zelk_expr_create_add_term_int(const TermImpl* t, zelk_int_in k) {
  auto e = std::make_unique<ExprImpl>();
  e->iadd_term(*t);
  e->constant += zelk::energy_from_c(k);
  return e.release();
}

ExprImpl* zelk_expr_create_sub_int_term(zelk_int_in k, const TermImpl* t) {
  auto e = std::make_unique<ExprImpl>();
  e->constant = zelk::energy_from_c(k);
  e->isub_term(*t);
  return e.release();
}

void zelk_expr_iadd_int(ExprImpl* e, zelk_int_in k) {
  e->attr = -1;
  e->constant += zelk::energy_from_c(k);
}

void zelk_expr_isub_int(ExprImpl* e, zelk_int_in k) {
  e->attr = -1;
  e->constant -= zelk::energy_from_c(k);
}

void zelk_expr_iadd_var(ExprImpl* e, uint32_t x) {
  e->attr = -1;
  e->iadd_var(x);
}

void zelk_expr_isub_var(ExprImpl* e, uint32_t x) {
  e->attr = -1;
  e->isub_var(x);
}

void zelk_expr_iadd_term(ExprImpl* e, const TermImpl* t) {
  e->attr = -1;
  e->iadd_term(*t);
}

void zelk_expr_isub_term(ExprImpl* e, const TermImpl* t) {
  e->attr = -1;
  e->isub_term(*t);
}

void zelk_expr_iadd_term_move(ExprImpl* e, TermImpl* t) {
  // The handle is destroyed before the term is added, so the caller has lost it even if the
  // addition fails.
  e->attr = -1;
  e->iadd_term_move(consume(t));
}

void zelk_expr_iadd_raw_term(ExprImpl* e, zelk_int_in c, const uint32_t* literals, uint32_t n) {
  e->attr = -1;
  e->iadd_term_move(raw_term(c, literals, n));
}

void zelk_expr_isub_raw_term(ExprImpl* e, zelk_int_in c, const uint32_t* literals, uint32_t n) {
  e->attr = -1;
  TermImpl t = raw_term(c, literals, n);
  // Subtracts by adding the opposite: a coefficient of 5 goes in as -5 with the same literals.
  t.coeff = -t.coeff;
  e->iadd_term_move(std::move(t));
}

void zelk_expr_iadd_move_term(ExprImpl* e, zelk_int_in c, zelk::VarBase2 base, uint32_t* tail) {
  e->attr = -1;
  e->iadd_term_move(TermImpl(zelk::term_coeff_from_c(c), VarArray::from_raw_take(base, tail)));
}

void zelk_expr_isub_move_term(ExprImpl* e, zelk_int_in c, zelk::VarBase2 base, uint32_t* tail) {
  e->attr = -1;
  e->iadd_term_move(TermImpl(-zelk::term_coeff_from_c(c), VarArray::from_raw_take(base, tail)));
}

void zelk_expr_iadd_expr(ExprImpl* e, const ExprImpl* b) {
  e->attr = -1;
  e->iadd_expr(*b);
}

void zelk_expr_isub_expr(ExprImpl* e, const ExprImpl* b) {
  e->attr = -1;
  e->isub_expr(*b);
}

// Keeps attr, unlike clone_plain, so the copy of a tagged element is still tagged.
ExprImpl* zelk_expr_clone(const ExprImpl* e) { return new ExprImpl(*e); }

ExprImpl* zelk_expr_clone_add_int(const ExprImpl* e, zelk_int_in k) {
  ExprImpl* copy = clone_plain(e);
  copy->constant += zelk::energy_from_c(k);
  return copy;
}

ExprImpl* zelk_expr_clone_sub_int(const ExprImpl* e, zelk_int_in k) {
  ExprImpl* copy = clone_plain(e);
  copy->constant -= zelk::energy_from_c(k);
  return copy;
}

ExprImpl* zelk_expr_clone_add_var(const ExprImpl* e, uint32_t x) {
  ExprImpl* copy = clone_plain(e);
  copy->iadd_var(x);
  return copy;
}

ExprImpl* zelk_expr_clone_sub_var(const ExprImpl* e, uint32_t x) {
  ExprImpl* copy = clone_plain(e);
  copy->isub_var(x);
  return copy;
}

ExprImpl* zelk_expr_clone_add_term(const ExprImpl* e, const TermImpl* t) {
  ExprImpl* copy = clone_plain(e);
  copy->iadd_term(*t);
  return copy;
}

ExprImpl* zelk_expr_clone_sub_term(const ExprImpl* e, const TermImpl* t) {
  ExprImpl* copy = clone_plain(e);
  copy->isub_term(*t);
  return copy;
}

ExprImpl* zelk_expr_clone_add_expr(const ExprImpl* e, const ExprImpl* b) {
  ExprImpl* copy = clone_plain(e);
  copy->iadd_expr(*b);
  return copy;
}

ExprImpl* zelk_expr_clone_sub_expr(const ExprImpl* e, const ExprImpl* b) {
  ExprImpl* copy = clone_plain(e);
  copy->isub_expr(*b);
  return copy;
}

void zelk_expr_destroy(ExprImpl* e) {
  // Read before the delete, while e still exists. A null e counts as 0 terms, and deleting null
  // does nothing.
  const uint64_t terms = e != nullptr ? e->term_count() : 0;
  delete e;
  // Has to follow the delete, since only then has the memory been released. The term count tells
  // it how large the expression was.
  zelk::trim_after_release(terms);
}

int32_t zelk_expr_attr(const ExprImpl* e) { return e->attr; }

void zelk_expr_constant(const ExprImpl* e, zelk_int_out out) { zelk::store_c(out, e->constant); }

uint64_t zelk_expr_term_count(const ExprImpl* e) { return e->term_count(); }

// The pointer refers to a term inside e, so it is of use only while e exists and its terms are
// unchanged.
const TermImpl* zelk_expr_term_at(const ExprImpl* e, uint64_t i) { return &e->term_at(i); }

// Splits a term into its coefficient, its two inline slots and a view of the rest. The slots are
// copied out, but tail still belongs to the term and must not be freed.
void zelk_expr_term_at_data(const ExprImpl* e, uint64_t i, zelk_int_out coeff, zelk::VarBase2* base,
                            const uint32_t** tail) {
  const TermImpl& t = e->term_at(i);
  zelk::store_c(coeff, t.coeff);
  *base = zelk::VarBase2{t.vars.slot[0], t.vars.slot[1]};
  *tail = t.vars.tail_view();
}

int32_t zelk_expr_has(const ExprImpl* e, uint32_t x) {
  // Both sides of the comparison go through var_of, so a term matches on the variable, whichever
  // literal of it is stored or asked for.
  const uint32_t v = zelk::var_of(x);
  bool found = false;
  e->for_each_term([&](const TermImpl& t) {
    // The walk over the terms is not cut short; after a match the remaining calls return at once.
    if (found) return;
    const uint32_t d = t.degree();
    for (uint32_t i = 0; i < d; ++i) {
      if (zelk::var_of(t.vars[i]) == v) {
        found = true;
        return;
      }
    }
  });
  return found ? 1 : 0;
}

uint64_t zelk_expr_term_count_degree(const ExprImpl* e, uint32_t d) {
  uint64_t n = 0;
  // The comparison adds 1 or 0. The constant is held outside the terms, so it is not counted for
  // degree 0.
  e->for_each_term([&](const TermImpl& t) { n += t.degree() == d; });
  return n;
}

uint32_t zelk_expr_max_degree(const ExprImpl* e) {
  // Stays 0 when there are no terms, as in a constant expression.
  uint32_t best = 0;
  e->for_each_term([&](const TermImpl& t) { best = std::max(best, t.degree()); });
  return best;
}

void zelk_onehot_to_int(const int32_t* values, const uint64_t* extents, uint64_t n_extents, int32_t* out) {
  // Without this, n_extents - 1 would wrap around and index far outside extents.
  if (n_extents == 0) return;
  // The last extent is the length of one one-hot row; the others multiply to the number of rows.
  // Extents 2 and 3 give m = 3 and rows = 2, and a single extent leaves rows at 1.
  const uint64_t m = extents[n_extents - 1];
  uint64_t rows = 1;
  for (uint64_t i = 0; i + 1 < n_extents; ++i) rows *= extents[i];
  for (uint64_t r = 0; r < rows; ++r) {
    const int32_t* row = values + r * m;
    // 64 bits wide, so that adding many int32_t values does not overflow.
    int64_t sum = 0;
    int32_t last_one = -1;
    for (uint64_t j = 0; j < m; ++j) {
      sum += row[j];
      if (row[j] == 1) last_one = static_cast<int32_t>(j);
    }
    // In a row of zeros and ones, a sum of 1 means exactly one 1. The row 0 1 0 gives 1, while 0 0
    // 0 (sum 0) and 1 1 0 (sum 2) give -1.
    out[r] = sum == 1 ? last_one : -1;
  }
}

const char* zelk_expr_str(const ExprImpl* e) {
  thread_local std::string text;
  // Overwrites the thread's previous text, so a caller that needs it longer has to copy it before
  // the next call.
  text = zelk::expr_to_str(*e);
  return text.c_str();
}
