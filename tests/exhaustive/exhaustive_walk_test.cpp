// The CPU walk state and the kernel's per-chunk walk against brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "exhaustive_cpu_impl_order.hpp"
#include "exhaustive_cpu_impl_quad_walk.hpp"
#include "exhaustive_cpu_impl_walk.hpp"
#include "exhaustive_test_models.hpp"
#include "fake_backend.hpp"
#include "zelk_exhaustive_host.hpp"

namespace exhaustive_test {
namespace {

using zelk::exhaustive::SolDelta;
using zelk::exhaustive::variable_order;

// All deltas are compared after each flip, because a flip can change the delta of any variable
// that shares a term with the flipped one; a stale delta would otherwise show up only many steps
// later.
TEST(SolDelta, RandomFlipsKeepEnergyAndEveryDeltaExact) {
  for (uint32_t degree : {2u, 3u, 5u}) {
    const TestModel m = random_test_model(12, degree, 7 + degree, 40);
    const auto order = variable_order(*m.dm);
    SolDelta<Model> w(*m.dm, order);
    std::mt19937 rng(degree);
    for (int step = 0; step < 200; ++step) {
      w.flip(rng() % 12);
      ASSERT_EQ(w.energy(), m.energy(w.bits())) << "degree " << degree << " step " << step;
      for (uint32_t v = 0; v < 12; ++v) {
        ASSERT_EQ(w.delta(v), m.flat.delta({w.bits()}, v)) << "degree " << degree << " variable " << v;
      }
    }
  }
}

TEST(SolDelta, EnumerateVisitsEveryAssignmentOnceEndingAtTheTopPosition) {
  const TestModel m = random_test_model(9, 4, 3);
  const auto order = variable_order(*m.dm);
  SolDelta<Model> w(*m.dm, order);
  std::vector<int> seen(512, 0);
  // enumerate() does not report the state it starts from, so that state is counted by hand: one
  // here and 511 in the callback make up the 512.
  seen[w.bits()]++;
  w.enumerate(8, [&](const SolDelta<Model>& s) {
    seen[s.bits()]++;
    EXPECT_EQ(s.energy(), m.energy(s.bits()));
    return true;
  });
  for (int c : seen) EXPECT_EQ(c, 1);
  // As in a nine-bit Gray code, whose last code is 511 ^ 255 = 256, only position 8 is set at the
  // end. Bits are numbered by variable, so it shows up as bit order[8].
  EXPECT_EQ(w.bits(), uint64_t{1} << order[8]);
}

TEST(QuadWalk, FieldWalkMatchesEveryEnergy) {
  using zelk::exhaustive::QuadWalk;
  for (unsigned seed : {1u, 2u, 3u}) {
    // Negated literals in every degree; seeds 2 and 3 add higher degrees.
    const TestModel m = random_test_model(14, seed == 1 ? 2 : seed + 1, seed, 60);
    ASSERT_TRUE(zelk::exhaustive::quad_walk_fits(*m.dm));
    const auto order = variable_order(*m.dm);
    QuadWalk<Model> w(*m.dm, order, QuadWalk<Model>::make_matrix(*m.dm, order));
    EXPECT_EQ(w.energy(), m.energy(0));
    std::mt19937 rng(seed);
    for (int step = 0; step < 300; ++step) {
      w.flip(rng() % 14);
      ASSERT_EQ(w.energy(), m.energy(w.bits())) << "seed " << seed << " step " << step;
    }
  }
}

// The blocks of the low positions against brute force on models with terms
// of every degree up to 5 and negated literals, after walks that also flip
// low positions and later clear them: every block's energies, in order, and
// its lowest (the first of equal ones).
TEST(QuadWalk, BlocksMatchBruteForceAfterAnyFlips) {
  using zelk::exhaustive::QuadWalk;
  struct Case {
    uint32_t n, degree;
    unsigned seed;
  } cases[] = {{14, 3, 11}, {14, 4, 12}, {13, 5, 13}, {6, 4, 14}};  // the last: fewer variables than a block
  for (const Case& c : cases) {
    const TestModel m = random_test_model(c.n, c.degree, c.seed, 8 * c.n);
    const auto order = variable_order(*m.dm);
    QuadWalk<Model> w(*m.dm, order, QuadWalk<Model>::make_matrix(*m.dm, order));
    const uint32_t low = w.low_bits();
    ASSERT_EQ(low, std::min(c.n, 8u));
    const auto check_block = [&](int step) {
      // A block runs through all values of the low positions, so the walk has to stand with those
      // positions at 0 before the block methods are used.
      ASSERT_TRUE(w.at_block_start());
      std::vector<std::pair<E, uint64_t>> seen;
      w.visit_low_block([&](E e, uint64_t bits) { seen.push_back({e, bits}); });
      ASSERT_EQ(seen.size(), std::size_t{1} << low);
      std::vector<uint64_t> patterns;
      for (const auto& [e, bits] : seen) {
        ASSERT_EQ(e, m.energy(bits)) << "n " << c.n << " step " << step;
        patterns.push_back(bits);
      }
      std::sort(patterns.begin(), patterns.end());
      EXPECT_EQ(std::unique(patterns.begin(), patterns.end()), patterns.end());
      // Only energies are compared, so min_element returns the first of equal ones in visiting
      // order. The default order of pairs would pick the smallest bits instead, which need not be
      // what first_of_low_block_at() returns.
      const auto lowest = std::min_element(seen.begin(), seen.end(),
                                           [](const auto& a, const auto& b) { return a.first < b.first; });
      const E best = w.lowest_of_low_block();
      EXPECT_EQ(best, lowest->first);
      EXPECT_EQ(w.first_of_low_block_at(best), lowest->second);
    };
    std::mt19937 rng(c.seed);
    check_block(-1);
    for (int step = 0; step < 60; ++step) {
      // The test of c.n > low has to come first: with n = 6 there are no high positions, and the
      // remainder would divide by zero.
      if (c.n > low && rng() % 3 != 0) {
        w.flip(low + rng() % (c.n - low));
      } else {
        // A low position set across flips of high ones, then cleared.
        const uint32_t p = rng() % low;
        // The low positions are 0 here, so this flip sets p and the second one clears it again,
        // which makes the block check valid afterwards. The high flips in between must keep the
        // walk's state right while a low position is set.
        w.flip(p);
        for (int i = 0; c.n > low && i < 3; ++i) w.flip(low + rng() % (c.n - low));
        ASSERT_EQ(w.energy(), m.energy(w.bits()));
        w.flip(p);
      }
      ASSERT_EQ(w.energy(), m.energy(w.bits()));
      check_block(step);
    }
  }
}

TEST(VariableOrder, LightestFirstTiesByIndex) {
  Flat f;
  f.n = 4;
  f.add_term({0, 1}, 1);
  f.add_term({0, 2}, 1);
  f.add_term({0, 1, 3}, 1);  // weight 2 per occurrence
  f.seal();
  const TestModel m(std::move(f));
  // weights: x0 = 2 + 2, x1 = 1 + 2, x2 = 1, x3 = 2
  EXPECT_EQ(variable_order(*m.dm), (std::vector<uint32_t>{2, 3, 1, 0}));
}

// The assignments of chunk c as the CPU chunk workers define them: order
// positions n - f + i hold bit i of c ^ (c >> 1), the others take every value.
bool in_chunk(uint64_t x, const std::vector<uint32_t>& order, uint32_t n, uint32_t f, uint32_t c) {
  // This is the Gray code of c, so neighbouring chunks differ in one position and each prefix
  // occurs once. For n = 13, f = 3 and c = 6 it gives 5: positions 10 and 12 hold 1, position 11
  // holds 0.
  const uint32_t g = c ^ (c >> 1);
  for (uint32_t i = 0; i < f; ++i) {
    if (((x >> order[n - f + i]) & 1u) != ((g >> i) & 1u)) return false;
  }
  return true;
}

TEST(KernelWalk, EveryVariantFindsEachChunksMinimumWithTheCpuChunkEncoding) {
  FakeBackend<C, E> be;
  struct Case {
    uint32_t n, f, degree;
  } cases[] = {{13, 3, 2}, {12, 4, 3}, {9, 5, 4}, {8, 6, 2}};  // the last two: fewer free bits than threads
  for (const Case& k : cases) {
    const TestModel m = random_test_model(k.n, k.degree, 100 + k.n);
    const auto order = variable_order(*m.dm);
    const auto energies = all_energies(m);
    zelk::exhaustive_cuda::DeviceAllocs<C, E> allocs(be);
    const auto dev = zelk::exhaustive_cuda::upload_model(be, *m.dm, allocs, nullptr);
    const uint32_t s = k.n - k.f;
    std::vector<E> shared(std::size_t(k.n) * kThreadsPerBlock);
    for (uint32_t variant = 0; variant < 3; ++variant) {
      for (uint32_t c = 0; c < (1u << k.f); ++c) {
        E want = std::numeric_limits<E>::max();
        for (uint64_t x = 0; x < energies.size(); ++x) {
          if (in_chunk(x, order, k.n, k.f, c)) want = std::min(want, energies[x]);
        }
        ThreadBest<E> bests[kThreadsPerBlock];
        // The threads run one after another here, and the largest value of E as the bound lets any
        // lower energy through. With n = 8 and f = 6 a chunk has only 4 assignments, so threads
        // can come back with nothing and ex_merge has to cope with that.
        for (uint32_t t = 0; t < kThreadsPerBlock; ++t) {
          bests[t] = ex_thread_walk(dev, order.data(), k.n, s, c, t, variant, variant == 1 ? shared.data() : nullptr,
                                    std::numeric_limits<E>::max());
        }
        const ThreadBest<E> got = ex_merge(bests, kThreadsPerBlock);
        ASSERT_TRUE(got.found);
        EXPECT_EQ(got.energy, want) << "n " << k.n << " variant " << variant << " chunk " << c;
        // Ties leave the exact bits open, so they are checked by their energy and by lying in
        // chunk c. The second check catches a kernel that numbers its chunks differently from the
        // CPU workers.
        EXPECT_EQ(energies[got.bits], got.energy);
        EXPECT_TRUE(in_chunk(got.bits, order, k.n, k.f, c));
      }
    }
  }
}

TEST(KernelWalk, OnlyEnergiesBelowTheBoundAreReported) {
  FakeBackend<C, E> be;
  const TestModel m = random_test_model(10, 3, 5);
  const auto order = variable_order(*m.dm);
  zelk::exhaustive_cuda::DeviceAllocs<C, E> allocs(be);
  const auto dev = zelk::exhaustive_cuda::upload_model(be, *m.dm, allocs, nullptr);
  const auto energies = all_energies(m);
  const E lowest = *std::min_element(energies.begin(), energies.end());
  for (uint32_t t = 0; t < kThreadsPerBlock; ++t) {
    // With 10 suffix bits for 10 variables, chunk 0 is the whole space and the bound is its
    // minimum. No thread may report anything; if equal energies passed the bound, the thread that
    // meets the minimum would.
    const auto b = ex_thread_walk(dev, order.data(), 10u, 10u, 0u, t, 0u, static_cast<E*>(nullptr), lowest);
    EXPECT_FALSE(b.found);
  }
}

}  // namespace
}  // namespace exhaustive_test
