// C functions over terms.
#include <string>

#include "boundary.hpp"
#include "fatal.hpp"
#include "term.hpp"
#include "text.hpp"
#include "zelk/core_api.h"

using zelk::coeff_t;
using zelk::TermImpl;
using zelk::VarArray;

// Creates, edits and reads heap-allocated terms, each a coefficient with a list of literals. The
// create, clone and mul_term functions return a new object that the caller hands to
// zelk_term_destroy, while the multiply, negate and divide functions change the term they are
// given. Numbers are converted at the boundary on their way in and out.
TermImpl* zelk_term_create(zelk_int_in c) { return new TermImpl(zelk::term_coeff_from_c(c)); }

TermImpl* zelk_term_create_var(zelk_int_in c, uint32_t x) {
  auto* t = new TermImpl(zelk::term_coeff_from_c(c));
  t->vars.add(x);
  return t;
}

TermImpl* zelk_term_create_var_var(zelk_int_in c, uint32_t x, uint32_t y) {
  auto* t = new TermImpl(zelk::term_coeff_from_c(c));
  // The term was just made without literals, so x can go straight into the first slot before add
  // handles y.
  t->vars.slot[0] = x;
  t->vars.add(y);
  return t;
}

TermImpl* zelk_term_create_vararray(zelk_int_in c, zelk::VarBase2 base, const uint32_t* tail) {
  return new TermImpl(zelk::term_coeff_from_c(c), VarArray::from_raw_copy(base, tail));
}

TermImpl* zelk_term_clone(const TermImpl* t) { return new TermImpl(*t); }

void zelk_term_destroy(TermImpl* t) { delete t; }

void zelk_term_mul_var(TermImpl* t, uint32_t x) { t->vars.add(x); }

void zelk_term_mul_coeff(TermImpl* t, zelk_int_in k) { t->coeff *= zelk::term_coeff_from_c(k); }

void zelk_term_negate(TermImpl* t) { t->coeff = -t->coeff; }

void zelk_term_div_coeff(TermImpl* t, zelk_int_in k) {
  const zelk::energy_t divisor = zelk::energy_from_c(k);
  if (divisor == 0) zelk::fatal("Division by zero");
  // The division runs at the energy width, so a wide divisor is not cut down to a coefficient
  // first. coeff is written only after the division proved exact: with integers, 6 by 3 stores 2,
  // while 7 by 3 ends in fatal.
  zelk::energy_t quotient(t->coeff);
  if (!zelk::divide_exact(quotient, divisor)) zelk::fatal("Indivisible division in Term");
  t->coeff = coeff_t(std::move(quotient));
}

TermImpl* zelk_term_mul_term(const TermImpl* a, const TermImpl* b) { return new TermImpl(*a, *b); }

// Reuses a for the product and returns that same pointer, so there is still one object to destroy.
TermImpl* zelk_term_mul_term_move(TermImpl* a, const TermImpl* b) {
  a->coeff *= b->coeff;
  a->vars.append(b->vars);
  return a;
}

uint32_t zelk_term_degree(const TermImpl* t) { return t->degree(); }

uint32_t zelk_term_var_at(const TermImpl* t, uint32_t i) { return t->vars[i]; }

void zelk_term_coeff(const TermImpl* t, zelk_int_out out) { zelk::store_c(out, t->coeff); }

// The text sits in a per-thread buffer; the next call on the same thread overwrites it.
const char* zelk_term_str(const TermImpl* t) {
  thread_local std::string text;
  text = zelk::term_to_str(*t);
  return text.c_str();
}
