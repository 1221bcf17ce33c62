// GurobiSolver, with the same callback protocol as QuarnSolver.
#include "search_threads.hpp"
#include "zelk/front_gurobi.hpp"

namespace zelkpy {
namespace {

using zelk::gurobi::GurobiSolver;
using PyGurobiSolver = PyCallbackSolver<GurobiSolver>;

// The three search overloads below go through this one call, so they differ only in how their
// parameters are gathered.
zelk::SolverSol search(GurobiSolver& s, const zelk::Params& p) { return search_interruptibly<true>(s, p); }

}  // namespace

void register_gurobi(nb::module_& m) {
  // The second template argument is nanobind's trampoline class: Python subclasses are built as
  // PyGurobiSolver, which is how a callback() overridden in Python can be reached from C++.
  nb::class_<GurobiSolver, PyGurobiSolver> c(
      m, "GurobiSolver",
      "A bridge to the Gurobi optimizer (libgurobi130.so) for models of degree 2 or less; callbacks as QuarnSolver.");
  // search() without arguments matches the first search overload and runs with default Params. The
  // keyword overload could also accept an empty call, but it is registered last and nanobind tries
  // overloads in order.
  c.def(nb::init<const zelk::Expr&>(), nb::arg("expr"), "A Gurobi model of expr (in binary normal form, degree <= 2).")
      .def("var_count", &GurobiSolver::var_count, "The number of the model's variables.")
      .def("event", &GurobiSolver::event, "The event of the callback in progress (or of the last one).")
      .def("best_sol", &GurobiSolver::best_sol, "A copy of the last new best solution of the search, in callback() and after search() returns, until "
           "the next search starts; an empty Sol before the first one (at the Start event, and before any search).")
      .def("bound", &GurobiSolver::bound, "During callback(): the optimizer's best bound.")
      .def("timer", &GurobiSolver::timer, nb::arg("seconds"), "During callback(): the interval of timer events.")
      .def("hint", &GurobiSolver::hint, nb::arg("sol"), "During callback(): a solution offered to the optimizer at its next node report (one given before search() is "
           "dropped when the search starts).")
      .def("callback", &GurobiSolver::callback, "Called on every progress event; override it in a subclass.")
      .def("write", [](const GurobiSolver& s, const std::string& path) { s.write(c_text(path, "GurobiSolver.write()")); },
           nb::arg("path"), "Has Gurobi write its model to path (the format by the file's extension).")
      .def("search", [](GurobiSolver& s) { return search(s, zelk::Params()); },
           "search(), search(dict) or search(name=value, ...): one optimization with Gurobi parameters by their "
           "names (time_limit is Gurobi's TimeLimit); returns a SolverSol. The interpreter lock is released; "
           "Ctrl-C stops the optimization and raises KeyboardInterrupt.")
      .def("search", [](GurobiSolver& s, nb::dict d) { return search(s, params_from_dict(d, "GurobiSolver", false).params); },
           nb::arg("params"))
      .def("search", [](GurobiSolver& s, nb::kwargs kw) {
        // kw is a dict of the keyword arguments, so it takes the same route as the dict overload:
        // search(time_limit=10) is read just as search({"time_limit": 10}).
        return search(s, params_from_dict(kw, "GurobiSolver", false).params);
      }, nb::arg("params"));
  // This is given the module and the class's name instead of c, so it comes after the class has
  // been registered in m.
  set_event_attributes(m, "GurobiSolver");
}

}  // namespace zelkpy
