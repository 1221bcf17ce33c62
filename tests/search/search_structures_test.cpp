// The ordered structures of the search layer against an ordered set of
// (key, variable) pairs under random key changes, with narrow and wide key
// ranges, so that both the bucket rows (and their moving window) and the
// heaps are exercised.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "search_key_buckets.hpp"
#include "search_selection.hpp"

namespace {

using zelk::search::KeyBuckets;

// A member set with keys in [-range, range] times `unit`: inserts, erases,
// key changes and queries from random keys (multiples of the unit or not),
// checked against the reference after each.
void buckets_follow_the_reference(int64_t range, unsigned seed, int64_t unit = 1) {
  const uint32_t n = 150;
  std::mt19937 rng(seed);
  std::vector<int64_t> key(n);
  for (auto& k : key) k = (int64_t(rng() % (2 * range + 1)) - range) * unit;
  KeyBuckets<int64_t> b;
  b.init(n, -range * unit, range * unit, unit);
  std::set<std::pair<int64_t, uint32_t>> ref;
  for (int step = 0; step < 20000; ++step) {
    const uint32_t v = rng() % n;
    switch (rng() % 6) {
      case 0:
        if (!b.contains(v)) {
          b.insert(v, key[v]);
          ref.insert({key[v], v});
        }
        break;
      case 1:
        if (b.contains(v)) {
          b.erase(v, key[v]);
          ref.erase({key[v], v});
        }
        break;
      case 2: {
        const uint32_t top = b.pop_first(key.data());
        ASSERT_EQ(top == KeyBuckets<int64_t>::npos, ref.empty());
        if (top != KeyBuckets<int64_t>::npos) {
          ASSERT_EQ(top, ref.begin()->second) << "step " << step;
          ref.erase(ref.begin());
        }
        break;
      }
      default: {
        // Small steps mostly, now and then a jump across the range.
        const int64_t old = key[v];
        int64_t next = rng() % 8 == 0 ? int64_t(rng() % (2 * range + 1)) - range : old / unit + int64_t(rng() % 5) - 2;
        next = std::clamp(next, -range, range) * unit;
        if (b.contains(v)) {
          ref.erase({old, v});
          ref.insert({next, v});
          key[v] = next;
          b.change(v, old, next);
        } else {
          key[v] = next;
        }
      }
    }
    const int64_t from = (int64_t(rng() % (2 * range + 3)) - range - 1) * unit + int64_t(rng() % 3) - 1;
    const auto it = ref.lower_bound({from, 0});
    const uint32_t got = b.first_from(from, key.data());
    ASSERT_EQ(got, it == ref.end() ? KeyBuckets<int64_t>::npos : it->second) << "step " << step << " from " << from;
    ASSERT_EQ(b.size(), ref.size());
  }
  b.clear_all(key.data());
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.first_from(-range * unit, key.data()), KeyBuckets<int64_t>::npos);
}

// Narrow and wide ranges (the widest far more rows than members, so that
// queries skip long runs of empty rows); units that are odd, a power of two
// and a mix of both, up to keys near 2^60.
TEST(KeyBuckets, FollowTheReferenceUnderRandomOperations) {
  struct Case {
    int64_t range;
    unsigned seed;
    int64_t unit;
  };
  for (const Case c : {Case{3, 1, 1}, {40, 2, 1}, {1000, 3, 1}, {100000, 4, 1}, {40, 5, 1000003}, {40, 6, 1 << 20},
                       {1000, 7, 3 * (int64_t(1) << 40)}, {3, 8, int64_t(1) << 58}}) {
    SCOPED_TRACE(testing::Message() << "range " << c.range << " unit " << c.unit);
    buckets_follow_the_reference(c.range, c.seed, c.unit);
  }
}

}  // namespace

#include "random_model.hpp"
#include "search_flip_state.hpp"

namespace {

// A bare search state: no reports; stopped once `stop_after` stop tests ran.
template <class C, class E>
struct BareState : zelk::search::FlipState<BareState<C, E>, C, E> {
  using Base = zelk::search::FlipState<BareState<C, E>, C, E>;
  BareState(const zelk::BasicDeltaModel<C, E>& m, const std::vector<E>& zero, const zelk::search::KeyPlan& plan)
      : Base(m, zero.data(), plan) {}
  bool poll_stop() { return polls++ >= stop_after; }
  void record_flip() { ++records; }
  uint64_t records = 0, polls = 0, stop_after = ~uint64_t(0);
};

template <class C, class E>
struct ModelFixture {
  zelk_test::FlatModel<C, E> f;
  std::unique_ptr<zelk::BasicDeltaModel<C, E>> m;
  std::vector<E> zero;
  explicit ModelFixture(zelk_test::FlatModel<C, E> flat) : f(std::move(flat)) {
    m = std::make_unique<zelk::BasicDeltaModel<C, E>>(f.n, f.slots(), &f.constant, f.counts.data(), f.lit_ptrs.data(),
                                                      f.coeff_ptrs.data());
    for (uint32_t v = 0; v < f.n; ++v) zero.push_back(zelk::zero_delta_at(*m, v));
  }
};

// After every flip the selection answers as a scan of the exact deltas does:
// the counts, the least improving and the least worsening variable (ties to
// the smaller variable), for bucket rows and for heaps alike.
// Each pair of variables at most once (the merged form model compilation
// gives), with negated literals too unless `plain`: the one-pass flips of
// such models. With `one_magnitude` every pair's coefficient is +3 or -3
// (as in max-cut models), which the flips treat apart. Coefficients lie in
// [-range, range], all multiplied by `scale`.
template <class C, class E>
zelk_test::FlatModel<C, E> merged_quadratic(uint32_t n, unsigned seed, bool plain = false, bool one_magnitude = false,
                                            int64_t scale = 1, int range = 5) {
  zelk_test::FlatModel<C, E> f;
  f.n = n;
  std::mt19937 rng(seed);
  auto draw = [&] { return C(int(rng() % uint32_t(2 * range + 1)) - range); };
  for (uint32_t i = 0; i < n; ++i) {
    f.add_term({i}, C(draw() * C(scale)));
    for (uint32_t j = i + 1; j < n; ++j) {
      const uint32_t neg = !plain && rng() % 4 == 0 ? 0x80000000u : 0;
      const C c = one_magnitude ? C(rng() % 2 ? 3 : -3) : draw();
      if (rng() % 5 == 0 && c != C(0)) f.add_term({i | neg, j}, C(c * C(scale)));
    }
  }
  f.seal();
  return f;
}

struct ModelShape {
  uint32_t degree;  // 0: merged pairs
  uint32_t n;
  bool plain, one_magnitude;
  int64_t scale = 1;  // merged pairs: every coefficient times this
  int range = 5;      // merged pairs: coefficients in [-range, range]
};

template <class C, class E>
void selection_matches_a_scan(ModelShape shape, unsigned seed, bool buckets) {
  const uint32_t degree = shape.degree, n = shape.n;
  ModelFixture<C, E> fx(degree == 0 ? merged_quadratic<C, E>(n, seed, shape.plain, shape.one_magnitude, shape.scale,
                                                             shape.range)
                                    : zelk_test::random_model<C, E>(n, degree, 4 * n, true, seed));
  zelk::search::KeyPlan plan = zelk::search::plan_for(*fx.m);
  if (degree == 0) {
    ASSERT_EQ(plan.direct, 1);
  }
  ASSERT_EQ(plan.buckets, zelk::search::is_native_integer_v<E>);
  const bool in_range_checked = plan.buckets;
  if (!buckets) plan.buckets = false;
  BareState<C, E> st(*fx.m, fx.zero, plan);
  bool saw_rows = false;
  auto check = [&](int step) {
    const std::vector<uint64_t> bits(st.bits(), st.bits() + st.word_count());
    ASSERT_EQ(st.energy(), fx.f.energy(bits));
    uint32_t neg = 0, pos = 0, least = 0, least_pos = 0;
    // On the large models the deltas are recomputed from the terms on every
    // 16th step only (the selection is checked on every step).
    const bool recompute = n <= 64 || step % 16 == 0;
    for (uint32_t v = 0; v < n; ++v) {
      const E d = recompute ? fx.f.delta(bits, v) : st.delta(v);
      ASSERT_EQ(st.delta(v), d);
      if (in_range_checked) {
        ASSERT_GE(d, plan.lo);
        ASSERT_LE(d, plan.hi);
      }
      if (d < 0 && (neg++ == 0 || d < st.delta(least))) least = v;
      if (d > 0 && (pos++ == 0 || d < st.delta(least_pos))) least_pos = v;
    }
    auto& sel = st.selection();
    saw_rows |= sel.dense();
    ASSERT_EQ(sel.negative_count(), neg);
    ASSERT_EQ(sel.positive_count(), pos);
    if (neg) {
      ASSERT_EQ(sel.first_negative(), least) << "step " << step;
      ASSERT_LT(st.delta(sel.random_negative(st.rng())), 0);
    }
    if (pos) {
      ASSERT_EQ(sel.first_positive(), least_pos) << "step " << step;
    }
  };
  std::mt19937 rng(seed);
  for (int round = 0; round < 3; ++round) {
    for (int step = 0; step < 300; ++step) {
      st.flip(rng() % n);
      check(step);
    }
    // A state reused by another worker starts over from a whole new set of
    // deltas: all ones, then all zeros.
    if (round == 0) st.set_all_one();
    if (round == 1) st.reset_to_zero(fx.zero.data());
    check(-1);
    // Walks to a target and KL passes cut short by a stop leave the
    // structures in step with the deltas.
    const std::vector<uint64_t> target = zelk_test::random_bits(n, rng);
    st.polls = 0;
    st.stop_after = rng() % 60;
    st.move_to(target.data());
    st.polls = 0;
    st.stop_after = ~uint64_t(0);
    st.kl_pass(n, rng() % 2);
    check(-2);
  }
  // The large merged models must take the improving flips into the rows.
  if (plan.buckets && degree == 0 && n > 100) {
    EXPECT_TRUE(saw_rows);
  }
}

// The larger merged models keep many improving flips at a time, so the
// bucket selection moves them between its plain list and its rows. Scaled
// models (an odd factor, a power of two times 3, and 2^40 on 128 bits) keep
// the rows of the unscaled ones; a dense range of +-2500 has far more rows
// than variables.
TEST(FlipState, SelectionMatchesAScanOfTheDeltas) {
  for (bool buckets : {true, false}) {
    SCOPED_TRACE(buckets);
    selection_matches_a_scan<int64_t, int64_t>({0, 50, false, false}, 4, buckets);
    selection_matches_a_scan<int32_t, int32_t>({0, 50, false, false}, 5, buckets);
    selection_matches_a_scan<int64_t, int64_t>({0, 160, true, false}, 6, buckets);
    selection_matches_a_scan<int64_t, int64_t>({0, 160, true, true}, 7, buckets);
    selection_matches_a_scan<int64_t, int64_t>({0, 160, false, true}, 8, buckets);
    selection_matches_a_scan<int64_t, int64_t>({2, 50, false, false}, 1, buckets);
    selection_matches_a_scan<int64_t, int64_t>({4, 50, false, false}, 2, buckets);
    selection_matches_a_scan<int64_t, int64_t>({0, 160, false, false, 1000003}, 9, buckets);
    selection_matches_a_scan<int64_t, int64_t>({0, 160, true, true, 3 << 20}, 10, buckets);
    selection_matches_a_scan<__int128, __int128>({0, 160, false, false, int64_t(1) << 40}, 11, buckets);
    selection_matches_a_scan<int64_t, int64_t>({0, 60, false, false, 1, 2500}, 12, buckets);
  }
  selection_matches_a_scan<boost::multiprecision::cpp_int, boost::multiprecision::cpp_int>({3, 50, false, false}, 3,
                                                                                          false);
}

// With one generator seed a state makes the same moves on key buckets and on
// heaps: kicks, greedy descents (whose random improving pick once indexed
// each representation's own order), tabu walks, walks to targets and KL
// passes.
template <class C, class E>
void one_trajectory_per_seed(ModelShape shape, unsigned seed) {
  const uint32_t n = shape.n;
  ModelFixture<C, E> fx(shape.degree == 0 ? merged_quadratic<C, E>(n, seed, shape.plain, shape.one_magnitude,
                                                                   shape.scale, shape.range)
                                          : zelk_test::random_model<C, E>(n, shape.degree, 4 * n, true, seed));
  const zelk::search::KeyPlan plan = zelk::search::plan_for(*fx.m);
  ASSERT_TRUE(plan.buckets);
  zelk::search::KeyPlan heaps = plan;
  heaps.buckets = false;
  BareState<C, E> a(*fx.m, fx.zero, plan), b(*fx.m, fx.zero, heaps);
  a.rng().seed_from(seed);
  b.rng().seed_from(seed);
  auto same = [&] {
    return std::equal(a.bits(), a.bits() + a.word_count(), b.bits()) && a.energy() == b.energy() &&
           a.flip_count() == b.flip_count();
  };
  std::mt19937 rng(seed);
  for (int round = 0; round < 20; ++round) {
    a.kick(3);
    b.kick(3);
    ASSERT_TRUE(same()) << "kick of round " << round;
    a.greedy();
    b.greedy();
    ASSERT_TRUE(same()) << "descent of round " << round;
    a.walk(40);
    b.walk(40);
    ASSERT_TRUE(same()) << "walk of round " << round;
    const std::vector<uint64_t> target = zelk_test::random_bits(n, rng);
    a.move_to(target.data());
    b.move_to(target.data());
    ASSERT_TRUE(same()) << "walk to a target in round " << round;
    a.kl_pass(n, 0);
    b.kl_pass(n, 0);
    ASSERT_TRUE(same()) << "KL pass of round " << round;
  }
}

// Merged pairs take the one-pass flips, cubic terms the collected ones; a
// wide range has far more rows than variables.
TEST(FlipState, OneTrajectoryPerSeedOnBucketsAndHeaps) {
  one_trajectory_per_seed<int64_t, int64_t>({0, 160, false, false}, 21);
  one_trajectory_per_seed<int64_t, int64_t>({0, 160, true, true}, 22);
  one_trajectory_per_seed<int64_t, int64_t>({3, 50, false, false}, 23);
  one_trajectory_per_seed<int64_t, int64_t>({0, 60, false, false, 1, 2500}, 24);
}

// The plan at the limits: a delta range whose rows would not fit the budget
// (or 64 bits: its storage estimate once wrapped around and passed) falls
// back to heaps; a model scaled by K keeps the rows of the model itself.
TEST(KeyPlan, WideRangesFallBackToHeapsAndScaledModelsKeepTheirRows) {
  using zelk::search::BitRows;
  EXPECT_EQ(BitRows::words_needed((uint64_t(1) << 61) + 1, 330), ~uint64_t(0));
  EXPECT_EQ(BitRows::words_needed(1000, 64), 3000u);
  auto one_large = [](uint32_t n, int shift) {
    zelk_test::FlatModel<int64_t, int64_t> f;
    f.n = n;
    f.add_term({0}, int64_t(1) << shift);
    for (uint32_t v = 1; v < n; ++v) f.add_term({v}, -1);
    f.seal();
    return f;
  };
  for (const auto& [n, shift] : {std::pair{330u, 60}, {850u, 59}, {2u, 20}}) {
    ModelFixture<int64_t, int64_t> fx(one_large(n, shift));
    EXPECT_FALSE(zelk::search::plan_for(*fx.m).buckets) << n << " variables, 2^" << shift;
  }
  ModelFixture<int64_t, int64_t> base(merged_quadratic<int64_t, int64_t>(50, 31));
  const zelk::search::KeyPlan p = zelk::search::plan_for(*base.m);
  ASSERT_TRUE(p.buckets);
  for (const int64_t k : {int64_t(7), int64_t(1) << 30, int64_t(3000000000)}) {
    ModelFixture<int64_t, int64_t> scaled(merged_quadratic<int64_t, int64_t>(50, 31, false, false, k));
    const zelk::search::KeyPlan q = zelk::search::plan_for(*scaled.m);
    EXPECT_TRUE(q.buckets) << k;
    EXPECT_EQ(q.unit, p.unit * k);
    EXPECT_EQ(q.hi, p.hi * k);
    EXPECT_EQ(q.lo, p.lo * k);
  }
}

// p x0 + p x0 x1 + p x0 x2 (+ p x1 x2 x3) with p = 10^9 + 7: every
// coefficient fits 32 bits, but x0's delta at x1 = x2 = 1 is 3p, which wraps
// in 32-bit energies, leaves the rows' order and is no multiple of p after
// the wrap (the rows counted in units of p were once chosen, and the flips
// wrote outside them). The plan keeps heaps; on the quadratic fast path and
// on the cubic path the deltas and the selection stay exact.
TEST(KeyPlan, DeltasBeyondTheEnergyWidthKeepHeaps) {
  const int32_t p = 1000000007;
  for (const bool cubic : {false, true}) {
    SCOPED_TRACE(cubic ? "cubic" : "quadratic");
    zelk_test::FlatModel<int32_t, int32_t> f;
    f.n = 4;
    f.add_term({0}, p);
    f.add_term({0, 1}, p);
    f.add_term({0, 2}, p);
    if (cubic) f.add_term({1, 2, 3}, p);
    f.seal();
    // The energy in 32 bits, wrapped through unsigned sums.
    auto energy = [&](uint64_t x) {
      auto on = [x](uint32_t v) { return (x >> v) & 1; };
      uint32_t e = 0;
      e += uint32_t(p) * uint32_t(on(0));
      e += uint32_t(p) * uint32_t(on(0) & on(1));
      e += uint32_t(p) * uint32_t(on(0) & on(2));
      if (cubic) e += uint32_t(p) * uint32_t(on(1) & on(2) & on(3));
      return int32_t(e);
    };
    ModelFixture<int32_t, int32_t> fx(std::move(f));
    const zelk::search::KeyPlan plan = zelk::search::plan_for(*fx.m);
    EXPECT_FALSE(plan.buckets);
    BareState<int32_t, int32_t> st(*fx.m, fx.zero, plan);
    auto check = [&] {
      const uint64_t x = st.bits()[0];
      ASSERT_EQ(st.energy(), energy(x));
      uint32_t neg = 0, pos = 0;
      for (uint32_t v = 0; v < 4; ++v) {
        const int32_t d = int32_t(uint32_t(energy(x ^ (uint64_t(1) << v))) - uint32_t(energy(x)));
        ASSERT_EQ(st.delta(v), d) << "variable " << v << " at " << x;
        neg += d < 0;
        pos += d > 0;
      }
      ASSERT_EQ(st.selection().negative_count(), neg);
      ASSERT_EQ(st.selection().positive_count(), pos);
    };
    std::mt19937 rng(7);
    for (int step = 0; step < 200; ++step) {
      st.flip(rng() % 4);
      check();
    }
    st.walk(50);
    check();
    st.greedy();
    check();
  }
}

}  // namespace

namespace {

// Debug lines show energies saturated to the 64-bit range; narrower widths
// pass unchanged (the bound was once compared in the narrow type).
TEST(SearchValues, SaturationToSixtyFourBits) {
  using zelk::search::saturated_int64;
  EXPECT_EQ(saturated_int64(int32_t(5)), 5);
  EXPECT_EQ(saturated_int64(int32_t(-7)), -7);
  EXPECT_EQ(saturated_int64(INT32_MAX), INT32_MAX);
  EXPECT_EQ(saturated_int64(int64_t(INT64_MIN)), INT64_MIN);
  EXPECT_EQ(saturated_int64(__int128(1) << 100), INT64_MAX);
  EXPECT_EQ(saturated_int64(-(__int128(1) << 100)), INT64_MIN);
  EXPECT_EQ(saturated_int64(__int128(-12)), -12);
  EXPECT_EQ(saturated_int64(boost::multiprecision::cpp_int(1) << 70), INT64_MAX);
  EXPECT_EQ(saturated_int64(boost::multiprecision::cpp_int(-3)), -3);
}

}  // namespace
