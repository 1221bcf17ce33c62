// Fixed-seed traces of the move worker on each engine's recording state:
// kicks, greedy descents, tabu walks and restarts to the slice's best, with
// every flip recorded by the engine's own rules. The trace is hashed (per
// cycle: flips, energy, slice best; at the end: the assignment, both bests
// and the result list), so a change of what a state records, of the moves
// or of the order of the flips changes the hash. The graphs stand for the
// G-set's dense and sparse random graphs, with unit weights, and for a
// model of mixed weights.
//
// A change that means to alter the trajectories records the new hashes in
// kExpected (a failure prints them).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "molvy_impl_search.hpp"
#include "quarn_power_solver_flat_sol.hpp"
#include "search_worker_move.hpp"

namespace {

using Model = zelk::BasicDeltaModel<int64_t, int64_t>;

// Max-cut of a random graph as a QUBO to minimise: -w (x_i + x_j - 2 x_i x_j)
// per edge.
struct Graph {
  uint32_t n = 0;
  int64_t constant = 0;
  std::vector<uint32_t> lin_lits, quad_lits;
  std::vector<int64_t> lin, quad;
  uint64_t counts[2] = {};
  const uint32_t* lits[2] = {};
  const int64_t* coeffs[2] = {};

  Graph(uint32_t vertices, uint64_t edges, int64_t max_weight, uint64_t seed) : n(vertices), lin(vertices, 0) {
    std::mt19937_64 rng(seed);
    for (uint32_t v = 0; v < n; ++v) lin_lits.push_back(v);
    for (uint64_t e = 0; e < edges; ++e) {
      const uint32_t i = uint32_t(rng() % n);
      uint32_t j = uint32_t(rng() % n);
      if (j == i) j = (j + 1) % n;
      int64_t w = 1;
      if (max_weight > 1) {
        w = int64_t(rng() % uint64_t(max_weight)) + 1;
        if (rng() % 2) w = -w;
      }
      lin[i] -= w, lin[j] -= w;
      quad_lits.push_back(i), quad_lits.push_back(j);
      quad.push_back(2 * w);
    }
    counts[0] = n, counts[1] = quad.size();
    lits[0] = lin_lits.data(), lits[1] = quad_lits.data();
    coeffs[0] = lin.data(), coeffs[1] = quad.data();
  }
  Model model() const { return Model(n, 2, &constant, counts, lits, coeffs); }
};

struct Fnv {
  uint64_t h = 0xcbf29ce484222325ull;
  void add(uint64_t w) { h = (h ^ w) * 0x100000001b3ull; }
  void add(const uint64_t* words, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) add(words[i]);
  }
};

// The move worker's view of its search: no hint, empty pools, the slice's
// best; it hashes what it sees at every cycle and raises the stop byte once
// the state has made `budget` flips.
template <class State, class Slice>
struct TraceHost {
  State& st;
  Slice& slice;
  uint8_t& stop;
  uint64_t budget;
  Fnv& hash;
  bool take_hint(zelk::search::Bits&) { return false; }
  bool pick_sa(zelk::search::Bits&) { return false; }
  bool pick_iba(zelk::search::Bits&) { return false; }
  void slice_bits(zelk::search::Bits& b) { slice.copy_bits(b); }
  int64_t slice_energy() {
    hash.add(st.flip_count());
    hash.add(uint64_t(st.energy()));
    hash.add(uint64_t(slice.energy()));
    if (st.flip_count() >= budget) __atomic_store_n(&stop, uint8_t(1), __ATOMIC_RELAXED);
    return slice.energy();
  }
  void insert_iba(const uint64_t*, uint32_t) {}
  void add_flips(uint64_t) {}
};

zelk::search::Taus88 fixed_generator(uint32_t seed) {
  zelk::search::Taus88 g;
  g.seed_from(seed);
  return g;
}

template <class Holder, class List>
void hash_results(Fnv& h, const Holder& best, const List& list) {
  const auto [e, bits] = best.snapshot();
  h.add(uint64_t(e));
  h.add(bits.data(), bits.size());
  for (const auto& entry : list.entries()) {
    h.add(uint64_t(entry.energy));
    h.add(entry.bits.data(), entry.bits.size());
  }
}

struct Walk {
  uint64_t index, count;
};

uint64_t bulk_trace(const Graph& g, Walk w, uint64_t budget) {
  using namespace zelk::quarn;
  const Model m = g.model();
  std::vector<int64_t> zero(g.n);
  for (uint32_t v = 0; v < g.n; ++v) zero[v] = zelk::zero_delta_at(m, v);
  uint8_t stop = 0;
  double deadline = 0;
  PowerBestSols<int64_t> list(10, 0, (g.n + 63) / 64);
  FlatSolSettings<int64_t> s;
  s.best = std::make_shared<BestSolTracker<int64_t>>(g.n, m.energy_all_zero_, 0.0);
  s.slice_best = std::make_shared<BestSolTracker<int64_t>>(g.n, m.energy_all_zero_, 0.0, 0);
  s.slice_deadline = &deadline;
  s.sols = &list;
  s.stop = &stop;
  FlatSolDelta<int64_t, int64_t> st(m, s, zero);
  st.rng() = fixed_generator(12345 + uint32_t(w.index));
  Fnv h;
  TraceHost<FlatSolDelta<int64_t, int64_t>, zelk::search::BestHolder<int64_t>> host{st, *s.slice_best, stop, budget,
                                                                                   h};
  zelk::search::run_move_worker(st, host, w.index, w.count, zelk::search::MoveRules{false, 100});
  h.add(st.bits(), st.word_count());
  hash_results(h, *s.best, list);
  return h.h;
}

uint64_t portfolio_trace(const Graph& g, Walk w, uint64_t budget) {
  using namespace zelk::molvy;
  MolvyImpl<int64_t, int64_t> solver(nullptr, g.n, 2, &g.constant, g.counts, g.lits, g.coeffs);
  auto o = std::make_unique<MolvyOptions<int64_t>>();
  o->time_limit = 0;
  o->base_time = 0;
  o->best_holder = std::make_shared<MolvySolHolder<int64_t>>(g.n, solver.model.energy_all_zero_);
  o->slice_holder = std::make_shared<MolvySolHolder<int64_t>>(g.n, solver.model.energy_all_zero_);
  o->best_sols = std::make_shared<MolvyBestSols<int64_t>>(solver.word_count, 10, false);
  solver.options = std::move(o);
  uint8_t stop = 0;
  solver.set_external_stop(&stop);
  SolDeltaImpl<int64_t, int64_t> st(solver.model, &solver);
  st.rng() = fixed_generator(12345 + uint32_t(w.index));
  Fnv h;
  TraceHost<SolDeltaImpl<int64_t, int64_t>, zelk::search::BestHolder<int64_t>> host{
      st, *solver.options->slice_holder, stop, budget, h};
  zelk::search::run_move_worker(st, host, w.index, w.count, zelk::search::MoveRules{true, 0});
  h.add(st.bits(), st.word_count());
  hash_results(h, *solver.options->best_holder, *solver.options->best_sols);
  return h.h;
}

struct Case {
  const char* graph;
  const char* engine;
  Walk walk;
  uint64_t expected;
};

constexpr uint64_t kFlips = 200000;  // per trace

const Case kExpected[] = {
    {"dense", "bulk", {0, 1}, 0x8786256ec2a0835aull},
    {"dense", "bulk", {1, 4}, 0x310cb970716399bcull},
    {"dense", "portfolio", {0, 1}, 0x8786256ec2a0835aull},
    {"dense", "portfolio", {1, 4}, 0x310cb970716399bcull},
    {"sparse", "bulk", {0, 1}, 0xd3f01c0947c6ee0cull},
    {"sparse", "bulk", {1, 4}, 0x9e84def927cba514ull},
    {"sparse", "portfolio", {0, 1}, 0xd3f01c0947c6ee0cull},
    {"sparse", "portfolio", {1, 4}, 0x9e84def927cba514ull},
    {"mixed", "bulk", {0, 1}, 0x870044ff6e1f7199ull},
    {"mixed", "bulk", {1, 4}, 0xf34208ebc04ac82dull},
    {"mixed", "portfolio", {0, 1}, 0x870044ff6e1f7199ull},
    {"mixed", "portfolio", {1, 4}, 0xf34208ebc04ac82dull},
};

TEST(SearchTrace, FixedSeedTracesKeepTheirHashes) {
  const Graph dense(800, 19176, 1, 1), sparse(5000, 12498, 1, 55), mixed(1000, 9990, 1000, 7);
  std::string table;
  for (const Case& c : kExpected) {
    const Graph& g = std::string(c.graph) == "dense" ? dense : std::string(c.graph) == "sparse" ? sparse : mixed;
    const uint64_t got =
        std::string(c.engine) == "bulk" ? bulk_trace(g, c.walk, kFlips) : portfolio_trace(g, c.walk, kFlips);
    char row[160];
    std::snprintf(row, sizeof row, "    {\"%s\", \"%s\", {%llu, %llu}, 0x%016llxull},\n", c.graph, c.engine,
                  (unsigned long long)c.walk.index, (unsigned long long)c.walk.count, (unsigned long long)got);
    table += row;
    EXPECT_EQ(got, c.expected) << c.graph << " " << c.engine << " " << c.walk.index << "/" << c.walk.count;
  }
  if (HasFailure()) std::printf("traces now:\n%s", table.c_str());
}

}  // namespace
