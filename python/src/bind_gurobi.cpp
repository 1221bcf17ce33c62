#include "bindings.hpp"
namespace zelkpy {
void register_gurobi(nb::module_&) {}
}
