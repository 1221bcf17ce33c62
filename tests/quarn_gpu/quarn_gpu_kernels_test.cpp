// The bifurcation engine, the plain annealing kernel and the field kernel:
// their block code on the CPU against DeltaModel energies, and the launch
// choice of a device search over the fake device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "delta_model.hpp"
#include "fake_kernel.hpp"
#include "quarn_device_model.hpp"
#include "quarn_gpu_search.hpp"
#include "quarn_gpu_test_util.hpp"
#include "quarn_kernel_logic_iba.hpp"
#include "quarn_kernel_logic_sa.hpp"
#include "quarn_power_solver.hpp"
#include "random_model.hpp"
#include "thread_group.hpp"

namespace quarn_gpu_test {
namespace {

namespace k = zelk::quarn::kernel;
using C = int64_t;
using E = int64_t;
using Flat = zelk_test::FlatModel<C, E>;
using Model = zelk::BasicDeltaModel<C, E>;
using DevModel = zelk::DeviceDeltaModel<C, E>;
using Built = BuiltModel<C, E>;

// 2 x0 + 4 x0 x1 + 2 x0 x1 x2: quarter couplings 1 on two adjacency entries
// and 3 (2 / 2)^2 from the cubic term give S = 5; h = (-2, -1, 0).
Flat small_hubo() {
  Flat f;
  f.n = 3;
  f.add_term({0}, 2);
  f.add_term({0, 1}, 4);
  f.add_term({0, 1, 2}, 2);
  f.seal();
  return f;
}
// Negated literals only in degrees 3 and 5, as in a binary normal form.
Flat hubo_with_negations(uint32_t n, unsigned seed) {
  Flat f = zelk_test::random_model<C, E>(n, 2, 3 * n, false, seed);
  std::mt19937 rng(seed);
  for (uint32_t t = 0; t < n; ++t) {
    const uint32_t d = t % 2 ? 3 : 5;
    std::vector<uint32_t> lits;
    while (lits.size() < d) {
      const uint32_t v = rng() % n;
      bool seen = false;
      for (uint32_t l : lits) seen = seen || (l & 0x7FFFFFFFu) == v;
      if (!seen) lits.push_back(rng() % 3 == 0 ? v | 0x80000000u : v);
    }
    f.add_term(lits, C(int(rng() % 15) - 7 == 0 ? 1 : int(rng() % 15) - 7));
  }
  f.seal();
  return f;
}

// S and h of the device logic, as the field kernel computes them.
double field_of(const DevModel& d, std::vector<float>& h) {
  h.assign(d.var_count, 0.0f);
  return k::iba_field_share(d, h.data(), 0, 1);
}

TEST(IbaField, FieldSumAndScaleMatchTheCpuEngine) {
  Built small(small_hubo());
  FakeGpuBackend be;
  DevModel d = zelk::device_model_create(*small.dm, be, nullptr);
  std::vector<float> h;
  EXPECT_DOUBLE_EQ(field_of(d, h), 5.0);
  EXPECT_EQ(h, (std::vector<float>{-2.0f, -1.0f, 0.0f}));
  // Split over several threads the shares add up to the same S.
  std::vector<float> h3(3);
  double sum = 0.0;
  for (uint64_t t = 0; t < 4; ++t) sum += k::iba_field_share(d, h3.data(), t, 4);
  EXPECT_DOUBLE_EQ(sum, 5.0);
  EXPECT_EQ(h3, h);
  EXPECT_DOUBLE_EQ(k::iba_coupling_scale(5.0, 3, 2.0), 2.0 * 0.5 / (std::sqrt(5.0 / 6.0) * std::sqrt(3.0)));
  for (double no_coupling : {0.0, -1.0, std::nan("")}) EXPECT_EQ(k::iba_coupling_scale(no_coupling, 3, 1.0), 0.0);
  zelk::device_model_destroy(be, d);

  // The dynamics run exactly where the CPU engine finds the model capable.
  struct Case {
    const char* name;
    Flat flat;
  };
  std::vector<Case> cases;
  cases.push_back({"small hubo", small_hubo()});
  cases.push_back({"linear only", linear_only<C, E>()});
  cases.push_back({"quadratic", zelk_test::random_model<C, E>(20, 2, 40, false, 5)});
  Flat one;
  one.n = 1;
  one.add_term({0}, -1);
  one.seal();
  cases.push_back({"one variable", one});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Built b(c.flat);
    zelk::quarn::PowerSolverImpl<C, E> cpu(nullptr, b.flat.n, b.flat.slots(), &b.flat.constant, b.flat.counts.data(),
                                           b.flat.lit_ptrs.data(), b.flat.coeff_ptrs.data());
    DevModel dm = zelk::device_model_create(*b.dm, be, nullptr);
    const double c0 = k::iba_coupling_scale(field_of(dm, h), dm.var_count, 1.0);
    EXPECT_EQ(c0 > 0.0, cpu.iba_capable());
    zelk::device_model_destroy(be, dm);
  }
}

// The force on x_i is -1/2 of the energy change of setting x_i from 0 to 1
// at the assignment of the spins.
TEST(IbaField, ForceIsMinusHalfTheEnergyChangeOfSettingAVariable) {
  for (unsigned seed : {1u, 2u}) {
    Built b(hubo_with_negations(40, seed));
    const Model& m = *b.dm;
    FakeGpuBackend be;
    DevModel d = zelk::device_model_create(m, be, nullptr);
    std::vector<float> h;
    field_of(d, h);
    std::mt19937 rng(seed);
    for (int round = 0; round < 10; ++round) {
      const auto bits = zelk_test::random_bits(m.var_count_, rng);
      std::vector<int8_t> spins(m.var_count_);
      for (uint32_t v = 0; v < m.var_count_; ++v) spins[v] = k::bit_of(bits.data(), v) ? 1 : -1;
      for (uint32_t v = 0; v < m.var_count_; ++v) {
        const E flip = zelk::flip_delta_at(m, bits.data(), v);
        const double up = double(k::bit_of(bits.data(), v) ? -flip : flip);
        ASSERT_NEAR(k::iba_force(d, h.data(), spins.data(), v), -0.5 * up, 1e-4) << "var " << v;
      }
    }
    zelk::device_model_destroy(be, d);
  }
}

// One device's arrays on the fake, with the field built through the fake's
// field kernel and every block's targets enqueued.
struct Bench {
  Built b;
  FakeGpuBackend be;
  FakeKernel<C, E> fk{be};
  DevModel d;
  LaunchShape shape;
  BlockWorkSpace<C, E> ws;
  IbaField iba{be};
  double c0 = 0.0;
  DeviceVars vars{};
  std::vector<std::vector<std::vector<uint64_t>>> sent;  // per slot, per ticket
  Bench(Flat f, uint32_t blocks, uint32_t slots, bool plain_sa, uint32_t targets_per_slot) : b(std::move(f)) {
    d = zelk::device_model_create(*b.dm, be, nullptr);
    shape = make_launch_shape(b.dm->var_count_, slots, 1, int32_t(blocks), be.info);
    ws = create_workspace(be, d, shape, plain_sa, nullptr, std::vector<uint32_t>(blocks, 0x2545F491u));
    if (!plain_sa) c0 = iba.build(d, shape, nullptr, 1.0);
    vars = make_device_vars(shape, 0, 0, be.info, 0, 1.0f, 2);
    TargetQueueHost tq(be, ws.targets, shape);
    std::mt19937 rng(3);
    sent.resize(slots);
    for (uint32_t i = 0; i < targets_per_slot; ++i) {
      for (uint32_t a = 0; a < slots; ++a) {
        sent[a].push_back(zelk_test::random_bits(shape.var_count, rng));
        HostToDeviceAttr rec = empty_target(0);
        rec.ga_type = 1;
        rec.strategy = i & 1u;
        tq.enqueue(a, rec, sent[a].back().data(), nullptr);
      }
    }
  }
  ~Bench() {
    destroy_workspace(be, ws);
    zelk::device_model_destroy(be, d);
  }
  // Every result published so far, checked to be exact, a local minimum and
  // no worse than its target; returns their iba_sample flags in order.
  std::vector<int> check_results(const std::vector<std::pair<uint32_t, uint64_t>>& order) {
    be.kernel_done = true;
    ResultQueueHost rq(be, ws.results, shape);
    std::vector<int> flags;
    for (const auto& [block, q] : order) {
      EXPECT_TRUE(rq.next(nullptr, nullptr));
      const DeviceToHostAttr& r = rq.record();
      const uint32_t slot = block % shape.slots;
      EXPECT_EQ(r.slot, slot);
      EXPECT_EQ(r.id, q);
      EXPECT_EQ(r.energy, zelk::energy_of(*b.dm, rq.bits()));
      EXPECT_LE(r.energy, zelk::energy_of(*b.dm, sent[slot][q - 1].data()));
      for (uint32_t v = 0; v < shape.var_count; ++v) EXPECT_GE(zelk::flip_delta_at(*b.dm, rq.bits(), v), 0);
      flags.push_back(r.iba_sample);
    }
    EXPECT_FALSE(rq.next(nullptr, nullptr));
    return flags;
  }
};

auto never_stop = [] { return false; };

// The host side of a device search over the fake: pools, clock, hint box,
// and a configuration of 32 threads a block with no environment switch.
struct HostSide {
  SolPool top{10};
  SolPools pools;
  HostTimer timer;
  HintBox hint;
  TargetSources src{pools, timer, hint, 2, nullptr, std::nullopt};
  GpuSearchConfig cfg;
  HostSide(uint32_t slots, uint32_t n) : pools(top, slots, n, 100) {
    cfg.thread_count = 32;
    cfg.env = GpuEnvSwitches{};
    cfg.loop.sleep_us = [](uint32_t) { std::this_thread::yield(); };
  }
};

TEST(EngineKernel, ModesServeTargetsWithExactLocalMinimaAndMarkTheIbaSamples) {
  struct Case {
    int32_t mode;
    std::vector<int> flags;  // blocks 0 and 1 alternately, two tickets each
  };
  for (const Case& c : {Case{kEngineAllIba, {1, 1, 1, 1}}, Case{kEngineHybrid, {1, 0, 0, 1}},
                        Case{kEngineSolDelta, {0, 0, 0, 0}}}) {
    SCOPED_TRACE(c.mode);
    Bench bench(hubo_with_negations(50, 7), 2, 2, false, 2);
    ASSERT_GT(bench.c0, 0.0);
    const IbaBuffers& buf = bench.iba.buf;
    const EngineKernelArgs<C, E> a{bench.vars, bench.ws, c.mode, buf.h,     float(bench.c0), 0.3f,
                                   300,        buf.x,    buf.y,  buf.spins, buf.bits};
    std::vector<k::BlockState<C, E>> states;
    std::vector<uint32_t> rngs = {0x1234567u, 0x89ABCDEu};
    for (uint32_t b = 0; b < 2; ++b) {
      states.push_back(k::block_state(bench.ws, b));
      k::block_reset(bench.d, states.back(), 0, 1);
    }
    std::vector<std::pair<uint32_t, uint64_t>> order;
    for (uint64_t q = 1; q <= 2; ++q) {
      for (uint32_t b = 0; b < 2; ++b) {
        auto ops = k::serial_ops(never_stop);
        k::block_serve_engine_target(a, b, states[b], rngs[b], q, ops);
        order.push_back({b, q});
      }
    }
    EXPECT_EQ(bench.check_results(order), c.flags);
    // The positions stayed within [-1, 1] and the spins follow their signs.
    for (std::size_t i = 0; c.mode != kEngineSolDelta && i < 2 * bench.shape.var_count; ++i) {
      ASSERT_LE(std::fabs(bench.iba.buf.x[i]), 1.0f);
      ASSERT_EQ(bench.iba.buf.spins[i], bench.iba.buf.x[i] >= 0.0f ? 1 : -1);
    }
    EXPECT_GT(bench.ws.flip_count[0], 0u);
  }
}

TEST(SaKernel, AnnealsToExactLocalMinimaNoWorseThanTheTarget) {
  Bench bench(hubo_with_negations(40, 9), 2, 1, true, 3);
  ASSERT_EQ(bench.ws.deltas, nullptr);
  bench.vars.round_iter = 12;
  const SaKernelArgs<C, E> a{bench.vars, bench.ws, 4.0, 0.2, 0.25f};
  std::vector<k::SaState<C, E>> states = {k::sa_state(bench.ws, 0), k::sa_state(bench.ws, 1)};
  std::vector<uint32_t> rngs = {0xBEEFu, 0xF00Du};
  std::vector<std::pair<uint32_t, uint64_t>> order;
  for (uint64_t q = 1; q <= 3; ++q) {
    const uint32_t b = uint32_t(q % 2);  // both blocks serve the one slot
    auto ops = k::serial_ops(never_stop);
    k::block_serve_sa_target(a, b, states[b], rngs[b], q, ops);
    order.push_back({b, q});
  }
  bench.check_results(order);
}

// A GPU thread of a CPU block that counts the block-wide minima (the
// annealing kernel takes one per step) and raises the host's stop word at
// the `raise_at`-th.
struct StopRaisingExec : zelk::gpu_exec::CpuExec {
  StopRaisingExec(zelk::gpu_exec::CpuBlock& b, uint32_t t, uint32_t threads, uint32_t* word, uint64_t raise_at,
                  uint64_t& calls)
      : CpuExec(b, t, threads, 0), word_(word), raise_at_(raise_at), calls_(calls) {}
  uint64_t min_u64(uint64_t v) {
    if (tid == 0 && ++calls_ == raise_at_) __atomic_store_n(word_, 1u, __ATOMIC_RELEASE);
    return CpuExec::min_u64(v);
  }

 private:
  uint32_t* word_;
  uint64_t raise_at_;
  uint64_t& calls_;
};

TEST(SaKernel, AStopSetMidSweepEndsTheBlockWithinAPollOfSteps) {
  // One target, four sweeps of 3000 steps on a block of four threads; the
  // stop comes in the first sweep. The block publishes the best it saw.
  const uint32_t threads = 4, n = 3000;
  Bench bench(zelk_test::random_model<C, E>(n, 2, 3 * n, false, 6), threads, 1, true, 1);
  bench.vars.round_iter = 4;
  const SaKernelArgs<C, E> a{bench.vars, bench.ws, 4.0, 0.2, 0.25f};
  uint32_t* word = reinterpret_cast<uint32_t*>(bench.ws.control + kControlStopOffset);
  const uint64_t raise_at = 1000;
  uint64_t calls = 0;
  zelk::gpu_exec::CpuBlock block(threads, 0);
  {
    zelk::gpu_exec::ThreadGroup group;
    for (uint32_t t = 0; t < threads; ++t) {
      group.start([&, t] {
        StopRaisingExec x(block, t, threads, word, raise_at, calls);
        k::sa_kernel_body(x, a);
      });
    }
    group.join();
  }
  // The ticket's minimum and the sweep's bound test come before the steps.
  EXPECT_LE(calls, raise_at + k::kStopPollSteps);
  bench.be.kernel_done = true;
  ResultQueueHost rq(bench.be, bench.ws.results, bench.shape);
  ASSERT_TRUE(rq.next(nullptr, nullptr));
  EXPECT_EQ(rq.record().id, 1u);
  EXPECT_EQ(rq.record().energy, zelk::energy_of(*bench.b.dm, rq.bits()));
  EXPECT_FALSE(rq.next(nullptr, nullptr));
}

TEST(SaKernel, MovesAndDescentsOfThreadZeroEndWithinAPollOfStepsOnTheStopWord) {
  // Every variable lowers the energy by 1: the descent from all zeros and
  // the move to all ones each flip all 3000 unless stopped.
  const uint32_t n = 3000;
  Flat f;
  f.n = n;
  for (uint32_t v = 0; v < n; ++v) f.add_term({v}, C(-1));
  f.seal();
  Bench bench(f, 1, 1, true, 1);
  std::vector<uint64_t> ones((n + 63) / 64, ~uint64_t(0));
  ones.back() = (uint64_t(1) << (n % 64)) - 1;
  zelk::gpu_exec::SerialExec x;
  for (uint32_t raised : {0u, 1u}) {
    SCOPED_TRACE(raised);
    const uint64_t most = raised ? k::kStopPollSteps : n;
    for (bool descend : {false, true}) {
      k::SaState<C, E> s = k::sa_state(bench.ws, 0);
      std::fill(s.bits, s.bits + s.words, 0);
      const bool whole = descend ? k::sa_descend(x, bench.d, s, &raised) : k::sa_move_to(x, bench.d, s, ones.data(), &raised);
      EXPECT_EQ(whole, raised == 0);
      EXPECT_EQ(s.flips, most);
      EXPECT_EQ(s.energy, zelk::energy_of(*bench.b.dm, s.bits));
    }
  }
}

TEST(SaKernel, TemperatureFallsGeometricallyThenHoldsAtTheColdEnd) {
  struct Case {
    uint32_t k, total;
    float cold;
    double t;
  };
  // 8 sweeps with a cold quarter: sweeps 0..5 fall from 4 to 1, 6 and 7 stay.
  for (const Case& c : {Case{0, 8, 0.25f, 4.0}, Case{5, 8, 0.25f, 1.0}, Case{7, 8, 0.25f, 1.0},
                        Case{3, 8, 0.25f, 4.0 * std::pow(0.25, 3.0 / 5.0)}, Case{0, 1, 0.25f, 1.0},
                        Case{0, 4, 0.0f, 4.0}, Case{3, 4, 0.0f, 1.0}}) {
    EXPECT_NEAR(k::sa_temperature(c.k, c.total, 4.0, 1.0, c.cold), c.t, 1e-12) << c.k << "/" << c.total;
  }
}

TEST(KernelLogic, AReachedBoundEndsTheSearchOfATarget) {
  // A bound above every energy is reached at once: the tabu walk and the
  // annealing sweeps end right away, the result is still a local minimum.
  for (bool plain_sa : {false, true}) {
    SCOPED_TRACE(plain_sa);
    uint64_t flips[2] = {0, 0};
    for (int bounded = 0; bounded < 2; ++bounded) {
      Bench bench(zelk_test::random_model<C, E>(60, 2, 200, false, 4), 1, 1, plain_sa, 0);
      TargetQueueHost tq(bench.be, bench.ws.targets, bench.shape);
      std::mt19937 rng(5);
      bench.sent.assign(1, {zelk_test::random_bits(60, rng)});
      HostToDeviceAttr rec = empty_target(0);
      rec.ga_type = 1;
      if (bounded) rec.target_energy = i128(1) << 100;
      tq.enqueue(0, rec, bench.sent[0][0].data(), nullptr);
      if (plain_sa) {
        bench.vars.round_iter = 20;
        const SaKernelArgs<C, E> a{bench.vars, bench.ws, 4.0, 0.2, 0.25f};
        auto s = k::sa_state(bench.ws, 0);
        uint32_t r = 77;
        auto ops = k::serial_ops(never_stop);
        k::block_serve_sa_target(a, 0, s, r, 1, ops);
      } else {
        auto s = k::block_state(bench.ws, 0);
        k::block_reset(bench.d, s, 0, 1);
        k::block_serve_target(bench.vars, bench.ws, 0, s, 1);
      }
      bench.check_results({{0, 1}});
      flips[bounded] = bench.ws.flip_count[0];
    }
    EXPECT_LT(flips[1], flips[0]);
  }
}

TEST(EngineChoice, ModeTable) {
  struct Row {
    uint32_t n;
    bool plain_sa, hubo;
    int32_t gpu_engine, iba_hubo;
    int32_t mode;
    bool need_iba;
  };
  for (const Row& r : {Row{1, false, false, 2, 1, 1, false}, Row{50, true, false, 2, 1, 1, false},
                       Row{50, false, true, 2, 0, 1, false}, Row{50, false, true, 2, 1, 2, true},
                       Row{50, false, true, 1, 1, 3, true}, Row{50, false, false, 0, 0, 3, true},
                       Row{50, false, false, 3, 0, 3, true}, Row{50, false, false, 2, 0, 2, true},
                       Row{50, false, false, 1, 0, 1, false}, Row{50, false, false, 7, 0, 1, false}}) {
    const EngineChoice c = choose_engine(r.n, r.plain_sa, r.hubo, r.gpu_engine, r.iba_hubo);
    EXPECT_EQ(c.mode, r.mode) << r.n << r.plain_sa << r.hubo << r.gpu_engine << r.iba_hubo;
    EXPECT_EQ(c.need_iba, r.need_iba);
  }
}

TEST(EngineChoice, AnnealingTemperaturesFollowTheLinearCoefficients) {
  Flat rising;  // every linear coefficient 3
  rising.n = 20;
  for (uint32_t v = 0; v < 20; ++v) rising.add_term({v}, 3);
  rising.seal();
  Flat falling = rising;
  for (auto& c : falling.coeffs[0]) c = -3;
  falling.seal();
  const double cold = 1.0 / std::log(200.0);
  Built up(rising), down(falling);
  const auto [hot_up, cold_up] = sa_temperatures(*up.dm);
  EXPECT_DOUBLE_EQ(cold_up, cold);
  EXPECT_NEAR(hot_up, 3.0 / 0.22314355131420976, 1e-9);
  const auto [hot_down, cold_down] = sa_temperatures(*down.dm);
  EXPECT_DOUBLE_EQ(cold_down, cold);
  EXPECT_DOUBLE_EQ(hot_down, std::max(2.0 * cold, 4.481420117724549));
}

// A device search over the fake launches the kernel its options ask for and
// reaches the optimum with it.
TEST(DeviceSearch, LaunchesTheKernelOfItsEngineAndReachesTheOptimum) {
  struct Case {
    const char* name;
    Flat flat;
    int32_t gpu_sa, gpu_engine, iba_hubo;
    std::vector<GpuKernel> launched;
    int32_t mode;  // of the engine kernel
  };
  std::vector<Case> cases;
  const Flat quadratic = zelk_test::random_model<C, E>(16, 2, 50, false, 23);
  cases.push_back({"plain annealing", quadratic, 1, 0, 0, {GpuKernel::sa}, 0});
  cases.push_back({"allIBA", quadratic, 0, 2, 0, {GpuKernel::build_iba_h, GpuKernel::engine}, kEngineAllIba});
  cases.push_back({"hybrid of degree 3", hubo_with_negations(16, 3), 0, 0, 1,
                   {GpuKernel::build_iba_h, GpuKernel::engine}, kEngineHybrid});
  cases.push_back({"degree 3 without iba_hubo", hubo_with_negations(16, 3), 0, 2, 0, {GpuKernel::search}, 0});
  cases.push_back({"no couplings", linear_only<C, E>(), 0, 2, 0, {GpuKernel::build_iba_h, GpuKernel::search}, 0});
  cases.push_back({"tabu only", quadratic, 0, 1, 0, {GpuKernel::search}, 0});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Built b(c.flat);
    int64_t best = INT64_MAX;
    for (uint64_t x = 0; x < (uint64_t(1) << b.flat.n); ++x) best = std::min(best, b.flat.energy({x}));
    FakeGpuBackend be;
    FakeKernel<C, E> kernel(be);
    std::vector<DevModel> models = {zelk::device_model_create(*b.dm, be, nullptr)};
    HostSide host(2, b.flat.n);
    GpuSearchConfig& cfg = host.cfg;
    cfg.block_count = 4;
    cfg.gpu_sa = c.gpu_sa;
    cfg.gpu_engine = c.gpu_engine;
    cfg.iba_hubo = c.iba_hubo;
    cfg.iba_steps = 200;
    cfg.t_hot = 3.0;
    cfg.t_cold = 0.3;
    cfg.loop.target_energy = best;
    cfg.loop.time_limit = 30.0;
    const GpuSearchStats st = run_devices(be, models, 2, host.src, cfg);
    EXPECT_EQ(host.top.best_energy(), best);
    EXPECT_EQ(kernel.launched(), c.launched);
    if (c.mode != 0) {
      EXPECT_EQ(kernel.engine_args.mode, c.mode);
      EXPECT_GT(kernel.engine_args.c0, 0.0f);
      EXPECT_FLOAT_EQ(kernel.engine_args.dt, 0.3f);
      EXPECT_EQ(kernel.engine_args.steps, 200);
    }
    if (c.gpu_sa == 1) {
      EXPECT_EQ(kernel.sa_args.t0, 3.0);
      EXPECT_EQ(kernel.sa_args.t1, 0.3);
      EXPECT_EQ(kernel.sa_args.cold_fraction, 0.25f);
    }
    EXPECT_GT(st.flips, 0u);
    // This process's device memory at the end, not what others hold.
    EXPECT_GT(st.mem_used, 0u);
    EXPECT_EQ(st.mem_used, be.last_allocated);
    EXPECT_LT(st.mem_used, be.total_memory - be.free_memory);
    zelk::device_model_destroy(be, models[0]);
    EXPECT_TRUE(be.live.empty());  // the engine's arrays included
    EXPECT_TRUE(be.live_host.empty());
  }
}

// A device thread that cannot be started stops the one already running
// instead of ending the process: both end, everything they made is released
// and the failure reaches the caller.
TEST(DeviceSearch, ARefusedDeviceThreadStopsTheOthers) {
  Built b(zelk_test::random_model<C, E>(16, 2, 50, false, 23));
  FakeGpuBackend be;
  be.devices = 2;
  FakeKernel<C, E> kernel(be);
  std::vector<DevModel> models = {zelk::device_model_create(*b.dm, be, nullptr)};
  models.push_back(zelk::device_model_create(*b.dm, be, nullptr));
  const std::size_t model_arrays = be.live.size();
  HostSide host(4, b.flat.n);
  host.cfg.block_count = 2;
  host.cfg.gpu_engine = 1;
  host.cfg.loop.time_limit = 60.0;  // only the stop ends the running device
  auto& fail_at = zelk::gpu_exec::thread_start_failure_at();
  fail_at = zelk::gpu_exec::thread_starts().load() + 2;
  EXPECT_THROW(run_devices(be, models, 2, host.src, host.cfg), std::system_error);
  fail_at = 0;
  EXPECT_TRUE(host.timer.stopped());
  EXPECT_EQ(be.live.size(), model_arrays);
  EXPECT_TRUE(be.live_host.empty());
  for (auto& d : models) zelk::device_model_destroy(be, d);
}

TEST(DeviceSearch, WithoutAKernelTargetsAreSentAndTheStopWordStillReachesTheDevice) {
  Built b(zelk_test::random_model<C, E>(100, 2, 200, false, 2));  // two words a target
  FakeGpuBackend be;
  FakeKernel<C, E> kernel(be);
  bool stop_written = false;
  uint32_t published = 0;
  be.on_to_device = [&](void*, const void* src, std::size_t bytes) {
    if (bytes == sizeof(uint32_t) && *static_cast<const uint32_t*>(src) == 1) stop_written = true;
    if (bytes == sizeof(uint64_t)) ++published;
  };
  int syncs = 0;
  be.on_device_sync = [&] { ++syncs; };
  be.kernel_done = true;  // nothing runs on the device's stream
  std::vector<DevModel> models = {zelk::device_model_create(*b.dm, be, nullptr)};
  HostSide host(2, 100);
  GpuSearchConfig& cfg = host.cfg;
  cfg.block_count = 4;
  cfg.verbose = 1;
  cfg.gpu_engine = 1;
  cfg.env.no_kernel = true;
  cfg.loop.time_limit = 5.0;
  testing::internal::CaptureStdout();
  const GpuSearchStats st = run_devices(be, models, 2, host.src, cfg);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(kernel.launched().empty());
  EXPECT_EQ(published, 16u);  // the sequence words of D = 8 targets on each of the 2 slots
  EXPECT_TRUE(stop_written);
  EXPECT_GE(syncs, 1);
  EXPECT_EQ(st.results, 0u);
  EXPECT_NE(out.find("Kernel launch: blocks=4 threads=32 solpool_per_device=2 time_limit=5 var_count=100 size64=2\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Host loop finished: iterations=0 kernel_terminated=1 host_terminated=0 elapsed="),
            std::string::npos)
      << out;
  zelk::device_model_destroy(be, models[0]);
  EXPECT_TRUE(be.live.empty());
}

TEST(DeviceSearch, ReportsItsEngineAndAnnealingShapeAndEarlyExitBounds) {
  Built b(zelk_test::random_model<C, E>(300, 2, 600, false, 6));
  struct Case {
    int32_t gpu_sa;
    const char* line;
  };
  for (const Case& c : {Case{0, "[IBA_DEBUG] QUARN-GPU dev0: hubo=0 iba_hubo=0 gpu_mode=3 need_iba=1 "
                                "(mode1=SolDelta,2=allIBA,3=hybrid)\n"},
                        Case{1, "[QUARN] GPU plain-SA mode: device 0 blocks=7 threads=128\n"}}) {
    FakeGpuBackend be;
    FakeKernel<C, E> kernel(be);
    // Room for 7 annealing blocks of (5 * 80 + 65536) bytes in 70% of it.
    be.free_memory = (5 * 80 + 65536) * 10;
    std::vector<i128> bounds;
    be.on_to_device = [&](void*, const void* src, std::size_t bytes) {
      if (bytes == sizeof(HostToDeviceAttr)) bounds.push_back(static_cast<const HostToDeviceAttr*>(src)->target_energy);
    };
    std::vector<DevModel> models = {zelk::device_model_create(*b.dm, be, nullptr)};
    HostSide host(2, 300);
    GpuSearchConfig& cfg = host.cfg;
    cfg.thread_count = 0;
    cfg.block_count = c.gpu_sa ? 16 : 2;
    cfg.verbose = 1;
    cfg.gpu_sa = c.gpu_sa;
    cfg.iba_steps = 20;
    cfg.env.early_exit = true;
    cfg.loop.time_limit = 0.2;
    setenv("ZELK_IBA_DEBUG", "1", 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run_devices(be, models, 2, host.src, cfg);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("ZELK_IBA_DEBUG");
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_NE(out.find(c.gpu_sa ? "Kernel launch: blocks=7 threads=128 " : "Kernel launch: blocks=2 threads=320 "),
              std::string::npos)
        << out;
    // The initial targets carry the all-zero energy as their bound.
    ASSERT_FALSE(bounds.empty());
    EXPECT_EQ(bounds.front(), i128(b.dm->energy_all_zero_));
    zelk::device_model_destroy(be, models[0]);
    EXPECT_TRUE(be.live.empty());
  }
}

}  // namespace
}  // namespace quarn_gpu_test
