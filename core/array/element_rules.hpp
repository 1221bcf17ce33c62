// What one element of an element-wise array operation is, for every pair of
// element kinds (literal, integer, term, expression). The rules only append
// and multiply out: nothing is merged, sorted or simplified, and every
// expression they build or change is plain (attr -1).
#pragma once
#include <type_traits>
#include <utility>

#include "array_frame.hpp"
#include "expr.hpp"
#include "term.hpp"

namespace zelk {

// x joins expression e: a literal or a term is appended by the head-slot
// rule, an integer goes to the constant, an expression is added whole.
template <class T>
void add_into(ExprImpl& e, const T& x) {
  if constexpr (is_expr_v<T>) {
    e.iadd_expr(x);
  } else if constexpr (is_term_v<T>) {
    e.iadd_term(x);
  } else if constexpr (is_var_v<T>) {
    e.iadd_var(x);
  } else {
    e.constant += x;
  }
}

// The same with x negated.
template <class T>
void sub_from(ExprImpl& e, const T& x) {
  if constexpr (is_expr_v<T>) {
    e.isub_expr(x);
  } else if constexpr (is_term_v<T>) {
    e.isub_term(x);
  } else if constexpr (is_var_v<T>) {
    e.isub_var(x);
  } else {
    e.constant -= x;
  }
}

// A plain deep copy of e.
inline ExprImpl plain_copy(const ExprImpl& e) {
  ExprImpl copy(e);
  copy.attr = -1;
  return copy;
}

// e becomes e * x: scaled in place by an integer, replaced by the product
// with a literal, a term or an expression.
template <class T>
void mul_into(ExprImpl& e, const T& x) {
  if constexpr (is_int_v<T>) {
    e.imul_int(x);
  } else if constexpr (is_var_v<T>) {
    e = e.mul_var(x);
  } else if constexpr (is_term_v<T>) {
    e = e.mul_term(x);
  } else {
    e = e.mul(x);
  }
}

// An integer that becomes a coefficient: an energy-width scalar keeps its
// low coefficient-width bits; a coefficient is used as it is.
template <class I>
decltype(auto) as_coeff(const I& x) {
  if constexpr (std::is_same_v<I, coeff_t>) {
    return (x);
  } else {
    return coeff_t(x);
  }
}

// The product of two non-expression elements as a term (not both integers).
template <class A, class B>
TermImpl term_product(const A& a, const B& b) {
  if constexpr (is_var_v<A> && is_var_v<B>) {
    TermImpl t(coeff_t(1), VarArray(a));
    t.vars.add(b);
    return t;
  } else if constexpr (is_var_v<A> && is_int_v<B>) {
    return TermImpl(as_coeff(b), VarArray(a));
  } else if constexpr (is_int_v<A> && is_var_v<B>) {
    return TermImpl(as_coeff(a), VarArray(b));
  } else if constexpr (is_term_v<A> && is_var_v<B>) {
    TermImpl t(a);
    t.vars.add(b);
    return t;
  } else if constexpr (is_var_v<A> && is_term_v<B>) {
    // The term's literals come first, the variable last.
    TermImpl t(b);
    t.vars.add(a);
    return t;
  } else if constexpr (is_term_v<A> && is_int_v<B>) {
    return TermImpl(a, as_coeff(b));
  } else if constexpr (is_int_v<A> && is_term_v<B>) {
    return TermImpl(b, as_coeff(a));
  } else {
    static_assert(is_term_v<A> && is_term_v<B>);
    return TermImpl(a, b);
  }
}

struct OpAdd {
  // Integer + integer is an integer. A sum with an expression starts from a
  // copy of the expression (the first operand's when both are) and the other
  // operand joins it; any other sum starts from nothing, first operand first.
  template <class A, class B>
  static auto apply(const A& a, const B& b) {
    if constexpr (is_int_v<A> && is_int_v<B>) {
      return coeff_t(a + b);
    } else if constexpr (is_expr_v<A>) {
      ExprImpl e = plain_copy(a);
      add_into(e, b);
      return e;
    } else if constexpr (is_expr_v<B>) {
      ExprImpl e = plain_copy(b);
      add_into(e, a);
      return e;
    } else {
      ExprImpl e;
      add_into(e, a);
      add_into(e, b);
      return e;
    }
  }
  template <class B>
  static void apply_eq(ExprImpl& e, const B& b) {
    add_into(e, b);
    e.attr = -1;
  }
  static void apply_eq(coeff_t& c, const energy_t& b) { c = coeff_t(c + b); }
};

struct OpSub {
  // A difference starts from a copy of the first operand when it is an
  // expression, else from nothing with the first operand joined; the second
  // joins negated.
  template <class A, class B>
  static auto apply(const A& a, const B& b) {
    if constexpr (is_int_v<A> && is_int_v<B>) {
      return coeff_t(a - b);
    } else if constexpr (is_expr_v<A>) {
      ExprImpl e = plain_copy(a);
      sub_from(e, b);
      return e;
    } else {
      ExprImpl e;
      add_into(e, a);
      sub_from(e, b);
      return e;
    }
  }
  template <class B>
  static void apply_eq(ExprImpl& e, const B& b) {
    sub_from(e, b);
    e.attr = -1;
  }
  static void apply_eq(coeff_t& c, const energy_t& b) { c = coeff_t(c - b); }
};

struct OpMul {
  // Integers multiply to an integer, an expression operand gives an
  // expression (multiplied out, the expression's literals first in every
  // product term), every other pair a term.
  template <class A, class B>
  static auto apply(const A& a, const B& b) {
    if constexpr (is_int_v<A> && is_int_v<B>) {
      return coeff_t(a * b);
    } else if constexpr (is_expr_v<A>) {
      if constexpr (is_int_v<B>) {
        ExprImpl e = plain_copy(a);
        e.imul_int(b);
        return e;
      } else if constexpr (is_var_v<B>) {
        return a.mul_var(b);
      } else if constexpr (is_term_v<B>) {
        return a.mul_term(b);
      } else {
        return a.mul(b);
      }
    } else if constexpr (is_expr_v<B>) {
      if constexpr (is_int_v<A>) {
        ExprImpl e = plain_copy(b);
        e.imul_int(a);
        return e;
      } else if constexpr (is_var_v<A>) {
        return b.mul_var(a);
      } else {
        return b.mul_term(a);
      }
    } else {
      return term_product(a, b);
    }
  }
  template <class B>
  static void apply_eq(ExprImpl& e, const B& b) {
    mul_into(e, b);
    e.attr = -1;
  }
  static void apply_eq(coeff_t& c, const energy_t& b) { c = coeff_t(c * b); }
};

// Element type of Op applied to elements of kinds A and B.
template <class Op, class A, class B>
using result_elem_t = decltype(Op::apply(std::declval<const A&>(), std::declval<const B&>()));

// A new array whose element i is Op(a[i], b(i)).
template <class Op, class A, class Operand>
ArrayImpl<result_elem_t<Op, A, typename Operand::Elem>>* array_binary(const ArrayImpl<A>& a, const Operand& b) {
  using R = result_elem_t<Op, A, typename Operand::Elem>;
  const A* data = a.data;
  return build_like<R>(a, [data, &b](uint64_t i) { return Op::apply(data[i], b(i)); });
}

// a[i] op= b(i) for every element of a.
template <class Op, class A, class Operand>
void array_binary_eq(ArrayImpl<A>& a, const Operand& b) {
  update_each(a, [&b](A& x, uint64_t i) { Op::apply_eq(x, b(i)); });
}

}  // namespace zelk
