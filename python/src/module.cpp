// Entry point of the extension module: registers every class and function in
// a fixed order. Nothing here touches the core library; the first call that
// needs a core function loads it.
#include "arrays.hpp"

// The core this module loads and the module's own name; only this object
// names them.
const char* zelk::detail::core_build_name() { return ZELK_FRONT_CORE_NAME; }
#define ZELK_NAME_TEXT(name) #name
#define ZELK_NAME_OF(name) ZELK_NAME_TEXT(name)
const char* zelkpy::module_name() { return ZELK_NAME_OF(ZELK_PY_MODULE); }

#define ZELK_DEFINE_MODULE(name, m) NB_MODULE(name, m)

ZELK_DEFINE_MODULE(ZELK_PY_MODULE, m) {
  // A core library or function that cannot be reached is an ImportError whose
  // text holds the loader's messages; the next call tries again.
  nb::register_exception_translator([](const std::exception_ptr& p, void*) {
    try {
      std::rethrow_exception(p);
    } catch (const zelk::detail::core_load_error& e) {
      PyErr_SetString(PyExc_ImportError, e.what());
    }
  });
  zelkpy::register_scalars(m);
  zelkpy::register_expr(m);
  zelkpy::register_expr_arr(m);
  zelkpy::register_int_arr(m);
  zelkpy::register_var_arr(m);
  zelkpy::register_array_sums(m);
  zelkpy::register_functions(m);
  zelkpy::register_array_functions(m);
  zelkpy::register_expr_ref(m);
  zelkpy::register_model_sol(m);
  zelkpy::register_array_eval(m);
  zelkpy::register_solvers(m);
  zelkpy::register_gurobi(m);
}
