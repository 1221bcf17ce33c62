// Module-level functions over single expressions: variables, normal forms,
// conversions, gcd, substitution, integer-variable and penalty elements, sum.

#include "bindings.hpp"

namespace zelkpy {
namespace {

using zelk::Expr;
using zelk::ExprImpl;
using zelk::Term;
using zelk::Var;

// Registers fn(Expr), fn(Var), fn(Term), fn(int) over one core function; the
// Var, Term and int operands become temporary expressions.
template <class F>
void def_over_kinds(nb::module_& m, const char* name, F core, bool all_kinds, const char* doc) {
  m.def(name, [core](const Expr& e) { return Expr::adopt(core(e.get())); }, nb::arg("x"), doc);
  if (all_kinds) {
    m.def(name, [core](Var v) { return Expr::adopt(core(var_expr(v).get())); }, nb::arg("x"));
    m.def(name, [core](const Term& t) { return Expr::adopt(core(Expr(t).get())); }, nb::arg("x"));
  }
  m.def(name, [core](const cpp_int& n) { return Expr::adopt(core(Expr(n).get())); }, nb::arg("x"));
}

#define ZELK_CORE_FN(fn) [](const ExprImpl* e) { return zelk::fn(e); }

// The substitution pairs for the core: literals, value handles, and the value
// expressions made here (released after the call).
struct ReplacePairs {
  std::vector<uint32_t> keys;
  std::vector<const ExprImpl*> values;
  std::vector<Expr> owned;
  // The Python objects whose handles `values` borrows: a sequence may make
  // its pairs on access and drop them before the core reads the handles.
  std::vector<nb::object> held;

  explicit ReplacePairs(size_t n) { owned.reserve(n); }

  const ExprImpl* own(Expr e) {
    owned.push_back(std::move(e));
    return owned.back().get();
  }

  void add(nb::handle key, nb::handle value) {
    if (nb::isinstance<Expr>(key) && is_varint(nb::cast<const Expr&>(key))) {
      const auto where = [&] { return "replace(): the value for the integer variable " + text(zelk::zelk_expr_str(nb::cast<const Expr&>(key).get())); };
      if (!PyLong_Check(value.ptr()) && !PyIndex_Check(value.ptr())) refuse_value(where(), "an int", value);
      for (const auto& [var, bit] : decompose(nb::cast<const Expr&>(key), scalar_in_body(value, where))) {
        keys.push_back(var);
        values.push_back(own(Expr(cpp_int(bit ? 1 : 0))));
      }
      return;
    }
    keys.push_back(bound_in_body<Var>(key, "a Var or an integer variable", [] { return std::string("replace(): a key"); }).word);
    if (nb::isinstance<Expr>(value)) {
      held.push_back(nb::borrow(value));
      values.push_back(nb::cast<const Expr&>(value).get());
    } else if (nb::isinstance<Var>(value)) {
      values.push_back(own(var_expr(nb::cast<Var>(value))));
    } else if (nb::isinstance<Term>(value)) {
      values.push_back(own(Expr(nb::cast<const Term&>(value))));
    } else {
      values.push_back(own(Expr(scalar_in_body(value, [&] { return "replace(): the value for " + described(key); }, "an Expr, Var, Term"))));
    }
  }

  static ReplacePairs from_dict(nb::dict d) {
    ReplacePairs p(d.size());
    SignalPoll poll;
    for (auto [lent_k, lent_v] : d) {
      // The dict lends its key and value: a signal handler the poll runs may
      // remove them from it, so they are owned before the poll.
      nb::object k = nb::borrow(lent_k), v = nb::borrow(lent_v);
      poll();
      p.add(k, v);
    }
    return p;
  }
  // A sequence's length is only what its __len__ says (a lazy one may claim
  // any), so nothing is reserved from it.
  static ReplacePairs from_sequence(nb::sequence s) {
    ReplacePairs p(0);
    SignalPoll poll;
    for (nb::handle item : s) {
      poll();
      if (!PyTuple_Check(item.ptr())) refuse_value("replace(): an item of the pairs", "a (key, value) tuple", item);
      nb::tuple t = nb::borrow<nb::tuple>(item);
      if (t.size() < 2) throw nb::value_error("replace: each pair needs a key and a value");
      p.add(t[0], t[1]);
    }
    return p;
  }

  Expr apply(const Expr& e) const {
    return Expr::adopt(zelk::zelk_expr_replace(e.get(), keys.data(), values.data(), keys.size()));
  }
};

// Terms waiting to be appended to a sum in one core call, in order.
struct PendingTerms {
  std::vector<zelk::BigRecord> coeffs;
  std::vector<uint32_t> degrees, literals;
  zelk::sum_t constant{};

  template <class C>
  void add(const C& c, const zelk::VarArray& vars) {
    coeffs.emplace_back(c);
    const uint32_t before = uint32_t(literals.size());
    for (uint32_t lit : {vars.base.slot0, vars.base.slot1}) {
      if (lit == zelk::kEmptySlot) break;
      literals.push_back(lit);
    }
    if (vars.base.slot1 != zelk::kEmptySlot && vars.tail)
      for (const uint32_t* p = vars.tail; *p != zelk::kEmptySlot; ++p) literals.push_back(*p);
    degrees.push_back(uint32_t(literals.size()) - before);
  }
  void add(zelk::Var v) {
    coeffs.emplace_back(cpp_int(1));
    literals.push_back(v.word);
    degrees.push_back(1);
  }
  // Appends the pending terms. The first one goes through the one-term call,
  // which fills an empty head slot as adding item by item would; the rest in
  // bulk.
  void flush(ExprImpl* e) {
    size_t first = 0, lit = 0;
    if (!coeffs.empty() && zelk::zelk_expr_term_count(e) == 0) {
      zelk::zelk_expr_iadd_raw_term(e, coeffs[0].in(), literals.data(), degrees[0]);
      first = 1;
      lit = degrees[0];
    }
    std::vector<std::remove_cv_t<std::remove_pointer_t<zelk_coeff_array_in>>> records;
    records.reserve(coeffs.size());
    for (size_t i = first; i < coeffs.size(); ++i) records.push_back(zelk::array_entry(coeffs[i]));
    zelk::BigRecord k(constant);
    zelk::zelk_expr_iadd_terms_bulk(e, k.in(), records.size(), records.data(), degrees.data() + first,
                                    literals.data() + lit);
    coeffs.clear();
    degrees.clear();
    literals.clear();
    constant = zelk::sum_t{};
  }
};

// Terms, variables and integers are gathered and appended in bulk; an Expr
// item first appends what is pending, so the order of the terms is kept.
Expr sum_items(nb::iterable items) {
  Expr s;
  PendingTerms pending;
  SignalPoll poll;
  size_t k = 0;
  for (nb::handle item : items) {
    poll();
    const size_t at = k++;
    if (nb::isinstance<Term>(item)) {
      const Term& t = nb::cast<const Term&>(item);
      pending.add(t.coeff, t.vars);
    } else if (nb::isinstance<Var>(item)) {
      pending.add(nb::cast<Var>(item));
    } else if (nb::isinstance<Expr>(item)) {
      pending.flush(s.get());
      zelk::zelk_expr_iadd_expr(s.get(), nb::cast<const Expr&>(item).get());
    } else {
      pending.constant +=
          zelk::sum_t(scalar_in_body(item, [&] { return "sum(): item " + std::to_string(at); }, "a Term, Var, Expr"));
    }
  }
  pending.flush(s.get());
  return s;
}

}  // namespace

ExprImpl* checked_reduce(const ExprImpl* e) {
#if !ZELK_FLOAT_COEFFS && ZELK_COEFF_BITS != 0
  // The core ends the process on a reduction that would wrap around: asked
  // first, so that Python gets OverflowError instead.
  if (zelk::zelk_expr_reduce_check(e) != nullptr) {
    PyErr_SetString(PyExc_OverflowError,
                    ("reduce(): the degree-2 form of this expression does not fit the " ZELK_TYPE_CODE
                     " build (" + std::to_string(ZELK_COEFF_BITS) + "-bit coefficients, " +
                     std::to_string(ZELK_ENERGY_BITS) +
                     "-bit energies): its values or coefficients would wrap around, so its minimum would not be "
                     "the expression's")
                        .c_str());
    throw nb::python_error();
  }
#endif
  return zelk::zelk_expr_reduce(e);
}

void register_functions(nb::module_& m) {
  m.def("var", [](const std::string& name) { return Var(zelk::zelk_new_var(c_text(name, "var()"))); }, nb::arg("name"),
        "A new binary variable named name (an automatic name {n} when name is empty); with extents, an array of them.");
  m.def("expr", []() { return Expr(); }, "The expression 0; with extents, an ExprArr of that shape filled with 0.");

  m.def("sqr", [](const Expr& e) { return Expr::adopt(zelk::zelk_expr_sqr(e.get())); }, nb::arg("x"),
        "x * x, nothing merged (simplify it for the normal form); an ExprArr element by element.");
  m.def("sqr", [](Var v) { return Expr::adopt(zelk::zelk_expr_sqr(var_expr(v).get())); }, nb::arg("x"));
  m.def("sqr", [](const Term& t) { return Expr::adopt(zelk::zelk_expr_sqr(Expr(t).get())); }, nb::arg("x"));
  m.def("sqr", [](const cpp_int& n) { return Expr::adopt(zelk::zelk_expr_sqr(Expr(n).get())); }, nb::arg("x"));
  // The simplifications work on a private copy of their argument.
  def_over_kinds(m, "simplify_as_binary",
                 [](const ExprImpl* e) { return zelk::zelk_expr_simplify_as_binary(Expr(Expr::adopt(zelk::zelk_expr_clone(e))).get()); },
                 false,
                 "The binary normal form of x (x*x = x, x*~x = 0, like terms merged, terms ordered by degree): what "
                 "Model and the solvers take.");
  def_over_kinds(m, "simplify",
                 [](const ExprImpl* e) { return zelk::zelk_expr_simplify(Expr(Expr::adopt(zelk::zelk_expr_clone(e))).get()); },
                 false, "x with its literals sorted, like terms merged and zero terms dropped (no binary or spin rules).");
  def_over_kinds(m, "simplify_as_spin",
                 [](const ExprImpl* e) { return zelk::zelk_expr_simplify_as_spin(Expr(Expr::adopt(zelk::zelk_expr_clone(e))).get()); },
                 false, "The spin normal form of x (s*s = 1, a negated literal negates the coefficient).");
  m.def("gcd", [](const Expr& e) { return ZELK_READ_INT(zelk_expr_gcd, e.get()); }, nb::arg("x"),
        "The greatest common divisor of |constant| and every |coefficient| of x; never negative, 0 for 0. In a "
        "fixed-width build with w-bit energies a divisor of 2^(w-1) (every value 0 or -2^(w-1)) has no positive "
        "w-bit form, and 2^(w-2) is returned.");
  m.def("gcd", [](Var) { return cpp_int(1); }, nb::arg("x"));
  // The core's gcd of the value as the build keeps it, so that gcd(t) and
  // gcd(Expr(t)) agree (never negative, also for the most negative width).
  m.def("gcd", [](const Term& t) { return ZELK_READ_INT(zelk_expr_gcd, Expr(t).get()); }, nb::arg("x"));
  m.def("gcd", [](const cpp_int& n) { return ZELK_READ_INT(zelk_expr_gcd, Expr(n).get()); }, nb::arg("x"));
  def_over_kinds(m, "spin_to_binary", ZELK_CORE_FN(zelk_expr_spin_to_binary), true,
                 "x with every spin s replaced by 2x - 1, in binary normal form.");
  def_over_kinds(m, "binary_to_spin", ZELK_CORE_FN(zelk_expr_binary_to_spin), true,
                 "2^D times x with every x replaced by (1 + s)/2 (D the largest degree), in spin normal form.");
  def_over_kinds(m, "reduce", &checked_reduce, true,
                 "x reduced to degree 2: its binary normal form with every term of degree 3 or more rewritten over "
                 "new variables {rN}, whose minimum over the new variables is x's value. A fixed-width build raises "
                 "OverflowError where the result's values or coefficients would not fit its widths.");

  m.def("replace", [](const Expr& e, nb::dict d) { return ReplacePairs::from_dict(d).apply(e); }, nb::arg("expr"),
        nb::arg("pairs"),
        "A new expression: expr with each key (a Var, or an integer variable with an int value) replaced by its "
        "value (Expr, Var, Term or int); pairs is a dict or a sequence of (key, value) tuples. A key replaces "
        "exactly its own literal: a key x leaves ~x as it is, a key ~x replaces only ~x. Nothing is merged.");
  m.def("replace", [](const Expr& e, nb::sequence s) { return ReplacePairs::from_sequence(s).apply(e); },
        nb::arg("expr"), nb::arg("pairs"));
  nb::object cls = m.attr("Expr");
  // Registered on Expr after the module's own replace, sharing its overload chain.
  nb::cpp_function_def<Expr>(
      [](Expr& e, nb::dict d) -> Expr& {
        e.reset(ReplacePairs::from_dict(d).apply(e).release());
        return e;
      },
      nb::scope(cls), nb::name("replace"), nb::is_method(), nb::rv_policy::reference, nb::arg("pairs"),
      "Replaces, in place, each key of pairs (as for the module function replace) and returns self.");
  nb::cpp_function_def<Expr>(
      [](Expr& e, nb::sequence s) -> Expr& {
        e.reset(ReplacePairs::from_sequence(s).apply(e).release());
        return e;
      },
      nb::scope(cls), nb::name("replace"), nb::is_method(), nb::rv_policy::reference, nb::arg("pairs"));

  m.def("_make_varint", [](const std::string& name, const cpp_int& lo, const cpp_int& hi) {
    zelk::BigRecord l(lo), h(hi);
    const char* text = c_text(name, "_make_varint()");
    refuse_overflow([&] { return zelk::zelk_comp_coeffs_check(l.in(), h.in()); }, "_make_varint()");
    return Expr::adopt(zelk::zelk_varintelem_create(text, l.in(), h.in()));
  }, nb::arg("name"), nb::arg("lo"), nb::arg("hi"),
        "An integer variable over [lo, hi]: lo + sum c_i*x_i over new binary variables with c = 1, 2, 4, ... "
        "OverflowError where this build cannot encode the range.");
  m.def("_auto_var_name", []() { return text(zelk::zelk_auto_var_name()); },
        "The next automatic variable name, {n}, without making a variable.");
  m.def("_make_exprexpr", [](const Expr& penalty, const Expr& body) {
    return Expr::adopt(zelk::zelk_exprexprelem_create(penalty.get(), body.get()));
  }, nb::arg("penalty"), nb::arg("body"), "A penalty element: a copy of penalty that remembers body.");
  m.def("_between", [](const Expr& f, const cpp_int& lo, const cpp_int& hi) { return between(f, lo, hi); },
        nb::arg("f"), nb::arg("lo"), nb::arg("hi"),
        "The two-sided bound lo <= f <= hi as a penalty: 0 exactly where it holds (for some value of its new "
        "variables), positive elsewhere. ValueError for hi < lo.");
  m.def("sum", &sum_items, nb::arg("items"),
        "The sum of an iterable of Terms, Vars, Exprs and ints, nothing merged; of an array, its elements.");
}

}  // namespace zelkpy
