// The five fixed-width bulk-search plug-ins through their own C entry
// points, on this machine without a device: they report no device, refuse
// bad device requests with a message, and answer the GPU family's searches
// on the CPU with the information list, result list, hints and stop requests.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarn_gpu_test_util.hpp"
#include "random_model.hpp"
#include "zelk/plugin_abi.h"

namespace {

using quarn_gpu_test::take_info;

template <class T>
T bind(void* lib, const char* name) {
  void* f = dlsym(lib, name);
  EXPECT_NE(f, nullptr) << name;
  return reinterpret_cast<T>(f);
}

// The out-record in the build's energy width.
template <class PE>
struct alignas(16) SolOut {
  PE energy;
  uint64_t* bits;
  double tts;
  zelk::KeyValue* info;
};

template <class PC, class PE>
void check_build(const char* code) {
  SCOPED_TRACE(code);
  const std::string path = std::string(ZELK_TEST_LIB_DIR) + "/quarn_" + code + ".so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();

  // No device: counts are 0 and a bad index is refused, never an exit.
  EXPECT_EQ(bind<int (*)()>(lib, "zelk_quarn_gpu_device_count")(), 0);
  EXPECT_EQ(bind<int (*)()>(lib, "zelk_quarn_init")(), 0);
  for (int dev : {-1, 0, 7}) {
    EXPECT_STREQ(bind<const char* (*)(int)>(lib, "zelk_quarn_device_prop_name")(dev), "(no GPU)");
    EXPECT_EQ(bind<int (*)(int)>(lib, "zelk_quarn_device_prop_multiProcessorCount")(dev), 0);
  }

  // A cubic model with negated literals in the build's widths.
  const auto m = zelk_test::random_model<int64_t, int64_t>(14, 3, 45, true, 91);
  std::vector<std::vector<PC>> coeffs;
  std::vector<const PC*> coeff_ptrs;
  for (const auto& slot : m.coeffs) {
    coeffs.emplace_back(slot.begin(), slot.end());
    coeff_ptrs.push_back(coeffs.back().data());
  }
  const PE constant = PE(m.constant);
  int64_t best = INT64_MAX;
  for (uint64_t x = 0; x < (uint64_t(1) << m.n); ++x) best = std::min(best, m.energy({x}));

  using Create = void* (*)(const void*, uint32_t, uint32_t, const void*, const uint64_t*, const uint32_t* const*,
                           const void* const*, uint32_t);
  auto create = bind<Create>(lib, "zelk_quarn_solver_create");
  auto make = [&](uint32_t devices) {
    return create(nullptr, m.n, m.slots(), &constant, m.counts.data(), m.lit_ptrs.data(),
                  reinterpret_cast<const void* const*>(coeff_ptrs.data()), devices);
  };
  try {
    make(3);
    ADD_FAILURE() << "3 devices accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Requested device count 3 exceeds available device count 0.");
  }
  void* solver = make(0xFFFFFFFFu);  // all devices present: none
  ASSERT_NE(solver, nullptr);

  using Search = void* (*)(void*, void*, uint32_t, const zelk::ParamPair*, const uint64_t*);
  auto search = bind<Search>(lib, "zelk_quarn_solver_search");
  auto count = bind<size_t (*)(void*)>(lib, "zelk_quarn_sol_list_count");
  auto get = bind<void (*)(void*, size_t, void*, uint32_t)>(lib, "zelk_quarn_sol_list_get");
  auto destroy_list = bind<void (*)(void*)>(lib, "zelk_quarn_sol_list_destroy");
  uint64_t bits = 0;
  SolOut<PE> out{PE(0), &bits, -1.0, nullptr};

  const std::string target = std::to_string(best);
  const zelk::ParamPair pairs[] = {
      {"topk_sols", "3"}, {"time_limit", "5"}, {"target_energy", target.c_str()}, {nullptr, nullptr}};
  void* list = search(solver, &out, m.n, pairs, nullptr);
  EXPECT_EQ(int64_t(out.energy), best);
  EXPECT_EQ(m.energy({bits}), best);
  auto info = take_info(out.info);
  EXPECT_EQ(info["mode"], "CPU");
  EXPECT_EQ(info["gpu_count"], "0");
  EXPECT_EQ(info["gpu_mem_used_mb"], "0");
  EXPECT_EQ(info["delta_mode"], "atomic");
  EXPECT_EQ(info["var_count"], "14");
  EXPECT_EQ(info.count("gpu_name"), 0u);
  ASSERT_GE(count(list), 1u);
  get(list, 0, &out, m.n);
  EXPECT_EQ(int64_t(out.energy), best);
  EXPECT_THROW(get(list, count(list), &out, m.n), std::out_of_range);
  destroy_list(list);

  // Both engines off: refused with a message.
  const zelk::ParamPair no_cpu[] = {{"cpu_enable", "0"}, {nullptr, nullptr}};
  EXPECT_THROW(search(solver, &out, m.n, no_cpu, nullptr), std::invalid_argument);

  // A raised stop byte ends a long search at once; a hint outside a search is
  // harmless, and one given at the start is at least matched.
  bind<void (*)(void*, const uint64_t*)>(lib, "zelk_quarn_hint_solution")(solver, &bits);
  const uint8_t stop = 1;
  bind<void (*)(void*, const uint8_t*)>(lib, "zelk_quarn_solver_set_external_stop")(solver, &stop);
  const zelk::ParamPair long_run[] = {{"time_limit", "600"}, {nullptr, nullptr}};
  const uint64_t hint = bits;
  out.info = nullptr;
  EXPECT_EQ(search(solver, &out, m.n, long_run, &hint), nullptr);
  EXPECT_EQ(int64_t(out.energy), m.energy({bits}));
  take_info(out.info);
  bind<void (*)(void*)>(lib, "zelk_quarn_solver_destroy")(solver);
  bind<void (*)(void*)>(lib, "zelk_quarn_solver_destroy")(nullptr);
}

TEST(FixedWidthBuilds, WithoutADeviceTheGpuFamilySearchesOnTheCpu) {
  // The system strings of the information list come from a core open in the
  // process, as when a core has loaded the plug-in (no fixed-width core is
  // built yet, so the arbitrary-precision one stands in).
  const std::string core = std::string(ZELK_TEST_LIB_DIR) + "/zelk_cppintm0.so";
  ASSERT_NE(dlopen(core.c_str(), RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
  check_build<int32_t, int32_t>("c32e32");
  check_build<int32_t, int64_t>("c32e64");
  check_build<int64_t, int64_t>("c64e64");
  check_build<int64_t, __int128>("c64e128");
  check_build<__int128, __int128>("c128e128");
}

}  // namespace
