// The program interpreter's instruction set. Every family of C functions is a
// table of operations; the interpreter picks one per step from the families
// listed in fuzz_capi.cpp, so a new family is one more table there.
#pragma once
#include <span>

#include "fuzz_state.hpp"

namespace zelk_fuzz {

struct Op {
  const char* name;
  void (*run)(State&);
};

std::span<const Op> var_ops();
std::span<const Op> term_ops();
std::span<const Op> expr_ops();
std::span<const Op> algebra_ops();
std::span<const Op> simplify_ops();
std::span<const Op> model_ops();
std::span<const Op> array_ops();
std::span<const Op> array_arith_ops();
std::span<const Op> array_whole_ops();
std::span<const Op> array_constraint_ops();
std::span<const Op> einsum_ops();
std::span<const Op> fatal_ops();

}  // namespace zelk_fuzz
