// Per-thread random numbers of the heuristic workers: a three-component
// Tausworthe generator (taus88) per thread, seeded on first use from the
// random device and a process-wide counter, so threads never share a stream.
#pragma once
#include <atomic>
#include <cstdint>
#include <random>

namespace zelk::molvy {

class Taus88 {
 public:
  Taus88() {
    static std::atomic<uint32_t> counter{0};
    std::random_device device("default");
    const uint32_t seed = device() ^ counter.fetch_add(1, std::memory_order_relaxed);
    std::seed_seq seq{seed, seed ^ 0x9E3779B9u, seed + 0x7F4A7C15u};
    uint32_t s[3];
    seq.generate(s, s + 3);
    s1_ = s[0] < 2 ? s[0] + 2 : s[0];
    s2_ = s[1] < 8 ? s[1] + 8 : s[1];
    s3_ = s[2] < 16 ? s[2] + 16 : s[2];
  }
  uint32_t next() {
    s1_ = ((s1_ & 0xFFFFFFFEu) << 12) ^ (((s1_ << 13) ^ s1_) >> 19);
    s2_ = ((s2_ & 0xFFFFFFF8u) << 4) ^ (((s2_ << 2) ^ s2_) >> 25);
    s3_ = ((s3_ & 0xFFFFFFF0u) << 17) ^ (((s3_ << 3) ^ s3_) >> 11);
    return s1_ ^ s2_ ^ s3_;
  }

 private:
  uint32_t s1_, s2_, s3_;
};

inline Taus88& thread_rng() {
  thread_local Taus88 rng;
  return rng;
}

// Uniform in [0, bound) for a non-zero bound, by rejection; 0 for bound 0.
inline uint32_t thread_rng_below(uint32_t bound) {
  if (bound == 0) return 0;
  const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  uint32_t r;
  do r = thread_rng().next();
  while (r >= limit);
  return r % bound;
}

inline uint64_t thread_rng_below64(uint64_t bound) {
  if (bound == 0) return 0;
  const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  uint64_t r;
  do r = (uint64_t{thread_rng().next()} << 32) | thread_rng().next();
  while (r >= limit);
  return r % bound;
}

}  // namespace zelk::molvy
