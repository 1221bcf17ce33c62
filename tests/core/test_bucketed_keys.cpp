// Sort keys written into buckets by the top bits of their lists: every bucket
// count and thread count sorts by list and keeps equal lists in input order;
// binary simplification through the buckets, and through the keys sorted
// whole when a variable lies beyond the registry, equals the general path.
#include <gtest/gtest.h>

#include <random>

#include "poly_testing.hpp"
#include "short_keys.hpp"
#include "simplify_binary.hpp"
#include "var_registry.hpp"

namespace zelk {
namespace {

using detail::BucketedKeys;
using detail::ShortKey;

TEST(BucketedKeys, SortByListAndKeepInputOrderWithinALIst) {
  std::mt19937_64 rng(5);
  for (uint64_t n : {1u, 300u, 40000u, 200000u}) {
    for (uint32_t threads : {1u, 4u}) {
      for (uint64_t key_bound : {uint64_t(8), uint64_t(20000), uint64_t(1) << 31}) {
        SCOPED_TRACE(std::to_string(n) + " keys, bound " + std::to_string(key_bound));
        const uint32_t writers = 3;
        std::uniform_int_distribution<uint64_t> key(0, key_bound - 1);
        std::uniform_int_distribution<uint32_t> degree(0, 3);
        std::vector<ShortKey> input;
        for (uint64_t i = 0; i < n; ++i) {
          const uint32_t d = degree(rng);
          // Few distinct lists, so that equal lists are frequent.
          const uint32_t k0 = d >= 1 ? uint32_t(key(rng) % 64 * (key_bound / 64 + 1) % key_bound) : 0;
          const uint32_t k1 = d >= 2 ? uint32_t(key(rng) % 8) : 0;
          input.push_back(ShortKey::make(d, k0, k1, ShortKey::source_payload(uint32_t(i), false)));
        }
        BucketedKeys b(n, key_bound, writers);
        ASSERT_TRUE(b.fits());
        const auto writer_of = [&](uint64_t i) { return uint32_t(i * writers / n); };
        const auto bucket = [&](const ShortKey& k) {
          return b.bucket_of(k.degree(), uint32_t(k.hi), uint32_t(k.lo >> 32));
        };
        for (uint64_t i = 0; i < n; ++i) b.count(writer_of(i), bucket(input[i]));
        b.plan();
        for (uint64_t i = 0; i < n; ++i) b.put(writer_of(i), bucket(input[i]), input[i]);
        b.sort(threads);
        std::vector<ShortKey> want = input;
        std::stable_sort(want.begin(), want.end(), [](const ShortKey& x, const ShortKey& y) {
          return x.degree() != y.degree() ? x.degree() < y.degree()
                 : x.hi != y.hi           ? x.hi < y.hi
                                          : (x.lo >> 32) < (y.lo >> 32);
        });
        for (uint64_t i = 0; i < n; ++i) {
          ASSERT_EQ(b.keys()[i].hi, want[i].hi) << "key " << i;
          ASSERT_EQ(b.keys()[i].lo, want[i].lo) << "key " << i;
        }
      }
    }
  }
  // Packed lists of more than 64 bits are refused.
  EXPECT_FALSE(BucketedKeys(10, uint64_t(1) << 32, 1).fits());
}

// Terms over many registered variables fill many buckets; a term over an
// index beyond the registry sends the keys through the whole-array sort.
TEST(BucketedKeys, BinarySimplificationEqualsTheGeneralPath) {
  std::mt19937_64 rng(17);
  const std::vector<vindex_t> vars = testing::fresh_vars(6000);
  const vindex_t unregistered = static_cast<vindex_t>(VarRegistry::instance().count() + 5);
  for (uint32_t terms : {20000u, 300000u}) {
    ExprImpl e = testing::random_expr(rng, vars, terms, 2);
    for (bool beyond : {false, true}) {
      SCOPED_TRACE(std::to_string(terms) + (beyond ? " terms, one beyond the registry" : " terms"));
      ExprImpl input = e;
      if (beyond) input.iadd_term_move(testing::make_term(3, {vars[7], unregistered | kNegBit}));
      ExprImpl general = input;
      general.iadd_term_move(testing::make_term(0, {vars[0], vars[1], vars[2]}));
      EXPECT_EQ(testing::dump(expr_simplify_as_binary(input)), testing::dump(expr_simplify_as_binary(general)));
    }
  }
}

}  // namespace
}  // namespace zelk
