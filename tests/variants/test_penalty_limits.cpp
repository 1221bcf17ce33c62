// Range and equality penalties and integer variables at the limits of the
// build's widths. Every penalty a builder makes is checked over all
// assignments: never negative, and its least value over the new variables is
// 0 exactly where the constraint holds, also after binary simplification. A
// penalty the build cannot hold (values past the energy width, coefficients
// past a narrower coefficient width, values that doubles do not hold
// exactly) is refused, and its check says so first.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "variant_client.hpp"

using namespace variant_test;

namespace {

constexpr bool kMixed = kFixedWidth && kCoeffBits < kEnergyBits;

// A number of the build: an integer argument, or a double in the
// floating-point builds, where bounds and coefficients may be fractions.
#if ZELK_FLOAT_COEFFS
using Num = double;
struct Arg {
  explicit Arg(double v) : v_(v) {}
  operator zelk_int_in() const { return v_; }

 private:
  double v_;
};
#else
using Num = __int128;
struct Arg : In {
  explicit Arg(__int128 v) : In(v) {}
};
#endif

[[maybe_unused]] std::string text(__int128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  unsigned __int128 m = negative ? 0 - static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string s;
  for (; m != 0; m /= 10) s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
  return negative ? "-" + s : s;
}
[[maybe_unused]] std::string text(double v) { return std::to_string(v); }

// The largest r with r * r <= m (m >= 0). Squares are taken unsigned: that
// of an r near 2^63.5 passes the signed 128 bits.
__int128 isqrt(__int128 m) {
  using U = unsigned __int128;
  U r = static_cast<U>(std::sqrt(static_cast<long double>(m)));
  while (r > 0 && r * r > static_cast<U>(m)) --r;
  while ((r + 1) * (r + 1) <= static_cast<U>(m)) ++r;
  return static_cast<__int128>(r);
}

__int128 top_of(int bits) {
  return bits == 128 ? static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1)
                     : (static_cast<__int128>(1) << (bits - 1)) - 1;
}

enum class Op { Eq, Le, Ge, Between };

// f = c0 + a x + b y constrained by op; lo is the value of Eq and Ge, hi
// that of Le; Between uses both.
struct Case {
  std::string name;
  Num c0, a, b;
  Op op;
  Num lo, hi;
  bool fits;
};

// Cases at the limits of this build: each pair is the last that fits and
// the first that does not. r is the largest value whose square fits the
// energies; where coefficients are narrower, rc the largest a with 2 a^2
// (the coefficient of x y in (a x + a y - c)^2) within them.
std::vector<Case> limit_cases() {
#if ZELK_FLOAT_COEFFS
  {
    const double odd = std::ldexp(1.0, 20) + 1, wide_odd = std::ldexp(1.0, 27) + 1;
    const double big = std::ldexp(1.0, 40);
    const double huge = std::ldexp(1.0, 520), tiny = std::ldexp(1.0, -540);
    return {
        {"x + y/2 >= 1", 0, 1, 0.5, Op::Ge, 1, 0, true},
        {"x + y <= 1.5", 0, 1, 1, Op::Le, 0, 1.5, true},
        {"x/2 + y/4 in [0.25, 0.6]", 0, 0.5, 0.25, Op::Between, 0.25, 0.6, true},
        {"x + y/2 == 0.5", 0, 1, 0.5, Op::Eq, 0.5, 0, true},
        {"2^40 (x + y) == 2^40", 0, big, big, Op::Eq, big, 0, true},
        {"2^40 (x + y) >= 2^41 - 1", 0, big, big, Op::Ge, 2 * big - 1, 0, true},
        {"x + y <= -0.5", 0, 1, 1, Op::Le, 0, -0.5, true},
        {"y/2 - x in [-0.5, 0]", 0, -1, 0.5, Op::Between, -0.5, 0, true},
        {"-x/4 - y/4 <= -0.3", 0, -0.25, -0.25, Op::Le, 0, -0.3, true},
        {"(2^20 + 1)(x + y) == 2^20 + 1", 0, odd, odd, Op::Eq, odd, 0, true},
        {"(2^27 + 1)(x + y) == 2^27 + 1", 0, wide_odd, wide_odd, Op::Eq, wide_odd, 0, false},
        {"x + y in [1.2, 1.8]", 0, 1, 1, Op::Between, 1.2, 1.8, false},
        {"x + y == 0.3", 0, 1, 1, Op::Eq, 0.3, 0, false},
        // The grid's square, or the terms in units of it, past the doubles.
        {"2^520 (x + y) == 2^520", 0, huge, huge, Op::Eq, huge, 0, false},
        {"2^520 (x + y) <= 2^520", 0, huge, huge, Op::Le, 0, huge, false},
        {"2^-540 (x + y) == 2^-540", 0, tiny, tiny, Op::Eq, tiny, 0, false},
        {"2^-540 (x + y) >= 2^-540", 0, tiny, tiny, Op::Ge, tiny, 0, false},
    };
  }
#else
  {
    const int bits = kFixedWidth ? kEnergyBits : 64;  // the arbitrary-precision build takes the 64-bit cases
    const __int128 r = isqrt(top_of(bits));
    const __int128 rc = kMixed ? isqrt(top_of(kCoeffBits) / 2) : r;
    const __int128 sq = kMixed ? rc : r / 2;  // (a x + a y)^2 reaches 4 a^2
    const __int128 pa = sq / 2;               // a (x + y) >= 2a - 1 reaches 4 a^2 - 2a
    // -h + x == 0 reaches h^2; its coefficient of x, 1 - 2h, must stay a
    // coefficient where they are narrower.
    const __int128 h = kMixed ? static_cast<__int128>(1) << (kCoeffBits - 2) : r;
    const bool exact = kArbitrary;
    std::vector<Case> cases = {
        {"a (x + y) == a", 0, rc, rc, Op::Eq, rc, 0, true},
        {"a (x + y) == a, one past", 0, rc + 1, rc + 1, Op::Eq, rc + 1, 0, exact},
        {"a (x + y) <= 0", 0, sq, sq, Op::Le, 0, 0, true},
        {"a (x + y) <= 0, one past", 0, sq + 1, sq + 1, Op::Le, 0, 0, exact},
        {"x + y <= -r", 0, 1, 1, Op::Le, 0, -r, true},
        {"x + y <= -r - 1", 0, 1, 1, Op::Le, 0, -r - 1, exact},
        {"x + y >= r + 2", 0, 1, 1, Op::Ge, r + 2, 0, true},
        {"x + y >= r + 3", 0, 1, 1, Op::Ge, r + 3, 0, exact},
        {"a (x + y) in [a, a + 3]", 0, rc - 3, rc - 3, Op::Between, rc - 3, rc, true},
        {"a (x + y) in [a, a + 3], past", 0, rc + 1, rc + 1, Op::Between, rc + 1, rc + 4, exact},
        {"a (x + y) >= 2a - 1", 0, pa, pa, Op::Ge, 2 * pa - 1, 0, true},
        {"a (x + y) >= 2a - 1, past", 0, rc + 1, rc + 1, Op::Ge, 2 * rc + 1, 0, exact},
        {"-h + x == 0", -h, 1, 0, Op::Eq, 0, 0, true},
        {"-h - 1 + x == 0", -h - 1, 1, 0, Op::Eq, 0, 0, exact},
    };
    if constexpr (kFixedWidth && !kMixed) {
      // f itself leaves the energies: (top/2 + 1)(x + y) passes the top.
      const __int128 half = top_of(bits) / 2 + 1;
      cases.push_back({"f past the top", 0, half, half, Op::Le, 0, top_of(bits), false});
    }
    return cases;
  }
#endif
}

const char* refusal_words() { return kFloat ? "not exact in doubles|no value of f" : "beyond the "; }

bool holds(const Case& c, Num v) {
  switch (c.op) {
    case Op::Eq: return v == c.lo;
    case Op::Le: return v <= c.hi;
    case Op::Ge: return v >= c.lo;
    case Op::Between: return c.lo <= v && v <= c.hi;
  }
  return false;
}

class PenaltyLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    x_ = zelk_new_var("px");
    y_ = zelk_new_var("py");
  }

  ExprPtr expr_of(const Case& c) const {
    ExprPtr f(zelk_expr_create_int(Arg(c.c0)));
    if (c.a != 0) zelk_expr_iadd_raw_term(f.get(), Arg(c.a), &x_, 1);
    if (c.b != 0) zelk_expr_iadd_raw_term(f.get(), Arg(c.b), &y_, 1);
    return f;
  }

  Num value(const Case& c, int x, int y) const { return c.c0 + c.a * x + c.b * y; }

  // Value of e with x, y and the variables in [first, first + aux.size()).
  Wide eval(const zelk::ExprImpl* e, int x, int y, uint64_t first, uint64_t aux_bits, uint64_t n_aux) const {
    std::vector<uint32_t> vars = {x_, y_};
    std::vector<zelk_int_in> values = {x ? one_ : zero_, y ? one_ : zero_};
    for (uint64_t k = 0; k < n_aux; ++k) {
      vars.push_back(static_cast<uint32_t>(first + k));
      values.push_back((aux_bits >> k) & 1 ? one_ : zero_);
    }
    Out out;
    zelk_expr_eval_map(e, vars.data(), values.data(), vars.size(), out);
    return out.value();
  }

  // p, built for c with its new variables in [first, end): never negative,
  // least value 0 exactly where c holds; its binary normal form agrees.
  void expect_exact(const zelk::ExprImpl* p, const Case& c, uint64_t first, uint64_t end) const {
    const uint64_t n_aux = end - first;
    ASSERT_LE(n_aux, 12u) << "too many new variables to try every value";
    ExprPtr merged(zelk_expr_simplify_as_binary(p));
    for (int x = 0; x <= 1; ++x) {
      for (int y = 0; y <= 1; ++y) {
        Wide least = 0;
        for (uint64_t bits = 0; bits < (uint64_t{1} << n_aux); ++bits) {
          const Wide v = eval(p, x, y, first, bits, n_aux);
          EXPECT_TRUE(v >= 0) << "negative penalty " << text(v) << " at x=" << x << " y=" << y;
          EXPECT_TRUE(eval(merged.get(), x, y, first, bits, n_aux) == v) << "simplified penalty differs";
          if (bits == 0 || v < least) least = v;
        }
        const Num f = value(c, x, y);
        EXPECT_EQ(least == 0, holds(c, f)) << "least penalty " << text(least) << " where f = " << text(f);
      }
    }
  }

  uint32_t x_ = 0, y_ = 0;
  const Arg zero_arg_{0}, one_arg_{1};
  const zelk_int_in zero_ = zero_arg_, one_ = one_arg_;
};

// The builders of one constraint: the scalar function, the array function
// against one bound, against bound arrays (the bounds are coefficients
// there, so only bounds within the coefficient width), and the raw form.
struct Builder {
  const char* name;
  bool bound_arrays;
  std::function<zelk::ExprImpl*(const zelk::ExprImpl*, const Case&)> build;
};

bool bounds_are_coefficients(const Case& c) {
  if constexpr (!kFixedWidth) return true;
  const __int128 top = top_of(kCoeffBits);
  auto fits = [&](Num v) { return v >= -top - 1 && v <= top; };
  return fits(c.lo) && fits(c.hi);
}

ExprPtr first_element(zelk::ArrayExpr* a) {
  ArrayPtr<zelk::ArrayExpr> owned(a);
  return element_of(owned.get(), 0);
}

std::vector<Builder> builders() {
  return {
      {"scalar", false,
       [](const zelk::ExprImpl* f, const Case& c) -> zelk::ExprImpl* {
         switch (c.op) {
           case Op::Eq: return zelk_expr_eq_int(f, Arg(c.lo));
           case Op::Le: return zelk_expr_le_int(f, Arg(c.hi));
           case Op::Ge: return zelk_expr_ge_int(f, Arg(c.lo));
           case Op::Between: return zelk_between(f, Arg(c.lo), Arg(c.hi));
         }
         return nullptr;
       }},
      {"array", false,
       [](const zelk::ExprImpl* f, const Case& c) -> zelk::ExprImpl* {
         auto a = expr_array({f});
         switch (c.op) {
           case Op::Eq: return first_element(zelk_array_expr_eq_int(a.get(), Arg(c.lo))).release();
           case Op::Le: return first_element(zelk_array_expr_le_int(a.get(), Arg(c.hi))).release();
           case Op::Ge: return first_element(zelk_array_expr_ge_int(a.get(), Arg(c.lo))).release();
           case Op::Between: return first_element(zelk_array_expr_between(a.get(), Arg(c.lo), Arg(c.hi))).release();
         }
         return nullptr;
       }},
      {"bound array", true,
       [](const zelk::ExprImpl* f, const Case& c) -> zelk::ExprImpl* {
         auto a = expr_array({f});
#if ZELK_FLOAT_COEFFS
         const double lo_data[1] = {c.lo}, hi_data[1] = {c.hi};
         const uint64_t shape[1] = {1};
         ArrayPtr<zelk::ArrayInt> lo(zelk_array_int_create_data(lo_data, shape, 1));
         ArrayPtr<zelk::ArrayInt> hi(zelk_array_int_create_data(hi_data, shape, 1));
#else
         CoeffData lo_data{c.lo}, hi_data{c.hi};
         auto lo = int_array(lo_data, 1), hi = int_array(hi_data, 1);
#endif
         switch (c.op) {
           case Op::Eq: return first_element(zelk_array_expr_eq_array_int(a.get(), lo.get())).release();
           case Op::Le: return first_element(zelk_array_expr_le_array_int(a.get(), hi.get())).release();
           case Op::Ge: return first_element(zelk_array_expr_ge_array_int(a.get(), lo.get())).release();
           case Op::Between:
             return first_element(zelk_array_expr_between_array_int(a.get(), lo.get(), hi.get())).release();
         }
         return nullptr;
       }},
      {"raw elements", false,
       [](const zelk::ExprImpl* f, const Case& c) -> zelk::ExprImpl* {
         if (c.op != Op::Between) return nullptr;
         zelk::ExprImpl* out[1] = {nullptr};
         const zelk::ExprImpl* elements[1] = {f};
         zelk_array_between(elements, 0, Arg(c.lo), Arg(c.hi), out, 1);
         return out[0];
       }},
  };
}

TEST_F(PenaltyLimits, EveryBuilderIsExactOrRefused) {
  for (const Case& c : limit_cases()) {
    for (const Builder& b : builders()) {
      if (b.bound_arrays && !bounds_are_coefficients(c)) continue;
      if (std::string(b.name) == "raw elements" && c.op != Op::Between) continue;
      SCOPED_TRACE(c.name + " (" + b.name + ")");
      ExprPtr f = expr_of(c);
      if (!c.fits) {
        EXPECT_DEATH(b.build(f.get(), c), refusal_words());
        continue;
      }
      const uint64_t first = zelk_var_count();
      ExprPtr p(b.build(f.get(), c));
      expect_exact(p.get(), c, first, zelk_var_count());
    }
  }
}

TEST_F(PenaltyLimits, ChecksTellTheRefusalFirst) {
  for (const Case& c : limit_cases()) {
    SCOPED_TRACE(c.name);
    ExprPtr f = expr_of(c);
    auto a = expr_array({f.get()});
    const char* scalar = nullptr;
    const char* array = nullptr;
    std::string raw;  // zelk_array_between_check's text: checks share one buffer
    bool raw_refused = false;
    switch (c.op) {
      case Op::Eq:
        scalar = zelk_expr_eq_int_check(f.get(), Arg(c.lo));
        array = zelk_array_expr_eq_int_check(a.get(), Arg(c.lo));
        break;
      case Op::Le:
        scalar = zelk_expr_le_int_check(f.get(), Arg(c.hi));
        array = zelk_array_expr_le_int_check(a.get(), Arg(c.hi));
        break;
      case Op::Ge:
        scalar = zelk_expr_ge_int_check(f.get(), Arg(c.lo));
        array = zelk_array_expr_ge_int_check(a.get(), Arg(c.lo));
        break;
      case Op::Between: {
        const zelk::ExprImpl* elements[1] = {f.get()};
        if (const char* p = zelk_array_between_check(elements, 0, Arg(c.lo), Arg(c.hi), 1)) {
          raw = p;
          raw_refused = true;
        }
        scalar = zelk_between_check(f.get(), Arg(c.lo), Arg(c.hi));
        array = zelk_array_expr_between_check(a.get(), Arg(c.lo), Arg(c.hi));
        // The raw elements' check tells what the array's does.
        EXPECT_EQ(raw_refused, !c.fits) << raw;
        if (raw_refused && array != nullptr) {
          EXPECT_EQ(raw, array);
        }
        break;
      }
    }
    // The array check names the element; both the same reason.
    EXPECT_EQ(scalar == nullptr, c.fits) << (scalar ? scalar : "");
    ASSERT_EQ(array == nullptr, c.fits);
    if (!c.fits) {
      EXPECT_TRUE(::testing::internal::RE::PartialMatch(array, refusal_words())) << array;
    }
  }
}

// The raw elements' check tells the builder's refusals before any penalty:
// an unknown kind code, an empty range (also without elements), a variable
// outside the registry, and the first element that cannot be held.
TEST_F(PenaltyLimits, RawBetweenCheckTellsTheRefusalFirst) {
  const uint32_t foreign = zelk_var_count() + 5;
  const uint32_t vars[2] = {x_, foreign};
  const char* p = zelk_array_between_check(vars, 3, Arg(0), Arg(1), 1);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "zelk_array_between: unknown element kind code 3");
  EXPECT_DEATH(zelk_array_between(vars, 3, Arg(0), Arg(1), nullptr, 0), "unknown element kind code 3");
  p = zelk_array_between_check(vars, 1, Arg(1), Arg(0), 0);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(std::string(p).find("empty range") != std::string::npos) << p;
  EXPECT_DEATH(zelk_array_between(vars, 1, Arg(1), Arg(0), nullptr, 0), "empty range");
  EXPECT_EQ(zelk_array_between_check(vars, 1, Arg(0), Arg(1), 1), nullptr);
  p = zelk_array_between_check(vars, 1, Arg(0), Arg(1), 2);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(std::string(p).find("zelk_array_between: element uses a variable that is not in the variable registry") !=
              std::string::npos)
      << p;
  for (const Case& c : limit_cases()) {
    if (c.op != Op::Between || c.fits) continue;
    SCOPED_TRACE(c.name);
    // Before it an element that fits: a constant in the range, on a grid of
    // halves in the floating-point builds.
#if ZELK_FLOAT_COEFFS
    const Num inside = std::ceil(c.lo * 2) / 2;
#else
    const Num inside = c.lo;
#endif
    ExprPtr fine = expr_of({c.name, inside, 0, 0, Op::Between, c.lo, c.hi, true});
    ExprPtr f = expr_of(c);
    const zelk::ExprImpl* elements[2] = {fine.get(), f.get()};
    p = zelk_array_between_check(elements, 0, Arg(c.lo), Arg(c.hi), 2);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(::testing::internal::RE::PartialMatch(p, std::string("^element 1: .*(") + refusal_words() + ")"))
        << p;
  }
}

// An element that cannot reach a one-sided bound gets the constant square of
// the distance: in every kind of array, and only where that square fits.
TEST_F(PenaltyLimits, ConstantPenaltiesOfEveryKindFitOrAreRefused) {
  if constexpr (!kFixedWidth) GTEST_SKIP() << "no energy width to pass";
  const __int128 r = isqrt(top_of(kEnergyBits));
  auto vars = var_array({x_});
  CoeffData zero{0};
  auto ints = int_array(zero, 1);
  TermPtr t = term_of(1, {x_});
  auto terms = term_array({t.get()});
  struct Kind {
    const char* name;
    std::function<zelk::ArrayExpr*(const In&)> le;
  };
  const Kind kinds[] = {
      {"var", [&](const In& c) { return zelk_array_var_le_int(vars.get(), c); }},
      {"int", [&](const In& c) { return zelk_array_int_le_int(ints.get(), c); }},
      {"term", [&](const In& c) { return zelk_array_term_le_int(terms.get(), c); }},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    ExprPtr p = first_element(k.le(In(-r)));
    EXPECT_EQ(zelk_expr_term_count(p.get()), 0u);
    EXPECT_TRUE(constant_of(p.get()) == r * r);
    EXPECT_DEATH(k.le(In(-r - 1)), "constant penalty .* is beyond the ");
  }
}

// Integer variables: zelk_comp_coeffs_count agrees with the variables
// zelk_varintelem_create makes, the encoding reaches exactly [min, max], and
// a range the build cannot encode is refused by both.
class VarIntLimits : public PenaltyLimits {};

TEST_F(VarIntLimits, CountAndVariablesAgreeAndCoverTheRange) {
  struct Range {
    const char* name;
    Num min, max;
    bool fits;
  };
  std::vector<Range> ranges = {{"[0, 10]", 0, 10, true}, {"[-3, 4]", -3, 4, true}, {"[5, 5]", 5, 5, true}};
#if ZELK_FLOAT_COEFFS
  ranges.push_back({"[0, 2.5]", 0, 2.5, true});
  ranges.push_back({"[-1.5, 1]", -1.5, 1, true});
  ranges.push_back({"[0.3, 0.7]", 0.3, 0.7, false});
  ranges.push_back({"[0, 2^53 + 2]", 0, std::ldexp(1.0, 53) + 2, false});
#else
  if constexpr (kEnergyBits != 32) {
    // Above the 32-bit coefficients where energies are wider (and in the
    // wider builds).
    ranges.push_back({"[2^31 - 1, 2^31 + 11]", top_of(32), top_of(32) + 12, true});
    const __int128 widest = kMixed ? (static_cast<__int128>(1) << kCoeffBits) - 2 : (static_cast<__int128>(1) << 40);
    ranges.push_back({"widest encodable", 4, 4 + widest, true});
    ranges.push_back({"one wider", 4, 4 + widest + 1, !kMixed});
  }
#endif
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.name);
    const int64_t count = zelk_comp_coeffs_count(Arg(r.min), Arg(r.max));
    if (!r.fits) {
      EXPECT_EQ(count, -1);
      EXPECT_NE(zelk_comp_coeffs_check(Arg(r.min), Arg(r.max)), nullptr);
      EXPECT_DEATH(zelk_varintelem_create("vr", Arg(r.min), Arg(r.max)), "zelk: zelk_varintelem_create: ");
      continue;
    }
    EXPECT_EQ(zelk_comp_coeffs_check(Arg(r.min), Arg(r.max)), nullptr);
    ExprPtr v(zelk_varintelem_create("vr", Arg(r.min), Arg(r.max)));
    const uint64_t n = zelk_varintelem_var_count(v.get());
    ASSERT_EQ(count, static_cast<int64_t>(n));
    // The values it takes: every integer from min (rounded up) to max
    // (rounded down), and nothing else, tried over all values when few.
#if ZELK_FLOAT_COEFFS
    const Num lo = std::ceil(r.min), hi = std::floor(r.max);
#else
    const Num lo = r.min, hi = r.max;
#endif
    Out got_min, got_max;
    zelk_varintelem_min(v.get(), got_min);
    zelk_varintelem_max(v.get(), got_max);
    EXPECT_TRUE(got_min.value() == lo && got_max.value() == hi);
    std::vector<uint32_t> vars;
    for (uint64_t k = 0; k < n; ++k) vars.push_back(zelk_varintelem_var(v.get(), k));
    auto value_at = [&](uint64_t bits) {
      std::vector<zelk_int_in> values;
      for (uint64_t k = 0; k < n; ++k) values.push_back(n <= 12 ? ((bits >> k) & 1 ? one_ : zero_) : (bits ? one_ : zero_));
      Out out;
      zelk_expr_eval_map(v.get(), vars.data(), values.data(), n, out);
      return out.value();
    };
    if (n <= 12) {
      std::vector<bool> seen(static_cast<size_t>(hi - lo) + 1, false);
      for (uint64_t bits = 0; bits < (uint64_t{1} << n); ++bits) {
        const Wide w = value_at(bits);
        ASSERT_TRUE(w >= lo && w <= hi) << text(w);
#if ZELK_FLOAT_COEFFS
        ASSERT_EQ(w, std::floor(w));  // integers only
#endif
        seen[static_cast<size_t>(w - lo)] = true;
      }
      for (bool s : seen) EXPECT_TRUE(s);
    } else {
      EXPECT_TRUE(value_at(0) == lo);
      EXPECT_TRUE(value_at(1) == hi);  // every variable 1
    }
  }
}

}  // namespace
