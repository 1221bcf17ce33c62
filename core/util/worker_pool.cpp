#include "worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace zelk {

namespace {

// Set while this thread runs the chunk loop of a parallel loop, so that a loop
// started from a body runs serially instead of waiting for the busy pool.
thread_local bool t_in_loop_body = false;

// Set once the pool has been destroyed at process exit; loops started by later
// exit-time code run serially instead of touching the dead pool.
constinit std::atomic<bool> g_pool_closed{false};
constinit std::atomic<bool> g_pool_started{false};

std::uint32_t resident_workers_for(std::uint32_t configured) noexcept {
    return std::min<std::uint32_t>(std::max<std::uint32_t>(configured, 1), 8) - 1;
}

// The shared state of one parallel loop; lives on the caller's stack.
struct LoopContext {
    std::atomic<std::uint64_t> next_chunk{0};
    std::uint64_t chunks = 0;
    std::uint64_t chunk_size = 0;
    std::uint64_t n = 0;
    detail::RangeFn range_fn = nullptr;
    void* body = nullptr;
    std::atomic<bool> failed{false};
    std::exception_ptr error;  // written once, by the first participant to fail
};

class LoopBodyScope {
public:
    LoopBodyScope() noexcept : saved_(t_in_loop_body) { t_in_loop_body = true; }
    ~LoopBodyScope() { t_in_loop_body = saved_; }
    LoopBodyScope(const LoopBodyScope&) = delete;
    LoopBodyScope& operator=(const LoopBodyScope&) = delete;

private:
    bool saved_;
};

// The chunk loop every participant runs. A throwing body ends the claiming for
// everyone: the counter is pushed to the end, so chunks already claimed finish
// and no new ones start.
void run_chunks(void* p) noexcept {
    LoopContext& loop = *static_cast<LoopContext*>(p);
    LoopBodyScope scope;
    try {
        for (;;) {
            const std::uint64_t k = loop.next_chunk.fetch_add(1);
            if (k >= loop.chunks) break;
            const std::uint64_t begin = k * loop.chunk_size;
            if (begin >= loop.n) continue;
            const std::uint64_t end =
                loop.n - begin > loop.chunk_size ? begin + loop.chunk_size : loop.n;
            loop.range_fn(loop.body, begin, end);
        }
    } catch (...) {
        if (!loop.failed.exchange(true)) loop.error = std::current_exception();
        loop.next_chunk.store(loop.chunks);
    }
}

// Threads started for one loop; joined when the loop ends, even on an error.
class ExtraThreads {
public:
    // Starts up to count threads running the chunk loop. A thread that cannot
    // be started is left out: the remaining participants claim its chunks.
    ExtraThreads(std::uint32_t count, LoopContext& loop) noexcept {
        try {
            threads_.reserve(count);
            for (std::uint32_t j = 0; j < count; ++j) threads_.emplace_back(run_chunks, &loop);
        } catch (...) {
        }
    }
    ~ExtraThreads() {
        for (std::thread& t : threads_) t.join();
    }
    ExtraThreads(const ExtraThreads&) = delete;
    ExtraThreads& operator=(const ExtraThreads&) = delete;

private:
    std::vector<std::thread> threads_;
};

}  // namespace

namespace detail {

std::uint32_t thread_count_from(const char* env_value, unsigned hardware_concurrency) noexcept {
    if (env_value != nullptr) {
        char* end = nullptr;
        const long value = std::strtol(env_value, &end, 10);
        if (end != env_value && value >= 1) {
            constexpr unsigned long kMax = std::numeric_limits<std::uint32_t>::max();
            const unsigned long wide = static_cast<unsigned long>(value);
            return static_cast<std::uint32_t>(wide > kMax ? kMax : wide);
        }
    }
    return hardware_concurrency == 0 ? 1u : static_cast<std::uint32_t>(hardware_concurrency);
}

std::uint32_t num_threads() {
    static const std::uint32_t count =
        thread_count_from(std::getenv("ZELK_NUM_THREADS"), std::thread::hardware_concurrency());
    return count;
}

std::uint32_t threads_for(std::uint64_t size, std::uint32_t configured) noexcept {
    if (configured <= 1) return 1;
    std::uint32_t cap;
    if (size <= 99'999'999ull) {
        cap = 8;
    } else if (size <= 999'999'999ull) {
        cap = 16;
    } else if (size <= 9'999'999'999ull) {
        cap = 32;
    } else {
        cap = 64;
    }
    return std::min(configured, cap);
}

std::uint32_t threads_for(std::uint64_t size) { return threads_for(size, num_threads()); }

LoopPlan plan_for(std::uint64_t n, std::uint64_t size, std::uint32_t configured) noexcept {
    const LoopPlan serial{false, 1, 0, 0, n == 0 ? 0u : 1u, n};
    if (n == 0 || size < kParallelMinSize) return serial;
    const std::uint32_t threads = threads_for(size, configured);
    if (threads < 2) return serial;
    const std::uint32_t resident = resident_workers_for(configured);
    const std::uint32_t extra = threads > resident + 1 ? threads - resident - 1 : 0;
    const std::uint64_t chunks = std::min<std::uint64_t>(4ull * threads, n);
    // ceil(n / chunks) without forming n + chunks - 1, which could wrap.
    const std::uint64_t chunk_size = n / chunks + (n % chunks != 0 ? 1 : 0);
    return LoopPlan{true, threads, resident, extra, chunks, chunk_size};
}

bool in_loop_body() noexcept { return t_in_loop_body; }

void mark_in_loop_body() noexcept { t_in_loop_body = true; }

LoopPlan plan_for(std::uint64_t n, std::uint64_t size) {
    if (t_in_loop_body) return plan_for(n, size, 1);
    return plan_for(n, size, num_threads());
}

void run_plan(std::uint64_t n, const LoopPlan& plan, RangeFn range_fn, void* ctx) {
    if (n == 0) return;
    if (!plan.parallel || g_pool_closed.load(std::memory_order_acquire)) {
        range_fn(ctx, 0, n);
        return;
    }
    WorkerPool& pool = WorkerPool::instance();
    LoopContext loop;
    loop.chunks = plan.chunks;
    loop.chunk_size = plan.chunk_size;
    loop.n = n;
    loop.range_fn = range_fn;
    loop.body = ctx;
    {
        // Extra threads start claiming at once, even while this thread still
        // waits for another loop to release the pool.
        ExtraThreads extras(plan.extra, loop);
        pool.run_on_all(run_chunks, &loop);
    }
    if (loop.error) std::rethrow_exception(loop.error);
}

void par_for_run(std::uint64_t n, std::uint64_t size, RangeFn range_fn, void* ctx) {
    run_plan(n, plan_for(n, size), range_fn, ctx);
}

}  // namespace detail

struct WorkerPool::State {
    struct Task {
        void (*fn)(void*) noexcept = nullptr;
        void* ctx = nullptr;
    };

    std::uint32_t worker_count = 0;
    std::vector<std::thread> workers;
    std::mutex submit_mutex;  // held by one caller for a whole loop
    std::mutex state_mutex;   // guards task, pending, generation and stop
    std::condition_variable task_cv;
    std::condition_variable done_cv;
    Task task;
    std::atomic<std::int32_t> pending{0};  // workers not yet done with the task
    std::uint64_t generation = 0;          // bumped once per published task
    bool stop = false;

    void worker_main() noexcept {
        std::uint64_t seen = 0;
        for (;;) {
            Task current;
            {
                std::unique_lock<std::mutex> lock(state_mutex);
                if (stop) return;
                while (generation == seen) {
                    task_cv.wait(lock);
                    if (stop) return;
                }
                seen = generation;
                // A copy, so the caller may clear the task while this worker
                // is still returning from it.
                current = task;
            }
            current.fn(current.ctx);
            std::lock_guard<std::mutex> lock(state_mutex);
            if (pending.fetch_sub(1) == 1) done_cv.notify_one();
        }
    }
};

WorkerPool::WorkerPool() : state_(std::make_unique<State>()) {
    const std::uint32_t wanted = resident_workers_for(detail::num_threads());
    // A worker that cannot be started is left out; the loops stay correct
    // with fewer participants.
    try {
        state_->workers.reserve(wanted);
        for (std::uint32_t j = 0; j < wanted; ++j) {
            state_->workers.emplace_back([s = state_.get()] { s->worker_main(); });
        }
    } catch (...) {
    }
    state_->worker_count = static_cast<std::uint32_t>(state_->workers.size());
    g_pool_started.store(true, std::memory_order_release);
}

WorkerPool::~WorkerPool() {
    g_pool_closed.store(true, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(state_->state_mutex);
        state_->stop = true;
    }
    state_->task_cv.notify_all();
    for (std::thread& t : state_->workers) t.join();
}

WorkerPool& WorkerPool::instance() {
    static WorkerPool pool;
    return pool;
}

std::uint32_t WorkerPool::worker_count() const noexcept { return state_->worker_count; }

bool WorkerPool::running() noexcept {
    return g_pool_started.load(std::memory_order_acquire) && !g_pool_closed.load(std::memory_order_acquire);
}

void WorkerPool::run_on_all(void (*task)(void*) noexcept, void* ctx) {
    State& s = *state_;
    std::lock_guard<std::mutex> submit(s.submit_mutex);
    {
        std::lock_guard<std::mutex> lock(s.state_mutex);
        s.task = State::Task{task, ctx};
        s.pending.store(static_cast<std::int32_t>(s.worker_count));
        ++s.generation;
    }
    s.task_cv.notify_all();
    task(ctx);
    std::unique_lock<std::mutex> lock(s.state_mutex);
    s.done_cv.wait(lock, [&s] { return s.pending.load() == 0; });
    s.task = State::Task{};
}

}  // namespace zelk
