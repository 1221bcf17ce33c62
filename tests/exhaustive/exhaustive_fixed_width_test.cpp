// The fixed-width plug-ins through their own C entry points (no core of
// their type is needed): on this machine without a device they report none
// and search on the CPU; energies in the build's width, negated literals
// given directly.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "exhaustive_test_models.hpp"
#include "zelk/plugin_abi.h"

namespace exhaustive_test {
namespace {

// Loads fixed-width builds of the exhaustive plug-in, drives them through their C entry points and
// compares the results with a direct evaluation of the same model. A solver goes through create,
// one or more searches and destroy, and a returned solution list is read and released before its
// solver. Coefficients and energies cross as untyped pointers, so the types on this side must
// match the loaded build. Callbacks are plain functions that leave what they observe in globals
// for the tests to check.
template <class T>
T bind(void* lib, const char* name) {
  void* f = dlsym(lib, name);
  EXPECT_NE(f, nullptr) << name;
  // The cast checks nothing, so T must be the exact signature of the symbol.
  return reinterpret_cast<T>(f);
}

// A failed ASSERT returns from this function alone, so the caller goes on to the next build.
template <class PC, class PE>
void check_build(const char* code) {
  const std::string path = std::string(ZELK_TEST_LIB_DIR) + "/exhaustive_" + code + ".so";
  // The builds export the same names; RTLD_LOCAL keeps the symbols of one out of the resolution of
  // libraries loaded later.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  if (ZELK_TEST_GPU_BUILDS) {
    EXPECT_EQ(bind<int (*)()>(lib, "zelk_excuda_available")(), 0);
    EXPECT_EQ(bind<uint32_t (*)(uint32_t, uint32_t)>(lib, "zelk_excuda_parallel_param")(30, 3), 8u);
  } else {
    EXPECT_EQ(dlsym(lib, "zelk_excuda_available"), nullptr);  // built without CUDA
  }

  // The model in the build's widths; an int64 copy for the brute force.
  const TestModel m = random_test_model(18, 3, 77, 60);
  std::vector<std::vector<PC>> coeffs;
  std::vector<const PC*> coeff_ptrs;
  for (const auto& slot : m.flat.coeffs) {
    coeffs.emplace_back(slot.begin(), slot.end());
    // Growth of the outer vector moves the inner ones, which keep their buffers, so pointers taken
    // earlier stay valid.
    coeff_ptrs.push_back(coeffs.back().data());
  }
  const PE constant = PE(m.flat.constant);
  using Create = void* (*)(const void*, uint32_t, uint32_t, const void*, const uint64_t*, const uint32_t* const*,
                           const void* const*, int);
  void* solver = bind<Create>(lib, "zelk_exhaustive_create")(
      nullptr, m.flat.n, m.flat.slots(), &constant, m.flat.counts.data(), m.flat.lit_ptrs.data(),
      reinterpret_cast<const void* const*>(coeff_ptrs.data()), -1);
  ASSERT_NE(solver, nullptr);

  uint32_t n = m.flat.n, words = 1;
  PE energy{};
  uint64_t bits = 0;
  double tts = -1;
  // Holds the addresses of the locals above. The list reads further down write through the same
  // references, so the best solution has to be checked before them.
  zelk::SolOutRefs out{&n, &words, reinterpret_cast<zelk::plugin_energy_t*>(&energy), &bits, &tts};
  const zelk::ParamPair pairs[] = {{"topk_sols", "3"}, {nullptr, nullptr}};
  using Search = void* (*)(void*, zelk::SolOutRefs*, const zelk::ParamPair*);
  void* list = bind<Search>(lib, "zelk_exhaustive_search")(solver, &out, pairs);

  auto energies = all_energies(m);
  std::sort(energies.begin(), energies.end());
  // Narrowing a correct __int128 energy loses nothing, as the reference energies are themselves
  // 64-bit.
  EXPECT_EQ(int64_t(energy), energies[0]) << code;
  EXPECT_EQ(m.energy(bits), energies[0]) << code;
  ASSERT_EQ(bind<size_t (*)(void*)>(lib, "zelk_exhaustive_sol_list_count")(list), 3u);
  for (uint64_t i = 0; i < 3; ++i) {
    bind<void (*)(void*, uint64_t, zelk::SolOutRefs*)>(lib, "zelk_exhaustive_sol_list_get")(list, i, &out);
    // Only energies are compared, since ties leave the choice of assignment open.
    EXPECT_EQ(int64_t(energy), energies[i]) << code;
  }
  bind<void (*)(void*)>(lib, "zelk_exhaustive_sol_list_destroy")(list);
  bind<void (*)(void*)>(lib, "zelk_exhaustive_destroy")(solver);
}

// Gathers the reports of one search; the test clears it before each run.
std::vector<int64_t> g_reported;
const void* g_context = nullptr;
void on_improvement(const void* ctx, const void* energy, const uint64_t*, double seconds) {
  g_context = ctx;
  // The energy arrives untyped, and this read is right only for a build with 64-bit energies.
  g_reported.push_back(*static_cast<const int64_t*>(energy));
  EXPECT_GE(seconds, 0.0);
}

// The progress callback fires on each strict improvement, and only for a
// solver made with a context.
TEST(FixedWidthBuilds, CallbackReportsStrictImprovementsOfSolversWithAContext) {
  const std::string path = std::string(ZELK_TEST_LIB_DIR) + "/exhaustive_c64e64.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // Registered once for the library, while the context is given per solver; the loop below changes
  // the context alone.
  bind<void (*)(zelk::ExhaustiveCallback)>(lib, "zelk_exhaustive_register_callback")(&on_improvement);
  const TestModel m = random_test_model(12, 3, 5);
  using Create = void* (*)(const void*, uint32_t, uint32_t, const void*, const uint64_t*, const uint32_t* const*,
                           const void* const*, int);
  using Search = void* (*)(void*, zelk::SolOutRefs*, const zelk::ParamPair*);
  int context = 0;
  for (const void* ctx : {static_cast<const void*>(nullptr), static_cast<const void*>(&context)}) {
    g_reported.clear();
    void* solver = bind<Create>(lib, "zelk_exhaustive_create")(
        ctx, m.flat.n, m.flat.slots(), &m.flat.constant, m.flat.counts.data(), m.flat.lit_ptrs.data(),
        reinterpret_cast<const void* const*>(m.flat.coeff_ptrs.data()), 0);
    uint32_t n = m.flat.n, words = 1;
    int64_t energy = 0;
    uint64_t bits = 0;
    double tts = 0;
    zelk::SolOutRefs out{&n, &words, reinterpret_cast<zelk::plugin_energy_t*>(&energy), &bits, &tts};
    // Without parameters there is no solution list, so the return value is null and the result
    // arrives through out.
    EXPECT_EQ(bind<Search>(lib, "zelk_exhaustive_search")(solver, &out, nullptr), nullptr);
    if (!ctx) {
      EXPECT_TRUE(g_reported.empty());
    } else {
      ASSERT_FALSE(g_reported.empty());
      EXPECT_EQ(g_context, ctx);
      for (size_t i = 1; i < g_reported.size(); ++i) EXPECT_LT(g_reported[i], g_reported[i - 1]);
      // The last report must be the energy that the search returns.
      EXPECT_EQ(g_reported.back(), energy);
    }
    bind<void (*)(void*)>(lib, "zelk_exhaustive_destroy")(solver);
  }
}

// A solver of the c64e64 build and its entry points.
struct Plugin {
  using Create = void* (*)(const void*, uint32_t, uint32_t, const void*, const uint64_t*, const uint32_t* const*,
                           const void* const*, int);
  using Search = void* (*)(void*, zelk::SolOutRefs*, const zelk::ParamPair*);
  void* lib = nullptr;
  Search search = nullptr;
  void* solver = nullptr;
  Plugin(const TestModel& m, const void* ctx) {
    lib = dlopen((std::string(ZELK_TEST_LIB_DIR) + "/exhaustive_c64e64.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    // ASSERT_NE cannot be used in a constructor because it expands to a return with a value-like
    // expression, so this records the failure and goes on.
    EXPECT_NE(lib, nullptr) << dlerror();
    search = bind<Search>(lib, "zelk_exhaustive_search");
    solver = bind<Create>(lib, "zelk_exhaustive_create")(
        ctx, m.flat.n, m.flat.slots(), &m.flat.constant, m.flat.counts.data(), m.flat.lit_ptrs.data(),
        reinterpret_cast<const void* const*>(m.flat.coeff_ptrs.data()), 0);
  }
  ~Plugin() { bind<void (*)(void*)>(lib, "zelk_exhaustive_destroy")(solver); }
};

// The optional stop entry: a byte set from another thread ends a
// 40-variable search (hours of enumeration) with the best found so far. The
// bound on the time is far above what the polling needs.
TEST(FixedWidthBuilds, ExternalStopEndsALongSearch) {
  const TestModel m = random_test_model(40, 2, 11);
  Plugin p(m, nullptr);
  // Must outlive the search, which polls it through the address registered below.
  uint8_t stop = 0;
  bind<zelk::ExhaustiveSetExternalStopFn>(p.lib, "zelk_exhaustive_set_external_stop")(p.solver, &stop);
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Relaxed order is enough, as the byte carries no other data with it; the atomic store matters
    // because another thread reads it meanwhile.
    __atomic_store_n(&stop, uint8_t(1), __ATOMIC_RELAXED);
  });
  uint32_t n = m.flat.n, words = 1;
  int64_t energy = 0;
  uint64_t bits = 0;
  double tts = 0;
  zelk::SolOutRefs out{&n, &words, reinterpret_cast<zelk::plugin_energy_t*>(&energy), &bits, &tts};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(p.search(p.solver, &out, nullptr), nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Joins before stop leaves scope, since the thread writes to it by reference, and a std::thread
  // still joinable at destruction would terminate the program.
  stopper.join();
  EXPECT_LT(seconds, 20.0);
  // A stopped search need not have reached the optimum, so only the match between assignment and
  // energy is checked.
  EXPECT_EQ(m.energy(bits), energy);
}

Plugin* g_reentered = nullptr;
std::string g_refusal;
void search_again(const void*, const void*, const uint64_t*, double) {
  // Makes a single attempt: the first one fills g_refusal, and later improvements return here. A
  // null g_reentered turns the callback off.
  if (!g_reentered || !g_refusal.empty()) return;
  uint32_t n = 0, words = 1;
  int64_t energy = 0;
  uint64_t bits = 0;
  double tts = 0;
  zelk::SolOutRefs out{&n, &words, reinterpret_cast<zelk::plugin_energy_t*>(&energy), &bits, &tts};
  try {
    g_reentered->search(g_reentered->solver, &out, nullptr);
    // Reached only if the nested search did not throw; this text then fails the prefix check in
    // the test.
    g_refusal = "(accepted)";
  } catch (const std::invalid_argument& e) {
    g_refusal = e.what();
  }
}

// A progress callback that starts a search of the same solver is refused;
// the running search ends normally and the solver searches again after it.
TEST(FixedWidthBuilds, SearchFromItsOwnCallbackIsRefused) {
  const TestModel m = random_test_model(12, 3, 5);
  int context = 0;
  // The context must not be null, or the callback would not fire and nothing would be tested.
  Plugin p(m, &context);
  bind<void (*)(zelk::ExhaustiveCallback)>(p.lib, "zelk_exhaustive_register_callback")(&search_again);
  g_reentered = &p;
  g_refusal.clear();
  uint32_t n = m.flat.n, words = 1;
  int64_t energy = 0;
  uint64_t bits = 0;
  double tts = 0;
  zelk::SolOutRefs out{&n, &words, reinterpret_cast<zelk::plugin_energy_t*>(&energy), &bits, &tts};
  EXPECT_EQ(p.search(p.solver, &out, nullptr), nullptr);
  EXPECT_EQ(g_refusal.rfind("zelk: ", 0), 0u) << g_refusal;
  EXPECT_NE(g_refusal.find("already running"), std::string::npos) << g_refusal;
  EXPECT_EQ(m.energy(bits), energy);
  g_reentered = nullptr;
  EXPECT_EQ(p.search(p.solver, &out, nullptr), nullptr);  // not left marked as searching
  // The registration belongs to the library and not to p, and loading the same path again gives
  // the same instance, so search_again would otherwise stay registered for later solvers.
  bind<void (*)(zelk::ExhaustiveCallback)>(p.lib, "zelk_exhaustive_register_callback")(nullptr);
}

TEST(FixedWidthBuilds, WithoutADeviceTheySearchOnTheCpu) {
  // The numbers after c and e are the coefficient and energy widths in bits, and the template
  // arguments must agree with them.
  check_build<int32_t, int32_t>("c32e32");
  check_build<int32_t, int64_t>("c32e64");
  check_build<int64_t, int64_t>("c64e64");
  check_build<int64_t, __int128>("c64e128");
  check_build<__int128, __int128>("c128e128");
}

}  // namespace
}  // namespace exhaustive_test
