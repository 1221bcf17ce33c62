// Expr: construction, arithmetic, in-place transformations, queries,
// comparisons and chained bounds.
#include <unordered_set>

#include "bindings.hpp"

namespace zelkpy {
namespace {

using zelk::Expr;
using zelk::ExprImpl;
using zelk::Term;
using zelk::Var;

// The four mul_into overloads give *= one name for every operand kind, so the operator macro below
// can leave the choice to overload resolution. An int is wrapped in a BigRecord first; the record
// is a named local so that what in() hands the core stays valid until the call returns.
void mul_into(ExprImpl* e, const cpp_int& n) {
  zelk::BigRecord r(n);
  zelk::zelk_expr_imul_int(e, r.in());
}
void mul_into(ExprImpl* e, Var v) { zelk::zelk_expr_imul_var(e, v.word); }
void mul_into(ExprImpl* e, const Term& t) {
  zelk::BigRecord c(t.coeff);
  zelk::zelk_expr_imul_term_direct(e, c.in(), t.vars.base, t.vars.tail);
}
void mul_into(ExprImpl* e, const Expr& o) { zelk::zelk_expr_imul_expr(e, o.get()); }

// e * t and t * e: e's literals first in every product term.
Expr times_term(const Expr& e, const Term& t) { return Expr::adopt(zelk::zelk_expr_mul_expr(e.get(), Expr(t).get())); }

#if !ZELK_FLOAT_COEFFS && ZELK_COEFF_BITS != 0
// Whether the constant and every coefficient (at the energy width) are 0 or
// the most negative energy value.
bool only_zero_or_min(const ExprImpl* e) {
  // Values are narrowed to the energy width before the test, because checked_div takes its
  // remainders at that width.
  const auto ok = [](zelk::energy_value_t v) {
    return v == zelk::energy_value_t(0) || v == zelk::energy_value_t::min();
  };
  if (!ok(zelk::energy_value_t(ZELK_READ_INT(zelk_expr_constant, e)))) return false;
  const uint64_t n = zelk::zelk_expr_term_count(e);
  for (uint64_t i = 0; i < n; ++i) {
    zelk::BigRecord c;
    zelk::VarBase2 base{};
    const uint32_t* tail = nullptr;
    zelk::zelk_expr_term_at_data(e, i, c.out(), &base, &tail);
    if (!ok(zelk::energy_value_t(c.value()))) return false;
  }
  return true;
}
#endif

// The core ends the process on these divisions; they are refused here first.
void checked_div(ExprImpl* e, const cpp_int& n) {
  // The Python error is set by hand and python_error carries it through the C++ frames. The test
  // comes first because the remainder by n below would itself divide by zero.
  if (n == 0) {
    PyErr_SetString(PyExc_ZeroDivisionError, "Division by zero");
    throw nb::python_error();
  }
#if ZELK_COEFF_BITS == 0 && !ZELK_FLOAT_COEFFS
  // n divides the constant and every coefficient exactly when it divides their gcd, so one
  // remainder replaces a walk over the terms. For 6x + 4 the gcd is 2: n = 2 passes, n = 3 fails
  // with 4 % 3 = 1 and blames the constant, and n = 4 fails with 4 % 4 = 0, which leaves a term as
  // the cause.
  const cpp_int g = ZELK_READ_INT(zelk_expr_gcd, e);
  if (g % n != 0) {
    const cpp_int c = ZELK_READ_INT(zelk_expr_constant, e);
    throw nb::value_error(c % n != 0 ? "Indivisible division in Expr constant" : "Indivisible division in Expr term");
  }
#elif !ZELK_FLOAT_COEFFS
  // At the energy width, as the core divides (wrapping remainder, so MIN % -1 is 0).
  const zelk::energy_value_t d = zelk::to_energy(n);
  // The zero test is repeated because the first one saw n at full size, while the remainders below
  // divide by the narrowed d.
  if (d == zelk::energy_value_t(0)) {
    PyErr_SetString(PyExc_ZeroDivisionError, "Division by zero");
    throw nb::python_error();
  }
  // The most negative divisor divides only 0 and itself. The gcd cannot tell:
  // where every value is one of those it is 2^(w-1), which the core reports
  // as 2^(w-2).
  const bool divisible = d == zelk::energy_value_t::min()
                             ? only_zero_or_min(e)
                             : zelk::energy_value_t(ZELK_READ_INT(zelk_expr_gcd, e)) % d == zelk::energy_value_t(0);
  // Divisibility is settled by now. The constant is read only to choose the message: if it divides
  // evenly, some coefficient does not.
  if (!divisible) {
    const zelk::energy_value_t c(ZELK_READ_INT(zelk_expr_constant, e));
    throw nb::value_error(c % d != zelk::energy_value_t(0) ? "Indivisible division in Expr constant"
                                                             : "Indivisible division in Expr term");
  }
#endif
  // Nothing has touched e so far, so a refused division leaves it as it was. In the floating-point
  // builds neither block above is compiled, and only the zero test stands before this call.
  zelk::BigRecord r(n);
  zelk::zelk_expr_idiv_int(e, r.in());
}

#if !(ZELK_COEFF_BITS == 0 && !ZELK_FLOAT_COEFFS)
// Variables and values for an evaluation by mapping. The mapping is checked
// against the expression first: the core would end the process on a missing
// variable or a negated key.
struct Mapping {
  // words[i], held[i] and, once eval has run, values[i] belong to the same key. The core receives
  // words and values as parallel arrays with one common length.
  std::vector<uint32_t> words;
  std::vector<zelk_int_in> values;
  std::vector<zelk::BigRecord> held;  // keeps the values' records alive

  void add(nb::handle key, nb::handle value) {
    const Var& v = bound_in_body<Var>(key, "a Var", [] { return std::string("Expr(mapping): a key"); });
    // eval strips the negation bit from the expression's literals before it looks them up, so a
    // key stored with that bit could never match.
    if (v.word & zelk::kNegated) throw nb::value_error("Expr(): a mapping key must be a plain variable, not a negated literal");
    words.push_back(v.word);
    // If the value is refused here, words is one longer than held. Both callers let the exception
    // destroy the Mapping, so eval does not see that state.
    held.emplace_back(scalar_in_body(value, [&] { return "Expr(mapping): the value for " + text(zelk::zelk_var_str(v.word)); }));
  }
  // Meant to run once, after the last add: it appends to values, so a second call would leave
  // values longer than words. Keys the expression does not use are accepted, while a variable it
  // uses without a key is a KeyError that names the variable.
  auto eval(const Expr& e) {
    std::unordered_set<uint32_t> given(words.begin(), words.end());
    const uint64_t n = zelk::zelk_expr_term_count(e.get());
    for (uint64_t i = 0; i < n; ++i) {
      zelk::BigRecord c;
      zelk::VarBase2 base{};
      const uint32_t* tail = nullptr;
      zelk::zelk_expr_term_at_data(e.get(), i, c.out(), &base, &tail);
      // A negated literal is looked up by its plain variable, since the value of x also fixes that
      // of its negation.
      auto need = [&](uint32_t lit) {
        if (!given.count(lit & ~zelk::kNegated))
          throw nb::key_error(("eval: variable not found in mapping: " + text(zelk::zelk_var_str(lit & ~zelk::kNegated))).c_str());
      };
      // Literals fill slot0, then slot1, then the tail, so the tail is read only when slot1 is
      // taken.
      for (uint32_t lit : {base.slot0, base.slot1})
        if (lit != zelk::kEmptySlot) need(lit);
      if (base.slot1 != zelk::kEmptySlot)
        for_each_tail_literal(tail, need);
    }
    // The inputs are collected only now because emplace_back in add may move the records when held
    // grows, and an in() taken earlier could then refer to the old storage.
    for (const auto& r : held) values.push_back(r.in());
    return ZELK_READ_INT(zelk_expr_eval_map, e.get(), words.data(), values.data(), uint64_t(words.size()));
  }
};
#endif

// `self + x`: a left operand that nothing else refers to is a temporary and is
// extended in place; a named one is copied first and left unchanged.
template <class T, void (*Op)(ExprImpl*, const T&)>
nb::object reuse_or_copy(nb::handle self, const T& x) {
  // In a + b + c with a named, the first + copies a. Nothing else holds the copy it returns, so
  // the second + adds c straight into it, and a long sum copies its left operand once instead of
  // once for each +.
  if (Py_REFCNT(self.ptr()) <= 1) {
    Op(nb::cast<Expr&>(self).get(), x);
    return nb::borrow(self);
  }
  Expr copy = nb::cast<const Expr&>(self);
  Op(copy.get(), x);
  return nb::cast(std::move(copy));
}
// add_op and sub_op give the overloaded add_to and sub_from one exact signature. reuse_or_copy
// needs that because its Op is a template argument and not a call that could pick an overload.
template <class T>
void add_op(ExprImpl* e, const T& x) {
  add_to(e, x);
}
template <class T>
void sub_op(ExprImpl* e, const T& x) {
  sub_from(e, x);
}
void add_var(ExprImpl* e, const Var& v) { add_to(e, v); }
void sub_var(ExprImpl* e, const Var& v) { sub_from(e, v); }

Expr power(const Expr& e, int64_t k) {
  // Only k >= 0 gets past this line, so the cast to uint64_t below keeps the value. k == 0 gives
  // the constant 1 whatever e is, the zero expression included.
  if (k < 0) throw std::runtime_error("Expr ** k: negative k not supported");
  if (k == 0) return Expr(cpp_int(1));
  if (k == 1) return e;
  if (k == 2) return Expr::adopt(zelk::zelk_expr_sqr(e.get()));
  Expr p = e;
  std::optional<Expr> r;
  // Square and multiply from the lowest bit of k: p runs through e, e^2, e^4 and so on, and r
  // collects those whose bit is set. For k = 5 (binary 101) r starts as e, p is squared twice, and
  // r becomes e * e^4.
  for (uint64_t bits = uint64_t(k);;) {
    if (bits & 1) r = r ? Expr::adopt(zelk::zelk_expr_mul_expr(r->get(), p.get())) : p;
    bits >>= 1;
    // Leaving before the squaring saves a last and largest p that no bit would use. The last bit
    // seen is 1 for any k that gets here, so r is set when the loop ends.
    if (!bits) break;
    p = Expr::adopt(zelk::zelk_expr_sqr(p.get()));
  }
  return std::move(*r);
}

// Replaces e's core expression by f(old); the old one goes only once the new
// one exists.
#define ZELK_TRANSFORM(fn) \
  [](Expr& e) -> Expr& {      \
    e.reset(zelk::fn(e.get())); \
    return e;                 \
  }

void need_varint(const Expr& e) {
  if (!is_varint(e))
    throw std::runtime_error("VarInt accessor called on a value that is not a VarInt (plain Expr or ExprExpr).");
}

Term term_at(const Expr& e, uint64_t i) {
  if (i >= zelk::zelk_expr_term_count(e.get())) throw nb::index_error("Expr.term: index out of range");
  zelk::BigRecord c;
  zelk::VarBase2 base{};
  const uint32_t* tail = nullptr;
  zelk::zelk_expr_term_at_data(e.get(), i, c.out(), &base, &tail);
  // The term starts as the bare coefficient and its literals are appended in stored order. The
  // first empty slot ends it: 5x fills slot0 only, so the loop returns at slot1 and the tail is
  // not touched.
  Term t(c.value());
  for (uint32_t lit : {base.slot0, base.slot1}) {
    if (lit == zelk::kEmptySlot) return t;
    t.vars.append(lit);
  }
  for_each_tail_literal(tail, [&](uint32_t lit) { t.vars.append(lit); });
  return t;
}

// e <= n and e >= n: the other bound is e's own reach, so the core decides
// a bound e cannot reach (a constant penalty) instead of an empty range.
nb::object chain(nb::handle self, const cpp_int& n, bool upper) {
  const Expr& e = nb::cast<const Expr&>(self);
  zelk::BigRecord bound(n);
  // The check takes the same arguments as the call that builds the penalty and comes first, so a
  // penalty that does not fit is reported before one exists.
  refuse_overflow([&] { return upper ? zelk::zelk_expr_le_int_check(e.get(), bound.in())
                                      : zelk::zelk_expr_ge_int_check(e.get(), bound.in()); },
                  upper ? "Expr <= int" : "Expr >= int");
  const Expr p = Expr::adopt(upper ? zelk::zelk_expr_le_int(e.get(), bound.in()) : zelk::zelk_expr_ge_int(e.get(), bound.in()));
  nb::object r = nb::cast(Expr::adopt(zelk::zelk_exprexprelem_create(p.get(), e.get())));
  // The bound is remembered on the Python object for a later &: e <= 8 sets _chain_hi to 8 and
  // leaves _chain_lo unset. _chain_body is self and not a copy, so an in-place change of self
  // before the & is seen there.
  nb::setattr(r, "_chain_body", self);
  nb::setattr(r, upper ? "_chain_hi" : "_chain_lo", nb::cast(n));
  return r;
}

nb::object attr_or_none(nb::handle o, const char* name) {
  return nb::hasattr(o, name) ? nb::getattr(o, name) : nb::none();
}

// Joins a one-sided bound a with a pending bound b into one two-sided penalty over a's body. The
// penalty a already carries is not reused: only its body and its bound are read, and between
// builds the result afresh.
nb::object chain_and(nb::handle a, nb::handle b) {
  if (!nb::hasattr(b, "_is_pending_chain")) {
    if (nb::isinstance<Expr>(b))
      throw std::runtime_error(
          "& on two Expr constraints is not supported. Write a two-sided bound as _between(expr, lo, hi).");
    // For other types NotImplemented lets Python try the right operand's __rand__ and raise
    // TypeError itself if there is none.
    return nb::borrow(Py_NotImplemented);
  }
  if (!nb::hasattr(a, "_chain_body"))
    throw std::runtime_error(
        "& with a pending bound needs a one-sided constraint (expr <= n or expr >= n) on its left; or write "
        "_between(expr, lo, hi).");
  const Expr& body = bound_in_body<Expr>(nb::getattr(a, "_chain_body"), "an Expr",
                                         [] { return std::string("&: the left operand's _chain_body"); });
  // Each side is taken from b first and from a only where b has none. With a from e <= 8 and b
  // holding the lower bound 2, lo comes from b and hi from a, which gives between(e, 2, 8). Two
  // upper bounds leave lo as None and are refused below.
  nb::object lo = attr_or_none(b, "_chain_lo");
  if (lo.is_none()) lo = attr_or_none(a, "_chain_lo");
  nb::object hi = attr_or_none(b, "_chain_hi");
  if (hi.is_none()) hi = attr_or_none(a, "_chain_hi");
  if (lo.is_none() || hi.is_none())
    throw std::runtime_error(
        "& with a pending bound needs one lower bound (>=) and one upper bound (<=); or write _between(expr, lo, hi).");
  return nb::cast(between(body, scalar_in_body(lo, [] { return std::string("&: the lower bound"); }),
                          scalar_in_body(hi, [] { return std::string("&: the upper bound"); }), "Expr & bound"));
}

}  // namespace

namespace {
void need_range(const cpp_int& lo, const cpp_int& hi) {
  // The limits are compared at the energy width, not as the big integers they came as. Equal
  // limits pass, so lo = hi = 3 asks for exactly 3, while lo = 4 with hi = 3 is refused.
  const auto l = zelk::energy_value(lo), h = zelk::energy_value(hi);
  if (h < l) throw nb::value_error(empty_range_message(l, h).c_str());
}
}  // namespace

// The order of the steps matters: an empty range is a ValueError, then the core's check refuses a
// penalty that does not fit, and only then is the penalty made. op serves the overflow step alone.
// The result remembers f as its body.
zelk::Expr between(const Expr& f, const cpp_int& lo, const cpp_int& hi, const char* op) {
  need_range(lo, hi);
  zelk::BigRecord l(lo), h(hi);
  refuse_overflow([&] { return zelk::zelk_between_check(f.get(), l.in(), h.in()); }, op);
  Expr p = Expr::adopt(zelk::zelk_between(f.get(), l.in(), h.in()));
  return Expr::adopt(zelk::zelk_exprexprelem_create(p.get(), f.get()));
}

void register_expr(nb::module_& m) {
  // Methods that return self as Expr& need this policy. By default nanobind copies a returned
  // lvalue reference, and e += x would then bind e to a copy; with reference it finds the Python
  // object that already stands for that address.
  constexpr auto self_ref = nb::rv_policy::reference;
  // dynamic_attr gives each Expr a dictionary, without which chain could not set its _chain_
  // attributes.
  nb::class_<Expr> c(m, "Expr", nb::dynamic_attr(),
                      "A polynomial over binary variables: a constant plus a list of terms, kept as built (simplify it "
                      "for a normal form). Comparisons with an int make penalties.");
  // nanobind passes __init__ storage that holds no object yet, so the overloads construct the Expr
  // there with placement new. Assigning to *e would treat raw memory as a live Expr.
  c.def(nb::init<>(), "The expression 0; Expr(x) of an int, Var, Term or Expr (a deep copy).")
      .def("__init__", [](Expr* e, const cpp_int& n) { new (e) Expr(n); }, nb::arg("x"))
      .def("__init__", [](Expr* e, Var v) { new (e) Expr(var_expr(v)); }, nb::arg("x"))
      .def("__init__", [](Expr* e, const Term& t) { new (e) Expr(t); }, nb::arg("x"))
      .def("__init__", [](Expr* e, const Expr& o) { new (e) Expr(o); }, nb::arg("x"))
      .def("__init__", [](Expr* e, const ExprRef& r) { new (e) Expr(r.copy()); }, nb::arg("x"));

// A macro and not a function template, because fn names an overload set, which cannot be passed as
// an argument before the operand type is fixed. Each use defines the operator for int, Var, Term
// and Expr.
#define ZELK_INPLACE(pyname, fn)                                                                   \
  c.def(pyname, [](Expr& e, const cpp_int& x) -> Expr& { fn(e.get(), x); return e; }, self_ref, kOperator); \
  c.def(pyname, [](Expr& e, Var x) -> Expr& { fn(e.get(), x); return e; }, self_ref, kOperator);            \
  c.def(pyname, [](Expr& e, const Term& x) -> Expr& { fn(e.get(), x); return e; }, self_ref, kOperator);    \
  c.def(pyname, [](Expr& e, const Expr& x) -> Expr& { fn(e.get(), x); return e; }, self_ref, kOperator);
  ZELK_INPLACE("__iadd__", add_to)
  ZELK_INPLACE("__isub__", sub_from)
  ZELK_INPLACE("__imul__", mul_into)
#undef ZELK_INPLACE

  auto div_copy = [](const Expr& e, const cpp_int& n) {
    Expr r = e;
    checked_div(r.get(), n);
    return r;
  };
  auto div_self = [](Expr& e, const cpp_int& n) -> Expr& {
    checked_div(e.get(), n);
    return e;
  };
  // / and // share one meaning, exact division: in the integer builds nothing is rounded down. (3x
  // + 1) // 2 has gcd 1, which leaves a remainder, so it raises ValueError instead of giving a
  // floor.
  c.def("__ifloordiv__", div_self, self_ref, kOperator)
      .def("__itruediv__", div_self, self_ref, kOperator)
      .def("__floordiv__", div_copy, kOperator)
      .def("__truediv__", div_copy, kOperator)
      .def("__mul__", [](const Expr& e, const Expr& f) {
        return Expr::adopt(zelk::zelk_expr_mul_expr(e.get(), f.get()));
      }, kOperator)
      .def("__mul__", [](const Expr& e, Var v) { return e * v; }, kOperator)
      .def("__mul__", &times_term, kOperator)
      .def("__mul__", [](const Expr& e, const cpp_int& n) {
        zelk::BigRecord r(n);
        return Expr::adopt(zelk::zelk_expr_clone_mul_int(e.get(), r.in()));
      }, kOperator)
      .def("__rmul__", [](const Expr& e, const cpp_int& n) {
        zelk::BigRecord r(n);
        return Expr::adopt(zelk::zelk_expr_clone_mul_int(e.get(), r.in()));
      }, kOperator)
      .def("__rmul__", [](const Expr& e, Var v) { return e * v; }, kOperator)
      .def("__rmul__", &times_term, kOperator)
      .def("__add__", &reuse_or_copy<Expr, add_op<Expr>>, kOperator)
      .def("__add__", &reuse_or_copy<Var, add_var>, kOperator)
      .def("__add__", &reuse_or_copy<Term, add_op<Term>>, kOperator)
      .def("__add__", &reuse_or_copy<cpp_int, add_op<cpp_int>>, kOperator)
      .def("__radd__", &reuse_or_copy<cpp_int, add_op<cpp_int>>, kOperator)
      .def("__sub__", &reuse_or_copy<Expr, sub_op<Expr>>, kOperator)
      .def("__sub__", &reuse_or_copy<Var, sub_var>, kOperator)
      .def("__sub__", &reuse_or_copy<Term, sub_op<Term>>, kOperator)
      .def("__sub__", &reuse_or_copy<cpp_int, sub_op<cpp_int>>, kOperator)
      .def("__rsub__", [](const Expr& e, const cpp_int& n) {
        // Starts from the constant n and subtracts e from it, so e is only read: 5 - (2x + 1) goes
        // from 5 to 4 - 2x.
        Expr r(n);
        zelk::zelk_expr_isub_expr(r.get(), e.get());
        return r;
      }, kOperator)
      .def("__neg__", [](const Expr& e) {
        Expr r = e;
        zelk::zelk_expr_negate(r.get());
        return r;
      })
      .def("__pos__", [](const Expr& e) { return e; })
      .def("__pow__", &power, kOperator)
      .def("simplify_as_binary", ZELK_TRANSFORM(zelk_expr_simplify_as_binary), self_ref,
           "Puts self into binary normal form, in place; returns self.")
      .def("simplify", ZELK_TRANSFORM(zelk_expr_simplify), self_ref,
           "Sorts literals and merges like terms, in place; returns self.")
      .def("simplify_as_spin", ZELK_TRANSFORM(zelk_expr_simplify_as_spin), self_ref,
           "Puts self into spin normal form, in place; returns self.")
      .def("sqr", ZELK_TRANSFORM(zelk_expr_sqr), self_ref, "Squares self in place (nothing merged); returns self.")
      .def("spin_to_binary", ZELK_TRANSFORM(zelk_expr_spin_to_binary), self_ref,
           "Replaces every spin s by 2x - 1, in place; returns self.")
      .def("binary_to_spin", ZELK_TRANSFORM(zelk_expr_binary_to_spin), self_ref,
           "Rewrites self over spins, in place (see binary_to_spin); returns self.")
      .def("reduce", [](Expr& e) -> Expr& {
        // checked_reduce has returned before reset runs, so if it throws, e keeps its old
        // expression.
        e.reset(checked_reduce(e.get()));
        return e;
      }, self_ref, "Reduces self to degree 2, in place (see reduce); returns self.");

  // Queries.
  c.def("term_count", [](const Expr& e) { return size_t(zelk::zelk_expr_term_count(e.get())); },
        "The number of stored terms; with a degree, of the terms with that many literals.")
      .def("term_count", [](const Expr& e, uint32_t d) { return size_t(zelk::zelk_expr_term_count_degree(e.get(), d)); },
           nb::arg("degree"))
      .def("gcd", [](const Expr& e) { return ZELK_READ_INT(zelk_expr_gcd, e.get()); },
           "The greatest common divisor of |constant| and every |coefficient| (see gcd); never negative.")
      .def("has", [](const Expr& e, Var v) { return zelk::zelk_expr_has(e.get(), v.word) != 0; }, nb::arg("v"),
           "Whether some term holds v's variable, negated or not.")
      .def("term", &term_at, nb::arg("i"), "A copy of term i, in storage order.")
      .def_prop_ro("pos_sum", [](const Expr& e) { return ZELK_READ_INT(zelk_expr_pos_sum, e.get()); },
                   "The constant plus the positive coefficients of the binary form: an upper bound of the values "
                   "while that sum fits the build's energy width (it wraps around beyond).")
      .def_prop_ro("neg_sum", [](const Expr& e) { return ZELK_READ_INT(zelk_expr_neg_sum, e.get()); },
                   "The constant plus the negative coefficients of the binary form: a lower bound of the values "
                   "while that sum fits the build's energy width (it wraps around beyond).")
      .def("__int__", [](const Expr& e) {
        // Stored terms are counted, not their effect: even a term with coefficient 0 makes this
        // raise.
        if (zelk::zelk_expr_term_count(e.get()) != 0) throw std::runtime_error("Cannot convert Expr with variables to int");
        return python_int(ZELK_READ_INT(zelk_expr_constant, e.get()));
      })
      .def_prop_ro("max_degree", [](const Expr& e) { return zelk::zelk_expr_max_degree(e.get()); },
                   "The largest number of literals of any term (0 without terms).")
      .def_prop_ro("constant", [](const Expr& e) { return ZELK_READ_INT(zelk_expr_constant, e.get()); }, "The constant.")
      .def("__str__", [](const Expr& e) { return text(zelk::zelk_expr_str(e.get())); })
      .def("__call__", [](const Expr& e, const zelk::Sol& s) { return eval_expr(s, e); }, nb::arg("sol"),
           "The value under sol (a term with a variable outside sol's model adds nothing); in the fixed-width and "
           "floating-point builds also under a mapping {x: value} or a sequence of (x, value) pairs.")
#if !(ZELK_COEFF_BITS == 0 && !ZELK_FLOAT_COEFFS)
      .def("__call__", [](const Expr& e, nb::sequence items) {
        Mapping m;
        SignalPoll poll;
        for (nb::handle item : items) {
          poll();
          // Only tuples are taken, not two-element lists, because the PyTuple_GET_ macros below
          // read the tuple's storage directly and do not report a wrong type or length. Elements
          // after the second are ignored.
          if (!PyTuple_Check(item.ptr())) refuse_value("Expr(mapping): an item", "a (Var, value) tuple", item);
          if (PyTuple_GET_SIZE(item.ptr()) < 2) throw nb::value_error("Expr(): a mapping item needs a variable and a value");
          m.add(PyTuple_GET_ITEM(item.ptr(), 0), PyTuple_GET_ITEM(item.ptr(), 1));
        }
        return m.eval(e);
      }, nb::arg("mapping"))
      .def("__call__", [](const Expr& e, nb::dict items) {
        Mapping m;
        SignalPoll poll;
        for (auto [lent_k, lent_v] : items) {
          // The dict lends its key and value: a signal handler the poll runs may
          // remove them from it, so they are owned before the poll.
          nb::object k = nb::borrow(lent_k), v = nb::borrow(lent_v);
          poll();
          m.add(k, v);
        }
        return m.eval(e);
      }, nb::arg("mapping"))
#endif
      .def("is_varint", [](const Expr& e) { return is_varint(e); }, "Whether self is an integer variable (_make_varint).")
      .def("is_exprexpr", [](const Expr& e) { return is_exprexpr(e); },
           "Whether self is a penalty that remembers the expression it bounds (its body).")
      .def_prop_ro("min_val", [](const Expr& e) {
        need_varint(e);
        return ZELK_READ_INT(zelk_varintelem_min, e.get());
      }, "An integer variable's least value.")
      .def_prop_ro("max_val", [](const Expr& e) {
        need_varint(e);
        return ZELK_READ_INT(zelk_varintelem_max, e.get());
      }, "An integer variable's largest value.")
      .def_prop_ro("var_count", [](const Expr& e) {
        need_varint(e);
        return size_t(zelk::zelk_varintelem_var_count(e.get()));
      }, "The number of binary variables of an integer variable.")
      .def_prop_ro("coeffs", [](const Expr& e) {
        need_varint(e);
        nb::list out;
        const uint64_t n = zelk::zelk_varintelem_var_count(e.get());
        // Entry i belongs to the variable that get_var(i) returns, since both use the core's
        // index.
        for (uint64_t i = 0; i < n; ++i) out.append(ZELK_READ_COEFF(zelk_varintelem_coeff, e.get(), i));
        return out;
      }, "The coefficients of an integer variable's binary variables.")
      .def("get_var", [](const Expr& e, uint64_t i) {
        need_varint(e);
        if (i >= zelk::zelk_varintelem_var_count(e.get())) throw nb::index_error("Expr.get_var: index out of range");
        return Var(zelk::zelk_varintelem_var(e.get(), i));
      }, nb::arg("i"), "Binary variable i of an integer variable.")
      .def("_clone_handle", [](const Expr& e) { return reinterpret_cast<size_t>(zelk::zelk_expr_clone(e.get())); },
           "The address of a new core copy of self, which the caller owns.")
      .def_prop_ro("body", [](const Expr& e) {
        if (!is_exprexpr(e))
          throw std::runtime_error("ExprExpr body access on a value that is not an ExprExpr (plain Expr or VarInt).");
        // The stored body still belongs to the penalty, so it is cloned before adopt takes
        // ownership. Adopting it directly would give it two owners.
        return Expr::adopt(zelk::zelk_expr_clone(zelk::zelk_exprexprelem_get_body(e.get())));
      }, "A copy of the expression a penalty bounds.")
      .def("__eq__", [](const Expr& e, const cpp_int& n) {
        zelk::BigRecord r(n);
        // Same order as in chain: the check, the penalty, then the pairing with e that makes body
        // work. Unlike <= and >=, == sets no _chain_ attributes, so & with a pending bound refuses
        // its result on the left.
        refuse_overflow([&] { return zelk::zelk_expr_eq_int_check(e.get(), r.in()); }, "Expr == int");
        Expr p = Expr::adopt(zelk::zelk_expr_eq_int(e.get(), r.in()));
        return Expr::adopt(zelk::zelk_exprexprelem_create(p.get(), e.get()));
      }, nb::arg("n"), "The penalty (self - n)^2 of self == n, remembering self. OverflowError where this build "
                       "cannot hold it exactly.")
      .def("__le__", [](nb::handle self, const cpp_int& n) { return chain(self, n, true); }, nb::arg("n"),
           "The penalty of the one-sided bound self <= n (a constant when self cannot reach it); OverflowError "
           "where this build cannot hold it exactly. Write a two-sided bound as _between(self, lo, hi): "
           "lo <= self <= hi is not one in Python.")
      .def("__ge__", [](nb::handle self, const cpp_int& n) { return chain(self, n, false); }, nb::arg("n"),
           "The penalty of the one-sided bound self >= n (see __le__).")
      .def("__and__", &chain_and, nb::arg("other"))
      .def("__bool__", [](nb::handle self) {
        // Python evaluates lo <= e <= hi as two comparisons joined by and, which asks the first
        // result for its truth value; this call can refuse that. An Expr that is not refused is
        // true, the zero expression included.
        refuse_pending_truth(self, "Expr", "e", "_between(e, lo, hi)");
        return true;
      })
      .def("__hash__", [](const Expr& e) { return reinterpret_cast<int64_t>(e.get()); });
  def_no_inequality(c, "Expr");
}

}  // namespace zelkpy
