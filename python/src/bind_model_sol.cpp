// Model, Sol and SolverSol.
#include <nanobind/stl/vector.h>

#include <cmath>

#include "bindings.hpp"

namespace zelkpy {
namespace {

using zelk::Expr;
using zelk::Model;
using zelk::Sol;
using zelk::SolverSol;
using zelk::Term;
using zelk::Var;

// Raises KeyError unless the model has v's variable. The word goes to the core with its negation
// bit, but the message strips that bit, so x and ~x report the same index.
void need_in_model(zelk::SolImpl* s, Var v, const char* who) {
  if (!zelk::zelk_sol_has(s, v.word))
    throw nb::key_error((std::string(who) + ": variable not in model (index=" + std::to_string(v.word & ~zelk::kNegated) + ")").c_str());
}

// The common gate for energy, energy_real, energy_int and the two string forms: after a bit has
// been set, they raise until comp_energy() has run, instead of giving a stale number. int_form
// changes only the wording of the error.
zelk::result_t energy_checked(const Sol& s, bool int_form) {
  zelk::SolImpl* h = s.need();
  if (!zelk::zelk_sol_energy_valid(h))
    throw std::runtime_error(int_form ? "Sol::energy_int(): energy is invalid. Call comp_energy() first."
                                      : "Sol::energy(): energy is invalid (variable changed after last computation). Call comp_energy() first.");
  return s.energy();
}

// Bits are stored per variable, not per literal, so the negation bit is cleared from the index and
// the value is flipped instead: setting ~x to true stores 0 for x.
void set_literal(zelk::SolImpl* s, Var v, bool value) {
  need_in_model(s, v, "Sol::set");
  zelk::zelk_sol_set(s, v.word & ~zelk::kNegated, (v.word & zelk::kNegated) ? !value : value);
}

// One (key, value) pair of Sol.set with a mapping or a sequence.
void set_pair(zelk::SolImpl* s, nb::handle key, nb::handle value) {
  // The value is converted before the key's type is looked at, so when both are bad the error is
  // about the value.
  const cpp_int v = scalar_in_body(value, [&] { return "Sol.set(): the value for " + described(key); });
  if (nb::isinstance<Expr>(key) && is_varint(nb::cast<const Expr&>(key))) {
    const auto bits = decompose(nb::cast<const Expr&>(key), v);
    // All the bits are checked before one is written, so a KeyError leaves this integer variable
    // as it was. For 2 + x0 + 2*x1 + 4*x2 and the value 7, the remaining 5 is 1 + 4, and the
    // second loop writes 1, 0, 1.
    for (const auto& [var, bit] : bits) need_in_model(s, Var(var), "Sol::set");
    for (const auto& [var, bit] : bits) zelk::zelk_sol_set(s, var, bit ? 1 : 0);
    return;
  }
  if (!nb::isinstance<Var>(key))
    throw std::runtime_error("Sol.set: unsupported key type: a key must be a Var or an integer variable, got " +
                             described(key));
  // Any non-zero integer counts as 1, negative ones included, so -3 sets the literal to true.
  set_literal(s, nb::cast<Var>(key), v != 0);
}

// Gives, for example, Model(vars=3, max_deg=2, const=-1).
std::string model_str(const Model& m) {
  return "Model(vars=" + std::to_string(zelk::zelk_model_var_count(m.get())) +
         ", max_deg=" + std::to_string(zelk::zelk_model_max_degree(m.get())) +
         ", const=" + zelk::scalar_text(ZELK_READ_INT(zelk_model_constant, m.get())) + ")";
}

// Nearest double of the exact energy, ties to even.
template <class T>
double to_double(const T& v) { return zelk::scalar_double(v); }

}  // namespace

void register_model_sol(nb::module_& m) {
  // The set overloads return the Sol they were called on. With this policy nanobind hands back the
  // existing Python object, so s.set(a, 1).set(b, 0) works on s throughout; the automatic policy
  // would copy a returned lvalue reference.
  constexpr auto self_ref = nb::rv_policy::reference;
  nb::class_<Model>(m, "Model",
                    "The compiled form of an expression in binary normal form: variables numbered densely, terms in "
                    "flat arrays per degree. Solutions and solvers share it.")
      .def("__init__", [](Model* p, const Expr& e) { new (p) Model(Model::compile(e)); }, nb::arg("expr"),
           "The model of expr, which must be in binary normal form (simplify_as_binary); RuntimeError otherwise. "
           "The floating-point builds choose a scale that keeps every coefficient exact, or take the one given.")
      .def("__init__", [](Model* p, const Expr& e, double scale) { new (p) Model(Model::compile(e, scale)); },
           nb::arg("expr"), nb::arg("scale"))
      .def_prop_ro("scale", [](const Model& x) { return zelk::zelk_model_scale(x.get()); },
                   "The factor of the model's integers over the polynomial's values (1 but in floating-point builds).")
      .def_prop_ro("var_count", [](const Model& x) { return zelk::zelk_model_var_count(x.get()); },
                   "The number of variables.")
      .def("term_count", [](const Model& x) {
        // Degrees start at 1, so the constant is not counted: 3 linear and 2 quadratic terms give
        // 5. For a model of degree 0 the loop does not run and the result is 0.
        uint64_t total = 0;
        for (uint32_t d = 1; d <= zelk::zelk_model_max_degree(x.get()); ++d) total += zelk::zelk_model_term_count(x.get(), d);
        return size_t(total);
      }, "The number of terms of every degree; with a degree, of that degree.")
      .def("term_count", [](const Model& x, uint32_t d) {
        // A degree outside 1 to max_degree is answered with 0 here and does not reach the core.
        if (d == 0 || d > zelk::zelk_model_max_degree(x.get())) return size_t(0);
        return size_t(zelk::zelk_model_term_count(x.get(), d));
      }, nb::arg("degree"))
      .def_prop_ro("max_degree", [](const Model& x) { return zelk::zelk_model_max_degree(x.get()); },
                   "The largest term degree.")
      .def_prop_ro("constant", [](const Model& x) { return ZELK_READ_INT(zelk_model_constant, x.get()); },
                   "The constant (terms without variables included).")
      .def("var", [](const Model& x, uint32_t i) {
        // The position is checked before the core is asked, so a bad one becomes a Python
        // IndexError.
        if (i >= zelk::zelk_model_var_count(x.get())) throw nb::index_error("Model.var: position out of range");
        return Var(zelk::zelk_model_var(x.get(), i));
      }, nb::arg("i"), "The variable at model position i (ascending index).")
      .def("has", [](const Model& x, Var v) { return zelk::zelk_model_has(x.get(), v.word) != 0; }, nb::arg("v"),
           "Whether v's variable is in the model.")
      .def("has_negated_literals", [](const Model& x) { return zelk::zelk_model_has_negated_literals(x.get()) != 0; },
           "Whether some term holds a negated literal.")
      .def("__str__", &model_str);

  nb::class_<Sol>(m, "Sol",
                  "An assignment of 0 or 1 to every variable of a model, with its energy and time to solution.")
      .def(nb::init<>(), "An empty solution; Sol(model) or Sol(expr): every variable 0, energy computed.")
      .def("__init__", [](Sol* p, const Model& x) { new (p) Sol(zelk::zelk_sol_create(x.get())); }, nb::arg("model"))
      .def("__init__", [](Sol* p, const Expr& e) {
        // The model of e in binary normal form, checked as Model(e) is.
        const Expr simplified = Expr::adopt(zelk::zelk_expr_simplify_as_binary(e.get()));
        new (p) Sol(zelk::zelk_sol_create(Model::compile(simplified).get()));
      }, nb::arg("expr"))
      .def_prop_ro("energy", [](const Sol& s) { return energy_checked(s, false); },
                   "The energy (RuntimeError after a set until comp_energy()).")
      .def_prop_ro("scale", [](const Sol& s) { return zelk::zelk_sol_scale(s.need()); }, "The model's scale.")
      .def_prop_ro("energy_real", [](const Sol& s) { return to_double(energy_checked(s, false)); },
                   "The energy as the nearest float (infinite beyond the floats).")
      .def_prop_ro("energy_int", [](const Sol& s) { return python_int(energy_checked(s, true)); },
                   "The energy as an int.")
      .def_prop_ro("tts", [](const Sol& s) { return zelk::zelk_sol_tts(s.need()); },
                   "The time to solution in seconds, -1.0 when unset.")
      .def_prop_ro("var_count", [](const Sol& s) { return zelk::zelk_sol_var_count(s.need()); },
                   "The number of the model's variables.")
      .def("get", [](const Sol& s, Var v) {
        // Methods that read or write bits or compute the energy take the handle from need_bits();
        // those that ask about the model or the stored results, such as has, var_count and tts,
        // use need().
        zelk::SolImpl* h = s.need_bits();
        need_in_model(h, v, "Sol::get");
        // The literal goes to the core with its negation bit, and the core inverts the bit for ~x.
        // This differs from zelk_sol_set, which set_literal calls with the bare variable and an
        // already flipped value.
        return int64_t(zelk::zelk_sol_get(h, v.word));
      }, nb::arg("v"), "The bit of v (inverted for ~x); KeyError for a variable outside the model.")
      .def("set", [](Sol& s, const Sol& o) -> Sol& {
        zelk::SolImpl* h = s.need_bits();
        zelk::SolImpl* src = o.need_bits();
        // Each variable of other must exist in this solution's model, and this is checked before
        // any bit is copied, so a KeyError leaves s unchanged. A solution over x and y can be
        // copied into one over x, y and z, but not the other way round if z is in the source.
        for (uint32_t i = 0; i < zelk::zelk_sol_var_count(src); ++i)
          need_in_model(h, Var(zelk::zelk_sol_model_var(src, i)), "Sol::set");
        zelk::zelk_sol_set_from_sol(h, src);
        return s;
      }, self_ref, nb::arg("other"),
           "Sets bits and returns self: set(other) copies other's bits, set(v, value) sets v (any non-zero value is 1; "
           "~x gets the opposite bit), set(pairs) takes a dict or (key, value) pairs, an integer variable's value "
           "split into its bits. The energy must then be recomputed (comp_energy).")
      .def("set", [](Sol& s, Var v, bool b) -> Sol& { set_literal(s.need_bits(), v, b); return s; }, self_ref,
           nb::arg("v"), nb::arg("value"))
      .def("set", [](Sol& s, Var v, int64_t n) -> Sol& { set_literal(s.need_bits(), v, n != 0); return s; }, self_ref,
           nb::arg("v"), nb::arg("value"))
      .def("set", [](Sol& s, nb::sequence pairs) -> Sol& {
        // Pairs are applied one by one as they are read. When the third pair fails, the first two
        // stay set, and when a key occurs twice the later value wins.
        zelk::SolImpl* h = s.need_bits();
        SignalPoll poll;
        for (nb::handle item : pairs) {
          poll();
          // Only tuples are accepted as pairs: a two-element list is refused.
          if (!PyTuple_Check(item.ptr())) refuse_value("Sol.set(): an item of the pairs", "a (key, value) tuple", item);
          // t holds its own reference to the tuple, so the key and value stay alive while set_pair
          // converts them, even if the sequence made the tuple on access and keeps no reference to
          // it.
          nb::tuple t = nb::borrow<nb::tuple>(item);
          // Items after the second are ignored, so (x, 1, "note") sets x to 1.
          if (t.size() < 2) throw nb::value_error("Sol.set: each pair needs a key and a value");
          set_pair(h, t[0], t[1]);
        }
        return s;
      }, self_ref, nb::arg("pairs"))
      .def("set", [](Sol& s, nb::dict d) -> Sol& {
        // A dict arrives here although the sequence overload is registered earlier, because
        // Python's sequence check is false for dicts. As there, the pairs before a failing one
        // stay set.
        zelk::SolImpl* h = s.need_bits();
        SignalPoll poll;
        for (auto [lent_k, lent_v] : d) {
          // The dict lends its key and value: a signal handler the poll runs may
          // remove them from it, so they are owned before the poll.
          nb::object k = nb::borrow(lent_k), v = nb::borrow(lent_v);
          poll();
          set_pair(h, k, v);
        }
        return s;
      }, self_ref, nb::arg("pairs"))
      .def("eval", [](const Sol& s, const Expr& e) { return eval_expr(s, e); }, nb::arg("expr"),
           "The value of expr under this assignment.")
      .def("__call__", [](const Sol& s, Var v) { return literal_value(s, v); }, nb::arg("x"),
           "The value of a literal (a variable outside the model counts as 0), Term, Expr or array under this "
           "assignment.")
      .def("__call__", [](const Sol& s, const Term& t) { return eval_expr(s, Expr(t)); }, nb::arg("x"))
      .def("__call__", [](const Sol& s, const Expr& e) { return eval_expr(s, e); }, nb::arg("x"))
      .def("__call__", [](const Sol& s, const ExprRef& r) { return eval_expr(s, r.copy()); }, nb::arg("x"))
      .def("has", [](const Sol& s, Var v) { return zelk::zelk_sol_has(s.need(), v.word) != 0; }, nb::arg("v"),
           "Whether v's variable is in the model.")
      .def("comp_energy", [](Sol& s) { return ZELK_READ_INT(zelk_sol_compute_energy, s.need_bits()); },
           "Computes the energy of the bits, makes it valid and returns it.")
      .def("model_var", [](const Sol& s, uint32_t i) {
        // Positions run from 0 to var_count - 1; the check turns anything beyond into an
        // IndexError before the core is called.
        if (i >= zelk::zelk_sol_var_count(s.need())) throw nb::index_error("Sol.model_var: position out of range");
        return Var(zelk::zelk_sol_model_var(s.need(), i));
      }, nb::arg("i"), "The variable at model position i.")
      .def("__getitem__", [](const Sol& s, Var v) { return literal_value(s, v); }, nb::arg("x"), "As s(x).")
      .def("__getitem__", [](const Sol& s, const Term& t) { return eval_expr(s, Expr(t)); }, nb::arg("x"))
      .def("__getitem__", [](const Sol& s, const Expr& e) { return eval_expr(s, e); }, nb::arg("x"))
      .def("__str__", [](const Sol& s) { energy_checked(s, false); return s._str(); })
      .def("__repr__", [](const Sol& s) { energy_checked(s, false); return s._str(); });

  // Sol is named as the base, so its class must already be registered when this line runs. A
  // search result can then be used wherever a Sol is taken, with energy, get, set and the rest
  // acting on the best solution.
  nb::class_<SolverSol, Sol>(m, "SolverSol",
                             "What a search returns: the best solution (this Sol itself), the top solutions the "
                             "search kept (sols) and information strings about the run (info).")
      .def("sols_count", [](const SolverSol& r) { return r.sols.size(); }, "The number of top solutions.")
      .def_prop_ro("size", [](const SolverSol& r) { return r.sols.size(); }, "The number of top solutions.")
      .def_prop_ro("sols", [](const SolverSol& r) {
        // The copies are finished before the first Python object is made, and each is then moved
        // into an object of its own. The second loop therefore does not touch r.sols while it
        // allocates Python objects.
        std::vector<Sol> copies(r.sols.begin(), r.sols.end());
        nb::list out;
        for (Sol& s : copies) out.append(nb::cast(std::move(s)));
        return out;
      }, "Copies of the top solutions, best first (for the heuristic solvers: the lowest of the distinct ones the "
         "search recorded, each a new best of a time slice or of the search; not the k best met).")
      .def("sol", [](const SolverSol& r, size_t i) {
        // i is a position in sols, so sol(0) is the first entry of that list, not the best
        // solution that this object itself holds.
        if (i >= r.sols.size()) throw nb::index_error("sol index");
        return Sol(r.sols[i]);
      }, nb::arg("i"), "A copy of top solution i.")
      .def_prop_ro("info", [](const SolverSol& r) {
        // The dict is built afresh on each access, so editing it does not change the result
        // object. If info holds a key twice, the later entry wins.
        nb::dict d;
        for (uint64_t i = 0; i < r.info.size(); ++i) d[r.info.at(i).key] = nb::str(r.info.at(i).value);
        return d;
      }, "A new dict of the run's information strings (run_time, the solver's own, os, cpu, gpu, ram).");
}

}  // namespace zelkpy
