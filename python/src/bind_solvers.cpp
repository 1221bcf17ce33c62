// Molvy, ExhaustiveSolver, the callback events and QuarnSolver with its
// trampoline for Python subclasses that define `callback`.
#include <nanobind/trampoline.h>

#include <optional>

#include "bindings.hpp"

namespace zelkpy {

using zelk::Expr;
using zelk::Model;
using zelk::Params;
using zelk::Sol;
using zelk::SolverSol;
using zelk::exhaustive_solver::ExhaustiveSolver;
using zelk::molvy::Molvy;
using zelk::quarn_solver::CallbackEvent;
using zelk::quarn_solver::QuarnSolver;

namespace {

// A parameter text as the C string the plug-in reads; a NUL would cut it
// there, so that 'time_limit\0typo' were taken as time_limit.
std::string param_text(nb::handle text, const char* who, const char* what) {
  const std::string t = nb::cast<std::string>(text);
  if (t.find('\0') != std::string::npos)
    throw nb::value_error((std::string(who) + ".search(): a parameter " + what + " holds a NUL character: " +
                           nb::cast<std::string>(nb::repr(text)))
                              .c_str());
  return t;
}

}  // namespace

SearchArgs params_from_dict(nb::handle d, const char* who, bool takes_hint) {
  SearchArgs args;
  zelk::Params& p = args.params;
  for (auto [k, v] : nb::borrow<nb::dict>(d)) {
    if (!nb::isinstance<nb::str>(k))
      throw std::runtime_error(std::string(who) + ".search(): a parameter name must be a str, got " + described(k));
    const std::string key = param_text(k, who, "name");
    if (takes_hint && key == "hint") {
      if (!nb::isinstance<Sol>(v))
        throw std::runtime_error(std::string(who) + "::search: hint must be a Sol, got " + described(v));
      const Sol& s = nb::cast<const Sol&>(v);
      p.hint = zelk::zelk_sol_bits(s.need_bits());
      p.hint_var_count = zelk::zelk_sol_var_count(s.get());
      args.hint_owner = nb::borrow(v);  // the words stay alive until the search returns
      continue;
    }
    std::string value;
    if (PyBool_Check(v.ptr())) value = v.ptr() == Py_True ? "1" : "0";
    else value = param_text(nb::isinstance<nb::str>(v) ? nb::borrow(v) : nb::object(nb::str(v)), who, "value");
    p.pairs.set(key.c_str(), value.c_str());
  }
  return args;
}

void set_event_attributes(nb::module_& m, const char* cls) {
  nb::object c = m.attr(cls);
  c.attr("EVENT_START") = 0;
  c.attr("EVENT_BEST_UPDATED") = 1;
  c.attr("EVENT_TIMER") = 2;
}

namespace {

// A Python subclass's `callback` runs with the interpreter lock taken; an
// exception it raises is kept by the solver and raised again from `search`.
struct PyQuarnSolver : QuarnSolver {
  NB_TRAMPOLINE(QuarnSolver, 1);
  void callback() const override { NB_OVERRIDE(callback); }
};

// The three search forms of a solver class; `release` runs the search itself
// without the interpreter lock.
// A search that Ctrl-C ends: it runs on a thread of its own while the
// calling thread polls for signals every 20 ms; a signal handler's exception
// (KeyboardInterrupt for SIGINT) stops the search and is raised once it has
// ended. Searches that keep the interpreter lock (Release false) keep it and
// poll with it; the others release it and take it for each poll.
template <bool Release, class S>
SolverSol search_interruptibly(S& s, const Params& p) {
  bool interrupted = false;
  auto signals_pending = [&] {
    if (PyErr_CheckSignals() == 0) return true;
    interrupted = true;  // the handler's exception stays set for below
    return false;
  };
  std::optional<SolverSol> r;
  try {
    if constexpr (Release) {
      nb::gil_scoped_release unlocked;
      auto poll = [&] {
        nb::gil_scoped_acquire locked;
        return signals_pending();
      };
      r.emplace(s.search(p, poll));
    } else {
      r.emplace(s.search(p, signals_pending));
    }
  } catch (...) {
    if (!interrupted) throw;
  }
  if (interrupted) throw nb::python_error();
  return std::move(*r);
}

template <class S, bool Release, class C>
void def_search(C& c, const char* who, bool takes_hint) {
  auto run = [](S& s, const Params& p) { return search_interruptibly<Release>(s, p); };
  c.def("search", [run](S& s) { return run(s, Params()); });
  c.def("search", [run, who, takes_hint](S& s, nb::dict d) { return run(s, params_from_dict(d, who, takes_hint).params); });
  c.def("search",
        [run, who, takes_hint](S& s, nb::kwargs kw) { return run(s, params_from_dict(kw, who, takes_hint).params); });
}

}  // namespace

void register_solvers(nb::module_& m) {
  nb::class_<Molvy> molvy(m, "Molvy");
  molvy.def(nb::init<const Expr&>())
      .def("__init__", [](Molvy* p, const Model& x) { new (p) Molvy(Model(x)); })
      .def("var_count", &Molvy::var_count);
  def_search<Molvy, false>(molvy, "Molvy", true);

  nb::class_<ExhaustiveSolver> exh(m, "ExhaustiveSolver");
  exh.def(nb::init<const Expr&>())
      .def("__init__", [](ExhaustiveSolver* p, const Model& x) { new (p) ExhaustiveSolver(Model(x)); })
      .def("var_count", &ExhaustiveSolver::var_count);
  def_search<ExhaustiveSolver, false>(exh, "ExhaustiveSolver", false);

  nb::enum_<CallbackEvent>(m, "CallbackEvent")
      .value("Start", CallbackEvent::Start)
      .value("BestUpdated", CallbackEvent::BestUpdated)
      .value("Timer", CallbackEvent::Timer)
      .export_values();

  nb::class_<QuarnSolver, PyQuarnSolver> quarn(m, "QuarnSolver");
  quarn.def(nb::init<const Expr&, int>(), nb::arg("expr"), nb::arg("gpu") = -1)
      .def("__init__",
           [](nb::pointer_and_handle<QuarnSolver> self, const Model& x, int gpu) {
             // A Python subclass gets the trampoline, as from an expression,
             // so that the search reaches its callback.
             if (nb::detail::nb_inst_python_derived(self.h.ptr())) {
               new (static_cast<void*>(self.p)) PyQuarnSolver(Model(x), gpu);
             } else {
               new (self.p) QuarnSolver(Model(x), gpu);
             }
           },
           nb::arg("model"), nb::arg("gpu") = -1)
      .def("var_count", &QuarnSolver::var_count)
      .def("event", &QuarnSolver::event)
      .def("best_sol", &QuarnSolver::best_sol)
      .def("timer", &QuarnSolver::timer)
      .def("hint", &QuarnSolver::hint)
      .def("terminate", &QuarnSolver::terminate)
      .def("callback", &QuarnSolver::callback);
  def_search<QuarnSolver, true>(quarn, "QuarnSolver", true);
  set_event_attributes(m, "QuarnSolver");
}

}  // namespace zelkpy
