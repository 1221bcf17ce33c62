// The incremental solution state of the heuristic workers against brute
// force: energies, deltas and heap contents under random flips, the walks,
// and greedy and KL polish ending in local minima.
#include <set>

#include "molvy_test_util.hpp"

namespace {

using namespace molvy_test;
using zelk::molvy::SolDeltaImpl;

// Recomputes energy and every flip delta from the flat model and holds the incremental state to
// them, whatever flips led there. The heaps must split the variables by sign: a delta below zero
// belongs in neg_heap, above zero in pos_heap, and a zero delta in neither. The ASSERT macros
// return only from this helper, so a caller's loop carries on after a mismatch.
template <class C, class E>
void expect_consistent(const SolDeltaImpl<C, E>& st, const zelk_test::FlatModel<C, E>& m) {
  const Bits bits(st.bits(), st.bits() + st.word_count_);
  ASSERT_EQ(cpp_int(st.energy()), cpp_int(m.energy(bits)));
  for (uint32_t v = 0; v < m.n; ++v) {
    const E d = m.delta(bits, v);
    ASSERT_EQ(cpp_int(st.delta(v)), cpp_int(d)) << "variable " << v;
    ASSERT_EQ(st.neg_heap.contains(v), d < 0) << v;
    ASSERT_EQ(st.pos_heap.contains(v), d > 0) << v;
    // The heap keeps its own copy of the delta as the key, so a right membership can still hide a
    // stale key. The position is looked up only for a variable that belongs in the heap.
    if (d < 0) {
      ASSERT_EQ(cpp_int(st.neg_heap.entries()[st.neg_heap.position(v)].first), cpp_int(d));
    }
    if (d > 0) {
      ASSERT_EQ(cpp_int(st.pos_heap.entries()[st.pos_heap.position(v)].first), cpp_int(d));
    }
  }
  ASSERT_LE(st.tabu_queue.size(), st.tenure);
  // The set drops duplicates, so a smaller set than queue reveals a repeated entry; the same set
  // then checks the in_tabu answer for every variable.
  const std::set<uint32_t> queued(st.tabu_queue.begin(), st.tabu_queue.end());
  ASSERT_EQ(queued.size(), st.tabu_queue.size()) << "a variable queued twice";
  for (uint32_t v = 0; v < m.n; ++v) ASSERT_EQ(st.in_tabu(v), queued.count(v) == 1) << v;
}

template <class C, class E>
void random_flips(uint32_t degree, unsigned seed) {
  Solver<C, E> solver(zelk_test::random_model<C, E>(40, degree, 160, true, seed));
  prepare_run_state(*solver.s);
  SolDeltaImpl<C, E> st(solver.s->model, solver.s.get());
  ASSERT_FALSE(st.aborted);
  expect_consistent(st, solver.m);
  std::mt19937 rng(seed);
  for (int step = 0; step < 300; ++step) {
    const uint32_t v = rng() % solver.m.n;
    std::vector<E> before(solver.m.n);
    // The deltas must be copied before the flip, as the returned list is judged by which of them
    // differ afterwards.
    for (uint32_t u = 0; u < solver.m.n; ++u) before[u] = st.delta(u);
    const std::vector<uint32_t> updated = st.flip_with_updated_vars(v, true);
    std::set<uint32_t> changed;
    for (uint32_t u = 0; u < solver.m.n; ++u) {
      // The flipped variable is left out because its own delta simply changes sign; the returned
      // list must name only the others.
      if (u != v && st.delta(u) != before[u]) changed.insert(u);
    }
    ASSERT_EQ(std::set<uint32_t>(updated.begin(), updated.end()), changed);
    // Comparing as sets hides repeats, so the raw length is checked as well.
    ASSERT_EQ(updated.size(), changed.size()) << "a variable returned twice";
    expect_consistent(st, solver.m);
  }
  EXPECT_EQ(st.flip_count(), 300u);
}

TEST(SolDeltaImpl, RandomFlipsMatchBruteForce) {
  random_flips<int64_t, int64_t>(2, 1);
  random_flips<int64_t, int64_t>(4, 2);
  random_flips<cpp_int, cpp_int>(3, 3);
}

TEST(SolDeltaImpl, NegatedLiteralsAtTheAllZeroStart) {
  zelk_test::FlatModel<int64_t, int64_t> m;
  m.n = 3;
  // The high bit marks a negated literal, so the term is 5 * x0 * x1 * (1 - x2). At all zeros two
  // factors are 0 and no single flip changes the energy. Once x0 is 1, flipping x1 gains 5, while
  // flipping x2 still gains nothing because x1 is 0.
  m.add_term({0, 1, 2 | 0x80000000u}, 5);
  m.seal();
  Solver<int64_t, int64_t> a(m);
  prepare_run_state(*a.s);
  SolDeltaImpl<int64_t, int64_t> st(a.s->model, a.s.get());
  for (uint32_t v = 0; v < 3; ++v) EXPECT_EQ(st.delta(v), 0);
  EXPECT_EQ(st.flip_with_updated_vars(0, true), std::vector<uint32_t>{1});
  EXPECT_EQ(st.delta(1), 5);
  EXPECT_EQ(st.delta(2), 0);

  zelk_test::FlatModel<int64_t, int64_t> all_negated;
  all_negated.n = 3;
  all_negated.constant = 1;
  // At all zeros every negated literal is 1, so the energy is 1 - 3 = -2. Any single flip removes
  // the term and costs 3, which puts all three variables in pos_heap.
  all_negated.add_term({0x80000000u, 0x80000001u, 0x80000002u}, -3);
  all_negated.seal();
  Solver<int64_t, int64_t> b(all_negated);
  prepare_run_state(*b.s);
  SolDeltaImpl<int64_t, int64_t> sb(b.s->model, b.s.get());
  EXPECT_EQ(sb.energy(), -2);
  EXPECT_TRUE(sb.neg_heap.empty());
  EXPECT_EQ(sb.pos_heap.size(), 3u);
}

TEST(SolDeltaImpl, TenureAndDoubleFlipRestores) {
  // The expected tenure in these cases is half of n rounded down, including 0 for a single
  // variable.
  for (auto [n, tenure] : {std::pair{13u, 6u}, {14u, 7u}, {1u, 0u}}) {
    Solver<int64_t, int64_t> s(zelk_test::random_model<int64_t, int64_t>(n, 2, 3 * n, true, n));
    prepare_run_state(*s.s);
    SolDeltaImpl<int64_t, int64_t> st(s.s->model, s.s.get());
    EXPECT_EQ(st.tenure, tenure) << n;
    const std::vector<int64_t> before(st.state->delta_.begin(), st.state->delta_.end());
    st.flip_with_updated_vars(0, false);
    st.flip_with_updated_vars(0, false);
    EXPECT_EQ(std::vector<int64_t>(st.state->delta_.begin(), st.state->delta_.end()), before);
    // Flipping variable 0 twice must leave it queued once, and with tenure 0 the queue has to stay
    // empty.
    EXPECT_EQ(st.tabu_queue.size(), tenure ? 1u : 0u);
    expect_consistent(st, s.m);
  }
}

TEST(SolDeltaImpl, WalksAndPolishEndWhereTheyShould) {
  Solver<int64_t, int64_t> s(zelk_test::random_model<int64_t, int64_t>(60, 3, 300, true, 7));
  prepare_run_state(*s.s, 8);
  SolDeltaImpl<int64_t, int64_t> st(s.s->model, s.s.get());
  std::mt19937 rng(7);
  const Bits target = zelk_test::random_bits(60, rng);
  st.move_to(target.data());
  EXPECT_EQ(Bits(st.bits(), st.bits() + 1), target);
  const uint64_t flips = st.flip_count();
  st.move_to(target.data());
  EXPECT_EQ(st.flip_count(), flips) << "walking to the current assignment flips nothing";
  // The mask keeps the complement within the 60 variables. Every variable then differs from the
  // target, so the walk needs exactly 60 flips.
  Bits complement{~target[0] & ((uint64_t{1} << 60) - 1)};
  st.move_to(complement.data());
  EXPECT_EQ(st.flip_count(), flips + 60);
  expect_consistent(st, s.m);

  st.greedy();
  EXPECT_TRUE(st.neg_heap.empty()) << "greedy ends in a local minimum";
  const int64_t local = st.energy();
  zelk::molvy::kl_phase(st);
  // A KL pass rolls back to its best prefix, so the polish can never end above the greedy result.
  EXPECT_LE(st.energy(), local);
  EXPECT_TRUE(st.kl_heap.empty());
  expect_consistent(st, s.m);

  st.set_all_ones();
  EXPECT_EQ(st.bits()[0], (uint64_t{1} << 60) - 1);
  expect_consistent(st, s.m);

  // Every state the walks recorded and the best holder agree with the model.
  const auto [best, best_bits] = s.s->options->best_holder->snapshot();
  EXPECT_EQ(best, s.m.energy(best_bits));
  for (const auto& e : s.s->options->best_sols->entries()) EXPECT_EQ(e.energy, s.m.energy(e.bits));
}

TEST(SolDeltaImpl, KlPassOnALocalMinimumRollsEverythingBack) {
  // Two variables that both want to stay 0, with no cheaper pair move.
  zelk_test::FlatModel<int64_t, int64_t> m;
  m.n = 2;
  m.add_term({0}, 1);
  m.add_term({1}, 1);
  m.add_term({0, 1}, 1);
  m.seal();
  Solver<int64_t, int64_t> s(m);
  prepare_run_state(*s.s);
  SolDeltaImpl<int64_t, int64_t> st(s.s->model, s.s.get());
  EXPECT_EQ(zelk::molvy::kl_pass(st), 0);
  EXPECT_EQ(st.bits()[0], 0u);
  // The energies are 0 for 00, 1 for 10 and 01, and 3 for 11, so no prefix improves. Two flips
  // forward and two back make four, since rollback flips are counted too.
  EXPECT_EQ(st.flip_count(), 4u);
}

TEST(MolvyImplDeltas, FromScratchMatchesBruteForce) {
  Solver<cpp_int, cpp_int> s(zelk_test::random_model<cpp_int, cpp_int>(30, 4, 150, true, 11));
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    const Bits bits = zelk_test::random_bits(30, rng);
    // This delta is computed from the given bits alone, so no run state is prepared and each
    // assignment can be unrelated to the last.
    for (uint32_t v = 0; v < 30; ++v) ASSERT_EQ(s.s->scratch_flip_delta(bits.data(), v), s.m.delta(bits, v));
  }
}

}  // namespace
