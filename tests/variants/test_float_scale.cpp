// The scale floating-point builds compile a model at when none is given: the
// power of two nearest 1 that keeps every coefficient exact and every energy
// in range, or a refusal in words; and targets handed to a plug-in in the
// model's integers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "search_records.hpp"
#include "variant_client.hpp"

using namespace variant_test;

namespace {

#if ZELK_FLOAT_COEFFS
class FloatScale : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) v_.push_back(zelk_new_var("fs"));
  }
  // constant + c0 x + c1 y, compiled without a scale.
  ExprPtr expr(double constant, double c0, double c1) const {
    ExprPtr e(zelk_expr_create_int(In(0)));
    zelk_expr_iadd_int(e.get(), constant);
    zelk_expr_iadd_raw_term(e.get(), c0, &v_[0], 1);
    zelk_expr_iadd_raw_term(e.get(), c1, &v_[1], 1);
    return e;
  }
  std::vector<uint32_t> v_;
};

TEST_F(FloatScale, NearestPowerOfTwoThatKeepsEveryValueExact) {
  struct Case {
    double constant, c0, c1, scale;
  };
  const double top = std::ldexp(1.0, kEnergyBits - 2);
  const Case cases[] = {
      {2, 3, -5, 1.0},                            // integers keep the scale of 1
      {-2.5, 1, 0.75, 4.0},                       // quarters
      {0, 0.1, 0, std::ldexp(1.0, 55)},           // 0.1 is 3602879701896397 / 2^55
      {top, top, -top, std::ldexp(1.0, -2)},      // too large at 1, exact at 1/4
      {0, 1e300, 0, std::ldexp(1.0, kEnergyBits - 2 - 997)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c0);
    ExprPtr e = expr(c.constant, c.c0, c.c1);
    EXPECT_EQ(zelk_model_check(e.get()), nullptr);
    ModelPtr m(zelk_model_create(e.get()));
    EXPECT_EQ(zelk_model_scale(m.get()), c.scale);
    // Every assignment's energy is the polynomial's value.
    for (int bits = 0; bits < 4; ++bits) {
      SolPtr s(zelk_sol_create(m.get()));
      zelk_sol_set(s.get(), v_[0], bits & 1);
      zelk_sol_set(s.get(), v_[1], bits >> 1);
      Out energy;
      zelk_sol_compute_energy(s.get(), energy);
      EXPECT_EQ(energy.value(), c.constant + (bits & 1 ? c.c0 : 0) + (bits & 2 ? c.c1 : 0)) << bits;
    }
  }
  // A solution of an expression is compiled the same way.
  ExprPtr frac = expr(-2.5, 1, 0);
  SolPtr s(zelk_sol_create_from_expr(frac.get()));
  Out energy;
  zelk_sol_energy(s.get(), energy);
  EXPECT_EQ(energy.value(), -2.5);
}

TEST_F(FloatScale, RefusedWhenNoScaleKeepsThemExact) {
  struct Case {
    double constant, c0, c1;
    const char* words;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {0, 0.1, std::ldexp(1.0, kEnergyBits - 10), "are not all integers at any scale"},
      {0, nan, 1, "Model: coefficient nan is not a finite number"},
      {INFINITY, 1, 1, "Model: constant inf is not a finite number"},
      {0, 5e-324, 1e10, "are not all integers at any scale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    ExprPtr e = expr(c.constant, c.c0, c.c1);
    const char* problem = zelk_model_check(e.get());
    ASSERT_NE(problem, nullptr);
    EXPECT_NE(std::string(problem).find(c.words), std::string::npos) << problem;
    EXPECT_DEATH(ModelPtr(zelk_model_create(e.get())), c.words);
  }
}

TEST_F(FloatScale, TargetsReachThePlugInInTheModelsIntegers) {
  const zelk::ParamPair pairs[] = {{"time_limit", "1"}, {"target_energy", "-2.5"}, {nullptr, nullptr}};
  zelk::ParamCopy copy(pairs);
  copy.scale_target(4.0);
  EXPECT_STREQ(copy.data()[0].value, "1");
  EXPECT_STREQ(copy.data()[1].value, "-10");
  const zelk::ParamPair odd[] = {{"target_energy", "-0.3"}, {nullptr, nullptr}};
  zelk::ParamCopy down(odd);
  down.scale_target(4.0);
  EXPECT_STREQ(down.data()[0].value, "-2");  // -1.2 in the model: the energies at or below it
  const zelk::ParamPair huge[] = {{"target_energy", "-1e300"}, {"target_energy", "abc"}, {nullptr, nullptr}};
  zelk::ParamCopy clamped(huge);
  clamped.scale_target(1.0);
  std::string least;
  zelk::append_decimal(least, zelk::model_energy_t::min());
  EXPECT_EQ(clamped.data()[0].value, least);
  EXPECT_STREQ(clamped.data()[1].value, "abc");  // left for the plug-in to refuse
}
#endif

}  // namespace
