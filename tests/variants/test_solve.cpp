// Models, solutions and solves in the build's widths: model compilation
// (scaled and rounded in floating-point builds), energies of solutions, the
// bulk-search device rule, and a solve with every plug-in of the build's
// type code that is present.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "solver_wrappers.hpp"
#include "variant_client.hpp"
#include "zelk/solver_api.h"

using namespace variant_test;

namespace {

constexpr uint32_t kNegBit = 0x80000000u;

class Models : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) v_.push_back(zelk_new_var("m"));
  }
  std::vector<uint32_t> v_;
};

TEST_F(Models, EnergyOfTheZeroAssignmentCountsTermsOfNegatedLiterals) {
  if (kCapacity == 2) GTEST_SKIP() << "a model term with negated literals needs degree 3, above this capacity";
  const uint32_t negated[3] = {v_[0] | kNegBit, v_[1] | kNegBit, v_[2] | kNegBit};
  ExprPtr e(zelk_expr_create_raw_term(In(-3), negated, 3, In(5)));
  ModelPtr m(zelk_model_create(e.get()));
  SolPtr s(zelk_sol_create(m.get()));
  Out energy;
  zelk_sol_energy(s.get(), energy);
  EXPECT_TRUE(energy.value() == 2);

  ExprPtr plain(zelk_expr_create_raw_term(In(-3), v_.data(), 3, In(5)));
  ModelPtr pm(zelk_model_create(plain.get()));
  SolPtr ps(zelk_sol_create(pm.get()));
  zelk_sol_energy(ps.get(), energy);
  EXPECT_TRUE(energy.value() == 5);
  CoeffOut c;
  zelk_model_coeff_at(pm.get(), 3, 0, c);
  EXPECT_TRUE(c.value() == -3);
}

TEST_F(Models, ModelArraysHoldTheBuildsIntegerWidths) {
  ExprPtr e(zelk_expr_create_raw_term(In(-7), v_.data(), 2, In(11)));
  ModelPtr m(zelk_model_create(e.get()));
  const void* coeffs = zelk_model_coeff_array(m.get(), 2);
  if constexpr (kArbitrary) GTEST_SKIP() << "arbitrary-precision coefficients are not flat integers";
  // Plug-ins of the type code read this array as plain integers.
  if constexpr (kCoeffBits == 32) {
    EXPECT_EQ(*static_cast<const int32_t*>(coeffs), -7);
  } else if constexpr (kCoeffBits == 64) {
    EXPECT_EQ(*static_cast<const int64_t*>(coeffs), -7);
  } else if constexpr (kCoeffBits == 128) {
    EXPECT_TRUE(*static_cast<const __int128*>(coeffs) == -7);
  }
}

#if ZELK_FLOAT_COEFFS
TEST_F(Models, FloatingPointModelsAreScaledAndRounded) {
  // 0.25 + 1.5 x y with scale 4: model coefficients 6 and constant 1.
  ExprPtr f(zelk_expr_create());
  const uint32_t xy[2] = {v_[0], v_[1]};
  zelk_expr_iadd_raw_term(f.get(), 1.5, xy, 2);
  zelk_expr_iadd_int(f.get(), 0.25);
  ModelPtr m(zelk_model_create_scaled(f.get(), 4.0));
  EXPECT_EQ(static_cast<const zelk::model_coeff_t*>(zelk_model_coeff_array(m.get(), 2))->v, 6);
  // Values leave the core divided by the scale.
  Out constant;
  zelk_model_constant(m.get(), constant);
  EXPECT_EQ(constant.value(), 0.25);
  SolPtr s(zelk_sol_create(m.get()));
  zelk_sol_set(s.get(), v_[0], 1);
  zelk_sol_set(s.get(), v_[1], 1);
  Out energy;
  zelk_sol_compute_energy(s.get(), energy);
  EXPECT_EQ(energy.value(), 1.75);
}

using ModelsDeathTest = Models;

TEST_F(ModelsDeathTest, FloatingPointCoefficientsThatDoNotFitAreRefused) {
  // At a scale given by the caller; the automatic scale makes 1e300 fit.
  ExprPtr f(zelk_expr_create());
  zelk_expr_iadd_raw_term(f.get(), 1e300, v_.data(), 1);
  EXPECT_DEATH(ModelPtr(zelk_model_create_scaled(f.get(), 1.0)), "zelk: Model: scaled coefficient does not fit");
}
#endif

// The device rule of the bulk-search wrapper, by build kind.
TEST(QuarnDevices, EntryGroupAndDeviceCountByRequest) {
  struct Case {
    int gpu;
    bool present;
    bool bound;
    bool want_gpu_fixed;
    uint32_t devices_fixed;
  };
  const Case cases[] = {
      {2, true, true, true, 2},        {0, true, true, true, 0},    {0, false, true, true, 0},
      {-1, true, true, true, 0xFFFFFFFFu}, {-1, false, true, true, 0}, {0, false, false, false, 0},
      {-1, true, false, false, 0},
  };
  for (const Case& c : cases) {
    const zelk::QuarnDeviceChoice got = zelk::choose_quarn_devices(c.gpu, c.present, c.bound);
    if (kArbitrary || c.gpu >= 1) {
      EXPECT_EQ(got.gpu, c.gpu >= 1) << "gpu " << c.gpu;
      if (c.gpu >= 1) {
        EXPECT_EQ(got.devices, static_cast<uint32_t>(c.gpu));
      }
    } else {
      EXPECT_EQ(got.gpu, c.want_gpu_fixed) << "gpu " << c.gpu << " present " << c.present << " bound " << c.bound;
      if (got.gpu) {
        EXPECT_EQ(got.devices, c.devices_fixed) << "gpu " << c.gpu;
      }
    }
  }
  EXPECT_DEATH(zelk::choose_quarn_devices(2, false, true), "zelk: QuarnSolver: GPU mode requested but no GPU available");
}

// Solves with the plug-ins of this build's type code. A plug-in that is not
// built yet is reported as skipped, by name.
class PluginSolve : public ::testing::TestWithParam<const char*> {
 protected:
  static std::string lib_path(const std::string& file) {
    const char* dir = std::getenv("ZELK_LIB_DIR");
    return std::string(dir ? dir : "lib") + "/" + file;
  }
  // The exhaustive plug-in is only looked for next to the core, which this
  // executable links in.
  static std::string next_to_core(const std::string& file) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./");
    return dir.substr(0, dir.rfind('/') + 1) + file;
  }
};

// The models of the solve test, with their minimum in the build's widths.
struct SmallModel {
  const char* name;
  ModelPtr (*build)();
  long long minimum;
};

std::vector<SmallModel> small_models() {
  // -2 x - 3 y + 4 x y + z + 1: minimum -2 at x = 0, y = 1, z = 0.
  auto mixed_signs = []() {
    std::vector<uint32_t> v;
    for (int i = 0; i < 3; ++i) v.push_back(zelk_new_var("s"));
    ExprPtr e(zelk_expr_create_int(In(1)));
    zelk_expr_iadd_raw_term(e.get(), In(-2), &v[0], 1);
    zelk_expr_iadd_raw_term(e.get(), In(-3), &v[1], 1);
    zelk_expr_iadd_raw_term(e.get(), In(4), v.data(), 2);
    zelk_expr_iadd_raw_term(e.get(), In(1), &v[2], 1);
    ExprPtr s(zelk_expr_simplify_as_binary(e.get()));
    return ModelPtr(zelk_model_create(s.get()));
  };
  // p x + p x y + p x z with p = 10^9 + 7: every coefficient fits 32 bits but
  // the flip delta of x at y = z = 1, 3p, wraps in 32-bit energies (to the
  // minimum there), and is no multiple of p after the wrap.
  auto wrapping_delta = []() {
    std::vector<uint32_t> v;
    for (int i = 0; i < 3; ++i) v.push_back(zelk_new_var("w"));
    ExprPtr e(zelk_expr_create());
    zelk_expr_iadd_raw_term(e.get(), In(1000000007), &v[0], 1);
    zelk_expr_iadd_raw_term(e.get(), In(1000000007), v.data(), 2);
    const uint32_t xz[2] = {v[0], v[2]};
    zelk_expr_iadd_raw_term(e.get(), In(1000000007), xz, 2);
    ExprPtr s(zelk_expr_simplify_as_binary(e.get()));
    return ModelPtr(zelk_model_create(s.get()));
  };
  const long long wrapped = kFixedWidth && kEnergyBits == 32 ? 3000000021LL - 4294967296LL : 0;
  return {{"mixed signs", mixed_signs, -2}, {"wrapping delta", wrapping_delta, wrapped}};
}

TEST_P(PluginSolve, FindsTheMinimumOfASmallModel) {
  const std::string file = std::string(GetParam()) + "_" + ZELK_PLUGIN_TYPE_CODE + ".so";
  std::vector<std::string> needed = {std::string(GetParam()) == "exhaustive" ? next_to_core(file) : lib_path(file)};
  // The heuristic and bulk-search plug-ins open the m0 core of their type
  // for their information lists.
  if (std::string(GetParam()) != "exhaustive") needed.push_back(lib_path(std::string("zelk_") + ZELK_PLUGIN_TYPE_CODE + "m0.so"));
  for (const std::string& path : needed) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      std::printf("NOT PRESENT: %s; the solve with %s was not run\n", path.c_str(), GetParam());
      GTEST_SKIP() << path << " is not built in this tree; solve not run";
    }
  }
  const std::string family = GetParam();
  for (const SmallModel& c : small_models()) {
    SCOPED_TRACE(c.name);
    ModelPtr m(c.build());
    const zelk::ParamPair params[] = {{"time_limit", "0.5"}, {nullptr, nullptr}};
    zelk::SolverResult* r = nullptr;
    if (family == "exhaustive") {
      zelk::ExhaustiveSolverWrapper* w = zelk_exhaustive_wrapper_create(m.get());
      r = zelk_exhaustive_wrapper_search(w, nullptr);
      zelk_exhaustive_wrapper_destroy(w);
    } else if (family == "molvy") {
      zelk::MolvyWrapper* w = zelk_molvy_wrapper_create(m.get());
      r = zelk_molvy_wrapper_search(w, params, nullptr);
      zelk_molvy_wrapper_destroy(w);
    } else {
      zelk::QuarnSolverWrapper* w = zelk_quarn_wrapper_create(m.get(), -1);
      r = zelk_quarn_wrapper_search(w, params, nullptr);
      zelk_quarn_wrapper_destroy(w);
    }
    ASSERT_NE(r, nullptr);
    Out best;
    zelk_molvy_result_energy(r, best);
    EXPECT_TRUE(best.value() == c.minimum) << "energy " << double(best.value());
    zelk_molvy_result_destroy(r);
  }
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginSolve, ::testing::Values("exhaustive", "molvy", "quarn"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
