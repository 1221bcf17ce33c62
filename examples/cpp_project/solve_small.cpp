// Minimises (x + y - 1)^2 - 2x with the Molvy heuristic solver through the
// header-inline front end, then reads the answer: energy -2 at x = 1, y = 0.
// The core library zelk_cppintm0.so is opened at run time: from ZELK_LIB_DIR
// when set, else through the system's library search, then /usr/lib/zelk/.
#include <cstdio>

#include "zelk/front_solvers.hpp"

int main() {
  const zelk::Var x(zelk::zelk_new_var("x"));
  const zelk::Var y(zelk::zelk_new_var("y"));

  zelk::Expr sum = zelk::Expr::adopt(zelk::zelk_expr_create_add_var_var(x.word, y.word));
  sum += -1;
  zelk::Expr e = zelk::Expr::adopt(zelk::zelk_expr_sqr(sum.get()));
  zelk::Term minus_two_x(-2);
  minus_two_x.vars.append(x.word);
  e += minus_two_x;
  // Models are built from the binary normal form.
  const zelk::Expr model = zelk::Expr::adopt(zelk::zelk_expr_simplify_as_binary(e.get()));

  zelk::molvy::Molvy solver(model);
  zelk::Params params;
  params.pairs.set("time_limit", "0.5");
  const zelk::SolverSol result = solver.search(params);

  std::printf("energy %s, x = %u, y = %u\n", zelk::scalar_text(result.energy()).c_str(),
              zelk::zelk_sol_get(result.get(), x.word), zelk::zelk_sol_get(result.get(), y.word));
  return result.energy() == -2 ? 0 : 1;
}
