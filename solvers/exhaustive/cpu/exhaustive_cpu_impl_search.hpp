// SearchAlgorithm: one exhaustive search. It orders the variables, splits the
// 2^n assignments among CPU threads (and a GPU runner when there is one) and
// records every visited assignment by the result mode: the best always, and
// in the list modes the kept solutions.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "exhaustive_cpu_impl_clock.hpp"
#include "exhaustive_cpu_impl_order.hpp"
#include "exhaustive_cpu_impl_params.hpp"
#include "exhaustive_cpu_impl_quad_walk.hpp"
#include "exhaustive_cpu_impl_text.hpp"
#include "exhaustive_cpu_impl_walk.hpp"
#include "thread_group.hpp"

namespace zelk::exhaustive {

// The largest model the enumeration accepts: counts of 2^n stay far from the
// 64-bit limit and every assignment fits one word.
inline constexpr uint32_t kMaxVars = 62;
// Below this many variables the search stays on the calling thread.
inline constexpr uint32_t kThreadedFrom = 17;

// The best energy shared between the CPU chunk workers and a GPU runner.
template <class E>
class SharedBest {
 public:
  explicit SharedBest(E v) : value_(std::move(v)) {}
  E load() const {
    std::lock_guard<std::mutex> lock(m_);
    return value_;
  }
  void store(const E& v) {
    std::lock_guard<std::mutex> lock(m_);
    value_ = v;
  }
  void lower_to(const E& v) {
    std::lock_guard<std::mutex> lock(m_);
    if (v < value_) value_ = v;
  }

 private:
  mutable std::mutex m_;
  E value_;
};

// What the search needs of a GPU: the number of prefix bits f for a model and
// the chunk loop over the shared counter. `found(energy, bits)` records an
// improvement (bits in variable numbering).
template <class E>
class GpuRunner {
 public:
  using Found = std::function<void(const E& energy, uint64_t bits)>;
  virtual ~GpuRunner() = default;
  virtual uint32_t prefix_bits() = 0;
  // Runs until the counter passes `chunks`, the energy reaches `target` or
  // the byte behind `stop` (may be null) is non-zero; a failure is thrown
  // after the runner has released what it made.
  virtual void run(uint32_t chunks, uint32_t f, std::atomic<uint32_t>& counter, SharedBest<E>& best,
                   const Found& found, const std::optional<E>& target, const uint8_t* stop) = 0;
};

template <class E>
struct KeptSolution {
  E energy;
  uint64_t bits;
  double time;
};

template <class Model>
class SearchAlgorithm {
 public:
  using E = model_energy_t<Model>;
  // Called on each strict improvement with the energy, the bit words and the
  // time to solution.
  using Improved = std::function<void(const E& energy, const uint64_t* bits, double seconds)>;

  struct Settings {
    Mode mode = Mode::best;
    uint64_t k = 0;
    std::optional<E> target;
    bool verbose = false;
    bool default_callback = false;
    unsigned threads = 0;  // 0: the hardware concurrency
    // The caller's stop byte, or null: once it is non-zero the search ends in
    // every mode with what it found so far.
    const uint8_t* external_stop = nullptr;
  };

  SearchAlgorithm(const Model& dm, Settings settings, Improved improved = {}, GpuRunner<E>* gpu = nullptr)
      : dm_(dm),
        s_(std::move(settings)),
        improved_(std::move(improved)),
        gpu_(gpu),
        order_(variable_order(dm)),
        n_(dm.var_count_),
        best_(dm.energy_all_zero_) {
    if (s_.threads == 0) s_.threads = std::max(1u, std::thread::hardware_concurrency());
    start_ = clock_seconds();
    if (s_.target && !(best_ > *s_.target) && s_.mode == Mode::best) stop_ = true;
  }

  // Enumerates every assignment (best-only mode: until the target is
  // reached) and sorts the kept solutions by energy, ties by bits.
  void search() {
    bool done = false;
    if constexpr (is_fixed_width_v<E>) {
      if (quad_walk_fits(dm_)) {
        const auto matrix = QuadWalk<Model>::make_matrix(dm_, order_);
        search_with([&] { return QuadWalk<Model>(dm_, order_, matrix); });
        done = true;
      }
    }
    if (!done) search_with([&] { return SolDelta<Model>(dm_, order_); });
    std::sort(kept_.begin(), kept_.end(), [](const KeptSolution<E>& a, const KeptSolution<E>& b) {
      if (a.energy != b.energy) return a.energy < b.energy;
      return a.bits < b.bits;
    });
  }

  // Records one visited assignment (any thread).
  void record(const E& e, uint64_t bits) {
    const double now = clock_seconds() - start_;
    if (s_.mode == Mode::topk) {
      std::lock_guard<std::mutex> lock(list_m_);
      if (full_ && e > threshold_) return;
      if (s_.k == 0 || kept_.size() < s_.k) {
        kept_.push_back({e, bits, now});
        if (s_.k != 0 && kept_.size() == s_.k) {
          full_ = true;
          threshold_ = largest_kept();
        }
      } else {
        auto worst = kept_.begin();
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
          if (it->energy > worst->energy) worst = it;
        }
        if (e < worst->energy) {
          *worst = {e, bits, now};
          threshold_ = largest_kept();
        }
      }
    } else if (s_.mode == Mode::best_energy) {
      // The list keeps its own minimum under its lock: reading the best
      // (guarded by another lock) here would let two concurrent improvements
      // clear each other's entries.
      std::lock_guard<std::mutex> lock(list_m_);
      if (!list_min_ || e < *list_min_) {
        list_min_ = e;
        kept_.clear();
      }
      if (e == *list_min_) kept_.push_back({e, bits, now});
    }

    bool improved = false;
    double best_time = 0;
    {
      std::lock_guard<std::mutex> lock(best_m_);
      if (e < best_) {
        best_ = e;
        best_bits_ = bits;
        best_time_ = best_time = now;
        improved = true;
        if (s_.mode == Mode::best && s_.target && !(e > *s_.target)) stop_ = true;
      }
    }
    if (!improved) return;
    if (s_.default_callback) print_improvement(e, best_time);
    if (improved_) {
      const uint64_t words[1] = {bits};
      improved_(e, words, best_time);
    }
  }

  // Runs the search path for the model size with walkers from `make`.
  template <class Make>
  void search_with(Make make) {
    if (n_ < kThreadedFrom) {
      search_serial(make);
    } else if (gpu_ && s_.mode == Mode::best) {
      search_gpu(make);
    } else {
      search_tasks(make);
    }
  }

  // Results.
  const E& best_energy() const { return best_; }
  uint64_t best_bits() const { return best_bits_; }
  double best_time() const { return best_time_; }
  std::vector<KeptSolution<E>>& kept() { return kept_; }
  uint32_t cpu_chunks() const { return cpu_chunks_.load(); }
  uint32_t total_chunks() const { return total_chunks_; }
  const std::vector<uint32_t>& order() const { return order_; }

 private:
  bool stopped() const { return stop_.load(std::memory_order_relaxed); }
  // The search is to end in every mode: a worker failed, or the caller's
  // stop byte is set.
  bool halted() {
    if (abort_.load(std::memory_order_relaxed)) return true;
    if (s_.external_stop && __atomic_load_n(s_.external_stop, __ATOMIC_RELAXED) != 0) {
      abort_.store(true, std::memory_order_relaxed);
      return true;
    }
    return false;
  }
  // Ends the search of the target (best mode) or any search (halted).
  bool ends_walk() { return (s_.mode == Mode::best && stopped()) || halted(); }

  E largest_kept() const {
    E m = kept_.front().energy;
    for (const auto& s : kept_) {
      if (s.energy > m) m = s.energy;
    }
    return m;
  }

  // A worker's filter in front of record(): a value that record() would
  // ignore is skipped without taking a lock. The filter is refreshed after
  // every record, and the bound it copies only moves down.
  struct Filter {
    E bound{};
    enum Kind : uint8_t { all, below, not_above } kind = all;
    bool pass(const E& e) const {
      if (kind == below) return e < bound;
      if (kind == not_above) return !(e > bound);
      return true;
    }
  };
  Filter make_filter() {
    Filter f;
    if (s_.mode == Mode::best) {
      std::lock_guard<std::mutex> lock(best_m_);
      f.bound = best_;
      f.kind = Filter::below;
    } else {
      std::lock_guard<std::mutex> lock(list_m_);
      if (s_.mode == Mode::best_energy ? list_min_.has_value() : full_) {
        f.bound = s_.mode == Mode::best_energy ? *list_min_ : threshold_;
        f.kind = Filter::not_above;
      }
    }
    return f;
  }

  // Visits the walk's assignment and its Gray-code successors over positions
  // 0..k; false when the search stopped.
  template <class W>
  bool walk(W& w, int k, Filter& filter) {
    if constexpr (std::is_same_v<W, QuadWalk<Model>>) {
      if (k + 1 >= int(w.low_bits()) && w.at_block_start()) return walk_blocks(w, k, filter);
    }
    if (filter.pass(w.energy())) {
      record(w.energy(), w.bits());
      filter = make_filter();
    }
    if (k < 0) return !stopped() && !halted();
    const uint64_t steps = uint64_t{1} << (k + 1);
    constexpr uint64_t kBlock = 4096;
    for (uint64_t j = 1; j < steps;) {
      if (ends_walk()) return false;
      const uint64_t begin = j, end = std::min(steps, j + kBlock);
      for (; j < end; ++j) {
        w.flip(uint32_t(__builtin_ctzll(j)));
        if (filter.pass(w.energy())) {
          record(w.energy(), w.bits());
          filter = make_filter();
        }
      }
      add_progress(end - begin);
    }
    return true;
  }

  // The walk over positions 0..k in blocks of the low positions: the high
  // positions L..k in Gray-code order, one block per high state.
  bool walk_blocks(QuadWalk<Model>& w, int k, Filter& filter) {
    const uint32_t low = w.low_bits();
    auto visit = [&](const E& e, uint64_t bits) {
      if (filter.pass(e)) {
        record(e, bits);
        filter = make_filter();
      }
    };
    // The best-only mode needs no more than each block's best: improvements
    // inside one block are recorded as the block's lowest (its first
    // assignment of that energy, looked up only when it is recorded).
    const bool best_only = s_.mode == Mode::best;
    auto block = [&] {
      if (best_only) {
        const E e = w.lowest_of_low_block();
        if (filter.pass(e)) visit(e, w.first_of_low_block_at(e));
      } else {
        w.visit_low_block(visit);
      }
    };
    block();
    const uint64_t blocks = uint64_t{1} << (k + 1 - int(low));
    for (uint64_t j = 1; j < blocks; ++j) {
      if ((j & 15) == 0) {
        if (ends_walk()) return false;
        add_progress(uint64_t{16} << low);
      }
      w.flip(low + uint32_t(__builtin_ctzll(j)));
      block();
    }
    return true;
  }

  template <class Make>
  void search_serial(Make make) {
    if (s_.mode == Mode::best && stopped()) {
      // The target is already met by the all-zero assignment.
      std::lock_guard<std::mutex> lock(best_m_);
      best_time_ = 0;
      return;
    }
    auto w = make();
    Filter f;
    walk(w, int(n_) - 1, f);
  }

  // Runs `body` on the search's threads (and `extra` on one more). A worker
  // that throws, or a thread that cannot be started, halts the search
  // (`on_halt` ends what else the workers share); every started thread is
  // joined and the first failure rethrown.
  template <class Body>
  void run_threads(unsigned count, Body body, const std::function<void()>& extra = {},
                   const std::function<void()>& on_halt = {}) {
    gpu_exec::ThreadGroup group([this, &on_halt] {
      abort_.store(true);
      stop_ = true;
      if (on_halt) on_halt();
    });
    if (extra) group.start([&] { extra(); });
    for (unsigned i = 0; i < count; ++i) group.start([&] { body(); });
    group.join();
  }

  template <class Make>
  void search_tasks(Make make) {
    constexpr uint32_t kPrefix = 8;
    // The 256 assignments of the top 8 positions in Gray-code order, all
    // other positions 0.
    using W = decltype(make());
    std::vector<W> tasks;
    tasks.reserve(1u << kPrefix);
    W w = make();
    tasks.push_back(w);
    for (uint32_t j = 1; j < (1u << kPrefix); ++j) {
      w.flip(n_ - kPrefix + uint32_t(__builtin_ctz(j)));
      tasks.push_back(w);
    }
    std::atomic<uint32_t> next{0};
    run_threads(s_.threads, [&] {
      Filter f = make_filter();
      for (;;) {
        const uint32_t i = next.fetch_add(1);
        if (i >= tasks.size() || ends_walk()) return;
        cpu_chunks_.fetch_add(1);
        W task = tasks[i];
        if (!walk(task, int(n_ - kPrefix) - 1, f)) return;
      }
    });
    total_chunks_ = 1u << kPrefix;
  }

  template <class Make>
  void search_gpu(Make make) {
    uint32_t f = gpu_->prefix_bits();
    if (f >= n_) f = n_ - 1;
    if (f < 8) f = 8;
    const uint32_t chunks = 1u << f;
    total_chunks_ = chunks;
    SharedBest<E> shared(best_);
    std::atomic<uint32_t> counter{0};
    const typename GpuRunner<E>::Found found = [&](const E& e, uint64_t bits) {
      record(e, bits);
      std::lock_guard<std::mutex> lock(best_m_);
      shared.store(best_);
    };
    const auto feeder = [&] { gpu_->run(chunks, f, counter, shared, found, s_.target, s_.external_stop); };
    run_threads(
        s_.threads,
        [&] {
          Filter filt = make_filter();
          for (;;) {
            if (stopped() || halted()) {
              counter.store(chunks);  // the device takes no more either
              return;
            }
            const uint32_t c = counter.fetch_add(1);
            if (c >= chunks) return;
            cpu_chunks_.fetch_add(1);
            auto w = make();
            const uint32_t g = c ^ (c >> 1);
            for (uint32_t i = 0; i < f; ++i) {
              if ((g >> i) & 1u) w.flip(n_ - f + i);
            }
            filt = make_filter();
            const bool done = walk(w, int(n_ - f) - 1, filt);
            {
              std::lock_guard<std::mutex> lock(best_m_);
              shared.lower_to(best_);
            }
            if (!done) {
              if (halted()) counter.store(chunks);
              return;
            }
          }
        },
        feeder, [&] { counter.store(chunks); });
  }

  void add_progress(uint64_t flips) {
    if (!s_.verbose || flips == 0) return;
    const uint64_t total = flips_.fetch_add(flips) + flips;
    std::lock_guard<std::mutex> lock(print_m_);
    const double p = double(total) * 100.0 / double(uint64_t{1} << n_);
    if (p - last_progress_ >= 0.1) {
      last_progress_ = p;
      std::printf("Progress: %.1f%%\r", p);
      std::fflush(stdout);
    }
  }

  void print_improvement(const E& e, double seconds) {
    std::lock_guard<std::mutex> lock(print_m_);
    if (printed_ && !(e < *printed_)) return;
    printed_ = e;
    std::printf("TTS = %.3fs Energy = %s\n", seconds, energy_text(e).c_str());
    std::fflush(stdout);
  }

  const Model& dm_;
  Settings s_;
  Improved improved_;
  GpuRunner<E>* gpu_;
  std::vector<uint32_t> order_;
  uint32_t n_;
  double start_ = 0;

  std::mutex best_m_;
  E best_;
  uint64_t best_bits_ = 0;
  double best_time_ = 0;

  std::mutex list_m_;
  std::vector<KeptSolution<E>> kept_;
  E threshold_{};
  bool full_ = false;
  std::optional<E> list_min_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> abort_{false};
  std::atomic<uint64_t> flips_{0};
  std::mutex print_m_;
  double last_progress_ = 0;
  std::optional<E> printed_;

  std::atomic<uint32_t> cpu_chunks_{0};
  uint32_t total_chunks_ = 0;
};

}  // namespace zelk::exhaustive
