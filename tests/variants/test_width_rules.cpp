// Arithmetic and the C boundary of the build's coefficient and energy widths:
// wrap-around, exact division, sign extension and low bits between the two
// widths, and the type code.
#include <gtest/gtest.h>

#include <string>

#include "variant_client.hpp"

using namespace variant_test;

namespace {

constexpr __int128 pow2(int k) { return static_cast<__int128>(1) << k; }

class WidthRules : public ::testing::Test {
 protected:
  void SetUp() override { x_ = zelk_new_var("x"); }
  uint32_t x_ = 0;
};

TEST(TypeCode, IsTheBuildsPluginCodeAndOneStablePointer) {
  const char* first = zelk_expr_solver_type(nullptr);
  EXPECT_STREQ(first, ZELK_PLUGIN_TYPE_CODE);
  EXPECT_EQ(zelk_expr_solver_type(nullptr), first);
  if constexpr (kFixedWidth) {
    // Appended, not "c" + text: GCC 12 warns falsely (-Wrestrict) on a literal
    // put in front of a temporary string.
    std::string expected = "c";
    expected += std::to_string(kCoeffBits);
    expected += 'e';
    expected += std::to_string(kEnergyBits);
    EXPECT_EQ(std::string(first), expected);
  }
}

TEST_F(WidthRules, SumsAndProductsWrapAtTheirWidth) {
  if constexpr (!kFixedWidth) GTEST_SKIP() << "exact or floating-point build: nothing wraps";
  // Energy width: the largest constant plus 1 is the most negative one.
  const __int128 emax = kEnergyBits == 128 ? static_cast<__int128>((~static_cast<unsigned __int128>(0)) >> 1)
                                           : pow2(kEnergyBits - 1) - 1;
  ExprPtr e(zelk_expr_create_int(In(emax)));
  zelk_expr_iadd_int(e.get(), In(1));
  EXPECT_TRUE(constant_of(e.get()) == -emax - 1);
  // Negating the most negative value gives itself.
  zelk_expr_negate(e.get());
  EXPECT_TRUE(constant_of(e.get()) == -emax - 1);

  // Coefficient width: (2^(w/2))^2 keeps the low w bits of 2^w, which are 0.
  TermPtr a = term_of(pow2(kCoeffBits / 2), {x_});
  TermPtr b = term_of(pow2(kCoeffBits / 2), {});
  TermPtr p(zelk_term_mul_term(a.get(), b.get()));
  EXPECT_TRUE(term_coeff(p.get()) == 0);
}

TEST_F(WidthRules, ValuesStoredAsCoefficientsKeepTheirLowBits) {
  if constexpr (!kFixedWidth) GTEST_SKIP() << "no narrower coefficient width in this build";
  if constexpr (kCoeffBits == kEnergyBits) GTEST_SKIP() << "coefficient and energy widths are equal";
  // 2^w + 5 arrives at the energy width and is stored as 5.
  const uint32_t base[2] = {x_, kEnd};
  TermPtr t(zelk_term_create_vararray(In(pow2(kCoeffBits) + 5), zelk::VarBase2{base[0], base[1]}, nullptr));
  EXPECT_TRUE(term_coeff(t.get()) == 5);
}

TEST_F(WidthRules, CoefficientsLeaveSignExtended) {
  TermPtr t = term_of(-1, {x_});
  EXPECT_TRUE(term_coeff(t.get()) == -1);
  ExprPtr e(zelk_expr_create_term(t.get(), 0));
  Out coeff;
  zelk::VarBase2 base{};
  const uint32_t* tail = nullptr;
  zelk_expr_term_at_data(e.get(), 0, coeff, &base, &tail);
  EXPECT_TRUE(coeff.value() == -1);

  // Int-array elements are coefficients; read back at the energy width.
#if ZELK_ENERGY_BITS == 0
  In minus7(-7);
  const zelk::abi_bigint data[1] = {*static_cast<const zelk::abi_bigint*>(static_cast<zelk_int_in>(minus7))};
#else
  const std::remove_const_t<std::remove_pointer_t<zelk_coeff_array_in>> data[1] = {-7};
#endif
  const uint64_t shape[1] = {1};
  zelk::ArrayInt* a = zelk_array_int_create_data(data, shape, 1);
  Out element;
  zelk_array_int_get(a, 0, element);
  EXPECT_TRUE(element.value() == -7);
  zelk_array_int_destroy(a);
}

TEST_F(WidthRules, ExactDivisionOfExpressions) {
  // 6 + 4x divided by 2 is 3 + 2x.
  ExprPtr e(zelk_expr_create_add_var_int(x_, In(6)));
  zelk_expr_imul_int(e.get(), In(1));
  ExprPtr f(zelk_expr_create_int(In(6)));
  TermPtr four_x = term_of(4, {x_});
  zelk_expr_iadd_term(f.get(), four_x.get());
  zelk_expr_idiv_int(f.get(), In(2));
  EXPECT_TRUE(constant_of(f.get()) == 3);
  EXPECT_TRUE(coeff_at(f.get(), 0) == 2);
  if constexpr (kFixedWidth) {
    // The most negative constant divided by -1 wraps to itself and succeeds.
    const __int128 emin = kEnergyBits == 128 ? -static_cast<__int128>((~static_cast<unsigned __int128>(0)) >> 1) - 1
                                             : -pow2(kEnergyBits - 1);
    ExprPtr m(zelk_expr_create_int(In(emin)));
    zelk_expr_idiv_int(m.get(), In(-1));
    EXPECT_TRUE(constant_of(m.get()) == emin);
  }
}

TEST_F(WidthRules, FloatingPointDivisionIsNeverIndivisible) {
  if constexpr (!kFloat) GTEST_SKIP() << "integer build: division must be exact";
  ExprPtr f(zelk_expr_create_int(In(6)));
  TermPtr four_x = term_of(4, {x_});
  zelk_expr_iadd_term(f.get(), four_x.get());
  zelk_expr_idiv_int(f.get(), In(4));
  EXPECT_EQ(constant_of(f.get()), 1.5);
  EXPECT_EQ(coeff_at(f.get(), 0), 1.0);
}

using WidthRulesDeathTest = WidthRules;

TEST_F(WidthRulesDeathTest, InexactOrZeroDivisionEndsTheProcess) {
  auto divide = [&](__int128 constant, __int128 coefficient, __int128 divisor) {
    ExprPtr f(zelk_expr_create_int(In(constant)));
    TermPtr t = term_of(coefficient, {x_});
    zelk_expr_iadd_term(f.get(), t.get());
    zelk_expr_idiv_int(f.get(), In(divisor));
  };
  EXPECT_DEATH(divide(6, 4, 0), "zelk: Division by zero");
  if constexpr (!kFloat) {
    EXPECT_DEATH(divide(6, 4, 4), "zelk: Indivisible division in Expr constant");
    EXPECT_DEATH(divide(8, 6, 4), "zelk: Indivisible division in Expr term");
    TermPtr t = term_of(3, {x_});
    EXPECT_DEATH(zelk_term_div_coeff(t.get(), In(2)), "zelk: Indivisible division in Term");
  }
}

// The encoding coefficients of a range as wide as the width: the range is
// taken unsigned, so it never wraps to <= 0 and loses the variable. Where
// coefficients are narrower than energies, the top coefficient of the
// coefficient range, 2^(bits-1), would be sign-extended into the sums: that
// range, and so the energy range, has no encoding there.
TEST_F(WidthRules, FullWidthRangesKeepTheirEncoding) {
  if constexpr (!kFixedWidth) GTEST_SKIP() << "no width limit in this build";
  const __int128 cmin = kCoeffBits == 128 ? -static_cast<__int128>((~static_cast<unsigned __int128>(0)) >> 1) - 1
                                          : -pow2(kCoeffBits - 1);
  const __int128 cmax = -(cmin + 1);
  EXPECT_EQ(zelk_comp_coeffs_count(In(cmin), In(cmax)), kCoeffBits == kEnergyBits ? kCoeffBits : -1);
  EXPECT_EQ(zelk_comp_coeffs_count(In(0), In(cmax)), kCoeffBits - 1);
  if constexpr (kCoeffBits != kEnergyBits) return;

  const __int128 emin = kEnergyBits == 128 ? -static_cast<__int128>((~static_cast<unsigned __int128>(0)) >> 1) - 1
                                           : -pow2(kEnergyBits - 1);
  const uint64_t shape[1] = {1};
  zelk::ArrayExpr* a = zelk_array_varint_create_uniform("wide", shape, 1, In(emin), In(-(emin + 1)));
  ExprPtr v(zelk_array_expr_get(a, 0));
  zelk_array_expr_destroy(a);
  EXPECT_EQ(zelk_expr_term_count(v.get()), static_cast<uint64_t>(kEnergyBits));
  Out lo, hi;
  zelk_varintelem_min(v.get(), lo);
  zelk_varintelem_max(v.get(), hi);
  EXPECT_TRUE(lo.value() == emin);
  EXPECT_TRUE(hi.value() == -(emin + 1));
}

}  // namespace
