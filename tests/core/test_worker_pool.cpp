/*
 * Runs loops through par_for_impl and checks which indices are visited, on which threads, and what
 * happens when a body throws. A loop goes through two stages: plan_for turns item count, work size
 * and thread count into a LoopPlan, and run_plan hands the planned ranges to a callback on the
 * participating threads. The tests look at the stages separately as well as together. The pool is
 * shared by the whole process and held by one outer loop at a time, so a loop started inside a
 * body has to be planned as serial. Tests that need a second thread skip themselves when one
 * thread is configured.
 */
#include "worker_pool.hpp"
#include "own_threads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace zelk::detail {
namespace {

using Hits = std::vector<std::atomic<std::uint32_t>>;

// Expects every entry to be exactly 1; reports the first offender only.
void expect_each_once(const Hits& hits) {
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const std::uint32_t c = hits[i].load();
        if (c != 1) {
            ADD_FAILURE() << "index " << i << " of " << hits.size() << " visited " << c << " times";
            return;
        }
    }
}

// The range and the work size are separate arguments because the size decides whether and how
// widely the loop is split. The counters are atomic so that two threads visiting the same index
// give 2 and not a lost update.
void count_visits(Hits& hits, std::uint64_t size) {
    par_for_impl(hits.size(), size, [&](std::uint64_t i) { hits[i].fetch_add(1); });
}

TEST(ParFor, VisitsEveryIndexExactlyOnce) {
    struct Case {
        std::uint64_t n;
        std::uint64_t size;
    };
    // The first group straddles the threshold of 10'000 in the work size: 9'999 runs serially,
    // 10'000 may be split. The size is only an estimate handed to the planner, so the row with
    // 10'000'000'000 still runs three bodies.
    const Case cases[] = {
        {0, 0},
        {0, 1'000'000},
        {1, 1},
        {9'999, 9'999},
        {10'000, 10'000},
        {10'001, 10'001},
        {20'000, 20'000},
        {1'000'003, 1'000'003},
        {20'000, 100},          // large range, small work: serial
        {5, 1'000'000},         // fewer items than chunks: one item per chunk
        {33, 1'000'000},        // several trailing chunks are empty
        {1'000, 200'000'000},   // size that allows threads beyond the pool
        {3, 10'000'000'000ull}, // size in the widest cap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " size=" << c.size);
        // The vector gets its final length here with all counters at zero. It cannot grow later,
        // since atomics can be neither copied nor moved.
        Hits hits(c.n);
        count_visits(hits, c.size);
        expect_each_once(hits);
    }
}

TEST(ParFor, SmallWorkRunsInOrderOnTheCaller) {
    // In the last two rows the range is large but the size is below the threshold, and the loop
    // must still be serial.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {{9'999, 9'999}, {20'000, 9'999}, {20'000, 0}};
    for (const auto& [n, size] : cases) {
        std::vector<std::uint64_t> order;
        bool same_thread = true;
        const auto caller = std::this_thread::get_id();
        // The body writes same_thread and order without a lock, which is correct only because this
        // loop must stay on the calling thread. Keep the sizes below the threshold when adding
        // rows.
        par_for_impl(n, size, [&](std::uint64_t i) {
            same_thread = same_thread && std::this_thread::get_id() == caller;
            order.push_back(i);
        });
        EXPECT_TRUE(same_thread);
        ASSERT_EQ(order.size(), n);
        for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(order[i], i);
    }
}

TEST(ParFor, AcceptsConstAndTemporaryBodies) {
    Hits hits(20'000);
    const auto body = [&](std::uint64_t i) { hits[i].fetch_add(1); };
    par_for_impl(hits.size(), hits.size(), body);
    par_for_impl(hits.size(), hits.size(), [&](std::uint64_t i) { hits[i].fetch_add(1); });
    // Both loops added 1 to each entry, so taking 1 away leaves the 1 that expect_each_once looks
    // for.
    for (auto& h : hits) h.fetch_sub(1);
    expect_each_once(hits);
}

TEST(LoopPlan, FollowsTheThreadCountTable) {
    struct Case {
        std::uint32_t configured;
        std::uint64_t n;
        std::uint64_t size;
        bool parallel;
        std::uint32_t threads, resident, extra;
        std::uint64_t chunks, chunk_size;
    };
    // For this count the usual round-up (n + C - 1) / C would overflow: 2^64 - 1 + 255 wraps to
    // 254 and gives chunk size 0. The right answer for 256 chunks is 2^56.
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    // In the parallel rows T = W + E + 1, the 1 being the caller, and W stops at 7. T is the
    // configured count capped by size: 8 below 10^8, 16 below 10^9, 32 below 10^10, then 64. C is
    // the smaller of 4 * T and n, and S is n / C rounded up. For 12 threads and n = 1'000 this
    // gives W = 7, E = 4, C = 48 and S = 21, from 20.8.
    const Case cases[] = {
        // configured  n  size  parallel  T  W  E  C  S
        {4, 20'000, 20'000, true, 4, 3, 0, 16, 1'250},
        {64, 200'000'000, 200'000'000, true, 16, 7, 8, 64, 3'125'000},
        {8, 10'001, 10'001, true, 8, 7, 0, 32, 313},
        {1, 20'000, 20'000, false, 1, 0, 0, 1, 20'000},
        {1, 200'000'000, 200'000'000, false, 1, 0, 0, 1, 200'000'000},
        {4, 9'999, 9'999, false, 1, 0, 0, 1, 9'999},
        {4, 0, 1'000'000, false, 1, 0, 0, 0, 0},
        {4, 10'000, 10'000, true, 4, 3, 0, 16, 625},
        {2, 20'000, 20'000, true, 2, 1, 0, 8, 2'500},
        {15, 20'000, 20'000, true, 8, 7, 0, 32, 625},
        {5, 4, 1'000'000, true, 5, 4, 0, 4, 1},
        {64, 99'999'999, 99'999'999, true, 8, 7, 0, 32, 3'125'000},
        {64, 100, 100'000'000, true, 16, 7, 8, 64, 2},
        {64, 100, 999'999'999, true, 16, 7, 8, 64, 2},
        {64, 100, 1'000'000'000, true, 32, 7, 24, 100, 1},
        {64, 128, 9'999'999'999ull, true, 32, 7, 24, 128, 1},
        {100, 1'000, 10'000'000'000ull, true, 64, 7, 56, 256, 4},
        {12, 1'000, 10'000'000'000ull, true, 12, 7, 4, 48, 21},
        // Chunk size must not wrap for the largest counts.
        {64, kMax, kMax, true, 64, 7, 56, 256, std::uint64_t{1} << 56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "t=" << c.configured << " n=" << c.n << " size=" << c.size);
        const LoopPlan p = plan_for(c.n, c.size, c.configured);
        EXPECT_EQ(p.parallel, c.parallel);
        EXPECT_EQ(p.threads, c.threads);
        EXPECT_EQ(p.resident, c.resident);
        EXPECT_EQ(p.extra, c.extra);
        EXPECT_EQ(p.chunks, c.chunks);
        EXPECT_EQ(p.chunk_size, c.chunk_size);
        // threads_for does not see n, so it is compared only in parallel rows. With 4 threads and
        // n = 0, for example, the plan says 1 thread because there is nothing to do, whatever the
        // size allows.
        if (c.parallel) {
            EXPECT_EQ(threads_for(c.size, c.configured), c.threads);
        }
    }
}

// The ranges handed to the range function for one planned loop, sorted.
std::vector<std::pair<std::uint64_t, std::uint64_t>> chunk_ranges(std::uint64_t n,
                                                                  const LoopPlan& plan) {
    // The callback has no captures, so everything it needs travels through the context pointer.
    // Ranges may arrive from several threads at once, hence the mutex; their order is not fixed,
    // hence the sort before returning.
    struct Recorder {
        std::mutex mutex;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    } rec;
    // rec lives on this stack frame, so run_plan must not return before the last range has been
    // handled.
    run_plan(n, plan,
             [](void* ctx, std::uint64_t begin, std::uint64_t end) {
                 auto& r = *static_cast<Recorder*>(ctx);
                 std::lock_guard<std::mutex> lock(r.mutex);
                 r.ranges.emplace_back(begin, end);
             },
             &rec);
    std::sort(rec.ranges.begin(), rec.ranges.end());
    return rec.ranges;
}

TEST(LoopPlan, ChunksCoverTheRangeWithTheLastOneShort) {
    // The thread count is given as 8 so that the chunks are the same on every machine: 10'001 / 32
    // is rounded up to 313.
    const auto ranges = chunk_ranges(10'001, plan_for(10'001, 10'001, 8));
    ASSERT_EQ(ranges.size(), 32u);
    for (std::size_t k = 0; k + 1 < ranges.size(); ++k) {
        EXPECT_EQ(ranges[k].first, k * 313);
        EXPECT_EQ(ranges[k].second, k * 313 + 313);
    }
    // The last chunk starts at 31 * 313 = 9'703 and holds only the remaining 298 items.
    EXPECT_EQ(ranges.back().first, 9'703u);
    EXPECT_EQ(ranges.back().second, 10'001u);
}

TEST(LoopPlan, EmptyTrailingChunksAreNotCalled) {
    // 33 items in 32 chunks of 2: chunks 17 to 31 start past the end.
    const LoopPlan plan = plan_for(33, 1'000'000, 8);
    ASSERT_EQ(plan.chunks, 32u);
    ASSERT_EQ(plan.chunk_size, 2u);
    const auto ranges = chunk_ranges(33, plan);
    // Chunk 16 covers [32, 33), the single item left over. The 15 chunks behind it would have
    // begin past the end and must not reach the callback.
    ASSERT_EQ(ranges.size(), 17u);
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        EXPECT_EQ(ranges[k].first, 2 * k);
        EXPECT_EQ(ranges[k].second, std::min<std::uint64_t>(2 * k + 2, 33));
    }
}

TEST(LoopPlan, CallerPlanUsesTheConfiguredCount) {
    // The environment is read again here, so the comparison holds as long as nothing changes the
    // variable after num_threads() has taken its value.
    EXPECT_EQ(num_threads(),
              thread_count_from(std::getenv("ZELK_NUM_THREADS"), std::thread::hardware_concurrency()));
    const LoopPlan mine = plan_for(20'000, 20'000);
    const LoopPlan expected = plan_for(20'000, 20'000, num_threads());
    EXPECT_EQ(mine.parallel, expected.parallel);
    EXPECT_EQ(mine.threads, expected.threads);
    EXPECT_EQ(mine.chunks, expected.chunks);
}

TEST(ThreadCount, ParsesTheEnvironmentValueLikeStrtol) {
    struct Case {
        const char* value;
        unsigned hardware;
        std::uint32_t expected;
    };
    // A leading number counts and the rest is ignored, so "4x" gives 4 while "x4" gives none.
    // Anything that yields no positive number falls back to the hardware count, and a hardware
    // count of 0 becomes 1, so the result is at least 1.
    const Case cases[] = {
        {nullptr, 6, 6},
        {nullptr, 0, 1},
        {"", 6, 6},
        {"0", 6, 6},
        {"0", 0, 1},
        {"-3", 6, 6},
        {"abc", 6, 6},
        {"4x", 6, 4},
        {"12", 6, 12},
        {"  7", 6, 7},
        {"+2", 6, 2},
        {"1", 6, 1},
        {"x4", 6, 6},
        {"4294967295", 6, 4294967295u},
        {"4294967296", 6, 4294967295u},           // saturates instead of wrapping to 0
        {"99999999999999999999999", 6, 4294967295u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(thread_count_from(c.value, c.hardware), c.expected);
    }
}

// Waits up to a generous bound for pred, so a fault fails the test instead of hanging it.
template <class Pred>
bool wait_until(std::mutex& m, std::condition_variable& cv, Pred pred) {
    // wait_for gives the lock back while it sleeps and returns the last value of pred, so false
    // means that the condition still did not hold after 20 seconds. The caller must not hold m.
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), pred);
}

TEST(WorkerPool, ResidentWorkersTakePart) {
    // With a single thread the loop is serial, and the first body would wait for a second thread
    // that cannot come.
    if (num_threads() < 2) GTEST_SKIP() << "one thread configured";
    std::mutex m;
    std::condition_variable cv;
    std::thread::id first_thread;
    bool have_first = false;
    bool other_seen = false;
    bool timed_out = false;
    // The first body to run holds its chunk until a body runs on another
    // thread, which only happens when other participants claim chunks.
    par_for_impl(64, 1'000'000, [&](std::uint64_t) {
        std::unique_lock<std::mutex> lock(m);
        if (!have_first) {
            have_first = true;
            first_thread = std::this_thread::get_id();
            // wait_until locks m itself, and a std::mutex must not be locked twice by one thread.
            // Releasing it also lets the other bodies get in to set other_seen.
            lock.unlock();
            if (!wait_until(m, cv, [&] { return other_seen; })) timed_out = true;
        } else if (std::this_thread::get_id() != first_thread && !other_seen) {
            // The flag changes under the mutex, so the waiting body cannot miss the notification
            // between testing the flag and going to sleep.
            other_seen = true;
            cv.notify_all();
        }
    });
    EXPECT_FALSE(timed_out);
    EXPECT_TRUE(other_seen);
    // The caller takes part in the loop and is not a worker, hence the minus 1: 4 configured
    // threads give 3 workers, 64 give 7.
    EXPECT_EQ(zelk::WorkerPool::instance().worker_count(), std::min(num_threads(), 8u) - 1);
}

TEST(ParFor, NestedLoopRunsSeriallyOnTheBodyThread) {
    constexpr std::uint64_t kOuter = 16;
    constexpr std::uint64_t kInner = 20'000;
    std::vector<Hits> inner_hits;
    // Growing the outer vector moves the inner vectors as a whole, so the atomics in them stay
    // where they are.
    for (std::uint64_t i = 0; i < kOuter; ++i) inner_hits.emplace_back(kInner);
    std::atomic<bool> inner_parallel{false};
    std::atomic<bool> inner_moved_thread{false};
    par_for_impl(kOuter, 1'000'000, [&](std::uint64_t i) {
        if (plan_for(kInner, kInner).parallel) {
            inner_parallel = true;  // running it would wait for the busy pool forever
            return;
        }
        const auto outer_thread = std::this_thread::get_id();
        // The inner size of 20'000 would be split at top level. Here each index must be visited on
        // the thread that runs the outer body.
        par_for_impl(kInner, kInner, [&](std::uint64_t j) {
            if (std::this_thread::get_id() != outer_thread) inner_moved_thread = true;
            inner_hits[i][j].fetch_add(1);
        });
    });
    EXPECT_FALSE(inner_parallel);
    EXPECT_FALSE(inner_moved_thread);
    for (const Hits& h : inner_hits) expect_each_once(h);
    // The flag is gone once the outer loop has returned.
    EXPECT_EQ(plan_for(kInner, kInner).parallel, num_threads() >= 2);
}

TEST(ParFor, ConcurrentCallersBothFinish) {
    constexpr std::uint64_t kItems = 50'000;
    for (int round = 0; round < 5; ++round) {
        Hits a(kItems), b(kItems);
        // The latch releases both threads together, so that their loops overlap and compete for
        // the one pool. Five rounds make an overlap more likely.
        std::latch start(2);
        auto run = [&start](Hits& hits) {
            start.arrive_and_wait();
            count_visits(hits, hits.size());
        };
        std::thread ta(run, std::ref(a));
        std::thread tb(run, std::ref(b));
        ta.join();
        tb.join();
        expect_each_once(a);
        expect_each_once(b);
    }
}

// Carries the index of the throwing body, so the test can tell that the exception it catches is
// one that a body really threw.
struct ChunkFailure : std::runtime_error {
    explicit ChunkFailure(std::uint64_t i) : std::runtime_error("chunk failure"), index(i) {}
    std::uint64_t index;
};

TEST(ParFor, BodyExceptionReachesTheCallerAndThePoolStaysUsable) {
    struct Case {
        const char* name;
        std::uint64_t n;
        std::uint64_t size;
        std::uint64_t throw_every;  // bodies at multiples of this throw
    };
    // A body throws when i + 1 is a multiple of throw_every: with 12'345 that is i = 12'344,
    // 24'689, 37'034 and 49'379, with 4'000 only i = 3'999. The value 12'345 also selects
    // std::bad_alloc, so a second exception type is covered.
    const Case cases[] = {
        {"one throw, parallel", 50'000, 50'000, 12'345},
        {"every chunk throws", 50'000, 50'000, 1},
        {"extra threads", 1'000, 200'000'000, 7},
        {"serial", 5'000, 5'000, 4'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> running{0};
        std::atomic<int> thrown{0};
        bool caught = false;
        try {
            par_for_impl(c.n, c.size, [&](std::uint64_t i) {
                running.fetch_add(1);
                // The destructor also runs while an exception unwinds the body, so running falls
                // back to 0 once no thread is inside a body, whether it threw or not.
                struct Leave {
                    std::atomic<int>& r;
                    ~Leave() { r.fetch_sub(1); }
                } leave{running};
                if (i % c.throw_every == c.throw_every - 1) {
                    thrown.fetch_add(1);
                    if (c.throw_every == 12'345) throw std::bad_alloc();
                    throw ChunkFailure(i);
                }
            });
        } catch (const std::bad_alloc&) {
            caught = c.throw_every == 12'345;
        } catch (const ChunkFailure& e) {
            caught = e.index % c.throw_every == c.throw_every - 1;
        }
        EXPECT_TRUE(caught);
        // Several bodies may throw before the others stop, but a single exception can surface, so
        // the count is only bounded from below.
        EXPECT_GE(thrown.load(), 1);
        // Every participant has left its body before the exception surfaced.
        EXPECT_EQ(running.load(), 0);

        // A full parallel loop after the failure shows that no worker was lost and that the
        // earlier exception does not turn up again.
        Hits hits(50'000);
        count_visits(hits, hits.size());
        expect_each_once(hits);
    }
}

TEST(ParFor, ExceptionStopsOtherParticipantsClaiming) {
    // One item per chunk; the first chunk throws, the others wait for the
    // throw and then return. Without the stop every chunk would still run.
    constexpr std::uint64_t kItems = 1 << 20;
    // Written by hand because plan_for makes at most four chunks per thread, too few to tell an
    // early stop from a finished loop. With 2^20 chunks the difference is plain.
    const LoopPlan plan{true, 3, 0, 2, kItems, 1};
    struct Ctx {
        std::atomic<bool> claimed_first{false};
        std::atomic<bool> thrown{false};
        std::atomic<std::uint64_t> calls{0};
    } ctx;
    EXPECT_THROW(run_plan(kItems, plan,
                          [](void* p, std::uint64_t, std::uint64_t) {
                              auto& c = *static_cast<Ctx*>(p);
                              c.calls.fetch_add(1);
                              // exchange returns false to exactly one call, which becomes the
                              // thrower. It sets thrown before throwing, so the calls blocked in
                              // wait are released, and later calls pass through without blocking.
                              if (!c.claimed_first.exchange(true)) {
                                  c.thrown.store(true);
                                  c.thrown.notify_all();
                                  throw ChunkFailure(0);
                              }
                              c.thrown.wait(false);
                          },
                          &ctx),
                 ChunkFailure);
    // How many chunks are claimed between the throw and the stop depends on timing, so only an
    // upper bound is tested.
    EXPECT_LT(ctx.calls.load(), kItems);
}

}  // namespace
}  // namespace zelk::detail

// Threads that an element body starts itself must not wait for the pool the
// outer loop holds: a loop they start runs serially, as on the body's thread.
TEST(ParForNesting, ThreadsStartedInABodyRunTheirLoopsSerially) {
    if (zelk::detail::num_threads() < 2) GTEST_SKIP() << "needs a parallel outer loop";
    constexpr std::uint64_t kOuter = 10000, kInner = 20000;
    std::atomic<std::uint64_t> inner_visits{0};
    std::atomic<bool> inner_was_serial{true};
    zelk::detail::par_for_impl(kOuter, kOuter, [&](std::uint64_t i) {
        // Only one outer body starts threads; the others return at once. The outer size of 10'000
        // is just enough for a parallel loop, so the pool is busy meanwhile.
        if (i != 0) return;
        zelk::detail::run_on_own_threads(2, 2, [&](std::uint32_t, std::uint64_t, std::uint64_t) {
            if (zelk::detail::plan_for(kInner, kInner).parallel) inner_was_serial = false;
            zelk::detail::par_for_impl(kInner, kInner, [&](std::uint64_t) { ++inner_visits; });
        });
    });
    EXPECT_TRUE(inner_was_serial);
    // The callback ignores its range arguments, and each of its two calls runs the full inner
    // loop, giving 40'000 visits.
    EXPECT_EQ(inner_visits.load(), 2 * kInner);
}
