// GurobiSolver, with the same callback protocol as QuarnSolver.
#include <nanobind/trampoline.h>

#include "bindings.hpp"
#include "zelk/front_gurobi.hpp"

namespace zelkpy {
namespace {

using zelk::gurobi::GurobiSolver;

struct PyGurobiSolver : GurobiSolver {
  NB_TRAMPOLINE(GurobiSolver, 1);
  void callback() const override { NB_OVERRIDE(callback); }
};

zelk::SolverSol search_unlocked(GurobiSolver& s, const zelk::Params& p) {
  nb::gil_scoped_release unlocked;
  return s.search(p);
}

}  // namespace

void register_gurobi(nb::module_& m) {
  nb::class_<GurobiSolver, PyGurobiSolver> c(m, "GurobiSolver");
  c.def(nb::init<const zelk::Expr&>(), nb::arg("expr"))
      .def("var_count", &GurobiSolver::var_count)
      .def("event", &GurobiSolver::event)
      .def("best_sol", &GurobiSolver::best_sol)
      .def("bound", &GurobiSolver::bound)
      .def("timer", &GurobiSolver::timer)
      .def("hint", &GurobiSolver::hint)
      .def("callback", &GurobiSolver::callback)
      .def("write", [](const GurobiSolver& s, const std::string& path) { s.write(c_text(path, "GurobiSolver.write()")); })
      .def("search", [](GurobiSolver& s) { return search_unlocked(s, zelk::Params()); })
      .def("search", [](GurobiSolver& s, nb::dict d) { return search_unlocked(s, params_from_dict(d, "GurobiSolver", false).params); })
      .def("search", [](GurobiSolver& s, nb::kwargs kw) {
        return search_unlocked(s, params_from_dict(kw, "GurobiSolver", false).params);
      });
  set_event_attributes(m, "GurobiSolver");
}

}  // namespace zelkpy
