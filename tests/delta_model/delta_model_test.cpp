/*
 * Builds delta models from flat term lists and compares their tables with brute-force evaluation
 * and with small layouts worked out by hand. Terms come from random_model or add_term into a
 * FlatModel, which is sealed after its last change, and build() then passes its arrays to the
 * BasicDeltaModel constructor. A delta is the energy change from flipping one variable. The last
 * tests steer the threading through process-wide settings in delta_model_detail, so each has to
 * put them back before it ends.
 */
#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>

#include "delta_model.hpp"
#include "random_model.hpp"

namespace {

using boost::multiprecision::cpp_int;
using zelk::BasicDeltaModel;
using zelk_test::FlatModel;
using zelk_test::random_model;

template <class C, class E>
BasicDeltaModel<C, E> build(const FlatModel<C, E>& f) {
  return BasicDeltaModel<C, E>(f.n, f.slots(), &f.constant, f.counts.data(), f.lit_ptrs.data(), f.coeff_ptrs.data());
}

// Each pair is a coefficient type and an energy type. The last pair has energies wider than its
// coefficients, and cpp_int has no fixed width.
template <class P>
class DeltaModelTyped : public ::testing::Test {};
using Pairs = ::testing::Types<std::pair<cpp_int, cpp_int>, std::pair<int64_t, int64_t>,
                               std::pair<__int128, __int128>, std::pair<int32_t, int64_t>>;
TYPED_TEST_SUITE(DeltaModelTyped, Pairs);

// Stored energies, all-one deltas, all-zero deltas and deltas at random
// assignments against brute force, on models with negated literals and terms
// up to degree 5.
TYPED_TEST(DeltaModelTyped, MatchesBruteForce) {
  using C = typename TypeParam::first_type;
  using E = typename TypeParam::second_type;
  std::mt19937 rng(7);
  for (unsigned seed = 0; seed < 12; ++seed) {
    // The product and the remainder bind tighter than the sum, so n goes 1, 8, 15, 22, 29, 36, 3
    // and so on, up to 38. The maximum degree cycles through 2 to 5.
    const uint32_t n = 1 + seed * 7 % 40;
    const auto f = random_model<C, E>(n, 2 + seed % 4, 3 * n + seed, /*negate=*/true, seed);
    const auto m = build(f);
    // Assignments are packed 64 variables to a word, rounded up. The bits past n stay 0, also in
    // the all-one assignment.
    std::vector<uint64_t> zeros((n + 63) / 64, 0), ones = zeros;
    for (uint32_t v = 0; v < n; ++v) ones[v / 64] |= uint64_t(1) << (v % 64);
    EXPECT_EQ(m.energy_all_zero_, f.energy(zeros));
    EXPECT_EQ(m.energy_all_one_, f.energy(ones));
    for (uint32_t v = 0; v < n; ++v) {
      // Setting all variables to 1 makes each plain literal count, and coeff_sum_ is required to
      // hold the delta at exactly that point.
      EXPECT_EQ(m.coeff_sum_[v], f.delta(ones, v)) << "seed " << seed << " v " << v;
      EXPECT_EQ(zelk::zero_delta_at(m, v), f.delta(zeros, v)) << "seed " << seed << " v " << v;
    }
    for (int trial = 0; trial < 5; ++trial) {
      const auto bits = zelk_test::random_bits(n, rng);
      EXPECT_EQ(zelk::energy_of(m, bits.data()), f.energy(bits));
      for (uint32_t v = 0; v < n; ++v) EXPECT_EQ(zelk::flip_delta_at(m, bits.data(), v), f.delta(bits, v));
    }
  }
}

TEST(DeltaModel, EmptyModels) {
  FlatModel<cpp_int, cpp_int> none;
  none.constant = 5;
  none.seal();
  const auto m0 = build(none);
  // The offsets have n + 1 entries, so one is there even without variables, and lookups of the
  // form offset[v + 1] need no special case.
  EXPECT_EQ(m0.quad_offset_.size(), 1u);
  EXPECT_EQ(m0.energy_all_zero_, 5);
  EXPECT_EQ(m0.energy_all_one_, 5);
  EXPECT_TRUE(m0.linear_.empty() && m0.coeff_sum_.empty() && m0.hi_offset_.empty());

  FlatModel<cpp_int, cpp_int> vars_only = none;
  vars_only.n = 3;
  vars_only.seal();
  const auto m1 = build(vars_only);
  EXPECT_EQ(m1.linear_.size(), 3u);
  EXPECT_EQ(m1.quad_offset_, (zelk::flat_vector<uint64_t>{0, 0, 0, 0}));
  EXPECT_EQ(m1.hi_degree_count_, 0u);
  EXPECT_EQ(m1.energy_all_one_, 5);
}

// Bit 31 of a literal marks its negation. 3 (1 - x0) is 3 - 3 x0, so 3 goes into the all-zero
// energy and -3 into the linear coefficient of x0.
TEST(DeltaModel, SignsOfNegatedLiterals) {
  FlatModel<int64_t, int64_t> f;
  f.n = 4;
  f.add_term({0x80000000u | 0}, 3);                  // 3 (1 - x0)
  f.add_term({1, 0x80000000u | 2}, 5);               // 5 x1 (1 - x2)
  f.add_term({1, 0x80000000u | 2, 3}, 2);            // 2 x1 (1 - x2) x3
  f.seal();
  const auto m = build(f);
  EXPECT_EQ(m.linear_[0], -3);
  EXPECT_EQ(m.energy_all_zero_, 3);
  ASSERT_EQ(m.quad_offset_[2] - m.quad_offset_[1], 1u);
  // The pair is stored once per side. For x1 the factor is 5 (1 - x2), so the neighbour keeps its
  // negation bit. For x2 the factor is -5 x1, so the sign moves into the coefficient and the
  // neighbour is plain.
  EXPECT_EQ(m.quad_neighbor_[m.quad_offset_[1]], 0x80000000u | 2);
  EXPECT_EQ(m.quad_coeff_[m.quad_offset_[1]], 5);
  EXPECT_EQ(m.quad_neighbor_[m.quad_offset_[2]], 1u);
  EXPECT_EQ(m.quad_coeff_[m.quad_offset_[2]], -5);
  // The occurrence of x2 in the cubic term: position 1, negated.
  const uint64_t* off = m.hi_offset_by_degree_[0];
  // A variable v owns two ranges: plain occurrences from off[2v] to off[2v + 1], negated ones from
  // there to off[2v + 2]. For x2 the negated range is off[5] to off[6] and holds one entry.
  ASSERT_EQ(off[2 * 2 + 2] - off[2 * 2 + 1], 1u);
  EXPECT_EQ(m.hi_position_by_degree_[0][off[2 * 2 + 1]], 0x8000 | 1);
  EXPECT_TRUE(m.has_negated_hi_);
  EXPECT_EQ(m.hi_negated_count_[0], 1);
}

// A slot count of 5 without cubic terms: an all-zero degree-3 block, the
// degree-4 and degree-5 blocks behind it.
TEST(DeltaModel, EmptyDegreeBlock) {
  FlatModel<int64_t, int64_t> f;
  f.n = 6;
  f.add_term({0, 1, 2, 3}, 4);
  f.add_term({1, 2, 3, 4, 5}, -2);
  f.counts.resize(5);
  f.lits.resize(5);
  f.coeffs.resize(5);
  f.seal();
  const auto m = build(f);
  ASSERT_EQ(m.hi_degree_count_, 3u);
  // Six variables with two ranges each need 13 offsets, indices 0 to 12, and the last one is the
  // number of literal occurrences of that degree: 0, then 4, then 5.
  for (uint32_t k = 0; k <= 12; ++k) EXPECT_EQ(m.hi_offset_by_degree_[0][k], 0u);
  EXPECT_EQ(m.hi_offset_by_degree_[1][12], 4u);
  EXPECT_EQ(m.hi_offset_by_degree_[2][12], 5u);
  // Occurrences of all degrees lie in one array, so degree 5 starts behind the 4 entries of degree
  // 4. The negated counts are kept per term, so there the distance is 1.
  EXPECT_EQ(m.hi_term_by_degree_[2] - m.hi_term_.data(), 4);
  EXPECT_EQ(m.hi_negated_count_by_degree_[2] - m.hi_negated_count_.data(), 1);
}

TEST(DeltaModel, TooManyTermsOfOneDegree) {
  // 2^32 is one more than a uint32_t can hold. The term arrays are null, so the count has to be
  // refused before any term is read.
  const uint64_t counts[3] = {0, 0, 0x100000000ull};
  const uint32_t* lits[3] = {nullptr, nullptr, nullptr};
  const int64_t* coeffs[3] = {nullptr, nullptr, nullptr};
  const int64_t constant = 0;
  try {
    BasicDeltaModel<int64_t, int64_t> m(4, 3, &constant, counts, lits, coeffs);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "DeltaModel: degree 3 term count 4294967296 exceeds uint32_t (current term-ID storage limit)");
  }
}

// The tables do not depend on the thread count or on the memory budget of the
// per-chunk counters, below and above the parallel threshold.
TEST(DeltaModel, TablesIndependentOfThreadsAndBudget) {
  namespace d = zelk::delta_model_detail;
  for (uint64_t terms : {300ull, 6000ull}) {
    const auto f = random_model<int64_t, int64_t>(500, 5, terms, true, 11);
    // Builds the model anew from the same f on each call and copies the tables out, so two
    // snapshots can differ only through the settings.
    auto snapshot = [&] {
      const auto m = build(f);
      return std::make_tuple(m.quad_offset_, m.quad_neighbor_, m.quad_coeff_, m.hi_offset_, m.hi_position_,
                             m.hi_term_, m.hi_negated_count_, m.coeff_sum_);
    };
    d::dm_thread_override = 1;
    const auto reference = snapshot();
    for (unsigned threads : {2u, 64u}) {
      d::dm_thread_override = threads;
      EXPECT_EQ(snapshot(), reference) << threads << " threads, " << terms << " terms";
    }
    d::counter_matrix_budget = 4096;  // a few chunks at most
    EXPECT_EQ(snapshot(), reference) << "small counter budget";
    d::counter_matrix_budget = std::size_t(64) << 20;
    d::dm_thread_override = 0;
  }
}

TEST(DmParFor, ExceptionInAChunkReachesTheCaller) {
  namespace d = zelk::delta_model_detail;
  d::dm_thread_override = 4;
  std::atomic<uint64_t> ran{0};
  EXPECT_THROW(d::dm_par_for(100000, [&](uint64_t i) {
    ran.fetch_add(1);
    if (i == 5000) throw std::runtime_error("boom");
  }), std::runtime_error);
  // The rest of the throwing chunk is skipped, so at least some items never run. How many others
  // do depends on timing.
  EXPECT_LT(ran.load(), 100000u);
  // Chunks are the same serially and in parallel.
  std::vector<std::pair<uint64_t, uint64_t>> serial(8), parallel(8);
  d::dm_thread_override = 2;
  d::dm_par_for_chunks(900, [&](uint64_t k, uint64_t b, uint64_t e) { serial[k] = {b, e}; });
  d::dm_par_for_chunks(1900, [&](uint64_t k, uint64_t b, uint64_t e) { parallel[k] = {b, e}; });
  // 900 / 8 is rounded up to 113, so chunk 7 starts at 791 and is short. For 1900 the chunk size
  // is 238 and the start 1666. Each chunk writes its own element, so no lock is needed.
  EXPECT_EQ(serial[7], std::make_pair(uint64_t(791), uint64_t(900)));
  EXPECT_EQ(parallel[7], std::make_pair(uint64_t(1666), uint64_t(1900)));
  d::dm_thread_override = 0;
}

}  // namespace
