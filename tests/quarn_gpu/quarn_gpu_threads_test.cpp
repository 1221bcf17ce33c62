// The bulk-search kernels' own bodies on host threads, one per GPU thread
// with a barrier per block, at block sizes 32, 64 and 256: directly over
// the queues (every result exact, a local minimum and no worse than its
// target) and through the host loop of a device search (the optimum
// reached, every reported best exact). A missing barrier or a race on the
// block's shared arrays shows here, and under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "delta_model.hpp"
#include "fake_kernel.hpp"
#include "quarn_device_model.hpp"
#include "quarn_gpu_search.hpp"
#include "quarn_gpu_test_util.hpp"
#include "random_model.hpp"

namespace quarn_gpu_test {
namespace {

using C = int64_t;
using E = int64_t;
using Flat = zelk_test::FlatModel<C, E>;
using DevModel = zelk::DeviceDeltaModel<C, E>;
using Built = BuiltModel<C, E>;

constexpr uint32_t kBlockSizes[] = {32, 64, 256};

struct KernelCase {
  const char* name;
  GpuKernel kernel;
  int32_t mode;  // engine kernel
};
const KernelCase kKernels[] = {
    {"tabu search", GpuKernel::search, 0},
    {"allIBA", GpuKernel::engine, kEngineAllIba},
    {"hybrid", GpuKernel::engine, kEngineHybrid},
    {"plain annealing", GpuKernel::sa, 0},
};

// A quadratic model with a few cubic terms, so both delta paths run.
Flat test_model(uint32_t n, unsigned seed) {
  Flat f = zelk_test::random_model<C, E>(n, 2, 3 * n, true, seed);
  f.add_term({0, 1, 2}, C(-3));
  f.add_term({1, 3 | 0x80000000u, 5}, C(4));
  f.seal();
  return f;
}

// Two targets on each of two slots, served by two blocks of T threads (short
// walks: the barriers of host threads are slow); every result checked
// against the model.
TEST(KernelThreads, EveryResultIsExactAndALocalMinimumAtEveryBlockSize) {
  Built b(test_model(16, 7));
  for (const KernelCase& kc : kKernels) {
    for (uint32_t threads : kBlockSizes) {
      SCOPED_TRACE(std::string(kc.name) + ", " + std::to_string(threads) + " threads");
      FakeGpuBackend be;
      FakeKernel<C, E> fk(be);
      fk.threaded = true;
      DevModel d = zelk::device_model_create(*b.dm, be, nullptr);
      const uint32_t blocks = 2, slots = 2, per_slot = 2;
      const bool plain_sa = kc.kernel == GpuKernel::sa;
      const LaunchShape shape = make_launch_shape(b.dm->var_count_, slots, int32_t(threads), int32_t(blocks), be.info);
      std::vector<uint32_t> states(std::size_t(blocks) * threads);
      for (std::size_t i = 0; i < states.size(); ++i) states[i] = uint32_t(0x9E3779B9u * (i + 1)) | 1u;
      BlockWorkSpace<C, E> ws = create_workspace(be, d, shape, plain_sa, nullptr, states);
      IbaField iba(be);
      const float c0 = plain_sa ? 0.0f : float(iba.build(d, shape, nullptr, 1.0));
      DeviceVars vars = make_device_vars(shape, 0, 0, be.info, 0, 1.0f, 2);
      vars.round_iter = plain_sa ? 4 : 10;
      std::vector<std::vector<std::vector<uint64_t>>> sent(slots);
      {
        TargetQueueHost tq(be, ws.targets, shape);
        std::mt19937 rng(threads);
        for (uint32_t i = 0; i < per_slot; ++i) {
          for (uint32_t a = 0; a < slots; ++a) {
            sent[a].push_back(zelk_test::random_bits(shape.var_count, rng));
            HostToDeviceAttr rec = empty_target(0);
            rec.ga_type = 1;
            rec.strategy = (i + a) & 1u;
            tq.enqueue(a, rec, sent[a].back().data(), nullptr);
          }
        }
      }
      SearchKernelArgs<C, E> search_args{vars, ws};
      EngineKernelArgs<C, E> engine_args{vars, ws, kc.mode, iba.buf.h, c0, 0.3f, 16,
                                         iba.buf.x, iba.buf.y, iba.buf.spins, iba.buf.bits};
      SaKernelArgs<C, E> sa_args{vars, ws, 3.0, 0.3, 0.25f};
      const void* args = kc.kernel == GpuKernel::search ? static_cast<const void*>(&search_args)
                         : kc.kernel == GpuKernel::engine ? static_cast<const void*>(&engine_args)
                                                          : static_cast<const void*>(&sa_args);
      ASSERT_EQ(be.launch(GpuLaunch{kc.kernel, blocks, threads, 0, args}, nullptr), 0);
      // Every target served, then the stop word.
      while (__atomic_load_n(ws.results.counter, __ATOMIC_ACQUIRE) < slots * per_slot) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      request_kernel_stop(be, ws, nullptr);
      be.device_sync();
      ResultQueueHost rq(be, ws.results, shape);
      std::vector<int> seen(slots * per_slot, 0);
      for (uint32_t i = 0; i < slots * per_slot; ++i) {
        ASSERT_TRUE(rq.next(nullptr, nullptr));
        const DeviceToHostAttr& r = rq.record();
        ASSERT_LT(r.slot, slots);
        ASSERT_GE(r.id, 1u);
        ASSERT_LE(r.id, per_slot);
        ++seen[r.slot * per_slot + (r.id - 1)];
        EXPECT_EQ(r.energy, zelk::energy_of(*b.dm, rq.bits())) << "an inexact energy";
        EXPECT_LE(r.energy, zelk::energy_of(*b.dm, sent[r.slot][r.id - 1].data()));
        for (uint32_t v = 0; v < shape.var_count; ++v) {
          EXPECT_GE(zelk::flip_delta_at(*b.dm, rq.bits(), v), 0) << "not a local minimum at " << v;
        }
      }
      for (int s : seen) EXPECT_EQ(s, 1) << "a target served twice or never";
      // No block left its state inexact: its energy is that of its bits.
      uint64_t flips = 0;
      be.to_host(&flips, ws.flip_count, sizeof flips, nullptr);
      EXPECT_GT(flips, 0u);
      destroy_workspace(be, ws);
      zelk::device_model_destroy(be, d);
    }
  }
}

// Device searches through the host loop reach the brute-force optimum with
// the kernels on host threads; every best they report is exact.
TEST(KernelThreads, DeviceSearchesReachTheOptimumAtEveryBlockSize) {
  Built b(test_model(12, 11));
  int64_t best = INT64_MAX;
  for (uint64_t x = 0; x < (uint64_t(1) << b.flat.n); ++x) best = std::min(best, b.flat.energy({x}));
  for (const KernelCase& kc : kKernels) {
    for (uint32_t threads : kBlockSizes) {
      SCOPED_TRACE(std::string(kc.name) + ", " + std::to_string(threads) + " threads");
      FakeGpuBackend be;
      FakeKernel<C, E> fk(be);
      fk.threaded = true;
      std::vector<DevModel> models = {zelk::device_model_create(*b.dm, be, nullptr)};
      SolPool top{10};
      SolPools pools(top, 2, b.flat.n, 100, GpuEnvSwitches{});
      HostTimer timer;
      HintBox hint;
      TargetSources src{pools, timer, hint, 2, nullptr, std::nullopt};
      GpuSearchConfig cfg;
      cfg.env = GpuEnvSwitches{};
      cfg.thread_count = int32_t(threads);
      cfg.block_count = 2;
      cfg.gpu_sa = kc.kernel == GpuKernel::sa ? 1 : 0;
      cfg.gpu_engine = kc.kernel == GpuKernel::search ? 1 : kc.mode;
      cfg.iba_hubo = kc.kernel == GpuKernel::search ? 0 : 1;
      cfg.iba_steps = 16;
      cfg.t_hot = 3.0;
      cfg.t_cold = 0.3;
      cfg.loop.target_energy = best;
      cfg.loop.time_limit = 60.0;
      cfg.loop.sleep_us = [](uint32_t) { std::this_thread::yield(); };
      int inexact = 0;
      cfg.loop.on_new_best = [&](const PoolElement& e) {
        inexact += e.energy != zelk::energy_of(*b.dm, e.bits.data());
      };
      run_devices(be, models, 2, src, cfg);
      EXPECT_EQ(top.best_energy(), best);
      EXPECT_EQ(inexact, 0);
      for (const auto& e : top.snapshot()) EXPECT_EQ(e.energy, zelk::energy_of(*b.dm, e.bits.data()));
      ASSERT_FALSE(fk.launched().empty());
      EXPECT_EQ(fk.launched().back(), kc.kernel);
      zelk::device_model_destroy(be, models[0]);
    }
  }
}

}  // namespace
}  // namespace quarn_gpu_test
