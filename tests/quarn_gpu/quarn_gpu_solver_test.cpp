// The GPU family's solver with devices, over the fake device (one fake
// device, the kernel on a host thread): the model is uploaded at creation
// and released at destruction, device and CPU engine search together, and a
// hint reaching a running search is taken safely.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "fake_kernel.hpp"
#include "quarn_gpu_test_util.hpp"
#include "random_model.hpp"
#include "zelk/plugin_abi.h"

namespace zelk::quarn {
// The plug-in's backend in this test: the fake.
GpuBackend& gpu_backend() {
  static quarn_gpu_test::FakeGpuBackend backend;
  return backend;
}
}  // namespace zelk::quarn

extern "C" {
void* zelk_quarn_solver_create(const void*, uint32_t, uint32_t, const void*, const uint64_t*, const uint32_t* const*,
                               const void* const*, uint32_t);
void* zelk_quarn_solver_search(void*, zelk::QuarnSolOut*, uint32_t, const zelk::ParamPair*, const uint64_t*);
void zelk_quarn_solver_destroy(void*);
void zelk_quarn_hint_solution(void*, const uint64_t*);
void zelk_quarn_register_callback(zelk::QuarnCallback);
size_t zelk_quarn_sol_list_count(void*);
void zelk_quarn_sol_list_get(void*, size_t, zelk::QuarnSolOut*, uint32_t);
void zelk_quarn_sol_list_destroy(void*);
int zelk_quarn_init(void);
const char* zelk_quarn_device_prop_name(int);
}

namespace quarn_gpu_test {
namespace {

using C = int64_t;
using E = int64_t;

TEST(GpuSolver, DevicesAndCpuSearchTogetherAndReleaseEverything) {
  const std::string core = std::string(ZELK_TEST_LIB_DIR) + "/zelk_cppintm0.so";
  ASSERT_NE(dlopen(core.c_str(), RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
  auto& be = static_cast<FakeGpuBackend&>(zelk::quarn::gpu_backend());
  FakeKernel<C, E> kernel(be);
  EXPECT_EQ(zelk_quarn_init(), 1);
  EXPECT_STREQ(zelk_quarn_device_prop_name(0), "fake device");
  EXPECT_STREQ(zelk_quarn_device_prop_name(1), "(no GPU)");

  const auto m = zelk_test::random_model<C, E>(18, 3, 70, false, 31);
  int64_t best = INT64_MAX;
  for (uint64_t x = 0; x < (uint64_t(1) << m.n); ++x) best = std::min(best, m.energy({x}));
  auto create = [&](uint32_t devices) {
    return zelk_quarn_solver_create(nullptr, m.n, m.slots(), &m.constant, m.counts.data(), m.lit_ptrs.data(),
                                    reinterpret_cast<const void* const*>(m.coeff_ptrs.data()), devices);
  };
  EXPECT_THROW(create(2), std::invalid_argument);
  EXPECT_TRUE(be.live.empty());
  void* solver = create(1);
  EXPECT_FALSE(be.live.empty());  // the device copy of the model

  const std::string target = std::to_string(best);
  for (const char* cpu : {"1", "0"}) {
    SCOPED_TRACE(std::string("cpu_enable=") + cpu);
    be.kernel_done = false;
    const zelk::ParamPair pairs[] = {{"topk_sols", "2"},
                                     {"time_limit", "20"},
                                     {"target_energy", target.c_str()},
                                     {"cpu_enable", cpu},
                                     {"thread_count", "32"},
                                     {"block_count", "8"},
                                     {nullptr, nullptr}};
    uint64_t bits = 0;
    zelk::QuarnSolOut out{};
    out.bits = &bits;
    // A hint arriving while the search runs.
    std::thread hinter([&] {
      const uint64_t h = 0x15;
      for (int i = 0; i < 50; ++i) zelk_quarn_hint_solution(solver, &h);
    });
    void* list = zelk_quarn_solver_search(solver, &out, m.n, pairs, nullptr);
    hinter.join();
    EXPECT_EQ(int64_t(out.energy), best);
    EXPECT_EQ(m.energy({bits}), best);
    auto info = take_info(out.info);
    EXPECT_EQ(info["mode"], "GPU");
    EXPECT_EQ(info["gpu_count"], "1");
    EXPECT_GE(zelk_quarn_sol_list_count(list), 1u);
    zelk_quarn_sol_list_destroy(list);
  }
  // Without the CPU engine the start event comes from the device search; its
  // reply 0.01 turns on timer events (bits null), a later 0 ends them.
  static std::vector<unsigned long> events;
  events.clear();
  zelk_quarn_register_callback([](const void*, const void*, const uint64_t* bits, unsigned long event,
                                  double) -> double {
    events.push_back(event);
    if (event == 2) {
      EXPECT_EQ(bits, nullptr);
    }
    if (event == 0) return 0.01;
    return std::count(events.begin(), events.end(), 2ul) >= 3 ? 0.0 : -1.0;
  });
  {
    be.kernel_done = false;
    const zelk::ParamPair pairs[] = {{"cpu_enable", "0"}, {"time_limit", "0.3"}, {"thread_count", "32"},
                                     {"block_count", "8"}, {nullptr, nullptr}};
    uint64_t bits = 0;
    zelk::QuarnSolOut out{};
    out.bits = &bits;
    zelk_quarn_sol_list_destroy(zelk_quarn_solver_search(solver, &out, m.n, pairs, nullptr));
    take_info(out.info);
  }
  zelk_quarn_register_callback(nullptr);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], 0u);
  EXPECT_EQ(std::count(events.begin(), events.end(), 2ul), 3);

  // A device that reports nothing and no CPU engine: the all-zero assignment
  // with its real energy, not "energy 0".
  auto launch = be.on_launch;
  auto sync = be.on_device_sync;
  be.on_launch = [](const zelk::quarn::GpuLaunch&) { return 0; };
  be.on_device_sync = [&] { be.kernel_done = true; };
  be.kernel_done = false;
  {
    const zelk::ParamPair pairs[] = {{"cpu_enable", "0"}, {"time_limit", "0.1"}, {nullptr, nullptr}};
    uint64_t bits = ~uint64_t(0);
    zelk::QuarnSolOut out{};
    out.bits = &bits;
    EXPECT_EQ(zelk_quarn_solver_search(solver, &out, m.n, pairs, nullptr), nullptr);
    EXPECT_EQ(int64_t(out.energy), m.energy({0}));
    EXPECT_EQ(bits, 0u);
    take_info(out.info);
  }
  be.on_launch = launch;
  be.on_device_sync = sync;
  zelk_quarn_solver_destroy(solver);
  EXPECT_TRUE(be.live.empty());
  EXPECT_TRUE(be.live_host.empty());
}

// The result list and the best come from the tracker both engines feed; the
// information list names the device; "verbose" prints the statistics (and
// the pools from 2 on), "enable_default_callback" the progress lines.
TEST(GpuSolver, ResultsFromTheSharedTrackerInformationAndVerboseOutput) {
  const std::string core = std::string(ZELK_TEST_LIB_DIR) + "/zelk_cppintm0.so";
  ASSERT_NE(dlopen(core.c_str(), RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
  auto& be = static_cast<FakeGpuBackend&>(zelk::quarn::gpu_backend());
  FakeKernel<C, E> kernel(be);
  const auto m = zelk_test::random_model<C, E>(14, 3, 50, false, 37);
  int64_t best = INT64_MAX;
  for (uint64_t x = 0; x < (uint64_t(1) << m.n); ++x) best = std::min(best, m.energy({x}));
  void* solver = zelk_quarn_solver_create(nullptr, m.n, m.slots(), &m.constant, m.counts.data(), m.lit_ptrs.data(),
                                          reinterpret_cast<const void* const*>(m.coeff_ptrs.data()), 1);
  struct Case {
    const char* cpu;
    const char* verbose;
    std::vector<const char*> printed;
  };
  const Case cases[] = {
      // (The CPU engine may take the best first, with a report it leaves out.)
      {"1", "1", {"Strategy: pos_min=", "GAType:", "Host loop finished: iterations="}},
      {"0", "2", {"TTS = ", "GAType:", "=====TOP SOLUTIONS =====", "=== SolPool 7 ==="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("cpu_enable=") + c.cpu);
    be.kernel_done = false;
    // No target: the devices keep answering results with new targets.
    const zelk::ParamPair pairs[] = {{"topk_sols", "4"},      {"best_energy_sols", "1"},
                                     {"time_limit", "0.3"},   {"cpu_enable", c.cpu},
                                     {"verbose", c.verbose},  {"enable_default_callback", "1"},
                                     {"thread_count", "32"},  {"block_count", "8"},
                                     {nullptr, nullptr}};
    uint64_t bits = 0;
    zelk::QuarnSolOut out{};
    out.bits = &bits;
    testing::internal::CaptureStdout();
    void* list = zelk_quarn_solver_search(solver, &out, m.n, pairs, nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    for (const char* text : c.printed) EXPECT_NE(printed.find(text), std::string::npos) << text;
    EXPECT_EQ(int64_t(out.energy), best);
    EXPECT_EQ(m.energy({bits}), best);
    // Only entries tied with the best.
    ASSERT_GE(zelk_quarn_sol_list_count(list), 1u);
    for (size_t i = 0; i < zelk_quarn_sol_list_count(list); ++i) {
      uint64_t b = 0;
      zelk::QuarnSolOut entry{};
      entry.bits = &b;
      zelk_quarn_sol_list_get(list, i, &entry, m.n);
      EXPECT_EQ(int64_t(entry.energy), best);
      EXPECT_EQ(m.energy({b}), best);
    }
    zelk_quarn_sol_list_destroy(list);
    auto info = take_info(out.info);
    EXPECT_EQ(info["gpu_name"], "fake device");
    // This process's device memory (a fraction of a MiB here), not the
    // device's total less its free memory, which counts other processes.
    EXPECT_EQ(info["gpu_mem_used_mb"], std::to_string(be.last_allocated / 1048576));
    EXPECT_LT(be.last_allocated, be.total_memory - be.free_memory);
    EXPECT_EQ(info["term_count"], std::to_string(m.n + m.counts[1] + m.counts[2]));
    EXPECT_EQ(std::stoull(info["total_flip_count"]),
              std::stoull(info["gpu_flip_count"]) + std::stoull(info["cpu_flip_count"]));
    EXPECT_GT(std::stoull(info["gpu_flip_count"]), 0u);
    // Without the CPU engine its count is 0, not the previous search's.
    EXPECT_EQ(info["cpu_flip_count"] == "0", std::string(c.cpu) == "0");
  }
  zelk_quarn_solver_destroy(solver);
  EXPECT_TRUE(be.live.empty());
}

// A progress callback that starts a search of the solver it reports for is
// refused with a "zelk: " message; the running search goes on to its result,
// and the solver searches again afterwards.
TEST(GpuSolver, ASearchFromItsOwnCallbackIsRefused) {
  const std::string core = std::string(ZELK_TEST_LIB_DIR) + "/zelk_cppintm0.so";
  ASSERT_NE(dlopen(core.c_str(), RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
  auto& be = static_cast<FakeGpuBackend&>(zelk::quarn::gpu_backend());
  FakeKernel<C, E> kernel(be);
  const auto m = zelk_test::random_model<C, E>(12, 2, 30, false, 5);
  static void* solver = nullptr;
  static uint32_t n = 0;
  static std::string refusal;
  solver = zelk_quarn_solver_create(nullptr, m.n, m.slots(), &m.constant, m.counts.data(), m.lit_ptrs.data(),
                                    reinterpret_cast<const void* const*>(m.coeff_ptrs.data()), 1);
  n = m.n;
  refusal.clear();
  static const zelk::ParamPair pairs[] = {{"cpu_enable", "0"}, {"time_limit", "0.2"}, {"thread_count", "32"},
                                          {"block_count", "2"}, {nullptr, nullptr}};
  zelk_quarn_register_callback([](const void*, const void*, const uint64_t*, unsigned long event, double) {
    if (event != 0 || !refusal.empty()) return -1.0;
    uint64_t bits = 0;
    zelk::QuarnSolOut out{};
    out.bits = &bits;
    try {
      zelk_quarn_solver_search(solver, &out, n, pairs, nullptr);
      refusal = "(accepted)";
    } catch (const std::invalid_argument& e) {
      refusal = e.what();
    }
    return -1.0;
  });
  for (int round = 0; round < 2; ++round) {
    be.kernel_done = false;
    uint64_t bits = 0;
    zelk::QuarnSolOut out{};
    out.bits = &bits;
    zelk_quarn_sol_list_destroy(zelk_quarn_solver_search(solver, &out, m.n, pairs, nullptr));
    EXPECT_EQ(int64_t(out.energy), m.energy({bits}));
    take_info(out.info);
  }
  zelk_quarn_register_callback(nullptr);
  EXPECT_EQ(refusal.rfind("zelk: ", 0), 0u) << refusal;
  EXPECT_NE(refusal.find("already running"), std::string::npos) << refusal;
  zelk_quarn_solver_destroy(solver);
  EXPECT_TRUE(be.live.empty());
}

}  // namespace
}  // namespace quarn_gpu_test
