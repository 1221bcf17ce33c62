// How one element of each array kind becomes an expression, and how it is
// added into an expression, for the operations that treat every kind alike
// (sums along an axis, constraints, whole-array sums).
#pragma once
#include "expr.hpp"

namespace zelk {

template <class T>
struct ElementKind;

// A literal x: the expression 0 + 1*x; adding it appends the term 1*x.
template <>
struct ElementKind<vindex_t> {
  static ExprImpl as_expr(vindex_t x) { return ExprImpl(x); }
  static void add_into(ExprImpl& acc, vindex_t x) { acc.iadd_var(x); }
};

// An integer: a constant; adding it adds to the constant.
template <>
struct ElementKind<coeff_t> {
  static ExprImpl as_expr(const coeff_t& c) {
    ExprImpl e;
    e.constant = energy_t(c);
    return e;
  }
  static void add_into(ExprImpl& acc, const coeff_t& c) { acc.constant += energy_t(c); }
};

// A term: the expression holding that one term; adding appends a copy.
template <>
struct ElementKind<TermImpl> {
  static ExprImpl as_expr(const TermImpl& t) { return ExprImpl(t); }
  static void add_into(ExprImpl& acc, const TermImpl& t) { acc.iadd_term(t); }
};

// An expression: a deep copy (attr kept); adding adds constant and terms.
template <>
struct ElementKind<ExprImpl> {
  static ExprImpl as_expr(const ExprImpl& e) { return ExprImpl(e); }
  static void add_into(ExprImpl& acc, const ExprImpl& e) { acc.iadd_expr(e); }
};

}  // namespace zelk
