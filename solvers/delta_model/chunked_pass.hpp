// Passes over every variable of a model (setting a search state up, filling a
// set of all variables) run in chunks and ask for a stop between two chunks,
// so that on a model of millions of variables a stop ends them within one
// chunk's work (well below a millisecond) instead of after the whole pass.
// A model of one chunk or less runs its passes without asking.
#pragma once
#include <algorithm>
#include <cstdint>

namespace zelk {

inline constexpr uint64_t kPassChunk = uint64_t(1) << 16;

// A stop that never comes, for passes that must complete.
struct NoStop {
  bool operator()() const { return false; }
};

// body(begin, end) over [0, n) chunk by chunk; stop() is asked before every
// chunk but the first. False when a stop ended the pass early.
template <class Stop, class Body>
bool chunked_pass(uint64_t n, Stop&& stop, Body&& body) {
  for (uint64_t begin = 0; begin < n; begin += kPassChunk) {
    if (begin != 0 && stop()) return false;
    body(begin, std::min(n, begin + kPassChunk));
  }
  return true;
}

}  // namespace zelk
