// When a search loop tests for a stop. A fixed number of steps between two
// tests keeps a time limit only while steps are cheap: on a dense model one
// flip can touch 10^5 model entries and more, so 1024 flips may take seconds.
// A gate therefore also counts the entries the flips touch (quadratic row
// entries, and every literal of each higher-degree term a flip visits) and
// opens once they reach about 10^6, even before its steps are done.
#pragma once
#include <cstdint>

#include "delta_model.hpp"

namespace zelk::search {

// Model entries a flip of v reads and updates: its quadratic row and, per
// degree d >= 3, d literals for each of its incidences.
template <class C, class E>
inline uint64_t flip_work(const BasicDeltaModel<C, E>& m, uint32_t v) {
  uint64_t work = m.quad_offset_[v + 1] - m.quad_offset_[v];
  for (uint32_t k = 0; k < m.hi_degree_count_; ++k) {
    const uint64_t* off = m.hi_offset_by_degree_[k];
    work += (off[2 * uint64_t(v) + 2] - off[2 * uint64_t(v)]) * (k + 3);
  }
  return work;
}

// A budget of about 10^6 model entries between two stop tests, shared out
// over `steps` steps (0: the flips alone spend it). A flip is charged only
// the entries beyond one step's share, so where every flip is cheap the gate
// opens after exactly `steps` steps, as a plain step count would.
class StopGate {
 public:
  static constexpr int64_t kBudget = int64_t(1) << 20;

  explicit StopGate(uint32_t steps = 0, bool open = false)
      : share_(steps ? kBudget / steps : 0), left_(open ? 0 : kBudget) {}

  // True when a stop test is due; the caller then tests and rearms.
  bool open() const { return left_ <= 0; }
  void rearm() { left_ = kBudget; }
  void step() { left_ -= share_; }
  void flip(uint64_t entries) {
    if (entries <= uint64_t(share_)) return;
    const uint64_t beyond = entries - uint64_t(share_);
    left_ -= beyond < uint64_t(kBudget) ? int64_t(beyond) : kBudget;
  }

 private:
  int64_t share_;
  int64_t left_;
};

}  // namespace zelk::search
