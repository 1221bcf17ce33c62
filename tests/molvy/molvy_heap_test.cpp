// The indexed min-heap of flip deltas against an ordered set under random
// operations, its tie order and its misuse messages.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "molvy_impl_types.hpp"
#include "search_min_heap.hpp"

namespace {

using zelk::molvy::cpp_int;
using zelk::search::kNotInHeap;
// The heuristic solver's heap: exact keys, its misuse messages.
template <class T>
using MolvyMinHeap = zelk::search::IndexedMinHeap<T, zelk::search::MolvyHeapNames>;

// Checks the heap from three sides: its size and first variable against the ordered set, its
// position index against its entries, and the parent rule over the whole array. The set orders
// pairs by key and then by variable, which is the tie order expected of the heap.
template <class T>
void check_against(const MolvyMinHeap<T>& heap, const std::set<std::pair<T, uint32_t>>& ref, uint32_t n) {
  ASSERT_EQ(heap.size(), ref.size());
  if (!ref.empty()) {
    EXPECT_EQ(heap.first(), ref.begin()->second);
  }
  for (uint32_t v = 0; v < n; ++v) {
    const uint32_t p = heap.position(v);
    if (p == kNotInHeap) continue;
    ASSERT_EQ(heap.entries()[p].second, v) << "position index out of step";
  }
  // The parent of entry i is (i - 1) / 2, so entries 3 and 4 both answer to entry 1. The root has
  // no parent, hence the start at 1.
  for (std::size_t i = 1; i < heap.size(); ++i) {
    const auto& child = heap.entries()[i];
    const auto& parent = heap.entries()[(i - 1) / 2];
    ASSERT_FALSE(child < parent) << "heap order broken at " << i;
  }
}

template <class T>
void random_operations(unsigned seed) {
  const uint32_t n = 200;
  std::mt19937 rng(seed);
  MolvyMinHeap<T> heap(n);
  std::set<std::pair<T, uint32_t>> ref;
  // The key under which a variable currently stands in both structures. It means something only
  // while the variable is in the heap, and the set needs it because it erases by the exact pair.
  std::vector<T> key(n);
  for (int step = 0; step < 5000; ++step) {
    const uint32_t v = rng() % n;
    // The cast to int comes before the subtraction because the generator's result is unsigned: a
    // remainder of 3 must become -7 and not wrap to a huge value.
    const T delta = T(int(rng() % 21) - 10);  // many equal keys
    if (heap.contains(v)) {
      if (rng() % 2) {
        heap.erase(v);
        ref.erase({key[v], v});
      } else {
        heap.update(v, delta);
        // The old pair has to leave the set before key[v] is overwritten below.
        ref.erase({key[v], v});
        ref.insert({delta, v});
        key[v] = delta;
      }
    } else if (rng() % 5 == 0 && !heap.empty()) {
      // The popped variable is never v, which was just found to be absent.
      const uint32_t top = heap.pop_first();
      EXPECT_EQ(top, ref.begin()->second);
      ref.erase(ref.begin());
    } else {
      heap.insert(v, delta);
      ref.insert({delta, v});
      key[v] = delta;
    }
    // Checking after every step ties a failure to the operation that caused it.
    check_against(heap, ref, n);
  }
}

TEST(MolvyMinHeap, MatchesOrderedSetUnderRandomOperations) {
  random_operations<int64_t>(1);
  random_operations<cpp_int>(2);
}

TEST(MolvyMinHeap, EqualDeltasGoToTheSmallerVariable) {
  MolvyMinHeap<int64_t> heap(8);
  // Variables 3 and 1 share delta 5, with the larger one inserted first, so insertion order cannot
  // explain 1 coming out before 3.
  heap.insert(3, 5);
  heap.insert(1, 5);
  heap.insert(7, -2);
  EXPECT_EQ(heap.pop_first(), 7u);
  EXPECT_EQ(heap.pop_first(), 1u);
  EXPECT_EQ(heap.pop_first(), 3u);
  EXPECT_TRUE(heap.empty());
  EXPECT_EQ(heap.position(3), kNotInHeap);
}

TEST(MolvyMinHeap, BulkFillThenHeapify) {
  MolvyMinHeap<int64_t> heap(6);
  std::set<std::pair<int64_t, uint32_t>> ref;
  const int64_t deltas[] = {4, -1, 7, -1, 0, 2};
  for (uint32_t v = 0; v < 6; ++v) {
    heap.append_unordered(v, deltas[v]);
    ref.insert({deltas[v], v});
  }
  // Appending keeps no heap order, so this must run before the order is checked. The smallest
  // delta, -1, belongs to variables 1 and 3, and 1 must end up first.
  heap.heapify();
  check_against(heap, ref, 6);
  EXPECT_EQ(heap.select_at_random() < 6, true);
}

// A rebuild over every variable of a large model (one pass, then ordered
// bottom-up) holds exactly its members in heap order. One stopped between
// its chunks leaves positions past the stop unwritten: a clear makes the
// heap whole again, so that every variable can then be inserted.
TEST(MolvyMinHeap, RebuildAndAStoppedRebuildThenCleared) {
  // This is 196613, three runs of 65536 and five more, enough for the stop function below to be
  // asked three times.
  const uint32_t n = 3 * (1u << 16) + 5;
  std::mt19937 rng(3);
  std::vector<int64_t> key(n);
  // Keys run from -20 to 20, and a key of 0 marks a variable that is not a member.
  for (auto& k : key) k = int64_t(rng() % 41) - 20;
  auto member = [&](uint32_t v) { return key[v] != 0; };
  auto key_of = [&](uint32_t v) { return key[v]; };
  std::set<std::pair<int64_t, uint32_t>> members, all;
  uint64_t count = 0;
  for (uint32_t v = 0; v < n; ++v) {
    if (member(v)) {
      members.insert({key[v], v});
      ++count;
    }
    all.insert({key[v], v});
  }
  MolvyMinHeap<int64_t> heap;
  ASSERT_TRUE(heap.rebuild(n, count, member, key_of));
  check_against(heap, members, n);
  for (const int stop_at : {1, 2, 3}) {
    SCOPED_TRACE(stop_at);
    int asked = 0;
    // The function answers true on request number stop_at. The rebuild must then return false and
    // not ask again, which the count confirms.
    EXPECT_FALSE(heap.rebuild(n, count, member, key_of, [&] { return ++asked >= stop_at; }));
    EXPECT_EQ(asked, stop_at);
    heap.clear();
    for (uint32_t v = 0; v < n; ++v) ASSERT_FALSE(heap.contains(v)) << v;
    for (uint32_t v = 0; v < n; ++v) heap.insert(v, key[v]);
    check_against(heap, all, n);
    heap.clear();
  }
}

TEST(MolvyMinHeapDeathTest, MisuseEndsTheProcessWithItsMessage) {
  // This style runs the test binary afresh for each death test instead of continuing from a plain
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MolvyMinHeap<int64_t> heap(4);
  heap.insert(2, 1);
  EXPECT_DEATH(heap.insert(2, 3), "zelk: MolvyMinHeap: Insert variable already in heap");
  // The insert above died in a child process, so this heap still holds variable 2 alone and
  // variable 1 is absent.
  EXPECT_DEATH(heap.erase(1), "zelk: MolvyMinHeap: Erase variable not in heap");
}

}  // namespace
