// Process-wide worker pool and the parallel loop built on it.
//
// detail::par_for_impl(n, size, body) calls body(i) once for every i in
// [0, n). Small loops (size below 10,000) run inline on the caller; larger ones
// are cut into chunks that the caller, the pool's resident workers and, for
// very large sizes, threads started for that loop claim from an atomic counter.
// A loop requested from inside the body of another parallel loop runs serially
// on that thread, since the outer loop holds the pool. An exception thrown by a
// body stops the loop and is rethrown on the caller once every participant has
// returned.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

namespace zelk {

namespace detail {

// Loops whose size is below this run on the calling thread without the pool.
inline constexpr std::uint64_t kParallelMinSize = 10000;

// Thread count for a ZELK_NUM_THREADS value (null when unset): the value's
// leading base-10 integer, read as strtol does, when it is at least 1; else the
// hardware concurrency, or 1 when that is 0. Values beyond 32 bits saturate.
std::uint32_t thread_count_from(const char* env_value, unsigned hardware_concurrency) noexcept;

// The configured thread count, fixed at first use for the life of the process.
std::uint32_t num_threads();

// Threads a loop of the given size uses: the configured count capped at 8, 16,
// 32 or 64 depending on the size.
std::uint32_t threads_for(std::uint64_t size);
// The same for a given configured count.
std::uint32_t threads_for(std::uint64_t size, std::uint32_t configured) noexcept;

// How one loop is run. A serial plan is one chunk holding every index.
struct LoopPlan {
    bool parallel;
    std::uint32_t threads;     // participants in all: caller + resident + extra
    std::uint32_t resident;    // resident pool workers taking part
    std::uint32_t extra;       // threads started for this loop only
    std::uint64_t chunks;
    std::uint64_t chunk_size;  // the last chunks may be shorter or empty
};

// The plan par_for_impl follows on the calling thread (serial when the thread
// is already running a loop body).
LoopPlan plan_for(std::uint64_t n, std::uint64_t size);

// True while this thread runs the body of a parallel loop.
bool in_loop_body() noexcept;
// Marks this thread as running inside a loop body. Threads that a body starts
// itself call it, so that loops they start run serially too rather than wait
// for the pool that the outer loop holds.
void mark_in_loop_body() noexcept;
// The plan for a given configured thread count on a thread outside any loop.
LoopPlan plan_for(std::uint64_t n, std::uint64_t size, std::uint32_t configured) noexcept;

// Calls range_fn(ctx, begin, end) on disjoint ranges covering [0, n).
using RangeFn = void (*)(void* ctx, std::uint64_t begin, std::uint64_t end);

// Runs a loop as plan_for(n, size) decides.
void par_for_run(std::uint64_t n, std::uint64_t size, RangeFn range_fn, void* ctx);
// Runs a loop with the given plan; its chunks must cover [0, n). Every resident
// worker takes part whatever plan.resident says.
void run_plan(std::uint64_t n, const LoopPlan& plan, RangeFn range_fn, void* ctx);

template <class Body>
inline void par_for_impl(std::uint64_t n, std::uint64_t size, Body&& body) {
    if (n == 0) return;
    if (size < kParallelMinSize) {
        for (std::uint64_t i = 0; i < n; ++i) body(i);
        return;
    }
    using B = std::remove_reference_t<Body>;
    // The per-index loop is instantiated here so the body inlines into it;
    // the scheduling code is shared by every caller.
    RangeFn range_fn = [](void* ctx, std::uint64_t begin, std::uint64_t end) {
        B& f = *static_cast<B*>(ctx);
        for (std::uint64_t i = begin; i < end; ++i) f(i);
    };
    par_for_run(n, size, range_fn,
                const_cast<std::remove_const_t<B>*>(std::addressof(body)));
}

}  // namespace detail

// The resident workers shared by every parallel loop of the process. Built on
// first use with min(num_threads, 8) - 1 workers; they end at process exit.
class WorkerPool {
public:
    static WorkerPool& instance();

    std::uint32_t worker_count() const noexcept;
    // True once the pool has been built by a parallel loop and until it is
    // destroyed at exit; instance() would otherwise build it.
    static bool running() noexcept;

    // Runs task(ctx) on every resident worker and on the calling thread, and
    // returns once all have returned. Only one caller at a time uses the pool;
    // others wait. task must never wait for the pool itself.
    void run_on_all(void (*task)(void*) noexcept, void* ctx);

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

private:
    WorkerPool();
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zelk
