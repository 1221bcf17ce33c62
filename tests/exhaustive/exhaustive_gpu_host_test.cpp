// The GPU host over a fake device: context, chunk hand-out between the CPU
// workers and the device feeder, variant calibration, shared-memory limits,
// the handling of device failures, and the kernel's body on host threads at
// several block sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "exhaustive_cpu_impl_search.hpp"
#include "exhaustive_test_models.hpp"
#include "fake_backend.hpp"
#include "thread_group.hpp"
#include "zelk_exhaustive_host.hpp"

namespace exhaustive_test {
namespace {

namespace cu = zelk::exhaustive_cuda;
using Fake = FakeBackend<C, E>;
using Search = zelk::exhaustive::SearchAlgorithm<Model>;
using zelk::exhaustive::Mode;
using zelk::exhaustive::SharedBest;

Search::Settings best_settings(unsigned threads) {
  Search::Settings s;
  s.mode = Mode::best;
  s.threads = threads;
  return s;
}

TEST(GpuHost, ParallelParamSizesChunksByCapacity) {
  Fake be;
  be.devices = 0;
  EXPECT_EQ(cu::parallel_param(be, 30), 8u);
  be.devices = 1;
  be.multiprocessors = 125;
  be.resident_blocks = 2;  // 4c = 1000
  EXPECT_EQ(cu::parallel_param(be, 10), 0u);
  EXPECT_EQ(cu::parallel_param(be, 30), 10u);
  be.multiprocessors = 12500;  // 4c = 100000: capped at n - 10
  EXPECT_EQ(cu::parallel_param(be, 25), 15u);
}

TEST(GpuHost, NoDeviceGivesNoContext) {
  Fake be;
  be.devices = 0;
  const TestModel m = random_test_model(18, 2, 1);
  EXPECT_EQ(cu::ctx_create(be, *m.dm), nullptr);
}

// The search on CPU workers plus the fake device finds the optimum, and the
// chunks both sides processed add up to all chunks, each once.
TEST(GpuHost, SharedHandOutCoversEveryChunkOnce) {
  for (int devices : {1, 2}) {
    Fake be;
    be.devices = devices;
    const TestModel m = random_test_model(18, 3, 40 + devices);
    const auto energies = all_energies(m);
    const E lowest = *std::min_element(energies.begin(), energies.end());
    {
      auto ctx = cu::ctx_create(be, *m.dm);
      ASSERT_NE(ctx, nullptr);
      cu::ContextRunner<C, E> runner(std::move(ctx));
      Search s(*m.dm, best_settings(2), {}, &runner);
      s.search();
      EXPECT_EQ(s.best_energy(), lowest);
      EXPECT_EQ(m.energy(s.best_bits()), lowest);
      const std::set<uint32_t> gpu(be.chunks_launched.begin(), be.chunks_launched.end());
      EXPECT_EQ(gpu.size(), be.chunks_launched.size()) << "a chunk was launched twice";
      EXPECT_EQ(s.total_chunks(), 1u << runner.prefix_bits());
      EXPECT_EQ(s.cpu_chunks() + gpu.size(), s.total_chunks());
    }
    EXPECT_EQ(be.live_count(), 0u);
  }
}

TEST(GpuHost, DeviceAloneFindsTheOptimumAndReportsIt) {
  Fake be;
  const TestModel m = random_test_model(17, 4, 9);
  const auto energies = all_energies(m);
  auto ctx = cu::ctx_create(be, *m.dm);
  std::atomic<uint32_t> counter{0};
  SharedBest<E> best(std::numeric_limits<E>::max());
  std::vector<std::pair<E, uint64_t>> found;
  const uint32_t chunks = 1u << ctx->f;
  cu::ctx_run(*ctx, chunks, ctx->f, counter, best, [&](const E& e, uint64_t b) { found.push_back({e, b}); }, {});
  ASSERT_FALSE(found.empty());
  for (size_t i = 1; i < found.size(); ++i) EXPECT_LT(found[i].first, found[i - 1].first);
  EXPECT_EQ(found.back().first, *std::min_element(energies.begin(), energies.end()));
  EXPECT_EQ(energies[found.back().second], found.back().first);
  EXPECT_EQ(best.load(), found.back().first);
}

TEST(GpuHost, ReachedTargetEndsTheHandOutAfterOneLaunchPerDevice) {
  Fake be;
  be.devices = 2;
  be.multiprocessors = 1;
  be.resident_blocks = 1;
  const TestModel m = random_test_model(20, 2, 3);
  auto ctx = cu::ctx_create(be, *m.dm);
  std::atomic<uint32_t> counter{0};
  SharedBest<E> best(m.dm->energy_all_zero_);
  const uint32_t chunks = 1u << ctx->f;
  cu::ctx_run(*ctx, chunks, ctx->f, counter, best, {}, std::optional<E>(m.dm->energy_all_zero_));
  EXPECT_GE(counter.load(), chunks);  // a late fetch of the other device may add to it
  EXPECT_LE(be.variants.size(), 2u);
}

TEST(GpuHost, NothingLeftToTakeLaunchesNothing) {
  Fake be;
  const TestModel m = random_test_model(18, 2, 3);
  auto ctx = cu::ctx_create(be, *m.dm);
  const uint32_t chunks = 1u << ctx->f;
  std::atomic<uint32_t> counter{chunks};
  SharedBest<E> best(m.dm->energy_all_zero_);
  int calls = 0;
  cu::ctx_run(*ctx, chunks, ctx->f, counter, best, [&](const E&, uint64_t) { ++calls; }, {});
  EXPECT_TRUE(be.variants.empty());
  EXPECT_EQ(calls, 0);
}

// Runs launches until the chunks are used up; returns the launched variants.
std::vector<uint32_t> variants_of_a_run(Fake& be, uint32_t n) {
  const TestModel m = random_test_model(n, 3, 8);
  auto ctx = cu::ctx_create(be, *m.dm);
  std::atomic<uint32_t> counter{0};
  SharedBest<E> best(std::numeric_limits<E>::max());
  cu::ctx_run(*ctx, 1u << ctx->f, ctx->f, counter, best, {}, {});
  return be.variants;
}

TEST(GpuHost, CalibrationThenTheCheapestVariant) {
  Fake be;
  be.multiprocessors = 4;
  be.resident_blocks = 4;  // 16 blocks a launch, 256 chunks: 16 launches
  const auto v = variants_of_a_run(be, 18);
  ASSERT_GE(v.size(), 3u);
  EXPECT_EQ(v[0], 3u);
  for (size_t i = 1; i < v.size(); ++i) EXPECT_EQ(v[i], 1u);
  EXPECT_EQ(be.launch_shared[0], cu::shared_bytes_for<E>(18));

  be.variant_clocks[1] = 50;  // now variant 2 is the cheapest
  be.variants.clear();
  const auto w = variants_of_a_run(be, 18);
  for (size_t i = 1; i < w.size(); ++i) EXPECT_EQ(w[i], 2u);
}

TEST(GpuHost, SharedVariantSkippedWhenItExceedsTheDeviceLimit) {
  Fake be;
  be.multiprocessors = 4;
  be.resident_blocks = 4;
  be.max_shared = 1024;  // far below 18 x 64 energies
  const auto v = variants_of_a_run(be, 18);
  ASSERT_GE(v.size(), 3u);
  EXPECT_EQ(v[0], 0u);
  EXPECT_EQ(v[1], 2u);
  for (size_t i = 2; i < v.size(); ++i) EXPECT_EQ(v[i], 2u);
  for (size_t s : be.launch_shared) EXPECT_EQ(s, 0u);
  EXPECT_EQ(be.allowed_shared, 0u);
}

TEST(GpuHost, SharedMemoryAbove48KiBIsAllowedBeforeLaunching) {
  Fake be;
  const TestModel m = random_test_model(100, 2, 8);  // 100 x 64 x 8 bytes
  auto ctx = cu::ctx_create(be, *m.dm);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(be.allowed_shared, cu::shared_bytes_for<E>(100));
}

TEST(GpuHost, LaunchFailureEndsTheRunWithAnErrorAndReleasesItsSpace) {
  for (int code : {7, cu::kDevicesUnavailable}) {
    Fake be;
    const TestModel m = random_test_model(18, 2, 3);
    auto ctx = cu::ctx_create(be, *m.dm);
    const size_t context_allocs = be.live_count();
    be.fail = [code](const std::string& op) { return op == "launch" ? code : 0; };
    std::atomic<uint32_t> counter{0};
    SharedBest<E> best(m.dm->energy_all_zero_);
    const uint32_t chunks = 1u << ctx->f;
    try {
      cu::ctx_run(*ctx, chunks, ctx->f, counter, best, {}, {});
      ADD_FAILURE() << "no error";
    } catch (const cu::DeviceError& e) {
      const std::string text = e.what();
      if (code == 7) {
        EXPECT_EQ(text.rfind("CUDA Error: fake error 7 at solvers/zelk_exhaustive:", 0), 0u) << text;
      } else {
        EXPECT_NE(text.find("GPU Device Busy"), std::string::npos) << text;
      }
    }
    EXPECT_EQ(counter.load(), chunks);  // the hand-out ended for the CPU workers too
    EXPECT_EQ(be.live_count(), context_allocs);  // the work space is gone
    ctx.reset();
    EXPECT_EQ(be.live_count(), 0u);
  }
}

TEST(GpuHost, DeviceFailureDuringASearchReachesTheCaller) {
  Fake be;
  const TestModel m = random_test_model(18, 2, 3);
  cu::ContextRunner<C, E> runner(cu::ctx_create(be, *m.dm));
  be.fail = [](const std::string& op) { return op == "set_device" ? 3 : 0; };
  Search s(*m.dm, best_settings(2), {}, &runner);
  EXPECT_THROW(s.search(), cu::DeviceError);
}

// The device alone over every chunk (2^f of them, the context's f when 0);
// returns the last improvement reported and checks the reports and the
// shared best on the way.
std::pair<E, uint64_t> device_alone(Fake& be, const TestModel& m, uint32_t f = 0) {
  auto ctx = cu::ctx_create(be, *m.dm);
  EXPECT_NE(ctx, nullptr);
  if (!ctx) return {};
  if (f == 0) f = ctx->f;
  std::atomic<uint32_t> counter{0};
  SharedBest<E> best(std::numeric_limits<E>::max());
  std::vector<std::pair<E, uint64_t>> found;
  cu::ctx_run(*ctx, 1u << f, f, counter, best, [&](const E& e, uint64_t b) { found.push_back({e, b}); }, {});
  EXPECT_FALSE(found.empty());
  if (found.empty()) return {};
  for (const auto& [e, bits] : found) EXPECT_EQ(m.energy(bits), e) << "a reported energy is not its bits' energy";
  EXPECT_EQ(best.load(), found.back().first);
  return found.back();
}

// Penalty-style models whose optimum is 0: the block that found it is seldom
// block 0, and blocks that published nothing must never be taken for it.
TEST(GpuHost, AnOptimumOfZeroComesWithItsOwnAssignment) {
  int away_from_block_zero = 0;
  for (unsigned seed = 0; seed < 8; ++seed) {
    TestModel base = random_test_model(18, 2, 500 + seed);
    const auto energies = all_energies(base);
    const E lowest = *std::min_element(energies.begin(), energies.end());
    Flat shifted = base.flat;
    shifted.constant -= lowest;
    shifted.seal();
    const TestModel m(std::move(shifted));
    ASSERT_NE(m.energy(0), 0) << "the all-zero assignment is the optimum";
    Fake be;
    be.multiprocessors = 4;
    be.resident_blocks = 2;
    const auto [e, bits] = device_alone(be, m);
    EXPECT_EQ(e, 0) << "seed " << seed;
    EXPECT_EQ(m.energy(bits), 0) << "seed " << seed;
    away_from_block_zero += bits != 0;
  }
  EXPECT_GT(away_from_block_zero, 0);
}

// The kernel body on one host thread per GPU thread: every variant at block
// sizes 32, 64, 128 and 256 finds the brute-force optimum with its
// assignment (16 chunks, a launch of 4 blocks each); every launch has the
// kernel's block size, and the shared-memory variant's area is sized for it
// (the fake fails a launch whose kernel writes past its area).
TEST(GpuHost, KernelBodyOnHostThreadsFindsTheOptimumAtEveryBlockSize) {
  const TestModel m = random_test_model(17, 3, 21);
  const auto energies = all_energies(m);
  const E lowest = *std::min_element(energies.begin(), energies.end());
  for (uint32_t threads : {32u, 64u, 128u, 256u}) {
    for (int cheapest = 0; cheapest < 3; ++cheapest) {
      Fake be;
      be.threads_per_block = threads;
      for (int k = 0; k < 3; ++k) be.variant_clocks[k] = k == cheapest ? 1 : 100;
      const auto [e, bits] = device_alone(be, m, 4);
      EXPECT_EQ(e, lowest) << threads << " threads, variant " << cheapest;
      EXPECT_EQ(energies[bits], lowest) << threads << " threads, variant " << cheapest;
      EXPECT_EQ(std::count(be.variants.begin(), be.variants.end(), uint32_t(cheapest)) + 1,
                std::ptrdiff_t(be.variants.size()));
      for (std::size_t i = 0; i < be.variants.size(); ++i) {
        const bool shared = be.variants[i] == 1 || be.variants[i] == 3;
        EXPECT_EQ(be.launch_threads[i], threads);
        EXPECT_EQ(be.launch_shared[i], shared ? std::size_t(17) * threads * sizeof(E) : 0u);
      }
    }
  }
}

// The device's limit covers the kernel's static shared memory as well as the
// dynamic area of the launch.
TEST(GpuHost, StaticSharedMemoryCountsAgainstTheDeviceLimit) {
  const std::size_t area = cu::shared_bytes_for<E>(30);
  Fake be;
  be.multiprocessors = 125;
  be.resident_blocks = 2;
  be.static_bytes = 2048;
  be.max_shared = area + 1024;  // the dynamic area alone would fit
  EXPECT_EQ(cu::parallel_param(be, 30), 9u);  // one resident block per multiprocessor
  be.multiprocessors = 4;
  be.resident_blocks = 4;
  be.max_shared = cu::shared_bytes_for<E>(18) + 1024;
  const auto v = variants_of_a_run(be, 18);
  for (uint32_t k : v) EXPECT_TRUE(k == 0 || k == 2) << "the shared variant does not fit: " << k;
  for (std::size_t bytes : be.launch_shared) EXPECT_EQ(bytes, 0u);

  // 47 KiB of dynamic area and 2 KiB of static memory pass 48 KiB together.
  Fake big;
  big.static_bytes = 2048;
  const TestModel m = random_test_model(94, 2, 8);
  ASSERT_LT(cu::shared_bytes_for<E>(94), cu::kDefaultSharedLimit);
  auto ctx = cu::ctx_create(big, *m.dm);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(big.allowed_shared, cu::shared_bytes_for<E>(94));
}

// The caller's stop byte ends the chunk loop before its next launch.
TEST(GpuHost, StopByteEndsTheChunkLoop) {
  Fake be;
  const TestModel m = random_test_model(18, 2, 3);
  auto ctx = cu::ctx_create(be, *m.dm);
  const uint32_t chunks = 1u << ctx->f;
  std::atomic<uint32_t> counter{0};
  SharedBest<E> best(m.dm->energy_all_zero_);
  const uint8_t stop = 1;
  cu::ctx_run(*ctx, chunks, ctx->f, counter, best, {}, {}, &stop);
  EXPECT_TRUE(be.variants.empty());
  EXPECT_EQ(counter.load(), chunks);  // the CPU workers take nothing more either
}

// A device thread that cannot be started stops the one already running; both
// end, their work spaces go and the failure reaches the caller.
TEST(GpuHost, RefusedDeviceThreadEndsTheRunWithItsError) {
  Fake be;
  be.devices = 2;
  const TestModel m = random_test_model(20, 2, 3);
  auto ctx = cu::ctx_create(be, *m.dm);
  const size_t context_allocs = be.live_count();
  const uint32_t chunks = 1u << ctx->f;
  std::atomic<uint32_t> counter{0};
  SharedBest<E> best(m.dm->energy_all_zero_);
  auto& fail_at = zelk::gpu_exec::thread_start_failure_at();
  fail_at = zelk::gpu_exec::thread_starts().load() + 2;
  EXPECT_THROW(cu::ctx_run(*ctx, chunks, ctx->f, counter, best, {}, {}), std::system_error);
  fail_at = 0;
  EXPECT_GE(counter.load(), chunks);  // the running device may have fetched once more
  EXPECT_EQ(be.live_count(), context_allocs);
}

TEST(GpuHost, FailingContextCreationReleasesWhatItMade) {
  Fake be;
  int allocs = 0;
  be.fail = [&](const std::string& op) { return op == "alloc" && ++allocs == 5 ? 2 : 0; };
  const TestModel m = random_test_model(18, 3, 3);
  EXPECT_THROW(cu::ctx_create(be, *m.dm), cu::DeviceError);
  EXPECT_EQ(be.live_count(), 0u);
}

}  // namespace
}  // namespace exhaustive_test
