// The term record of the arbitrary-precision build: coefficients of up to 63
// bits inline in one word, larger ones on the heap, always in the canonical
// form of their value; arithmetic and the C boundary across the edge of the
// inline range; terms that keep heap coefficients and literal tails while
// their array is reallocated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "expr.hpp"
#include "term_coeff.hpp"

namespace zelk {
namespace {

using Big = boost::multiprecision::cpp_int;

const Big kMax = Big(CompactCoeff::kInlineMax);
const Big kMin = Big(CompactCoeff::kInlineMin);

// Values on both sides of the inline range and far beyond it.
std::vector<Big> edge_values() {
  return {0,           1,           -1,          7,          -7,         kMax,        kMax + 1,    kMin,
          kMin - 1,    kMax - 1,    kMin + 1,    Big(INT64_MAX), Big(INT64_MIN), Big(1) << 64, -(Big(1) << 64),
          Big(1) << 200, -(Big(1) << 200) + 3};
}

bool in_inline_range(const Big& v) { return v >= kMin && v <= kMax; }

TEST(TermRecord, EveryValueKeepsItsValueInItsCanonicalForm) {
  static_assert(sizeof(TermImpl) == 24, "coefficient word and two literal slots with a tail pointer");
  for (const Big& v : edge_values()) {
    SCOPED_TRACE(v.str());
    const CompactCoeff c(v);
    EXPECT_EQ(c.value(), v);
    EXPECT_EQ(c.str(), v.str());
    EXPECT_EQ(c.is_inline(), in_inline_range(v));
    EXPECT_EQ(c.is_zero(), v == 0);
    EXPECT_EQ(c.sign(), v.sign());
    EXPECT_TRUE(c == v);
    // The same value reached through machine integers has the same form.
    if (v >= Big(INT64_MIN) && v <= Big(INT64_MAX)) {
      const CompactCoeff w(static_cast<int64_t>(v));
      EXPECT_EQ(w.is_inline(), c.is_inline());
      EXPECT_TRUE(w == c);
    }
    std::string text;
    append_decimal(text, c);
    EXPECT_EQ(text, v.str());
  }
  EXPECT_TRUE(CompactCoeff(uint64_t(UINT64_MAX)) == Big(UINT64_MAX));
  EXPECT_TRUE(CompactCoeff(static_cast<unsigned __int128>(1) << 100) == Big(1) << 100);
}

TEST(TermRecord, ArithmeticAndComparisonsAgreeWithExactIntegers) {
  const std::vector<Big> values = edge_values();
  for (const Big& x : values) {
    for (const Big& y : values) {
      SCOPED_TRACE(x.str() + " and " + y.str());
      const CompactCoeff a(x), b(y);
      const auto same = [](const CompactCoeff& got, const Big& want) {
        EXPECT_EQ(got.value(), want);
        EXPECT_EQ(got.is_inline(), in_inline_range(want));  // results are canonical too
      };
      same(a + b, x + y);
      same(a - b, x - y);
      same(a * b, x * y);
      CompactCoeff acc = a;
      acc += b;
      same(acc, x + y);
      acc -= b;
      same(acc, x);
      acc *= b;
      same(acc, x * y);
      if (y != 0) {
        same(a / b, x / y);
        same(a % b, x % y);
      }
      EXPECT_EQ(a == b, x == y);
      EXPECT_EQ(a < b, x < y);
      EXPECT_EQ(a >= b, x >= y);
      EXPECT_EQ(a < y, x < y);
      // Mixed operands with built-in integers and expressions of cpp_int.
      same(a * 3, x * 3);
      same(-2 * a, -2 * x);
      same(a + (y - 1), x + y - 1);
    }
    const CompactCoeff a(x);
    EXPECT_EQ((-a).value(), -x);
    EXPECT_EQ(a == 0, x == 0);
    EXPECT_EQ(a < 0, x < 0);
    EXPECT_EQ(a == INT64_MAX, x == INT64_MAX);
    CompactCoeff shifted = a;
    shifted <<= 70;
    shifted >>= 70;
    EXPECT_TRUE(shifted == a);
  }
}

TEST(TermRecord, CopiesAndMovesOwnTheirValues) {
  CompactCoeff big(Big(1) << 100);
  CompactCoeff copy = big;
  copy += 1;
  EXPECT_EQ(big.value(), Big(1) << 100);
  EXPECT_EQ(copy.value(), (Big(1) << 100) + 1);
  copy = big;  // heap onto heap
  EXPECT_TRUE(copy == big);
  CompactCoeff small(5);
  small = big;  // heap onto inline
  big = small - small;  // inline onto heap
  EXPECT_TRUE(big.is_zero() && big.is_inline());
  CompactCoeff moved(std::move(small));
  EXPECT_EQ(moved.value(), Big(1) << 100);
  EXPECT_TRUE(small.is_zero());  // NOLINT: a moved-from coefficient reads as 0
  moved = std::move(moved);
  EXPECT_EQ(moved.value(), Big(1) << 100);
}

// A record read at the boundary and the record written back, for values on
// both sides of the inline range; records may carry leading zero limbs.
TEST(TermRecord, BoundaryRecordsReadAndWriteEveryValue) {
  for (const Big& v : edge_values()) {
    SCOPED_TRACE(v.str());
    abi_bigint canonical = to_abi_bigint(v);
    EXPECT_TRUE(term_coeff_from_record(&canonical) == v);
    abi_bigint out{0, 0, nullptr};
    store_abi_bigint(&out, CompactCoeff(v));
    ASSERT_EQ(out.sign, canonical.sign);
    ASSERT_EQ(out.limb_count, canonical.limb_count);
    for (uint32_t i = 0; i < out.limb_count; ++i) EXPECT_EQ(out.limbs[i], canonical.limbs[i]);
    std::free(out.limbs);
    std::free(canonical.limbs);
  }
  uint64_t padded[3] = {5, 0, 0};
  const abi_bigint loose{-9, 3, padded};
  EXPECT_TRUE(term_coeff_from_record(&loose) == -5);
  EXPECT_TRUE(term_coeff_from_record(&loose).is_inline());
  const abi_bigint zero_count{1, 0, nullptr};
  EXPECT_TRUE(term_coeff_from_record(&zero_count).is_zero());
  uint64_t edge = uint64_t(1) << 62;
  const abi_bigint lowest{-1, 1, &edge};
  EXPECT_TRUE(term_coeff_from_record(&lowest).is_inline());
  const abi_bigint beyond{1, 1, &edge};
  EXPECT_FALSE(term_coeff_from_record(&beyond).is_inline());
  EXPECT_TRUE(term_coeff_from_record(&beyond) == kMax + 1);
}

// The term array grows by reallocation: heap coefficients and literal tails
// are carried along, not copied or freed.
TEST(TermRecord, TermsKeepHeapCoefficientsAndTailsAcrossGrowth) {
  ExprImpl e;
  const auto make = [](uint64_t i) {
    TermImpl t((Big(1) << (64 + i % 7)) + i);
    for (uint32_t k = 0; k < 1 + i % 5; ++k) t.vars.add(static_cast<vindex_t>(i + k));
    return t;
  };
  for (uint64_t i = 0; i < 5000; ++i) e.iadd_term_move(make(i));
  ASSERT_EQ(e.term_count(), 5000u);
  for (uint64_t i = 0; i < 5000; ++i) {
    const TermImpl want = make(i);
    const TermImpl& got = e.term_at(i);
    ASSERT_TRUE(got.coeff == want.coeff) << "term " << i;
    ASSERT_TRUE(got.vars == want.vars) << "term " << i;
  }
  e.reserve_terms(e.count);  // shrinking to the count keeps every term too
  EXPECT_TRUE(e.term_at(4999).coeff == make(4999).coeff);
}

}  // namespace
}  // namespace zelk
