// Failures while a presized result is filled, on the calling thread, in the
// pool's loop and on the operations' own threads: the first exception reaches
// the caller after every thread has stopped, and exactly the constructed slots
// are destroyed (the sanitizer build reports leaks and bad frees).
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "algebra_test_util.hpp"
#include "own_threads.hpp"
#include "presized_terms.hpp"

namespace zelk {
namespace {

// A term whose literal list has a tail, so a leaked or doubly freed slot shows.
TermImpl tailed_term(uint64_t p) { return test::make_term(coeff_t(p) + 1, {1, 2, 3, vindex_t(p % 1000)}); }

TEST(OwnThreads, EveryIndexOnceAndTheThreadNumbersInRange) {
  for (uint32_t threads : {1u, 2u, 8u, 20u}) {
    for (uint64_t n : {1u, 7u, 1000u}) {
      std::vector<std::atomic<int>> hits(n);
      std::atomic<bool> bad_thread{false};
      detail::run_on_own_threads(n, threads, [&](uint32_t k, uint64_t begin, uint64_t end) {
        if (k >= std::max(threads, 1u)) bad_thread = true;
        for (uint64_t i = begin; i < end; ++i) hits[i].fetch_add(1);
      });
      for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 1) << threads << " threads, n " << n;
      EXPECT_FALSE(bad_thread.load());
    }
  }
  // Serial: one call on the calling thread.
  const std::thread::id caller = std::this_thread::get_id();
  int calls = 0;
  detail::run_on_own_threads(50, 1, [&](uint32_t, uint64_t begin, uint64_t end) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(begin, 0u);
    EXPECT_EQ(end, 50u);
    ++calls;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(detail::own_thread_chunks(10, 8).chunks, 10u);
  EXPECT_EQ(detail::own_thread_chunks(1000, 8).chunks, 32u);
  EXPECT_EQ(detail::own_thread_chunks(1000, 8).chunk_size, 32u);
}

TEST(OwnThreads, AnExceptionOfAThreadReachesTheCallerAfterAllAreJoined) {
  std::atomic<int> running{0};
  std::atomic<int> after_join_check{0};
  try {
    detail::run_on_own_threads(400, 4, [&](uint32_t, uint64_t begin, uint64_t) {
      running.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      running.fetch_sub(1);
      if (begin == 0) throw std::runtime_error("row failed");
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "row failed");
    after_join_check = running.load();
  }
  EXPECT_EQ(after_join_check.load(), 0);
}

// A 3-stage result with position p = make(p): [0, 10) serial, [10, 30010) in
// the pool loop, [30010, 60010) in rows of 100 on 4 threads of its own.
constexpr uint64_t first = 10, second = 30'000, rows = 300, row_len = 100;
constexpr uint64_t n = first + second + rows * row_len;

template <class Make>
ExprImpl three_stage_result(Make&& make) {
  PresizedTerms out(n);
  out.fill(0, first, [&](uint64_t i) { return make(i); });
  out.fill(first, second, [&](uint64_t i) { return make(first + i); });
  out.fill_rows(n, rows, 4, [&](uint64_t r, StageWriter& w) {
    const uint64_t begin = first + second + r * row_len;
    for (uint64_t p = begin; p < begin + row_len; ++p) w.put(p, [&] { return make(p); });
  });
  return std::move(out).finish(energy_t(3));
}

TEST(PresizedTerms, FailuresFreeOnlyTheConstructedSlots) {
  for (uint64_t fail_at : std::vector<uint64_t>{0, 5, 10, 20'000, 30'010, 45'055, n - 1}) {
    SCOPED_TRACE(fail_at);
    std::atomic<uint64_t> made{0};
    auto make = [&](uint64_t p) {
      if (p == fail_at) throw std::bad_alloc();
      made.fetch_add(1, std::memory_order_relaxed);
      return tailed_term(p);
    };
    bool thrown = false;
    try {
      three_stage_result(make);
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
    EXPECT_TRUE(thrown);
    // Stages after the failing one never start.
    EXPECT_LT(made.load(), fail_at < first ? first : fail_at < first + second ? first + second : n);
  }
  // Without a failure every position holds its term.
  const ExprImpl e = three_stage_result(tailed_term);
  ASSERT_EQ(e.count, n - 1);
  EXPECT_EQ(e.constant, 3);
  for (uint64_t p = 0; p < n; ++p) {
    ASSERT_TRUE(e.term_at(p).vars == tailed_term(p).vars);
    ASSERT_EQ(e.term_at(p).coeff, tailed_term(p).coeff);
  }
}

}  // namespace
}  // namespace zelk
