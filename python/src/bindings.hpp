// Shared declarations of the module's registration steps and of the helpers
// several of them use.
#pragma once
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <stdexcept>
#include <typeinfo>

#include "int_caster.hpp"
#include "zelk/front_solvers.hpp"

namespace nb = nanobind;

namespace zelkpy {

// The module's scalar type: arbitrary precision, a signed 64- or 128-bit
// integer or a double, by the core build (the name is that of the first).
using cpp_int = zelk::scalar_t;

void register_scalars(nb::module_& m);     // Var, Term
void register_expr(nb::module_& m);        // Expr
void register_functions(nb::module_& m);   // var, expr, sqr, simplify, ...
void register_expr_ref(nb::module_& m);    // _ExprRef
void register_model_sol(nb::module_& m);   // Model, Sol, SolverSol
void register_solvers(nb::module_& m);     // Molvy, ExhaustiveSolver, CallbackEvent, QuarnSolver
void register_gurobi(nb::module_& m);      // GurobiSolver

// zelk_expr_reduce, refused with OverflowError first where a fixed-width
// build's widths cannot hold the result.
zelk::ExprImpl* checked_reduce(const zelk::ExprImpl* e);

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

// The literals of a tail the core hands out: ended by the empty slot, or by
// the capacity in a fixed-capacity build (a full list has no end mark).
template <class F>
inline void for_each_tail_literal(const uint32_t* tail, F&& f) {
  const size_t limit = ZELK_MAXDEG == 0 ? SIZE_MAX : size_t(ZELK_MAXDEG > 2 ? ZELK_MAXDEG - 2 : 0);
  for (size_t i = 0; tail && i < limit && tail[i] != zelk::kEmptySlot; ++i) f(tail[i]);
}

// The expression of a single literal.
inline zelk::Expr var_expr(zelk::Var v) { return zelk::Expr::adopt(zelk::zelk_expr_create_var(v.word)); }

// A one-term product t * u (u appended to t's literals).
inline zelk::Term term_mul(const zelk::Term& t, const zelk::Term& u) {
  if (ZELK_MAXDEG != 0 && t.degree() + u.degree() > ZELK_MAXDEG)
    throw std::runtime_error("VarArray::append: degree exceeds MAXDEG capacity");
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
// The value of e under s at the energy width, which may be wider than the
// module's scalar (c64e128: 128-bit values of 64-bit coefficients).
inline zelk::result_t eval_expr(const zelk::Sol& s, const zelk::Expr& e) {
  zelk::SolImpl* h = s.need_bits();
  return ZELK_READ_INT(zelk_sol_eval_expr, h, e.get());
}

// Whether an energy-width value keeps its value at the coefficient width, the
// width of an int array's elements.
inline bool fits_coeff(const zelk::result_t& v) {
#if !ZELK_FLOAT_COEFFS && ZELK_COEFF_BITS != 0 && ZELK_COEFF_BITS < ZELK_ENERGY_BITS
  using narrow = zelk::coeff_value_t::sint;
  return static_cast<zelk::result_t>(static_cast<narrow>(v)) == v;
#else
  (void)v;
  return true;
#endif
}

// The bits of an integer variable's encoding of `value`, as (variable, bit).
inline std::vector<std::pair<uint32_t, bool>> decompose(const zelk::Expr& varint, const cpp_int& value) {
  const uint64_t k = zelk::zelk_varintelem_var_count(varint.get());
  std::vector<uint32_t> idx(k);
  zelk::BigRecord v(value);
  std::vector<std::pair<uint32_t, bool>> out(k);
#if ZELK_COEFF_BITS == 0 && !ZELK_FLOAT_COEFFS
  std::vector<zelk::abi_bigint> bits(k, zelk::abi_bigint{0, 0, nullptr});
  zelk::zelk_varintelem_decompose(varint.get(), v.in(), idx.data(), bits.data());
  for (uint64_t i = 0; i < k; ++i) {
    out[i] = {idx[i], bits[i].sign != 0 && bits[i].limb_count != 0};
    std::free(bits[i].limbs);
  }
#else
  std::vector<zelk::coeff_result_t> bits(k);
  zelk::zelk_varintelem_decompose(varint.get(), v.in(), idx.data(), bits.data());
  for (uint64_t i = 0; i < k; ++i) out[i] = {idx[i], bits[i] != 0};
#endif
  return out;
}

// Marks an arithmetic operator: an operand that none of its overloads takes
// makes it return NotImplemented instead of raising TypeError, so Python
// goes on to the other operand's reflected method (and from a failed
// in-place operator to the binary one) and raises TypeError only when no
// side takes the pair.
inline constexpr nb::is_operator kOperator{};

// Ctrl-C during a long loop over a Python sequence: the interpreter runs its
// pending signal handlers only between bytecodes, so a loop in here polls
// them every 2^16 items; the exception a handler raises (KeyboardInterrupt)
// leaves the loop as a Python error, and the loop's locals unwind with it.
// A loop whose every step is costly (one that copies all it has built so far)
// checks at every step with now().
class SignalPoll {
 public:
  void operator()() {
    if ((++count_ & kMask) == 0) now();
  }
  void now() {
    if (PyErr_CheckSignals() != 0) throw nb::python_error();
  }

 private:
  static constexpr uint32_t kMask = (uint32_t{1} << 16) - 1;
  uint32_t count_ = 0;
};

// x != n builds no penalty. Without __ne__ Python would answer it from ==, as
// the negated truth of the equality penalty: the bool False, and the
// constraint would vanish from the model unannounced.
template <class C>
void def_no_inequality(C& c, const char* cls) {
  c.def("__ne__", [cls](nb::handle, nb::handle) -> nb::object {
    throw nb::type_error((std::string(cls) + " != ...: no penalty is built for != (== and the bounds <= and >= "
                                              "build penalties)")
                             .c_str());
  }, nb::arg("other"));
}

// A one-sided bound (`x <= n`, `x >= n`, marked by its _chain_body) has no
// truth value: Python evaluates lo <= x <= hi as (lo <= x) and (x <= hi),
// which would silently keep the upper bound alone.
inline void refuse_pending_truth(nb::handle self, const char* cls, const char* name, const char* two_sided) {
  if (!nb::hasattr(self, "_chain_body")) return;
  throw nb::type_error((std::string(cls) + ": a one-sided bound (" + name + " <= n, " + name +
                        " >= n) has no truth value. Python reads lo <= " + name + " <= hi as (lo <= " + name +
                        ") and (" + name + " <= hi), which keeps only the upper bound; write the two-sided bound as " +
                        two_sided + ".")
                           .c_str());
}

// Search parameters from a dict: str keys; str values as given, bools as
// "1"/"0", everything else through str(); text with a NUL is refused. A
// "hint" entry must be a Sol and becomes the hint when the solver takes one
// (its object is held with the parameters); otherwise "hint" is an ordinary
// pair. `who` is the class name for messages.
struct SearchArgs {
  zelk::Params params;
  nb::object hint_owner;
};
SearchArgs params_from_dict(nb::handle d, const char* who, bool takes_hint);

// The range penalty of f over [lo, hi] with f as its registered body. The
// core ends the process on an empty range (hi < lo, as it reads them); it is
// a ValueError here, in the core's words. A penalty the build cannot hold
// exactly is an OverflowError, "<op>: " and the core's reason.
zelk::Expr between(const zelk::Expr& f, const cpp_int& lo, const cpp_int& hi, const char* op = "_between()");
// Raises OverflowError "<op>: <problem>" when check(), the core's check of a
// penalty or integer-variable builder, finds a problem (its text, null when
// there is none). The arbitrary-precision build holds every one and does not
// ask.
template <class Check>
void refuse_overflow(Check&& check, const std::string& op) {
  if constexpr (!(ZELK_COEFF_BITS == 0 && !ZELK_FLOAT_COEFFS)) {
    if (const char* problem = check()) throw std::overflow_error(op + ": " + problem);
  } else {
    static_cast<void>(check);
    static_cast<void>(op);
  }
}
template <class T>
std::string empty_range_message(const T& lo, const T& hi) {
  return "Range constraint: empty range [" + zelk::scalar_text(lo) + ", " + zelk::scalar_text(hi) +
         "]: the upper bound is below the lower bound";
}

// The name of this module build, such as "_zelkpy_cppintm0".
const char* module_name();

// An object for a message: its type and its text, and the module build it
// comes from when that is another build of this module.
std::string described(nb::handle o);

// A value a function cannot use, found inside its body (the failed
// conversion, a RuntimeError): "<where> must be <expected>, got <described
// value>", e.g. "sum(): item 2 must be a Term, Var, Expr or an int, got str ('a')".
[[noreturn]] void refuse_value(const std::string& where, const std::string& expected, nb::handle got);

// A name or path for a C function, which would read it only up to a NUL.
inline const char* c_text(const std::string& s, const char* who) {
  if (s.find('\0') != std::string::npos) throw nb::value_error((std::string(who) + ": the text holds a NUL character").c_str());
  return s.c_str();
}

// What a scalar position takes, in words.
inline const char* scalar_expected() { return zelk::kFloatScalars ? "a number" : "an int"; }

// A Python object as the module's scalar inside a body (implicit conversions
// allowed). `where` names the function and the argument for the message of a
// refused object and is only called then; `kinds` names the other kinds the
// argument could have been ("a Term, Var, Expr").
template <class Where>
cpp_int scalar_in_body(nb::handle o, Where&& where, const char* kinds = nullptr) {
  nb::detail::make_caster<cpp_int> c;
  if (!c.from_python(o, uint8_t(nb::detail::cast_flags::convert), nullptr)) {
    PyErr_Clear();
    refuse_value(where(), kinds ? std::string(kinds) + " or " + scalar_expected() : scalar_expected(), o);
  }
  return c.value;
}

// An object of a bound type inside a body, or the refusal in words.
template <class T, class Where>
T& bound_in_body(nb::handle o, const char* expected, Where&& where) {
  T* p = nullptr;
  if (!nb::try_cast<T*>(o, p, false) || !p) refuse_value(where(), expected, o);
  return *p;
}

// An energy or constant as a Python int: doubles are truncated toward zero,
// after checking that they are numbers within the signed 64-bit range.
template <class T>
inline auto python_int(const T& v) {
  if constexpr (std::is_same_v<T, double>) {
    if (std::isnan(v)) throw nb::value_error("cannot convert float NaN to integer");
    if (!(v > -9223372036854775809.0 && v < 9223372036854775808.0)) {
      PyErr_SetString(PyExc_OverflowError, "float value out of the signed 64-bit integer range");
      throw nb::python_error();
    }
    return static_cast<int64_t>(v);
  } else {
    return v;
  }
}

// Text of a core string result, copied at once.
inline std::string text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace zelkpy
