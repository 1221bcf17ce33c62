// The inverse-temperature range of the Metropolis workers, calibrated on the
// model: the uphill flip deltas (> 1e-12) of up to 4096 variables at a random
// assignment give a typical value (their median) and a small one (their
// least, but not below a ten-thousandth of the median). At the range's
// start the typical uphill move is accepted with probability p_init, at its
// end the small one with p_final.
//
// The sample depends on the model alone, so an engine takes it once and
// derives every search's range from it. Taking it asks for a stop between
// chunks of the random assignment and whenever the sampled deltas have read
// about 10^6 model entries (on a dense model a few deltas take that long).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "chunked_pass.hpp"
#include "delta_model.hpp"
#include "search_random.hpp"
#include "search_stop_gate.hpp"
#include "search_values.hpp"

namespace zelk::search {

// The typical and the small uphill delta of a model (both 1 when no sampled
// delta is usable).
struct MetroScale {
  double typical = 1.0, small = 1.0;
};

// Samples the scale; none when stop() ended the sampling early.
template <class C, class E, class Stop = NoStop>
std::optional<MetroScale> sample_metro_scale(const BasicDeltaModel<C, E>& m, Stop&& stop = {}) {
  const uint32_t n = m.var_count_;
  Bits x(word_count_of(n), 0);
  const bool drawn = chunked_pass(n, stop, [&](uint64_t b, uint64_t e) {
    for (uint64_t v = b; v < e; ++v) {
      if (thread_rng_below(2) != 0) toggle_bit(x.data(), uint32_t(v));
    }
  });
  if (!drawn) return std::nullopt;
  const uint32_t samples = std::min<uint32_t>(n, 4096);
  std::vector<double> kept;
  kept.reserve(samples);
  StopGate gate;
  for (uint32_t j = 0; j < samples; ++j) {
    if (gate.open()) {
      gate.rearm();
      if (stop()) return std::nullopt;
    }
    const uint32_t b = n <= 4096 ? j : thread_rng_below(n);
    gate.flip(flip_work(m, b));
    const double d = to_double(flip_delta_at(m, x.data(), b));
    if (d > 1e-12) kept.push_back(d);
  }
  MetroScale s;
  if (!kept.empty()) {
    std::sort(kept.begin(), kept.end());
    s.typical = kept[kept.size() / 2];
    s.small = std::max(s.typical / 10000.0, kept.front());
    if (!(s.small > 0.0)) s.small = s.typical;
  }
  return s;
}

// Sets lo and hi where they are not positive (p_init and p_final: 0.8 and
// 0.001 when not positive); a range whose start lies above its end gets the
// end 10 x the start.
inline void metro_betas_from(const MetroScale& s, double& lo, double& hi, double p_init = 0.0,
                             double p_final = 0.0) {
  if (!(p_init > 0.0)) p_init = 0.8;
  if (!(p_final > 0.0)) p_final = 0.001;
  if (lo <= 0.0) lo = -std::log(p_init) / s.typical;
  if (hi <= 0.0) hi = -std::log(p_final) / s.small;
  if (lo > hi) hi = 10.0 * lo;
}

}  // namespace zelk::search
