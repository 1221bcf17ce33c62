// Fixed-width energies wrap: the c32e32 plug-ins of every solver family
// (exhaustive, heuristic, bulk search) search a model whose 32-bit energies
// overflow, and the energy each returns is the wrapped energy of the bits it
// returns. Run under UndefinedBehaviorSanitizer, an overflow that is not
// defined to wrap ends the test.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "zelk/plugin_abi.h"

namespace {

// The constant, the coefficients and the energies cross the plug-in boundary by address as
// int32_t, so a build with another energy width has to stop here.
static_assert(sizeof(zelk::plugin_energy_t) == 4, "the c32e32 configuration");

// Terms of degrees 1..3 over n variables with coefficients near the 32-bit
// limits, so sums of a few of them pass it.
struct WideModel {
  uint32_t n = 12;
  int32_t constant = 2000000000;
  // The 3 is a count: three empty lists, where index d holds the terms of degree d + 1 with their
  // literals laid end to end.
  std::vector<std::vector<uint32_t>> lits{3};
  std::vector<std::vector<int32_t>> coeffs{3};
  std::vector<uint64_t> counts;
  // These point into the buffers of lits and coeffs above, so a copy of the struct would still
  // point into the original's.
  std::vector<const uint32_t*> lit_ptrs;
  std::vector<const void*> coeff_ptrs;

  WideModel() {
    std::mt19937 rng(12);
    // Uniform picks from 0 to 4000000000 shifted down to -2000000000 to 2000000000, which fits
    // int32_t. The subtraction is done in 64 bits so that it can go negative. The fixed seed gives
    // the same model on every run.
    auto wide = [&] { return int32_t(int64_t(rng() % 4000000001u) - 2000000000); };
    for (uint32_t v = 0; v < n; ++v) {
      lits[0].push_back(v);
      coeffs[0].push_back(wide());
    }
    for (uint32_t v = 0; v + 1 < n; ++v) {
      lits[1].insert(lits[1].end(), {v, v + 1});
      coeffs[1].push_back(wide());
    }
    // Steps of 3 give four triples without shared variables, starting at 0, 3, 6 and 9.
    for (uint32_t v = 0; v + 2 < n; v += 3) {
      lits[2].insert(lits[2].end(), {v, v + 1, v + 2});
      coeffs[2].push_back(wide());
    }
    // Taken only after the lists are complete, because a later push_back could move the buffers.
    for (uint32_t d = 0; d < 3; ++d) {
      counts.push_back(coeffs[d].size());
      lit_ptrs.push_back(lits[d].data());
      coeff_ptrs.push_back(coeffs[d].data());
    }
  }
  // The energy in 64 bits, and taken modulo 2^32.
  int64_t full_energy(uint64_t x) const {
    // At most 28 values of magnitude 2000000000 are added, about 5.6e10, so this sum itself cannot
    // overflow.
    int64_t e = constant;
    for (uint32_t d = 0; d < 3; ++d) {
      for (std::size_t t = 0; t < coeffs[d].size(); ++t) {
        bool on = true;
        // Term t of degree d + 1 starts at t * (d + 1): for d = 1 and t = 3, entries 6 and 7 hold
        // variables 3 and 4.
        for (uint32_t i = 0; i <= d; ++i) on = on && ((x >> lits[d][t * (d + 1) + i]) & 1u);
        if (on) e += coeffs[d][t];
      }
    }
    return e;
  }
  // Going through uint32_t keeps the low 32 bits: 3000000000 becomes -1294967296.
  int32_t wrapped_energy(uint64_t x) const { return int32_t(uint32_t(uint64_t(full_energy(x)))); }
  // Tries all 4096 assignments; one whose energy leaves the 32-bit range is enough.
  bool wraps() const {
    for (uint64_t x = 0; x < (uint64_t(1) << n); ++x) {
      if (full_energy(x) != int64_t(wrapped_energy(x))) return true;
    }
    return false;
  }
};

// A function with a return value cannot use ASSERT, so a failed load is recorded here and each
// caller asserts on the handle.
void* open_plugin(const char* family) {
  const std::string path = std::string(ZELK_TEST_LIB_DIR) + "/" + family + "_c32e32.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(lib, nullptr) << dlerror();
  return lib;
}
// The cast checks nothing: T has to be the exact pointer type of the function called `name`.
template <class T>
T bind(void* lib, const char* name) {
  void* f = dlsym(lib, name);
  EXPECT_NE(f, nullptr) << name;
  return reinterpret_cast<T>(f);
}

class Wrap : public ::testing::Test {
 protected:
  WideModel m;
  uint32_t n = m.n, words = 1;
  int32_t energy = 0;
  uint64_t bits = 0;
  double tts = 0;
  // Holds the addresses of the fields above, so each call given `out` overwrites them.
  zelk::SolOutRefs out{&n, &words, &energy, &bits, &tts};
  // Without an overflow in the model the tests would prove nothing; a failure here keeps the test
  // body from running.
  void SetUp() override { ASSERT_TRUE(m.wraps()); }
};

TEST_F(Wrap, ExhaustiveFindsTheLowestWrappedEnergy) {
  void* lib = open_plugin("exhaustive");
  ASSERT_NE(lib, nullptr);
  void* solver = bind<zelk::ExhaustiveCreateFn>(lib, "zelk_exhaustive_create")(
      nullptr, m.n, 3, &m.constant, m.counts.data(), m.lit_ptrs.data(), m.coeff_ptrs.data(), 0);
  const zelk::ParamPair params[] = {{"topk_sols", "4"}, {nullptr, nullptr}};
  void* list = bind<zelk::ExhaustiveSearchFn>(lib, "zelk_exhaustive_search")(solver, &out, params);
  // The reference is the minimum after wrapping, which can belong to other bits than the minimum
  // of the full energies.
  int32_t lowest = m.wrapped_energy(0);
  for (uint64_t x = 1; x < (uint64_t(1) << m.n); ++x) lowest = std::min(lowest, m.wrapped_energy(x));
  EXPECT_EQ(energy, lowest);
  EXPECT_EQ(m.wrapped_energy(bits), energy);
  ASSERT_EQ(bind<zelk::ExhaustiveListCountFn>(lib, "zelk_exhaustive_sol_list_count")(list), 4u);
  // Each get replaces energy and bits, so the checks of the search's own result come before this
  // loop.
  for (uint64_t i = 0; i < 4; ++i) {
    bind<zelk::ExhaustiveListGetFn>(lib, "zelk_exhaustive_sol_list_get")(list, i, &out);
    EXPECT_EQ(m.wrapped_energy(bits), energy);
  }
  bind<zelk::ExhaustiveListDestroyFn>(lib, "zelk_exhaustive_sol_list_destroy")(list);
  bind<zelk::ExhaustiveDestroyFn>(lib, "zelk_exhaustive_destroy")(solver);
}

// Checks only that bits and energy agree, not that the energy is the lowest.
TEST_F(Wrap, HeuristicReturnsTheWrappedEnergyOfItsBits) {
  void* lib = open_plugin("molvy");
  ASSERT_NE(lib, nullptr);
  void* solver = bind<zelk::MolvyCreateFn>(lib, "zelk_molvy_create")(nullptr, m.n, 3, &m.constant, m.counts.data(),
                                                                     m.lit_ptrs.data(), m.coeff_ptrs.data());
  const zelk::ParamPair params[] = {{"time_limit", "0.2"}, {nullptr, nullptr}};
  void* list = bind<zelk::MolvySearchFn>(lib, "zelk_molvy_search")(solver, &out, params, nullptr);
  EXPECT_EQ(m.wrapped_energy(bits), energy);
  if (list) bind<zelk::MolvyListDestroyFn>(lib, "zelk_molvy_sol_list_destroy")(list);
  bind<zelk::MolvyDestroyFn>(lib, "zelk_molvy_destroy")(solver);
}

TEST_F(Wrap, BulkSearchReturnsTheWrappedEnergyOfItsBits) {
  // The information list asks a core for the system's texts: any open one.
  const std::string core = std::string(ZELK_TEST_LIB_DIR) + "/zelk_cppintm0.so";
  // RTLD_GLOBAL lets libraries opened later find the core's symbols, which RTLD_LOCAL would hide.
  ASSERT_NE(dlopen(core.c_str(), RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
  void* lib = open_plugin("quarn");
  ASSERT_NE(lib, nullptr);
  // The GPU family's solver, on the CPU here, and the CPU-only entries.
  for (const char* group : {"gpu", "cpu"}) {
    SCOPED_TRACE(group);
    const bool gpu = std::string(group) == "gpu";
    // The two create functions differ in type, as the first takes one more argument, so the choice
    // is made between whole calls.
    void* solver = gpu ? bind<zelk::QuarnGpuCreateFn>(lib, "zelk_quarn_solver_create")(
                             nullptr, m.n, 3, &m.constant, m.counts.data(), m.lit_ptrs.data(), m.coeff_ptrs.data(), 0)
                       : bind<zelk::QuarnCpuCreateFn>(lib, "zelk_quarn_cpu_solver_create")(
                             nullptr, m.n, 3, &m.constant, m.counts.data(), m.lit_ptrs.data(), m.coeff_ptrs.data());
    const zelk::ParamPair params[] = {{"time_limit", "0.2"}, {"topk_sols", "3"}, {nullptr, nullptr}};
    zelk::QuarnSolOut q{};
    // The caller supplies the buffer for the bits; one word holds the 12 variables.
    uint64_t words[1] = {0};
    q.bits = words;
    const std::string prefix = gpu ? "zelk_quarn_" : "zelk_quarn_cpu_";
    void* list = bind<zelk::QuarnSearchFn>(lib, (prefix + "solver_search").c_str())(
        solver, &q, m.n, params, nullptr);
    EXPECT_EQ(m.wrapped_energy(words[0]), q.energy);
    if (list) {
      const size_t count = bind<zelk::QuarnListCountFn>(lib, (prefix + "sol_list_count").c_str())(list);
      for (size_t i = 0; i < count; ++i) {
        zelk::QuarnSolOut e{};
        uint64_t w[1] = {0};
        e.bits = w;
        bind<zelk::QuarnListGetFn>(lib, (prefix + "sol_list_get").c_str())(list, i, &e, m.n);
        EXPECT_EQ(m.wrapped_energy(w[0]), e.energy);
      }
      bind<zelk::QuarnListDestroyFn>(lib, (prefix + "sol_list_destroy").c_str())(list);
    }
    // An entry with a null key ends the list. The strings are freed before the array that holds
    // their pointers.
    for (zelk::KeyValue* kv = q.info; kv && kv->key; ++kv) {
      std::free(kv->key);
      std::free(kv->value);
    }
    std::free(q.info);
    bind<zelk::QuarnDestroyFn>(lib, (prefix + "solver_destroy").c_str())(solver);
  }
}

}  // namespace
