/*
 * Flips variables one at a time in a DeltaState and checks that the energy and deltas it updates
 * in place equal a fresh evaluation of the FlatModel. The model is built first and the state on
 * top of it; flip() then changes bits_, delta_ and energy_ together and can report each changed
 * variable to a callback. Both the general update and the direct path for merged quadratic models
 * are covered.
 */
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>

#include "delta_state.hpp"
#include "random_model.hpp"

namespace {

using boost::multiprecision::cpp_int;

template <class P>
class DeltaStateTyped : public ::testing::Test {};
using Pairs = ::testing::Types<std::pair<cpp_int, cpp_int>, std::pair<int64_t, int64_t>>;
TYPED_TEST_SUITE(DeltaStateTyped, Pairs);

// Random flip sequences keep energy and every delta equal to a from-scratch
// evaluation; the reported changes are exactly the variables whose delta
// changed, each with its old sign.
TYPED_TEST(DeltaStateTyped, RandomFlipsMatchFromScratch) {
  using C = typename TypeParam::first_type;
  using E = typename TypeParam::second_type;
  std::mt19937 rng(3);
  for (unsigned seed = 0; seed < 8; ++seed) {
    // n runs from 2 to 65 in steps of 9, so the last seed needs a second 64-bit word for its bits.
    const uint32_t n = 2 + seed * 9 % 70;
    const auto f = zelk_test::random_model<C, E>(n, 2 + seed % 4, 4 * n, true, 100 + seed, seed % 2 ? 1 : 9);
    const zelk::BasicDeltaModel<C, E> m(f.n, f.slots(), &f.constant, f.counts.data(), f.lit_ptrs.data(),
                                        f.coeff_ptrs.data());
    zelk::DeltaState<C, E> st(m);
    if (seed % 3 == 0) st.set_all_one();
    for (int step = 0; step < 200; ++step) {
      const uint32_t v = rng() % n;
      const std::vector<uint64_t> before(st.bits_.begin(), st.bits_.end());
      // Copied before the flip, which overwrites delta_. The callback needs the old values to
      // check the signs it is given.
      std::vector<E> old_deltas(st.delta_.begin(), st.delta_.end());
      std::vector<uint32_t> reported;
      st.flip(v, [&](uint32_t u, int old_sign) {
        reported.push_back(u);
        EXPECT_EQ(old_sign, zelk::delta_model_detail::sign_of(old_deltas[u]));
      });
      std::vector<uint64_t> bits(st.bits_.begin(), st.bits_.end());
      ASSERT_EQ(st.energy_, f.energy(bits)) << "seed " << seed << " step " << step;
      std::vector<uint32_t> changed;
      for (uint32_t u = 0; u < n; ++u) {
        ASSERT_EQ(st.delta_[u], f.delta(bits, u)) << "seed " << seed << " step " << step << " u " << u;
        // The flipped variable is included: its own delta changes sign, unless it was 0 and stays
        // so.
        if (st.delta_[u] != old_deltas[u]) changed.push_back(u);
      }
      // The order of the reports is not fixed, so they are sorted first. A variable reported twice
      // would still fail the comparison.
      std::sort(reported.begin(), reported.end());
      EXPECT_EQ(reported, changed);
    }
    EXPECT_EQ(st.flip_count_, 200u);
  }
}

// A flip whose contributions to a neighbour cancel leaves it unreported.
TEST(DeltaState, CancellingContributionsAreNotReported) {
  zelk_test::FlatModel<int64_t, int64_t> f;
  f.n = 3;
  f.add_term({0}, 1);
  f.add_term({0, 1}, 4);
  f.add_term({0, 1, 2}, -4);  // with x2 = 1 the two cancel for x1
  f.seal();
  const zelk::BasicDeltaModel<int64_t, int64_t> m(f.n, f.slots(), &f.constant, f.counts.data(), f.lit_ptrs.data(),
                                                  f.coeff_ptrs.data());
  zelk::DeltaState<int64_t, int64_t> st(m);
  st.flip(2);
  std::vector<uint32_t> reported;
  // Setting x0 adds 4 to the delta of x1 through the pair and -4 through the cubic term, so it
  // stays 0. Only x0 is reported, its delta going from 1 to -1.
  st.flip(0, [&](uint32_t u, int) { reported.push_back(u); });
  EXPECT_EQ(reported, (std::vector<uint32_t>{0}));
  EXPECT_EQ(st.delta_[1], 0);
}

}  // namespace

namespace {

// Quadratic models with merged terms take the direct update path; it keeps the
// same invariants.
TEST(DeltaState, MergedQuadraticModelsMatchFromScratch) {
  zelk_test::FlatModel<int64_t, int64_t> f;
  f.n = 40;
  std::mt19937 rng(17);
  for (uint32_t i = 0; i < f.n; ++i) {
    // Coefficients lie between -5 and 5 and can be 0. Each pair i < j is visited once and kept
    // about one time in four, so no term occurs twice.
    f.add_term({i}, int64_t(rng() % 11) - 5);
    for (uint32_t j = i + 1; j < f.n; ++j) {
      if (rng() % 4 == 0) f.add_term({i, j}, int64_t(rng() % 11) - 5);
    }
  }
  f.seal();
  const zelk::BasicDeltaModel<int64_t, int64_t> m(f.n, f.slots(), &f.constant, f.counts.data(), f.lit_ptrs.data(),
                                                  f.coeff_ptrs.data());
  zelk::DeltaState<int64_t, int64_t> st(m);
  // Without this check the test could pass on the general path and say nothing about the direct
  // one.
  ASSERT_TRUE(st.direct_);
  for (int step = 0; step < 300; ++step) {
    // No callback is given here, so this also covers flips whose changes nobody listens to.
    st.flip(rng() % f.n);
    const std::vector<uint64_t> bits(st.bits_.begin(), st.bits_.end());
    ASSERT_EQ(st.energy_, f.energy(bits));
    for (uint32_t u = 0; u < f.n; ++u) ASSERT_EQ(st.delta_[u], f.delta(bits, u)) << step;
  }
}

}  // namespace
