// The GPU search's host-side bookkeeping: phase clock, top and phase pools,
// target generation, and the host loop against a fake device whose kernel
// runs on a host thread with the kernel's own block code.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <random>
#include <thread>

#include "delta_model.hpp"
#include "fake_gpu_backend.hpp"
#include "fake_kernel.hpp"
#include "quarn_best_report.hpp"
#include "quarn_callback.hpp"
#include "quarn_sorted_terms.hpp"
#include "quarn_verbose.hpp"
#include "quarn_device_model.hpp"
#include "quarn_gpu_search.hpp"
#include "quarn_kernel_logic.hpp"
#include "quarn_gpu_test_util.hpp"
#include "random_model.hpp"

namespace quarn_gpu_test {
namespace {

using C = int64_t;
using E = int64_t;
using Clock = HostTimer::Clock;

// The phase clock is driven with made-up times counted from t0, so no real waiting takes place.
// The constructor takes a fixed phase length (0 for doubling lengths), a phase limit (0 for none)
// and the start time. half() answers for the time last given to phase(), which is why phase()
// comes before each half() check.
TEST(HostTimer, PhasesDoubleOrRunFixedUntilTheirLimit) {
  const auto t0 = Clock::now();
  auto at = [&](double s) { return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
  HostTimer doubling(0.0, 0, t0);
  EXPECT_EQ(doubling.phase(at(0.2)), 0u);
  EXPECT_FALSE(doubling.half());
  EXPECT_EQ(doubling.phase(at(0.6)), 0u);
  EXPECT_TRUE(doubling.half());
  // Lengths 1 | 1, 2 | 1, 2, 4: phases end at 1, 2, 4, 5, 7 s.
  const double ends[] = {1.0, 2.0, 4.0, 5.0, 7.0};
  const double lengths[] = {1.0, 2.0, 1.0, 2.0, 4.0};
  // A time exactly at an end already belongs to the next phase, so lengths[i] is the length of
  // phase i + 1. At 4 s phase 3 begins and the length falls back from 2 to 1; at 7 s phase 5
  // begins with length 4.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(doubling.phase(at(ends[i])), uint32_t(i + 1));
    EXPECT_EQ(doubling.length(), lengths[i]) << i;
    EXPECT_FALSE(doubling.half());
  }
  // Five phases have passed, but with a limit of 0 the clock never counts as stopped.
  EXPECT_FALSE(doubling.stopped());

  // Phases of 2 s with a limit of 3: phase 2 still runs at 4 s, and the clock stops as the number
  // reaches 3 at 6 s.
  HostTimer fixed(2.0, 3, t0);
  EXPECT_EQ(fixed.phase(at(2.0)), 1u);
  EXPECT_EQ(fixed.phase(at(4.0)), 2u);
  EXPECT_FALSE(fixed.stopped());
  EXPECT_EQ(fixed.phase(at(6.0)), 3u);
  EXPECT_TRUE(fixed.stopped());
}

// Switches as without any environment variable, but every accepted result
// counted into the frequency tables.
GpuEnvSwitches every_result() {
  GpuEnvSwitches s;
  s.freq_stride = 1;
  return s;
}

// Builds a pool entry of a single word, enough for models of up to 64 variables.
PoolElement element(i128 energy, uint64_t bits, double tts = 0.0) {
  PoolElement e;
  e.energy = energy;
  e.bits = {bits};
  e.tts = tts;
  return e;
}

TEST(SolPool, TopPoolKeepsTheBestDistinctSolutionsEarliestFirst) {
  // With room for three, the energies 5, 7 and 3 fill the pool. The repeated (5, 1) must not take
  // a place, or the size check below would still pass but 7 would be missing from the count.
  SolPool top(3);
  EXPECT_TRUE(top.insert(element(5, 1), kI128Min).new_best);
  EXPECT_FALSE(top.insert(element(5, 1), kI128Min).new_best);  // the same solution again
  EXPECT_FALSE(top.insert(element(7, 2), kI128Min).new_best);
  EXPECT_TRUE(top.insert(element(3, 3, 2.0), kI128Min).new_best);
  EXPECT_EQ(top.snapshot().size(), 3u);
  EXPECT_FALSE(top.insert(element(7, 4), kI128Min).new_best);  // full: equal to the worst is refused
  // Energy 3 beats the worst entry 7 and takes its place, but it only ties the best, so it is no
  // new best. The last argument is the target: 3 is above -2, so the target is not reached either.
  const TopInsert tie = top.insert(element(3, 5, 1.0), -2);
  EXPECT_FALSE(tie.new_best);
  EXPECT_FALSE(tie.target_reached);
  const auto s = top.snapshot();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].bits[0], 5u);  // equal energy, earlier time first
  EXPECT_EQ(s[1].bits[0], 3u);
  EXPECT_EQ(s[2].energy, 5);
  // Equality is enough for the target: -4 against -4 counts as reached.
  EXPECT_TRUE(top.insert(element(-4, 6), -4).target_reached);
  EXPECT_FALSE(top.insert(element(kI128Max, 7), kI128Min).new_best);
  SolPool none(0);
  EXPECT_FALSE(none.insert(element(1, 1), kI128Min).new_best);
  // A pool without entries reports kI128Max as its best, so any real energy compares lower.
  EXPECT_EQ(none.best_energy(), kI128Max);
  // A host solution without a time takes the clock's reading.
  SolPool host(2);
  const uint64_t w = 9;
  // The negative time -1.0 means that none is known, so the reading 4.5 is stored in its place.
  host.insert_from_host(1, &w, 1, -1.0, 4.5, kI128Min);
  EXPECT_EQ(host.snapshot()[0].tts, 4.5);
}

// Builds a device result. The value-initialisation clears every field not set here, such as
// iba_sample, so a result counts as an IBA sample only where a test sets that flag.
DeviceToHostAttr result(i128 energy, uint32_t slot, uint32_t phase, uint32_t popcount, uint8_t kind = 1) {
  DeviceToHostAttr r{};
  r.energy = energy;
  r.slot = slot;
  r.phase = phase;
  r.popcount = popcount;
  r.ga_type = kind;
  return r;
}

TEST(SolPools, PhasePoolsAcceptTiesReplaceNearCopiesAndResetPerPhase) {
  SolPool top(10);
  // Two slots, 64 variables and phase pools of two entries each, small enough that the third
  // distinct solution already meets a full pool.
  SolPools pools(top, 2, 64, 2, every_result());
  const uint64_t a = 0x0F, b = 0xF0, c = 0xFF00, d = 0xF000F;
  pools.insert_solpool(1, result(4, 1, 0, 4), &a, kI128Min);
  pools.insert_solpool(1, result(6, 1, 0, 4), &b, kI128Min);
  EXPECT_EQ(pools.slot(1).stall_count, 1u);  // stayed at the bottom
  pools.insert_solpool(1, result(6, 1, 0, 8), &c, kI128Min);  // full, ties the worst: accepted first
  // p0 is a reference, so the checks further down see the same pool as later inserts change it.
  auto& p0 = pools.slot(1).pools[0];
  ASSERT_EQ(p0.size(), 2u);
  // c took the place of b: both have energy 6, and a tie with the worst is let in here, unlike in
  // the top pool, which refuses it.
  EXPECT_EQ(p0[1].bits[0], c);
  // The same solution again overwrites its copy in place.
  pools.insert_solpool(1, result(4, 1, 0, 4), &a, kI128Min);
  EXPECT_EQ(p0.size(), 2u);
  // The frequency table counts accepted results, not members: a, b, c and a again make 4, although
  // the pool holds two. Variable 0 is set in a alone, which came twice, hence 2.
  EXPECT_EQ(pools.slot(1).freq_total, 4u);
  EXPECT_EQ(pools.slot(1).freq[0], 2u);
  // Phase 10 lands in pool 0 again: the old phase's members and counts go.
  pools.insert_solpool(1, result(9, 1, 10, 8), &d, kI128Min);
  // Pools are chosen by the phase modulo 10. Energy 9 is worse than both old members, so it could
  // enter only because the pool was emptied first; d has bit 0 set, which gives the fresh counts
  // of 1 and 1.
  ASSERT_EQ(p0.size(), 1u);
  EXPECT_EQ(p0[0].energy, 9);
  EXPECT_EQ(pools.slot(1).freq_total, 1u);
  EXPECT_EQ(pools.slot(1).freq[0], 1u);
  // Device fields out of range are dropped and counted.
  pools.insert_solpool(2, result(1, 2, 0, 1), &a, kI128Min);
  // The valid slots are 0 and 1, so slot 2 is refused above, and here the kind 200 is. Both
  // results carry energy 1, so the top pool's best of 4 shows that a dropped result does not get
  // there either.
  pools.insert_solpool(0, result(1, 0, 0, 1, 200), &a, kI128Min);
  EXPECT_EQ(pools.dropped(), 2u);
  EXPECT_EQ(top.best_energy(), 4);
}

TEST(Targets, KindsStrategiesAndHintsFollowTheirSources) {
  SolPool top(10);
  // 100 variables take two words, the second with 36 bits in use. The checks on the word count and
  // on the bits from 36 up depend on this number.
  SolPools pools(top, 2, 100, 10, every_result());
  HostTimer timer;
  HintBox hint;
  // The last field is the strategy option: 2 draws the strategy for each target, while 1, set
  // further down, fixes it at 1.
  TargetSources src{pools, timer, hint, 2};
  // Empty pool, no hint: random targets with both strategy bits.
  uint32_t ones = 0;
  for (int i = 0; i < 200; ++i) {
    const Target t = generate_target(src, 0, 0);
    EXPECT_EQ(t.attr.ga_type, uint8_t(GAType::Random));
    EXPECT_EQ(t.bits.size(), 2u);
    EXPECT_EQ(t.bits[1] >> 36, 0u);  // padding clear
    ones += t.attr.strategy;
  }
  // With an even draw about 100 of 200 are ones, with a standard deviation of about 7, so the
  // bounds 50 and 150 leave some seven deviations on each side and chance does not fail the test.
  EXPECT_GT(ones, 50u);
  EXPECT_LT(ones, 150u);
  // Members made by initial targets never pass their kind on.
  std::vector<uint64_t> w = {0x5, 0};
  for (uint32_t i = 0; i < 5; ++i) {
    w[0] = i;
    pools.insert_solpool(0, result(-int(i), 0, 0, 2, uint8_t(GAType::Init)), w.data(), kI128Min);
  }
  src.strategy_option = 1;
  for (int i = 0; i < 200; ++i) {
    const Target t = generate_target(src, 0, 0);
    EXPECT_NE(t.attr.ga_type, uint8_t(GAType::Init));
    EXPECT_EQ(t.attr.strategy, 1u);
  }
  // A hint of the wrong length is never sent and never used up.
  const uint64_t short_hint = 7;
  // One word does not fit a model of two. Slot 1 is used because its pools are still empty, unlike
  // those of slot 0.
  hint.set(&short_hint, 1);
  for (int i = 0; i < 300; ++i) EXPECT_NE(generate_target(src, 1, 0).bits.size(), 0u);
  // Setting a hint loads the countdown with 100 units. All of them are still there after 300
  // targets, so none was spent on the hint that does not fit.
  EXPECT_EQ(hint.countdown.load(), 100);
  // A hint of the right length goes out as it is, one unit per Hint target.
  const uint64_t good[] = {0xABCDEF, 0x3};
  hint.set(good, 2);
  int sent = 0;
  for (int i = 0; i < 300; ++i) {
    const Target t = generate_target(src, 1, 0);
    if (t.attr.ga_type == uint8_t(GAType::Hint)) {
      EXPECT_EQ(t.bits, (std::vector<uint64_t>{good[0], good[1]}));
      ++sent;
    }
  }
  EXPECT_GT(sent, 0);
  // The second set() loaded 100 units again, so the difference is exactly the number of Hint
  // targets seen in this loop.
  EXPECT_EQ(hint.countdown.load(), 100 - sent);
  uint64_t counted = 0;
  for (const auto& c : pools.ga_type_count) counted += c.load();
  // Every generated target is counted once under its kind: 200 + 200 + 300 + 300. Inserting
  // results adds nothing to these counters.
  EXPECT_EQ(counted, 1000u);
}

TEST(Targets, BestTakesThePhasePoolsBestThenTheSearchsBest) {
  SolPool top(10);
  SolPools pools(top, 1, 64, 10, every_result());
  const uint64_t phase_best = 0x11, top_best = 0x22;
  // The member's kind is Best, and kinds are passed on from members to new targets, so the draws
  // below soon produce a Best target.
  pools.insert_solpool(0, result(-1, 0, 0, 2, uint8_t(GAType::Best)), &phase_best, kI128Min);
  top.insert(element(-9, top_best), kI128Min);
  HintBox hint;
  HostTimer first_half;
  TargetSources early{pools, first_half, hint, 0};
  // Draws targets until one of kind Best appears and returns its bits. If 200 draws bring none,
  // the all-ones word matches none of the expected values and the check fails.
  auto best_bits = [](TargetSources& src) {
    for (int i = 0; i < 200; ++i) {
      const Target t = generate_target(src, 0, 0);
      if (t.attr.ga_type == uint8_t(GAType::Best)) return t.bits[0];
    }
    return ~uint64_t(0);
  };
  EXPECT_EQ(best_bits(early), phase_best);
  // Starting the clock 600 ms in the past puts it in the second half of the first phase, which
  // lasts 1 s. The phase() call is needed, since half() does not read the time itself.
  HostTimer second_half(0.0, 0, Clock::now() - std::chrono::milliseconds(600));
  second_half.phase();
  ASSERT_TRUE(second_half.half());
  TargetSources late{pools, second_half, hint, 0};
  EXPECT_EQ(best_bits(late), top_best);
  // The CPU engine's best, when it is lower than the top pool's.
  pools.cpu_best = std::make_shared<CpuTracker>(64, 0, 0.0);
  const uint64_t cpu_bits = 0x33;
  // -5 is the tracker's best but is still above the top pool's -9, so the source stays the top
  // pool; -20 below is lower than both and wins.
  pools.cpu_best->set_if_better(-5, &cpu_bits);
  EXPECT_EQ(best_bits(late), top_best);
  pools.cpu_best->set_if_better(-20, &cpu_bits);
  EXPECT_EQ(best_bits(late), cpu_bits);
}


TEST(SolPools, EachSwitchTurnsOffItsStage) {
  struct Case {
    const char* name;
    void (*set)(GpuEnvSwitches&);
    std::size_t top_size, pool_size;
    uint32_t freq_total;
  };
  const Case cases[] = {
      {"none", [](GpuEnvSwitches&) {}, 4, 4, 4},
      {"no top pool", [](GpuEnvSwitches& e) { e.no_topsol = true; }, 0, 4, 4},
      {"no frequencies", [](GpuEnvSwitches& e) { e.no_freq = true; }, 4, 4, 0},
      {"no insert past 2", [](GpuEnvSwitches& e) { e.no_insert = true; }, 3, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuEnvSwitches env = every_result();
    c.set(env);
    SolPool top(10);
    SolPools pools(top, 1, 64, 10, env);
    pools.cpu_best = std::make_shared<CpuTracker>(64, 0, 0.0);
    SamplePools samples;
    samples.iba.store(std::make_shared<PowerSAPool>());
    pools.samples = &samples;
    // The energies fall from 0 to -3 and the bit patterns differ from one another in at least four
    // bits, so the results stay separate members. With no_insert the first three get in and the
    // fourth does not, although it is the best.
    for (uint64_t i = 0; i < 4; ++i) {
      DeviceToHostAttr r = result(-int(i), 0, 0, 2);
      r.iba_sample = i == 1;
      const uint64_t w = 0x100 + i * 0x1111;
      pools.insert_solpool(0, r, &w, kI128Min);
    }
    EXPECT_EQ(top.snapshot().size(), c.top_size);
    EXPECT_EQ(pools.slot(0).pools[0].size(), c.pool_size);
    EXPECT_EQ(pools.slot(0).freq_total, c.freq_total);
    // What the top pool takes reaches the tracker's top-k list; the flagged
    // result reaches the IBA sample pool.
    EXPECT_EQ(pools.cpu_best->topk().size(), c.top_size);
    // Holds for all cases, also with no_topsol and no_insert: only the result with i == 1 is
    // flagged, so the sample pool has one entry.
    EXPECT_EQ(samples.iba.load()->size(), 1u);
  }
}

TEST(SortedTermList, OrdersByEnergyChangeAndRepairsTermsWithoutUndoingOthers) {
  // x0 - 5 x0x1 + 3 x2x3 - 7 x1(~x4)x5
  zelk_test::FlatModel<C, E> f;
  f.n = 6;
  f.add_term({0}, 1);
  f.add_term({0, 1}, -5);
  f.add_term({2, 3}, 3);
  f.add_term({1, 4 | SortedTermList::kNegBit, 5}, -7);
  f.seal();
  BuiltModel<C, E> b(f);
  const SortedTermList list = SortedTermList::from_model(*b.dm);
  // Terms are grouped by degree and the linear term is left out. There is one reference for each
  // literal: two quadratic terms give 4 and the cubic one 3, together 7.
  ASSERT_EQ(list.groups.size(), 2u);
  ASSERT_EQ(list.refs.size(), 7u);
  // Keys -7 -7 -5 -5 3 3 +7: the negated literal of the cubic term comes last.
  EXPECT_EQ(list.refs[0].group, 1u);
  EXPECT_EQ(list.refs[1].group, 1u);
  // The two -7 keys belong to x1 and x5, the plain literals. Position 1 is the negated x4, whose
  // key has the opposite sign.
  EXPECT_NE(list.refs[0].position, 1u);
  EXPECT_EQ(list.refs[2].group, 0u);
  EXPECT_EQ(list.refs[4].term, 1u);
  EXPECT_EQ(list.refs[6].group, 1u);
  EXPECT_EQ(list.refs[6].position, 1u);

  // A reference names the group, the term within it and the literal's position within the term.
  const TermRef cubic_x1{1, 0, 0}, cubic_not_x4{1, 0, 1}, quad_x0{0, 0, 0};
  struct Probe {
    uint64_t bits;
    TermRef ref;
    bool unsatisfied;
  };
  // A reference is satisfied when its own variable is 1 and the term's other literals are true.
  // With 0b100010 (x1 and x5 set, x4 clear) cubic_x1 is satisfied, but cubic_not_x4 is not, since
  // it asks for x4 = 1.
  for (const Probe& p : {Probe{0b100010, cubic_x1, false}, Probe{0b000010, cubic_x1, true},
                         Probe{0b100000, cubic_x1, true}, Probe{0b110010, cubic_x1, true},
                         Probe{0b100010, cubic_not_x4, true}, Probe{0b000011, quad_x0, false}}) {
    EXPECT_EQ(list.is_unsatisfied(p.ref, &p.bits), p.unsatisfied) << p.bits;
  }
  uint64_t bits = 0b010000;
  // One entry per variable, -1 while it is free. try_apply records the values it fixes here, which
  // is how a later reference finds out that it would undo an earlier one.
  std::vector<int8_t> assigned(6, -1);
  ASSERT_TRUE(list.try_apply(cubic_x1, &bits, assigned));
  EXPECT_EQ(bits, 0b100010u);  // x1 = 1, x4 = 0, x5 = 1
  EXPECT_TRUE(list.try_apply(quad_x0, &bits, assigned));  // agrees with x1 = 1
  EXPECT_EQ(bits, 0b100011u);
  EXPECT_FALSE(list.try_apply(cubic_not_x4, &bits, assigned));  // x4 was fixed to 0
  // A refused reference leaves the bits as they were. It does not keep part of its assignment.
  EXPECT_EQ(bits, 0b100011u);

  // Term-guided targets repair a pool member; without terms of degree 2 the
  // member goes out unchanged.
  zelk_test::FlatModel<C, E> linear;
  linear.n = 6;
  linear.add_term({2}, -1);
  linear.seal();
  BuiltModel<C, E> lb(linear);
  EXPECT_TRUE(SortedTermList::from_model(*lb.dm).empty());
  for (const bool with_terms : {true, false}) {
    SolPool top(10);
    SolPools pools(top, 1, 6, 10, every_result());
    const uint64_t member = 0b010000;
    // This is the pool's single member, so each term-guided target starts from these bits, where
    // only x4 is set.
    pools.insert_solpool(0, result(-1, 0, 0, 1, uint8_t(GAType::TermGuided)), &member, kI128Min);
    HostTimer timer;
    HintBox hint;
    const SortedTermList none;
    TargetSources src{pools, timer, hint, 0, with_terms ? &list : &none};
    int guided = 0;
    for (int i = 0; i < 100; ++i) {
      const Target t = generate_target(src, 0, 0);
      if (t.attr.ga_type != uint8_t(GAType::TermGuided)) continue;
      ++guided;
      if (with_terms) {
        // The cubic term's variables x1, x5 are set (x4 = 1 only when the
        // negated reference was drawn first), then x0 for x0 x1.
        EXPECT_EQ(t.bits[0] & 0b100011u, 0b100011u) << t.bits[0];
      } else {
        // With an empty list there is nothing to repair, so the member's bits must come back
        // exactly.
        EXPECT_EQ(t.bits[0], member);
      }
    }
    // The member passes on its kind TermGuided, so more than half of the 100 targets are expected
    // to be of that kind. It also shows that the checks inside the loop really ran.
    EXPECT_GT(guided, 50);
  }
}

TEST(Targets, CheapModeEarlyExitBoundsAndSamplePools) {
  SolPool top(10);
  GpuEnvSwitches cheap = every_result();
  cheap.cheap_target = true;
  SolPools cheap_pools(top, 1, 64, 10, cheap);
  HostTimer timer;
  HintBox hint;
  for (const int32_t option : {1, 2}) {
    TargetSources src{cheap_pools, timer, hint, option};
    const Target t = generate_target(src, 0, 0);
    EXPECT_EQ(t.attr.ga_type, uint8_t(GAType::Random));
    // In cheap mode option 2 gives strategy 0 instead of a draw, and option 1 still gives 1.
    EXPECT_EQ(t.attr.strategy, option == 1 ? 1u : 0u);
    EXPECT_EQ(t.attr.target_energy, kI128Max);
  }
  uint64_t counted = 0;
  for (const auto& c : cheap_pools.ga_type_count) counted += c.load();
  // Cheap targets skip the statistics, so the kind and strategy counters all stay at zero.
  EXPECT_EQ(counted + cheap_pools.strategy_count[0] + cheap_pools.strategy_count[1], 0u);

  // The early-exit bound: the all-zero energy while nothing is known, then
  // the top pool's best, then the tracker's when it is lower.
  GpuEnvSwitches early = every_result();
  early.early_exit = true;
  SolPools pools(top, 1, 64, 10, early);
  TargetSources src{pools, timer, hint, 0, nullptr, i128(42)};
  // The top pool is still empty, since making targets adds nothing to it, so the bound is the
  // all-zero energy 42 passed as the last field of src.
  EXPECT_EQ(generate_target(src, 0, 0).attr.target_energy, 42);
  src.zero_energy.reset();
  // With neither an all-zero energy nor a known best the bound is kI128Max, which no energy
  // exceeds.
  EXPECT_EQ(generate_target(src, 0, 0).attr.target_energy, kI128Max);
  top.insert(element(-3, 1), kI128Min);
  EXPECT_EQ(generate_target(src, 0, 0).attr.target_energy, -3);
  // src refers to pools, so a tracker attached now is seen by the next target without building src
  // again.
  pools.cpu_best = std::make_shared<CpuTracker>(64, 0, 0.0);
  const uint64_t w = 5;
  pools.cpu_best->set_if_better(-9, &w);
  EXPECT_EQ(generate_target(src, 0, 0).attr.target_energy, -9);
  pools.cpu_best->set_if_better(-2, &w);  // not lower: the tracker keeps -9
  EXPECT_EQ(generate_target(src, 0, 0).attr.target_energy, -9);

  // Sample-pool targets carry a sample of the CPU engine's pools, once
  // there is one.
  SamplePools samples;
  pools.samples = &samples;
  samples.sa.store(std::make_shared<PowerSAPool>());
  samples.iba.store(std::make_shared<PowerSAPool>());
  const uint64_t sa_sample = 0xAB, iba_sample = 0xCD;
  samples.iba.load()->insert(&iba_sample, 1);
  // Counts how many of 400 targets have the given kind and checks that each of them carries the
  // expected sample.
  auto kinds = [&](GAType kind, uint64_t bits) {
    int n = 0;
    for (int i = 0; i < 400; ++i) {
      const Target t = generate_target(src, 0, 0);
      if (t.attr.ga_type == uint8_t(kind)) {
        EXPECT_EQ(t.bits[0], bits);
        ++n;
      }
    }
    return n;
  };
  // The SA pool exists but is empty, so its kind must not be chosen. The IBA pool already has a
  // sample and is used.
  EXPECT_EQ(kinds(GAType::SAPool, sa_sample), 0);
  EXPECT_GT(kinds(GAType::IBAPool, iba_sample), 10);
  samples.sa.load()->insert(&sa_sample, 1);
  EXPECT_GT(kinds(GAType::SAPool, sa_sample), 10);
  EXPECT_GT(kinds(GAType::IBAPool, iba_sample), 0);
  EXPECT_GT(pools.ga_type_count[uint8_t(GAType::SAPool)].load(), 0u);
}

TEST(BestReporter, OneStrictlyDecreasingSeriesWithOrWithoutTheCpuTracker) {
  // The callback is a plain function pointer and its lambda cannot capture, so what it records has
  // to be static.
  static std::vector<int64_t> seen;
  seen.clear();
  zelk::quarn::quarn_callback_slot().store(
      [](const void*, const void* e, const uint64_t*, unsigned long event, double) -> double {
        EXPECT_EQ(event, 1u);
        seen.push_back(*static_cast<const int64_t*>(e));
        return 0.0;
      });
  const int ctx = 0;
  const uint64_t w = 3;
  {
    // Without a tracker the reporter keeps the last reported best itself. Of 5, 7, 5 and -3 only 5
    // and -3 go out: 7 is worse and the second 5 is a tie, so neither the printed lines nor the
    // callback see them.
    BestReporter alone(&ctx, true, nullptr);
    testing::internal::CaptureStdout();
    alone.report(5, &w, 1.5);
    alone.report(7, &w, 2.0);
    alone.report(5, &w, 2.5);
    alone.report(-3, &w, 3.25);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TTS = 1.500s Energy = 5\nTTS = 3.250s Energy = -3\n");
    EXPECT_EQ(seen, (std::vector<int64_t>{5, -3}));
  }
  seen.clear();
  auto tracker = std::make_shared<CpuTracker>(64, 0, 0.0);
  tracker->set_if_better(-4, &w);  // the CPU engine's own best
  BestReporter with_cpu(&ctx, false, tracker);
  const uint64_t other = 9;
  with_cpu.report(-2, &other, 1.0);  // not better: only offered to the top-k list
  // -6 is below the tracker's -4, so it is reported and also becomes the tracker's best.
  with_cpu.report(-6, &other, 1.0);
  EXPECT_EQ(seen, (std::vector<int64_t>{-6}));
  EXPECT_EQ(tracker->energy(), -6);
  const auto topk = tracker->topk();
  // The CPU engine's -4 and both reports, -2 and -6, are in the list, with the worst last.
  ASSERT_EQ(topk.size(), 3u);
  EXPECT_EQ(topk[2].energy, -2);
  // The callback slot is global, so it is cleared to keep later tests from calling this lambda.
  zelk::quarn::quarn_callback_slot().store(nullptr);
}

TEST(Verbose, StatisticsAndPoolDumps) {
  SolPool top(10);
  SolPools pools(top, 2, 4, 10, every_result());
  // Bits are printed from variable 0 up, so 0b0101 appears as 1010 in the dumps.
  const uint64_t w = 0b0101;
  // Phase 12 files the result in pool 2 of slot 1, which is where the dump shows it. Slot 0 has no
  // members and prints its heading alone.
  pools.insert_solpool(1, result(-3, 1, 12, 2, uint8_t(GAType::Random)), &w, kI128Min);
  // The counters are set by hand to give plain percentages: 3 of 4 is 75 % and 2 of 4 is 50 %.
  pools.strategy_count[0] = 3;
  pools.strategy_count[1] = 1;
  pools.ga_type_count[uint8_t(GAType::Random)] = 2;
  pools.ga_type_count[uint8_t(GAType::PopCountMutation)] = 2;
  const std::string stats =
      "Strategy: pos_min=3 cyclic_min=1 total=4 (pos_min 75%, cyclic_min 25%)\n"
      "GAType: Random=2(50%) PopCountMut=2(50%) total=4\n";
  std::ostringstream one, two;
  verbose_statistics(one, pools, 1);
  EXPECT_EQ(one.str(), stats);
  verbose_statistics(two, pools, 2);
  EXPECT_EQ(two.str(), stats +
                           "=====TOP SOLUTIONS =====\nSolPool: 1\n[0] -3 0s: 1010\n"
                           "=== SolPool 0 ===\n=== SolPool 1 ===\n -- Phase Modulo 2 --\nSolPool: 1\n[0] -3 0s: 1010\n");
  // The status line of a new phase-pool best: the filing slot in colour,
  // an empty slot as " - ", the phase in parentheses.
  HostTimer timer;
  std::ostringstream line;
  verbose_print(line, pools, timer, true, 1, 12);
  EXPECT_EQ(line.str(), "0.000s \033[31m-3\033[0mR | -  \033[31m-3\033[0mR (12)0.000 1.000\n");
}

using Built = BuiltModel<C, E>;

// One device's host loop over the fake device: every slot's ring filled with
// initial targets and the kernel launched on a host thread; everything is
// released (and checked) at the end.
struct LoopRig {
  // The backend comes first because all members below allocate from it or work on its memory.
  // Members are initialised in this order, and ws needs both d and shape.
  FakeGpuBackend be;
  zelk::DeviceDeltaModel<C, E> d;
  LaunchShape shape;
  BlockWorkSpace<C, E> ws;
  // The queues, pools and sources are optional so that the constructor can fill them once the
  // workspace exists and the destructor can release them before it.
  std::optional<TargetQueueHost> tq;
  std::optional<ResultQueueHost> rq;
  SolPool top{10};
  std::optional<SolPools> pools;
  HostTimer timer;
  HintBox hint;
  std::optional<TargetSources> src;
  // The launch is given the address of args, so it lives in the rig, not in run(), and stays valid
  // as long as the kernel.
  SearchKernelArgs<C, E> args;
  std::optional<FakeKernel<C, E>> kernel;

  LoopRig(const Built& b, uint32_t slots, uint32_t blocks, const GpuEnvSwitches& env)
      : d(zelk::device_model_create(*b.dm, be, nullptr)),
        shape(make_launch_shape(b.flat.n, slots, 32, blocks, be.info)),
        ws(create_workspace(be, d, shape, false, nullptr, std::vector<uint32_t>(blocks * 32, 3))) {
    tq.emplace(be, ws.targets, shape);
    rq.emplace(be, ws.results, shape);
    pools.emplace(top, shape.slots, b.flat.n, 100, env);
    src.emplace(*pools, timer, hint, 2);
  }
  HostLoopStats run(const HostLoopConfig& cfg) {
    for (uint32_t slot = 0; slot < shape.slots; ++slot) {
      // Each ring is filled to its full depth before the launch. The kind is overwritten with Init
      // so that results made from these targets do not pass on whatever kind was drawn.
      for (uint32_t i = 0; i < shape.queue_depth; ++i) {
        Target t = generate_target(*src, slot, 0);
        t.attr.ga_type = uint8_t(GAType::Init);
        tq->enqueue(slot, t.attr, t.bits.data(), nullptr);
      }
    }
    args = SearchKernelArgs<C, E>{make_device_vars(shape, 0, 0, be.info, 0, 1.0f, 2), ws};
    // The fake kernel attaches itself to the backend, so it has to exist before the launch;
    // without one, a launch produces no results.
    kernel.emplace(be);
    ZELK_GPU_CHECK(be, be.launch(GpuLaunch{GpuKernel::search, shape.blocks, 32, 0, &args}, nullptr));
    return run_host_loop(be, ws, shape, *tq, *rq, *src, nullptr, nullptr, nullptr, nullptr, cfg);
  }
  ~LoopRig() {
    // The kernel goes first, since it works on the workspace and on args. The sources refer to the
    // pools and go before them, and the queues go before the workspace they use.
    kernel.reset();
    src.reset();
    pools.reset();
    rq.reset();
    tq.reset();
    destroy_workspace(be, ws);
    zelk::device_model_destroy(be, d);
    EXPECT_TRUE(be.live.empty());
    EXPECT_TRUE(be.live_host.empty());
  }
};

TEST(HostLoop, RunsUntilTheTargetAndDrainsEveryResult) {
  Built b(zelk_test::random_model<C, E>(16, 3, 60, true, 17));
  int64_t best = INT64_MAX;
  // 16 variables give 65536 assignments, few enough to try them all, so best is the proven
  // optimum.
  for (uint64_t x = 0; x < (uint64_t(1) << 16); ++x) best = std::min(best, b.flat.energy({x}));

  struct Stop {
    const char* name;
    i128 target;
    double time_limit;
    uint8_t external;
  };
  // A time limit of 0 means none, and kI128Min is a target no energy reaches, so each case has
  // exactly one way to stop. The external flag is already 1 when the loop starts.
  for (const Stop& stop : {Stop{"target", best, 0.0, 0}, Stop{"time limit", kI128Min, 0.2, 0},
                           Stop{"external stop", kI128Min, 0.0, 1}}) {
    SCOPED_TRACE(stop.name);
    LoopRig rig(b, 3, 6, GpuEnvSwitches{});
    HostLoopConfig cfg;
    cfg.target_energy = stop.target;
    cfg.time_limit = stop.time_limit;
    cfg.external_stop = &stop.external;
    int new_bests = 0;
    cfg.on_new_best = [&](const PoolElement& e) {
      ++new_bests;
      // The device reaches its energies by its own route, so each reported one is compared with a
      // direct evaluation of the bits.
      EXPECT_EQ(e.energy, b.flat.energy(e.bits));
    };
    cfg.sleep_us = [](uint32_t) { std::this_thread::yield(); };
    // Timer events: the first reply shortens the interval, a 0 ends them.
    std::vector<double> ticks;
    cfg.timer_interval = 0.02;
    cfg.on_timer = [&](i128 energy, double t) {
      EXPECT_EQ(energy, rig.top.best_energy());
      ticks.push_back(t);
      // The first reply sets the interval to 0.01 s, -1 leaves it unchanged, and 0 at the third
      // event ends the series.
      return ticks.size() == 1 ? 0.01 : (ticks.size() == 3 ? 0.0 : -1.0);
    };
    const HostLoopStats st = rig.run(cfg);
    EXPECT_TRUE(st.host_stopped);
    EXPECT_EQ(st.dropped, 0u);
    EXPECT_EQ(st.results, rig.ws.results.counter[0]);  // nothing left unread
    EXPECT_EQ(rig.ws.control[kControlStopOffset], 1u);
    EXPECT_LE(ticks.size(), 3u);  // none after the reply 0
    // The events are due at about 0.02, 0.03 and 0.04 s, well within the limit of 0.2 s. The other
    // two cases may stop before that, so they only have the upper bound.
    if (stop.time_limit > 0.0) {
      EXPECT_EQ(ticks.size(), 3u);
    }
    for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 0.01);
    const auto s = rig.top.snapshot();
    // With the external stop set from the start the loop may end before any result arrives, so
    // nothing is asked of the pool then.
    if (stop.external == 0) {
      ASSERT_FALSE(s.empty());
      EXPECT_GE(new_bests, 1);
      EXPECT_EQ(s.front().energy, b.flat.energy(s.front().bits));
      if (stop.target != kI128Min) {
        EXPECT_EQ(s.front().energy, best);
      }
    }
  }
}

TEST(HostLoop, SwitchesAndTheCpuEnginesTargetShapeTheLoop) {
  Built b(zelk_test::random_model<C, E>(16, 3, 60, true, 19));
  int64_t best = INT64_MAX;
  uint64_t best_bits = 0;
  for (uint64_t x = 0; x < (uint64_t(1) << 16); ++x) {
    if (b.flat.energy({x}) < best) {
      best = b.flat.energy({x});
      best_bits = x;
    }
  }
  struct Case {
    const char* name;
    void (*set)(GpuEnvSwitches&);
    bool cpu_at_target;
  };
  const Case cases[] = {
      {"results discarded", [](GpuEnvSwitches& e) { e.drain_discard = true; }, false},
      {"drain off", [](GpuEnvSwitches& e) { e.drain_off = true; }, false},
      {"no new-best reports", [](GpuEnvSwitches& e) { e.no_setbest = true; }, false},
      {"sleeping host, CPU engine at the target", [](GpuEnvSwitches& e) { e.host_sleep_us = 200; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GpuEnvSwitches env;
    c.set(env);
    LoopRig rig(b, 2, 4, env);
    // The tracker holds the optimum before the loop starts, and the target below is set to the
    // same energy, so the loop has to stop because of the CPU engine's solution.
    if (c.cpu_at_target) {
      rig.pools->cpu_best = std::make_shared<CpuTracker>(16, 0, 0.0);
      rig.pools->cpu_best->set_if_better(best, &best_bits);
    }
    HostLoopConfig cfg;
    cfg.time_limit = 0.2;
    if (c.cpu_at_target) cfg.target_energy = best;
    int new_bests = 0;
    cfg.on_new_best = [&](const PoolElement&) { ++new_bests; };
    cfg.sleep_us = [](uint32_t) { std::this_thread::yield(); };
    const HostLoopStats st = rig.run(cfg);
    EXPECT_EQ(rig.ws.control[kControlStopOffset], 1u);
    const auto s = rig.top.snapshot();
    // Discarded results are still read and counted, while with the drain off they are not read at
    // all. The pool stays empty in both cases, so the count is what tells them apart.
    if (env.drain_off) {
      EXPECT_EQ(st.results, 0u);
    } else {
      EXPECT_GT(st.results, 0u);
    }
    if (env.drain_off || env.drain_discard) {
      EXPECT_TRUE(s.empty());
    } else {
      EXPECT_FALSE(s.empty());
    }
    if (env.no_setbest || env.drain_off || env.drain_discard) {
      EXPECT_EQ(new_bests, 0);
    }
    if (c.cpu_at_target) {
      // The tracker's solution joins the top pool and the loop ends at once.
      EXPECT_TRUE(st.host_stopped);
      EXPECT_EQ(s.front().energy, best);
      // A time below the 0.2 s limit shows that the target ended the loop, not the clock.
      EXPECT_LT(rig.timer.seconds(), 0.2);
    }
  }
}

TEST(HostLoop, EnforcesTheTimeLimitWhenTheDeviceReportsNothing) {
  Built b(zelk_test::random_model<C, E>(8, 2, 10, false, 4));
  FakeGpuBackend be;  // no kernel: nothing is ever reported
  // No kernel exists to mark itself as finished, so the hook does it when the host syncs the
  // device.
  be.on_device_sync = [&] { be.kernel_done = true; };
  auto d = zelk::device_model_create(*b.dm, be, nullptr);
  const LaunchShape shape = make_launch_shape(8, 1, 32, 1, be.info);
  auto ws = create_workspace(be, d, shape, false, nullptr, std::vector<uint32_t>(32, 3));
  {
    // The inner scope ends the queues and pools before the workspace they use is destroyed.
    TargetQueueHost tq(be, ws.targets, shape);
    ResultQueueHost rq(be, ws.results, shape);
    SolPool top(10);
    SolPools pools(top, 1, 8, 100, GpuEnvSwitches{});
    HostTimer timer;
    HintBox hint;
    TargetSources src{pools, timer, hint, 2};
    HostLoopConfig cfg;
    cfg.time_limit = 0.05;
    cfg.sleep_us = [](uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    const HostLoopStats st = run_host_loop(be, ws, shape, tq, rq, src, nullptr, nullptr, nullptr, nullptr, cfg);
    EXPECT_TRUE(st.host_stopped);
    EXPECT_EQ(st.results, 0u);
    EXPECT_EQ(ws.control[kControlStopOffset], 1u);
  }
  destroy_workspace(be, ws);
  zelk::device_model_destroy(be, d);
}

TEST(DeviceSearch, OneHostThreadPerDeviceFindsTheOptimumAndReleasesEverything) {
  Built b(zelk_test::random_model<C, E>(16, 2, 50, true, 23));
  int64_t best = INT64_MAX;
  for (uint64_t x = 0; x < (uint64_t(1) << 16); ++x) best = std::min(best, b.flat.energy({x}));
  FakeGpuBackend be;
  FakeKernel<C, E> kernel(be);
  std::vector<zelk::DeviceDeltaModel<C, E>> models = {zelk::device_model_create(*b.dm, be, nullptr)};
  const uint32_t slots = slots_per_device(0, 1);
  EXPECT_EQ(slots, 8u);
  // Without a requested number, one device gets 8 slots and three devices get 3 each: 8 / 3 is not
  // cut down to 2.
  EXPECT_EQ(slots_per_device(0, 3), 3u);
  SolPool top(10);
  SolPools pools(top, slots, 16, 100, GpuEnvSwitches{});
  HostTimer timer;
  HintBox hint;
  TargetSources src{pools, timer, hint, 2};
  GpuSearchConfig cfg;
  cfg.thread_count = 32;
  cfg.block_count = 8;
  cfg.loop.target_energy = best;
  // The search should end at the target; 30 s is a limit for the case that it does not get there.
  cfg.loop.time_limit = 30.0;
  cfg.loop.sleep_us = [](uint32_t) { std::this_thread::yield(); };
  const GpuSearchStats st = run_devices(be, models, slots, src, cfg);
  EXPECT_EQ(top.best_energy(), best);
  EXPECT_GT(st.flips, 0u);
  EXPECT_EQ(st.dropped, 0u);
  // The models belong to the caller. run_devices releases what it allocated itself, and the checks
  // for leftovers come after this call.
  zelk::device_model_destroy(be, models[0]);
  EXPECT_TRUE(be.live.empty());
  EXPECT_TRUE(be.live_host.empty());
}

TEST(DeviceSearch, AFailingDeviceCallReachesTheCallerAfterEverythingIsReleased) {
  Built b(zelk_test::random_model<C, E>(16, 2, 50, true, 24));
  for (const char* op : {"stream_create", "alloc", "host_alloc", "launch", "event_record"}) {
    SCOPED_TRACE(op);
    FakeGpuBackend be;
    FakeKernel<C, E> kernel(be);
    std::vector<zelk::DeviceDeltaModel<C, E>> models = {zelk::device_model_create(*b.dm, be, nullptr)};
    // The model's arrays are counted before any failure is switched on. They are all that may be
    // left once the search has thrown.
    const std::size_t model_arrays = be.live.size();
    // Every call of the named operation now returns 719 and all others succeed, so each round
    // fails at a different stage of the setup or the loop.
    be.fail = [op](const std::string& o) { return o == op ? 719 : 0; };
    SolPool top(10);
    SolPools pools(top, 2, 16, 100, GpuEnvSwitches{});
    HostTimer timer;
    HintBox hint;
    TargetSources src{pools, timer, hint, 2};
    GpuSearchConfig cfg;
    cfg.thread_count = 32;
    cfg.block_count = 4;
    cfg.loop.time_limit = 5.0;
    try {
      run_devices(be, models, 2, src, cfg);
      ADD_FAILURE() << "no failure reported";
    } catch (const GpuError& e) {
      EXPECT_EQ(e.code(), 719);
      // rfind with start position 0 matches at the beginning alone, so this checks the prefix of
      // the message.
      EXPECT_EQ(std::string(e.what()).rfind("CUDA Error: ", 0), 0u);
    }
    EXPECT_EQ(be.live.size(), model_arrays);
    EXPECT_TRUE(be.live_host.empty());
    // Failures are switched off again before the model is released, so that the clean-up runs on a
    // working backend.
    be.fail = [](const std::string&) { return 0; };
    zelk::device_model_destroy(be, models[0]);
  }
}

}  // namespace
}  // namespace quarn_gpu_test
