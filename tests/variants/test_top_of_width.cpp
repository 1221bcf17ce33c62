// Values at the top of the build's widths where only an intermediate step
// could pass them: the gcd of the most negative value, and degree reduction
// of a coefficient whose double would not fit (or, in one width, of the
// largest one whose reduction fits).
#include <gtest/gtest.h>

#include <vector>

#include "variant_client.hpp"

using namespace variant_test;

namespace {

__int128 power_of_two(int k) { return static_cast<__int128>(1) << k; }
// -2^k, formed in unsigned arithmetic: -2^127 is the most negative value and
// has no positive counterpart to negate.
__int128 negative_power_of_two(int k) { return static_cast<__int128>(~static_cast<unsigned __int128>(0) << k); }

Wide gcd_of(const zelk::ExprImpl* e) {
  Out out;
  zelk_expr_gcd(e, out);
  return out.value();
}

TEST(TopOfWidth, GcdIsNeverNegative) {
  const uint32_t x = zelk_new_var("gx");
  // The most negative energy (fixed widths), else a large power of two.
  const int e_top = kFixedWidth ? kEnergyBits - 1 : 62;
  const int c_top = kFixedWidth ? kCoeffBits - 1 : 62;
  struct Case {
    const char* name;
    __int128 constant, coeff;
    Wide gcd;
  };
  // A divisor of 2^(bits-1) does not fit the signed width: the largest one
  // that does stands in for it.
  const Wide whole = kFixedWidth ? Wide(power_of_two(e_top - 1)) : Wide(power_of_two(e_top));
  const Wide coeff_whole =
      kFixedWidth && kCoeffBits == kEnergyBits ? Wide(power_of_two(c_top - 1)) : Wide(power_of_two(c_top));
  const Case cases[] = {
      {"-2^top", negative_power_of_two(e_top), 0, whole},
      {"-2^top + 6x", negative_power_of_two(e_top), 6, 2},
      {"-2^top + 3x", negative_power_of_two(e_top), 3, 1},
      {"(-2^top) x", 0, negative_power_of_two(c_top), coeff_whole},
      {"-12 - 18x", -12, -18, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExprPtr e(zelk_expr_create_raw_term(In(c.coeff), &x, 1, In(c.constant)));
    EXPECT_TRUE(gcd_of(e.get()) == c.gcd);
  }
}

TEST(TopOfWidth, ReductionHalvesBeforeItScales) {
  if (kCapacity == 2) GTEST_SKIP() << "a cubic term needs degree 3, above this capacity";
  const uint32_t v[3] = {zelk_new_var("rx"), zelk_new_var("ry"), zelk_new_var("rz")};
  ExprPtr unit(zelk_expr_create_raw_term(In(1), v, 3, In(0)));
  ExprPtr base(zelk_expr_reduce(unit.get()));
  // c times the reduction of x*y*z, term by term: its coefficients are c times
  // halves of even numbers, and so fit although 2c does not. The reduced
  // expression reaches 3c, so where coefficients and energies have one width
  // c stays at a third of the top, the largest whose reduction fits.
  const bool one_width = kFixedWidth && kCoeffBits == kEnergyBits;
  // (2^(bits-1) - 1) / 3, without forming 2^127.
  const __int128 c = one_width ? (power_of_two(kEnergyBits - 2) - 1 + power_of_two(kEnergyBits - 2)) / 3
                               : power_of_two((kFixedWidth ? kCoeffBits : 64) - 2);
  ExprPtr scaled(zelk_expr_create_raw_term(In(c), v, 3, In(0)));
  ExprPtr reduced(zelk_expr_reduce(scaled.get()));
  const uint64_t n = zelk_expr_term_count(base.get());
  ASSERT_EQ(zelk_expr_term_count(reduced.get()), n);
  for (uint64_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const Wide unit_coeff = coeff_at(base.get(), i);
    EXPECT_TRUE(coeff_at(reduced.get(), i) == at_coeff_width(c * static_cast<__int128>(unit_coeff)));
  }
}

}  // namespace
