// The exhaustive plug-in end to end through the arbitrary-precision core, as
// a client calls it: models built with the core's C functions, every result
// mode checked against a brute force over the model's own flat arrays. (The
// core's binary simplification expands negated literals; the walks meet them
// in the plug-in-level tests.)
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "zelk/core_api.h"
#include "zelk/model_api.h"
#include "zelk/simplify_api.h"
#include "zelk/solver_api.h"

namespace {

using boost::multiprecision::cpp_int;

// Builds models through the core's C functions, reads the compiled terms back and compares the
// exhaustive search with an enumeration of them. ClientModel owns the model handle and keeps a
// flat copy of its terms; solve runs one search on that handle, and Result owns and converts what
// comes back. Big integers cross the interface as a sign and 64-bit limbs, least significant
// first: Int makes such records, and read_int takes them in and frees them. The reference uses the
// compiled model's own variable numbering, so assignments can be compared bit by bit.
cpp_int from_record(const zelk::abi_bigint& r) {
  cpp_int v = 0;
  for (uint32_t i = r.limb_count; i-- > 0;) {
    v <<= 64;
    v += r.limbs[i];
  }
  return r.sign < 0 ? cpp_int(-v) : v;
}
template <class Write>
cpp_int read_int(Write write) {
  zelk::abi_bigint out{0, 0, nullptr};
  write(&out);
  cpp_int v = from_record(out);
  // The limbs belong to the caller and go only after from_record has copied them; free accepts the
  // null pointer that out starts with.
  std::free(out.limbs);
  return v;
}

// An integer argument record (owns its limbs).
struct Int {
  std::vector<uint64_t> limbs;
  // Points into limbs, so the Int must outlive the calls that read the record, and a copy would
  // still point at the original's buffer.
  zelk::abi_bigint record{0, 0, nullptr};
  explicit Int(const cpp_int& v) {
    cpp_int mag = abs(v);
    // Peels off the lowest 64 bits each time: -(2^64 + 5) gives limbs {5, 1} with sign -1. Zero
    // gives no limbs, sign 0 and a null pointer.
    while (mag != 0) {
      limbs.push_back(static_cast<uint64_t>(mag & cpp_int(UINT64_MAX)));
      mag >>= 64;
    }
    record = {v < 0 ? -1 : (v > 0 ? 1 : 0), uint32_t(limbs.size()), limbs.empty() ? nullptr : limbs.data()};
  }
};

struct Term {
  cpp_int coeff;
  std::vector<uint32_t> vars;  // bit 31: negated
};

// A compiled model and its flat arrays read back through the core.
struct ClientModel {
  // Owned and destroyed once, so a ClientModel must not be copied; random_model returns a
  // temporary that is built directly in the caller's variable.
  zelk::ModelHandle* model = nullptr;
  uint32_t n = 0;
  cpp_int constant;
  std::vector<std::vector<uint32_t>> lits;  // per degree slot
  std::vector<std::vector<cpp_int>> coeffs;

  ClientModel(uint32_t var_count, const cpp_int& c, const std::vector<Term>& terms) {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < var_count; ++i) ids.push_back(zelk_new_var(nullptr));
    const Int ci(c);
    zelk::ExprImpl* e = zelk_expr_create_int(&ci.record);
    for (const Term& t : terms) {
      std::vector<uint32_t> l;
      // Terms name variables by index from 0; the core's id replaces the index while the negation
      // in bit 31 carries over.
      for (uint32_t v : t.vars) l.push_back(ids[v & 0x7FFFFFFFu] | (v & 0x80000000u));
      const Int ct(t.coeff);
      zelk_expr_iadd_raw_term(e, &ct.record, l.data(), uint32_t(l.size()));
    }
    zelk::ExprImpl* s = zelk_expr_simplify_as_binary(e);
    model = zelk_model_create(s);
    // Both expressions can go once the model exists, as everything below reads the model alone.
    zelk_expr_destroy(s);
    zelk_expr_destroy(e);
    n = zelk_model_var_count(model);
    constant = read_int([&](zelk::abi_bigint* o) { zelk_model_constant(model, o); });
    const uint32_t degrees = zelk_model_max_degree(model);
    for (uint32_t d = 1; d <= degrees; ++d) {
      const uint64_t count = zelk_model_term_count(model, d);
      const uint32_t* v = zelk_model_term_vars(model, d);
      // A degree without terms still gets an empty slot, which keeps slot s at degree s + 1 as
      // energy expects.
      lits.emplace_back(v, v + count * d);
      coeffs.emplace_back();
      for (uint64_t j = 0; j < count; ++j) {
        coeffs.back().push_back(read_int([&](zelk::abi_bigint* o) { zelk_model_coeff_at(model, d, j, o); }));
      }
    }
  }
  ~ClientModel() { zelk_model_destroy(model); }

  // Bit i of x is variable i, so one word covers models of up to 64 variables.
  cpp_int energy(uint64_t x) const {
    cpp_int e = constant;
    for (size_t s = 0; s < lits.size(); ++s) {
      const size_t d = s + 1;
      for (size_t t = 0; t < coeffs[s].size(); ++t) {
        bool on = true;
        for (size_t j = 0; j < d && on; ++j) {
          const uint32_t l = lits[s][t * d + j];
          on = (((x >> (l & 0x7FFFFFFFu)) & 1u) != 0) != ((l >> 31) != 0);
        }
        if (on) e += coeffs[s][t];
      }
    }
    return e;
  }
  // (energy, assignment) of every assignment, ascending.
  std::vector<std::pair<cpp_int, uint64_t>> all_sorted() const {
    std::vector<std::pair<cpp_int, uint64_t>> all;
    for (uint64_t x = 0; x < (uint64_t{1} << n); ++x) all.push_back({energy(x), x});
    // Pairs compare by energy and then by assignment, so ties stand in ascending order of x. Tests
    // that compare whole lists therefore require the search to order ties the same way.
    std::sort(all.begin(), all.end());
    return all;
  }
};

struct Result {
  zelk::SolverResult* r;
  uint32_t words;
  ~Result() { zelk_molvy_result_destroy(r); }
  cpp_int energy() const {
    return read_int([&](zelk::abi_bigint* o) { zelk_molvy_result_energy(r, o); });
  }
  uint64_t bits() const {
    // A model without variables has zero words, so there is no first word to read.
    return words ? zelk_molvy_result_bits(r)[0] : 0;
  }
  std::vector<std::pair<cpp_int, uint64_t>> list() const {
    std::vector<std::pair<cpp_int, uint64_t>> out;
    for (uint64_t i = 0; i < zelk_molvy_result_topk_count(r); ++i) {
      out.push_back({read_int([&](zelk::abi_bigint* o) { zelk_molvy_result_topk_energy(r, i, o); }),
                     words ? zelk_molvy_result_topk_bits(r, i)[0] : 0});
    }
    return out;
  }
  std::string info(const std::string& key) const {
    for (uint64_t i = 0; i < zelk_molvy_result_info_count(r); ++i) {
      if (key == zelk_molvy_result_info_key(r, i)) return zelk_molvy_result_info_value(r, i);
    }
    // An absent key yields this text, which fails the comparison and shows up in its message.
    return "(missing)";
  }
};

Result solve(const ClientModel& m, std::vector<zelk::ParamPair> pairs = {}) {
  zelk::ExhaustiveSolverWrapper* w = zelk_exhaustive_wrapper_create(m.model);
  // The null pair ends the list, so it must come last; without parameters the search gets just
  // this terminator.
  pairs.push_back({nullptr, nullptr});
  Result r{zelk_exhaustive_wrapper_search(w, pairs.data()), (m.n + 63) / 64};
  // The result is read after this point, so it must not depend on the wrapper.
  zelk_exhaustive_wrapper_destroy(w);
  return r;
}

// Dense: every pair of variables and every variable, some literals negated;
// with degree 3, random cubic terms on top.
ClientModel random_model(uint32_t n, uint32_t degree, unsigned seed, int range = 20) {
  std::mt19937 rng(seed);
  auto coeff = [&] { return cpp_int(int(rng() % (2 * range + 1)) - range); };
  auto lit = [&](uint32_t v) { return v | (rng() % 4 == 0 ? 0x80000000u : 0u); };
  std::vector<Term> terms;
  for (uint32_t i = 0; i < n; ++i) {
    terms.push_back({coeff(), {lit(i)}});
    for (uint32_t j = i + 1; j < n; ++j) terms.push_back({coeff(), {lit(i), lit(j)}});
  }
  for (uint32_t t = 0; degree >= 3 && t < 3 * n; ++t) {
    // b lies 1 to n - 1 steps after a, modulo n, so the two differ: with n = 12, a = 10 and a draw
    // of 4, b is 15 % 12 = 3. The loop below then moves c past both, which needs n of at least 3.
    const uint32_t a = rng() % n, b = (a + 1 + rng() % (n - 1)) % n;
    uint32_t c = rng() % n;
    while (c == a || c == b) c = (c + 1) % n;
    terms.push_back({coeff(), {lit(a), lit(b), lit(c)}});
  }
  return ClientModel(n, coeff(), terms);
}

class ClientModes : public ::testing::TestWithParam<std::pair<uint32_t, uint32_t>> {};

TEST_P(ClientModes, EveryModeMatchesBruteForce) {
  const auto [n, degree] = GetParam();
  // Coefficients from -6 to 6 make equal energies likely, which gives the tie handling below
  // something to work on.
  const ClientModel m = random_model(n, degree, 11 * n + degree, 6);
  ASSERT_EQ(m.n, n);
  const auto all = m.all_sorted();

  const Result best = solve(m);
  EXPECT_EQ(best.energy(), all[0].first);
  EXPECT_EQ(m.energy(best.bits()), all[0].first);
  EXPECT_TRUE(best.list().empty());

  const Result top = solve(m, {{"topk_sols", "7"}});
  const auto got = top.list();
  ASSERT_EQ(got.size(), 7u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, all[i].first);
    // Only the energy is compared with the reference, because ties at the cut leave open which
    // assignments are listed; each one must still have the energy reported for it.
    EXPECT_EQ(m.energy(got[i].second), got[i].first);
  }

  const Result optima = solve(m, {{"best_energy_sols", "1"}});
  std::vector<std::pair<cpp_int, uint64_t>> want;
  for (const auto& a : all) {
    if (a.first == all[0].first) want.push_back(a);
  }
  EXPECT_EQ(optima.list(), want);

  // The full list has 2^n entries, 65536 at this limit.
  if (n <= 16) {
    const Result every = solve(m, {{"all_sols", "true"}});
    EXPECT_EQ(every.list(), all);
  }
}

INSTANTIATE_TEST_SUITE_P(QuboAndHubo, ClientModes,
                         ::testing::Values(std::make_pair(12u, 2u), std::make_pair(16u, 3u), std::make_pair(20u, 2u),
                                           std::make_pair(19u, 3u)));

TEST(Client, InformationListAndBranchCounts) {
  // The expected branch count changes between these two sizes, from 0 to 256.
  for (uint32_t n : {16u, 17u}) {
    const ClientModel m = random_model(n, 2, n);
    const Result r = solve(m);
    EXPECT_EQ(r.info("cpu_branches"), n < 17 ? "0" : "256");
    EXPECT_EQ(r.info("gpu_branches"), "0");
    EXPECT_EQ(r.info("var_count"), std::to_string(n));
    uint64_t terms = 0, occurrences = 0;
    for (size_t s = 0; s < m.coeffs.size(); ++s) {
      terms += m.coeffs[s].size();
      // Counts literals over all terms, so a quadratic term adds 2.
      occurrences += (s + 1) * m.coeffs[s].size();
    }
    EXPECT_EQ(r.info("term_count"), std::to_string(terms));
    EXPECT_EQ(r.info("total_var_count"), std::to_string(occurrences));
  }
}

// Coefficients beyond 64 and beyond 128 bits: the plug-in switches from its
// native engines to exact arithmetic and still returns exact energies.
TEST(Client, WideCoefficientsStayExact) {
  // 2^40 fits in 64 bits, 2^70 needs more than 64 and 2^140 more than 128.
  for (int shift : {40, 70, 140}) {
    const cpp_int big = cpp_int(1) << shift;
    const ClientModel m(5, big + 3,
                        {{big, {0}}, {-big - 1, {0, 1}}, {-2 * big, {2 | 0x80000000u, 3}}, {big / 2 + 7, {1, 3, 4}},
                         {5, {4}}});
    const auto all = m.all_sorted();
    // A count of 0 means no limit here: the list must equal the complete enumeration.
    const Result r = solve(m, {{"topk_sols", "0"}});
    EXPECT_EQ(r.energy(), all[0].first) << shift;
    EXPECT_EQ(m.energy(r.bits()), r.energy()) << shift;
    EXPECT_EQ(r.list(), all) << shift;
  }
}

TEST(Client, TargetAtTheStartReturnsTheAllZeroAssignment) {
  const ClientModel m = random_model(18, 2, 5);
  // One above the energy of the all-zero assignment, so that assignment already meets the target.
  // The string must stay alive through the search because the parameter holds its c_str pointer.
  const std::string target = (m.energy(0) + 1).str();
  const Result r = solve(m, {{"target_energy", target.c_str()}});
  EXPECT_EQ(r.bits(), 0u);
  EXPECT_EQ(r.energy(), m.energy(0));
}

TEST(Client, ModelWithoutVariablesIsItsConstant) {
  const ClientModel m(0, -17, {});
  const Result r = solve(m, {{"all_sols", "1"}});
  EXPECT_EQ(r.energy(), -17);
  // No variables still leave one assignment, the empty one.
  ASSERT_EQ(r.list().size(), 1u);
}

TEST(Client, MalformedTargetIsRefused) {
  const ClientModel m = random_model(4, 2, 5);
  zelk::ExhaustiveSolverWrapper* w = zelk_exhaustive_wrapper_create(m.model);
  // The value starts with a valid number, so reading just the leading digits would wrongly accept
  // it.
  const zelk::ParamPair pairs[] = {{"target_energy", "12abc"}, {nullptr, nullptr}};
  try {
    zelk_exhaustive_wrapper_search(w, pairs);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(e.what()).rfind("zelk: ", 0), 0u) << e.what();
  }
  zelk_exhaustive_wrapper_destroy(w);
}

}  // namespace
