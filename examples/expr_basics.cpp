// Builds a small polynomial through the core library's C functions and prints
// it: variables, a block of variables, terms and expression arithmetic.
#include <cstdio>
#include <cstdlib>

#include "zelk/core_api.h"

namespace {

// A small integer as the record the C functions take; limbs stay owned here.
struct SmallInt {
  uint64_t magnitude;
  zelk::abi_bigint record;
  explicit SmallInt(long v)
      : magnitude(static_cast<uint64_t>(v < 0 ? -v : v)),
        record{v < 0 ? -1 : (v > 0 ? 1 : 0), v != 0 ? 1u : 0u, &magnitude} {}
  const zelk::abi_bigint* get() const { return &record; }
};

}  // namespace

int main() {
  const uint32_t x = zelk_new_var("x");
  const uint32_t y = zelk_new_var("y");
  const uint64_t extents[] = {2, 2};
  const uint32_t q = zelk_new_var_array("q", extents, 2);

  // e = 3 + 2*x*y - ~x + q[1][0]
  zelk::ExprImpl* e = zelk_expr_create_int(SmallInt(3).get());
  zelk::TermImpl* t = zelk_term_create_var_var(SmallInt(2).get(), x, y);
  zelk_expr_iadd_term(e, t);
  zelk_expr_isub_var(e, x | 0x80000000u);
  zelk_expr_iadd_var(e, q + 2);
  std::printf("e = %s\n", zelk_expr_str(e));

  // f = e + e, then f - 3*x*y
  zelk::ExprImpl* f = zelk_expr_clone_add_expr(e, e);
  zelk_term_mul_coeff(t, SmallInt(3).get());
  zelk::TermImpl* t3 = zelk_term_create_var_var(SmallInt(3).get(), x, y);
  zelk_expr_isub_term(f, t3);
  std::printf("f = %s\n", zelk_expr_str(f));
  std::printf("terms: %lu, max degree: %u, variables: %lu\n",
              static_cast<unsigned long>(zelk_expr_term_count(f)), zelk_expr_max_degree(f),
              static_cast<unsigned long>(zelk_var_count()));

  zelk::abi_bigint constant{0, 0, nullptr};
  zelk_expr_constant(f, &constant);
  std::printf("constant limbs: %u, low limb: %lu\n", constant.limb_count,
              static_cast<unsigned long>(constant.limb_count ? constant.limbs[0] : 0));
  std::free(constant.limbs);

  zelk_term_destroy(t);
  zelk_term_destroy(t3);
  zelk_expr_destroy(e);
  zelk_expr_destroy(f);
  return 0;
}
