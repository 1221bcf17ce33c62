// Var and Term: products that stay one term are formed here without the
// core; sums and powers become core expressions.
#include "arrays.hpp"

namespace zelkpy {
namespace {

using zelk::Expr;
using zelk::Term;
using zelk::Var;

// The literal word goes in unchanged, so a negated v keeps bit 31 and stays one literal instead of
// being expanded to 1 - x. The number c is converted to the coefficient type before anything is
// appended.
Term var_term(Var v, const cpp_int& c) {
  Term t(zelk::to_coeff(c));
  t.vars.append(v.word);
  return t;
}

// Joins the literals with "*" in stored order and puts the coefficient in front: 3 with x and y
// gives "3*x*y", and -1 gives "-x*y". A term without literals must return first, because the
// shortcut for coefficient 1 would print the constant 1 as an empty text. A zero coefficient does
// not hide the literals: 0 with x prints "0*x".
std::string term_str(const Term& t) {
  const auto lits = t.vars_flat();
  if (lits.empty()) return zelk::scalar_text(t.coeff);
  std::string names;
  for (size_t i = 0; i < lits.size(); ++i) {
    if (i) names += "*";
    names += text(zelk::zelk_var_str(lits[i]));
  }
  if (t.coeff == 1) return names;
  if (t.coeff == -1) return "-" + names;
  return zelk::scalar_text(t.coeff) + "*" + names;
}

// Square and multiply from the lowest bit; `b` has at most one term, so every
// step keeps at most one.
Expr power(Expr b, int64_t k, const char* who) {
  // Refused before the cast to unsigned further down, where a negative k would turn into a huge
  // exponent.
  if (k < 0) throw std::runtime_error(std::string(who) + " ** k: negative k not supported");
  // Holds for every base, so the zero term to the power 0 is 1 as well.
  if (k == 0) return Expr(cpp_int(1));
  if (k == 1) return b;
  if (k == 2) return Expr::adopt(zelk::zelk_expr_sqr(b.get()));
  // Empty until the first set bit, so the first factor is copied instead of being multiplied into
  // a constant 1. For k = 5 (binary 101): r = b, b becomes b^2 and then b^4, and r becomes b * b^4
  // = b^5.
  std::optional<Expr> r;
  uint64_t bits = static_cast<uint64_t>(k);
  for (;;) {
    if (bits & 1) r = r ? Expr::adopt(zelk::zelk_expr_mul_expr(r->get(), b.get())) : b;
    bits >>= 1;
    // Leaves before the next squaring, whose result no remaining bit would use; k = 5 squares
    // twice, not three times.
    if (!bits) break;
    b = Expr::adopt(zelk::zelk_expr_sqr(b.get()));
  }
  // The loop ends just after the highest set bit, and k is at least 3 here, so r holds a value by
  // now.
  return std::move(*r);
}

Expr term_expr(const Term& t) { return Expr(t); }

// Evaluates through a one-term Expr, so a term follows the same evaluation as a full expression.
// The Expr is a temporary and is gone once the value is returned.
zelk::result_t term_value(const Term& t, const zelk::Sol& s) { return eval_expr(s, Expr(t)); }

bool term_has(const Term& t, Var v) {
  // Bit 31 is masked off on both sides, so x is found in a term that holds ~x and the other way
  // round. A term without literals has nothing to match and gives false.
  for (uint32_t lit : t.vars_flat())
    if ((lit & ~zelk::kNegated) == (v.word & ~zelk::kNegated)) return true;
  return false;
}

// x * s and s * x of a Python sequence s: a list of the item-by-item
// products, x's literal first or last. The module's arrays are sequences
// too, but their own operators take a Var; a text is no sequence of factors.
nb::list sequence_times(Var x, nb::handle s, bool var_first) {
  // nb::next_overload makes nanobind go on to the remaining overloads of the operator. A str or
  // bytes passes as a Python sequence, so without this test it would be walked character by
  // character. The test comes before the iteration, so no item has been consumed when the call is
  // declined.
  if (is_module_array(s) || PyUnicode_Check(s.ptr()) || PyBytes_Check(s.ptr())) throw nb::next_overload();
  const char* who = var_first ? "Var * sequence: item " : "sequence * Var: item ";
  nb::list out;
  SignalPoll poll;
  size_t k = 0;
  for (nb::handle item : s) {
    poll();
    // The zero-based position of this item, kept for the error text because k has already moved
    // on.
    const size_t at = k++;
    if (nb::isinstance<Var>(item)) {
      const Var y = nb::cast<Var>(item);
      // The order matters to the caller, since a term keeps its literals as built and Term.var(i)
      // and str() show them so: x * [y] holds x, y while [y] * x holds y, x.
      out.append(var_first ? term_mul(var_term(x, 1), y) : term_mul(var_term(y, 1), x));
    } else if (nb::isinstance<Term>(item)) {
      const Term& u = nb::cast<const Term&>(item);
      out.append(var_first ? term_mul(var_term(x, 1), u) : term_mul(u, x));
    } else if (nb::isinstance<Expr>(item)) {
      const Expr& e = nb::cast<const Expr&>(item);
      // The core multiplies Expr by Expr, so x is wrapped first when it has to stand on the left.
      out.append(var_first ? Expr::adopt(zelk::zelk_expr_mul_expr(var_expr(x).get(), e.get())) : e * x);
    } else {
      // Anything else has to be a number, which becomes the coefficient of x. With a single
      // literal there is no order to keep, so var_first plays no part: x * [3] and [3] * x both
      // give [3*x].
      out.append(var_term(x, scalar_in_body(item, [&] { return who + std::to_string(at); }, "a Var, Term, Expr")));
    }
  }
  return out;
}

// Runs an in-place core operation on e and hands e back, which lets the operators below stay
// single expressions. The callers pass a newly built Expr, so no operand owned by Python is
// modified. f gets the raw handle for the length of the call only and must not keep it.
template <class F>
Expr then(Expr e, F&& f) {
  f(e.get());
  return e;
}


}  // namespace

// nanobind tries overloads in the order they are registered, so the sequence form of a product
// stands after the Var, Term and integer forms. A new overload should be placed with that in mind.
void register_scalars(nb::module_& m) {
  // The literal word is all the state a Var has. Equality and hash use the whole word, so x and ~x
  // are different dictionary keys, while has() ignores bit 31 and treats them as the same
  // variable.
  nb::class_<Var>(m, "Var",
                  "A binary variable x (0 or 1) or its negation ~x (1 - x): products with it stay a Term, sums "
                  "become an Expr.")
      .def(nb::init<uint32_t>(), nb::arg("index"), "The literal of registry index `index` (bit 31: negated).")
      .def_prop_ro("index", [](Var x) { return x.word; }, "The variable's registry index, bit 31 set for ~x.")
      .def("__mul__", [](Var x, Var y) { return term_mul(var_term(x, 1), y); }, nb::arg("other"),
           "The product term: x * y, x * t and x * n stay a Term.", kOperator)
      .def("__mul__", [](Var x, const Term& t) { return term_mul(t, x); }, nb::arg("other"), kOperator)
      .def("__mul__", [](Var x, const cpp_int& n) { return var_term(x, n); }, nb::arg("other"), kOperator)
      .def("__mul__", [](Var x, nb::sequence s) { return sequence_times(x, s, true); }, nb::arg("other"), kOperator)
      .def("__rmul__", [](Var x, const cpp_int& n) { return var_term(x, n); }, nb::arg("other"), kOperator)
      .def("__rmul__", [](Var x, nb::sequence s) { return sequence_times(x, s, false); }, nb::arg("other"), kOperator)
      .def("__neg__", [](Var x) { return var_term(x, -1); })
      .def("__pos__", [](Var x) { return x; })
      .def("__invert__", [](Var x) { return Var(x.word ^ zelk::kNegated); }, "The negated literal: ~x is 1 - x.")
      .def("__eq__", [](Var x, Var y) { return x.word == y.word; }, nb::arg("other"))
      .def("__hash__", [](Var x) { return static_cast<int64_t>(x.word); })
      .def("__add__", [](Var x, Var y) { return Expr::adopt(zelk::zelk_expr_create_add_var_var(x.word, y.word)); },
           nb::arg("other"), kOperator)
      .def("__add__", [](Var x, const Term& t) {
        // Starts from the term because a sum can be built from either side; the differences below
        // have to start from x, the minuend.
        return then(Expr(t), [&](zelk::ExprImpl* e) { zelk::zelk_expr_iadd_expr(e, var_expr(x).get()); });
      }, nb::arg("other"), kOperator)
      .def("__add__", [](Var x, const Expr& e) { return Expr::adopt(zelk::zelk_expr_clone_add_var(e.get(), x.word)); },
           nb::arg("other"), kOperator)
      .def("__add__", [](Var x, const cpp_int& n) {
        // The record is a named local, so it lives until the core call that reads it has returned.
        zelk::BigRecord r(n);
        return Expr::adopt(zelk::zelk_expr_create_add_var_int(x.word, r.in()));
      }, nb::arg("other"), kOperator)
      .def("__radd__", [](Var x, const cpp_int& n) {
        zelk::BigRecord r(n);
        return Expr::adopt(zelk::zelk_expr_create_add_var_int(x.word, r.in()));
      }, nb::arg("other"), kOperator)
      .def("__sub__", [](Var x, Var y) {
        return then(var_expr(x), [&](zelk::ExprImpl* e) { zelk::zelk_expr_isub_var(e, y.word); });
      }, nb::arg("other"), kOperator)
      .def("__sub__", [](Var x, const Term& t) { return then(var_expr(x), [&](zelk::ExprImpl* e) { sub_from(e, t); }); },
           nb::arg("other"), kOperator)
      .def("__sub__", [](Var x, const Expr& o) {
        return then(var_expr(x), [&](zelk::ExprImpl* e) { zelk::zelk_expr_isub_expr(e, o.get()); });
      }, nb::arg("other"), kOperator)
      // Subtracted by the core rather than added negated: the most negative
      // value of a fixed width has no negation in that width.
      .def("__sub__", [](Var x, const cpp_int& n) {
        return then(var_expr(x), [&](zelk::ExprImpl* e) { sub_from(e, n); });
      }, nb::arg("other"), kOperator)
      .def("__rsub__", [](Var x, const cpp_int& n) {
        // Python calls this for n - x, so n is the minuend although x is the first parameter: 5 -
        // x arrives as (x, 5).
        zelk::BigRecord r(n);
        return Expr::adopt(zelk::zelk_expr_create_sub_int_var(r.in(), x.word));
      }, nb::arg("other"), kOperator)
      .def("__pow__", [](Var x, int64_t k) { return power(var_expr(x), k, "Var"); }, nb::arg("k"),
           "x ** k: the one-term Expr of x written k times (the constant 1 for k = 0).", kOperator)
      .def("__call__", [](Var x, const zelk::Sol& s) { return literal_value(s, x); }, nb::arg("sol"),
           "The literal's value under sol: 0 or 1 (a variable outside sol's model counts as 0).")
      .def("has", [](Var x, Var y) { return (x.word & ~zelk::kNegated) == (y.word & ~zelk::kNegated); }, nb::arg("v"),
           "Whether v is this variable, negated or not.")
      .def("term_count", [](Var, uint32_t d) { return size_t(d == 1 ? 1 : 0); }, nb::arg("degree"),
           "1 (1 for degree 1, else 0): a variable is one term of degree 1.")
      .def("term_count", [](Var) { return size_t(1); })
      .def("__str__", [](Var x) { return text(zelk::zelk_var_str(x.word)); });

  // Products and negation work on copies, so a Term seen from Python is not changed by an
  // operator. The two term_count forms differ for constants: Term(5).term_count() is 0 because it
  // asks for at least one literal, while Term(5).term_count(0) is 1 because the degree matches.
  nb::class_<Term>(m, "Term",
                   "A coefficient times a product of literals, formed without the core; sums with it become an Expr.")
      .def(nb::init<>(), "The term 0 (coefficient 0, no literals); Term(n) has coefficient n.")
      .def("__init__", [](Term* t, const cpp_int& c) { new (t) Term(c); }, nb::arg("coeff"))
      .def_prop_ro("coeff", [](const Term& t) { return t.coeff; }, "The coefficient.")
      .def_prop_ro("degree", [](const Term& t) { return t.degree(); }, "The number of literals (repeats counted).")
      .def("__mul__", [](const Term& t, Var x) { return term_mul(t, x); }, nb::arg("other"),
           "The product term: literals appended, coefficients multiplied.", kOperator)
      .def("__mul__", [](const Term& t, const Term& u) { return term_mul(t, u); }, nb::arg("other"), kOperator)
      .def("__mul__", [](const Term& t, const cpp_int& n) {
        // Only the coefficient of the copy changes. Multiplying by 0 therefore leaves the literals
        // and the degree in place, and it is the coefficient test in term_count that makes such a
        // term count as 0.
        Term r = t;
        r.coeff *= n;
        return r;
      }, nb::arg("other"), kOperator)
      .def("__rmul__", [](const Term& t, const cpp_int& n) {
        Term r = t;
        r.coeff *= n;
        return r;
      }, nb::arg("other"), kOperator)
      .def("__rmul__", [](const Term& t, Var x) { return term_mul(t, x); }, nb::arg("other"), kOperator)
      .def("__neg__", [](const Term& t) {
        Term r = t;
        r.coeff = -r.coeff;
        return r;
      })
      .def("__pos__", [](const Term& t) { return t; })
      .def("__add__", [](const Term& t, Var x) {
        return then(Expr(t), [&](zelk::ExprImpl* e) { zelk::zelk_expr_iadd_expr(e, var_expr(x).get()); });
      }, kOperator)
      .def("__add__", [](const Term& t, const Term& u) {
        zelk::BigRecord c(t.coeff), d(u.coeff);
        // Named locals, because the core receives only pointers and lengths and the arrays have to
        // outlive the call. For 2*x*y + 3*z the lengths are 2 and 1; a constant term passes length
        // 0.
        const auto a = t.vars_flat(), b = u.vars_flat();
        return Expr::adopt(zelk::zelk_expr_create_add_raw_terms(c.in(), a.data(), uint32_t(a.size()), d.in(), b.data(),
                                                                uint32_t(b.size())));
      }, kOperator)
      .def("__add__", [](const Term& t, const Expr& e) {
        // e belongs to a Python object and is const here, so the term is added to a copy.
        Expr r = e;
        r += t;
        return r;
      }, kOperator)
      .def("__add__", [](const Term& t, const cpp_int& n) { return t + n; }, kOperator)
      .def("__radd__", [](const Term& t, const cpp_int& n) { return t + n; }, kOperator)
      .def("__sub__", [](const Term& t, Var x) {
        return then(Expr(t), [&](zelk::ExprImpl* e) { zelk::zelk_expr_isub_var(e, x.word); });
      }, kOperator)
      .def("__sub__", [](const Term& t, const Term& u) {
        Expr r(t);
        r -= u;
        return r;
      }, kOperator)
      .def("__sub__", [](const Term& t, const Expr& o) {
        return then(Expr(t), [&](zelk::ExprImpl* e) { zelk::zelk_expr_isub_expr(e, o.get()); });
      }, kOperator)
      .def("__sub__", [](const Term& t, const cpp_int& n) {
        return then(Expr(t), [&](zelk::ExprImpl* e) { sub_from(e, n); });
      }, kOperator)
      .def("__rsub__", [](const Term& t, const cpp_int& n) {
        // Starts from the constant, since n is the minuend: 5 - 2*x begins as 5 and has 2*x taken
        // away.
        Expr r(n);
        r -= t;
        return r;
      }, kOperator)
      .def("__pow__", [](const Term& t, int64_t k) { return power(term_expr(t), k, "Term"); }, nb::arg("k"),
           "t ** k: one term, coefficient c^k, the literals written k times (the constant 1 for k = 0).", kOperator)
      .def("__call__", [](const Term& t, const zelk::Sol& s) { return term_value(t, s); }, nb::arg("sol"),
           "The term's value under sol: its coefficient when every literal is 1, else 0.")
      .def("var",
           [](const Term& t, uint32_t i) {
             // Valid positions run from 0 to degree - 1, so a constant term has none and raises
             // IndexError for every i. Negative positions do not count from the end as in a Python
             // list: they do not convert to the unsigned parameter.
             if (i >= t.degree()) throw nb::index_error("Term.var: position out of range");
             return Var(t.vars_flat()[i]);
           }, nb::arg("i"), "The literal at position i, in the order the term was built.")
      .def("has", &term_has, nb::arg("v"), "Whether some literal of the term is v's variable (negated or not).")
      .def("term_count", [](const Term& t) { return size_t(t.coeff != 0 && t.degree() >= 1); },
           "1 for a non-zero term with literals, else 0; with a degree, 1 when the degree is that.")
      .def("term_count", [](const Term& t, uint32_t d) { return size_t(t.coeff != 0 && t.degree() == d); },
           nb::arg("degree"))
      .def("__str__", &term_str);
}

}  // namespace zelkpy
