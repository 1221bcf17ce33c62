// Stop tests of the search loops on models whose flips are costly: the
// single-flip walkers, the moves and KL passes of a search state and the IBA
// dynamics must test for a stop before their work since the last test grows
// far beyond about 10^6 model entries, however few steps that is, while on
// cheap flips the walkers keep testing every 1024 candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "random_model.hpp"
#include "search_flip_state.hpp"
#include "search_ising.hpp"
#include "search_metro_calibration.hpp"
#include "search_stop_gate.hpp"
#include "search_worker_anneal.hpp"
#include "search_worker_iba.hpp"
#include "search_worker_metropolis.hpp"
#include "search_worker_move.hpp"
#include "search_worker_state.hpp"

namespace {

using C = int64_t;
using E = int64_t;
using Model = zelk::BasicDeltaModel<C, E>;
using Flat = zelk_test::FlatModel<C, E>;
using zelk::search::flip_work;

// Work a gate lets pass between two stop tests, give or take the step
// shares: twice the budget of about 10^6 entries.
constexpr uint64_t kAllowedWork = 2 * (uint64_t(1) << 20);

struct Built {
  Flat f;
  std::unique_ptr<Model> m;
  std::vector<E> zero;
  uint64_t least_work = ~uint64_t(0), most_work = 0;
  explicit Built(Flat flat) : f(std::move(flat)) {
    m = std::make_unique<Model>(f.n, f.slots(), &f.constant, f.counts.data(), f.lit_ptrs.data(), f.coeff_ptrs.data());
    for (uint32_t v = 0; v < f.n; ++v) {
      zero.push_back(zelk::zero_delta_at(*m, v));
      least_work = std::min(least_work, flip_work(*m, v));
      most_work = std::max(most_work, flip_work(*m, v));
    }
  }
  // Energy and every delta of a state agree with the model.
  template <class State>
  void expect_exact(const State& st) const {
    const std::vector<uint64_t> bits(st.bits(), st.bits() + st.word_count());
    EXPECT_EQ(st.energy(), zelk::energy_of(*m, bits.data()));
    for (uint32_t v = 0; v < f.n; ++v) ASSERT_EQ(st.delta(v), zelk::flip_delta_at(*m, bits.data(), v)) << v;
  }
};

// 50 variables in 500,000 random quartic terms: a flip touches about 160,000
// entries.
const Built& costly() {
  static const Built b = [] {
    Flat f;
    f.n = 50;
    std::mt19937 rng(11);
    for (uint32_t v = 0; v < f.n; ++v) f.add_term({v}, C(int(rng() % 19) - 9));
    for (int t = 0; t < 500000; ++t) {
      std::vector<uint32_t> lits;
      while (lits.size() < 4) {
        const uint32_t v = rng() % f.n;
        if (std::find(lits.begin(), lits.end(), v) == lits.end()) lits.push_back(v);
      }
      std::sort(lits.begin(), lits.end());
      f.add_term(lits, C(int(rng() % 2) * 2 - 1));
    }
    f.seal();
    return Built(std::move(f));
  }();
  return b;
}

// A chain of 5,000 variables: a flip touches two entries.
const Built& cheap() {
  static const Built b = [] {
    Flat f;
    f.n = 5000;
    std::mt19937 rng(12);
    for (uint32_t v = 0; v < f.n; ++v) f.add_term({v}, C(int(rng() % 19) - 9));
    for (uint32_t v = 0; v + 1 < f.n; ++v) f.add_term({v, v + 1}, C(int(rng() % 19) - 9));
    f.seal();
    return Built(std::move(f));
  }();
  return b;
}

// ---- the single-flip walkers -------------------------------------------------

// Their host: the stop test answers true from its `stop_at`-th call on.
struct WalkHost {
  int stop_at;
  int tests = 0;
  bool stop(double) { return ++tests >= stop_at; }
  double slice_deadline() const { return 1e300; }
  E slice_energy() const { return 0; }
  E publish(const E& e, const uint64_t*, uint64_t) { return e; }
  void final_offer(const E&, const uint64_t*) {}
  void insert_sa(const uint64_t*) {}
};

TEST(WalkerStops, TheSecondTestComesAfter1024CandidatesOrAbout1e6EntriesOfFlips) {
  using zelk::search::WorkerKind;
  for (WorkerKind kind : {WorkerKind::anneal, WorkerKind::metropolis}) {
    for (const Built* b : {&cheap(), &costly()}) {
      SCOPED_TRACE(kind == WorkerKind::anneal ? "anneal" : "metropolis");
      SCOPED_TRACE(b->f.n);
      WalkHost host{2};
      zelk::search::WorkerStats stats;
      if (kind == WorkerKind::anneal) {
        zelk::search::run_anneal_worker(*b->m, b->zero.data(), -1, host, 0, 1, &stats);
      } else {
        // A near-zero inverse temperature accepts almost every candidate.
        zelk::search::run_metropolis_worker(*b->m, b->zero.data(), -1, host, 0, 1, 1e-9, 1e-9, &stats);
      }
      const auto t = stats.totals(kind);
      ASSERT_EQ(host.tests, 2);
      if (b == &cheap()) {
        EXPECT_EQ(t.proposals, 1024u);
      } else {
        EXPECT_GT(t.flips, 0u);
        EXPECT_LE(t.flips * b->least_work, kAllowedWork + b->most_work);
      }
    }
  }
}

// ---- the moves and KL passes of a search state --------------------------------

// A search state whose cheap test runs in full every 32 calls, as the
// engines' states do; its stop is raised once it has made `stop_after`
// flips, or by the full test itself from the `full_stop_at`-th call on.
struct PolledState : zelk::search::FlipState<PolledState, C, E> {
  using Base = zelk::search::FlipState<PolledState, C, E>;
  PolledState(const Built& b) : PolledState(b, zelk::search::plan_for(*b.m)) {}
  PolledState(const Built& b, const zelk::search::KeyPlan& plan) : Base(*b.m, b.zero.data(), plan) {}
  bool poll_stop() { return cheap_is_full ? poll([this] { return full(); }) : false; }
  bool stop_test_now() { return poll.now([this] { return full(); }); }
  bool full() {
    ++full_tests;
    return raised || full_tests >= full_stop_at;
  }
  void record_flip() {
    if (!raised && flip_count() >= stop_after) {
      raised = true;
      flips_at_stop = flip_count();
    }
  }
  zelk::search::StopPoll poll;
  bool cheap_is_full = true;
  bool raised = false;
  uint64_t stop_after = ~uint64_t(0), flips_at_stop = 0, full_tests = 0, full_stop_at = ~uint64_t(0);
};

TEST(MoveStops, CostlyFlipsBringTheFullTestForward) {
  const Built& b = costly();
  for (bool walk : {true, false}) {
    SCOPED_TRACE(walk);
    PolledState st(b);
    // Raised after the 34th flip, the stop would wait for the cheap test's
    // full run at the 65th call.
    st.stop_after = 34;
    if (walk) {
      st.walk(1000);
    } else {
      st.kick(1000);
    }
    ASSERT_TRUE(st.raised);
    EXPECT_LE((st.flip_count() - st.flips_at_stop) * b.least_work, kAllowedWork + b.most_work);
    b.expect_exact(st);
  }
}

TEST(KlStops, APassTestsInFullEvery1024FlipsAndLeavesAnExactState) {
  struct Case {
    const Built* b;
    uint32_t offset;
  };
  for (const Case& c : {Case{&cheap(), 0}, Case{&cheap(), 1}, Case{&costly(), 0}}) {
    SCOPED_TRACE(c.b->f.n);
    SCOPED_TRACE(c.offset);
    PolledState st(*c.b);
    st.greedy();
    // Only the full test can stop the pass: the first one does.
    st.cheap_is_full = false;
    st.full_stop_at = st.full_tests + 1;
    const E before = st.energy();
    const uint64_t flips = st.flip_count();
    const E gain = st.kl_pass(c.b->f.n, c.offset);
    const uint64_t made = st.flip_count() - flips;
    EXPECT_EQ(st.full_tests, st.full_stop_at);
    EXPECT_EQ(gain, st.energy() - before);
    if (c.b == &cheap()) {
      // 1024 - offset flips, then at most as many undone.
      EXPECT_GE(made, 1024u - c.offset);
      EXPECT_LE(made, 2 * (1024u - c.offset));
    } else {
      EXPECT_LE(made * c.b->least_work, 2 * (kAllowedWork + c.b->most_work));
    }
    c.b->expect_exact(st);
  }
}

// ---- the IBA dynamics ---------------------------------------------------------

struct IbaHost {
  bool pick_sa(zelk::search::Bits&) { return false; }
  void insert_iba(const uint64_t*, uint32_t) {}
  void add_flips(uint64_t) {}
};

TEST(IbaStops, AStepOfMoreThanAGatesWorkIsCutByStopTests) {
  const Built& b = costly();
  const zelk::search::IsingFields f = zelk::search::build_ising_fields(*b.m);
  ASSERT_TRUE(f.capable);
  ASSERT_GT(f.ops_per_step, double(kAllowedWork));
  PolledState st(b);
  st.cheap_is_full = false;
  st.full_stop_at = 30;
  zelk::search::IbaParams p;
  p.steps = 1000;
  p.c0 = f.c0_base;
  IbaHost host;
  zelk::search::WorkerStats stats;
  zelk::search::run_iba_worker(st, host, *b.m, f, p, 0, &stats);
  EXPECT_EQ(st.full_tests, 30u);
  const uint64_t steps = stats.totals(zelk::search::WorkerKind::iba).proposals / b.f.n;
  EXPECT_GE(steps, 1u);
  EXPECT_LE(double(steps) * f.ops_per_step, 30.0 * double(kAllowedWork));
}

// ---- the recording of a worker's state -----------------------------------------

// Each flip that betters the slice's best copies the whole assignment
// several times; on a model of 2^20 variables those copies bring the next
// full stop test forward, where the cheap test would wait for its stride of
// 32 steps. Here every flip of the descent betters the best by 1, and the
// search's target is met after 40 of them.
TEST(RecordStops, CopiesOfALargeAssignmentBringTheFullTestForward) {
  Flat f;
  f.n = 1u << 20;
  for (uint32_t v = 0; v < f.n; ++v) f.add_term({v}, C(-1));
  f.seal();
  const Built b(std::move(f));
  constexpr uint64_t kTargetAfter = 40;
  zelk::search::RecordSettings<E> s;
  s.best = std::make_shared<zelk::search::BestHolder<E>>(b.f.n, b.m->energy_all_zero_, 0.0, 0);
  s.slice_best = std::make_shared<zelk::search::BestHolder<E>>(b.f.n, b.m->energy_all_zero_, 0.0, 0);
  s.best->watch_target(E(b.m->energy_all_zero_ - E(kTargetAfter)));
  const double deadline = 0.0;
  s.slice_deadline = &deadline;
  zelk::search::WorkerState<C, E> st(*b.m, s, b.zero.data(), zelk::search::plan_for(*b.m));
  ASSERT_TRUE(st.ready());
  st.greedy();
  ASSERT_TRUE(s.best->target_reached());
  EXPECT_GE(st.flip_count(), kTargetAfter);
  EXPECT_LE(st.flip_count(), kTargetAfter + 16);
}

// ---- the set-up passes of a large model ----------------------------------------

// A chain of 5 x 2^16 + 17 variables (six chunks of a pass; over 2^17
// improving variables at all zeros, so that ordering a heap of them takes
// two chunks too), with `cubic` terms of degree 3 along it, which make its
// flips collect their changes first.
Flat chain_model(bool cubic) {
  Flat f;
  f.n = 5 * (1u << 16) + 17;
  std::mt19937 rng(13);
  for (uint32_t v = 0; v < f.n; ++v) f.add_term({v}, C(int(rng() % 19) - 12));
  for (uint32_t v = 0; v + 1 < f.n; ++v) f.add_term({v, v + 1}, C(int(rng() % 7) - 3));
  if (cubic) {
    for (uint32_t v = 0; v + 2 < f.n; v += 997) f.add_term({v, v + 1, v + 2}, C(int(rng() % 7) - 3));
  }
  f.seal();
  return f;
}

const Built& large_chain(bool cubic) {
  static const Built plain = [] { return Built(chain_model(false)); }();
  static const Built hubo = [] { return Built(chain_model(true)); }();
  return cubic ? hubo : plain;
}

// The selection answers as a scan of the deltas does.
void expect_selection_matches(PolledState& st, uint32_t n) {
  uint32_t neg = 0, pos = 0, least = 0, least_pos = 0;
  for (uint32_t v = 0; v < n; ++v) {
    const E d = st.delta(v);
    if (d < 0 && (neg++ == 0 || d < st.delta(least))) least = v;
    if (d > 0 && (pos++ == 0 || d < st.delta(least_pos))) least_pos = v;
  }
  auto& sel = st.selection();
  ASSERT_EQ(sel.negative_count(), neg);
  ASSERT_EQ(sel.positive_count(), pos);
  if (neg) {
    EXPECT_EQ(sel.first_negative(), least);
  }
  if (pos) {
    EXPECT_EQ(sel.first_positive(), least_pos);
  }
}

// Every pass of a state's set-up over all variables asks for a stop between
// chunks: a stop raised at any of those tests ends the set-up there (no
// further test, the state not ready), and a reset afterwards brings the
// state back exactly, its selection and search included. A KL pass stopped
// while it fills its set flips nothing. Key buckets, heaps, and flips that
// collect their changes.
TEST(SetupStops, AStopEndsTheSetUpAtTheNextChunkAndAResetRestoresTheState) {
  struct Case {
    const char* name;
    bool cubic, buckets;
  };
  for (const Case c : {Case{"buckets", false, true}, {"heaps", false, false}, {"collected flips", true, true}}) {
    SCOPED_TRACE(c.name);
    const Built& b = large_chain(c.cubic);
    zelk::search::KeyPlan plan = zelk::search::plan_for(*b.m);
    ASSERT_TRUE(plan.buckets);
    plan.buckets = c.buckets;
    PolledState st(b, plan);
    st.cheap_is_full = false;
    enum Op { to_zero, to_one, kl };
    for (const Op op : {to_zero, to_one, kl}) {
      SCOPED_TRACE(op);
      // Stops at the first test of each pass of the set-up (five tests a
      // pass) and at its last test; a KL pass at tests of its fill.
      std::vector<uint64_t> stops = {1, 3, 5};
      if (op != kl) {
        const uint64_t before = st.full_tests;
        ASSERT_TRUE(op == to_zero ? st.reset_to_zero(b.zero.data()) : st.set_all_one());
        const uint64_t asked = st.full_tests - before;
        ASSERT_GE(asked, 10u);
        stops.clear();
        for (uint64_t k = 1; k < asked; k += 5) stops.push_back(k);
        stops.push_back(asked);
      }
      for (const uint64_t k : stops) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(st.reset_to_zero(b.zero.data()));
        st.kick(1000);
        const uint64_t flips = st.flip_count();
        st.full_stop_at = st.full_tests + k;
        if (op == kl) {
          EXPECT_EQ(st.kl_pass(b.f.n, 0), E(0));
          EXPECT_EQ(st.flip_count(), flips);
          EXPECT_TRUE(st.ready());
        } else {
          EXPECT_FALSE(op == to_zero ? st.reset_to_zero(b.zero.data()) : st.set_all_one());
          EXPECT_FALSE(st.ready());
        }
        EXPECT_EQ(st.full_tests, st.full_stop_at);
        st.full_stop_at = ~uint64_t(0);
        st.poll.rearm();
        if (op != kl) {
          ASSERT_TRUE(st.reset_to_zero(b.zero.data()));
        }
        ASSERT_TRUE(st.ready());
        st.kick(50);
        st.walk(200);
        b.expect_exact(st);
        expect_selection_matches(st, b.f.n);
      }
    }
  }
}

// A move worker whose move to all ones is stopped ends there: it leaves a
// waiting hint for a later worker instead of taking it for a walk the stop
// would cut short.
TEST(SetupStops, AMoveWorkerStoppedOnItsWayToAllOnesLeavesTheHint) {
  struct Host {
    int hint_asked = 0;
    bool take_hint(zelk::search::Bits&) { return ++hint_asked, false; }
    bool pick_sa(zelk::search::Bits&) { return false; }
    bool pick_iba(zelk::search::Bits&) { return false; }
    void slice_bits(zelk::search::Bits&) {}
    E slice_energy() { return 0; }
    void add_flips(uint64_t) {}
  };
  const Built& b = large_chain(false);
  PolledState st(b);
  st.cheap_is_full = false;
  st.full_stop_at = st.full_tests + 1;
  Host host;
  zelk::search::run_move_worker(st, host, 1, 2, zelk::search::MoveRules{true, 0});
  EXPECT_EQ(host.hint_asked, 0);
  EXPECT_EQ(st.flip_count(), 0u);
  EXPECT_FALSE(st.ready());
}

// The Metropolis range's sample asks for a stop between chunks of its
// random assignment and once its deltas have read about 10^6 model entries;
// a stop leaves no scale.
TEST(SetupStops, TheMetropolisSampleStopsWithinAGatesWork) {
  for (const Built* b : {&large_chain(false), &costly()}) {
    SCOPED_TRACE(b->f.n);
    uint64_t asked = 0;
    EXPECT_FALSE(zelk::search::sample_metro_scale(*b->m, [&] { return ++asked >= 1; }).has_value());
    EXPECT_EQ(asked, 1u);
    ASSERT_TRUE(zelk::search::sample_metro_scale(*b->m, [&] { return false; }).has_value());
  }
}

}  // namespace
