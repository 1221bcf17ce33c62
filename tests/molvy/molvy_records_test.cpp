// The shared records of a search: the result list in both modes, the sample
// pools and the holders.
#include <gtest/gtest.h>

#include "molvy_impl_records.hpp"

namespace {

using zelk::molvy::Bits;
using zelk::molvy::MolvyBestSols;
using zelk::molvy::MolvySAPool;
using zelk::molvy::MolvySolHolder;

// Reduces each entry to its energy and first word of bits, which is all that the one-word
// solutions here contain.
std::vector<std::pair<int64_t, uint64_t>> contents(const MolvyBestSols<int64_t>& list) {
  std::vector<std::pair<int64_t, uint64_t>> out;
  for (const auto& e : list.entries()) out.emplace_back(e.energy, e.bits[0]);
  return out;
}

struct Feed {
  int64_t energy;
  uint64_t bits;
};

TEST(MolvyBestSols, ListsByModeAndCapacity) {
  struct Case {
    const char* name;
    uint64_t capacity;
    bool best_energy;
    std::vector<Feed> feed;
    std::vector<std::pair<int64_t, uint64_t>> expected;
  };
  // Entries are written as energy and bits. In the first case 3 enters a list with room, 1 goes
  // before it, and 2 then pushes 3 out of the two places.
  const Case cases[] = {
      {"top-k keeps the k best", 2, false, {{3, 1}, {1, 2}, {2, 3}}, {{1, 2}, {2, 3}}},
      {"top-k refuses a tie with the last when full", 2, false, {{3, 1}, {1, 2}, {2, 3}, {2, 4}}, {{1, 2}, {2, 3}}},
      {"top-k refuses seen bits", 2, false, {{1, 2}, {1, 2}}, {{1, 2}}},
      // A list with room takes worse solutions too.
      {"top-k not full takes worse", 3, false, {{1, 5}, {2, 6}, {4, 7}}, {{1, 5}, {2, 6}, {4, 7}}},
      {"equal energies keep insertion order", 4, false, {{2, 9}, {1, 8}, {2, 7}}, {{1, 8}, {2, 9}, {2, 7}}},
      {"best energy unlimited", 0, true, {{-4, 1}, {-4, 2}, {-5, 3}}, {{-5, 3}}},
      {"best energy drops worse", 0, true, {{-5, 3}, {-4, 1}, {-5, 4}}, {{-5, 3}, {-5, 4}}},
      {"best energy capacity", 2, true, {{-1, 1}, {-1, 2}, {-1, 3}}, {{-1, 1}, {-1, 2}}},
      {"no list", 0, false, {{1, 1}}, {}},
  };
  for (const Case& c : cases) {
    MolvyBestSols<int64_t> list(1, c.capacity, c.best_energy);
    // Every insert carries the same time, so the order can come only from the energies and the
    // sequence of inserts.
    for (const Feed& f : c.feed) list.insert(f.energy, &f.bits, 0.0);
    EXPECT_EQ(contents(list), c.expected) << c.name;
  }
}

TEST(MolvySAPool, OldestReplacedFirstAndHashDuplicatesDropped) {
  MolvySAPool pool;
  // Samples 0 to 32 are one more than the pool's 32 places, so exactly one is replaced.
  for (uint64_t i = 0; i < 33; ++i) pool.insert(&i, 1);
  const std::vector<Bits> samples = pool.samples();
  ASSERT_EQ(samples.size(), 32u);
  EXPECT_EQ(samples[0][0], 32u);  // the 33rd replaced the first
  EXPECT_EQ(samples[1][0], 1u);
  // Sample 5 is still held, so inserting it again must change neither the contents nor their
  // order.
  const uint64_t again = 5;
  pool.insert(&again, 1);
  EXPECT_EQ(pool.samples(), samples);
  // An empty pool gives no sample instead of a made-up one.
  EXPECT_FALSE(MolvySAPool().pick().has_value());
}

TEST(MolvySolHolder, OnlyStrictlyLowerEnergiesReplace) {
  // Seventy variables need two words. The holder starts at energy 0, so -2 is accepted as lower.
  MolvySolHolder<int64_t> h(70, 0);
  const uint64_t a[2] = {1, 2}, b[2] = {3, 4};
  EXPECT_TRUE(h.set_if_better(-2, a).first);
  const double first_time = h.current_tts();
  // An equal energy is refused, and the bits and the time of the first solution must both survive
  // it.
  EXPECT_FALSE(h.set_if_better(-2, b).first);
  EXPECT_EQ(h.snapshot().second, (Bits{1, 2}));
  EXPECT_EQ(h.current_tts(), first_time);
}

}  // namespace
