// Random numbers of the search engines. Every draw of a worker's inner loop
// comes from a three-component Tausworthe generator (taus88) that the worker
// holds itself; code outside the loops draws from the calling thread's own
// generator. Generators are seeded from a process-wide counter and one value
// of the system random device, so no two threads share a stream. The IBA
// dynamics draw uniform doubles from a 32-bit Mersenne twister instead.
#pragma once
#include <atomic>
#include <cstdint>
#include <random>

namespace zelk::search {

struct Taus88 {
  uint32_t s1 = 0, s2 = 0, s3 = 0;
  bool seeded = false;

  // The components are raised to the generator's least allowed values.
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
  uint32_t next() { return step(); }
  // Two steps, the first in the high half.
  uint64_t next64() {
    const uint64_t hi = step();
    return (hi << 32) | step();
  }
};

inline std::atomic<uint32_t>& taus88_seed_counter() {
  static std::atomic<uint32_t> counter{0};
  return counter;
}

// Seeds a generator from k and one value of the system random device.
inline void seed_taus88(Taus88& g, uint32_t k) {
  std::random_device device("default");
  g.seed_from(k ^ static_cast<uint32_t>(device()));
}

// A generator with the next counter value, for a worker to hold.
inline Taus88 fresh_taus88() {
  Taus88 g;
  seed_taus88(g, taus88_seed_counter().fetch_add(1));
  return g;
}

// The calling thread's generator, seeded on its first use.
inline Taus88& thread_taus88() {
  thread_local Taus88 g;
  if (!g.seeded) seed_taus88(g, taus88_seed_counter().fetch_add(1));
  return g;
}

// Unbiased draw in [0, bound): outputs at or above the largest multiple of
// the bound are drawn again. A bound of 0 gives 0.
inline uint32_t below(Taus88& g, uint32_t bound) {
  if (bound == 0) return 0;
  const uint32_t limit = bound * (0xFFFFFFFFu / bound);
  for (;;) {
    const uint32_t r = g.step();
    if (r < limit) return r % bound;
  }
}

inline uint64_t below64(Taus88& g, uint64_t bound) {
  if (bound == 0) return 0;
  const uint64_t limit = bound * (~uint64_t(0) / bound);
  for (;;) {
    const uint64_t r = g.next64();
    if (r < limit) return r % bound;
  }
}

// The same distribution by one multiplication per draw (the high half of
// output x bound, drawing again in the rare biased cases): the inner loops'
// draw from the worker's own generator.
inline uint32_t draw_below(Taus88& g, uint32_t bound) {
  uint64_t m = uint64_t(g.step()) * bound;
  uint32_t low = static_cast<uint32_t>(m);
  if (low < bound) {
    const uint32_t threshold = (0u - bound) % bound;
    while (low < threshold) {
      m = uint64_t(g.step()) * bound;
      low = static_cast<uint32_t>(m);
    }
  }
  return static_cast<uint32_t>(m >> 32);
}

inline uint32_t thread_rng_below(uint32_t bound) { return below(thread_taus88(), bound); }
inline uint64_t thread_rng_below64(uint64_t bound) { return below64(thread_taus88(), bound); }

// The IBA workers' generator: MT19937 seeded from the worker index and the
// random device; a uniform double in [0, 1) takes 53 bits from two outputs.
class Uniform53 {
 public:
  explicit Uniform53(uint64_t index) {
    std::random_device device("default");
    gen_.seed(static_cast<uint32_t>((index + 1) * 0x9E3779B9ull) ^ static_cast<uint32_t>(device()));
  }
  double operator()() {
    const uint64_t a = gen_() >> 5, b = gen_() >> 6;
    return (double(a) * 67108864.0 + double(b)) * (1.0 / 9007199254740992.0);
  }

 private:
  std::mt19937 gen_;
};

}  // namespace zelk::search
