// Shared declarations of the module's registration steps and of the helpers
// several of them use.
#pragma once
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "int_caster.hpp"
#include "zelk/front_solvers.hpp"

namespace nb = nanobind;

namespace zelkpy {

using zelk::cpp_int;

void register_scalars(nb::module_& m);     // Var, Term
void register_expr(nb::module_& m);        // Expr
void register_functions(nb::module_& m);   // var, expr, sqr, simplify, ...
void register_expr_ref(nb::module_& m);    // _ExprRef
void register_model_sol(nb::module_& m);   // Model, Sol, SolverSol
void register_solvers(nb::module_& m);     // Molvy, ExhaustiveSolver, CallbackEvent, QuarnSolver
void register_gurobi(nb::module_& m);      // GurobiSolver

// The plain-int event numbers as class attributes of a solver class.
void set_event_attributes(nb::module_& m, const char* cls);

// A reference to one element of a core expression array. It holds the Python
// object that owns the array, so the array lives as long as the reference.
struct ExprRef {
  zelk::ArrayExpr* array = nullptr;
  uint64_t index = 0;
  nb::object owner;

  zelk::Expr copy() const { return zelk::Expr::adopt(zelk::zelk_array_expr_get(array, index)); }
  zelk::ExprImpl* place() const { return zelk::zelk_array_expr_ref(array, index); }
};

// Kind tags of an expression (ExprImpl::attr).
inline bool is_varint(const zelk::Expr& e) { return zelk::zelk_expr_attr(e.get()) >= 0; }
inline bool is_exprexpr(const zelk::Expr& e) { return zelk::zelk_expr_attr(e.get()) <= -2; }

// The expression of a single literal.
inline zelk::Expr var_expr(zelk::Var v) { return zelk::Expr::adopt(zelk::zelk_expr_create_var(v.word)); }

// A one-term product t * u (u appended to t's literals).
inline zelk::Term term_mul(const zelk::Term& t, const zelk::Term& u) {
  zelk::Term r = t;
  r.coeff *= u.coeff;
  for (uint32_t lit : u.vars_flat()) r.vars.append(lit);
  return r;
}
inline zelk::Term term_mul(const zelk::Term& t, zelk::Var v) {
  zelk::Term r = t;
  r.vars.append(v.word);
  return r;
}

// What `+=` / `-=` do with each operand kind, shared by the in-place and the
// binary operators.
inline void add_to(zelk::ExprImpl* e, const cpp_int& n) {
  zelk::BigRecord r(n);
  zelk::zelk_expr_iadd_int(e, r.in());
}
inline void add_to(zelk::ExprImpl* e, zelk::Var v) { zelk::zelk_expr_iadd_var(e, v.word); }
inline void add_to(zelk::ExprImpl* e, const zelk::Term& t) {
  zelk::BigRecord c(t.coeff);
  const auto lits = t.vars_flat();
  zelk::zelk_expr_iadd_raw_term(e, c.in(), lits.data(), uint32_t(lits.size()));
}
inline void add_to(zelk::ExprImpl* e, const zelk::Expr& o) { zelk::zelk_expr_iadd_expr(e, o.get()); }
inline void sub_from(zelk::ExprImpl* e, const cpp_int& n) {
  zelk::BigRecord r(n);
  zelk::zelk_expr_isub_int(e, r.in());
}
inline void sub_from(zelk::ExprImpl* e, zelk::Var v) { zelk::zelk_expr_isub_var(e, v.word); }
inline void sub_from(zelk::ExprImpl* e, const zelk::Term& t) {
  zelk::BigRecord c(t.coeff);
  const auto lits = t.vars_flat();
  zelk::zelk_expr_isub_raw_term(e, c.in(), lits.data(), uint32_t(lits.size()));
}
inline void sub_from(zelk::ExprImpl* e, const zelk::Expr& o) { zelk::zelk_expr_isub_expr(e, o.get()); }

// Value of a literal under a solution: a variable outside the model is 0.
inline int64_t literal_value(const zelk::Sol& s, zelk::Var v) {
  zelk::SolImpl* h = s.need_bits();
  if (zelk::zelk_sol_has(h, v.word)) return zelk::zelk_sol_get(h, v.word);
  return (v.word & zelk::kNegated) ? 1 : 0;
}
inline cpp_int eval_expr(const zelk::Sol& s, const zelk::Expr& e) {
  zelk::SolImpl* h = s.need_bits();
  return ZELK_READ_INT(zelk_sol_eval_expr, h, e.get());
}

// The bits of an integer variable's encoding of `value`, as (variable, bit).
inline std::vector<std::pair<uint32_t, bool>> decompose(const zelk::Expr& varint, const cpp_int& value) {
  const uint64_t k = zelk::zelk_varintelem_var_count(varint.get());
  std::vector<uint32_t> idx(k);
  std::vector<zelk::abi_bigint> bits(k, zelk::abi_bigint{0, 0, nullptr});
  zelk::BigRecord v(value);
  zelk::zelk_varintelem_decompose(varint.get(), v.in(), idx.data(), bits.data());
  std::vector<std::pair<uint32_t, bool>> out(k);
  for (uint64_t i = 0; i < k; ++i) {
    out[i] = {idx[i], bits[i].sign != 0 && bits[i].limb_count != 0};
    std::free(bits[i].limbs);
  }
  return out;
}

// Search parameters from a dict: str keys; str values as given, bools as
// "1"/"0", everything else through str(). A "hint" entry must
// be a Sol and becomes the hint when hint_owner (the class name for messages)
// is given; otherwise "hint" is an ordinary pair.
zelk::Params params_from_dict(nb::handle d, const char* hint_owner);

// The range penalty of f over [lo, hi] with f as its registered body.
zelk::Expr between(const zelk::Expr& f, const cpp_int& lo, const cpp_int& hi);

// Text of a core string result, copied at once.
inline std::string text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace zelkpy
