// Degree reduction at the limits of the build's widths: the reduced model,
// evaluated by the build on every assignment of its variables (the new ones
// included), has the original's minimum over the new variables for every
// assignment of the original's variables, or the reduction is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "variant_client.hpp"

using namespace variant_test;

namespace {

constexpr uint32_t kNegBit = 0x80000000u;
constexpr bool kMixed = kFixedWidth && kCoeffBits < kEnergyBits;
// The widths the cases are built for; the arbitrary-precision build takes the
// values of a 64-bit build and reduces every case exactly.
constexpr int kC = kFixedWidth ? kCoeffBits : 64;
constexpr int kE = kFixedWidth ? kEnergyBits : 64;

__int128 top(int bits) { return static_cast<__int128>((static_cast<unsigned __int128>(1) << (bits - 1)) - 1); }
__int128 bottom(int bits) { return -top(bits) - 1; }
__int128 pow2(int k) { return static_cast<__int128>(1) << k; }

// A term: coefficient and literals, v_i as i and ~v_i as -1 - i.
struct Piece {
  __int128 coeff;
  std::vector<int> literals;
};
struct Case {
  const char* name;
  __int128 constant;
  std::vector<Piece> terms;
  bool fits;  // in this build
};

class ReduceAtTheLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 4; ++i) v_.push_back(zelk_new_var("w"));
  }

  ExprPtr build(const Case& c) const {
    ExprPtr e(zelk_expr_create_int(In(c.constant)));
    for (const Piece& p : c.terms) {
      std::vector<uint32_t> lits;
      for (int l : p.literals) lits.push_back(l >= 0 ? v_[l] : (v_[-1 - l] | kNegBit));
      zelk_expr_iadd_raw_term(e.get(), In(p.coeff), lits.data(), uint32_t(lits.size()));
    }
    return e;
  }

  // The build's value of a model at an assignment of registry variables
  // (absent ones are 0).
  static Wide value(const zelk::ModelHandle* m, const std::map<uint32_t, int>& a) {
    const uint32_t n = zelk_model_var_count(m);
    std::vector<uint64_t> bits((n + 63) / 64, 0);
    for (uint32_t i = 0; i < n; ++i) {
      const auto at = a.find(zelk_model_var(m, i));
      if (at != a.end() && at->second) bits[i / 64] |= uint64_t(1) << (i % 64);
    }
    Out out;
    zelk_model_eval(m, bits.data(), out);
    return out.value();
  }

  // For every assignment of the original's variables, the least value of the
  // reduced model over its new variables equals the original's value.
  void expect_same_minima(const zelk::ExprImpl* e, const zelk::ExprImpl* reduced) const {
    ExprPtr f(zelk_expr_simplify_as_binary(e));
    ModelPtr original(zelk_model_create(f.get()));
    ModelPtr model(zelk_model_create(reduced));
    ASSERT_LE(zelk_model_max_degree(model.get()), 2u);
    std::vector<uint32_t> aux;
    for (uint32_t i = 0; i < zelk_model_var_count(model.get()); ++i) {
      const uint32_t x = zelk_model_var(model.get(), i);
      if (std::find(v_.begin(), v_.end(), x) == v_.end()) aux.push_back(x);
    }
    ASSERT_LE(aux.size(), 8u);
    for (uint32_t own = 0; own < (1u << v_.size()); ++own) {
      std::map<uint32_t, int> a;
      for (size_t i = 0; i < v_.size(); ++i) a[v_[i]] = (own >> i) & 1;
      Wide best = 0;
      for (uint32_t more = 0; more < (1u << aux.size()); ++more) {
        for (size_t j = 0; j < aux.size(); ++j) a[aux[j]] = (more >> j) & 1;
        const Wide v = value(model.get(), a);
        if (more == 0 || v < best) best = v;
      }
      EXPECT_TRUE(best == value(original.get(), a)) << "assignment " << own;
    }
  }

  std::vector<uint32_t> v_;
};

// The refusal of the C function: "zelk: " and this message, then abort.
constexpr const char* kRefusal = "zelk: Degree reduction does not fit this build's widths";

TEST_F(ReduceAtTheLimits, ExactOrRefused) {
  if (kFloat) GTEST_SKIP() << "floating-point coefficients do not wrap";
  if (kCapacity == 2) GTEST_SKIP() << "a cubic term needs degree 3, above this capacity";
  const bool exact = kArbitrary;
  // A positive term c*x*y*z reaches 3c (all literals 1, the new variable 0);
  // a negative one |c|*(k - 1) (literals 0, new variable 1) and gives the new
  // variable the coefficient -c*(k - 1); a positive term of degree 4 reaches
  // 6c and gives its new variable 3c.
  const __int128 third = top(kE) / 3;
  std::vector<Case> cases = {
      {"positive cubic, 3c at the top of the energy", 0, {{kMixed ? top(kC) : third, {0, 1, 2}}, {-1, {3}}}, true},
      {"positive cubic, 3c past the top", 0, {{kMixed ? top(kC) : third + 1, {0, 1, 2}}, {-1, {3}}}, kMixed || exact},
      {"3 * 2^(w-4) x0 x1 x2 - x3", 0, {{3 * pow2(kC - 4), {0, 1, 2}}, {-1, {3}}}, kMixed || exact},
      {"-2^(w-2) x0 x1 x2 - x3: the new variable's 2^(w-1)", 0, {{-pow2(kC - 2), {0, 1, 2}}, {-1, {3}}}, exact},
      {"(-2^(w-2) + 1) x0 x1 x2 - x3", 0, {{-pow2(kC - 2) + 1, {0, 1, 2}}, {-1, {3}}}, true},
      {"most negative coefficient, cubic", 0, {{bottom(kC), {0, 1, 2}}}, exact},
      {"negated literal, positive c at the top", 0, {{kMixed ? top(kC) : third, {-1, 1, 2}}, {-5, {3}}}, true},
      {"negated literal, negative c: -c on its variable", 0, {{-pow2(kC - 2) + 1, {-1, 1, 2}}}, true},
      {"negated literal, most negative c", 0, {{bottom(kC), {-1, 1, 2}}}, exact},
      // Three pieces on x0*x1: the pair's own c and one from each cubic term.
      {"pieces merging on one pair", 0,
       {{top(kC) / 3, {0, 1}}, {top(kC) / 3, {0, 1, 2}}, {top(kC) / 3, {0, 1, 3}}}, kMixed || exact},
      {"pieces merging past the coefficient width", 0,
       {{top(kC) / 3 + 1, {0, 1}}, {top(kC) / 3 + 1, {0, 1, 2}}, {top(kC) / 3 + 1, {0, 1, 3}}}, exact},
      {"the original's own lower bound past the energy", bottom(kE) + 1, {{-2, {0, 1, 2}}}, exact},
      // Degree 2 or less: nothing is reduced, so nothing is refused, also
      // where the bounds wrap.
      {"quadratic with wrapping bounds", top(kE), {{top(kC), {0, 1}}, {top(kC), {2}}, {bottom(kC), {3}}}, true},
  };
  if (kCapacity == 0 || kCapacity >= 4) {
    const __int128 c4 = kMixed ? top(kC) / 3 : top(kE) / 6;
    cases.push_back({"quartic at the limit", 0, {{c4, {0, 1, 2, 3}}}, true});
    cases.push_back({"quartic past the limit", 0, {{c4 + 1, {0, 1, 2, 3}}}, exact});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExprPtr e = build(c);
    // The check, asked first, names the refusal the reduction would make.
    const char* why = zelk_expr_reduce_check(e.get());
    EXPECT_EQ(why == nullptr, c.fits);
    if (why != nullptr) {
      EXPECT_EQ(("zelk: " + std::string(why)).rfind(kRefusal, 0), 0u) << why;
    }
    if (c.fits) {
      ExprPtr reduced(zelk_expr_reduce(e.get()));
      expect_same_minima(e.get(), reduced.get());
    } else {
      EXPECT_DEATH(zelk_expr_reduce(e.get()), kRefusal);
    }
  }
}

TEST_F(ReduceAtTheLimits, ArraysRefuseTheElementThatDoesNotFit) {
  if (!kFixedWidth || kCapacity == 2) GTEST_SKIP() << "only fixed widths refuse; a cubic term needs degree 3";
  const uint32_t xyz[3] = {v_[0], v_[1], v_[2]};
  ExprPtr fine(zelk_expr_create_raw_term(In(1), xyz, 3, In(0)));
  ExprPtr wide(zelk_expr_create_raw_term(In(kMixed ? bottom(kC) : top(kE) / 3 + 1), xyz, 3, In(0)));
  auto fine_only = expr_array({fine.get(), fine.get()});
  ArrayPtr<zelk::ArrayExpr> reduced(zelk_array_expr_reduce(fine_only.get()));
  ExprPtr first = element_of(reduced.get(), 0);
  expect_same_minima(fine.get(), first.get());
  auto both = expr_array({fine.get(), wide.get()});
  EXPECT_DEATH(zelk_array_expr_reduce(both.get()), kRefusal);
}

}  // namespace
