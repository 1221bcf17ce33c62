// Small building blocks of the CPU bulk-search engine: the per-thread Taus88
// generator with unbiased bounded draws, the search clock, a thread-join
// guard, energy texts and conversions, and a value cell that search threads
// read as one consistent snapshot without a lock.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

namespace zelk::quarn {

// ---- random numbers -------------------------------------------------------

struct Taus88 {
  uint32_t s1 = 0, s2 = 0, s3 = 0;
  bool seeded = false;

  void seed_from(uint32_t c) {
    s1 = c < 2 ? c + 2 : c;
    s2 = c < 8 ? c + 8 : c;
    s3 = c < 16 ? c + 16 : c;
    seeded = true;
  }
  uint32_t step() {
    s1 = ((s1 & 0xFFFFFFFEu) << 12) ^ (((s1 << 13) ^ s1) >> 19);
    s2 = ((s2 & 0xFFFFFFF8u) << 4) ^ (((s2 << 2) ^ s2) >> 25);
    s3 = ((s3 & 0xFFFFFFF0u) << 17) ^ (((s3 << 3) ^ s3) >> 11);
    return s1 ^ s2 ^ s3;
  }
};

inline std::atomic<uint32_t> taus88_seed_counter{0};

inline Taus88& taus88_state() {
  thread_local Taus88 state;
  return state;
}

// Seeds a state from k and one value of the system random device.
inline void thread_rng_seed(Taus88& state, uint32_t k) {
  std::random_device device("default");
  state.seed_from(k ^ static_cast<uint32_t>(device()));
}

inline void taus88_thread_init() { thread_rng_seed(taus88_state(), taus88_seed_counter.fetch_add(1)); }

// The calling thread's generator, seeded on first use. Hot loops keep the
// reference instead of reaching the thread-local slot on every draw.
inline Taus88& thread_rng() {
  Taus88& s = taus88_state();
  if (!s.seeded) taus88_thread_init();
  return s;
}

inline uint32_t taus88_next() { return thread_rng().step(); }

inline uint64_t taus88_next64() {
  const uint64_t hi = taus88_next();
  return (hi << 32) | taus88_next();
}

// Unbiased draw in [0, bound) from the given thread's generator, bound >= 1.
inline uint32_t rng_below(Taus88& s, uint32_t bound) {
  const uint32_t limit = bound * (0xFFFFFFFFu / bound);
  for (;;) {
    const uint32_t r = s.step();
    if (r < limit) return r % bound;
  }
}

inline uint32_t thread_rng_below(uint32_t bound) { return rng_below(thread_rng(), bound); }

inline uint64_t thread_rng_below64(uint64_t bound) {
  const uint64_t limit = bound * (~uint64_t(0) / bound);
  for (;;) {
    const uint64_t r = taus88_next64();
    if (r < limit) return r % bound;
  }
}

// ---- clock ------------------------------------------------------------------

struct TimePoint {
  int64_t nanoseconds;
  double seconds;
};

// Time since the first call in the process, on the monotonic clock (time
// limits and times to solution must not jump with the wall clock).
inline TimePoint time() {
  static const auto start = std::chrono::steady_clock::now();
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  return {ns, static_cast<double>(ns) / 1e9};
}
inline double seconds_now() { return time().seconds; }

// Joins threads on scope exit after raising the stop flags.
struct ThreadJoinGuard {
  std::vector<std::thread>* threads = nullptr;
  std::thread* thread = nullptr;
  std::atomic<bool>* stop_a = nullptr;
  std::atomic<bool>* stop_b = nullptr;
  ~ThreadJoinGuard() {
    if (stop_b) stop_b->store(true);
    if (stop_a) stop_a->store(true);
    if (threads) {
      for (auto& t : *threads) {
        if (t.joinable()) t.join();
      }
    }
    if (thread && thread->joinable()) thread->join();
  }
};

// ---- energies ---------------------------------------------------------------

template <class E>
std::string energy_text(const E& v) {
  if constexpr (std::is_same_v<E, boost::multiprecision::cpp_int>) {
    return v.str();
  } else {
    using U = std::make_unsigned_t<E>;
    if (v == 0) return "0";
    U mag = v < 0 ? U(0) - U(v) : U(v);
    char digits[48];
    int len = 0;
    while (mag != 0) {
      digits[len++] = char('0' + int(mag % 10));
      mag /= 10;
    }
    std::string s = v < 0 ? "-" : "";
    while (len > 0) s += digits[--len];
    return s;
  }
}

template <class E>
double to_double(const E& v) {
  if constexpr (std::is_same_v<E, boost::multiprecision::cpp_int>) {
    return v.template convert_to<double>();
  } else {
    return static_cast<double>(v);
  }
}

// Saturated to the signed 64-bit range (debug lines).
template <class E>
long long saturated_int64(const E& v) {
  if (v > E(INT64_MAX)) return INT64_MAX;
  if (v < E(INT64_MIN)) return INT64_MIN;
  if constexpr (std::is_same_v<E, boost::multiprecision::cpp_int>) {
    return v.template convert_to<long long>();
  } else {
    return static_cast<long long>(v);
  }
}

// A value written under a lock by one thread at a time and read by any
// thread without one: a sequence lock over the raw words for native integers,
// a small mutex for cpp_int.
template <class E, bool Native = std::is_trivially_copyable_v<E>>
class SnapshotCell {
 public:
  explicit SnapshotCell(const E& v = E()) { store(v); }
  void store(const E& v) {
    uint64_t w[kWords] = {};
    std::memcpy(w, &v, sizeof(E));
    const uint64_t s = seq_.load(std::memory_order_relaxed);
    seq_.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (unsigned i = 0; i < kWords; ++i) words_[i].store(w[i], std::memory_order_relaxed);
    seq_.store(s + 2, std::memory_order_release);
  }
  E load() const {
    for (;;) {
      const uint64_t s = seq_.load(std::memory_order_acquire);
      if (s & 1) continue;
      uint64_t w[kWords];
      for (unsigned i = 0; i < kWords; ++i) w[i] = words_[i].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (seq_.load(std::memory_order_relaxed) == s) {
        E v;
        std::memcpy(&v, w, sizeof(E));
        return v;
      }
    }
  }

 private:
  static constexpr unsigned kWords = (sizeof(E) + 7) / 8;
  std::atomic<uint64_t> seq_{0};
  std::atomic<uint64_t> words_[kWords];
};

template <class E>
class SnapshotCell<E, false> {
 public:
  explicit SnapshotCell(const E& v = E()) : value_(v) {}
  void store(const E& v) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = v;
  }
  E load() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  E value_;
};

// FNV-1a over whole 64-bit words.
inline uint64_t bits_hash(const uint64_t* words, std::size_t count) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < count; ++i) h = (h ^ words[i]) * 0x100000001b3ull;
  return h;
}

}  // namespace zelk::quarn
